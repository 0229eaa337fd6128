#pragma once
// A FAT file system of its own, mounted through FUSE (fusefat) so that no
// vfat in the kernel is needed: a file system whose rename cannot refuse
// to replace and that has no hard links, as FAT, exFAT and many network
// shares are. It needs /dev/fuse, fusefat and mkfs.fat (tools/deps.sh);
// without them Mounted() is false and Why() says what is missing.
// Unmounted, and its image and folder removed, however the test ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/shell.h"

namespace testsupport {

class TFatDisk {
public:
    // Mounts a FAT image of Megabytes at Folder, which is made when missing.
    explicit TFatDisk(const std::filesystem::path& folder, int megabytes = 64)
        : path_(folder), image_(folder.string() + ".fat") {
        struct stat dev {};
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0 || ::fstat(fuse, &dev) != 0 || !S_ISCHR(dev.st_mode) || major(dev.st_rdev) != 10 ||
            minor(dev.st_rdev) != 229) {
            const std::string state =
                fuse < 0 ? std::string("cannot be opened (") + std::strerror(errno) + ")" : "is not the FUSE device";
            why_ = "FUSE is not usable here: /dev/fuse " + state +
                   "; a container needs it passed in (--device /dev/fuse)";
            if (fuse >= 0) ::close(fuse);
            return;
        }
        ::close(fuse);
        for (const char* tool : {"fusefat", "mkfs.fat"}) {
            if (Shell(std::string("PATH=$PATH:/usr/sbin:/sbin command -v ") + tool).status != 0) {
                why_ = std::string(tool) + " is not installed (tools/deps.sh installs fusefat and dosfstools)";
                return;
            }
        }
        std::error_code ec;
        made_ = std::filesystem::create_directories(folder, ec);
        const ShellResult made = Shell("truncate -s " + std::to_string(megabytes) + "M " + quote(image_) +
                                       " && PATH=$PATH:/usr/sbin:/sbin mkfs.fat -F 32 " + quote(image_));
        if (made.status != 0) {
            why_ = "mkfs.fat failed: " + made.output;
            return;
        }
        // One thread: the driver is not written for several at once.
        const ShellResult mount = Shell("fusefat -s -o rw+ " + quote(image_) + " " + quote(path_.string()));
        struct stat in {}, above {};
        mounted_ = mount.status == 0 && ::stat(path_.c_str(), &in) == 0 &&
                   ::stat(path_.parent_path().c_str(), &above) == 0 && in.st_dev != above.st_dev;
        if (!mounted_)
            why_ = "fusefat did not mount " + path_.string() + ": ..." +
                   mount.output.substr(mount.output.size() - std::min<size_t>(mount.output.size(), 400));
    }
    ~TFatDisk() {
        const std::string at = quote(path_.string());
        if (mounted_) Shell("fusermount -u " + at + " || fusermount3 -u " + at + " || umount -l " + at);
        std::error_code ec;
        if (made_) std::filesystem::remove(path_, ec);
        std::filesystem::remove(image_, ec);
    }
    TFatDisk(const TFatDisk&) = delete;
    TFatDisk& operator=(const TFatDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    // The mounted folder, with a final slash.
    std::string Folder() const { return path_.string() + "/"; }

private:
    static std::string quote(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    std::filesystem::path path_;
    std::string image_;
    bool made_ = false, mounted_ = false;
    std::string why_;
};

}  // namespace testsupport
