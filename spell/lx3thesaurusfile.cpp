// The compiled thesaurus file.
#include "spell/lx3thesaurusfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "spell/lx3util.h"
#include "spell/lxcase.h"

namespace spell {

using namespace lxt;

namespace {

bool isFile(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads a file front to back; no read goes past the size it had when opened,
// so a length field can never make us allocate more than the file holds.
class Reader {
public:
    // On a failed open fd_ stays negative and size_ stays 0, so bytes then fails for every count
    // and skip fails for any count above zero. The error text is dropped.
    explicit Reader(const std::string& name) {
        struct stat st {};
        std::string error;
        fd_ = OpenRegularFile(name, st, error);
        if (fd_ >= 0) size_ = static_cast<uint64_t>(st.st_size);
    }
    ~Reader() {
        if (fd_ >= 0) ::close(fd_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Comparing n with the bytes left (size_ - pos_) rather than pos_ + n with size_ means a huge
    // n cannot wrap around. pos_ never passes size_, so the subtraction cannot underflow.
    bool skip(uint64_t n) {
        if (n > size_ - pos_) return false;
        pos_ += n;
        return true;
    }
    // pread takes an explicit offset, so the descriptor's own position is never used. The loop
    // repeats because pread may return fewer bytes than asked; a return of zero or less fails the
    // read. pos_ moves only when all n bytes arrived.
    bool bytes(uint64_t n, std::string& out) {
        if (fd_ < 0 || n > size_ - pos_) return false;
        out.resize(n);
        uint64_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd_, out.data() + done, n - done, static_cast<off_t>(pos_ + done));
            if (got <= 0) return false;
            done += static_cast<uint64_t>(got);
        }
        pos_ += n;
        return true;
    }
    // Little-endian: bytes are shifted in from the last one to the first. For example, the width-2
    // bytes 0x34 0x12 give 0x1234. Widths up to 8 fit in v.
    bool number(int width, uint64_t& v) {
        std::string b;
        if (!bytes(width, b)) return false;
        v = 0;
        for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[i]);
        return true;
    }
    // One length byte, then that many bytes, so a short text holds at most 255 bytes.
    bool shortText(std::string& out) {
        uint64_t n = 0;
        return number(1, n) && bytes(n, out);
    }

private:
    int fd_;
    uint64_t size_ = 0, pos_ = 0;
};

// Length[n] = how many nodes the chain from n holds, following Next until
// it gives false; false when a chain comes back round to one of its nodes.
template <class NextFn>
bool chainLengths(uint64_t count, NextFn next, std::vector<uint32_t>& length) {
    // Every length that is known is at least 1, so 0 can safely mean "unknown".
    length.assign(count, 0);  // 0: not known yet
    // Marks the nodes of the current walk; stepping onto a marked node means the chain loops.
    std::vector<unsigned char> onWalk(count, 0);
    std::vector<uint32_t> walk;
    for (uint32_t start = 0; start < count; ++start) {
        if (length[start] != 0) continue;
        walk.clear();
        uint32_t known = 0;
        for (uint32_t n = start;;) {
            onWalk[n] = 1;
            walk.push_back(n);
            uint32_t following = 0;
            if (!next(n, following)) break;
            // A next number outside the node range also fails, so the vectors are never indexed
            // out of bounds.
            if (following >= count || onWalk[following]) return false;
            if (length[following] != 0) {
                known = length[following];
                break;
            }
            n = following;
        }
        // Lengths are filled backwards from the end of the walk. For example, with 5→3→7 and 7
        // having no next, the walk is [5,3,7], so 7 gets 1, 3 gets 2 and 5 gets 3. A later start
        // at 9→5 stops at the known 5 and gives 9 the length 4. Each node is walked once in all.
        for (auto w = walk.rbegin(); w != walk.rend(); ++w) {
            length[*w] = ++known;
            onWalk[*w] = 0;
        }
    }
    return true;
}

}  // namespace

void TThesaurusFile::WriteFilename(const std::string& Name) {
    if (Name == filename_ || !isFile(Name)) return;
    filename_ = Name;
}

// Acts only on a change. LoadFile can leave the file unloaded, so Loaded() may still be false
// after WriteLoaded(true).
void TThesaurusFile::WriteLoaded(bool Flag) {
    if (Flag == loaded_) return;
    if (Flag)
        LoadFile();
    else
        UnloadFile();
}

// Keeps filename_, name_, kindNames_ and contexts_; only a failed LoadFile clears the name texts.
void TThesaurusFile::UnloadFile() {
    loaded_ = false;
    nodes_.clear();
    links_.clear();
    master_.clear();
    index_.clear();
    nodeCount_ = masterCount_ = 0;
}

void TThesaurusFile::LoadFile() {
    // A reload first drops the old data, so a failing new file leaves nothing loaded.
    UnloadFile();
    if (filename_.empty() || !isFile(filename_)) return;
    // validate checks the sections that read filled, so read must succeed first.
    if (read(filename_) && validate()) {
        loaded_ = true;
        return;
    }
    UnloadFile();
    // Nothing half-read stays behind.
    name_.clear();
    for (auto& k : kindNames_) k.clear();
}

bool TThesaurusFile::read(const std::string& name) {
    Reader r(name);
    // Layout: HeaderBytes skipped unchecked, then the name, one short text per kind, the node
    // count, the nodes, the length-prefixed link data, the master count with its records, and the
    // length-prefixed index.
    if (!r.skip(HeaderBytes) || !r.shortText(name_)) return false;
    for (auto& k : kindNames_)
        if (!r.shortText(k)) return false;
    uint64_t size = 0;
    // The count is bounded by MaxNodes before it is multiplied by 4, and Reader caps every length
    // at what the file still holds.
    if (!r.number(4, nodeCount_) || nodeCount_ == 0 || nodeCount_ > MaxNodes) return false;
    if (!r.bytes(nodeCount_ * 4, nodes_)) return false;
    if (!r.number(4, size) || !r.bytes(size, links_)) return false;
    // A 2-byte count, so there are at most 65535 master entries.
    if (!r.number(2, masterCount_) || !r.bytes(masterCount_ * MasterBytes, master_)) return false;
    return r.number(4, size) && r.bytes(size, index_);
}

// No bounds check: at + 1 must lie inside s. decode and validate establish this for the offsets
// later code reads.
uint16_t TThesaurusFile::u16(const std::string& s, uint64_t at) const {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

uint32_t TThesaurusFile::nodeWord(uint32_t n) const {
    // The node's 32-bit word sits at 4n as two little-endian halves; n must be below nodeCount_.
    const uint64_t at = 4 * static_cast<uint64_t>(n);
    return static_cast<uint32_t>(u16(nodes_, at)) | static_cast<uint32_t>(u16(nodes_, at + 2)) << 16;
}

// A node's record: children, then the parent, then (on word ends and tails)
// the links; false when it runs past the link data.
bool TThesaurusFile::decode(uint32_t n, TForwardNode& out) const {
    if (n >= nodeCount_) return false;
    const uint32_t v = nodeWord(n);
    const uint64_t size = links_.size();
    // Example: offset 10 without OneChild and a count byte of 3 gives ChildAt 11 and pos 17.
    // HasParent then moves pos to 19, and on a word end the link count is at 19 with LinkAt 20.
    uint64_t pos = NodeOffset(v);
    out = {};
    out.Character = NodeCharacter(v);
    out.EndsWord = (v & EndsWord) != 0;
    out.HasTail = (v & HasTail) != 0;
    // A lone child is stored as its 2-byte number with no count byte before it.
    if (v & OneChild) {
        out.ChildCount = 1;
        out.ChildAt = pos;
        pos += 2;
    } else {
        if (pos >= size) return false;
        out.ChildCount = static_cast<unsigned char>(links_[pos]);
        out.ChildAt = pos + 1;
        pos += 1 + 2 * static_cast<uint64_t>(out.ChildCount);
    }
    if (v & HasParent) pos += 2;
    // The children and the parent must fit before the link count byte is read.
    if (pos > size) return false;
    if (out.EndsWord || out.HasTail) {
        if (pos >= size) return false;
        out.LinkCount = static_cast<unsigned char>(links_[pos]);
        out.LinkAt = pos + 1;
        pos += 1 + 2 * static_cast<uint64_t>(out.LinkCount);
    }
    // Child and link numbers are not range-checked here; validate does that.
    return pos <= size;
}

bool TThesaurusFile::reverse(uint32_t n, TReverseNode& out) const {
    TForwardNode f;
    if (!decode(n, f)) return false;
    const uint32_t v = nodeWord(n);
    out = {};
    out.Character = f.Character;
    out.HasTail = f.HasTail;
    out.OneChild = (v & OneChild) != 0;
    // The parent number sits right after the child numbers. Parent stays 0 without HasParent, so
    // node 0 can never be named as a parent: 0 means none.
    if (f.ChildCount > 0) out.FirstChild = u16(links_, f.ChildAt);
    if (v & HasParent) out.Parent = u16(links_, f.ChildAt + 2 * static_cast<uint64_t>(f.ChildCount));
    return true;
}

bool TThesaurusFile::validate() const {
    // read already guarantees these sizes; the check keeps validate sound on its own.
    if (nodes_.size() != nodeCount_ * 4 || master_.size() != masterCount_ * MasterBytes) return false;
    // How many words each entry's lists hold.
    std::vector<uint64_t> entryWords(masterCount_);
    for (uint64_t e = 0; e < masterCount_; ++e) {
        // A master record holds the headword node at offset 0, list counts from offset 2, and a
        // 32-bit index offset built from the halves at 10 and 12.
        const uint64_t at = e * MasterBytes;
        if (u16(master_, at) >= nodeCount_) return false;
        uint64_t words = 0;
        for (int l = 0; l < Lists; ++l) words += u16(master_, at + 2 + 2 * l);
        const uint64_t offset = u16(master_, at + 10) | static_cast<uint64_t>(u16(master_, at + 12)) << 16;
        // Written as a subtraction so the bounds test cannot overflow.
        if (offset > index_.size() || 2 * words > index_.size() - offset) return false;
        for (uint64_t i = 0; i < words; ++i)
            if (u16(index_, offset + 2 * i) >= nodeCount_) return false;
        entryWords[e] = words;
    }
    for (uint32_t n = 0; n < nodeCount_; ++n) {
        TForwardNode f;
        TReverseNode r;
        // decode runs before reverse because reverse reads the offsets that decode has checked.
        if (!decode(n, f) || !reverse(n, r) || r.Parent >= nodeCount_) return false;
        for (uint32_t i = 0; i < f.ChildCount; ++i)
            if (u16(links_, f.ChildAt + 2 * i) >= nodeCount_) return false;
        uint64_t words = 0;
        for (uint32_t i = 0; i < f.LinkCount; ++i) {
            // A link encodes entry * Kinds + kind. For example, with Kinds of 5, link 17 gives
            // entry 3, kind 2.
            const uint32_t entry = u16(links_, f.LinkAt + 2 * i) / Kinds;
            if (entry >= masterCount_) return false;
            words += entryWords[entry];
        }
        // Bounds how many words a single lookup of this node can spell out.
        if (words > MaxLookupWords) return false;
    }
    // Runs last because chainsEnd ignores reverse's result and relies on every node decoding.
    return chainsEnd();
}

// Spelling climbs parents and reads tails down single children: both
// chains must end, and no word they spell may be longer than a word can be.
bool TThesaurusFile::chainsEnd() const {
    // Node 0 as a parent ends the chain. The result of reverse is unchecked, which is safe only
    // after validate's per-node checks.
    const auto parent = [this](uint32_t n, uint32_t& next) {
        TReverseNode r;
        reverse(n, r);
        next = r.Parent;
        return next != 0;
    };
    // Follows the stored child for as long as the node has a single child.
    const auto onlyChild = [this](uint32_t n, uint32_t& next) {
        TReverseNode r;
        reverse(n, r);
        next = r.FirstChild;
        return r.OneChild;
    };
    std::vector<uint32_t> up, down;
    if (!chainLengths(nodeCount_, parent, up) || !chainLengths(nodeCount_, onlyChild, down)) return false;
    for (uint32_t n = 0; n < nodeCount_; ++n) {
        TForwardNode f;
        TReverseNode r;
        decode(n, f);
        reverse(n, r);
        // up[n] counts n and its parents; the tail counts the single-child chain from the first
        // child. For example, 4 + 3 = 7 bytes must not exceed MaxWordBytes.
        const uint64_t tail = r.HasTail && f.ChildCount > 0 ? down[r.FirstChild] : 0;
        if (up[n] + tail > MaxWordBytes) return false;
    }
    return true;
}

// Characters are collected down the single-child chain from the first child, including the first
// node that has no OneChild flag. For example, 'e' (single child) then 'r' gives "er". chainsEnd
// guarantees that the walk ends.
std::string TThesaurusFile::tailText(uint32_t n) const {
    std::string tail;
    TReverseNode r;
    if (!reverse(n, r)) return tail;
    TForwardNode f;
    decode(n, f);
    if (f.ChildCount == 0) return tail;
    for (uint32_t t = r.FirstChild;;) {
        if (!reverse(t, r)) break;
        tail += static_cast<char>(r.Character);
        if (!r.OneChild) break;
        t = r.FirstChild;
    }
    return tail;
}

int TThesaurusFile::PLookup(std::string_view Word) const {
    // Node 0 is the root: its own character is never matched. Each byte of Word picks, by linear
    // search, the first child carrying that byte.
    if (!loaded_ || Word.empty()) return NotFound;
    uint32_t current = 0;
    for (size_t i = 0;;) {
        TForwardNode f, child;
        if (!decode(current, f)) return NotFound;
        uint32_t next = 0;
        bool found = false;
        for (uint32_t c = 0; c < f.ChildCount && !found; ++c) {
            next = u16(links_, f.ChildAt + 2 * static_cast<uint64_t>(c));
            found = decode(next, child) && child.Character == static_cast<unsigned char>(Word[i]);
        }
        if (!found) return NotFound;
        ++i;
        // Tested before the tail, so a node that both ends a word and has a tail answers the exact
        // word.
        if (child.EndsWord && i == Word.size()) return static_cast<int>(next);
        // A tail node ends the descent either way: the rest of Word must equal the tail exactly.
        // For example, reaching "ca" with tail "ts" matches "cats" only.
        if (child.HasTail) return Word.substr(i) == tailText(next) ? static_cast<int>(next) : NotFound;
        if (i == Word.size()) return NotFound;
        current = next;
    }
}

// Takes a 16-bit node number, so only nodes below 65536 can be spelt.
std::string TThesaurusFile::GetWord(uint16_t Node) const {
    TReverseNode r;
    if (!loaded_ || !reverse(Node, r)) return {};
    // Built backwards: the tail reversed, the node, then each parent.
    std::string tail = r.HasTail ? tailText(Node) : std::string();
    // Example: node 'o' under 'g' (whose parent is 0) with tail "ne" builds "en", then "eno", then
    // "enog", which reverses to "gone".
    std::string word(tail.rbegin(), tail.rend());
    word += static_cast<char>(r.Character);
    while (r.Parent != 0 && reverse(r.Parent, r)) word += static_cast<char>(r.Character);
    std::reverse(word.begin(), word.end());
    return word;
}

void TThesaurusFile::GetEntryDetails(uint32_t Entry, int Kind, TThesaurusEntry& Out) const {
    Out = {};
    Out.ContextKind = Kind;
    // KindName is set even when the entry is out of range or nothing is loaded.
    if (Kind >= 0 && Kind < Kinds) Out.KindName = kindNames_[Kind];
    const uint64_t at = static_cast<uint64_t>(Entry) * MasterBytes;
    if (!loaded_ || Entry >= masterCount_) return;
    Out.ContextWord = GetWord(u16(master_, at));
    // The lists lie back to back in the index from this offset: all of list 0's words, then list
    // 1's, and so on.
    uint64_t pos = u16(master_, at + 10) | static_cast<uint64_t>(u16(master_, at + 12)) << 16;
    for (int l = 0; l < Lists; ++l) {
        const uint16_t count = u16(master_, at + 2 + 2 * l);
        for (uint16_t i = 0; i < count; ++i, pos += 2) Out.Lists[l].push_back(GetWord(u16(index_, pos)));
    }
}

namespace {

// The case of the looked-up Word on a word of the thesaurus: all capitals,
// or a capital first letter.
void matchCase(std::string_view Word, bool upper, std::string& w) {
    // When the looked-up word is not all capitals, a first byte that LxToUpper leaves unchanged,
    // which includes a non-letter, counts as a capital.
    if (upper)
        w = LxUpperCase(w);
    else if (!w.empty() && static_cast<unsigned char>(Word[0]) == LxToUpper(static_cast<unsigned char>(Word[0])))
        w[0] = static_cast<char>(LxToUpper(static_cast<unsigned char>(w[0])));
}

}  // namespace

void TThesaurusFile::MatchEntryCase(std::string_view Word, TThesaurusEntry& Entry) {
    // All-capitals is decided once, so every word of the entry gets the same treatment.
    if (Word.empty()) return;
    const bool upper = LxAllUpper(Word);
    matchCase(Word, upper, Entry.ContextWord);
    for (auto& list : Entry.Lists)
        for (auto& w : list) matchCase(Word, upper, w);
}

// The node of a headword spelt Word, or (with case changes, noted) of its
// lower-case form; a node without links is a word only listed.
int TThesaurusFile::findHeadword(std::string_view word, bool lowered, bool& caseChanged) const {
    // A node with no links is in the tree only as a listed word, not as a headword.
    const auto headword = [this](int node) {
        TForwardNode f;
        return node != NotFound && decode(static_cast<uint32_t>(node), f) && f.LinkCount > 0;
    };
    if (const int node = PLookup(word); headword(node)) {
        // The word matched as given, so the case has changed only if the caller had already
        // lowered it.
        caseChanged = lowered;
        return node;
    }
    if (!AllowCaseChanges) return NotFound;
    const std::string lower = LxLowerCase(word);
    // The second lookup is skipped when lowering changes nothing.
    if (const int node = lower == word ? NotFound : PLookup(lower); headword(node)) {
        caseChanged = true;
        return node;
    }
    return NotFound;
}

bool TThesaurusFile::LookupWord(std::string_view Word) {
    // The previous contexts go first, so a failed lookup leaves none. lastWord_ and shownWord_ are
    // set even on failure.
    contexts_.clear();
    if (!loaded_) LoadFile();
    if (!loaded_) return false;
    lastWord_ = Word;
    shownWord_ = Word;
    bool caseChanged = false;
    int node = findHeadword(Word, false, caseChanged);
    // A form that is no headword shows its base's meanings: the forms of the
    // word as written ("Londoners"), then of its lower case ("PRICED").
    if (node == NotFound) {
        // Candidates are tried in order, and the first one that is a headword wins; the flag
        // records whether the lowered form produced it.
        std::vector<std::pair<std::string, bool>> bases;
        for (auto& b : ThesaurusBaseForms(Word)) bases.emplace_back(std::move(b), false);
        const std::string lower = LxLowerCase(Word);
        if (AllowCaseChanges && lower != Word)
            for (auto& b : ThesaurusBaseForms(lower)) bases.emplace_back(std::move(b), true);
        for (const auto& [base, lowered] : bases)
            if ((node = findHeadword(base, lowered, caseChanged)) != NotFound) break;
    }
    TForwardNode f;
    if (node == NotFound || !decode(static_cast<uint32_t>(node), f)) return false;
    // Shows the tree's own spelling of the found node, recased to match Word when the case was
    // changed.
    shownWord_ = GetWord(static_cast<uint16_t>(node));
    if (caseChanged && !Word.empty()) matchCase(Word, LxAllUpper(Word), shownWord_);
    for (uint32_t i = 0; i < f.LinkCount; ++i) {
        const uint16_t link = u16(links_, f.LinkAt + 2 * static_cast<uint64_t>(i));
        TThesaurusEntry entry;
        // Each link becomes one context, so two kinds of the same entry give two contexts.
        GetEntryDetails(link / Kinds, link % Kinds, entry);
        if (caseChanged) MatchEntryCase(Word, entry);
        contexts_.push_back(std::move(entry));
    }
    // findHeadword returns only nodes with links, so a found word always yields contexts.
    return !contexts_.empty();
}

namespace {

// WordNet's irregular forms, sorted by form: {form, its bases blank-separated}.
struct TIrregularForm {
    const char* Form;
    const char* Bases;
};
// Must stay sorted by Form in byte order, because lower_bound compares string_views.
const TIrregularForm irregularForms[] = {
#include "spell/lx3thesaurusforms.inc"
};

bool isVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// A short vowel between consonants ("hop", "nic"): an ending after it
// more likely replaced an e ("hoping", "nicer") than followed the stem.
bool shortSyllable(std::string_view stem) {
    const size_t n = stem.size();
    if (n < 3) return false;
    const char last = stem[n - 1];
    // For example, "hop" and "stop" qualify, while "beat" (two vowels) and "show" (ends in w) do
    // not.
    return !isVowel(last) && last != 'w' && last != 'x' && last != 'y' && isVowel(stem[n - 2]) && !isVowel(stem[n - 3]);
}

bool endsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

std::vector<std::string> ThesaurusBaseForms(std::string_view Word) {
    std::vector<std::string> out;
    const auto add = [&](std::string base) {
        // Drops bases shorter than 2 bytes, Word itself and duplicates, keeping the order in which
        // they were first added.
        if (base.size() >= 2 && base != Word && std::find(out.begin(), out.end(), base) == out.end())
            out.push_back(std::move(base));
    };
    const auto* end = std::end(irregularForms);
    const auto* at = std::lower_bound(std::begin(irregularForms), end, Word,
                                      [](const TIrregularForm& f, std::string_view w) { return std::string_view(f.Form) < w; });
    if (at != end && at->Form == Word)
        for (std::string_view bases = at->Bases; !bases.empty();) {
            // A doubled blank yields an empty piece, which add discards by its size check.
            const size_t blank = std::min(bases.find(' '), bases.size());
            add(std::string(bases.substr(0, blank)));
            bases.remove_prefix(std::min(blank + 1, bases.size()));
        }
    // Stem = Word less an ending of Cut bytes; a stem of one letter is none.
    const auto stem = [&](size_t cut) { return std::string(Word.substr(0, Word.size() - cut)); };
    // At least two bytes must stay before the ending, so "bed" does not fit "ed".
    const auto fits = [&](std::string_view ending) { return Word.size() >= ending.size() + 2 && endsWith(Word, ending); };
    // "-ed", "-ing", "-er", "-est": the stem, the stem with its doubled
    // consonant single ("stopped"), the stem with an e ("priced"); the e
    // first after a short syllable ("hoping": "hope" before "hop").
    const auto suffixed = [&](std::string_view ending) {
        if (!fits(ending)) return;
        const std::string s = stem(ending.size());
        // Example: "stopped" gives stem "stopp", which is doubled but not a short syllable, so
        // "stopp", "stop", "stoppe" are added. "hoping" adds "hope", then "hop"; the second "hope"
        // is a duplicate and is dropped.
        const bool doubled = s.size() > 2 && s.back() == s[s.size() - 2] && !isVowel(s.back());
        if (shortSyllable(s)) add(s + "e");
        add(s);
        if (doubled) add(s.substr(0, s.size() - 1));
        add(s + "e");
    };
    // "ponies" gives "pony"; the "es" rule below adds its own candidates after it.
    if (fits("ies")) add(stem(3) + "y");
    if (fits("es")) {
        // After ss, a vowel and s, x, z, ch and sh the e belongs to the
        // ending ("passes", "buses", "boxes"), elsewhere to the stem
        // ("horses", "invoices").
        const std::string s = stem(2);
        // Examples: "boxes" gives "box" then "boxe"; "horses" is not sibilant and gives "horse"
        // then "hors".
        const bool sibilant = endsWith(s, "ss") || (endsWith(s, "s") && isVowel(s[s.size() - 2])) || endsWith(s, "x") ||
                              endsWith(s, "z") || endsWith(s, "ch") || endsWith(s, "sh");
        if (sibilant) {
            add(s);
            if (s.size() > 2 && s.back() == s[s.size() - 2]) add(s.substr(0, s.size() - 1));
        }
        add(stem(1));
        if (!sibilant) add(s);
    } else if (fits("s") && !endsWith(Word, "ss")) {
        add(stem(1));
    }
    if (fits("ied")) add(stem(3) + "y");
    suffixed("ed");
    suffixed("ing");
    if (fits("ier")) add(stem(3) + "y");
    if (fits("iest")) add(stem(4) + "y");
    suffixed("er");
    suffixed("est");
    // For example, "salesmen" gives "salesman".
    if (fits("men")) add(stem(3) + "man");
    // "happily" gives "happy" here, and the "ly" rule after it adds "happi".
    if (fits("ily")) add(stem(3) + "y");
    if (fits("ly")) add(stem(2));
    return out;
}

}  // namespace spell
