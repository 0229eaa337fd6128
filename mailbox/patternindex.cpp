#include "mailbox/patternindex.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace mailbox {

namespace {

constexpr char kBeyond = '\x80';

// The well-formed UTF-8 character at I (no overlong forms, surrogates or
// code points past U+10FFFF, as the pattern matcher has it): its length,
// 0 when none starts there.
size_t utf8At(std::string_view t, size_t i, uint32_t& cp) {
    const auto c = static_cast<unsigned char>(t[i]);
    const size_t n = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n == 0 || i + n > t.size()) return 0;
    cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(t[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

char foldAscii(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// The matcher takes these for "k" and "s" in any case; every other
// character beyond ASCII is equal, in any case, only to others beyond it.
char foldBeyond(uint32_t cp) { return cp == 0x212A ? 'k' : cp == 0x17F ? 's' : kBeyond; }

}  // namespace

void FoldText(std::string_view text, TFoldedText& out) {
    out.chars.resize(text.size());
    out.bytes = text.size();
    out.perByte = false;
    out.ascii = true;
    char* to = out.chars.data();
    size_t line = 0, longest = 0;
    for (size_t i = 0; i < text.size();) {
        // Eight ASCII characters at a time, the capitals among them made
        // small, the line breaks among them found exactly.
        if (i + 8 <= text.size()) {
            uint64_t x;
            std::memcpy(&x, text.data() + i, 8);
            constexpr uint64_t kHigh = 0x8080808080808080ull, kLow = 0x7F7F7F7F7F7F7F7Full,
                               kOnes = 0x0101010101010101ull;
            if (!(x & kHigh)) {
                const uint64_t fromA = x + kOnes * (0x80 - 'A'), pastZ = x + kOnes * (0x80 - 'Z' - 1);
                const uint64_t folded = x | (((fromA & ~pastZ) & kHigh) >> 2);
                std::memcpy(to, &folded, 8);
                // A byte's high bit set where it is CR or LF.
                const uint64_t cr = x ^ (kOnes * '\r'), lf = x ^ (kOnes * '\n');
                uint64_t breaks = ~(((cr & kLow) + kLow) | cr | kLow) | ~(((lf & kLow) + kLow) | lf | kLow);
                size_t from = 0;
                while (breaks) {
                    const size_t at = static_cast<size_t>(__builtin_ctzll(breaks)) / 8;
                    longest = std::max(longest, line + at - from);
                    line = 0;
                    from = at + 1;
                    breaks &= breaks - 1;
                }
                line += 8 - from;
                longest = std::max(longest, line);
                to += 8;
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            *to++ = foldAscii(c);
            line = (c == '\r' || c == '\n') ? 0 : line + 1;
            longest = std::max(longest, line);
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const size_t n = utf8At(text, i, cp);
        out.ascii = false;
        if (n == 0) {
            out.perByte = true;
            break;
        }
        *to++ = foldBeyond(cp);
        line += n;
        longest = std::max(longest, line);
        i += n;
    }
    if (out.perByte) {
        to = out.chars.data();
        line = longest = 0;
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            *to++ = c < 0x80 ? foldAscii(c) : kBeyond;
            line = (c == '\r' || c == '\n') ? 0 : line + 1;
            longest = std::max(longest, line);
        }
    }
    out.chars.resize(static_cast<size_t>(to - out.chars.data()));
    out.longestLine = longest;
}

std::string FoldLiteral(std::string_view utf8) {
    TFoldedText f;
    FoldText(utf8, f);
    return std::move(f.chars);
}

namespace {

bool beyondAscii(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// How much a literal narrows the texts it is found in: a common letter,
// punctuation, a character beyond ASCII (read as one byte for all of them)
// and a gap count less than a rare letter or a digit.
double worth(std::string_view folded) {
    double w = 0;
    for (const char c : folded) {
        if (c == kGap) w += 0.2;
        else if (c == kBeyond) w += 0.25;
        else if (std::string_view("etaoinsrhldcum").find(c) != std::string_view::npos) w += 0.7;
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) w += 1;
        else w += 0.5;
    }
    return w;
}

using TSet = std::vector<std::string>;

// A set is worth its least string, less for every string more to find.
double worth(const TSet& set) {
    double w = set.empty() ? 0 : 1e300;
    for (const std::string& s : set) w = std::min(w, worth(s));
    return set.size() > 1 ? w - 0.5 * std::log2(static_cast<double>(set.size())) : w;
}

constexpr size_t kExactStrings = 16;  // kept as a set of whole strings
constexpr size_t kNeedStrings = 64;   // one of which a text must hold

// Whether the text is UTF-8, as the matcher takes it.
bool isUtf8(std::string_view t) {
    for (size_t i = 0; i < t.size();) {
        uint32_t cp = 0;
        const size_t n = static_cast<unsigned char>(t[i]) < 0x80 ? 1 : utf8At(t, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace

TPatternNeeds WildcardNeeds(std::string_view pattern) {
    TPatternNeeds n;
    n.wildcard = true;
    // Read byte by byte by the matcher, it does not fold as the index does.
    if (!isUtf8(pattern)) {
        n.unbounded = true;
        return n;
    }
    const size_t last = pattern.find_last_not_of('*');
    std::string best;
    double bestWorth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= pattern.size(); ++i) {
        if (i < pattern.size() && pattern[i] != '*') continue;
        // Between two "*"s, "?" takes one character: one byte of the folded
        // text, which holds one for every character.
        std::string_view piece = pattern.substr(start, i - start);
        while (!piece.empty() && piece.front() == '?') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == '?') piece.remove_suffix(1);
        std::string literal = FoldLiteral(piece);
        std::replace(literal.begin(), literal.end(), '?', kGap);
        if (const double w = worth(literal); w > bestWorth) {
            bestWorth = w;
            best = std::move(literal);
            n.beyondAscii = beyondAscii(piece);
        }
        // A "*" followed by more is a run the search extends one by one; the
        // ones at the end match nothing more once all before them matched.
        if (i < pattern.size() && last != std::string_view::npos && i < last) ++n.repeats;
        start = i + 1;
    }
    if (!best.empty()) n.literals.push_back(std::move(best));
    // One piece before any "*" at the end, all of it literal ASCII: the
    // pattern is exactly its literal, case aside.
    const std::string_view body = pattern.substr(0, last == std::string_view::npos ? 0 : last + 1);
    n.literalOnly = !body.empty() && body.find_first_of("*?") == std::string_view::npos && !beyondAscii(body);
    return n;
}

namespace {

// Characters a piece may start with: ASCII ones by value, one place for
// the Kelvin sign and one for the long s (taken for "k" and "s"), and one
// for every other character beyond ASCII (none of which is taken for an
// ASCII one).
using TChars = std::bitset<131>;
constexpr size_t kKelvinChar = 128, kLongSChar = 129, kOtherChars = 130;

TChars anyChars() { return TChars().set(); }

// A character as a search without letter case takes it.
TChars charsOf(uint32_t cp) {
    TChars c;
    if (cp == 0x212A || cp == 'k' || cp == 'K') return c.set('k').set('K').set(kKelvinChar);
    if (cp == 0x17F || cp == 's' || cp == 'S') return c.set('s').set('S').set(kLongSChar);
    if (cp >= 0x80) return c.set(kOtherChars);
    c.set(cp);
    if (cp >= 'a' && cp <= 'z') c.set(cp - 32);
    if (cp >= 'A' && cp <= 'Z') c.set(cp + 32);
    return c;
}

TChars rangeOf(uint32_t from, uint32_t to) {
    TChars c;
    for (uint32_t x = from; x <= to; ++x) c |= charsOf(x);
    return c;
}

// "\d", "\w", "\s" (characters of every script are taken by them too).
TChars digits() { return rangeOf('0', '9').set(kOtherChars); }
TChars wordChars() { return rangeOf('a', 'z') | digits() | charsOf('_'); }
TChars spaces() {
    TChars c;
    for (const char x : {' ', '\t', '\n', '\v', '\f', '\r'}) c.set(static_cast<size_t>(x));
    return c.set(kOtherChars);
}

// What a piece of an expression matches, as far as the reading goes.
struct TPiece {
    std::optional<TSet> exact;  // the piece matches exactly one of these (folded)
    std::optional<TSet> need;   // a text it matches holds one of these
    // Exact ends of an inexact piece (a repeat's one repeated item): what it
    // starts and ends with, joined to the literals around it.
    std::optional<TSet> head, tail;
    bool repeats = false;   // holds a repeat of varying extent
    bool branches = false;  // holds alternatives
    bool counted = false;   // a group holding a repeat that counts
    TChars first;           // what a match of it may start with
    bool empty = false;     // it may match nothing
    // A repeat of varying extent: a search may give back repetitions, each
    // starting with one of Repeated.
    bool varies = false;
    TChars repeated;
};

std::optional<TSet> joined(const TSet& a, const TSet& b, size_t cap) {
    if (a.size() * b.size() > cap) return std::nullopt;
    TSet out;
    for (const std::string& x : a)
        for (const std::string& y : b) out.push_back(x + y);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<TSet> unite(const TSet& a, const TSet& b, size_t cap) {
    TSet out = a;
    out.insert(out.end(), b.begin(), b.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.size() > cap) return std::nullopt;
    return out;
}

// A set every string of which is worth looking for.
std::optional<TSet> asNeed(const std::optional<TSet>& s) {
    if (!s || s->empty() || s->size() > kNeedStrings) return std::nullopt;
    for (const std::string& x : *s)
        if (x.empty()) return std::nullopt;
    return s;
}

// Reads an expression as the pattern matcher compiles it (PCRE syntax, no
// extended mode). Anything it does not know ends the reading ("Bail"): the
// pattern is then tried on every text.
//
// The steps of a search grow with the repeats it may give back and try
// again: a repeat counts unless what may follow it cannot start with what
// it repeats (then giving back fails at once), or it ends the expression
// (nothing is tried after it).
class TExpressionReader {
public:
    explicit TExpressionReader(std::string_view e) : e_(e) {}

    TPatternNeeds Read() {
        TPatternNeeds n;
        const TPiece top = alternation(true);
        if (bail_ || i_ != e_.size()) {
            n.unbounded = true;
            return n;
        }
        n.unbounded = unbounded_;
        n.repeatedGroup = repeatedGroup_;
        n.repeats = repeats_;
        n.fixedRepeats = fixed_;
        n.branches = branches_;
        n.beyondAscii = beyondAscii(e_);
        std::optional<TSet> need = top.need ? top.need : asNeed(top.exact);
        if (need && worth(*need) >= 1) n.literals = *need;
        return n;
    }

private:
    bool more() const { return i_ < e_.size(); }
    char peek(size_t ahead = 0) const { return i_ + ahead < e_.size() ? e_[i_ + ahead] : '\0'; }
    static TPiece exactly(TSet s, TChars first) {
        TPiece p;
        p.exact = std::move(s);
        p.first = first;
        return p;
    }
    // Matches no character: an option, a comment; an assertion, which may
    // fail and send the search back into the repeats before it, stands for
    // any character in what follows them.
    static TPiece zeroWidth(bool assertion = false) {
        TPiece p;
        p.exact = TSet{""};
        p.empty = true;
        if (assertion) p.first = anyChars();
        return p;
    }
    static TPiece oneOf(TChars chars) {
        TPiece p;
        p.first = chars;
        return p;
    }

    TPiece alternation(bool top) {
        TPiece all = sequence(top);
        while (!bail_ && peek() == '|') {
            ++i_;
            ++branches_;
            const TPiece next = sequence(top);
            TPiece u;
            u.branches = true;
            u.repeats = all.repeats || next.repeats;
            u.first = all.first | next.first;
            u.empty = all.empty || next.empty;
            if (all.exact && next.exact) u.exact = unite(*all.exact, *next.exact, kExactStrings);
            const std::optional<TSet> a = all.need ? all.need : asNeed(all.exact);
            const std::optional<TSet> b = next.need ? next.need : asNeed(next.exact);
            if (a && b) u.need = unite(*a, *b, kNeedStrings);
            all = std::move(u);
        }
        return all;
    }

    TPiece sequence(bool top) {
        TSet run{""};
        bool allExact = true;
        std::vector<TSet> needs;
        std::vector<TPiece> items;
        TPiece seq;
        auto flush = [&] {
            if (const std::optional<TSet> n = asNeed(run)) needs.push_back(*n);
        };
        while (!bail_ && more() && peek() != '|' && peek() != ')') {
            TPiece p = quantified();
            if (bail_) break;
            seq.repeats = seq.repeats || p.repeats;
            seq.branches = seq.branches || p.branches;
            items.push_back(p);
            if (p.exact) {
                if (std::optional<TSet> j = joined(run, *p.exact, kExactStrings)) {
                    run = std::move(*j);
                } else {
                    flush();
                    run = *p.exact;
                    allExact = false;
                }
                continue;
            }
            allExact = false;
            if (p.head)
                if (const std::optional<TSet> j = joined(run, *p.head, kExactStrings))
                    if (const std::optional<TSet> n = asNeed(j)) needs.push_back(*n);
            flush();
            if (p.need) needs.push_back(*p.need);
            run = p.tail ? *p.tail : TSet{""};
        }
        flush();
        if (allExact) seq.exact = run;
        double best = 0;
        for (const TSet& n : needs)
            if (worth(n) > best) {
                best = worth(n);
                seq.need = n;
            }
        // What the sequence starts with, and its repeats that count.
        seq.empty = true;
        for (size_t k = 0; k < items.size() && seq.empty; ++k) {
            seq.first |= items[k].first;
            seq.empty = items[k].empty;
        }
        for (size_t k = 0; k < items.size(); ++k) {
            if (!items[k].varies) continue;
            TChars follow;
            bool last = true;
            for (size_t j = k + 1; j < items.size() && last; ++j) {
                follow |= items[j].first;
                last = items[j].empty;
            }
            // At the end of the expression a match is found at once; at the
            // end of a group what follows is not known here.
            if ((items[k].repeated & follow).any() || (last && !top)) ++repeats_;
        }
        return seq;
    }

    // An item and the quantifier after it.
    TPiece quantified() {
        bool group = false;
        bare_ = false;
        TPiece p = item(group);
        if (bail_) return p;
        size_t lo = 0, hi = 0;
        if (!quantifier(lo, hi)) return p;
        // Not an item of its own (an assertion, an option, a comment, the
        // end of quoting): what the quantifier takes is not read here.
        if (bare_) {
            bail_ = true;
            return {};
        }
        if (peek() == '+' || peek() == '?') ++i_;
        // A repeated group that branches, or holds a repeat that counts, can
        // split a text between its repetitions in ways without number.
        if (group && (p.counted || p.branches) && !(lo == 1 && hi == 1)) unbounded_ = true;
        if (group && lo != hi) repeatedGroup_ = true;
        TPiece q;
        q.branches = p.branches;
        q.first = p.first;
        q.empty = p.empty || lo == 0;
        if (lo == hi) {
            if (lo >= 2) ++fixed_;
            q.repeats = p.repeats;
            if (p.exact && lo <= 4) {
                TSet all{""};
                for (size_t k = 0; k < lo && all.size() <= kExactStrings; ++k) {
                    std::optional<TSet> j = joined(all, *p.exact, kExactStrings);
                    if (!j) break;
                    all = std::move(*j);
                    if (k + 1 == lo) q.exact = all;
                }
            }
            if (!q.exact && lo >= 1) {
                q.need = p.need ? p.need : asNeed(p.exact);
                q.head = q.tail = p.exact;
            }
            return q;
        }
        q.repeats = true;
        q.varies = true;
        q.repeated = p.first;
        if (lo == 0) {
            if (hi == 1 && p.exact) {
                if (std::optional<TSet> u = unite(*p.exact, TSet{""}, kExactStrings)) q.exact = u;
            }
            return q;
        }
        q.need = p.need ? p.need : asNeed(p.exact);
        q.head = q.tail = p.exact;
        return q;
    }

    // "*", "+", "?", "{n}", "{n,}", "{n,m}"; false when none follows.
    bool quantifier(size_t& lo, size_t& hi) {
        constexpr size_t kMany = SIZE_MAX;
        switch (peek()) {
        case '*': ++i_; lo = 0; hi = kMany; return true;
        case '+': ++i_; lo = 1; hi = kMany; return true;
        case '?': ++i_; lo = 0; hi = 1; return true;
        case '{': {
            size_t j = i_ + 1;
            if (!counted(j, lo, hi)) return false;
            i_ = j;
            return true;
        }
        default: return false;
        }
    }

    // A counted repeat at J ("n}", "n,}", "n,m}"), J moved past it; anything
    // else is a literal "{".
    bool counted(size_t& j, size_t& lo, size_t& hi) const {
        auto number = [&](size_t& v) {
            const size_t from = j;
            v = 0;
            // Any number of digits ("{0002}" is "{2}"); the matcher refuses
            // a count past 65535, so a larger value needs no exact reading.
            while (j < e_.size() && e_[j] >= '0' && e_[j] <= '9') v = std::min<size_t>(v * 10 + size_t(e_[j++] - '0'), 1 << 20);
            return j > from;
        };
        if (!number(lo)) return false;
        hi = lo;
        if (j < e_.size() && e_[j] == ',') {
            ++j;
            if (!number(hi)) hi = SIZE_MAX;
        }
        if (j >= e_.size() || e_[j] != '}') return false;
        ++j;
        return true;
    }

    TPiece item(bool& group) {
        const char c = peek();
        switch (c) {
        case '(': group = true; return parenthesis();
        case '[': return oneOf(charClass());
        case '.': ++i_; return oneOf(anyChars());
        case '^':
        case '$':
            ++i_;
            bare_ = true;
            return zeroWidth(true);
        case '\\': return escape();
        case '*':
        case '+':
        case '?': bail_ = true; return {};
        case '{': {
            size_t j = i_ + 1, lo, hi;
            if (counted(j, lo, hi)) {
                bail_ = true;
                return {};
            }
            break;
        }
        default: break;
        }
        return literal();
    }

    // The character at the reading point: its length (0 when it is not
    // UTF-8) and code point.
    size_t character(uint32_t& cp) const {
        const auto c = static_cast<unsigned char>(peek());
        if (c < 0x80) {
            cp = c;
            return more() ? 1 : 0;
        }
        return utf8At(e_, i_, cp);
    }

    TPiece literal() {
        uint32_t cp = 0;
        const size_t n = character(cp);
        if (n == 0) {
            bail_ = true;
            return {};
        }
        i_ += n;
        return exactly({std::string(1, cp < 0x80 ? foldAscii(static_cast<unsigned char>(cp)) : foldBeyond(cp))},
                       charsOf(cp));
    }

    TPiece escape() {
        ++i_;  // the backslash
        if (!more()) {
            bail_ = true;
            return {};
        }
        const char c = peek();
        const auto uc = static_cast<unsigned char>(c);
        if (uc >= 0x80 || !(std::isalnum(uc))) return literal();
        ++i_;
        switch (c) {
        case 'b': case 'B': case 'A': case 'z': case 'Z': case 'G':
            bare_ = true;
            return zeroWidth(true);
        case 'K': case 'E':
            bare_ = true;
            return zeroWidth();
        case 'Q': return quoted();
        case 'x':
            if (peek() == '{') return skipBraced();
            for (int k = 0; k < 2 && std::isxdigit(static_cast<unsigned char>(peek())); ++k) ++i_;
            return oneOf(anyChars());
        case 'o':
            if (peek() != '{') {
                bail_ = true;
                return {};
            }
            return skipBraced();
        case 'p': case 'P':
            if (peek() == '{') return skipBraced();
            if (!more()) bail_ = true;
            ++i_;
            return oneOf(anyChars());
        case 'c':
            if (!more()) bail_ = true;
            ++i_;
            return oneOf(anyChars());
        case '0':
            for (int k = 0; k < 2 && peek() >= '0' && peek() <= '7'; ++k) ++i_;
            return oneOf(anyChars());
        case 'd': return oneOf(digits());
        case 'w': return oneOf(wordChars());
        case 's': return oneOf(spaces());
        case 'D': case 'h': case 'H': case 'S': case 'v': case 'V': case 'W': case 'R': case 'X': case 'C':
        case 'a': case 'e': case 'f': case 'n': case 'r': case 't':
            return oneOf(anyChars());
        case 'N':
            if (peek() == '{' && !std::isdigit(static_cast<unsigned char>(peek(1)))) bail_ = true;
            return oneOf(anyChars());
        default:
            // Back references, subroutine calls, and letters the reading
            // does not know.
            bail_ = true;
            return {};
        }
    }

    TPiece skipBraced() {
        const size_t close = e_.find('}', i_);
        if (close == std::string_view::npos) {
            bail_ = true;
            return {};
        }
        i_ = close + 1;
        return oneOf(anyChars());
    }

    // "\Q" up to "\E" (or the end): literal characters.
    TPiece quoted() {
        const size_t end = e_.find("\\E", i_);
        const size_t stop = end == std::string_view::npos ? e_.size() : end;
        std::string folded;
        TChars first;
        while (i_ < stop) {
            const TPiece one = literal();
            if (bail_) return {};
            if (folded.empty()) first = one.first;
            folded += (*one.exact)[0];
        }
        i_ = end == std::string_view::npos ? stop : stop + 2;
        // A quantifier after "\E" takes the last quoted character alone.
        bare_ = true;
        TPiece p = exactly({folded}, first);
        p.empty = folded.empty();
        return p;
    }

    // A character class: the characters it may match (any, where it is not
    // read in full: negated, named classes, most escapes).
    TChars charClass() {
        ++i_;
        TChars chars;
        bool all = false;
        if (peek() == '^') {
            ++i_;
            all = true;
        }
        bool firstMember = true;
        uint32_t previous = 0;
        bool hasPrevious = false;
        while (!bail_) {
            if (!more()) {
                bail_ = true;
                break;
            }
            const char c = e_[i_];
            if (c == ']' && !firstMember) {
                ++i_;
                break;
            }
            firstMember = false;
            if (c == '\\') {
                const char x = peek(1);
                if (x == 'Q' || x == 'E' || i_ + 1 >= e_.size()) {
                    bail_ = true;
                    break;
                }
                i_ += 2;
                hasPrevious = false;
                if (x == 'd') chars |= digits();
                else if (x == 'w') chars |= wordChars();
                else if (x == 's') chars |= spaces();
                else if (!std::isalnum(static_cast<unsigned char>(x))) {
                    chars |= charsOf(static_cast<unsigned char>(x));
                    if (static_cast<unsigned char>(x) >= 0x80) all = true;
                    previous = static_cast<unsigned char>(x);
                    hasPrevious = true;
                } else all = true;
            } else if (c == '[' && (peek(1) == ':' || peek(1) == '.' || peek(1) == '=')) {
                const size_t close = e_.find(std::string{peek(1), ']'}, i_ + 2);
                if (close == std::string_view::npos) {
                    bail_ = true;
                    break;
                }
                i_ = close + 2;
                all = true;
                hasPrevious = false;
            } else if (c == '-' && hasPrevious && peek(1) != ']' && peek(1) != '\0') {
                // A range from the character before.
                ++i_;
                uint32_t to = 0;
                const size_t n = peek() == '\\' ? 0 : character(to);
                if (n == 0 || to >= 0x80 || previous >= 0x80 || to < previous) {
                    all = true;
                    if (n) i_ += n;
                    else i_ += 2;
                } else {
                    i_ += n;
                    chars |= rangeOf(previous, to);
                }
                hasPrevious = false;
            } else {
                uint32_t cp = 0;
                const size_t n = character(cp);
                if (n == 0) {
                    bail_ = true;
                    break;
                }
                i_ += n;
                chars |= charsOf(cp);
                previous = cp;
                hasPrevious = true;
            }
        }
        return all ? anyChars() : chars;
    }

    TPiece parenthesis() {
        ++i_;
        bool look = false;
        if (peek() == '*') {
            bail_ = true;
            return {};
        }
        if (peek() == '?') {
            ++i_;
            const char c = peek();
            if (c == '#') {
                const size_t close = e_.find(')', i_);
                if (close == std::string_view::npos) bail_ = true;
                else i_ = close + 1;
                bare_ = true;
                return zeroWidth();
            }
            if (c == ':' || c == '|' || c == '>') {
                ++i_;
            } else if (c == '=' || c == '!') {
                ++i_;
                look = true;
            } else if (c == '<' && (peek(1) == '=' || peek(1) == '!')) {
                i_ += 2;
                look = true;
            } else if (c == '<' || c == '\'' || (c == 'P' && peek(1) == '<')) {
                i_ += c == 'P' ? 2 : 1;
                const char close = c == '\'' ? '\'' : '>';
                while (more() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')) ++i_;
                if (peek() != close) {
                    bail_ = true;
                    return {};
                }
                ++i_;
            } else {
                // Options: "(?i)" alone, or "(?i:" a group with them.
                const size_t from = i_;
                while (more() && (std::isalpha(static_cast<unsigned char>(peek())) || peek() == '-')) ++i_;
                const std::string_view letters = e_.substr(from, i_ - from);
                if (i_ == from || letters.find('x') != std::string_view::npos ||
                    letters.find_first_not_of("imsUJX-") != std::string_view::npos || (peek() != ')' && peek() != ':')) {
                    bail_ = true;
                    return {};
                }
                if (peek() == ')') {
                    ++i_;
                    bare_ = true;
                    return zeroWidth();
                }
                ++i_;
            }
        }
        ++branches_;
        const int before = repeats_;
        TPiece inner = alternation(false);
        if (bail_ || peek() != ')') {
            bail_ = true;
            return {};
        }
        ++i_;
        inner.counted = repeats_ > before;
        if (look) {
            // It only narrows where the rest matches; its own search may be
            // of any length.
            unbounded_ = true;
            return zeroWidth(true);
        }
        return inner;
    }

    std::string_view e_;
    size_t i_ = 0;
    bool bail_ = false, unbounded_ = false, repeatedGroup_ = false;
    int repeats_ = 0, fixed_ = 0, branches_ = 0;
    bool bare_ = false;  // the item read last takes no quantifier of its own
};

}  // namespace

TPatternNeeds ExpressionNeeds(std::string_view expression) { return TExpressionReader(expression).Read(); }

double StepBound(const TPatternNeeds& needs, const TFoldedText& text) {
    const double n = static_cast<double>(text.bytes) + 1;
    if (needs.wildcard) {
        const double line = static_cast<double>(text.longestLine) + 1;
        return 2 * n * std::pow(line, std::max(needs.repeats - 1, 0));
    }
    return 2.0 * (needs.branches + 1) * (needs.fixedRepeats + 1) * std::pow(n, std::max(needs.repeats, 1));
}

// Half the steps the pattern matcher allows a search.
double SafeSteps() { return 5e6; }

// A tenth of the text over which a repeated group of two characters first
// ran the matcher's stack out.
size_t LongText() { return 64 * 1024; }

void TCandidates::Start(size_t patterns) {
    if (stamp_.size() != patterns || ++now_ == 0) {
        stamp_.assign(patterns, 0);
        fields_.assign(patterns, 0);
        found_.assign(patterns, 0);
        others_.assign(patterns, 0);
        now_ = 1;
    }
    list_.clear();
}

const std::vector<int>& TCandidates::Sorted() {
    std::sort(list_.begin(), list_.end());
    return list_;
}

namespace {

// How common a byte is in mail text: an anchor of rare bytes is met rarely.
int commonness(char c) {
    switch (c) {
    case kBeyond: return 12;
    case ' ': case 'e': return 8;
    case 't': case 'a': case 'o': case 'i': case 'n': case 's': case 'r': case '.': return 6;
    case 'h': case 'l': case 'd': case 'c': case 'u': case 'm': case '@': case '-': return 4;
    default: return (c >= '0' && c <= '9') ? 3 : 2;
    }
}

uint64_t gramAt(const char* p, size_t width) {
    if (width == 8) {
        uint64_t g;
        std::memcpy(&g, p, 8);
        return g;
    }
    uint32_t g;
    std::memcpy(&g, p, 4);
    return g;
}

// The first two bytes at P, as the scan reads them.
uint16_t pairAt(const char* p) {
    uint16_t pair;
    std::memcpy(&pair, p, 2);
    return pair;
}

uint32_t shortKey(const char* p, size_t len) {
    uint32_t k = static_cast<uint32_t>(len) << 24;
    for (size_t i = 0; i < len; ++i) k |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return k;
}

}  // namespace

void TPatternIndex::Add(int p, const TPatternNeeds& needs) {
    if (needs.unbounded || needs.literals.empty()) {
        always_.push_back(p);
        return;
    }
    if (needs.beyondAscii) beyondAscii_.push_back(p);
    if (needs.repeatedGroup) repeatedGroup_.push_back(p);
    for (const std::string& l : needs.literals) addLiteral(l, p);
    auto same = [&](const TSignature& s) {
        return s.needs.wildcard == needs.wildcard && s.needs.repeats == needs.repeats &&
               (needs.wildcard || (s.needs.branches == needs.branches && s.needs.fixedRepeats == needs.fixedRepeats));
    };
    auto it = std::find_if(signatures_.begin(), signatures_.end(), same);
    if (it == signatures_.end()) {
        TSignature s;
        s.needs = needs;
        s.needs.literals.clear();
        // Texts this short are safe whatever their lines (a line is never
        // longer than its text): no bound is worked out for them.
        TFoldedText probe;
        size_t lo = 0, hi = size_t(1) << 40;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo + 1) / 2;
            probe.bytes = probe.longestLine = mid;
            if (StepBound(s.needs, probe) <= SafeSteps()) lo = mid;
            else hi = mid - 1;
        }
        s.safeBytes = lo;
        signatures_.push_back(std::move(s));
        it = signatures_.end() - 1;
    }
    it->patterns.push_back(p);
}

void TPatternIndex::addLiteral(const std::string& literal, int pattern) {
    // Build makes one entry of a literal many patterns need.
    if (literalAt_.empty()) literalAt_.push_back(0);
    literalBytes_ += literal;
    literalAt_.push_back(static_cast<uint32_t>(literalBytes_.size()));
    owners_.push_back(pattern);
}

std::string_view TPatternIndex::literal(size_t l) const {
    return std::string_view(literalBytes_).substr(literalAt_[l], literalAt_[l + 1] - literalAt_[l]);
}

bool TPatternIndex::Build(const std::function<bool()>& keepOn) {
    // The same literal of many patterns is one entry, with its patterns.
    if (literalAt_.empty()) literalAt_.push_back(0);
    {
        const size_t count = literalAt_.size() - 1;
        std::vector<uint32_t> order(count);
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return literal(a) != literal(b) ? literal(a) < literal(b) : owners_[a] < owners_[b];
        });
        std::string bytes;
        std::vector<uint32_t> at{0};
        std::vector<int> owners;
        ownersFrom_.clear();
        for (size_t k = 0; k < order.size(); ++k) {
            const uint32_t i = order[k];
            const std::string_view l = literal(i);
            if (k == 0 || l != std::string_view(bytes).substr(at[at.size() - 2])) {
                bytes += l;
                at.push_back(static_cast<uint32_t>(bytes.size()));
                ownersFrom_.push_back(static_cast<uint32_t>(owners.size()));
            }
            if (owners.size() == ownersFrom_.back() || owners.back() != owners_[i]) owners.push_back(owners_[i]);
        }
        ownersFrom_.push_back(static_cast<uint32_t>(owners.size()));
        literalBytes_ = std::move(bytes);
        literalAt_ = std::move(at);
        owners_ = std::move(owners);
    }
    const size_t literals = literalAt_.size() - 1;
    literalStamp_.assign(literals, 0);
    literalNow_ = 0;
    gapped_.assign(literals, false);
    for (size_t l = 0; l < literals; ++l) gapped_[l] = literal(l).find(kGap) != std::string_view::npos;

    // Each literal anchored at its rarest window without a gap, of eight
    // bytes where it has one, else four, three, two or one, spreading
    // literals over grams (counted by a hash of theirs: a close count will do).
    std::vector<uint8_t> used(size_t(1) << 16, 0);
    auto usedAt = [&](uint64_t gram) -> uint8_t& { return used[TGrams::mix(gram) >> 48]; };
    std::vector<TAnchor> anchors[2];
    twoBits_.assign(65536 / 64, 0);
    short_.clear();
    std::vector<std::pair<unsigned char, TShort>> ones;
    for (size_t l = 0; l < literals; ++l) {
        if (keepOn && l % 4096 == 4095 && !keepOn()) return false;
        const std::string_view s = literal(l);
        size_t best = 0, width = 0;
        long bestScore = LONG_MAX;
        for (const size_t w : {8, 4, 3, 2, 1}) {
            for (size_t o = 0; o + w <= s.size(); ++o) {
                if (std::memchr(s.data() + o, kGap, w)) continue;
                long score = 0;
                for (size_t k = 0; k < w; ++k) score += commonness(s[o + k]);
                if (w >= 4) score += 16L * usedAt(gramAt(s.data() + o, w));
                if (score < bestScore) {
                    bestScore = score;
                    best = o;
                }
            }
            if (bestScore != LONG_MAX) {
                width = w;
                break;
            }
        }
        const auto literal = static_cast<uint32_t>(l), offset = static_cast<uint32_t>(best);
        if (width >= 4) {
            const uint64_t g = gramAt(s.data() + best, width);
            if (usedAt(g) < 255) ++usedAt(g);
            anchors[width == 8].push_back({g, literal, offset, pairAt(s.data() + best)});
        } else if (width >= 2) {
            const uint16_t two = pairAt(s.data() + best);
            twoBits_[two / 64] |= uint64_t(1) << (two % 64);
            short_.push_back({shortKey(s.data() + best, width), literal, offset});
        } else if (width == 1) {
            ones.push_back({static_cast<unsigned char>(s[best]), {0, literal, offset}});
        }
    }
    std::sort(short_.begin(), short_.end(), [](const TShort& a, const TShort& b) { return a.key < b.key; });
    std::sort(ones.begin(), ones.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    oneFrom_.assign(257, 0);
    ones_.clear();
    for (const auto& [c, a] : ones) {
        ++oneFrom_[c + 1];
        ones_.push_back(a);
    }
    for (size_t c = 0; c < 256; ++c) oneFrom_[c + 1] += oneFrom_[c];
    grams_[0].width = 4;
    grams_[1].width = 8;
    grams_[0].build(anchors[0]);
    grams_[1].build(anchors[1]);
    starts_ = twoBits_;
    for (const TGrams& table : grams_)
        for (size_t w = 0; w < starts_.size(); ++w) starts_[w] |= table.pairs[w];
    return true;
}

void TPatternIndex::TGrams::build(const std::vector<TAnchor>& all) {
    pairs.assign(65536 / 64, 0);
    bits = 10;
    while ((size_t(1) << bits) < all.size() * 2 && bits < 24) ++bits;
    filterBits = 12;
    while ((size_t(1) << filterBits) < all.size() * 24 && filterBits < 24) ++filterBits;
    const size_t buckets = size_t(1) << bits;
    filter.assign((size_t(1) << filterBits) / 64, 0);
    start.assign(buckets + 1, 0);
    for (const TAnchor& a : all) ++start[bucket(mix(a.gram)) + 1];
    for (size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    anchors.resize(all.size());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (const TAnchor& a : all) {
        const uint64_t m = mix(a.gram);
        const uint64_t x = m >> (64 - filterBits), y = (m >> 8) & ((uint64_t(1) << filterBits) - 1);
        filter[x / 64] |= uint64_t(1) << (x % 64);
        filter[y / 64] |= uint64_t(1) << (y % 64);
        pairs[a.pair / 64] |= uint64_t(1) << (a.pair % 64);
        anchors[fill[bucket(m)]++] = a;
    }
}

// Whether the literal stands at S of the text (a gap takes any byte).
bool TPatternIndex::at(const char* t, size_t n, size_t s, uint32_t literal) const {
    const std::string_view l = this->literal(literal);
    if (s + l.size() > n) return false;
    if (!gapped_[literal]) return std::memcmp(t + s, l.data(), l.size()) == 0;
    for (size_t k = 0; k < l.size(); ++k)
        if (l[k] != kGap && l[k] != t[s + k]) return false;
    return true;
}

template <class Hit>
void TPatternIndex::scan(const std::string& text, Hit&& hit) const {
    const char* t = text.data();
    const size_t n = text.size();
    auto look = [&](const TGrams& table, size_t p) {
        const uint64_t g = gramAt(t + p, table.width);
        const uint64_t m = TGrams::mix(g);
        if (!table.maybe(m)) return;
        const uint64_t h = table.bucket(m);
        for (uint32_t k = table.start[h]; k < table.start[h + 1]; ++k) {
            const TAnchor& a = table.anchors[k];
            if (a.gram == g && a.offset <= p && at(t, n, p - a.offset, a.literal)) hit(a.literal);
        }
    };
    auto verify = [&](const TShort& a, size_t p) {
        if (a.offset <= p && at(t, n, p - a.offset, a.literal)) hit(a.literal);
    };
    const TGrams &four = grams_[0], &eight = grams_[1];
    const bool withFour = !four.anchors.empty(), withEight = !eight.anchors.empty(), withShort = !short_.empty();
    if (!ones_.empty())
        for (size_t p = 0; p < n; ++p) {
            const auto c = static_cast<unsigned char>(t[p]);
            for (uint32_t k = oneFrom_[c]; k < oneFrom_[c + 1]; ++k) verify(ones_[k], p);
        }
    const uint64_t* starts = starts_.data();
    const auto* u = reinterpret_cast<const unsigned char*>(t);
    auto anchored = [&](size_t p) {
        const uint16_t pair = pairAt(t + p);
        if (withEight && p + 8 <= n && (eight.pairs[pair / 64] >> (pair % 64) & 1)) look(eight, p);
        if (withFour && p + 4 <= n && (four.pairs[pair / 64] >> (pair % 64) & 1)) look(four, p);
        if (withShort && (twoBits_[pair / 64] >> (pair % 64) & 1)) {
            for (size_t len = 2; len <= 3 && p + len <= n; ++len) {
                const uint32_t key = shortKey(t + p, len);
                auto j = std::lower_bound(short_.begin(), short_.end(), key,
                                          [](const TShort& a, uint32_t k) { return a.key < k; });
                for (; j != short_.end() && j->key == key; ++j) verify(*j, p);
            }
        }
    };
    // Most places start with two bytes no anchor starts with.
    auto starting = [&](size_t p) {
        const uint32_t pair = u[p] | uint32_t(u[p + 1]) << 8;
        return starts[pair >> 6] >> (pair & 63) & 1;
    };
    size_t p = 0;
    for (; p + 4 < n; p += 4) {
        if (!(starting(p) | starting(p + 1) | starting(p + 2) | starting(p + 3))) continue;
        for (size_t q = p; q < p + 4; ++q)
            if (starting(q)) anchored(q);
    }
    for (; p + 1 < n; ++p)
        if (starting(p)) anchored(p);
}

void TPatternIndex::Candidates(const TFoldedText& text, int field, TCandidates& out) const {
    for (const int p : always_) out.Add(p, field, false);
    if (text.perByte)
        for (const int p : beyondAscii_) out.Add(p, field, false);
    if (text.bytes > LongText())
        for (const int p : repeatedGroup_) out.Add(p, field, false);
    // Where a search may run long, even a pattern none of whose literals is
    // there is tried: it may give up there, and that is reported.
    for (const TSignature& s : signatures_)
        if (text.bytes > s.safeBytes && StepBound(s.needs, text) > SafeSteps())
            for (const int p : s.patterns) out.Add(p, field, false);
    if (++literalNow_ == 0) {
        std::fill(literalStamp_.begin(), literalStamp_.end(), 0);
        literalNow_ = 1;
    }
    scan(text.chars, [&](uint32_t l) {
        if (literalStamp_[l] == literalNow_) return;
        literalStamp_[l] = literalNow_;
        for (uint32_t k = ownersFrom_[l]; k < ownersFrom_[l + 1]; ++k) out.Add(owners_[k], field, true);
    });
}

}  // namespace mailbox
