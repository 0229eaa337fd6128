#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "mail/pop3prot.h"
#include "platform/win/pump.h"
#include "tests/support/loopback.h"
#include "tests/support/fixture_state.h"
#include "tests/support/process.h"

using namespace mail;

// The private Dovecot of the POP3 tests (PWX_DOVECOT_STATE), over pop3s and STLS.
namespace {

using namespace testsupport;

std::string dovecotLog() {
    std::ifstream f(stateDir() + "/dovecot.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct TlsSession {
    net::TSslContext ctx;
    TSslPop3Cli pop;
    std::vector<std::string> display;
    TlsSession(TPop3SslType type, const std::string& user, const std::string& pass, bool trustTestCa = true) {
        if (trustTestCa) ctx.SetSslCAFile(stateDir() + "/ca.crt");
        pop.SetSslContext(&ctx);
        pop.SslType = type;
        pop.Host = "localhost";
        pop.Port = fixtureFile(type == pop3TlsImplicit ? "pop3s.port" : "pop3.port");
        pop.UserName = user;
        pop.PassWord = pass;
        pop.OnDisplay = [this](rtl::TObject*, const std::string& m) { display.push_back(m); };
    }
    int indexOf(const std::string& prefix) const {
        for (size_t i = 0; i < display.size(); ++i)
            if (display[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    }
};

// The login lines Dovecot wrote for a user since the given log size.
std::string loginLines(const std::string& user, size_t since) {
    const std::string log = dovecotLog().substr(since);
    std::string r;
    size_t at = 0;
    while ((at = log.find("Login: user=<" + user + ">", at)) != std::string::npos) {
        const size_t end = log.find('\n', at);
        r += log.substr(at, end - at) + "\n";
        at = end;
    }
    return r;
}

// A one-off openssl s_server on 127.0.0.1 with the Dovecot fixture's
// certificate. It sends what it reads on its standard input to the
// connection, so a connection gets the banner the test wrote for it: all a
// POP3 connect needs. Its output comes line by line (stdbuf), so the test
// sees when a connection has ended.
class BannerPeer {
public:
    explicit BannerPeer(const QStringList& options = {}) {
        const QString dir = QString::fromStdString(stateDir());
        p_.start("stdbuf", QStringList{"-oL", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", dir + "/server.crt", "-key",
                                        dir + "/server.key", "-crlf", "-ign_eof"} +
                                options);
        const std::string accept = awaitLine("ACCEPT ");
        port_ = accept.substr(accept.rfind(':') + 1);
        while (!port_.empty() && std::isspace(static_cast<unsigned char>(port_.back()))) port_.pop_back();
    }
    ~BannerPeer() { testsupport::Stop(p_); }
    BannerPeer(const BannerPeer&) = delete;
    BannerPeer& operator=(const BannerPeer&) = delete;

    const std::string& port() const { return port_; }
    // The banner of the next connection.
    void banner() { p_.write("+OK ready\n"); }
    // The next line of the peer's output that begins with Prefix; empty when
    // it ended without one.
    std::string awaitLine(const std::string& prefix) {
        for (;;) {
            const QByteArray line = testsupport::WaitForLine(p_);
            if (line.isEmpty()) return {};
            if (line.startsWith(QByteArray::fromStdString(prefix))) return line.toStdString();
        }
    }

private:
    QProcess p_;
    std::string port_;
};

// A client of the peer above, trusting the fixture's authority.
struct PeerClient {
    net::TSslContext ctx;
    TSslPop3Cli pop;
    explicit PeerClient(const BannerPeer& peer) {
        ctx.SetSslCAFile(stateDir() + "/ca.crt");
        pop.SetSslContext(&ctx);
        pop.SslType = pop3TlsImplicit;
        pop.Host = "127.0.0.1";
        pop.Port = peer.port();
    }
};

}  // namespace

class Pop3Tls : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(fixtureFile("pop3s.port").empty()) << "the Dovecot fixture did not start"; }
};

TEST_F(Pop3Tls, ImplicitTlsLogsInAndReads) {
    const size_t logBefore = dovecotLog().size();
    TlsSession s(pop3TlsImplicit, "pwx4", "secret 4");
    ASSERT_TRUE(s.pop.ConnectSync()) << s.pop.ErrorMessage();
    ASSERT_TRUE(s.pop.UserSync() && s.pop.PassSync()) << s.pop.ErrorMessage();
    ASSERT_TRUE(s.pop.StatSync());
    EXPECT_GT(s.pop.MsgCount(), 0);
    EXPECT_TRUE(s.pop.QuitSync());
    EXPECT_GE(s.indexOf("! Secure connection with TLSv1."), 0);
    const std::string lines = loginLines("pwx4", logBefore);
    EXPECT_NE(lines.find(", TLS"), std::string::npos) << lines;
}

// Explicit TLS through Open: STLS, the handshake, then USER and PASS.
TEST_F(Pop3Tls, StlsComesBeforeTheCredentials) {
    const size_t logBefore = dovecotLog().size();
    TlsSession s(pop3TlsExplicit, "pwx5", "secret 5");
    ASSERT_TRUE(s.pop.OpenSync()) << s.pop.ErrorMessage();
    EXPECT_EQ(s.pop.ProtocolState(), pop3Transaction);
    const int stls = s.indexOf("> STLS"), start = s.indexOf("! Starting SSL handshake"),
              secure = s.indexOf("! Secure connection"), user = s.indexOf("> USER");
    ASSERT_GE(stls, 0);
    EXPECT_LT(stls, start);
    EXPECT_LT(start, secure);
    EXPECT_LT(secure, user);
    ASSERT_TRUE(s.pop.StatSync());
    EXPECT_TRUE(s.pop.QuitSync());
    EXPECT_NE(loginLines("pwx5", logBefore).find(", TLS"), std::string::npos);
}

TEST_F(Pop3Tls, ExplicitModeSendsNoCredentialsInTheClear) {
    TlsSession s(pop3TlsExplicit, "pwx5", "secret 5");
    ASSERT_TRUE(s.pop.ConnectSync());
    EXPECT_FALSE(s.pop.UserSync());
    EXPECT_FALSE(s.pop.APopSync());
    EXPECT_EQ(s.pop.ErrorMessage(), "-ERR APOP refused: the connection is not secured yet");
    EXPECT_LT(s.indexOf("> USER"), 0);
    EXPECT_LT(s.indexOf("> APOP"), 0);
    s.pop.Abort();
}

TEST_F(Pop3Tls, UntrustedServerIsRefusedWithItsReason) {
    TlsSession s(pop3TlsImplicit, "pwx4", "secret 4", false);
    EXPECT_FALSE(s.pop.ConnectSync());
    EXPECT_EQ(s.pop.ErrorMessage().rfind("-ERR SSL Handshake: Certificate verify failed", 0), 0u)
        << s.pop.ErrorMessage();
    EXPECT_FALSE(s.pop.Connected());
}

TEST_F(Pop3Tls, PoplibSeesTheSameOverTls) {
    const std::string port = fixtureFile("pop3s.port");
    QProcess p;
    p.start("/usr/bin/python3", {QString(MAIL_TEST_DIR) + "/pop3_oracle.py", QString::fromStdString(port), "pwx6",
                                 "secret 6", "tls", QString::fromStdString(stateDir() + "/ca.crt")});
    ASSERT_TRUE(testsupport::EndsCleanly(p));
    const QJsonObject want = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    TlsSession s(pop3TlsImplicit, "pwx6", "secret 6");
    std::vector<std::string> lines;
    s.pop.OnMessageLine = [&](rtl::TObject*) { lines.push_back(s.pop.LastResponse()); };
    ASSERT_TRUE(s.pop.ConnectSync() && s.pop.UserSync() && s.pop.PassSync()) << s.pop.ErrorMessage();
    const QJsonArray tops = want["top"].toArray();
    for (int n = 1; n <= tops.size(); ++n) {
        lines.clear();
        s.pop.MsgNum = n;
        s.pop.MsgLines = 40;
        ASSERT_TRUE(s.pop.TopSync());
        std::vector<std::string> expected;
        for (const auto& l : tops[n - 1].toArray()) expected.push_back(l.toString().toLatin1().toStdString());
        EXPECT_EQ(lines, expected) << "TOP " << n;
    }
    s.pop.QuitSync();
}

// A server that refuses STLS: the login stops there, nothing is sent in the clear.
TEST(Pop3TlsScripted, RefusedStlsFailsTheLogin) {
    std::string received;
    testsupport::LoopbackPeer peer([&](int fd) {
        testsupport::sendAll(fd, "+OK ready\r\n");
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) received.assign(buf, static_cast<size_t>(n));
        testsupport::sendAll(fd, "-ERR not here\r\n");
        ::recv(fd, buf, sizeof buf, 0);
    });
    net::TSslContext ctx;
    TSslPop3Cli pop;
    pop.SetSslContext(&ctx);
    pop.SslType = pop3TlsExplicit;
    pop.Host = "127.0.0.1";
    pop.Port = peer.portText();
    pop.UserName = "u";
    pop.PassWord = "p";
    EXPECT_FALSE(pop.OpenSync());
    EXPECT_EQ(pop.ErrorMessage(), "-ERR not here");
    pop.Abort();
    peer.join();
    EXPECT_EQ(received, "STLS\r\n");
}

// Bytes the server sent in clear behind its "+OK" to STLS are no part of the
// protected session: the first reply over TLS is the server's own.
TEST_F(Pop3Tls, ClearTextBehindStlsIsNoReply) {
    QProcess server;
    server.start("/usr/bin/python3", {QString(MAIL_TEST_DIR) + "/starttls_inject.py", "pop3",
                                      QString::fromStdString(stateDir() + "/server.crt"),
                                      QString::fromStdString(stateDir() + "/server.key")});
    const QByteArray port = testsupport::WaitForLine(server);
    ASSERT_FALSE(port.isEmpty()) << testsupport::NoLineReason(server);
    TlsSession s(pop3TlsExplicit, "mrose", "secret");
    s.pop.Port = port.trimmed().toStdString();
    ASSERT_TRUE(s.pop.ConnectSync()) << s.pop.ErrorMessage();
    ASSERT_TRUE(s.pop.StlsSync()) << s.pop.ErrorMessage();
    EXPECT_FALSE(s.pop.UserSync());
    EXPECT_EQ(s.pop.LastResponse(), "-ERR no such user");
    s.pop.Abort();
    ASSERT_TRUE(testsupport::EndsCleanly(server));
    EXPECT_EQ(server.readAllStandardOutput().trimmed().toStdString(), "[\"USER mrose\"]");
}

// The certificate check as a handler of the client sees it: the server's own
// certificate comes to it, with the socket's acceptable hosts beside it, and
// its verdict is the one the connection follows.
struct VerifyCase {
    const char* name;
    bool trustTestCa;
    int verdict;  // what the handler makes of the server's certificate; -1 leaves it
    bool connects;
    friend void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }
};

class Pop3TlsVerify : public Pop3Tls, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(Pop3TlsVerify, HandlerSeesTheServerCertificateAndDecides) {
    const VerifyCase& c = GetParam();
    net::TX509Base server;
    server.LoadFromPemFile(stateDir() + "/server.crt");
    TlsSession s(pop3TlsImplicit, "pwx4", "secret 4", c.trustTestCa);
    rtl::TStringList hosts;
    hosts.Add("localhost");
    hosts.Add("pop.example.test");
    s.pop.SetSslAcceptableHosts(hosts);
    std::vector<std::string> seen;
    std::string hostsSeen;
    s.pop.SetOnSslVerifyPeer([&](rtl::TObject* Sender, int& Ok, net::TX509Base* Cert) {
        seen.push_back(Cert->GetSha1Hash());
        if (auto* socket = dynamic_cast<net::TCustomSslWSocket*>(Sender)) hostsSeen = socket->SslAcceptableHosts().Text();
        if (c.verdict >= 0 && Cert->GetSha1Hash() == server.GetSha1Hash()) Ok = c.verdict;
    });
    EXPECT_EQ(s.pop.ConnectSync(), c.connects) << s.pop.ErrorMessage();
    EXPECT_NE(std::find(seen.begin(), seen.end(), server.GetSha1Hash()), seen.end());
    EXPECT_EQ(hostsSeen, hosts.Text());
    EXPECT_EQ(s.pop.SslAcceptableHosts().Text(), hosts.Text());
    if (c.connects) {
        EXPECT_GE(s.indexOf("! Secure connection with TLSv1."), 0);
    } else {
        EXPECT_EQ(s.pop.ErrorMessage().rfind("-ERR SSL Handshake", 0), 0u) << s.pop.ErrorMessage();
        EXPECT_FALSE(s.pop.Connected());
    }
    s.pop.Abort();
}

INSTANTIATE_TEST_SUITE_P(Pop3Tls, Pop3TlsVerify,
                         ::testing::Values(VerifyCase{"TrustedLeftAlone", true, -1, true},
                                           VerifyCase{"TrustedRefused", true, 0, false},
                                           VerifyCase{"UntrustedAccepted", false, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A session the server gave one connection is offered through the client on
// the next, and the server takes it up.
TEST_F(Pop3Tls, SessionOfferedIsReused) {
    BannerPeer peer({"-naccept", "2"});
    ASSERT_FALSE(peer.port().empty());
    PeerClient first(peer), second(peer);
    // Freed before the clients go, while the library is still bound.
    std::unique_ptr<SSL_SESSION, void (*)(SSL_SESSION*)> saved(nullptr,
                                                               [](SSL_SESSION* s) { net::f_SSL_SESSION_free(s); });
    std::vector<bool> firstReused;
    first.pop.SetOnSslCliNewSession([&](rtl::TObject*, SSL_SESSION* Session, bool WasReused, bool& IncRefCount) {
        if (!Session) return;
        saved.reset(Session);
        firstReused.push_back(WasReused);
        IncRefCount = true;
    });
    peer.banner();
    ASSERT_TRUE(first.pop.ConnectSync()) << first.pop.ErrorMessage();
    EXPECT_FALSE(first.pop.SslSocket()->SslSessionReused());
    first.pop.Abort();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(firstReused, std::vector<bool>(firstReused.size(), false));
    ASSERT_FALSE(peer.awaitLine("CONNECTION CLOSED").empty());

    int offered = 0;
    second.pop.SetOnSslCliGetSession([&](rtl::TObject*, SSL_SESSION*& Session, bool& FreeSession) {
        ++offered;
        Session = saved.release();
        FreeSession = true;
    });
    std::vector<bool> secondReused;
    second.pop.SetOnSslCliNewSession(
        [&](rtl::TObject*, SSL_SESSION*, bool WasReused, bool&) { secondReused.push_back(WasReused); });
    peer.banner();
    ASSERT_TRUE(second.pop.ConnectSync()) << second.pop.ErrorMessage();
    EXPECT_EQ(offered, 1);
    EXPECT_TRUE(second.pop.SslSocket()->SslSessionReused());
    ASSERT_FALSE(secondReused.empty());
    EXPECT_TRUE(secondReused.front());
    second.pop.Abort();
}

// A server that asks for a client certificate gets the one the handler
// hands over; without one it refuses the connection.
TEST_F(Pop3Tls, ClientCertificateGivenOnRequest) {
    net::TX509Base mine;
    mine.LoadFromPemFile(stateDir() + "/server.crt");
    mine.PrivateKeyLoadFromPemFile(stateDir() + "/server.key");
    for (const bool give : {true, false}) {
        SCOPED_TRACE(give ? "handler gives a certificate" : "no handler");
        BannerPeer peer({"-naccept", "1", "-Verify", "1", "-verify_return_error", "-CAfile",
                         QString::fromStdString(stateDir() + "/ca.crt")});
        ASSERT_FALSE(peer.port().empty());
        PeerClient c(peer);
        int requests = 0;
        if (give)
            c.pop.SetOnSslCliCertRequest([&](rtl::TObject*, net::TX509Base*& Cert) {
                ++requests;
                Cert = &mine;
            });
        peer.banner();
        EXPECT_EQ(c.pop.ConnectSync(), give) << c.pop.ErrorMessage();
        EXPECT_EQ(requests, give ? 1 : 0);
        c.pop.Abort();
    }
}
