// The archiver's locale comparisons and start-up tables.
#include "zip/avstrfunc.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <string>

#include "platform/rtl/exceptions.h"

namespace zip {

namespace {

// UTF-8 to wide characters; a byte that starts no valid sequence becomes a
// value past Unicode, so it orders after every character and stays apart.
std::wstring Wide(std::string_view s, size_t maxLen, bool fold) {
    // Each step decodes one sequence, and the limit counts output characters, so an invalid byte
    // uses one unit of maxLen like any character. Example: C3 A9 gives n = 2, c = 0xC3 & 0x1F = 3,
    // then 3 << 6 | 0x29 = 0xE9.
    std::wstring out;
    for (size_t i = 0; i < s.size() && out.size() < maxLen;) {
        const auto b = static_cast<unsigned char>(s[i]);
        uint32_t c = b;
        // The length comes from the lead byte's top bits: 110xxxxx gives 2, 1110xxxx gives 3 and
        // 11110xxx gives 4. A continuation byte (10xxxxxx) or 0xF8-0xFF gives 0, and 0x7F >> n
        // then keeps the lead's payload bits.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n > 1 && i + n <= s.size()) {
            c = b & (0x7F >> n);
            for (size_t k = 1; k < n && n; ++k) {
                const auto x = static_cast<unsigned char>(s[i + k]);
                // A byte that is not a continuation ends the loop through n = 0. Only the lead
                // byte is then consumed, so that byte is decoded afresh on the next step.
                if ((x & 0xC0) != 0x80) n = 0;
                else c = c << 6 | (x & 0x3F);
            }
            // Overlong forms, surrogates and values past Unicode are not characters.
            static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
            // Example: C0 80 decodes to 0, which is below least[2] = 0x80, so each of the two
            // bytes becomes a marker of its own.
            if (n && (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) n = 0;
        } else if (n > 1) {
            n = 0;
        }
        if (n == 0) {
            // Byte 0xFF becomes 0x1100FF: there is one value per byte, all of them above 0x10FFFF,
            // and none is case-folded.
            c = 0x110000u + b;
            n = 1;
        }
        wchar_t w = static_cast<wchar_t>(c);
        if (fold && c < 0x110000u) w = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(w)));
        out += w;
        i += n;
    }
    return out;
}

int Sign(int v) { return (v > 0) - (v < 0); }

int Compare(std::string_view s1, std::string_view s2, size_t maxLen, bool fold) {
    const std::wstring a = Wide(s1, maxLen, fold), b = Wide(s2, maxLen, fold);
    // wcscoll stops at a zero: texts holding one are ordered piece by piece.
    size_t i = 0, j = 0;
    for (;;) {
        const size_t ea = std::min(a.find(L'\0', i), a.size()), eb = std::min(b.find(L'\0', j), b.size());
        if (const int r = std::wcscoll(a.substr(i, ea - i).c_str(), b.substr(j, eb - j).c_str())) return Sign(r);
        // The pieces are equal and at least one text is used up: the used-up text is the smaller,
        // and two used-up texts are equal. Example: "a\0b" against "a" gives 1 - 0 = 1.
        if (ea == a.size() || eb == b.size()) return Sign(int(ea == a.size() ? 0 : 1) - int(eb == b.size() ? 0 : 1));
        i = ea + 1;
        j = eb + 1;
    }
}

[[noreturn]] void NotImplemented(int n) { throw rtl::Exception("Not implemented " + std::to_string(n)); }

}  // namespace

int Q_AnsiPCompStr(std::string_view s1, std::string_view s2) { return Compare(s1, s2, std::string_view::npos, false); }
int Q_AnsiCompStrL(std::string_view s1, std::string_view s2, size_t maxLen) { return Compare(s1, s2, maxLen, false); }
int Q_AnsiPCompText(std::string_view s1, std::string_view s2) { return Compare(s1, s2, std::string_view::npos, true); }
int Q_AnsiCompTextL(std::string_view s1, std::string_view s2, size_t maxLen) { return Compare(s1, s2, maxLen, true); }

int Q_PCompStr(std::string_view, std::string_view) { NotImplemented(40); }
int Q_CompStrL(std::string_view, std::string_view, size_t) { NotImplemented(41); }
int Q_PCompText(std::string_view, std::string_view) { NotImplemented(42); }
int Q_CompTextL(std::string_view, std::string_view, size_t) { NotImplemented(43); }
void Q_PStrToAnsi(char*) { NotImplemented(45); }
void Q_PStrToOem(char*) { NotImplemented(46); }

const TAvSortTables& AvSortTables() {
    // The tables are a function-local static, built once on the first call under the locale in
    // force at that moment; later locale changes leave them as they are.
    static const TAvSortTables tables = [] {
        TAvSortTables t;
        char one[256][2] = {};
        for (int b = 0; b < 256; ++b) one[b][0] = static_cast<char>(b);
        bool seen[256] = {};
        t.Permutation = true;
        for (int b = 0; b < 256; ++b) {
            int below = 0;
            // A byte's rank is the number of one-byte strings that collate strictly below it. In
            // the C locale strcoll orders by unsigned byte value, so every byte ranks as itself.
            for (int c = 0; c < 256; ++c) below += std::strcoll(one[c], one[b]) < 0;
            t.Sort[b] = static_cast<uint8_t>(std::min(below, 255));
            // Two bytes that collate equal get the same rank; seen[] catches the repeat, and the
            // tables then fall back to byte order.
            t.Permutation = t.Permutation && below < 256 && !seen[below];
            if (below < 256) seen[below] = true;
        }
        for (int b = 0; b < 256; ++b) {
            if (t.Permutation) {
                t.Inverse[t.Sort[b]] = static_cast<uint8_t>(b);
                t.Upper[t.Sort[b]] = t.Sort[static_cast<uint8_t>(std::toupper(b))];
                t.Lower[t.Sort[b]] = t.Sort[static_cast<uint8_t>(std::tolower(b))];
            } else {
                // Ranks that are not a permutation cannot be inverted, so Sort is reset to the
                // identity as well.
                t.Sort[b] = t.Inverse[b] = static_cast<uint8_t>(b);
                t.Upper[b] = static_cast<uint8_t>(std::toupper(b));
                t.Lower[b] = static_cast<uint8_t>(std::tolower(b));
            }
        }
        return t;
    }();
    return tables;
}

}  // namespace zip
