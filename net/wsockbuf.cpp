/*
 * Holds TBuffer, one fixed-size block of bytes with a write index and a read index. Write appends
 * at the write index up to the block's end, while Read and Remove take bytes from the read index,
 * and Peek shows what is unread without taking it. When the read index catches up with the write
 * index, both go back to zero, so the block is reused from its start.
 */
#include "net/wsockbuf.h"

#include <algorithm>
#include <cstring>

namespace net {

namespace {
// The size SetBufSize uses when it is given zero or a negative size.
constexpr int kDefaultSize = 1514;
}

TBuffer::TBuffer(int size) { SetBufSize(size); }

void TBuffer::SetBufSize(int size) {
    if (size <= 0) size = kDefaultSize;
    if (size == size_ && buf_) return;
    // Nothing is read before it is written: the storage is not cleared.
    if (wr_ == 0) {
        buf_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
        size_ = size;
        return;
    }
    // Keep the bytes held; the new storage never cuts them.
    size = std::max(size, wr_);
    auto fresh = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
    std::memcpy(fresh.get(), buf_.get(), static_cast<size_t>(wr_));
    buf_ = std::move(fresh);
    size_ = size;
}

int TBuffer::Write(const void* data, int len) {
    // Only the room left is taken. For example, with size_ 1514 and wr_ 1500, a Write of 100
    // copies 14 bytes and returns 14; the caller puts the rest in another buffer.
    const int n = std::clamp(len, 0, size_ - wr_);
    if (n > 0) std::memcpy(buf_.get() + wr_, data, static_cast<size_t>(n));
    wr_ += n;
    return n;
}

void TBuffer::rewindIfEmpty() {
    // Bytes are never moved toward the front. Room freed by a partial read comes back only once
    // everything written has been read.
    if (rd_ >= wr_) rd_ = wr_ = 0;
}

int TBuffer::Read(void* data, int len) {
    const int n = std::clamp(len, 0, wr_ - rd_);
    if (n > 0) std::memcpy(data, buf_.get() + rd_, static_cast<size_t>(n));
    rd_ += n;
    rewindIfEmpty();
    return n;
}

const uint8_t* TBuffer::Peek(int& len) const {
    len = wr_ - rd_;
    return len > 0 ? buf_.get() + rd_ : nullptr;
}

int TBuffer::Remove(int len) {
    const int n = std::clamp(len, 0, wr_ - rd_);
    rd_ += n;
    rewindIfEmpty();
    return n;
}

}  // namespace net
