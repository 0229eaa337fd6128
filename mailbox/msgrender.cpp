#include "mailbox/msgrender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <QChar>

#include "helpers/kwutil.h"
#include "mail/mimeutils.h"
#include "mailbox/browsercopy.h"
#include "mailbox/hdrdecode.h"
#include "mailbox/svgcopy.h"
#include "platform/rtl/fileio.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

namespace {

constexpr std::string_view kSeparator = "----//----";
constexpr std::string_view kSeparatorLine = "\r\n----//----\r\n";
constexpr std::string_view kSectorKey = "@@sector@@";
constexpr std::string_view kPictureExts = ",.bmp,.gif,.ico,.png,.jpg,.wmf,.emf,.tif,.tiff,.jpeg,";
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
// Longest stem kept for a part or page name: room for "_" + k + extension
// within the 255 bytes a name may have.
constexpr size_t kMaxStem = 150;

char lowerc(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool isspacec(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = lowerc(c);
    return r;
}

bool ciEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerc(a[i]) != lowerc(b[i])) return false;
    return true;
}

// Case-insensitive ASCII search for a lower-case Needle whose character at
// Anchor (1 or more) has no case. The anchor alone can be common ("=" in
// quoted-printable text): the places where it and the character before it
// both fit are found sixteen at a time.
size_t ciFindPair(std::string_view hay, std::string_view needle, size_t anchor, size_t from) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    const size_t n = needle.size();
    if (hay.size() < n) return std::string_view::npos;
    const size_t last = hay.size() - n;
    const auto a = static_cast<unsigned char>(needle[anchor]);
    const auto b = static_cast<unsigned char>(needle[anchor - 1]);
    const unsigned char fold = b >= 'a' && b <= 'z' ? 0x20 : 0;
    const Bytes va = a - Bytes{}, vb = b - Bytes{}, vfold = fold - Bytes{};
    size_t i = from;
    for (; i + 15 <= last; i += 16) {
        Bytes x, y;
        std::memcpy(&x, hay.data() + i + anchor, 16);
        std::memcpy(&y, hay.data() + i + anchor - 1, 16);
        const auto hits = (x == va) & ((y | vfold) == vb);
        uint64_t half[2];
        std::memcpy(half, &hits, 16);
        if (!(half[0] | half[1])) continue;
        for (size_t k = 0; k < 16; ++k)
            if (hits[k] && ciEqual(hay.substr(i + k, n), needle)) return i + k;
    }
    for (; i <= last; ++i)
        if (static_cast<unsigned char>(hay[i + anchor]) == a && ciEqual(hay.substr(i, n), needle)) return i;
    return std::string_view::npos;
}

// Case-insensitive ASCII search; Needle is lower case. When the needle
// holds a character without case (":", "=", "<"), the search runs on that
// one character with memchr; otherwise on both cases of the first letter,
// keeping the next place of each so that neither is looked for twice.
size_t ciFind(std::string_view hay, std::string_view needle, size_t from = 0) {
    if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
    const size_t last = hay.size() - needle.size();
    auto next = [&](char c, size_t i, size_t shift) {
        if (i + shift > last + shift || i > last) return std::string_view::npos;
        const void* p = std::memchr(hay.data() + i + shift, c, last + 1 - i);
        return p ? static_cast<size_t>(static_cast<const char*>(p) - hay.data()) - shift : std::string_view::npos;
    };
    size_t anchor = needle.size();
    for (size_t k = needle.size(); k-- > 0;)
        if (lowerc(needle[k]) == needle[k] && !(needle[k] >= 'a' && needle[k] <= 'z')) {
            anchor = k;
            break;
        }
    if (anchor > 0 && anchor < needle.size()) return ciFindPair(hay, needle, anchor, from);
    if (anchor < needle.size()) {
        for (size_t at = next(needle[anchor], from, anchor); at != std::string_view::npos;
             at = next(needle[anchor], at + 1, anchor))
            if (ciEqual(hay.substr(at, needle.size()), needle)) return at;
        return std::string_view::npos;
    }
    const char a = needle[0];
    const char b = static_cast<char>(a - 32);
    size_t na = next(a, from, 0), nb = next(b, from, 0);
    while (na != std::string_view::npos || nb != std::string_view::npos) {
        const size_t at = std::min(na, nb);
        if (ciEqual(hay.substr(at + 1, needle.size() - 1), needle.substr(1))) return at;
        if (at == na) na = next(a, at + 1, 0);
        else nb = next(b, at + 1, 0);
    }
    return std::string_view::npos;
}

size_t ciRFind(std::string_view hay, std::string_view needle) {
    if (hay.size() < needle.size()) return std::string_view::npos;
    if (lowerc(needle[0]) == needle[0] && !(needle[0] >= 'a' && needle[0] <= 'z')) {
        // A first character without case ("<"): memrchr finds the candidates.
        for (size_t end = hay.size() - needle.size() + 1; end > 0;) {
            const void* p = ::memrchr(hay.data(), needle[0], end);
            if (!p) break;
            const size_t i = static_cast<size_t>(static_cast<const char*>(p) - hay.data());
            if (ciEqual(hay.substr(i, needle.size()), needle)) return i;
            end = i;
        }
        return std::string_view::npos;
    }
    for (size_t i = hay.size() - needle.size() + 1; i-- > 0;)
        if (lowerc(hay[i]) == needle[0] && ciEqual(hay.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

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

// Received text in its declared character set as UTF-8. Whole: the text is
// all in that set (a decoded part); otherwise it is ASCII markup around
// text, where a set that is not ASCII-based cannot be applied.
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

// The placeholder characters are ours: any that came with the message
// would turn its text into tags when the page is finished.
void dropTagChars(std::string& s) { ReplaceTagChars(s.data(), s.data() + s.size(), ' ', ' '); }

std::string tag(std::string_view inner) {
    std::string r(1, kTagOpen);
    r += inner;
    r += kTagClose;
    return r;
}

bool entryExists(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// A regular file holding exactly Bytes.
bool holdsBytes(const std::string& path, const struct stat& st, std::string_view bytes) {
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != bytes.size()) return false;
    return bytes.empty() || helpers::loadtext(path) == bytes;
}


// ------------------------------------------------------------ header fields

// A header block's fields: names in lower case, values unfolded as sent.
struct Field {
    std::string name, value;
};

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

const std::string* firstField(const std::vector<Field>& fields, std::string_view name) {
    for (const Field& f : fields)
        if (f.name == name) return &f.value;
    return nullptr;
}

// A structured value "type/sub; a=b; c*0*=..." taken apart: the value in
// lower case and the parameters as sent (names in lower case).
struct Structured {
    std::string value;
    std::vector<std::pair<std::string, std::string>> params;
};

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

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lowerc(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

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

// What a leaf part of the message says about itself, and its body as sent.
struct Leaf {
    std::string contentType, charset, encoding, disposition, fileName, contentId;
    std::string_view raw;
    bool attachment = false;
};

// The message taken apart along its boundaries: one pass over the lines,
// every boundary line compared whole with the boundaries still open.
struct Structure {
    bool hasHeader = false;
    std::string_view header;  // the top header block, without its blank line
    size_t bodyAt = 0;        // where the top body starts
    std::vector<Field> fields;  // of the top header block
    std::vector<Leaf> leaves;
};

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

// The part's bytes with its transfer encoding undone, in Out; false, with
// Why set, when they do not decode (Out then holds the part as sent).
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

std::string extensionOf(std::string_view name);

// An extension for a part without a name: from what its bytes are, else
// from its content type.
std::string guessedExtension(std::string_view bytes, std::string_view contentType) {
    std::string ext = lower(helpers::sniffext(bytes));
    if (!ext.empty() && ext != "bin") return "." + ext;
    struct Known {
        std::string_view type, ext;
    };
    static constexpr Known known[] = {
        {"text/calendar", ".ics"}, {"text/csv", ".csv"},     {"text/html", ".htm"},       {"text/plain", ".txt"},
        {"text/vcard", ".vcf"},    {"text/x-vcard", ".vcf"}, {"message/rfc822", ".eml"},  {"application/pdf", ".pdf"},
        {"image/png", ".png"},     {"image/jpeg", ".jpg"},   {"image/gif", ".gif"},       {"application/pgp-signature", ".asc"},
        {"application/zip", ".zip"}, {"application/json", ".json"}, {"application/xml", ".xml"}, {"text/xml", ".xml"},
    };
    for (const Known& k : known)
        if (contentType == k.type) return std::string(k.ext);
    if (contentType.starts_with("text/")) return ".txt";
    return ".bin";
}

uint64_t fnv1a(std::string_view s, uint64_t h = 0xcbf29ce484222325ULL) {
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return h;
}

std::string extensionOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string() : std::string(name.substr(dot));
}

std::string keepOnly(std::string_view text, std::string_view extra) {
    return helpers::foldaccents(text, std::string(kLetters) + std::string(kDigits) + std::string(extra));
}

// ----------------------------------------------------------- sectors

struct Sectors {
    std::vector<std::string> keyHtml;  // by key number; empty for a cid pair's number
    std::unordered_map<std::string, std::string> cids;  // lower-cased "cid:" + id -> URL
    size_t count = 0;
};

// Each sector key, and each quoted "cid:" reference of a kept part, replaced
// by its HTML in one pass over the body.
std::string replaceSectors(const std::string& body, const Sectors& s) {
    std::string out;
    out.reserve(body.size());
    size_t i = 0;
    while (i < body.size()) {
        const size_t at = body.find_first_of(s.cids.empty() ? "@" : "@\"'=", i);
        if (at == std::string::npos) break;
        out.append(body, i, at - i);
        i = at;
        if (body[at] == '@') {
            if (ciEqual(std::string_view(body).substr(at, kSectorKey.size()), kSectorKey)) {
                size_t j = at + kSectorKey.size();
                size_t n = 0;
                const size_t digits = j;
                while (j < body.size() && j - digits < 9 && body[j] >= '0' && body[j] <= '9') n = n * 10 + (body[j++] - '0');
                if (j > digits && body.compare(j, 2, "@@") == 0 && n < s.keyHtml.size() && !s.keyHtml[n].empty()) {
                    out += s.keyHtml[n];
                    i = j + 2;
                    continue;
                }
            }
        } else if (!s.cids.empty()) {
            // "cid:" quoted, or unquoted after an attribute's "=" (to the
            // blank or ">" that ends such a value).
            const bool quoted = body[at] != '=';
            size_t start = at + 1;
            if (!quoted)
                while (start < body.size() && (body[start] == ' ' || body[start] == '\t' || body[start] == '\n' ||
                                               body[start] == '\r'))
                    ++start;
            if (ciEqual(std::string_view(body).substr(start, 4), "cid:")) {
                const size_t close = quoted ? body.find(body[at], start) : body.find_first_of(" \t\r\n>", start);
                const size_t end = close == std::string::npos ? body.size() : close;
                if ((quoted ? close != std::string::npos : end > start + 4) && end - start < 1024) {
                    std::string_view ref = std::string_view(body).substr(start, end - start);
                    const auto find = [&] {
                        auto hit = s.cids.find(lower(ref));
                        // A cid URL is %-encoded; the Content-ID is not.
                        return hit != s.cids.end() ? hit : s.cids.find(lower(percentDecoded(ref)));
                    };
                    auto hit = find();
                    // "<img src=cid:x/>" is meant as a closed tag.
                    if (hit == s.cids.end() && !quoted && ref.ends_with('/') && end < body.size()) {
                        ref.remove_suffix(1);
                        hit = find();
                    }
                    if (hit != s.cids.end()) {
                        if (!quoted) out.append(body, at, start - at);
                        out += "\"" + hit->second + "\"";
                        i = quoted ? close + 1 : start + ref.size();
                        continue;
                    }
                }
            }
        }
        out += body[i++];
    }
    out.append(body, std::min(i, body.size()), std::string::npos);
    return out;
}

}  // namespace

// ============================================================== names, URLs

std::string FileUrl(std::string_view path) {
    std::string abs(path);
    if (abs.empty() || abs[0] != '/') abs = std::filesystem::absolute(abs).string();
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (char ch : abs) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           std::strchr("-._~/!$()*+,;=:@", c) != nullptr;
        if (plain && c != 0) {
            url += ch;
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

namespace {

// Characters that show nothing or turn the text around: a name holding them
// shows other than it is ("invoice\u202Etxt.exe" reads as ending in
// ".txt"), or carries text nobody sees. Every format character
// (bidirectional controls, zero-width characters, the byte order mark, the
// soft hyphen, tag characters), the combining grapheme joiner, line and
// paragraph separators, the Hangul fillers, and variation selectors (those
// that ask for an emoji's picture are handled by the caller).
bool invisible(uint32_t c) {
    if (c < 0xA0) return false;
    if (c == 0x34F || c == 0x2028 || c == 0x2029 || c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 ||
        (c >= 0xE0000 && c <= 0xE007F) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
        c == 0x180E)
        return true;
    return QChar::category(static_cast<char32_t>(c)) == QChar::Other_Format;
}

// A character an emoji presentation selector (U+FE0F) may follow: then the
// pair is one emoji, not a hidden character.
bool emojiBase(uint32_t c) {
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2300 && c <= 0x23FF) ||
           (c >= 0x25A0 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) || c == 0xA9 || c == 0xAE || c == 0x203C ||
           c == 0x2049 || c == 0x2122 || c == 0x2139 || c == 0x24C2 || c == 0x2934 || c == 0x2935 || c == 0x3030 ||
           c == 0x303D || c == 0x3297 || c == 0x3299;
}

// The code point of valid UTF-8 at I and its length in Len.
uint32_t codePointAt(std::string_view text, size_t i, size_t& len) {
    const auto b = static_cast<unsigned char>(text[i]);
    len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    uint32_t c = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return c;
}

// Valid UTF-8 without the characters above; U+FE0F stays where it makes an
// emoji of the character before it ("\u2764\uFE0F", a keycap "1\uFE0F\u20E3").
std::string dropInvisible(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    uint32_t last = 0;  // the last character kept
    for (size_t i = 0, len = 0; i < text.size(); i += len) {
        const uint32_t c = codePointAt(text, i, len);
        bool keep = !invisible(c);
        if (c == 0xFE0F && emojiBase(last)) keep = true;
        if (c == 0xFE0F && (last == '#' || last == '*' || (last >= '0' && last <= '9')) && i + len < text.size()) {
            size_t next = 0;
            keep = codePointAt(text, i + len, next) == 0x20E3;
        }
        if (!keep) continue;
        out.append(text, i, len);
        last = c;
    }
    return out;
}

}  // namespace

std::string SafePartName(std::string_view name) {
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // Right-to-left and zero-width characters go, so a name shows as it is;
    // characters that other systems' names cannot hold (an archive of the
    // folder may be unpacked there) become "_".
    std::string n =
        helpers::filenamesafe(dropInvisible(helpers::isutf8(name) ? std::string(name) : helpers::validutf8(name)), "_");
    const size_t first = n.find_first_not_of(". ");
    n = first == std::string::npos ? std::string() : n.substr(first);
    while (!n.empty() && (n.back() == '.' || n.back() == ' ')) n.pop_back();
    if (n.size() > kMaxStem) {
        std::string ext = extensionOf(n);
        if (ext.size() > 16) ext.clear();
        size_t keep = kMaxStem - ext.size();
        // Cut between characters, never inside one.
        while (keep > 0 && (static_cast<unsigned char>(n[keep]) & 0xC0) == 0x80) --keep;
        n = n.substr(0, keep) + ext;
    }
    return n.empty() ? "attachment" : n;
}

std::string OriginalPartName(std::string_view name) {
    const std::string visible = dropInvisible(helpers::isutf8(name) ? std::string(name) : helpers::validutf8(name));
    std::string n;
    for (size_t i = 0; i < visible.size(); ++i) {
        const auto b = static_cast<unsigned char>(visible[i]);
        if (b < 0x20 || b == 0x7F) continue;
        // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F.
        if (b == 0xC2 && i + 1 < visible.size() && static_cast<unsigned char>(visible[i + 1]) < 0xA0) {
            ++i;
            continue;
        }
        n += visible[i];
    }
    // A name and nothing else: a reader that saves the part under it must
    // not be led into another folder.
    const size_t slash = n.find_last_of("/\\");
    if (slash != std::string::npos) n.erase(0, slash + 1);
    n = rtl::Trim(n);
    if (n.size() > 255) {
        size_t keep = 255;
        while (keep > 0 && (static_cast<unsigned char>(n[keep]) & 0xC0) == 0x80) --keep;
        n = rtl::Trim(n.substr(0, keep));
    }
    return n == "." || n == ".." ? std::string() : n;
}

// ============================================================== the store

namespace {

// The number to use for Bytes among Prefix + k + Ext (k from 1 to Max): the
// smallest whose file holds them (Holds set), else the first free one; 0
// when there is none. Every number is looked at once and every file read
// at most twice over the life of Names.
int pickNumber(TNumberedNames& names, const std::string& prefix, const std::string& ext, std::string_view bytes,
               int max, bool& holds) {
    holds = false;
    const auto size = static_cast<int64_t>(bytes.size());
    const size_t hash = std::hash<std::string_view>{}(bytes);
    const auto path = [&](int k) { return prefix + std::to_string(k) + ext; };
    // Files of this size seen before and not read yet are read now.
    if (const auto it = names.unread.find(size); it != names.unread.end()) {
        for (const int k : it->second) {
            struct stat st {};
            if (!entryExists(path(k), st) || !S_ISREG(st.st_mode) || st.st_size != size) continue;
            const std::string held = size == 0 ? std::string() : helpers::loadtext(path(k));
            if (static_cast<int64_t>(held.size()) != size) continue;
            const auto [at, added] = names.byContent.emplace(std::pair(size, std::hash<std::string_view>{}(held)), k);
            if (!added && at->second > k) at->second = k;
        }
        names.unread.erase(it);
    }
    if (const auto it = names.byContent.find({size, hash}); it != names.byContent.end()) {
        struct stat st {};
        if (entryExists(path(it->second), st) && holdsBytes(path(it->second), st, bytes)) {
            holds = true;
            return it->second;
        }
    }
    for (int k = names.taken + 1; k <= max; ++k) {
        struct stat st {};
        // Whatever stands there, an empty file too, is someone's.
        if (!entryExists(path(k), st)) return k;
        names.taken = k;
        if (holdsBytes(path(k), st, bytes)) {
            names.byContent.emplace(std::pair(size, hash), k);
            holds = true;
            return k;
        }
        names.unread[static_cast<int64_t>(st.st_size)].push_back(k);
    }
    return 0;
}

// Number K now holds Bytes.
void tookNumber(TNumberedNames& names, int k, std::string_view bytes) {
    names.taken = std::max(names.taken, k);
    names.byContent.emplace(std::pair(static_cast<int64_t>(bytes.size()), std::hash<std::string_view>{}(bytes)), k);
}

// Bytes under Prefix + k + Ext: the first k whose file holds them already
// (Reused set), else the first free one, made a new file there. A number
// taken meanwhile, by this process or another, passes to the next. The
// path, or empty with Why set.
std::string keepNumbered(TNumberedNames& names, const std::string& prefix, const std::string& ext,
                         std::string_view bytes, int max, bool& reused, rtl::TFileFailure& why) {
    reused = false;
    int k = 0;
    const auto path = [&](int n) { return prefix + std::to_string(n) + ext; };
    const std::string written = rtl::WriteNewFirstFree(
        [&](int attempt) -> std::string {
            if (attempt > 0) {
                // Someone else's now: known as such, and read only if a
                // later part of its size comes.
                struct stat st {};
                names.taken = std::max(names.taken, k);
                if (entryExists(path(k), st)) names.unread[static_cast<int64_t>(st.st_size)].push_back(k);
            }
            k = pickNumber(names, prefix, ext, bytes, max, reused);
            return k == 0 || reused ? std::string() : path(k);
        },
        bytes, 0600, false, why);
    if (reused) return path(k);
    if (written.empty()) {
        if (k == 0) why = rtl::TFileFailure{EEXIST, "no free name for " + rtl::ExtractFileName(prefix) + "N" + ext};
        return {};
    }
    tookNumber(names, k, bytes);
    return written;
}

}  // namespace

// Each part is written whole beside its name and given the name only where
// no file stands: nothing goes through the program folder, and a failure
// is told by what it is (a full disk), never by a scratch file's name.
std::string TFolderStore::Keep(const std::string& stem, const std::string& ext, std::string_view bytes) {
    why_.clear();
    bool reused = false;
    rtl::TFileFailure why;
    const std::string path =
        keepNumbered(names_[stem + "/" + ext], folder_ + "/" + stem + "_", ext, bytes, 99999, reused, why);
    if (path.empty()) why_ = why.Text();
    return path;
}

std::string TFolderStore::KeepTemp(const std::string& ext, std::string_view bytes) {
    why_.clear();
    const std::string path = programFolder_ + "kw64_" + helpers::newguid() + ext;
    rtl::TFileFailure why;
    if (rtl::WriteNewFile(path, bytes, 0600, false, why)) {
        helpers::notescratch(path);
        return path;
    }
    why_ = why.Text();
    return {};
}

// ============================================================== the page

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

// ============================================================== the page

namespace {

// The lines joined into Text, each ending in CR LF.
void joinLines(const rtl::TStringList& lines, std::string& text) {
    size_t total = 0;
    for (const std::string& line : lines) total += line.size() + 2;
    text.resize(total);
    char* w = text.data();
    for (const std::string& line : lines) {
        std::memcpy(w, line.data(), line.size());
        w += line.size();
        *w++ = '\r';
        *w++ = '\n';
    }
}

// The first inline HTML part, the body of an HTML page; the number of
// leaves when there is none.
size_t htmlLeafIndex(const Structure& st) {
    for (size_t k = 0; k < st.leaves.size(); ++k)
        if (!st.leaves[k].attachment && st.leaves[k].contentType == "text/html") return k;
    return st.leaves.size();
}

// The charset of the part that makes the body, into Charset when it names one.
void takeBodyCharset(const Structure& st, bool html, size_t htmlIndex, std::string& charset) {
    for (size_t k = 0; k < st.leaves.size(); ++k) {
        const Leaf& l = st.leaves[k];
        if (html ? k == htmlIndex : !l.attachment) {
            if (!l.charset.empty()) charset = l.charset;
            break;
        }
    }
}

// Header lines: the message's own first field of each kind, else what
// the client captured.
std::string headerLinesHtml(const Structure& st, const TRenderInput& in) {
    auto field = [&](std::string_view name, const std::string& captured) {
        const std::string* v = firstField(st.fields, name);
        std::string r = v ? *v : captured;
        dropTagChars(r);
        return r;
    };
    std::string subject = field("subject", in.HdrSubject);
    if (in.Enciphered) subject = helpers::numdecipher(rtl::Trim(subject), in.mailKey);
    std::string headerLines = HeaderLineHtml("maroon", 5, "From:" + field("from", in.HdrFrom));
    headerLines += HeaderLineHtml("blue", 3, "To:" + field("to", in.HdrTo));
    if (const std::string cc = field("cc", in.HdrCc); !rtl::Trim(cc).empty())
        headerLines += HeaderLineHtml("steelblue", 3, "Cc:" + cc);
    headerLines += HeaderLineHtml("red", 5, "Date:" + field("date", in.HdrDate));
    headerLines += HeaderLineHtml("navy", 8, "Subject:" + subject) + "<BR>";
    return headerLines;
}

// The "All Headers" block; empty for a message without a header block.
std::string allHeadersBlock(const Structure& st, const std::string& charset) {
    if (!st.hasHeader) return {};
    std::string header = toUtf8(std::string(st.header), charset, false);
    dropTagChars(header);
    return ToggleBlock("kwemallhdrs", helpers::htmlescape(header), "All Headers");
}

// An enciphered message's body: the whole top body deciphered, shown as
// the page it is or as text.
std::string decipheredBody(std::string_view text, const Structure& st, const TRenderInput& in,
                           const std::string& charset) {
    std::string b(text.substr(std::min(st.bodyAt, text.size())));
    std::string encoding;
    if (const std::string* v = firstField(st.fields, "content-transfer-encoding"))
        encoding = readStructured(*v).value;
    if (encoding == "base64") b = helpers::b64decode(b);
    b = helpers::numdecipher(helpers::foldaccents(b, kDigits), in.mailKey);
    toUtf8In(b, charset, false);
    dropTagChars(b);
    return ciFind(b, "<head") != std::string::npos || ciFind(b, "<body") != std::string::npos ? std::move(b)
                                                                                             : helpers::htmlescape(b);
}

// What the parts of one message share while they are saved: the stem of
// unnamed parts, the files the row already lists, the pictures by
// Content-ID.
struct SavedParts {
    char stemBase[24];
    std::unordered_set<std::string> listed;
    Sectors sectors;
};

// Parts without a name are named after the message and their place in it:
// rendered again, the message finds its files again.
void startSavedParts(SavedParts& saved, std::string_view text, const Structure& st, const std::string& attachment) {
    std::snprintf(saved.stemBase, sizeof saved.stemBase, "m%010llx",
                  static_cast<unsigned long long>(fnv1a(st.header, fnv1a(std::to_string(text.size()))) >> 24));
    for (size_t i = 0, e; i < attachment.size(); i = e + 1) {
        e = attachment.find('|', i);
        if (e == std::string::npos) e = attachment.size();
        saved.listed.insert(attachment.substr(i, e - i));
    }
}

// Leaf K, an attachment of Bytes, kept in Store; its picture or link on the
// page. Undecoded: why its bytes did not decode, and it is not kept.
std::string savedPartHtml(const Leaf& l, size_t k, const std::string& bytes, SavedParts& saved, TPartStore& store,
                          TRenderResult& result, const TRenderLimits& limits, const std::string& undecoded) {
    auto& problems = result.problems;
    const std::string sentName = OriginalPartName(l.fileName);
    const std::string shown =
        sentName.empty() ? std::to_string(k + 1) + " (" + l.contentType + ")" : "\"" + sentName + "\"";
    if (static_cast<int64_t>(bytes.size()) > limits.maxPartBytes) {
        problems.push_back("The part " + shown + " of " + std::to_string(bytes.size()) + " bytes is too large to keep");
        return tag("BR") + "[part too large to keep]" + tag("BR");
    }
    // The page says so where the part would be. Its text goes into HTML
    // and into text escaped later alike: nothing in it may need escaping.
    const auto notSaved = [&](const std::string& why) {
        std::string note = "[part " + (sentName.empty() ? std::to_string(k + 1) : sentName) + " not saved" +
                           (why.empty() ? std::string() : ": " + why) + "]";
        note.erase(std::remove_if(note.begin(), note.end(),
                                  [](char c) { return c == '<' || c == '>' || c == '&' || c == '"'; }),
                   note.end());
        dropTagChars(note);
        return tag("BR") + note + tag("BR");
    };
    if (!undecoded.empty()) {
        problems.push_back("The part " + shown + " could not be decoded: " + undecoded);
        return notSaved(undecoded);
    }
    std::string stem, ext;
    if (!l.fileName.empty()) {
        const std::string name = SafePartName(l.fileName);
        ext = extensionOf(name);
        stem = name.substr(0, name.size() - ext.size());
    } else {
        stem = std::string(saved.stemBase) + "_" + std::to_string(k + 1);
        ext = guessedExtension(bytes, l.contentType);
    }
    const std::string path = store.Keep(stem, ext, bytes);
    if (path.empty()) {
        const std::string why = store.Why();
        problems.push_back("The part " + shown + " could not be saved" + (why.empty() ? std::string() : ": " + why));
        return notSaved(why);
    }
    result.Saved.push_back(path);
    if (saved.listed.insert(path).second) result.Attachment += path + "|";
    const std::string url = FileUrl(path);
    if (!l.contentId.empty()) saved.sectors.cids.emplace(lower("cid:" + l.contentId), url);
    // The name the sender gave goes with the file, so that a
    // forward sends it under that name, not the local one.
    const std::string title = sentName.empty() ? std::string() : " TITLE=\"" + EscapedText(sentName) + "\"";
    if (kPictureExts.find("," + lower(ext) + ",") != std::string_view::npos)
        return tag("BR") + tag("IMG SRC=\"" + url + "\"" + title) + tag("BR");
    return tag("BR") + " ATTACHMENT " + tag("A TARGET=\"_blank\" HREF=\"" + url + "\"" + title) + EscapedText(path) +
           tag("/A") + tag("BR");
}

// An HTML page's body: its pictures pointed at the saved files, the text
// before it in the "Plain Text" block (PlainBlock), what follows it in
// the "Attachments" block at its end.
std::string htmlPageBody(std::string htmlText, std::string before, const std::string& after, const Sectors& sectors,
                         std::string& plainBlock) {
    if (!sectors.cids.empty()) htmlText = replaceSectors(htmlText, sectors);
    before = rtl::Trim(before);
    if (!before.empty()) plainBlock = ToggleBlock("kwemplaintex", helpers::htmlescape(before), "Plain Text");
    if (!after.empty()) {
        size_t cut = ciRFind(htmlText, "</body>");
        if (cut == std::string::npos) cut = ciRFind(htmlText, "</html>");
        if (cut == std::string::npos) cut = htmlText.size();
        htmlText.resize(cut);
        htmlText += "<BR>" + ToggleBlock("kwemattached", after, "Attachments") + "</BODY></HTML>";
    }
    return htmlText;
}

// The body of a message sent in the clear: the text parts shown, the
// other parts saved and linked. On an HTML page (Html, the body at
// HtmlIndex) the text before the body goes into PlainBlock.
std::string partsBody(std::string_view text, const Structure& st, bool html, size_t htmlIndex, const TRenderInput& in,
                      TPartStore& store, TRenderResult& result, const TRenderLimits& limits, std::string& plainBlock) {
    SavedParts saved;
    startSavedParts(saved, text, st, in.Attachment);
    std::string body, htmlText, before, after, bytes;
    for (size_t k = 0; k < st.leaves.size(); ++k) {
        if (k >= limits.maxSectors) {
            result.problems.push_back("More than " + std::to_string(limits.maxSectors) + " parts: the rest are not shown");
            break;
        }
        const Leaf& l = st.leaves[k];
        std::string undecoded;
        if (!partBytes(l, bytes, undecoded) && !l.attachment)
            result.problems.push_back("The text part " + std::to_string(k + 1) + " could not be decoded: " + undecoded +
                                      "; it is shown as sent");
        if (!l.attachment) {
            std::string t = toUtf8(bytes, l.charset, true);
            dropTagChars(t);
            if (html && k == htmlIndex) htmlText = std::move(t);
            else if (html && k < htmlIndex) (before.empty() ? before : before += "\r\n") += t;
            else if (html) after += tag("BR") + (l.contentType == "text/html" ? t : helpers::htmlescape(t)) + tag("BR");
            else (body.empty() ? body : body += "\r\n") += t;
            continue;
        }
        const std::string partHtml = savedPartHtml(l, k, bytes, saved, store, result, limits, undecoded);
        if (html) after += partHtml;
        else body += partHtml;
    }
    if (html) return htmlPageBody(std::move(htmlText), std::move(before), after, saved.sectors, plainBlock);
    return helpers::htmlescape(body);
}

// The page is UTF-8 throughout: every part was converted on its way in.
std::string assemblePage(const std::string& headersBlock, const std::string& headerLines,
                         const std::string& plainBlock, std::string_view body) {
    constexpr std::string_view kHead =
        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html;charset=utf-8\">\r\n"
        "<META HTTP-EQUIV=\"X-UA-Compatible\" CONTENT=\"IE=EmulateIE11\">\r\n";
    std::string out;
    out.reserve(kHead.size() + headersBlock.size() + headerLines.size() + 2 + plainBlock.size() + body.size());
    out += kHead;
    out += headersBlock;
    out += headerLines;
    out += "\r\n";
    out += plainBlock;
    AppendRestoringTagChars(out, body);
    return out;
}

}  // namespace

std::string BuildPage(const TRenderInput& in, TPartStore& store, TRenderResult& result, const TRenderLimits& limits) {
    result.Charset = in.Charset;
    result.Attachment = in.Attachment;

    // The memory of the last message's text is taken again: fresh memory
    // costs a page fault every 4 KB.
    static thread_local std::string kept;
    std::string text = std::move(kept);
    struct Keep {
        std::string& text;
        ~Keep() {
            if (text.capacity() <= (size_t{64} << 20)) kept = std::move(text);
        }
    } keepText{text};
    joinLines(in.lines, text);
    const Structure st = readStructure(text, limits, result.problems);

    const size_t htmlIndex = htmlLeafIndex(st);
    const bool html = !in.Enciphered && htmlIndex < st.leaves.size();
    takeBodyCharset(st, html, htmlIndex, result.Charset);
    const std::string charset = result.Charset;

    const std::string headerLines = headerLinesHtml(st, in);
    const std::string headersBlock = allHeadersBlock(st, charset);
    std::string plainBlock;
    const std::string body = in.Enciphered
                                 ? decipheredBody(text, st, in, charset)
                                 : partsBody(text, st, html, htmlIndex, in, store, result, limits, plainBlock);
    if (result.Charset.empty()) result.Charset = "utf-8";
    return assemblePage(headersBlock, headerLines, plainBlock, body);
}

std::string WritePage(const std::string& folder, std::string_view from, std::string_view page, bool& reused,
                      std::string* why) {
    reused = false;
    std::string name = rtl::Trim(keepOnly(from, "_"));
    if (name.empty()) name = "RCV";
    if (name.size() > kMaxStem) name.resize(kMaxStem);
    const size_t us = name.rfind('_');
    if (us == std::string::npos) name += "_";
    else name.resize(us + 1);
    // Written whole beside and given its name only where nothing stands, so
    // a page is never seen half-written and never takes another file's
    // place: another page, one a second process on the folder made a moment
    // ago, an attachment of any size. Not forced to the disk: forcing cost a
    // sixth of the rendering, and a page is only a view of the message on
    // the server. An empty file a crash may leave under a page's name keeps
    // its number; the next page takes the next one.
    // What is known of a sender's pages is kept for the run: a sender with
    // many messages does not cost a look at every earlier page each time.
    // It is dropped when its last known page is gone (the folder emptied).
    static std::mutex lock;
    static std::map<std::string, TNumberedNames> known;
    const std::lock_guard<std::mutex> guard(lock);
    const std::string prefix = folder + "/" + name;
    TNumberedNames& names = known[prefix];
    struct stat st {};
    if (names.taken > 0 && !entryExists(prefix + std::to_string(names.taken) + ".htm", st)) names = {};
    rtl::TFileFailure failed;
    const std::string path = keepNumbered(names, prefix, ".htm", page, 999999, reused, failed);
    if (path.empty() && why) *why = failed.Text();
    return path;
}

TRenderResult RenderMessage(const TRenderInput& in, const TRenderLimits& limits) {
    TRenderResult r;
    r.PagePath = in.PagePath;
    r.Charset = in.Charset;
    r.Attachment = in.Attachment;
    struct stat st {};
    if (!in.reload && !in.PagePath.empty() && entryExists(in.PagePath, st)) {
        r.ok = r.reused = true;
        return r;
    }
    if (!helpers::forcedirs(in.folder)) {
        r.problems.push_back("Could not create " + in.folder + ": " + helpers::lasterrtext());
        return r;
    }
    TFolderStore store(in.folder, in.programFolder, r.problems);
    const std::string page = BuildPage(in, store, r, limits);
    bool reused = false;
    std::string why;
    const std::string path = WritePage(in.folder, in.From, page, reused, &why);
    if (path.empty()) {
        r.problems.push_back("Could not write the page in " + in.folder + ": " + why);
        return r;
    }
    r.PagePath = path;
    r.reused = reused;
    r.ok = true;
    return r;
}


// ======================================================= the browser's copy

std::string BrowserCopy(std::string_view page) { return SafeBrowserPage(page); }

namespace {

// Files a browser would run scripts in: pages get the page copy, SVG
// pictures the picture copy; the rest of them have no copy and no link.
bool pageFile(const std::string& ext) {
    return ext == ".htm" || ext == ".html" || ext == ".xhtml" || ext == ".xht" || ext == ".shtml";
}
bool scriptFile(const std::string& ext) {
    return pageFile(ext) || ext == ".svg" || ext == ".svgz" || ext == ".xml" || ext == ".xsl" || ext == ".xslt" ||
           ext == ".mht" || ext == ".mhtml";
}

// The copy of the page file Path, beside it: "x_view.htm" for "x.htm", as
// the program's own pages always had, and the whole name kept for any
// other ("x.html_view.htm"), so that the pages "x.htm", "x.html" and
// "x.xht" of one folder never share a copy. The program names no file of
// its own "x.html.htm" (saved parts end in "_" and a number).
std::string copyPath(const std::string& path) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".htm") == 0 && path[path.size() - 5] != '/')
        return path.substr(0, path.size() - 4) + "_view.htm";
    return path + "_view.htm";
}

// Whether the copy may be written at Copy: nothing stands there, or a copy
// made before. A file of the person's own that happens to bear the name
// (a page "x.htm" beside their "x_view.htm") is never written over.
bool copyMayGo(const std::string& copy) {
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return false;
    const int fd = ::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::string head(BrowserCopyHeadSize(), '\0');
    size_t have = 0;
    for (ssize_t n; have < head.size() && (n = ::read(fd, head.data() + have, head.size() - have)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    head.resize(have);
    return IsBrowserCopy(head);
}

// The copies one page leads to, by the file they are made of, and the
// pages whose copies are still to be written. Pages are written one after
// the other, never from inside another, so that a long chain of pages
// linking each other costs no stack.
struct Copies {
    std::unordered_map<std::string, std::string> made;  // empty: no copy
    std::vector<std::string> pending;
};

// What a local address in the copy of a page in Folder becomes: links to
// the folder's own pages and SVG pictures lead to their copies, other
// script-bearing files (and those elsewhere, which the copy does not write
// beside) lead nowhere, everything else stays.
std::optional<std::string> localAddress(const std::string& url, const std::filesystem::path& folder,
                                        Copies& copies) {
    // Read as the browser reads it: blanks and controls at the ends and
    // tabs and line breaks anywhere do not count.
    size_t b = 0, e = url.size();
    while (b < e && static_cast<unsigned char>(url[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(url[e - 1]) <= ' ') --e;
    std::string u;
    for (size_t i = b; i < e; ++i)
        if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') u += url[i];
    std::string fragment;
    const size_t cut = u.find_first_of("?#");
    if (cut != std::string::npos) {
        const size_t hash = u.find('#', cut);
        if (hash != std::string::npos) fragment = u.substr(hash);
        u.resize(cut);
    }
    if (u.empty()) return url;  // the page's own anchor
    std::string path;
    if (rtl::LowerCase(u.substr(0, 5)) == "file:") {
        path = u.substr(5);
        if (rtl::LowerCase(path).starts_with("//localhost/")) path.erase(0, 11);
        else if (path.starts_with("//")) path.erase(0, 2);
    } else {
        path = u;
    }
    path = helpers::urldecode(path, false);
    if (path.find('\0') != std::string::npos) return std::nullopt;
    const std::string ext = rtl::LowerCase(rtl::ExtractFileExt(path));
    if (!scriptFile(ext)) return url;
    std::error_code ec;
    const std::filesystem::path file =
        std::filesystem::weakly_canonical(path.starts_with("/") ? std::filesystem::path(path) : folder / path, ec);
    if (ec || file.parent_path() != folder || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    const auto known = copies.made.find(file.string());
    std::string copy;
    if (known != copies.made.end()) {
        copy = known->second;
    } else if (pageFile(ext)) {
        if (copyMayGo(copyPath(file.string()))) {
            copy = copyPath(file.string());
            copies.pending.push_back(file.string());
        }
    } else if (ext == ".svg") {
        std::string why;
        copy = WriteSvgCopy(file.string(), why);
    }
    copies.made[file.string()] = copy;
    if (copy.empty()) return std::nullopt;
    return FileUrl(copy) + fragment;
}

// Writes the copy of one page beside it; false when it could not.
bool writeCopy(const std::string& pagePath, Copies& copies) {
    // A link or a pipe at the name is refused, and told, by the writer.
    const std::string copyName = copyPath(pagePath);
    struct stat st {};
    if (::lstat(copyName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !copyMayGo(copyName)) {
        helpers::errreport("Could not Write " + copyName + "\r\n" + copyName +
                           " is not a copy the program made; it is left as it is");
        return false;
    }
    const std::string page = helpers::loadtext(pagePath);
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(pagePath, ec).parent_path();
    if (page.empty() || ec) return false;
    const std::string copy =
        SafeBrowserPage(page, [&](const std::string& url) { return localAddress(url, folder, copies); });
    return helpers::savetext(copyPath(pagePath), copy, 0600);
}

}  // namespace

bool IsPageFile(const std::string& path) { return pageFile(rtl::LowerCase(rtl::ExtractFileExt(path))); }

std::string WriteBrowserCopy(const std::string& pagePath) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(pagePath, ec);
    Copies copies;
    if (!ec) copies.made[canonical.string()] = copyPath(canonical.string());
    if (!writeCopy(pagePath, copies)) return {};
    // A linked page that cannot be copied leaves its link leading to no file.
    for (size_t k = 0; k < copies.pending.size(); ++k) writeCopy(copies.pending[k], copies);
    return copyPath(pagePath);
}

std::string EscapedText(std::string_view s) {
    std::string r;
    for (char c : s) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += "&quot;"; break;
            default: r += c;
        }
    }
    return r;
}

}  // namespace mailbox
