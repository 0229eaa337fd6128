/*
 * File and memory streams behind TAvStream, plus helpers that turn short reads and writes into
 * exceptions. ReadBuffer and WriteBuffer demand the full count; a short write becomes code 65 or
 * 46 through WriteError, which reads the error the stream kept. TAvFileStream reads and writes
 * with pread and pwrite at its own pos_, so Seek only moves pos_. A read-only file serves small
 * reads from a 64 KiB read-ahead buffer and reports the size it had when opened. An exclusive open
 * takes an flock and then checks that the name still leads to the locked file.
 */
#include "zip/avstream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/rtl/fileio.h"
#include "zip/avexcept.h"

namespace zip {

void TAvStream::ReadBuffer(void* b, int64_t n) {
    // A count of zero or below does nothing.
    if (n > 0 && Read(b, n) != n) throw EAvException(57);
}

void TAvStream::WriteBuffer(const void* b, int64_t n) {
    if (n > 0 && Write(b, n) != n) throw WriteError(*this);
}

EAvException WriteError(const TAvStream& s) {
    const std::string why = s.WriteFailure();
    // ENOSPC and EDQUOT count as want of room (code 65); any other failure is code 46.
    const int code = s.OutOfRoom() ? 65 : 46;
    return why.empty() ? EAvException(code) : EAvException::Detailed(code, why);
}

std::string TAvStream::ReadString(int64_t n) {
    // A negative count gives an empty string, and ReadBuffer then reads nothing.
    std::string s(static_cast<size_t>(std::max<int64_t>(n, 0)), '\0');
    ReadBuffer(s.data(), n);
    return s;
}

TAvFileStream::TAvFileStream(const std::string& name, TOpen how, bool exclusive) : name_(name), how_(how) {
    // The file its name leads to is the one taken: one replaced or removed
    // between the open and the lock is opened again.
    for (int tries = 0;; ++tries) {
        // After the lock, the open file's device and inode are compared with those the name now
        // leads to. On a mismatch, the file is closed and opened again, at most four times, before
        // failing.
        Open(how, exclusive);
        if (!exclusive) return;
        // The lock never waits: a file another process holds fails at once with code 33.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd_);
            fd_ = -1;
            throw EAvException::Detailed(33, name,
                                         e == EWOULDBLOCK ? "another process is changing it" : std::strerror(e));
        }
        struct stat open {}, named {};
        if (::fstat(fd_, &open) == 0 && ::stat(name.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
            open.st_ino == named.st_ino)
            break;
        ::close(fd_);
        fd_ = -1;
        if (tries == 3) throw EAvException::Detailed(33, name, "it was replaced while being opened");
    }
    // This is reached only by an exclusive stream, since a non-exclusive one returned above after
    // Open used O_TRUNC. Emptying the file only after the lock keeps a file another process holds
    // from being cut.
    if (how == ofCreate && ::ftruncate(fd_, 0) != 0) {
        // The exception is built before close, so errno still holds ftruncate's reason.
        const EAvException e = EAvException::Detailed(19, name, std::strerror(errno));
        ::close(fd_);
        fd_ = -1;
        throw e;
    }
}

// The stream takes Fd over: its destructor closes it.
TAvFileStream::TAvFileStream(const std::string& name, int fd) : name_(name), how_(ofReadWrite), fd_(fd) {}

void TAvFileStream::Open(TOpen how, bool exclusive) {
    // Only a regular file, never waited on; one written is never reached
    // through a link. Archives hold mail: a new one is private to its
    // owner, and one made anew over an old file is never looser than it.
    // A file taken for itself is emptied only once taken.
    rtl::TFileFailure why;
    struct stat st {};
    // An exclusive create leaves O_TRUNC out, so nothing is emptied before the lock is held.
    const int truncate = exclusive ? 0 : O_TRUNC;
    fd_ = how == ofRead        ? rtl::OpenRegularRead(name_, st, why)
          : how == ofReadWrite ? rtl::OpenRegularWrite(name_, O_RDWR, 0, 0777, why)
                               : rtl::OpenRegularWrite(name_, O_RDWR, O_CREAT | truncate, 0600, why);
    if (fd_ < 0) throw EAvException::Detailed(how == ofCreate ? 19 : 33, name_, why.Text());
    // The size is cached only for reading; Size() returns it from then on.
    if (how == ofRead) size_ = st.st_size;
}

TAvFileStream::~TAvFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops until n bytes are read, the file ends or an error other than EINTR occurs, and returns the
// bytes read.
int64_t TAvFileStream::ReadDirect(char* b, int64_t n, int64_t at) {
    int64_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd_, b + done, static_cast<size_t>(n - done), at + done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += r;
    }
    return done;
}

int64_t TAvFileStream::Read(void* b, int64_t n) {
    constexpr int64_t kAhead = 64 << 10;
    char* to = static_cast<char*>(b);
    int64_t done = 0;
    if (how_ == ofRead && n > 0 && n < kAhead) {
        // The buffer is refilled from pos_ whenever the request is not wholly inside it. If it
        // holds bytes 0 to 65535, a 100-byte read at 65500 refills it from 65500. Near the file's
        // end, done is clamped to what the buffer holds.
        if (pos_ < aheadAt_ || pos_ + n > aheadAt_ + aheadLen_) {
            ahead_.resize(static_cast<size_t>(kAhead));
            aheadAt_ = pos_;
            aheadLen_ = ReadDirect(ahead_.data(), kAhead, pos_);
        }
        done = std::clamp<int64_t>(aheadAt_ + aheadLen_ - pos_, 0, n);
        if (done > 0) std::memcpy(to, ahead_.data() + (pos_ - aheadAt_), static_cast<size_t>(done));
    } else {
        done = ReadDirect(to, n, pos_);
    }
    pos_ += done;
    return done;
}

int64_t TAvFileStream::Write(const void* b, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        const ssize_t r =
            ::pwrite(fd_, static_cast<const char*>(b) + done, static_cast<size_t>(n - done), pos_ + done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // pwrite returning 0 is recorded as ENOSPC, so WriteError reports want of room.
            error_ = r < 0 ? errno : ENOSPC;
            break;
        }
        done += r;
    }
    pos_ += done;
    return done;
}

std::string TAvFileStream::WriteFailure() const {
    return error_ ? name_ + ": " + std::strerror(error_) : std::string();
}

bool TAvFileStream::OutOfRoom() const { return error_ == ENOSPC || error_ == EDQUOT; }

int64_t TAvFileStream::Seek(int64_t off, TAvSeekOrigin origin) {
    const int64_t base = origin == avsoBeginning ? 0 : origin == avsoCurrent ? pos_ : Size();
    // A seek before the start clamps to 0. A position past the end is allowed, and a write there
    // extends the file.
    pos_ = std::max<int64_t>(0, base + off);
    return pos_;
}

int64_t TAvFileStream::Size() {
    if (size_ >= 0) return size_;
    struct stat st {};
    // An fstat failure reports a size of 0.
    if (::fstat(fd_, &st) != 0) return 0;
    return st.st_size;
}

void TAvFileStream::SetSize(int64_t n) {
    if (::ftruncate(fd_, n) == 0) return;
    error_ = errno;
    throw WriteError(*this);
}

void TAvFileStream::Sync() {
    // The data and the size that reaching them needs; times can wait.
    if (::fdatasync(fd_) == 0) return;
    // The error is kept so that WriteError can give the system's reason.
    error_ = errno;
    throw WriteError(*this);
}

int64_t TAvMemoryStream::Read(void* b, int64_t n) {
    // A read at or past the end returns 0.
    const int64_t k = std::clamp<int64_t>(Size() - pos_, 0, n);
    if (k > 0) std::memcpy(b, data_.data() + pos_, static_cast<size_t>(k));
    pos_ += k;
    return k;
}

int64_t TAvMemoryStream::Write(const void* b, int64_t n) {
    if (n <= 0) return 0;
    // Writing past the end grows the string, and any gap is filled with zero bytes.
    if (pos_ + n > Size()) data_.resize(static_cast<size_t>(pos_ + n));
    std::memcpy(data_.data() + pos_, b, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TAvMemoryStream::Seek(int64_t off, TAvSeekOrigin origin) {
    const int64_t base = origin == avsoBeginning ? 0 : origin == avsoCurrent ? pos_ : Size();
    pos_ = std::max<int64_t>(0, base + off);
    return pos_;
}

void CopyStream(TAvStream& from, TAvStream& to, int64_t n) {
    // The buffer is at most 1 MiB and at least 1 byte. Any short read or write throws through
    // ReadBuffer or WriteBuffer.
    std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(n, 1), 1 << 20)));
    while (n > 0) {
        const int64_t k = std::min<int64_t>(n, static_cast<int64_t>(buf.size()));
        from.ReadBuffer(buf.data(), k);
        to.WriteBuffer(buf.data(), k);
        n -= k;
    }
}

}  // namespace zip
