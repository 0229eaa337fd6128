// The received message taken apart along its boundaries, its header fields
// and parameters read, its parts decoded and their text made UTF-8.
#include "mailbox/msgparts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "helpers/kwutil.h"
#include "mailbox/hdrdecode.h"
#include "mailbox/renderinternal.h"
#include "platform/rtl/sysutils.h"

namespace mailbox::renderinternal {

namespace {

bool isspacec(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// "word:\s*value" (any case): where Word starts, npos when none.
bool hasHighBytes(std::string_view s) {
    size_t i = 0;
    // Eight words at a time: the whole text is read for most messages.
    for (; i + 64 <= s.size(); i += 64) {
        uint64_t any = 0;
        for (size_t k = 0; k < 64; k += 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + i + k, 8);
            any |= w;
        }
        if (any & 0x8080808080808080ULL) return true;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return true;
    return false;
}

bool wideCharset(std::string_view cs) {
    return cs.starts_with("utf-16") || cs.starts_with("utf-32") || cs.starts_with("ucs-") || cs.starts_with("utf-7") ||
           cs.starts_with("unicode");
}

}  // namespace

void toUtf8In(std::string& text, std::string_view charset, bool whole) {
    const std::string cs = lower(rtl::Trim(charset));
    const bool plain = cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii";
    if ((plain || !whole) && !hasHighBytes(text)) return;
    if (plain || (!whole && wideCharset(cs))) {
        if (!helpers::isutf8(text)) text = helpers::validutf8(text);
        return;
    }
    text = helpers::charsetconv(text, cs);
}

std::string toUtf8(std::string text, std::string_view charset, bool whole) {
    toUtf8In(text, charset, whole);
    return text;
}

// ------------------------------------------------------------ header fields

namespace {

bool fieldNameChar(char c) { return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7F && c != ':'; }

// "Name:" at the start of Line: where the colon is, npos when the line is
// no header field.
size_t fieldColon(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && fieldNameChar(line[i])) ++i;
    size_t colon = i;
    while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
    return i > 0 && colon < line.size() && line[colon] == ':' ? colon : std::string_view::npos;
}

std::vector<Field> readFields(std::string_view block) {
    std::vector<Field> fields;
    size_t i = 0;
    while (i < block.size()) {
        size_t e = block.find('\n', i);
        if (e == std::string_view::npos) e = block.size();
        std::string_view line = block.substr(i, e - i);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        i = e + 1;
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (!fields.empty()) fields.back().value.append(line);
            continue;
        }
        const size_t colon = fieldColon(line);
        if (colon == std::string_view::npos) continue;
        size_t n = colon;
        while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
        fields.push_back({lower(line.substr(0, n)), std::string(line.substr(colon + 1))});
    }
    return fields;
}

}  // namespace

const std::string* firstField(const std::vector<Field>& fields, std::string_view name) {
    for (const Field& f : fields)
        if (f.name == name) return &f.value;
    return nullptr;
}

Structured readStructured(std::string_view v) {
    Structured s;
    size_t i = 0;
    auto skipBlank = [&] {
        while (i < v.size() && isspacec(v[i])) ++i;
    };
    // A comment in parentheses before the parameters is no part of the value.
    while (i < v.size() && v[i] != ';') {
        if (v[i] == '(') {
            while (i < v.size() && v[i] != ')') ++i;
            if (i < v.size()) ++i;
            continue;
        }
        if (!isspacec(v[i]) && v[i] != '"') s.value += lowerc(v[i]);
        ++i;
    }
    while (i < v.size()) {
        ++i;  // the ";"
        skipBlank();
        std::string name;
        while (i < v.size() && v[i] != '=' && v[i] != ';') name += v[i++];
        name = lower(rtl::Trim(name));
        if (i >= v.size() || v[i] == ';') continue;
        ++i;  // the "="
        skipBlank();
        std::string value;
        if (i < v.size() && v[i] == '"') {
            for (++i; i < v.size() && v[i] != '"'; ++i) {
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                value += v[i];
            }
            if (i < v.size()) ++i;
            while (i < v.size() && v[i] != ';') ++i;
        } else {
            while (i < v.size() && v[i] != ';') value += v[i++];
            value = rtl::Trim(value);
        }
        if (!name.empty()) s.params.emplace_back(std::move(name), std::move(value));
    }
    return s;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lowerc(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

std::string percentDecoded(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() + 0 && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            r += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            r += s[i];
        }
    }
    return r;
}

namespace {

// A parameter's value as UTF-8: plain ("name="), extended ("name*=" with
// its character set) or continued ("name*0=", "name*1*=", ... in number
// order). Encoded words are no part of a parameter's syntax; with Words
// they are read all the same in a plain value (file names are often sent
// so). Empty when absent.
std::string paramValue(const Structured& s, std::string_view name, bool words = false) {
    std::string plain;
    bool hasPlain = false;
    std::vector<std::pair<long, std::pair<bool, std::string>>> pieces;  // number, (extended, text)
    for (const auto& [n, v] : s.params) {
        if (n == name) {
            if (!hasPlain) plain = v, hasPlain = true;
            continue;
        }
        if (n.size() <= name.size() || n.compare(0, name.size(), name) != 0 || n[name.size()] != '*') continue;
        // "name*" is one extended value, "name*3" and "name*3*" are pieces.
        std::string_view rest = std::string_view(n).substr(name.size() + 1);
        const bool extended = rest.empty() || rest.back() == '*';
        if (!rest.empty() && rest.back() == '*') rest.remove_suffix(1);
        long number = 0;
        if (!rest.empty()) {
            if (rest.size() > 4 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            number = std::stol(std::string(rest));
        }
        pieces.push_back({number, {extended, v}});
    }
    if (!pieces.empty()) {
        std::stable_sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string charset, bytes;
        for (size_t k = 0; k < pieces.size(); ++k) {
            const auto& [extended, text] = pieces[k].second;
            std::string_view t = text;
            if (k == 0 && extended) {
                // "charset'language'" before the first piece.
                const size_t q1 = t.find('\''), q2 = q1 == std::string_view::npos ? q1 : t.find('\'', q1 + 1);
                if (q2 != std::string_view::npos) {
                    charset = lower(t.substr(0, q1));
                    t.remove_prefix(q2 + 1);
                }
            }
            bytes += extended ? percentDecoded(t) : std::string(t);
        }
        return toUtf8(std::move(bytes), charset, true);
    }
    if (!hasPlain) return {};
    if (!words) return plain;
    std::string cs;
    return DecodeEncodedWords(plain, true, cs);
}

// ------------------------------------------------------ the part structure

constexpr std::string_view kTextTypes[] = {"text/plain", "text/html"};

Leaf leafOf(const std::vector<Field>& fields, std::string_view defaultType) {
    Leaf l;
    Structured type;
    if (const std::string* v = firstField(fields, "content-type")) type = readStructured(*v);
    l.contentType = type.value.find('/') == std::string::npos ? std::string(defaultType) : type.value;
    l.charset = lower(rtl::Trim(paramValue(type, "charset")));
    if (const std::string* v = firstField(fields, "content-transfer-encoding")) l.encoding = readStructured(*v).value;
    Structured disp;
    if (const std::string* v = firstField(fields, "content-disposition")) disp = readStructured(*v);
    l.disposition = disp.value;
    l.fileName = paramValue(disp, "filename", true);
    if (l.fileName.empty()) l.fileName = paramValue(type, "name", true);
    if (const std::string* v = firstField(fields, "content-id"))
        for (char c : rtl::Trim(*v))
            if (c != '<' && c != '>') l.contentId += c;
    l.attachment = !l.fileName.empty() || l.disposition == "attachment" ||
                   std::find(std::begin(kTextTypes), std::end(kTextTypes), l.contentType) == std::end(kTextTypes);
    return l;
}

// The scan of one message: the boundaries still open and the part being read.
struct OpenBoundary {
    std::string boundary;
    bool used = false, closed = false;
    std::string defaultType;  // of its parts
    size_t bodyAt = 0;
};

struct StructureScan {
    StructureScan(std::string_view t, const TRenderLimits& l, std::vector<std::string>& p)
        : text(t), limits(l), problems(p) {}
    std::string_view text;
    const TRenderLimits& limits;
    std::vector<std::string>& problems;
    Structure s;
    std::vector<OpenBoundary> open;
    std::unordered_map<std::string, std::vector<size_t>> byBoundary;  // boundary -> depths holding it
    size_t multiparts = 0;
    bool tooMany = false;

    enum class State { Headers, Body, Ignore } state = State::Headers;
    size_t headerAt = 0, bodyAt = 0;
    std::string defaultType = "text/plain";
    bool top = true;
    bool inLeaf = false;
    Leaf leaf;
};

void closeLeaf(StructureScan& c, size_t end, bool atBoundary) {
    if (!c.inLeaf) return;
    // The line break before a boundary belongs to the boundary.
    if (!atBoundary) {
    } else if (end >= c.bodyAt + 2 && c.text.substr(end - 2, 2) == "\r\n") end -= 2;
    else if (end > c.bodyAt && c.text[end - 1] == '\n') --end;
    c.leaf.raw = c.text.substr(c.bodyAt, end > c.bodyAt ? end - c.bodyAt : 0);
    c.s.leaves.push_back(std::move(c.leaf));
    c.leaf = Leaf();
    c.inLeaf = false;
}

// A multipart whose boundary never came: its body is shown as text.
void unusedBody(StructureScan& c, const OpenBoundary& o, size_t end) {
    if (o.used) return;
    Leaf l;
    l.contentType = "text/plain";
    l.raw = c.text.substr(std::min(o.bodyAt, end), end > o.bodyAt ? end - o.bodyAt : 0);
    c.s.leaves.push_back(std::move(l));
}

// A part of Type holding parts (a multipart with a boundary, a message
// inside) is entered; true when it was.
bool enterContainer(StructureScan& c, const Structured& type, size_t bodyStart) {
    if (type.value.starts_with("multipart/")) {
        const std::string boundary = paramValue(type, "boundary");
        if (!boundary.empty() && c.multiparts < c.limits.maxBoundaries) {
            ++c.multiparts;
            c.open.push_back({boundary, false, false,
                              type.value == "multipart/digest" ? "message/rfc822" : "text/plain", bodyStart});
            c.byBoundary[boundary].push_back(c.open.size() - 1);
            c.state = StructureScan::State::Ignore;  // the preamble
            return true;
        }
        if (!boundary.empty() && !c.tooMany) {
            c.tooMany = true;
            c.problems.push_back("More than " + std::to_string(c.limits.maxBoundaries) +
                                 " boundaries declared: the parts of the others are not separated");
        }
    } else if (bodyStart > c.headerAt &&
               (type.value == "message/rfc822" || (type.value.empty() && c.defaultType == "message/rfc822"))) {
        // A message inside: its own header block follows.
        c.headerAt = bodyStart;
        c.defaultType = "text/plain";
        c.state = StructureScan::State::Headers;
        return true;
    }
    return false;
}

// The header block [headerAt, end) is complete; the body starts at BodyStart.
void finishHeaders(StructureScan& c, size_t end, size_t bodyStart) {
    const std::string_view block = c.text.substr(c.headerAt, end - c.headerAt);
    std::vector<Field> fields = readFields(block);
    if (c.top) {
        c.s.header = block;
        c.s.bodyAt = bodyStart;
        c.s.fields = fields;
        c.top = false;
    }
    Structured type;
    if (const std::string* v = firstField(fields, "content-type")) type = readStructured(*v);
    if (enterContainer(c, type, bodyStart)) return;
    c.leaf = leafOf(fields, c.defaultType);
    if (c.leaf.contentType.starts_with("multipart/")) {
        // One not taken apart is shown as it came.
        c.leaf.contentType = "text/plain";
        c.leaf.attachment = false;
    }
    c.inLeaf = true;
    c.bodyAt = bodyStart;
    c.state = StructureScan::State::Body;
}

// Line, at I with the next line at Next, taken as a boundary line of an
// open multipart; false when it is none.
bool takeBoundaryLine(StructureScan& c, std::string_view line, size_t i, size_t next) {
    if (c.open.empty() || line.size() <= 2 || line[0] != '-' || line[1] != '-') return false;
    std::string_view t = line;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    bool closing = false;
    auto hit = c.byBoundary.find(std::string(t.substr(2)));
    if ((hit == c.byBoundary.end() || hit->second.empty()) && t.size() > 4 && t.ends_with("--")) {
        hit = c.byBoundary.find(std::string(t.substr(2, t.size() - 4)));
        closing = true;
    }
    if (hit == c.byBoundary.end() || hit->second.empty()) return false;
    const size_t depth = hit->second.back();
    if (c.state == StructureScan::State::Headers) {
        // A part cut off inside its header block: what came is its header.
        finishHeaders(c, i, i);
    }
    closeLeaf(c, i, true);
    while (c.open.size() > depth + 1) {
        unusedBody(c, c.open.back(), i);
        if (!c.open.back().closed)
            c.problems.push_back("Boundary \"" + c.open.back().boundary +
                                 "\" is never closed: its last part runs to the next outer boundary");
        c.byBoundary[c.open.back().boundary].pop_back();
        c.open.pop_back();
    }
    c.open[depth].used = true;
    if (closing) {
        c.open[depth].closed = true;
        c.byBoundary[c.open[depth].boundary].pop_back();
        c.open.pop_back();
        c.state = StructureScan::State::Ignore;  // the epilogue
    } else {
        c.state = StructureScan::State::Headers;
        c.headerAt = next;
        c.defaultType = c.open[depth].defaultType;
    }
    return true;
}

// Line, at I with the next line at Next, read inside a header block; true
// when the block ended before it and the line is to be read again as body.
bool readHeaderLine(StructureScan& c, std::string_view line, size_t i, size_t next) {
    if (line.empty()) {
        finishHeaders(c, i, next);
    } else if (!(line[0] == ' ' || line[0] == '\t') && fieldColon(line) == std::string_view::npos) {
        // No header field: the body starts here (at the very top,
        // the message has no header block at all).
        if (c.top && i == c.headerAt) {
            c.top = false;
            c.leaf = leafOf({}, "text/plain");
            c.inLeaf = true;
            c.bodyAt = i;
            c.state = StructureScan::State::Body;
        } else {
            finishHeaders(c, i, i);
            return true;
        }
    }
    return false;
}

// The end of the text: the last part closed, and the boundaries still open
// reported.
void finishScan(StructureScan& c) {
    const size_t end = c.text.size();
    if (c.state == StructureScan::State::Headers) finishHeaders(c, end, end);
    closeLeaf(c, end, false);
    c.s.hasHeader = !c.s.header.empty();
    for (auto it = c.open.rbegin(); it != c.open.rend(); ++it) {
        unusedBody(c, *it, end);
        if (!it->used)
            c.problems.push_back("Boundary \"" + it->boundary + "\" is declared but never used: its parts are not separated");
        else if (!it->closed)
            c.problems.push_back("Boundary \"" + it->boundary + "\" is never closed: its last part runs to the end");
    }
}

}  // namespace

Structure readStructure(std::string_view text, const TRenderLimits& limits, std::vector<std::string>& problems) {
    StructureScan c(text, limits, problems);
    size_t i = 0;
    while (i < text.size()) {
        size_t e = text.find('\n', i);
        const size_t next = e == std::string_view::npos ? text.size() : e + 1;
        std::string_view line = text.substr(i, next - i);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

        if (takeBoundaryLine(c, line, i, next)) {
            i = next;
            continue;
        }
        if (c.state == StructureScan::State::Headers && readHeaderLine(c, line, i, next))
            continue;  // the line is read again as body
        i = next;
    }
    finishScan(c);
    return std::move(c.s);
}

namespace {

// --------------------------------------------------- transfer encodings

constexpr auto kB64 = [] {
    std::array<signed char, 256> t{};
    for (auto& v : t) v = -1;
    for (int c = 0; c < 26; ++c) t['A' + c] = static_cast<signed char>(c), t['a' + c] = static_cast<signed char>(26 + c);
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<signed char>(52 + c);
    t['+'] = 62;
    t['/'] = 63;
    return t;
}();

// Base64 as mail carries it: line breaks, blanks at line ends and other
// characters outside the alphabet are passed over; "=" ends the data.
// Whole groups of four are decoded at once, the rest a character at a time.
void base64Into(std::string_view in, std::string& out) {
    out.resize(in.size() / 4 * 3 + 3);
    char* w = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* end = p + in.size();
    uint32_t acc = 0;
    int bits = 0;
    while (p < end) {
        if (bits == 0 && end - p >= 4) {
            const int a = kB64[p[0]], b = kB64[p[1]], c = kB64[p[2]], d = kB64[p[3]];
            if ((a | b | c | d) >= 0) {
                const uint32_t v = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                                   (static_cast<uint32_t>(c) << 6) | static_cast<uint32_t>(d);
                w[0] = static_cast<char>(v >> 16);
                w[1] = static_cast<char>(v >> 8);
                w[2] = static_cast<char>(v);
                w += 3;
                p += 4;
                continue;
            }
        }
        const unsigned char ch = *p++;
        if (ch == '=') break;
        const int v = kB64[ch];
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *w++ = static_cast<char>((acc >> bits) & 0xFF);
        }
        // Four characters make three whole bytes: the fast path may go on.
        if (bits == 0) acc = 0;
    }
    out.resize(static_cast<size_t>(w - out.data()));
}

// Quoted-printable: soft breaks joined, blanks at line ends dropped (they
// were added in transit), hard breaks as CRLF.
void quotedPrintableInto(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        size_t e = in.find('\n', i);
        const bool last = e == std::string_view::npos;
        if (last) e = in.size();
        std::string_view line = in.substr(i, e - i);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        bool soft = false;
        for (size_t k = 0; k < line.size(); ++k) {
            if (line[k] != '=') {
                out += line[k];
            } else if (k + 1 == line.size()) {
                soft = true;
            } else if (k + 2 < line.size() + 0 && hexValue(line[k + 1]) >= 0 && hexValue(line[k + 2]) >= 0) {
                out += static_cast<char>(hexValue(line[k + 1]) * 16 + hexValue(line[k + 2]));
                k += 2;
            } else {
                out += '=';
            }
        }
        if (!last && !soft) out += "\r\n";
        i = e + 1;
    }
}

// One line of a uuencoded block: its first character tells how many bytes
// follow, each further four characters (" " to "`", "`" standing for 0)
// give three; a line shorter than it says is read as though padded with
// zeros, and after the characters it needs only blanks and "`" may follow.
// A line whose padding holds something else is read again without it (a
// character past what it needs is tolerated, as encoders that pad by the
// group write one); any other character is no uuencoding.
bool uuLineInto(std::string_view line, std::string& out) {
    const auto decode = [&out](std::string_view l) {
        int left = (static_cast<unsigned char>(l[0]) - ' ') & 63;
        uint32_t acc = 0;
        int bits = 0;
        size_t i = 1;
        for (; left > 0; ++i) {
            int v = 0;
            if (i < l.size()) {
                const unsigned char c = static_cast<unsigned char>(l[i]);
                if (c < ' ' || c > '`') return false;
                v = (c - ' ') & 63;
            }
            acc = (acc << 6) | static_cast<uint32_t>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out += static_cast<char>((acc >> bits) & 0xFF);
                acc &= (1u << bits) - 1;
                --left;
            }
        }
        for (; i < l.size(); ++i)
            if (l[i] != ' ' && l[i] != '`') return false;
        return true;
    };
    const size_t mark = out.size();
    if (decode(line)) return true;
    out.resize(mark);
    const size_t needs = (static_cast<size_t>((static_cast<unsigned char>(line[0]) - ' ') & 63) * 4 + 5) / 3;
    return decode(line.substr(0, std::min(needs, line.size())));
}

// A uuencoded block ("begin MODE NAME", its lines, "end"): the bytes, or
// false with Why set. Lines before "begin" are passed over; a blank line
// before "end", a line that is no uuencoding, or a block without its
// "end" (cut short) does not decode.
bool uudecodeInto(std::string_view in, std::string& out, std::string& why) {
    out.clear();
    bool begun = false;
    for (size_t i = 0; i < in.size();) {
        size_t e = in.find_first_of("\r\n", i);
        if (e == std::string_view::npos) e = in.size();
        const std::string_view line = in.substr(i, e - i);
        i = e + (e + 1 < in.size() && in[e] == '\r' && in[e + 1] == '\n' ? 2 : 1);
        if (!begun) {
            if (!line.starts_with("begin ")) continue;
            std::string_view mode = line.substr(6);
            mode = mode.substr(0, mode.find(' '));
            if (!mode.empty() && (mode[0] == '+' || mode[0] == '-')) mode.remove_prefix(1);
            if (mode.size() > 2 && mode[0] == '0' && (mode[1] == 'o' || mode[1] == 'O')) mode.remove_prefix(2);
            begun = !mode.empty() && mode.find_first_not_of("01234567") == std::string_view::npos;
            continue;
        }
        if (line.empty()) {
            why = "a blank line inside its uuencoded block";
            return false;
        }
        const size_t first = line.find_first_not_of(" \t\f"), last = line.find_last_not_of(" \t\f");
        if (first != std::string_view::npos && line.substr(first, last + 1 - first) == "end") return true;
        if (!uuLineInto(line, out)) {
            why = "a line of its uuencoded block is no uuencoding";
            return false;
        }
    }
    why = begun ? "its uuencoded block has no end line: it was cut short"
                : "it holds no uuencoded block (no begin line)";
    return false;
}

}  // namespace

bool partBytes(const Leaf& l, std::string& out, std::string& why) {
    if (l.encoding == "base64") base64Into(l.raw, out);
    else if (l.encoding == "quoted-printable") quotedPrintableInto(l.raw, out);
    else if (l.encoding == "x-uuencode" || l.encoding == "uuencode" || l.encoding == "x-uue" || l.encoding == "uue") {
        if (!uudecodeInto(l.raw, out, why)) {
            out.assign(l.raw);
            return false;
        }
    } else {
        out.assign(l.raw);
    }
    return true;
}

}  // namespace mailbox::renderinternal

namespace mailbox {

using namespace renderinternal;

std::vector<TMessagePart> ReadMessageParts(std::string_view message, std::vector<std::string>& problems,
                                           const TRenderLimits& limits) {
    std::vector<TMessagePart> parts;
    for (const Leaf& l : readStructure(message, limits, problems).leaves) {
        TMessagePart p;
        p.contentType = l.contentType;
        p.fileName = l.fileName;
        p.contentId = l.contentId;
        p.encoding = l.encoding;
        p.attachment = l.attachment;
        std::string why;
        if (!partBytes(l, p.bytes, why))
            problems.push_back("A part (" + l.contentType + ") could not be decoded: " + why);
        if (!l.attachment) p.text = toUtf8(p.bytes, l.charset, true);
        parts.push_back(std::move(p));
    }
    return parts;
}

}  // namespace mailbox
