/*
 * Provides the archive engine with a chained hash from strings to integers and a string list that
 * keeps two lazily rebuilt indexes of itself: one of whole lines and one of the names before "=".
 * Each change either updates an index or marks it stale. Entry names are checked for well-formed
 * UTF-8 and are otherwise read through the code page table, and disk paths are normalised
 * lexically before being cut down to stored names. DOS date-times, attributes, and folder creation
 * and removal are built on stat, mkdir and rmdir. A rewrite goes to a locked temporary beside the
 * archive, which AvReplaceWith renames over the archive; AvRemoveStaleTemps deletes temporaries
 * whose lock nobody holds.
 */
#include "zip/avutils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zip/avexcept.h"

namespace zip {

// ------------------------------------------------------------ string hash

TAvStringHash::TAvStringHash(uint32_t size) : buckets_(size ? size : 1, nullptr) {}

TAvStringHash::~TAvStringHash() { Clear(); }

// Rotates the hash left by 2 bits and XORs in each byte, then takes the result modulo the bucket
// count. Example: "ab" gives 0x61, then 0x184 ^ 0x62 = 0x1E6 = 486, which is bucket 230 of 256.
uint32_t TAvStringHash::HashOf(std::string_view key) const {
    uint32_t h = 0;
    for (unsigned char b : key) h = ((h << 2) | (h >> 30)) ^ b;
    return h % static_cast<uint32_t>(buckets_.size());
}

// Returns the link that points at the first node with this key, or the null link that ends its
// chain, so Remove can unlink through it without a predecessor. buckets_ is mutable so that const
// members can hand out that link.
TAvStringHash::Node** TAvStringHash::Find(const std::string& key) const {
    Node** slot = &buckets_[HashOf(key)];
    while (*slot && (*slot)->key != key) slot = &(*slot)->next;
    return slot;
}

void TAvStringHash::Add(const std::string& key, int32_t value) {
    Node*& head = buckets_[HashOf(key)];
    // The key is not checked: a second Add keeps both nodes, and the newer one hides the older
    // from ValueOf, Modify and Remove.
    head = new Node{head, key, value};
}

int32_t TAvStringHash::ValueOf(const std::string& key) const {
    Node* n = *Find(key);
    return n ? n->value : -1;
}

bool TAvStringHash::Modify(const std::string& key, int32_t value) {
    Node* n = *Find(key);
    if (n) n->value = value;
    return n != nullptr;
}

void TAvStringHash::Remove(const std::string& key) {
    Node** slot = Find(key);
    if (Node* n = *slot) {
        *slot = n->next;
        // Only the newest node is removed, so an older duplicate becomes visible again.
        delete n;
    }
}

void TAvStringHash::Clear() {
    for (Node*& head : buckets_) {
        while (head) {
            Node* n = head;
            head = n->next;
            delete n;
        }
    }
}

// ---------------------------------------------------- hashed string list

void TAvHashedStringList::Add(const std::string& s) {
    items_.push_back(s);
    // Count() - 1 is the new line's index. The name index is extended only while it is current; a
    // stale one is rebuilt whole at the next IndexOfName.
    if (const size_t eq = s.find('='); nameValid_ && eq != std::string::npos) nameHash_->Add(s.substr(0, eq), Count() - 1);
    if (hash_ && valid_) {
        hash_->Add(s, Count() - 1);
        // More than five lines per bucket drops the index, and the next lookup rebuilds it with
        // one bucket per line, at least 1000. Example: at 1000 buckets the 5001st Add drops it,
        // and the rebuild has 5001 buckets.
        if (static_cast<uint32_t>(Count()) > 5 * hash_->Size()) hash_.reset();
    }
}

void TAvHashedStringList::Update(int32_t index, const std::string& s) {
    // Creates or rebuilds hash_ when needed, so the lookup below always finds a current index.
    UpdateValueHash();
    // Only the entry of this index goes: a duplicate name elsewhere keeps its own.
    std::string& old = items_[static_cast<size_t>(index)];
    if (hash_->ValueOf(old) == index) hash_->Remove(old);
    else valid_ = false;
    // A name may appear, vanish or change, so the name index is rebuilt at its next use.
    nameValid_ = false;
    old = s;
    if (valid_) hash_->Add(s, index);
}

void TAvHashedStringList::Delete(int32_t index) {
    items_.erase(items_.begin() + index);
    valid_ = false;
    nameValid_ = false;
}

void TAvHashedStringList::Clear() {
    items_.clear();
    if (hash_) hash_->Clear();
    // An emptied index matches the empty list and stays usable; when there is no index, there is
    // nothing to mark current.
    valid_ = hash_ != nullptr;
    nameValid_ = false;
}

int32_t TAvHashedStringList::IndexOfName(const std::string& name) {
    UpdateNameHash();
    return nameHash_->ValueOf(name);
}

void TAvHashedStringList::UpdateNameHash() {
    if (!nameHash_) nameHash_ = std::make_unique<TAvStringHash>(256);
    if (nameValid_) return;
    nameHash_->Clear();
    for (int32_t i = 0; i < Count(); ++i) {
        const std::string& s = items_[static_cast<size_t>(i)];
        // The key is the text before the first "=", so "a=b=c" is found under "a".
        if (const size_t eq = s.find('='); eq != std::string::npos) nameHash_->Add(s.substr(0, eq), i);
    }
    nameValid_ = true;
}

int32_t TAvHashedStringList::IndexOf(const std::string& s) {
    UpdateValueHash();
    return hash_->ValueOf(s);
}

void TAvHashedStringList::UpdateValueHash() {
    if (!hash_) {
        hash_ = std::make_unique<TAvStringHash>(std::max<uint32_t>(static_cast<uint32_t>(Count()), 1000));
        valid_ = false;
    }
    if (valid_) return;
    hash_->Clear();
    for (int32_t i = 0; i < Count(); ++i) hash_->Add(items_[static_cast<size_t>(i)], i);
    valid_ = true;
}

// ------------------------------------------------------------ entry names

TAvNameKind IsUtf8Name(std::string_view s) {
    bool wide = false;
    size_t i = 0;
    auto cont = [&](size_t k, unsigned lo, unsigned hi) {
        return i + k < s.size() && static_cast<unsigned char>(s[i + k]) >= lo &&
               static_cast<unsigned char>(s[i + k]) <= hi;
    };
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        // The ranges leave out overlong forms (C0, C1, E0 80-9F, F0 80-8F) and values past 10FFFF
        // (F4 90 and up, F5-FF). A stray continuation byte or a cut-off sequence gives nkOther.
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF && cont(1, 0x80, 0xBF)) len = 2;
        else if (c == 0xE0 && cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF)) len = 3;
        else if (c >= 0xE1 && c <= 0xEF && cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF)) len = 3;
        else if (c == 0xF0 && cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF)) len = 4;
        else if (c >= 0xF1 && c <= 0xF3 && cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF)) len = 4;
        else if (c == 0xF4 && cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF)) len = 4;
        else return nkOther;
        wide = wide || len > 1;
        i += len;
    }
    return wide ? nkUtf8 : nkAscii;
}

namespace {

// Code page 437, bytes 0x80-0xFF.
constexpr char16_t kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Writes one to three bytes, which covers the table's 16-bit values. Example: 0xE9 gives 0xC0 | 3
// = C3, then 0x80 | 0x29 = A9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string DecodeEntryName(std::string_view raw) {
    // A code-page name whose bytes happen to form valid UTF-8 is therefore read as UTF-8. Only
    // names that fail the check are mapped byte by byte: ASCII bytes are kept and the rest go
    // through kCp437[b - 0x80].
    if (IsUtf8Name(raw) != nkOther) return std::string(raw);
    std::string out;
    for (unsigned char b : raw) {
        if (b < 0x80) out += static_cast<char>(b);
        else AppendUtf8(out, kCp437[b - 0x80]);
    }
    return out;
}

bool NameNeedsUtf8(std::string_view name) {
    for (unsigned char b : name)
        if (b >= 0x80) return true;
    return false;
}

std::string AvLowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// ------------------------------------------------------------------ paths

std::string ResolvePath(const std::string& name, const std::string& base) {
    std::string path = !name.empty() && name[0] == '/' ? name : base + "/" + name;
    std::vector<std::string> parts;
    size_t i = 0;
    // With <= the text after the last "/" also counts as a piece: at i == size, find gives npos, j
    // becomes the size, and the empty piece is skipped.
    while (i <= path.size()) {
        const size_t j = std::min(path.find('/', i), path.size());
        const std::string part = path.substr(i, j - i);
        if (part == "..") {
            // ".." at the root is dropped, so no path rises above "/". Example: "../x/./y" against
            // "/a/b" gives "/a/x/y".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string MakeStoredName(const std::string& fileName, const std::string& baseDir, TAvStorePathMode mode) {
    const std::string base = ResolvePath(baseDir.empty() ? "/" : baseDir, "/");
    std::string full = ResolvePath(fileName, base);
    std::string stored;
    switch (mode) {
        case spNoPath: stored = full.substr(full.rfind('/') + 1); break;
        case spRelativePath: {
            // The trailing "/" keeps "/a/bc" from counting as inside base "/a/b". Example: base
            // "/a/b" with file "c/d.txt" gives "c/d.txt"; file "/x/y" keeps its full path and is
            // stored as "x/y".
            const std::string prefix = base == "/" ? "/" : base + "/";
            // Outside the base folder the full path stays.
            stored = full.compare(0, prefix.size(), prefix) == 0 ? full.substr(prefix.size()) : full;
            break;
        }
        case spFullPath:
        case spFullPathWithDrive: stored = full; break;
    }
    if (!stored.empty() && stored[0] == '/') stored.erase(0, 1);
    return stored;
}

// ------------------------------------------------------ dates, attributes

uint32_t UnixToDos(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    // Earlier years give the smallest DOS value: year 0, month 1, day 1, time 0, which is (1 << 5
    // | 1) << 16 = 0x00210000.
    if (tm.tm_year < 80) return (0u << 9 | 1u << 5 | 1u) << 16;
    if (tm.tm_year > 207) tm = {0, 59, 23, 31, 11, 207, 0, 0, 0, 0, nullptr};
    const uint32_t date = static_cast<uint32_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    // Five bits of hour, six of minute and five of halved seconds: 14:30:45 gives 14 << 11 | 30 <<
    // 5 | 22 = 0x73D6, and the odd second is lost.
    const uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return date << 16 | time;
}

time_t DosToUnix(uint32_t dos) {
    struct tm tm {};
    const uint32_t date = dos >> 16, time = dos & 0xFFFF;
    tm.tm_year = static_cast<int>((date >> 9) + 80);
    // Month and day 0 (a DOS date of 0) are read as 1: 1980-01-01.
    tm.tm_mon = std::max(static_cast<int>((date >> 5) & 15), 1) - 1;
    tm.tm_mday = std::max(static_cast<int>(date & 31), 1);
    tm.tm_hour = static_cast<int>(time >> 11);
    tm.tm_min = static_cast<int>((time >> 5) & 63);
    tm.tm_sec = static_cast<int>((time & 31) * 2);
    tm.tm_isdst = -1;
    return mktime(&tm);
}

int64_t AvFileAge(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return UnixToDos(st.st_mtime);
}

int32_t AvFileGetAttr(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    int32_t a = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
    // access checks with the process's real user ID, so faReadOnly means that this user cannot
    // write to the file.
    if (::access(path.c_str(), W_OK) != 0) a |= faReadOnly;
    return a;
}

bool AvDirectoryExists(const std::string& path) {
    const int32_t a = AvFileGetAttr(path);
    return a >= 0 && (a & faDirectory);
}

bool ForceDirs(const std::string& path) {
    if (path.empty()) throw EAvException(39);
    std::string p = path;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    if (AvDirectoryExists(p)) return true;
    const size_t slash = p.rfind('/');
    // Parents are made first. slash > 0 stops the recursion at the root, and a name with no "/"
    // has no parent to make.
    if (slash != std::string::npos && slash > 0 && !ForceDirs(p.substr(0, slash))) return false;
    // 0755 is further narrowed by the umask. A failed mkdir still counts as success when the
    // folder exists by then, for example when another process made it in the meantime.
    return ::mkdir(p.c_str(), 0755) == 0 || AvDirectoryExists(p);
}

bool DelTreeIfNoFiles(const std::string& folder) {
    if (DIR* d = ::opendir(folder.c_str())) {
        bool ok = true;
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            const std::string sub = folder + "/" + n;
            // A non-folder entry, or a subfolder that could not be removed, ends the walk and
            // nothing more is removed; empty subfolders handled before it are already gone.
            if (!AvDirectoryExists(sub) || !DelTreeIfNoFiles(sub)) ok = false;
            if (!ok) break;
        }
        ::closedir(d);
        if (!ok) return false;
    }
    ::rmdir(folder.c_str());
    // The result comes from whether a folder still stands at the name, not from rmdir, so a name
    // where no folder ever was gives true.
    return !AvDirectoryExists(folder);
}

// ------------------------------------------------------- whole rewrites

std::string AvCurrentFolder() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

std::string AvFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// ".<archive name>.FC<its inode>." and six random characters.
std::string TempPrefix(const std::string& target) {
    struct stat st {};
    const unsigned long long ino = ::stat(target.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
    char id[32];
    std::snprintf(id, sizeof id, ".FC%llx.", ino);
    // Example: "/d/arc.zip" with inode 0x1a2b gives ".arc.zip.FC1a2b.". When there is no "/",
    // rfind's npos + 1 is 0, so the whole name is used.
    return "." + target.substr(target.rfind('/') + 1) + id;
}

}  // namespace

TAvTempBeside::TAvTempBeside(const std::string& target) {
    std::string path = AvFolderOf(target) + "/" + TempPrefix(target) + "XXXXXX";
    // mkostemp fills in the six X's inside path and creates the file exclusively with mode 0600,
    // so no existing file is ever reused.
    fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) return;
    // Held until the file is gone or has taken the archive's place: a
    // lock nobody holds marks a file whose writer died.
    ::flock(fd_, LOCK_EX);
    path_ = path;
}

TAvTempBeside::~TAvTempBeside() {
    // The file is unlinked before the close, so this object's lock covers the file until its name
    // is gone. After TakeFd, the descriptor and its lock belong to the caller.
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
}

void AvRemoveStaleTemps(const std::string& archive) {
    const std::string folder = AvFolderOf(archive), prefix = TempPrefix(archive);
    if (prefix.find(".FC0.") != std::string::npos) return;  // no archive, no temporaries of it
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    const int dfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        // O_NOFOLLOW refuses a symbolic link at the name, and O_NONBLOCK stops the open of a pipe
        // from waiting for a writer.
        const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat open {}, there {};
        // Ours: a plain file of this user that no living writer holds,
        // and still the file of that name.
        if (::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && open.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dfd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == open.st_dev && there.st_ino == open.st_ino)
            ::unlinkat(dfd, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(d);
}

bool AvReplaceWith(const std::string& temp, const std::string& target, const std::string& modeOf,
                   rtl::TFileFailure& why) {
    // A self-extracting archive stays executable, a private one private.
    struct stat st {};
    ::chmod(temp.c_str(), ::stat(modeOf.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600);
    // What someone else put at the name is not replaced: a link, a pipe.
    if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = S_ISLNK(st.st_mode) ? rtl::RefuseLink(target) : rtl::RefuseSpecial(target, st);
        return false;
    }
    // rename replaces the file at the target in one step; a target that lstat could not find is
    // simply created.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        why = rtl::TFileFailure{errno, {}};
        return false;
    }
    std::string leaf;
    rtl::TFileFailure unsynced;
    // Syncing the folder makes the rename itself durable. A folder that cannot be opened still
    // leaves the result true, because the rename has already happened.
    if (const int dfd = rtl::OpenParentFolder(target, leaf, unsynced); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace zip
