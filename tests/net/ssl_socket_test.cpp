// The TLS socket against real peers: openssl s_server instances and a Python
// peer started by the tls_peers fixture (ports in PWX_TLS_STATE), and a
// server socket of our own for the server side.
#include <gtest/gtest.h>

#include <QByteArray>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/twsocket.h"
#include "platform/win/pump.h"
#include "tests/net/sendcalls.h"
#include "tests/support/loopback.h"

using namespace net;

namespace {

// The one bound shared by every wait in these tests, so an event that never comes fails the test
// instead of hanging it.
constexpr int kWaitMs = 15000;

// Joins the SSL_TEST_CERTS directory and a file name, so cert("ca.pem") gives that directory
// followed by "/ca.pem"; the macro has to expand to a string literal for the std::string
// concatenation to compile.
std::string cert(const char* name) { return std::string(SSL_TEST_CERTS "/") + name; }

// The port of a fixture peer; a missing peer fails the test.
std::string peerPort(const std::string& name) {
    // Reads the first token of "<dir>/<name>.port" from the fixture's state directory. On either
    // failure it records a non-fatal failure and returns "1", so the caller still gets a port
    // string and the test is already marked failed.
    const char* dir = std::getenv("PWX_TLS_STATE");
    if (!dir) {
        ADD_FAILURE() << "PWX_TLS_STATE is not set: run the tests through ctest (fixture tls_peers)";
        return "1";
    }
    std::ifstream f(std::string(dir) + "/" + name + ".port");
    std::string port;
    // The extraction stops at whitespace and leaves port empty when the file is missing or empty;
    // the check below catches that case.
    f >> port;
    if (port.empty()) {
        ADD_FAILURE() << "the TLS peer " << name << " is not running";
        return "1";
    }
    return port;
}

// The port of a SOCKS proxy of the socks fixture.
std::string socksPort(const std::string& name) {
    // Unlike peerPort, an unset PWX_SOCKS_STATE falls back to the current directory, and an empty
    // port is returned as it is after the failure is recorded.
    const char* dir = std::getenv("PWX_SOCKS_STATE");
    std::ifstream f(std::string(dir ? dir : ".") + "/" + name + ".port");
    std::string port;
    f >> port;
    if (port.empty()) ADD_FAILURE() << "the SOCKS proxy " << name << " is not running";
    return port;
}

// A client context that trusts the test authority.
std::unique_ptr<TSslContext> clientContext(bool verify = true) {
    // With verify false the CA file is still loaded but the peer is not checked;
    // WithoutVerificationTheHandshakeGetsAnEmptyCertificate relies on this.
    auto ctx = std::make_unique<TSslContext>();
    ctx->SetSslCAFile(cert("ca.pem"));
    ctx->SetSslVerifyPeer(verify);
    return ctx;
}

// Loads the server certificate and key and turns off peer verification, so the server side of
// ServerModeOnAnAcceptedSocket does not check the client.
std::unique_ptr<TSslContext> serverContext() {
    auto ctx = std::make_unique<TSslContext>();
    ctx->SetSslVerifyPeer(false);
    ctx->SetSslCertFile(cert("server.pem"));
    ctx->SetSslPrivKeyFile(cert("server.key"));
    return ctx;
}

// Every wait goes through the event pump with the one kWaitMs bound; callers wrap it in
// ASSERT_TRUE and treat true as "the condition came about".
bool waitFor(const std::function<bool()>& done) { return win::PumpUntil(done, kWaitMs); }

// A TLS socket that records its events in order and what it received.
struct Client {
    // Wires each socket event to note(), so a test can compare the exact order as strings such as
    // "handshake:0". The context is held by the test; each test creates it before the Client, so
    // it is destroyed after the Client.
    explicit Client(TSslContext* ctx) {
        s.SetSslContext(ctx);
        s.OnSessionConnected = [this](rtl::TObject*, uint16_t e) { note("connected:" + std::to_string(e)); };
        s.OnSslHandshakeDone = [this](rtl::TObject*, uint16_t e, TX509Base* peer, bool& disconnect) {
            // Keeps the count, error, TLS state at that moment, and the peer's subject and verify
            // result, for the test to inspect once its wait ends.
            ++handshakes;
            handshakeErr = e;
            stateAtHandshake = s.SslState();
            // An empty subject is stored when the peer object holds no certificate, which is what
            // the test with verification off expects.
            peerSubject = peer->GetX509() ? peer->GetSubjectOneLine() : "";
            peerVerifyResult = peer->VerifyResult;
            note("handshake:" + std::to_string(e));
            // A test sets disconnectOnHandshake to ask the socket to drop the session from inside
            // the handler; see DisconnectFromTheHandshakeHandlerSkipsTheNewSession.
            disconnect = disconnectOnHandshake;
            // onHandshake runs after the note, so a handler that closes here produces its later
            // events after "handshake:...".
            if (onHandshake) onHandshake();
        };
        s.OnSslShutDownComplete = [this](rtl::TObject*, bool bidirectional, int e) {
            note(std::string("shutdown:") + (bidirectional ? "bi:" : "one:") + std::to_string(e));
        };
        s.OnSessionClosed = [this](rtl::TObject*, uint16_t e) {
            // closed is set before the note and is the flag most waits poll.
            closed = true;
            note("closed:" + std::to_string(e));
        };
        s.OnDataAvailable = [this](rtl::TObject*, uint16_t) {
            // The copy keeps the running closure alive when a handler replaces or clears onData
            // from inside itself, as upgradeRaw's afterStart does during a line event. When no
            // handler is set, everything available is drained into received.
            const auto handler = onData;  // a handler may replace itself
            handler ? handler() : readAll();
        };
    }

    void note(const std::string& e) { events.push_back(e); }

    // Calls Receive until it returns 0 or less and appends each chunk, so one data event empties
    // the socket's readable bytes into received.
    void readAll() {
        char buf[65536];
        int n;
        while ((n = s.Receive(buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
    }

    // Line mode: every event is one line.
    void collectLines(const std::string& lineEnd) {
        // The line end is set before line mode is turned on. Each data event then takes at most
        // one line with ReceiveStr; empty results are skipped, so lines holds only complete lines
        // with their terminator kept, such as "dlrow olleh\n".
        s.SetLineEnd(lineEnd);
        s.SetLineMode(true);
        onData = [this] {
            const std::string line = s.ReceiveStr();
            if (!line.empty()) lines.push_back(line);
            // onLine is copied for the same reason as onData: the upgrade handler runs afterStart,
            // which may clear the handlers that are calling it.
            if (const auto handler = onLine) handler(line);
        };
    }

    // TLS is switched on or off before Connect, so one Client makes both implicit-TLS and plain
    // connections; the host is always "localhost".
    void connect(const std::string& port, bool tls) {
        s.SetSslEnable(tls);
        s.SetAddr("localhost");
        s.SetPort(port);
        s.Connect();
    }

    // Plain connection to the Python peer, then TLS once it agreed.
    void upgrade(const std::string& command, const std::string& argument = {}) {
        // Line mode with CRLF reads the peer's plain answer. Once "+OK <command>\r\n" arrives, TLS
        // is enabled and the handshake starts on the same connection. The SslEnable check keeps a
        // later line with the same text from starting a second handshake.
        collectLines("\r\n");
        onLine = [this, command](const std::string& line) {
            if (s.SslEnable() || line != "+OK " + command + "\r\n") return;
            s.SetSslEnable(true);
            s.StartSslHandshake();
            // afterStart runs right after the handshake starts and before it finishes. Tests use
            // this window to close, switch the read mode or try a renegotiation.
            if (afterStart) afterStart();
        };
        connect(peerPort("python"), false);
        // An ASSERT failure here returns only from upgrade; the calling test then fails on its
        // next wait.
        ASSERT_TRUE(waitFor([this] { return s.State() == wsConnected; }));
        s.SendStr(command + (argument.empty() ? "" : " " + argument) + "\r\n");
    }

    // The same, the TLS side read as raw bytes.
    void upgradeRaw(const std::string& command) {
        // After the handshake starts, line mode is turned off and onData is cleared, so the TLS
        // payload is read raw into received while the plain "+OK" line stays in lines.
        afterStart = [this] {
            s.SetLineMode(false);
            onData = nullptr;
        };
        upgrade(command);
    }

    // Waits for the first handshake event or a close and reports true only if a handshake event
    // came. That event is raised for failed handshakes too, so callers still check handshakeErr.
    bool handshakeDone() { return waitFor([this] { return handshakes > 0 || closed; }) && handshakes > 0; }

    TSslWSocket s;
    std::vector<std::string> events;
    std::vector<std::string> lines;
    std::string received;
    std::function<void()> onData;
    std::function<void(const std::string&)> onLine;
    std::function<void()> afterStart;
    std::function<void()> onHandshake;
    int handshakes = 0;
    // -1 marks "not reported yet", distinct from 0 for success; peerVerifyResult uses the same
    // convention.
    int handshakeErr = -1;
    TSslState stateAtHandshake = sslNone;
    std::string peerSubject;
    int peerVerifyResult = -1;
    bool disconnectOnHandshake = false;
    bool closed = false;
};

std::string randomBytes(size_t n) {
    // The fixed seed 42 makes every run send the same bytes. The tests compare the data sent and
    // received by SHA-256 rather than by content.
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// The explicit size makes embedded zero bytes count in the hash.
QByteArray sha256(const std::string& s) {
    return QCryptographicHash::hash(QByteArray(s.data(), static_cast<qsizetype>(s.size())), QCryptographicHash::Sha256);
}

// ---------------------------------------------------------------- implicit TLS

struct VersionCase {
    // Names the fixture peer whose port is used, and the exact text SslVersion must report for it.
    const char* peer;
    const char* version;
};

// Runs the same implicit-TLS checks against the TLS 1.2 and TLS 1.3 peers listed in the
// instantiation below.
class ImplicitTls : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ImplicitTls, HandshakeLineExchangeAndOneWayCloseInOrder) {
    auto ctx = clientContext();
    Client c(ctx.get());
    c.collectLines("\n");
    c.connect(peerPort(GetParam().peer), true);
    ASSERT_TRUE(c.handshakeDone());
    EXPECT_EQ(c.handshakeErr, 0);
    EXPECT_EQ(c.stateAtHandshake, sslEstablished);
    // The text must match exactly, e.g. "TLSv1.3" for the tls13 peer.
    EXPECT_EQ(c.s.SslVersion(), GetParam().version);
    EXPECT_NE(c.s.SslCipher(), "Unknown");
    EXPECT_GT(c.s.SslSecretBits(), 0);
    EXPECT_NE(c.peerSubject.find("CN=localhost"), std::string::npos) << c.peerSubject;
    EXPECT_EQ(c.peerVerifyResult, 0);

    // The peer answers with the text reversed and ending in LF, which is why lines were collected
    // with "\n": "hello world\r\n" comes back as "dlrow olleh\n".
    c.s.SendStr("hello world\r\n");
    ASSERT_TRUE(waitFor([&] { return !c.lines.empty(); }));
    EXPECT_EQ(c.lines[0], "dlrow olleh\n");

    // A one-way close: "shutdown:one:0" must come before "closed:0", and each event must appear
    // exactly once.
    c.s.Close();
    ASSERT_TRUE(waitFor([&] { return c.closed; }));
    EXPECT_EQ(c.events, (std::vector<std::string>{"connected:0", "handshake:0", "shutdown:one:0", "closed:0"}));
    EXPECT_EQ(c.s.State(), wsClosed);
}

TEST(SslSocket, PeerClosingFirstEndsTheSessionOnce) {
    auto ctx = clientContext();
    Client c(ctx.get());
    c.collectLines("\n");
    c.connect(peerPort("tls13"), true);
    ASSERT_TRUE(c.handshakeDone());
    // Even when the peer hangs up first, the expected events are the same as for a local close,
    // with no repeated close.
    c.s.SendStr("CLOSE\r\n");  // the server hangs up
    ASSERT_TRUE(waitFor([&] { return c.closed; }));
    EXPECT_EQ(c.events, (std::vector<std::string>{"connected:0", "handshake:0", "shutdown:one:0", "closed:0"}));
}

TEST(SslSocket, CloseDuringTheHandshakeReportsItFailed) {
    auto ctx = clientContext();
    Client c(ctx.get());
    // The Close lands on a handshake that has only just started. The failure ("handshake:1") must
    // be reported before "closed:0", with the exact error text.
    c.afterStart = [&] { c.s.Close(); };
    c.upgrade("ECHO");
    ASSERT_TRUE(waitFor([&] { return c.closed; }));
    EXPECT_EQ(c.events, (std::vector<std::string>{"connected:0", "handshake:1", "closed:0"}));
    EXPECT_EQ(c.s.SslHandshakeError(), "The connection was closed during the TLS handshake");
}

TEST(SslSocket, ImplicitTlsThroughASocksProxy) {
    auto ctx = clientContext();
    Client c(ctx.get());
    c.collectLines("\n");
    // The TLS session runs through the SOCKS proxy's tunnel; the reversed line proves that
    // application data passed through it.
    c.s.SetSocksServer("127.0.0.1");
    c.s.SetSocksPort(socksPort("danted"));
    c.connect(peerPort("tls13"), true);
    ASSERT_TRUE(c.handshakeDone());
    EXPECT_EQ(c.handshakeErr, 0);
    c.s.SendStr("via proxy\r\n");
    ASSERT_TRUE(waitFor([&] { return !c.lines.empty() || c.closed; }));
    EXPECT_EQ(c.lines, std::vector<std::string>{"yxorp aiv\n"});
}

INSTANTIATE_TEST_SUITE_P(SslSocket, ImplicitTls,
                         ::testing::Values(VersionCase{"tls12", "TLSv1.2"}, VersionCase{"tls13", "TLSv1.3"}));

// ---------------------------------------------------------------- upgraded connections

TEST(SslSocket, PlainConnectionUpgradedToTls) {
    auto ctx = clientContext();
    Client c(ctx.get());
    // Right after the start the handshake has not finished: no renegotiation.
    int renegotiations = -1;
    c.afterStart = [&] { renegotiations = c.s.SslStartRenegotiation() ? 1 : 0; };
    c.upgrade("ECHO");
    ASSERT_TRUE(c.handshakeDone());
    EXPECT_EQ(renegotiations, 0);
    EXPECT_EQ(c.handshakeErr, 0);
    c.s.SendStr("over tls\r\n");
    ASSERT_TRUE(waitFor([&] { return c.lines.size() == 2; }));
    // The plain "+OK ECHO" line and the echo over TLS both land in lines, because the same line
    // handler stays in place across the upgrade.
    EXPECT_EQ(c.lines, (std::vector<std::string>{"+OK ECHO\r\n", "over tls\r\n"}));
    EXPECT_EQ(c.handshakes, 1);
}

TEST(SslSocket, MegabyteRoundTripArrivesIntact) {
    auto ctx = clientContext();
    Client c(ctx.get());
    c.upgradeRaw("ECHO");
    ASSERT_TRUE(c.handshakeDone());
    int dataSent = 0;
    c.s.OnDataSent = [&](rtl::TObject*, uint16_t) { ++dataSent; };
    // 1 << 20 is 1,048,576 bytes, handed over in a single Send; OnDataSent must fire at least once
    // for it.
    const std::string data = randomBytes(1 << 20);
    c.s.Send(data.data(), static_cast<int>(data.size()));
    // The wait also ends on a close, so a dropped connection fails on the hash comparison with the
    // received size shown, not on the timeout.
    ASSERT_TRUE(waitFor([&] { return c.received.size() >= data.size() || c.closed; })) << c.received.size();
    EXPECT_EQ(sha256(c.received).toHex().toStdString(), sha256(data).toHex().toStdString());
    EXPECT_GE(dataSent, 1);
}

TEST(SslSocket, SenderFedFromDataSentGetsEveryByteAndNeverANestedEvent) {
    // As an FTP upload sends: each data-sent event queues the next block.
    // The event comes from the loop, never from inside the Send that queued
    // the block, even when the system took all of it at once; otherwise the
    // sender nests once per block and queues from a stale position.
    auto ctx = clientContext();
    Client c(ctx.get());
    c.upgradeRaw("ECHO");
    ASSERT_TRUE(c.handshakeDone());
    // A 4 MiB send buffer lets the system take a whole 256 KiB block at once. That is the case in
    // which the data-sent event must still wait for the loop. The setsockopt result is not
    // checked.
    const int big = 4 << 20;
    ::setsockopt(static_cast<int>(c.s.HSocket()), SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    // 3 MiB in 256 KiB blocks gives 12 Send calls: the first is made by hand, and each later one
    // comes from the previous OnDataSent.
    const std::string data = randomBytes(3 << 20);
    constexpr size_t kBlock = 256 * 1024;
    size_t queued = 0;
    bool inSend = false;
    int nested = 0;
    const auto sendNext = [&] {
        if (queued >= data.size()) return;
        const size_t n = std::min(kBlock, data.size() - queued);
        // inSend is true only for the duration of Send, so any OnDataSent arriving while it is set
        // is counted as nested.
        inSend = true;
        c.s.Send(data.data() + queued, static_cast<int>(n));
        inSend = false;
        // queued moves forward only after Send returns. A nested event during the first block
        // would still see queued == 0 and queue those bytes again.
        queued += n;
    };
    c.s.OnDataSent = [&](rtl::TObject*, uint16_t) {
        if (inSend) ++nested;
        sendNext();
    };
    sendNext();
    ASSERT_TRUE(waitFor([&] { return c.received.size() >= data.size() || c.closed; })) << c.received.size();
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(queued, data.size());
    EXPECT_EQ(sha256(c.received).toHex().toStdString(), sha256(data).toHex().toStdString());
}

TEST(SslSocket, BigSendToASlowReaderDoesNotBurnTheCpu) {
    auto ctx = clientContext();
    Client c(ctx.get());
    const std::string data = randomBytes(4 << 20);
    // The SLOW peer is told the size, 4,194,304 bytes, so it knows when to answer with the hash of
    // everything it read; that answer is lines[1].
    c.upgrade("SLOW", std::to_string(data.size()));
    ASSERT_TRUE(c.handshakeDone());
    testsupport::SendCalls calls;
    c.s.Send(data.data(), static_cast<int>(data.size()));
    ASSERT_TRUE(waitFor([&] { return c.lines.size() == 2 || c.closed; }));
    EXPECT_EQ(c.lines[1], "+OK " + sha256(data).toHex().toStdString() + "\r\n");
    // Waiting for room must sleep, judged by the calls made (see SendCalls).
    EXPECT_LE(calls.refused(), calls.accepted()) << calls.made() << " calls";
    // At least one send call must have been accepted, so the limit above cannot pass just because
    // no calls were counted at all.
    EXPECT_GT(calls.accepted(), 0);
}

// A reader that takes all, and one that takes a little per event.
class Burst : public ::testing::TestWithParam<int> {};

// The peer sends 9000 bytes. With a 65536-byte reader one Receive can take them all and 9000 /
// 65536 is 0, so the events check is trivially met. With 1000 bytes per event at least 9 events
// are needed, so the socket must raise another data event while decrypted bytes remain unread.
TEST_P(Burst, NineThousandByteRecordArrivesWhole) {
    auto ctx = clientContext();
    Client c(ctx.get());
    const int chunk = GetParam();
    int events = 0;
    c.afterStart = [&] {
        c.s.SetLineMode(false);
        c.onData = [&] {
            ++events;
            std::string buf(static_cast<size_t>(chunk), '\0');
            const int n = c.s.Receive(buf.data(), chunk);
            if (n > 0) c.received.append(buf.data(), static_cast<size_t>(n));
        };
    };
    c.upgrade("BURST");
    ASSERT_TRUE(c.handshakeDone());
    std::string expected(9000, '\0');
    // The pattern repeats every 251 bytes (byte 251 is 0 again) and must match what the BURST peer
    // sends.
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i % 251);
    ASSERT_TRUE(waitFor([&] { return c.received.size() >= expected.size() || c.closed; }));
    EXPECT_EQ(c.received, expected);
    EXPECT_GE(events, 9000 / chunk);
}

INSTANTIATE_TEST_SUITE_P(SslSocket, Burst, ::testing::Values(65536, 1000));

TEST(SslSocket, LinesOverTlsWholeAndSplitAcrossRecords) {
    auto ctx = clientContext();
    Client c(ctx.get());
    c.upgrade("LINES");
    ASSERT_TRUE(waitFor([&] { return c.lines.size() >= 4 || c.closed; }));
    // The "partial" line is split across TLS records by the peer and must still surface as one
    // line.
    EXPECT_EQ(c.lines, (std::vector<std::string>{"+OK LINES\r\n", "one\r\n", "two\r\n", "partial\r\n"}));
}

TEST(SslSocket, BidirectionalShutdownReturnsToPlainText) {
    auto ctx = clientContext();
    Client c(ctx.get());
    c.upgrade("UNWRAP");
    ASSERT_TRUE(c.handshakeDone());
    c.s.SendStr("ping\r\n");
    ASSERT_TRUE(waitFor([&] { return c.lines.size() == 2; }));
    // A bidirectional shutdown: afterwards the socket must stay connected with TLS off, and the
    // peer's "plain again" line is read in plain line mode. The event reads "shutdown:bi:0" rather
    // than the one-way form.
    c.s.SslBiShutDownAsync();
    ASSERT_TRUE(waitFor([&] { return c.lines.size() == 3 || c.closed; }));
    EXPECT_FALSE(c.s.SslEnable());
    EXPECT_EQ(c.s.State(), wsConnected);
    // The peer answers this plain line with "+OK hello plain" and then hangs up, which ends the
    // wait on closed.
    c.s.SendStr("hello plain\r\n");
    ASSERT_TRUE(waitFor([&] { return c.closed; }));
    EXPECT_EQ(c.lines, (std::vector<std::string>{"+OK UNWRAP\r\n", "ping\r\n", "plain again\r\n",
                                                 "+OK hello plain\r\n"}));
    EXPECT_EQ(c.events, (std::vector<std::string>{"connected:0", "handshake:0", "shutdown:bi:0", "closed:0"}));
}

// The plain answer to the upgrade request carries a line behind it; that
// line must never surface, neither from the line buffer nor from the socket.
class Injection : public ::testing::TestWithParam<bool> {};

TEST_P(Injection, PlainBytesBeforeTheHandshakeAreDropped) {
    // With true the answer goes through the line buffer, where the line behind it could be held.
    // With false exactly answer.size() bytes (12) are read raw, so anything behind them is still
    // in the socket when TLS starts.
    const bool lineMode = GetParam();
    auto ctx = clientContext();
    Client c(ctx.get());
    const std::string answer = "+OK INJECT\r\n";
    if (lineMode) {
        c.upgrade("INJECT");
    } else {
        c.onData = [&] {
            if (c.s.SslEnable()) {
                c.readAll();
                return;
            }
            std::string buf(answer.size(), '\0');
            // A short read returns and waits for the next event; only a read of exactly 12 bytes
            // records the answer and starts TLS.
            if (c.s.Receive(buf.data(), static_cast<int>(buf.size())) != static_cast<int>(answer.size())) return;
            c.lines.push_back(buf);
            c.s.SetSslEnable(true);
            c.s.StartSslHandshake();
        };
        c.connect(peerPort("python"), false);
        ASSERT_TRUE(waitFor([&] { return c.s.State() == wsConnected; }));
        c.s.SendStr("INJECT\r\n");
    }
    ASSERT_TRUE(c.handshakeDone());
    // 16 is the length of "hello over tls\r\n", the first payload the peer sends over TLS.
    ASSERT_TRUE(waitFor([&] { return c.lines.size() >= 2 || c.received.size() >= 16 || c.closed; }));
    const std::string afterTls = lineMode ? c.lines.at(1) : c.received;
    EXPECT_EQ(afterTls, "hello over tls\r\n");
    // No recorded line may contain the injected text, not even the plain answer.
    for (const std::string& l : c.lines) EXPECT_EQ(l.find("INJECTED"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SslSocket, Injection, ::testing::Values(true, false));

TEST(SslSocket, DropDuringHandshakeReportsTheFailureBeforeTheClose) {
    auto ctx = clientContext();
    Client c(ctx.get());
    // A handler that closes on failure, as the mail clients do, gets one report.
    c.onHandshake = [&] { c.s.Close(); };
    c.upgrade("DROP");
    ASSERT_TRUE(waitFor([&] { return c.closed; }));
    // Exactly three events: connected, one failed handshake, then the close. There is no second
    // failure report, and the close code is not fixed.
    ASSERT_EQ(c.events.size(), 3u);
    EXPECT_EQ(c.events[1], "handshake:1");
    EXPECT_EQ(c.events[2].rfind("closed:", 0), 0u);
    EXPECT_EQ(c.stateAtHandshake, sslHandshakeFailed);
    EXPECT_FALSE(c.s.SslHandshakeError().empty());
}

TEST(SslSocket, CloseDeliversUnreadDataFirst) {
    auto ctx = clientContext();
    Client c(ctx.get());
    c.upgrade("ECHO");
    ASSERT_TRUE(c.handshakeDone());
    // Line mode is turned off so the echo is delivered to onData as raw bytes.
    c.s.SetLineMode(false);
    bool closeAsked = false;
    // The first data event only asks to close and leaves the bytes unread. The socket must raise
    // another data event before the shutdown, so "data" appears between the handshake and
    // "shutdown:one:0".
    c.onData = [&] {
        if (!closeAsked) {
            // Leaves the bytes unread and asks to close.
            closeAsked = true;
            c.s.Close();
            return;
        }
        const size_t before = c.received.size();
        c.readAll();
        if (c.received.size() > before) c.note("data");
    };
    c.s.SendStr("unread echo");
    ASSERT_TRUE(waitFor([&] { return c.closed; }));
    EXPECT_EQ(c.received, "unread echo");
    EXPECT_EQ(c.events, (std::vector<std::string>{"connected:0", "handshake:0", "data", "shutdown:one:0", "closed:0"}));
}

// ---------------------------------------------------------------- closing

// What the Python peer's last LATE session read: "<count> <sha256 hex>".
std::string lateResult() {
    // Opens a plain TCP connection to the Python peer and asks for RESULT. For "+OK 1048576
    // <hex>\r\n" it returns "1048576 <hex>": the "+OK " prefix and the last two bytes are cut off.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(peerPort("python"))));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && testsupport::sendAll(fd, "RESULT\r\n"))
        answer = testsupport::recvAll(fd);
    ::close(fd);
    const std::string prefix = "+OK ";
    // Any other answer comes back as "no answer: ..." so that the failing comparison shows what
    // the peer said.
    if (answer.rfind(prefix, 0) != 0 || answer.size() < prefix.size() + 2) return "no answer: " + answer;
    return answer.substr(prefix.size(), answer.size() - prefix.size() - 2);
}

// Sends Data in one go and closes. With AllAtOnce the system's buffer is
// made large enough to take all of it at once: our close-notify leaves right
// behind it, long before the peer has read it all. Without, most of it is
// still ours to send (queued, or encrypted and refused by the socket) when
// the close is asked for, and the close-notify must wait behind it.
void sendAllAndClose(Client& c, const std::string& Data, bool AllAtOnce = true) {
    const int big = 4 << 20;
    // The 4 MiB buffer is four times the 1 MiB the callers send; without this call the default
    // buffer leaves most of the data pending.
    if (AllAtOnce) ::setsockopt(static_cast<int>(c.s.HSocket()), SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    c.s.Send(Data.data(), static_cast<int>(Data.size()));
    // Close follows Send with no pumping in between, so the close is asked for while data may
    // still be outstanding.
    c.s.Close();
}

class CloseWait : public ::testing::TestWithParam<bool> {};

TEST_P(CloseWait, UntilThePeerHasEverything) {
    // The peer sends a record of its own (as a late TLS 1.3 ticket comes)
    // after our close-notify has left. A socket already closed would answer
    // it with a reset, and the reset would throw away all the peer had not
    // yet taken. The wait sleeps.
    auto ctx = clientContext();
    Client c(ctx.get());
    c.upgradeRaw("LATE");
    ASSERT_TRUE(c.handshakeDone());
    const std::string data = randomBytes(1 << 20);
    // Thread CPU time is measured across the close and must stay under 0.5 s; a wait that polled
    // in a loop would exceed it.
    const double cpu0 = testsupport::threadCpuSeconds();
    sendAllAndClose(c, data, GetParam());
    ASSERT_TRUE(waitFor([&] { return c.closed; }));
    EXPECT_LT(testsupport::threadCpuSeconds() - cpu0, 0.5);
    EXPECT_EQ(c.events, (std::vector<std::string>{"connected:0", "handshake:0", "shutdown:one:0", "closed:0"}));
    // The count and hash the peer read in this LATE session must equal what was sent, so no byte
    // was lost to a reset.
    EXPECT_EQ(lateResult(), std::to_string(data.size()) + " " + sha256(data).toHex().toStdString());
}

INSTANTIATE_TEST_SUITE_P(SslSocket, CloseWait, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "AllTaken" : "MostQueued"; });

TEST(SslSocket, CloseToAPeerThatTakesNothingEndsWithTimedOut) {
    // Nothing the peer acknowledges, no close of its own: the wait ends on
    // its own, without spinning, and the close says the end may be lost.
    auto ctx = clientContext();
    Client c(ctx.get());
    c.upgradeRaw("HOLD");
    ASSERT_TRUE(c.handshakeDone());
    const double cpu0 = testsupport::threadCpuSeconds();
    sendAllAndClose(c, randomBytes(1 << 20));
    ASSERT_TRUE(waitFor([&] { return c.closed; }));
    EXPECT_LT(testsupport::threadCpuSeconds() - cpu0, 0.5);
    // Only the close code differs from a normal close: 10060, the code this test's name calls
    // timed out.
    EXPECT_EQ(c.events, (std::vector<std::string>{"connected:0", "handshake:0", "shutdown:one:0", "closed:10060"}));
}

// ---------------------------------------------------------------- renegotiation

struct RenegotiationCase {
    const char* peer;
    // starts is the expected return of SslStartRenegotiation. handshakes is the total number of
    // handshake events: 2 under TLS 1.2, the first plus the renegotiated one, and 1 under TLS 1.3.
    bool starts;
    int handshakes;
};

class Renegotiation : public ::testing::TestWithParam<RenegotiationCase> {};

TEST_P(Renegotiation, OnlyUnderTls12AndTheConnectionCarriesOn) {
    auto ctx = clientContext();
    Client c(ctx.get());
    c.collectLines("\n");
    c.connect(peerPort(GetParam().peer), true);
    ASSERT_TRUE(c.handshakeDone());
    EXPECT_EQ(c.s.SslStartRenegotiation(), GetParam().starts);
    // The wait also requires the pending flag to clear, so the following send does not overlap a
    // renegotiation still in progress.
    ASSERT_TRUE(waitFor([&] { return c.handshakes == GetParam().handshakes && !c.s.SslRenegotiatePending(); }));
    c.s.SendStr("after\r\n");
    ASSERT_TRUE(waitFor([&] { return !c.lines.empty() || c.closed; }));
    EXPECT_EQ(c.lines, std::vector<std::string>{"retfa\n"});
    EXPECT_EQ(c.handshakes, GetParam().handshakes);
    EXPECT_EQ(c.handshakeErr, 0);
}

INSTANTIATE_TEST_SUITE_P(SslSocket, Renegotiation,
                         ::testing::Values(RenegotiationCase{"tls12", true, 2}, RenegotiationCase{"tls13", false, 1}));

// ---------------------------------------------------------------- certificates

TEST(SslSocket, ClientCertificateGivenOnRequest) {
    auto ctx = clientContext();
    Client c(ctx.get());
    TX509Base mine;
    // This certificate is loaded with the second argument true; the keyless case below loads
    // server.pem without it and must fail.
    mine.LoadFromPemFile(cert("combined.pem"), true);
    int requests = 0;
    c.s.OnSslCliCertRequest = [&](rtl::TObject*, TX509Base*& Cert) {
        ++requests;
        Cert = &mine;
    };
    c.collectLines("\n");
    c.connect(peerPort("clientcert"), true);
    ASSERT_TRUE(c.handshakeDone());
    EXPECT_EQ(c.handshakeErr, 0);
    // The peer's request must reach the handler exactly once.
    EXPECT_EQ(requests, 1);
    c.s.SendStr("signed\r\n");
    ASSERT_TRUE(waitFor([&] { return !c.lines.empty() || c.closed; }));
    EXPECT_EQ(c.lines, std::vector<std::string>{"dengis\n"});
}

TEST(SslSocket, ClientCertificateWithoutKeyIsNotSent) {
    auto ctx = clientContext();
    Client c(ctx.get());
    TX509Base keyless;
    keyless.LoadFromPemFile(cert("server.pem"));
    c.s.OnSslCliCertRequest = [&](rtl::TObject*, TX509Base*& Cert) { Cert = &keyless; };
    c.connect(peerPort("clientcert"), true);
    ASSERT_TRUE(waitFor([&] { return c.closed; }));
    EXPECT_NE(c.handshakeErr, 0);
    EXPECT_EQ(c.stateAtHandshake, sslHandshakeFailed);
    // The peer refuses the certificate, and the error text must mention an alert.
    EXPECT_NE(c.s.SslHandshakeError().find("alert"), std::string::npos) << c.s.SslHandshakeError();
}

struct RefusalCase {
    const char* peer;
    const char* reason;
};

class RefusedServer : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedServer, HandshakeFailsNamingTheReason) {
    auto ctx = clientContext();
    Client c(ctx.get());
    c.connect(peerPort(GetParam().peer), true);
    ASSERT_TRUE(waitFor([&] { return c.closed; }));
    // The exact events: a failed handshake is reported before the close, and no shutdown event
    // comes. received stays empty because no application data passed.
    EXPECT_EQ(c.events, (std::vector<std::string>{"connected:0", "handshake:1", "closed:10053"}));
    EXPECT_EQ(c.stateAtHandshake, sslHandshakeFailed);
    EXPECT_NE(c.peerVerifyResult, 0);
    // The text is the fixed prefix followed by the library's reason, e.g. "Certificate verify
    // failed: hostname mismatch".
    EXPECT_EQ(c.s.SslHandshakeError(), std::string("Certificate verify failed: ") + GetParam().reason);
    EXPECT_TRUE(c.received.empty());
}

INSTANTIATE_TEST_SUITE_P(SslSocket, RefusedServer,
                         ::testing::Values(RefusalCase{"expired", "certificate has expired"},
                                           RefusalCase{"wronghost", "hostname mismatch"},
                                           RefusalCase{"untrusted", "self-signed certificate"}));

// Peers that speak only TLS 1.0 or 1.1. Both sides run at security level 0,
// where the library itself would still agree to these versions: only our
// floor of TLS 1.2 stands between them and a session.
class OldProtocolServer : public ::testing::TestWithParam<const char*> {};

TEST_P(OldProtocolServer, IsRefusedForItsProtocolVersion) {
    auto ctx = clientContext();
    // Lowers the client to security level 0 as the comment above describes, so the refusal can
    // only come from the version floor; the error must say "protocol version".
    ctx->SetSslCipherList("ALL:@SECLEVEL=0");
    Client c(ctx.get());
    c.connect(peerPort(GetParam()), true);
    ASSERT_TRUE(c.handshakeDone());
    EXPECT_NE(c.handshakeErr, 0);
    EXPECT_EQ(c.stateAtHandshake, sslHandshakeFailed);
    EXPECT_NE(c.s.SslHandshakeError().find("protocol version"), std::string::npos) << c.s.SslHandshakeError();
    EXPECT_TRUE(c.received.empty());
}

INSTANTIATE_TEST_SUITE_P(SslSocket, OldProtocolServer, ::testing::Values("tls10", "tls11"));

TEST(SslSocket, VerifyHandlerMayAcceptAnUntrustedServer) {
    auto ctx = clientContext();
    Client c(ctx.get());
    int calls = 0;
    // Setting Ok to 1 accepts the untrusted server. The handshake then succeeds and
    // SslVerifyResult reads 0.
    c.s.OnSslVerifyPeer = [&](rtl::TObject*, int& Ok, TX509Base*) {
        ++calls;
        Ok = 1;
    };
    c.connect(peerPort("untrusted"), true);
    ASSERT_TRUE(c.handshakeDone());
    EXPECT_EQ(c.handshakeErr, 0);
    EXPECT_GE(calls, 1);
    EXPECT_EQ(c.s.SslVerifyResult(), 0);
}

TEST(SslSocket, AbortFromInsideAVerifyHandlerResetsLater) {
    auto ctx = clientContext();
    Client c(ctx.get());
    // Abort is called from inside the verification callback. The wait needs both the close and
    // Ssl() being null, so the TLS object must be released later, with no handshake event and the
    // state back at sslNone.
    c.s.OnSslVerifyPeer = [&](rtl::TObject*, int&, TX509Base*) { c.s.Abort(); };
    c.connect(peerPort("tls13"), true);
    ASSERT_TRUE(waitFor([&] { return c.closed && c.s.Ssl() == nullptr; }));
    EXPECT_EQ(c.handshakes, 0);
    EXPECT_EQ(c.s.State(), wsClosed);
    EXPECT_EQ(c.s.SslState(), sslNone);
}

TEST(SslSocket, WithoutVerificationTheHandshakeGetsAnEmptyCertificate) {
    auto ctx = clientContext(false);
    Client c(ctx.get());
    c.connect(peerPort("untrusted"), true);
    ASSERT_TRUE(c.handshakeDone());
    EXPECT_EQ(c.handshakeErr, 0);
    EXPECT_EQ(c.peerSubject, "");
}

// ---------------------------------------------------------------- sessions

class SavedSession : public ::testing::TestWithParam<const char*> {};

// A handler that keeps the newest session resumes it on the next connection.
// Under TLS 1.3 the server sends the resumable sessions after the handshake:
// the one the handshake ended with would only buy a full handshake.
TEST_P(SavedSession, NewestIsResumed) {
    auto ctx = clientContext();
    // The handler keeps only the newest session and frees the one it held before. Under TLS 1.3
    // several sessions may be reported after the handshake.
    SSL_SESSION* saved = nullptr;
    std::vector<bool> reused;
    {
        Client first(ctx.get());
        first.s.OnSslCliNewSession = [&](rtl::TObject*, SSL_SESSION* Session, bool WasReused, bool& IncRefCount) {
            if (saved) f_SSL_SESSION_free(saved);
            saved = Session;
            reused.push_back(WasReused);
            IncRefCount = true;
        };
        first.collectLines("\n");
        first.connect(peerPort(GetParam()), true);
        ASSERT_TRUE(first.handshakeDone());
        // What the server sends after the handshake is read with the answer.
        first.s.SendStr("ping\r\n");
        ASSERT_TRUE(waitFor([&] { return !first.lines.empty(); }));
        first.s.Close();
        ASSERT_TRUE(waitFor([&] { return first.closed; }));
    }
    ASSERT_NE(saved, nullptr);
    // Every session reported on the first connection must be marked as not reused.
    EXPECT_EQ(reused, std::vector<bool>(reused.size(), false));
    // Reported, not kept: the context's own cache stays empty.
    EXPECT_EQ(f_SSL_CTX_ctrl(ctx->SslCtx(), SSL_CTRL_SESS_NUMBER, 0, nullptr), 0);
    Client second(ctx.get());
    second.s.OnSslCliGetSession = [&](rtl::TObject*, SSL_SESSION*& Session, bool& FreeSession) {
        // The second connection is offered the saved session through this handler, and
        // SslSessionReused must then be true.
        Session = saved;
        FreeSession = true;
    };
    second.connect(peerPort(GetParam()), true);
    ASSERT_TRUE(second.handshakeDone());
    EXPECT_EQ(second.handshakeErr, 0);
    EXPECT_TRUE(second.s.SslSessionReused());
}

INSTANTIATE_TEST_SUITE_P(SslSocket, SavedSession, ::testing::Values("tls12", "tls13"));

TEST(SslSocket, DisconnectFromTheHandshakeHandlerSkipsTheNewSession) {
    auto ctx = clientContext();
    Client c(ctx.get());
    c.disconnectOnHandshake = true;
    int newSessions = 0;
    // Because the handler asks to disconnect at the handshake, no new session may be reported; the
    // events are those of an ordinary one-way close.
    c.s.OnSslCliNewSession = [&](rtl::TObject*, SSL_SESSION*, bool, bool&) { ++newSessions; };
    c.connect(peerPort("tls13"), true);
    ASSERT_TRUE(waitFor([&] { return c.closed; }));
    EXPECT_EQ(newSessions, 0);
    EXPECT_EQ(c.events, (std::vector<std::string>{"connected:0", "handshake:0", "shutdown:one:0", "closed:0"}));
}

// ---------------------------------------------------------------- server side

TEST(SslSocket, ServerModeOnAnAcceptedSocket) {
    auto sctx = serverContext();
    // Server-side caching is enabled, so the accepted socket asks once for a session ID context
    // and reports new sessions.
    sctx->SetSslSessionCacheModes({sslSESS_CACHE_SERVER});
    TWSocket listener;
    listener.SetAddr("127.0.0.1");
    // Port "0" lets the system pick a free port; GetXPort, read after Listen, gives the client the
    // one chosen.
    listener.SetPort("0");
    std::unique_ptr<Client> server;
    int idContexts = 0;
    int newSessions = 0;
    listener.OnSessionAvailable = [&](rtl::TObject*, uint16_t) {
        // A Client is built for each accepted connection, and a later one would replace the first.
        // Mode, TLS and handlers are set before Dup hands it the accepted handle.
        server = std::make_unique<Client>(sctx.get());
        server->s.SetSslMode(sslModeServer);
        server->s.SetSslEnable(true);
        server->s.OnSslSetSessionIDContext = [&](rtl::TObject*, std::string& Id) {
            ++idContexts;
            Id = "pelliwox-test";
        };
        server->s.OnSslSvrNewSession = [&](rtl::TObject*, SSL_SESSION* Session, const unsigned char*, int Idlen,
                                           bool&) {
            if (Session && Idlen > 0) ++newSessions;
        };
        server->collectLines("\r\n");
        // The server echoes each line with "got " in front and keeps the line end, so "hi\r\n"
        // becomes "got hi\r\n".
        server->onLine = [&](const std::string& line) { server->s.SendStr("got " + line); };
        server->s.Dup(listener.Accept());
    };
    listener.Listen();
    auto cctx = clientContext();
    Client c(cctx.get());
    c.collectLines("\r\n");
    c.connect(listener.GetXPort(), true);
    ASSERT_TRUE(c.handshakeDone());
    ASSERT_TRUE(server && waitFor([&] { return server->handshakes > 0; }));
    EXPECT_EQ(server->handshakeErr, 0);
    EXPECT_EQ(idContexts, 1);
    c.s.SendStr("hi\r\n");
    // A new session with a nonzero ID length must be reported; the wait also ends if the client is
    // closed.
    ASSERT_TRUE(waitFor([&] { return newSessions > 0 || c.closed; }));
    ASSERT_TRUE(waitFor([&] { return !c.lines.empty() || c.closed; }));
    EXPECT_EQ(c.lines, std::vector<std::string>{"got hi\r\n"});
    c.s.Close();
    ASSERT_TRUE(waitFor([&] { return c.closed && server->closed; }));
    EXPECT_EQ(server->events.back(), "closed:0");
}

// ---------------------------------------------------------------- without TLS

TEST(SslSocket, WithTlsOffItIsThePlainSocket) {
    // The loopback peer reads exactly 5 bytes and sends them back, matching the five-byte "plain"
    // sent below.
    testsupport::LoopbackPeer peer([](int fd) { testsupport::sendAll(fd, testsupport::recvExactly(fd, 5)); });
    auto ctx = clientContext();
    // A context is set but SslEnable never is, so the socket must behave as a plain one with no
    // handshake event.
    Client c(ctx.get());
    c.s.SetAddr("127.0.0.1");
    c.s.SetPort(peer.portText());
    c.s.Connect();
    ASSERT_TRUE(waitFor([&] { return c.s.State() == wsConnected; }));
    c.s.SendStr("plain");
    ASSERT_TRUE(waitFor([&] { return c.received == "plain" || c.closed; }));
    EXPECT_EQ(c.received, "plain");
    EXPECT_EQ(c.handshakes, 0);
    peer.join();
}

TEST(SslSocket, HandshakeWithoutContextIsRefused) {
    // No context is set. StartSslHandshake must throw rtl::Exception with exactly this message and
    // leave the state at sslNone.
    TSslWSocket s;
    s.SetSslEnable(true);
    try {
        s.StartSslHandshake();
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message, "SSL requires a context object");
    }
    EXPECT_EQ(s.SslState(), sslNone);
}

TEST(SslSocket, AcceptableHostsListKeepsTheTrimmedNames) {
    TSslWSocket s;
    // Spaces around names are trimmed and empty entries between or after semicolons are dropped,
    // so this input yields exactly two names in order.
    s.SetAcceptableHostsList(" mail.example.test ;; pop.example.test;");
    ASSERT_EQ(s.SslAcceptableHosts().Count(), 2);
    EXPECT_EQ(s.SslAcceptableHosts()[0], "mail.example.test");
    EXPECT_EQ(s.SslAcceptableHosts()[1], "pop.example.test");
}

}  // namespace
