#include "mail/mimeutils.h"

#include <QFile>
#include <QMimeDatabase>

#include <fcntl.h>
#include <iconv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/fileio.h"
#include "platform/rtl/sysutils.h"

namespace mail {

namespace {

constexpr char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr uint8_t kPad = 64;
constexpr uint8_t kNotBase64 = 255;
constexpr int kLastPos = INT_MAX;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
    std::array<uint8_t, 256> t{};
    for (auto& v : t) v = kNotBase64;
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kBase64Chars[i])] = static_cast<uint8_t>(i);
    t['='] = kPad;
    return t;
}
constexpr auto kDecodeTable = makeDecodeTable();

uint8_t byteAt(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

// Writes up to three bytes as four characters at Dst, padding a short group.
void writeBase64Group(char* dst, const uint8_t* p, size_t n) {
    const uint32_t b0 = p[0];
    const uint32_t b1 = n > 1 ? p[1] : 0;
    const uint32_t b2 = n > 2 ? p[2] : 0;
    dst[0] = kBase64Chars[b0 >> 2];
    dst[1] = kBase64Chars[((b0 & 0x03) << 4) | (b1 >> 4)];
    dst[2] = n > 1 ? kBase64Chars[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
    dst[3] = n > 2 ? kBase64Chars[b2 & 0x3F] : '=';
}

size_t base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

void appendBase64Group(std::string& out, const uint8_t* p, size_t n) {
    const size_t at = out.size();
    out.resize(at + 4);
    writeBase64Group(out.data() + at, p, n);
}

void appendBase64(std::string& out, std::string_view in) {
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    size_t at = out.size();
    out.resize(at + base64Length(in.size()));
    for (size_t i = 0; i < in.size(); i += 3, at += 4) writeBase64Group(out.data() + at, p + i, std::min<size_t>(3, in.size() - i));
}

// Writes the bytes of a group of N table values (2 to 4) at Dst and returns
// their count; a pad ends the bytes it yields.
size_t writeDecodedGroup(char* dst, const uint8_t* q, int n) {
    if (n < 2 || q[0] == kPad || q[1] == kPad) return 0;
    dst[0] = static_cast<char>((q[0] << 2) | (q[1] >> 4));
    if (n < 3 || q[2] == kPad) return 1;
    dst[1] = static_cast<char>(((q[1] << 4) | (q[2] >> 2)) & 0xFF);
    if (n < 4 || q[3] == kPad) return 2;
    dst[2] = static_cast<char>(((q[2] << 6) | q[3]) & 0xFF);
    return 3;
}

void appendHexEscape(std::string& out, uint8_t b) {
    out += '=';
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
}

bool isPrintableAscii(uint8_t c) { return c >= ' ' && c <= '~'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A blank as the last byte of the input would end a line and be lost in
// transport, so it is written as an escape.
bool isTrailingBlank(std::string_view s, size_t i) { return s[i] == ' ' && i + 1 == s.size(); }

// The encoded form of the byte at I for the line encoders.
void appendQPByte(std::string& out, std::string_view s, size_t i, const TSysCharSet& charsToEncode,
                  bool shortSpace) {
    const uint8_t c = byteAt(s, i);
    if (c == ' ' && shortSpace && charsToEncode.Has(c))
        out += '_';
    else if (isPrintableAscii(c) && c != '=' && !charsToEncode.Has(c) && !isTrailingBlank(s, i))
        out += static_cast<char>(c);
    else
        appendHexEscape(out, c);
}

// One quoted-printable line from Pos. A unit (a byte, or with KeepChars a
// whole UTF-8 character) goes in only when the line then still leaves room
// for the soft-break "=" within MaxLen; a unit that does not fit ends the line
// with "=". An empty line always takes one unit, so every call advances.
std::string encodeQPLine(std::string_view buf, int maxLen, const TSysCharSet& charsToEncode,
                         bool shortSpace, int& pos, bool limitLines, bool keepChars) {
    std::string out;
    if (limitLines && maxLen > 0) out.reserve(static_cast<size_t>(maxLen));
    size_t i = pos < 1 ? 0 : static_cast<size_t>(pos - 1);
    std::string unit;
    while (i < buf.size()) {
        const size_t n = keepChars ? static_cast<size_t>(Utf8CharLength(buf, i)) : 1;
        unit.clear();
        for (size_t k = 0; k < n; ++k) appendQPByte(unit, buf, i + k, charsToEncode, shortSpace);
        if (limitLines && !out.empty() &&
            static_cast<int64_t>(out.size() + unit.size()) > static_cast<int64_t>(maxLen) - 1) {
            out += '=';
            pos = static_cast<int>(i + 1);
            return out;
        }
        out += unit;
        i += n;
    }
    pos = static_cast<int>(buf.size() + 1);
    return out;
}

std::string joinWords(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += "\r\n\t";
        out += words[i];
    }
    return out;
}

// Splits Input into runs of whole characters whose base64 form fits Room
// characters (no limit without folding); each run holds at least one character.
std::vector<std::string> base64Words(std::string_view input, const std::string& prefix, int maxCol,
                                     bool doFold) {
    const int64_t room = static_cast<int64_t>(maxCol) - static_cast<int64_t>(prefix.size()) - 2;
    std::vector<std::string> words;
    size_t start = 0;
    size_t i = 0;
    auto closeWord = [&](size_t end) {
        std::string w = prefix;
        appendBase64(w, input.substr(start, end - start));
        words.push_back(w + "?=");
        start = end;
    };
    while (i < input.size()) {
        const size_t n = static_cast<size_t>(Utf8CharLength(input, i));
        if (doFold && i > start && static_cast<int64_t>(base64Length(i + n - start)) > room) closeWord(i);
        i += n;
    }
    closeWord(input.size());
    return words;
}

std::vector<std::string> quotedWords(std::string_view input, const TSysCharSet& specials,
                                     const std::string& prefix, int maxCol, bool doFold) {
    const TSysCharSet charsToEncode = specials + TSysCharSet(" =?_");
    const int maxLen = maxCol - static_cast<int>(prefix.size()) - 2;
    std::vector<std::string> words;
    int pos = 1;
    while (pos <= static_cast<int>(input.size())) {
        std::string text = encodeQPLine(input, maxLen, charsToEncode, true, pos, doFold, true);
        if (!text.empty() && text.back() == '=') text.pop_back();
        words.push_back(prefix + text + "?=");
    }
    return words;
}

// Segments of S cut at the breaking characters, trimmed; blank-only pieces
// are dropped because a header line of blanks alone reads as the header's end.
std::vector<std::string> foldSegments(std::string_view s, const TSysCharSet& breakingChars, int maxCol) {
    std::vector<std::string> segs;
    int pos = 1;
    while (pos <= static_cast<int>(s.size())) {
        std::string seg = rtl::Trim(EvqWrapTextEx(s, "\r\n\t", breakingChars, maxCol, TSysCharSet(), pos));
        if (!seg.empty()) segs.push_back(std::move(seg));
    }
    return segs;
}

const TSysCharSet& headerBreakingChars() {
    static const TSysCharSet set("\t ,;>]");
    return set;
}

}  // namespace

TSysCharSet::TSysCharSet(std::string_view chars) {
    for (char c : chars) bits_.set(static_cast<uint8_t>(c));
}

TSysCharSet TSysCharSet::operator+(const TSysCharSet& other) const {
    TSysCharSet r = *this;
    r.bits_ |= other.bits_;
    return r;
}

int Utf8CharLength(std::string_view s, size_t i) {
    if (i >= s.size()) return 1;
    const uint8_t c = byteAt(s, i);
    int n = 0;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;       // overlong
        if (c == 0xED) hi = 0x9F;       // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;       // overlong
        if (c == 0xF4) hi = 0x8F;       // beyond U+10FFFF
    } else {
        return 1;
    }
    if (i + static_cast<size_t>(n) > s.size()) return 1;
    const uint8_t second = byteAt(s, i + 1);
    if (second < lo || second > hi) return 1;
    for (int k = 2; k < n; ++k)
        if ((byteAt(s, i + static_cast<size_t>(k)) & 0xC0) != 0x80) return 1;
    return n;
}

// ---- Base64 ----

std::string Base64Encode(std::string_view Input) {
    std::string out;
    out.reserve(base64Length(Input.size()));
    appendBase64(out, Input);
    return out;
}

std::string Base64EncodeEx(std::string_view Input, int MaxLen, int& Pos) {
    std::string out;
    if (Pos < 1) Pos = 1;
    const auto* p = reinterpret_cast<const uint8_t*>(Input.data());
    // A line always takes one group, so a caller's loop moves on whatever MaxLen is.
    while (Pos <= static_cast<int>(Input.size()) && (out.empty() || static_cast<int>(out.size()) < MaxLen)) {
        const size_t i = static_cast<size_t>(Pos - 1);
        appendBase64Group(out, p + i, std::min<size_t>(3, Input.size() - i));
        Pos += 3;
    }
    return out;
}

std::string Base64Decode(std::string_view Input) {
    std::string out;
    Base64DecodeInto(Input, out);
    return out;
}

size_t Base64DecodeInto(std::string_view Input, std::string& Out) {
    Out.resize(Input.size() / 4 * 3 + 3);
    char* w = Out.data();
    const auto* p = reinterpret_cast<const uint8_t*>(Input.data());
    const auto* const end = p + Input.size();
    size_t taken = 0;
    uint8_t q[4];
    int n = 0;
    while (p < end) {
        // Between groups, four Base64 characters in a row (nearly all of a
        // mail's lines) give their three bytes at once.
        while (n == 0 && end - p >= 4) {
            const uint8_t a = kDecodeTable[p[0]], b = kDecodeTable[p[1]], c = kDecodeTable[p[2]],
                          d = kDecodeTable[p[3]];
            if ((a | b | c | d) >= kPad) break;
            w[0] = static_cast<char>((a << 2) | (b >> 4));
            w[1] = static_cast<char>(((b << 4) | (c >> 2)) & 0xFF);
            w[2] = static_cast<char>(((c << 6) | d) & 0xFF);
            w += 3;
            p += 4;
            taken += 4;
        }
        if (p == end) break;
        const uint8_t v = kDecodeTable[*p++];
        if (v == kNotBase64) continue;
        ++taken;
        q[n++] = v;
        if (n == 4) {
            w += writeDecodedGroup(w, q, 4);
            n = 0;
        }
    }
    w += writeDecodedGroup(w, q, n);
    Out.resize(static_cast<size_t>(w - Out.data()));
    return taken;
}

// ---- Base64 from a file ----

TEncFileStream::TEncFileStream(const std::string& FileName, int ShareMode)
    : fileName_(FileName), shareMode_(ShareMode), buf_(64 * 1024) {
    // A regular file only: a pipe named as an attachment is refused, not waited on.
    struct stat st {};
    rtl::TFileFailure why;
    fd_ = rtl::OpenRegularRead(FileName, st, why);
    if (fd_ < 0) throw rtl::EInOutError("Cannot open file \"" + FileName + "\". " + why.Text());
}

TEncFileStream::~TEncFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

size_t TEncFileStream::Read(void* Buf, size_t Count) {
    auto* dst = static_cast<unsigned char*>(Buf);
    size_t done = 0;
    while (done < Count) {
        if (bufPos_ == bufLen_) {
            ssize_t r;
            do r = ::read(fd_, buf_.data(), buf_.size());
            while (r < 0 && errno == EINTR);
            if (r < 0)
                throw rtl::EInOutError("Cannot read file \"" + fileName_ + "\". " + rtl::SysErrorMessage(errno));
            if (r == 0) break;
            bufPos_ = 0;
            bufLen_ = static_cast<size_t>(r);
        }
        const size_t n = std::min(Count - done, bufLen_ - bufPos_);
        std::copy_n(buf_.data() + bufPos_, n, dst + done);
        bufPos_ += n;
        done += n;
    }
    return done;
}

PEncFileStream InitFileEncBase64(const std::string& FileName, int ShareMode) {
    return std::make_unique<TEncFileStream>(FileName, ShareMode);
}

std::string DoFileEncBase64(PEncFileStream& Stream, bool& More) {
    constexpr size_t kLineChars = 72;
    std::string out;
    More = false;
    if (!Stream) return out;
    out.reserve(kLineChars);
    uint8_t group[3];
    while (out.size() < kLineChars) {
        const size_t n = Stream->Read(group, 3);
        if (n > 0) appendBase64Group(out, group, n);
        More = n == 3;
        if (!More) break;
    }
    return out;
}

void EndFileEncBase64(PEncFileStream& Stream) { Stream.reset(); }

// ---- Quoted-printable ----

std::string EncodeQuotedPrintable(std::string_view S) {
    std::string out;
    out.reserve(S.size() + S.size() / 4);
    for (size_t i = 0; i < S.size(); ++i) {
        const uint8_t c = byteAt(S, i);
        if (c == '=' || !isPrintableAscii(c) || isTrailingBlank(S, i))
            appendHexEscape(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string DecodeQuotedPrintable(std::string_view S) {
    std::string out;
    out.reserve(S.size());
    size_t i = 0;
    while (i < S.size()) {
        const size_t eq = S.find('=', i);
        if (eq == std::string_view::npos) {
            out.append(S.substr(i));
            break;
        }
        out.append(S.substr(i, eq - i));
        i = eq + 1;
        if (i == S.size()) break;  // a lone "=" at the very end
        if (S[i] == '\r' || S[i] == '\n') {  // soft break: "=" CR LF, or "=" LF as written on Unix
            if (S[i] == '\r') ++i;
            if (i < S.size() && S[i] == '\n') ++i;
            continue;
        }
        const std::string_view pair = S.substr(i, 2);
        const int hi = hexValue(pair[0]);
        const int lo = pair.size() == 2 ? hexValue(pair[1]) : -1;
        if (hi < 0 || lo < 0)
            throw rtl::EConvertError("'$" + std::string(pair) + "' is not a valid integer value");
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string SplitQuotedPrintableString(std::string_view S) {
    constexpr size_t kFirst = 76;
    constexpr size_t kStep = 75;
    const size_t len = S.size();
    if (len <= kFirst) return std::string(S);
    std::string out;
    out.reserve(len + len / kStep * 3 + 3);
    size_t start = 1;
    size_t end = kFirst;
    do {
        // Never split "=" from its two digits.
        if (S[end - 2] == '=')
            end -= 1;
        else if (S[end - 3] == '=')
            end -= 2;
        out.append(S.substr(start - 1, end - start));
        out += "=\r\n";
        start = end;
        end = start + kStep;
    } while (len >= end);
    out.append(S.substr(start - 1));
    return out;
}

std::string StrEncodeQP(std::string_view Input, int MaxCol, const TSysCharSet& CharsToEncode) {
    std::string out;
    out.reserve(Input.size() * 2);
    int col = 1;
    for (size_t i = 0; i < Input.size(); ++i) {
        const size_t before = out.size();
        appendQPByte(out, Input, i, CharsToEncode, false);
        col += static_cast<int>(out.size() - before);
        if (col >= MaxCol) {
            out += "=\r\n";
            col = 1;
        }
    }
    return out;
}

std::string StrEncodeQPEx(std::string_view Buf, int MaxLen, const TSysCharSet& CharsToEncode,
                          bool ShortSpace, int& Pos, bool LimitLines) {
    return encodeQPLine(Buf, MaxLen, CharsToEncode, ShortSpace, Pos, LimitLines, false);
}

// ---- Encoded words ----

std::string HdrEncodeInLine(std::string_view Input, const TSysCharSet& Specials, char EncType,
                            std::string_view CharSet, int MaxCol, bool DoFold) {
    if (DoFold && MaxCol < 25) MaxCol = 25;
    if (CharSet.size() < 4)
        throw rtl::Exception("Function 'HdrEncodeInLine', invalid CharSet: " + std::string(CharSet));
    if (EncType != 'B' && EncType != 'Q')
        throw rtl::Exception(std::string("Function 'HdrEncodeInLine', invalid EncType: ") + EncType);
    const std::string prefix = "=?" + rtl::LowerCase(CharSet) + "?" + EncType + "?";
    if (EncType == 'B') return joinWords(base64Words(Input, prefix, MaxCol, DoFold));
    return joinWords(quotedWords(Input, Specials, prefix, MaxCol, DoFold));
}

// ---- Wrapping and folding ----

std::string EvqWrapTextEx(std::string_view Line, std::string_view BreakStr,
                          const TSysCharSet& BreakingChars, int MaxCol,
                          const TSysCharSet& QuoteChars, int& Pos) {
    constexpr char kNoQuote = ' ';
    if (Pos < 1) Pos = 1;
    const int len = static_cast<int>(Line.size());
    const int start = Pos;
    int col = 1;
    int breakPos = 0;
    char quote = kNoQuote;
    bool existingBreak = false;
    while (Pos <= len) {
        const char c = Line[static_cast<size_t>(Pos - 1)];
        const bool outsideQuotes = quote == kNoQuote;
        if (outsideQuotes && !BreakStr.empty() && c == BreakStr[0] &&
            rtl::SameText(BreakStr, Line.substr(static_cast<size_t>(Pos - 1), BreakStr.size()))) {
            Pos += static_cast<int>(BreakStr.size()) - 1;
            breakPos = Pos;
            existingBreak = true;
        } else if (outsideQuotes && BreakingChars.Has(static_cast<uint8_t>(c))) {
            breakPos = Pos;
        } else if (QuoteChars.Has(static_cast<uint8_t>(c))) {
            if (c == quote)
                quote = kNoQuote;
            else if (outsideQuotes)
                quote = c;
        }
        ++Pos;
        ++col;
        if (quote == kNoQuote && (existingBreak || (col > MaxCol && breakPos > start))) {
            const int segEnd = existingBreak ? breakPos - static_cast<int>(BreakStr.size()) : breakPos;
            Pos = breakPos + 1;
            return std::string(Line.substr(static_cast<size_t>(start - 1),
                                           static_cast<size_t>(std::max(0, segEnd - start + 1))));
        }
    }
    Pos = kLastPos;
    return start <= len ? std::string(Line.substr(static_cast<size_t>(start - 1))) : std::string();
}

void FoldHdrLine(rtl::TStringList& HdrLines, std::string_view HdrLine) {
    const auto segs = foldSegments(HdrLine, headerBreakingChars(), 76);
    for (size_t i = 0; i < segs.size(); ++i) HdrLines.Add(i == 0 ? segs[i] : "\t" + segs[i]);
}

std::string FoldString(std::string_view S, const TSysCharSet& BreakingChars, int MaxCol) {
    return joinWords(foldSegments(S, BreakingChars, MaxCol));
}

std::string UnFoldHdrLine(std::string_view S) {
    std::string out;
    out.reserve(S.size());
    for (size_t i = 0; i < S.size(); ++i) {
        if (S[i] != '\r') {
            out += S[i];
        } else if (i + 2 < S.size() && S[i + 1] == '\n' && (S[i + 2] == '\t' || S[i + 2] == ' ')) {
            out += ' ';
            i += 2;
        }
    }
    return out;
}

// ---- Outgoing text in a character set ----

namespace {

// Declared names the converters know under another name (IBM1160 is
// IBM-Thai with the euro added); an empty converter for a set no message
// text can be written in here (IBM290 has no lower-case letters). A label
// is written in its standard table, never a vendor's superset: a reader
// that holds to the label (Python's email does) cannot decode the vendor's
// codes, and a vendor label (windows-31j, cp950) is one many readers do not
// know at all. What only the superset holds is refused and the writer is
// offered UTF-8 instead, which every reader takes.
struct TConverterName {
    const char* declared;
    const char* converter;
};
constexpr TConverterName kConverterNames[] = {
    {"ibm290", ""},                {"dos-862", "CP862"},          {"ibm00858", "IBM858"},         {"ibm01047", "IBM1047"},
    {"ibm01140", "IBM1140"},       {"ibm01141", "IBM1141"},        {"ibm01142", "IBM1142"},
    {"ibm01143", "IBM1143"},       {"ibm01144", "IBM1144"},        {"ibm01145", "IBM1145"},
    {"ibm01146", "IBM1146"},       {"ibm01147", "IBM1147"},        {"ibm01148", "IBM1148"},
    {"ibm01149", "IBM1149"},       {"ibm737", "CP737"},            {"iso-8859-8-i", "ISO-8859-8"},
    {"ks_c_5601-1987", "CP949"},   {"shift_jis", "SHIFT_JIS"},         {"unicodefffe", "UTF-16BE"},
    {"x-cp20261", "T.61-8BIT"},    {"x-cp20269", "ISO_6937"},      {"x-cp20936", "GB2312"},
    {"x-cp20949", "EUC-KR"},       {"x-cp50227", "ISO-2022-CN"},   {"x-ia5-german", "ISO646-DE"},
    {"x-ia5-norwegian", "ISO646-NO"}, {"x-ia5-swedish", "ISO646-SE"}, {"x-mac-ce", "MAC-CENTRALEUROPE"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"}, {"x-mac-icelandic", "MAC-IS"}, {"x-mac-ukrainian", "MAC-UK"},
    {"ibm-thai", "IBM1160"},
};

// How mail readers read the labels: Python's email package holds to the
// same tables as the common readers. A label they do not know at all is
// read by none of them: under it only text that is its own ASCII goes out.
constexpr std::string_view kLabelsRead[] = {
    "asmo-708",    "big5",        "cp866",       "cp875",       "csiso2022jp", "euc-cn",      "euc-jp",
    "euc-kr",      "gb18030",     "gb2312",      "hz-gb-2312",  "ibm037",      "ibm1026",     "ibm273",
    "ibm424",      "ibm437",      "ibm500",      "ibm775",      "ibm850",      "ibm852",      "ibm855",
    "ibm857",      "ibm860",      "ibm861",      "ibm863",      "ibm864",      "ibm865",      "ibm869",
    "iso-2022-jp", "iso-2022-kr", "iso-8859-1",  "iso-8859-13", "iso-8859-15", "iso-8859-2",  "iso-8859-3",
    "iso-8859-4",  "iso-8859-5",  "iso-8859-6",  "iso-8859-7",  "iso-8859-8",  "iso-8859-9",  "johab",
    "koi8-r",      "koi8-u",      "ks_c_5601-1987", "macintosh", "shift_jis",  "us-ascii",    "utf-16",
    "utf-32",      "utf-32be",    "utf-7",       "utf-8",       "windows-1250", "windows-1251", "windows-1252",
    "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258",
    "x-mac-japanese", "x-mac-korean",
};

// Where readers hold a label to another table than the one it is written
// in: the table they read it by (a vendor's superset written under the
// standard's label would read as other characters).
struct TReaderName {
    const char* declared;
    const char* reader;
};
constexpr TReaderName kReaderNames[] = {{"ks_c_5601-1987", "EUC-KR"}};

// Characters whose codes under a label readers read as other characters
// (or as none): first and last code point of each run.
struct TReadOtherwise {
    const char* declared;
    char32_t first, last;
};
constexpr TReadOtherwise kReadOtherwise[] = {
    {"big5", 0x00AF, 0x00AF},          {"big5", 0x2027, 0x2027},         {"big5", 0x2215, 0x2215},
    {"big5", 0x2295, 0x2295},          {"big5", 0x2299, 0x2299},         {"big5", 0xFE51, 0xFE51},
    {"big5", 0xFE68, 0xFE68},          {"big5", 0xFF5E, 0xFF5E},         {"big5", 0xFFE0, 0xFFE1},
    {"big5", 0xFFE5, 0xFFE5},          {"cp875", 0x2207, 0x2207},        {"euc-jp", 0x0080, 0x009F},
    {"euc-jp", 0xFF5E, 0xFF5E},        {"euc-kr", 0x0080, 0x009F},       {"euc-kr", 0x3164, 0x3164},
    {"euc-kr", 0x327E, 0x327E},        {"gb18030", 0x1E3F, 0x1E3F},      {"gb18030", 0x9FB4, 0x9FBB},
    {"gb18030", 0xE7C7, 0xE7C7},       {"gb18030", 0xFE10, 0xFE19},      {"gb18030", 0x20087, 0x20087},
    {"gb18030", 0x20089, 0x20089},     {"gb18030", 0x200CC, 0x200CC},    {"gb18030", 0x215D7, 0x215D7},
    {"gb18030", 0x2298F, 0x2298F},     {"gb18030", 0x241FE, 0x241FE},    {"ibm1026", 0x02DB, 0x02DB},
    {"ibm1026", 0x2014, 0x2014},       {"ibm273", 0x00AF, 0x00AF},       {"ibm424", 0x21D4, 0x21D4},
    {"iso-2022-kr", 0x327E, 0x327E},   {"johab", 0x20A9, 0x20A9},        {"johab", 0x327E, 0x327E},
    {"ks_c_5601-1987", 0x3164, 0x3164}, {"macintosh", 0x0394, 0x0394},   {"macintosh", 0xE01E, 0xE01E},
    {"windows-1258", 0x1E4C, 0x1E4F},  {"windows-1258", 0x1E78, 0x1E79},
};

std::string lowerLabel(std::string_view declared) { return rtl::LowerCase(rtl::Trim(std::string(declared))); }

bool labelRead(const std::string& label) {
    return std::find(std::begin(kLabelsRead), std::end(kLabelsRead), label) != std::end(kLabelsRead);
}

bool isUtf8Converter(std::string_view converter) {
    const std::string c = rtl::UpperCase(std::string(converter));
    return c == "UTF-8" || c == "UTF8";
}

// Whether Big5 bytes stay within the standard table (A140-A3BF,
// A440-C67E, C940-F9D5): the codes beyond it (the euro at A3E1, the box
// drawing from F9D6, the single byte 80) are vendors' additions.
bool standardBig5(std::string_view b) {
    for (size_t i = 0; i < b.size(); ++i) {
        const uint8_t lead = static_cast<uint8_t>(b[i]);
        if (lead < 0x80) continue;
        if (i + 1 >= b.size()) return false;
        const uint8_t trail = static_cast<uint8_t>(b[++i]);
        if (!((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE))) return false;
        const unsigned code = lead * 256u + trail;
        if (!((code >= 0xA140 && code <= 0xA3BF) || (code >= 0xA440 && code <= 0xC67E) ||
              (code >= 0xC940 && code <= 0xF9D5)))
            return false;
    }
    return true;
}

// A converter from UTF-8 into one set, opened once and used for many texts;
// each conversion starts and ends in the set's initial shift state. A text
// counts as written only when its bytes read back as the same text: a
// converter that folds a character into another's code (the yen sign into
// the backslash's byte) would change what the reader sees.
class TOutConverter {
public:
    // The converter of the declared label (CharsetConverterName), which
    // reads back through the table readers hold the label to.
    explicit TOutConverter(std::string_view declared) : label_(lowerLabel(declared)) {
        const std::string converter = CharsetConverterName(declared);
        if (converter.empty()) return;
        std::string reader = converter;
        for (const TReaderName& r : kReaderNames)
            if (label_ == r.declared) reader = r.reader;
        cd_ = ::iconv_open(converter.c_str(), "UTF-8");
        back_ = ::iconv_open("UTF-8", reader.c_str());
        big5_ = rtl::UpperCase(converter) == "BIG5";
        sjis_ = rtl::UpperCase(converter) == "SHIFT_JIS";
        read_ = labelRead(label_);
    }
    ~TOutConverter() {
        if (cd_ != kClosed) ::iconv_close(cd_);
        if (back_ != kClosed) ::iconv_close(back_);
    }
    TOutConverter(const TOutConverter&) = delete;
    TOutConverter& operator=(const TOutConverter&) = delete;
    bool open() const { return cd_ != kClosed && back_ != kClosed; }

    // False when a character cannot be written; Bad then holds up to the
    // first 40 bytes of such characters (each skipped, the rest still read).
    bool convert(std::string_view in, std::string& out, std::string* bad = nullptr) {
        const size_t badFrom = bad ? bad->size() : 0;
        if (run(cd_, in, out, bad) && faithful(in, out)) return true;
        // Which characters fail: each on its own.
        if (bad) {
            bad->resize(badFrom);
            std::string one;
            for (size_t i = 0; i < in.size();) {
                const size_t n = std::min(in.size() - i, static_cast<size_t>(Utf8CharLength(in, i)));
                const std::string_view ch = in.substr(i, n);
                if ((!run(cd_, ch, one, nullptr) || !faithful(ch, one)) && bad->size() < 40) bad->append(ch);
                i += n;
            }
        }
        return false;
    }

private:
    static inline const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);

    bool faithful(std::string_view in, const std::string& written) {
        // Under a label no reader knows, only text that is its own ASCII
        // reads as written.
        if (!read_) return written == in && isAsciiText(in);
        if (big5_ && !standardBig5(written)) return false;
        if (readOtherwise(in)) return false;
        std::string readBack;
        if (!run(back_, written, readBack, nullptr)) return false;
        // This reader takes Shift_JIS's single bytes as JIS-Roman (5C the
        // yen sign, 7E the overline); mail readers take them as ASCII.
        if (sjis_) {
            for (const auto& [roman, ascii] : {std::pair{"\xC2\xA5", '\\'}, std::pair{"\xE2\x80\xBE", '~'}})
                for (size_t at = readBack.find(roman); at != std::string::npos; at = readBack.find(roman, at + 1))
                    readBack.replace(at, std::strlen(roman), 1, ascii);
        }
        return readBack == in;
    }

    static bool run(iconv_t cd, std::string_view in, std::string& out, std::string* bad) {
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out.resize(in.size() * 4 + 16);
        char* src = const_cast<char*>(in.data());
        size_t left = in.size();
        char* dst = out.data();
        size_t room = out.size();
        auto grow = [&] {
            const size_t used = static_cast<size_t>(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            room = out.size() - used;
        };
        bool ok = true;
        while (left > 0) {
            if (::iconv(cd, &src, &left, &dst, &room) != static_cast<size_t>(-1)) continue;
            if (errno == E2BIG) {
                grow();
                continue;
            }
            // A character the set cannot hold, or a broken sequence.
            ok = false;
            const size_t at = static_cast<size_t>(src - in.data());
            const size_t n = std::min(left, static_cast<size_t>(Utf8CharLength(in, at)));
            if (bad && bad->size() < 40) bad->append(in.substr(at, n));
            src += n;
            left -= n;
        }
        // The end of the shift state, for the sets that have one.
        while (::iconv(cd, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1) && errno == E2BIG) grow();
        out.resize(static_cast<size_t>(dst - out.data()));
        return ok;
    }

    static bool isAsciiText(std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    }

    // Whether the text holds a character readers read otherwise under the label.
    bool readOtherwise(std::string_view in) const {
        for (size_t i = 0; i < in.size();) {
            const int n = Utf8CharLength(in, i);
            char32_t cp = static_cast<uint8_t>(in[i]);
            if (n > 1) {
                cp &= 0x7Fu >> n;
                for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<uint8_t>(in[i + k]) & 0x3F);
            }
            for (const TReadOtherwise& r : kReadOtherwise)
                if (cp >= r.first && cp <= r.last && label_ == r.declared) return true;
            i += static_cast<size_t>(n);
        }
        return false;
    }

    std::string label_;
    iconv_t cd_ = kClosed;
    iconv_t back_ = kClosed;
    bool big5_ = false;
    bool sjis_ = false;
    bool read_ = true;
};

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

bool isToken(std::string_view s) {
    static const TSysCharSet tokenChars(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$&+-^_`{}~.");
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return tokenChars.Has(static_cast<uint8_t>(c)); });
}

// How a header value is written: the label of its set, the text to write
// (UTF-8 when Utf8) and the label whose converter writes it (empty: as it is).
struct THeaderSet {
    std::string label;
    std::string source;
    std::string declared;
    bool utf8 = true;
};

THeaderSet headerSet(std::string_view text, std::string_view charset) {
    THeaderSet set;
    if (!IsUtf8(text)) {
        set.label = isToken(charset) ? rtl::LowerCase(std::string(charset)) : "iso-8859-1";
        set.source = std::string(text);
        set.utf8 = false;
        return set;
    }
    set.source = ComposedUtf8(text);
    set.label = "utf-8";
    const std::string converter = CharsetConverterName(charset);
    if (!isToken(charset) || isUtf8Converter(converter)) return set;
    TOutConverter conv(charset);
    if (!conv.open()) return set;
    // Only a set that writes ASCII as ASCII can stand in an encoded word
    // beside the header's own text.
    static const std::string ascii = [] {
        std::string a;
        for (char c = ' '; c < '\x7f'; ++c) a += c;
        return a;
    }();
    std::string out;
    if (!conv.convert(ascii, out) || out != ascii) return set;
    if (!conv.convert(set.source, out)) return set;
    set.label = rtl::LowerCase(std::string(charset));
    set.declared = std::string(charset);
    return set;
}

std::string qWord(std::string_view bytes, const TSysCharSet& specials) {
    const TSysCharSet charsToEncode = specials + TSysCharSet(" =?_");
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) appendQPByte(out, bytes, i, charsToEncode, true);
    return out;
}

// Header lines are folded to this many columns.
constexpr size_t kFoldColumn = 78;
// A parameter piece stays within this, so that its line fits the column.
constexpr size_t kParamRoom = kFoldColumn - 8;

}  // namespace

std::string CharsetConverterName(std::string_view Declared) {
    const std::string lower = rtl::LowerCase(rtl::Trim(std::string(Declared)));
    for (const auto& n : kConverterNames)
        if (lower == n.declared) return n.converter;
    return rtl::Trim(std::string(Declared));
}

bool IsUtf8(std::string_view Text) {
    for (size_t i = 0; i < Text.size();) {
        if (byteAt(Text, i) < 0x80) {
            ++i;
            continue;
        }
        const int n = Utf8CharLength(Text, i);
        if (n == 1) return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

std::string ComposedUtf8(std::string_view Text) {
    if (isAscii(Text) || !IsUtf8(Text) || Text.size() > static_cast<size_t>(INT32_MAX / 4)) return std::string(Text);
    UErrorCode e = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&e);
    if (U_FAILURE(e)) return std::string(Text);
    std::vector<UChar> wide(Text.size() + 1);
    int32_t wideLen = 0;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wideLen, Text.data(),
                  static_cast<int32_t>(Text.size()), &e);
    if (U_FAILURE(e)) return std::string(Text);
    if (unorm2_quickCheck(nfc, wide.data(), wideLen, &e) == UNORM_YES && U_SUCCESS(e)) return std::string(Text);
    e = U_ZERO_ERROR;
    // Composing never makes a text longer than three times its length.
    std::vector<UChar> composed(static_cast<size_t>(wideLen) * 3 + 1);
    const int32_t composedLen =
        unorm2_normalize(nfc, wide.data(), wideLen, composed.data(), static_cast<int32_t>(composed.size()), &e);
    if (U_FAILURE(e)) return std::string(Text);
    std::string out(static_cast<size_t>(composedLen) * 3 + 1, '\0');
    int32_t outLen = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLen, composed.data(), composedLen, &e);
    if (U_FAILURE(e)) return std::string(Text);
    out.resize(static_cast<size_t>(outLen));
    return out;
}

bool CharsetWritable(std::string_view Declared) {
    const std::string converter = CharsetConverterName(Declared);
    if (isUtf8Converter(converter)) return true;
    TOutConverter conv(Declared);
    if (!conv.open()) return false;
    // A label no reader knows carries plain text as it is, or nothing.
    std::string out;
    return labelRead(lowerLabel(Declared)) || conv.convert("Plain text, 1 to 9.", out);
}

TCharsetText Utf8ToCharset(std::string_view Utf8, std::string_view Declared) {
    TCharsetText r;
    const std::string text = ComposedUtf8(Utf8);
    const std::string converter = CharsetConverterName(Declared);
    if (isUtf8Converter(converter)) {
        r.ok = IsUtf8(text);
        if (r.ok) r.text = text;
        else r.unmappable = "(bytes that are not UTF-8)";
        return r;
    }
    TOutConverter conv(Declared);
    r.read = labelRead(lowerLabel(Declared));
    if (!conv.open()) {
        // Plain ASCII needs no converter, whatever the set (the sets that
        // are not ASCII-based all have one).
        r.known = false;
        r.ok = isAscii(text);
        if (r.ok) r.text = text;
        return r;
    }
    std::string out;
    r.ok = conv.convert(text, out, &r.unmappable);
    if (r.ok) r.text = std::move(out);
    return r;
}

namespace {

// Bytes in the set Label as UTF-8; none when the set is unknown here or
// the bytes are not its text.
std::optional<std::string> wordText(const std::string& bytes, const std::string& label) {
    const std::string converter = CharsetConverterName(label);
    if (converter.empty()) return std::nullopt;
    if (isUtf8Converter(converter) || rtl::SameText(converter, "us-ascii")) {
        if (!IsUtf8(bytes)) return std::nullopt;
        return bytes;
    }
    const iconv_t cd = ::iconv_open("UTF-8", converter.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(bytes.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(bytes.data());
    size_t left = bytes.size(), room = out.size();
    char* dst = out.data();
    const bool ok = ::iconv(cd, &src, &left, &dst, &room) != static_cast<size_t>(-1) &&
                    ::iconv(cd, nullptr, nullptr, &dst, &room) != static_cast<size_t>(-1);
    ::iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - room);
    return out;
}

// The encoded word at At: its set (without a language), its bytes and
// where the text goes on after it; false when At starts none.
bool headerWord(std::string_view text, size_t at, std::string& label, std::string& bytes, size_t& next) {
    const size_t q1 = text.find('?', at + 2);
    if (q1 == std::string_view::npos || q1 == at + 2 || q1 + 2 >= text.size() || text[q1 + 2] != '?') return false;
    label = std::string(text.substr(at + 2, q1 - at - 2));
    if (label.find_first_of(" \t\r\n\"") != std::string::npos) return false;
    label = label.substr(0, label.find('*'));
    const char enc = static_cast<char>(text[q1 + 1] | 0x20);
    const size_t end = text.find("?=", q1 + 3);
    if ((enc != 'b' && enc != 'q') || end == std::string_view::npos) return false;
    const std::string_view payload = text.substr(q1 + 3, end - q1 - 3);
    if (payload.find_first_of("? \t\r\n") != std::string_view::npos) return false;
    bytes.clear();
    if (enc == 'b') {
        if (payload.size() % 4 != 0) return false;
        bytes = Base64Decode(payload);
    } else {
        for (size_t i = 0; i < payload.size(); ++i) {
            if (payload[i] == '_') {
                bytes += ' ';
            } else if (payload[i] == '=') {
                const int hi = i + 2 < payload.size() ? hexValue(payload[i + 1]) : -1;
                const int lo = hi >= 0 ? hexValue(payload[i + 2]) : -1;
                if (lo < 0) return false;
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                bytes += payload[i];
            }
        }
    }
    next = end + 2;
    return true;
}

}  // namespace

std::string DecodeHeaderWords(std::string_view Text) {
    // The text as runs: plain text, and groups of encoded words of one set
    // with only blanks between them (a character may be split between two).
    struct TRun {
        size_t from, to;  // in Text
        std::string label, bytes;
        bool words = false;
    };
    std::vector<TRun> runs;
    size_t pos = 0;
    while (pos < Text.size()) {
        std::string label, bytes;
        size_t next = 0, at = Text.find("=?", pos);
        while (at != std::string_view::npos && !headerWord(Text, at, label, bytes, next)) at = Text.find("=?", at + 1);
        if (at == std::string_view::npos) at = next = Text.size();
        const std::string_view between = Text.substr(pos, at - pos);
        // Blanks between two words are no text.
        const bool blanksAfterWord = !runs.empty() && runs.back().words && at < Text.size() &&
                                     between.find_first_not_of(" \t\r\n") == std::string_view::npos;
        if (blanksAfterWord && rtl::SameText(runs.back().label, label)) {
            runs.back().to = next;
            runs.back().bytes += bytes;
        } else {
            if (!between.empty() && !blanksAfterWord) runs.push_back({pos, at, {}, {}, false});
            if (at < Text.size()) runs.push_back({at, next, label, bytes, true});
        }
        pos = next;
    }
    std::string out;
    for (const TRun& r : runs) {
        const std::optional<std::string> decoded = r.words ? wordText(r.bytes, r.label) : std::nullopt;
        out += decoded ? *decoded : std::string(Text.substr(r.from, r.to - r.from));
    }
    return out;
}

// ---- Header values and MIME parameters ----

const TSysCharSet& PhraseSpecials() {
    // Everything but letters, digits and the few signs an encoded word may
    // carry plainly in a phrase.
    static const TSysCharSet set("\"#$%&'(),.:;<>@[\\]^`{|}~");
    return set;
}

bool HeaderNeedsEncoding(std::string_view Text) {
    return NeedsEncoding(Text) || Text.find("=?") != std::string_view::npos ||
           Text.find_first_of("\r\n") != std::string_view::npos;
}

std::vector<std::string> EncodeHeaderWords(std::string_view Text, std::string_view CharSet, char EncType,
                                           const TSysCharSet& Specials, size_t MaxWord) {
    if (EncType != 'B' && EncType != 'Q')
        throw rtl::Exception(std::string("Function 'EncodeHeaderWords', invalid EncType: ") + EncType);
    const THeaderSet set = headerSet(Text, CharSet);
    TOutConverter conv(set.declared);
    const std::string prefix = "=?" + set.label + "?" + EncType + "?";
    std::string bytes;
    auto encode = [&](std::string_view run) {
        if (conv.open()) conv.convert(run, bytes);
        else bytes.assign(run);
        return prefix + (EncType == 'B' ? Base64Encode(bytes) : qWord(bytes, Specials)) + "?=";
    };
    // Runs of whole characters, each as long as its word fits (and at
    // least one character, whatever the set's name takes).
    std::vector<std::string> words;
    const std::string_view src = set.source;
    size_t start = 0;
    std::string word;
    for (size_t i = 0; i < src.size();) {
        const size_t n = set.utf8 ? static_cast<size_t>(Utf8CharLength(src, i)) : 1;
        std::string longer = encode(src.substr(start, i + n - start));
        if (longer.size() > MaxWord && i > start) {
            words.push_back(std::move(word));
            start = i;
            word = encode(src.substr(i, n));
        } else {
            word = std::move(longer);
        }
        i += n;
    }
    if (start < src.size()) words.push_back(std::move(word));
    return words;
}

std::string HeaderText(std::string_view Text, std::string_view CharSet, char EncType, const TSysCharSet& Specials,
                       size_t MaxWord) {
    if (!HeaderNeedsEncoding(Text)) return std::string(Text);
    std::string out;
    for (const std::string& w : EncodeHeaderWords(Text, CharSet, EncType, Specials, MaxWord))
        out += (out.empty() ? "" : " ") + w;
    return out;
}

std::vector<std::string> MimeParameter(std::string_view Name, std::string_view Value, std::string_view CharSet,
                                       char EncType) {
    const std::string name(Name);
    const bool printable = !HeaderNeedsEncoding(Value) && Value.find('\t') == std::string_view::npos;
    if (printable && Value.find_first_of("\"\\") == std::string_view::npos &&
        Name.size() + Value.size() + 4 <= kParamRoom)
        return {name + "=\"" + std::string(Value) + "\""};

    // RFC 2231: the set's bytes, every one that is not a plain token
    // character as %XX, cut into numbered pieces (never inside an escape,
    // nor inside a UTF-8 character) when the whole does not fit a line.
    const THeaderSet set = headerSet(Value, CharSet);
    std::string bytes = set.source;
    if (!set.declared.empty()) TOutConverter(set.declared).convert(set.source, bytes);
    static const TSysCharSet attributeChars(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$&+-.^_`|~");
    std::vector<std::string> units;
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        std::string unit = attributeChars.Has(b) ? std::string(1, c)
                                                 : std::string{'%', kHexDigits[b >> 4], kHexDigits[b & 0x0F]};
        // A UTF-8 continuation byte stays with the character it belongs to.
        if (set.label == "utf-8" && (b & 0xC0) == 0x80 && !units.empty()) units.back() += unit;
        else units.push_back(std::move(unit));
    }
    const std::string head = set.label + "''";
    std::vector<std::string> params;
    std::string whole = head;
    for (const auto& u : units) whole += u;
    if (name.size() + 2 + whole.size() <= kParamRoom) {
        params.push_back(name + "*=" + whole);
    } else {
        std::string piece = head;
        auto close = [&] {
            params.push_back(name + "*" + rtl::IntToStr(static_cast<int>(params.size())) + "*=" + piece);
            piece.clear();
        };
        for (const auto& u : units) {
            const size_t label = name.size() + 6;  // name*NN*=
            if (!piece.empty() && label + piece.size() + u.size() > kParamRoom) close();
            piece += u;
        }
        if (!piece.empty()) close();
    }

    // The plain form for readers that know no RFC 2231.
    std::string plain;
    if (printable) {
        for (char c : Value) {
            if (c == '"' || c == '\\') plain += '\\';
            plain += c;
        }
    } else {
        // Words short enough that the first fits its line beside the name.
        const size_t room = kFoldColumn - std::min(kFoldColumn / 2, name.size() + 6);
        for (const std::string& w : EncodeHeaderWords(Value, CharSet, EncType, PhraseSpecials(), room))
            plain += (plain.empty() ? "" : " ") + w;
    }
    params.push_back(name + "=\"" + plain + "\"");
    return params;
}

namespace {

bool isWsp(char c) { return c == ' ' || c == '\t'; }

// One physical line folded. The first line of a header keeps its name and
// the value's first word together: a reader may keep the blank of a break
// between them as part of the value.
std::string foldPiece(std::string_view p, size_t maxCol, bool first) {
    if (p.size() <= maxCol) return std::string(p);
    // Whether each position lies inside a quoted string.
    std::vector<bool> quoted(p.size());
    bool inQuote = false;
    for (size_t i = 0; i < p.size(); ++i) {
        quoted[i] = inQuote;
        if (inQuote && p[i] == '\\') {
            if (i + 1 < p.size()) quoted[++i] = true;
        } else if (p[i] == '"') {
            inQuote = !inQuote;
        }
    }
    size_t lastWord = p.size();
    while (lastWord > 0 && isWsp(p[lastWord - 1])) --lastWord;
    size_t minBreak = 1;
    if (first) {
        size_t i = p.find(':');
        i = i == std::string_view::npos ? 0 : i + 1;
        while (i < p.size() && isWsp(p[i])) ++i;
        while (i < p.size() && !isWsp(p[i])) ++i;
        minBreak = i;
    }
    std::string out;
    size_t start = 0;
    while (p.size() - start > maxCol) {
        size_t outside = std::string_view::npos, inside = std::string_view::npos, beyond = std::string_view::npos;
        bool text = false;  // the line so far holds more than blanks
        for (size_t i = start; i < lastWord; ++i) {
            if (!isWsp(p[i])) {
                text = true;
                continue;
            }
            if (!text || i < minBreak) continue;
            if (i - start > maxCol) {
                beyond = i;
                break;
            }
            (quoted[i] ? inside : outside) = i;
        }
        const size_t at = outside != std::string_view::npos  ? outside
                          : inside != std::string_view::npos ? inside
                                                             : beyond;
        if (at == std::string_view::npos) break;
        out.append(p.substr(start, at - start)).append("\r\n");
        start = at;
    }
    out.append(p.substr(start));
    return out;
}

}  // namespace

std::string FoldHeader(std::string_view Line, size_t MaxCol) {
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t crlf = Line.find("\r\n", start);
        const std::string_view piece = Line.substr(start, crlf == std::string_view::npos ? std::string_view::npos : crlf - start);
        out += foldPiece(piece, MaxCol, start == 0);
        if (crlf == std::string_view::npos) break;
        out += "\r\n";
        start = crlf + 2;
    }
    return out;
}

bool HeaderLineSafe(std::string_view Line) {
    constexpr size_t kMaxLine = 998;
    size_t lineStart = 0;
    for (size_t i = 0; i < Line.size(); ++i) {
        const char c = Line[i];
        if (c == '\0' || c == '\n') return false;
        if (c != '\r') continue;
        if (i - lineStart > kMaxLine) return false;
        if (i + 2 >= Line.size() || Line[i + 1] != '\n' || !isWsp(Line[i + 2])) return false;
        // A continuation of blanks alone would read as the header's end.
        size_t j = i + 2;
        while (j < Line.size() && isWsp(Line[j])) ++j;
        if (j == Line.size() || Line[j] == '\r') return false;
        lineStart = i + 2;
        ++i;
    }
    return Line.size() - lineStart <= kMaxLine;
}

// ---- Small helpers ----

bool NeedsEncoding(std::string_view S) {
    return std::any_of(S.begin(), S.end(), [](char ch) {
        const auto c = static_cast<uint8_t>(ch);
        return !isPrintableAscii(c) && c != '\t' && c != '\n' && c != '\r';
    });
}

bool NeedsEncodingPChar(const char* S) { return S != nullptr && NeedsEncoding(std::string_view(S)); }

void DotEscape(std::string& S) {
    std::string out;
    out.reserve(S.size() + S.size() / 16 + 1);
    if (!S.empty() && S[0] == '.') out += '.';
    size_t i = 0;
    while (i < S.size()) {
        const size_t crlf = S.find("\r\n.", i);
        if (crlf == std::string::npos) {
            out.append(S, i, std::string::npos);
            break;
        }
        out.append(S, i, crlf + 2 - i);
        out += '.';
        i = crlf + 2;
    }
    S = std::move(out);
}

namespace {

// The type the desktop's MIME database (shared-mime-info, as mail programs
// of the desktop read it) gives a file by its name and, where its bytes
// are given, by them. A desktop's own subtype ("x-") goes as the standard
// type it is a kind of, where it has one ("text/x-readme" as text/plain).
std::string desktopType(std::string_view name, QIODevice* bytes) {
    static const QMimeDatabase db;
    const QString file = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    QMimeType type = bytes ? db.mimeTypeForFileNameAndData(file, bytes) : db.mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    // An empty file says nothing but its name.
    if (type.name() == "application/x-zerosize") type = db.mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return "application/octet-stream";
    if (type.name().section('/', 1).startsWith("x-"))
        for (const QString& kind : type.allAncestors())
            if (!kind.section('/', 1).startsWith("x-") && kind != "application/octet-stream")
                return kind.toStdString();
    return type.name().toStdString();
}

}  // namespace

std::string FilenameToContentType(std::string_view FileName) { return desktopType(FileName, nullptr); }

std::optional<std::vector<std::string>> MessageLines(std::string_view Bytes) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < Bytes.size()) {
        size_t end = Bytes.find('\n', at);
        const size_t next = end == std::string_view::npos ? Bytes.size() : end + 1;
        if (end == std::string_view::npos) end = Bytes.size();
        if (end > at && Bytes[end - 1] == '\r') --end;
        const std::string_view line = Bytes.substr(at, end - at);
        // Seven-bit lines a server takes as they are: no NUL, no bare CR,
        // none longer than the 998 characters a line may hold.
        if (line.size() > 998) return std::nullopt;
        for (const char c : line)
            if (c == '\0' || c == '\r' || static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        lines.emplace_back(line);
        at = next;
    }
    // A message starts with a header field.
    if (lines.empty()) return std::nullopt;
    const size_t colon = lines[0].find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    for (size_t k = 0; k < colon; ++k)
        if (lines[0][k] <= ' ' || lines[0][k] > '~') return std::nullopt;
    return lines;
}

std::string ContentTypeOfFile(const std::string& Path, std::string_view Name) {
    QFile file(QString::fromStdString(Path));
    if (!file.open(QIODevice::ReadOnly)) return desktopType(Name, nullptr);
    const std::string type = desktopType(Name, &file);
    // A message travels as one only in seven-bit lines (it may not be
    // encoded): one that cannot goes as bytes.
    if (type == "message/rfc822") {
        std::string bytes;
        rtl::TFileFailure why;
        if (!rtl::ReadRegularFile(Path, bytes, why) || !MessageLines(bytes)) return "application/octet-stream";
    }
    return type;
}

}  // namespace mail
