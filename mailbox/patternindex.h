#pragma once
// Which lines of a pattern list may hit a text, found for all lines at once.
// Every pattern is still decided by the pattern matcher itself; the index
// only leaves out the lines that provably neither match the text nor run
// out of steps on it, so that a list of a hundred thousand lines costs about
// what its few lines that come near a message cost.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mailbox {

// A text as the index reads it: one byte per character, ASCII letters in
// lower case, the two characters whose other case is an ASCII letter (the
// Kelvin sign, the long s) as that letter, and any other character beyond
// ASCII as the one byte 0x80, for any letter case the matcher finds equal is
// beyond ASCII on both sides. Text that is not UTF-8 is matched byte by byte
// and is read so, one byte per byte.
struct TFoldedText {
    std::string chars;
    bool perByte = false;     // the text is not UTF-8
    bool ascii = true;        // every byte of the text is ASCII
    size_t bytes = 0;         // the text's length in bytes
    size_t longestLine = 0;   // in bytes; CR and LF end a line
};
void FoldText(std::string_view text, TFoldedText& out);
// A pattern's literal characters folded the same way (they are UTF-8).
std::string FoldLiteral(std::string_view utf8);
// In a literal, a place any one character takes (a wildcard's "?"); no
// folded text holds this byte.
constexpr char kGap = '\x81';

// What a pattern asks of every text it matches, as far as can be told from
// its form, and how many steps a search for it may take.
struct TPatternNeeds {
    // Folded literals, maybe with gaps: a text the pattern matches holds one
    // of them. Empty when nothing is known, and the pattern is tried on
    // every text.
    std::vector<std::string> literals;
    // A literal holds characters beyond ASCII, which a text that is not
    // UTF-8 matches byte by byte: such a text gets the pattern tried.
    bool beyondAscii = false;
    // The search may take steps beyond any bound the index can give (a
    // repeated group that repeats or branches within, a lookaround, a back
    // reference): tried on every text, so that it gives up where it would.
    bool unbounded = false;
    // A group repeated a varying number of times: the matcher keeps a frame
    // per repetition, and over a long enough text its stack runs out, the
    // steps notwithstanding. Tried on every text longer than LongText().
    bool repeatedGroup = false;
    // Repeats whose extent the search tries one by one; for a wildcard only
    // the "*"s with something after them, whose runs stay within a line; for
    // an expression those whose giving back lets what follows try again.
    int repeats = 0;
    int fixedRepeats = 0;  // repeats of a fixed count (two or more) of an expression
    int branches = 0;      // groups and alternatives of an expression
    bool wildcard = false;
    // The pattern is its one literal and nothing else (ASCII, no "?", no
    // "*" but at its end): a text holding the literal is a match, one that
    // does not is none, and the search cannot give up where its steps are
    // bounded.
    bool literalOnly = false;
};
// A wildcard pattern ("*" any run, "?" one character), its leading "*"s removed.
TPatternNeeds WildcardNeeds(std::string_view pattern);
// A regular expression (what follows "kwre:"), as the pattern matcher
// compiles it. Forms the reading below does not know give a pattern tried
// on every text.
TPatternNeeds ExpressionNeeds(std::string_view expression);

// The steps a search for the pattern may take over a text, at most: the
// pattern matcher gives up at a limit far above what is left out by the
// index. Wildcards: one start per character, times the characters of a line
// for every further "*". Expressions: (their branches + 1) times (their
// fixed repeats + 1) times the characters to the power of their repeats (at
// least one).
double StepBound(const TPatternNeeds& needs, const TFoldedText& text);
// A pattern whose StepBound stays under this over a text is left out where
// none of its literals is found: it cannot run out of steps there.
double SafeSteps();
// Texts longer than this get every pattern with a repeated group tried.
size_t LongText();

// The patterns that may hit a message's fields: a set over pattern numbers,
// each with the fields (numbered from 0, at most 16) where it may, gathered
// field by field and read in pattern order.
class TCandidates {
public:
    void Start(size_t patterns);
    // Pattern may hit Field: a literal of its own was found there (Found),
    // or for another reason (it is tried on every text, or may run long).
    void Add(int pattern, int field, bool found) {
        const auto p = static_cast<size_t>(pattern);
        if (stamp_[p] != now_) {
            stamp_[p] = now_;
            fields_[p] = found_[p] = others_[p] = 0;
            list_.push_back(pattern);
        }
        const auto bit = static_cast<uint16_t>(1u << field);
        fields_[p] |= bit;
        (found ? found_[p] : others_[p]) |= bit;
    }
    // In pattern order.
    const std::vector<int>& Sorted();
    // Whether Pattern, found by Sorted, may hit Field.
    bool On(int pattern, int field) const { return fields_[static_cast<size_t>(pattern)] >> field & 1; }
    // Whether it may only because its literal is there.
    bool OnlyFound(int pattern, int field) const {
        const auto p = static_cast<size_t>(pattern);
        return (found_[p] >> field & 1) && !(others_[p] >> field & 1);
    }

private:
    std::vector<uint32_t> stamp_;
    std::vector<uint16_t> fields_, found_, others_;
    uint32_t now_ = 0;
    std::vector<int> list_;
};

class TPatternIndex {
public:
    // Pattern is the caller's number for it, below the count the
    // candidates are started with.
    void Add(int pattern, const TPatternNeeds& needs);
    // KeepOn, when given, is asked now and then; false abandons the index.
    bool Build(const std::function<bool()>& keepOn = {});
    // Adds every pattern that may match the text (the message's field
    // Field) or run out of steps on it.
    void Candidates(const TFoldedText& text, int field, TCandidates& out) const;

private:
    struct TSignature {
        TPatternNeeds needs;  // literals left empty
        size_t safeBytes = 0;  // texts up to this long never pass the bound
        std::vector<int> patterns;
    };
    void addLiteral(const std::string& literal, int pattern);
    template <class Hit>
    void scan(const std::string& text, Hit&& hit) const;

    std::vector<int> always_, beyondAscii_, repeatedGroup_;
    // Patterns grouped by how their steps are bounded.
    std::vector<TSignature> signatures_;

    // The literals, each with the patterns that need it: literal L is the
    // bytes from LiteralAt[L] to LiteralAt[L + 1]; its patterns Owners from
    // OwnersFrom[L] to OwnersFrom[L + 1]. (Strings of their own would cost a
    // long list as much to free as to read.)
    std::string literalBytes_;
    std::vector<uint32_t> literalAt_;
    std::string_view literal(size_t l) const;
    std::vector<int> owners_;
    std::vector<uint32_t> ownersFrom_;
    // Literals of four bytes or more are found by one gram of theirs (of
    // eight bytes where they are that long, else four; the rarest): a bit
    // per gram hash, then the grams themselves.
    struct TAnchor {
        uint64_t gram;
        uint32_t literal;
        uint32_t offset;
        uint16_t pair;  // the gram's first two bytes
    };
    struct TGrams {
        size_t width = 4;
        int bits = 10;        // of a bucket's number
        int filterBits = 10;  // of each of the filter's two bits
        // Two bits per gram, most grams of a text finding one of them clear
        // without a look at the buckets.
        std::vector<uint64_t> filter;
        std::vector<uint64_t> pairs;  // a bit for the first two bytes of each gram
        std::vector<uint32_t> start;  // per bucket, into anchors
        std::vector<TAnchor> anchors;
        static uint64_t mix(uint64_t gram) { return gram * 0x9E3779B97F4A7C15ull; }
        uint64_t bucket(uint64_t mixed) const { return mixed >> (64 - bits); }
        bool maybe(uint64_t mixed) const {
            const uint64_t a = mixed >> (64 - filterBits), b = (mixed >> 8) & ((uint64_t(1) << filterBits) - 1);
            return (filter[a / 64] >> (a % 64) & 1) && (filter[b / 64] >> (b % 64) & 1);
        }
        void build(const std::vector<TAnchor>& all);
    };
    TGrams grams_[2];  // of four bytes, of eight
    // Literals without a gap-free window of four: anchored at one of three
    // or two bytes (found by its first two), or at one byte.
    struct TShort {
        uint32_t key;  // the anchor's bytes and their count
        uint32_t literal;
        uint32_t offset;
    };
    std::vector<uint64_t> twoBits_;
    std::vector<TShort> short_;  // by key
    std::vector<TShort> ones_;   // by byte: those of byte C from OneFrom[C] to OneFrom[C + 1]
    std::vector<uint32_t> oneFrom_;
    // The first two bytes of every gram and short anchor.
    std::vector<uint64_t> starts_;
    std::vector<bool> gapped_;  // the literal holds a gap
    bool at(const char* t, size_t n, size_t s, uint32_t literal) const;
    mutable std::vector<uint32_t> literalStamp_;
    mutable uint32_t literalNow_ = 0;
};

}  // namespace mailbox
