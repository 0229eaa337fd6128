/*
 * Implements an FTP client component on top of a line-protocol engine. A single command goes out
 * through ExecAsync, which points FNext at NextExecAsync. HandleReply feeds each server line to
 * FReplyReader and runs FNext once a final reply arrives. NextExecAsync checks the reply code
 * against the accepted ones, extracts any result, and then runs a done handler or ends the
 * request. High-level operations keep a bit set of pending steps, and DoHighLevelAsync runs them
 * in a fixed order, re-entering through FNextRequest after each one ends. Connecting runs from
 * OpenAsync to DnsLookupDone, then to the connect event and the 220 greeting in HandleBanner.
 * Misuse goes through HandleError, which clears the chain state.
 */
#include "mail/ftpcli.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "mail/ftpsrvt.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/pump.h"

namespace mail {

using rtl::IntToStr;

namespace {

// Limit on FLastMultiResponse. Lines are appended only while the collected text is below this
// size, so an endless multi-line reply is still shown but stops growing memory.
constexpr size_t kMaxMultiResponse = 65536;

// A line as it may go into an error text: short, control bytes as "?".
std::string shownText(const std::string& Line) {
    std::string out = Line.substr(0, 60);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    // A 75-byte line comes back as its first 60 characters plus "...". A 60-byte line comes back
    // whole.
    return Line.size() > 60 ? out + "..." : out;
}

// A quoted name: "a""b" stands for a"b. Empty when the text has none.
std::string quotedName(const std::string& S, size_t& Pos) {
    while (Pos < S.size() && (S[Pos] == ' ' || S[Pos] == '\t')) ++Pos;
    std::string out;
    // When the next non-blank character is not a quote, Pos is left on that character and the
    // result is empty.
    if (Pos >= S.size() || S[Pos] != '"') return out;
    for (++Pos; Pos < S.size(); ++Pos) {
        if (S[Pos] != '"') {
            out += S[Pos];
            continue;
        }
        // A doubled quote is one literal quote, and the second quote of the pair is skipped. For
        // "a""b" rest, the result is a"b and Pos stops just past the closing quote. Without a
        // closing quote, the scan runs to the end of the text.
        if (Pos + 1 < S.size() && S[Pos + 1] == '"') {
            out += '"';
            ++Pos;
            continue;
        }
        ++Pos;
        break;
    }
    return out;
}

// Only spaces separate tokens here, not tabs. Pos is left on the space after the token, and the
// result is empty at the end of the text.
std::string nextToken(const std::string& S, size_t& Pos) {
    while (Pos < S.size() && S[Pos] == ' ') ++Pos;
    const size_t start = Pos;
    while (Pos < S.size() && S[Pos] != ' ') ++Pos;
    return S.substr(start, Pos - start);
}

}  // namespace

// ---------------------------------------------------------------- life

TCustomFtpCli::TCustomFtpCli(rtl::TComponent* owner)
    : TCustomFtpCli(owner, [](rtl::TComponent* o) -> net::TWSocket* { return new net::TWSocket(o); }) {}

// Both sockets come from the factory and are owned by this component. The first becomes the
// engine's control socket. FreeNotification lets Notification clear FDataSocket if the data socket
// is freed elsewhere.
TCustomFtpCli::TCustomFtpCli(rtl::TComponent* owner, TSocketFactory CreateSocket) : TLineProtoClient(owner) {
    InstallSocket(CreateSocket(this));
    FDataSocket = CreateSocket(this);
    // Upload blocks leave in one send each instead of one per 1,460-byte
    // queue buffer.
    FDataSocket->SetBufSize(256 * 1024);
    // FDataBytesOut grows by each count the data socket reports as sent.
    FDataSocket->OnSendData = [this](rtl::TObject*, int n) { FDataBytesOut += n; };
    FDataSocket->FreeNotification(this);
    // A background exception on a socket never closes that socket at the source.
    // HandleBackGroundException lets the user's handler decide and aborts by default.
    FWSocket->OnBgException = [this](rtl::TObject*, const std::exception& E, bool& CanClose) {
        CanClose = false;
        HandleBackGroundException(E);
    };
    // The data socket gets a copy of the same handler, so both sockets take the same path.
    FDataSocket->OnBgException = FWSocket->OnBgException;
}

// The data socket's handlers are reset before the engine's teardown, and only while that socket
// still exists.
TCustomFtpCli::~TCustomFtpCli() {
    if (FDataSocket) ResetDataHandlers();
    BeginDestroy();
    ReleaseLocalStream();
}

void TCustomFtpCli::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
    // After the data socket is freed elsewhere the pointer becomes null. Several methods test
    // FDataSocket before using it for this reason.
    if (Operation == rtl::opRemove && AComponent == FDataSocket) FDataSocket = nullptr;
    TLineProtoClient::Notification(AComponent, Operation);
}

void TCustomFtpCli::Display(const std::string& Msg) {
    if (!OnDisplay) return;
    std::string m = Msg;
    // The password never reaches a display or a log.
    if (rtl::Copy(m, 1, 7) == "> PASS ") m = "> PASS ***";
    OnDisplay(this, m);
}

void TCustomFtpCli::TriggerResponse(const std::string& Msg) {
    if (OnResponse) OnResponse(this);
    // With the protocol dump option on, the raw line is also logged between ">|" and "|".
    if (CheckLogOptions(net::loProtSpecDump)) DebugLog(net::loProtSpecDump, ">|" + Msg + "|\r\n");
}

void TCustomFtpCli::SetState(TFtpState NewState) {
    // Indexed by TFtpState, so its ten entries must follow that enum's order. Two aborting states
    // and two ready-like states share one line state.
    static const TLineState lineOf[] = {lineReady,   lineReady,          lineInternalReady,  lineDnsLookup,
                                        lineConnected, lineAbort,        lineAbort,          lineWaitingBanner,
                                        lineWaitingResponse, lineInternalReady};
    const TFtpState old = FState;
    FState = NewState;
    SetLineState(lineOf[NewState]);
    // The line state is set every time, but OnStateChange fires only when the FTP state really
    // changed.
    if (old != FState && OnStateChange) OnStateChange(this);
}

void TCustomFtpCli::TriggerStateChange() {
    // The engine moved: follow it unless the finer state already says so.
    static const TFtpState ftpOf[] = {ftpReady,         ftpDnsLookup,       ftpWaitingBanner, ftpConnected,
                                      ftpInternalReady, ftpWaitingBanner,   ftpWaitingResponse, ftpAbort};
    // The reverse map, indexed by the engine's eight line states. Several FTP states share one
    // line state.
    TFtpState want = ftpOf[FLineState];
    // The finer states ftpPasvReady and ftpNotConnected are kept while the engine's state agrees
    // with them. Without this, a passive reply's ftpPasvReady would fall back to ftpInternalReady.
    if (FLineState == lineInternalReady && FState == ftpPasvReady) want = ftpPasvReady;
    if (FLineState == lineReady && FState == ftpNotConnected) want = ftpNotConnected;
    if (want == FState) return;
    FState = want;
    if (OnStateChange) OnStateChange(this);
}

void TCustomFtpCli::ReportRequestDone(int RqType, uint16_t Error) {
    if (OnRequestDone) OnRequestDone(this, static_cast<TFtpRequest>(RqType), Error);
}

void TCustomFtpCli::WndProc(win::TMessage& MsgRec) {
    // Timer 2 drives CloseDownStep. TriggerRequestDone and AbortAsync kill the same timer, and
    // every other message goes to the engine.
    if (MsgRec.Msg == win::WM_TIMER && MsgRec.WParam == 2) {
        CloseDownStep();
        return;
    }
    TLineProtoClient::WndProc(MsgRec);
}

void TCustomFtpCli::HandleBackGroundException(const std::exception& E) {
    // canClose starts true, so without a handler, or when the handler keeps it true, the session
    // is aborted. Exceptions from the handler or from AbortAsync are swallowed here.
    bool canClose = true;
    if (OnBgException) {
        try {
            OnBgException(this, E, canClose);
        } catch (...) {
        }
    }
    if (!canClose) return;
    try {
        AbortAsync();
    } catch (...) {
    }
}

// ---------------------------------------------------------------- misuse

void TCustomFtpCli::HandleError(const std::string& Msg) {
    // The pending steps, the current step and the next-request hook are cleared, so no further
    // chain step can run after misuse.
    FPendingFcts = 0;
    FFctSet = 0;
    FLastFct = ftpFctNone;
    FLastResponse.clear();
    FNextRequest = nullptr;
    // A blocking call that started this must fail, handler or not.
    FErrorMessage = Msg;
    FRequestResult = LINE_PROTOCOL_ERROR;
    // Captured before FHighLevelFlag is cleared, because that flag decides below whether an
    // OnError handler may stop the throw.
    const bool chainRunning = FHighLevelFlag;
    // Only an idle state returns to ftpReady. A request already waiting for a reply keeps its
    // state.
    if (FState == ftpInternalReady || FState == ftpPasvReady) {
        FHighLevelFlag = false;
        SetState(ftpReady);
    }
    if (OnError) {
        std::string m = Msg;
        OnError(this, m);
        // A refused chain step still has to end the chain: the engine does
        // that for an exception.
        if (!chainRunning) return;
    }
    // Reached without an OnError handler, or inside a chain: the misuse reaches the caller as an
    // FtpException.
    throw FtpException(Msg);
}

bool TCustomFtpCli::CheckReady() {
    // Only the three idle states accept a new request. Otherwise HandleError may throw, and false
    // is returned when an OnError handler absorbed the error.
    if (FState == ftpReady || FState == ftpInternalReady || FState == ftpPasvReady) return true;
    HandleError("FTP component not ready");
    return false;
}

bool TCustomFtpCli::SafeArgument(const char* What, const std::string& Value) {
    // A command is one line, so a line break inside an argument would send a second command.
    if (!UnsafeCommandText(Value)) return true;
    HandleError(std::string(What) + " holds a line break or NUL byte");
    return false;
}

void TCustomFtpCli::SetErrorMessage() {
    // Only the first error text of a request is kept, since ExecAsync clears it at the start.
    // Later replies do not replace it.
    if (FErrorMessage.empty()) FErrorMessage = FLastResponse;
}

void TCustomFtpCli::Fail(const std::string& Response, int Code) {
    // Records a locally made reply as if the server had sent it. For example, Fail("500 DNS lookup
    // error - ...", 500) sets both the status code and the request result to 500.
    FLastResponse = Response;
    FStatusCode = FRequestResult = Code;
    SetErrorMessage();
}

// ---------------------------------------------------------------- properties

// The sockets hold the logger and forget it when it goes.
net::TEvqLogger* TCustomFtpCli::EvqLogger() const { return FWSocket ? FWSocket->EvqLogger() : nullptr; }

void TCustomFtpCli::SetEvqLogger(net::TEvqLogger* Value) {
    // Either socket may be null here; the logger is given to each one that exists.
    for (net::TWSocket* s : {FWSocket, FDataSocket})
        if (s) s->SetEvqLogger(Value);
}

bool TCustomFtpCli::CheckLogOptions(net::TLogOption LogOption) const {
    // Logging depends on the control socket alone; without it, nothing is logged.
    return FWSocket && FWSocket->CheckLogOptions(LogOption);
}

void TCustomFtpCli::DebugLog(net::TLogOption LogOption, const std::string& Msg) {
    if (net::TEvqLogger* logger = EvqLogger()) logger->DoDebugLog(this, LogOption, Msg);
}

void TCustomFtpCli::SetPassive(bool Value) {
    // Ignored for any connection type except direct, because SetConnectionType forces passive mode
    // for all other types.
    if (FConnectionType == ftpDirect) FPassive = Value;
}

void TCustomFtpCli::SetConnectionType(TFtpConnectionType Value) {
    if (FConnected) return HandleError("FTP component connected");
    // Indexed by connection type. Values outside ftpDirect..ftpSocks5 fall back to ftpDirect
    // before indexing.
    static const char* levels[] = {"", "", "4", "4A", "5"};
    if (Value < ftpDirect || Value > ftpSocks5) Value = ftpDirect;
    FConnectionType = Value;
    for (net::TWSocket* s : {FWSocket, FDataSocket}) {
        if (Value >= ftpSocks4) {
            s->SetSocksLevel(levels[Value]);
            s->SocksAuthentication = net::socksAuthenticateUsercode;
        } else {
            // Types below ftpSocks4 clear the SOCKS server on both sockets and turn off SOCKS
            // authentication.
            s->SetSocksServer("");
            s->SocksAuthentication = net::socksNoAuthentication;
        }
    }
    if (Value != ftpDirect) FPassive = true;
}

void TCustomFtpCli::SetKeepAliveSecs(int Secs) {
    if (Secs == FKeepAliveSecs) return;
    FKeepAliveSecs = Secs;
    // Zero returns keep-alive to the system setting.
    if (Secs == 0) {
        FWSocket->KeepAliveOnOff = net::wsKeepAliveOnSystem;
        return;
    }
    FWSocket->KeepAliveOnOff = net::wsKeepAliveOnCustom;
    FWSocket->KeepAliveTime = Secs * 1000;
    // Times are in milliseconds. For 60 seconds, time is 60000 and interval 12000. For 7 seconds,
    // the interval is 1000. Integer division makes 12 seconds give an interval of 2000.
    FWSocket->KeepAliveInterval = Secs < 10 ? 1000 : Secs / 5 * 1000;
}

void TCustomFtpCli::SetDataPortRangeStart(unsigned Value) {
    if (Value > 65535) return HandleError("DataPortRangeStart must be in the range 0..65535");
    FDataPortRangeStart = Value;
    // FNextDataPort restarts at the new start, so the next active-mode port is taken from the
    // start of the range.
    FNextDataPort = Value;
}

void TCustomFtpCli::SetDataPortRangeEnd(unsigned Value) {
    if (Value > 65535) return HandleError("DataPortRangeEnd must be in the range 0..65535");
    FDataPortRangeEnd = Value;
}

TFtpShareMode TCustomFtpCli::ShareMode() const {
    // Any flag not listed, including fmShareExclusive itself, reads back as ftpShareExclusive.
    switch (FShareFlag) {
        case rtl::fmShareCompat: return ftpShareCompat;
        case rtl::fmShareDenyWrite: return ftpShareDenyWrite;
        case rtl::fmShareDenyRead: return ftpShareDenyRead;
        case rtl::fmShareDenyNone: return ftpShareDenyNone;
        default: return ftpShareExclusive;
    }
}

void TCustomFtpCli::SetShareMode(TFtpShareMode Value) {
    // Indexed by the share-mode enum from ftpShareCompat to ftpShareDenyNone. An out-of-range
    // value stores fmShareExclusive.
    static const uint16_t flags[] = {rtl::fmShareCompat, rtl::fmShareExclusive, rtl::fmShareDenyWrite,
                                     rtl::fmShareDenyRead, rtl::fmShareDenyNone};
    FShareFlag = Value >= ftpShareCompat && Value <= ftpShareDenyNone ? flags[Value] : rtl::fmShareExclusive;
}

void TCustomFtpCli::SetTransferMode(TFtpTransMode Value) {
    // Data would be stored as the server compressed it: no MODE Z here.
    if (Value == ftpTransModeZDeflate)
        return HandleError("MODE Z is not supported: data is transferred in stream mode only");
    FTransferMode = Value;
}

void TCustomFtpCli::SetSslType(TFtpCliSslType Value) {
    // The stored type is always reset to none first, so a thrown request leaves no SSL type
    // behind.
    FSslType = sslTypeNone;
    if (Value != sslTypeNone) throw FtpException("SSL requires EVQ-SSL version");
}

// ---------------------------------------------------------------- commands

void TCustomFtpCli::ExecAsync(TFtpRequest RqType, const std::string& Cmd, std::initializer_list<uint16_t> OkResponses,
                              TFtpNextProc DoneAsync) {
    // ABOR, STAT and QUIT skip the ready and connected checks, so they can go out in any state.
    // When the socket is not connected, SendFtpCommand answers them locally.
    if (Cmd != "ABOR" && Cmd != "STAT" && Cmd != "QUIT") {
        if (!CheckReady()) return;
        if (!FConnected) return HandleError("FTP component not connected");
    }
    if (!SafeArgument("Command", Cmd)) return;
    // Inside a chain, the request type stays the chain's own.
    if (!FHighLevelFlag) FRequestType = RqType;
    FOkResponses.assign(OkResponses.begin(), OkResponses.end());
    // At most 15 accepted codes are kept. An empty list means any code below 500 counts as success
    // (see NextExecAsync).
    if (FOkResponses.size() > 15) FOkResponses.resize(15);
    FLastMultiResponse.clear();
    FRequestDoneFlag = false;
    // FNext routes the final reply through HandleReply to NextExecAsync. FDoneHandler then decides
    // what follows it.
    FNext = &TCustomFtpCli::NextExecAsync;
    FDoneHandler = DoneAsync;
    FErrorMessage.clear();
    SetState(ftpWaitingResponse);
    SendFtpCommand(Cmd);
}

void TCustomFtpCli::SendFtpCommand(const std::string& Cmd) {
    std::string cmd = Cmd;
    // OnCommand may rewrite the command before it is sent or answered locally.
    if (OnCommand) OnCommand(this, cmd);
    if (FWSocket->State() == net::wsConnected) {
        SendCommand(cmd);
        return;
    }
    // Without a connection no line is sent and a reply is made up. QUIT counts as a 200 with
    // result 0, and any other command fails with 550. The chain and done handler are cleared, so
    // nothing follows. For example, "CWD x" gives "550 not connected" and RequestDone(550).
    Display("> " + cmd);
    FStatusCode = cmd == "QUIT" ? 200 : 550;
    FNextRequest = nullptr;
    FDoneHandler = nullptr;
    FConnected = false;
    FRequestResult = FStatusCode;
    FLastResponse = IntToStr(FStatusCode) + " not connected";
    if (FStatusCode == 550) {
        SetErrorMessage();
        RequestDone(550);
    } else {
        FRequestResult = 0;
        RequestDone(0);
    }
}

void TCustomFtpCli::UserAsync() {
    if (UserName.empty()) return HandleError("UserName empty");
    if (!SafeArgument("UserName", UserName)) return;
    std::string cmd = "USER " + UserName;
    // Through a proxy the target host goes into the user name. UserName "u", HostName "h" and Port
    // "2121" give "USER u@h:2121". Port "ftp" or "21" adds no port.
    if (FConnectionType == ftpProxy) {
        cmd += "@" + HostName;
        if (!rtl::SameText(Port, "ftp") && !rtl::SameText(Port, "21")) cmd += ":" + Port;
    }
    FLastFct = ftpFctUser;
    // 331 asks for a password; 230 means logged in without one. DoHighLevelAsync drops PASS after
    // a 230.
    ExecAsync(ftpUserAsync, cmd, {331, 230}, nullptr);
}

void TCustomFtpCli::PassAsync() {
    if (PassWord.empty()) return HandleError("Password empty");
    if (!SafeArgument("PassWord", PassWord)) return;
    FLastFct = ftpFctPass;
    // 332 means the server wants an account. Only then does DoHighLevelAsync keep ACCT.
    ExecAsync(ftpPassAsync, "PASS " + PassWord, {230, 332}, nullptr);
}

void TCustomFtpCli::AcctAsync() {
    if (Account.empty()) return HandleError("Account empty!");
    if (!SafeArgument("Account", Account)) return;
    FLastFct = ftpFctAcct;
    ExecAsync(ftpAccountAsync, "ACCT " + Account, {230, 202}, nullptr);
}

void TCustomFtpCli::CwdAsync() {
    if (HostDirName.empty()) return HandleError("HostDirName empty");
    if (!SafeArgument("HostDirName", HostDirName)) return;
    FLastFct = ftpFctCwd;
    ExecAsync(ftpCwdAsync, "CWD " + HostDirName, {200, 250, 257}, nullptr);
}

void TCustomFtpCli::PwdAsync() {
    FLastFct = ftpFctPwd;
    ExecAsync(ftpPwdAsync, "PWD", {250, 257}, nullptr);
}

void TCustomFtpCli::CDupAsync() {
    FLastFct = ftpFctCDup;
    ExecAsync(ftpCDupAsync, "CDUP", {250, 257}, nullptr);
}

void TCustomFtpCli::SystAsync() {
    FLastFct = ftpFctSyst;
    ExecAsync(ftpSystAsync, "SYST", {215}, nullptr);
}

void TCustomFtpCli::TypeSetAsync() {
    FLastFct = ftpFctTypeSet;
    FTypeAsciiAsked = !Binary;
    ExecAsync(ftpTypeSetAsync, Binary ? "TYPE I" : "TYPE A", {200}, nullptr);
}

void TCustomFtpCli::TypeBinaryAsync() {
    Binary = true;
    TypeSetAsync();
}

void TCustomFtpCli::TypeAsciiAsync() {
    Binary = false;
    TypeSetAsync();
}

// Shared body of commands that take HostFileName. It checks only that the name is a single line,
// then sends the word and the name.
#define FTP_FILE_COMMAND(Name, Fct, Rq, Word, ...)                  \
    void TCustomFtpCli::Name() {                                    \
        if (!SafeArgument("HostFileName", HostFileName)) return;    \
        FLastFct = Fct;                                             \
        ExecAsync(Rq, Word " " + HostFileName, __VA_ARGS__, nullptr); \
    }
FTP_FILE_COMMAND(MkdAsync, ftpFctMkd, ftpMkdAsync, "MKD", {200, 250, 257})
FTP_FILE_COMMAND(RmdAsync, ftpFctRmd, ftpRmdAsync, "RMD", {200, 250, 257})
FTP_FILE_COMMAND(DeleAsync, ftpFctDele, ftpDeleAsync, "DELE", {200, 250, 257})
FTP_FILE_COMMAND(RenFromAsync, ftpFctRenFrom, ftpRenFromAsync, "RNFR", {350})
FTP_FILE_COMMAND(MdtmAsync, ftpFctMdtm, ftpMdtmAsync, "MDTM", {213})
FTP_FILE_COMMAND(Md5Async, ftpFctMd5, ftpMd5Async, "MD5", {251})
FTP_FILE_COMMAND(XCrcAsync, ftpFctXCrc, ftpXCrcAsync, "XCRC", {250})
#undef FTP_FILE_COMMAND

void TCustomFtpCli::SizeAsync() {
    if (!SafeArgument("HostFileName", HostFileName)) return;
    // Reset first, because ExtractMoreResults sets SizeResult only after a successful 213. A
    // failed request leaves 0.
    SizeResult = 0;
    FLastFct = ftpFctSize;
    ExecAsync(ftpSizeAsync, "SIZE " + HostFileName, {213}, nullptr);
}

void TCustomFtpCli::MlstAsync() {
    if (!SafeArgument("HostFileName", HostFileName)) return;
    // Filled by HandleReply from the indented fact line of a 250 reply.
    RemFacts.clear();
    FLastFct = ftpFctMlst;
    ExecAsync(ftpMlstAsync, "MLST " + HostFileName, {250}, nullptr);
}

void TCustomFtpCli::RenToAsync() {
    if (!SafeArgument("LocalFileName", LocalFileName)) return;
    FLastFct = ftpFctRenTo;
    // The new name of a rename is taken from LocalFileName.
    ExecAsync(ftpRenToAsync, "RNTO " + LocalFileName, {200, 250, 257}, nullptr);
}

void TCustomFtpCli::AbortXferAsync() {
    FLastFct = ftpFctAbortXfer;
    ExecAsync(ftpAbortXferAsync, "ABOR", {}, nullptr);
}

void TCustomFtpCli::QuoteAsync() {
    FLastFct = ftpFctQuote;
    // LocalFileName is sent as the command itself. With no accepted codes listed, any reply below
    // 500 is success.
    ExecAsync(ftpQuoteAsync, LocalFileName, {}, nullptr);
}

void TCustomFtpCli::FeatAsync() {
    FLastFct = ftpFctFeat;
    ExecAsync(ftpFeatAsync, "FEAT", {211}, nullptr);
}

void TCustomFtpCli::MdtmyyAsync() {
    // Values below 10 are treated as no date set. The command carries fourteen digits of year down
    // to seconds, then "+0", then the file name.
    if (RemFileDateTime < 10) return HandleError("Modification date empty");
    if (!SafeArgument("HostFileName", HostFileName)) return;
    FLastFct = ftpFctMdtmyy;
    ExecAsync(ftpMdtmyyAsync,
              "MDTM " + rtl::FormatDateTime("yyyymmddhhnnss", RemFileDateTime) + "+0 " + HostFileName, {213, 253},
              nullptr);
}

void TCustomFtpCli::MfmtAsync() {
    if (RemFileDateTime < 10) return HandleError("Modification date empty");
    if (!SafeArgument("HostFileName", HostFileName)) return;
    FLastFct = ftpFctMfmt;
    ExecAsync(ftpMfmtAsync, "MFMT " + rtl::FormatDateTime("yyyymmddhhnnss", RemFileDateTime) + " " + HostFileName,
              {213}, nullptr);
}

void TCustomFtpCli::ModeZAsync() {
    FLastFct = ftpFctModeZ;
    // FCurrentTransferMode changes only after a 200, in NextExecAsync.
    ExecAsync(ftpModeZAsync, FTransferMode == ftpTransModeZDeflate ? "MODE Z" : "MODE S", {200}, nullptr);
}

void TCustomFtpCli::OptsAsync() {
    if (!SafeArgument("ModeZOptions", ModeZOptions)) return;
    FLastFct = ftpFctOpts;
    ExecAsync(ftpOptsAsync, "OPTS " + ModeZOptions, {200}, nullptr);
}

void TCustomFtpCli::QuitAsync() {
    // The local stream is released before QUIT is sent, so no transfer keeps writing to it.
    ReleaseLocalStream();
    FLastFct = ftpFctQuit;
    ExecAsync(ftpQuitAsync, "QUIT", {221}, &TCustomFtpCli::QuitDone);
}

void TCustomFtpCli::QuitDone() {
    // The session's close ends the request.
    if (FWSocket->State() == net::wsClosed) RequestDone(static_cast<uint16_t>(FRequestResult));
    else FWSocket->Close();
}

void TCustomFtpCli::RestAsync() {
    // Except in restart-put requests, or when ftpNoAutoResumeAt is set, ResumeAt becomes the local
    // file's size. A local file of 4096 bytes sends "REST 4096". A missing or non-regular file
    // gives -1.
    if (FRequestType != ftpRestPutAsync && FRequestType != ftpRestartPutAsync &&
        !(Options & FtpOpt(ftpNoAutoResumeAt))) {
        struct stat st{};
        ResumeAt = ::stat(LocalFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
    }
    FLastFct = ftpFctRest;
    // Nothing to resume: no command is sent and the step ends at once with success. FNext is
    // cleared, so no reply is taken for this step.
    if (ResumeAt <= 0) {
        FRequestDoneFlag = false;
        FNext = nullptr;
        FDoneHandler = nullptr;
        RequestDone(0);
        return;
    }
    // No accepted codes are listed, so any reply below 500 (350 is the usual one) counts as
    // success. GET keeps ResumeAt only after a 350.
    ExecAsync(ftpRestAsync, "REST " + std::to_string(ResumeAt), {}, nullptr);
}

// These steps always throw. DoHighLevelAsync schedules AUTH only when FSslType asks for it, and
// SetSslType keeps that value at none.
void TCustomFtpCli::AuthAsync() { throw FtpException("AUTH SSL/TLS requires EVQ-SSL version"); }
void TCustomFtpCli::ProtAsync() { throw FtpException("PROT require EVQ-SSL version"); }
void TCustomFtpCli::PbszAsync() { throw FtpException("PBSZ require EVQ-SSL version"); }
void TCustomFtpCli::CccAsync() { throw FtpException("CCC require EVQ-SSL version"); }

// ---------------------------------------------------------------- connecting

void TCustomFtpCli::OpenAsync() {
    if (!CheckReady()) return;
    if (FConnected) return HandleError("FTP component already connected");
    if (!FHighLevelFlag) FRequestType = ftpOpenAsync;
    FRequestDoneFlag = false;
    // Per-session state is reset: features, the reply reader, owed replies, the transfer type and
    // the transfer mode. Nothing learned on a previous connection carries over.
    DropPendingInput();
    FTlsUp = false;
    FRequestResult = 0;
    FeatMlstFacts.clear();
    SupportedExtensions = 0;
    FReplyReader.Reset();
    FOwedReplies = 0;
    FTypeAscii = false;
    FCurrentTransferMode = ftpTransModeStream;
    FWSocket->OnDnsLookupDone = [this](rtl::TObject*, uint16_t e) { DnsLookupDone(e); };
    SetState(ftpDnsLookup);
    // For SOCKS types both sockets get the same SOCKS server and credentials, so the data
    // connection goes the same way as the control one.
    if (FConnectionType != ftpDirect && FConnectionType != ftpProxy) {
        for (net::TWSocket* s : {FWSocket, FDataSocket}) {
            s->SetSocksServer(SocksServer);
            s->SetSocksPort(SocksPort);
            s->SocksUsercode = SocksUserCode;
            s->SocksPassword = SocksPassword;
        }
    }
    try {
        // Through a proxy it is the proxy host that gets resolved. A synchronous failure puts the
        // state back to ready before the exception goes on to the caller.
        FWSocket->DnsLookup(FConnectionType == ftpProxy ? ProxyServer : HostName);
    } catch (...) {
        SetState(ftpReady);
        throw;
    }
}

void TCustomFtpCli::DnsLookupDone(uint16_t Error) {
    if (Error != 0) {
        // The reply text says 500, but RequestDone gets the socket's own error code.
        Fail("500 DNS lookup error - " + net::WSocketErrorDesc(Error), 500);
        RequestDone(Error);
        return;
    }
    try {
        FWSocket->SetAddr(FWSocket->DnsResult());
        FWSocket->SslServerName = rtl::Trim(HostName);
        FWSocket->SetLocalAddr(LocalAddr);
        FWSocket->SetProto("tcp");
        FWSocket->SetSslEnable(false);
        // ProxyPort is used only for proxy connections and only when it is set; otherwise Port is
        // used.
        FWSocket->SetPort(FConnectionType == ftpProxy && !ProxyPort.empty() ? ProxyPort : Port);
        FWSocket->OnSessionConnected = [this](rtl::TObject*, uint16_t e) { ControlSocketSessionConnected(e); };
        FWSocket->OnDataAvailable = [this](rtl::TObject*, uint16_t) { WSocketDataAvailable(); };
        SetState(ftpWaitingBanner);
        FWSocket->Connect();
    } catch (const std::exception& E) {
        // Any exception while preparing or starting the connect ends the request with 500, naming
        // the exception class.
        Fail(std::string("500 ") + rtl::ExceptionClassName(E) + ": " + E.what(), 500);
        RequestDone(500);
    }
}

void TCustomFtpCli::ControlSocketSessionConnected(uint16_t Error) {
    // Success only marks the session connected. The request ends later, when HandleBanner accepts
    // a 220 greeting.
    if (Error == 0) {
        FConnected = true;
        return;
    }
    // Failure ends the request with the socket error and clears the chain, so no further step runs
    // on a dead session.
    Fail("500 Connect error - " + net::WSocketErrorDesc(Error), 500);
    FNextRequest = nullptr;
    RequestDone(Error);
    FWSocket->Close();
    SetState(ftpReady);
}

void TCustomFtpCli::WSocketSessionClosed(uint16_t Error) {
    DropPendingInput();
    FOwedReplies = 0;
    if (FConnected) {
        FConnected = false;
        // OnSessionClosed sees ftpNotConnected. An abort in progress keeps ftpAbort so a chain can
        // notice it.
        if (FState != ftpAbort) SetState(ftpNotConnected);
        if (OnSessionClosed) OnSessionClosed(this, Error);
    }
    if (FState != ftpAbort) SetState(ftpInternalReady);
    // An error close fails with 500. A clean close while a reply was still awaited also fails,
    // unless it followed QUIT or the request already ended or failed.
    if (Error != 0) Fail("500 Control connection closed - " + net::WSocketErrorDesc(Error), 500);
    else if (!FRequestDoneFlag && FLastFct != ftpFctQuit && FRequestResult == 0 &&
             (FNext != nullptr || FState == ftpWaitingResponse)) {
        // Closed while an answer was awaited: never a success.
        Fail("500 Control connection closed before the reply", 500);
    }
    FNext = nullptr;
    // The data transfer cannot end well any more.
    if (FDataSocket && FDataSocket->State() != net::wsClosed) FDataSocket->Abort();
    ReleaseLocalStream();
    CommitDownload(false);
    // If the request already ended, TriggerRequestDone drops this call because of
    // FRequestDoneFlag.
    RequestDone(static_cast<uint16_t>(FRequestResult));
}

// ---------------------------------------------------------------- replies

void TCustomFtpCli::HandleUnsolicited() {
    // Late lines (a 226 after a failed step, a server's notice) are shown.
    Display("< " + FLastResponse);
    int code = 0;
    // Each line is still fed to the reader so its multi-line state stays in step. A final reply
    // may settle an owed one.
    if (FReplyReader.Feed(FLastResponse, code) == TFtpReplyReader::ReplyFinal) TakeOwedReply(code);
}

// FOwedReplies counts data commands whose request ended before their final reply arrived (see
// TriggerRequestDone). The late 150 is only shown; the later 226 also lowers the count. Returning
// true keeps HandleReply from taking such a line as the answer to the current command.
bool TCustomFtpCli::TakeOwedReply(int Code) {
    if (FOwedReplies == 0) return false;
    // A preliminary reply (150) comes before the final one it announces.
    if (Code >= 200) --FOwedReplies;
    Display("! Late answer to an earlier data command: " + FLastResponse);
    return true;
}

void TCustomFtpCli::HandleBanner() {
    const std::string& line = FLastResponse;
    Display("< " + line);
    if (FLastMultiResponse.size() < kMaxMultiResponse) FLastMultiResponse += line + "\r\n";
    int code = 0;
    const TFtpReplyReader::TKind kind = FReplyReader.Feed(line, code);
    // A greeting line without a code cannot be a reply, so the session is treated as broken
    // instead of waiting.
    if (kind == TFtpReplyReader::ReplyBad) return ProtocolError("Greeting without a code: \"" + shownText(line) + "\"");
    if (kind == TFtpReplyReader::ReplyText) return;
    FStatusCode = code;
    // Any final code except 220 is kept as the result, and the connection is closed instead of
    // reporting success.
    if (code != 220) {
        SetErrorMessage();
        FRequestResult = code;
        DropPendingInput();
        FWSocket->Close();
        return;
    }
    SetState(ftpConnected);
    if (OnSessionConnected) OnSessionConnected(this, 0);
    RequestDone(0);
}

void TCustomFtpCli::HandleReply() {
    const std::string& line = FLastResponse;
    if (FLastMultiResponse.size() < kMaxMultiResponse) FLastMultiResponse += line + "\r\n";
    // FEAT lines are parsed as they arrive. The opening and closing 211 lines match no feature.
    if (FLastFct == ftpFctFeat) ParseFeatLine(rtl::Trim(line));
    // FStatusCode already holds 250 from the reply's opening line. The fact line is the indented
    // continuation line.
    if (FLastFct == ftpFctMlst && FStatusCode == 250 && line.size() > 4 && line[0] == ' ') RemFacts = rtl::Trim(line);
    int code = 0;
    switch (FReplyReader.Feed(line, code)) {
        case TFtpReplyReader::ReplyBad:
            // Nothing a server says outside a multi-line reply lacks a code:
            // the line cannot be an answer, and waiting for one would hang.
            Display("< " + line);
            return ProtocolError("Reply without a code: \"" + shownText(line) + "\"");
        case TFtpReplyReader::ReplyText:
            if (code != 0) FStatusCode = code;  // the opening line of a multi-line reply
            Display("< " + line);
            return;
        case TFtpReplyReader::ReplyFinal: break;
    }
    // An owed reply is handled before the current step, so a late 226 is not taken for this
    // command's answer.
    if (TakeOwedReply(code)) return;
    FStatusCode = code;
    if (!FNext) {
        // A late line of a step that has ended (a 226 after a failure).
        Display("< " + line);
        return;
    }
    // FNext is copied first, because the step it calls may replace it.
    const TFtpNextProc next = FNext;
    (this->*next)();
}

void TCustomFtpCli::NextExecAsync() {
    Display("< " + FLastResponse);
    if (FOkResponses.empty()) {
        // With no accepted codes, a 350 gives result 0 and a 550 gives 550. Otherwise the code
        // must be listed; for example, CWD answered 550 gives 550.
        FRequestResult = FStatusCode < 500 ? 0 : FStatusCode;
    } else {
        FRequestResult = std::find(FOkResponses.begin(), FOkResponses.end(), FStatusCode) != FOkResponses.end()
                             ? 0
                             : FStatusCode;
    }
    if (FRequestResult != 0) SetErrorMessage();
    // A 227 or 229 reply in passive mode is kept in FPasvResponse for opening the data connection.
    if (FPassive && (FStatusCode == 227 || FStatusCode == 229)) {
        SetState(ftpPasvReady);
        FPasvResponse = FLastResponse;
    }
    // The transfer mode and the ASCII type are remembered only once the server accepted them.
    if (FLastFct == ftpFctModeZ && FStatusCode == 200) FCurrentTransferMode = FTransferMode;
    if (FLastFct == ftpFctTypeSet && FRequestResult == 0) FTypeAscii = FTypeAsciiAsked;
    ExtractMoreResults();
    // SslReplyBranch may take over the reply; then neither the done handler nor RequestDone runs
    // here.
    if (SslReplyBranch()) return;
    ContinueRequest();
}

void TCustomFtpCli::ContinueRequest() {
    // A done handler such as QuitDone decides how the request ends. Without one, it ends with the
    // reply's result.
    if (FDoneHandler) {
        const TFtpNextProc h = FDoneHandler;
        (this->*h)();
    } else {
        RequestDone(static_cast<uint16_t>(FRequestResult));
    }
}

void TCustomFtpCli::ParseFeatLine(const std::string& L) {
    auto starts = [&L](const char* p) { return L.compare(0, strlen(p), p) == 0; };
    // The search starts at index 5, past the four-letter keyword and its space. "AUTH TLS SSL"
    // sets both AUTH bits, and "PROT C;P" sets both PROT bits.
    auto after5 = [&L](const char* what) { return L.size() > 5 && L.find(what, 5) != std::string::npos; };
    // The longer MDTM form is tested before the exact "MDTM", so it is not taken as the plain one.
    if (starts("MDTM YYYYMMDDHHMMSS[+-TZ]")) SupportedExtensions |= FtpFeat(ftpFeatMDTMYY);
    else if (L == "MDTM") SupportedExtensions |= FtpFeat(ftpFeatMDTM);
    else if (L == "SIZE") SupportedExtensions |= FtpFeat(ftpFeatSize);
    else if (L == "REST STREAM") SupportedExtensions |= FtpFeat(ftpFeatRest);
    else if (starts("MLST")) {
        SupportedExtensions |= FtpFeat(ftpFeatMLST);
        // The fact list after "MLST " is trimmed and kept to at most 99 characters. A bare "MLST"
        // only sets the feature bit.
        if (L.size() > 6) FeatMlstFacts = rtl::Trim(L.substr(5)).substr(0, 99);
    } else if (L == "MFMT") SupportedExtensions |= FtpFeat(ftpFeatMFMT);
    else if (L == "MD5") SupportedExtensions |= FtpFeat(ftpFeatMD5);
    else if (starts("AUTH")) {
        if (after5("SSL")) SupportedExtensions |= FtpFeat(ftpFeatAuthSSL);
        if (after5("TLS")) SupportedExtensions |= FtpFeat(ftpFeatAuthTLS);
    } else if (starts("PROT")) {
        if (after5("C")) SupportedExtensions |= FtpFeat(ftpFeatProtC);
        if (after5("P")) SupportedExtensions |= FtpFeat(ftpFeatProtP);
    } else if (L == "PBSZ") SupportedExtensions |= FtpFeat(ftpFeatPbsz);
    else if (L == "CCC") SupportedExtensions |= FtpFeat(ftpFeatCcc);
    else if (starts("XCRC")) SupportedExtensions |= FtpFeat(ftpFeatXCrc);
    else if (starts("MODE Z")) SupportedExtensions |= FtpFeat(ftpFeatModeZ);
    else if (L == "EPSV") SupportedExtensions |= FtpFeat(ftpFeatEPSV);
    else if (L == "EPRT") SupportedExtensions |= FtpFeat(ftpFeatEPRT);
}

void TCustomFtpCli::ExtractMoreResults() {
    // Results are taken only from accepted replies. pos starts just after the reply code.
    if (FRequestResult != 0) return;
    size_t pos = 0;
    FtpReplyCode(FLastResponse, pos);
    const std::string& r = FLastResponse;
    switch (FLastFct) {
        case ftpFctSize: {
            size_t i = pos;
            while (i < r.size() && r[i] == ' ') ++i;
            const bool neg = i < r.size() && r[i] == '-';
            // An optional minus sign is handled here: "213 1234" gives 1234, and "213 -5" gives
            // -5.
            SizeResult = mail::atoi(r.substr(i + (neg ? 1 : 0)));
            if (neg) SizeResult = -SizeResult;
            break;
        }
        case ftpFctMdtm: RemFileDateTime = MDTM2Date(nextToken(r, pos)); break;
        case ftpFctCwd:
        case ftpFctMkd:
        case ftpFctPwd:
        // The quoted path is taken, so `257 "/pub" is current` gives /pub. Without a quote the
        // result is empty.
        case ftpFctCDup: DirResult = quotedName(r, pos); break;
        case ftpFctMd5: {
            DirResult.clear();
            Md5Result.clear();
            if (FStatusCode != 251) break;
            size_t p = pos;
            while (p < r.size() && r[p] == ' ') ++p;
            // A 251 reply carries the name, quoted or bare, followed by the digest token.
            DirResult = p < r.size() && r[p] == '"' ? quotedName(r, p) : nextToken(r, p);
            Md5Result = nextToken(r, p);
            break;
        }
        case ftpFctXCrc: {
            XCrcResult.clear();
            if (FStatusCode != 250) break;
            XCrcResult = nextToken(r, pos);
            // Takes both "250 ABCD" and "250 XCRC ABCD" as giving ABCD.
            if (XCrcResult == "XCRC") XCrcResult = nextToken(r, pos);
            break;
        }
        default: break;
    }
}

// ---------------------------------------------------------------- ending and chains

void TCustomFtpCli::TriggerRequestDone(uint16_t Error) {
    // The flag lets each request end only once; later calls are dropped.
    if (FRequestDoneFlag) return;
    if (DataReplyPending()) {
        // The transfer ends here; its command's answer, when it comes, must
        // not be taken for the next command's.
        ++FOwedReplies;
        FNext = nullptr;
    }
    // A chain goes on after a failed step too: it jumps to its QUIT.
    if (FNextRequest) {
        TLineProtoClient::TriggerRequestDone(Error);
        return;
    }
    if (FDataSocket && FDataSocket->State() != net::wsClosed) FDataSocket->Abort();
    win::KillTimer(FWindowHandle, 2);
    // When the QUIT step saved the reply before it, the chain reports that reply, for example a
    // transfer's 226 rather than QUIT's 221.
    if (FHighLevelFlag && FSavedCode >= 0) {
        FLastResponse = FSavedResponse;
        FStatusCode = FSavedCode;
    }
    FNextRequest = nullptr;
    TLineProtoClient::TriggerRequestDone(Error);
}

void TCustomFtpCli::HighLevelAsync(TFtpRequest RqType, TFtpFctSet Fcts) {
    // A set that includes OPEN is refused while already connected.
    if (FConnected && (Fcts & FtpFct(ftpFctOpen))) return HandleError("FTP component already connected");
    if (!CheckReady()) return;
    FSavedResponse = FLastResponse;
    // -1 marks that no QUIT step has saved a reply yet.
    FSavedCode = -1;
    FRequestType = RqType;
    FPendingFcts = Fcts;
    FLastFct = ftpFctNone;
    // The engine's chain is started with no steps. DoHighLevelAsync then runs the first pending
    // one.
    BeginChain(0);
    FNextRequest = nullptr;
    DoHighLevelAsync();
}

void TCustomFtpCli::DoHighLevelAsync() {
    if (CheckLogOptions(net::loProtSpecDump))
        DebugLog(net::loProtSpecDump, "! HighLevelAsync " + IntToStr(FRequestResult));
    // After an abort no further step runs and the chain reports 426.
    if (FState == ftpAbort) {
        if (CheckLogOptions(net::loProtSpecInfo)) DebugLog(net::loProtSpecInfo, "! Abort detected");
        FPendingFcts = 0;
        FHighLevelResult = 426;
        FErrorMessage = "426 Operation aborted.";
    }
    FNextRequest = [this] { DoHighLevelAsync(); };
    // After the login FEAT, a refusal is ignored and the login reply is brought back (see
    // LoginFeatDone).
    if (FLastFct == ftpFctFeat) LoginFeatDone();
    if (FRequestResult != 0) {
        FHighLevelResult = FRequestResult;
        // After a failure only QUIT may still run, and not if QUIT itself failed. For example, in
        // ReceiveAsync a CWD answered 550 leaves only QUIT pending, and the chain ends with 550.
        FPendingFcts = (FPendingFcts & FtpFct(ftpFctQuit)) && FLastFct != ftpFctQuit ? FtpFct(ftpFctQuit) : 0;
    }
    ExtractMoreResults();
    const TFtpFct prev = FLastFct;
    const int prevCode = FStatusCode;
    // Steps that the previous reply makes unnecessary are dropped first.
    if (prev == ftpFctUser && prevCode != 331) FPendingFcts &= ~FtpFct(ftpFctPass);
    // ACCT only when the server asked for it (PASS answered 332).
    if (!(prev == ftpFctPass && prevCode == 332)) FPendingFcts &= ~FtpFct(ftpFctAcct);
    // Without a directory, the CWD step is dropped.
    if (HostDirName.empty()) FPendingFcts &= ~FtpFct(ftpFctCwd);
    if (FSslType != sslTypeAuthTls && FSslType != sslTypeAuthSsl && (FPendingFcts & FtpFct(ftpFctAuth))) {
        // Left pending and skipped.
    }
    // Steps always run in this order, whatever their bit positions are.
    static const TFtpFct order[] = {ftpFctOpen, ftpFctAuth, ftpFctPbsz, ftpFctProt, ftpFctCcc, ftpFctUser,
                                    ftpFctPass, ftpFctAcct, ftpFctFeat, ftpFctCwd, ftpFctCDup, ftpFctTypeSet,
                                    ftpFctPort, ftpFctRest, ftpFctGet, ftpFctPut, ftpFctAppend, ftpFctDir, ftpFctLs,
                                    ftpFctSyst, ftpFctMkd, ftpFctRmd, ftpFctRenFrom, ftpFctRenTo, ftpFctSize,
                                    ftpFctDele, ftpFctPwd, ftpFctAbortXfer, ftpFctQuote, ftpFctQuit, ftpFctMlsd,
                                    ftpFctModeZ, ftpFctOpts};
    for (TFtpFct f : order) {
        if (!(FPendingFcts & FtpFct(f))) continue;
        if (f == ftpFctAuth && FSslType != sslTypeAuthTls && FSslType != sslTypeAuthSsl) continue;
        FPendingFcts &= ~FtpFct(f);
        FFctSet = static_cast<uint32_t>(1);  // one step for the engine's runner
        const TChainStep step{0, [this, f, prev, prevCode] {
                                  switch (f) {
                                      case ftpFctOpen: OpenAsync(); break;
                                      case ftpFctAuth: AuthAsync(); break;
                                      case ftpFctPbsz: PbszAsync(); break;
                                      case ftpFctProt: ProtAsync(); break;
                                      case ftpFctCcc: CccAsync(); break;
                                      case ftpFctUser: UserAsync(); break;
                                      case ftpFctPass: PassAsync(); break;
                                      case ftpFctAcct: AcctAsync(); break;
                                      case ftpFctFeat:
                                          FLoginResponse = FLastResponse;
                                          FLoginMultiResponse = FLastMultiResponse;
                                          FLoginCode = FStatusCode;
                                          FeatAsync();
                                          break;
                                      case ftpFctCwd: CwdAsync(); break;
                                      case ftpFctCDup: CDupAsync(); break;
                                      case ftpFctTypeSet: TypeSetAsync(); break;
                                      case ftpFctPort: PortAsync(); break;
                                      case ftpFctRest: RestAsync(); break;
                                      case ftpFctGet:
                                          // A GET keeps ResumeAt only right after a REST answered
                                          // 350; otherwise it downloads from the start.
                                          if (!(prev == ftpFctRest && prevCode == 350 && ResumeAt >= 0)) ResumeAt = 0;
                                          ExecGetAsync();
                                          break;
                                      case ftpFctPut: ExecPutAsync(); break;
                                      case ftpFctAppend: ExecAppendAsync(); break;
                                      case ftpFctDir: ExecDirAsync(); break;
                                      case ftpFctLs: ExecLsAsync(); break;
                                      case ftpFctSyst: SystAsync(); break;
                                      case ftpFctMkd: MkdAsync(); break;
                                      case ftpFctRmd: RmdAsync(); break;
                                      case ftpFctRenFrom: RenFromAsync(); break;
                                      case ftpFctRenTo: RenToAsync(); break;
                                      case ftpFctSize: SizeAsync(); break;
                                      case ftpFctDele: DeleAsync(); break;
                                      case ftpFctPwd: PwdAsync(); break;
                                      case ftpFctAbortXfer: AbortXferAsync(); break;
                                      case ftpFctQuote: QuoteAsync(); break;
                                      case ftpFctQuit:
                                          // The reply before QUIT is saved, so TriggerRequestDone
                                          // can report it as the chain's result.
                                          FSavedResponse = FLastResponse;
                                          FSavedCode = FStatusCode;
                                          QuitAsync();
                                          break;
                                      case ftpFctMlsd: ExecMlsdAsync(); break;
                                      case ftpFctModeZ: ModeZAsync(); break;
                                      case ftpFctOpts: OptsAsync(); break;
                                      default: break;
                                  }
                              }};
        const TFtpFct keep = f;
        // FLastFct is set before the step runs. A refusal resets it to ftpFctNone through
        // HandleError, and that is how the refusal is detected just below.
        FLastFct = keep;
        // A step refused (misuse) ends the chain through the runner.
        if (RunNextStep(&step, 1) && FLastFct == ftpFctNone) FPendingFcts = 0;
        return;
    }
    if (CheckLogOptions(net::loProtSpecDump)) DebugLog(net::loProtSpecDump, "! HighLevelAsync done");
    // With no step left, the chain ends with FHighLevelResult. FRequestDoneFlag is cleared so this
    // final RequestDone is not dropped by the guard in TriggerRequestDone.
    FPendingFcts = 0;
    FNextRequest = nullptr;
    FRequestDoneFlag = false;
    FRequestResult = FHighLevelResult;
    RequestDone(static_cast<uint16_t>(FHighLevelResult));
}

// Each public operation below is one HighLevelAsync call with its request type and set of steps.
#define FTP_CHAIN(Name, Rq, ...) \
    void TCustomFtpCli::Name() { HighLevelAsync(Rq, __VA_ARGS__); }
// A login ends with FEAT: what the server offers decides how data connects.
constexpr TFtpFctSet kLogin = FtpFct(ftpFctOpen) | FtpFct(ftpFctAuth) | FtpFct(ftpFctUser) | FtpFct(ftpFctPass) |
                              FtpFct(ftpFctAcct) | FtpFct(ftpFctFeat);
constexpr TFtpFctSet kLoginCwd = kLogin | FtpFct(ftpFctCwd);
constexpr TFtpFctSet kQuit = FtpFct(ftpFctQuit);
FTP_CHAIN(ConnectAsync, ftpConnectAsync, kLogin)
FTP_CHAIN(ReceiveAsync, ftpReceiveAsync,
          kLoginCwd | FtpFct(ftpFctTypeSet) | FtpFct(ftpFctPort) | FtpFct(ftpFctGet) | kQuit)
FTP_CHAIN(RestartGetAsync, ftpRestartGetAsync,
          kLoginCwd | FtpFct(ftpFctTypeSet) | FtpFct(ftpFctRest) | FtpFct(ftpFctPort) | FtpFct(ftpFctGet) | kQuit)
FTP_CHAIN(RestGetAsync, ftpRestGetAsync, FtpFct(ftpFctRest) | FtpFct(ftpFctPort) | FtpFct(ftpFctGet))
FTP_CHAIN(GetAsync, ftpGetAsync, FtpFct(ftpFctPort) | FtpFct(ftpFctGet))
FTP_CHAIN(TransmitAsync, ftpTransmitAsync,
          kLoginCwd | FtpFct(ftpFctTypeSet) | FtpFct(ftpFctPort) | FtpFct(ftpFctPut) | kQuit)
FTP_CHAIN(RestartPutAsync, ftpRestartPutAsync,
          kLoginCwd | FtpFct(ftpFctTypeSet) | FtpFct(ftpFctRest) | FtpFct(ftpFctPort) | FtpFct(ftpFctPut) | kQuit)
FTP_CHAIN(RestPutAsync, ftpRestPutAsync, FtpFct(ftpFctRest) | FtpFct(ftpFctPort) | FtpFct(ftpFctPut))
void TCustomFtpCli::PutAsync() {
    // The data socket's error is cleared first. An error set while the chain starts then surfaces
    // to the caller as an FtpException.
    FDataSocket->SetLastError(0);
    HighLevelAsync(ftpPutAsync, FtpFct(ftpFctPort) | FtpFct(ftpFctPut));
    if (FDataSocket->LastError() != 0)
        throw FtpException("Socket Error - " + net::WSocketErrorDesc(FDataSocket->LastError()));
}
FTP_CHAIN(AppendFileAsync, ftpTransmitAsync,
          kLoginCwd | FtpFct(ftpFctTypeSet) | FtpFct(ftpFctPort) | FtpFct(ftpFctAppend) | kQuit)
FTP_CHAIN(AppendAsync, ftpAppendAsync, FtpFct(ftpFctPort) | FtpFct(ftpFctAppend))
FTP_CHAIN(DirectoryAsync, ftpDirectoryAsync, kLoginCwd | FtpFct(ftpFctPort) | FtpFct(ftpFctDir) | kQuit)
FTP_CHAIN(DirAsync, ftpDirAsync, FtpFct(ftpFctPort) | FtpFct(ftpFctDir))
FTP_CHAIN(ListAsync, ftpListAsync, kLoginCwd | FtpFct(ftpFctPort) | FtpFct(ftpFctLs) | kQuit)
FTP_CHAIN(LsAsync, ftpLsAsync, FtpFct(ftpFctPort) | FtpFct(ftpFctLs))
FTP_CHAIN(MlsdAsync, ftpMlsdAsync, FtpFct(ftpFctPort) | FtpFct(ftpFctMlsd))
FTP_CHAIN(SystemAsync, ftpSystemAsync, kLogin | FtpFct(ftpFctSyst) | kQuit)
FTP_CHAIN(AuthenticateSslAsync, ftpAuthAsync, FtpFct(ftpFctOpen) | FtpFct(ftpFctAuth) | kQuit)
FTP_CHAIN(MkdirAsync, ftpMkdirAsync, kLoginCwd | FtpFct(ftpFctMkd) | kQuit)
FTP_CHAIN(RmdirAsync, ftpRmdirAsync, kLoginCwd | FtpFct(ftpFctRmd) | kQuit)
FTP_CHAIN(DeleteAsync, ftpDeleteAsync, kLoginCwd | FtpFct(ftpFctDele) | kQuit)
FTP_CHAIN(DoQuoteAsync, ftpDoQuoteAsync, kLoginCwd | FtpFct(ftpFctQuote) | kQuit)
FTP_CHAIN(RenameAsync, ftpRenameAsync, kLoginCwd | FtpFct(ftpFctRenFrom) | FtpFct(ftpFctRenTo) | kQuit)
FTP_CHAIN(RenAsync, ftpRenAsync, FtpFct(ftpFctRenFrom) | FtpFct(ftpFctRenTo))
FTP_CHAIN(FileSizeAsync, ftpSizeAsync, kLoginCwd | FtpFct(ftpFctSize) | kQuit)
#undef FTP_CHAIN

// The FEAT a login ends with only learns what the server offers: a server
// that refuses it (500, 502) is used all the same, and the login's reply
// stays what the chain reports. A lost connection still ends the chain.
void TCustomFtpCli::LoginFeatDone() {
    // A failure with the connection gone stays the result, so the chain takes its failure branch.
    if (FRequestResult != 0 && !FConnected) return;
    if (FRequestResult != 0) Display("! FEAT refused");
    FRequestResult = 0;
    FErrorMessage.clear();
    FLastResponse = FLoginResponse;
    FLastMultiResponse = FLoginMultiResponse;
    FStatusCode = FLoginCode;
}

void TCustomFtpCli::AbortAsync() {
    if (CheckLogOptions(net::loProtSpecInfo)) DebugLog(net::loProtSpecInfo, "! Aborting");
    // The state is ftpAbort while the sockets are torn down. Session-closed handling then keeps
    // it, and a running chain sees the abort.
    SetState(ftpAbort);
    ReleaseLocalStream();
    CommitDownload(false);
    win::KillTimer(FWindowHandle, 2);
    DropPendingInput();
    FWSocket->CancelDnsLookup();
    FWSocket->Abort();
    if (FDataSocket) FDataSocket->Abort();
    // The connection is gone, so no late reply can come and none is owed.
    FOwedReplies = 0;
    FConnected = false;
    FNextRequest = nullptr;
    SetState(ftpReady);
}

}  // namespace mail
