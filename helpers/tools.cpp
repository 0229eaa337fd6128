// Speech markup, reading mail dates, file sniffing, accent folding and CSV fields.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "helpers/internal.h"
#include "helpers/kwutil.h"
#include "platform/rtl/sysutils.h"

namespace helpers {

namespace {

bool isdigitc(char c) { return c >= '0' && c <= '9'; }

// h:n, h:n:s or h:n:s.z; the empty text is midnight.
bool readtime(const std::string& text, TDateTime& out) {
    // Out is zeroed before any check, so the empty text returns true with midnight.
    out = 0;
    if (text.empty()) return true;
    int parts[4] = {0, 0, 0, 0};
    int count = 0;
    size_t i = 0;
    // Up to four numbers are read, each of one to four digits. Example: "9:05:30.250" gives 9, 5,
    // 30 and 250, while "12:" fails because no digit follows the colon.
    while (count < 4) {
        const size_t start = i;
        int v = 0;
        while (i < text.size() && isdigitc(text[i]) && i - start < 4) v = v * 10 + (text[i++] - '0');
        if (i == start) return false;
        parts[count++] = v;
        if (i == text.size()) break;
        const char sep = text[i++];
        // ':' is allowed only after the first and second numbers and '.' only after the third, so
        // "1.2" and "1:2:3:4" are both rejected.
        if (!(sep == ':' && count < 3) && !(sep == '.' && count == 3)) return false;
    }
    // An hour alone, with no minutes, is refused.
    if (count < 2 || i != text.size()) return false;
    int ms = parts[3];
    // Milliseconds above 999 are capped rather than refused, so ".4567" becomes 999. The ranges of
    // hour, minute and second are left to TryEncodeTime.
    return rtl::TryEncodeTime(parts[0], parts[1], parts[2], std::min(ms, 999), out);
}

struct Signature {
    std::string_view bytes;
    std::string_view extra;  // must stand at offset 8 as well
    const char* ext;
};

using namespace std::string_view_literals;
// Entries are tried in order and the first match wins. A signature with an extra test must
// therefore stand before an entry with the same leading bytes, as the two RIFF entries do.
const Signature kSignatures[] = {
    {"BM"sv, ""sv, "bmp"},
    {"MZ"sv, ""sv, "exe"},
    {"PK\x03\x04"sv, ""sv, "zip"},
    {"RIFF"sv, "AVI"sv, "avi"},
    {"RIFF"sv, ""sv, "wav"},
    {"MThd"sv, ""sv, "mid"},
    {"\x89PNG"sv, ""sv, "png"},
    {"\x00\x00\x01\xBA"sv, ""sv, "mpg"},
    {"\x60\xEA"sv, ""sv, "arj"},
    {"\x05\x00"sv, ""sv, "cpd"},
    {"\x06\x00"sv, ""sv, "cpd"},
    {"GIF"sv, ""sv, "gif"},
    {"\x00\x01\x00\x00"sv, ""sv, "mdb"},
    {"\x00\x00\x01\x00"sv, ""sv, "ico"},
    {"\x01\x00\x00\x00"sv, ""sv, "emf"},
    {"\xFF\xD8\xFF"sv, ""sv, "jpg"},
    {"{\\rt"sv, ""sv, "rtf"},
    {"BEGIN:VCALENDAR"sv, ""sv, "ics"},
    {"%PDF"sv, ""sv, "pdf"},
};

// What the accented letters U+00C0 to U+00FF fold to.
constexpr std::string_view kFolded = "AAAAAAECEEEEIIIIDNOOOOOx0UUUUYPsaaaaaaeceeeeiiiiOnooooo/0uuuuypy";

size_t unitlength(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length. ASCII and the bytes 0x80 to 0xC1 count as one.
    const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
    // A sequence cut off by the end of the text, or one whose following bytes are not all 10xxxxxx
    // continuation bytes, falls back to a single byte. The caller therefore always advances by at
    // least one.
    if (n == 1 || i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// The text cut into characters: UTF-8 sequences, or single bytes where the
// text is not valid UTF-8.
std::vector<std::string_view> characters(std::string_view s) {
    std::vector<std::string_view> r;
    for (size_t i = 0; i < s.size();) {
        const size_t n = unitlength(s, i);
        r.push_back(s.substr(i, n));
        i += n;
    }
    return r;
}

// Accented Latin-1 letters, in UTF-8 or as stray single bytes, lose their accents.
std::string_view fold(std::string_view ch) {
    unsigned code = 0;
    // A two-byte sequence led by 0xC3 covers U+00C0 to U+00FF. For example, C3 A9 gives 0xC0 +
    // 0x29 = 0xE9, which is index 41 of kFolded.
    if (ch.size() == 2 && static_cast<unsigned char>(ch[0]) == 0xC3) code = 0xC0 + (static_cast<unsigned char>(ch[1]) - 0x80);
    else if (ch.size() == 1 && static_cast<unsigned char>(ch[0]) >= 0xC0) code = static_cast<unsigned char>(ch[0]);
    // ASCII and every other multi-byte character come back unchanged.
    return code >= 0xC0 ? kFolded.substr(code - 0xC0, 1) : ch;
}

bool isalnumascii(std::string_view ch) {
    // Only single-byte characters can pass, so a multi-byte character left unfolded is dropped by
    // the default filter.
    if (ch.size() != 1) return false;
    const char c = ch[0];
    return isdigitc(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string speechtag(int32_t pitch) {
    const int32_t r1 = randomint(0x7FFFFFFF);
    const int32_t r2 = randomint(0x7FFFFFFF);
    // The pitch moves by (r1 % 7) - 3, which lies from -3 to 3 for a non-negative draw, so
    // successive chunks vary around the given pitch.
    return "<PITCH ABSMIDDLE=\"" + rtl::IntToStr(pitch + (r1 % 7) - 3) + "\"><RATE ABSSPEED=\"" +
           rtl::IntToStr((r2 % 2) - 1) + "\">";
}

std::string speechmarkup(std::string_view text, int32_t chunklength, int32_t pitch) {
    // Text holding both angle brackets is taken as already marked up and returned untouched.
    if (text.find('<') != std::string_view::npos && text.find('>') != std::string_view::npos) return std::string(text);
    std::string out, chunk;
    for (const auto& field : detail::splitfields(text, " ", true)) {
        const std::string word = rtl::Trim(field);
        if (word.empty()) continue;
        chunk += word + " ";
        // A chunk closes once it grows past chunklength bytes, its trailing blank included. With
        // chunklength 10, "hello " (6 bytes) stays open and "hello world " (12 bytes) goes out as
        // one tagged chunk. A chunklength of zero or less tags every word alone.
        if (static_cast<int64_t>(chunk.size()) > chunklength) {
            out += speechtag(pitch) + rtl::Trim(chunk) + "</RATE></PITCH> ";
            chunk.clear();
        }
    }
    // The remainder gets its own tags but, unlike the chunks above, no trailing blank.
    if (!chunk.empty()) out += speechtag(pitch) + rtl::Trim(chunk) + "</RATE></PITCH>";
    return out;
}

TDateTime parsedate(std::string_view text) {
    std::string t = rtl::Trim(text);
    const long double v = txtfloat(t);
    // Text that reads as a non-zero number is taken directly as a serial date value. A zero falls
    // through to the text parse.
    if (v != 0) return static_cast<TDateTime>(v);
    const size_t digit = t.find_first_of("0123456789");
    // Everything before the first digit, such as a weekday name, is dropped.
    t = digit == std::string::npos ? std::string() : t.substr(digit);
    std::string time;
    const int p = rtl::Pos(":", t);
    // A colon past position 8 marks a time. The time text starts two characters before the colon,
    // at the hour digits, and the date text is what precedes it.
    if (p > 8) {
        time = rtl::Trim(rtl::CopyFrom(t, p - 2));
        t = rtl::Trim(rtl::Copy(t, 1, p - 3));
    }
    std::string zone;
    const size_t blank = time.find(' ');
    // Whatever follows the first blank after the time is the zone, such as "+0200".
    if (blank != std::string::npos) {
        zone = rtl::Trim(time.substr(blank + 1));
        time = rtl::Trim(time.substr(0, blank));
    }
    // The value is built from the fields read, never re-read through the
    // locale's date text.
    int y, m, d;
    TDateTime clock;
    if (!readdate(t, y, m, d) || !readtime(time, clock)) return 0;
    const int64_t z = detail::atoi64(zone);
    const int64_t az = z < 0 ? -z : z;
    // The zone is read as hhmm: +0200 gives 120 minutes, and -0530 gives 330 minutes with its sign
    // restored below.
    const int64_t minutes = (az / 100) * 60 + az % 100;
    // Subtracting the offset as a fraction of a day moves the local time to UTC, so 10:00 +0200
    // becomes 08:00.
    return rtl::EncodeDate(y, m, d) + clock - static_cast<double>(z < 0 ? -minutes : minutes) / 1440.0;
}

std::string sniffext(std::string_view data) {
    for (const auto& s : kSignatures) {
        // substr stops at the data's end, so data shorter than a signature yields a shorter view
        // that never compares equal.
        if (data.substr(0, s.bytes.size()) != s.bytes) continue;
        // The extra bytes at offset 8 are compared only when the data reaches that far. Otherwise
        // the entry is skipped.
        if (!s.extra.empty() && (data.size() < 8 + s.extra.size() || data.substr(8, s.extra.size()) != s.extra)) continue;
        return s.ext;
    }
    // Data that matches no signature, empty data included, gets "bin".
    return "bin";
}

std::string filenamesafe(std::string_view text, std::string_view replacement) {
    std::string out;
    // Text that is not UTF-8 is first passed through validutf8. Bytes of 0x80 and above survive
    // the loop, since only control bytes are tested.
    for (char c : isutf8(text) ? std::string(text) : validutf8(text)) {
        // Control characters and DEL are dropped outright. The reserved characters below are
        // replaced by replacement, which may be empty or several bytes long.
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) continue;
        if (std::string_view("/\\:*?\"<>|").find(c) == std::string_view::npos) out += c;
        else out += replacement;
    }
    return out;
}

std::string foldaccents(std::string_view text, std::string_view filter) {
    // An empty filter, or endfield, means no filter: only ASCII letters and digits survive after
    // folding.
    const bool active = !filter.empty() && filter != endfield;
    // A leading '!' turns the filter into an exclusion list, but only when something follows it.
    // The filter "!" alone keeps just '!'.
    const bool exclude = active && filter.size() >= 2 && filter[0] == '!';
    if (exclude) filter.remove_prefix(1);
    const auto allowed = characters(filter);
    auto listed = [&](std::string_view ch) { return std::find(allowed.begin(), allowed.end(), ch) != allowed.end(); };
    std::string out;
    for (const auto ch : characters(text)) {
        const std::string_view f = fold(ch);
        // The folded character is tested against the filter's characters as written, so with the
        // filter "e" both "e" and "é" yield "e".
        const bool keep = !active ? isalnumascii(f) : (exclude ? !listed(f) : listed(f));
        if (keep) out += f;
    }
    return out;
}

void quotefieldto(std::string& out, std::string_view text) {
    auto has = [text](char c) { return std::memchr(text.data(), c, text.size()) != nullptr; };
    // A lone CR breaks a line in a spreadsheet as surely as a LF.
    const bool cr = has('\r');
    // A CR, a LF or a comma causes quoting. A double quote alone does not.
    const bool quoted = cr || has('\n') || has(',');
    if (quoted) out += '"';
    // Without a CR or a double quote, nothing inside the text changes.
    if (!cr && !has('"')) {
        out.append(text);
    } else {
        // The stretches between the characters that change go over whole.
        auto next = [&text](char c, size_t from) {
            // When the character is absent, next returns text.size(), which ends the loop below
            // once both searches are used up.
            const void* at = from < text.size() ? std::memchr(text.data() + from, c, text.size() - from) : nullptr;
            return at ? static_cast<size_t>(static_cast<const char*>(at) - text.data()) : text.size();
        };
        size_t from = 0, cr = next('\r', 0), quote = next('"', 0);
        while (cr < text.size() || quote < text.size()) {
            // Each turn handles the nearer of the next CR and the next quote, and the text up to
            // it is copied in one append.
            const size_t i = std::min(cr, quote);
            out.append(text, from, i - from);
            from = i + 1;
            if (i == quote) {
                // A double quote becomes an apostrophe instead of being doubled, so a"b is written
                // a'b.
                out += '\'';
                quote = next('"', from);
            } else {
                if (i + 1 >= text.size() || text[i + 1] != '\n') out += '\r';  // CR LF becomes LF
                cr = next('\r', from);
            }
        }
        // The tail after the last CR or quote is copied whole.
        out.append(text, from, std::string_view::npos);
    }
    if (quoted) out += '"';
}

std::string quotefield(std::string_view text) {
    std::string r;
    quotefieldto(r, text);
    return r;
}

}  // namespace helpers
