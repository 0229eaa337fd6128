// The main dictionary reader over files the compiler writes, and over
// damaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "spell/lx3maindictionary.h"
#include "spell/lx3phoneticsmap.h"
#include "spell/lxformat.h"
#include "tests/spell/spell_support.h"
#include "tools/lxmcompile/lxmwriter.h"

using namespace spell;

namespace {

// Fifteen words that share prefixes ("an", "ant", "antelope", "antelopes"; "thumb", "thump"), so
// some tree nodes must carry extra characters, and one capital ("I"), so case is tested.
const std::vector<std::string> small = {"a",   "an",        "and",       "ant", "antelope", "antelopes",
                                        "be",  "bee",       "xylophone", "I",   "them",     "thumb",
                                        "thump", "thimble", "tomb"};

// Words with exactly Nodes nodes: two first letters, each with 223 second
// letters, and the rest as third letters spread over those (nothing folds).
std::vector<std::string> wordsForNodes(size_t nodes) {
    // The root, the two first letters and 446 first-and-second-letter pairs take 449 nodes, and
    // each word adds one third-letter node. For 65534 nodes that gives 65085 words, so the third
    // index reaches 65084 / 446 = 145.
    const size_t pairs = 2 * 223, words = nodes - 1 - 2 - pairs;
    std::vector<std::string> out;
    for (size_t i = 0; i < words; ++i) {
        // Words fill every pair before any pair gets its next third letter, so all 446 pairs exist
        // once there are at least 446 words.
        const size_t pair = i % pairs, third = i / pairs;
        // The first letter is 'a' or 'b'. Second letters run from 0x21 up to 0x21 + 222 = 0xFF,
        // and third letters start at 0x21.
        out.push_back(std::string{static_cast<char>('a' + pair / 223), static_cast<char>(0x21 + pair % 223),
                                  static_cast<char>(0x21 + third)});
    }
    return out;
}

}  // namespace

TEST(SpellMainDictionary, LooksUpWordsThroughTheTree) {
    spelltest::TempDir dir;
    const std::string name = dir.path("t.lxm");
    // Each later lookup reads this compiled file from disk, so the name is set only after it is
    // written.
    spelltest::writeLxm(name, small);
    TMainDictionary d;
    d.WriteFilename(name);
    // The name is checked first because a file whose header fails is not taken, as the
    // damaged-file test shows.
    ASSERT_EQ(d.Filename(), name);
    EXPECT_EQ(d.Title(), "Test");
    EXPECT_EQ(d.Language(), 0x0809);
    // The count is the 15 distinct words above, as no word repeats.
    EXPECT_EQ(d.WordCount(), small.size());
    struct Case {
        const char* word;
        bool exists;
        int length;
    } cases[] = {
        {"", false, 0},          {"a", true, 1},          {"I", true, 1},
        {"b", false, 1},         {"q", false, 0},         {"an", true, 2},
        {"ant", true, 3},        {"antx", false, 3},      {"ante", false, 4},
        {"antel", false, 5},     // ends inside a node's extra characters
        {"antelop", false, 7},   // ends right after them
        {"antelope", true, 8},   {"antelopes", true, 9},  {"antelopesx", false, 9},
        {"antelxpe", false, 5},  {"xylophone", true, 9},  {"xylophon", false, 8},
        {"Ant", false, 0},       {"bee", true, 3},        {"bees", false, 3},
    };
    for (const auto& c : cases) {
        // WordLength counts how many leading characters the tree follows, whether or not they end
        // a word. "b" gives 1 though it is no word, "q" and "Ant" give 0, and "antelxpe" stops
        // after "antel", giving 5.
        EXPECT_EQ(d.WordExists(c.word), c.exists) << c.word;
        EXPECT_EQ(d.WordLength(c.word), c.length) << c.word;
    }
    EXPECT_TRUE(d.Loaded());
    // Unloading clears the loaded state but keeps the file name, so the next lookup can read the
    // file again.
    d.WriteLoaded(false);
    EXPECT_FALSE(d.Loaded());
    EXPECT_TRUE(d.WordExists("thimble"));  // loads again on demand
}

TEST(SpellMainDictionary, BothLinkageEncodingsAgreeWithTheOtherReader) {
    spelltest::TempDir dir;
    // The two counts are one node apart, and they are the two linkage encodings the test's name
    // refers to.
    for (const size_t nodes : {size_t{65534}, size_t{65535}}) {
        const auto words = wordsForNodes(nodes);
        const std::string name = dir.path(std::to_string(nodes) + ".lxm");
        spelltest::writeLxm(name, words);
        TMainDictionary d;
        d.WriteFilename(name);
        ASSERT_EQ(d.Filename(), name);
        // The node count read back must equal the count wordsForNodes built for, which ties the
        // word list to the tree size.
        EXPECT_EQ(d.NodeCount(), nodes);
        for (const auto& w : words) ASSERT_TRUE(d.WordExists(w)) << nodes << " " << w;
        // "a!" is a node in the tree but no word, because every word has three letters.
        EXPECT_FALSE(d.WordExists("a!"));
        // 0x20 is just below the lowest third letter, 0x21, so this word walks a real pair and
        // then misses.
        EXPECT_FALSE(d.WordExists(std::string("a\x21\x20", 3)));
        // An independent reader dumps every word. Both lists are sorted, so only the set of words
        // is compared, not their order.
        auto dumped = spelltest::pythonLines("lxmread.py", {name, "dump"});
        auto sorted = words;
        std::sort(sorted.begin(), sorted.end());
        std::sort(dumped.begin(), dumped.end());
        EXPECT_EQ(dumped, sorted) << nodes;
        EXPECT_EQ(spelltest::pythonLines("lxmread.py", {name, "check"}).size(), 1u);
    }
}

// Child lists are searched by halves (long ones) or stop past the
// character (short ones) only while every list ascends; a file whose lists
// come in another order is searched through.
TEST(SpellMainDictionary, ChildListsInAnyOrderAreSearched) {
    spelltest::TempDir dir;
    // Under 'b' there are 26 children, 'a' to 'z', and under 'c' only 3. This gives one long child
    // list and one short one, and "qu" adds another 26-long list one level deeper.
    std::vector<std::string> words = {"ca", "cb", "cc"};
    for (char c = 'a'; c <= 'z'; ++c) {
        words.push_back(std::string("b") + c);
        words.push_back(std::string("qu") + c + "x");
    }
    const std::string name = dir.path("order.lxm");
    spelltest::writeLxm(name, words);
    const std::string ascending = spelltest::readFile(name);
    // Reads a little-endian unsigned value of 1 to 4 bytes from the compiled file.
    const auto le = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(ascending[at + i])) << (8 * i);
        return v;
    };
    const size_t counts = 1024 + 1 + 2 * 4 + 2 + 12;  // title "Test"
    // The nine 4-byte counts start at byte 1047 and end 36 bytes later. Each table k then holds
    // count times (k + 4) bytes before the linkage size.
    size_t t9 = counts + 36;
    for (size_t k = 0; k < 9; ++k) t9 += le(counts + 4 * k, 4) * (k + 4);
    // The linkage block starts after its own 4-byte size. The letter table follows the block, at
    // the offset given by that size.
    const size_t linkage = t9 + 4, letters = linkage + le(t9, 4);
    // The first two indexes of the lists under "b" (26) and "c" (3) change
    // places: 2 bytes each in a small dictionary.
    std::string shuffled = ascending;
    for (const auto& [letter, children] : {std::pair{'b', 26u}, std::pair{'c', 3u}}) {
        // The letter table has 8 bytes per character code. Byte 1 holds the child count, which is
        // checked here before the bytes are changed.
        ASSERT_EQ(static_cast<unsigned char>(ascending[letters + 8 * letter + 1]), children);
        // Bytes 4 to 7 of the entry are an offset into the linkage block, where this letter's
        // child list begins.
        const auto list = static_cast<std::ptrdiff_t>(linkage + le(letters + 8 * letter + 4, 4));
        // Swapping the first 2 bytes with the next 2 exchanges the first two child indexes. The
        // list then no longer ascends.
        std::swap_ranges(shuffled.begin() + list, shuffled.begin() + list + 2, shuffled.begin() + list + 2);
    }
    for (const auto& [what, bytes] : {std::pair{"ascending", ascending}, std::pair{"shuffled", shuffled}}) {
        // Both images are written under the same name, and each gets a fresh reader, so neither
        // run sees state left by the other.
        spelltest::writeFile(name, bytes);
        TMainDictionary d;
        d.WriteFilename(name);
        ASSERT_EQ(d.Filename(), name) << what;
        for (const auto& w : words) EXPECT_TRUE(d.WordExists(w)) << what << " " << w;
        // '`' sits just below 'a' and '{' just above 'z' in ASCII. These probes, with "bA", "cd"
        // and "qua", fall just outside or between children, where a search that assumes ascending
        // order would stop early.
        for (const char* w : {"b`", "b{", "bA", "bz!", "c`", "cd", "qua", "qu`x", "qu{x"})
            EXPECT_FALSE(d.WordExists(w)) << what << " " << w;
    }
}

TEST(SpellMainDictionary, TheCompilerRefusesWhatTheLayoutCannotHold) {
    std::string bytes, error;
    lxmc::TLxmStats stats;
    struct Case {
        std::vector<std::string> words;
        std::string title;
    } cases[] = {
        {{"ok", std::string(257, 'x')}, "T"},
        {{"ok", std::string("a\0b", 3)}, "T"},
        {{"ok", ""}, "T"},
        {{"ok"}, std::string(256, 't')},
    };
    for (const auto& c : cases) {
        // The error is cleared before each case, so a case that fails without setting it is
        // caught.
        error.clear();
        EXPECT_FALSE(lxmc::BuildLxm(c.words, c.title, 9, bytes, stats, error));
        EXPECT_FALSE(error.empty());
    }
    // Over a million nodes: four-letter words over 34 letters each.
    std::vector<std::string> many;
    // i is written as four base-34 digits, which gives 34^4 = 1,336,336 distinct words. 1156 is
    // 34^2 and 39304 is 34^3.
    for (int i = 0; i < 34 * 34 * 34 * 34; ++i)
        many.push_back({static_cast<char>('A' + i % 34), static_cast<char>('A' + i / 34 % 34),
                        static_cast<char>('A' + i / 1156 % 34), static_cast<char>('A' + i / 39304)});
    EXPECT_FALSE(lxmc::BuildLxm(many, "T", 9, bytes, stats, error));
    EXPECT_NE(error.find("nodes"), std::string::npos) << error;
}

TEST(SpellMainDictionary, ListLinesAreWordsWithoutTheirBlanks) {
    // Leading and trailing spaces, tabs and CR are stripped, and blank or whitespace-only lines
    // give no word.
    EXPECT_EQ(lxmc::ListWords("  spaced  \nplain\r\n\n \t\ntabbed\t\r\nlast"),
              (std::vector<std::string>{"spaced", "plain", "tabbed", "last"}));
}

TEST(SpellMainDictionary, DamagedFilesAreNoDictionary) {
    spelltest::TempDir dir;
    const std::string good = dir.path("good.lxm");
    spelltest::writeLxm(good, small);
    const std::string bytes = spelltest::readFile(good);
    // Takes the string by value and writes v little-endian at the given offset, so each case gets
    // its own copy of the file.
    const auto at32 = [](std::string s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
        return s;
    };
    const size_t counts = 1024 + 1 + 2 * 4 + 2 + 12;  // title "Test"
    // The first record after the counts is the root node, which the last two cases overwrite.
    const size_t nodes = counts + 36;
    size_t t9 = nodes;
    for (size_t k = 0; k < 9; ++k)
        t9 += (static_cast<unsigned char>(bytes[counts + 4 * k]) | static_cast<unsigned char>(bytes[counts + 4 * k + 1]) << 8) * (k + 4);
    struct Case {
        const char* what;
        std::string bytes;
        bool nameTaken;
    } cases[] = {
        {"1024 bytes", bytes.substr(0, 1024), false},
        {"banner", "X" + bytes.substr(1), false},
        {"header cut", bytes.substr(0, 1030), false},
        {"class count past the file", at32(bytes, counts + 4, 0x7FFFFFFF), false},
        {"more nodes than 20 bits", at32(bytes, counts, 0x100001), false},
        {"trailing block missing", bytes.substr(0, bytes.size() - 1), true},
        {"linkage size past the file", at32(bytes, t9, 0xFFFFFFF0), true},
        {"root's child reference past the nodes", at32(bytes, nodes, lxm::MakeNode(0, 0xFFFFE, 1, false)), true},
        {"root's linkage past the block", at32(bytes, nodes, lxm::MakeNode(0, 0xFFFF0, 3, false)), true},
    };
    for (const auto& c : cases) {
        const std::string name = dir.path("bad.lxm");
        spelltest::writeFile(name, c.bytes);
        TMainDictionary d;
        d.WriteFilename(name);
        EXPECT_EQ(d.Filename() == name, c.nameTaken) << c.what;
        // Neither lookups nor suggestions may return anything from a broken file, and the reader
        // must stay unloaded.
        for (const auto& w : small) EXPECT_FALSE(d.WordExists(w)) << c.what << " " << w;
        std::vector<std::string> got;
        TPhoneticsMap map;
        map.WriteLanguage(9);
        d.Suggest("thoom", map, got);
        EXPECT_TRUE(got.empty()) << c.what;
        EXPECT_FALSE(d.Loaded()) << c.what;
    }
}

TEST(SpellMainDictionary, AFailedLoadIsRememberedUntilTheNameIsSetAgain) {
    spelltest::TempDir dir;
    const std::string good = dir.path("good.lxm"), name = dir.path("d.lxm");
    spelltest::writeLxm(good, small);
    const std::string bytes = spelltest::readFile(good);
    // The last 10 bytes are cut off, so the header still passes and the name is taken, but the
    // load fails.
    spelltest::writeFile(name, bytes.substr(0, bytes.size() - 10));
    TMainDictionary d;
    d.WriteFilename(name);
    ASSERT_EQ(d.Filename(), name);
    EXPECT_FALSE(d.WordExists("bee"));
    EXPECT_TRUE(d.LoadFailed());
    spelltest::writeFile(name, bytes);  // mended, but not looked at again by lookups
    // The failure is remembered, so lookups do not reread the mended file.
    EXPECT_FALSE(d.WordExists("bee"));
    // Setting the name again clears the remembered failure, and the next lookup loads the mended
    // file.
    d.WriteFilename(name);
    EXPECT_TRUE(d.WordExists("bee"));
    EXPECT_FALSE(d.LoadFailed());
}

// Every word within the edits asked for, nearest first, whatever its first
// letter; a swap of neighbours is one edit.
TEST(SpellMainDictionary, WordsWithinTwoEdits) {
    spelltest::TempDir dir;
    const std::string name = dir.path("near.lxm");
    spelltest::writeLxm(name, {"obstacle", "obstacles", "bobstacle", "prerogative", "pasteurise", "pasteurised",
                               "Paris", "parish", "a", "ab"});
    TMainDictionary d;
    d.WriteFilename(name);
    struct Case {
        const char* word;
        int distance;
        std::vector<std::string> expect;
    } cases[] = {
        {"obsctale", 2, {"obstacle"}},  // two swaps ("obstacles" is a third edit away)
        {"obsctale", 1, {}},
        {"bostacle", 2, {"bobstacle", "obstacle", "obstacles"}},  // by distance, then the tree's order
        {"perogrative", 2, {"prerogative"}},
        {"pascheurise", 2, {"pasteurise"}},
        {"parsh", 1, {"parish"}},          // "Paris": case counts as an edit
        {"paris", 1, {"Paris", "parish"}},
        {"obstacle", 2, {"bobstacle", "obstacles"}},  // never the word itself
        {"b", 1, {"a", "ab"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        // Results are gathered for each case in a fresh vector, so order and count come only from
        // SuggestNear.
        d.SuggestNear(c.word, c.distance, found);
        EXPECT_EQ(found, c.expect) << c.word;
    }
}

TEST(SpellMainDictionary, PhoneticSearch) {
    spelltest::TempDir dir;
    std::vector<std::string> words = small;
    // 780 words that all sound like "ba".
    std::vector<std::string> vowels{""};
    // Each round extends only the strings of length len - 1. This makes 5 + 25 + 125 + 625 = 780
    // vowel strings, plus the empty one that is skipped below.
    for (int len = 1; len <= 4; ++len) {
        std::vector<std::string> next;
        for (const auto& v : vowels)
            if (v.size() == static_cast<size_t>(len - 1))
                for (const char c : std::string("aeiou")) next.push_back(v + c);
        vowels.insert(vowels.end(), next.begin(), next.end());
    }
    for (const auto& v : vowels)
        if (!v.empty()) words.push_back("ba" + v);
    const std::string name = dir.path("p.lxm");
    spelltest::writeLxm(name, words);
    TMainDictionary d;
    d.WriteFilename(name);
    TPhoneticsMap map;
    map.WriteLanguage(0x0809);
    struct Case {
        const char* word;
        int depth;
        std::vector<std::string> expect;
    } cases[] = {
        {"thoom", 2, {"them"}},              // same start, same sound
        {"thumm", 2, {"them"}},              // thumb, thump sound longer
        {"tumb", 2, {}},                     // "tomb" starts differently
        {"xylofone", 3, {"xylophone"}},      // the prefix ends inside a node's extra characters
        {"a", 2, {}},                        // a code of one character
        {"zz", 2, {}},                       // a prefix outside the tree
    };
    for (const auto& c : cases) {
        // The start depth is how many leading characters must match, so it is set before each
        // suggestion.
        map.WriteStartDepth(c.depth);
        std::vector<std::string> got;
        d.Suggest(c.word, map, got);
        EXPECT_EQ(got, c.expect) << c.word;
    }
    map.WriteStartDepth(2);
    // "BAA" differs from the word "baa" only in case. The result is the cap plus this one entry,
    // "baa" is never added, and "bae" appears once.
    std::vector<std::string> got{"BAA"};  // already there, in another case
    d.Suggest("bae", map, got);
    EXPECT_EQ(got.size(), TMainDictionary::MaxPhoneticCandidates + 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), "baa"), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), "bae"), 1);
}
