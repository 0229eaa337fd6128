/*
 * Adds TLS to the synchronous POP3 client. The socket is created as a client-mode TLS socket. TLS
 * starts in one of two ways: right after the TCP session connects (implicit), or after an STLS
 * command that runs between connect and USER in the open chain (explicit). Both ways go through
 * startHandshake. TransferSslHandshakeDone then either fails the request with code 500 and aborts,
 * or resumes the session: it waits for the banner in the implicit case, or ends the STLS step in
 * the explicit one.
 */
#include "mail/pop3prot.h"
#include "platform/rtl/sysutils.h"

namespace mail {

TSslPop3Cli::TSslPop3Cli(rtl::TComponent* owner)
    : TLineProtoTls(owner, [](rtl::TComponent* o) -> net::TWSocket* {
          auto* s = new net::TSslWSocket(o);
          s->SetSslMode(net::sslModeClient);
          return s;
      }) {}

net::TSslWSocket* TSslPop3Cli::SslSocket() const { return static_cast<net::TSslWSocket*>(FWSocket); }

void TSslPop3Cli::Connect() {
    // TLS stays off while the TCP session connects; encryption begins only when startHandshake is
    // reached.
    FWSocket->SetSslEnable(false);
    TSyncPop3Cli::Connect();
}

void TSslPop3Cli::Open() {
    // Only explicit TLS needs its own chain; plain and implicit sessions open as usual.
    if (SslType != pop3TlsExplicit) {
        TSyncPop3Cli::Open();
        return;
    }
    HighLevelAsync(pop3Open, Pop3Fct(pop3FctConnect) | Pop3Fct(pop3FctStartTls) | Pop3Fct(pop3FctUser) |
                                 Pop3Fct(pop3FctPass));
}

void TSslPop3Cli::WSocketSessionConnected(rtl::TObject* Sender, uint16_t Error) {
    if (SslType != pop3TlsImplicit || Error != 0) {
        TSyncPop3Cli::WSocketSessionConnected(Sender, Error);
        return;
    }
    FConnected = true;
    // With implicit TLS the handshake comes before any POP3 line, so the banner is awaited only
    // once it succeeds.
    startHandshake(false);
}

void TSslPop3Cli::startHandshake(bool Upgrade) {
    Display("! Starting SSL handshake");
    std::string why;
    if (!BeginTls(Upgrade, why)) handshakeFailed("-ERR SslHandshake " + why);
}

void TSslPop3Cli::handshakeFailed(const std::string& Msg) {
    FErrorMessage = Msg;
    FStatusCode = 500;
    FRequestResult = 500;
    // A chain stops here: not even QUIT goes out over a failed handshake.
    FailAndAbort(500);
}

void TSslPop3Cli::StartTls() { Stls(); }

void TSslPop3Cli::Stls() {
    // STLS makes no sense once TLS is already up from the start, or after login.
    if (SslType == pop3TlsImplicit || FProtocolState == pop3Transaction) Refuse("-ERR STLS command invalid now");
    FFctPrv = pop3FctStartTls;
    ExecAsync(pop3StartTls, "STLS", pop3WaitingUser, static_cast<THandler>(&TSslPop3Cli::TlsNext));
}

void TSslPop3Cli::TlsNext() {
    // A refused STLS ends the step with the server's code, and no handshake starts.
    if (FRequestResult != 0) {
        EndWith(static_cast<uint16_t>(FRequestResult));
        return;
    }
    startHandshake(true);
}

void TSslPop3Cli::TransferSslHandshakeDone(rtl::TObject* Sender, uint16_t ErrCode, net::TX509Base* PeerCert,
                                           bool& Disconnect) {
    if (OnSslHandshakeDone) OnSslHandshakeDone(this, ErrCode, PeerCert, Disconnect);
    std::string why;
    if (!TlsHandshakeOk(ErrCode, Disconnect, why)) {
        // The reason the handshake failed is part of what the user sees.
        handshakeFailed(why.empty() ? "-ERR SSL Handshake" : "-ERR SSL Handshake: " + why);
        return;
    }
    Display("! " + SecureConnectionText());
    if (SslType == pop3TlsImplicit) {
        SetState(pop3WaitingBanner);
        return;
    }
    // After an explicit upgrade the session is back to waiting for USER, and the STLS step ends
    // with success.
    FProtocolState = pop3WaitingUser;
    EndWith(0);
}

}  // namespace mail
