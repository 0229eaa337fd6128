// The compiled main dictionary, read over a read-only memory map.
#include "spell/lx3maindictionary.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "spell/lx3phoneticsmap.h"
#include "spell/lxcase.h"
#include "spell/lxcodepage.h"
#include "spell/lxformat.h"

namespace spell {

namespace {

// Reads four bytes as a little-endian unsigned value.
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// UTF-16LE to UTF-8; a lone surrogate becomes U+FFFD.
std::string fromUtf16(const unsigned char* p, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        // Each unit is two little-endian bytes, and a high surrogate is joined with a following
        // low one. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        uint32_t u = p[2 * i] | p[2 * i + 1] << 8;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const uint32_t lo = p[2 * i + 2] | p[2 * i + 3] << 8;
            if (lo >= 0xDC00 && lo < 0xE000) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        // A high surrogate without its pair, or a low one on its own, becomes U+FFFD.
        if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
        AppendUtf8(out, u);
    }
    return out;
}

// What the header says, once checked against the file's size.
struct Header {
    // counts holds the records per class. starts holds the byte offset of each class's table plus
    // the end of the last. cumulative holds the number of nodes before each class.
    std::string title;
    int language = 0;
    uint32_t words = 0, nodes = 0;
    uint64_t counts[9] = {}, starts[10] = {}, cumulative[10] = {};
};

// Data holds the file's first bytes (all of them, or at least enough for
// the header); Size is the whole file's.
bool parseHeader(const unsigned char* data, uint64_t have, uint64_t size, Header& h) {
    // Both the file and the bytes read must exceed the banner block before the banner is compared.
    if (size <= lxm::BannerBlock || have <= lxm::BannerBlock) return false;
    if (std::memcmp(data, LxmBanner.data(), LxmBanner.size()) != 0) return false;
    // The byte after the first 1024 is the title's length in UTF-16 units. The title follows, then
    // two skipped bytes, the language, word and node counts, and 36 bytes of class counts. So t0
    // is where the first table starts, e.g. 1085 for a five-unit title.
    const uint64_t n = data[1024];
    const uint64_t t0 = 1025 + 2 * n + 2 + 4 + 4 + 4 + 36;
    // The whole header must lie within the bytes read.
    if (t0 > have) return false;
    h.title = fromUtf16(data + 1025, n);
    const unsigned char* p = data + 1027 + 2 * n;
    h.language = static_cast<int>(le32(p));
    h.words = le32(p + 4);
    h.nodes = le32(p + 8);
    h.starts[0] = t0;
    for (int k = 0; k < lxm::Classes; ++k) {
        h.counts[k] = le32(p + 12 + 4 * k);
        // Class k records take k + 4 bytes: four for the node value and k extra. For example,
        // counts of 100 and 50 put class 1 at t0 + 400 and class 2 at t0 + 650, with 100 and 150
        // nodes before them.
        h.starts[k + 1] = h.starts[k] + h.counts[k] * static_cast<uint64_t>(k + 4);
        h.cumulative[k + 1] = h.cumulative[k] + h.counts[k];
    }
    // Node indexes are 20 bits and the root must be there.
    const uint64_t total = h.cumulative[lxm::Classes];
    // The tables must also end within the file.
    return total >= 1 && total <= lxm::MaxReference && h.starts[lxm::Classes] <= size;
}

// The largest header: a one-byte length allows at most 255 title units, so one read of this many
// bytes covers any header.
constexpr uint64_t headerBytes = 1024 + 1 + 2 * 255 + 2 + 48;

}  // namespace

TMainDictionary::~TMainDictionary() { unmap(); }

void TMainDictionary::WriteFilename(const std::string& Name) {
    struct stat st {};
    // When the file cannot be opened, lastError_ is set by OpenRegularFile and everything else
    // stays as it was.
    const int fd = OpenRegularFile(Name, st, lastError_);
    if (fd < 0) return;
    unsigned char buffer[headerBytes];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    wordsFound_ = 0;
    const bool wasLoaded = Loaded();
    // Any old map is released before the header is judged, so a rejected file leaves the
    // dictionary unloaded.
    unmap();
    Header h;
    if (got <= 0 || !parseHeader(buffer, static_cast<uint64_t>(got), static_cast<uint64_t>(st.st_size), h)) {
        lastError_ = Name + " is not a main dictionary";
        return;
    }
    lastError_.clear();
    filename_ = Name;
    title_ = h.title;
    language_ = h.language;
    wordCount_ = h.words;
    nodeCount_ = h.nodes;
    std::copy(std::begin(h.counts), std::end(h.counts), counts_);
    std::copy(std::begin(h.starts), std::end(h.starts), starts_);
    std::copy(std::begin(h.cumulative), std::end(h.cumulative), cumulative_);
    totalNodes_ = h.cumulative[lxm::Classes];
    loadFailed_ = false;
    // Resetting checked_ forces a full validation of the new file on load. ascending_ stays false
    // until validate proves the order.
    checked_ = {};
    ascending_ = false;
    // A dictionary that was loaded loads the new file at once.
    if (wasLoaded) WriteLoaded(true);
}

void TMainDictionary::WriteLoaded(bool Value) {
    // Without an accepted file name nothing happens.
    if (filename_.empty()) return;
    if (!Value) {
        unmap();
        return;
    }
    if (Loaded()) return;
    // loadFailed_ keeps ensureLoaded from retrying a file that failed; WriteFilename clears it.
    loadFailed_ = !mapFile();
    if (loadFailed_) {
        unmap();
        if (lastError_.empty()) lastError_ = filename_ + " is damaged";
    }
}

void TMainDictionary::unmap() {
    // The map was made read-only; const is removed only for munmap.
    if (view_) ::munmap(const_cast<unsigned char*>(view_), viewSize_);
    view_ = nullptr;
    viewSize_ = 0;
}

bool TMainDictionary::mapFile() {
    lastError_.clear();
    struct stat st {};
    const int fd = OpenRegularFile(filename_, st, lastError_);
    if (fd < 0) return false;
    if (st.st_size <= 0) {
        ::close(fd);
        return false;
    }
    // The descriptor can be closed right after mmap, since the mapping stays valid without it.
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return false;
    view_ = static_cast<const unsigned char*>(p);
    viewSize_ = static_cast<uint64_t>(st.st_size);
    // The file may have been replaced since its name was taken: its own
    // header is the one that counts.
    Header h;
    if (!parseHeader(view_, viewSize_, viewSize_, h)) return false;
    nodeCount_ = h.nodes;
    std::copy(std::begin(h.counts), std::end(h.counts), counts_);
    std::copy(std::begin(h.starts), std::end(h.starts), starts_);
    std::copy(std::begin(h.cumulative), std::end(h.cumulative), cumulative_);
    totalNodes_ = h.cumulative[lxm::Classes];
    // The linkage block follows the last class table and is led by its four-byte length. The
    // first-letter table and a trailing block follow it, and both are copied out of the map.
    const uint64_t t9 = starts_[lxm::Classes];
    if (t9 + 4 >= viewSize_) return false;
    linkageStart_ = t9 + 4;
    linkageSize_ = le32(view_ + t9);
    if (viewSize_ < linkageStart_ + linkageSize_ + lxm::FirstLetterTable + lxm::TrailingBlock) return false;
    std::memcpy(firstLetters_, view_ + linkageStart_ + linkageSize_, sizeof firstLetters_);
    std::memcpy(trailing_, view_ + linkageStart_ + linkageSize_ + lxm::FirstLetterTable, sizeof trailing_);
    TFileStamp stamp;
    stamp.Exists = true;
    stamp.Seconds = st.st_mtim.tv_sec;
    stamp.Nanoseconds = st.st_mtim.tv_nsec;
    stamp.Size = st.st_size;
    // A file with the same modification time and size as the last validated one is not walked
    // again.
    if (stamp == checked_) return true;
    // validate sets ascending_. On failure mapFile returns false and WriteLoaded unmaps.
    if (!validate()) return false;
    checked_ = stamp;
    return true;
}

bool TMainDictionary::linkIndex(uint64_t& pos, uint32_t& index) const {
    const unsigned char* l = view_ + linkageStart_;
    // Below WideLinkage nodes, every index is two little-endian bytes. Above it, a set high bit
    // marks a two-byte big-endian index of 15 bits, otherwise three big-endian bytes: 0x81 0x02
    // gives 258, and 0x01 0x02 0x03 gives 0x010203.
    if (nodeCount_ < lxm::WideLinkage) {
        if (pos + 2 > linkageSize_) return false;
        index = l[pos] | l[pos + 1] << 8;
        pos += 2;
    } else if (pos < linkageSize_ && (l[pos] & 0x80)) {
        if (pos + 2 > linkageSize_) return false;
        index = (l[pos] & 0x7Fu) << 8 | l[pos + 1];
        pos += 2;
    } else {
        if (pos + 3 > linkageSize_) return false;
        index = static_cast<uint32_t>(l[pos]) << 16 | l[pos + 1] << 8 | l[pos + 2];
        pos += 3;
    }
    // pos is advanced even when the index turns out to be out of range; the caller stops on false.
    return index < totalNodes_;
}


// The Count indexes of a child list at linkage offset Pos: the lookups'
// sweep, the same reading as linkIndex's with the state held in locals.
bool TMainDictionary::readIndexes(uint64_t pos, uint32_t count, uint32_t* out) const {
    const unsigned char* l = view_ + linkageStart_;
    const uint64_t size = linkageSize_, total = totalNodes_;
    uint32_t highest = 0;
    // In the two-byte format, bounds are checked once for the whole list. In both formats, the
    // range of all indexes is checked once through the highest.
    if (nodeCount_ < lxm::WideLinkage) {
        if (pos + 2 * static_cast<uint64_t>(count) > size) return false;
        for (uint32_t i = 0; i < count; ++i, pos += 2) {
            out[i] = l[pos] | l[pos + 1] << 8;
            highest = std::max(highest, out[i]);
        }
        // On false, out may be partly filled.
        return count == 0 || highest < total;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (pos + 2 > size) return false;
        if (l[pos] & 0x80) {
            out[i] = (l[pos] & 0x7Fu) << 8 | l[pos + 1];
            pos += 2;
        } else {
            if (pos + 3 > size) return false;
            out[i] = static_cast<uint32_t>(l[pos]) << 16 | l[pos + 1] << 8 | l[pos + 2];
            pos += 3;
        }
        highest = std::max(highest, out[i]);
    }
    return count == 0 || highest < total;
}

bool TMainDictionary::node(uint64_t index, Node& out) const {
    if (index >= totalNodes_) return false;
    int k = 0;
    // record yields the node's offset and its class k, which is the number of extra bytes.
    const uint64_t record = this->record(index, k);
    if (record + static_cast<uint64_t>(k) + 4 > viewSize_) return false;
    const uint32_t v = le32(view_ + record);
    out.Character = static_cast<unsigned char>(lxm::NodeCharacter(v));
    out.EndsWord = lxm::NodeEndsWord(v);
    // Extra points into the map and is valid only while the file stays mapped.
    out.Extra = std::string_view(reinterpret_cast<const char*>(view_ + record + 4), static_cast<size_t>(k));
    return kidsOf(v, out.Kids);
}

bool TMainDictionary::childAt(const Children& set, uint32_t i, uint64_t& pos, Node& out) const {
    // A direct set has one child, at i 0. A listed set reads the next index at pos and advances
    // it, so calls must go through i in order with the same pos.
    if (set.IsDirect) return i == 0 && node(set.Direct, out);
    uint32_t index = 0;
    return linkIndex(pos, index) && node(index, out);
}

bool TMainDictionary::child(const Children& set, unsigned char c, Node& out) const {
    uint32_t index = 0;
    return findChild(set, c, index) && node(index, out);
}

// The children of node value V, false when its reference leaves the
// linkage block.
bool TMainDictionary::kidsOf(uint32_t v, Children& set) const {
    const uint32_t count = lxm::NodeCount(v), ref = lxm::NodeReference(v);
    set = {};
    // A count of one makes the reference the child's node index, and a larger count makes it the
    // linkage offset of that many indexes. A count of zero with a reference other than NoChildren
    // means the list's length is the linkage byte at the reference, with its indexes following.
    if (count == 1) {
        set = {1, true, ref, 0};
    } else if (count > 1) {
        set = {count, false, 0, ref};
    } else if (ref != lxm::NoChildren) {
        if (ref >= linkageSize_) return false;
        // Such a list therefore holds at most 255 children.
        set = {view_[linkageStart_ + ref], false, 0, static_cast<uint64_t>(ref) + 1};
    }
    return true;
}

// Finds the child with character C without decoding the others: each needs
// only its character, the first byte of its record (inside the tables,
// which the header check holds to the file). A short list is read in order,
// stopping past C when every list ascends; a long one is read in one sweep
// and, when every list ascends, searched by halves.
bool TMainDictionary::findChild(const Children& set, unsigned char c, uint32_t& index) const {
    if (set.IsDirect) {
        index = set.Direct;
        // The first byte of a node's record is compared as its character.
        return set.Count == 1 && index < totalNodes_ && view_[record(index)] == c;
    }
    if (set.Count <= 8) {
        uint64_t pos = set.Position;
        for (uint32_t i = 0; i < set.Count; ++i) {
            if (!linkIndex(pos, index)) return false;
            const unsigned char m = view_[record(index)];
            if (m == c) return true;
            // Stopping past c is right only when every list ascends, as ascending_ records.
            if (ascending_ && m > c) return false;
        }
        return false;
    }
    uint32_t indexes[lxm::MaxChildren];
    // The count is held to MaxChildren so the sweep stays within indexes.
    const uint32_t count = std::min<uint32_t>(set.Count, lxm::MaxChildren);
    if (!readIndexes(set.Position, count, indexes)) return false;
    if (ascending_) {
        uint32_t low = 0, high = count;
        while (low < high) {
            const uint32_t mid = (low + high) / 2;
            const unsigned char m = view_[record(indexes[mid])];
            if (m == c) {
                index = indexes[mid];
                return true;
            }
            if (m < c) low = mid + 1;
            else high = mid;
        }
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (view_[record(indexes[i])] == c) {
            index = indexes[i];
            return true;
        }
    return false;
}

bool TMainDictionary::firstLetter(unsigned char c, bool& oneLetterWord, Children& set) const {
    // Each byte value has eight bytes. A nonzero first byte marks a one-letter word, the second is
    // the child count, and bytes four to seven hold the reference, read as in kidsOf. Zero
    // children leave the set empty.
    const unsigned char* e = firstLetters_ + 8 * c;
    oneLetterWord = e[0] != 0;
    const uint32_t ref = le32(e + 4);
    set = {};
    if (e[1] == 1) set = {1, true, ref, 0};
    if (e[1] > 1) set = {e[1], false, 0, ref};
    // Always succeeds; validate still checks each entry's children.
    return true;
}

// Every node and every table entry must point inside its section; the tree
// is then safe to walk without further doubt about the file.
// Also notes whether every child list ascends by character, which lets a
// lookup search them by halves.
bool TMainDictionary::validate() {
    bool ascending = true;
    // Each list must be readable child by child. A character not strictly above the last, a repeat
    // included, marks the file as not ascending.
    const auto childrenValid = [this, &ascending](const Children& set) {
        uint64_t pos = set.Position;
        int last = -1;
        for (uint32_t i = 0; i < set.Count; ++i) {
            Node n;
            if (!childAt(set, i, pos, n)) return false;
            ascending = ascending && n.Character > last;
            last = n.Character;
        }
        return true;
    };
    // Every node of the tables is decoded and its children read, then every first-letter entry.
    // One bad reference fails the whole load.
    for (uint64_t i = 0; i < totalNodes_; ++i) {
        Node n;
        if (!node(i, n) || !childrenValid(n.Kids)) return false;
    }
    for (int c = 0; c < 256; ++c) {
        bool one = false;
        Children set;
        firstLetter(static_cast<unsigned char>(c), one, set);
        if (!childrenValid(set)) return false;
    }
    ascending_ = ascending;
    return true;
}

bool TMainDictionary::ensureLoaded() {
    // The first lookup loads the file. A failure is remembered, so later lookups return at once.
    if (!view_ && !loadFailed_) WriteLoaded(true);
    return view_ != nullptr;
}

int TMainDictionary::walk(std::string_view w, bool& exists) {
    exists = false;
    // Returns how many leading bytes of w follow a path through the tree. exists is set when all
    // of w ends on a node marked as ending a word.
    if (w.empty() || !ensureLoaded()) return 0;
    bool oneLetter = false;
    Children set;
    firstLetter(static_cast<unsigned char>(w[0]), oneLetter, set);
    // A one-byte word exists through its first-letter entry. The length is 1 if that letter is a
    // word or begins one.
    if (w.size() == 1) {
        exists = oneLetter;
        return oneLetter || set.Count > 0 ? 1 : 0;
    }
    if (set.Count == 0) return oneLetter ? 1 : 0;
    // Example: with only cat in the tree, cart matches c and a, fails at r and gives 2; ca gives 2
    // with exists false.
    int length = 1;
    size_t i = 1;
    for (;;) {
        uint32_t index = 0;
        if (!findChild(set, static_cast<unsigned char>(w[i]), index)) return length;
        int k = 0;
        const unsigned char* n = view_ + record(index, k);
        const uint32_t v = le32(n);
        ++length;
        // A word is marked only on a node's own character. A word that ends after some or all of
        // the node's extras is left with exists false.
        if (i == w.size() - 1) {
            exists = lxm::NodeEndsWord(v);
            return length;
        }
        ++i;
        // The node's extra bytes must follow in w one by one, and each matched byte counts toward
        // the length.
        for (int e = 0; e < k; ++e) {
            if (i >= w.size() || w[i] != static_cast<char>(n[4 + e])) return length;  // ends inside the extras or leaves them
            ++length;
            ++i;
        }
        // Past the extras the walk goes on to the node's children; having none, or a damaged
        // reference, ends it.
        if (i >= w.size() || !kidsOf(v, set) || set.Count == 0) return length;
    }
}

bool TMainDictionary::WordExists(std::string_view Word) {
    bool exists = false;
    walk(Word, exists);
    return exists;
}

int TMainDictionary::WordLength(std::string_view Word) {
    bool exists = false;
    return walk(Word, exists);
}

struct TMainDictionary::Search {
    // State shared by a phonetic search: the target code, the path built so far, the result list
    // and a cap on the nodes visited.
    const TPhoneticsMap& map;
    std::vector<std::string>& strings;
    std::string code;
    std::string word;
    uint64_t visits = 0, maxVisits = 0;
};

namespace {

// No word of a dictionary is longer; a deeper path is a damaged file.
constexpr size_t maxWordBytes = 256;

bool listed(const std::vector<std::string>& strings, const std::string& w) {
    // Compares ignoring case, so candidates that differ only in case count once.
    const std::string lw = LxLowerCase(w);
    return std::any_of(strings.begin(), strings.end(), [&](const std::string& s) { return LxLowerCase(s) == lw; });
}

// True stops the descent below the word's node.
bool foundWord(const std::string& candidate, const std::string& code, const TPhoneticsMap& map,
               std::vector<std::string>& strings) {
    const std::string c = map.GetMapping(candidate);
    // A candidate whose code differs is skipped, and its subtree too when that code is longer than
    // the target's.
    if (c != code) return c.size() > code.size();
    // Once the list has grown beyond MaxPhoneticCandidates, counting entries the caller put there,
    // each further match stops its branch.
    if (strings.size() > TMainDictionary::MaxPhoneticCandidates) return true;
    if (!listed(strings, candidate)) strings.push_back(candidate);
    return false;
}

}  // namespace

// Visits the children of a node whose path (extras included) is in s.word.
// False once the search must stop altogether (a damaged tree).
bool TMainDictionary::enumerate(Search& s, const Node& parent) const {
    uint64_t pos = parent.Kids.Position;
    for (uint32_t i = 0; i < parent.Kids.Count; ++i) {
        Node n;
        // The visit cap, set by Suggest to the node count, ends a walk that would otherwise circle
        // through a damaged tree.
        if (!childAt(parent.Kids, i, pos, n) || ++s.visits > s.maxVisits) return false;
        const size_t mark = s.word.size();
        s.word += static_cast<char>(n.Character);
        // The word check comes before the node's extras are appended, matching words marked on the
        // node's own character.
        const bool stop = n.EndsWord && foundWord(s.word, s.code, s.map, s.strings);
        if (!stop) {
            s.word.append(n.Extra);
            if (s.word.size() > maxWordBytes || !enumerate(s, n)) return false;
        }
        // Cutting back to mark restores the parent's path for the next sibling.
        s.word.resize(mark);
    }
    return true;
}

void TMainDictionary::Suggest(std::string_view Word, const TPhoneticsMap& Map, std::vector<std::string>& Strings) {
    const std::string code = Map.GetMapping(Word);
    // A code of one character or none is too short to search by.
    if (code.size() <= 1 || !ensureLoaded()) return;
    // Only words beginning with Word's first StartDepth bytes are searched. The prefix is followed
    // from node 0, the root, through characters and extras; a missing branch gives no suggestions.
    const std::string_view prefix = Word.substr(0, std::min(Word.size(), static_cast<size_t>(Map.StartDepth())));
    Node n;
    if (!node(0, n)) return;
    size_t i = 0, extrasMatched = 0;
    while (i < prefix.size()) {
        Node next;
        if (!child(n.Kids, static_cast<unsigned char>(prefix[i]), next)) return;
        n = next;
        ++i;
        extrasMatched = 0;
        while (extrasMatched < n.Extra.size() && i < prefix.size()) {
            if (n.Extra[extrasMatched] != prefix[i]) return;
            ++extrasMatched;
            ++i;
        }
    }
    Search s{Map, Strings, code, std::string(prefix), 0, totalNodes_};
    // A prefix that ends on the node's own character may itself be a word;
    // one that ends inside its extras is longer than that word.
    if (extrasMatched == 0 && n.EndsWord && foundWord(s.word, code, Map, Strings)) return;
    // The rest of the node's extras are appended, so s.word is the full path before its children
    // are visited.
    s.word.append(n.Extra.substr(extrasMatched));
    enumerate(s, n);
}

// A walk over every word of the tree; Enter sees the path after each
// character and prunes below it by answering false.
struct TMainDictionary::Walk {
    // enter decides whether to continue below a path, and word receives each complete word. The
    // visit cap guards against a damaged tree.
    std::function<bool(const std::string&)> enter;
    std::function<void(const std::string&)> word;
    std::string path;
    uint64_t visits = 0, maxVisits = 0;
};

bool TMainDictionary::descend(Walk& w, const Children& kids) const {
    uint64_t pos = kids.Position;
    for (uint32_t i = 0; i < kids.Count; ++i) {
        Node n;
        if (!childAt(kids, i, pos, n) || ++w.visits > w.maxVisits) return false;
        const size_t mark = w.path.size();
        w.path += static_cast<char>(n.Character);
        // enter is asked after the character and after each extra byte. The word callback runs
        // only for a word marked on the character, before the extras.
        bool go = w.enter(w.path);
        if (go && n.EndsWord) w.word(w.path);
        for (size_t e = 0; go && e < n.Extra.size(); ++e) {
            w.path += n.Extra[e];
            go = w.enter(w.path);
        }
        // A refusal skips this child but not its siblings. A path past maxWordBytes or a failed
        // descent ends the whole walk.
        if (go && (w.path.size() > maxWordBytes || !descend(w, n.Kids))) return false;
        w.path.resize(mark);
    }
    return true;
}

bool TMainDictionary::walkAll(Walk& w) const {
    // The cap allows each node once, plus one per first-letter entry.
    w.maxVisits = totalNodes_ + 256;
    // Byte value 0 is never started from.
    for (int c = 1; c < 256; ++c) {
        bool one = false;
        Children set;
        firstLetter(static_cast<unsigned char>(c), one, set);
        // An entry that is neither a word nor has children is skipped.
        if (!one && set.Count == 0) continue;
        w.path.assign(1, static_cast<char>(c));
        if (!w.enter(w.path)) continue;
        if (one) w.word(w.path);
        // A damaged tree stops the walk; words already reported stay with the caller.
        if (!descend(w, set)) return false;
    }
    return true;
}

void TMainDictionary::SuggestNear(std::string_view Word, int MaxDistance, std::vector<std::string>& Strings,
                                  bool SameFirstLetter) {
    if (Word.empty() || Word.size() > maxWordBytes || MaxDistance < 1 || !ensureLoaded()) return;
    // One row of the edit table per path length; a row whose least cell is
    // beyond the limit ends the branch (no longer path can come back).
    const size_t m = Word.size();
    // Row d holds the distances of the current path's first d bytes to each prefix of Word. Since
    // the walk is depth-first, a path of length d finds rows 0 to d-1 filled for its own prefixes
    // and may overwrite row d.
    std::vector<std::vector<int>> rows(maxWordBytes + 2, std::vector<int>(m + 1));
    for (size_t j = 0; j <= m; ++j) rows[0][j] = static_cast<int>(j);
    std::vector<std::pair<int, std::string>> found;
    Walk w;
    w.enter = [&](const std::string& p) {
        const size_t d = p.size();
        if (d > maxWordBytes) return false;
        // With SameFirstLetter, a different first letter, ignoring case, prunes the whole branch.
        if (d == 1 && SameFirstLetter && LxToLower(static_cast<unsigned char>(p[0])) !=
                                             LxToLower(static_cast<unsigned char>(Word[0])))
            return false;
        const std::vector<int>& up = rows[d - 1];
        std::vector<int>& row = rows[d];
        row[0] = static_cast<int>(d);
        int least = row[0];
        for (size_t j = 1; j <= m; ++j) {
            // Insertion, deletion or substitution, plus a swap of two adjacent bytes taken from
            // rows[d - 2]. For example, the path from against Word form reaches 1 at fro through
            // the swap of r and o, and ends at 1.
            int v = std::min({up[j] + 1, row[j - 1] + 1, up[j - 1] + (p[d - 1] != Word[j - 1])});
            if (d > 1 && j > 1 && p[d - 1] == Word[j - 2] && p[d - 2] == Word[j - 1])
                v = std::min(v, rows[d - 2][j - 2] + 1);
            row[j] = v;
            least = std::min(least, v);
        }
        // If even the best cell exceeds MaxDistance, no longer path can come back within it, so
        // the branch is pruned.
        return least <= MaxDistance;
    };
    w.word = [&](const std::string& p) {
        const int d = rows[p.size()][m];
        // Word itself is not suggested. Matching is case-sensitive apart from the first-letter
        // test.
        if (d <= MaxDistance && p != Word) found.emplace_back(d, p);
    };
    walkAll(w);
    // Stable sorting by distance keeps the tree's order among equal distances. Entries already
    // listed, ignoring case, are not added again.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [d, word] : found)
        if (!listed(Strings, word)) Strings.push_back(std::move(word));
}

namespace {

// Letter groups of one to three characters of A found anywhere in B.
int sharedGroups(std::string_view a, std::string_view b) {
    // Counts each substring of A of one to three bytes, repeats included, that occurs in B. For
    // example, cat in cart scores 3 + 1 + 0 = 4, and cat in itself scores 6.
    int score = 0;
    for (size_t n = 1; n <= 3; ++n)
        for (size_t i = 0; i + n <= a.size(); ++i) score += b.find(a.substr(i, n)) != std::string_view::npos;
    return score;
}

}  // namespace

void TMainDictionary::SuggestSimilar(std::string_view Word, size_t Count, std::vector<std::string>& Strings) {
    // Words shorter than three bytes get no suggestions here.
    if (Word.size() < 3 || Word.size() > maxWordBytes || Count == 0 || !ensureLoaded()) return;
    const unsigned char first = static_cast<unsigned char>(LxLowerCase(std::string(Word.substr(0, 1)))[0]);
    // Candidates may be up to three bytes shorter or longer, but never shorter than one byte.
    const size_t shortest = Word.size() > 3 ? Word.size() - 3 : 1, longest = Word.size() + 3;
    // Both ways, so a long word holding every group of a short one does not
    // win; and a word must share at least half of what Word shares with itself.
    const int self = 2 * sharedGroups(Word, Word);
    std::vector<std::pair<int, std::string>> found;
    Walk w;
    // Paths longer than longest are pruned, and the first byte must match Word's, ignoring case.
    w.enter = [&](const std::string& p) {
        return p.size() <= longest &&
               (p.size() > 1 || static_cast<unsigned char>(LxLowerCase(p)[0]) == first);
    };
    w.word = [&](const std::string& p) {
        if (p.size() < shortest || p == Word) return;
        const int lengthGap = static_cast<int>(p.size() > Word.size() ? p.size() - Word.size() : Word.size() - p.size());
        // Example: Word cat gives self 12, and cart scores 4 + 4 - 2 = 6; 2 × 6 reaches 12, so
        // cart is kept.
        const int score = sharedGroups(Word, p) + sharedGroups(p, Word) - 2 * lengthGap;
        if (2 * score >= self) found.emplace_back(score, p);
    };
    walkAll(w);
    // Highest scores come first, in tree order among equals. At most Count new entries are added,
    // skipping ones already listed.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0, added = 0; i < found.size() && added < Count; ++i)
        if (!listed(Strings, found[i].second)) {
            Strings.push_back(std::move(found[i].second));
            ++added;
        }
}

namespace {

bool loads(const std::string& name, std::string& error) {
    // A throwaway dictionary: the file counts only if WriteFilename accepted it and it then loads.
    // Its map is released when d goes out of scope.
    TMainDictionary d;
    d.WriteFilename(name);
    if (d.Filename() == name) d.WriteLoaded(true);
    error = d.LastError();
    return d.Loaded();
}

}  // namespace

bool EnsureMainDictionaryCopy(const std::string& Shipped, const std::string& Copy, std::string& Error) {
    // An existing copy that loads is kept. Otherwise the shipped file is written over the copy
    // through WriteFileAtomic with mode 0644, and the copy must then load. Error holds the last
    // failure.
    if (loads(Copy, Error)) return true;
    std::string bytes;
    TFileStamp stamp;
    if (!ReadRegularFile(Shipped, bytes, stamp, Error) || !WriteFileAtomic(Copy, bytes, 0644, Error)) return false;
    return loads(Copy, Error);
}

}  // namespace spell
