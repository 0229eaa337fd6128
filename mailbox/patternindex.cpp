#include "mailbox/patternindex.h"

#include <algorithm>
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
    char* to = out.chars.data();
    size_t line = 0, longest = 0;
    for (size_t i = 0; i < text.size();) {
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

// How much a literal narrows the texts it is found in: a character beyond
// ASCII, read as one byte for all of them, counts little.
double worth(std::string_view folded) {
    double w = 0;
    for (const char c : folded) w += c == kBeyond ? 0.25 : 1;
    return w;
}

using TSet = std::vector<std::string>;

double worth(const TSet& set) {
    double w = set.empty() ? 0 : 1e300;
    for (const std::string& s : set) w = std::min(w, worth(s));
    return w;
}

constexpr size_t kExactStrings = 16;  // kept as a set of whole strings
constexpr size_t kNeedStrings = 64;   // one of which a text must hold

}  // namespace

TPatternNeeds WildcardNeeds(std::string_view pattern) {
    TPatternNeeds n;
    n.wildcard = true;
    // Read byte by byte by the matcher, it does not fold as the index does.
    TFoldedText probe;
    FoldText(pattern, probe);
    if (probe.perByte) {
        n.unbounded = true;
        return n;
    }
    const size_t last = pattern.find_last_not_of('*');
    std::string_view best;
    double bestWorth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= pattern.size(); ++i) {
        if (i < pattern.size() && pattern[i] != '*' && pattern[i] != '?') continue;
        const std::string_view piece = pattern.substr(start, i - start);
        const double w = worth(FoldLiteral(piece));
        if (w > bestWorth) {
            bestWorth = w;
            best = piece;
        }
        // A "*" followed by more is a run the search extends one by one; the
        // ones at the end match nothing more once all before them matched.
        if (i < pattern.size() && pattern[i] == '*' && last != std::string_view::npos && i < last) ++n.repeats;
        start = i + 1;
    }
    if (!best.empty()) {
        n.literals.push_back(FoldLiteral(best));
        n.beyondAscii = beyondAscii(best);
    }
    return n;
}

namespace {

// What a piece of an expression matches, as far as the reading goes.
struct TPiece {
    std::optional<TSet> exact;  // the piece matches exactly one of these (folded)
    std::optional<TSet> need;   // a text it matches holds one of these
    // Exact ends of an inexact piece (a repeat's one repeated item): what it
    // starts and ends with, joined to the literals around it.
    std::optional<TSet> head, tail;
    bool repeats = false;   // holds a repeat of varying extent
    bool branches = false;  // holds alternatives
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
class TExpressionReader {
public:
    explicit TExpressionReader(std::string_view e) : e_(e) {}

    TPatternNeeds Read() {
        TPatternNeeds n;
        const TPiece top = alternation();
        if (bail_ || i_ != e_.size()) {
            n.unbounded = true;
            return n;
        }
        n.unbounded = unbounded_;
        n.repeats = repeats_;
        n.branches = branches_;
        n.beyondAscii = beyondAscii(e_);
        std::optional<TSet> need = top.need ? top.need : asNeed(top.exact);
        if (need && worth(*need) >= 1) n.literals = *need;
        return n;
    }

private:
    bool more() const { return i_ < e_.size(); }
    char peek(size_t ahead = 0) const { return i_ + ahead < e_.size() ? e_[i_ + ahead] : '\0'; }
    static TPiece exactly(TSet s) {
        TPiece p;
        p.exact = std::move(s);
        return p;
    }
    static TPiece nothingKnown() { return TPiece{}; }

    TPiece alternation() {
        TPiece all = sequence();
        while (!bail_ && peek() == '|') {
            ++i_;
            ++branches_;
            const TPiece next = sequence();
            TPiece u;
            u.branches = true;
            u.repeats = all.repeats || next.repeats;
            if (all.exact && next.exact) u.exact = unite(*all.exact, *next.exact, kExactStrings);
            const std::optional<TSet> a = all.need ? all.need : asNeed(all.exact);
            const std::optional<TSet> b = next.need ? next.need : asNeed(next.exact);
            if (a && b) u.need = unite(*a, *b, kNeedStrings);
            all = std::move(u);
        }
        return all;
    }

    TPiece sequence() {
        TSet run{""};
        bool allExact = true;
        std::vector<TSet> needs;
        TPiece seq;
        auto flush = [&] {
            if (const std::optional<TSet> n = asNeed(run)) needs.push_back(*n);
        };
        while (!bail_ && more() && peek() != '|' && peek() != ')') {
            TPiece p = quantified();
            if (bail_) break;
            seq.repeats = seq.repeats || p.repeats;
            seq.branches = seq.branches || p.branches;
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
        // A repeated group that varies or branches within can be tried in
        // ways without number before a search gives up.
        if (group && (p.repeats || p.branches) && !(lo == 1 && hi == 1)) unbounded_ = true;
        TPiece q;
        q.branches = p.branches;
        if (lo == hi) {
            if (lo >= 2) ++repeats_;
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
        ++repeats_;
        q.repeats = true;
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
            while (j < e_.size() && e_[j] >= '0' && e_[j] <= '9' && j - from < 6) v = v * 10 + size_t(e_[j++] - '0');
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
        case '[': charClass(); return nothingKnown();
        case '.': ++i_; return nothingKnown();
        case '^':
        case '$':
            ++i_;
            bare_ = true;
            return exactly({""});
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

    TPiece literal() {
        const auto c = static_cast<unsigned char>(peek());
        if (c < 0x80) {
            ++i_;
            return exactly({std::string(1, foldAscii(c))});
        }
        uint32_t cp = 0;
        const size_t n = utf8At(e_, i_, cp);
        if (n == 0) {
            bail_ = true;
            return {};
        }
        i_ += n;
        return exactly({std::string(1, foldBeyond(cp))});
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
        case 'b': case 'B': case 'A': case 'z': case 'Z': case 'G': case 'K': case 'E':
            bare_ = true;
            return exactly({""});
        case 'Q': return quoted();
        case 'x':
            if (peek() == '{') return skipBraced();
            for (int k = 0; k < 2 && std::isxdigit(static_cast<unsigned char>(peek())); ++k) ++i_;
            return nothingKnown();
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
            return nothingKnown();
        case 'c':
            if (!more()) bail_ = true;
            ++i_;
            return nothingKnown();
        case '0':
            for (int k = 0; k < 2 && peek() >= '0' && peek() <= '7'; ++k) ++i_;
            return nothingKnown();
        case 'd': case 'D': case 'h': case 'H': case 's': case 'S': case 'v': case 'V': case 'w': case 'W':
        case 'R': case 'X': case 'C': case 'a': case 'e': case 'f': case 'n': case 'r': case 't':
            return nothingKnown();
        case 'N':
            if (peek() == '{' && !std::isdigit(static_cast<unsigned char>(peek(1)))) bail_ = true;
            return nothingKnown();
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
        return nothingKnown();
    }

    // "\Q" up to "\E" (or the end): literal characters.
    TPiece quoted() {
        const size_t end = e_.find("\\E", i_);
        const size_t stop = end == std::string_view::npos ? e_.size() : end;
        std::string folded;
        while (i_ < stop) {
            const TPiece one = literal();
            if (bail_) return {};
            folded += (*one.exact)[0];
        }
        i_ = end == std::string_view::npos ? stop : stop + 2;
        // A quantifier after "\E" takes the last quoted character alone.
        bare_ = true;
        return exactly({folded});
    }

    void charClass() {
        ++i_;
        if (peek() == '^') ++i_;
        if (peek() == ']') ++i_;
        while (!bail_) {
            if (!more()) {
                bail_ = true;
                return;
            }
            const char c = e_[i_];
            if (c == '\\') {
                if (peek(1) == 'Q' || peek(1) == 'E' || i_ + 1 >= e_.size()) {
                    bail_ = true;
                    return;
                }
                i_ += 2;
            } else if (c == '[' && (peek(1) == ':' || peek(1) == '.' || peek(1) == '=')) {
                const size_t close = e_.find(std::string{peek(1), ']'}, i_ + 2);
                if (close == std::string_view::npos) {
                    bail_ = true;
                    return;
                }
                i_ = close + 2;
            } else if (c == ']') {
                ++i_;
                return;
            } else {
                ++i_;
            }
        }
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
                return exactly({""});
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
                    return exactly({""});
                }
                ++i_;
            }
        }
        ++branches_;
        TPiece inner = alternation();
        if (bail_ || peek() != ')') {
            bail_ = true;
            return {};
        }
        ++i_;
        if (look) {
            // It only narrows where the rest matches; its own search may be
            // of any length.
            unbounded_ = true;
            return exactly({""});
        }
        return inner;
    }

    std::string_view e_;
    size_t i_ = 0;
    bool bail_ = false, unbounded_ = false;
    int repeats_ = 0, branches_ = 0;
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
    return 2 * (needs.branches + 1) * std::pow(n, std::max(needs.repeats, 1));
}

// Half the steps the pattern matcher allows a search.
double SafeSteps() { return 5e6; }

void TCandidates::Start(size_t patterns) {
    if (stamp_.size() != patterns || ++now_ == 0) {
        stamp_.assign(patterns, 0);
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

uint32_t gramAt(const char* p) {
    uint32_t g;
    std::memcpy(&g, p, 4);
    return g;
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
    for (const std::string& l : needs.literals) addLiteral(l, p);
    auto same = [&](const TSignature& s) {
        return s.needs.wildcard == needs.wildcard && s.needs.repeats == needs.repeats &&
               (needs.wildcard || s.needs.branches == needs.branches);
    };
    auto it = std::find_if(signatures_.begin(), signatures_.end(), same);
    if (it == signatures_.end()) {
        TSignature s;
        s.needs = needs;
        s.needs.literals.clear();
        signatures_.push_back(std::move(s));
        it = signatures_.end() - 1;
    }
    it->patterns.push_back(p);
}

void TPatternIndex::addLiteral(const std::string& literal, int pattern) {
    // Build makes one entry of a literal many patterns need.
    literals_.push_back(literal);
    literalPatterns_.push_back({pattern});
}

void TPatternIndex::Build() {
    // The same literal added apart (by patterns not next to each other) is
    // one entry.
    {
        std::unordered_map<std::string, uint32_t> seen;
        std::vector<std::string> literals;
        std::vector<std::vector<int>> owners;
        for (size_t i = 0; i < literals_.size(); ++i) {
            const auto [it, fresh] = seen.emplace(literals_[i], static_cast<uint32_t>(literals.size()));
            if (fresh) {
                literals.push_back(std::move(literals_[i]));
                owners.push_back(std::move(literalPatterns_[i]));
            } else {
                std::vector<int>& o = owners[it->second];
                o.insert(o.end(), literalPatterns_[i].begin(), literalPatterns_[i].end());
            }
        }
        for (std::vector<int>& o : owners) {
            std::sort(o.begin(), o.end());
            o.erase(std::unique(o.begin(), o.end()), o.end());
        }
        literals_ = std::move(literals);
        literalPatterns_ = std::move(owners);
    }
    literalStamp_.assign(literals_.size(), 0);
    literalNow_ = 0;

    // Each long literal anchored at its rarest gram, spreading literals
    // over grams.
    std::unordered_map<uint32_t, int> used;
    std::vector<TAnchor> anchors;
    oneByte_.assign(256, -1);
    twoBits_.assign(65536 / 64, 0);
    short_.clear();
    for (size_t l = 0; l < literals_.size(); ++l) {
        const std::string& s = literals_[l];
        if (s.size() < 4) {
            if (s.size() == 1) {
                oneByte_[static_cast<unsigned char>(s[0])] = static_cast<int32_t>(l);
            } else {
                const uint32_t two = shortKey(s.data(), 2) & 0xFFFF;
                twoBits_[two / 64] |= uint64_t(1) << (two % 64);
                short_.emplace_back(shortKey(s.data(), s.size()), static_cast<uint32_t>(l));
            }
            continue;
        }
        size_t best = 0;
        long bestScore = LONG_MAX;
        for (size_t o = 0; o + 4 <= s.size(); ++o) {
            long score = 0;
            for (size_t k = 0; k < 4; ++k) score += commonness(s[o + k]);
            const auto u = used.find(gramAt(s.data() + o));
            if (u != used.end()) score += 16L * u->second;
            if (score < bestScore) {
                bestScore = score;
                best = o;
            }
        }
        const uint32_t g = gramAt(s.data() + best);
        ++used[g];
        anchors.push_back({g, static_cast<uint32_t>(l), static_cast<uint32_t>(best)});
    }
    std::sort(short_.begin(), short_.end());

    int bits = 10;
    while ((size_t(1) << bits) < anchors.size() * 4 && bits < 24) ++bits;
    hashBits_ = bits;
    const size_t buckets = size_t(1) << bits;
    gramBits_.assign((buckets + 63) / 64, 0);
    gramStart_.assign(buckets + 1, 0);
    for (const TAnchor& a : anchors) ++gramStart_[hashGram(a.gram) + 1];
    for (size_t b = 0; b < buckets; ++b) gramStart_[b + 1] += gramStart_[b];
    anchors_.resize(anchors.size());
    std::vector<uint32_t> fill(gramStart_.begin(), gramStart_.end() - 1);
    for (const TAnchor& a : anchors) {
        const uint32_t h = hashGram(a.gram);
        gramBits_[h / 64] |= uint64_t(1) << (h % 64);
        anchors_[fill[h]++] = a;
    }
}

template <class Hit>
void TPatternIndex::scan(const std::string& text, Hit&& hit) const {
    const char* t = text.data();
    const size_t n = text.size();
    if (n >= 4 && !anchors_.empty()) {
        for (size_t p = 0; p + 4 <= n; ++p) {
            const uint32_t g = gramAt(t + p);
            const uint32_t h = hashGram(g);
            if (!(gramBits_[h / 64] >> (h % 64) & 1)) continue;
            for (uint32_t k = gramStart_[h]; k < gramStart_[h + 1]; ++k) {
                const TAnchor& a = anchors_[k];
                if (a.gram != g || a.offset > p) continue;
                const std::string& l = literals_[a.literal];
                const size_t s = p - a.offset;
                if (s + l.size() <= n && std::memcmp(t + s, l.data(), l.size()) == 0) hit(a.literal);
            }
        }
    }
    if (short_.empty() && std::all_of(oneByte_.begin(), oneByte_.end(), [](int32_t v) { return v < 0; })) return;
    for (size_t p = 0; p < n; ++p) {
        const int32_t one = oneByte_[static_cast<unsigned char>(t[p])];
        if (one >= 0) hit(static_cast<uint32_t>(one));
        if (p + 2 > n) continue;
        const uint32_t two = shortKey(t + p, 2) & 0xFFFF;
        if (!(twoBits_[two / 64] >> (two % 64) & 1)) continue;
        for (size_t len = 2; len <= 3 && p + len <= n; ++len) {
            const uint32_t key = shortKey(t + p, len);
            const auto it = std::lower_bound(short_.begin(), short_.end(), std::make_pair(key, uint32_t(0)));
            for (auto j = it; j != short_.end() && j->first == key; ++j) hit(j->second);
        }
    }
}

void TPatternIndex::Candidates(const TFoldedText& text, TCandidates& out) const {
    for (const int p : always_) out.Add(p);
    if (text.perByte)
        for (const int p : beyondAscii_) out.Add(p);
    // Where a search may run long, even a pattern none of whose literals is
    // there is tried: it may give up there, and that is reported.
    for (const TSignature& s : signatures_)
        if (StepBound(s.needs, text) > SafeSteps())
            for (const int p : s.patterns) out.Add(p);
    if (++literalNow_ == 0) {
        std::fill(literalStamp_.begin(), literalStamp_.end(), 0);
        literalNow_ = 1;
    }
    scan(text.chars, [&](uint32_t l) {
        if (literalStamp_[l] == literalNow_) return;
        literalStamp_[l] = literalNow_;
        for (const int p : literalPatterns_[l]) out.Add(p);
    });
}

}  // namespace mailbox
