// lxtcompile: builds a thesaurus file from WordNet's data files.
//
//   lxtcompile [--frequencies WORDNET_DIR] [--levels SCOWL_DIR] [--everyday LIST]
//              [--entries N] [--name TEXT] WORDNET_DIR OUTPUT
//
// The layout holds a fraction of a full thesaurus: at most 13,107 entries
// (16-bit links) and 65,536 tree nodes. Each meaning (a synset) is shared
// by the words that have it (looking up "hi" or "hello" shows the same
// list), with its words in the entry's list of its part of speech (noun,
// verb, adjective, adverb); meanings of different parts shown by the same
// context word share one entry. A list holds the synset's words, then similar,
// related (see also) and generic terms (what it is a kind of); one word each
// (a phrase only where the meaning has no other word), no antonyms,
// everything in Windows-1252 (a word the code page cannot hold is left
// out). An entry is shown as the commonest of its words other than the one
// that brought it in, so a word's meanings read apart. Forms are no
// headwords: the look-up finds a form's base (ThesaurusBaseForms).
//
// Which meanings: first the first meaning of each word of --everyday (words
// of today's mail and office the counts hardly know; a line
// "word|kind|word..." adds a meaning of our own, or names the WordNet
// meaning that counts as the word's first); then by worth. How common a
// headword is comes from two rankings: WordNet's sense-tagged counts
// (cntlist.rev, counted over the Brown corpus; a form counts half its
// base's), the SCOWL levels between equal counts; and the SCOWL levels
// (--levels, the lists of Debian's scowl), the counts within a level. A
// word stands at the product of its two ranks. A word's meanings come by
// part of speech (the part the tagged text used most first), each in
// WordNet's order, commonest first; for the choice its parts take turns
// (first senses, then second senses). The i-th (from 0) meaning of the
// word of rank r is worth 1 / ((r + 1) x (i + 1)^2) to it, a meaning the
// sum of what it is worth to the words that have it, so every common word
// has its first meanings before the commonest have their later ones, and a
// meaning several words share comes sooner. The first N meanings (default:
// as many as fit) are kept. Then a word none of whose meanings is kept
// links to the nearest kept meaning related to each of its own (generic
// terms, similar, derivation...), commonest words first while the tree
// has nodes.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "spell/lx3thesaurusfile.h"
#include "spell/lx3util.h"
#include "spell/lxcase.h"
#include "spell/lxcodepage.h"
#include "spell/lxformat.h"
#include "tools/lxtcompile/lxtwriter.h"

namespace {

int usage() {
    std::cerr << "usage: lxtcompile [--frequencies WORDNET_DIR] [--levels SCOWL_DIR] [--everyday LIST] [--entries N] "
                 "[--name TEXT] WORDNET_DIR OUTPUT\n";
    return 2;
}

const lxtc::TKindNames kindNames = {"general", "noun", "verb", "adjective", "adverb"};

std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t bar; (bar = line.find(by, at)) != std::string::npos; at = bar + 1) out.push_back(line.substr(at, bar - at));
    out.push_back(line.substr(at));
    return out;
}

bool readLines(const std::string& name, std::vector<std::string>& out, std::string& error) {
    std::string text;
    spell::TFileStamp stamp;
    if (!spell::ReadRegularFile(name, text, stamp, error)) return false;
    out = split(text, '\n');
    for (auto& l : out)
        if (!l.empty() && l.back() == '\r') l.pop_back();
    return true;
}

struct Meaning {
    int list = 0;
    std::string key;                 // the same for every word that has it
    std::vector<std::string> words;  // Windows-1252, the headword first
    bool preferred = false;          // kept as an everyday word's first meaning is
};

struct Headword {
    std::string utf8, word;  // word: Windows-1252
    int meaningsInData = 0;
    size_t fileOrder = 0;
    uint64_t tagged[4] = {};  // senses seen in WordNet's tagged text, by part of speech
    std::vector<Meaning> meanings;  // those with a word besides the headword
    std::vector<std::string> senses;  // the keys of all its WordNet meanings, in the order of the meanings
};

// One synset of WordNet's data files: its words (phrases with blanks) and
// the synsets it points to.
struct WnSynset {
    std::vector<std::string> words;
    struct Pointer {
        std::string symbol, target;  // target: "pos:offset"
        unsigned source = 0;         // the word (from 1) a lexical pointer leaves from; 0 for the synset
    };
    std::vector<Pointer> pointers;
};

// WordNet's four parts of speech: the index and data files, the list a
// meaning goes to, and the letter its pointers name it by.
struct WnPart {
    const char* file;
    char letter;
};
constexpr WnPart kParts[] = {{"noun", 'n'}, {"verb", 'v'}, {"adj", 'a'}, {"adv", 'r'}};

int partOf(char letter) {
    if (letter == 's') letter = 'a';  // adjective satellites live with the adjectives
    for (int i = 0; i < 4; ++i)
        if (kParts[i].letter == letter) return i;
    return -1;
}

class WordNet {
public:
    bool Load(const std::string& dir, std::string& error) {
        for (int i = 0; i < 4; ++i) {
            spell::TFileStamp stamp;
            if (!spell::ReadRegularFile(dir + "/data." + kParts[i].file, data_[i], stamp, error)) return false;
            if (!readLines(dir + "/index." + kParts[i].file, index_[i], error)) return false;
        }
        return true;
    }
    const std::vector<std::string>& Index(int part) const { return index_[part]; }
    // The synset at byte Offset of a data file; false when the file holds
    // none there.
    bool Synset(int part, uint64_t offset, WnSynset& out) const {
        const std::string& d = data_[part];
        if (offset >= d.size() || (offset > 0 && d[offset - 1] != '\n')) return false;
        const size_t end = d.find('\n', offset);
        std::string line = d.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
        const size_t bar = line.find(" | ");
        if (bar != std::string::npos) line.resize(bar);
        const auto f = split(line, ' ');
        if (f.size() < 4 || std::strtoull(f[0].c_str(), nullptr, 10) != offset) return false;
        const size_t count = std::strtoul(f[3].c_str(), nullptr, 16);
        size_t at = 4;
        out = {};
        for (size_t w = 0; w < count; ++w, at += 2) {
            if (at + 1 >= f.size()) return false;
            std::string word = f[at];
            const size_t paren = word.find('(');  // an adjective's position marker
            if (paren != std::string::npos) word.resize(paren);
            std::replace(word.begin(), word.end(), '_', ' ');
            out.words.push_back(word);
        }
        if (at >= f.size()) return false;
        const size_t pointers = std::strtoul(f[at].c_str(), nullptr, 10);
        ++at;
        for (size_t k = 0; k < pointers; ++k, at += 4) {
            if (at + 3 >= f.size()) return false;
            const unsigned sourceTarget = static_cast<unsigned>(std::strtoul(f[at + 3].c_str(), nullptr, 16));
            out.pointers.push_back({f[at], f[at + 2] + ":" + f[at + 1], sourceTarget >> 8});
        }
        return true;
    }
    bool Pointed(const std::string& target, WnSynset& out) const {
        const int part = target.size() > 2 ? partOf(target[0]) : -1;
        return part >= 0 && Synset(part, std::strtoull(target.c_str() + 2, nullptr, 10), out);
    }

private:
    std::string data_[4];
    std::vector<std::string> index_[4];
};

// The words of one meaning of Head: its synset's other words, then similar
// terms, related terms (see also) and generic terms (what it is a kind or
// an instance of), each once, in Windows-1252; no antonyms. Phrases only
// when the meaning has no other word.
std::vector<std::string> meaningWords(const WordNet& wn, const std::string& head, const WnSynset& s) {
    std::vector<std::string> terms = s.words;
    for (const char* symbol : {"&", "^", "@", "@i"})
        for (const auto& p : s.pointers) {
            WnSynset other;
            if (p.symbol == symbol && wn.Pointed(p.target, other))
                terms.insert(terms.end(), other.words.begin(), other.words.end());
        }
    std::vector<std::string> words = {head};
    const auto add = [&](const std::vector<std::string>& from, bool phrases) {
        for (const auto& t : from) {
            std::string w;
            if (t.empty() || (!phrases && t.find(' ') != std::string::npos) || !spell::Cp1252FromUtf8(t, w)) continue;
            if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
        }
    };
    add(terms, false);
    // Phrases only where words say too little: every phrase when nothing
    // but the headword is one word ("laptop"), the meaning's own phrases
    // when it has no other word of its own ("draft", "draft copy").
    if (words.size() == 1) {
        add(terms, true);
    } else if (std::none_of(s.words.begin(), s.words.end(), [&](const std::string& t) {
                   std::string w;
                   return t.find(' ') == std::string::npos && spell::Cp1252FromUtf8(t, w) && w != head;
               })) {
        add(s.words, true);
    }
    return words;
}

// The meaning a pointer names, as Meaning::key spells it.
std::string keyOf(const std::string& target) {
    return target.size() > 2 && partOf(target[0]) >= 0 ? kParts[partOf(target[0])].letter + target.substr(2) : "";
}

// The meanings related to meaning Key of Word, nearest first: its generic
// terms up to Depth levels up (level by level), its similar and see-also
// meanings, the meanings of the words it is derived from or related to by
// derivation ("reimbursement": "reimburse"), a verb's entailments and
// causes; those of the word's own part of speech first.
std::vector<std::string> relatedMeanings(const WordNet& wn, const std::string& word, const std::string& key, int depth) {
    WnSynset s;
    const int part = partOf(key[0]);
    if (part < 0 || !wn.Synset(part, std::strtoull(key.c_str() + 1, nullptr, 10), s)) return {};
    unsigned self = 0;  // the word's place in the synset, for lexical pointers
    for (size_t i = 0; i < s.words.size(); ++i)
        if (spell::LxLowerCase(s.words[i]) == spell::LxLowerCase(word)) self = static_cast<unsigned>(i + 1);
    std::vector<std::string> out;
    const auto take = [&](const WnSynset& from, std::initializer_list<const char*> symbols, bool lexical) {
        std::vector<std::string> got;
        for (const char* symbol : symbols)
            for (const auto& p : from.pointers)
                if (p.symbol == symbol && (!lexical || p.source == 0 || p.source == self)) got.push_back(keyOf(p.target));
        return got;
    };
    std::vector<std::string> level = {key};
    for (int d = 0; d < depth && !level.empty(); ++d) {
        std::vector<std::string> up;
        for (const auto& k : level) {
            WnSynset at;
            if (k == key) at = s;
            else if (!wn.Synset(partOf(k[0]), std::strtoull(k.c_str() + 1, nullptr, 10), at)) continue;
            const auto got = take(at, {"@", "@i"}, false);
            up.insert(up.end(), got.begin(), got.end());
        }
        out.insert(out.end(), up.begin(), up.end());
        level = std::move(up);
    }
    for (const auto& got : {take(s, {"&", "^"}, true), take(s, {"+", "\\"}, true), take(s, {"*", ">"}, false)})
        out.insert(out.end(), got.begin(), got.end());
    std::stable_partition(out.begin(), out.end(), [&](const std::string& k) { return !k.empty() && partOf(k[0]) == part; });
    return out;
}

// Every one-word headword of WordNet with its meanings: nouns, verbs,
// adjectives, adverbs, each part in WordNet's order of senses (commonest
// first). A headword is spelt as its synsets spell it ("London").
// Headwords none of whose meanings has a word besides the headword go to
// Bare.
bool readData(const WordNet& wn, const std::string& dir, std::vector<Headword>& out, std::vector<Headword>& bare,
              std::string& error) {
    std::unordered_map<std::string, size_t> at;
    for (int part = 0; part < 4; ++part) {
        for (const auto& line : wn.Index(part)) {
            if (line.empty() || line[0] == ' ') continue;
            const auto f = split(line, ' ');
            if (f.size() < 4 || f[0].find('_') != std::string::npos) continue;
            const size_t senses = std::strtoul(f[2].c_str(), nullptr, 10);
            const size_t pointerKinds = std::strtoul(f[3].c_str(), nullptr, 10);
            const size_t first = 4 + pointerKinds + 2;
            if (first + senses > f.size()) {
                error = dir + "/index." + kParts[part].file + ": " + f[0] + ": a damaged line";
                return false;
            }
            for (size_t k = 0; k < senses; ++k) {
                const uint64_t offset = std::strtoull(f[first + k].c_str(), nullptr, 10);
                WnSynset s;
                if (!wn.Synset(part, offset, s)) {
                    error = dir + "/data." + kParts[part].file + ": no synset at " + f[first + k];
                    return false;
                }
                std::string spelt = f[0];
                for (const auto& w : s.words)
                    if (spell::LxLowerCase(w) == f[0]) spelt = w;
                std::string head;
                if (!spell::Cp1252FromUtf8(spelt, head)) continue;
                auto [it, isNew] = at.emplace(spelt, out.size());
                if (isNew) {
                    Headword h;
                    h.utf8 = spelt;
                    h.word = head;
                    h.fileOrder = out.size();
                    out.push_back(std::move(h));
                }
                Headword& h = out[it->second];
                ++h.meaningsInData;
                h.tagged[part] = std::strtoull(f[first - 1].c_str(), nullptr, 10);
                Meaning m;
                m.list = part;
                m.key = std::string(1, kParts[part].letter) + f[first + k];
                h.senses.push_back(m.key);
                m.words = meaningWords(wn, head, s);
                if (m.words.size() > 1) h.meanings.push_back(std::move(m));
            }
        }
    }
    // A word's parts of speech in the order of how often the tagged text
    // used them ("quick" is an adjective first), each in its senses' order.
    for (auto& h : out) {
        std::stable_sort(h.meanings.begin(), h.meanings.end(), [&h](const Meaning& a, const Meaning& b) {
            return h.tagged[a.list] > h.tagged[b.list];
        });
        std::stable_sort(h.senses.begin(), h.senses.end(), [&h](const std::string& a, const std::string& b) {
            return h.tagged[partOf(a[0])] > h.tagged[partOf(b[0])];
        });
    }
    const auto isBare = [](const Headword& h) { return h.meanings.empty(); };
    std::copy_if(out.begin(), out.end(), std::back_inserter(bare), isBare);
    out.erase(std::remove_if(out.begin(), out.end(), isBare), out.end());
    for (size_t i = 0; i < bare.size(); ++i) bare[i].fileOrder = out.size() + i;
    for (size_t i = 0; i < out.size(); ++i) out[i].fileOrder = i;
    return true;
}

// How common words are: WordNet's sense-tagged counts by lemma, and the
// levels of the SCOWL word lists (10: the commonest words ... 95: the
// rarest), which rank the many words those counts never saw.
class Frequencies {
public:
    bool Load(const std::string& dir, std::string& error) {
        std::vector<std::string> lines;
        if (!readLines(dir + "/cntlist.rev", lines, error)) return false;
        for (const auto& l : lines) {
            const auto f = split(l, ' ');
            const size_t pct = f[0].find('%');
            if (f.size() != 3 || pct == std::string::npos) continue;
            std::string lemma = f[0].substr(0, pct);
            std::replace(lemma.begin(), lemma.end(), '_', ' ');
            counts_[lemma] += std::strtoull(f[2].c_str(), nullptr, 10);
        }
        if (counts_.empty()) {
            error = dir + "/cntlist.rev holds no counts";
            return false;
        }
        return true;
    }

    // Every "VARIETY-KIND.LEVEL" list of DIR: the words of English and of
    // each country's spelling, lower-case, capitalised and names.
    bool LoadLevels(const std::string& dir, std::string& error) {
        for (const char* variety : {"english", "american", "british", "british_z", "canadian", "australian"})
            for (const char* kind : {"words", "upper", "proper-names"})
                for (int level : {10, 20, 35, 40, 50, 55, 60, 70, 80, 95}) {
                    const std::string name = dir + "/" + variety + "-" + kind + "." + std::to_string(level);
                    if (std::error_code ec; !std::filesystem::exists(name, ec)) continue;
                    std::vector<std::string> lines;
                    if (!readLines(name, lines, error)) return false;
                    for (const auto& w : lines) {
                        if (w.empty()) continue;
                        auto [it, isNew] = levels_.emplace(w, level);
                        if (!isNew) it->second = std::min(it->second, level);
                    }
                }
        if (levels_.empty()) {
            error = dir + " holds no word lists";
            return false;
        }
        return true;
    }

    // The word's own count, or half its base form's when that is more.
    uint64_t Score(const std::string& word) const {
        uint64_t best = count(word);
        for (const auto& base : spell::ThesaurusBaseForms(word)) best = std::max(best, count(base) / 2);
        return best;
    }
    // The word's list level (its base's for a form no list has); past
    // every level for a word no list knows.
    int Level(const std::string& word) const {
        if (const auto it = levels_.find(word); it != levels_.end()) return it->second;
        for (const auto& base : spell::ThesaurusBaseForms(word))
            if (const auto it = levels_.find(base); it != levels_.end()) return it->second;
        return 100;
    }

private:
    uint64_t count(const std::string& w) const {
        const auto it = counts_.find(w);
        return it == counts_.end() ? 0 : it->second;
    }

    std::unordered_map<std::string, uint64_t> counts_;
    std::unordered_map<std::string, int> levels_;
};

// Words commonest first, by two rankings: the tagged counts (the list
// levels between equal counts) and the list levels (the counts within a
// level). Each errs where its source is thin: the counts on the many words
// their million words of 1961 never saw, the levels within their thousands
// of words each; a word's place is where both agree, the product of its
// two ranks.
std::vector<size_t> commonestFirst(const std::vector<Headword>& headwords, const Frequencies& frequencies) {
    std::vector<uint64_t> score(headwords.size());
    std::vector<int> level(headwords.size());
    for (size_t i = 0; i < headwords.size(); ++i) {
        score[i] = frequencies.Score(headwords[i].utf8);
        level[i] = frequencies.Level(headwords[i].utf8);
    }
    const auto rankBy = [&](auto before) {
        std::vector<size_t> order(headwords.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return before(a, b) || (!before(b, a) && headwords[a].fileOrder < headwords[b].fileOrder);
        });
        std::vector<double> rank(order.size());
        for (size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<double>(r + 1);
        return rank;
    };
    const auto byCount = rankBy([&](size_t a, size_t b) { return std::pair(score[b], level[a]) < std::pair(score[a], level[b]); });
    const auto byLevel = rankBy([&](size_t a, size_t b) { return std::pair(level[a], score[b]) < std::pair(level[b], score[a]); });
    std::vector<size_t> ranked(headwords.size());
    for (size_t i = 0; i < ranked.size(); ++i) ranked[i] = i;
    std::sort(ranked.begin(), ranked.end(), [&](size_t a, size_t b) {
        const double x = byCount[a] * byLevel[a], y = byCount[b] * byLevel[b];
        return x != y ? x < y : headwords[a].fileOrder < headwords[b].fileOrder;
    });
    return ranked;
}

// One meaning as the file may keep it.
struct Synset {
    int list = 0;
    std::vector<std::string> words;
    // Kept first: an everyday word's first meaning, by that word's rank;
    // then by worth, what it gives the words that have it.
    size_t everydayRank = SIZE_MAX;
    double worth = 0;
    size_t first = 0;  // the rank of the headword that brings it in
    std::vector<std::pair<size_t, uint32_t>> sources;  // (headword rank, place among its meanings)
    std::string key;
};

}  // namespace

int main(int argc, char** argv) {
    std::string input, output, nameUtf8 = "English", wordnet, error;
    std::string levelsDir;
    std::string everydayList;
    long entryCount = 0;
    bool asked = false;  // else as many meanings as fit
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--entries" && i + 1 < argc) {
            entryCount = std::strtol(argv[++i], nullptr, 10);
            asked = true;
        } else if (a == "--name" && i + 1 < argc) {
            nameUtf8 = argv[++i];
        } else if (a == "--frequencies" && i + 1 < argc) {
            wordnet = argv[++i];
        } else if (a == "--levels" && i + 1 < argc) {
            levelsDir = argv[++i];
        } else if (a == "--everyday" && i + 1 < argc) {
            everydayList = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else if (input.empty()) {
            input = a;
        } else if (output.empty()) {
            output = a;
        } else {
            return usage();
        }
    }
    std::string name;
    if (wordnet.empty()) wordnet = input;
    if (input.empty() || output.empty() || (asked && entryCount <= 0)) return usage();
    if (!spell::Cp1252FromUtf8(nameUtf8, name)) {
        std::cerr << "lxtcompile: the name is not in Windows-1252\n";
        return 1;
    }

    std::vector<Headword> headwords, bare;
    Frequencies frequencies;
    WordNet wn;
    if (!wn.Load(input, error) || !readData(wn, input, headwords, bare, error) || !frequencies.Load(wordnet, error) ||
        (!levelsDir.empty() && !frequencies.LoadLevels(levelsDir, error))) {
        std::cerr << "lxtcompile: " << error << "\n";
        return 1;
    }
    // Words of today's mail that a corpus of 1961 hardly counts ("email",
    // "website") come before every counted word.
    std::unordered_set<std::string> everyday;
    if (!everydayList.empty()) {
        std::vector<std::string> lines;
        if (!readLines(everydayList, lines, error)) {
            std::cerr << "lxtcompile: " << error << "\n";
            return 1;
        }
        for (const auto& l : lines) {
            if (l.empty()) continue;
            // "word" alone, or "word|kind|synonym|..." a meaning of our own.
            const auto fields = split(l, '|');
            everyday.insert(fields[0]);
            if (fields.size() < 3) continue;
            Meaning m;
            const std::string kinds[] = {"noun", "verb", "adjective", "adverb"};
            m.list = static_cast<int>(std::find(std::begin(kinds), std::end(kinds), fields[1]) - std::begin(kinds));
            std::string head;
            if (m.list > 3 || !spell::Cp1252FromUtf8(fields[0], head)) {
                std::cerr << "lxtcompile: " << everydayList << ": " << l << ": a kind and Windows-1252 words were expected\n";
                return 1;
            }
            m.key = "own\x1f" + l;
            m.words.push_back(head);
            for (size_t f = 2; f < fields.size(); ++f) {
                std::string w;
                if (!spell::Cp1252FromUtf8(fields[f], w) || w.empty()) {
                    std::cerr << "lxtcompile: " << everydayList << ": " << l << ": a kind and Windows-1252 words were expected\n";
                    return 1;
                }
                m.words.push_back(w);
            }
            auto it = std::find_if(headwords.begin(), headwords.end(), [&](const Headword& h) { return h.utf8 == fields[0]; });
            if (it == headwords.end()) {
                Headword h;
                h.utf8 = fields[0];
                h.word = head;
                h.fileOrder = headwords.size();
                headwords.push_back(std::move(h));
                it = headwords.end() - 1;
            }
            // A meaning WordNet has already ("draft|noun|draft copy"): that
            // one is the word's everyday meaning, in its place among the others.
            const auto known = std::find_if(it->meanings.begin(), it->meanings.end(), [&](const Meaning& w) {
                return w.list == m.list && std::all_of(m.words.begin(), m.words.end(), [&](const std::string& x) {
                           return std::find(w.words.begin(), w.words.end(), x) != w.words.end();
                       });
            });
            if (known != it->meanings.end()) {
                known->preferred = true;
                continue;
            }
            it->meanings.push_back(std::move(m));
            ++it->meaningsInData;
        }
    }
    std::vector<size_t> ranked = commonestFirst(headwords, frequencies);
    // Where each word stands by how common it is, for its later meanings.
    std::vector<size_t> commonRank(headwords.size());
    for (size_t r = 0; r < ranked.size(); ++r) commonRank[ranked[r]] = r;
    std::stable_sort(ranked.begin(), ranked.end(), [&](size_t a, size_t b) {
        return everyday.count(headwords[a].utf8) > everyday.count(headwords[b].utf8);
    });

    std::map<std::string, size_t> byKey;
    std::vector<Synset> synsets;
    {
        for (size_t r = 0; r < ranked.size(); ++r) {
            const Headword& h = headwords[ranked[r]];
            // For the choice, a word's parts of speech take turns (the first
            // sense of each, then the second of each...), so "change" keeps
            // noun meanings beside its commoner verb ones.
            std::vector<std::pair<size_t, size_t>> turns;  // (sense within its part, the part's place)
            for (size_t m = 0, sense = 0, place = 0; m < h.meanings.size(); ++m, ++sense) {
                if (m > 0 && h.meanings[m].list != h.meanings[m - 1].list) sense = 0, ++place;
                turns.emplace_back(sense, place);
            }
            std::vector<size_t> turn(h.meanings.size());
            for (size_t m = 0; m < turn.size(); ++m)
                turn[m] = static_cast<size_t>(
                    std::count_if(turns.begin(), turns.end(), [&](const auto& t) { return t < turns[m]; }));
            // A meaning is worth to a word how likely the word is to be
            // looked up (one over its rank) and meant so (one over its turn
            // squared); to the file, the sum over the words that have it, so
            // a meaning that several words share comes sooner. An everyday
            // word's first meaning comes before the rest.
            const bool everydayWord = everyday.count(h.utf8) > 0;
            for (size_t m = 0; m < h.meanings.size(); ++m) {
                const Meaning& meaning = h.meanings[m];
                const auto [at, isNew] = byKey.emplace(meaning.key, synsets.size());
                if (isNew) synsets.push_back({meaning.list, meaning.words, SIZE_MAX, 0, r, {}, meaning.key});
                Synset& s = synsets[at->second];
                const size_t place = meaning.preferred ? 0 : turn[m];
                if (everydayWord && place == 0) s.everydayRank = std::min(s.everydayRank, r);
                s.worth += 1.0 / (static_cast<double>(commonRank[ranked[r]] + 1) * static_cast<double>((place + 1) * (place + 1)));
                if (s.sources.empty() || s.sources.back().first != r) s.sources.emplace_back(r, static_cast<uint32_t>(m));
            }
        }
    }
    // A meaning is brought in by the commonest word WordNet lists with it,
    // and shown as the next commonest.
    for (auto& s : synsets) {
        std::sort(s.sources.begin(), s.sources.end(), [&](const auto& a, const auto& b) {
            return std::pair(commonRank[ranked[a.first]], a.first) < std::pair(commonRank[ranked[b.first]], b.first);
        });
        s.first = s.sources.front().first;
    }
    std::vector<size_t> order(synsets.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const Synset &x = synsets[a], &y = synsets[b];
        return x.everydayRank != y.everydayRank ? x.everydayRank < y.everydayRank : x.worth > y.worth;
    });

    // The first N meanings as entries; N as large as the layout holds. A
    // meaning shown by the same context word as a kept meaning of another
    // part of speech goes into that entry's list of its part (links name
    // the list), so it costs no entry and reads as it would apart.
    const auto entriesFor = [&](size_t n, std::unordered_map<std::string, size_t>* entryOf = nullptr) {
        std::vector<lxtc::TLxtEntry> entries;
        std::unordered_map<std::string, std::vector<size_t>> byContext;
        for (size_t k = 0; k < n && k < order.size(); ++k) {
            const Synset& s = synsets[order[k]];
            // Shown as its commonest word besides the one that brought it
            // (the sources come commonest first), else its next word.
            std::string context = s.words[1];
            for (const auto& source : s.sources)
                if (source.first != s.first) {
                    context = headwords[ranked[source.first]].word;
                    break;
                }
            auto& shared = byContext[context];
            const auto free = std::find_if(shared.begin(), shared.end(),
                                           [&](size_t e) { return entries[e].Lists[s.list].empty(); });
            size_t at = free == shared.end() ? entries.size() : *free;
            if (at == entries.size()) {
                shared.push_back(at);
                entries.emplace_back();
                entries.back().Headword = headwords[ranked[s.first]].word;
                entries.back().Context = context;
            }
            if (entryOf) (*entryOf)[s.key] = at;
            lxtc::TLxtEntry& e = entries[at];
            e.Lists[s.list] = s.words;
            for (const auto& [rank, place] : s.sources)
                e.Sources.push_back({headwords[ranked[rank]].word, place, s.list + 1});
        }
        return entries;
    };
    // The largest n up to High whose Make(n) the layout holds (0 when
    // none is tried that does).
    const auto mostThatFit = [&](size_t high, const auto& make) {
        std::string probe, why;
        lxtc::TLxtStats s;
        if (lxtc::BuildLxt(make(high), name, kindNames, probe, s, why)) return high;
        size_t low = 0;
        while (low + 1 < high) {
            const size_t mid = (low + high) / 2;
            (lxtc::BuildLxt(make(mid), name, kindNames, probe, s, why) ? low : high) = mid;
        }
        return low;
    };
    std::string bytes;
    lxtc::TLxtStats stats;
    size_t high = order.size();
    if (asked) {
        // A number asked for is built whole or refused.
        high = std::min(order.size(), static_cast<size_t>(entryCount));
        if (!lxtc::BuildLxt(entriesFor(high), name, kindNames, bytes, stats, error)) {
            std::cerr << "lxtcompile: " << error << " (nothing written)\n";
            return 1;
        }
    } else {
        high = mostThatFit(high, [&](size_t n) { return entriesFor(n); });
    }
    std::unordered_map<std::string, size_t> entryOf;
    std::vector<lxtc::TLxtEntry> entries = entriesFor(high, &entryOf);
    std::set<std::string> kept;
    for (const auto& e : entries)
        for (const auto& source : e.Sources) kept.insert(source.Word);

    // A word none of whose meanings is kept is still found where a meaning
    // related to one of its own is: it shows that meaning's list under its
    // context word, which tells what kind of meaning it is ("geologist":
    // a scientist). Such a word costs no entry but nodes in the tree: words
    // come commonest first while the tree holds them. A word the look-up
    // already finds through its base form is left to it.
    std::vector<Headword> all = headwords;
    all.insert(all.end(), bare.begin(), bare.end());
    struct Linked {
        std::string word;
        std::vector<std::pair<size_t, int>> to;  // (entry, list) for each meaning that has a related one kept
    };
    std::vector<Linked> linked;
    std::set<std::string> seen;
    // Two levels of generic terms: a third is mostly "person" or "act".
    constexpr int genericLevels = 2;
    for (const size_t i : commonestFirst(all, frequencies)) {
        const Headword& h = all[i];
        if (kept.count(h.word) || !seen.insert(h.word).second) continue;
        const auto bases = spell::ThesaurusBaseForms(h.word);
        if (std::any_of(bases.begin(), bases.end(), [&](const std::string& b) { return kept.count(b) > 0; })) continue;
        Linked l{h.word, {}};
        for (const auto& key : h.senses)
            for (const auto& related : relatedMeanings(wn, h.utf8, key, genericLevels)) {
                const auto at = entryOf.find(related);
                if (at == entryOf.end()) continue;
                const std::pair<size_t, int> to(at->second, partOf(related[0]));
                if (std::find(l.to.begin(), l.to.end(), to) == l.to.end()) l.to.push_back(to);
                break;
            }
        if (!l.to.empty()) linked.push_back(std::move(l));
    }
    const auto withLinked = [&](size_t n) {
        std::vector<lxtc::TLxtEntry> out = entries;
        for (size_t k = 0; k < n && k < linked.size(); ++k)
            for (size_t place = 0; place < linked[k].to.size(); ++place) {
                const auto [e, list] = linked[k].to[place];
                out[e].Sources.push_back({linked[k].word, static_cast<uint32_t>(place), list + 1});
            }
        return out;
    };
    const size_t linkedKept = mostThatFit(linked.size(), withLinked);
    entries = withLinked(linkedKept);
    if (!lxtc::BuildLxt(entries, name, kindNames, bytes, stats, error)) {
        std::cerr << "lxtcompile: " << error << " (nothing written)\n";
        return 1;
    }
    if (!spell::WriteFileAtomic(output, bytes, 0644, error)) {
        std::cerr << "lxtcompile: " << error << "\n";
        return 1;
    }
    size_t meanings = 0;
    for (const auto& e : entries)
        for (const auto& l : e.Lists) meanings += !l.empty();
    std::cout << "lxtcompile: " << output << ": " << kept.size() << " headwords, " << meanings << " meanings in "
              << stats.Entries << " entries, " << stats.Words << " words, " << stats.Links << " links, " << stats.Nodes << " nodes ("
              << stats.ChainNodes << " in tails), " << stats.LinkBytes << " link bytes, " << stats.IndexBytes
              << " index bytes, " << stats.FileBytes << " bytes; " << linkedKept << " words (of "
              << linked.size() << ") found through a related meaning\n";
    return 0;
}
