// The SVG copy: a strict XML reader (what a browser's XML parser refuses is
// refused here too, so that both read the same tree) and a writer that puts
// back only what draws.
#include "mailbox/svgcopy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

#include "helpers/kwutil.h"
#include "mailbox/browsercopy.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

namespace {

// Namespace names are compared exactly as written: the root must be in kSvgNs, an href whose
// prefix resolves to kXlinkNs is written back as xlink:href, and the "xml" prefix resolves to
// kXmlNs without any declaration.
const char* const kSvgNs = "http://www.w3.org/2000/svg";
const char* const kXlinkNs = "http://www.w3.org/1999/xlink";
const char* const kXmlNs = "http://www.w3.org/XML/1998/namespace";
// startTag refuses an element once 1000 are open, which bounds the stack and the namespace maps
// copied for each level.
constexpr size_t kMaxDepth = 1000;

// Thrown only by Reader::fail. The message already carries the byte offset, and SafeSvg turns it
// into its why with an empty result.
struct Damaged {
    std::string why;
};

// Every byte from 0x80 up counts, so a name in UTF-8 passes byte by byte without being decoded.
// SafeSvg has already refused input that is not UTF-8.
bool nameStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool nameChar(unsigned char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Lower-cases ASCII only and leaves other bytes as they are. That is enough for the encoding
// names, CSS function and at-rule names and the "data:" scheme it is used on.
std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool inList(std::string_view n, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), n) != list.end();
}

// Drawing elements only: no script, no foreign content, no animation (it
// can set any attribute, links included), no links out of the picture.
bool keptElement(std::string_view n) {
    // The local name is checked case-sensitively, and only after startTag has found it in the SVG
    // namespace: "textPath" is kept, "textpath" is not. An element missing here drops its whole
    // subtree, text included.
    return inList(n, {"svg", "g", "defs", "symbol", "use", "title", "desc", "path", "rect", "circle", "ellipse",
                      "line", "polyline", "polygon", "text", "tspan", "textPath", "linearGradient",
                      "radialGradient", "stop", "pattern", "clipPath", "mask", "marker", "filter", "image", "style",
                      "a", "switch", "feBlend", "feColorMatrix", "feComponentTransfer", "feComposite",
                      "feConvolveMatrix", "feDiffuseLighting", "feDisplacementMap", "feDistantLight",
                      "feDropShadow", "feFlood", "feFuncA", "feFuncB", "feFuncG", "feFuncR", "feGaussianBlur",
                      "feImage", "feMerge", "feMergeNode", "feMorphology", "feOffset", "fePointLight",
                      "feSpecularLighting", "feSpotLight", "feTile", "feTurbulence"});
}

// Consulted only for attributes with no namespace. href, xlink:href and xml:space or xml:lang are
// decided before this list in startTag, and a name not listed here, such as onload, is dropped.
bool keptAttribute(std::string_view n) {
    return inList(
        n, {"id", "class", "style", "transform", "viewBox", "preserveAspectRatio", "width", "height", "x", "y",
            "x1", "y1", "x2", "y2", "cx", "cy", "r", "rx", "ry", "fx", "fy", "fr", "d", "points", "pathLength",
            "version", "lang", "fill", "fill-opacity", "fill-rule", "stroke", "stroke-width", "stroke-linecap",
            "stroke-linejoin", "stroke-miterlimit", "stroke-dasharray", "stroke-dashoffset", "stroke-opacity",
            "opacity", "color", "display", "visibility", "overflow", "clip", "clip-path", "clip-rule", "mask",
            "filter", "marker-start", "marker-mid", "marker-end", "font-family", "font-size", "font-style",
            "font-weight", "font-variant", "font-stretch", "text-anchor", "dominant-baseline",
            "alignment-baseline", "baseline-shift", "letter-spacing", "word-spacing", "text-decoration",
            "writing-mode", "direction", "unicode-bidi", "stop-color", "stop-opacity", "flood-color",
            "flood-opacity", "lighting-color", "color-interpolation", "color-interpolation-filters",
            "shape-rendering", "text-rendering", "image-rendering", "vector-effect", "paint-order",
            "mix-blend-mode", "isolation", "gradientUnits", "gradientTransform", "spreadMethod", "offset",
            "patternUnits", "patternContentUnits", "patternTransform", "clipPathUnits", "maskUnits",
            "maskContentUnits", "markerWidth", "markerHeight", "markerUnits", "refX", "refY", "orient",
            "filterUnits", "primitiveUnits", "in", "in2", "result", "stdDeviation", "dx", "dy", "rotate",
            "textLength", "lengthAdjust", "startOffset", "method", "spacing", "side", "mode", "operator", "k1",
            "k2", "k3", "k4", "values", "type", "tableValues", "slope", "intercept", "amplitude", "exponent",
            "baseFrequency", "numOctaves", "seed", "stitchTiles", "radius", "scale", "xChannelSelector",
            "yChannelSelector", "order", "kernelMatrix", "divisor", "bias", "targetX", "targetY", "edgeMode",
            "preserveAlpha", "surfaceScale", "diffuseConstant", "specularConstant", "specularExponent",
            "kernelUnitLength", "azimuth", "elevation", "z", "pointsAtX", "pointsAtY", "pointsAtZ",
            "limitingConeAngle"});
}

// Style text or a presentation value that refers to nothing but the
// picture's own parts ("url(#id)").
bool ownReferencesOnly(std::string_view css) {
    using CT = CssToken::Type;
    // One false anywhere drops the whole value: the attribute is left out, or a style element's
    // text is left out whole.
    const std::vector<CssToken> toks = CssTokens(css);
    for (size_t i = 0; i < toks.size(); ++i) {
        const CssToken& t = toks[i];
        // A malformed url token has no target that can be checked, so it is refused.
        if (t.type == CT::BadUrl) return false;
        // An unquoted url token must point inside the picture: url(#g) passes, url(a.png) does
        // not.
        if (t.type == CT::Url && !t.value.starts_with('#')) return false;
        // These at-rules refuse the whole text, whatever they name.
        if (t.type == CT::AtKeyword && inList(lower(t.value), {"import", "font-face", "namespace"})) return false;
        if (t.type != CT::Function) continue;
        const std::string f = lower(t.value);
        // These functions take their paint from something other than the picture's own parts.
        if (inList(f, {"image", "image-set", "-webkit-image-set", "cross-fade", "-webkit-cross-fade", "element",
                       "-moz-element", "paint"}))
            return false;
        // A quoted url( or src( arrives as a function token: the first token after it that is not
        // whitespace must be a string starting with '#'. So url("#a") passes, while url("a.png")
        // and url() fail.
        if (f == "url" || f == "src") {
            size_t j = i + 1;
            while (j < toks.size() && toks[j].type == CT::Whitespace) ++j;
            if (j >= toks.size() || toks[j].type != CT::String || !toks[j].value.starts_with('#')) return false;
        }
    }
    return true;
}

// A link kept: to a part of the picture, or an inline raster picture on an
// image element. Value loses the blanks in front, which a URL parser drops.
bool keptHref(std::string_view element, std::string& value) {
    // Leading bytes up to and including the space are dropped; the value is changed in place, so
    // the caller writes the trimmed form.
    size_t b = 0;
    while (b < value.size() && static_cast<unsigned char>(value[b]) <= ' ') ++b;
    value.erase(0, b);
    // Literal tabs and line breaks have already become blanks in decoded(), so any left here came
    // from references such as "&#10;".
    if (value.starts_with('#')) return value.find_first_of("\t\n\r") == std::string::npos;
    // Apart from links inside the picture, only a data: URL on image or feImage can stay, and
    // LocalUrl decides that. Any other link drops the attribute.
    return (element == "image" || element == "feImage") && lower(value.substr(0, 5)) == "data:" &&
           LocalUrl(value, true);
}

// Tabs and line breaks are written as character references so that a reread value keeps them
// instead of normalising them to blanks. This makes the output read back to itself, which
// WriteSvgCopy relies on.
void escapeTo(std::string& out, std::string_view v) {
    for (char c : v) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
}

// Value is already decoded by decoded(); qname is as written.
struct Attr {
    std::string qname, value;
};

// One entry per open element on Reader's stack. Its namespace map starts as a copy of the
// parent's, so a declaration holds for the element and its descendants only.
struct Element {
    std::string qname, local;  // as written, and its name without prefix
    std::map<std::string, std::string> ns;  // prefix ("" the default) -> namespace in force
    bool kept = false;
    // The text is gathered across every text and CDATA child and cleaned once, when endTag closes
    // the element.
    bool style = false;  // a kept style element: its text is gathered
    std::string styleText;
};

// Reads its input in one pass with index i_, writing the kept markup into out_ as it goes and
// keeping the open elements on stack_. Any damage throws, so a partial out_ is never returned.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    std::string Run() {
        // A fresh declaration is always written; the input's own declaration is only checked,
        // never copied.
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        // A declaration counts only at byte 0 followed by a blank; instruction() refuses one
        // anywhere else.
        if (s_.starts_with("<?xml") && s_.size() > 5 && space(s_[5])) declaration();
        bool rootSeen = false;
        while (i_ < s_.size()) {
            if (s_[i_] == '<') {
                if (at("<?")) instruction();
                else if (at("<!--")) comment();
                else if (at("<![CDATA[")) {
                    // Character data is refused before the root opens and after it closes. Inside,
                    // it goes to text() raw, without references read.
                    if (stack_.empty()) fail("character data outside the svg element");
                    const size_t e = s_.find("]]>", i_ + 9);
                    if (e == std::string_view::npos) fail("unterminated character data");
                    text(s_.substr(i_ + 9, e - i_ - 9));
                    i_ = e + 3;
                } else if (at("<!DOCTYPE")) {
                    // A document type is skipped when it comes before the root and refused once
                    // the root has been seen.
                    if (rootSeen) fail("a document type inside the picture");
                    doctype();
                } else if (at("</")) endTag();
                else {
                    // The stack is empty and a root was seen, so the root has already closed.
                    if (stack_.empty() && rootSeen) fail("more than one root element");
                    rootSeen = true;
                    startTag();
                }
                continue;
            }
            // Text runs to the next "<", or to the end of the input.
            const size_t lt = std::min(s_.find('<', i_), s_.size());
            const std::string t = decoded(s_.substr(i_, lt - i_), false);
            if (stack_.empty()) {
                // Only whitespace may stand outside the root.
                if (t.find_first_not_of(" \t\n\r") != std::string::npos) fail("text outside the svg element");
            } else {
                if (t.find("]]>") != std::string::npos) fail("\"]]>\" in text");
                text(t);
            }
            i_ = lt;
        }
        if (!rootSeen) fail("no svg element");
        if (!stack_.empty()) fail("<" + stack_.back().qname + "> is not closed");
        out_ += '\n';
        return out_;
    }

private:
    // The offset counts bytes of the text SafeSvg passes in, with each CR LF already shortened to
    // LF, so it can be lower than the same place in the file.
    [[noreturn]] void fail(const std::string& why) { throw Damaged{why + " (byte " + std::to_string(i_) + ")"}; }
    bool at(std::string_view p) const { return s_.compare(i_, p.size(), p) == 0; }
    void skipSpace() {
        while (i_ < s_.size() && space(s_[i_])) ++i_;
    }

    // Fails on an empty name. The name is returned as raw bytes, prefix included.
    std::string name() {
        const size_t b = i_;
        if (i_ >= s_.size() || !nameStart(static_cast<unsigned char>(s_[i_]))) fail("a name was expected");
        while (i_ < s_.size() && nameChar(static_cast<unsigned char>(s_[i_]))) ++i_;
        return std::string(s_.substr(b, i_ - b));
    }

    // A declaration with no encoding is read as UTF-8. Otherwise the quoted name, lower-cased,
    // must be utf-8, us-ascii or ascii: encoding="ISO-8859-1" fails with "character set
    // iso-8859-1, not UTF-8".
    void declaration() {
        const size_t e = s_.find("?>");
        if (e == std::string_view::npos) fail("unterminated XML declaration");
        const std::string decl = lower(s_.substr(0, e));
        const size_t enc = decl.find("encoding");
        if (enc != std::string::npos) {
            const size_t q = decl.find_first_of("\"'", enc);
            const size_t qe = q == std::string::npos ? q : decl.find(decl[q], q + 1);
            const std::string name = qe == std::string::npos ? std::string() : decl.substr(q + 1, qe - q - 1);
            if (name != "utf-8" && name != "us-ascii" && name != "ascii")
                fail("character set " + (name.empty() ? std::string("unreadable") : name) + ", not UTF-8");
        }
        i_ = e + 2;
    }

    // Every processing instruction, xml-stylesheet included, is dropped from the output.
    void instruction() {
        // Style sheets named by instructions are never fetched: all go.
        const size_t e = s_.find("?>", i_ + 2);
        if (e == std::string_view::npos) fail("unterminated processing instruction");
        // The target "xml" in any case, followed by a blank, "?" or the end, is refused.
        // "<?xml-stylesheet" passes this check because "-" follows.
        if (lower(s_.substr(i_ + 2, 3)) == "xml" && (i_ + 5 >= s_.size() || space(s_[i_ + 5]) || s_[i_ + 5] == '?'))
            fail("an XML declaration that is not at the start");
        i_ = e + 2;
    }

    // The first "--" after the opening must be the one before ">", so "<!-- a -- b -->" fails.
    // Comments never reach the output.
    void comment() {
        const size_t e = s_.find("--", i_ + 4);
        if (e == std::string_view::npos || e + 2 >= s_.size() || s_[e + 2] != '>')
            fail(e == std::string_view::npos ? "unterminated comment" : "\"--\" inside a comment");
        i_ = e + 3;
    }

    // Quoted strings are jumped whole, so a ">" or "[" inside them does not count. The type ends
    // at the first ">" outside the internal subset, and an unterminated quote ends the loop and
    // fails.
    void doctype() {
        // Skipped with its internal subset: entities it declares stay
        // undefined here, so a text that uses them is refused below.
        i_ += 9;
        bool subset = false;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '"' || c == '\'') {
                const size_t e = s_.find(c, i_ + 1);
                if (e == std::string_view::npos) break;
                i_ = e + 1;
                continue;
            }
            if (subset && at("<!--")) {
                comment();
                continue;
            }
            ++i_;
            if (c == '[') subset = true;
            else if (c == ']') subset = false;
            else if (c == '>' && !subset) return;
        }
        fail("unterminated document type");
    }

    // Text or an attribute value with its references read; "<" in a value
    // and a reference to an entity nothing defines are damage.
    std::string decoded(std::string_view v, bool attribute) {
        std::string r;
        for (size_t k = 0; k < v.size(); ++k) {
            const char c = v[k];
            if (attribute && c == '<') fail("\"<\" in an attribute value");
            if (c != '&') {
                // For attributes, tab, LF and CR become blanks, as XML normalises attribute
                // values. Characters that come from references are kept as they are.
                r += attribute && (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
                continue;
            }
            // A reference runs to the next ";": "&" with no ";" after it is damage.
            const size_t semi = v.find(';', k + 1);
            if (semi == std::string_view::npos) fail("\"&\" that starts no reference");
            const std::string_view ref = v.substr(k + 1, semi - k - 1);
            if (ref == "lt") r += '<';
            else if (ref == "gt") r += '>';
            else if (ref == "amp") r += '&';
            else if (ref == "quot") r += '"';
            else if (ref == "apos") r += '\'';
            else if (ref.starts_with('#') && ref.size() > 1) {
                // Only a lower-case "x" marks hex, as the "&#x" form requires; "&#X41;" fails as a
                // bad digit.
                const bool hex = ref[1] == 'x';
                const std::string_view digits = ref.substr(hex ? 2 : 1);
                uint32_t cp = 0;
                // At most eight digits keep cp within 32 bits before the range check: FFFFFFFF in
                // hex, 99999999 in decimal.
                if (digits.empty() || digits.size() > 8) fail("a bad character reference");
                for (char d : digits) {
                    int n = -1;
                    if (d >= '0' && d <= '9') n = d - '0';
                    else if (hex && d >= 'a' && d <= 'f') n = d - 'a' + 10;
                    else if (hex && d >= 'A' && d <= 'F') n = d - 'A' + 10;
                    if (n < 0) fail("a bad character reference");
                    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(n);
                }
                // The characters XML allows: "&#0;", "&#8;" and "&#xD800;" are refused, while
                // "&#9;" and "&#x1F600;" are kept.
                const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                                     (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
                if (!allowed) fail("a reference to a character XML does not allow");
                rtl::AppendUtf8(r, cp);
            } else {
                // Only the five predefined entities are read; any other name is refused, with at
                // most 40 characters of it quoted in the message.
                fail("a reference to the undefined entity \"" + std::string(ref.substr(0, 40)) + "\"");
            }
            k = semi;
        }
        return r;
    }

    // A prefixed name's namespace in Scope; Local receives the rest.
    std::string resolve(const std::map<std::string, std::string>& scope, const std::string& qname, bool element,
                        std::string& local) {
        // An unprefixed attribute has no namespace, because the default namespace applies only to
        // elements. An unprefixed element takes the default, and xmlns="" leaves it with none.
        const size_t colon = qname.find(':');
        if (colon == std::string::npos) {
            local = qname;
            if (!element) return {};
            const auto it = scope.find("");
            return it == scope.end() ? std::string() : it->second;
        }
        const std::string prefix = qname.substr(0, colon);
        local = qname.substr(colon + 1);
        // "a:", ":a" and "a:b:c" are refused.
        if (local.empty() || local.find(':') != std::string::npos || prefix.empty()) fail("a bad name " + qname);
        if (prefix == "xml") return kXmlNs;
        const auto it = scope.find(prefix);
        if (it == scope.end() || it->second.empty()) fail("the prefix of " + qname + " is not declared");
        return it->second;
    }

    // Called with i_ on "<". It reads the whole tag, checks every attribute and then writes the
    // kept part, or nothing when the element is dropped.
    void startTag() {
        ++i_;
        Element el;
        el.qname = name();
        std::vector<Attr> attrs;
        bool empty = false;
        while (true) {
            // Attributes must be separated by a blank: in <rect x="1"y="2">, i_ has not moved
            // since the first value, so the tag fails.
            const size_t before = i_;
            skipSpace();
            if (i_ >= s_.size()) fail("unterminated tag <" + el.qname + ">");
            if (s_[i_] == '>') {
                ++i_;
                break;
            }
            if (at("/>")) {
                i_ += 2;
                empty = true;
                break;
            }
            if (before == i_) fail("no space between attributes");
            Attr a;
            a.qname = name();
            skipSpace();
            if (i_ >= s_.size() || s_[i_] != '=') fail("an attribute without a value");
            ++i_;
            skipSpace();
            if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) fail("an attribute value without quotes");
            // The value ends at the next quote of the same kind, so the other kind may appear
            // inside it.
            const size_t e = s_.find(s_[i_], i_ + 1);
            if (e == std::string_view::npos) fail("unterminated attribute value");
            a.value = decoded(s_.substr(i_ + 1, e - i_ - 1), true);
            i_ = e + 1;
            for (const Attr& o : attrs)
                if (o.qname == a.qname) fail("attribute " + a.qname + " twice");
            attrs.push_back(std::move(a));
        }
        if (stack_.size() >= kMaxDepth) fail("elements nested too deeply");
        // The parent's declarations are copied before this tag's own are added, so the element can
        // use a prefix it declares itself.
        el.ns = stack_.empty() ? std::map<std::string, std::string>{} : stack_.back().ns;
        for (const Attr& a : attrs) {
            // An empty xmlns is allowed and leaves unprefixed elements with no namespace; an empty
            // xmlns:p is refused below.
            if (a.qname == "xmlns") el.ns[""] = a.value;
            else if (a.qname.starts_with("xmlns:")) {
                if (a.value.empty()) fail("an empty namespace for " + a.qname);
                el.ns[a.qname.substr(6)] = a.value;
            }
        }
        const std::string ns = resolve(el.ns, el.qname, true, el.local);
        // The root must be svg in the SVG namespace; the check runs before anything is written.
        if (stack_.empty() && (ns != kSvgNs || el.local != "svg")) fail("the root element is not svg");
        const bool parentKept = stack_.empty() || stack_.back().kept;
        // Keeping requires a kept parent, so everything under a dropped element is dropped, text
        // included.
        el.kept = parentKept && ns == kSvgNs && keptElement(el.local);
        if (el.kept && el.local == "style") {
            // A style element with a type other than text/css is dropped; one with no type is
            // kept.
            for (const Attr& a : attrs)
                if (a.qname == "type" && lower(a.value) != "text/css") el.kept = false;
            el.style = el.kept;
        }
        // Every attribute is checked, kept or not, as a browser would.
        std::string written;
        std::vector<std::string> seen;
        for (const Attr& a : attrs) {
            // Namespace declarations are never copied, because the root gets fixed ones below.
            if (a.qname == "xmlns" || a.qname.starts_with("xmlns:")) continue;
            std::string local;
            const std::string ans = resolve(el.ns, a.qname, false, local);
            const std::string key = ans + " " + local;
            // Compared after resolution, so two prefixes bound to one namespace collide: a:href
            // and b:href both bound to xlink fail.
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) fail("attribute " + local + " twice");
            seen.push_back(key);
            if (!el.kept) continue;
            std::string outName, v = a.value;
            if (ans.empty() && local == "href") {
                if (!keptHref(el.local, v)) continue;
                outName = "href";
            } else if (ans == kXlinkNs && local == "href") {
                if (!keptHref(el.local, v)) continue;
                outName = "xlink:href";
            } else if (ans == kXmlNs && (local == "space" || local == "lang")) {
                outName = "xml:" + local;
            } else if (ans.empty() && keptAttribute(local)) {
                // Presentation values must refer only to the picture's own parts: fill="url(#g)"
                // stays, while a url to a file drops the attribute. The style attribute also goes
                // through SafeCss first.
                if (local == "style") v = SafeCss(v);
                if (!ownReferencesOnly(v)) continue;
                outName = local;
            } else {
                continue;
            }
            written += ' ';
            written += outName;
            written += "=\"";
            escapeTo(written, v);
            written += '"';
        }
        if (el.kept) {
            out_ += '<';
            // Written by local name only: the output declares SVG as its default namespace and
            // xlink as its only prefix.
            out_ += el.local;
            if (stack_.empty()) out_ += std::string(" xmlns=\"") + kSvgNs + "\" xmlns:xlink=\"" + kXlinkNs + "\"";
            out_ += written;
            // A self-closed element is never pushed, so no end tag is awaited for it.
            out_ += empty ? "/>" : ">";
        }
        if (!empty) stack_.push_back(std::move(el));
    }

    void endTag() {
        i_ += 2;
        const std::string n = name();
        skipSpace();
        if (i_ >= s_.size() || s_[i_] != '>') fail("unterminated end tag </" + n + ">");
        ++i_;
        // The end tag must repeat the start tag's name exactly as written, prefix included.
        if (stack_.empty() || stack_.back().qname != n)
            fail("</" + n + "> does not close " + (stack_.empty() ? std::string("anything") : "<" + stack_.back().qname + ">"));
        Element& el = stack_.back();
        // The gathered style text is cleaned once and written escaped, or left out whole when it
        // refers outside the picture.
        if (el.style) {
            const std::string css = SafeCss(el.styleText);
            if (ownReferencesOnly(css)) escapeTo(out_, css);
        }
        if (el.kept) out_ += "</" + el.local + ">";
        stack_.pop_back();
    }

    // Run calls this only with an element open. Text under a dropped element is discarded.
    void text(std::string_view t) {
        Element& el = stack_.back();
        if (el.style) el.styleText += t;
        else if (el.kept) escapeTo(out_, t);
    }

    // A view of the text SafeSvg owns, which outlives the Reader.
    std::string_view s_;
    size_t i_ = 0;
    std::string out_;
    std::vector<Element> stack_;
};

}  // namespace

std::string SafeSvg(std::string_view svg, std::string& why) {
    why.clear();
    // A UTF-8 byte-order mark is dropped; a UTF-16 mark is refused rather than converted.
    if (svg.starts_with("\xEF\xBB\xBF")) svg.remove_prefix(3);
    if (svg.starts_with("\xFE\xFF") || svg.starts_with("\xFF\xFE")) {
        why = "the picture is in UTF-16, not UTF-8";
        return {};
    }
    if (!helpers::isutf8(svg)) {
        why = "the picture is not in UTF-8";
        return {};
    }
    // Line ends as an XML parser reads them; control characters XML does not allow are damage.
    std::string text;
    text.reserve(svg.size());
    // CR LF and a lone CR both become LF: "a\r\nb\rc" becomes "a\nb\nc". The byte counted in the
    // message is counted after any byte-order mark.
    for (size_t k = 0; k < svg.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(svg[k]);
        if (c == '\r') {
            text += '\n';
            if (k + 1 < svg.size() && svg[k + 1] == '\n') ++k;
        } else if (c < 0x20 && c != '\t' && c != '\n') {
            why = "a control character at byte " + std::to_string(k);
            return {};
        } else {
            text += static_cast<char>(c);
        }
    }
    try {
        // A copy that was made always holds at least the declaration, so an empty result with why
        // set marks a refusal.
        return Reader(text).Run();
    } catch (const Damaged& d) {
        why = d.why;
        return {};
    }
}

std::string WriteSvgCopy(const std::string& path, std::string& why) {
    const std::string data = helpers::loadtext(path);
    // An empty file is refused the same way as one that could not be read.
    if (data.empty()) {
        why = "Could not read " + path + " (or it is empty)";
        return {};
    }
    const std::string copy = SafeSvg(data, why);
    if (copy.empty()) {
        why = path + " is no SVG picture that can be shown: " + why;
        return {};
    }
    // "x_view.svg" for "x.svg", as always; any other name kept whole
    // ("x.SVG_view.svg"), so that two pictures of one folder whose names
    // differ in case or ending never share a copy.
    const size_t slash = path.rfind('/');
    // Only a name ending in lower-case ".svg" with something before it after the last slash loses
    // its ending: "/d/a.svg" gives "/d/a_view.svg", and "/d/.svg" gives "/d/.svg_view.svg".
    const bool plain = path.size() > 4 && path.ends_with(".svg") && (slash == std::string::npos || slash + 1 < path.size() - 4);
    const std::string out = (plain ? path.substr(0, path.size() - 4) : path) + "_view.svg";
    // A file of the person's own that bears the name is never written over:
    // only a copy made before, which reads back as itself.
    struct stat st {};
    // lstat does not follow links, so a link standing at the name is not a regular file and is
    // refused.
    if (::lstat(out.c_str(), &st) == 0) {
        std::string was, again;
        // The file is taken as an earlier copy only if it is regular, at most 64 MiB, not empty,
        // and unchanged when read through SafeSvg again. Output written by escapeTo reads back to
        // itself.
        if (!S_ISREG(st.st_mode) || st.st_size > 64 * 1024 * 1024 ||
            (was = helpers::loadtext(out)).empty() || SafeSvg(was, again) != was) {
            why = out + " is not a copy the program made; it is left as it is";
            return {};
        }
    }
    // 0600 is passed to savetext as the new file's permission bits.
    if (!helpers::savetext(out, copy, 0600)) {
        why = "Could not write " + out + ": " + helpers::lasterrtext();
        return {};
    }
    // The copy's path is returned; every failure above returns empty with why set.
    return out;
}

}  // namespace mailbox
