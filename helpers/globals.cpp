// Library globals, waits, the user's formats, start-up and exit.
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "helpers/internal.h"
#include "helpers/kwutil.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/pump.h"

namespace helpers {

// Shared by the whole library and not locked; utilinit sets most of these back to their starting
// values, and utilexit clears the strings again.
std::string lastmatch;
int32_t matchpos = 0;
int32_t matchend = 0;
bool reerrflag = false;
bool fieldquoted = false;
const std::string defaultkey = "Kq7w!zPm3#tR9v&Lx2(Hb5^nDe8%";
std::string defkey = defaultkey;
std::string sendcharset = "iso-8859-1";
std::string sendresult, sendreply, sendreceipt, sendctypes, sendnames, sendpicturenames;
std::string sendchecked = "|";
std::string homedir;
bool edfrozen = false;
rtl::TStringList worklist1, worklist2, worklist3, worklist4;
int32_t replcount = 0;
TFormatSettings formatsettings;

namespace {

// Default-constructed, so every run draws the same sequence until seedrand seeds it.
std::mt19937& generator() {
    static std::mt19937 g;
    return g;
}

// One strftime conversion in the class library's notation. Two-digit years
// are written with four digits: they are read back wrongly otherwise.
std::string convertSpec(char c) {
    // Each conversion letter becomes the class library's notation, e.g. 'Y' gives "yyyy" and 'M'
    // gives "nn". A letter not listed gives "", which drops that conversion from the result.
    switch (c) {
        case 'd': return "dd";
        case 'e': return "d";
        case 'm': return "mm";
        case 'y': case 'Y': case 'C': return "yyyy";
        case 'b': case 'h': return "mmm";
        case 'B': return "mmmm";
        case 'a': return "ddd";
        case 'A': return "dddd";
        case 'H': case 'I': case 'k': case 'l': return "hh";
        case 'M': return "nn";
        case 'S': return "ss";
        case 'p': case 'P': return "AM/PM";
        case 'T': return "hh:nn:ss";
        case 'R': return "hh:nn";
        case 'D': return "mm/dd/yyyy";
        case 'F': return "yyyy-mm-dd";
        case 'r': return "hh:nn:ss AM/PM";
        case 'n': case 't': return " ";
        case '%': return "%";
        default: return "";
    }
}

// A strftime format turned into the class library's, literal letters quoted.
std::string fromStrftime(std::string_view f) {
    std::string r;
    for (size_t i = 0; i < f.size(); ++i) {
        const char c = f[i];
        // Modifier characters (E, O, -, _, 0) are skipped before the conversion letter, so "%Od"
        // gives "dd". A '%' that is the last character goes over as a literal. Example: "%d.%m.%Y"
        // becomes "dd.mm.yyyy", while a plain "h" becomes "'h'".
        if (c == '%' && i + 1 < f.size()) {
            size_t j = i + 1;
            while (j < f.size() && (f[j] == 'E' || f[j] == 'O' || f[j] == '-' || f[j] == '_' || f[j] == '0'))
                ++j;
            if (j < f.size()) r += convertSpec(f[j]);
            i = j;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '"') {
            r += '\'';
            r += c;
            r += '\'';
        } else {
            r += c;
        }
    }
    return r;
}

}  // namespace

// Pumps in slices of at most 1000 ms and processes messages after each one; 2500 ms runs as 1000,
// 1000 and 500. Zero or a negative wait does nothing.
void waitpump(int32_t ms) {
    while (ms > 0) {
        win::PumpFor(std::min(ms, 1000));
        ms -= 1000;
        win::ProcessMessages();
    }
}

// Works in place on 25 words over 24 rounds. Each round XORs every column with its neighbours'
// parities, rotates and moves words by the rotc and piln tables, combines each row of five
// nonlinearly, then XORs that round's constant into word 0.
void keccakf(uint64_t st[25]) {
    static const uint64_t rc[24] = {
        0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
        0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
        0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
        0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
        0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
        0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
    static const int rotc[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14,
                                 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
    static const int piln[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                                 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};
    // Every shift count in use lies from 1 to 63, so neither shift is by 64 bits.
    auto rotl = [](uint64_t x, int n) { return (x << n) | (x >> (64 - n)); };
    for (int round = 0; round < 24; ++round) {
        uint64_t bc[5];
        for (int i = 0; i < 5; ++i) bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
        for (int i = 0; i < 5; ++i) {
            const uint64_t t = bc[(i + 4) % 5] ^ rotl(bc[(i + 1) % 5], 1);
            for (int j = 0; j < 25; j += 5) st[j + i] ^= t;
        }
        uint64_t t = st[1];
        for (int i = 0; i < 24; ++i) {
            const int j = piln[i];
            const uint64_t keep = st[j];
            st[j] = rotl(t, rotc[i]);
            t = keep;
        }
        for (int j = 0; j < 25; j += 5) {
            for (int i = 0; i < 5; ++i) bc[i] = st[j + i];
            for (int i = 0; i < 5; ++i) st[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
        }
        st[0] ^= rc[round];
    }
}

// Starts from a default TFormatSettings and replaces a field only when the locale gives a
// non-empty value.
TFormatSettings localeformats() {
    TFormatSettings fs;
    // Asked without changing the process locale: number conversions elsewhere
    // rely on the C one.
    locale_t loc = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (!loc) return fs;
    const std::string radix = ::nl_langinfo_l(RADIXCHAR, loc);
    const std::string thousands = ::nl_langinfo_l(THOUSEP, loc);
    const std::string date = fromStrftime(::nl_langinfo_l(D_FMT, loc));
    const std::string time = fromStrftime(::nl_langinfo_l(T_FMT, loc));
    ::freelocale(loc);
    if (!radix.empty()) fs.DecimalSeparator = radix;
    // A thousands separator equal to the radix is skipped, so the two separators never match.
    if (!thousands.empty() && thousands != radix) fs.ThousandSeparator = thousands;
    if (!date.empty()) fs.ShortDateFormat = date;
    if (!time.empty()) fs.LongTimeFormat = time;
    return fs;
}

void seedrand() {
    // The fraction of the day is scaled to up to nine digits, and those digits are reversed so the
    // fast-changing ones lead. For example, a fraction of 0.123456789 gives 123456789, which seeds
    // as 987654321. The result always fits in 32 bits.
    const auto v = static_cast<int32_t>(fracpart(rtl::Now()) * 1000000000.0L);
    std::string digits = rtl::IntToStr(v);
    std::reverse(digits.begin(), digits.end());
    generator().seed(static_cast<uint32_t>(rtl::StrToInt64Def(digits, 0)));
}

int32_t randomint(int32_t n) {
    // Below 1 gives 0. Otherwise the result is the generator's output modulo n, in 0..n-1.
    if (n < 1) return 0;
    return static_cast<int32_t>(generator()() % static_cast<uint32_t>(n));
}

void screeninit() {
    formatsettings = localeformats();
    seedrand();
}

void utilinit() {
    lastmatch.clear();
    defkey = defaultkey;
    sendcharset = "iso-8859-1";
    sendresult.clear();
    sendreply.clear();
    sendreceipt.clear();
    sendctypes.clear();
    sendnames.clear();
    sendpicturenames.clear();
    sendchecked = "|";
    homedir.clear();
    // errlog builds its log file's path from homedir.
    homedir = findhomedir(false);
    for (auto* l : {&worklist1, &worklist2, &worklist3, &worklist4}) l->Clear();
    screeninit();
}

// Clears the detail caches and the message strings. Unlike utilinit, it leaves defkey,
// sendcharset, sendchecked, the work lists and formatsettings as they are.
void utilexit() {
    detail::resetpatterns();
    detail::resetpaths();
    detail::resetsystem();
    detail::resetcodepages();
    detail::resetautolink();
    homedir.clear();
    lastmatch.clear();
    sendresult.clear();
    sendreply.clear();
    sendreceipt.clear();
    sendctypes.clear();
    sendnames.clear();
    sendpicturenames.clear();
}

}  // namespace helpers
