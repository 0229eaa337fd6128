/*
 * Wraps one non-blocking socket whose readiness events, name look-up replies and deferred requests
 * arrive as messages at a hidden window; WndProc turns these into Do_FD_* handlers and the user's
 * On* events. Connect and Listen resolve protocol, port and address on first use, then create,
 * configure, bind and register the socket for events; state moves only through ChangeState, which
 * reports every change. Outgoing data is queued in a list of TBuffer blocks under one process-wide
 * lock and drained by TryToSend, from Send and from each FD_WRITE event. Close flushes that queue,
 * shuts the write side and resets the component to its defaults.
 */
#include "net/wsocket.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/rtl/sysutils.h"
#include "platform/win/pump.h"

namespace net {

using rtl::IntToStr;

namespace {

// One lock for every socket's send queue.
std::recursive_mutex& sendLock() {
    // A function-local static, built on first use and shared by all instances. It must be
    // recursive because TryToSend holds it while calling DeleteBufferedData and Close, which may
    // take it again.
    static std::recursive_mutex m;
    return m;
}

// The most entries a look-up puts in FDnsResultList; later addresses or aliases are dropped.
constexpr int kMaxDnsResults = 256;
// The size of the scratch buffer that ASyncReceive reads into and throws away when no
// OnDataAvailable handler is set.
constexpr int kDiscardSize = 1024;
// The read size ReceiveStr uses when FIONREAD reports nothing pending.
constexpr int kReceiveStrDefault = 255;

// Takes an IPv4 address in network byte order, the form inet_addr and h_addr_list give, and
// returns its dotted text.
std::string dotted(uint32_t addrNetOrder) {
    in_addr a{};
    a.s_addr = addrNetOrder;
    return WSocket_inet_ntoa(a);
}

// Names each event bit set in ev, each with a leading space for log lines. For example, FD_READ
// plus FD_CLOSE gives " FD_READ FD_CLOSE".
std::string eventNames(int ev) {
    std::string r;
    if (ev & ws::FD_CONNECT) r += " FD_CONNECT";
    if (ev & ws::FD_READ) r += " FD_READ";
    if (ev & ws::FD_WRITE) r += " FD_WRITE";
    if (ev & ws::FD_CLOSE) r += " FD_CLOSE";
    if (ev & ws::FD_ACCEPT) r += " FD_ACCEPT";
    return r;
}

}  // namespace

const char* SocketStateName(TSocketState s) {
    static const char* const names[] = {"wsInvalidState", "wsOpened",    "wsBound",     "wsConnecting", "wsSocksConnected",
                                        "wsConnected",    "wsAccepting", "wsListening", "wsClosed"};
    // Indexes by the enum's value, which needs the names to stand in the enum's order; a value
    // outside wsInvalidState..wsClosed gives "?".
    return (s >= wsInvalidState && s <= wsClosed) ? names[s] : "?";
}

// The window is made first, so the handle exists before anything registers on it. The thread id is
// kept for ThreadDetach's check. The instance count raised here is lowered in the destructor,
// where the last instance unloads the library.
TCustomWSocket::TCustomWSocket(rtl::TComponent* owner) : rtl::TComponent(owner) {
    AllocateSocketHWnd();
    FThreadId = std::this_thread::get_id();
    AssignDefaultValue();
    WSocketGCountAdd(1);
}

TCustomWSocket::~TCustomWSocket() {
    // BeginDestroy comes first so that Destroying() is true while closing. InternalClose then
    // skips the flush and OnSessionClosed, and CancelDnsLookup skips OnDnsLookupDone.
    BeginDestroy();
    try {
        CancelDnsLookup();
    } catch (...) {
        // A look-up that cannot be cancelled any more answers into nothing.
    }
    try {
        if (FState != wsClosed) Close();
    } catch (...) {
        // Nobody is left to tell.
    }
    WSocketGCountAdd(-1);
    // The last instance alive unloads the socket library.
    if (SafeWSocketGCount() < 1) WSocketUnloadWinsock();
    DeleteBufferedData();
    DeallocateSocketHWnd();
}

std::string TCustomWSocket::addrText() const {
    return rtl::IntToHex(reinterpret_cast<uintptr_t>(this), 8);
}

// ---------------------------------------------------------------- window

void TCustomWSocket::AllocateSocketHWnd() {
    // Every message of the hidden window reaches this object's WndProc; socket events and look-up
    // replies are addressed to this handle.
    FWindowHandle = win::AllocateHWnd([this](win::TMessage& m) { WndProc(m); });
    if (!FWindowHandle) throw ESocketException("Cannot create a hidden window for TWSocket");
}

void TCustomWSocket::DeallocateSocketHWnd() {
    if (FWindowHandle) win::DeallocateHWnd(FWindowHandle);
    FWindowHandle = 0;
}

void TCustomWSocket::WndProc(win::TMessage& MsgRec) {
    try {
        switch (MsgRec.Msg) {
            case WM_ASYNCSELECT: WMASyncSelect(MsgRec); break;
            case WM_ASYNCGETHOSTBYNAME: WMAsyncGetHostByName(MsgRec); break;
            case WM_ASYNCGETHOSTBYADDR: WMAsyncGetHostByAddr(MsgRec); break;
            case WM_CLOSE_DELAYED: Close(); break;
            // Deletes the object and returns at once without touching any member. Release posts
            // this message so that the delete runs from the message loop, after the caller's own
            // code has returned.
            case WM_WSOCKET_RELEASE: delete this; return;
            case WM_TRIGGER_EXCEPTION: throw ESocketException("Test exception in WSocket");
            default: break;
        }
    } catch (const std::exception& E) {
        // A std::exception from any handler becomes a background exception instead of leaving the
        // message loop.
        HandleBackGroundException(E);
    }
}

void TCustomWSocket::HandleBackGroundException(const std::exception& E) {
    // OnBgException may set CanAbort to false to keep the connection; otherwise Abort drops it.
    // Failures in either step are swallowed.
    bool CanAbort = true;
    if (OnBgException) {
        try {
            OnBgException(this, E, CanAbort);
        } catch (...) {
            // A handler that fails while handling a failure has said all it can.
        }
    }
    if (CanAbort) {
        try {
            Abort();
        } catch (...) {
        }
    }
}

void TCustomWSocket::WMASyncSelect(win::TMessage& msg) {
    // Events of another socket (an earlier one on this component) and events
    // that arrive while paused are dropped.
    if (static_cast<ws::SOCKET>(msg.WParam) != FHSocket || FPaused) return;
    // The event bits sit in the low word of LParam and the error code in the high word.
    const int ev = ws::WSAGETSELECTEVENT(msg.LParam);
    const auto err = static_cast<uint16_t>(ws::WSAGETSELECTERROR(msg.LParam));
    if (CheckLogOptions(loWsockDump))
        DebugLog(loWsockDump, "AsyncSelect CtrlSocket" + IntToStr(FHSocket) + ", " + IntToStr(ev) + eventNames(ev));
    // Each handler may close the socket; later bits then no longer apply.
    const ws::SOCKET s = FHSocket;
    // The order is connect, read, write, accept, close, so data that arrives with a close event is
    // delivered before the close.
    if (ev & ws::FD_CONNECT) Do_FD_CONNECT(err);
    if ((ev & ws::FD_READ) && FHSocket == s) Do_FD_READ(err);
    if ((ev & ws::FD_WRITE) && FHSocket == s) Do_FD_WRITE(err);
    if ((ev & ws::FD_ACCEPT) && FHSocket == s) Do_FD_ACCEPT(err);
    if ((ev & ws::FD_CLOSE) && FHSocket == s) Do_FD_CLOSE(err);
}

void TCustomWSocket::Do_FD_CONNECT(uint16_t ErrCode) {
    // Runs at most once per connection because the state is already wsConnected afterwards.
    // OnSessionConnected runs even when the connect failed, with ErrCode set; the socket is closed
    // afterwards unless the handler already closed it.
    if (FState == wsConnected) return;
    ChangeState(wsConnected);
    TriggerSessionConnectedSpecial(ErrCode);
    if (ErrCode != 0 && FState != wsClosed) Close();
}

void TCustomWSocket::Do_FD_READ(uint16_t ErrCode) {
    // A read event on a socket not yet marked connected counts as its connection, so
    // OnSessionConnected still runs before the first data.
    if (FState != wsConnected) {
        ChangeState(wsConnected);
        TriggerSessionConnectedSpecial(ErrCode);
    }
    ASyncReceive(ErrCode, ComponentOptions);
}

void TCustomWSocket::Do_FD_WRITE(uint16_t ErrCode) {
    // OnDataSent fires only when the whole queue has gone; a partial drain stays silent until a
    // later FD_WRITE empties it.
    TryToSend();
    if (bAllSent) TriggerDataSent(ErrCode);
}

void TCustomWSocket::Do_FD_ACCEPT(uint16_t ErrCode) { TriggerSessionAvailable(ErrCode); }

void TCustomWSocket::Do_FD_CLOSE(uint16_t ErrCode) {
    // A close event is ignored while connecting or when the handle is already gone. FCloseInvoked
    // keeps OnSessionClosed to one call across this path, SocketErrorCode, TryToSend and
    // InternalClose.
    if (FState == wsConnecting || FHSocket == ws::INVALID_SOCKET) return;
    // Whatever is still waiting is delivered before the close.
    ASyncReceive(ErrCode, 0);
    if (!FCloseInvoked) {
        FCloseInvoked = true;
        TriggerSessionClosed(ErrCode);
    }
    if (FState != wsClosed) Close();
}

void TCustomWSocket::ASyncReceive(uint16_t Error, TWSocketOptions MySocketOptions) {
    // Calls OnDataAvailable repeatedly while the socket still has bytes pending, unless
    // wsoNoReceiveLoop asks for one call per event.
    while (FHSocket != ws::INVALID_SOCKET) {
        FLastError = 0;
        // FRecvCalls counts every DoRecv, so comparing it after the handler shows whether the
        // handler read at all.
        const int64_t recvBefore = FRecvCalls;
        if (!TriggerDataAvailable(Error)) {
            // Nobody reads: take the bytes off the wire and drop them.
            char junk[kDiscardSize];
            Receive(junk, sizeof junk);
            // An empty socket ends the discard loop without leaving an error behind.
            if (FLastError == ws::WSAEWOULDBLOCK) {
                FLastError = 0;
                break;
            }
        }
        if (MySocketOptions & wsoNoReceiveLoop) break;
        if (FLastError != 0) {
            // A value of -1 ends the loop like any error but is not kept as FLastError.
            if (FLastError == -1) FLastError = 0;
            break;
        }
        // A handler that read nothing will not read on a second call either;
        // its bytes wait for the next read event instead of spinning here.
        if (FRecvCalls == recvBefore || FHSocket == ws::INVALID_SOCKET) break;
        ws::u_long count = 0;
        // FIONREAD reports the bytes still pending; the loop stops when none are left or the query
        // fails.
        if (WSocket_ioctlsocket(FHSocket, ws::FIONREAD_, &count) == ws::SOCKET_ERROR) {
            FLastError = WSocket_WSAGetLastError();
            break;
        }
        if (count == 0) break;
    }
}

// ---------------------------------------------------------------- triggers

bool TCustomWSocket::TriggerDataAvailable(uint16_t Error) {
    // Returns whether a handler exists; false makes ASyncReceive discard the incoming bytes.
    if (!OnDataAvailable) return false;
    OnDataAvailable(this, Error);
    return true;
}

void TCustomWSocket::TriggerSessionAvailable(uint16_t Error) {
    if (OnSessionAvailable) OnSessionAvailable(this, Error);
}

// Every connect path passes through this one call: Do_FD_CONNECT, Do_FD_READ, Connect for
// datagrams, and Listen for datagram and raw sockets.
void TCustomWSocket::TriggerSessionConnectedSpecial(uint16_t Error) { TriggerSessionConnected(Error); }

void TCustomWSocket::TriggerSessionConnected(uint16_t Error) {
    if (OnSessionConnected) OnSessionConnected(this, Error);
}

void TCustomWSocket::TriggerSessionClosed(uint16_t Error) {
    if (OnSessionClosed) OnSessionClosed(this, Error);
}

void TCustomWSocket::TriggerDataSent(uint16_t Error) {
    if (CheckLogOptions(loWsockDump)) DebugLog(loWsockDump, addrText() + " TriggerDataSent " + IntToStr(FHSocket));
    if (OnDataSent) OnDataSent(this, Error);
}

void TCustomWSocket::TriggerChangeState(TSocketState OldState, TSocketState NewState) {
    if (OnChangeState) OnChangeState(this, OldState, NewState);
}

void TCustomWSocket::TriggerDNSLookupDone(uint16_t Error) {
    if (OnDnsLookupDone) OnDnsLookupDone(this, Error);
}

void TCustomWSocket::TriggerError() {
    if (OnError) OnError(this);
}

void TCustomWSocket::TriggerDebugDisplay(const std::string& Msg) {
    if (OnDebugDisplay) OnDebugDisplay(this, Msg);
}

void TCustomWSocket::ChangeState(TSocketState NewState) {
    // FState is set before the handler runs, so the handler sees the new state. Callers such as
    // Connect check afterwards whether the handler changed it. Nothing fires when the state does
    // not change.
    const TSocketState old = FState;
    FState = NewState;
    if (old != NewState) TriggerChangeState(old, NewState);
}

// ---------------------------------------------------------------- errors

void TCustomWSocket::RaiseException(const std::string& Msg) {
    // With OnError assigned, the error goes there and this method returns normally, so every
    // caller must return on its own after calling it. Without OnError, the message is thrown.
    if (OnError) {
        TriggerError();
        return;
    }
    throw ESocketException(Msg);
}

void TCustomWSocket::SocketError(const std::string& Where) { SocketErrorCode(WSocket_WSAGetLastError(), Where); }

void TCustomWSocket::SocketErrorCode(int Error, const std::string& Where) {
    // The message reads, for example, "<description> (#10054 in Send)".
    const std::string line = WSocketErrorDesc(Error) + " (#" + IntToStr(Error) + " in " + Where + ")";
    // A reset or a lost connection first closes the handle, fires OnSessionClosed once and marks
    // the state closed; only then is the error raised.
    if (Error == ws::WSAECONNRESET || Error == ws::WSAENOTCONN) {
        if (FHSocket != ws::INVALID_SOCKET) {
            WSocket_closesocket(FHSocket);
            FHSocket = ws::INVALID_SOCKET;
        }
        if (FState != wsClosed && !FCloseInvoked) {
            FCloseInvoked = true;
            TriggerSessionClosed(static_cast<uint16_t>(Error));
        }
        ChangeState(wsClosed);
    }
    FLastError = Error;
    RaiseException(line);
}

// ---------------------------------------------------------------- logging

void TCustomWSocket::SetEvqLogger(TEvqLogger* v) {
    // The free notification lets Notification clear the pointer when the logger is destroyed. The
    // old logger's notification is removed so that it no longer refers to this object.
    if (FEvqLogger == v) return;
    if (FEvqLogger) RemoveFreeNotification(FEvqLogger);
    FEvqLogger = v;
    if (v) FreeNotification(v);
}

void TCustomWSocket::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
    if (Operation == rtl::opRemove && AComponent == FEvqLogger) FEvqLogger = nullptr;
}

bool TCustomWSocket::CheckLogOptions(TLogOption LogOption) const {
    // Logging is on only when a logger exists and its options share a bit with LogOption.
    return FEvqLogger && (FEvqLogger->LogOptions() & LogOption);
}

void TCustomWSocket::DebugLog(TLogOption LogOption, const std::string& Msg) {
    if (FEvqLogger) FEvqLogger->DoDebugLog(this, LogOption, Msg);
}

// ---------------------------------------------------------------- properties

void TCustomWSocket::SetAddr(const std::string& v) {
    // Setting the same value again does nothing. Otherwise a change is allowed only while closed.
    // The value is trimmed, and empty means unassigned, which Connect and Listen refuse. The
    // resolved flag is cleared so the next Connect or Listen resolves the value again.
    if (FAddrAssigned && v == FAddrStr) return;
    if (FState != wsClosed) {
        RaiseException("Cannot change Addr if not closed");
        return;
    }
    FAddrStr = rtl::Trim(v);
    FAddrResolved = false;
    FAddrAssigned = !FAddrStr.empty();
}

void TCustomWSocket::SetRemotePort(const std::string& v) {
    // The same rules as SetAddr, for the remote port.
    if (FPortAssigned && v == FPortStr) return;
    if (FState != wsClosed) {
        RaiseException("Cannot change Port if not closed");
        return;
    }
    FPortStr = rtl::Trim(v);
    FPortResolved = false;
    FPortAssigned = !FPortStr.empty();
}

void TCustomWSocket::SetProto(const std::string& v) {
    // The same rules as SetAddr, for the protocol name.
    if (FProtoAssigned && v == FProtoStr) return;
    if (FState != wsClosed) {
        RaiseException("Cannot change Proto if not closed");
        return;
    }
    FProtoStr = rtl::Trim(v);
    FProtoResolved = false;
    FProtoAssigned = !FProtoStr.empty();
}

void TCustomWSocket::SetLocalPort(const std::string& v) {
    if (FState != wsClosed) {
        RaiseException("Cannot change LocalPort if not closed");
        return;
    }
    // Unlike Addr and Port, this is stored untrimmed and has no assigned flag; it is resolved
    // again on the next Connect.
    FLocalPortStr = v;
    FLocalPortResolved = false;
}

void TCustomWSocket::SetLocalAddr(const std::string& v) {
    if (FState != wsClosed) {
        RaiseException("Cannot change LocalAddr if not closed");
        return;
    }
    // An empty value means the wildcard address.
    FLocalAddr = v.empty() ? "0.0.0.0" : v;
}

void TCustomWSocket::SetReqVerLow(uint8_t v) {
    // The requested library version can change only before the library is loaded; afterwards the
    // change is refused with WSAEINVAL.
    if (v == ReqVerLow()) return;
    if (WSocketIsLoaded()) {
        SocketErrorCode(ws::WSAEINVAL, "SetReqVerLow: WinSock version can't be changed now");
        return;
    }
    WSocketSetReqVer(v, ReqVerHigh());
}

void TCustomWSocket::SetReqVerHigh(uint8_t v) {
    if (v == ReqVerHigh()) return;
    if (WSocketIsLoaded()) {
        SocketErrorCode(ws::WSAEINVAL, "SetReqVerHigh: WinSock version can't be changed now");
        return;
    }
    WSocketSetReqVer(ReqVerLow(), v);
}

TSocketSendFlags TCustomWSocket::SendFlags() const {
    // Maps the stored flag back to the enum: 0 is normal and MSG_OOB is urgent; any other stored
    // value throws.
    if (FSendFlags == 0) return wsSendNormal;
    if (FSendFlags == MSG_OOB) return wsSendUrgent;
    throw ESocketException("Invalid internal SendFlags");
}

void TCustomWSocket::SetSendFlags(TSocketSendFlags v) {
    switch (v) {
        case wsSendNormal: FSendFlags = 0; break;
        case wsSendUrgent: FSendFlags = MSG_OOB; break;
        default: RaiseException("Invalid SendFlags");
    }
}

bool TCustomWSocket::localName(sockaddr_storage& a) {
    // The local name is only queried in the bound, connected and listening states; otherwise, or
    // when the query fails, GetXAddr and GetXPort return "error".
    if (FState != wsBound && FState != wsConnected && FState != wsListening) return false;
    int len = sizeof a;
    return WSocket_getsockname(FHSocket, reinterpret_cast<sockaddr*>(&a), &len) == 0;
}

bool TCustomWSocket::peerName(sockaddr_storage& a, const char* Where) {
    if (FState != wsConnected) return false;
    int len = sizeof a;
    if (WSocket_getpeername(FHSocket, reinterpret_cast<sockaddr*>(&a), &len) == 0) return true;
    // A failed query is reported through SocketError, which may also close the socket on a reset,
    // and the getter then returns "error".
    SocketError(Where);
    return false;
}

std::string TCustomWSocket::GetXAddr() {
    sockaddr_storage a{};
    return localName(a) ? WSocketAddrText(a) : "error";
}

std::string TCustomWSocket::GetXPort() {
    sockaddr_storage a{};
    return localName(a) ? IntToStr(WSocketAddrPort(a)) : "error";
}

std::string TCustomWSocket::GetPeerAddr() {
    sockaddr_storage a{};
    return peerName(a, "GetPeerAddr") ? WSocketAddrText(a) : "error";
}

std::string TCustomWSocket::GetPeerPort() {
    sockaddr_storage a{};
    return peerName(a, "GetPeerPort") ? IntToStr(WSocketAddrPort(a)) : "error";
}

int TCustomWSocket::GetPeerName(sockaddr_in& Name, int NameLen) {
    if (FState != wsConnected) return -1;
    return WSocket_getpeername(FHSocket, reinterpret_cast<sockaddr*>(&Name), &NameLen);
}

// Unlike GetPeerName, this does not check the state before the query.
int TCustomWSocket::GetSockName(sockaddr_in& Name, int& NameLen) {
    return WSocket_getsockname(FHSocket, reinterpret_cast<sockaddr*>(&Name), &NameLen);
}

// ---------------------------------------------------------------- defaults

void TCustomWSocket::AssignDefaultValue() {
    // Puts the component back to a closed TCP socket with nothing assigned. The remote address and
    // port are cleared with their assigned flags, so after any close they must be set again before
    // the next Connect.
    std::memset(&FSinAny, 0, sizeof FSinAny);
    sin.sin_family = AF_INET;
    FAddrAssigned = FPortAssigned = false;
    FAddrResolved = FPortResolved = false;
    FAddrStr.clear();
    FPortStr.clear();
    FProtoAssigned = true;
    FProtoStr = "tcp";
    FProto = IPPROTO_TCP;
    FType = SOCK_STREAM;
    FProtoResolved = false;
    FLocalPortResolved = false;
    FLocalPortStr = "0";
    FLocalPortNum = 0;
    FLocalAddr = "0.0.0.0";
    // A graceful close: the kernel still delivers what was handed to it.
    LingerOnOff = wsLingerOff;
    LingerTimeout = 0;
    FHSocket = ws::INVALID_SOCKET;
    FSelectEvent = 0;
    FState = wsClosed;
    bAllSent = true;
    FPaused = false;
    FReadCount = 0;
    FCloseInvoked = false;
    // In seconds; Flush multiplies it by 1000 to compare with millisecond ticks.
    FlushTimeout = 60;
}

// ---------------------------------------------------------------- options

void TCustomWSocket::SetLingerOption() {
    // wsLingerNoSet leaves the system's setting untouched. Any other choice needs an open socket;
    // LingerTimeout becomes l_linger, in seconds.
    if (LingerOnOff == wsLingerNoSet) return;
    if (FHSocket == ws::INVALID_SOCKET) {
        RaiseException("Cannot set linger option at this time");
        return;
    }
    linger l{};
    l.l_onoff = LingerOnOff == wsLingerOn ? 1 : 0;
    l.l_linger = LingerTimeout;
    if (WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) SocketError("setsockopt(SO_LINGER)");
}

void TCustomWSocket::SetKeepAliveOption() {
    // There are three modes: off does nothing; wsKeepAliveOnSystem enables SO_KEEPALIVE with the
    // system's timings; any other mode sets KeepAliveTime and KeepAliveInterval, in milliseconds,
    // through SIO_KEEPALIVE_VALS.
    if (KeepAliveOnOff == wsKeepAliveOff) return;
    if (KeepAliveOnOff == wsKeepAliveOnSystem) {
        const int on = 1;
        if (WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
            SocketError("setsockopt(SO_KEEPALIVE)");
        return;
    }
    ws::tcp_keepalive ka{1, static_cast<ws::u_long>(KeepAliveTime), static_cast<ws::u_long>(KeepAliveInterval)};
    uint32_t returned = 0;
    if (WSocket_WSAIoctl(FHSocket, ws::SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &returned, nullptr, nullptr) !=
        0)
        SocketError("WSocket_WSAIoctl(SIO_KEEPALIVE_VALS)");
}

void TCustomWSocket::SelectEvents(long Mask, const std::string& Where) {
    // The mask is stored so that Resume and ThreadAttach can register the same events again.
    FSelectEvent = Mask;
    if (WSocket_WSAAsyncSelect(FHSocket, FWindowHandle, WM_ASYNCSELECT, Mask) != 0) SocketError(Where);
}

bool TCustomWSocket::ReadBufferSizes() {
    // Caches the kernel's send and receive buffer sizes. On false the error is already reported,
    // and the caller only has to return.
    int len = sizeof FSocketSndBufSize;
    if (WSocket_getsockopt(FHSocket, SOL_SOCKET, SO_SNDBUF, &FSocketSndBufSize, &len) != 0) {
        SocketError("getsockopt(SO_SNDBUF)");
        return false;
    }
    len = sizeof FSocketRcvBufSize;
    if (WSocket_getsockopt(FHSocket, SOL_SOCKET, SO_RCVBUF, &FSocketRcvBufSize, &len) != 0) {
        SocketError("getsockopt(SO_RCVBUF)");
        return false;
    }
    return true;
}

void TCustomWSocket::BindSocket() {
    // The local address is of the remote one's family; "any" fits both.
    sockaddr_storage local{};
    // For the wildcard address only the family is set, so the bind uses "any" of the remote
    // address's family.
    if (WSocketIsAnyAddr(FLocalAddr)) local.ss_family = FSinAny.ss_family;
    else WSocketResolveHostAddr(FLocalAddr, local);
    // The port lies at the same place in both families.
    reinterpret_cast<sockaddr_in&>(local).sin_port = WSocket_htons(FLocalPortNum);
    if (WSocket_bind(FHSocket, reinterpret_cast<sockaddr*>(&local), WSocketAddrLen(local)) != 0)
        throw ESocketException("Bind socket failed - " + GetWinsockErr(WSocket_WSAGetLastError()));
    int len = sizeof local;
    if (WSocket_getsockname(FHSocket, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        throw ESocketException("Winsock get socket name failed - " + GetWinsockErr(WSocket_WSAGetLastError()));
    // The port is read back after the bind, so a local port of 0 becomes the one the system chose;
    // for example, FLocalPortStr "0" turns into something like "53124".
    FLocalPortNum = WSocketAddrPort(local);
    FLocalPortStr = IntToStr(FLocalPortNum);
}

void TCustomWSocket::resolveAddr() {
    sockaddr_storage a{};
    WSocketResolveHostAddr(FAddrStr, a);
    // Resolving overwrites all of FSinAny; the port already resolved into sin is saved and
    // restored around that overwrite.
    const uint16_t port = sin.sin_port;
    FSinAny = a;
    sin.sin_port = port;
    FAddrResolved = true;
}

// ---------------------------------------------------------------- connect

void TCustomWSocket::resolveForConnect() {
    // Each value is resolved once, until its setter clears the flag. TCP maps to a stream socket,
    // UDP to a datagram socket, and any other protocol to a raw socket.
    if (!FProtoResolved) {
        FProto = WSocketResolveProto(FProtoStr);
        FType = FProto == IPPROTO_TCP ? SOCK_STREAM : FProto == IPPROTO_UDP ? SOCK_DGRAM : SOCK_RAW;
        FProtoResolved = true;
    }
    if (!FPortResolved) {
        // The port is kept in network order in sin and in host order in FPortNum; for example,
        // "80" gives htons(80) and FPortNum 80.
        sin.sin_port = WSocket_htons(WSocketResolvePort(FPortStr, FProtoStr));
        FPortNum = WSocket_ntohs(sin.sin_port);
        FPortResolved = true;
    }
    if (!FLocalPortResolved) {
        FLocalPortNum = WSocketResolvePort(FLocalPortStr, FProtoStr);
        FLocalPortResolved = true;
    }
    if (!FAddrResolved) resolveAddr();
}

void TCustomWSocket::Connect() {
    if (FHSocket != ws::INVALID_SOCKET && FState != wsClosed) {
        RaiseException("Connect: Socket already in use");
        return;
    }
    if (!FPortAssigned) {
        RaiseException("Connect: No Port Specified");
        return;
    }
    if (!FAddrAssigned) {
        RaiseException("Connect: No IP Address Specified");
        return;
    }
    if (!FProtoAssigned) {
        RaiseException("Connect: No Protocol Specified");
        return;
    }
    try {
        // Name and service look-ups throw on failure; the message is reported with a "connect: "
        // prefix.
        resolveForConnect();
    } catch (const std::exception& E) {
        RaiseException(std::string("connect: ") + E.what());
        return;
    }

    // Whatever an earlier connection left queued is dropped before the new socket exists.
    DeleteBufferedData();
    FHSocket = WSocket_socket(FSinAny.ss_family, FType, FProto);
    if (FHSocket == ws::INVALID_SOCKET) {
        SocketError("Connect (socket)");
        return;
    }
    if (!ReadBufferSizes()) return;

    ChangeState(wsOpened);
    // An OnChangeState handler may have closed the socket or changed the state; going on would
    // then work on the wrong state.
    if (FState != wsOpened) {
        SocketErrorCode(ws::WSAEINVAL, "Connect (Invalid operation in OnChangeState)");
        return;
    }

    if (FType == SOCK_DGRAM) {
        // A datagram socket is always bound, to port 0 unless told otherwise, so its local port is
        // fixed before the first sendto.
        BindSocket();
        if (MultiCast) {
            // A multicast TTL of 1 is the system default, so only other values are set.
            if (MultiCastIpTTL != 1) {
                const unsigned char ttl = static_cast<unsigned char>(MultiCastIpTTL);
                if (WSocket_setsockopt(FHSocket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
                    SocketError("setsockopt(IP_MULTICAST_TTL)");
                    return;
                }
            }
            // A specific local address also selects the interface that multicast leaves from.
            if (FLocalAddr != "0.0.0.0") {
                in_addr ifaddr{};
                ifaddr.s_addr = WSocketResolveHost(FLocalAddr);
                if (WSocket_setsockopt(FHSocket, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof ifaddr) != 0) {
                    SocketError("setsockopt(IP_MULTICAST_IF)");
                    return;
                }
            }
        }
        if (sin.sin_family == AF_INET && sin.sin_addr.s_addr == INADDR_BROADCAST) {
            const int on = 1;
            if (WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
                SocketError("setsockopt(SO_BROADCAST)");
                return;
            }
        }
    } else {
        const int on = 1;
        if (WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            SocketError("setsockopt(SO_REUSEADDR)");
            return;
        }
        if (ComponentOptions & wsoTcpNoDelay) {
            if (WSocket_setsockopt(FHSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
                SocketError("setsockopt(IPPROTO_TCP, TCP_NODELAY)");
                return;
            }
        }
        SetLingerOption();
        SetKeepAliveOption();
        // A stream socket is bound only when a local port or address was given; otherwise connect
        // picks both.
        if (FLocalPortNum != 0 || !WSocketIsAnyAddr(FLocalAddr)) BindSocket();
    }

    // Events are registered before connect, so the connect result arrives later as FD_CONNECT.
    SelectEvents(ws::FD_READ | ws::FD_WRITE | ws::FD_ACCEPT | ws::FD_CONNECT | ws::FD_CLOSE, "WSAAsyncSelect");
    // The registration may have failed and closed the socket on the way.
    if (FHSocket == ws::INVALID_SOCKET) return;

    // A datagram socket has no handshake and counts as connected at once.
    if (FType == SOCK_DGRAM) {
        ChangeState(wsConnected);
        TriggerSessionConnectedSpecial(0);
        return;
    }
    if (CheckLogOptions(loWsockInfo))
        DebugLog(loWsockInfo, "TWSocket will connect to " + WSocketAddrText(FSinAny) + ":" + IntToStr(FPortNum));
    // A non-blocking connect normally fails with WSAEWOULDBLOCK; the state stays wsConnecting
    // until FD_CONNECT reports the result.
    if (WSocket_connect(FHSocket, reinterpret_cast<sockaddr*>(&FSinAny), SinLen()) == 0 ||
        WSocket_WSAGetLastError() == ws::WSAEWOULDBLOCK) {
        ChangeState(wsConnecting);
        return;
    }
    FLastError = WSocket_WSAGetLastError();
    SocketErrorCode(FLastError, "Connect");
}

// ---------------------------------------------------------------- listen, accept

void TCustomWSocket::Listen() {
    if (!FPortAssigned) {
        SocketErrorCode(ws::WSAEINVAL, "listen: port not assigned");
        return;
    }
    if (!FProtoAssigned) {
        SocketErrorCode(ws::WSAEINVAL, "listen: protocol not assigned");
        return;
    }
    if (!FAddrAssigned) {
        SocketErrorCode(ws::WSAEINVAL, "listen: address not assigned");
        return;
    }
    try {
        if (!FProtoResolved) {
            // Protocol text starting with "raw_" means a raw socket whose protocol number follows;
            // for example, "raw_17" gives SOCK_RAW with protocol 17, and text that is not a number
            // gives 0.
            if (rtl::SameText(rtl::Copy(FProtoStr, 1, 4), "raw_")) {
                FType = SOCK_RAW;
                FProto = rtl::StrToIntDef(rtl::Copy(FProtoStr, 5, 10), 0);
            } else {
                FProto = WSocketResolveProto(FProtoStr);
                // Unlike Connect, any protocol other than UDP listens as a stream socket.
                FType = FProto == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
            }
            FProtoResolved = true;
        }
        if (!FPortResolved) {
            sin.sin_port = WSocket_htons(WSocketResolvePort(FPortStr, FProtoStr));
            FPortNum = WSocket_ntohs(sin.sin_port);
            FPortResolved = true;
        }
        if (!FAddrResolved) resolveAddr();
    } catch (const std::exception& E) {
        RaiseException(std::string("Listen: ") + E.what());
        return;
    }

    DeleteBufferedData();
    FHSocket = WSocket_socket(FSinAny.ss_family, FType, FProto);
    if (FHSocket == ws::INVALID_SOCKET) {
        SocketError("socket");
        return;
    }
    // The error code is read before closesocket can replace it; then the handle is closed and
    // forgotten, and the error is reported.
    auto failAndClose = [this](const std::string& where) {
        const int err = WSocket_WSAGetLastError();
        WSocket_closesocket(FHSocket);
        FHSocket = ws::INVALID_SOCKET;
        SocketErrorCode(err, where);
    };
    const int on = 1;
    // Datagram sockets reuse the address only when ReuseAddr asks for it; stream sockets always
    // try, and a failure is ignored.
    if (FType == SOCK_DGRAM && ReuseAddr) {
        if (WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
            return failAndClose("setsockopt(SO_REUSEADDR)");
    } else if (FType == SOCK_STREAM) {
        // Lets a restarted listener take its port back from connections in TIME_WAIT.
        WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    // Binds to the resolved Addr and Port.
    if (WSocket_bind(FHSocket, reinterpret_cast<sockaddr*>(&FSinAny), SinLen()) != 0) return failAndClose("Bind");
    ChangeState(wsBound);

    if (FType == SOCK_STREAM) {
        // A stream listener waits for clients, which FD_ACCEPT reports; Accept takes each one.
        if (WSocket_listen(FHSocket, ListenBacklog) != 0) {
            SocketError("Listen");
            return;
        }
        ChangeState(wsListening);
    } else if (FType == SOCK_DGRAM || FType == SOCK_RAW) {
        // Joins the multicast group MultiCastAddrStr on the interface of the bound address.
        if (FType == SOCK_DGRAM && MultiCast) {
            ip_mreq mreq{};
            mreq.imr_multiaddr.s_addr = WSocket_inet_addr(MultiCastAddrStr.c_str());
            mreq.imr_interface.s_addr = sin.sin_addr.s_addr;
            if (WSocket_setsockopt(FHSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
                SocketError("setsockopt(IP_ADD_MEMBERSHIP)");
                return;
            }
        }
        if (FType == SOCK_RAW && (ComponentOptions & wsoSIO_RCVALL)) {
            uint32_t optval = 1, returned = 0;
            if (WSocket_WSAIoctl(FHSocket, ws::SIO_RCVALL, &optval, sizeof optval, nullptr, 0, &returned, nullptr,
                                 nullptr) != 0)
                return failAndClose("WSAIoctl(SIO_RCVALL)");
        }
        // Datagram and raw sockets pass through wsListening to wsConnected, so both changes are
        // reported and the socket can send and receive at once.
        ChangeState(wsListening);
        ChangeState(wsConnected);
        TriggerSessionConnectedSpecial(0);
    } else {
        SocketErrorCode(ws::WSAEINVAL, "Listen: unexpected protocol.");
        return;
    }

    // A stream listener only needs accept and close events; datagram and raw sockets carry data,
    // so they also get read and write.
    long mask = ws::FD_ACCEPT | ws::FD_CLOSE;
    if (FType != SOCK_STREAM) mask |= ws::FD_READ | ws::FD_WRITE;
    SelectEvents(mask, "WSAASyncSelect");
}

ws::SOCKET TCustomWSocket::Accept() {
    // Returns a bare handle, which the caller passes to Dup on another component. The client's
    // address is written into this listener's FSinAny.
    if (FState != wsListening) {
        SocketErrorCode(ws::WSAEINVAL, "not a listening socket");
        return ws::INVALID_SOCKET;
    }
    int len = sizeof FSinAny;
    const ws::SOCKET s = WSocket_accept(FHSocket, reinterpret_cast<sockaddr*>(&FSinAny), &len);
    if (s == ws::INVALID_SOCKET) {
        SocketError("Accept");
        return ws::INVALID_SOCKET;
    }
    return s;
}

void TCustomWSocket::Dup(ws::SOCKET NewHSocket) {
    // Takes over an already connected handle, such as one from Accept; 0 and INVALID_SOCKET are
    // refused.
    if (NewHSocket == 0 || NewHSocket == ws::INVALID_SOCKET) {
        SocketErrorCode(ws::WSAEINVAL, "Dup");
        return;
    }
    // A socket still open on this component is closed first, so its events stop.
    if (FHSocket != ws::INVALID_SOCKET && FState != wsClosed) {
        if (WSocket_closesocket(FHSocket) != 0) {
            SocketError("Dup (closesocket)");
            return;
        }
        ChangeState(wsClosed);
    }
    FHSocket = NewHSocket;
    if (!ReadBufferSizes()) return;
    SetLingerOption();
    // Accept events are left out, because this socket carries one connection.
    SelectEvents(ws::FD_READ | ws::FD_WRITE | ws::FD_CLOSE, "WSAAsyncSelect");
    if (FHSocket == ws::INVALID_SOCKET) return;
    DupConnected();
}

void TCustomWSocket::DupConnected() { ChangeState(wsConnected); }

// ---------------------------------------------------------------- close

void TCustomWSocket::InternalClose(bool bShut, uint16_t Error) {
    // With no handle but a state other than closed, the state is only marked closed and the
    // defaults are restored.
    if (FHSocket == ws::INVALID_SOCKET) {
        if (FState != wsClosed) {
            ChangeState(wsClosed);
            AssignDefaultValue();
        }
        return;
    }
    if (FState == wsClosed) return;

    // Bytes the caller handed to Send leave before the connection goes.
    if (bShut && !bAllSent && FState == wsConnected && !Destroying()) {
        Flush();
        // Flush may have lost the connection, and the close may already have happened through
        // another path.
        if (FHSocket == ws::INVALID_SOCKET || FState == wsClosed) return;
    }
    // Shuts the write side after the flush, so the peer sees the end of the stream behind the last
    // byte.
    if (bShut) Shutdown(SHUT_WR);

    if (FHSocket != ws::INVALID_SOCKET) {
        // On a non-blocking socket closesocket can fail with WSAEWOULDBLOCK; it is retried with
        // messages pumped in between. Any other error forgets the handle and is reported, unless
        // the library is no longer initialised.
        while (WSocket_closesocket(FHSocket) != 0) {
            FLastError = WSocket_WSAGetLastError();
            if (FLastError != ws::WSAEWOULDBLOCK) {
                FHSocket = ws::INVALID_SOCKET;
                if (FLastError != ws::WSANOTINITIALISED) SocketError("Disconnect (closesocket)");
                return;
            }
            MessagePump();
        }
        FHSocket = ws::INVALID_SOCKET;
    }
    ChangeState(wsClosed);
    // OnSessionClosed runs once, never during destruction, and gets the code passed in: 0 from
    // Close, or the code Abort was given.
    if (!Destroying() && !FCloseInvoked) {
        FCloseInvoked = true;
        TriggerSessionClosed(Error);
    }
    try {
        // The defaults clear Addr and Port, so they must be set again before reconnecting.
        AssignDefaultValue();
    } catch (...) {
    }
}

void TCustomWSocket::Close() { InternalClose(true, 0); }

void TCustomWSocket::InternalAbort(uint16_t ErrCode) {
    // Abort drops the lookup and the queue, and closes without a flush or shutdown; on a connected
    // TCP socket the linger setting is first put back to off.
    CancelDnsLookup();
    DeleteBufferedData();
    if (FHSocket != ws::INVALID_SOCKET && FState == wsConnected && FProto == IPPROTO_TCP) {
        LingerOnOff = wsLingerOff;
        SetLingerOption();
    }
    InternalClose(false, ErrCode);
}

void TCustomWSocket::Abort() { InternalAbort(0); }

// The close runs later from WndProc, after the current handler has returned.
void TCustomWSocket::CloseDelayed() { win::PostMessage(FWindowHandle, WM_CLOSE_DELAYED, 0, 0); }

void TCustomWSocket::Release() { win::PostMessage(FWindowHandle, WM_WSOCKET_RELEASE, 0, 0); }

void TCustomWSocket::Shutdown(int How) {
    if (CheckLogOptions(loWsockInfo))
        DebugLog(loWsockInfo, IntToStr(FHSocket) + " " + IntToStr(How) + " TCustomWSocket.Shutdown " + addrText());
    if (FHSocket != ws::INVALID_SOCKET) WSocket_shutdown(FHSocket, How);
}

void TCustomWSocket::Pause() {
    // Events stop at their source, and WMASyncSelect also drops any already posted; Resume
    // registers the stored mask again.
    FPaused = true;
    if (FHSocket != ws::INVALID_SOCKET) WSocket_WSAAsyncSelect(FHSocket, FWindowHandle, 0, 0);
}

void TCustomWSocket::Resume() {
    FPaused = false;
    if (FHSocket != ws::INVALID_SOCKET) WSocket_WSAAsyncSelect(FHSocket, FWindowHandle, WM_ASYNCSELECT, FSelectEvent);
}

void TCustomWSocket::Flush() {
    // Blocks until the queue is empty, the socket is gone or FlushTimeout runs out; for example,
    // 60 gives a limit of 60000 ms, and each wait gets only the time left.
    const uint32_t start = win::GetTickCount();
    const int64_t limit = static_cast<int64_t>(FlushTimeout) * 1000;
    while (FHSocket != ws::INVALID_SOCKET) {
        TryToSend();
        if (bAllSent || FHSocket == ws::INVALID_SOCKET) break;
        const int64_t left = limit - win::TicksSince(start);
        if (left <= 0) break;
        // The platform tells when there is room again; sleep until then.
        win::WaitForEvent(left);
    }
}

void TCustomWSocket::WaitForClose() {
    // Until the socket closes, pending data is delivered, and a zero-length recv probes for an
    // error that ends the wait; between passes it waits up to 1000 ms for an event.
    while (FHSocket != ws::INVALID_SOCKET && FState != wsClosed) {
        if (GetRcvdCount() > 0) TriggerDataAvailable(0);
        char probe;
        if (FHSocket != ws::INVALID_SOCKET && DoRecv(&probe, 0, 0) < 0 && FLastError != ws::WSAEWOULDBLOCK) break;
        if (FHSocket == ws::INVALID_SOCKET || FState == wsClosed) break;
        win::WaitForEvent(1000);
    }
}

// ---------------------------------------------------------------- look-ups

void TCustomWSocket::startLookup(bool reverse, const std::string& what) {
    // The handle stays 0 until the request returns, so a reply handled before then is kept as an
    // early reply and replayed below. Clearing FDnsEarlyReply here also discards a reply that came
    // in after a cancel.
    FDnsLookupHandle = 0;
    FDnsEarlyReply = false;
    const ws::HANDLE h =
        reverse ? WSocket_WSAAsyncGetHostByAddr(FWindowHandle, WM_ASYNCGETHOSTBYADDR, WSocket_inet_addr(what.c_str()),
                                                &FDnsLookupBuffer)
                : WSocket_WSAAsyncGetHostByName(FWindowHandle, WM_ASYNCGETHOSTBYNAME, what.c_str(), &FDnsLookupBuffer);
    if (h == 0) {
        RaiseException(what + (reverse ? ": can't start reverse DNS lookup - " : ": can't start DNS lookup - ") +
                       GetWinsockErr(WSocket_WSAGetLastError()));
        return;
    }
    FDnsLookupHandle = h;
    if (FDnsEarlyReply) handleLookupReply(FDnsEarlyMsg, FDnsEarlyLParam);
}

void TCustomWSocket::DnsLookup(const std::string& HostName) {
    // With OnError assigned, both it and OnDnsLookupDone run; otherwise the exception leaves
    // before OnDnsLookupDone.
    if (HostName.empty()) {
        RaiseException("DNS lookup: invalid host name.");
        TriggerDNSLookupDone(ws::WSAEINVAL);
        return;
    }
    // The earlier lookup is cancelled first, which reports it done with WSAEINTR.
    if (FDnsLookupHandle) CancelDnsLookup();
    FDnsResult.clear();
    FDnsResultList.Clear();
    std::string name = rtl::Trim(HostName);
    // An IPv6 address as host fields and URLs write it: in brackets.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    std::string literal;
    sockaddr_storage six{};
    if (WSocketIsDottedIP(name)) {
        const uint32_t a = WSocket_inet_addr(name.c_str());
        if (a != INADDR_NONE || name == "255.255.255.255") literal = dotted(a);
    } else if (WSocketParseIPv6(name, reinterpret_cast<sockaddr_in6&>(six))) {
        literal = WSocketAddrText(six);
    }
    if (!literal.empty()) {
        FDnsResult = literal;
        FDnsResultList.Add(FDnsResult);
        TriggerDNSLookupDone(0);
        return;
    }
    if (!FWindowHandle) throw ESocketException("DNS Lookup: Window not assigned");
    // The request uses HostName as given, not the trimmed name.
    startLookup(false, HostName);
}

void TCustomWSocket::ReverseDnsLookup(const std::string& HostAddr) {
    // Names longer than 256 characters are refused, as are empty ones.
    if (HostAddr.empty() || HostAddr.size() > 256) {
        RaiseException("Reverse DNS Lookup: Invalid host name.");
        TriggerDNSLookupDone(ws::WSAEINVAL);
        return;
    }
    if (FDnsLookupHandle) CancelDnsLookup();
    FDnsResult.clear();
    FDnsResultList.Clear();
    if (!FWindowHandle) throw ESocketException("Reverse DNS Lookup: Window not assigned");
    startLookup(true, HostAddr);
}

void TCustomWSocket::ReverseDnsLookupSync(const std::string& HostAddr) {
    // A blocking IPv4-only look-up (4 bytes, AF_INET). The list gets the host name first, then its
    // aliases up to kMaxDnsResults; on failure OnDnsLookupDone gets the library's error code.
    if (HostAddr.empty() || HostAddr.size() > 256) {
        RaiseException("Reverse DNS Lookup: Invalid host name.");
        TriggerDNSLookupDone(ws::WSAEINVAL);
        return;
    }
    FDnsResult.clear();
    FDnsResultList.Clear();
    const uint32_t a = WSocket_inet_addr(HostAddr.c_str());
    const ws::THostEntry* e = WSocket_gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET);
    if (!e) {
        TriggerDNSLookupDone(static_cast<uint16_t>(WSocket_WSAGetLastError()));
        return;
    }
    FDnsResult = e->h_name;
    FDnsResultList.Add(e->h_name);
    for (const auto& alias : e->h_aliases) {
        if (FDnsResultList.Count() >= kMaxDnsResults) break;
        FDnsResultList.Add(alias);
    }
    TriggerDNSLookupDone(0);
}

void TCustomWSocket::CancelDnsLookup() {
    if (!FDnsLookupHandle) return;
    // The handle is cleared before the cancel, so a reply that still arrives is kept only as an
    // early reply, which the next startLookup discards.
    const ws::HANDLE h = FDnsLookupHandle;
    FDnsLookupHandle = 0;
    if (WSocket_WSACancelAsyncRequest(h) != 0) {
        SocketError("WSACancelAsyncRequest");
        return;
    }
    // Reports the cancelled lookup as done with WSAEINTR, except during destruction.
    if (!Destroying()) TriggerDNSLookupDone(ws::WSAEINTR);
}

void TCustomWSocket::WMAsyncGetHostByName(win::TMessage& msg) { handleLookupReply(msg.Msg, msg.LParam); }

void TCustomWSocket::WMAsyncGetHostByAddr(win::TMessage& msg) { handleLookupReply(msg.Msg, msg.LParam); }

void TCustomWSocket::handleLookupReply(win::UINT msg, win::LPARAM lparam) {
    if (FDnsLookupHandle == 0) {
        // The answer came before its handle was stored: keep it for then.
        FDnsEarlyReply = true;
        FDnsEarlyMsg = msg;
        FDnsEarlyLParam = lparam;
        return;
    }
    FDnsLookupHandle = 0;
    FDnsEarlyReply = false;
    // The look-up error sits in the high word of LParam; on error the result list stays empty.
    const auto err = static_cast<uint16_t>(ws::WSAGETSELECTERROR(lparam));
    if (err == 0) {
        if (msg == WM_ASYNCGETHOSTBYNAME) {
            // A name lookup lists IPv4 addresses first and then IPv6 ones, with kMaxDnsResults
            // entries in all.
            for (uint32_t a : FDnsLookupBuffer.h_addr_list) {
                if (FDnsResultList.Count() >= kMaxDnsResults) break;
                FDnsResultList.Add(dotted(a));
            }
            // IPv6 addresses after the IPv4 ones: a name that has both is
            // reached over IPv4 as before.
            for (const sockaddr_in6& a : FDnsLookupBuffer.h_addr6_list) {
                if (FDnsResultList.Count() >= kMaxDnsResults) break;
                sockaddr_storage any{};
                std::memcpy(&any, &a, sizeof a);
                FDnsResultList.Add(WSocketAddrText(any));
            }
        } else {
            // A reverse lookup lists the host name first, then its aliases.
            FDnsResultList.Add(FDnsLookupBuffer.h_name);
            for (const auto& alias : FDnsLookupBuffer.h_aliases) {
                if (FDnsResultList.Count() >= kMaxDnsResults) break;
                FDnsResultList.Add(alias);
            }
        }
        // FDnsResult is the first entry: for a name, its first IPv4 address when it has one.
        if (FDnsResultList.Count() > 0) FDnsResult = FDnsResultList[0];
    }
    TriggerDNSLookupDone(err);
}

// ---------------------------------------------------------------- send queue

int TCustomWSocket::Send(const void* Data, int Len) {
    // Allowed only once connected, plain or through a proxy. A Len of 0 or less queues nothing and
    // returns 0. Otherwise the return is the number of bytes queued, not the number sent.
    if (FState != wsConnected && FState != wsSocksConnected) {
        SocketErrorCode(ws::WSAENOTCONN, "Send");
        return -1;
    }
    bAllSent = false;
    if (Len > 0) PutDataInSendBuffer(Data, Len);
    else Len = 0;
    TryToSend();
    // When everything left at once, a write event is posted, so OnDataSent fires from the message
    // loop rather than inside Send.
    if (bAllSent && FHSocket != ws::INVALID_SOCKET)
        ws::WSAPostSelectEvent(FHSocket, FWindowHandle, WM_ASYNCSELECT, ws::WSAMAKESELECTREPLY(ws::FD_WRITE, 0));
    return Len;
}

int TCustomWSocket::SendStr(const std::string& Str) {
    // An empty string returns 0 before Send, without the connection check.
    if (Str.empty()) return 0;
    return Send(Str.data(), static_cast<int>(Str.size()));
}

void TCustomWSocket::PutStringInSendBuffer(const std::string& Str) {
    PutDataInSendBuffer(Str.data(), static_cast<int>(Str.size()));
}

void TCustomWSocket::PutDataInSendBuffer(const void* Data, int Len) {
    if (!Data || Len <= 0) return;
    std::lock_guard<std::recursive_mutex> g(sendLock());
    // Data is split across TBuffer blocks of FBufSize bytes. For example, with FBufSize 1514, the
    // last block holding 1500 bytes and Len 3000: 14 bytes fill the last block, then a new block
    // takes 1514 and another takes 1472.
    if (FBufList.empty()) FBufList.push_back(std::make_unique<TBuffer>(FBufSize));
    FQueuedByteCount += Len;
    auto* p = static_cast<const uint8_t*>(Data);
    int done = FBufList.back()->Write(p, Len);
    while (done < Len) {
        FBufList.push_back(std::make_unique<TBuffer>(FBufSize));
        done += FBufList.back()->Write(p + done, Len - done);
    }
    bAllSent = false;
}

void TCustomWSocket::TryToSend() {
    std::lock_guard<std::recursive_mutex> g(sendLock());
    // With no socket or no queue there is nothing to wait for, so everything counts as sent.
    if (FHSocket == ws::INVALID_SOCKET || FBufList.empty()) {
        bAllSent = true;
        return;
    }
    while (true) {
        int len = 0;
        const uint8_t* data = FBufList.front()->Peek(len);
        if (len <= 0) {
            // An emptied front block is dropped while others wait behind it; the last block stays
            // for reuse.
            if (FBufList.size() > 1) {
                FBufList.pop_front();
                continue;
            }
            bAllSent = true;
            return;
        }
        const int count = RealSend(data, len);
        // Nothing was sent, so the rest waits, as after a partial send.
        if (count == 0) return;
        if (count > 0) {
            FQueuedByteCount = std::max<int64_t>(0, FQueuedByteCount - count);
            FBufList.front()->Remove(count);
            if (count < len) return;  // the rest waits for FD_WRITE
            continue;
        }
        const int err = WSocket_WSAGetLastError();
        // These errors mean the connection is gone. FCloseInvoked is set before Close, so
        // InternalClose does not report the close with 0, and OnSessionClosed is then called once,
        // with the real error.
        if (err == ws::WSAECONNRESET || err == ws::WSAENOTSOCK || err == ws::WSAENOTCONN || err == ws::WSAEINVAL ||
            err == ws::WSAECONNABORTED) {
            if (CheckLogOptions(loWsockErr))
                DebugLog(loWsockErr, Name + " Winsock Send failed - " + GetWinsockErr(err));
            // Nothing queued can reach the peer any more.
            DeleteBufferedData();
            bAllSent = true;
            FCloseInvoked = true;
            Close();
            TriggerSessionClosed(static_cast<uint16_t>(err));
            return;
        }
        // The kernel buffer is full; the next FD_WRITE resumes the send.
        if (err == ws::WSAEWOULDBLOCK) return;
        SocketErrorCode(err, "TryToSend failed");
        return;
    }
}

int TCustomWSocket::RealSend(const void* Data, int Len) {
    // Datagram sockets send each block to FSinAny; OnSendData gets the count of bytes the kernel
    // took.
    const int n = FType == SOCK_DGRAM ? WSocket_sendto(FHSocket, Data, Len, FSendFlags,
                                                       reinterpret_cast<const sockaddr*>(&FSinAny), SinLen())
                                      : WSocket_send(FHSocket, Data, Len, FSendFlags);
    if (n > 0 && OnSendData) OnSendData(this, n);
    return n;
}

int TCustomWSocket::SendTo(const sockaddr_in& Dest, const void* Data, int Len) {
    // Sends straight away, bypassing the queue. For datagram sockets with an empty queue a write
    // event is posted, so OnDataSent follows.
    const int n = WSocket_sendto(FHSocket, Data, Len, FSendFlags, reinterpret_cast<const sockaddr*>(&Dest), sizeof Dest);
    if (n > 0 && OnSendData) OnSendData(this, n);
    if (FType == SOCK_DGRAM && FBufList.empty() && FHSocket != ws::INVALID_SOCKET)
        ws::WSAPostSelectEvent(FHSocket, FWindowHandle, WM_ASYNCSELECT, ws::WSAMAKESELECTREPLY(ws::FD_WRITE, 0));
    return n;
}

void TCustomWSocket::DeleteBufferedData() {
    // Takes the send lock, so a drain in progress never sees a half-cleared queue.
    std::lock_guard<std::recursive_mutex> g(sendLock());
    FBufList.clear();
    FQueuedByteCount = 0;
}

// ---------------------------------------------------------------- receive

int TCustomWSocket::DoRecv(void* Buffer, int BufferSize, int Flags) {
    // Counts every attempt, failed ones too; ASyncReceive uses the count to see whether a handler
    // read.
    ++FRecvCalls;
    return WSocket_recv(FHSocket, Buffer, BufferSize, Flags);
}

int TCustomWSocket::DoRecvFrom(void* Buffer, int BufferSize, int Flags, sockaddr_in& From, int& FromLen) {
    ++FRecvCalls;
    return WSocket_recvfrom(FHSocket, Buffer, BufferSize, Flags, reinterpret_cast<sockaddr*>(&From), &FromLen);
}

int TCustomWSocket::Receive(void* Buffer, int BufferSize) {
    const int n = DoRecv(Buffer, BufferSize, 0);
    // A failure leaves its code in FLastError, WSAEWOULDBLOCK when nothing waits; bytes read are
    // added to FReadCount.
    if (n < 0) FLastError = WSocket_WSAGetLastError();
    else FReadCount += n;
    return n;
}

int TCustomWSocket::PeekData(void* Buffer, int BufferSize) {
    const int n = DoRecv(Buffer, BufferSize, MSG_PEEK);
    // Peeked bytes stay in the socket and are not added to FReadCount.
    if (n < 0) FLastError = WSocket_WSAGetLastError();
    return n;
}

int TCustomWSocket::ReceiveFrom(void* Buffer, int BufferSize, sockaddr_in& From, int& FromLen) {
    const int n = DoRecvFrom(Buffer, BufferSize, 0, From, FromLen);
    if (n < 0) FLastError = WSocket_WSAGetLastError();
    else FReadCount += n;
    return n;
}

std::string TCustomWSocket::ReceiveStr() {
    // Reads what FIONREAD reports, or kReceiveStrDefault bytes when it reports 0; on an error, or
    // when nothing is read, the result is empty.
    int count = GetRcvdCount();
    if (count < 0) return {};
    if (count == 0) count = kReceiveStrDefault;
    std::string s(static_cast<size_t>(count), '\0');
    const int n = Receive(s.data(), count);
    if (n <= 0) return {};
    s.resize(static_cast<size_t>(n));
    return s;
}

int TCustomWSocket::GetRcvdCount() {
    ws::u_long count = 0;
    if (WSocket_ioctlsocket(FHSocket, ws::FIONREAD_, &count) == ws::SOCKET_ERROR) {
        // Returns -1 after the error is reported.
        SocketError("ioctlSocket");
        return -1;
    }
    return static_cast<int>(count);
}

// ---------------------------------------------------------------- pumps

void TCustomWSocket::MessagePump() {
    // A MultiThreaded socket pumps with its own ProcessMessage loop; otherwise the platform's
    // routine is used.
    if (MultiThreaded) ProcessMessages();
    else win::ProcessMessages();
}

bool TCustomWSocket::ProcessMessage() { return win::ProcessMessage(); }

void TCustomWSocket::ProcessMessages() {
    while (ProcessMessage()) {
    }
}

void TCustomWSocket::MessageLoop() { win::MessageLoop(); }

void TCustomWSocket::ThreadDetach() {
    // Only the owning thread may detach. The socket's events stop and the window is freed, so
    // nothing is delivered until ThreadAttach, from the new thread, makes a new window and
    // registers the stored mask again.
    if (std::this_thread::get_id() != FThreadId) throw ESocketException("Cannot detach from other thread");
    if (FHSocket != ws::INVALID_SOCKET) WSocket_WSAAsyncSelect(FHSocket, FWindowHandle, 0, 0);
    DeallocateSocketHWnd();
    FDetached = true;
}

void TCustomWSocket::ThreadAttach() {
    if (!FDetached) throw ESocketException("Cannot attach when not detached");
    AllocateSocketHWnd();
    FThreadId = std::this_thread::get_id();
    FDetached = false;
    if (FHSocket != ws::INVALID_SOCKET && FSelectEvent)
        WSocket_WSAAsyncSelect(FHSocket, FWindowHandle, WM_ASYNCSELECT, FSelectEvent);
}

// A zero timeval means the timer is not set; TimerCmp only tests equality, and IsEqual selects
// between == and !=.
bool TCustomWSocket::TimerIsSet(const timeval& tvp) { return tvp.tv_sec != 0 || tvp.tv_usec != 0; }

void TCustomWSocket::TimerClear(timeval& tvp) { tvp.tv_sec = tvp.tv_usec = 0; }

bool TCustomWSocket::TimerCmp(const timeval& tvp, const timeval& uvp, bool IsEqual) {
    const bool eq = tvp.tv_sec == uvp.tv_sec && tvp.tv_usec == uvp.tv_usec;
    return IsEqual ? eq : !eq;
}

}  // namespace net
