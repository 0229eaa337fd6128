#pragma once
// The POP3 client. TCustomPop3Cli never blocks: each request sends at most
// one command and returns, and its end is reported later, from the message
// loop, through OnRequestDone. Multi-line answers arrive one line per event
// with dot-stuffing undone, and nine header fields are captured while a
// message streams by. High-level requests run a fixed chain of commands as
// one request. TSyncPop3Cli adds the blocking calls (names ending in Sync)
// and TSslPop3Cli runs the session over TLS, implicit or through STLS.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/lineproto.h"
#include "mail/pop3prot_reply.h"
#include "net/sslcontext.h"
#include "net/twsocket.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/exceptions.h"
#include "platform/win/messages.h"

namespace mail {

RTL_EXCEPTION_CLASS(Pop3Exception, rtl::Exception);

enum TPop3State {
    pop3Ready,
    pop3DnsLookup,
    pop3Connecting,
    pop3Connected,
    pop3InternalReady,
    pop3WaitingBanner,
    pop3WaitingResponse,
    pop3Abort
};
enum TPop3ProtocolState { pop3Disconnected, pop3WaitingUser, pop3WaitingPass, pop3Transaction };
enum TPop3Request {
    pop3Connect, pop3User, pop3Pass, pop3RPop, pop3Quit, pop3Stat, pop3List, pop3Retr, pop3Top, pop3Dele,
    pop3Noop, pop3Last, pop3RSet, pop3Uidl, pop3APop, pop3Open, pop3Auth, pop3StartTls, pop3Custom, pop3Capa
};
enum TPop3Fct {
    pop3FctNone, pop3FctConnect, pop3FctUser, pop3FctPass, pop3FctRPop, pop3FctQuit, pop3FctAPop, pop3FctStat,
    pop3FctList, pop3FctUidl, pop3FctRetr, pop3FctTop, pop3FctDele, pop3FctNoop, pop3FctRSet, pop3FctLast,
    pop3FctStartTls
};
enum TPop3AuthType { popAuthNone, popAuthLogin, popAuthCramMD5, popAuthCramSHA1 };

// A set of TPop3Fct: bit n stands for ordinal n.
using TPop3FctSet = uint32_t;
constexpr TPop3FctSet Pop3Fct(TPop3Fct f) { return 1u << f; }

using TPop3Display = std::function<void(rtl::TObject* Sender, const std::string& Msg)>;
using TPop3RequestDone = std::function<void(rtl::TObject* Sender, TPop3Request RqType, uint16_t Error)>;
// One answer of a TOP batch has ended: "+OK" (Ok) or "-ERR" for message MsgNum.
using TPop3AnswerEvent = std::function<void(rtl::TObject* Sender, int MsgNum, bool Ok)>;

// The error code of a request that a blocking call gave up on.
constexpr int POP3_TIMEOUT = LINE_TIMEOUT;
// The floor of a whole connection, after a grace of one silence time-out:
// no real server answers slower than this on average.
constexpr double kPop3FloorBytesPerSec = 1024;
// What the bytes of a message's answer may exceed its listed size by: one
// byte a line for dot-stuffing and one for a line end the listing counted
// short, and this much more; an answer that ends shorter than its listed
// size by more than kPop3ShortSlack was cut.
constexpr int64_t kPop3SizeSlack = 512;
constexpr int64_t kPop3ShortSlack = 8;
// The most one message's answer (RETR, TOP) may hold, unless MaxAnswerBytes says less.
constexpr int64_t kPop3MaxAnswerBytes = int64_t(128) << 20;
// A listing (LIST, UIDL) has lines of at most kPop3MaxListingLine bytes, and
// at most kPop3MaxListingLines of them, or twice the count STAT gave.
constexpr size_t kPop3MaxListingLine = 1024;
constexpr int64_t kPop3MaxListingLines = 2000000;

class TCustomPop3Cli : public TLineProtoClient {
public:
    explicit TCustomPop3Cli(rtl::TComponent* owner = nullptr);
    ~TCustomPop3Cli() override;
    const char* ClassName() const override { return "TCustomPop3Cli"; }

    virtual void Connect();
    virtual void Open();
    virtual void Auth();
    virtual void User();
    virtual void Pass();
    virtual void RPop();
    virtual void APop();
    virtual void Quit();
    virtual void Stat();
    virtual void List();
    virtual void Retr();
    virtual void Top();
    virtual void Dele();
    virtual void Noop();
    virtual void Last();
    virtual void RSet();
    virtual void Uidl();
    // The server's capabilities; ServerPipelining tells whether it listed PIPELINING.
    virtual void Capa();
    // TOP MsgLines for every message of TopNums, as one request. When CAPA
    // listed PIPELINING, up to PipelineDepth commands are out at once;
    // otherwise each goes when the last answer has ended. Every answer runs
    // through OnMessageBegin/Line/End as for Top (MsgNum its message), then
    // OnTopAnswer; a "-ERR" fails its message only and the batch goes on.
    // No more TOPs go out once TopGoOn says no; those out are still read.
    //
    // A TOP answer carries nothing that names its message, so answers that
    // come twice, go missing or are forged would land on the wrong message.
    // With CheckEvery above 0, a "LIST n" for the last TOP goes out after
    // every CheckEvery TOPs and after the last one: its answer must name n,
    // and OnTopChecked(n) then says every answer up to TOP n was in step.
    // Anything out of step (a line that is no status line where an answer
    // begins, a LIST answer for another message, bytes beyond the last
    // answer awaited) ends the session with a protocol error. TopSizes
    // (LIST's sizes, parallel to TopNums) give each answer its deadline
    // and tell a header-only message from an answer that a lone "." line
    // cut inside its header: such a cut answer fails its message (with
    // MsgLines 0 a header that ends where the answer ends is whole: some
    // servers send no blank line after it).
    //
    // Bytes that come while no answer is awaited (behind the last one, or
    // before the next command could go out), and a "-ERR" where a check's
    // answer is due, are held: the server's farewell ("-ERR" and the close)
    // ends the request as a closed connection does, with ServerFarewell
    // set; anything else, or no close, is out of step.
    virtual void TopBatch();
    void Abort() override;
    // Starts a chain of commands as one request.
    void HighLevelAsync(TPop3Request RqType, TPop3FctSet Fcts);

    bool IsServerAPOP() const { return !FTimeStamp.empty(); }
    bool ServerPipelining() const { return FPipelining; }
    TPop3State State() const { return static_cast<TPop3State>(FLineState); }
    TPop3ProtocolState ProtocolState() const { return FProtocolState; }
    // StatusCode: 0 after a "+" reply, 500 after a "-" reply, 426 after a time-out.
    int MsgCount() const { return FMsgCount; }
    // The status line that answered the last command; LastResponse is the
    // last line received, which may have come after it.
    const std::string& ReplyLine() const { return FReplyLine; }
    int64_t MsgSize() const { return FMsgSize; }
    const std::string& MsgUidl() const { return FMsgUidl; }

    const std::string& HdrFrom() const { return FHdrFrom; }
    const std::string& HdrTo() const { return FHdrTo; }
    const std::string& HdrSubject() const { return FHdrSubject; }
    const std::string& HdrReplyTo() const { return FHdrReplyTo; }
    const std::string& HdrInReplyTo() const { return FHdrInReplyTo; }
    const std::string& HdrMessageId() const { return FHdrMessageId; }
    const std::string& HdrDate() const { return FHdrDate; }
    const std::string& HdrReturnPath() const { return FHdrReturnPath; }
    const std::string& HdrCc() const { return FHdrCc; }

    std::string Host;
    std::string LocalAddr = "0.0.0.0";
    std::string Port = "pop3";
    std::string UserName;
    std::string PassWord;
    TPop3AuthType AuthType = popAuthNone;
    int MsgLines = 0;
    int MsgNum = 0;
    int Tag = 0;
    // The size LIST gave the message of the next RETR or TOP, for its
    // answer's deadline; 0 when unknown (then the size the "+OK" line
    // names, if any, else a size no mail reaches). A message's answer
    // longer than that size allows (see kPop3SizeSlack) is out of step and
    // ends the session; so does a RETR answer that ends shorter than it:
    // the rest of the message may still come, as the next answer.
    int64_t ExpectedSize = 0;
    // A message's answer (RETR, TOP, each of a batch) of more bytes than
    // this ends the session: no answer is held past it.
    int64_t MaxAnswerBytes = kPop3MaxAnswerBytes;
    std::vector<int> TopNums;
    std::vector<int64_t> TopSizes;
    size_t PipelineDepth = 16;
    int CheckEvery = 0;
    std::function<bool()> TopGoOn;
    // TOP commands of the last batch that went out.
    size_t TopsSent() const { return FTopNext; }

    TPop3Display OnDisplay;
    rtl::TNotifyEvent OnMessageBegin, OnMessageEnd, OnMessageLine;
    rtl::TNotifyEvent OnListBegin, OnListEnd, OnListLine;
    rtl::TNotifyEvent OnUidlBegin, OnUidlEnd, OnUidlLine;
    rtl::TNotifyEvent OnHeaderEnd;
    TPop3AnswerEvent OnTopAnswer;
    std::function<void(rtl::TObject* Sender, int MsgNum)> OnTopChecked;
    rtl::TNotifyEvent OnStateChange;
    TPop3RequestDone OnRequestDone;
    TPop3Display OnResponse;
    net::TSessionEvent OnSessionConnected;
    net::TSessionEvent OnSessionClosed;

protected:
    using THandler = void (TCustomPop3Cli::*)();
    // Makes the control socket; a TLS client makes a TLS-capable one.
    using TSocketFactory = net::TWSocket* (*)(rtl::TComponent* Owner);
    TCustomPop3Cli(rtl::TComponent* owner, TSocketFactory CreateCtrlSocket);

    virtual void WSocketSessionConnected(rtl::TObject* Sender, uint16_t Error);
    virtual void TriggerSessionConnected(uint16_t Error);
    virtual void TriggerSessionClosed(uint16_t Error);
    void TriggerResponse(const std::string& Msg) override;
    void TriggerStateChange() override;
    void TriggerDisplay(const std::string& Msg) override;
    void TriggerRequestDone(uint16_t Error) override;
    void HandleBanner() override;
    void HandleReply() override;
    void ReportRequestDone(int RqType, uint16_t Error) override;
    int RequestTypeCode() const override { return FRequestType; }
    bool RequestSucceeded() const override { return FRequestResult == 0; }
    std::string FailureText(const std::string& Why) const override { return "-ERR " + Why; }
    [[noreturn]] void RaiseError(const std::string& Msg) const override { throw Pop3Exception(Msg); }
    void WSocketSessionClosed(uint16_t Error) override;
    void ChainStepStarting(int Fct) override { FFctPrv = static_cast<TPop3Fct>(Fct); }
    void TlsHandshakeDone(uint16_t, net::TX509Base*, bool&) override {}
    virtual void DoHighLevelAsync();
    // The STLS step of a chain; only a TLS client has one.
    virtual void StartTls() { throw Pop3Exception("STLS needs a TLS client"); }

    void SetState(TPop3State NewState) { SetLineState(static_cast<TLineState>(NewState)); }
    void Display(const std::string& Msg) { TriggerDisplay(Msg); }
    void ExecAsync(TPop3Request RqType, const std::string& Cmd, TPop3ProtocolState NextState, THandler DoneAsync);
    void StartTransaction(const std::string& Word, const std::string& Param, TPop3Request RqType, TPop3Fct Fct,
                          THandler DoneAsync);
    void CheckReady() const;
    // Sets, shows and raises a refusal.
    [[noreturn]] void Refuse(const std::string& Msg);
    void RefuseUnless(bool Allowed, const std::string& Word);
    void RefuseInsecure(const std::string& Word);
    // Records a failure: LastResponse and, while it is empty, ErrorMessage.
    void SetError(const std::string& Response, int Status);
    void EndWith(uint16_t Error) { TriggerRequestDone(Error); }
    // A reply that breaks the protocol (a number missing or out of range).
    void BadReply(const std::string& What);

    size_t AnswerLineCap() const override { return 0; }  // listings are bounded by their deadline
    // An idle logout: "-ERR" while no command waits, then the close.
    bool FarewellLine(const std::string& Line) const override { return Line.compare(0, 4, "-ERR") == 0; }
    bool FarewellMayBegin(std::string_view Part) const override {
        return std::string_view("-ERR").substr(0, Part.size()) == Part.substr(0, 4);
    }
    void HandleUnsolicited() override;

    TPop3ProtocolState FNextProtocolState = pop3Disconnected;
    TPop3ProtocolState FProtocolState = pop3Disconnected;
    TPop3Request FRequestType = pop3Connect;
    THandler FNext = nullptr;
    TPop3Fct FFctPrv = pop3FctNone;
    THandler FDoneAsync = nullptr;
    std::string FTimeStamp;
    // A farewell held in a batch: out of step unless the close follows.
    bool FBatchFarewell = false;
    bool FFarewellHeld = false;  // a farewell line waits for its close

private:
    void WSocketDnsLookupDone(uint16_t Error);
    void NextExecAsync();
    bool OkResponse();
    void StartMultiLine(rtl::TNotifyEvent* Begin, rtl::TNotifyEvent* Line, rtl::TNotifyEvent* End,
                        bool (TCustomPop3Cli::*Step)());
    void GetALine();
    void CaptureHeaderLine(const std::string& Line);
    std::string* HeaderTarget();
    void ClearHeaders();
    void StatDone();
    void ListDone();
    void UidlDone();
    void LastDone();
    void RetrDone();
    void ListAllDone();
    void UidlAllDone();
    bool ReadListLine();
    bool ProcessList();
    bool ProcessUidl();
    void CapaDone();
    bool ProcessCapa();
    void sendTops();
    void TopBatchStatus();
    void topAnswerEnded(bool Ok);
    void checkAnswered();
    // A line of a batch while no answer is due, or behind a farewell.
    void strayLine();
    // Ends the answer being read and hands it on through Report.
    void answerEnded(const std::function<void()>& Report);
    void OutOfStep(const std::string& What);
    // The answer of a message (RETR, TOP) begins: What names its command,
    // Size is the size it is held to (0: none known).
    void beginMessageAnswer(const std::string& What, int64_t Size);
    // A listing's answer (LIST, UIDL) begins: held to its lines.
    void beginListing(const std::string& What);
    // Why the message's answer read so far cannot be its message; empty
    // while it can. OutOfStep tells whether the answers are out of step.
    std::string messageAnswerTooLong(bool& OutOfStep) const;
    void AuthLoginNext();
    void AuthLoginPass();
    void AuthCramNext();

    int FMsgCount = 0;
    int64_t FMsgSize = 0;
    std::string FReplyLine;
    std::string FMsgUidl;
    bool FQuitClose = false;
    bool FPipelining = false;
    bool FInBatch = false;  // a TOP batch is the request running
    size_t FTopNext = 0;    // the place in TopNums of the next TOP to send
    int FSinceCheck = 0;    // TOPs sent since the last LIST check went out
    struct TTopAwaited {
        int no;
        int64_t size;
    };
    std::deque<TTopAwaited> FTopsAwaited;  // TOPs whose answers have not begun, oldest first
    int64_t FTopSize = 0;       // LIST's size of the message whose answer is read
    int64_t FAnswerRead = 0;    // bytes of its lines so far, with their line ends
    int64_t FAnswerLinesRead = 0;
    enum TAnswerKind { akNone, akRetr, akTop, akListing };
    TAnswerKind FNextKind = akNone;  // of the command just sent
    TAnswerKind FAnswerKind = akNone;  // of the message answer being read
    std::string FAnswerWhat;           // its command, for the reasons
    int64_t FAnswerSize = 0;           // the size it is held to
    bool FHeaderPart = false;
    std::string FHeaderKeyword, FHeaderData;
    std::string FHdrFrom, FHdrTo, FHdrSubject, FHdrReplyTo, FHdrInReplyTo, FHdrMessageId, FHdrDate,
        FHdrReturnPath, FHdrCc;
    rtl::TNotifyEvent* FMultiLineLine = nullptr;
    rtl::TNotifyEvent* FMultiLineEnd = nullptr;
    bool (TCustomPop3Cli::*FMultiLineProcess)() = nullptr;
};

class TPop3Cli : public TCustomPop3Cli {
public:
    using TCustomPop3Cli::TCustomPop3Cli;
    const char* ClassName() const override { return "TPop3Cli"; }
};

// Every request as a call that returns when the request has ended, pumping
// the message loop meanwhile. True when it ended without error.
class TSyncPop3Cli : public TPop3Cli {
public:
    using TPop3Cli::TPop3Cli;
    const char* ClassName() const override { return "TSyncPop3Cli"; }

    virtual bool WaitUntilReady();
    virtual bool ConnectSync() { return Synchronize(&TCustomPop3Cli::Connect); }
    virtual bool OpenSync() { return Synchronize(&TCustomPop3Cli::Open); }
    virtual bool UserSync() { return Synchronize(&TCustomPop3Cli::User); }
    virtual bool PassSync() { return Synchronize(&TCustomPop3Cli::Pass); }
    virtual bool RPopSync() { return Synchronize(&TCustomPop3Cli::RPop); }
    virtual bool APopSync() { return Synchronize(&TCustomPop3Cli::APop); }
    virtual bool QuitSync() { return Synchronize(&TCustomPop3Cli::Quit); }
    virtual bool StatSync() { return Synchronize(&TCustomPop3Cli::Stat); }
    virtual bool ListSync() { return Synchronize(&TCustomPop3Cli::List); }
    virtual bool RetrSync() { return Synchronize(&TCustomPop3Cli::Retr); }
    virtual bool TopSync() { return Synchronize(&TCustomPop3Cli::Top); }
    virtual bool DeleSync() { return Synchronize(&TCustomPop3Cli::Dele); }
    virtual bool NoopSync() { return Synchronize(&TCustomPop3Cli::Noop); }
    virtual bool LastSync() { return Synchronize(&TCustomPop3Cli::Last); }
    virtual bool RSetSync() { return Synchronize(&TCustomPop3Cli::RSet); }
    virtual bool UidlSync() { return Synchronize(&TCustomPop3Cli::Uidl); }
    virtual bool CapaSync() { return Synchronize(&TCustomPop3Cli::Capa); }
    virtual bool TopBatchSync() { return Synchronize(&TCustomPop3Cli::TopBatch); }
    virtual bool AbortSync() { return Synchronize(&TCustomPop3Cli::Abort); }
    // Whether the server has ended the session since the last request
    // ended: its farewell, on its own or as the reply to that request
    // ("-ERR"), then the close. What it sends meanwhile is read, and a
    // farewell is waited on until the close shows it was one (at most the
    // time-out); anything else after it is out of step.
    bool EndedByServer();

    // Seconds without a byte from the server after which a blocking call
    // gives up; 0 or less: never.
    int Timeout = 15;
    // When above 0, the time-out in milliseconds instead of Timeout (a
    // test's short silences).
    int TimeoutMs = 0;
    bool MultiThreaded = false;

protected:
    bool Synchronize(void (TCustomPop3Cli::*Proc)());
    bool ReadStandingInput() override;

private:
    // Runs the loop while the server's bytes stand unread, a farewell waits
    // for its close, or (WaitOnRefusal) the last reply was a refusal the
    // close may follow; at most the time-out.
    void readWhatStands(bool WaitOnRefusal);
    // The last request's reply was a refusal the server may close behind.
    bool refusedLast() const;
};

enum TPop3SslType { pop3TlsNone, pop3TlsImplicit, pop3TlsExplicit };

// The session over TLS: from the first byte (implicit) or after STLS
// (explicit). With explicit TLS no credential goes out before STLS has
// secured the connection.
class TSslPop3Cli : public TLineProtoTls<TSyncPop3Cli> {
public:
    explicit TSslPop3Cli(rtl::TComponent* owner = nullptr);
    const char* ClassName() const override { return "TSslPop3Cli"; }

    void Connect() override;
    void Open() override;
    virtual void Stls();
    // STLS and the handshake as one blocking call.
    bool StlsSync() { return Synchronize(static_cast<void (TCustomPop3Cli::*)()>(&TSslPop3Cli::Stls)); }

    TPop3SslType SslType = pop3TlsNone;
    // The TLS socket itself.
    net::TSslWSocket* SslSocket() const;
    net::TSslHandshakeDoneEvent OnSslHandshakeDone;

protected:
    void WSocketSessionConnected(rtl::TObject* Sender, uint16_t Error) override;
    void StartTls() override;
    bool ExplicitTlsAsked() const override { return SslType == pop3TlsExplicit; }
    void TlsHandshakeDone(uint16_t ErrCode, net::TX509Base* PeerCert, bool& Disconnect) override {
        TransferSslHandshakeDone(this, ErrCode, PeerCert, Disconnect);
    }
    virtual void TransferSslHandshakeDone(rtl::TObject* Sender, uint16_t ErrCode, net::TX509Base* PeerCert,
                                          bool& Disconnect);

private:
    void TlsNext();
    void startHandshake(bool Upgrade);
    void handshakeFailed(const std::string& Msg);
};

// The APOP digest of a banner's time stamp and a password.
std::string Pop3ApopDigest(const std::string& TimeStamp, const std::string& Password);

}  // namespace mail
