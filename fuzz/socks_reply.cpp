// A SOCKS proxy that answers what the input says. The first byte picks the
// level (4, 4A or 5) and whether a user name and password are offered; then
// come the proxy's answers, each a length byte and that many bytes, sent one
// per request the client makes; what is left follows the last answer as the
// target's first bytes. Whatever the proxy says, the exchange ends, a
// connection reported up follows no SOCKS error, and the data handed up is
// bytes the proxy sent, handed up only once the connection is up.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_peer.h"
#include "net/twsocket.h"
#include "platform/win/pump.h"

using namespace net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    static const char* const levels[] = {"4", "4A", "5"};
    const std::string level = levels[(data[0] & 3) % 3];
    const bool withUser = data[0] & 4;
    std::vector<std::string> pieces;
    size_t at = 1;
    while (at < size && pieces.size() < 4) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        pieces.emplace_back(reinterpret_cast<const char*>(data + at + 1), n);
        at += 1 + n;
    }
    if (pieces.empty()) pieces.emplace_back();
    pieces.back().append(reinterpret_cast<const char*>(data + at), size - at);
    std::string sent;
    for (const auto& p : pieces) sent += p;

    FuzzScriptedPeer proxy(pieces, true);
    bool socksError = false, up = false, closed = false;
    std::string got;
    {
        TWSocket sock;
        sock.OnSocksError = [&](rtl::TObject*, int, const std::string&) { socksError = true; };
        sock.OnSessionConnected = [&](rtl::TObject*, uint16_t e) {
            if (e == 0 && socksError) __builtin_trap();
            up = e == 0;
        };
        sock.OnSessionClosed = [&](rtl::TObject*, uint16_t) { closed = true; };
        sock.OnDataAvailable = [&](rtl::TObject*, uint16_t) {
            const std::string s = sock.ReceiveStr();
            if (!s.empty() && !up) __builtin_trap();
            got += s;
        };
        if (withUser) {
            sock.SocksUsercode = "fred";
            sock.SocksPassword = "pw";
            sock.SocksAuthentication = socksAuthenticateUsercode;
        }
        sock.SetSocksServer("127.0.0.1");
        sock.SetSocksPort(std::to_string(proxy.port()));
        sock.SetSocksLevel(level);
        sock.SetAddr(level == "4" ? "10.1.2.3" : "mail.test");
        sock.SetPort("110");
        try {
            sock.Connect();
            win::PumpUntil([&] { return closed; }, 10000);
        } catch (const std::exception&) {
        }
        proxy.stop();
    }
    // What came up is bytes the proxy sent, in their order.
    if (sent.find(got) == std::string::npos) __builtin_trap();
    return 0;
}
