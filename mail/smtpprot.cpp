/*
 * Implements an asynchronous SMTP client over a line-oriented socket. Each command is sent by
 * ExecAsync. NextExecAsync reads the code from the last line of each reply, judges it against the
 * accepted codes, and then runs a per-command continuation or reports the request done. Connect
 * passes through a DNS lookup, the TCP connect and the 220 banner. Open and Mail build a set of
 * steps that DoHighLevelAsync runs one after another through FNextRequest; it falls back from EHLO
 * to HELO where allowed and keeps the failing code. Authentication picks the strongest mechanism
 * offered and refuses clear-text passwords without TLS.
 */
#include "mail/smtpprot.h"

#include <algorithm>
#include <utility>

#include "mail/evqmd5.h"
#include "mail/evqntlmmsgs.h"
#include "mail/mimeutils.h"
#include "platform/rtl/sysutils.h"

namespace mail {

using rtl::IntToStr;

namespace {

// WndProc turns this window message into a DataNext call.
constexpr win::UINT WM_SMTP_DATA_NEXT = win::WM_USER + 2;
// ExecAsync keeps at most this many accepted reply codes per command and cuts longer lists.
constexpr size_t kMaxOkResponses = 15;
// Returned when a line does not start with digits. It is above any three-digit code, so it never
// matches an accepted list and fails the below-500 test.
constexpr int kNoReplyCode = 20600;
// Result given to a request that is cut off when the server closes the connection.
constexpr int kConnectionClosed = 10004;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The numeric code at the start of a reply line; Continued is set when a
// hyphen follows the digits (a line of a multi-line reply that is not the last).
int ReadReplyCode(const std::string& Line, bool& Continued) {
    Continued = false;
    size_t i = 0;
    while (i < Line.size() && isBlank(Line[i])) ++i;
    bool negative = false;
    // A leading sign is accepted, and '-' negates the code.
    if (i < Line.size() && (Line[i] == '-' || Line[i] == '+')) negative = Line[i++] == '-';
    // Examples: '250-SIZE 1000' gives 250 with Continued true, '250 OK' gives 250 with Continued
    // false, and 'Hello' gives kNoReplyCode.
    if (i >= Line.size() || !isDigit(Line[i])) return kNoReplyCode;
    int64_t code = 0;
    // The value saturates at INT32_MAX, so a long run of digits cannot overflow.
    for (; i < Line.size() && isDigit(Line[i]); ++i) code = std::min<int64_t>(code * 10 + (Line[i] - '0'), INT32_MAX);
    Continued = i < Line.size() && Line[i] == '-';
    return static_cast<int>(negative ? -code : code);
}

std::string WinsockFailure(uint16_t ErrCode) {
    // Builds text shaped like a reply line so it can stand in FLastResponse; error 10061, for
    // example, gives '500 <description> (Winsock error #10061)'.
    return "500 " + net::WSocketErrorDesc(ErrCode) + " (Winsock error #" + IntToStr(ErrCode) + ")";
}

// One counter shared by every client in the process, so each socket gets a distinct name.
int socketCounter = 0;

}  // namespace

int SmtpReplyCode(const std::string& Line, bool& Continued) { return ReadReplyCode(Line, Continued); }

std::string SmtpRqTypeToStr(int RqType) {
    // The index is the request number, in the same order as the fctOf table in ExecAsync.
    static const char* const names[] = {"CONNECT", "HELO",  "MAIL FROM", "VRFY", "RCPT TO",  "DATA",    "QUIT",
                                        "RSET",    "Open",  "Mail",      "EHLO", "AUTH",     "STARTTLS", "Custom"};
    // An out-of-range number yields 'Unknown' rather than reading past the table.
    if (RqType < 0 || RqType >= static_cast<int>(std::size(names))) return "Unknown";
    return names[RqType];
}

// ---------------------------------------------------------------- life

TCustomSmtpClient::TCustomSmtpClient(rtl::TComponent* owner) : TLineProtoClient(owner) {
    // Mechanism names taken from EHLO are looked up without regard to case.
    FAuthTypesSupported.CaseSensitive = false;
    // Creates the plain socket in FWSocket; InitSocket then hands it to the base class and
    // configures it.
    TCustomSmtpClient::CreateSocket();
    InitSocket();
}

// The socket goes while this class's handlers still exist.
TCustomSmtpClient::~TCustomSmtpClient() { BeginDestroy(); }

void TCustomSmtpClient::CreateSocket() { FWSocket = new net::TWSocket(this); }

void TCustomSmtpClient::InitSocket() {
    // FWSocket is cleared before InstallSocket takes the socket; the lines after read FWSocket
    // again, so they rely on InstallSocket setting it.
    InstallSocket(std::exchange(FWSocket, nullptr));
    // The third socket made in the process, for example, ends in '_Socket3'.
    FWSocket->Name = std::string(ClassName()) + "_Socket" + IntToStr(++socketCounter);
    // Commands and the message's last block are small writes that must not
    // wait for the acknowledgement of the data before them; a block of the
    // message goes to the system in one call, not in pieces of a segment.
    FWSocket->ComponentOptions |= net::wsoTcpNoDelay;
    FWSocket->SetBufSize(64 * 1024);
}

void TCustomSmtpClient::ReplaceSocket() {
    // The old socket goes first; the new one is made and configured exactly as in the constructor.
    delete FWSocket;
    FWSocket = nullptr;
    CreateSocket();
    InitSocket();
}

void TCustomSmtpClient::WndProc(win::TMessage& MsgRec) {
    if (MsgRec.Msg == WM_SMTP_DATA_NEXT) DataNext();
    else TLineProtoClient::WndProc(MsgRec);
}

void TCustomSmtpClient::ReportRequestDone(int RqType, uint16_t Error) {
    // The request number is cast back to TSmtpRequest for the event.
    if (OnRequestDone) OnRequestDone(this, static_cast<TSmtpRequest>(RqType), Error);
}

void TCustomSmtpClient::TriggerStateChange() {
    if (OnStateChange) OnStateChange(this);
}

void TCustomSmtpClient::TriggerCommand(const std::string& Cmd) {
    if (OnCommand) OnCommand(this, Cmd);
}

// The platform's share value of each TSmtpShareMode.
constexpr int kShareValues[] = {rtl::fmShareCompat, rtl::fmShareExclusive, rtl::fmShareDenyWrite,
                                rtl::fmShareDenyRead, rtl::fmShareDenyNone};

TSmtpShareMode TCustomSmtpClient::ShareMode() const {
    const auto* at = std::find(std::begin(kShareValues), std::end(kShareValues), FShareModeValue);
    // A stored value that is not in the table reads as smtpShareDenyWrite. Otherwise the enum
    // value is its index, so the table order must follow TSmtpShareMode.
    return at == std::end(kShareValues) ? smtpShareDenyWrite : static_cast<TSmtpShareMode>(at - kShareValues);
}

void TCustomSmtpClient::SetShareMode(TSmtpShareMode Value) { FShareModeValue = kShareValues[Value]; }

void TCustomSmtpClient::SetContentType(TSmtpContentType Value) {
    if (FContentType == Value) return;
    FContentType = Value;
    // Any value other than smtpPlainText gives text/html.
    FContentTypeText = Value == smtpPlainText ? "text/plain" : "text/html";
}

void TCustomSmtpClient::SetRcptName(const rtl::TStringList& Value) {
    FRcptName.Clear();
    // Replaces the whole recipient list with the entries of Value.
    FRcptName.AddStrings(Value);
}

void TCustomSmtpClient::SetMailMessage(const rtl::TStringList& Value) {
    FMailMessage.Clear();
    FMailMessage.AddStrings(Value);
}

// ---------------------------------------------------------------- events

void TCustomSmtpClient::TriggerDisplay(const std::string& Msg) {
    if (OnDisplay) OnDisplay(this, Msg);
}

void TCustomSmtpClient::TriggerResponse(const std::string& Msg) {
    // While EHLO runs, each reply line is scanned for AUTH mechanisms and for SMTPUTF8.
    if (FFctPrv == smtpFctEhlo) {
        AuthGetType(Msg);
        // The text after the reply code must be exactly SMTPUTF8, ignoring case and surrounding
        // blanks.
        if (rtl::SameText(rtl::Trim(rtl::Copy(Msg, 5, 999)), "SMTPUTF8")) FSmtpUtf8Supported = true;
    }
    if (OnResponse) OnResponse(this, Msg);
}

void TCustomSmtpClient::TriggerSessionConnected(uint16_t ErrCode) {
    if (OnSessionConnected) OnSessionConnected(this, ErrCode);
}

void TCustomSmtpClient::TriggerSessionClosed(uint16_t ErrCode) {
    if (OnSessionClosed) OnSessionClosed(this, ErrCode);
}

// ---------------------------------------------------------------- errors

void TCustomSmtpClient::CheckReady() const { TLineProtoClient::CheckReady("SMTP"); }

void TCustomSmtpClient::RequireSecure(const char* What) const {
    // Raised before anything is sent; What names what would otherwise travel unencrypted.
    if (!CredentialsAllowed())
        throw SmtpException(std::string("STARTTLS has not succeeded: ") + What + " would go out in clear");
}

void TCustomSmtpClient::SetErrorMessage() {
    // The first error text recorded is kept, and later ones do not replace it.
    if (FErrorMessage.empty()) FErrorMessage = FLastResponse;
}

// Makes a locally detected failure look like a server reply: Response becomes the last reply, and
// Code becomes both status and result.
void TCustomSmtpClient::LocalError(const std::string& Response, int Code) {
    FLastResponse = Response;
    FStatusCode = Code;
    FRequestResult = Code;
    SetErrorMessage();
}

void TCustomSmtpClient::CompleteWith(TSmtpRequest RqType, int Code) {
    // Inside a chain, FRequestType keeps the chain's own type, such as Open or Mail.
    if (!FHighLevelFlag) FRequestType = RqType;
    FRequestDoneFlag = false;
    TriggerRequestDone(static_cast<uint16_t>(Code));
}

void TCustomSmtpClient::EndRequest(TSmtpRequest RqType, int Code) {
    // Dropping FNextRequest and the step set stops any running chain at this request.
    FNextRequest = nullptr;
    FFctSet = 0;
    CompleteWith(RqType, Code);
}


// ---------------------------------------------------------------- connect

void TCustomSmtpClient::Connect() {
    CheckReady();
    if (FConnected) throw SmtpException("SMTP component already connected");
    if (!FHighLevelFlag) FRequestType = smtpConnect;
    FFctPrv = smtpFctConnect;
    FRequestDoneFlag = false;
    // Input left over from an earlier session must not be read as this session's banner.
    DropPendingInput();
    FTlsUp = false;
    FRequestResult = 0;
    FEsmtpSupported = false;
    FAuthNote.clear();
    FErrorMessage.clear();
    FLastResponse.clear();
    // The state is set before the lookup, so the failure path below can set it back to ready.
    SetState(smtpDnsLookup);
    // No data-sent handler from an earlier message body stays attached.
    FWSocket->OnDataSent = nullptr;
    FWSocket->OnDnsLookupDone = [this](rtl::TObject*, uint16_t e) { WSocketDnsLookupDone(e); };
    try {
        FWSocket->DnsLookup(Host);
    } catch (...) {
        // A lookup that throws leaves the client ready again, and the exception goes on to the
        // caller.
        SetState(smtpReady);
        throw;
    }
}

void TCustomSmtpClient::WSocketDnsLookupDone(uint16_t ErrCode) {
    if (ErrCode != 0) {
        // No session will exist, so connected, closed and done are all reported in turn with the
        // same code.
        LocalError(WinsockFailure(ErrCode), SMTP_LOCAL_ERROR);
        // The request's result is the socket error itself, not SMTP_LOCAL_ERROR.
        FRequestResult = ErrCode;
        TriggerSessionConnected(ErrCode);
        TriggerSessionClosed(ErrCode);
        TriggerRequestDone(ErrCode);
        return;
    }
    try {
        FWSocket->SetAddr(FWSocket->DnsResult());
        FWSocket->SslServerName = rtl::Trim(Host);  // what a TLS certificate must name
        FWSocket->SetLocalAddr(LocalAddr);
        FWSocket->SetProto("tcp");
        FWSocket->SetPort(Port);
        FWSocket->OnSessionConnected = [this](rtl::TObject*, uint16_t e) { WSocketSessionConnected(e); };
        FWSocket->OnDataAvailable = [this](rtl::TObject*, uint16_t) { WSocketDataAvailable(); };
        SetState(smtpConnecting);
        // From here the flow goes on in WSocketSessionConnected, and then in HandleBanner as data
        // arrives.
        FWSocket->Connect();
    } catch (const std::exception& E) {
        LocalError(std::string("500 ") + rtl::ExceptionClassName(E) + ": " + E.what(), SMTP_LOCAL_ERROR);
        // A failure never reports success, whatever the socket recorded.
        const int code = FWSocket->LastError() != 0 ? FWSocket->LastError() : SMTP_LOCAL_ERROR;
        TriggerRequestDone(static_cast<uint16_t>(code));
        // A socket left open after the failure is aborted.
        if (FWSocket->State() != net::wsClosed) FWSocket->Abort();
    }
}

void TCustomSmtpClient::WSocketSessionConnected(uint16_t ErrCode) {
    // On success the connect request stays open; it ends only when the 220 banner arrives in
    // HandleBanner.
    if (ErrCode == 0) {
        FConnected = true;
        SetState(smtpWaitingBanner);
        return;
    }
    LocalError(WinsockFailure(ErrCode), SMTP_LOCAL_ERROR);
    FConnected = false;
    TriggerRequestDone(ErrCode);
    FWSocket->Close();
    // The client returns to ready unless a pending chain step will take over.
    if (State() != smtpReady && !FNextRequest) SetState(smtpReady);
}

void TCustomSmtpClient::WSocketSessionClosed(uint16_t ErrCode) {
    DropPendingInput();
    FConnected = false;
    // QUIT expects the server to close, so a close during QUIT reports success (0).
    const bool quitting = FFctPrv == smtpFctQuit;
    // A request cut off by the close failed, whatever its last reply was.
    if (!FRequestDoneFlag && !quitting && State() != smtpReady && FRequestResult == 0) {
        FRequestResult = kConnectionClosed;
        if (FErrorMessage.empty()) FErrorMessage = "500 Connection closed by the server";
    }
    TriggerSessionClosed(ErrCode);
    TriggerRequestDone(quitting ? 0 : kConnectionClosed);
}

// ---------------------------------------------------------------- replies

void TCustomSmtpClient::HandleReply() {
    // FNextHandler names the routine that reads each reply line; ExecAsync points it at
    // NextExecAsync.
    if (!FNextHandler) throw SmtpException("Program error: FNext is nil");
    (this->*FNextHandler)();
}

void TCustomSmtpClient::HandleBanner() {
    TriggerDisplay("< " + FLastResponse);
    bool continued;
    FStatusCode = ReadReplyCode(FLastResponse, continued);
    // Continuation lines of a multi-line banner are shown but do not decide anything.
    if (continued) return;
    // A banner such as '554 No service', for example, stores 554 as the result and closes the
    // socket.
    if (FStatusCode != 220) {
        SetErrorMessage();
        FRequestResult = FStatusCode;
        FWSocket->Close();  // the close ends the request
        return;
    }
    SetState(smtpConnected);
    TriggerSessionConnected(0);
    // The connect request ends only here, after a 220.
    TriggerRequestDone(0);
}

// ---------------------------------------------------------------- commands

void TCustomSmtpClient::ExecAsync(TSmtpRequest RqType, const std::string& Cmd, std::initializer_list<int> OkResponses,
                                  THandler Done) {
    CheckReady();
    if (!FConnected) throw SmtpException("SMTP component not connected");
    if (!FHighLevelFlag) FRequestType = RqType;
    // The function now running, by request (none for those that are no command).
    static const TSmtpFct fctOf[] = {smtpFctNone, smtpFctHelo, smtpFctMailFrom, smtpFctVrfy, smtpFctRcptTo,
                                     smtpFctData, smtpFctQuit, smtpFctRset, smtpFctNone, smtpFctNone,
                                     smtpFctEhlo, smtpFctAuth, smtpFctStartTls, smtpFctNone};
    // Requests that are not commands (Connect, Open, Mail, Custom) leave FFctPrv as it was.
    if (fctOf[RqType] != smtpFctNone) FFctPrv = fctOf[RqType];
    // Only the first kMaxOkResponses codes are kept.
    FOkResponses.assign(OkResponses.begin(), OkResponses.begin() + std::min(OkResponses.size(), kMaxOkResponses));
    // Every reply line of this command goes to NextExecAsync; Done runs only after the last line.
    FNextHandler = &TCustomSmtpClient::NextExecAsync;
    FDoneHandler = Done;
    SendCommand(Cmd);
}

void TCustomSmtpClient::NextExecAsync() {
    TriggerDisplay("< " + FLastResponse);
    bool continued;
    FStatusCode = ReadReplyCode(FLastResponse, continued);
    if (continued) return;  // only the last line of a reply decides
    // With no accepted list, any code below 500 counts as success; otherwise the code must be
    // listed. For example, with {250, 251}, a RCPT TO answered with 251 passes.
    const bool ok = FOkResponses.empty()
                        ? FStatusCode < 500
                        : std::find(FOkResponses.begin(), FOkResponses.end(), FStatusCode) != FOkResponses.end();
    if (ok) {
        FRequestResult = 0;
    } else {
        FRequestResult = FStatusCode;
        SetErrorMessage();
    }
    if (FDoneHandler) {
        // The handler is cleared before it runs, so a handler that sends the next command can
        // install its own.
        const THandler done = std::exchange(FDoneHandler, nullptr);
        (this->*done)();
        return;
    }
    if (FFctPrv == smtpFctQuit && FConnected) {
        // The session is over either way; closing ends the request, even
        // with a server that keeps the connection open after its reply.
        FWSocket->Close();
        return;
    }
    TriggerRequestDone(static_cast<uint16_t>(FRequestResult));
}

std::string TCustomSmtpClient::SignOnName() const {
    std::string name = SignOn.empty() ? net::LocalHostName() : SignOn;
    // Blanks would split the HELO argument, so they become underscores: 'my host' is sent as
    // 'my_host'.
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

void TCustomSmtpClient::Helo() {
    ExecAsync(smtpHelo, "HELO " + SignOnName(), {250}, nullptr);
}

void TCustomSmtpClient::Ehlo() {
    CheckReady();
    // Capabilities from an earlier EHLO are forgotten before the new reply is read.
    FAuthTypesSupported.Clear();
    FSmtpUtf8Supported = false;
    ExecAsync(smtpEhlo, "EHLO " + SignOnName(), {250}, &TCustomSmtpClient::EhloNext);
}

void TCustomSmtpClient::EhloNext() {
    // ESMTP counts as supported only when EHLO got 250 and the connection is still up.
    if (FConnected) FEsmtpSupported = FRequestResult == 0;
    TriggerRequestDone(static_cast<uint16_t>(FRequestResult));
}

void TCustomSmtpClient::AuthGetType(const std::string& Line) {
    std::string s = rtl::UpperCase(rtl::Trim(Line));
    // A line of nine characters or fewer cannot hold a code, 'AUTH ' and a mechanism name.
    if (s.size() <= 9) return;
    s.erase(0, 4);
    if (s.compare(0, 5, "AUTH ") != 0 && s.compare(0, 5, "AUTH=") != 0) return;
    s.erase(0, 5);
    // Because '=' is treated as a blank, both forms split into words. For example, '250-AUTH=PLAIN
    // LOGIN' adds PLAIN and LOGIN, upper-cased and each only once.
    std::replace(s.begin(), s.end(), '=', ' ');
    size_t i = 0;
    while (i < s.size()) {
        const size_t blank = s.find(' ', i);
        const std::string word = rtl::Trim(s.substr(i, blank == std::string::npos ? std::string::npos : blank - i));
        if (!word.empty() && FAuthTypesSupported.IndexOf(word) < 0) FAuthTypesSupported.Add(word);
        if (blank == std::string::npos) break;
        i = blank + 1;
    }
}

void TCustomSmtpClient::Vrfy() {
    ExecAsync(smtpVrfy, "VRFY " + HdrTo, {250}, nullptr);
}

void TCustomSmtpClient::MailFrom() {
    CheckReady();
    RequireSecure("the message");
    std::string friendly, address;
    ParseEmail(FromName, friendly, address);
    // An address beyond ASCII needs the server's SMTPUTF8; one that does
    // not offer it would take it as something else, or lose the message.
    const std::string wide = WideAddress();
    // This fails locally before anything is sent, and the request, with any chain, ends here.
    if (!wide.empty() && !FSmtpUtf8Supported) {
        LocalError("500 The address " + wide + " holds characters beyond ASCII, and the server does not offer "
                   "SMTPUTF8 to carry them: not sent",
                   SMTP_LOCAL_ERROR);
        EndRequest(smtpMailFrom, SMTP_LOCAL_ERROR);
        return;
    }
    // The SMTPUTF8 parameter is added only when some address needs it.
    ExecAsync(smtpMailFrom, "MAIL FROM:<" + address + ">" + (wide.empty() ? "" : " SMTPUTF8"), {250}, nullptr);
}

void TCustomSmtpClient::RcptTo() {
    CheckReady();
    RequireSecure("the message");
    if (FRcptName.Count() == 0) throw SmtpException("RcptName list is empty");
    // Starts at -1 so that the first RcptToNext moves to entry 0.
    FRcptIndex = -1;
    RcptToNext();
}

void TCustomSmtpClient::RcptToNext() {
    // After a refused recipient, the handler decides what happens. Abort ends the request and
    // names that recipient. Ignore skips to the next entry. Any other action leaves the index
    // unchanged, so the same entry is sent again.
    if (FRcptIndex >= 0 && FRequestResult != 0) {
        TSmtpRcptToErrorAction action = srteAbort;
        if (OnRcptToError) OnRcptToError(this, static_cast<uint16_t>(FRequestResult), FRcptIndex, action);
        if (action == srteAbort) {
            NameRefusedRecipient();
            TriggerRequestDone(static_cast<uint16_t>(FRequestResult));
            return;
        }
        if (action == srteIgnore) ++FRcptIndex;
    } else {
        ++FRcptIndex;
    }
    std::string friendly, address;
    ParseEmail(FRcptName[FRcptIndex], friendly, address);
    if (address.empty()) {
        // "RCPT TO:<>" would name nobody, or a server's own address.
        LocalError("501 Not an address: " + FRcptName[FRcptIndex], SMTP_LOCAL_ERROR);
        EndRequest(smtpRcptTo, SMTP_LOCAL_ERROR);
        return;
    }
    // Only the last recipient's reply ends the request; earlier ones continue through RcptToDone.
    const bool last = FRcptIndex >= FRcptName.Count() - 1;
    ExecAsync(smtpRcptTo, "RCPT TO:<" + address + ">", {250, 251},
              last ? &TCustomSmtpClient::RcptToLast : &TCustomSmtpClient::RcptToDone);
}

void TCustomSmtpClient::RcptToLast() {
    if (FRequestResult != 0) NameRefusedRecipient();
    TriggerRequestDone(static_cast<uint16_t>(FRequestResult));
}

void TCustomSmtpClient::NameRefusedRecipient() {
    // The reply alone does not say whom it refused, nor that nobody got the message.
    std::string friendly, address;
    ParseEmail(FRcptName[FRcptIndex], friendly, address);
    FErrorMessage = FLastResponse + " - the server refused the recipient " + address +
                    ", so the message was sent to no one";
}

void TCustomSmtpClient::RcptToDone() {
    // Returns to an internal ready state so the next RCPT TO can be issued within the same
    // request.
    SetState(smtpInternalReady);
    RcptToNext();
}

void TCustomSmtpClient::Rset() {
    ExecAsync(smtpRset, "RSET", {250}, nullptr);
}

void TCustomSmtpClient::Quit() {
    CheckReady();
    // QUIT is marked first so that a close during it counts as success.
    FFctPrv = smtpFctQuit;
    // Without a connection there is nothing to send, so QUIT completes at once with success.
    if (!FConnected) {
        if (!FHighLevelFlag) FRequestType = smtpQuit;
        FRequestDoneFlag = false;
        TriggerRequestDone(0);
        return;
    }
    ExecAsync(smtpQuit, "QUIT", {221}, nullptr);
}

void TCustomSmtpClient::Abort() {
    // The message writer and its stream are released before the socket is aborted.
    EndWriter();
    FOutStream.reset();
    TLineProtoClient::Abort();
}

// ---------------------------------------------------------------- authentication

TSmtpAuthType TCustomSmtpClient::ChooseAuthType() const {
    if (AuthType != smtpAuthAutoSelect) return AuthType;
    // Later entries are stronger: the last one offered wins.
    static const struct {
        const char* name;
        TSmtpAuthType type;
    } strength[] = {{"PLAIN", smtpAuthPlain}, {"LOGIN", smtpAuthLogin}, {"CRAM-MD5", smtpAuthCramMD5},
                    {"NTLM", smtpAuthNtlm}};
    TSmtpAuthType chosen = smtpAuthNone;
    // With PLAIN, LOGIN and CRAM-MD5 offered, CRAM-MD5 is chosen. With only PLAIN and LOGIN, no
    // TLS and no permission, the result is smtpAuthNone.
    for (const auto& m : strength)
        if (FAuthTypesSupported.IndexOf(m.name) >= 0 && (ClearTextAllowed() || !ClearTextMechanism(m.type)))
            chosen = m.type;
    return chosen;
}

std::string TCustomSmtpClient::WideAddress() const {
    // Returns the first address, looking at the sender and then the recipients in order, that
    // holds a byte of 0x80 or above; returns empty when all addresses are ASCII.
    const auto highBit = [](const std::string& text) {
        for (unsigned char c : text)
            if (c >= 0x80) return true;
        return false;
    };
    std::string name, address;
    ParseEmail(FromName, name, address);
    if (highBit(address)) return address;
    for (const std::string& entry : FRcptName) {
        ParseEmail(entry, name, address);
        if (highBit(address)) return address;
    }
    return {};
}

bool TCustomSmtpClient::ClearTextMechanism(TSmtpAuthType Type) {
    return Type == smtpAuthPlain || Type == smtpAuthLogin;
}

// Clear-text mechanisms are allowed once STARTTLS has succeeded, or when the caller permits them
// explicitly.
bool TCustomSmtpClient::ClearTextAllowed() const { return FTlsUp || AllowClearTextPassword; }

void TCustomSmtpClient::SkipAuth(const std::string& Why) {
    FAuthNote = Why;
    TriggerDisplay("! " + Why);
}

void TCustomSmtpClient::Auth() {
    CheckReady();
    RequireSecure("credentials");
    // AUTH needs the capability list from a successful EHLO.
    if (!FEsmtpSupported) {
        LocalError("500 ESMTP not supported.", SMTP_LOCAL_ERROR);
        CompleteWith(smtpAuth, SMTP_LOCAL_ERROR);
        return;
    }
    FFctPrv = smtpFctAuth;
    const TSmtpAuthType mechanism = ChooseAuthType();
    // Only automatic choice can arrive here with nothing usable; a fixed AuthType goes straight to
    // StartAuth.
    if (AuthType == smtpAuthAutoSelect && mechanism == smtpAuthNone) {
        if (FAuthTypesSupported.Count() == 0) {
            // A server that asks for no login (a local relay) takes the
            // message without one; a command it does not know would only
            // fail the send.
            SkipAuth("The server offers no authentication: sent without logging in");
            FRequestResult = 0;
            CompleteWith(smtpAuth, 0);
            return;
        }
        if (FAuthTypesSupported.IndexOf("PLAIN") >= 0 || FAuthTypesSupported.IndexOf("LOGIN") >= 0) {
            // Anyone on the path can strip the other mechanisms from the list.
            LocalError("500 Without TLS the server offers only logins that send the password in clear "
                       "(PLAIN, LOGIN): not sent. Put \"+\" before the port for STARTTLS (host/+587) or \"-\" "
                       "for TLS from the start (host/-465); \"!\" before the port sends the password in clear "
                       "all the same",
                       SMTP_LOCAL_ERROR);
            CompleteWith(smtpAuth, SMTP_LOCAL_ERROR);
            return;
        }
        std::string offered;
        for (const auto& m : FAuthTypesSupported) offered += (offered.empty() ? "" : " ") + m;
        LocalError("500 The server offers authentication only by " + offered +
                       ", none of which this program can do (PLAIN, LOGIN, CRAM-MD5, NTLM)",
                   SMTP_LOCAL_ERROR);
        CompleteWith(smtpAuth, SMTP_LOCAL_ERROR);
        return;
    }
    StartAuth(mechanism);
}

void TCustomSmtpClient::StartAuth(TSmtpAuthType Mechanism) {
    FAuthMechanism = Mechanism;
    switch (Mechanism) {
        // One round: the whole credential goes with the command, and a 235 ends it.
        case smtpAuthPlain:
            // Authorization id empty: the server derives it from the login.
            ExecAsync(smtpAuth, "AUTH PLAIN " + Base64Encode(std::string(1, '\0') + Username + '\0' + Password),
                      {235}, &TCustomSmtpClient::AuthStepOne);
            return;
        case smtpAuthLogin:
            // LOGIN takes two 334 prompts, answered with the user name and then the password, each
            // in Base64.
            ExecAsync(smtpAuth, "AUTH LOGIN", {334}, &TCustomSmtpClient::AuthNextLogin);
            return;
        case smtpAuthCramMD5:
            // The 334 reply to CRAM-MD5 carries the challenge.
            ExecAsync(smtpAuth, "AUTH CRAM-MD5", {334}, &TCustomSmtpClient::AuthNextCramMD5);
            return;
        case smtpAuthNtlm:
            // NTLM sends its first message with the command; the 334 reply carries the second.
            ExecAsync(smtpAuth, "AUTH NTLM " + NtlmGetMessage1("", ""), {334}, &TCustomSmtpClient::AuthNextNtlm);
            return;
        case smtpAuthCramSha1: throw rtl::Exception("CRAM-SHA1 authentication is not available");
        case smtpAuthNone:
        case smtpAuthAutoSelect: break;
    }
    // Reached when AuthType is set to smtpAuthNone and Auth is still called.
    LocalError("500 No Authentication Type Selected.", SMTP_LOCAL_ERROR);
    // Outside a chain, no follow-up request is left queued.
    if (!FHighLevelFlag) FNextRequest = nullptr;
    CompleteWith(smtpAuth, SMTP_LOCAL_ERROR);
}

bool TCustomSmtpClient::AuthStepFailed() {
    if (FRequestResult == 0) return false;
    if (AuthType == smtpAuthAutoSelect) {
        // A mechanism the server does not know (504) moves down one step.
        static const TSmtpAuthType weaker[] = {smtpAuthNone, smtpAuthNone, smtpAuthPlain, smtpAuthLogin,
                                               smtpAuthNone, smtpAuthCramMD5, smtpAuthNone};
        const TSmtpAuthType next = weaker[FAuthMechanism];
        // A refusal of a challenge mechanism is easily forged: without TLS
        // it never leads to a password sent in clear.
        if (FStatusCode == 504 && next != smtpAuthNone && ClearTextMechanism(next) &&
            !ClearTextMechanism(FAuthMechanism) && !ClearTextAllowed()) {
            FErrorMessage = FLastResponse + " (no fall-back to a clear-text password without TLS)";
            TriggerRequestDone(static_cast<uint16_t>(FRequestResult));
            return true;
        }
        if (FStatusCode == 504 && next != smtpAuthNone) {
            // The refused step's text is cleared so that SetErrorMessage can record the weaker
            // step's failure instead.
            FErrorMessage.clear();
            SetState(smtpInternalReady);
            StartAuth(next);
            return true;
        }
        // Under automatic choice, any other failure replaces the server's text with this message.
        FErrorMessage = "500 Authentication Type could not be determined.";
    }
    TriggerRequestDone(static_cast<uint16_t>(FRequestResult));
    return true;
}

void TCustomSmtpClient::AuthFollowUp(const std::string& Cmd, int OkResponse, THandler Done) {
    // Each follow-up returns to internal ready so that ExecAsync accepts another command within
    // the same AUTH request.
    SetState(smtpInternalReady);
    ExecAsync(smtpAuth, Cmd, {OkResponse}, Done);
}

void TCustomSmtpClient::AuthStepOne() {
    if (!AuthStepFailed()) TriggerRequestDone(0);
}

void TCustomSmtpClient::AuthNextLogin() {
    if (AuthStepFailed()) return;
    AuthFollowUp(Base64Encode(Username), 334, &TCustomSmtpClient::AuthNextLoginNext);
}

void TCustomSmtpClient::AuthNextLoginNext() {
    // No fallback happens after the user name step; any refusal here ends the request.
    if (FRequestResult != 0) {
        TriggerRequestDone(static_cast<uint16_t>(FRequestResult));
        return;
    }
    AuthFollowUp(Base64Encode(Password), 235, nullptr);
}

void TCustomSmtpClient::AuthChallengeMalformed(const char* What) {
    LocalError(What + FLastResponse, SMTP_LOCAL_ERROR);
    TriggerRequestDone(SMTP_LOCAL_ERROR);
}

void TCustomSmtpClient::AuthNextCramMD5() {
    if (AuthStepFailed()) return;
    // A reply of four characters or fewer has no challenge after the code.
    if (FLastResponse.size() <= 4) {
        AuthChallengeMalformed("500 Malformed MD5 Challege: ");
        return;
    }
    // The text after the code is Base64-decoded and keyed with the password by HMAC-MD5. The
    // lowercase hex digest is then sent after the user name.
    const std::string challenge = Base64Decode(FLastResponse.substr(4));
    const std::string digest = rtl::LowerCase(MD5DigestToHex(HMAC_MD5(Password, challenge)));
    AuthFollowUp(Base64Encode(Username + " " + digest), 235, nullptr);
}

void TCustomSmtpClient::AuthNextNtlm() {
    if (AuthStepFailed()) return;
    const TNTLM_Msg2_Info msg2 =
        FLastResponse.size() > 4 ? NtlmGetMessage2(FLastResponse.substr(4)) : TNTLM_Msg2_Info{};
    if (!msg2.Valid) {
        AuthChallengeMalformed("500 Malformed NtlmMsg2: ");
        return;
    }
    AuthFollowUp(NtlmGetMessage3("", "", Username, Password, msg2.Challenge), 235, nullptr);
}

// ---------------------------------------------------------------- chains

void TCustomSmtpClient::Open() {
    // Addresses beyond ASCII need EHLO to learn whether the server takes them.
    if (AuthType == smtpAuthNone && WideAddress().empty())
        HighLevelAsync(smtpOpen, SmtpFct(smtpFctConnect) | SmtpFct(smtpFctHelo));
    else if (AuthType == smtpAuthNone)
        HighLevelAsync(smtpOpen, SmtpFct(smtpFctConnect) | SmtpFct(smtpFctEhlo));
    else
        HighLevelAsync(smtpOpen, SmtpFct(smtpFctConnect) | SmtpFct(smtpFctEhlo) | SmtpFct(smtpFctAuth));
}

void TCustomSmtpClient::Mail() {
    // A message that cannot be written is refused before its envelope goes.
    CheckReady();
    CheckHeaderValues();
    HighLevelAsync(smtpMail, SmtpFct(smtpFctMailFrom) | SmtpFct(smtpFctRcptTo) | SmtpFct(smtpFctData));
}

void TCustomSmtpClient::HighLevelAsync(TSmtpRequest RqType, TSmtpFctSet Fcts) {
    // Checked before CheckReady, so a chain that starts with Connect cannot run on an open
    // session.
    if (FConnected && (Fcts & SmtpFct(smtpFctConnect))) throw SmtpException("SMTP component already connected");
    CheckReady();
    FRequestType = RqType;
    // Cleared so that a stale EHLO or QUIT from an earlier request does not steer the first
    // failure check in DoHighLevelAsync.
    FFctPrv = smtpFctNone;
    BeginChain(Fcts);
    DoHighLevelAsync();
}

void TCustomSmtpClient::RefuseStartTls(const std::string& Text) {
    FLastResponse = FErrorMessage = Text;
    FStatusCode = FRequestResult = SMTP_LOCAL_ERROR;
    EndRequest(smtpStartTls, SMTP_LOCAL_ERROR);
}

// This class has no TLS, so a chain that asks for STARTTLS stops here with a local error.
void TCustomSmtpClient::ChainStartTls() { RefuseStartTls("500 STARTTLS is not available."); }

void TCustomSmtpClient::ChainStepStarting(int Fct) {
    FFctPrv = static_cast<TSmtpFct>(Fct);
    // After STARTTLS the client greets again over TLS.
    if (Fct == smtpFctStartTls) FFctSet |= SmtpFct(smtpFctEhlo);
}

void TCustomSmtpClient::DoHighLevelAsync() {
    // The table gives each step's function, in protocol order.
    const TChainStep order[] = {
        {smtpFctConnect, [this] { Connect(); }},   {smtpFctHelo, [this] { Helo(); }},
        {smtpFctEhlo, [this] { Ehlo(); }},         {smtpFctStartTls, [this] { ChainStartTls(); }},
        {smtpFctAuth, [this] { Auth(); }},         {smtpFctVrfy, [this] { Vrfy(); }},
        {smtpFctMailFrom, [this] { MailFrom(); }}, {smtpFctRcptTo, [this] { RcptTo(); }},
        {smtpFctData, [this] { Data(); }},         {smtpFctQuit, [this] { Quit(); }},
    };
    const bool aborted = State() == smtpAbort;
    // An abort ends the chain with SMTP_ABORTED, and no further step runs, not even QUIT.
    if (aborted) {
        FFctSet = 0;
        FHighLevelResult = FRequestResult = SMTP_ABORTED;
        FErrorMessage = "426 Operation aborted.";
    }
    // Each step's completion comes back here through FNextRequest to pick the next step.
    FNextRequest = [this] { DoHighLevelAsync(); };
    if (FRequestResult != 0) {
        // HELO may stand in for a refused EHLO only when neither TLS nor a
        // mechanism the caller chose depends on it: nothing goes out in
        // clear, and a login is left out only where the client was asked to
        // follow what the server offers (and says so).
        TSmtpFctSet needsEsmtp = SmtpFct(smtpFctStartTls);
        if (AuthType != smtpAuthAutoSelect) needsEsmtp |= SmtpFct(smtpFctAuth);
        // For example, Open with AuthType none sends Connect and EHLO; if the server answers EHLO
        // with 500, only HELO is left to run.
        if (!aborted && FFctPrv == smtpFctEhlo && !(FFctSet & needsEsmtp)) {
            if (FFctSet & SmtpFct(smtpFctAuth))
                SkipAuth("The server refused EHLO and so offers no authentication: sent without logging in");
            FFctSet = SmtpFct(smtpFctHelo);
        } else {
            // A refused QUIT after a failed step leaves that step's code.
            if (FHighLevelResult == 0 || FFctPrv != smtpFctQuit) FHighLevelResult = FRequestResult;
            // After a failure, only a pending QUIT still runs, so the session is still closed with
            // QUIT.
            const bool quitPending = FFctPrv != smtpFctQuit && (FFctSet & SmtpFct(smtpFctQuit));
            FFctSet = quitPending ? SmtpFct(smtpFctQuit) : 0;
        }
    }
    // When no step remains, the chain reports the code kept above, or 0 if every step succeeded.
    if (RunNextStep(order, std::size(order))) return;
    FFctSet = 0;
    FNextRequest = nullptr;
    FRequestDoneFlag = false;
    TriggerRequestDone(static_cast<uint16_t>(FHighLevelResult));
}

}  // namespace mail
