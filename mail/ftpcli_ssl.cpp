// The blocking calls of TFtpClient and FTP over TLS (TSslFtpClient).
#include "mail/ftpcli.h"
#include "platform/rtl/sysutils.h"

namespace mail {

using rtl::IntToStr;

// ---------------------------------------------------------------- blocking

bool TFtpClient::Synchronize(void (TCustomFtpCli::*Proc)()) {
    // Runs one of the asynchronous starters and then blocks until it ends; a starter that throws
    // has already recorded why, so only a missing result code is filled in with
    // LINE_PROTOCOL_ERROR and no wait takes place.
    try {
        (this->*Proc)();
    } catch (...) {
        // The refusal's text is in ErrorMessage.
        if (FRequestResult == 0) FRequestResult = LINE_PROTOCOL_ERROR;
        return false;
    }
    return WaitUntilReady();
}

// Only the plain silence timeout is shown here; a timeout for a slow answer carries its reason
// after "426 ", so it fails this exact comparison.
bool TFtpClient::WaitUntilReady() {
    if (WaitRequest(Timeout)) return true;
    if (FErrorMessage == "426 Timeout") Display("! 426 Timeout");
    return false;
}

bool TFtpClient::Progress() {
    // The base class decides whether the transfer goes on; the activity note comes after it and
    // does not change that answer.
    const bool goOn = TCustomFtpCli::Progress();
    // A transfer times out only when the data stops flowing.
    NoteActivity();
    return goOn;
}

// ---------------------------------------------------------------- TLS

TSslFtpClient::TSslFtpClient(rtl::TComponent* owner)
    : TFtpClient(owner, [](rtl::TComponent* o) -> net::TWSocket* {
          // Each control socket made for this client can speak TLS, as a client, from the start.
          auto* s = new net::TSslWSocket(o);
          s->SetSslMode(net::sslModeClient);
          return s;
      }) {}

// Gives null while there is no control socket.
net::TSslContext* TSslFtpClient::SslContext() const { return FWSocket ? FWSocket->SslContext() : nullptr; }

void TSslFtpClient::SetSslContext(net::TSslContext* Value) {
    if (FWSocket) FWSocket->SetSslContext(Value);
}

void TSslFtpClient::SetProtLevel(const std::string& Value) {
    // Any value other than these two throws and leaves the current level as it was.
    if (Value != "P" && Value != "C") throw rtl::Exception("Protection level must be 'P' or 'C'.");
    FProtLevel = Value;
}

const rtl::TStringList& TSslFtpClient::SslAcceptableHosts() const {
    // A static empty list keeps the returned reference valid when there is no socket.
    static const rtl::TStringList none;
    return FWSocket ? FWSocket->SslAcceptableHosts() : none;
}

void TSslFtpClient::SetSslAcceptableHosts(const rtl::TStringList& Value) {
    if (FWSocket) FWSocket->SetSslAcceptableHosts(Value);
}

void TSslFtpClient::SetAcceptableHostsList(const std::string& Text) {
    if (FWSocket) FWSocket->SetAcceptableHostsList(Text);
}

void TSslFtpClient::OpenAsync() {
    // A new control connection: its data connections resume its sessions only.
    FSessionBytes.clear();
    // Data connections start in clear until a new PROT P is accepted on this connection.
    ProtLevelSent.clear();
    DataProtection = false;
    RenegotiatePending = false;
    TFtpClient::OpenAsync();
}

void TSslFtpClient::AuthAsync() {
    FLastFct = ftpFctAuth;
    // The command depends on the TLS type; both 234 and 334 count as the go-ahead.
    ExecAsync(ftpAuthAsync, FSslType == sslTypeAuthSsl ? "AUTH SSL" : "AUTH TLS", {234, 334}, nullptr);
}

void TSslFtpClient::PbszAsync() {
    FLastFct = ftpFctPbsz;
    ExecAsync(ftpPbszAsync, "PBSZ " + IntToStr(PBSZSize), {200}, nullptr);
}

void TSslFtpClient::ProtAsync() {
    // The level is recorded as sent because FProtLevel can change before the reply comes;
    // SslReplyBranch applies this recorded value.
    ProtLevelSent = FProtLevel;
    FLastFct = ftpFctProt;
    ExecAsync(ftpProtAsync, "PROT " + FProtLevel, {200}, nullptr);
}

void TSslFtpClient::CccAsync() {
    FLastFct = ftpFctCcc;
    ExecAsync(ftpCccAsync, "CCC", {200}, nullptr);
}

void TSslFtpClient::ControlSocketSessionConnected(uint16_t Error) {
    TFtpClient::ControlSocketSessionConnected(Error);
    // With implicit TLS the handshake starts as soon as the TCP connection is up, before any
    // banner is read.
    if (Error == 0 && FConnected && FSslType == sslTypeImplizit) StartControlTls(false);
}

// Routes the control socket's TLS events to this component, with new sessions going through
// SessionArrived so they are kept. If TLS cannot start, an upgrade continues its request, which
// now carries the 550; an implicit connection ends the request, closes and becomes ready.
void TSslFtpClient::StartControlTls(bool Upgrade) {
    FWSocket->SetSslMode(net::sslModeClient);
    FWSocket->OnSslVerifyPeer = [this](rtl::TObject*, int& Ok, net::TX509Base* Cert) {
        if (OnSslVerifyPeer) OnSslVerifyPeer(this, Ok, Cert);
    };
    FWSocket->OnSslCliGetSession = [this](rtl::TObject*, SSL_SESSION*& S, bool& Free) {
        if (OnSslCliGetSession) OnSslCliGetSession(this, S, Free);
    };
    FWSocket->OnSslCliNewSession = [this](rtl::TObject*, SSL_SESSION* S, bool Reused, bool& Inc) {
        SessionArrived(S, Reused, Inc);
    };
    FWSocket->OnSslCliCertRequest = [this](rtl::TObject*, net::TX509Base*& Cert) {
        if (OnSslCliCertRequest) OnSslCliCertRequest(this, Cert);
    };
    std::string why;
    if (BeginTls(Upgrade, why)) return;
    Display("! Init SSL failed " + why);
    Fail("550 " + why, 550);
    // Clearing the next request stops the rest of the chain.
    FNextRequest = nullptr;
    if (Upgrade) {
        ContinueRequest();
        return;
    }
    RequestDone(550);
    FWSocket->Close();
    SetState(ftpReady);
}

// Returns true when the reply's handling goes on asynchronously (a handshake or a shutdown), and
// false to let normal processing finish. A reply that already failed returns false.
bool TSslFtpClient::SslReplyBranch() {
    if (FRequestResult != 0) return false;
    if (FLastFct == ftpFctAuth) {
        if (FWSocket->SslEnable() && FTlsUp) {
            // TLS 1.3 has no renegotiation: the session is already what AUTH asks for.
            if (FWSocket->SslVersionNumber() >= 0x0304 || FWSocket->SslVersionNumber() < 0x0300) return false;
            if (!FWSocket->SslStartRenegotiation()) throw FtpException("! SslStartRenegotiation failed");
            // Makes TlsHandshakeDone finish the AUTH request when the renegotiated handshake ends.
            RenegotiatePending = true;
            Display("! Re-negotiate SSL");
            return true;
        }
        // TLS is not up yet, so the clear control connection is upgraded.
        StartControlTls(true);
        return true;
    }
    if (FLastFct == ftpFctCcc) {
        Display("! SSL shutdown control channel started");
        // ShutDownComplete continues the CCC request once both sides have closed TLS.
        FWSocket->OnSslShutDownComplete = [this](rtl::TObject*, bool Bi, int Err) { ShutDownComplete(Bi, Err); };
        FWSocket->SslBiShutDownAsync();
        return true;
    }
    if (FLastFct == ftpFctProt) {
        // Data protection follows only the level that the 200 reply confirmed.
        if (ProtLevelSent == "P") DataProtection = true;
        else if (ProtLevelSent == "C") DataProtection = false;
    }
    return false;
}

void TSslFtpClient::ShutDownComplete(bool, int ErrCode) {
    Display("! Control channel SSL shutdown complete");
    // The handler is detached so it runs once for each CCC.
    FWSocket->OnSslShutDownComplete = nullptr;
    if (ErrCode > 0) {
        Fail(IntToStr(ErrCode) + " Bidirectional SSL shutdown failed", ErrCode);
        FNextRequest = nullptr;
    } else {
        // After a clean shutdown the control channel is clear text again.
        FTlsUp = false;
    }
    ContinueRequest();
}

void TSslFtpClient::TlsHandshakeDone(uint16_t ErrCode, net::TX509Base* PeerCert, bool& Disconnect) {
    // The user's event runs first and may set Disconnect, which then counts as a failure.
    if (OnSslHandshakeDone) OnSslHandshakeDone(this, ErrCode, PeerCert, Disconnect);
    std::string why;
    if (!TlsHandshakeOk(ErrCode, Disconnect, why)) {
        Fail("535 SSL handshake failed. Error #" + IntToStr(ErrCode) + (why.empty() ? "" : " - " + why), 535);
        Display("! " + FLastResponse);
        // Nothing more goes over a connection whose handshake failed.
        FailAndAbort(535);
        return;
    }
    Display("! SSL handshake OK");
    Display("! " + SecureConnectionText());
    // A renegotiation for AUTH ends here by resuming that request.
    if (RenegotiatePending) {
        RenegotiatePending = false;
        ContinueRequest();
        return;
    }
    // After an explicit upgrade the AUTH request continues at once.
    if (FSslType != sslTypeImplizit) ContinueRequest();
    // Implicit TLS: the banner comes next, over TLS.
}

// Servers commonly refuse a data connection that does not resume the control
// connection's TLS session: each session this control connection or one of
// its data connections ends with is kept (the newest counts, as a TLS 1.3
// server sends its resumable ones after the handshake) and offered to the
// next data connection. The events still see every session and may hand
// over another.
void TSslFtpClient::SessionArrived(SSL_SESSION* Session, bool WasReused, bool& IncRefCount) {
    if (Session) {
        // The first call only measures the encoding. The second writes it and moves p forward. The
        // stored bytes are replaced only when the full length was written, so on failure the
        // previous session is kept.
        const int len = net::f_i2d_SSL_SESSION(Session, nullptr);
        if (len > 0) {
            std::string bytes(static_cast<size_t>(len), '\0');
            auto* p = reinterpret_cast<unsigned char*>(bytes.data());
            if (net::f_i2d_SSL_SESSION(Session, &p) == len) FSessionBytes.swap(bytes);
        }
    }
    // Handlers are called even when no session came.
    if (OnSslCliNewSession) OnSslCliNewSession(this, Session, WasReused, IncRefCount);
}

void TSslFtpClient::OfferSession(SSL_SESSION*& Session, bool& FreeSession) {
    // Each offer decodes its own copy from the stored bytes, so one kept session can be offered to
    // many data connections.
    SSL_SESSION* kept = nullptr;
    if (!FSessionBytes.empty()) {
        const auto* p = reinterpret_cast<const unsigned char*>(FSessionBytes.data());
        kept = net::f_d2i_SSL_SESSION(nullptr, &p, static_cast<long>(FSessionBytes.size()));
    }
    Session = kept;
    FreeSession = true;
    if (OnSslCliGetSession) OnSslCliGetSession(this, Session, FreeSession);
    // The copy made here is given back whatever the handler did with it.
    if (kept && Session != kept) net::f_SSL_SESSION_free(kept);
    // When the handler left the copy in place, the flag is set again even if the handler cleared
    // it, so the copy made here stays marked to be freed.
    if (kept && Session == kept) FreeSession = true;
}

bool TSslFtpClient::DataTlsSettled() const {
    // Data TLS is settled once no delayed start remains and the socket is either clear or has an
    // established TLS session.
    return !FDataTlsPending && (!FDataSocket->SslEnable() || FDataSocket->SslState() >= net::sslEstablished);
}

// The data socket takes the control socket's context, accepted hosts, server name and handlers.
// Session requests go to OfferSession and the handshake result goes to DataHandshakeDone. TLS is
// enabled at the end, so callers that delay the handshake switch it off again.
void TSslFtpClient::DataTls() {
    FDataSocket->SetSslContext(FWSocket->SslContext());
    FDataSocket->SetSslAcceptableHosts(FWSocket->SslAcceptableHosts());
    FDataSocket->SslServerName = FWSocket->SslServerName;
    FDataSocket->SetSslMode(net::sslModeClient);
    FDataSocket->OnSslVerifyPeer = FWSocket->OnSslVerifyPeer;
    FDataSocket->OnSslCliGetSession = [this](rtl::TObject*, SSL_SESSION*& S, bool& Free) { OfferSession(S, Free); };
    FDataSocket->OnSslCliNewSession = FWSocket->OnSslCliNewSession;
    FDataSocket->OnSslCliCertRequest = FWSocket->OnSslCliCertRequest;
    FDataSocket->OnSslHandshakeDone = [this](rtl::TObject*, uint16_t E, net::TX509Base* C, bool& D) {
        DataHandshakeDone(E, C, D);
    };
    FDataSocket->SetSslEnable(true);
}

void TSslFtpClient::DataHandshakeDone(uint16_t ErrCode, net::TX509Base* PeerCert, bool& Disconnect) {
    if (OnSslHandshakeDone) OnSslHandshakeDone(this, ErrCode, PeerCert, Disconnect);
    // The handshake counts as a success only with no error, no disconnect request and a socket
    // that is still connected.
    if (ErrCode == 0 && !Disconnect && FDataSocket->State() == net::wsConnected) {
        Display(std::string("! SSL handshake OK (data") + (FDataSocket->SslSessionReused() ? ", session resumed)" : ")"));
        CloseDownStep();  // the end of an upload (an empty one) may have waited for it
        return;
    }
    // The transfer's own completion reports it, as a failure.
    const std::string why = FDataSocket->SslHandshakeError();
    Fail("535 SSL handshake failed. Error #" + IntToStr(ErrCode) + (why.empty() ? "" : " - " + why), 535);
    Display("! " + FLastResponse);
    FailDataTransfer(535);
}

void TSslFtpClient::DataSocketGetInit(const std::string& DataPort, const std::string& DataAddr) {
    TFtpClient::DataSocketGetInit(DataPort, DataAddr);
    // TLS waits for StartDataTls only while PROT P is in force.
    FDataTlsPending = DataProtection;
    if (!FDataTlsPending) return;
    DataTls();
    // Switched off so the handshake does not begin on connect; StartDataTls turns it back on.
    FDataSocket->SetSslEnable(false);
}

void TSslFtpClient::DataSocketPutAppendInit(const std::string& DataPort, const std::string& DataAddr) {
    TFtpClient::DataSocketPutAppendInit(DataPort, DataAddr);
    // Uploads need TLS to be in use on the control connection as well as PROT P.
    FDataTlsPending = FSslType != sslTypeNone && DataProtection;
    if (!FDataTlsPending) return;
    DataTls();
    FDataSocket->SetSslEnable(false);
}

void TSslFtpClient::StartDataTls() {
    if (!FDataTlsPending) return;
    // The flag is cleared first, so a second call does nothing.
    FDataTlsPending = false;
    FDataSocket->SetSslEnable(true);
    // A connection still coming up starts its handshake when it is up.
    if (FDataSocket->State() != net::wsConnected) return;
    try {
        // A handshake that cannot start fails the transfer with 550 instead of throwing to the
        // caller.
        FDataSocket->StartSslHandshake();
    } catch (const std::exception& E) {
        Display(std::string("! Init SSL failed ") + E.what());
        Fail(std::string("550 ") + E.what(), 550);
        FailDataTransfer(550);
    }
}

void TSslFtpClient::DataSocketAcceptedTls() {
    FDataTlsPending = false;
    // A fresh accept first clears any delayed start; a clear data channel needs no TLS.
    if (!DataProtection) return;
    DataTls();
    if (FDataReplied) return;  // the handshake starts with the connection
    // If the server has not replied yet, the handshake is held until StartDataTls.
    FDataTlsPending = true;
    FDataSocket->SetSslEnable(false);
}

}  // namespace mail
