#pragma once
// The archiver's locale comparisons and the byte tables built once at
// start-up. Texts are UTF-8; the comparisons follow the process's
// collation (LC_COLLATE) and case rules (LC_CTYPE), so in the "C" locale
// they are plain code-point orders.
#include <array>
#include <cstdint>
#include <string_view>

namespace zip {

// Below, equal to or above 0, as the collation orders S1 and S2: case
// counts (Str), or not (Text); the ...L forms look at the first MaxLen
// characters (code points) only. Bytes that are not UTF-8 order after
// every character, by value.
int Q_AnsiPCompStr(std::string_view s1, std::string_view s2);
int Q_AnsiCompStrL(std::string_view s1, std::string_view s2, size_t maxLen);
int Q_AnsiPCompText(std::string_view s1, std::string_view s2);
int Q_AnsiCompTextL(std::string_view s1, std::string_view s2, size_t maxLen);

// Never implemented: each raises rtl::Exception "Not implemented N"
// (40, 41, 42, 43, 45 and 46). Nothing in the program calls them.
[[noreturn]] int Q_PCompStr(std::string_view s1, std::string_view s2);
[[noreturn]] int Q_CompStrL(std::string_view s1, std::string_view s2, size_t maxLen);
[[noreturn]] int Q_PCompText(std::string_view s1, std::string_view s2);
[[noreturn]] int Q_CompTextL(std::string_view s1, std::string_view s2, size_t maxLen);
[[noreturn]] void Q_PStrToAnsi(char* s);
[[noreturn]] void Q_PStrToOem(char* s);

// The byte tables, built once (on first use) in the locale of that moment:
// each byte's rank among the 256 one-byte strings under strcoll; whether
// the ranks are a permutation of 0-255; and, when they are, the byte of
// each rank and the upper- and lower-case tables in ranks. Otherwise the
// tables hold the identity and toupper/tolower of each byte.
struct TAvSortTables {
    std::array<uint8_t, 256> Sort{}, Inverse{}, Upper{}, Lower{};
    bool Permutation = false;
};
const TAvSortTables& AvSortTables();

}  // namespace zip
