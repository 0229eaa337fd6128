/*
 * Tests the Winsock emulation over POSIX sockets. WSAAsyncSelect ties a socket to a window and a
 * message number, and the layer later posts each network event as that message, with the socket in
 * WParam and the event and error packed in LParam. EventLog owns such a window and records each
 * posted event, and the tests pump the loop and compare the recorded order. Other tests check the
 * errno-to-WSA mapping and the background host look-up with its cancellation.
 */
#include <gtest/gtest.h>

#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/sock/winsock.h"
#include "platform/win/pump.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

using namespace ws;  // constants and types; calls are written ws::...

namespace {

// This is the message number every socket test asks for; the look-up test answers on WM_USER + 2
// instead.
constexpr win::UINT kSockMsg = win::WM_USER + 1;

// Records every socket-event message of one window.
struct EventLog {
    // An Ev holds the socket taken from WParam, and the event and error unpacked from LParam.
    struct Ev {
        SOCKET s;
        int event, error;
    };
    EventLog() {
        // The procedure captures this, so events land in this object's vector for as long as its
        // window lives.
        wnd = win::AllocateHWnd([this](win::TMessage& m) {
            if (m.Msg == kSockMsg)
                events.push_back({static_cast<SOCKET>(m.WParam), WSAGETSELECTEVENT(m.LParam), WSAGETSELECTERROR(m.LParam)});
        });
    }
    ~EventLog() { win::DeallocateHWnd(wnd); }
    // Waits until Count events of this kind have come.
    bool waitFor(int event, int ms = 30000, int count = 1) {
        // Matches are counted afresh at each check, so count 2 waits for a second event of that
        // kind.
        return win::PumpUntil([&] {
            int seen = 0;
            for (auto& e : events) seen += e.event == event;
            return seen >= count;
        }, ms);
    }
    // Only the kinds are kept, in arrival order, so a whole sequence can be compared at once.
    std::vector<int> kinds() const {
        std::vector<int> r;
        for (auto& e : events) r.push_back(e.event);
        return r;
    }
    win::HWND wnd;
    std::vector<Ev> events;
};

sockaddr_in loopbackAddr(uint16_t port) {
    // The port comes in host order and is converted with htons; the address is the IPv4 loopback.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = ::htons(port);
    a.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

TEST(Winsock, ErrnoMapsToWsaNumbers) {
    struct Case {
        int err, wsa;
    };
    // EPIPE and ECONNRESET map to the same number, and 0 maps to 0.
    const Case cases[] = {{ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {EPIPE, 10054}, {EAGAIN, 10035},
                          {ENOTCONN, 10057},     {ETIMEDOUT, 10060},  {ECONNABORTED, 10053}, {EADDRINUSE, 10048},
                          {EHOSTUNREACH, 10065}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(ErrnoToWSA(c.err), c.wsa) << c.err;
}

TEST(Winsock, RefusedConnectComesAsConnectEventWithItsError) {
    EventLog log;
    const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(ws::WSAAsyncSelect(s, log.wnd, kSockMsg, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE), 0);
    const auto a = loopbackAddr(testsupport::closedPort());
    // The connect is non-blocking: it returns SOCKET_ERROR with WSAEWOULDBLOCK, and the refusal
    // arrives later as the FD_CONNECT error.
    EXPECT_EQ(ws::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(log.waitFor(FD_CONNECT));
    EXPECT_EQ(log.events.front().error, WSAECONNREFUSED);
    // Extra pumping gives any stray FD_WRITE time to show up before the check that FD_CONNECT is
    // the only event.
    win::PumpFor(30);
    EXPECT_EQ(log.kinds(), std::vector<int>{FD_CONNECT});  // no FD_WRITE after a failure
    ws::closesocket(s);
}

// A connect the kernel completes or refuses at once still arrives as FD_CONNECT,
// and a success is followed by FD_WRITE, as for one that completes later.
TEST(Winsock, ImmediateConnectOutcomesAreStillPostedInOrder) {
    const testsupport::TTempDir dir("pwx-sock");
    const std::string path = dir / "l";
    const std::string none = dir / "none";
    const int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // A longer name would be cut short and bind elsewhere.
    ASSERT_LT(none.size(), sizeof un.sun_path) << "TMPDIR is too long for a socket's name: " << dir.Path();
    std::snprintf(un.sun_path, sizeof un.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    ASSERT_EQ(::listen(lfd, 4), 0);

    EventLog log;
    const SOCKET s = ws::socket(AF_UNIX, SOCK_STREAM, 0);
    ws::WSAAsyncSelect(s, log.wnd, kSockMsg, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
    EXPECT_EQ(ws::connect(s, reinterpret_cast<const sockaddr*>(&un), sizeof un), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSAEWOULDBLOCK);
    // Even an outcome known at once is only posted, never delivered before connect returns.
    EXPECT_TRUE(log.events.empty()) << "reported before connect returned";
    ASSERT_TRUE(log.waitFor(FD_WRITE));
    EXPECT_EQ(log.kinds(), (std::vector<int>{FD_CONNECT, FD_WRITE}));
    EXPECT_EQ(log.events[0].error, 0);
    ws::closesocket(s);

    EventLog bad;
    const SOCKET s2 = ws::socket(AF_UNIX, SOCK_STREAM, 0);
    ws::WSAAsyncSelect(s2, bad.wnd, kSockMsg, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
    // This copies the listener's address with a path where nothing listens, so connect fails at
    // once.
    sockaddr_un missing = un;
    std::snprintf(missing.sun_path, sizeof missing.sun_path, "%s", none.c_str());
    ws::connect(s2, reinterpret_cast<const sockaddr*>(&missing), sizeof missing);
    ASSERT_TRUE(bad.waitFor(FD_CONNECT));
    EXPECT_NE(bad.events[0].error, 0);
    ws::closesocket(s2);
    ::close(lfd);
}

// The read event is posted again only after the application receives.
TEST(Winsock, ReadEventRearmsOnlyAfterReceive) {
    // The peer sends 100 bytes, then blocks in recv so that no FD_CLOSE comes while the client
    // reads.
    testsupport::LoopbackPeer peer([](int fd) {
        testsupport::sendAll(fd, std::string(100, 'x'));
        char c;
        ::recv(fd, &c, 1, 0);  // hold the connection until the client ends
    });
    EventLog log;
    const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
    // FD_WRITE is not asked for, so only connect, read and close events can appear.
    ws::WSAAsyncSelect(s, log.wnd, kSockMsg, FD_READ | FD_CONNECT | FD_CLOSE);
    const auto a = loopbackAddr(peer.port());
    ws::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ASSERT_TRUE(log.waitFor(FD_READ));
    // While the 100 bytes lie unread, 50 ms of pumping must bring no second FD_READ.
    win::PumpFor(50);
    EXPECT_EQ(log.kinds(), (std::vector<int>{FD_CONNECT, FD_READ}));
    char buf[10];
    EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 10);  // 90 bytes left: one more FD_READ
    ASSERT_TRUE(log.waitFor(FD_READ, 30000, 2));
    win::PumpFor(50);
    EXPECT_EQ(log.kinds(), (std::vector<int>{FD_CONNECT, FD_READ, FD_READ}));
    // Shutting down the write side makes the peer's recv return, so its side can end.
    ws::shutdown(s, SHUT_WR);
    ws::closesocket(s);
}

// Linux hands out a closed descriptor's number again at once; an event
// still queued for the old socket must not reach the new one.
TEST(Winsock, EventOfAClosedSocketNeverReachesItsSuccessor) {
    EventLog log;
    const SOCKET a = ws::socket(AF_INET, SOCK_STREAM, 0);
    ws::WSAAsyncSelect(a, log.wnd, kSockMsg, FD_READ | FD_CLOSE);
    // WSAPostSelectEvent queues an FD_READ by hand, which stands as an event still pending when
    // the socket closes.
    ws::WSAPostSelectEvent(a, log.wnd, kSockMsg, WSAMAKESELECTREPLY(FD_READ, 0));
    ws::closesocket(a);
    const SOCKET b = ws::socket(AF_INET, SOCK_STREAM, 0);
    // The new socket gets the lowest free descriptor, which is the one just closed.
    ASSERT_EQ(b, a) << "the test needs the number to be reused";
    ws::WSAAsyncSelect(b, log.wnd, kSockMsg, FD_READ | FD_CLOSE);
    ws::WSAPostSelectEvent(b, log.wnd, kSockMsg, WSAMAKESELECTREPLY(FD_CLOSE, 0));
    ASSERT_TRUE(log.waitFor(FD_CLOSE));
    // The FD_READ queued for a is dropped, so b sees only its own FD_CLOSE.
    EXPECT_EQ(log.kinds(), std::vector<int>{FD_CLOSE});
    ws::closesocket(b);
}

TEST(Winsock, BackgroundLookupPostsItsAnswer) {
    EventLog log;
    THostEntry entry;
    int err = -1;
    // The error starts at -1, so any answer ends the wait, whether it is 0 or an error.
    const win::HWND w = win::AllocateHWnd([&](win::TMessage& m) { err = WSAGETSELECTERROR(m.LParam); });
    // A zero handle would mean the request did not start.
    ASSERT_NE(ws::WSAAsyncGetHostByName(w, win::WM_USER + 2, "localhost", &entry), 0u);
    ASSERT_TRUE(win::PumpUntil([&] { return err >= 0; }, 10000));
    EXPECT_EQ(err, 0);
    ASSERT_FALSE(entry.h_addr_list.empty());
    EXPECT_EQ(ws::inet_ntoa(in_addr{entry.h_addr_list[0]}), "127.0.0.1");

    // A cancelled look-up never answers.
    err = -1;
    // The look-up is cancelled right after it starts, and 200 ms of pumping must still leave err
    // at -1.
    const HANDLE h = ws::WSAAsyncGetHostByName(w, win::WM_USER + 2, "localhost", &entry);
    EXPECT_EQ(ws::WSACancelAsyncRequest(h), 0);
    win::PumpFor(200);
    EXPECT_EQ(err, -1);
    win::DeallocateHWnd(w);
}
