// The thesaurus reader over files the compiler writes and over damaged
// ones, and the thesaurus the build compiles, held against the WordNet data
// and against the second reader in lxtread.py.
#include <gtest/gtest.h>

#include <fstream>

#include <functional>
#include <map>
#include <set>

#include "spell/lx3thesaurusfile.h"
#include "spell/lxformat.h"
#include "tests/spell/spell_support.h"
#include "tools/lxtcompile/lxtwriter.h"

using namespace spell;
using lxtc::TLxtEntry;

namespace {

const lxtc::TKindNames kinds = {"general", "noun", "verb", "adjective", "adverb"};

// change and alter share words; xylophone's only path is a tail from its
// first letter; "I" is listed but only "i" is a headword; "modification"
// is listed only.
const std::vector<TLxtEntry> small = {
    {"change", {{"alteration", "modification"}, {"alter", "modify"}, {}, {}}},
    {"alter", {{}, {"change", "modify", "vary"}, {}, {}}},
    {"quick", {{}, {}, {"fast", "speedy"}, {"quickly"}}},
    {"xylophone", {{"marimba"}, {}, {}, {}}},
    {"i", {{"one", "ace"}, {}, {}, {}}},
    {"one", {{"I", "ace", "unity"}, {}, {}, {}}},
};

std::string build(const std::vector<TLxtEntry>& entries) {
    std::string bytes, error;
    lxtc::TLxtStats stats;
    EXPECT_TRUE(lxtc::BuildLxt(entries, "Test", kinds, bytes, stats, error)) << error;
    return bytes;
}

std::string join(const std::vector<std::string>& words, const char* by) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : by) + w;
    return out;
}

// "context/kind/kind name/list 1/list 2/list 3/list 4", one per context.
std::vector<std::string> contexts(const TThesaurusFile& t) {
    std::vector<std::string> out;
    for (const auto& c : t.Contexts()) {
        std::string s = c.ContextWord + "/" + std::to_string(c.ContextKind) + "/" + c.KindName;
        for (const auto& l : c.Lists) s += "/" + join(l, ",");
        out.push_back(s);
    }
    return out;
}

uint32_t le(const std::string& b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

void patch(std::string& b, size_t at, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Where the sections of a file's bytes begin, and where a node's fields are.
struct Layout {
    size_t nodeCountAt = 0, linkSizeAt = 0, masterCountAt = 0, indexSizeAt = 0;
    uint32_t nodes = 0;
    explicit Layout(const std::string& b) {
        size_t p = lxt::HeaderBytes;
        for (int i = 0; i < 1 + lxt::Kinds; ++i) p += 1 + static_cast<unsigned char>(b[p]);
        nodeCountAt = p;
        nodes = le(b, p, 4);
        linkSizeAt = p + 4 + 4 * size_t{nodes};
        masterCountAt = linkSizeAt + 4 + le(b, linkSizeAt, 4);
        indexSizeAt = masterCountAt + 2 + lxt::MasterBytes * le(b, masterCountAt, 2);
    }
    uint32_t word(const std::string& b, uint32_t n) const { return le(b, nodeCountAt + 4 + 4 * size_t{n}, 4); }
    size_t record(const std::string& b, uint32_t n) const { return linkSizeAt + 4 + lxt::NodeOffset(word(b, n)); }
    size_t childrenBytes(const std::string& b, uint32_t n) const {
        return word(b, n) & lxt::OneChild ? 2 : 1 + 2 * static_cast<unsigned char>(b[record(b, n)]);
    }
    size_t parentAt(const std::string& b, uint32_t n) const { return record(b, n) + childrenBytes(b, n); }
    // The first node whose word has all of Flags.
    uint32_t find(const std::string& b, uint32_t flags) const {
        return find([&](uint32_t n) { return (word(b, n) & flags) == flags; });
    }
    uint32_t find(const std::function<bool(uint32_t)>& fits) const {
        for (uint32_t n = 1; n < nodes; ++n)
            if (fits(n)) return n;
        ADD_FAILURE() << "no such node";
        return 0;
    }
};

struct SmallThesaurus : ::testing::Test {
    spelltest::TempDir dir;
    std::string name = dir.path("t.lxt");
    TThesaurusFile t;
    SmallThesaurus() {
        spelltest::writeFile(name, build(small));
        t.WriteFilename(name);
    }
};

}  // namespace

TEST_F(SmallThesaurus, LooksUpHeadwordsWithTheCaseOfTheWordAskedFor) {
    const std::string change1 = "/1/noun/alteration,modification/alter,modify//";
    const std::string change2 = "/2/verb/alteration,modification/alter,modify//";
    struct Case {
        const char* word;
        std::vector<std::string> contexts;
    } cases[] = {
        {"change", {"change" + change1, "change" + change2}},
        {"Change", {"Change/1/noun/Alteration,Modification/Alter,Modify//", "Change/2/verb/Alteration,Modification/Alter,Modify//"}},
        {"CHANGE", {"CHANGE/1/noun/ALTERATION,MODIFICATION/ALTER,MODIFY//", "CHANGE/2/verb/ALTERATION,MODIFICATION/ALTER,MODIFY//"}},
        {"alter", {"alter/2/verb//change,modify,vary//"}},
        {"quick", {"quick/3/adjective///fast,speedy/quickly", "quick/4/adverb///fast,speedy/quickly"}},
        {"xylophone", {"xylophone/1/noun/marimba///"}},
        {"Xylophone", {"Xylophone/1/noun/Marimba///"}},
        // "I" is in the tree but names no entry: the lower-case headword answers.
        {"I", {"I/1/noun/ONE,ACE///"}},
        {"one", {"one/1/noun/I,ace,unity///"}},
        {"chang", {}},       // a prefix that ends no word
        {"changex", {}},     // past a word's end
        {"xylo", {}},        // inside a tail
        {"xylophon", {}},
        {"xylophonex", {}},  // past a tail
        {"xylophonf", {}},
        {"modification", {}},  // listed only
        {"cHANGE", {"change" + change1, "change" + change2}},  // found in lower case, kept so
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.LookupWord(c.word), !c.contexts.empty()) << c.word;
        EXPECT_EQ(contexts(t), c.contexts) << c.word;
        EXPECT_EQ(t.LastWord(), c.word);
    }
    EXPECT_EQ(t.ThesaurusName(), "Test");
    for (int k = 0; k < lxt::Kinds; ++k) EXPECT_EQ(t.KindName(k), kinds[k]);
}

TEST_F(SmallThesaurus, PrefixesAndListedWordsAsThePartsOfTheTreeSeeThem) {
    ASSERT_TRUE(t.LookupWord("change"));
    EXPECT_NE(t.PLookup("modification"), TThesaurusFile::NotFound);
    EXPECT_EQ(t.PLookup("modificatio"), TThesaurusFile::NotFound);
    EXPECT_EQ(t.PLookup("Change"), TThesaurusFile::NotFound);
    const int x = t.PLookup("xylophone");
    ASSERT_NE(x, TThesaurusFile::NotFound);
    EXPECT_EQ(t.GetWord(static_cast<uint16_t>(x)), "xylophone");
    EXPECT_EQ(t.GetWord(static_cast<uint16_t>(t.PLookup("quickly"))), "quickly");
}

TEST_F(SmallThesaurus, CaseChangesCanBeTurnedOff) {
    t.AllowCaseChanges = false;
    EXPECT_FALSE(t.LookupWord("Change"));
    EXPECT_TRUE(t.Contexts().empty());
    EXPECT_TRUE(t.LookupWord("change"));
}

// A form that is no headword shows its base's meanings, in its own case,
// and says which word they are; a stem that is no headword finds nothing.
TEST_F(SmallThesaurus, AFormShowsTheMeaningsOfItsBase) {
    struct Case {
        const char* word;
        const char* shown;
        const char* first;  // the first context, empty when none
    } cases[] = {
        {"changes", "change", "change/1/noun/alteration,modification/alter,modify//"},
        {"changing", "change", "change/1/noun/alteration,modification/alter,modify//"},
        {"Changed", "Change", "Change/1/noun/Alteration,Modification/Alter,Modify//"},
        {"CHANGED", "CHANGE", "CHANGE/1/noun/ALTERATION,MODIFICATION/ALTER,MODIFY//"},
        {"altered", "alter", "alter/2/verb//change,modify,vary//"},
        {"xylophones", "xylophone", "xylophone/1/noun/marimba///"},
        {"quicker", "quick", "quick/3/adjective///fast,speedy/quickly"},
        {"ones", "one", "one/1/noun/I,ace,unity///"},
        {"chang", "chang", ""},        // no ending to take off
        {"changers", "changers", ""},  // "changer" is no headword
        {"modifications", "modifications", ""},  // "modification" is only listed
        {"xylophonesque", "xylophonesque", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.LookupWord(c.word), *c.first != 0) << c.word;
        EXPECT_EQ(t.LastWord(), c.word);
        EXPECT_EQ(t.ShownWord(), c.shown) << c.word;
        const auto got = contexts(t);
        EXPECT_EQ(got.empty() ? "" : got[0], c.first) << c.word;
    }
    ASSERT_TRUE(t.LookupWord("change"));
    EXPECT_EQ(t.ShownWord(), "change");
    // Without case changes only a base spelt as written is taken.
    t.AllowCaseChanges = false;
    EXPECT_FALSE(t.LookupWord("Changed"));
    EXPECT_EQ(t.ShownWord(), "Changed");
    EXPECT_TRUE(t.LookupWord("changed"));
}

TEST_F(SmallThesaurus, ANewNameTakesEffectWhenTheFileIsLoadedNext) {
    EXPECT_FALSE(t.Loaded());
    ASSERT_TRUE(t.LookupWord("change"));  // loads on demand
    EXPECT_TRUE(t.Loaded());

    t.WriteFilename(dir.path("missing.lxt"));
    EXPECT_EQ(t.Filename(), name);

    const std::string other = dir.path("other.lxt");
    spelltest::writeFile(other, build({{"swift", {{}, {}, {"fast"}, {}}}}));
    t.WriteFilename(other);
    EXPECT_EQ(t.Filename(), other);
    EXPECT_TRUE(t.Loaded());
    EXPECT_TRUE(t.LookupWord("change"));  // the loaded data stays until unloaded
    t.WriteLoaded(false);
    EXPECT_FALSE(t.Loaded());
    EXPECT_FALSE(t.LookupWord("change"));
    EXPECT_TRUE(t.LookupWord("swift"));
}

TEST(SpellThesaurus, DamagedFilesAreNotLoaded) {
    const std::string good = build(small);
    const Layout at(good);
    // A node with a parent and a grandparent.
    const uint32_t parented = at.find([&](uint32_t n) {
        return (at.word(good, n) & lxt::HasParent) &&
               (at.word(good, le(good, at.parentAt(good, n), 2)) & lxt::HasParent);
    });
    // A node whose single child can be pointed back at itself.
    const uint32_t single = at.find(good, lxt::OneChild);
    const size_t firstChildOfRoot = at.record(good, 0) + 1;
    const size_t firstMaster = at.masterCountAt + 2;
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
    } cases[] = {
        {"nothing changed", [](std::string&) {}},
        {"cut in the header", [](std::string& b) { b.resize(100); }},
        {"cut in the names", [](std::string& b) { b.resize(lxt::HeaderBytes + 3); }},
        {"cut in the node table", [&](std::string& b) { b.resize(at.nodeCountAt + 9); }},
        {"cut in the link data", [&](std::string& b) { b.resize(at.linkSizeAt + 10); }},
        {"cut in the master table", [&](std::string& b) { b.resize(at.masterCountAt + 5); }},
        {"cut in the index data", [](std::string& b) { b.pop_back(); }},
        {"no nodes", [&](std::string& b) { patch(b, at.nodeCountAt, 0, 4); }},
        {"more nodes than 16 bits number", [&](std::string& b) { patch(b, at.nodeCountAt, 0x10001, 4); }},
        {"node count past 4 GiB of table", [&](std::string& b) { patch(b, at.nodeCountAt, 0xFFFFFFFF, 4); }},
        {"link size past the end", [&](std::string& b) { patch(b, at.linkSizeAt, 0xFFFFFFF0, 4); }},
        {"index size past the end", [&](std::string& b) { patch(b, at.indexSizeAt, 0xFFFFFFFF, 4); }},
        {"a record past the link data",
         [&](std::string& b) { patch(b, at.nodeCountAt + 4 + 4 * size_t{parented}, at.word(b, parented) | 0xFFFFF, 4); }},
        {"a child past the nodes", [&](std::string& b) { patch(b, firstChildOfRoot, at.nodes, 2); }},
        {"a parent past the nodes", [&](std::string& b) { patch(b, at.parentAt(b, parented), 0xFFFF, 2); }},
        {"a parent that is the node", [&](std::string& b) { patch(b, at.parentAt(b, parented), parented, 2); }},
        {"two nodes each other's parent",
         [&](std::string& b) {
             patch(b, at.parentAt(b, le(b, at.parentAt(b, parented), 2)), parented, 2);
         }},
        {"a single child that is the node", [&](std::string& b) { patch(b, at.record(b, single), single, 2); }},
        {"a link past the entries",
         [&](std::string& b) {
             const uint32_t n = at.find(b, lxt::EndsWord);
             const size_t links = at.parentAt(b, n) + (at.word(b, n) & lxt::HasParent ? 2 : 0);
             patch(b, links, 1, 1);
             patch(b, links + 1, 0xFFFF, 2);
         }},
        {"a headword past the nodes", [&](std::string& b) { patch(b, firstMaster, 0xFFFF, 2); }},
        {"a list past the index data", [&](std::string& b) { patch(b, firstMaster + 2, 0xFFFF, 2); }},
        {"a list offset past the index data", [&](std::string& b) { patch(b, firstMaster + 10, 0xFFFFFFFF, 4); }},
        {"a listed node past the nodes", [&](std::string& b) { patch(b, at.indexSizeAt + 4, 0xFFFF, 2); }},
    };
    spelltest::TempDir dir;
    for (const auto& c : cases) {
        std::string bytes = good;
        c.change(bytes);
        const std::string name = dir.path("d.lxt");
        spelltest::writeFile(name, bytes);
        TThesaurusFile t;
        t.WriteFilename(name);
        const bool intact = std::string(c.what) == "nothing changed";
        EXPECT_EQ(t.LookupWord("change"), intact) << c.what;
        EXPECT_EQ(t.LookupWord("xylophone"), intact) << c.what;
        EXPECT_EQ(t.Loaded(), intact) << c.what;
        EXPECT_EQ(t.PLookup("alter") != TThesaurusFile::NotFound, intact) << c.what;
    }
}

TEST(SpellThesaurus, TheCompilerRefusesWhatTheLayoutCannotHold) {
    const auto manyEntries = [](size_t n) {
        std::vector<TLxtEntry> e(n);
        for (size_t i = 0; i < n; ++i) e[i] = {"w" + std::to_string(i), {{"s"}, {}, {}, {}}};
        return e;
    };
    std::vector<TLxtEntry> manyWords(2);
    for (size_t i = 0; i < 70000; ++i) manyWords[i % 2].Lists[0].push_back(std::to_string(i));
    manyWords[0].Headword = "a";
    manyWords[1].Headword = "b";
    std::vector<TLxtEntry> sameHeadword(64, TLxtEntry{"same", {{"a"}, {"b"}, {"c"}, {"d"}}});
    struct Case {
        const char* what;
        std::vector<TLxtEntry> entries;
        std::string name;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"13,107 entries", manyEntries(13107), "T", nullptr},
        {"13,108 entries", manyEntries(13108), "T", "16-bit links"},
        {"70,000 words", manyWords, "T", "nodes"},
        {"255 links on a word", std::vector<TLxtEntry>(sameHeadword.begin(), sameHeadword.end() - 1) , "T", nullptr},
        {"256 links on a word", sameHeadword, "T", "more than 255 links"},
        {"an empty word", {{"a", {{""}, {}, {}, {}}}}, "T", "empty word"},
        {"a word of 256 bytes", {{"a", {{std::string(256, 'x')}, {}, {}, {}}}}, "T", "longer than 255"},
        {"a name of 256 bytes", {{"a", {{"b"}, {}, {}, {}}}}, std::string(256, 'n'), "name"},
    };
    // 255 links: 63 entries with 4 each plus one with 3.
    cases[3].entries.push_back({"same", {{"a"}, {"b"}, {"c"}, {}}});
    for (const auto& c : cases) {
        std::string bytes, error;
        lxtc::TLxtStats stats;
        const bool built = lxtc::BuildLxt(c.entries, c.name, kinds, bytes, stats, error);
        if (!c.error) {
            EXPECT_TRUE(built) << c.what << ": " << error;
            continue;
        }
        EXPECT_FALSE(built) << c.what;
        EXPECT_TRUE(bytes.empty()) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

TEST(SpellThesaurus, TheLastOfThirteenThousandEntriesIsReachable) {
    std::vector<TLxtEntry> entries(13107);
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = {"w" + std::to_string(i), {{}, {}, {}, {"s" + std::to_string(i % 7)}}};
    spelltest::TempDir dir;
    spelltest::writeFile(dir.path("big.lxt"), build(entries));
    TThesaurusFile t;
    t.WriteFilename(dir.path("big.lxt"));
    ASSERT_TRUE(t.LookupWord("w13106"));
    EXPECT_EQ(contexts(t), std::vector<std::string>{"w13106/4/adverb////s2"});
}

// Two meanings of different parts of speech shown by one context word share
// an entry; each word's lookup shows only the list of the meaning it has.
TEST(SpellThesaurus, AWordSeesOnlyTheListOfItsOwnMeaningInASharedEntry) {
    const std::vector<TLxtEntry> entries = {
        {"walk",
         {{"walking", "stroll"}, {"stroll", "saunter"}, {}, {}},
         "stroll",
         {{"walk", 0, 1}, {"walking", 0, 1}, {"walk", 1, 2}, {"saunter", 0, 2}}},
        {"saunter", {{"amble"}, {}, {}, {}}},
    };
    spelltest::TempDir dir;
    spelltest::writeFile(dir.path("shared.lxt"), build(entries));
    TThesaurusFile t;
    t.WriteFilename(dir.path("shared.lxt"));
    const std::string shared = "/walking,stroll/stroll,saunter//";
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"walk", {"stroll/1/noun" + shared, "stroll/2/verb" + shared}},
        {"walking", {"stroll/1/noun" + shared}},
        {"saunter", {"stroll/2/verb" + shared, "saunter/1/noun/amble///"}},
    };
    for (const auto& [word, expected] : cases) {
        ASSERT_TRUE(t.LookupWord(word)) << word;
        EXPECT_EQ(contexts(t), expected) << word;
    }
}

// The thesaurus the build compiles.
struct SyntaroTest : ::testing::Test {
    TThesaurusFile t;
    SyntaroTest() { t.WriteFilename(SYNTARO_LXT); }
};

// A headword shows its own WordNet meanings apart, in their order: each a
// list it is in, shared with the other words of that meaning, shown as one
// of its words. A word none of whose meanings is kept shows only meanings
// that are kept for other words, never a list made up for it (one may have
// the words of one of its own: "deductible", "allowable").
TEST_F(SyntaroTest, HeadwordsShowTheirWordNetMeaningsApart) {
    ASSERT_EQ(t.Filename(), SYNTARO_LXT);
    t.AllowCaseChanges = false;
    using Words = std::set<std::string>;
    std::map<std::string, std::vector<std::pair<int, Words>>> byHeadword;
    for (const auto& line : spelltest::pythonLines("lxtread.py", {"wordnet", LXT_WORDNET})) {
        const size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
        std::vector<std::string> words;
        for (size_t at = tab2 + 1;;) {
            const size_t bar = line.find('|', at);
            words.push_back(line.substr(at, bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        byHeadword[line.substr(0, tab)].emplace_back(std::stoi(line.substr(tab + 1, tab2 - tab - 1)),
                                                     Words(words.begin(), words.end()));
    }
    ASSERT_GT(byHeadword.size(), 50000u);
    std::set<std::pair<int, Words>> anyMeaning;
    for (const auto& [head, meanings] : byHeadword) anyMeaning.insert(meanings.begin(), meanings.end());
    size_t mismatches = 0, related = 0;
    for (const auto& [head, meanings] : byHeadword) {
        if (!t.LookupWord(head) || t.ShownWord() != head) continue;  // not kept, or its base shown
        std::vector<std::string> own, byRelated;  // what is wrong if these are its own meanings, or related ones
        size_t next = 0;  // meanings come in the data's order
        for (const auto& c : t.Contexts()) {
            const auto& list = c.Lists[c.ContextKind - 1];
            const Words words(list.begin(), list.end());
            const std::string shown = c.ContextWord + " " + std::to_string(c.ContextKind) + " " + join(list, "|");
            size_t at = next;
            while (at < meanings.size() && !(meanings[at].first == c.ContextKind && meanings[at].second == words)) ++at;
            if (at == meanings.size() || !words.count(c.ContextWord)) own.push_back(shown);
            if (!anyMeaning.count({c.ContextKind, words}) || !words.count(c.ContextWord)) byRelated.push_back(shown);
            next = at + 1;
        }
        if (own.empty()) continue;
        ++related;
        for (const auto& wrong : byRelated)
            if (++mismatches <= 5) ADD_FAILURE() << head << ": " << wrong;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(related, 0u) << "no word is found through a related meaning";
}

// A word none of whose meanings is kept is found through the nearest kept
// meaning related to one of its own: a generic term, the word it is derived
// from, of its own part of speech where there is one.
TEST_F(SyntaroTest, WordsWithoutAKeptMeaningShowARelatedOne) {
    struct Case {
        const char* word;
        int kind;           // of the list shown first
        const char* holds;  // a word of that list
    } cases[] = {
        {"geologist", 1, "scientist"},  // its generic term
        {"emigrate", 2, "migrate"},
        {"acquittal", 2, "acquit"},        // no related noun is kept: the verb it names
        {"acceptably", 3, "acceptable"},  // the adjective an adverb is made from
    };
    t.AllowCaseChanges = false;
    for (const auto& c : cases) {
        ASSERT_TRUE(t.LookupWord(c.word)) << c.word;
        EXPECT_EQ(t.ShownWord(), c.word);
        ASSERT_FALSE(t.Contexts().empty()) << c.word;
        const auto& first = t.Contexts()[0];
        ASSERT_EQ(first.ContextKind, c.kind) << c.word;
        const auto& list = first.Lists[c.kind - 1];
        EXPECT_NE(std::find(list.begin(), list.end(), c.holds), list.end()) << c.word << ": " << join(list, "|");
        EXPECT_EQ(std::find(list.begin(), list.end(), c.word), list.end()) << c.word << ": none of its own meanings";
    }
}

// Chosen by how common words are, not by how many meanings they have:
// everyday words are there, and their meanings are kept apart.
TEST_F(SyntaroTest, EverydayWordsAreFound) {
    for (const char* w : {"money", "wife", "dinner", "talking", "days", "tomorrow", "heard", "good", "house",
                          "thanks", "meeting", "send", "question", "birthday", "hotel", "computer", "kitchen",
                          // words of today's mail that the counts hardly know
                          "hello", "email", "website", "internet", "online", "laptop", "deadline", "download", "app",
                          "blog"})
        EXPECT_TRUE(t.LookupWord(w)) << w;
    // A meaning whose other words are all phrases keeps them.
    ASSERT_TRUE(t.LookupWord("laptop"));
    ASSERT_FALSE(t.Contexts().empty());
    const auto& laptop = t.Contexts()[0].Lists[0];
    EXPECT_NE(std::find(laptop.begin(), laptop.end(), "laptop computer"), laptop.end()) << join(laptop, "|");
    ASSERT_TRUE(t.LookupWord("change"));
    int nouns = 0;
    for (const auto& c : t.Contexts()) nouns += c.ContextKind == 1;
    EXPECT_GE(nouns, 3) << "the noun meanings of change are one list";
    // Rare words with many meanings do not crowd them out.
    EXPECT_FALSE(t.LookupWord("sheepwalk"));
}

// Words of office mail, from a list the thesaurus is not built from
// (tests/data/thesaurus/office-words.txt says where it comes from): nearly
// all are found, and the words of everyday office life with the meanings
// mail gives them.
TEST_F(SyntaroTest, OfficeMailWordsAreFound) {
    std::ifstream list(std::string(SPELL_TEST_DIR) + "/../data/thesaurus/office-words.txt");
    ASSERT_TRUE(list) << "office-words.txt";
    std::vector<std::string> words, missing;
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && line[0] != '#') words.push_back(line);
    ASSERT_EQ(words.size(), 200u);
    for (const auto& w : words)
        if (!t.LookupWord(w)) missing.push_back(w);
    EXPECT_LE(missing.size(), 2u) << join(missing, " ");

    for (const char* w : {"invoice", "archive", "directory", "seminar", "goods", "reschedule", "reimburse",
                          "guideline", "overview", "bonus", "expenses", "invoicing"})
        EXPECT_TRUE(t.LookupWord(w)) << w;
    // "draft": the version of a document, beside the bill and the air.
    const auto meaningWith = [this](const char* word, const char* other) {
        if (!t.LookupWord(word)) return false;
        for (const auto& c : t.Contexts())
            for (const auto& l : c.Lists)
                if (std::find(l.begin(), l.end(), other) != l.end()) return true;
        return false;
    };
    EXPECT_TRUE(meaningWith("draft", "draft copy"));
    EXPECT_TRUE(meaningWith("draft", "bill of exchange"));
    // A plural shows the meanings of its singular.
    EXPECT_TRUE(meaningWith("expenses", "expense"));
    EXPECT_TRUE(meaningWith("goods", "merchandise"));
}

// Forms of office mail that WordNet has no headword for find their base
// form's meanings, as the base itself does, in the case they were written.
TEST_F(SyntaroTest, FormsFindTheirBaseForm) {
    struct Case {
        const char* word;
        const char* shown;  // empty: nothing found
    } cases[] = {
        {"priced", "price"},       {"salespeople", "salesperson"}, {"managing", "manage"},
        {"bonded", "bond"},        {"invoices", "invoice"},        {"Invoices", "Invoice"},
        {"PRICED", "PRICE"},       {"hoping", "hope"},             {"dropped", "drop"},
        {"companies", "company"},  {"leaves", "leaf"},
        // A stem that is no word finds nothing.
        {"blorfed", ""},           {"zyxing", ""},                 {"qwertzes", ""},
    };
    for (const auto& c : cases) {
        const bool found = *c.shown != 0;
        ASSERT_EQ(t.LookupWord(c.word), found) << c.word;
        if (!found) {
            EXPECT_EQ(t.ShownWord(), c.word);
            continue;
        }
        EXPECT_EQ(t.ShownWord(), c.shown) << c.word;
        const auto viaForm = contexts(t);
        ASSERT_TRUE(t.LookupWord(c.shown)) << c.shown;
        EXPECT_EQ(viaForm, contexts(t)) << c.word;
    }
}

// Every one-word form of WordNet's lists of irregular forms leads to each
// of its one-word bases: the table the look-up reads is theirs, whole and
// in the order it is searched in.
TEST(SpellThesaurus, TheIrregularFormsAreWordNets) {
    size_t forms = 0;
    for (const char* part : {"noun", "verb", "adj", "adv"}) {
        std::ifstream exc(std::string(LXT_WORDNET) + "/" + part + ".exc");
        ASSERT_TRUE(exc) << part;
        for (std::string line; std::getline(exc, line);) {
            std::vector<std::string> f;
            for (size_t at = 0; at < line.size();) {
                const size_t blank = std::min(line.find(' ', at), line.size());
                if (blank > at) f.push_back(line.substr(at, blank - at));
                at = blank + 1;
            }
            if (f.size() < 2 || f[0].find('_') != std::string::npos) continue;
            const auto bases = ThesaurusBaseForms(f[0]);
            for (size_t b = 1; b < f.size(); ++b) {
                if (f[b] != f[0] && f[b].find('_') == std::string::npos) {
                    EXPECT_NE(std::find(bases.begin(), bases.end(), f[b]), bases.end()) << f[0] << " " << f[b];
                }
            }
            ++forms;
        }
    }
    EXPECT_GT(forms, 5000u);
}

// Base forms come likeliest first, so the look-up shows the right one
// where two are words.
TEST(SpellThesaurus, BaseFormsComeLikeliestFirst) {
    struct Case {
        const char* word;
        std::vector<std::string> before;  // these, in this order, before any other
    } cases[] = {
        {"salespeople", {"salesperson"}},
        {"leaves", {"leaf", "leave"}},
        {"priced", {"price"}},      // a short syllable: the e comes back first
        {"hoping", {"hope", "hop"}},
        {"bonded", {"bond"}},
        {"passes", {"pass"}},       // not "passe"
        {"horses", {"horse"}},      // not "hors"
        {"invoices", {"invoice"}},
        {"companies", {"company"}},
        {"happier", {"happy"}},
        {"salesmen", {"salesman"}},
    };
    for (const auto& c : cases) {
        const auto bases = ThesaurusBaseForms(c.word);
        ASSERT_GE(bases.size(), c.before.size()) << c.word;
        EXPECT_EQ(std::vector<std::string>(bases.begin(), bases.begin() + c.before.size()), c.before) << c.word;
    }
    EXPECT_TRUE(ThesaurusBaseForms("xyz").empty());
    EXPECT_TRUE(ThesaurusBaseForms("s").empty());
}

TEST_F(SyntaroTest, TheOtherReaderAgreesOnEveryWord) {
    t.AllowCaseChanges = false;  // each word as the file holds it
    t.WriteLoaded(true);
    const auto theirs = spelltest::pythonLines("lxtread.py", {SYNTARO_LXT, "dump"});
    ASSERT_GT(theirs.size(), 20000u);
    size_t mismatches = 0;
    for (const auto& line : theirs) {
        const std::string word = line.substr(0, line.find('\t'));
        ASSERT_NE(t.PLookup(word), TThesaurusFile::NotFound) << word;
        t.LookupWord(word);
        std::string ours = word;
        // A word only listed may show its base form's meanings; the tree
        // gives it none.
        if (t.ShownWord() == word)
            for (const auto& c : t.Contexts()) {
                ours += "\t" + c.ContextWord + "\x1f" + std::to_string(c.ContextKind) + "\x1f" + c.KindName;
                for (const auto& l : c.Lists) ours += "\x1f" + join(l, "|");
            }
        if (ours != line && ++mismatches <= 5) ADD_FAILURE() << "ours:   " << ours << "\ntheirs: " << line;
    }
    EXPECT_EQ(mismatches, 0u);
    // The writer keeps the layout's unwritten promises; the name and
    // counts follow.
    const auto checked = spelltest::pythonLines("lxtread.py", {SYNTARO_LXT, "check"});
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(checked[0].rfind("English ", 0), 0u) << checked[0];
    EXPECT_EQ(checked[0].substr(checked[0].rfind(' ') + 1), std::to_string(theirs.size()));
}
