// The blocking calls and the session over TLS.
#include "mail/smtpprot.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/pump.h"

namespace mail {

namespace {
constexpr win::UINT WM_SMTP_QUIT = win::WM_USER + 3;
}  // namespace

// ---------------------------------------------------------------- blocking calls

bool TSyncSmtpCli::Synchronize(void (TCustomSmtpClient::*Proc)()) {
    // Starts the request, and then waits for it to finish.
    try {
        (this->*Proc)();
    } catch (const std::exception& E) {
        // A request refused before it starts gives false without waiting, and the exception text
        // is kept.
        FErrorMessage = E.what();
        return false;
    }
    return WaitUntilReady();
}

// ---------------------------------------------------------------- TLS

TSslSmtpCli::TSslSmtpCli(rtl::TComponent* owner) : TLineProtoTls(owner) { ReplaceSocket(); }

void TSslSmtpCli::CreateSocket() {
    auto* socket = new TSslSmtpSocket(this);
    // Client mode; TLS stays off on the socket until a handshake is begun.
    socket->SetSslMode(net::sslModeClient);
    FWSocket = socket;
}

void TSslSmtpCli::Connect() {
    CheckReady();
    if (FConnected) throw SmtpException("SMTP component already connected");
    FStartTlsSupported = false;
    // Implicit TLS is begun only in WSocketSessionConnected; explicit TLS only after STARTTLS.
    FWSocket->SetSslEnable(false);  // every connection starts in plain text
    TSyncSmtpCli::Connect();
}

void TSslSmtpCli::Ehlo() {
    // Cleared so only the reply to this EHLO can mark STARTTLS as offered.
    FStartTlsSupported = false;
    TSyncSmtpCli::Ehlo();
}

void TSslSmtpCli::Open() {
    if (SslType != smtpTlsExplicit) {
        TSyncSmtpCli::Open();
        return;
    }
    // Explicit TLS chains connect, EHLO and STARTTLS, with AUTH added only when a method is set.
    TSmtpFctSet fcts = SmtpFct(smtpFctConnect) | SmtpFct(smtpFctEhlo) | SmtpFct(smtpFctStartTls);
    if (AuthType != smtpAuthNone) fcts |= SmtpFct(smtpFctAuth);
    HighLevelAsync(smtpOpen, fcts);
}

void TSslSmtpCli::ChainStartTls() { StartTls(); }

void TSslSmtpCli::WndProc(win::TMessage& MsgRec) {
    if (MsgRec.Msg == WM_SMTP_QUIT) Quit();
    else TSyncSmtpCli::WndProc(MsgRec);
}

void TSslSmtpCli::TriggerResponse(const std::string& Msg) {
    // Copy is 1-based: "250-STARTTLS" gives "STARTTLS" from its fifth character.
    if (FFctPrv == smtpFctEhlo && rtl::SameText(rtl::Copy(rtl::UpperCase(rtl::Trim(Msg)), 5, 12), "STARTTLS"))
        FStartTlsSupported = true;
    TSyncSmtpCli::TriggerResponse(Msg);
}

void TSslSmtpCli::WSocketSessionConnected(uint16_t ErrCode) {
    // Errors and non-implicit sessions go the usual way; implicit TLS begins its handshake before
    // the server's banner is read.
    if (ErrCode != 0 || SslType != smtpTlsImplicit) {
        TSyncSmtpCli::WSocketSessionConnected(ErrCode);
        return;
    }
    FConnected = true;
    TriggerDisplay("! Starting SSL handshake");
    std::string why;
    if (!BeginTls(false, why)) {
        FErrorMessage = "SSL Handshake failed " + why;
        FStatusCode = FRequestResult = SMTP_LOCAL_ERROR;
        FailAndAbort(SMTP_LOCAL_ERROR);
    }
}

void TSslSmtpCli::TransferSslHandshakeDone(uint16_t ErrCode, net::TX509Base* PeerCert) {
    bool disconnect = false;
    // The handler can ask for a disconnect, which TlsHandshakeOk takes into account.
    if (OnSslHandshakeDone) OnSslHandshakeDone(this, ErrCode, PeerCert, disconnect);
    std::string reason;
    if (!TlsHandshakeOk(ErrCode, disconnect, reason)) {
        FStatusCode = FRequestResult = SMTP_LOCAL_ERROR;
        FErrorMessage = "SSL Handshake failed" + (reason.empty() ? std::string() : ": " + reason);
        TriggerDisplay(FErrorMessage);
        FailAndAbort(SMTP_LOCAL_ERROR);
        return;
    }
    TriggerDisplay(SecureConnectionText());
    if (SslType == smtpTlsImplicit) {
        // With implicit TLS, the banner comes only now, over the secure channel.
        SetState(smtpWaitingBanner);
        return;
    }
    // What the server said in clear no longer counts: greet it again.
    FAuthTypesSupported.Clear();
    FEsmtpSupported = false;
    FStartTlsSupported = false;
    FRequestResult = 0;
    // Ends the STARTTLS request with success, so a chained request such as Open can go on.
    TriggerRequestDone(0);
}

void TSslSmtpCli::StartTls() {
    if (!FEsmtpSupported) {
        RefuseStartTls("500 ESMTP not supported.");
    } else if (!FStartTlsSupported) {
        RefuseStartTls("500 STARTTLS is not available.");
    } else if (SslType == smtpTlsImplicit) {
        RefuseStartTls("500 STARTTLS is not supported with a implicite SSL connection");
    } else {
        // The server must answer 220 before the handshake; TlsNext then begins it.
        ExecAsync(smtpStartTls, "STARTTLS", {220}, static_cast<THandler>(&TSslSmtpCli::TlsNext));
    }
}

void TSslSmtpCli::TlsNext() {
    // A refused STARTTLS ends the request with the server's code, and no handshake is started.
    if (FRequestResult != 0) {
        TriggerRequestDone(static_cast<uint16_t>(FRequestResult));
        return;
    }
    TriggerDisplay("Starting SSL handshake");
    std::string why;
    if (!BeginTls(true, why)) {
        FStatusCode = FRequestResult = SMTP_LOCAL_ERROR;
        FLastResponse = why;
        SetErrorMessage();
        FailAndAbort(SMTP_LOCAL_ERROR);
    }
}

}  // namespace mail
