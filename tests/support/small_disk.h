#pragma once
// A file system of a few megabytes of its own (tmpfs; mounting needs root),
// for what a full disk does to the program. Unmounted, and its folder
// removed, however the test ends.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace testsupport {

class TSmallDisk {
public:
    // Mounts a tmpfs of Size ("2m") at Folder, which is made when missing.
    TSmallDisk(const std::filesystem::path& folder, const std::string& size) : path_(folder) {
        std::error_code ec;
        made_ = std::filesystem::create_directories(folder, ec);
        const std::string options = "size=" + size + ",mode=0700";
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~TSmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        std::error_code ec;
        if (made_) std::filesystem::remove(path_, ec);
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    // Fills what room is left with one file, so that the next write fails.
    void Fill() const {
        const int fd = ::open((path_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string page(4096, 'f');
        while (fd >= 0 && ::write(fd, page.data(), page.size()) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }

private:
    std::filesystem::path path_;
    bool made_ = false, mounted_ = false;
    std::string why_;
};

}  // namespace testsupport
