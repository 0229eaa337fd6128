#include "mail/lineproto.h"

#include <poll.h>

#include <algorithm>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/scope.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/pump.h"

namespace mail {

namespace {

constexpr win::UINT WM_LINE_REQUEST_DONE = win::WM_USER + 1;
constexpr int kReadChunk = 65536;
constexpr int64_t kWakeMs = 1000;  // the wait looks at the clock at least this often
constexpr uintptr_t kWakeTimerId = 1;
// Turns of the loop a wait that is about to give up spends reading what has
// come already (a read takes at most kReadChunk).
constexpr int kMaxDeferrals = 256;

// A line as it may be shown in an error text: short, control bytes escaped.
std::string shownLine(const std::string& Line) {
    std::string out;
    for (char c : Line.substr(0, 60)) {
        const auto u = static_cast<unsigned char>(c);
        out += u < 0x20 || u == 0x7F ? rtl::Format("\\x%.2X", u) : std::string(1, c);
    }
    return Line.size() > 60 ? out + "..." : out;
}

}  // namespace

TLineProtoClient::TLineProtoClient(rtl::TComponent* owner) : rtl::TComponent(owner) {
    FWindowHandle = win::AllocateHWnd([this](win::TMessage& m) { WndProc(m); });
}

TLineProtoClient::~TLineProtoClient() {
    BeginDestroy();
    win::DeallocateHWnd(FWindowHandle);
}

void TLineProtoClient::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
    if (Operation == rtl::opRemove && AComponent == FWSocket) FWSocket = nullptr;
}

void TLineProtoClient::InstallSocket(net::TWSocket* Socket) {
    delete FWSocket;
    FWSocket = Socket;
    FWSocket->FreeNotification(this);
    FWSocket->OnSessionClosed = [this](rtl::TObject*, uint16_t e) {
        if (!Destroying()) WSocketSessionClosed(e);
    };
}

void TLineProtoClient::WndProc(win::TMessage& MsgRec) {
    // The request travels with its end: another may have started since.
    if (MsgRec.Msg == WM_LINE_REQUEST_DONE)
        ReportRequestDone(static_cast<int>(MsgRec.WParam), static_cast<uint16_t>(MsgRec.LParam));
}

void TLineProtoClient::SetLineState(TLineState NewState) {
    if (FLineState == NewState) return;
    FLineState = NewState;
    TriggerStateChange();
}

void TLineProtoClient::CheckReady(const char* What) const {
    if (!NoRequestRunning() || FReadingFirst) RaiseError(std::string(What) + " component not ready");
}

// ---------------------------------------------------------------- receive

bool TLineProtoClient::NextLine(std::string& Line) {
    // A long line comes in many reads: only its new bytes are searched.
    const size_t lf = FRcvBuf.find('\n', std::max(FRcvPos, FScanPos));
    if (lf == std::string::npos) {
        FScanPos = FRcvBuf.size();
        return false;
    }
    size_t end = lf;
    if (end > FRcvPos && FRcvBuf[end - 1] == '\r') --end;
    Line.assign(FRcvBuf, FRcvPos, end - FRcvPos);
    FRcvPos = lf + 1;
    return true;
}

void TLineProtoClient::WSocketDataAvailable() {
    char buf[kReadChunk];
    const int n = FWSocket->Receive(buf, sizeof buf);
    if (n <= 0) return;
    FLastActivity = win::GetTickCount();  // silence is counted between bytes, not between lines
    FAnswerBytes += n;
    FSessionBytes += n;
    FRcvBuf.append(buf, static_cast<size_t>(n));
    if (!readLines()) return;
    FRcvBuf.erase(0, FRcvPos);
    FScanPos = FScanPos > FRcvPos ? FScanPos - FRcvPos : 0;
    FRcvPos = 0;
    if (FRcvBuf.size() > kMaxLineLength) ProtocolError("Line too long");
}

bool TLineProtoClient::readLines() {
    const uint64_t session = FSession;
    std::string line;
    while (session == FSession && NextLine(line)) {
        if (line.size() > kMaxLineLength) {
            ProtocolError("Line too long");
            return false;
        }
        const size_t cap = AnswerLineCap();
        if (cap > 0 && ++FAnswerLines > cap) {
            ProtocolError(rtl::Format("More than %d lines in one answer", int(cap)));
            return false;
        }
        FLastResponse.swap(line);  // the next line is read into the old one's room
        TriggerResponse(FLastResponse);
        if (session != FSession) break;
        ProcessLine();
    }
    return session == FSession;  // else the buffer belonged to a batch that was dropped
}

void TLineProtoClient::ReadLinesStanding() {
    // Only while no command waits: read now, they are what they would be
    // had they come after this point, a farewell or lines out of step.
    if (NoRequestRunning() && FConnected) readLines();
}

void TLineProtoClient::ProcessLine() {
    switch (FLineState) {
        case lineWaitingBanner: HandleBanner(); break;
        case lineWaitingResponse: HandleReply(); break;
        default: HandleUnsolicited();
    }
}

void TLineProtoClient::HandleUnsolicited() {
    // An idle logout is one line and then the close: the line is held until
    // the close shows it was one.
    if (FFarewell.empty() && FarewellLine(FLastResponse)) {
        FFarewell = FLastResponse;
        TriggerDisplay("< " + FFarewell);
        return;
    }
    FOutOfStep = true;
    const std::string held = FFarewell.empty() ? std::string() : "\"" + shownLine(FFarewell) + "\", then ";
    ProtocolError("Unexpected data from the server while no command was waiting: " + held + "\"" +
                  shownLine(FLastResponse) + "\"");
}

void TLineProtoClient::NoteClose() {
    if (!FFarewell.empty()) FFarewellDone = std::move(FFarewell);
    FFarewell.clear();
}

void TLineProtoClient::BeginConnection() {
    FFarewell.clear();
    FFarewellDone.clear();
    FSessionBytes = 0;
    FSessionWaitMs = 0;
    if (FWaitDepth > 0) FWaitStart = win::GetTickCount();
}

int64_t TLineProtoClient::connectionWaitMs() const {
    return FSessionWaitMs + (FWaitDepth > 0 ? static_cast<int64_t>(win::TicksSince(FWaitStart)) : 0);
}

void TLineProtoClient::DropPendingInput() {
    ++FSession;
    FAwaited.clear();
    FRcvBuf.clear();
    FRcvPos = 0;
    FScanPos = 0;
    FFarewell.clear();
}

void TLineProtoClient::NoteActivity() {
    FLastActivity = win::GetTickCount();
    beginAnswer();
}

void TLineProtoClient::beginAnswer() {
    FAnswerStart = win::GetTickCount();
    FAnswerBytes = 0;
    FAnswerExpect = 0;
    FAnswerLines = 0;
}

bool TLineProtoClient::InputPending() const {
    return FRcvPos < FRcvBuf.size() || (FWSocket->State() == net::wsConnected && FWSocket->RcvdCount() > 0);
}

bool TLineProtoClient::BytesWaiting() const {
    if (!FWSocket || FWSocket->State() != net::wsConnected) return false;
    if (FWSocket->RcvdCount() > 0) return true;  // a TLS socket's clear bytes among them
    pollfd p{static_cast<int>(FWSocket->HSocket()), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// ---------------------------------------------------------------- commands

bool TLineProtoClient::UnsafeCommandText(const std::string& Cmd) {
    return Cmd.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

void TLineProtoClient::SendCommand(const std::string& Cmd) { sendFirst(Cmd, 0); }

void TLineProtoClient::refuseUnsafe(const std::string& Cmd) {
    // A line break or NUL inside an argument would end the command early
    // and make the rest a command of its own.
    if (!UnsafeCommandText(Cmd)) return;
    const size_t blank = Cmd.find(' ');
    const std::string word = Cmd.substr(0, std::min(blank, Cmd.find_first_of(std::string("\r\n\0", 3))));
    RaiseError(RecordFailure("Command refused: " + word + " argument holds a line break or NUL byte"));
}

void TLineProtoClient::sendFirst(const std::string& Cmd, int Tag) {
    refuseUnsafe(Cmd);
    // Judged once: bytes that come after this are read as the command's
    // answer, as they would be had they crossed it on the way.
    if (!EarlyAnswersAllowed() && FConnected && (InputPending() || !FFarewell.empty())) {
        const bool read = [this] {
            const rtl::TFlagScope reading(FReadingFirst);
            return ReadStandingInput();
        }();
        // Lines read meanwhile that were no farewell ended the session.
        if (FOutOfStep && !FConnected) RaiseError(FErrorMessage);
        if (!FConnected)
            RaiseError(RecordFailure(
                FFarewellDone.empty()
                    ? std::string("The connection was closed before the command was sent")
                    : "The server ended the session before the command was sent: \"" + shownLine(FFarewellDone) + "\""));
        // Once what stood was read, bytes that came since crossed the command.
        if ((read ? !StandingPart().empty() : InputPending()) || !FFarewell.empty()) {
            // The refusal below ends the request; the connection goes now. A
            // line held as a farewell that no close followed was out of step too.
            FOutOfStep = true;
            const std::string held = FFarewell.empty() ? std::string() : ": \"" + shownLine(FFarewell) + "\"";
            const std::string text = RecordFailure("Unexpected data from the server before the command was sent" + held);
            DropConnection();
            RaiseError(text);
        }
    }
    FAwaited.assign(1, Tag);
    FRequestDoneFlag = false;
    SetLineState(lineWaitingResponse);
    beginAnswer();
    writeCommand(Cmd);
}

void TLineProtoClient::SendPipelined(const std::string& Cmd, int Tag) {
    if (FAwaited.empty() || FLineState != lineWaitingResponse) return sendFirst(Cmd, Tag);
    refuseUnsafe(Cmd);
    // Bytes standing unread now belong to the answers awaited.
    if (FAwaited.size() >= FPipelineDepth)
        RaiseError(RecordFailure(rtl::Format("Program error: more than %d answers awaited", int(FPipelineDepth))));
    FAwaited.push_back(Tag);
    writeCommand(Cmd);
}

bool TLineProtoClient::NextAnswer() {
    if (!FAwaited.empty()) FAwaited.pop_front();
    beginAnswer();
    return !FAwaited.empty();
}

void TLineProtoClient::writeCommand(const std::string& Cmd) {
    ++FCommandsWritten;
    TriggerCommand(Cmd);
    TriggerDisplay("> " + Cmd);
    if (FBurst > 0) FBurstOut.append(Cmd).append("\r\n");
    else if (FWSocket->State() == net::wsConnected) FWSocket->SendStr(Cmd + "\r\n");
}

TLineProtoClient::TBurst::~TBurst() {
    if (--c_.FBurst > 0) return;
    const std::string out = std::move(c_.FBurstOut);
    c_.FBurstOut.clear();
    if (!out.empty() && c_.FWSocket->State() == net::wsConnected) c_.FWSocket->SendStr(out);
}

// ---------------------------------------------------------------- failures

void TLineProtoClient::DropConnection() {
    // The close below belongs to this failure and must not end the request.
    FRequestDoneFlag = true;
    DropPendingInput();
    ConnectionDropped();
    if (FWSocket->State() != net::wsClosed) FWSocket->Abort();
    FConnected = false;
    FNextRequest = nullptr;
    FFctSet = 0;
}

void TLineProtoClient::FailAndAbort(int Code) {
    const bool running = !NoRequestRunning() || FNextRequest;
    DropConnection();
    if (!running) return;
    FRequestDoneFlag = false;
    TriggerRequestDone(static_cast<uint16_t>(Code));
}

std::string TLineProtoClient::RecordFailure(const std::string& Why) {
    const std::string text = FailureText(Why);
    FErrorMessage = FLastResponse = text;
    FStatusCode = FRequestResult = LINE_PROTOCOL_ERROR;
    TriggerDisplay("! " + text);
    return text;
}

void TLineProtoClient::ProtocolError(const std::string& Why) {
    RecordFailure(Why);
    FailAndAbort(LINE_PROTOCOL_ERROR);
}

void TLineProtoClient::Abort() {
    DropPendingInput();
    SetLineState(lineAbort);
    FWSocket->CancelDnsLookup();
    FWSocket->Abort();
    SetLineState(lineReady);
}

// ---------------------------------------------------------------- ending and chains

void TLineProtoClient::TriggerRequestDone(uint16_t Error) {
    if (FRequestDoneFlag) return;
    FRequestDoneFlag = true;
    FAwaited.clear();
    if (FNextRequest) {
        if (FLineState != lineAbort) SetLineState(lineInternalReady);
        const auto next = FNextRequest;
        next();
        return;
    }
    SetLineState(lineReady);
    FHighLevelFlag = false;
    FDoneCode = Error;
    win::PostMessage(FWindowHandle, WM_LINE_REQUEST_DONE, static_cast<win::WPARAM>(RequestTypeCode()),
                     static_cast<win::LPARAM>(Error));
}

void TLineProtoClient::BeginChain(uint32_t Fcts) {
    FRequestResult = 0;
    FHighLevelResult = 0;
    FFctSet = Fcts;
    FHighLevelFlag = true;
    FLastResponse.clear();
    FErrorMessage.clear();
}

bool TLineProtoClient::RunNextStep(const TChainStep* Table, size_t Count) {
    for (size_t i = 0; i < Count; ++i) {
        const TChainStep& step = Table[i];
        if (!(FFctSet & (1u << step.fct))) continue;
        FFctSet &= ~(1u << step.fct);
        ChainStepStarting(step.fct);
        try {
            step.run();
        } catch (const std::exception& E) {
            // A step refused before anything went out ends the chain here,
            // with the refusal's text when it set one.
            FHighLevelResult = FRequestResult = LINE_PROTOCOL_ERROR;
            if (FErrorMessage.empty())
                FErrorMessage = FailureText(std::string("Internal client error ") + rtl::ExceptionClassName(E) +
                                            ": \"" + E.what() + "\"");
            FNextRequest = nullptr;
            FFctSet = 0;
            FRequestDoneFlag = false;
            TriggerRequestDone(LINE_PROTOCOL_ERROR);
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- blocking wait

std::string TLineProtoClient::answerLimitBroken(int64_t Elapsed, int64_t GraceMs) const {
    const TAnswerLimits& l = AnswerLimits;
    const int64_t grace = GraceMs;
    if (l.MinBytesPerSec <= 0 || Elapsed <= grace) return {};
    // Bytes trickled one at a time keep the silence short but never make an
    // answer: the average since the grace ended must hold, and so must the
    // whole answer's deadline.
    const double owed = l.MinBytesPerSec * static_cast<double>(Elapsed - grace) / 1000.0;
    if (static_cast<double>(FAnswerBytes) < owed)
        return rtl::Format("Too slow: %s bytes of the answer in %d seconds, at least %g bytes a second are needed",
                           rtl::IntToStr(FAnswerBytes).c_str(), int(Elapsed / 1000), l.MinBytesPerSec);
    if (FAnswerExpect == 0 && l.ReplyTimeouts > 0 && Elapsed > grace * l.ReplyTimeouts)
        return rtl::Format("Too slow: the reply did not end within %d seconds", int(grace * l.ReplyTimeouts / 1000));
    const double deadline = static_cast<double>(grace) +
                            static_cast<double>(FAnswerExpect + l.SlackBytes) * 1000.0 / l.MinBytesPerSec;
    if (static_cast<double>(Elapsed) > deadline)
        return rtl::Format("Too slow: the answer did not end within %d seconds", int(deadline / 1000));
    return {};
}

std::string TLineProtoClient::connectionFloorBroken(int64_t GraceMs) const {
    const double floor = AnswerLimits.SessionMinBytesPerSec;
    const int64_t waited = connectionWaitMs();
    if (floor <= 0 || waited <= GraceMs) return {};
    if (static_cast<double>(FSessionBytes) >= floor * static_cast<double>(waited - GraceMs) / 1000.0) return {};
    return rtl::Format("Too slow: %s bytes from the server in %d seconds of waiting, at least %g bytes a second "
                       "on average are needed",
                       rtl::IntToStr(FSessionBytes).c_str(), int(waited / 1000), floor);
}

bool TLineProtoClient::WaitRequestMs(int64_t TimeoutMs) {
    FLastActivity = win::GetTickCount();
    beginAnswer();
    // One timer for the whole wait wakes it to look at the clock; the passes
    // in between sleep until any event, without a timer of their own.
    struct TWakeTimer {
        TLineProtoClient& c;
        TWakeTimer(TLineProtoClient& C, int64_t TimeoutMs) : c(C) {
            if (c.FWaitDepth++ > 0) return;
            c.FWaitStart = win::GetTickCount();
            const int64_t every = TimeoutMs > 0 ? std::clamp<int64_t>(TimeoutMs / 4, 20, kWakeMs) : kWakeMs;
            win::SetTimer(c.FWindowHandle, kWakeTimerId, static_cast<win::UINT>(every));
        }
        ~TWakeTimer() {
            if (--c.FWaitDepth > 0) return;
            c.FSessionWaitMs += win::TicksSince(c.FWaitStart);
            win::KillTimer(c.FWindowHandle, kWakeTimerId);
        }
    } wake(*this, TimeoutMs);
    int deferrals = 0;
    while (true) {
        if (FLineState == lineReady) return RequestSucceeded();
        const bool limited = TimeoutMs > 0;
        // One reading of the clock for every rule: read twice, a tick passing
        // in between made a server silent since the answer began look slow
        // instead (0 bytes "too slow" where the silence had not yet counted).
        const uint32_t now = win::GetTickCount();
        const bool silent = limited && static_cast<int64_t>(static_cast<uint32_t>(now - FLastActivity)) > TimeoutMs;
        std::string broken;
        if (limited && !silent) {
            broken = answerLimitBroken(static_cast<uint32_t>(now - FAnswerStart), TimeoutMs);
            if (broken.empty()) broken = connectionFloorBroken(TimeoutMs);
        }
        const bool givingUp = win::Terminated() || silent || !broken.empty();
        // What has come already is read before the server is judged: a
        // machine too busy to read for a while must not make a server that
        // did send look silent or slow.
        if (givingUp && !win::Terminated() && deferrals < kMaxDeferrals && BytesWaiting()) {
            ++deferrals;
            win::WaitForEvent(0);
            continue;
        }
        if (givingUp) {
            Abort();
            FErrorMessage = broken.empty() ? std::string("426 Timeout") : "426 " + broken;
            FStatusCode = LINE_TIMEOUT;
            if (!broken.empty()) TriggerDisplay("! " + FErrorMessage);
            return false;
        }
        deferrals = 0;
        win::WaitForEvent(-1);
    }
}

// ---------------------------------------------------------------- TLS

bool TLineProtoClient::BeginTls(bool Upgrade, std::string& Why) {
    // Bytes that came in clear behind the server's go-ahead are not to be
    // taken as replies of the protected session.
    if (Upgrade) DropPendingInput();
    FTlsUp = false;
    FWSocket->OnSslHandshakeDone = [this](rtl::TObject*, uint16_t ErrCode, net::TX509Base* PeerCert,
                                          bool& Disconnect) { TlsHandshakeDone(ErrCode, PeerCert, Disconnect); };
    try {
        FWSocket->SetSslEnable(true);
        FWSocket->StartSslHandshake();
    } catch (const std::exception& E) {
        FWSocket->SetSslEnable(false);
        Why = std::string(rtl::ExceptionClassName(E)) + " " + E.what();
        return false;
    }
    return true;
}

bool TLineProtoClient::TlsHandshakeOk(uint16_t ErrCode, bool Disconnect, std::string& Why) {
    if (ErrCode != 0 || Disconnect || FWSocket->State() != net::wsConnected) {
        // The reason (a certificate refused, a protocol failure) goes with it.
        Why = FWSocket->SslHandshakeError();
        return false;
    }
    FTlsUp = true;
    return true;
}

std::string TLineProtoClient::SecureConnectionText() const {
    return rtl::Format("Secure connection with %s, cipher %s, %d secret bits (%d total)",
                       FWSocket->SslVersion().c_str(), FWSocket->SslCipher().c_str(), FWSocket->SslSecretBits(),
                       FWSocket->SslTotalBits());
}

net::TSslContext* TLineProtoClient::SslContext() const { return FWSocket ? FWSocket->SslContext() : nullptr; }

void TLineProtoClient::SetSslContext(net::TSslContext* Value) {
    if (FWSocket) FWSocket->SetSslContext(Value);
}

const rtl::TStringList& TLineProtoClient::SslAcceptableHosts() const {
    static const rtl::TStringList none;
    return FWSocket ? FWSocket->SslAcceptableHosts() : none;
}

void TLineProtoClient::SetSslAcceptableHosts(const rtl::TStringList& Value) {
    if (FWSocket) FWSocket->SetSslAcceptableHosts(Value);
}

void TLineProtoClient::SetOnSslVerifyPeer(net::TSslVerifyPeerEvent Handler) {
    if (FWSocket) FWSocket->OnSslVerifyPeer = std::move(Handler);
}

void TLineProtoClient::SetOnSslCliGetSession(net::TSslCliGetSession Handler) {
    if (FWSocket) FWSocket->OnSslCliGetSession = std::move(Handler);
}

void TLineProtoClient::SetOnSslCliNewSession(net::TSslCliNewSession Handler) {
    if (FWSocket) FWSocket->OnSslCliNewSession = std::move(Handler);
}

void TLineProtoClient::SetOnSslCliCertRequest(net::TSslCliCertRequest Handler) {
    if (FWSocket) FWSocket->OnSslCliCertRequest = std::move(Handler);
}

}  // namespace mail
