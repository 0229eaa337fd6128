#pragma once
// The temporary folder of one test process. The tests, and the programs and
// peers they start, find it through TMPDIR: a folder of this process's own
// inside the one it was given, so that no run meets another's files, even
// under a reused process id. What is left in it at the end is named and
// counts as a failure (a test removes what it made), and the folder goes.
// A run killed outright cannot remove its folder: the next test process
// removes it, once the lock the dead run held is free.
//
// Tests run children under another user and start daemons that drop their
// rights: the folder is open to all like /tmp (sticky, 1777), and when the
// folder given is one only some users can reach, it is made in /tmp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

// Everyone can pass every folder down to Path and write in Path.
inline bool OpenToAll(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::canonical(path, ec);
    struct stat st {};
    if (ec || ::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 0003) != 0003) return false;
    while (p != p.root_path()) {
        p = p.parent_path();
        if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    }
    return true;
}

// Removes Path and all below it, folders whose mode a test took away
// included (the owner may always give them back).
inline void RemoveTree(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    ::chmod(path.c_str(), 0700);
    std::filesystem::remove_all(path, ec);
}

class TTempRoot {
public:
    // Names that start so are the run's own: its folder in the temporary
    // folder, and folders in it that last as long as the process.
    static constexpr const char* kPrefix = "pwx-run-";
    static constexpr const char* kLock = ".pwx-run-lock";

    // Makes the folder for the program named Name and points TMPDIR at it.
    explicit TTempRoot(const std::string& name) : owner_(::getpid()) {
        const char* env = std::getenv("TMPDIR");
        std::string base = env && *env ? env : "/tmp";
        if (::geteuid() == 0 && !OpenToAll(base)) base = "/tmp";
        SweepAbandoned(base);
        std::string tmpl = base + "/" + kPrefix + name + ".XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            std::perror(("cannot make a temporary folder in " + base).c_str());
            std::exit(2);
        }
        path_ = tmpl;
        ::chmod(path_.c_str(), 01777);
        // The lock is taken before it gets the name a sweep looks for.
        const std::string lock = path_ + "/" + kLock;
        lock_ = ::open((lock + ".new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ >= 0 && ::flock(lock_, LOCK_EX) == 0) ::rename((lock + ".new").c_str(), lock.c_str());
        ::setenv("TMPDIR", path_.c_str(), 1);
        ::setenv("TEST_TMPDIR", path_.c_str(), 1);
        // Qt makes its run-time folder in the temporary one when there is none.
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            const std::string runtime = path_ + "/" + kPrefix + "xdg";
            ::mkdir(runtime.c_str(), 0700);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        }
    }
    ~TTempRoot() {
        // A forked child that returns through main leaves the folder to its parent.
        if (::getpid() != owner_) return;
        RemoveTree(path_);
        if (lock_ >= 0) ::close(lock_);
    }
    TTempRoot(const TTempRoot&) = delete;
    TTempRoot& operator=(const TTempRoot&) = delete;

    const std::string& Path() const { return path_; }

    // What is in the folder now, the folder's own files aside.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        if (DIR* d = ::opendir(path_.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != ".." && n.rfind(kPrefix, 0) != 0 && n != kLock) names.insert(n);
            }
            ::closedir(d);
        }
        return names;
    }

    // Folders of runs that ended without removing theirs: their lock is free.
    static void SweepAbandoned(const std::string& base) {
        DIR* d = ::opendir(base.c_str());
        if (!d) return;
        std::vector<std::string> gone;
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n.rfind(kPrefix, 0) != 0) continue;
            const std::string folder = base + "/" + n;
            const int fd = ::open((folder + "/" + kLock).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) gone.push_back(folder);
            ::close(fd);
        }
        ::closedir(d);
        for (const std::string& f : gone) RemoveTree(f);
    }

private:
    pid_t owner_;
    std::string path_;
    int lock_ = -1;
};

// A new folder that lasts as long as the test process (the windows a test
// binary makes once keep theirs until it ends), with a trailing "/"; its
// name starts with Name. The process's temporary folder takes it along.
inline std::string ProcessFolder(const std::string& name) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(TTempRoot::kPrefix) + name + ".XXXXXX")).string();
    return ::mkdtemp(tmpl.data()) ? tmpl + "/" : std::string();
}

}  // namespace testsupport
