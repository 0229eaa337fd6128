// The style designer's rule: building the style text and reading it back.
#include "composer/cssstyle.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include "helpers/htmltoken.h"
#include "mailbox/msgrender.h"
#include "platform/rtl/sysutils.h"

namespace composer {

// The preview's browser serves the program's htdocs folder at this scheme
// (Tcssdsgnr::CppWebBrowser1).
const char* const kLocalWebServer = "pwxsite:";

namespace {

using K = TStyleKind;

// The border style words, in list order. They are compared ignoring case, and this spelling is the
// one written back.
const std::vector<const char*> kBorderTypes = {"none",  "dotted", "dashed", "solid", "double",
                                               "groove", "ridge",  "inset",  "outset"};
// The repeat words of the background shorthand. background() matches them against the lowered
// word, so the stored value is lower case.
const std::vector<const char*> kRepeats = {"no-repeat", "repeat", "repeat-x", "repeat-y"};

// The border groups: shorthand property and its type, colour and width controls.
struct TBorderGroup {
    const char* Property;
    const char* Type;
    const char* Colour;
    const char* Width;
};
// Each group's controls enter StyleControls with an empty Property, so simple() skips them;
// border() and BuildStyleText handle a group as a whole.
constexpr TBorderGroup kBorders[] = {
    {"border", "bordtype", "bordcolour", "bordwid"},
    {"border-left", "bordlefttype", "bordleftcolour", "bordleftwid"},
    {"border-right", "bordrighttype", "bordrightcolour", "bordrightwid"},
    {"border-top", "bordtoptype", "bordtopcolour", "bordtopwid"},
    {"border-bottom", "bordbottype", "bordbotcolour", "bordbotwid"},
};

// Margin and padding: shorthand, the four side fields (left, right, top,
// bottom) and the gang box.
struct TBoxGroup {
    const char* Property;
    // Index 0 is left; with the gang box set, BuildStyleText writes only this side, as the
    // shorthand for all four.
    const char* Sides[4];
    // A pointer to the rule's gang flag, used as r.*Gang, so one loop serves both margin and
    // padding.
    bool TStyleRule::*Gang;
};
const TBoxGroup kBoxes[] = {
    {"margin", {"lfmarg", "rgmarg", "tpmarg", "btmarg"}, &TStyleRule::MarginGang},
    {"padding", {"lfpding", "rgpding", "tppding", "btpding"}, &TStyleRule::PaddingGang},
};
// Indexed like Sides, so base + kSideNames[0] gives "margin-left" and so on.
constexpr const char* kSideNames[4] = {"-left", "-right", "-top", "-bottom"};

// The declarations the font panel speaks for. BuildStyleText removes them from Others once the
// font dialog has been used.
constexpr const char* kFontProperties[] = {"font-family", "font-size", "font-weight", "font-style",
                                           "text-decoration"};

std::string lower(std::string_view s) { return rtl::LowerCase(s); }

// True for what can open a CSS length: a digit, a ".", or a "-" before either. "-.5em" passes;
// "-x" and "auto" do not.
bool isLengthStart(std::string_view s) {
    return !s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.' ||
                          (s[0] == '-' && s.size() > 1 && (std::isdigit(static_cast<unsigned char>(s[1])) || s[1] == '.')));
}

// Only digits and "-" count, so "12" and "-4" are bare, while "1.5" and "12px" are not.
bool isBareNumber(std::string_view s) {
    return !s.empty() && s.find_first_not_of("-0123456789") == std::string_view::npos;
}

// "#RRGGBB" for a colour written as "#RRGGBB", "#RGB" or a colour name;
// nothing for what is no colour we can hold.
std::optional<std::string> readColour(std::string_view text) {
    const std::string t = rtl::Trim(text);
    auto hex = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    };
    // "#aabbcc" is returned upper-cased, as "#AABBCC".
    if (t.size() == 7 && t[0] == '#' && hex(t.substr(1))) return rtl::UpperCase(t);
    // The short form doubles each digit: "#a1c" becomes "#AA11CC".
    if (t.size() == 4 && t[0] == '#' && hex(t.substr(1)))
        return rtl::UpperCase(std::string{'#', t[1], t[1], t[2], t[2], t[3], t[3]});
    // Only an all-letter word is looked up as a name; "rgb(0,0,0)" or "10px" give nothing.
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    const std::string rgb = helpers::colorbyname(t);
    // The lookup must give six hex digits that differ from the lowered input; otherwise the word
    // is taken for no colour.
    if (rgb.size() != 6 || !hex(rgb) || rgb == lower(t)) return std::nullopt;
    return "#" + helpers::colorhex(helpers::colorvalue(t));
}

// The entry of a list that Value names, letter case ignored.
std::optional<std::string> readEntry(const TStyleControl& c, std::string_view value) {
    // Returns the entry's own spelling, so "NOWRAP" read from a style comes back as "nowrap".
    for (const char* e : c.Entries)
        if (rtl::SameText(e, value)) return std::string(e);
    return std::nullopt;
}

// Splits at Separator where it stands outside quotes and brackets, so a
// data: link or a quoted name stays whole. Separator ' ' splits at any run
// of blanks.
std::vector<std::string> splitOutside(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::string cur;
    char quote = 0;
    int depth = 0;
    // With ';' or ',' empty pieces are kept, so the result always has at least one element, which
    // font() relies on. With ' ' the empty pieces between blanks are dropped.
    auto flush = [&] {
        if (separator != ' ' || !cur.empty()) parts.push_back(cur);
        cur.clear();
    };
    for (char c : text) {
        // Inside quotes nothing is special until the matching quote comes; brackets and separators
        // are copied as text.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (depth == 0 && (separator == ' ' ? std::isspace(static_cast<unsigned char>(c)) != 0 : c == separator)) {
            // The separator itself goes into neither piece. Example: "1px solid  red" split at ' '
            // gives "1px", "solid", "red".
            flush();
            continue;
        }
        cur += c;
    }
    flush();
    return parts;
}

std::string unquote(std::string_view s) {
    std::string t = rtl::Trim(s);
    // Only a matching pair is stripped: "'Arial'" gives Arial, while "'Arial" stays as it is.
    if (t.size() >= 2 && (t[0] == '\'' || t[0] == '"') && t.back() == t[0]) t = t.substr(1, t.size() - 2);
    return t;
}

// A path of the local web server's site as a link: what would end the
// url('...') or be read as an escape, a query or an anchor is %-encoded.
std::string sitePath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string r;
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::string_view("'\"\\%#?").find(c) != std::string_view::npos) {
            r += '%';
            r += hex[u >> 4];
            r += hex[u & 15];
        } else {
            r += c;
        }
    }
    return r;
}

// The link written into url('...') for what backgfile holds.
std::string backgroundUrl(const std::string& file) {
    const std::string site = SiteFolderOf(file);
    // site ends in "/", and site.size()-1 keeps that slash: ".../vrqs/htdocs/pics/a.png" becomes
    // "/pics/a.png".
    if (!site.empty()) return sitePath(file.substr(site.size() - 1));
    // Links stay, and so does a site-relative link read from a style (a "/"
    // path that names nothing here).
    if (helpers::isurl(file) || file.empty() || file[0] != '/') return file;
    // Any other absolute path is handed to mailbox::FileUrl to become a file link.
    return mailbox::FileUrl(file);
}

}  // namespace

std::string SiteFolderOf(const std::string& File) {
    static const std::string site = "/vrqs/htdocs/";
    // The first occurrence counts. The prefix is cut from File itself, so its own letter case is
    // kept.
    const size_t at = lower(File).find(site);
    return at == std::string::npos ? std::string() : File.substr(0, at + site.size());
}

namespace {

std::string backgroundFile(const std::string& url) {
    if (rtl::SameText(url.substr(0, 7), "file://")) return helpers::urldecode(url.substr(7), false);
    return url;
}

// For background positions: "10" becomes "10px", while "center" or "5%" pass unchanged.
std::string positionValue(const std::string& v) { return isBareNumber(v) ? v + "px" : v; }

// The declarations being read, with the control values found so far.
class TReader {
public:
    // Holds the rule by reference. Each reader moves values into r_.Values and removes the
    // declarations it used from r_.Others.
    TReader(TStyleRule& rule) : r_(rule) {}

    // Index of the first declaration called Name, or -1.
    int find(std::string_view name) const {
        // Case-insensitive, first match only, so a later duplicate declaration stays in Others.
        for (size_t i = 0; i < r_.Others.size(); ++i)
            if (rtl::SameText(r_.Others[i].first, name)) return static_cast<int>(i);
        return -1;
    }
    const std::string& value(int i) const { return r_.Others[static_cast<size_t>(i)].second; }
    // Drops the declarations a control took.
    void take(std::vector<int> used) {
        // Erasing from the highest index down keeps the lower indices valid. Duplicates are
        // dropped so no entry is erased twice.
        std::sort(used.rbegin(), used.rend());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        for (int i : used) r_.Others.erase(r_.Others.begin() + i);
    }

    void simple() {
        for (const TStyleControl& c : StyleControls()) {
            // Controls with an empty Property (border, box and background parts, opacity) are left
            // to the readers below.
            if (!*c.Property) continue;
            const int i = find(c.Property);
            if (i < 0) continue;
            std::optional<std::string> v;
            switch (c.Kind) {
                case K::Length:
                case K::Text:
                    // A Length or Text control takes any non-empty value as written. An empty
                    // declaration stays in Others.
                    if (!value(i).empty()) v = value(i);
                    break;
                // A Pick value not among the entries, or an unreadable colour, leaves the
                // declaration in Others to be written back unchanged.
                case K::Pick: v = readEntry(c, value(i)); break;
                case K::Colour: v = readColour(value(i)); break;
            }
            if (!v) continue;
            r_.Values[c.Name] = *v;
            take({i});
        }
    }

    // The font panel shows the font; its declarations stay where they are
    // until the font dialog is used.
    void font() {
        if (int i = find("font-family"); i >= 0) {
            r_.FontFamilyList = value(i);
            // Only the first family, unquoted, is shown. The whole list is kept in FontFamilyList
            // for BuildStyleText.
            r_.Font.Name = unquote(splitOutside(value(i), ',').front());
        }
        if (int i = find("font-size"); i >= 0) {
            int size = 0;
            const std::string& v = value(i);
            // from_chars reads leading digits only, so "12pt" gives 12 and "1.5em" gives 1. No
            // leading digits, or 0, leaves the size alone.
            if (std::from_chars(v.data(), v.data() + v.size(), size).ec == std::errc() && size > 0) r_.Font.Size = size;
        }
        auto style = [&](const char* property, const char* word, unsigned bit) {
            // A substring search on the lowered value, so "underline line-through" sets both bits.
            if (int i = find(property); i >= 0 && lower(value(i)).find(word) != std::string::npos) r_.Font.Style |= bit;
        };
        style("font-weight", "bold", helpers::fsBold);
        style("font-style", "italic", helpers::fsItalic);
        style("text-decoration", "underline", helpers::fsUnderline);
        style("text-decoration", "line-through", helpers::fsStrikeOut);
    }

    // A border group is taken whole or not at all: only a group with a
    // style is written back, so one without stays as it was written.
    void border(const TBorderGroup& g) {
        std::string type, colour, width;
        std::vector<int> used;
        // One word of the group: a style, a width or a colour, as allowed.
        auto part = [&](std::string_view p, bool typeOk, bool widthOk, bool colourOk) {
            for (const char* t : kBorderTypes) {
                if (typeOk && rtl::SameText(t, p)) {
                    type = t;
                    return true;
                }
            }
            if (widthOk && isLengthStart(p)) {
                width = p;
                return true;
            }
            const std::optional<std::string> c = colourOk ? readColour(p) : std::nullopt;
            if (c) colour = *c;
            return c.has_value();
        };
        const std::string base = g.Property;
        if (int i = find(base); i >= 0) {
            used.push_back(i);
            for (const std::string& p : splitOutside(value(i), ' '))
                if (!part(p, true, true, true)) return;
        }
        const struct {
            const char* suffix;
            bool t, w, c;
        } longhands[] = {{"-style", true, false, false}, {"-width", false, true, false}, {"-color", false, false, true}};
        for (const auto& l : longhands) {
            const int i = find(base + l.suffix);
            if (i < 0) continue;
            used.push_back(i);
            // A longhand overwrites what the shorthand gave for the same part, whatever their
            // order in the text.
            if (!part(rtl::Trim(value(i)), l.t, l.w, l.c)) return;
        }
        // "border:none", or a group with only a width or a colour, is not taken, so it stays in
        // Others and is written back as it was.
        if (type.empty() || type == "none") return;
        r_.Values[g.Type] = type;
        if (!colour.empty()) r_.Values[g.Colour] = colour;
        if (!width.empty()) r_.Values[g.Width] = width;
        take(used);
    }

    void box(const TBoxGroup& g) {
        const std::string base = g.Property;
        if (int i = find(base); i >= 0) {
            const std::vector<std::string> p = splitOutside(value(i), ' ');
            // None, or more than four values, leaves the shorthand in Others.
            if (!p.empty() && p.size() <= 4) {
                // CSS order: top, right, bottom, left.
                for (const char* side : g.Sides) r_.Values[side] = p[0];
                r_.*g.Gang = true;
                if (p.size() >= 2) {
                    r_.*g.Gang = false;
                    // For "1px 2px 3px 4px": all sides get 1px, then left and right get 2px,
                    // bottom gets 3px and left gets 4px. The result is top 1, right 2, bottom 3,
                    // left 4.
                    r_.Values[g.Sides[0]] = r_.Values[g.Sides[1]] = p[1];
                }
                if (p.size() >= 3) r_.Values[g.Sides[3]] = p[2];
                if (p.size() == 4) r_.Values[g.Sides[0]] = p[3];
                take({i});
            }
        }
        // Side longhands run after the shorthand and replace its value for that side. Any one of
        // them clears the gang box.
        for (int s = 0; s < 4; ++s) {
            const int i = find(base + kSideNames[s]);
            if (i < 0 || value(i).empty()) continue;
            r_.Values[g.Sides[s]] = value(i);
            r_.*g.Gang = false;
            take({i});
        }
    }

    // A picture of its own declaration: the Image box shows it.
    void backgroundImage() {
        const int i = find("background-image");
        if (i < 0) return;
        // Trimmed so that "url(a.png) " still ends in ")".
        const std::optional<std::string> f = picture(rtl::Trim(value(i)));
        if (!f) return;
        r_.Values["backgfile"] = *f;
        take({i});
    }

    // The picture of a url(...) word; nothing for another word or for a
    // picture held in the link itself (no file to choose).
    static std::optional<std::string> picture(const std::string& word) {
        const std::string l = lower(word);
        // Only a word that is exactly url(...) qualifies, compared without case.
        if (l.rfind("url(", 0) != 0 || l.back() != ')') return std::nullopt;
        // Drops "url(" and ")", then any matching pair of quotes.
        const std::string link = unquote(std::string_view(word).substr(4, word.size() - 5));
        if (link.empty() || lower(link).rfind("data:", 0) == 0) return std::nullopt;
        return backgroundFile(link);
    }

    void background() {
        // Runs first, so a background shorthand with its own picture replaces backgfile
        // afterwards.
        backgroundImage();
        const int i = find("background");
        if (i < 0) return;
        std::string file, repeat, across, down, colour;
        for (const std::string& p : splitOutside(value(i), ' ')) {
            const std::string l = lower(p);
            if (const std::optional<std::string> f = picture(p)) {
                file = *f;
            } else if (const std::optional<std::string> c = readColour(p); c && colour.empty()) {
                colour = *c;
            } else if (std::find_if(kRepeats.begin(), kRepeats.end(), [&](const char* e) { return l == e; }) !=
                       kRepeats.end()) {
                repeat = l;
            } else if (l == "left" || l == "right") {
                across = l;
            } else if (l == "top" || l == "bottom") {
                down = l;
            } else if (l == "center" || isLengthStart(l)) {
                (across.empty() ? across : down) = p;
            } else {
                return;  // a colour or the like: no control holds it
            }
        }
        // A shorthand with neither a picture nor a repeat word, such as a colour alone, stays in
        // Others, because BuildStyleText writes the shorthand only for these.
        if (file.empty() && repeat.empty()) return;
        if (!file.empty()) r_.Values["backgfile"] = file;
        if (!colour.empty()) r_.Values["bgcolour"] = colour;
        if (!repeat.empty()) r_.Values["bgrep"] = repeat;
        if (!across.empty()) r_.Values["lbgatts"] = across;
        if (!down.empty()) r_.Values["rbgatts"] = down;
        take({i});
    }

    void opacity() {
        std::vector<int> used;
        if (int i = find("opacity"); i >= 0) {
            const std::string& v = value(i);
            double x = -1;
            const auto res = std::from_chars(v.data(), v.data() + v.size(), x);
            // The whole text must be a number from 0 to 1: "0.5" gives "50" and "0.333" gives
            // "33". "50%" is rejected.
            if (res.ec == std::errc() && res.ptr == v.data() + v.size() && x >= 0 && x <= 1) {
                r_.Values["opacity"] = std::to_string(std::lround(x * 100));
                used.push_back(i);
            }
        }
        // The old engines' twin of opacity, which the build writes beside it.
        if (int i = find("filter"); i >= 0) {
            const std::string v = lower(rtl::Trim(value(i)));
            const std::string head = "alpha(opacity=";
            int n = -1;
            // Lowered and trimmed, so "Alpha(Opacity=40)" gives 40. A blank inside the brackets
            // makes it fail.
            if (v.rfind(head, 0) == 0 && v.back() == ')') {
                const char* b = v.data() + head.size();
                const char* e = v.data() + v.size() - 1;
                const auto res = std::from_chars(b, e, n);
                if (res.ec != std::errc() || res.ptr != e) n = -1;
            }
            if (n >= 0 && n <= 100) {
                // When both are present, the opacity declaration wins. The filter is still taken,
                // since BuildStyleText writes it again from the opacity value.
                if (!r_.Holds("opacity")) r_.Values["opacity"] = std::to_string(n);
                used.push_back(i);
            }
        }
        take(used);
    }

private:
    TStyleRule& r_;
};

void appendDeclaration(std::string& out, const TStyleRule& r, const char* control) {
    const TStyleControl* c = FindStyleControl(control);
    if (!c || !r.Holds(control)) return;
    const std::string& v = r.Values.at(control);
    // A Length value goes through LengthValue, which supplies the ";"; other kinds get it here.
    // For example, width "120" writes " width:120px;".
    out += std::string(" ") + c->Property + ":" + (c->Kind == K::Length ? LengthValue(v) : v + ";");
}

bool propertyName(std::string_view n) {
    // Letters, digits, "-" and "_" only, so a name holding a blank or a ":" is refused.
    return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

// Where the class selector's braces are: the body's start and end, or none.
bool splitSelector(std::string_view t, std::string& name, std::string& body) {
    // Only the form ".name ... { ... }" counts; ".a {x:1} y" fails because the text must end in
    // "}".
    if (t.empty() || t[0] != '.') return false;
    const size_t open = t.find('{');
    if (open == std::string_view::npos || t.back() != '}') return false;
    name = rtl::Trim(t.substr(1, open - 1));
    // The body is what lies between the first "{" and the final "}": for ".a {x:1}" it is "x:1".
    body = std::string(t.substr(open + 1, t.size() - open - 2));
    return true;
}

}  // namespace

const std::vector<TStyleControl>& StyleControls() {
    // Built once, on the first call, and shared by every caller afterwards.
    static const std::vector<TStyleControl> controls = [] {
        std::vector<TStyleControl> c = {
            {"colour", "color", K::Colour, {}},
            {"width", "width", K::Length, {}},
            {"height", "height", K::Length, {}},
            {"minwid", "min-width", K::Length, {}},
            {"minhei", "min-height", K::Length, {}},
            {"maxwid", "max-width", K::Length, {}},
            {"maxhei", "max-height", K::Length, {}},
            {"bgcolour", "background-color", K::Colour, {}},
            {"whtspc", "white-space", K::Pick, {"normal", "nowrap", "pre", "pre-line", "pre-wrap"}},
            {"lettspc", "letter-spacing", K::Length, {}},
            {"lhei", "line-height", K::Length, {}},
        };
        for (const TBorderGroup& g : kBorders) {
            c.push_back({g.Type, "", K::Pick, kBorderTypes});
            c.push_back({g.Colour, "", K::Colour, {}});
            c.push_back({g.Width, "", K::Length, {}});
        }
        const std::vector<TStyleControl> rest = {
            {"bordrad", "border-radius", K::Length, {}},
            {"bordleftrad", "border-top-left-radius", K::Length, {}},
            {"bordrightrad", "border-top-right-radius", K::Length, {}},
            {"bordtoprad", "border-bottom-left-radius", K::Length, {}},
            {"bordbotrad", "border-bottom-right-radius", K::Length, {}},
            {"bordcoll", "border-collapse", K::Pick, {"separate", "collapse"}},
            {"bordspc", "border-spacing", K::Length, {}},
            {"horza", "text-align", K::Pick, {"", "left", "right", "center", "justify"}},
            {"verta", "vertical-align", K::Text, {"baseline", "sub", "super", "top", "middle", "bottom"}},
        };
        c.insert(c.end(), rest.begin(), rest.end());
        for (const TBoxGroup& g : kBoxes)
            for (const char* s : g.Sides) c.push_back({s, "", K::Length, {}});
        const std::vector<TStyleControl> last = {
            {"backgfile", "", K::Text, {}},
            {"bgrep", "", K::Pick, kRepeats},
            {"lbgatts", "", K::Text, {"left", "center", "right"}},
            {"rbgatts", "", K::Text, {"top", "center", "bottom"}},
            {"imgsz", "background-size", K::Length, {"cover", "contain"}},
            {"opacity", "", K::Text, {}},
            {"psit", "position", K::Pick, {"static", "absolute", "fixed", "relative"}},
            {"lfpos", "left", K::Length, {}},
            {"rgpos", "right", K::Length, {}},
            {"tppos", "top", K::Length, {}},
            {"btpos", "bottom", K::Length, {}},
            {"flot", "float", K::Pick, {"none", "left", "right"}},
            {"ovflow", "overflow", K::Pick, {"auto", "visible", "hidden", "scroll"}},
            {"crsor", "cursor", K::Pick, {"auto", "crosshair", "default", "e-resize", "help", "move", "n-resize",
                                          "ne-resize", "nw-resize", "pointer", "progress", "s-resize", "se-resize",
                                          "sw-resize", "text", "w-resize", "wait"}},
        };
        c.insert(c.end(), last.begin(), last.end());
        return c;
    }();
    return controls;
}

const TStyleControl* FindStyleControl(std::string_view Name) {
    // Exact, case-sensitive match. Null for an unknown control, which appendDeclaration treats as
    // nothing to write.
    for (const TStyleControl& c : StyleControls())
        if (Name == c.Name) return &c;
    return nullptr;
}

std::string TStyleRule::Value(const std::string& Control) const {
    const auto it = Values.find(Control);
    // A missing control reads as empty, the same as an empty value.
    return it == Values.end() ? std::string() : it->second;
}

void TStyleRule::Clear() {
    Values.clear();
    FontChosen = false;
    Font = helpers::TFontSpec();
    FontFamilyList.clear();
    Others.clear();
    ClassName.clear();
}

std::string LengthValue(std::string_view Value) {
    std::string v(Value);
    // "12" becomes "12px;", "1.5em" becomes "1.5em;", and "" becomes ";".
    if (isBareNumber(v)) v += "px";
    return v + ";";
}

// Long double division, so 50 gives 0.5 in whatever form fltstr writes it.
std::string OpacityFraction(int Percent) { return helpers::fltstr(Percent / 100.0L); }

std::string BuildStyleText(TStyleRule& r) {
    std::string out;
    auto add = [&](std::initializer_list<const char*> controls) {
        for (const char* c : controls) appendDeclaration(out, r, c);
    };
    // 1. The font, with the fallback fonts of the parsed family kept.
    if (r.FontChosen) {
        std::string css = helpers::fonttocss(r.Font, false);
        const std::vector<std::string> family = splitOutside(r.FontFamilyList, ',');
        // The family list is put back only while its first name is still the chosen font, so
        // picking another font drops the old fallbacks.
        if (!r.FontFamilyList.empty() && rtl::SameText(unquote(family.front()), r.Font.Name))
            css = rtl::StringReplace(css, "font-family:" + r.Font.Name + ";", "font-family:" + r.FontFamilyList + ";", 0);
        out += css;
        auto& o = r.Others;
        // The panel now speaks for these, so otherwise their old declarations would be written a
        // second time.
        o.erase(std::remove_if(o.begin(), o.end(),
                               [](const auto& d) {
                                   return std::any_of(std::begin(kFontProperties), std::end(kFontProperties),
                                                      [&](const char* p) { return rtl::SameText(d.first, p); });
                               }),
                o.end());
    }
    // The background shorthand sets the colour too: a colour beside a
    // picture is written after it, or the shorthand would clear it.
    const std::string file = r.Value("backgfile");
    // The shorthand is written for a picture or a repeat setting, the same cases background()
    // accepts when reading.
    const bool shorthand = !file.empty() || r.Holds("bgrep");
    add({"colour", "width", "height", "minwid", "minhei", "maxwid", "maxhei"});
    // Without the shorthand, the colour keeps its place here. With it, the colour is written after
    // the shorthand below.
    if (!shorthand) add({"bgcolour"});
    add({"whtspc", "lettspc", "lhei"});
    for (const TBorderGroup& g : kBorders) {
        const std::string type = r.Value(g.Type);
        // A blank or "none" style writes no border at all, and its colour and width are ignored.
        if (!r.Holds(g.Type) || type.empty() || type == "none") continue;
        out += std::string(" ") + g.Property + ":" + type;
        if (r.Holds(g.Colour)) out += " " + r.Value(g.Colour);
        // LengthValue's ";" ends the declaration. Style solid, colour #FF0000 and width 2 give "
        // border:solid #FF0000 2px;".
        out += r.Holds(g.Width) ? " " + LengthValue(r.Value(g.Width)) : ";";
    }
    add({"bordrad", "bordleftrad", "bordrightrad", "bordtoprad", "bordbotrad", "bordcoll", "bordspc", "horza", "verta"});
    for (const TBoxGroup& g : kBoxes) {
        // With the gang box set, only the left side is written, as the shorthand for all four.
        if (r.*g.Gang) {
            if (r.Holds(g.Sides[0])) out += std::string(" ") + g.Property + ":" + LengthValue(r.Value(g.Sides[0]));
            continue;
        }
        for (int s = 0; s < 4; ++s)
            if (r.Holds(g.Sides[s]))
                out += std::string(" ") + g.Property + kSideNames[s] + ":" + LengthValue(r.Value(g.Sides[s]));
    }
    if (shorthand) {
        out += " background:";
        if (!file.empty()) out += " url('" + backgroundUrl(file) + "')";
        if (r.Holds("bgrep")) out += " " + r.Value("bgrep");
        if (r.Holds("lbgatts")) out += " " + positionValue(r.Value("lbgatts"));
        if (r.Holds("rbgatts")) out += " " + positionValue(r.Value("rbgatts"));
        out += ";";
        // Written after the shorthand, which would otherwise reset the colour.
        add({"bgcolour"});
    }
    add({"imgsz"});
    if (r.Holds("opacity")) {
        const std::string v = r.Value("opacity");
        int n = -1;
        const auto res = std::from_chars(v.data(), v.data() + v.size(), n);
        // Only a whole number from 0 to 100 is written. 50 gives " opacity:" plus the fraction,
        // then "; filter:alpha(opacity=50);".
        if (res.ec == std::errc() && res.ptr == v.data() + v.size() && n >= 0 && n <= 100)
            out += " opacity:" + OpacityFraction(n) + "; filter:alpha(opacity=" + std::to_string(n) + ");";
    }
    add({"psit", "lfpos", "rgpos", "tppos", "btpos", "flot", "ovflow", "crsor"});
    // Declarations no control took come last, in the order they were read, with empty ones
    // dropped.
    for (const auto& [name, value] : r.Others)
        if (!value.empty()) out += " " + name + ":" + value + ";";
    // With a class name the declarations become ".name { ...}"; without one, the bare list suits a
    // STYLE attribute.
    if (!r.ClassName.empty()) out = "." + r.ClassName + " {" + out + "}";
    return out;
}

namespace {

// The declarations a selected start tag carries in its STYLE attribute (as
// a browser reads the value: "&quot;" a double quote), or the text itself
// when it is no single start tag with one.
std::string tagStyle(std::string_view text) {
    const std::string t = rtl::Trim(text);
    helpers::THtmlTokenizer tag(t);
    helpers::THtmlToken k;
    // The trimmed text must be exactly one start tag, whose token ends where the text ends.
    if (t.empty() || t[0] != '<' || !tag.next(k) || k.kind != helpers::THtmlTokenKind::StartTag || k.to != t.size())
        return std::string(text);
    const helpers::THtmlAttribute* style = k.attribute("style");
    // A tag without a style attribute gives back the text, which ParseStyleText then reads as a
    // declaration list and refuses at its braces or colons.
    return style ? style->value : std::string(text);
}

// Style text that stays the text of its style element: where a "<" in it
// would end the element early (a "</style>" in a string), every "<" goes
// as its escape, which reads the same in a string.
std::string styleElementText(const std::string& css) {
    const std::string page = "<style>" + css + "</style>";
    helpers::THtmlTokenizer t(page);
    helpers::THtmlToken k;
    // Accepted unchanged only if the tokens are the start tag, one text token ending just before
    // the 8-character "</style>", that end tag, and nothing more.
    const bool whole = css.empty() || (t.next(k) && t.next(k) && k.kind == helpers::THtmlTokenKind::Text &&
                                       k.to == page.size() - 8 && t.next(k) && k.isEndTag("style") && !t.next(k));
    // "\3c " is the CSS escape for "<"; its trailing blank ends the escape.
    return whole ? css : helpers::replaceall(css, "<", "\\3c ", true);
}

}  // namespace

bool ParseStyleText(std::string_view Text, TStyleRule& Rule) {
    const std::string t = rtl::Trim(tagStyle(Text));
    std::string name, body = t;
    if (splitSelector(t, name, body)) {
        // A class name must pass the property-name rule: ".my-class {...}" is read, while ".a b
        // {...}" is refused.
        if (!propertyName(name)) return false;
    } else if (!t.empty() && t[0] == '.') {
        // A leading "." without a well-formed brace pair is refused rather than read as
        // declarations.
        return false;
    }
    // A brace left in the body means more than one rule, which the controls cannot hold.
    if (body.find_first_of("{}") != std::string::npos) return false;
    // Works on a copy, so Rule stays untouched whenever false is returned below.
    TStyleRule r = Rule;
    r.ClassName = name;
    // Reading never counts as a use of the font dialog.
    r.FontChosen = false;
    for (const std::string& piece : splitOutside(body, ';')) {
        const std::string d = rtl::Trim(piece);
        if (d.empty()) continue;
        const size_t colon = d.find(':');
        // One piece without ":" refuses the whole text.
        if (colon == std::string::npos) return false;
        const std::string property = rtl::Trim(d.substr(0, colon));
        if (!propertyName(property)) return false;
        // Everything goes to Others first, trimmed; the readers below take what they can.
        r.Others.emplace_back(property, rtl::Trim(d.substr(colon + 1)));
    }
    TReader reader(r);
    // Order matters: simple() runs first, so background() later replaces a background-color value
    // with the shorthand's colour.
    reader.simple();
    reader.font();
    for (const TBorderGroup& g : kBorders) reader.border(g);
    for (const TBoxGroup& g : kBoxes) reader.box(g);
    reader.background();
    reader.opacity();
    // Only a text read in full replaces Rule.
    Rule = std::move(r);
    return true;
}

std::string WithClassName(std::string_view Text, std::string_view Name) {
    const std::string t = rtl::Trim(Text), name = rtl::Trim(Name);
    std::string old, body(Text);
    // When Text is no class rule, splitSelector leaves body as the untrimmed Text, so a bare list
    // is wrapped as it stands.
    splitSelector(t, old, body);
    // ".a {x:1}" with Name "b" gives ".b {x:1}"; with an empty Name it gives "x:1".
    return name.empty() ? body : "." + name + " {" + body + "}";
}

std::string StyleAttributeText(std::string_view Text) {
    // Double quotes become single quotes so that the result fits inside a double-quoted attribute.
    return rtl::Trim(rtl::StringReplace(WithClassName(Text, ""), "\"", "'", rtl::rfReplaceAll));
}

std::string PreviewPage(std::string_view Style, std::string_view Sample) {
    // Site-relative pictures written by backgroundUrl, "url('/...", are pointed at the local web
    // server's scheme.
    std::string style =
        rtl::StringReplace(Style, "url('/", std::string("url('") + kLocalWebServer + "/", rtl::rfReplaceAll);
    // The sample elements use the class "tmp", so the style is put under that class whatever its
    // own name.
    const std::string css = WithClassName(style, "tmp");
    std::string sample;
    // Compared upper-cased, so "div" works too. A kind not listed gives a 3 by 3 table with no
    // class.
    const std::string kind = rtl::UpperCase(Sample);
    if (kind == "DIV" || kind == "SPAN") {
        sample = "<" + kind + " CLASS=\"tmp\">The quick brown fox jumps over the lazy dog.</" + kind + ">";
    } else {
        const std::string table = kind == "TABLE" ? " CLASS=\"tmp\"" : "", row = kind == "TR" ? " CLASS=\"tmp\"" : "",
                          cell = kind == "TD" ? " CLASS=\"tmp\"" : "";
        sample = "<TABLE" + table + ">";
        for (int r = 0; r < 3; ++r) {
            sample += "\r\n<TR" + row + ">";
            // Cells are numbered r*3+c, so they run from Cell 1 to Cell 9, row by row.
            for (int c = 1; c <= 3; ++c) sample += "<TD" + cell + ">Cell " + std::to_string(r * 3 + c) + "</TD>";
            sample += "</TR>";
        }
        sample += "\r\n</TABLE>";
    }
    // The program's texts are UTF-8, so the page says so.
    return "<!DOCTYPE html>\r\n<HTML>\r\n<HEAD>\r\n"
           "<META HTTP-EQUIV=\"X-UA-Compatible\" CONTENT=\"IE=EmulateIE11\">\r\n"
           "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html;charset=utf-8\">\r\n"
           "<META NAME=\"viewport\" CONTENT=\"initial-scale=0.9, width=device-width\">\r\n"
           "<STYLE TYPE=\"text/css\">\r\n" +
           styleElementText(css) + "\r\n</STYLE>\r\n</HEAD>\r\n<BODY>\r\n" + sample + "\r\n</BODY></HTML>";
}

}  // namespace composer
