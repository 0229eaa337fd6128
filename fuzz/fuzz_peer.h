#pragma once
// A scripted server on 127.0.0.1 for the session targets: it sends the
// first piece at once (the greeting), then each further piece after reading
// one command line (a body sent after a "3xx" answer to DATA is read to its
// "." line first). A raw peer (a proxy) answers with each piece, the first
// included, whatever bytes the client sent last. When no command comes within a short wait (20 ms), or the
// pieces run out, it hangs up: a client still waiting for the rest of an
// answer sees the connection end. It closes with a reset, so a fuzzer's
// millions of connections leave no ports waiting.
#include <QCoreApplication>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// The clients' sockets and timers need a Qt application in the calling thread.
// A line handed up by a client never holds a line end.
inline void fuzzCheckLine(const std::string& s) {
    if (s.find('\n') != std::string::npos) __builtin_trap();
}

inline void fuzzEnsureQtApp() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

class FuzzScriptedPeer {
public:
    explicit FuzzScriptedPeer(std::vector<std::string> pieces, bool raw = false)
        : pieces_(std::move(pieces)), raw_(raw) {
        fuzzEnsureQtApp();
        static const int listenFd = openListener(port_);
        listenFd_ = listenFd;
        ::pipe(wake_);
        thread_ = std::thread([this] { run(); });
    }
    ~FuzzScriptedPeer() { stop(); }
    uint16_t port() const { return portOf(listenFd_); }
    // Hangs up (if not done yet) and waits for the script to end.
    void stop() {
        if (!thread_.joinable()) return;
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
        // FUZZ_PEER_SHOW=1 prints what the client sent, to check a seed.
        if (std::getenv("FUZZ_PEER_SHOW"))
            for (const auto& c : commands_) std::fprintf(stderr, "C: %s\n", c.c_str());
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    // The command lines the client sent, in order.
    const std::vector<std::string>& commands() const { return commands_; }

private:
    static int openListener(uint16_t&) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) __builtin_trap();
        return fd;
    }
    static uint16_t portOf(int fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    // Waits for Fd readable; false on the wake pipe or after WaitMs.
    bool readable(int fd, int waitMs) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, waitMs) <= 0) return false;
        return !(p[1].revents & POLLIN) && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
    }
    bool readLine(int fd, std::string& line) {
        for (;;) {
            const size_t lf = buf_.find('\n');
            if (lf != std::string::npos) {
                line = buf_.substr(0, lf && buf_[lf - 1] == '\r' ? lf - 1 : lf);
                buf_.erase(0, lf + 1);
                return true;
            }
            if (!readable(fd, kWaitMs)) return false;
            char b[4096];
            const ssize_t n = ::recv(fd, b, sizeof b, 0);
            if (n <= 0) return false;
            buf_.append(b, static_cast<size_t>(n));
        }
    }
    static bool sendAll(int fd, const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    void run() {
        if (!readable(listenFd_, 2000)) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        bool inBody = false;
        for (size_t i = 0; i < pieces_.size(); ++i) {
            if (raw_) {
                char b[4096];
                if (!readable(fd, kWaitMs) || ::recv(fd, b, sizeof b, 0) <= 0) break;
            } else if (i > 0) {
                std::string cmd;
                if (!readLine(fd, cmd)) break;
                commands_.push_back(cmd);
                while (inBody && cmd != ".") {
                    if (!readLine(fd, cmd)) goto done;
                }
                inBody = (cmd == "DATA" || cmd == "data") && !pieces_[i].empty() && pieces_[i][0] == '3';
            }
            if (!sendAll(fd, pieces_[i])) break;
        }
    done:
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }

    static constexpr int kWaitMs = 20;
    std::vector<std::string> pieces_;
    bool raw_ = false;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    int wake_[2] = {-1, -1};
    std::string buf_;
    std::vector<std::string> commands_;
    std::thread thread_;
};
