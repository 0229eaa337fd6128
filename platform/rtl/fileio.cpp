#include "platform/rtl/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "platform/rtl/scope.h"
#include "platform/rtl/sysutils.h"

namespace rtl {

namespace {

TFileFailure systemfailure(int code) { return TFileFailure{code, {}}; }

// A second descriptor of Fd, closed as Fd is on an exec: a program started
// meanwhile gets no way to write the file, nor holds its lock.
int dupfd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

std::string kindof(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a pipe";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    return "not a regular file";
}

// Only a regular file is kept; anything else is refused and closed. It was
// opened without waiting; from here on reads and writes wait as usual.
int keepregular(int fd, const std::string& name, struct stat& st, TFileFailure& why) {
    if (::fstat(fd, &st) != 0) {
        why = systemfailure(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = RefuseSpecial(name, st);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A regular file of one name only is kept for writing; one with other names
// (hard links) is refused and closed: writing it would change the file under
// each of them, and its mode is not this name's to set.
int keepsolefile(int fd, const std::string& name, struct stat& st, TFileFailure& why) {
    if (keepregular(fd, name, st, why) < 0) return -1;
    if (st.st_nlink > 1) {
        why = RefuseHardLink(name, st);
        ::close(fd);
        return -1;
    }
    return fd;
}

// What stands at Leaf of the folder Dir, told as a refusal when it is a
// link or a special file; Exists tells whether anything does.
bool refuseplant(int dir, const std::string& leaf, const std::string& name, struct stat& st, bool& exists,
                 TFileFailure& why) {
    exists = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        why = RefuseLink(name);
        return true;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        why = RefuseSpecial(name, st);
        return true;
    }
    return false;
}

// The mode a save leaves an existing file of the folder Dir: never looser
// than it was, and no looser than Mode, except that a file of a folder
// shared with a group (setgid, the file of the folder's group) keeps what
// it gives the group, so that its people can still use it.
mode_t keptmode(int dir, const struct stat& st, mode_t mode) {
    struct stat ds {};
    if (::fstat(dir, &ds) == 0 && (ds.st_mode & S_ISGID) && st.st_gid == ds.st_gid) mode |= 070;
    return st.st_mode & mode & 0777;
}

// Whether a file of another user, put in its place as this user's with its
// group and mode, still gives its owner every right it gave: through the
// group, where the owner is of it, else through the rest. Not where the
// folder lets only owners rename over a file (sticky).
bool ownerkeeps(int dir, const struct stat& st) {
    struct stat ds {};
    if (::fstat(dir, &ds) != 0 || ((ds.st_mode & S_ISVTX) && ds.st_uid != ::geteuid())) return false;
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    bool member = pw.pw_gid == st.st_gid;
    if (!member) {
        int n = 64;
        std::vector<gid_t> groups(static_cast<size_t>(n));
        while (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) groups.resize(static_cast<size_t>(n) + 64);
        member = std::find(groups.begin(), groups.begin() + n, st.st_gid) != groups.begin() + n;
    }
    const mode_t had = (st.st_mode >> 6) & 7, then = member ? (st.st_mode >> 3) & 7 : st.st_mode & 7;
    return (then & had) == had;
}

// A save never loosens a file: what others may not read now, they may not
// read after it.
void tighten(int dir, int fd, const struct stat& st, mode_t mode) {
    const mode_t want = keptmode(dir, st, mode);
    if (want != (st.st_mode & 0777) && st.st_uid == ::geteuid()) ::fchmod(fd, want);
}

// The serial numbers of this process's new files beside others.
std::atomic<unsigned> besideserial{0};

// The prefix of the new files beside Leaf, before the process id.
std::string besideprefix(const std::string& leaf) { return "." + leaf.substr(0, 200) + "."; }

// What a new file beside another is called after the other's name:
// PREFIX + the writer's process id in hex + "-" + a serial in hex + ".tmp";
// once it claims a name on a file system without the no-replace rename
// (see takename), "." + that whole name + "." + the same + ".claim".
constexpr std::string_view kClaimEnd = ".claim";

// True, with Pid set, when Entry is so called; Claimed is then the name a
// claim tells (empty for a new file that claims none).
bool besidename(const std::string& entry, pid_t& pid, std::string& claimed) {
    const bool claim = entry.ends_with(kClaimEnd);
    const size_t end = entry.size() - (claim ? kClaimEnd.size() : 4);
    if (entry.size() < 9 || entry[0] != '.' || !(claim || entry.ends_with(".tmp"))) return false;
    const size_t dot = entry.rfind('.', end - 1);
    if (dot == std::string::npos || dot < 2) return false;
    const std::string middle = entry.substr(dot + 1, end - dot - 1);
    const size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 8 || dash + 1 == middle.size() ||
        middle.find_first_not_of("0123456789ABCDEFabcdef-") != std::string::npos ||
        middle.find('-', dash + 1) != std::string::npos)
        return false;
    pid = static_cast<pid_t>(std::strtoul(middle.substr(0, dash).c_str(), nullptr, 16));
    claimed = claim ? entry.substr(1, dot - 1) : std::string();
    return pid > 0;
}

// Opens Leaf of the folder Dir when it is a regular file of this user that
// nobody holds, and locks it; -1 otherwise. St receives its status.
int holdunheld(int dir, const std::string& leaf, struct stat& st) {
    const int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat there {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dir, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        there.st_dev == st.st_dev && there.st_ino == st.st_ino)
        return fd;
    ::close(fd);
    return -1;
}

// Removes from the folder Dir the new files beside others that a killed
// process of this user left: so called, this user's, their process gone,
// and held by nobody (a writer holds its file locked from its making until
// it has its name). A claim's name, where the empty file that took it is
// still there and held by nobody, goes with it. The names removed.
std::vector<std::string> sweepfolder(int dir) {
    std::vector<std::string> swept;
    const int listfd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* list = listfd >= 0 ? ::fdopendir(listfd) : nullptr;
    if (!list) {
        if (listfd >= 0) ::close(listfd);
        return swept;
    }
    while (const dirent* e = ::readdir(list)) {
        const std::string entry = e->d_name;
        pid_t pid = 0;
        std::string claimed;
        if (!besidename(entry, pid, claimed)) continue;
        // A process of that number still running may be writing it (EPERM: another user's).
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        const int fd = holdunheld(dir, entry, st);
        if (fd < 0) continue;
        struct stat taken {};
        const int claim = claimed.empty() ? -1 : holdunheld(dir, claimed, taken);
        if (claim >= 0 && taken.st_size == 0 && ::unlinkat(dir, claimed.c_str(), 0) == 0) swept.push_back(claimed);
        if (claim >= 0) ::close(claim);
        if (::unlinkat(dir, entry.c_str(), 0) == 0) swept.push_back(entry);
        ::close(fd);  // lets the lock go
    }
    ::closedir(list);
    return swept;
}

// The folders this process swept: each once, at its first new file. A
// child forked since is a process of its own, which sweeps them again.
std::mutex& sweptlock() {
    static auto* lock = new std::mutex;
    return *lock;
}
bool firstsweep(int dir) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) return false;
    static auto* swept = new std::set<std::pair<dev_t, ino_t>>;
    static pid_t sweeper = 0;
    const std::lock_guard<std::mutex> hold(sweptlock());
    if (sweeper != ::getpid()) {
        swept->clear();
        sweeper = ::getpid();
    }
    return swept->emplace(st.st_dev, st.st_ino).second;
}

// A new file beside Leaf in the folder Dir that nobody else has opened,
// locked until its descriptor (and every copy of it) is closed. The first
// in a folder clears what killed processes left there.
int createbeside(int dir, const std::string& leaf, mode_t mode, std::string& temp, TFileFailure& why) {
    if (firstsweep(dir)) sweepfolder(dir);
    // Room for the additions within a name's 255 bytes.
    const std::string base = besideprefix(leaf) + IntToHex(static_cast<uint64_t>(::getpid()), 1) + "-";
    for (;;) {
        temp = base + IntToHex(++besideserial, 1) + ".tmp";
        const int fd = ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            why = systemfailure(errno);
            temp.clear();
            return -1;
        }
        // Another process's sweep may have taken it between its making and
        // the lock: then it has no name any more, and another is made. A
        // file system without locks has nothing swept.
        struct stat st {};
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink > 0) return fd;
        ::close(fd);
    }
}

// An unnamed file in the temporary folder, for bytes gathered before they
// are copied where they belong: nothing of it is left when the process dies.
int createstaging(TFileFailure& why) {
    const char* env = std::getenv("TMPDIR");
    const std::string folder = env && *env ? env : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = folder + "/.pelliwox-stage.XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) why = systemfailure(errno);
    return fd;
}

// The replacements whose new file is not yet in place, for a process that
// ends on a signal. Commit holds the lock while it renames or copies.
// Never freed: a replacement may outlive the statics at the process's end.
std::recursive_mutex& registrylock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}
std::vector<TFileReplacement*>& registry() {
    static auto* list = new std::vector<TFileReplacement*>;
    return *list;
}

}  // namespace

std::string TFileFailure::Text() const { return Refused() ? Reason : Trim(SysErrorMessage(Code)); }

TFileFailure RefuseLink(const std::string& name) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
    target.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return TFileFailure{ELOOP, name + " is a link" + (target.empty() ? std::string() : " (to " + target + ")") +
                                   "; the program does not write through links"};
}

TFileFailure RefuseHardLink(const std::string& name, const struct stat& st) {
    return TFileFailure{ELOOP, name + " has " + std::to_string(st.st_nlink) +
                                   " names (hard links); the program does not write through links"};
}

TFileFailure RefuseSpecial(const std::string& name, const struct stat& st) {
    return TFileFailure{EINVAL, name + " is " + kindof(st) + ", not a regular file"};
}

int OpenRegularRead(const std::string& name, struct stat& st, TFileFailure& why) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = systemfailure(errno);
        return -1;
    }
    return keepregular(fd, name, st, why);
}

bool ReadToEnd(int fd, std::string& data, size_t hint, TFileFailure& why) {
    data.resize(hint + 4096);
    size_t have = 0;
    for (;;) {
        if (have == data.size()) data.resize(data.size() * 2);
        const ssize_t n = ::read(fd, data.data() + have, data.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Half a file must not pass for the whole of it.
            why = systemfailure(errno);
            data.clear();
            return false;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    data.resize(have);
    return true;
}

bool WriteAll(int fd, std::string_view data, TFileFailure& why) {
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = systemfailure(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadRegularFile(const std::string& name, std::string& data, TFileFailure& why) {
    struct stat st {};
    const int fd = OpenRegularRead(name, st, why);
    if (fd < 0) return false;
    const bool ok = ReadToEnd(fd, data, static_cast<size_t>(st.st_size), why);
    ::close(fd);
    return ok;
}

int OpenParentFolder(const std::string& name, std::string& leaf, TFileFailure& why) {
    leaf = ExtractFileName(name);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        why = systemfailure(name.empty() ? ENOENT : EISDIR);
        return -1;
    }
    std::string folder = ExtractFilePath(name);
    if (folder.empty()) folder = ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) why = systemfailure(errno);
    return dir;
}

int OpenSubfolderAt(int dir, const std::string& part, const std::string& at, bool create, mode_t mode, bool follow,
                    bool* made, TFileFailure& why) {
    const int nofollow = follow ? 0 : O_NOFOLLOW;
    if (made) *made = false;
    int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
    if (next < 0 && errno == ENOENT && create) {
        const bool mine = ::mkdirat(dir, part.c_str(), mode) == 0;
        if (mine || errno == EEXIST) next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
        if (made && next >= 0) *made = mine;
    }
    if (next < 0) {
        const int err = errno;
        struct stat st {};
        if (!follow && (err == ELOOP || err == ENOTDIR) && ::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            why = RefuseLink(at);
        else
            why = systemfailure(err);
    }
    return next;
}

int OpenFolderAt(int dir, const std::string& relative, const std::string& shown, bool create, mode_t mode, bool follow,
                 TFileFailure& why) {
    int fd = dupfd(dir);
    if (fd < 0) {
        why = systemfailure(errno);
        return -1;
    }
    // dup shares the open folder: later parts open relative to it, never
    // change it.
    std::string at = shown;
    for (size_t from = 0; from <= relative.size();) {
        size_t end = relative.find('/', from);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(from, end - from);
        from = end + 1;
        if (part.empty() || part == ".") continue;
        at += (at.empty() || at.back() == '/' ? "" : "/") + part;
        const int next = OpenSubfolderAt(fd, part, at, create, mode, follow, nullptr, why);
        ::close(fd);
        if (next < 0) return -1;
        fd = next;
    }
    return fd;
}

int OpenRegularWriteAt(int dir, const std::string& leaf, const std::string& name, int access, int flags, mode_t mode,
                       TFileFailure& why) {
    // Emptied only once it is known to be a file of one name.
    const int fd = ::openat(dir, leaf.c_str(), access | (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        // A link there fails as ELOOP, a pipe without a reader as ENXIO:
        // either is told for what it is.
        const int err = errno;
        struct stat st {};
        bool exists = false;
        if (!refuseplant(dir, leaf, name, st, exists, why)) why = systemfailure(err);
        return -1;
    }
    struct stat st {};
    if (keepsolefile(fd, name, st, why) < 0) return -1;
    if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
        why = systemfailure(errno);
        ::close(fd);
        return -1;
    }
    tighten(dir, fd, st, mode);
    return fd;
}

int OpenRegularWrite(const std::string& name, int access, int flags, mode_t mode, TFileFailure& why) {
    std::string leaf;
    const int dir = OpenParentFolder(name, leaf, why);
    if (dir < 0) return -1;
    const int fd = OpenRegularWriteAt(dir, leaf, name, access, flags, mode, why);
    ::close(dir);
    return fd;
}

// ------------------------------------------------------------- replacing

TFileReplacement::~TFileReplacement() {
    Abandon();
    if (ownsdir_) ::close(dir_);
}

bool TFileReplacement::Begin(const std::string& name, mode_t mode, TFileFailure& why, int dir, off_t room) {
    Abandon();
    if (ownsdir_) ::close(dir_);
    ownsdir_ = dir < 0;
    dir_ = dir >= 0 ? dir : OpenParentFolder(name, leaf_, why);
    if (dir_ < 0) {
        ownsdir_ = false;
        return false;
    }
    if (dir >= 0) leaf_ = ExtractFileName(name);
    struct stat st {};
    bool exists = false;
    if (refuseplant(dir_, leaf_, name, st, exists, why)) return false;
    const mode_t newmode = exists ? keptmode(dir_, st, mode) : mode;
    fd_ = createbeside(dir_, leaf_, newmode, temp_, why);
    if (fd_ < 0) {
        // A folder that takes no new files may still let its files be
        // rewritten; any other failure (a full disk) must not cost the file.
        if (!exists || (why.Code != EACCES && why.Code != EPERM)) return false;
        if (!beginInPlace(name, mode, room, true, why)) return false;
        enlist();
        return true;
    }
    lock_ = dupfd(fd_);
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd_, st.st_uid, st.st_gid) != 0) {
        // Another user's file (a book shared with a group) cannot be given
        // back to its owner. The new file takes its place as this user's,
        // with its group and mode, where that leaves its owner and group
        // every right they had; else the old file is rewritten in place,
        // keeping its owner, group and mode, so everyone who could use it
        // still can (a process killed while it copies would leave it cut:
        // so only where nothing else keeps them). Where it cannot be
        // written, the new file keeps its mode, and its group where it may.
        const bool group = ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) == 0;
        TFileFailure inplace;
        if (st.st_uid != ::geteuid() && !(group && ownerkeeps(dir_, st))) {
            const int fd = fd_;
            const std::string temp = temp_;
            fd_ = -1;
            temp_.clear();
            if (beginInPlace(name, 0777, room, true, inplace)) {
                ::close(fd);
                ::unlinkat(dir_, temp.c_str(), 0);
                ::close(lock_);
                lock_ = -1;
                enlist();
                return true;
            }
            fd_ = fd;
            temp_ = temp;
        }
        mode_t keep = st.st_uid != ::geteuid() ? st.st_mode & 0777 : newmode;
        if (!group) keep &= ~static_cast<mode_t>(070);  // another group gets nothing it did not have
        ::fchmod(fd_, keep);
    } else if (exists) {
        // The umask may have taken more from the old file's mode, never less.
        ::fchmod(fd_, newmode);
    }
    enlist();
    return true;
}

bool TFileReplacement::BeginNew(const std::string& name, mode_t mode, TFileFailure& why, int dir) {
    Abandon();
    if (ownsdir_) ::close(dir_);
    ownsdir_ = false;
    dir_ = dir;
    leaf_ = ExtractFileName(name);
    if (dir_ < 0 || leaf_.empty() || leaf_ == "." || leaf_ == "..") {
        why = systemfailure(dir_ < 0 ? EBADF : EISDIR);
        return false;
    }
    // O_EXCL with O_NOFOLLOW: anything at the name, a dangling link too,
    // fails the call instead of being written through or replaced.
    fd_ = ::openat(dir_, leaf_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) {
        why = systemfailure(errno);
        return false;
    }
    atname_ = true;
    enlist();
    return true;
}

void TFileReplacement::unlock() {
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
}

void TFileReplacement::enlist() {
    std::lock_guard<std::recursive_mutex> hold(registrylock());
    registry().push_back(this);
}

void TFileReplacement::delist() {
    std::lock_guard<std::recursive_mutex> hold(registrylock());
    auto& list = registry();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool TFileReplacement::beginInPlace(const std::string& name, mode_t mode, off_t room, bool stage,
                                    TFileFailure& why) {
    const int fd = OpenRegularWriteAt(dir_, leaf_, name, O_RDWR, 0, mode, why);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = systemfailure(errno);
        ::close(fd);
        return false;
    }
    if (!ReadToEnd(fd, old_, static_cast<size_t>(st.st_size), why)) {
        ::close(fd);
        return false;
    }
    inplace_ = fd;
    room_ = room;
    staged_ = stage;
    if (stage) {
        // The old file is not touched before the new bytes are all there.
        fd_ = createstaging(why);
        if (fd_ < 0) {
            Abandon();
            return false;
        }
        return true;
    }
    fd_ = dupfd(fd);
    if (fd_ < 0 || ::ftruncate(inplace_, 0) != 0 || ::lseek(inplace_, 0, SEEK_SET) != 0) {
        why = systemfailure(errno);
        Abandon();
        return false;
    }
    // The blocks the old bytes held are the file's again at once; more is
    // asked for before a byte is written (beyond the file's end, so that it
    // shows only what was written).
    if (room > 0 && ::fallocate(inplace_, FALLOC_FL_KEEP_SIZE, 0, room) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        why = systemfailure(errno);
        Abandon();
        return false;
    }
    return true;
}

void TFileReplacement::putBack() {
    TFileFailure ignored;
    if (::ftruncate(inplace_, 0) == 0 && ::lseek(inplace_, 0, SEEK_SET) == 0 && WriteAll(inplace_, old_, ignored))
        ::fsync(inplace_);
    ::close(inplace_);
    inplace_ = -1;
    old_ = std::string();
}

int TFileReplacement::Release() {
    // Staged, the gathered bytes are still to be copied at Commit.
    if (staged_) return dupfd(fd_);
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool TFileReplacement::copyInPlace(bool sync, TFileFailure& why) {
    const off_t size = ::lseek(fd_, 0, SEEK_END);
    if (size < 0) {
        why = systemfailure(errno);
        return false;
    }
    room_ = std::max(room_, size);
    // The room first, beyond the file's end: a full disk fails before the
    // old bytes go.
    if (size > 0 && ::fallocate(inplace_, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        why = systemfailure(errno);
        return false;
    }
    if (::ftruncate(inplace_, 0) != 0 || ::lseek(inplace_, 0, SEEK_SET) != 0) {
        why = systemfailure(errno);
        return false;
    }
    std::string block(1 << 20, '\0');
    for (off_t at = 0; at < size;) {
        const ssize_t n = ::pread(fd_, block.data(), static_cast<size_t>(std::min<off_t>(size - at, block.size())), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = systemfailure(n < 0 ? errno : EIO);
            return false;
        }
        if (!WriteAll(inplace_, std::string_view(block.data(), static_cast<size_t>(n)), why)) return false;
        at += n;
    }
    if (sync && ::fsync(inplace_) != 0) {
        why = systemfailure(errno);
        return false;
    }
    return true;
}

bool TFileReplacement::Commit(bool sync, TFileFailure& why) {
    bool ok = true;
    if (fd_ >= 0 && !staged_) {
        if (sync && ::fsync(fd_) != 0) {
            why = systemfailure(errno);
            ok = false;
        }
        if (::close(fd_) != 0 && ok) {
            why = systemfailure(errno);
            ok = false;
        }
        fd_ = -1;
    }
    // A process ending on a signal waits for what follows, or stops it
    // from starting.
    std::lock_guard<std::recursive_mutex> hold(registrylock());
    if (ok && staged_) {
        ok = fd_ >= 0 && copyInPlace(sync, why);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        staged_ = false;
    } else if (ok && inplace_ >= 0 && sync && ::fsync(inplace_) != 0) {
        why = systemfailure(errno);
        ok = false;
    }
    if (ok && !temp_.empty() && ::renameat(dir_, temp_.c_str(), dir_, leaf_.c_str()) != 0) {
        why = systemfailure(errno);
        ok = false;
    }
    if (!ok) {
        Abandon();
        return false;
    }
    temp_.clear();
    unlock();
    atname_ = false;
    delist();
    if (inplace_ >= 0) {
        // Room taken and not written is given back.
        const off_t size = ::lseek(inplace_, 0, SEEK_END);
        if (size >= 0 && room_ > size)
            ::fallocate(inplace_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, size, room_ - size);
        ::close(inplace_);
        inplace_ = -1;
        old_ = std::string();
        return true;
    }
    // The data is in place; only the rename's durability is at stake.
    if (sync) ::fsync(dir_);
    return true;
}

void TFileReplacement::Abandon() {
    std::lock_guard<std::recursive_mutex> hold(registrylock());
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
    temp_.clear();
    unlock();
    if (atname_) ::unlinkat(dir_, leaf_.c_str(), 0);
    atname_ = false;
    // Staged, the old file was never touched.
    if (inplace_ >= 0 && staged_) {
        ::close(inplace_);
        inplace_ = -1;
        old_ = std::string();
    }
    staged_ = false;
    if (inplace_ >= 0) putBack();
    delist();
}

void AbandonReplacementsForExit() {
    // Locked for good: the process ends before anything could go on.
    registrylock().lock();
    for (TFileReplacement* r : registry())
        if (!r->temp_.empty()) ::unlinkat(r->dir_, r->temp_.c_str(), 0);
        else if (r->atname_) ::unlinkat(r->dir_, r->leaf_.c_str(), 0);
}

std::vector<std::string> SweepLeftovers(const std::string& name) {
    std::string leaf;
    TFileFailure why;
    const int dir = OpenParentFolder(name, leaf, why);
    if (dir < 0) return {};
    firstsweep(dir);
    std::vector<std::string> swept = sweepfolder(dir);
    ::close(dir);
    return swept;
}

bool ReplaceFile(const std::string& name, std::string_view data, mode_t mode, TFileFailure& why) {
    TFileReplacement r;
    return r.Begin(name, mode, why, -1, static_cast<off_t>(data.size())) && WriteAll(r.Handle(), data, why) &&
           r.Commit(true, why);
}

int CreateReplacing(const std::string& name, mode_t mode, TFileFailure& why) {
    TFileReplacement r;
    if (!r.Begin(name, mode, why)) return -1;
    if (r.staged_) {
        // The file is written as it goes: in place it is emptied at once.
        r.staged_ = false;
        ::close(r.fd_);
        r.fd_ = dupfd(r.inplace_);
        if (r.fd_ < 0 || ::ftruncate(r.inplace_, 0) != 0 || ::lseek(r.inplace_, 0, SEEK_SET) != 0) {
            why = systemfailure(errno);
            return -1;
        }
    }
    const int fd = r.Release();
    if (r.Commit(false, why)) return fd;
    ::close(fd);
    return -1;
}

namespace {

// The rename that cannot replace, else (a file system without it) a second
// name, which cannot replace either: 0, or the error. Neither tells that
// the file system has neither.
int renamenoreplace(int fromdir, const std::string& from, int todir, const std::string& to, bool& neither) {
    neither = false;
    int err = ::renameat2(fromdir, from.c_str(), todir, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
    err = ::linkat(fromdir, from.c_str(), todir, to.c_str(), 0) == 0 ? 0 : errno;
    if (err == 0) ::unlinkat(fromdir, from.c_str(), 0);
    neither = err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
    return err;
}

// Where there are neither (FAT, exFAT, many network shares): the name is
// taken by an empty file made exclusively and held, which the file then
// replaces in one rename, so nobody sees half of it there. Own: From is
// this process's new file beside To (locked): it is first renamed to tell
// which name it claims, so that a process killed between the two leaves
// both for the next sweep to remove, the empty file too; where that name
// would be too long, the claim goes untold. 0, or the error.
int takename(int fromdir, std::string& from, int todir, const std::string& to, bool own) {
    struct stat st {};
    if (::fstatat(todir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    const std::string mark = IntToHex(static_cast<uint64_t>(::getpid()), 1) + "-" + IntToHex(++besideserial, 1);
    const std::string claim = "." + to + "." + mark + std::string(kClaimEnd);
    const bool tell = own && claim.size() <= NAME_MAX;
    if (tell) {
        if (::renameat(fromdir, from.c_str(), todir, claim.c_str()) != 0) return errno;
        from = claim;
    }
    const int fd = ::openat(todir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int err = fd >= 0 ? 0 : errno;
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);  // a sweep passes over a claim that is held
        err = ::renameat(fromdir, from.c_str(), todir, to.c_str()) == 0 ? 0 : errno;
        if (err != 0) ::unlinkat(todir, to.c_str(), 0);
        ::close(fd);
    }
    // A name not taken is claimed no more: another's file may stand there.
    if (err != 0 && tell) {
        const std::string temp = besideprefix(to) + mark + ".tmp";
        if (::renameat(fromdir, from.c_str(), fromdir, temp.c_str()) == 0) from = temp;
    }
    return err;
}

}  // namespace

bool MoveNoReplace(int fromdir, const std::string& from, int todir, const std::string& to, TFileFailure& why) {
    bool neither = false;
    int err = renamenoreplace(fromdir, from, todir, to, neither);
    std::string moving = from;
    if (neither) err = takename(fromdir, moving, todir, to, false);
    if (err == 0) return true;
    why = systemfailure(err);
    return false;
}

std::string WriteNewFirstFree(const std::function<std::string(int attempt)>& candidate, std::string_view bytes,
                              mode_t mode, bool sync, TFileFailure& why) {
    std::string name = candidate(0);
    if (name.empty()) {
        why = systemfailure(EEXIST);
        return {};
    }
    std::string leaf;
    const int dir = OpenParentFolder(name, leaf, why);
    if (dir < 0) return {};
    // Written once beside the first name, then given one name after the
    // other until one is free. Named and locked as replacements' new files
    // are: a process killed meanwhile leaves one the next sweep knows.
    std::string temp;
    const int out = createbeside(dir, leaf, mode, temp, why);
    if (out < 0) {
        ::close(dir);
        return {};
    }
    const int held = dupfd(out);  // the lock, until the file has its name
    bool ok = WriteAll(out, bytes, why);
    if (ok && sync && ::fsync(out) != 0) {
        why = systemfailure(errno);
        ok = false;
    }
    if (::close(out) != 0 && ok) {
        why = systemfailure(errno);
        ok = false;
    }
    const std::string folder = ExtractFilePath(name);
    for (int attempt = 1; ok;) {
        bool neither = false;
        int err = renamenoreplace(dir, temp, dir, leaf, neither);
        if (neither) err = takename(dir, temp, dir, leaf, true);
        if (err == 0) break;
        // Taken (by a file, a link, whatever stands there): the next name.
        if (err != EEXIST || (name = candidate(attempt++)).empty()) {
            why = systemfailure(err);
            ok = false;
            break;
        }
        // The file is written in the first name's folder: so are the others.
        if (ExtractFilePath(name) != folder) {
            why = systemfailure(EXDEV);
            ok = false;
            break;
        }
        leaf = ExtractFileName(name);
    }
    if (!ok) ::unlinkat(dir, temp.c_str(), 0);
    if (held >= 0) ::close(held);
    if (ok && sync) ::fsync(dir);
    ::close(dir);
    return ok ? name : std::string();
}

bool WriteNewFile(const std::string& name, std::string_view bytes, mode_t mode, bool sync, TFileFailure& why) {
    return !WriteNewFirstFree([&](int attempt) { return attempt == 0 ? name : std::string(); }, bytes, mode, sync, why)
                .empty();
}

int TFolderLock::DefaultWaitMs = TFolderLock::kWaitMs;
std::function<bool(const std::string&, int, int, int)> TFolderLock::WaitHook;

namespace {

// The folder Dir's lock file, open for reading and writing. Only those who
// may change the folder may open it: its maker gives it the folder's
// rights to write, for reading as well, so nobody else can hold the lock
// and keep them waiting.
int openlockfile(int dir, const std::string& folder, TFileFailure& why) {
    struct stat ds {};
    if (::fstat(dir, &ds) != 0) {
        why = systemfailure(errno);
        return -1;
    }
    mode_t want = 0600;
    if (ds.st_mode & S_IWGRP) want |= 060;
    if (ds.st_mode & S_IWOTH) want |= 006;
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::openat(dir, TFolderLock::kFileName, kFlags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) fd = ::openat(dir, TFolderLock::kFileName, kFlags);
    const std::string name = folder + TFolderLock::kFileName;
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        bool exists = false;
        if (err == EACCES || err == EPERM || err == EROFS)
            why = TFileFailure{err, folder + " may be changed only by those who may write it, and its lock held " +
                                        "only by them (" + Trim(SysErrorMessage(err)) + ")"};
        else if (!refuseplant(dir, TFolderLock::kFileName, name, st, exists, why))
            why = systemfailure(err);
        return -1;
    }
    struct stat st {};
    // Another name of a file elsewhere: its mode is not the lock's to set.
    if (keepsolefile(fd, name, st, why) < 0) return -1;
    // Its maker keeps it as the folder is: shared with the folder's group
    // where the group may write the folder, else with nobody.
    if (st.st_uid == ::geteuid()) {
        if ((want & 060) && st.st_gid != ds.st_gid && ::fchown(fd, static_cast<uid_t>(-1), ds.st_gid) != 0)
            want &= ~static_cast<mode_t>(060);
        if ((st.st_mode & 0777) != want) ::fchmod(fd, want);
    }
    return fd;
}

}  // namespace

TFolderLock::TFolderLock(const std::string& name, int waitMs, bool shared) {
    if (waitMs < 0) waitMs = DefaultWaitMs;
    std::string leaf;
    const int dir = OpenParentFolder(name, leaf, why_);
    if (dir < 0) return;
    const std::string path = ExtractFilePath(name);
    const std::string folder = IncludeTrailingPathDelimiter(path.empty() ? "." : path);
    fd_ = openlockfile(dir, folder, why_);
    ::close(dir);
    if (fd_ < 0) return;
    // Tried again and again, less often as the wait grows: a blocking call
    // could not be given up.
    int waited = 0;
    const auto hook = WaitHook;
    bool hooked = false;
    // However the wait ends, the hook hears it at once (a box that shows
    // the wait goes before anything is told of its outcome).
    const TScopeExit ended([&] {
        if (hooked) hook(folder, waited, waitMs, 0);
    });
    for (int pause = 5;; pause = std::min(pause * 2, 200)) {
        if (::flock(fd_, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return;
        const int err = errno;
        if (err == EINTR) continue;
        bool cancelled = false;
        if (err == EWOULDBLOCK && waited < waitMs) {
            const int step = std::min(pause, waitMs - waited);
            hooked = hooked || hook;
            if (!hook) ::usleep(static_cast<useconds_t>(step) * 1000);
            else cancelled = !hook(folder, waited, waitMs, step);
            waited += step;
            if (!cancelled) continue;
        }
        const std::string held = ExtractFilePath(name) + " is held by another process";
        why_ = cancelled              ? TFileFailure{ECANCELED, held + ": the wait for it was cancelled"}
               : err == EWOULDBLOCK ? TFileFailure{err, held + ", still after " +
                                                            std::to_string((waitMs + 999) / 1000) + " s"}
                                    : systemfailure(err);
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

TFolderLock::~TFolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
}

// ------------------------------------------------------------- streams

namespace {

// A stream buffer that owns Fd (closed with it); none, with Why set, when
// the descriptor cannot be taken.
std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> fdbuffer(int fd, std::ios::openmode mode, TFileFailure& why) {
    auto buf = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, mode | std::ios::binary);
    if (buf->is_open()) return buf;
    why = systemfailure(errno);
    ::close(fd);
    return nullptr;
}

}  // namespace

TFileReadStream::TFileReadStream(const std::string& name) : std::istream(nullptr) {
    struct stat st {};
    const int fd = OpenRegularRead(name, st, why_);
    if (fd >= 0) buf_ = fdbuffer(fd, std::ios::in, why_);
    if (buf_) rdbuf(buf_.get());
    else setstate(std::ios::failbit);
}

TFileReplaceStream::TFileReplaceStream(const std::string& name, mode_t mode) : std::ostream(nullptr) {
    if (replacement_.Begin(name, mode, why_)) buf_ = fdbuffer(replacement_.Release(), std::ios::out, why_);
    if (buf_) rdbuf(buf_.get());
    else setstate(std::ios::failbit);
}

bool TFileReplaceStream::Commit() {
    if (!buf_) return false;
    int err = 0;
    errno = 0;
    if (!flush()) err = errno ? errno : EIO;
    if (!err && ::fsync(buf_->fd()) != 0) err = errno;
    errno = 0;
    if (!buf_->close() && !err) err = errno ? errno : EIO;
    rdbuf(nullptr);
    buf_.reset();
    if (err) {
        why_ = systemfailure(err);
        return false;
    }
    // The file is synced and closed: what is left is the rename and the folder.
    return replacement_.Commit(true, why_);
}

}  // namespace rtl
