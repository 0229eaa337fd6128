#pragma once
// Counts the calls of the bound send while it lives, and those the kernel
// refused for want of room. A sender that waits for room between refusals
// makes about one refusal per wake-up, whatever the machine's load; one
// that retries without waiting makes them by the thousand.
#include "net/wsocket_bind.h"
#include "platform/sock/winsock.h"

namespace testsupport {

class SendCalls {
public:
    SendCalls() {
        made_ = refused_ = failed_ = 0;
        net::WSocketReplaceProc("send", reinterpret_cast<void*>(&counted));
    }
    ~SendCalls() { net::WSocketReplaceProc("send", nullptr); }
    SendCalls(const SendCalls&) = delete;
    SendCalls& operator=(const SendCalls&) = delete;
    int made() const { return made_; }
    int refused() const { return refused_; }
    int accepted() const { return made_ - failed_; }

private:
    static int counted(ws::SOCKET s, const void* buf, int len, int flags) {
        const int n = ws::send(s, buf, len, flags);
        ++made_;
        if (n < 0) {
            ++failed_;
            if (ws::WSAGetLastError() == ws::WSAEWOULDBLOCK) ++refused_;
        }
        return n;
    }
    static inline int made_ = 0;
    static inline int refused_ = 0;
    static inline int failed_ = 0;
};

}  // namespace testsupport
