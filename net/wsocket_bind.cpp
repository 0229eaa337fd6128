/*
 * Loads a socket library on first use and forwards each call through a cached function pointer
 * that is looked up by name. Every forwarding wrapper and resolver holds a user count for the
 * length of its call. The count, the startup flag and the pointer cache share one process-wide
 * state guarded by a recursive mutex. Unloading cleans up and empties the cache only when no user
 * is counted, and later calls bind again. Helpers on top turn host, port and protocol text into
 * addresses and numbers, and Winsock error codes into readable messages.
 */
#include "net/wsocket_bind.h"

#include <netdb.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/rtl/sysutils.h"

namespace net {

using rtl::IntToStr;

namespace {

// The bound names, in one list so that slots, names and wrappers agree.
#define WSOCKET_BOUND_NAMES(X)                                                                  \
    X(WSAStartup) X(WSACleanup) X(WSASetLastError) X(WSAGetLastError) X(WSACancelAsyncRequest)  \
    X(WSAAsyncGetHostByName) X(WSAAsyncGetHostByAddr) X(WSAAsyncSelect) X(getservbyname)        \
    X(getprotobyname) X(gethostbyname) X(gethostbyaddr) X(gethostname) X(socket) X(shutdown)    \
    X(setsockopt) X(getsockopt) X(sendto) X(send) X(ntohs) X(ntohl) X(listen) X(ioctlsocket)    \
    X(WSAIoctl) X(inet_ntoa) X(inet_addr) X(htons) X(htonl) X(getsockname) X(getpeername)       \
    X(connect) X(closesocket) X(bind) X(accept) X(recv) X(recvfrom)

// Each bound name gets one index into LoadState::procs, in list order; slotCount is the number of
// names and so the array size.
enum Slot {
#define WSOCKET_SLOT(fn) slot_##fn,
    WSOCKET_BOUND_NAMES(WSOCKET_SLOT)
#undef WSOCKET_SLOT
    slotCount
};

// Library names appear only in startup and lookup error messages.
const char* const kLib1 = "wsock32.dll";
const char* const kLib2 = "ws2_32.dll";
// The platform error for a name the library does not export.
const int kProcNotFound = ENOSYS;

// All loader state lives in one shared instance; every read or write that takes the lock is
// serialized, and the lock is recursive so locked functions can call each other.
struct LoadState {
    std::recursive_mutex lock;
    // Set only after startup returns 0, so a failed startup is retried on the next lookup.
    bool loaded = false;   // wsock32 stand-in loaded and started
    bool loaded2 = false;  // ws2_32 stand-in loaded
    // Filled by startup and copied out by WinsockInfo.
    ws::WSAData data{};
    // Requested version, packed as low | high << 8 at startup, so the default 1.1 is sent as
    // 0x0101.
    uint8_t verLow = 1, verHigh = 1;
    // Cached pointers by Slot; null means not yet looked up, which is also the state after unload.
    std::array<void*, slotCount> procs{};
    // Active wrapper calls plus one while force-loaded; unload does nothing while this is
    // non-zero.
    int userCount = 0;
    bool forceLoaded = false;
};

// A function-local static, so it is built on first use.
LoadState& st() {
    static LoadState s;
    return s;
}

// Raises the user count for the length of one call.
class UserGuard {
public:
    // Because the decrement runs in the destructor, the count drops back even when the wrapped
    // call throws.
    UserGuard() { WSocketGCountAdd(1); }
    ~UserGuard() { WSocketGCountAdd(-1); }
};

// Looks the name up only while the slot is null, so a later call reuses the cached or replaced
// pointer. A failed lookup throws before the slot is written, so the next call tries again. The
// second flag picks the ws2_32 lookup.
void* bindSlot(Slot slot, const char* name, bool second) {
    auto& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (!s.procs[slot]) s.procs[slot] = second ? WSocket2GetProc(name) : WSocketGetProc(name);
    return s.procs[slot];
}

// Fn is a function type, such as decltype(ws::send), so the result can be called with that
// function's own arguments.
template <typename Fn>
Fn* bound(Slot slot, const char* name, bool second = false) {
    return reinterpret_cast<Fn*>(bindSlot(slot, name, second));
}

// Skips blanks and reads decimal digits up to the first other character.
long readNumber(std::string_view s) {
    // Leading blanks are skipped, and reading stops at the first non-digit, so "80abc" gives 80
    // and "" gives 0.
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Stopping once the value passes 0xFFFFFF keeps long from overflowing on long digit runs
        // while still leaving it above 65535 for the port check.
        if (v > 0xFFFFFF) break;  // already out of every range asked for
    }
    return v;
}

bool startsWithDigit(const std::string& s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// Reads the error code through the bound WSAGetLastError and formats it with its number.
std::string lastWinsockErr() { return GetWinsockErr(WSocket_WSAGetLastError()); }

}  // namespace

// An empty name only ensures startup and returns null; callers use this to load without binding
// anything.
void* WSocketGetProc(const std::string& name) {
    auto& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (!s.loaded) {
        // Startup runs at most once per load, with the version set at that moment; a failure
        // throws before the loaded flag is set.
        const int rc = ws::WSAStartup(static_cast<uint16_t>(s.verLow | (s.verHigh << 8)), &s.data);
        if (rc != 0) throw ESocketException(std::string("Winsock startup error ") + kLib1 + " - " + GetWindowsErr(rc));
        s.loaded = true;
    }
    if (name.empty()) return nullptr;
    // A missing name throws instead of returning null, so a bound slot is never left null after a
    // successful lookup.
    void* p = ws::GetProcAddress(name.c_str());
    if (!p)
        throw ESocketException("Procedure " + name + " not found in " + kLib1 + " - " + GetWindowsErr(kProcNotFound));
    return p;
}

// Ensures the first library is started before marking the second as loaded and looking up in it.
void* WSocket2GetProc(const std::string& name) {
    auto& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    WSocketGetProc("");
    s.loaded2 = true;
    if (name.empty()) return nullptr;
    void* p = ws::GetProcAddress(name.c_str());
    if (!p)
        throw ESocketException("Procedure " + name + " not found in " + kLib2 + " - " + GetWindowsErr(kProcNotFound));
    return p;
}

// One wrapper per bound name: count the user, call through the bound
// pointer, uncount (also when the call raises).
#define WSOCKET_WRAP(ret, fn, params, args)                    \
    ret WSocket_##fn params {                                  \
        UserGuard guard;                                       \
        return bound<decltype(ws::fn)>(slot_##fn, #fn) args;   \
    }

// Each expansion defines WSocket_<name> with the given signature; it binds the slot on first call
// and forwards the arguments unchanged.
WSOCKET_WRAP(int, WSAStartup, (uint16_t version, ws::WSAData* data), (version, data))
WSOCKET_WRAP(int, WSACleanup, (), ())
WSOCKET_WRAP(void, WSASetLastError, (int err), (err))
WSOCKET_WRAP(int, WSAGetLastError, (), ())
WSOCKET_WRAP(int, WSACancelAsyncRequest, (ws::HANDLE h), (h))
WSOCKET_WRAP(ws::HANDLE, WSAAsyncGetHostByName,
             (win::HWND wnd, win::UINT msg, const char* name, ws::THostEntry* buf), (wnd, msg, name, buf))
WSOCKET_WRAP(ws::HANDLE, WSAAsyncGetHostByAddr,
             (win::HWND wnd, win::UINT msg, uint32_t addr, ws::THostEntry* buf), (wnd, msg, addr, buf))
WSOCKET_WRAP(int, WSAAsyncSelect, (ws::SOCKET s, win::HWND wnd, win::UINT msg, long mask), (s, wnd, msg, mask))
WSOCKET_WRAP(const servent*, getservbyname, (const char* name, const char* proto), (name, proto))
WSOCKET_WRAP(const protoent*, getprotobyname, (const char* name), (name))
WSOCKET_WRAP(const ws::THostEntry*, gethostbyname, (const char* name), (name))
WSOCKET_WRAP(const ws::THostEntry*, gethostbyaddr, (const char* addr, int len, int type), (addr, len, type))
WSOCKET_WRAP(int, gethostname, (char* name, int namelen), (name, namelen))
WSOCKET_WRAP(ws::SOCKET, socket, (int af, int type, int protocol), (af, type, protocol))
WSOCKET_WRAP(int, shutdown, (ws::SOCKET s, int how), (s, how))
WSOCKET_WRAP(int, setsockopt, (ws::SOCKET s, int level, int optname, const void* optval, int optlen),
             (s, level, optname, optval, optlen))
WSOCKET_WRAP(int, getsockopt, (ws::SOCKET s, int level, int optname, void* optval, int* optlen),
             (s, level, optname, optval, optlen))
WSOCKET_WRAP(int, sendto, (ws::SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int tolen),
             (s, buf, len, flags, to, tolen))
WSOCKET_WRAP(int, send, (ws::SOCKET s, const void* buf, int len, int flags), (s, buf, len, flags))
WSOCKET_WRAP(uint16_t, ntohs, (uint16_t v), (v))
WSOCKET_WRAP(uint32_t, ntohl, (uint32_t v), (v))
WSOCKET_WRAP(int, listen, (ws::SOCKET s, int backlog), (s, backlog))
WSOCKET_WRAP(int, ioctlsocket, (ws::SOCKET s, long cmd, ws::u_long* argp), (s, cmd, argp))
WSOCKET_WRAP(std::string, inet_ntoa, (in_addr a), (a))
WSOCKET_WRAP(uint32_t, inet_addr, (const char* cp), (cp))
WSOCKET_WRAP(uint16_t, htons, (uint16_t v), (v))
WSOCKET_WRAP(uint32_t, htonl, (uint32_t v), (v))
WSOCKET_WRAP(int, getsockname, (ws::SOCKET s, sockaddr* name, int* namelen), (s, name, namelen))
WSOCKET_WRAP(int, getpeername, (ws::SOCKET s, sockaddr* name, int* namelen), (s, name, namelen))
WSOCKET_WRAP(int, connect, (ws::SOCKET s, const sockaddr* name, int namelen), (s, name, namelen))
WSOCKET_WRAP(int, closesocket, (ws::SOCKET s), (s))
WSOCKET_WRAP(int, bind, (ws::SOCKET s, const sockaddr* name, int namelen), (s, name, namelen))
WSOCKET_WRAP(ws::SOCKET, accept, (ws::SOCKET s, sockaddr* addr, int* addrlen), (s, addr, addrlen))
WSOCKET_WRAP(int, recv, (ws::SOCKET s, void* buf, int len, int flags), (s, buf, len, flags))
WSOCKET_WRAP(int, recvfrom, (ws::SOCKET s, void* buf, int len, int flags, sockaddr* from, int* fromlen),
             (s, buf, len, flags, from, fromlen))
#undef WSOCKET_WRAP

int WSocket_WSAIoctl(ws::SOCKET s, uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                     uint32_t* bytesReturned, void* overlapped, void* completion) {
    // Bound through the second library lookup, unlike the macro wrappers, which all use the first.
    UserGuard guard;
    return bound<decltype(ws::WSAIoctl)>(slot_WSAIoctl, "WSAIoctl", true)(
        s, code, in, inLen, out, outLen, bytesReturned, overlapped, completion);
}

// Takes a signed delta; UserGuard passes +1 and -1 around each call.
void WSocketGCountAdd(int delta) {
    auto& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.userCount += delta;
}

int SafeWSocketGCount() {
    auto& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.userCount;
}

// True from a successful startup until a cleanup by WSocketUnloadWinsock.
bool WSocketIsLoaded() {
    auto& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.loaded;
}

// The names array is built from the same list as Slot, so index i is the slot of names[i]. Writing
// null makes the next call look the name up again. Unknown names throw, and any replacement is
// lost on unload because the cache is cleared.
void WSocketReplaceProc(const std::string& name, void* proc) {
    static const char* const names[] = {
#define WSOCKET_NAME(fn) #fn,
        WSOCKET_BOUND_NAMES(WSOCKET_NAME)
#undef WSOCKET_NAME
    };
    for (size_t i = 0; i < slotCount; ++i) {
        if (name != names[i]) continue;
        auto& s = st();
        std::lock_guard<std::recursive_mutex> g(s.lock);
        s.procs[i] = proc;
        return;
    }
    throw ESocketException("No bound function " + name);
}

// Repeat calls do nothing; the first adds one user, which blocks automatic unload, and starts the
// library.
void WSocketForceLoadWinsock() {
    auto& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (s.forceLoaded) return;
    s.forceLoaded = true;
    ++s.userCount;
    WSocketGetProc("");
}

// Drops the user added by WSocketForceLoadWinsock and unloads once no other user is counted.
void WSocketCancelForceLoadWinsock() {
    auto& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (!s.forceLoaded) return;
    s.forceLoaded = false;
    --s.userCount;
    if (s.userCount <= 0) WSocketUnloadWinsock();
}

// With users counted, only the force flag is cleared and the library stays started. Otherwise
// cleanup runs, and both loaded flags and every cached pointer are reset, so later wrapper calls
// start and bind again.
void WSocketUnloadWinsock() {
    auto& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (s.loaded && s.userCount == 0) {
        ws::WSACleanup();
        s.loaded2 = false;
        s.loaded = false;
        s.procs.fill(nullptr);
    }
    s.forceLoaded = false;
}

// Starts the library if needed to get its startup data, and unloads it again right away if nothing
// else holds a user count.
void WinsockInfo(ws::WSAData& info) {
    auto& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    WSocketGetProc("");
    info = s.data;
    if (s.userCount == 0) WSocketUnloadWinsock();
}

// Only read at startup, so a change takes effect after the next unload.
uint8_t WSocketReqVerLow() { return st().verLow; }
uint8_t WSocketReqVerHigh() { return st().verHigh; }
void WSocketSetReqVer(uint8_t low, uint8_t high) {
    auto& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.verLow = low;
    s.verHigh = high;
}

bool WSocketIsDottedIP(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size() && s[i] == '.') return false;
    int dots = 0;
    long group = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.') {
            ++dots;
            // A dot must be followed by a digit, which rejects empty groups and a trailing dot.
            if (dots > 3 || group > 255 || i + 1 >= s.size() || s[i + 1] < '0' || s[i + 1] > '9') return false;
            group = 0;
        } else if (c >= '0' && c <= '9') {
            group = group * 10 + (c - '0');
            if (group > 255) return false;
        } else {
            while (i < s.size() && s[i] == ' ') ++i;
            if (i >= s.size()) break;
            return false;
        }
    }
    return dots == 3 && group <= 255;
}

namespace {

// The trimmed host name, or the invalid-name failure.
std::string checkedHostName(const std::string& host) {
    // The length limit applies to the text before trimming.
    if (host.empty() || host.size() > 256)
        throw ESocketException("Winsock Resolve Host: '" + host + "' Invalid Hostname.");
    return rtl::Trim(host);
}

// A dotted address converted, or the invalid-address failure.
uint32_t dottedAddr(const std::string& host, const std::string& name) {
    const uint32_t a = WSocket_inet_addr(name.c_str());
    // inet_addr also returns INADDR_NONE for the broadcast address, so that exact text is let
    // through.
    if (a == INADDR_NONE && name != "255.255.255.255")
        throw ESocketException("Winsock Resolve Host: '" + host + "' Invalid IP address.");
    return a;
}

[[noreturn]] void cannotConvert(const std::string& host) {
    throw ESocketException("Winsock Resolve Host: Cannot convert host address '" + host + "' - " + lastWinsockErr());
}

}  // namespace

// Dotted text is converted without a lookup. Names go to gethostbyname, and the first address of
// the entry is returned as the resolver gives it. No entry, or an entry without addresses, throws
// with the last Winsock error.
uint32_t WSocketResolveHost(const std::string& host) {
    UserGuard guard;
    const std::string name = checkedHostName(host);
    if (WSocketIsDottedIP(name)) return dottedAddr(host, name);
    const ws::THostEntry* e = WSocket_gethostbyname(name.c_str());
    if (!e || e->h_addr_list.empty()) cannotConvert(host);
    return e->h_addr_list.front();
}

// Text without a colon is rejected before any call. AI_NUMERICHOST keeps getaddrinfo from doing a
// name lookup, so only literal IPv6 addresses parse.
bool WSocketParseIPv6(const std::string& text, sockaddr_in6& out) {
    if (text.find(':') == std::string::npos) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &res) != 0) return false;
    std::memcpy(&out, res->ai_addr, sizeof out);
    ::freeaddrinfo(res);
    return true;
}

// The output is zeroed and marked AF_INET first, so the dotted path only fills the address, and
// the port is always left 0. An IPv6 literal overwrites the whole sockaddr_in6, family included.
// For names, the lookup goes to ws::WSAGetHostAddresses directly rather than through a bound slot,
// and an IPv4 result is preferred over IPv6.
void WSocketResolveHostAddr(const std::string& host, sockaddr_storage& out) {
    UserGuard guard;
    out = sockaddr_storage{};
    const std::string name = checkedHostName(host);
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    v4.sin_family = AF_INET;
    if (WSocketIsDottedIP(name)) {
        v4.sin_addr.s_addr = dottedAddr(host, name);
        return;
    }
    if (WSocketParseIPv6(name, v6)) return;
    const ws::THostEntry* e = ws::WSAGetHostAddresses(name.c_str());
    if (!e) cannotConvert(host);
    if (!e->h_addr_list.empty()) {
        v4.sin_addr.s_addr = e->h_addr_list.front();
        return;
    }
    v6 = e->h_addr6_list.front();
}

// Compares the exact text, so variants such as "0:0::0" do not match.
bool WSocketIsAnyAddr(const std::string& addr) { return addr == "0.0.0.0" || addr == "::"; }

// IPv4 goes through the bound inet_ntoa, and IPv6 through numeric getnameinfo. Any other family,
// or a getnameinfo failure, gives an empty string.
std::string WSocketAddrText(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return WSocket_inet_ntoa(reinterpret_cast<const sockaddr_in&>(a).sin_addr);
    char text[NI_MAXHOST] = {};
    if (a.ss_family != AF_INET6 || ::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof(sockaddr_in6), text,
                                                 sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return text;
}

// Any family other than AF_INET6 is read with the IPv4 layout; the port comes back in host order.
uint16_t WSocketAddrPort(const sockaddr_storage& a) {
    return WSocket_ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(a).sin6_port
                                                 : reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

int WSocketAddrLen(const sockaddr_storage& a) {
    return a.ss_family == AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6)) : static_cast<int>(sizeof(sockaddr_in));
}

// Text that starts with a digit is read as a number up to its first non-digit, so "8080/tcp" gives
// 8080 and "70000" raises a range error. Anything else, including text with leading blanks, is
// trimmed and looked up as a service name. A protocol that trims to empty is passed as null. The
// service port comes in network order and is converted.
uint16_t WSocketResolvePort(const std::string& port, const std::string& proto) {
    UserGuard guard;
    if (port.empty() || port.size() >= 32) throw ESocketException("Winsock Resolve Port: Invalid Port.");
    if (proto.empty() || proto.size() >= 32) throw ESocketException("Winsock Resolve Port: Invalid Proto.");
    if (startsWithDigit(port)) {
        const long n = readNumber(port);
        if (n > 65535) throw rtl::ERangeError("Winsock Resolve Port: port " + port + " is out of range");
        return static_cast<uint16_t>(n);
    }
    const std::string p = rtl::Trim(port);
    const std::string pr = rtl::Trim(proto);
    const servent* e = WSocket_getservbyname(p.c_str(), pr.empty() ? nullptr : pr.c_str());
    if (!e) throw ESocketException("Winsock Resolve Port: Cannot convert port '" + port + "' - " + lastWinsockErr());
    return WSocket_ntohs(static_cast<uint16_t>(e->s_port));
}

int WSocketResolveProto(const std::string& proto) {
    UserGuard guard;
    if (proto.empty() || proto.size() >= 32) throw ESocketException("Winsock Resolve Proto: Invalid Protocol.");
    // Numeric text is returned as read, with no range check.
    if (startsWithDigit(proto)) return static_cast<int>(readNumber(proto));
    // The shortcuts are matched after lowercasing, so "TCP" and " udp " need no database lookup.
    const std::string p = rtl::LowerCase(rtl::Trim(proto));
    if (p == "tcp") return IPPROTO_TCP;
    if (p == "udp") return IPPROTO_UDP;
    if (p == "raw") return IPPROTO_RAW;
    const protoent* e = WSocket_getprotobyname(p.c_str());
    if (!e)
        throw ESocketException("Winsock Resolve Proto: Cannot convert protocol '" + proto + "' - " +
                               lastWinsockErr());
    return e->p_proto;
}

// Returns the resolver's entry pointer unchanged, which may be null when the lookup fails.
const ws::THostEntry* WSocketGetHostByName(const std::string& name) {
    UserGuard guard;
    if (name.empty() || name.size() > 256) throw ESocketException("Winsock Get Host Name: Invalid Hostname.");
    return WSocket_gethostbyname(name.c_str());
}

const ws::THostEntry* WSocketGetHostByAddr(const std::string& addr) {
    UserGuard guard;
    if (addr.empty() || addr.size() > 256) throw ESocketException("Winsock Get Host Addr: Invalid address.");
    const uint32_t a = WSocket_inet_addr(addr.c_str());
    // Passes the four bytes of the inet_addr result as an AF_INET address.
    return WSocket_gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET);
}

std::string WSocketResolveIp(const std::string& ipAddr) {
    const ws::THostEntry* e = WSocketGetHostByAddr(ipAddr);
    // A failed reverse lookup gives an empty string, not an exception.
    return e ? e->h_name : std::string();
}

std::string LocalHostName() {
    UserGuard guard;
    char buf[64] = {};
    // The buffer is zeroed and its last byte forced to 0, so the result is always terminated
    // within 64 bytes.
    if (WSocket_gethostname(buf, sizeof buf) != 0) throw ESocketException("Winsock Get Host Name failed");
    buf[sizeof buf - 1] = 0;
    return buf;
}

rtl::TStringList* LocalIPList() {
    // One shared list is cleared and refilled on each call, so a pointer returned earlier shows
    // the newest results.
    static rtl::TStringList list;
    list.Clear();
    const ws::THostEntry* e = WSocketGetHostByName(LocalHostName());
    if (e)
        for (uint32_t a : e->h_addr_list) {
            in_addr ia{};
            ia.s_addr = a;
            list.Add(WSocket_inet_ntoa(ia));
        }
    return &list;
}

std::string GetWindowsErr(int code) {
    // Codes from 10000 up to 11999 use the Winsock table, and all others use the system message;
    // 10061 becomes "Connection refused (#10061)".
    const std::string text = (code >= 10000 && code < 12000) ? WSocketErrorDesc(code) : rtl::SysErrorMessage(code);
    return text + " (#" + IntToStr(code) + ")";
}

std::string WSocketErrorDesc(int code) {
    // Codes missing from the table give "Not a WinSock error"; 0 gives "No Error".
    switch (code) {
        case 0: return "No Error";
        case 10004: return "Interrupted system call";
        case 10009: return "Bad file number";
        case 10013: return "Permission denied";
        case 10014: return "Bad address";
        case 10022: return "Invalid argument";
        case 10024: return "Too many open files";
        case 10035: return "Operation would block";
        case 10036: return "Operation now in progress";
        case 10037: return "Operation already in progress";
        case 10038: return "Socket operation on non-socket";
        case 10039: return "Destination address required";
        case 10040: return "Message too long";
        case 10041: return "Protocol wrong type for socket";
        case 10042: return "Protocol not available";
        case 10043: return "Protocol not supported";
        case 10044: return "Socket type not supported";
        case 10045: return "Operation not supported on socket";
        case 10046: return "Protocol family not supported";
        case 10047: return "Address family not supported by protocol family";
        case 10048: return "Address already in use";
        case 10049: return "Address not available";
        case 10050: return "Network is down";
        case 10051: return "Network is unreachable";
        case 10052: return "Network dropped connection on reset";
        case 10053: return "Connection aborted";
        case 10054: return "Connection reset by peer";
        case 10055: return "No buffer space available";
        case 10056: return "Socket is already connected";
        case 10057: return "Socket is not connected";
        case 10058: return "Can't send after socket shutdown";
        case 10059: return "Too many references: can't splice";
        case 10060: return "Connection timed out";
        case 10061: return "Connection refused";
        case 10062: return "Too many levels of symbolic links";
        case 10063: return "File name too long";
        case 10064: return "Host is down";
        case 10065: return "No route to host";
        case 10066: return "Directory not empty";
        case 10067: return "Too many processes";
        case 10068: return "Too many users";
        case 10069: return "Disc quota exceeded";
        case 10070: return "Stale NFS file handle";
        case 10071: return "Too many levels of remote in path";
        case 10091: return "Network sub-system is unusable";
        case 10092: return "WinSock DLL cannot support this application";
        case 10093: return "WinSock not initialized";
        case 11001: return "Host not found";
        case 11002: return "Non-authoritative host not found";
        case 11003: return "Non-recoverable error";
        case 11004: return "No Data";
        default: return "Not a WinSock error";
    }
}

// Always uses the table, even for non-Winsock codes, unlike GetWindowsErr.
std::string GetWinsockErr(int code) { return WSocketErrorDesc(code) + " (#" + IntToStr(code) + ")"; }

}  // namespace net
