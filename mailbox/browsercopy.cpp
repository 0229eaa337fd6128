/*
 * Makes a browser-ready copy of an HTML mail page. Copier walks the tokens from
 * helpers::THtmlTokenizer and writes back only listed elements and attributes. It drops scripting
 * and embedded content along with everything inside it, and it checks links and picture addresses.
 * Any address that LocalUrl accepts can be remapped through the LocalAddress callback. All style
 * text, both style elements and style attributes, passes through SafeCss: CssTokenizer reads it
 * the way a browser would, allowedTokens strips anything that could fetch or run, and writeTokens
 * escapes the result so it reads back as the same tokens. SafeBrowserPage strips leading
 * byte-order marks, repairs invalid UTF-8, runs Copier, and puts a fixed head in front;
 * IsBrowserCopy recognises that head.
 */
#include "mailbox/browsercopy.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "helpers/htmltoken.h"
#include "helpers/kwutil.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

namespace {

// ASCII only: bytes of multibyte UTF-8 characters pass through unchanged, so a lowered string
// keeps its length and its byte offsets.
char lowerc(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return alpha(c) || digit(c); }
// Case-insensitive for a to f, through lowerc.
bool hexdigit(char c) { return digit(c) || (lowerc(c) >= 'a' && lowerc(c) <= 'f'); }

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = lowerc(c);
    return r;
}

// The UTF-8 bytes of U+FFFD, written in place of NUL and of escapes that name no valid code point.
const char kReplacement[] = "\xEF\xBF\xBD";

// ------------------------------------------------------------ URLs

// What a URL parser works on: leading and trailing controls and blanks
// stripped, tabs and line breaks removed everywhere.
std::string urlCore(std::string_view v) {
    // Every byte up to and including space counts as blank at either end, so "  java\tscript:x "
    // becomes "javascript:x".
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
    // A scheme must start with a letter and end at the first ":"; "a/b:c" stops at "/" and so
    // counts as relative.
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
    // A reference with no scheme is relative, and so followable.
    return scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file";
}

// ------------------------------------------------------------ what is kept

bool inList(std::string_view name, std::initializer_list<std::string_view> list) {
    // Linear search with exact, case-sensitive comparison.
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Only the tag of an unlisted element is left out; its text and kept children are still copied,
// since nothing is skipped for it.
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

// Attributes in kAny are kept on any kept element; the rest are tied to the elements named beside
// them.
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
    // Unlike unlisted elements, these make startTag skip all content up to the matching end tag,
    // or drop the raw text the tokenizer reads for them.
    return inList(n, {"script", "template", "svg", "math", "iframe", "frame", "frameset", "noframes", "object",
                      "applet", "embed", "noscript", "noembed", "select", "head-template"});
}

// Start tags that take the parser out of SVG or MathML content.
bool breaksForeign(std::string_view n) {
    // Used only while a dropped svg or math element is open; font also breaks out, but only with
    // color, face or size (see startTag).
    return inList(n, {"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em",
                      "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing",
                      "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike",
                      "sub", "sup", "table", "tt", "u", "ul", "var"});
}

// ------------------------------------------------------------ the copier

class Copier {
public:
    // s_ and t_ view the same input: a token's from and to offsets index into s_, and the caller
    // keeps that text alive for the copier's whole use.
    Copier(std::string_view in, const LocalAddress& local) : s_(in), t_(in), local_(local) {}

    // Text between tokens that the tokenizer does not return is never copied, so output holds only
    // what the handlers write.
    std::string Run() {
        for (helpers::THtmlToken k; t_.next(k);) {
            switch (k.kind) {
                case helpers::THtmlTokenKind::Text: text(k); break;
                case helpers::THtmlTokenKind::StartTag: startTag(k); break;
                case helpers::THtmlTokenKind::EndTag: endTag(k); break;
                case helpers::THtmlTokenKind::Doctype:
                    // A doctype inside dropped content does not count; SafeBrowserPage writes one
                    // only when this was set.
                    if (!skipping()) doctype_ = true;
                    break;
                case helpers::THtmlTokenKind::Comment: break;  // comments go
            }
        }
        // A pre, title or style opened for raw text that never closed gets its end tag here.
        closeRaw();
        return out_;
    }

    bool sawDoctype() const { return doctype_; }

private:
    std::string_view s_;
    helpers::THtmlTokenizer t_;
    const LocalAddress& local_;
    std::string out_;
    // Inside an element dropped whole: its name and nesting depth.
    std::string skipName_;
    // Counts open elements named skipName_, so that a nested one of the same name does not end the
    // skip: for object inside object, depth goes 1, 2, 1, 0.
    int skipDepth_ = 0;
    // While set, skipDepth_ counts nested svg and math instead, and HTML tags from breaksForeign
    // end the skip.
    bool foreign_ = false;  // the dropped element is SVG or MathML
    bool doctype_ = false;
    // The element whose text (as written, no markup in it) comes next, and
    // what becomes of it: dropped, shown, or read as style.
    enum class TRaw { None, Drop, Pre, Title, Style } raw_ = TRaw::None;
    // The end tag with this name ends the raw state; any other token first closes it through
    // closeRaw.
    std::string rawName_;

    bool skipping() const { return skipDepth_ > 0; }

    // Only "<" and ">" are escaped, so a character reference in the source passes through as
    // written; NUL bytes are left out.
    void escaped(std::string_view t) {
        for (char c : t) {
            if (c == '<') out_ += "&lt;";
            else if (c == '>') out_ += "&gt;";
            else if (c != '\0') out_ += c;  // a reference in text can only ever be text
        }
    }

    void text(const helpers::THtmlToken& k) {
        // The source bytes as written, not the tokenizer's reading of them.
        const std::string_view raw = s_.substr(k.from, k.to - k.from);
        // Raw text proper: not text with references and not CDATA.
        if (raw_ != TRaw::None && !k.references() && k.text != helpers::THtmlText::CData) {
            // The element stays open for its end tag (or the page's end).
            const TRaw what = raw_;
            if (skipping() || what == TRaw::Drop) return;
            if (what == TRaw::Style) {
                // No "<" inside, so nothing can end the element early; written
                // as an escape before the check, so that the check sees it too.
                std::string css;
                for (char c : raw) {
                    // "<" becomes the CSS escape "\3c ", which the tokenizer reads back as "<"
                    // inside a name or string; writeName and writeQuoted then escape it again on
                    // output. For example "a<b" becomes "a\3c b".
                    if (c == '<') css += "\\3c ";
                    else css += c;
                }
                out_ += SafeCss(css);
                return;
            }
            // Text of plaintext, xmp or textarea, shown inside the pre; "<" and ">" are escaped so
            // that none of it reads as markup.
            escaped(raw);
            return;
        }
        // A textarea's or a title's text: its references are read, and
        // written back as text they stay so.
        if ((raw_ == TRaw::Pre || raw_ == TRaw::Title || raw_ == TRaw::Drop) && k.text == helpers::THtmlText::RcData) {
            if (!skipping() && raw_ != TRaw::Drop) escaped(raw);
            return;
        }
        // Any other text closes what was opened for raw text.
        closeRaw();
        if (skipping()) return;
        escaped(raw);
    }

    // The element opened for raw text whose text never came.
    void closeRaw() {
        const TRaw what = raw_;
        raw_ = TRaw::None;
        // Nothing is written while skipping, to match the opener that was not written either.
        if (skipping()) return;
        if (what == TRaw::Pre) out_ += "</pre>";
        else if (what == TRaw::Title) out_ += "</title>";
        else if (what == TRaw::Style) out_ += "</style>";
    }

    void startTag(const helpers::THtmlToken& t) {
        // A raw element with no text yet gets its end tag before the next element starts.
        closeRaw();
        const std::string& n = t.name;
        if (skipping()) {
            if (foreign_) {
                // font leaves foreign content only when it carries one of these attributes; a bare
                // font stays inside the svg or math.
                const bool fontBreak =
                    n == "font" && (t.attribute("color") || t.attribute("face") || t.attribute("size"));
                if (breaksForeign(n) || fontBreak) {
                    // The skip ends at once and the same tag is handled again as an ordinary start
                    // tag, so it is copied if kept.
                    skipDepth_ = 0;
                    foreign_ = false;
                    startTag(t);
                    return;
                }
                // Only open svg or math elements deepen the nesting; self-closing ones hold
                // nothing.
                if ((n == "svg" || n == "math") && !t.selfClosing) ++skipDepth_;
                return;  // no raw text in foreign content
            }
            if (n == skipName_) ++skipDepth_;
            // When the tokenizer reads this tag's content as raw text (a script inside an object,
            // for example), that text is dropped too.
            dropRaw(n);
            return;
        }
        if (droppedWhole(n)) {
            // A self-closing svg or math has no content, so there is nothing to skip.
            if ((n == "svg" || n == "math") && t.selfClosing) return;
            if (n == "embed") return;  // void
            // When the tokenizer will hand over the content as one raw-text token, that token is
            // dropped and the element's end tag ends the raw state, so no skip depth is needed.
            if (t_.readsRaw()) {
                dropRaw(n);
                return;
            }
            skipName_ = n;
            skipDepth_ = 1;
            foreign_ = n == "svg" || n == "math";
            return;
        }
        // plaintext, xmp and textarea become a pre; their end tag is written by closeRaw.
        if (n == "plaintext" || n == "xmp" || n == "textarea") {
            // Shown as its text.
            out_ += "<pre>";
            openRaw(n, TRaw::Pre);
            return;
        }
        if (n == "title") {
            out_ += "<title>";
            openRaw(n, TRaw::Title);
            return;
        }
        if (n == "style") {
            out_ += "<style>";
            openRaw(n, TRaw::Style);
            return;
        }
        if (!keptElement(n)) return;
        out_ += '<';
        out_ += n;
        const helpers::THtmlAttribute* id = t.attribute("id");
        // For an element whose id starts with "kwem", "display:none;" is later removed from the
        // cleaned style attribute.
        const bool ownBlock = id && id->value.starts_with("kwem");
        bool link = false;
        for (const helpers::THtmlAttribute& a : t.attributes) {
            // The tokenizer marks repeated attributes; only the unmarked occurrence is copied.
            if (a.duplicate || !keptAttribute(n, a.name)) continue;
            std::string v = a.value;
            // A link with a scheme that is not followable is dropped, but the element is still
            // kept.
            if (a.name == "href" && !followableUrl(v)) continue;
            // Set once an href has passed the scheme check; it decides whether rel is added below.
            link = link || a.name == "href";
            if ((a.name == "src" || a.name == "background") && !LocalUrl(v, true)) continue;
            // Local addresses (data: not included) go through the callback: no result drops the
            // attribute, and otherwise the returned address replaces the value. A remote href is
            // kept as it is.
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
            // The value is written in double quotes with "&" escaped as well, so that the browser
            // reads back exactly the string v.
            for (char c : v) {
                if (c == '&') out_ += "&amp;";
                else if (c == '"') out_ += "&quot;";
                else if (c == '<') out_ += "&lt;";
                else if (c == '>') out_ += "&gt;";
                else out_ += c;
            }
            out_ += '"';
        }
        // Added after the attributes of any element that kept an href.
        if (link) out_ += " rel=\"noopener noreferrer\"";
        out_ += '>';
    }

    // The element N's raw text, if it has any, goes with it.
    void dropRaw(const std::string& n) {
        // Nothing is dropped unless the tokenizer is actually reading raw text for this tag.
        if (!t_.readsRaw()) return;
        raw_ = TRaw::Drop;
        rawName_ = n;
    }

    void openRaw(const std::string& n, TRaw what) {
        raw_ = what;
        rawName_ = n;
        // If the tokenizer reads no raw text for this tag, the element is closed at once, so an
        // empty pre, title or style is written and what follows is handled as ordinary markup.
        if (!t_.readsRaw()) closeRaw();
    }

    void endTag(const helpers::THtmlToken& t) {
        const std::string& n = t.name;
        // The matching end tag of a raw element ends it; its closer comes from closeRaw, not from
        // the code below.
        if (raw_ != TRaw::None && n == rawName_) {
            closeRaw();
            return;
        }
        closeRaw();
        if (skipping()) {
            if (foreign_) {
                // </br> and </p> also leave foreign content; the tag is then handled again as an
                // ordinary end tag.
                if (n == "br" || n == "p") {
                    skipDepth_ = 0;
                    foreign_ = false;
                    endTag(t);
                } else if (n == "svg" || n == "math") {
                    --skipDepth_;
                    // Leaving the outermost svg or math ends the skip and the foreign mode
                    // together.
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
};

// ------------------------------------------------------------ CSS

// Functions that compute a value from what is written; anything else
// (url, image-set, image, cross-fade, element, expression, paint and
// whatever comes next) may fetch or run.
bool plainFunction(std::string_view f) {
    // Names are compared after lower-casing; an unlisted function gets an "x-" prefix in
    // allowedTokens, so the browser no longer recognises it.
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

// A token of the given type with every other field left at its default.
CssToken tokenOf(CT type) {
    CssToken t;
    t.type = type;
    return t;
}

// Only LF is needed, because the constructor has already turned CR and FF into LF.
bool cssNewline(char c) { return c == '\n'; }
bool cssSpace(char c) { return c == '\n' || c == '\t' || c == ' '; }
// Every byte from 0x80 up counts, so each byte of a UTF-8 character is a name character and such a
// character is never split.
bool nameStart(char c) { return alpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
bool nameChar(char c) { return nameStart(c) || digit(c) || c == '-'; }
// The characters that turn an unquoted url() into a bad url.
bool nonPrintable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}

// The tokenizer a browser runs on style text: the input stream is first
// normalised (CR LF, CR and FF become LF; NUL becomes U+FFFD), comments are
// consumed between tokens, escapes are read into the values.
class CssTokenizer {
public:
    // For example "a\r\nb" and "a\rb" both become "a\nb".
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
                // Because NUL is replaced here, at() can use '\0' as its past-the-end value
                // without ever confusing it with real input.
                s_ += kReplacement;
            } else {
                s_ += c;
            }
        }
    }

    // Comments are consumed before every token, so none of them reaches the output; an unclosed
    // comment ends the input.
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

    // Gives '\0' past the end, so callers check has() wherever '\0' would otherwise pass as a real
    // character.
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
    // "-" starts a name when a name character, another "-" or an escape follows: "-x" and "--" do,
    // but "-5" does not, since token() tries a number first.
    bool startsIdent(size_t k) const {
        if (!has(k)) return false;
        const char c = at(k);
        if (c == '-') return (has(k + 1) && (nameStart(at(k + 1)) || at(k + 1) == '-')) || escapeAt(k + 1);
        if (nameStart(c)) return true;
        return escapeAt(k);
    }
    // Example: "+5", "-.5" and ".5" start numbers; "+." and "." followed by a letter do not.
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
        // A backslash at the very end stands for U+FFFD.
        if (i_ >= s_.size()) {
            out += kReplacement;
            return;
        }
        // Up to six hex digits, plus one whitespace character that ends the escape: "\3c b" reads
        // as "<" followed by "b".
        if (hexdigit(s_[i_])) {
            uint32_t v = 0;
            for (int n = 0; n < 6 && i_ < s_.size() && hexdigit(s_[i_]); ++n, ++i_) {
                const char h = lowerc(s_[i_]);
                v = v * 16 + static_cast<uint32_t>(digit(h) ? h - '0' : h - 'a' + 10);
            }
            if (i_ < s_.size() && cssSpace(s_[i_])) ++i_;
            // Zero, surrogates and values above 0x10FFFF become U+FFFD; any other value is
            // appended through rtl::AppendUtf8.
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

    // Reads name characters and escapes until anything else; it can return empty, so callers check
    // startsIdent or a name character first.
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

    // Returns the number exactly as written, for writing back. An exponent counts only when digits
    // follow it: "1e3px" reads as "1e3" with unit "px", while "1em" reads as "1" with unit "em".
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

    // Called after the opening quote. Reaching the end of the input still gives a String, and a
    // backslash at the very end adds nothing.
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
                // The line break is not consumed, so it comes out as the next whitespace token.
                t.type = CT::BadString;  // the line break starts the next token
                return t;
            }
            ++i_;
            if (c == '\\') {
                if (i_ >= s_.size()) continue;
                // A backslash followed by a line break continues the string, and both are dropped.
                if (cssNewline(s_[i_])) ++i_;
                else escape(t.value);
                continue;
            }
            t.value += c;
        }
        return t;
    }

    // Skips to the ")" after a bad url. Escapes are consumed whole, so an escaped ")" does not end
    // it.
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

    // Reads an unquoted url() argument after the "(": whitespace is allowed only right before the
    // ")".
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
                // A backslash followed by a line break is no escape here, and the url becomes bad.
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
        // A name is a function only when "(" follows it directly.
        if (at(0) != '(' || !has(0)) return t;
        ++i_;
        t.type = CT::Function;
        if (lower(t.value) != "url") return t;
        while (has(1) && cssSpace(at(0)) && cssSpace(at(1))) ++i_;
        const char c0 = at(0), c1 = at(1);
        // A quoted url() stays a Function, and allowedTokens then checks its string through
        // stringUrlFunction; an unquoted one is read whole by url().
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
            // "#" followed by a name character or an escape is a hash; a lone "#" is a delim.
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
            // "-->" is read as one token before any check for a name.
            if (at(1) == '-' && at(2) == '>' && has(2)) {
                i_ += 3;
                return tokenOf(CT::Cdc);
            }
            return startsIdent(0) ? identLike() : delim(c);
        }
        if (c == '<') {
            // "<!--" is read as one token; any other "<" is a delim.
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
        // A backslash that starts a valid escape begins a name; one followed by a line break is a
        // lone delim.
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
    // A backslash, one or two lower-case hex digits, then a space that ends the escape, so a
    // following hex letter or digit is not read into it: '<' (0x3c) gives "\3c ".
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
    // Bytes from 0x80 up count as name characters, so UTF-8 text is written as it is.
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        // The first character, and the second when the first is "-", may not be a digit: "1a"
        // becomes "\31 a" and "-1a" becomes "-\31 a".
        const bool lead = first && (i == 0 || (i == 1 && v[0] == '-'));
        if (nameChar(c) && !(lead && digit(c))) out += c;
        else hexEscape(out, static_cast<unsigned char>(c));
    }
    // A name that is only "-" would not start an identifier, so the "-" just written is replaced
    // by "\2d ".
    if (first && v == "-") {
        out.pop_back();
        hexEscape(out, '-');
    }
}

// Inside a string or a URL: the characters that would end or break it as
// hex escapes, and "<", so that a style element never holds one.
void writeQuoted(std::string& out, std::string_view v, char quote) {
    // A quote of 0 means an unquoted url(), where whitespace, both quotes and both parentheses
    // would also end or break the value.
    for (char c : v) {
        const auto u = static_cast<unsigned char>(c);
        const bool bad = c == '\\' || c == '<' || u < 0x20 || u == 0x7F ||
                         (quote ? c == quote : (cssSpace(c) || c == '"' || c == '\'' || c == '(' || c == ')'));
        if (bad) hexEscape(out, u);
        else out += c;
    }
}

// Delim values always hold exactly one character, set by delim().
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
    // The closing quote is left out; writeTokens makes sure a line break follows, so the string
    // reads back as bad again.
    case CT::BadString:  // read again as one: the line break follows
        out += t.quote;
        writeQuoted(out, t.value, t.quote);
        break;
    case CT::Url:
        out += "url(";
        writeQuoted(out, t.value, 0);
        out += ')';
        break;
    // A "(" inside an unquoted url makes it read back as a bad url again, ending at the ")".
    case CT::BadUrl: out += "url(()"; break;
    // repr is the number exactly as read, sign and exponent included.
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
    // These are written exactly as read; a delim holds one character.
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
    // Starts after the keyword. Parentheses and brackets are skipped whole, so a ";" inside them
    // does not end the rule.
    for (++i; i < toks.size(); ++i) {
        const CssToken& t = toks[i];
        if (t.type == CT::Punct && t.value == ";") return i + 1;
        // The "}" is not consumed, so the block the rule stands in stays balanced.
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

// LocalUrl accepts an empty address, but here an empty or blank one is not kept: url("") becomes
// "none".
bool keptUrl(const std::string& url) { return LocalUrl(url, true) && !urlCore(url).empty(); }

// A string is no address, but one that reads like a remote url() is not
// passed on either.
std::string quietString(const std::string& v) {
    // The match is found in the lower-cased copy; lowerc keeps the length, so the same offsets
    // work in v.
    const std::string l = lower(v);
    std::string out;
    size_t i = 0;
    for (size_t at = l.find("url("); at != std::string::npos; at = l.find("url(", i)) {
        size_t e = at + 4;
        while (e < v.size() && v[e] != ')' && v[e] != '\n') ++e;
        std::string arg = v.substr(at + 4, e - at - 4);
        // Leading blanks and quotes are skipped before LocalUrl judges the argument.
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
            // An unquoted url() is kept only when keptUrl accepts it; otherwise the ident "none"
            // takes its place.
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
                // Kept token for token when its only argument is a string naming a kept address;
                // otherwise the whole function, through its ")", becomes "none".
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
            // Names that already start with "x-" are left alone, so the prefix is never doubled:
            // "image-set(" becomes "x-image-set(".
            if (!plainFunction(n) && !n.starts_with("x-")) f.value = "x-" + f.value;
            out.push_back(std::move(f));
            ++i;
            continue;
        }
        case CT::Ident: {
            const std::string n = lower(t.value);
            // These three property names, in any case, are renamed out of use by the same "x-"
            // prefix.
            out.push_back(n == "behavior" || n == "-moz-binding" || n == "binding" ? identToken("x-" + t.value) : t);
            ++i;
            continue;
        }
        case CT::AtKeyword:
            if (lower(t.value) == "import") {
                // The rule goes through its ";" or its block; when it ends at an enclosing "}",
                // that "}" is kept.
                i = atRuleEnd(in, i);
                continue;
            }
            break;
        case CT::String:
        case CT::BadString: {
            CssToken s = t;
            // Remote-looking url( text inside the string becomes "none" (see quietString).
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
        // Checked on the tokens as they are output, after filtering, which can put tokens side by
        // side that were apart in the source.
        if (i > 0 && needsSeparator(toks[i - 1], t)) out += "/**/";
        writeToken(out, t);
        // A lone backslash and a broken string stand before a line break.
        const bool needsBreak = isDelim(t, '\\') || t.type == CT::BadString;
        // A lone backslash before anything but a line break would read back as an escape, and a
        // bad string must end at a line break; no line break is added when the next whitespace
        // token already begins with one.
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

// Tokens after the stream is normalised and comments are dropped.
std::vector<CssToken> CssTokens(std::string_view css) { return CssTokenizer(css).Run(); }

// Tokenise, filter, then write back with escapes and separators, so the output reads back as the
// filtered tokens.
std::string SafeCss(std::string_view css) { return writeTokens(allowedTokens(CssTokens(css))); }

namespace {

// What every copy begins with, after the doctype it may have.
constexpr std::string_view kCopyHead =
    "<meta charset=\"utf-8\">\r\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src file: data:; "
    "style-src 'unsafe-inline' file:; font-src file: data:; media-src 'none'; script-src 'none'; "
    "object-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'\">\r\n"
    "<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">\r\n";
// Written only when the source had a doctype outside dropped content, and then in front of the
// fixed head.
constexpr std::string_view kDoctype = "<!DOCTYPE html>";

}  // namespace

// True for output of SafeBrowserPage: an optional doctype, then the fixed head byte for byte.
bool IsBrowserCopy(std::string_view text) {
    if (text.starts_with(kDoctype)) text.remove_prefix(kDoctype.size());
    return text.starts_with(kCopyHead);
}

// The size counts the doctype even when a copy has none, so this is the longest head a copy can
// start with.
size_t BrowserCopyHeadSize() { return kDoctype.size() + kCopyHead.size(); }

std::string SafeBrowserPage(std::string_view page, const LocalAddress& local) {
    // Declared outside the if, because page views it after repair and must stay valid while Copier
    // runs.
    std::string text;
    // Every byte-order mark in front: one left after the first would be
    // read as the copy's own mark when the copy is copied again.
    while (page.starts_with("\xEF\xBB\xBF")) page.remove_prefix(3);
    // Repaired through helpers::validutf8, so the tokenizers below see valid UTF-8.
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
        // Each mark becomes one reference: two marks give "&#xFEFF;&#xFEFF;".
        for (size_t k = 0; k < marks; ++k) refs += "&#xFEFF;";
        body.replace(0, marks * 3, refs);
    }
    std::string out;
    // The doctype comes first, so IsBrowserCopy can find the head right after it.
    if (copier.sawDoctype()) out += kDoctype;
    out += kCopyHead;
    out += body;
    return out;
}

}  // namespace mailbox
