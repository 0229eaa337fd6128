/*
 * Checks TSslContext: its defaults, the TLS 1.2 floor, the order in which key, certificate and
 * authority files are loaded and the messages of each failure, pass phrases, cipher lists, option
 * and verify-mode mapping, server name checking, system authorities, revocation lists and session
 * cache settings. Each case sets properties, calls InitContext and then either reads the resulting
 * SSL_CTX back through the f_ wrappers or runs a handshake between two contexts over an in-memory
 * BIO pair. contextError turns an ESslContextException into its message so expected failures
 * compare as plain strings.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "net/sslcontext.h"
#include "net/x509.h"
#include "tests/net/ssl_fixture.h"

using namespace net;
namespace fs = std::filesystem;

namespace {

// SSL_TEST_CERTS names the folder of test certificates; the name is appended after a '/'.
std::string cert(const char* name) { return std::string(SSL_TEST_CERTS "/") + name; }

// The message of the ESslContextException Fn raises.
template <typename Fn>
std::string contextError(Fn fn) {
    // Only ESslContextException is caught; any other exception leaves the helper and fails the
    // test, and no exception at all gives a marker text that shows up in the failed comparison.
    try {
        fn();
    } catch (const ESslContextException& e) {
        return e.Message;
    }
    return "(no ESslContextException)";
}

// A server context for the test certificate and key.
std::unique_ptr<TSslContext> serverContext(const char* certFile = "server.pem") {
    auto ctx = std::make_unique<TSslContext>();
    ctx->SetSslVersionMethod(sslV23_SERVER);
    // Peer checking is off on the server side because the client contexts built here carry no
    // certificate of their own.
    ctx->SetSslVerifyPeer(false);
    ctx->SetSslCertFile(cert(certFile));
    ctx->SetSslPrivKeyFile(cert("server.key"));
    ctx->InitContext();
    return ctx;
}

// A client context that trusts the test authority.
std::unique_ptr<TSslContext> clientContext(TSslVersionMethod method = sslV23_CLIENT) {
    auto ctx = std::make_unique<TSslContext>();
    ctx->SetSslVersionMethod(method);
    // Trusting ca.pem lets the default peer check accept the test server's chain.
    ctx->SetSslCAFile(cert("ca.pem"));
    ctx->InitContext();
    return ctx;
}

// One client and one server connection joined by a pair of memory BIOs.
class Handshake {
public:
    Handshake(SSL_CTX* client, SSL_CTX* server) : client_(f_SSL_new(client)), server_(f_SSL_new(server)) {
        BIO *a = nullptr, *b = nullptr;
        // Sizes of 0 take the library's default buffer size. Bytes written to one end are read
        // from the other, and each SSL uses its one end for both reading and writing, so the two
        // sides talk only through memory.
        f_BIO_new_bio_pair(&a, 0, &b, 0);
        f_SSL_set_bio(client_, a, a);
        f_SSL_set_bio(server_, b, b);
        // The roles must be set before SSL_do_handshake, which otherwise cannot tell which side
        // starts.
        f_SSL_set_connect_state(client_);
        f_SSL_set_accept_state(server_);
    }
    ~Handshake() {
        f_SSL_free(client_);
        f_SSL_free(server_);
    }
    SSL* client() const { return client_; }
    SSL* server() const { return server_; }

    // Steps both sides until both are through or one gives up.
    bool run() {
        bool clientDone = false, serverDone = false;
        // Each round lets each side consume what the other wrote; the cap of 20 rounds turns a
        // stalled handshake into a false result instead of an endless loop.
        for (int round = 0; round < 20 && !(clientDone && serverDone); ++round) {
            if (!clientDone && !step(client_, clientDone)) return false;
            if (!serverDone && !step(server_, serverDone)) return false;
        }
        // Errors left on the thread's queue by a failed handshake are cleared so they cannot turn
        // up in checks made afterwards.
        f_ERR_clear_error();
        return clientDone && serverDone;
    }

private:
    // Returns false only on a real failure; WANT_READ or WANT_WRITE just means this side waits for
    // the other's bytes, and Done is set once SSL_do_handshake returns 1.
    static bool step(SSL* ssl, bool& done) {
        const int r = f_SSL_do_handshake(ssl);
        done = r == 1;
        const int err = done ? SSL_ERROR_NONE : f_SSL_get_error(ssl, r);
        return done || err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE;
    }

    SSL* client_;
    SSL* server_;
};

// Whether a client of ClientCtx, expecting Host, gets through a handshake
// with the server, and its verify result.
bool connectTo(TSslContext& clientCtx, SSL_CTX* server, const std::string& host, long& verifyResult) {
    Handshake h(clientCtx.SslCtx(), server);
    // SetPeerHost comes before run so the client checks the name during the handshake.
    clientCtx.SetPeerHost(h.client(), host);
    const bool ok = h.run();
    // Read even after a failed handshake, so a case can tell a name mismatch from an expired or
    // unknown certificate.
    verifyResult = f_SSL_get_verify_result(h.client());
    return ok;
}

// The base gives each test the tmp_ folder used below for missing, copied and generated files.
class SslContextTest : public SslFolderTest {};

}  // namespace

TEST_F(SslContextTest, Defaults) {
    TSslContext ctx;
    EXPECT_EQ(ctx.SslCipherList(), "ALL:!ADH:RC4+RSA:+SSLv2:@STRENGTH");
    EXPECT_EQ(ctx.SslVersionMethod(), sslV23);
    EXPECT_EQ(ctx.SslVerifyDepth(), 9);
    EXPECT_EQ(ctx.SslSessionCacheSize(), 20480);
    EXPECT_EQ(ctx.SslSessionTimeout(), 0u);
    // By default the peer check is on, with PEER as its only mode.
    EXPECT_EQ(ctx.SslVerifyPeerModes(), TSslVerifyPeerModes{SslVerifyMode_PEER});
    EXPECT_TRUE(ctx.SslVerifyPeer());  // the peer is checked unless asked otherwise
    EXPECT_TRUE(ctx.SslOptions().empty());
    EXPECT_TRUE(ctx.SslSessionCacheModes().empty());
    EXPECT_FALSE(ctx.IsCtxInitialized());

    // InitContext turns the stored settings into the SSL_CTX: verify mode PEER and depth 9;
    // DeInitContext drops it again.
    ctx.InitContext();
    ASSERT_TRUE(ctx.IsCtxInitialized());
    EXPECT_EQ(f_SSL_CTX_get_verify_mode(ctx.SslCtx()), SSL_VERIFY_PEER);
    EXPECT_EQ(f_SSL_CTX_get_verify_depth(ctx.SslCtx()), 9);
    ctx.DeInitContext();
    EXPECT_FALSE(ctx.IsCtxInitialized());
}

TEST_F(SslContextTest, NeverBelowTls12) {
    // Each of these methods gets TLS 1.2 as its minimum and no maximum, which the library reports
    // as 0.
    for (TSslVersionMethod m : {sslTLS_V1, sslTLS_V1_CLIENT, sslTLS_V1_SERVER, sslV23, sslV23_CLIENT, sslV23_SERVER}) {
        TSslContext ctx;
        ctx.SetSslVersionMethod(m);
        ctx.SetSslVerifyPeer(false);
        ctx.InitContext();
        EXPECT_EQ(f_SSL_CTX_ctrl(ctx.SslCtx(), SSL_CTRL_GET_MIN_PROTO_VERSION, 0, nullptr), TLS1_2_VERSION) << m;
        EXPECT_EQ(f_SSL_CTX_ctrl(ctx.SslCtx(), SSL_CTRL_GET_MAX_PROTO_VERSION, 0, nullptr), 0) << m;
    }

    // A server that offers at most TLS 1.1; a client of our own accepts that.
    SSL_CTX* old = f_SSL_CTX_new(f_SSLv23_server_method());
    ASSERT_EQ(f_SSL_CTX_use_certificate_chain_file(old, cert("server.pem").c_str()), 1);
    ASSERT_EQ(f_SSL_CTX_use_PrivateKey_file(old, cert("server.key").c_str(), SSL_FILETYPE_PEM), 1);
    // Security level 0 lets the library use the old protocols at all; this server speaks only TLS
    // 1.0 and 1.1.
    f_SSL_CTX_set_cipher_list(old, "DEFAULT:@SECLEVEL=0");
    f_SSL_CTX_ctrl(old, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_VERSION, nullptr);
    f_SSL_CTX_ctrl(old, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_1_VERSION, nullptr);
    SSL_CTX* lax = f_SSL_CTX_new(f_SSLv23_client_method());
    f_SSL_CTX_set_cipher_list(lax, "DEFAULT:@SECLEVEL=0");
    f_SSL_CTX_ctrl(lax, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_VERSION, nullptr);
    {
        // A plain client reaches the old server at TLS 1.1, so the failure below comes from the
        // context's floor and not from a broken server.
        Handshake control(lax, old);
        EXPECT_TRUE(control.run());
        EXPECT_EQ(f_SSL_version(control.client()), TLS1_1_VERSION);
    }
    auto ctx = clientContext(sslTLS_V1);  // the method the program names
    long verify;
    EXPECT_FALSE(connectTo(*ctx, old, "localhost", verify));
    f_SSL_CTX_free(lax);
    f_SSL_CTX_free(old);

    // Against a current server the same context speaks a current protocol.
    auto server = serverContext();
    // The same context that refused the old server now negotiates TLS 1.2 or newer.
    Handshake h(ctx->SslCtx(), server->SslCtx());
    ctx->SetPeerHost(h.client(), "localhost");
    ASSERT_TRUE(h.run());
    EXPECT_GE(f_SSL_version(h.client()), TLS1_2_VERSION);
}

TEST_F(SslContextTest, SslV2AndV3AreUnavailable) {
    const struct {
        TSslVersionMethod method;
        const char* name;
    } cases[] = {{sslV2, "SSLv2_method"}, {sslV3_CLIENT, "SSLv3_client_method"}, {sslV3_SERVER, "SSLv3_server_method"}};
    for (const auto& c : cases) {
        TSslContext ctx;
        ctx.SetSslVersionMethod(c.method);
        // The message is framed by "\r\n" and names the missing method; the context stays
        // uninitialised.
        EXPECT_EQ(contextError([&] { ctx.InitContext(); }),
                  "\r\nFailed to initialize context\r\n" + std::string(c.name) + " is not available in libssl.so.3\r\n");
        EXPECT_FALSE(ctx.IsCtxInitialized());
    }
}

TEST_F(SslContextTest, KeyIsCheckedBeforeCertificate) {
    // The cases show the order of the checks: with both files missing the key is reported; a
    // readable key with a missing certificate reports the certificate; a CA certificate used as a
    // key fails to load; a key used as a certificate fails to read; and ca.key with server.pem
    // loads but does not match.
    const std::string missingKey = (tmp_ / "missing.key").string(), missingCert = (tmp_ / "missing.pem").string();
    const struct {
        std::string keyFile, certFile, message;
    } cases[] = {
        {missingKey, missingCert, "File not found \"" + missingKey + "\""},
        {cert("server.key"), missingCert, "File not found \"" + missingCert + "\""},
        {cert("ca.pem"), cert("server.pem"), "Can't load private key file \"" + cert("ca.pem") + "\""},
        {cert("server.key"), cert("server.key"), "Can't read certificate file \"" + cert("server.key") + "\""},
        {cert("ca.key"), cert("server.pem"), "Certificate and private key do not match"},
    };
    for (const auto& c : cases) {
        TSslContext ctx;
        ctx.SetSslPrivKeyFile(c.keyFile);
        ctx.SetSslCertFile(c.certFile);
        EXPECT_EQ(contextError([&] { ctx.InitContext(); }), c.message);
        EXPECT_FALSE(ctx.IsCtxInitialized()) << c.message;  // the next handshake starts afresh
    }
    // Naming the same file for both reads the key and the certificate from it.
    TSslContext combined;  // one file holding key and certificate
    combined.SetSslPrivKeyFile(cert("combined.pem"));
    combined.SetSslCertFile(cert("combined.pem"));
    EXPECT_NO_THROW(combined.InitContext());
}

TEST_F(SslContextTest, PassPhraseOfAnEncryptedKey) {
    std::ifstream f(cert("passphrase.txt"));
    std::string right;
    // The right phrase is the first line of passphrase.txt.
    std::getline(f, right);
    const struct {
        std::string phrase;
        bool loads;
    } cases[] = {{right, true}, {"wrong phrase", false}, {"", false}, {std::string(2000, 'x'), false}};
    for (const auto& c : cases) {
        TSslContext ctx;
        ctx.SetSslPrivKeyFile(cert("server-enc.key"));
        ctx.SetSslCertFile(cert("server.pem"));
        ctx.SetSslPassPhrase(c.phrase);
        if (c.loads) {
            EXPECT_NO_THROW(ctx.InitContext());
        } else {
            EXPECT_EQ(contextError([&] { ctx.InitContext(); }),
                      "Can't load private key file \"" + cert("server-enc.key") + "\"")
                << c.phrase.size();
        }
        EXPECT_EQ(ctx.IsCtxInitialized(), c.loads);
    }
}

TEST_F(SslContextTest, CipherListErrors) {
    TSslContext empty;
    empty.SetSslCipherList("");
    // An empty list has its own message, and the context stays uninitialised.
    EXPECT_EQ(contextError([&] { empty.InitContext(); }), "Cipher list empty");
    EXPECT_FALSE(empty.IsCtxInitialized());

    TSslContext bad;
    bad.SetSslCipherList("NO-SUCH-CIPHER");
    const std::string message = contextError([&] { bad.InitContext(); });
    // The message starts with a "\r\n"-framed header followed by the library's own "error:" text;
    // LastSslError keeps the error code.
    EXPECT_EQ(message.rfind("\r\nError loading cipher list\r\nerror:", 0), 0u) << message;
    EXPECT_NE(message.find("no cipher match\r\n"), std::string::npos) << message;
    EXPECT_NE(bad.LastSslError(), 0u);
    EXPECT_FALSE(bad.IsCtxInitialized());
}

TEST_F(SslContextTest, OptionsAreMappedByName) {
    // Bits that once meant old work-arounds now switch protocols off.
    const TSslOptions legacy{sslOpt_NO_SSLv2, sslOpt_PKCS1_CHECK_1, sslOpt_PKCS1_CHECK_2, sslOpt_NETSCAPE_CA_DN_BUG,
                             sslOpt_NETSCAPE_DEMO_CIPHER_CHANGE_BUG, sslOpt_SINGLE_DH_USE, sslOpt_EPHEMERAL_RSA};
    // None of these legacy options adds a bit to the option word.
    EXPECT_EQ(SslOptionsWord(legacy), 0u);

    // The settings the mail programs' context is stored with.
    TSslContext ctx;
    ctx.SetSslVersionMethod(sslTLS_V1);
    // sslOpt_NO_SSLv2 adds no bit, while sslOpt_NO_SSLv3 sets SSL_OP_NO_SSLv3.
    ctx.SetSslOptions({sslOpt_CIPHER_SERVER_PREFERENCE, sslOpt_NO_SSLv2, sslOpt_NO_SSLv3});
    ctx.SetSslCipherList("-ALL:+TLSv1.2:+TLSv1.3:HIGH");
    ctx.SetSslCAFile(cert("ca.pem"));
    ctx.InitContext();
    const uint64_t options = f_SSL_CTX_get_options(ctx.SslCtx());
    EXPECT_TRUE(options & SSL_OP_CIPHER_SERVER_PREFERENCE);
    EXPECT_TRUE(options & SSL_OP_NO_SSLv3);
    // TLS 1.2 and 1.3 stay enabled, and neither anti-replay nor renegotiation is switched off.
    EXPECT_FALSE(options & (SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3 | SSL_OP_NO_ANTI_REPLAY | SSL_OP_NO_RENEGOTIATION));
    // The stored set is returned as given, including options that map to no bit.
    EXPECT_EQ(ctx.SslOptions(), (TSslOptions{sslOpt_CIPHER_SERVER_PREFERENCE, sslOpt_NO_SSLv2, sslOpt_NO_SSLv3}));

    auto server = serverContext();
    long verify;
    // With these settings the client still reaches the test server and verifies it.
    EXPECT_TRUE(connectTo(ctx, server->SslCtx(), "localhost", verify));
    EXPECT_EQ(verify, X509_V_OK);
}

TEST_F(SslContextTest, VerifySettings) {
    TSslContext ctx;
    ctx.InitContext();
    SSL_CTX* c = ctx.SslCtx();
    ctx.SetSslVerifyDepth(3);  // waits for the modes to be applied again
    EXPECT_EQ(f_SSL_CTX_get_verify_depth(c), 9);
    // Turning the check off sets mode NONE and depth 0 at once.
    ctx.SetSslVerifyPeer(false);
    EXPECT_EQ(f_SSL_CTX_get_verify_mode(c), SSL_VERIFY_NONE);
    EXPECT_EQ(f_SSL_CTX_get_verify_depth(c), 0);
    ctx.SetSslVerifyPeerModes({SslVerifyMode_PEER, SslVerifyMode_FAIL_IF_NO_PEER_CERT});
    EXPECT_EQ(f_SSL_CTX_get_verify_mode(c), SSL_VERIFY_NONE);  // verification is still off
    ctx.SetSslVerifyPeer(true);
    // Turning it back on applies the stored modes together with the pending depth of 3.
    EXPECT_EQ(f_SSL_CTX_get_verify_mode(c), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    EXPECT_EQ(f_SSL_CTX_get_verify_depth(c), 3);
    // NONE adds no bit, so the word is CLIENT_ONCE alone.
    EXPECT_EQ(SslVerifyModeWord({SslVerifyMode_NONE, SslVerifyMode_CLIENT_ONCE}), SSL_VERIFY_CLIENT_ONCE);
}

TEST_F(SslContextTest, ServerIsVerifiedByDefault) {
    auto server = serverContext();
    // Each server presents a different certificate: expired, issued for another host, a wildcard
    // one, and one naming its host only in the CN.
    auto expired = serverContext("expired.pem");
    auto wrongHost = serverContext("wronghost.pem");
    auto wildcard = serverContext("wildcard.pem");
    auto cnOnly = serverContext("cnonly.pem");
    auto client = clientContext();
    const struct {
        TSslContext* server;
        const char* host;
        long verify;
    } cases[] = {
        {server.get(), "localhost", X509_V_OK},
        {server.get(), "LOCALHOST", X509_V_OK},
        {server.get(), "127.0.0.1", X509_V_OK},
        {server.get(), "mail.example.test", X509_V_OK},
        {server.get(), "127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH},
        {server.get(), "other.localhost", X509_V_ERR_HOSTNAME_MISMATCH},
        {wrongHost.get(), "localhost", X509_V_ERR_HOSTNAME_MISMATCH},
        {expired.get(), "localhost", X509_V_ERR_CERT_HAS_EXPIRED},
        {wildcard.get(), "pop.example.test", X509_V_OK},
        {wildcard.get(), "a.pop.example.test", X509_V_ERR_HOSTNAME_MISMATCH},  // "*" is one label
        {wildcard.get(), "example.test", X509_V_ERR_HOSTNAME_MISMATCH},
        {cnOnly.get(), "localhost", X509_V_ERR_HOSTNAME_MISMATCH},  // the alt name rules out the CN
    };
    for (const auto& c : cases) {
        long verify = -1;
        EXPECT_EQ(connectTo(*client, c.server->SslCtx(), c.host, verify), c.verify == X509_V_OK) << c.host;
        EXPECT_EQ(verify, c.verify) << c.host;
    }

    // Without the authority the chain itself fails.
    TSslContext stranger;
    // No CA file is named, so the test authority is unknown and the chain fails at the issuer
    // lookup.
    stranger.InitContext();
    long verify;
    EXPECT_FALSE(connectTo(stranger, server->SslCtx(), "localhost", verify));
    EXPECT_EQ(verify, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    Handshake h(stranger.SslCtx(), server->SslCtx());
    // An empty host name raises an error rather than skipping the name check.
    EXPECT_EQ(contextError([&] { stranger.SetPeerHost(h.client(), ""); }),
              "No host name to check the server certificate against");

    // Switched off, nothing is checked.
    TSslContext trusting;
    trusting.SetSslVerifyPeer(false);
    trusting.InitContext();
    // With the check off, the certificate issued for another host is accepted.
    EXPECT_TRUE(connectTo(trusting, wrongHost->SslCtx(), "localhost", verify));
}

TEST_F(SslContextTest, ServerNameIsSentForNamesOnly) {
    auto server = serverContext();
    auto client = clientContext();
    // The name is sent for "localhost" but not for an address literal; the server side reads null
    // when nothing was sent.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        Handshake h(client->SslCtx(), server->SslCtx());
        client->SetPeerHost(h.client(), host);
        ASSERT_TRUE(h.run()) << host;
        const char* sent = f_SSL_get_servername(h.server(), TLSEXT_NAMETYPE_host_name);
        EXPECT_EQ(sent ? std::string(sent) : std::string("(none)"),
                  std::string(host) == "localhost" ? "localhost" : "(none)");
    }
}

TEST_F(SslContextTest, SystemAuthoritiesAndTrustedCertificates) {
    auto server = serverContext();
    long verify;
    // The library's default authorities count when no CA file is named...
    setenv("SSL_CERT_FILE", cert("ca.pem").c_str(), 1);
    TSslContext system;
    system.InitContext();
    unsetenv("SSL_CERT_FILE");
    EXPECT_TRUE(connectTo(system, server->SslCtx(), "localhost", verify));

    // ...and also when one is.
    setenv("SSL_CERT_FILE", cert("ca.pem").c_str(), 1);
    TSslContext both;
    // expired.pem is not the issuer, so success shows the default authorities are still used
    // alongside a named CA file.
    both.SetSslCAFile(cert("expired.pem"));
    both.InitContext();
    unsetenv("SSL_CERT_FILE");
    EXPECT_TRUE(connectTo(both, server->SslCtx(), "localhost", verify));

    TSslContext trusting;
    trusting.InitContext();
    TX509Base authority;
    authority.LoadFromPemFile(cert("ca.pem"));
    TX509Base none;
    // TrustCert refuses an empty certificate and null, and accepts a loaded one, after which the
    // chain verifies.
    EXPECT_FALSE(trusting.TrustCert(&none));
    EXPECT_FALSE(trusting.TrustCert(nullptr));
    EXPECT_TRUE(trusting.TrustCert(&authority));
    EXPECT_TRUE(connectTo(trusting, server->SslCtx(), "localhost", verify));
    TSslContext idle;
    // Calling it before InitContext raises an error.
    EXPECT_EQ(contextError([&] { idle.TrustCert(&authority); }), "SSL context not initialized");
}

// The system's authorities are read from their folder, one at a time as a
// chain needs it, only where the folder holds every one of their file; an
// authority added to the file alone still counts.
TEST_F(SslContextTest, SystemAuthoritiesFromTheirFolderOnlyWhereItHoldsThemAll) {
    auto server = serverContext();
    // A variable that was unset is kept as nullopt, so it is unset again at the end instead of
    // being set to an empty value.
    auto keep = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto oldFile = keep("SSL_CERT_FILE"), oldDir = keep("SSL_CERT_DIR");
    const std::string bundle = (tmp_ / "bundle.pem").string();
    {
        std::ofstream out(bundle);
        // The bundle holds selfsigned.pem followed by ca.pem.
        out << std::ifstream(cert("selfsigned.pem")).rdbuf() << std::ifstream(cert("ca.pem")).rdbuf();
    }
    const struct {
        std::vector<const char*> folder;  // hashed there
        std::string file;
        bool inStep;
    } cases[] = {
        {{"ca.pem"}, cert("ca.pem"), true},
        {{"ca.pem"}, (tmp_ / "none.pem").string(), true},   // no file: the folder is all there is
        {{"selfsigned.pem"}, bundle, false},                // the authority is in the file alone
        {{}, cert("ca.pem"), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path folder = tmp_ / ("authorities" + std::to_string(++n));
        fs::create_directories(folder);
        for (const char* name : c.folder) fs::copy_file(cert(name), folder / name);
        // rehash adds the hash-named links through which the library finds certificates in a
        // folder; the openssl command must be installed.
        ASSERT_EQ(std::system(("openssl rehash " + folder.string() + " > /dev/null 2>&1").c_str()), 0);
        setenv("SSL_CERT_FILE", c.file.c_str(), 1);
        setenv("SSL_CERT_DIR", folder.c_str(), 1);
        // Expected true when the file is missing or when every authority in it is also in the
        // folder; false when the file holds one the folder lacks, or the folder is empty.
        EXPECT_EQ(SystemAuthoritiesInStep(), c.inStep) << n;
        TSslContext system;
        system.InitContext();
        long verify = -1;
        // Whatever the folder holds, ca.pem is reachable through the file or the folder, so every
        // case verifies.
        EXPECT_TRUE(connectTo(system, server->SslCtx(), "localhost", verify)) << n;
        EXPECT_EQ(verify, X509_V_OK) << n;
    }
    // Restores both variables to what they were before the loop.
    oldFile ? setenv("SSL_CERT_FILE", oldFile->c_str(), 1) : unsetenv("SSL_CERT_FILE");
    oldDir ? setenv("SSL_CERT_DIR", oldDir->c_str(), 1) : unsetenv("SSL_CERT_DIR");
}

TEST_F(SslContextTest, VerifyLocationErrors) {
    const std::string missing = (tmp_ / "none.pem").string();
    const struct {
        std::string file, path, message;
    } cases[] = {
        {missing, "", "File not found \"" + missing + "\""},
        {"", missing, "Directory not found \"" + missing + "\""},
        {cert("server.key"), "", "Can't read CA File \"" + cert("server.key") + "\" or CA Path \"\""},
    };
    for (const auto& c : cases) {
        TSslContext ctx;
        ctx.SetSslCAFile(c.file);
        ctx.SetSslCAPath(c.path);
        EXPECT_EQ(contextError([&] { ctx.InitContext(); }), c.message);
    }
    TSslContext idle;
    // Loading verify locations before InitContext raises an error.
    EXPECT_EQ(contextError([&] { idle.LoadVerifyLocations(cert("ca.pem"), ""); }), "SSL context not initialized");
}

TEST_F(SslContextTest, RevocationLists) {
    // The folder holds one copy of the list, so the file and the folder both load during
    // InitContext.
    fs::create_directories(tmp_ / "crls");
    fs::copy_file(cert("crl.pem"), tmp_ / "crls" / "a.pem");
    TSslContext ctx;
    ctx.SetSslCRLFile(cert("crl.pem"));
    ctx.SetSslCRLPath((tmp_ / "crls").string());
    EXPECT_NO_THROW(ctx.InitContext());

    const std::string missing = (tmp_ / "none.pem").string();
    // A missing file, a PEM file that is not a list, and a missing folder each raise their own
    // message.
    EXPECT_EQ(contextError([&] { ctx.LoadCrlFromFile(missing); }), "CRL file not found \"" + missing + "\"");
    EXPECT_EQ(contextError([&] { ctx.LoadCrlFromFile(cert("server.pem")); }),
              "Error on reading CRL file \"" + cert("server.pem") + "\"");
    EXPECT_EQ(contextError([&] { ctx.LoadCrlFromPath(missing); }), "CRL directory not found \"" + missing + "\"");

    // With emCert only certificates are read from combined.pem: exactly one, with the same hash as
    // server.pem. The caller frees the stack together with its certificates.
    OPENSSL_STACK* certs = ctx.LoadStackFromInfoFile(cert("combined.pem"), emCert);
    ASSERT_NE(certs, nullptr);
    EXPECT_EQ(f_sk_num(certs), 1);
    TX509Base fromStack(nullptr, static_cast<X509*>(f_sk_value(certs, 0)));
    TX509Base fromFile;
    fromFile.LoadFromPemFile(cert("server.pem"));
    EXPECT_EQ(fromStack.GetSha1Hash(), fromFile.GetSha1Hash());
    f_sk_pop_free(certs, reinterpret_cast<OPENSSL_sk_freefunc>(f_X509_free));
}

TEST_F(SslContextTest, ClientAuthorityFiles) {
    TSslContext ctx;
    ctx.SetSslVersionMethod(sslV23_SERVER);
    ctx.InitContext();
    // A server context takes the CA file both ways; a missing file and a key file raise different
    // messages.
    EXPECT_NO_THROW(ctx.AddClientCAFromFile(cert("ca.pem")));
    EXPECT_NO_THROW(ctx.SetClientCAListFromFile(cert("ca.pem")));
    const std::string missing = (tmp_ / "none.pem").string();
    EXPECT_EQ(contextError([&] { ctx.AddClientCAFromFile(missing); }),
              "Certificate file not found \"" + missing + "\"");
    EXPECT_EQ(contextError([&] { ctx.SetClientCAListFromFile(cert("server.key")); }),
              "Error on reading certificate file \"" + cert("server.key") + "\"");
}

TEST_F(SslContextTest, LiveContextSetters) {
    const std::string copy = (tmp_ / "server.pem").string();
    // A copy is used so it can be removed after InitContext.
    fs::copy_file(cert("server.pem"), copy);
    TSslContext ctx;
    ctx.SetSslVersionMethod(sslV23_SERVER);
    ctx.SetSslVerifyPeer(false);
    ctx.SetSslPrivKeyFile(cert("server.key"));
    ctx.SetSslCertFile(copy);
    ctx.InitContext();
    fs::remove(copy);
    EXPECT_NO_THROW(ctx.SetSslCertFile(copy));  // the same name is not read again
    // On a live context a new name is loaded at once, so a missing file raises at the setter.
    EXPECT_EQ(contextError([&] { ctx.SetSslCertFile(copy + ".new"); }), "File not found \"" + copy + ".new\"");

    ctx.SetSslDefaultSessionIDContext(std::string(40, 's'));
    // The session ID context is capped at 32 bytes: 40 characters come back as 32.
    EXPECT_EQ(ctx.SslDefaultSessionIDContext(), std::string(32, 's'));
    // Setting a CA file on a live context loads it immediately, and the removed copy is reported
    // as missing.
    EXPECT_EQ(contextError([&] { ctx.SetSslCAFile(copy); }), "File not found \"" + copy + "\"");
}

TEST_F(SslContextTest, SessionCacheSettings) {
    TSslContext ctx;
    ctx.SetSslVersionMethod(sslV23_SERVER);
    ctx.SetSslVerifyPeer(false);
    ctx.SetSslSessionCacheModes({sslSESS_CACHE_SERVER, sslSESS_CACHE_NO_AUTO_CLEAR});
    ctx.SetSslSessionCacheSize(100);
    ctx.SetSslSessionTimeout(600);
    ctx.InitContext();
    SSL_CTX* c = ctx.SslCtx();
    EXPECT_EQ(f_SSL_CTX_ctrl(c, SSL_CTRL_GET_SESS_CACHE_MODE, 0, nullptr),
              SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_AUTO_CLEAR);
    EXPECT_EQ(f_SSL_CTX_ctrl(c, SSL_CTRL_GET_SESS_CACHE_SIZE, 0, nullptr), 100);
    // With the internal store in use, index 0 of the context's extra data points back at the
    // TSslContext.
    EXPECT_EQ(f_SSL_CTX_get_ex_data(c, 0), &ctx);

    TSslContext noStore;
    noStore.SetSslSessionCacheModes({sslSESS_CACHE_CLIENT, sslSESS_CACHE_NO_INTERNAL_STORE});
    noStore.SetSslSessionCacheSize(100);
    noStore.InitContext();
    // With NO_INTERNAL_STORE nothing is stored there, and the size setting is not applied, leaving
    // the library's default.
    EXPECT_EQ(f_SSL_CTX_get_ex_data(noStore.SslCtx(), 0), nullptr);
    EXPECT_EQ(f_SSL_CTX_ctrl(noStore.SslCtx(), SSL_CTRL_GET_SESS_CACHE_SIZE, 0, nullptr),
              SSL_SESSION_CACHE_MAX_SIZE_DEFAULT);
}

TEST_F(SslContextTest, FilesAreOpenedReadOnly) {
    TSslContext ctx;
    // The descriptor behind the BIO is fetched to show that bomRead opens the file for reading
    // only.
    BIO* bio = ctx.OpenFileBio(cert("server.pem"), bomRead);
    int fd = -1;
    f_BIO_ctrl(bio, BIO_C_GET_FD, 0, &fd);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    f_BIO_free(bio);
    // An empty file name raises an error instead of opening anything.
    EXPECT_EQ(contextError([&] { ctx.OpenFileBio("", bomRead); }), "File name not specified");
}
