#include "mailbox/browsercopy.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "helpers/kwutil.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

namespace {

char lowerc(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return alpha(c) || digit(c); }
bool hexdigit(char c) { return digit(c) || (lowerc(c) >= 'a' && lowerc(c) <= 'f'); }
// The tokenizer's white space: tab, line feed, form feed, carriage return (a
// line feed after the input stream is normalised) and space.
bool tokspace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = lowerc(c);
    return r;
}

bool ciStarts(std::string_view s, size_t at, std::string_view prefix) {
    if (at + prefix.size() > s.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lowerc(s[at + i]) != prefix[i]) return false;
    return true;
}

const char kReplacement[] = "\xEF\xBF\xBD";

// ------------------------------------------------------------ character references

struct Entity {
    const char* name;
    uint32_t cp;
    bool legacy;  // also read without its ";"
};

// The references that matter for reading attribute values: the old Latin-1
// set (which browsers read without ";" too), the punctuation names used to
// hide a scheme, and the common typographic ones. An unknown name stays
// literal text, which is what the copy then says.
constexpr Entity kEntities[] = {
    {"amp", '&', true}, {"AMP", '&', true}, {"lt", '<', true}, {"LT", '<', true}, {"gt", '>', true},
    {"GT", '>', true}, {"quot", '"', true}, {"QUOT", '"', true}, {"nbsp", 0xA0, true}, {"iexcl", 0xA1, true},
    {"cent", 0xA2, true}, {"pound", 0xA3, true}, {"curren", 0xA4, true}, {"yen", 0xA5, true},
    {"brvbar", 0xA6, true}, {"sect", 0xA7, true}, {"uml", 0xA8, true}, {"copy", 0xA9, true},
    {"COPY", 0xA9, true}, {"ordf", 0xAA, true}, {"laquo", 0xAB, true}, {"not", 0xAC, true},
    {"shy", 0xAD, true}, {"reg", 0xAE, true}, {"REG", 0xAE, true}, {"macr", 0xAF, true}, {"deg", 0xB0, true},
    {"plusmn", 0xB1, true}, {"sup2", 0xB2, true}, {"sup3", 0xB3, true}, {"acute", 0xB4, true},
    {"micro", 0xB5, true}, {"para", 0xB6, true}, {"middot", 0xB7, true}, {"cedil", 0xB8, true},
    {"sup1", 0xB9, true}, {"ordm", 0xBA, true}, {"raquo", 0xBB, true}, {"frac14", 0xBC, true},
    {"frac12", 0xBD, true}, {"frac34", 0xBE, true}, {"iquest", 0xBF, true}, {"Agrave", 0xC0, true},
    {"Aacute", 0xC1, true}, {"Acirc", 0xC2, true}, {"Atilde", 0xC3, true}, {"Auml", 0xC4, true},
    {"Aring", 0xC5, true}, {"AElig", 0xC6, true}, {"Ccedil", 0xC7, true}, {"Egrave", 0xC8, true},
    {"Eacute", 0xC9, true}, {"Ecirc", 0xCA, true}, {"Euml", 0xCB, true}, {"Igrave", 0xCC, true},
    {"Iacute", 0xCD, true}, {"Icirc", 0xCE, true}, {"Iuml", 0xCF, true}, {"ETH", 0xD0, true},
    {"Ntilde", 0xD1, true}, {"Ograve", 0xD2, true}, {"Oacute", 0xD3, true}, {"Ocirc", 0xD4, true},
    {"Otilde", 0xD5, true}, {"Ouml", 0xD6, true}, {"times", 0xD7, true}, {"Oslash", 0xD8, true},
    {"Ugrave", 0xD9, true}, {"Uacute", 0xDA, true}, {"Ucirc", 0xDB, true}, {"Uuml", 0xDC, true},
    {"Yacute", 0xDD, true}, {"THORN", 0xDE, true}, {"szlig", 0xDF, true}, {"agrave", 0xE0, true},
    {"aacute", 0xE1, true}, {"acirc", 0xE2, true}, {"atilde", 0xE3, true}, {"auml", 0xE4, true},
    {"aring", 0xE5, true}, {"aelig", 0xE6, true}, {"ccedil", 0xE7, true}, {"egrave", 0xE8, true},
    {"eacute", 0xE9, true}, {"ecirc", 0xEA, true}, {"euml", 0xEB, true}, {"igrave", 0xEC, true},
    {"iacute", 0xED, true}, {"icirc", 0xEE, true}, {"iuml", 0xEF, true}, {"eth", 0xF0, true},
    {"ntilde", 0xF1, true}, {"ograve", 0xF2, true}, {"oacute", 0xF3, true}, {"ocirc", 0xF4, true},
    {"otilde", 0xF5, true}, {"ouml", 0xF6, true}, {"divide", 0xF7, true}, {"oslash", 0xF8, true},
    {"ugrave", 0xF9, true}, {"uacute", 0xFA, true}, {"ucirc", 0xFB, true}, {"uuml", 0xFC, true},
    {"yacute", 0xFD, true}, {"thorn", 0xFE, true}, {"yuml", 0xFF, true},
    {"Tab", '\t', false}, {"NewLine", '\n', false}, {"excl", '!', false}, {"num", '#', false},
    {"dollar", '$', false}, {"percnt", '%', false}, {"apos", '\'', false}, {"lpar", '(', false},
    {"rpar", ')', false}, {"ast", '*', false}, {"midast", '*', false}, {"plus", '+', false},
    {"comma", ',', false}, {"period", '.', false}, {"sol", '/', false}, {"colon", ':', false},
    {"semi", ';', false}, {"equals", '=', false}, {"quest", '?', false}, {"commat", '@', false},
    {"lsqb", '[', false}, {"lbrack", '[', false}, {"bsol", '\\', false}, {"rsqb", ']', false},
    {"rbrack", ']', false}, {"Hat", '^', false}, {"lowbar", '_', false}, {"UnderBar", '_', false},
    {"grave", '`', false}, {"DiacriticalGrave", '`', false}, {"lcub", '{', false}, {"lbrace", '{', false},
    {"verbar", '|', false}, {"vert", '|', false}, {"VerticalLine", '|', false}, {"rcub", '}', false},
    {"rbrace", '}', false}, {"hyphen", 0x2010, false}, {"dash", 0x2010, false},
    {"ensp", 0x2002, false}, {"emsp", 0x2003, false}, {"thinsp", 0x2009, false}, {"zwnj", 0x200C, false},
    {"zwj", 0x200D, false}, {"lrm", 0x200E, false}, {"rlm", 0x200F, false}, {"ndash", 0x2013, false},
    {"mdash", 0x2014, false}, {"lsquo", 0x2018, false}, {"rsquo", 0x2019, false}, {"sbquo", 0x201A, false},
    {"ldquo", 0x201C, false}, {"rdquo", 0x201D, false}, {"bdquo", 0x201E, false}, {"dagger", 0x2020, false},
    {"Dagger", 0x2021, false}, {"bull", 0x2022, false}, {"hellip", 0x2026, false}, {"permil", 0x2030, false},
    {"lsaquo", 0x2039, false}, {"rsaquo", 0x203A, false}, {"euro", 0x20AC, false}, {"trade", 0x2122, false},
    {"OElig", 0x152, false}, {"oelig", 0x153, false}, {"Scaron", 0x160, false}, {"scaron", 0x161, false},
    {"Yuml", 0x178, false}, {"fnof", 0x192, false}, {"circ", 0x2C6, false}, {"tilde", 0x2DC, false},
};

// Windows-1252 for the C1 range of numeric references, as browsers map it.
constexpr uint16_t kC1[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                              0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                              0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};

// A character reference at s[i] == '&' inside an attribute value: appends
// what it stands for and returns the index after it, or appends "&" and
// returns i + 1 when there is none.
size_t attrReference(std::string_view s, size_t i, std::string& out) {
    size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
        size_t k = j + 1;
        const bool hex = k < s.size() && (s[k] == 'x' || s[k] == 'X');
        if (hex) ++k;
        const size_t start = k;
        uint64_t v = 0;
        while (k < s.size() && (hex ? hexdigit(s[k]) : digit(s[k]))) {
            const char c = lowerc(s[k]);
            v = v * (hex ? 16 : 10) + static_cast<uint64_t>(digit(c) ? c - '0' : c - 'a' + 10);
            if (v > 0x110000) v = 0x110000;
            ++k;
        }
        if (k == start) {
            out += '&';
            return i + 1;
        }
        if (k < s.size() && s[k] == ';') ++k;
        if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) out += kReplacement;
        else if (v >= 0x80 && v <= 0x9F) rtl::AppendUtf8(out, kC1[v - 0x80]);
        else rtl::AppendUtf8(out, static_cast<uint32_t>(v));
        return k;
    }
    // Longest name of the table that matches here.
    const Entity* best = nullptr;
    size_t bestLen = 0;
    bool bestSemi = false;
    for (const Entity& e : kEntities) {
        const std::string_view n(e.name);
        if (s.substr(j, n.size()) != n) continue;
        const bool semi = j + n.size() < s.size() && s[j + n.size()] == ';';
        if (!semi && !e.legacy) continue;
        const size_t len = n.size() + (semi ? 1 : 0);
        if (len > bestLen) {
            best = &e;
            bestLen = len;
            bestSemi = semi;
        }
    }
    if (best) {
        // In an attribute, "&copy=" and "&copyx" stay literal.
        const size_t after = j + bestLen;
        if (bestSemi || after >= s.size() || !(alnum(s[after]) || s[after] == '=')) {
            rtl::AppendUtf8(out, best->cp);
            return after;
        }
    }
    out += '&';
    return i + 1;
}

// ------------------------------------------------------------ URLs

// What a URL parser works on: leading and trailing controls and blanks
// stripped, tabs and line breaks removed everywhere.
std::string urlCore(std::string_view v) {
    size_t b = 0, e = v.size();
    while (b < e && static_cast<unsigned char>(v[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(v[e - 1]) <= ' ') --e;
    std::string r;
    for (size_t i = b; i < e; ++i)
        if (v[i] != '\t' && v[i] != '\n' && v[i] != '\r') r += v[i];
    return r;
}

// The scheme in lower case, or empty for a relative reference.
std::string urlScheme(const std::string& u) {
    if (u.empty() || !alpha(u[0])) return {};
    size_t i = 1;
    while (i < u.size() && (alnum(u[i]) || u[i] == '+' || u[i] == '-' || u[i] == '.')) ++i;
    if (i >= u.size() || u[i] != ':') return {};
    return lower(u.substr(0, i));
}

// A link the reader may follow by hand: never one that runs something.
bool followableUrl(std::string_view v) {
    const std::string u = urlCore(v);
    const std::string scheme = urlScheme(u);
    return scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file";
}

// ------------------------------------------------------------ what is kept

bool inList(std::string_view name, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool keptElement(std::string_view n) {
    static const std::initializer_list<std::string_view> kKept = {
        "html", "head", "body", "title", "style", "div", "span", "p", "br", "hr", "h1", "h2", "h3", "h4", "h5",
        "h6", "b", "i", "u", "s", "strike", "em", "strong", "small", "big", "sub", "sup", "font", "center",
        "blockquote", "pre", "code", "tt", "kbd", "samp", "var", "cite", "q", "abbr", "acronym", "address", "dfn",
        "ins", "del", "mark", "a", "img", "table", "thead", "tbody", "tfoot", "tr", "td", "th", "caption", "col",
        "colgroup", "ul", "ol", "li", "dl", "dt", "dd", "details", "summary", "map", "area", "nobr", "wbr",
        "section", "article", "header", "footer", "nav", "main", "aside", "figure", "figcaption", "label", "bdi",
        "bdo", "ruby", "rt", "rp", "time", "fieldset", "legend", "menu", "dir"};
    return inList(n, kKept);
}

bool keptAttribute(std::string_view el, std::string_view a) {
    static const std::initializer_list<std::string_view> kAny = {
        "id", "class", "style", "title", "lang", "dir", "align", "valign", "width", "height", "border",
        "bgcolor", "color", "face", "size", "nowrap", "clear", "hspace", "vspace", "noshade", "type",
        "start", "value", "compact", "reversed", "cellpadding", "cellspacing", "colspan", "rowspan",
        "headers", "scope", "abbr", "axis", "char", "charoff", "span", "rules", "frame", "summary",
        "alt", "name", "datetime", "open", "bordercolor", "bordercolorlight", "bordercolordark",
        "text", "link", "vlink", "alink", "leftmargin", "topmargin", "marginwidth", "marginheight",
        "translate"};
    if (inList(a, kAny)) return true;
    if (a == "href") return el == "a" || el == "area";
    if (a == "target") return el == "a" || el == "area";
    if (a == "src") return el == "img";
    if (a == "usemap" || a == "ismap") return el == "img";
    if (a == "shape" || a == "coords") return el == "area";
    if (a == "background") return el == "body" || el == "table" || el == "td" || el == "th" || el == "tr";
    return false;
}

// Elements dropped with everything inside them.
bool droppedWhole(std::string_view n) {
    return inList(n, {"script", "template", "svg", "math", "iframe", "frame", "frameset", "noframes", "object",
                      "applet", "embed", "noscript", "noembed", "select", "head-template"});
}

// Start tags that take the parser out of SVG or MathML content.
bool breaksForeign(std::string_view n) {
    return inList(n, {"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em",
                      "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing",
                      "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike",
                      "sub", "sup", "table", "tt", "u", "ul", "var"});
}

// ------------------------------------------------------------ the tokenizer

struct Attr {
    std::string name, value;
};

struct Tag {
    bool end = false;
    bool selfClosing = false;
    std::string name;
    std::vector<Attr> attrs;
    const std::string* get(std::string_view n) const {
        for (const Attr& a : attrs)
            if (a.name == n) return &a.value;
        return nullptr;
    }
};

class Copier {
public:
    Copier(std::string_view in, const LocalAddress& local) : s_(in), local_(local) {}

    std::string Run() {
        while (i_ < s_.size()) {
            const size_t lt = s_.find('<', i_);
            text(s_.substr(i_, (lt == std::string_view::npos ? s_.size() : lt) - i_));
            if (lt == std::string_view::npos) break;
            i_ = lt;
            tagOpen();
        }
        return out_;
    }

private:
    std::string_view s_;
    const LocalAddress& local_;
    size_t i_ = 0;
    std::string out_;
    // Inside an element dropped whole: its name and nesting depth.
    std::string skipName_;
    int skipDepth_ = 0;
    bool foreign_ = false;  // the dropped element is SVG or MathML
    bool doctype_ = false;

    bool skipping() const { return skipDepth_ > 0; }

    void text(std::string_view t) {
        if (skipping() || t.empty()) return;
        for (char c : t) {
            if (c == '<') out_ += "&lt;";
            else if (c == '>') out_ += "&gt;";
            else if (c != '\0') out_ += c;  // a reference in text can only ever be text
        }
    }

    // At s_[i_] == '<'.
    void tagOpen() {
        const size_t at = i_;
        if (at + 1 >= s_.size()) {
            text("<");
            i_ = s_.size();
            return;
        }
        const char c = s_[at + 1];
        if (c == '!') return markupDeclaration();
        if (c == '?') return bogusComment(at + 1);
        if (c == '/') {
            if (at + 2 >= s_.size()) {
                text("</");
                i_ = s_.size();
                return;
            }
            const char d = s_[at + 2];
            if (d == '>') {
                i_ = at + 3;
                return;
            }
            if (!alpha(d)) return bogusComment(at + 2);
            i_ = at + 2;
            Tag t;
            t.end = true;
            if (readTag(t)) endTag(t);
            return;
        }
        if (!alpha(c)) {
            text("<");
            i_ = at + 1;
            return;
        }
        i_ = at + 1;
        Tag t;
        if (readTag(t)) startTag(t);
    }

    void bogusComment(size_t from) {
        const size_t gt = s_.find('>', from);
        i_ = gt == std::string_view::npos ? s_.size() : gt + 1;
    }

    // After "<!".
    void markupDeclaration() {
        const size_t at = i_ + 2;
        if (s_.substr(at, 2) == "--") {
            const size_t b = at + 2;
            if (s_.substr(b, 1) == ">") {
                i_ = b + 1;
            } else if (s_.substr(b, 2) == "->") {
                i_ = b + 2;
            } else {
                const size_t e1 = s_.find("-->", b);
                const size_t e2 = s_.find("--!>", b);
                if (e1 == std::string_view::npos && e2 == std::string_view::npos) i_ = s_.size();
                else if (e2 == std::string_view::npos || (e1 != std::string_view::npos && e1 < e2)) i_ = e1 + 3;
                else i_ = e2 + 4;
            }
            return;
        }
        if (ciStarts(s_, at, "doctype")) {
            if (!skipping()) doctype_ = true;
            return bogusComment(at);
        }
        if (foreign_ && skipping() && s_.substr(at, 7) == "[CDATA[") {
            const size_t e = s_.find("]]>", at + 7);
            i_ = e == std::string_view::npos ? s_.size() : e + 3;
            return;
        }
        bogusComment(at);
    }

    // The tag from its name (at i_) to its ">". False at the end of the
    // input inside the tag, which a browser drops.
    bool readTag(Tag& t) {
        auto eof = [&] { return i_ >= s_.size(); };
        while (!eof() && !tokspace(s_[i_]) && s_[i_] != '/' && s_[i_] != '>') {
            const char c = s_[i_++];
            if (c == '\0') t.name += kReplacement;
            else t.name += lowerc(c);
        }
        // Attributes.
        for (;;) {
            while (!eof() && tokspace(s_[i_])) ++i_;
            if (eof()) return false;
            if (s_[i_] == '>') {
                ++i_;
                return true;
            }
            if (s_[i_] == '/') {
                ++i_;
                if (eof()) return false;
                if (s_[i_] == '>') {
                    t.selfClosing = true;
                    ++i_;
                    return true;
                }
                continue;
            }
            Attr a;
            // The first character may be "=".
            bool first = true;
            while (!eof() && !tokspace(s_[i_]) && s_[i_] != '/' && s_[i_] != '>' && (first || s_[i_] != '=')) {
                const char c = s_[i_++];
                if (c == '\0') a.name += kReplacement;
                else a.name += lowerc(c);
                first = false;
            }
            while (!eof() && tokspace(s_[i_])) ++i_;
            if (eof()) return false;
            if (s_[i_] == '=') {
                ++i_;
                while (!eof() && tokspace(s_[i_])) ++i_;
                if (eof()) return false;
                const char q = s_[i_];
                if (q == '"' || q == '\'') {
                    ++i_;
                    for (;;) {
                        if (eof()) return false;
                        const char c = s_[i_];
                        if (c == q) {
                            ++i_;
                            break;
                        }
                        if (c == '&') i_ = attrReference(s_, i_, a.value);
                        else {
                            if (c == '\0') a.value += kReplacement;
                            else a.value += c;
                            ++i_;
                        }
                    }
                    // Directly after the quote only blank, "/" or ">" is
                    // expected; anything else starts the next attribute.
                } else if (q != '>') {
                    while (!eof() && !tokspace(s_[i_]) && s_[i_] != '>') {
                        const char c = s_[i_];
                        if (c == '&') i_ = attrReference(s_, i_, a.value);
                        else {
                            if (c == '\0') a.value += kReplacement;
                            else a.value += c;
                            ++i_;
                        }
                    }
                }
            }
            // A repeated name keeps the first value.
            if (!t.get(a.name)) t.attrs.push_back(std::move(a));
        }
    }

    // Text of a raw-text or RCDATA element up to its end tag; i_ is left
    // after that end tag (or at the end of the input).
    std::string_view rawUntilEnd(std::string_view name) {
        const size_t from = i_;
        size_t k = from;
        for (;;) {
            const size_t lt = s_.find("</", k);
            if (lt == std::string_view::npos) {
                i_ = s_.size();
                return s_.substr(from);
            }
            if (appropriateEnd(lt, name)) {
                i_ = lt + 2;
                Tag t;
                t.end = true;
                if (!readTag(t)) i_ = s_.size();
                return s_.substr(from, lt - from);
            }
            k = lt + 2;
        }
    }

    bool appropriateEnd(size_t lt, std::string_view name) const {
        if (!ciStarts(s_, lt + 2, name)) return false;
        const size_t after = lt + 2 + name.size();
        return after < s_.size() && (tokspace(s_[after]) || s_[after] == '/' || s_[after] == '>');
    }

    // A script's content as the browser's script-data states read it,
    // comment-like escapes included.
    void skipScript() {
        enum { Plain, Escaped, DoubleEscaped } st = Plain;
        size_t k = i_;
        while (k < s_.size()) {
            if (st != DoubleEscaped && s_[k] == '<' && appropriateEnd(k, "script")) {
                i_ = k + 2;
                Tag t;
                t.end = true;
                if (!readTag(t)) i_ = s_.size();
                return;
            }
            if (st == Plain && s_.substr(k, 4) == "<!--") {
                st = Escaped;
                k += 4;
                continue;
            }
            if (st != Plain && s_.substr(k, 3) == "-->") {
                st = Plain;
                k += 3;
                continue;
            }
            if (st == Escaped && s_[k] == '<' && ciStarts(s_, k + 1, "script") && k + 7 < s_.size() &&
                (tokspace(s_[k + 7]) || s_[k + 7] == '/' || s_[k + 7] == '>')) {
                st = DoubleEscaped;
                k += 7;
                continue;
            }
            if (st == DoubleEscaped && s_[k] == '<' && appropriateEnd(k, "script")) {
                st = Escaped;
                k += 8;
                continue;
            }
            ++k;
        }
        i_ = s_.size();
    }

    void startTag(const Tag& t) {
        const std::string& n = t.name;
        if (skipping()) {
            if (foreign_) {
                const bool fontBreak =
                    n == "font" && (t.get("color") || t.get("face") || t.get("size"));
                if (breaksForeign(n) || fontBreak) {
                    skipDepth_ = 0;
                    foreign_ = false;
                    startTag(t);
                    return;
                }
                if ((n == "svg" || n == "math") && !t.selfClosing) ++skipDepth_;
                return;  // no raw text in foreign content
            }
            if (n == skipName_) ++skipDepth_;
            skipContentOf(n);
            return;
        }
        if (droppedWhole(n)) {
            if ((n == "svg" || n == "math") && t.selfClosing) return;
            if (n == "script") return skipScript();
            if (inList(n, {"iframe", "noframes", "noscript", "noembed"})) {
                rawUntilEnd(n);
                return;
            }
            if (n == "embed") return;  // void
            skipName_ = n;
            skipDepth_ = 1;
            foreign_ = n == "svg" || n == "math";
            return;
        }
        if (n == "plaintext") {
            out_ += "<pre>";
            text(s_.substr(i_));
            out_ += "</pre>";
            i_ = s_.size();
            return;
        }
        if (n == "xmp" || n == "textarea") {
            // Shown as its text.
            const std::string_view body = rawUntilEnd(n);
            out_ += "<pre>";
            text(body);
            out_ += "</pre>";
            return;
        }
        if (n == "title") {
            const std::string_view body = rawUntilEnd(n);
            out_ += "<title>";
            text(body);
            out_ += "</title>";
            return;
        }
        if (n == "style") {
            const std::string_view body = rawUntilEnd(n);
            // No "<" inside, so nothing can end the element early; written
            // as an escape before the check, so that the check sees it too.
            std::string css;
            for (char c : body) {
                if (c == '<') css += "\\3c ";
                else css += c;
            }
            out_ += "<style>";
            out_ += SafeCss(css);
            out_ += "</style>";
            return;
        }
        if (!keptElement(n)) return;
        out_ += '<';
        out_ += n;
        const std::string* id = t.get("id");
        const bool ownBlock = id && id->starts_with("kwem");
        bool link = false;
        for (const Attr& a : t.attrs) {
            if (!keptAttribute(n, a.name)) continue;
            std::string v = a.value;
            if (a.name == "href" && !followableUrl(v)) continue;
            link = link || a.name == "href";
            if ((a.name == "src" || a.name == "background") && !LocalUrl(v, true)) continue;
            if (local_ && (a.name == "href" || a.name == "src" || a.name == "background") && LocalUrl(v, false)) {
                std::optional<std::string> to = local_(v);
                if (!to) continue;
                v = std::move(*to);
            }
            if (a.name == "style") {
                v = SafeCss(v);
                // Nothing can open the page's own hidden blocks there.
                if (ownBlock) v = helpers::replaceall(v, "display:none;", "", false);
            }
            out_ += ' ';
            out_ += a.name;
            out_ += "=\"";
            for (char c : v) {
                if (c == '&') out_ += "&amp;";
                else if (c == '"') out_ += "&quot;";
                else if (c == '<') out_ += "&lt;";
                else if (c == '>') out_ += "&gt;";
                else out_ += c;
            }
            out_ += '"';
        }
        if (link) out_ += " rel=\"noopener noreferrer\"";
        out_ += '>';
    }

    // Raw text inside a dropped (non-foreign) element: consumed so that its
    // "<" does not start tags.
    void skipContentOf(std::string_view n) {
        if (n == "script") skipScript();
        else if (inList(n, {"style", "xmp", "iframe", "noframes", "noscript", "noembed", "textarea", "title"}))
            rawUntilEnd(n);
        else if (n == "plaintext") i_ = s_.size();
    }

    void endTag(const Tag& t) {
        const std::string& n = t.name;
        if (skipping()) {
            if (foreign_) {
                if (n == "br" || n == "p") {
                    skipDepth_ = 0;
                    foreign_ = false;
                    endTag(t);
                } else if (n == "svg" || n == "math") {
                    --skipDepth_;
                    if (skipDepth_ == 0) foreign_ = false;
                }
                return;
            }
            if (n == skipName_) --skipDepth_;
            return;
        }
        // Raw-text elements are closed where they are written.
        if (!keptElement(n) || n == "style" || n == "title") return;
        out_ += "</";
        out_ += n;
        out_ += '>';
    }

public:
    bool sawDoctype() const { return doctype_; }
};

// ------------------------------------------------------------ CSS

// Functions that compute a value from what is written; anything else
// (url, image-set, image, cross-fade, element, expression, paint and
// whatever comes next) may fetch or run.
bool plainFunction(std::string_view f) {
    static const std::initializer_list<std::string_view> kPlain = {
        "rgb", "rgba", "hsl", "hsla", "hwb", "lab", "lch", "oklab", "oklch", "color", "color-mix", "calc", "min",
        "max", "clamp", "var", "linear-gradient", "radial-gradient", "conic-gradient", "repeating-linear-gradient",
        "repeating-radial-gradient", "repeating-conic-gradient", "-webkit-linear-gradient",
        "-webkit-radial-gradient", "-moz-linear-gradient", "-moz-radial-gradient", "translate", "translatex",
        "translatey", "translatez", "translate3d", "rotate", "rotatex", "rotatey", "rotatez", "rotate3d", "scale",
        "scalex", "scaley", "scalez", "scale3d", "skew", "skewx", "skewy", "matrix", "matrix3d", "perspective",
        "rect", "inset", "circle", "ellipse", "polygon", "counter", "counters", "format", "local",
        "cubic-bezier", "steps", "blur", "brightness", "contrast", "drop-shadow", "grayscale", "hue-rotate",
        "invert", "opacity", "saturate", "sepia", "minmax", "repeat", "fit-content", "not", "is", "where",
        "nth-child", "nth-of-type", "nth-last-child", "nth-last-of-type", "lang", "dir", "has"};
    return inList(f, kPlain);
}

using CT = CssToken::Type;

CssToken tokenOf(CT type) {
    CssToken t;
    t.type = type;
    return t;
}

bool cssNewline(char c) { return c == '\n'; }
bool cssSpace(char c) { return c == '\n' || c == '\t' || c == ' '; }
bool nameStart(char c) { return alpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
bool nameChar(char c) { return nameStart(c) || digit(c) || c == '-'; }
bool nonPrintable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}

// The tokenizer a browser runs on style text: the input stream is first
// normalised (CR LF, CR and FF become LF; NUL becomes U+FFFD), comments are
// consumed between tokens, escapes are read into the values.
class CssTokenizer {
public:
    explicit CssTokenizer(std::string_view in) {
        s_.reserve(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            const char c = in[i];
            if (c == '\r') {
                s_ += '\n';
                if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
            } else if (c == '\f') {
                s_ += '\n';
            } else if (c == '\0') {
                s_ += kReplacement;
            } else {
                s_ += c;
            }
        }
    }

    std::vector<CssToken> Run() {
        std::vector<CssToken> out;
        for (;;) {
            comments();
            if (i_ >= s_.size()) break;
            out.push_back(token());
        }
        return out;
    }

private:
    std::string s_;
    size_t i_ = 0;

    char at(size_t k) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
    bool has(size_t k) const { return i_ + k < s_.size(); }

    void comments() {
        while (i_ + 1 < s_.size() && s_[i_] == '/' && s_[i_ + 1] == '*') {
            const size_t e = s_.find("*/", i_ + 2);
            i_ = e == std::string::npos ? s_.size() : e + 2;
        }
    }

    // Whether the code points at offset k and k + 1 are a valid escape.
    bool escapeAt(size_t k) const { return has(k) && at(k) == '\\' && !(has(k + 1) && cssNewline(at(k + 1))); }
    bool startsIdent(size_t k) const {
        if (!has(k)) return false;
        const char c = at(k);
        if (c == '-') return (has(k + 1) && (nameStart(at(k + 1)) || at(k + 1) == '-')) || escapeAt(k + 1);
        if (nameStart(c)) return true;
        return escapeAt(k);
    }
    bool startsNumber(size_t k) const {
        if (!has(k)) return false;
        const char c = at(k);
        if (c == '+' || c == '-') {
            if (has(k + 1) && digit(at(k + 1))) return true;
            return has(k + 2) && at(k + 1) == '.' && digit(at(k + 2));
        }
        if (c == '.') return has(k + 1) && digit(at(k + 1));
        return digit(c);
    }

    // After the "\\": appends what the escape stands for.
    void escape(std::string& out) {
        if (i_ >= s_.size()) {
            out += kReplacement;
            return;
        }
        if (hexdigit(s_[i_])) {
            uint32_t v = 0;
            for (int n = 0; n < 6 && i_ < s_.size() && hexdigit(s_[i_]); ++n, ++i_) {
                const char h = lowerc(s_[i_]);
                v = v * 16 + static_cast<uint32_t>(digit(h) ? h - '0' : h - 'a' + 10);
            }
            if (i_ < s_.size() && cssSpace(s_[i_])) ++i_;
            if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) out += kReplacement;
            else rtl::AppendUtf8(out, v);
            return;
        }
        // The whole character, so that a non-ASCII one is never split.
        size_t k = i_ + 1;
        while (k < s_.size() && (static_cast<unsigned char>(s_[k]) & 0xC0) == 0x80) ++k;
        out.append(s_, i_, k - i_);
        i_ = k;
    }

    std::string name() {
        std::string r;
        for (;;) {
            if (i_ < s_.size() && nameChar(s_[i_])) {
                r += s_[i_++];
            } else if (escapeAt(0)) {
                ++i_;
                escape(r);
            } else {
                return r;
            }
        }
    }

    std::string number() {
        const size_t b = i_;
        if (at(0) == '+' || at(0) == '-') ++i_;
        while (has(0) && digit(at(0))) ++i_;
        if (at(0) == '.' && has(1) && digit(at(1))) {
            i_ += 2;
            while (has(0) && digit(at(0))) ++i_;
        }
        if (at(0) == 'e' || at(0) == 'E') {
            if (has(1) && digit(at(1))) i_ += 2;
            else if ((at(1) == '+' || at(1) == '-') && has(2) && digit(at(2))) i_ += 3;
            else return s_.substr(b, i_ - b);
            while (has(0) && digit(at(0))) ++i_;
        }
        return s_.substr(b, i_ - b);
    }

    CssToken numeric() {
        CssToken t;
        t.repr = number();
        if (startsIdent(0)) {
            t.type = CT::Dimension;
            t.value = name();
        } else if (at(0) == '%' && has(0)) {
            ++i_;
            t.type = CT::Percentage;
        } else {
            t.type = CT::Number;
        }
        return t;
    }

    CssToken string(char quote) {
        CssToken t = tokenOf(CT::String);
        t.quote = quote;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == quote) {
                ++i_;
                return t;
            }
            if (cssNewline(c)) {
                t.type = CT::BadString;  // the line break starts the next token
                return t;
            }
            ++i_;
            if (c == '\\') {
                if (i_ >= s_.size()) continue;
                if (cssNewline(s_[i_])) ++i_;
                else escape(t.value);
                continue;
            }
            t.value += c;
        }
        return t;
    }

    void badUrlRest() {
        while (i_ < s_.size()) {
            if (s_[i_] == ')') {
                ++i_;
                return;
            }
            if (escapeAt(0)) {
                ++i_;
                std::string ignored;
                escape(ignored);
            } else {
                ++i_;
            }
        }
    }

    CssToken url() {
        CssToken t = tokenOf(CT::Url);
        while (has(0) && cssSpace(at(0))) ++i_;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ')') {
                ++i_;
                return t;
            }
            if (cssSpace(c)) {
                while (has(0) && cssSpace(at(0))) ++i_;
                if (!has(0)) return t;
                if (at(0) == ')') {
                    ++i_;
                    return t;
                }
                badUrlRest();
                return tokenOf(CT::BadUrl);
            }
            if (c == '"' || c == '\'' || c == '(' || nonPrintable(c)) {
                badUrlRest();
                return tokenOf(CT::BadUrl);
            }
            if (c == '\\') {
                if (!escapeAt(0)) {
                    badUrlRest();
                    return tokenOf(CT::BadUrl);
                }
                ++i_;
                escape(t.value);
                continue;
            }
            t.value += c;
            ++i_;
        }
        return t;
    }

    CssToken identLike() {
        CssToken t = tokenOf(CT::Ident);
        t.value = name();
        if (at(0) != '(' || !has(0)) return t;
        ++i_;
        t.type = CT::Function;
        if (lower(t.value) != "url") return t;
        while (has(1) && cssSpace(at(0)) && cssSpace(at(1))) ++i_;
        const char c0 = at(0), c1 = at(1);
        const bool quoted = has(0) && (c0 == '"' || c0 == '\'' || (cssSpace(c0) && has(1) && (c1 == '"' || c1 == '\'')));
        return quoted ? t : url();
    }

    CssToken delim(char c) {
        ++i_;
        CssToken t = tokenOf(CT::Delim);
        t.value = std::string(1, c);
        return t;
    }

    CssToken token() {
        const char c = s_[i_];
        if (cssSpace(c)) {
            CssToken t = tokenOf(CT::Whitespace);
            while (has(0) && cssSpace(at(0))) t.value += s_[i_++];
            return t;
        }
        if (c == '"' || c == '\'') {
            ++i_;
            return string(c);
        }
        if (c == '#') {
            if ((has(1) && nameChar(at(1))) || escapeAt(1)) {
                ++i_;
                CssToken t = tokenOf(CT::Hash);
                t.value = name();
                return t;
            }
            return delim(c);
        }
        if (c == '+' || c == '.') return startsNumber(0) ? numeric() : delim(c);
        if (c == '-') {
            if (startsNumber(0)) return numeric();
            if (at(1) == '-' && at(2) == '>' && has(2)) {
                i_ += 3;
                return tokenOf(CT::Cdc);
            }
            return startsIdent(0) ? identLike() : delim(c);
        }
        if (c == '<') {
            if (s_.compare(i_, 4, "<!--") == 0) {
                i_ += 4;
                return tokenOf(CT::Cdo);
            }
            return delim(c);
        }
        if (c == '@') {
            if (startsIdent(1)) {
                ++i_;
                CssToken t = tokenOf(CT::AtKeyword);
                t.value = name();
                return t;
            }
            return delim(c);
        }
        if (c == '\\') return escapeAt(0) ? identLike() : delim(c);
        if (digit(c)) return numeric();
        if (nameStart(c)) return identLike();
        static const std::string_view kSingle = "()[]{},:;";
        if (kSingle.find(c) != std::string_view::npos) {
            ++i_;
            CssToken t = tokenOf(CT::Punct);
            t.value = std::string(1, c);
            return t;
        }
        return delim(c);
    }
};

// ------------------------------------------------------------ writing tokens back

void hexEscape(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789abcdef";
    out += '\\';
    if (c >= 16) out += kHex[c >> 4];
    out += kHex[c & 15];
    out += ' ';
}

// A name as a browser reads it back: name characters as they are, any other
// ASCII character as a hex escape (so no "<", quote or parenthesis is ever
// written bare); with First, what would not start an identifier is escaped.
void writeName(std::string& out, std::string_view v, bool first) {
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        const bool lead = first && (i == 0 || (i == 1 && v[0] == '-'));
        if (nameChar(c) && !(lead && digit(c))) out += c;
        else hexEscape(out, static_cast<unsigned char>(c));
    }
    if (first && v == "-") {
        out.pop_back();
        hexEscape(out, '-');
    }
}

// Inside a string or a URL: the characters that would end or break it as
// hex escapes, and "<", so that a style element never holds one.
void writeQuoted(std::string& out, std::string_view v, char quote) {
    for (char c : v) {
        const auto u = static_cast<unsigned char>(c);
        const bool bad = c == '\\' || c == '<' || u < 0x20 || u == 0x7F ||
                         (quote ? c == quote : (cssSpace(c) || c == '"' || c == '\'' || c == '(' || c == ')'));
        if (bad) hexEscape(out, u);
        else out += c;
    }
}

bool isDelim(const CssToken& t, char c) { return t.type == CT::Delim && t.value[0] == c; }

// Whether two tokens written side by side would read as something else,
// so that an empty comment has to stand between them.
bool needsSeparator(const CssToken& a, const CssToken& b) {
    const bool word = b.type == CT::Ident || b.type == CT::Function || b.type == CT::Url ||
                      b.type == CT::BadUrl || b.type == CT::Number || b.type == CT::Percentage ||
                      b.type == CT::Dimension;
    switch (a.type) {
    case CT::Ident:
        return word || isDelim(b, '-') || b.type == CT::Cdc || (b.type == CT::Punct && b.value == "(");
    case CT::AtKeyword:
    case CT::Hash:
    case CT::Dimension:
        return word || isDelim(b, '-') || b.type == CT::Cdc;
    case CT::Number:
        return word || isDelim(b, '-') || isDelim(b, '%') || isDelim(b, '.') || b.type == CT::Cdc;
    case CT::Delim:
        switch (a.value[0]) {
        case '#': case '-': return word || isDelim(b, '-') || b.type == CT::Cdc;
        case '@': return word || isDelim(b, '-') || b.type == CT::Cdc;
        case '.': case '+': return b.type == CT::Number || b.type == CT::Percentage || b.type == CT::Dimension;
        case '/': return isDelim(b, '*');
        case '<': return isDelim(b, '!');
        default: return false;
        }
    default:
        return false;
    }
}

void writeToken(std::string& out, const CssToken& t) {
    switch (t.type) {
    case CT::Ident: writeName(out, t.value, true); break;
    case CT::Function:
        writeName(out, t.value, true);
        out += '(';
        break;
    case CT::AtKeyword:
        out += '@';
        writeName(out, t.value, true);
        break;
    case CT::Hash:
        out += '#';
        writeName(out, t.value, false);
        break;
    case CT::String:
        out += t.quote;
        writeQuoted(out, t.value, t.quote);
        out += t.quote;
        break;
    case CT::BadString:  // read again as one: the line break follows
        out += t.quote;
        writeQuoted(out, t.value, t.quote);
        break;
    case CT::Url:
        out += "url(";
        writeQuoted(out, t.value, 0);
        out += ')';
        break;
    case CT::BadUrl: out += "url(()"; break;
    case CT::Number: out += t.repr; break;
    case CT::Percentage:
        out += t.repr;
        out += '%';
        break;
    case CT::Dimension: {
        out += t.repr;
        // A unit that would read as an exponent is escaped.
        const bool exponent = (t.value[0] == 'e' || t.value[0] == 'E') && t.value.size() > 1 &&
                              (digit(t.value[1]) || ((t.value[1] == '+' || t.value[1] == '-') &&
                                                     t.value.size() > 2 && digit(t.value[2])));
        if (exponent) {
            hexEscape(out, static_cast<unsigned char>(t.value[0]));
            writeName(out, std::string_view(t.value).substr(1), false);
        } else {
            writeName(out, t.value, true);
        }
        break;
    }
    case CT::Whitespace:
    case CT::Delim:
    case CT::Punct: out += t.value; break;
    case CT::Cdo: out += "<!--"; break;
    case CT::Cdc: out += "-->"; break;
    }
}

// The index after the block or function opened at tokens[i], through its
// matching close, or the end.
size_t blockEnd(const std::vector<CssToken>& toks, size_t i) {
    std::string closers;
    for (; i < toks.size(); ++i) {
        const CssToken& t = toks[i];
        if (t.type == CT::Function) closers += ')';
        else if (t.type == CT::Punct) {
            const char c = t.value[0];
            if (c == '(') closers += ')';
            else if (c == '[') closers += ']';
            else if (c == '{') closers += '}';
            else if (!closers.empty() && c == closers.back()) {
                closers.pop_back();
                if (closers.empty()) return i + 1;
            }
        }
    }
    return toks.size();
}

// An at-rule from its keyword: through its ";" or its block, or up to the
// "}" that closes the block it stands in.
size_t atRuleEnd(const std::vector<CssToken>& toks, size_t i) {
    for (++i; i < toks.size(); ++i) {
        const CssToken& t = toks[i];
        if (t.type == CT::Punct && t.value == ";") return i + 1;
        if (t.type == CT::Punct && t.value == "}") return i;
        if (t.type == CT::Punct && t.value == "{") return blockEnd(toks, i);
        if (t.type == CT::Function || (t.type == CT::Punct && (t.value == "(" || t.value == "[")))
            i = blockEnd(toks, i) - 1;
    }
    return toks.size();
}

// The URL a url() or src() function with a string names, when that is all
// it holds; false otherwise.
bool stringUrlFunction(const std::vector<CssToken>& toks, size_t i, std::string& url, size_t& end) {
    size_t k = i + 1;
    while (k < toks.size() && toks[k].type == CT::Whitespace) ++k;
    if (k >= toks.size() || toks[k].type != CT::String) return false;
    url = toks[k].value;
    ++k;
    while (k < toks.size() && toks[k].type == CT::Whitespace) ++k;
    if (k >= toks.size() || toks[k].type != CT::Punct || toks[k].value != ")") return false;
    end = k + 1;
    return true;
}

bool keptUrl(const std::string& url) { return LocalUrl(url, true) && !urlCore(url).empty(); }

// A string is no address, but one that reads like a remote url() is not
// passed on either.
std::string quietString(const std::string& v) {
    const std::string l = lower(v);
    std::string out;
    size_t i = 0;
    for (size_t at = l.find("url("); at != std::string::npos; at = l.find("url(", i)) {
        size_t e = at + 4;
        while (e < v.size() && v[e] != ')' && v[e] != '\n') ++e;
        std::string arg = v.substr(at + 4, e - at - 4);
        const size_t b = arg.find_first_not_of(" \t'\"");
        arg = b == std::string::npos ? std::string() : arg.substr(b);
        out.append(v, i, at - i);
        if (LocalUrl(arg, true)) {
            // Looked at again from inside: "url(x url(http://h/)".
            out.append(v, at, 4);
            i = at + 4;
        } else {
            out += "none";
            i = e;
        }
    }
    out.append(v, i, std::string::npos);
    return out;
}

CssToken identToken(std::string v) {
    CssToken t = tokenOf(CT::Ident);
    t.value = std::move(v);
    return t;
}

// The tokens kept: remote or broken addresses become "none", imports go,
// functions and properties that may fetch or run are renamed out of use.
std::vector<CssToken> allowedTokens(const std::vector<CssToken>& in) {
    std::vector<CssToken> out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        const CssToken& t = in[i];
        switch (t.type) {
        case CT::Url:
            out.push_back(keptUrl(t.value) ? t : identToken("none"));
            ++i;
            continue;
        case CT::BadUrl:
            out.push_back(identToken("none"));
            ++i;
            continue;
        case CT::Function: {
            const std::string n = lower(t.value);
            if (n == "url" || n == "src") {
                std::string url;
                size_t end = 0;
                if (stringUrlFunction(in, i, url, end) && keptUrl(url)) {
                    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                               in.begin() + static_cast<std::ptrdiff_t>(end));
                    i = end;
                } else {
                    out.push_back(identToken("none"));
                    i = blockEnd(in, i);
                }
                continue;
            }
            CssToken f = t;
            if (!plainFunction(n) && !n.starts_with("x-")) f.value = "x-" + f.value;
            out.push_back(std::move(f));
            ++i;
            continue;
        }
        case CT::Ident: {
            const std::string n = lower(t.value);
            out.push_back(n == "behavior" || n == "-moz-binding" || n == "binding" ? identToken("x-" + t.value) : t);
            ++i;
            continue;
        }
        case CT::AtKeyword:
            if (lower(t.value) == "import") {
                i = atRuleEnd(in, i);
                continue;
            }
            break;
        case CT::String:
        case CT::BadString: {
            CssToken s = t;
            s.value = quietString(t.value);
            out.push_back(std::move(s));
            ++i;
            continue;
        }
        default: break;
        }
        out.push_back(t);
        ++i;
    }
    return out;
}

std::string writeTokens(const std::vector<CssToken>& toks) {
    std::string out;
    for (size_t i = 0; i < toks.size(); ++i) {
        const CssToken& t = toks[i];
        if (i > 0 && needsSeparator(toks[i - 1], t)) out += "/**/";
        writeToken(out, t);
        // A lone backslash and a broken string stand before a line break.
        const bool needsBreak = isDelim(t, '\\') || t.type == CT::BadString;
        if (needsBreak && !(i + 1 < toks.size() && toks[i + 1].type == CT::Whitespace && toks[i + 1].value[0] == '\n'))
            out += '\n';
    }
    return out;
}

}  // namespace

bool LocalUrl(std::string_view url, bool inlinePicture) {
    const std::string u = urlCore(url);
    if (u.empty()) return true;
    if (u.find('\\') != std::string::npos) return false;
    const std::string scheme = urlScheme(u);
    if (scheme.empty()) return !u.starts_with("//");
    if (scheme == "file") {
        const std::string rest = lower(u.substr(5));
        return rest.starts_with("///") || rest.starts_with("//localhost/") ||
               (rest.starts_with("/") && !rest.starts_with("//"));
    }
    if (scheme == "data" && inlinePicture) {
        const std::string l = lower(u);
        for (std::string_view t : {"data:image/png", "data:image/gif", "data:image/jpeg", "data:image/jpg",
                                   "data:image/webp", "data:image/bmp"})
            if (l.starts_with(t) && l.size() > t.size() && (l[t.size()] == ';' || l[t.size()] == ','))
                return true;
    }
    return false;
}

std::vector<CssToken> CssTokens(std::string_view css) { return CssTokenizer(css).Run(); }

std::string SafeCss(std::string_view css) { return writeTokens(allowedTokens(CssTokens(css))); }

namespace {

// What every copy begins with, after the doctype it may have.
constexpr std::string_view kCopyHead =
    "<meta charset=\"utf-8\">\r\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src file: data:; "
    "style-src 'unsafe-inline' file:; font-src file: data:; media-src 'none'; script-src 'none'; "
    "object-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'\">\r\n"
    "<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">\r\n";
constexpr std::string_view kDoctype = "<!DOCTYPE html>";

}  // namespace

bool IsBrowserCopy(std::string_view text) {
    if (text.starts_with(kDoctype)) text.remove_prefix(kDoctype.size());
    return text.starts_with(kCopyHead);
}

size_t BrowserCopyHeadSize() { return kDoctype.size() + kCopyHead.size(); }

std::string SafeBrowserPage(std::string_view page, const LocalAddress& local) {
    std::string text;
    // Every byte-order mark in front: one left after the first would be
    // read as the copy's own mark when the copy is copied again.
    while (page.starts_with("\xEF\xBB\xBF")) page.remove_prefix(3);
    if (!helpers::isutf8(page)) {
        text = helpers::validutf8(page);
        page = text;
    }
    Copier copier(page, local);
    std::string body = copier.Run();
    // A mark left at the start of the markup (after a comment or a tag that
    // went) is a character there, but would be read as the byte-order mark
    // of a page starting with it: written as a reference.
    size_t marks = 0;
    while (body.compare(marks * 3, 3, "\xEF\xBB\xBF") == 0) ++marks;
    if (marks > 0) {
        std::string refs;
        for (size_t k = 0; k < marks; ++k) refs += "&#xFEFF;";
        body.replace(0, marks * 3, refs);
    }
    std::string out;
    if (copier.sawDoctype()) out += kDoctype;
    out += kCopyHead;
    out += body;
    return out;
}

}  // namespace mailbox
