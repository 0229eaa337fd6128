#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/x509.h"
#include "platform/rtl/sysutils.h"
#include "tests/net/ssl_fixture.h"

using namespace net;
namespace fs = std::filesystem;

std::string RunOpenSsl(const std::string& Args);  // in the binding tests

namespace {

std::string cert(const std::string& name) { return SSL_TEST_CERTS "/" + name; }

std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

unsigned fileMode(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

template <typename Fn>
std::string x509Error(Fn fn) {
    try {
        fn();
    } catch (const EX509Exception& e) {
        return e.Message;
    }
    return "(no EX509Exception)";
}

// The value after "name=" in the openssl command's output.
std::string field(const std::string& out, const std::string& name) {
    const size_t at = out.find(name + "=");
    if (at == std::string::npos) return "(no " + name + ")";
    const size_t end = out.find('\n', at);
    return out.substr(at + name.size() + 1, end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

// "Jan  1 00:00:00 2020 GMT" as a date-time.
rtl::TDateTime cliDate(const std::string& text) {
    static const char* const months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char mon[4] = {};
    int day, h, m, s, year;
    if (sscanf(text.c_str(), "%3s %d %d:%d:%d %d", mon, &day, &h, &m, &s, &year) != 6) return -1;
    const int month = static_cast<int>(std::string(months).find(mon) / 3) + 1;
    return rtl::EncodeDate(year, month, day) + rtl::EncodeTime(h, m, s, 0);
}

// The digest as the command prints it: upper-case hex pairs joined by ":".
std::string colonHex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += (out.empty() ? "" : ":") + rtl::IntToHex(c, 2);
    return out;
}

// The command prints "name:value" pairs joined by ", " where an extension
// value here holds "name=value" lines.
std::string asCliValue(const std::string& value) {
    rtl::TStringList lines;
    lines.SetText(value);
    std::string out;
    for (const std::string& line : lines) {
        std::string item = line;
        const size_t eq = item.find('=');
        if (eq != std::string::npos) item[eq] = ':';
        out += (out.empty() ? "" : ", ") + item;
    }
    return out;
}

// The value part of "openssl x509 -ext NAME": the lines after the header,
// trimmed, joined by ", "; and whether the header says critical.
std::string cliExtension(const std::string& file, const std::string& name, bool& critical) {
    rtl::TStringList lines;
    lines.SetText(RunOpenSsl("x509 -in " + file + " -noout -ext " + name));
    critical = lines.Count() > 0 && lines[0].find("critical") != std::string::npos;
    std::string out;
    for (int i = 1; i < lines.Count(); ++i) out += (out.empty() ? "" : ", ") + rtl::Trim(lines[i]);
    return out;
}

class X509Test : public SslFolderTest {};

}  // namespace

TEST_F(X509Test, FieldsMatchTheOpensslCommand) {
    for (const char* name : {"server.pem", "expired.pem", "pivot.pem", "wildcard.pem", "ca.pem"}) {
        SCOPED_TRACE(name);
        const std::string file = cert(name);
        TX509Base c;
        c.LoadFromPemFile(file);
        const std::string out =
            RunOpenSsl("x509 -in " + file + " -noout -subject -issuer -nameopt compat -serial -dates -fingerprint -sha1");
        EXPECT_EQ(c.GetSubjectOneLine(), field(out, "subject"));
        EXPECT_EQ(c.GetIssuerOneLine(), field(out, "issuer"));
        if (std::string(name) != "ca.pem") {  // the authority's serial is too long for a number
            EXPECT_EQ(rtl::IntToHex(static_cast<uint64_t>(c.GetSerialNum()), 4), field(out, "serial"));
        }
        EXPECT_NEAR(c.GetValidNotBefore(), cliDate(field(out, "notBefore")), 0.5 / rtl::MSecsPerDay);
        EXPECT_NEAR(c.GetValidNotAfter(), cliDate(field(out, "notAfter")), 0.5 / rtl::MSecsPerDay);
        EXPECT_EQ(colonHex(c.GetSha1Hash()), field(out, "sha1 Fingerprint"));

        ASSERT_GT(c.GetExtensionCount(), 0);
        for (int i = 0; i < c.GetExtensionCount(); ++i) {
            const TExtension ext = c.GetExtension(i);
            bool critical = false;
            EXPECT_EQ(asCliValue(ext.Value), cliExtension(file, ext.ShortName, critical)) << ext.ShortName;
            EXPECT_EQ(ext.Critical, critical) << ext.ShortName;
            EXPECT_EQ(c.ExtByName(rtl::UpperCase(ext.ShortName)), i);
        }
    }
    TX509Base server;
    server.LoadFromPemFile(cert("server.pem"));
    EXPECT_EQ(server.GetSubjectCName(), "localhost");
    EXPECT_EQ(server.GetSubjectAltName().Value, "DNS=localhost\r\nIP Address=127.0.0.1\r\nDNS=mail.example.test");
    EXPECT_EQ(server.GetRawText(), RunOpenSsl("x509 -in " + cert("server.pem") + " -noout -text -nameopt compat") + "\n");
    EXPECT_EQ(server.ExtByName("noSuchExtension"), -1);
    EVP_PKEY* pub = server.GetPublicKey();
    EXPECT_NE(pub, nullptr);
    f_EVP_PKEY_free(pub);
}

TEST_F(X509Test, EmptyCertificate) {
    TX509Base c;
    EXPECT_EQ(c.VerifyResult, 50);
    EXPECT_EQ(c.FirstVerifyResult, 50);
    EXPECT_EQ(c.VerifyDepth, 0);
    EXPECT_EQ(c.GetSerialNum(), -1);
    EXPECT_EQ(c.GetExtension(0).ShortName, "");
    EXPECT_EQ(c.GetSubjectOneLine(), "");
    EXPECT_EQ(c.GetSha1Hash(), "");
    EXPECT_EQ(c.GetValidNotBefore(), rtl::MaxDateTime);
    EXPECT_EQ(c.GetValidNotAfter(), rtl::MinDateTime);
    EXPECT_TRUE(c.GetHasExpired());
    EXPECT_FALSE(c.PostConnectionCheck("localhost"));

    c.LoadFromPemFile(cert("server.pem"));
    EXPECT_EQ(c.GetVerifyErrorMsg(), "application verification failure");
    for (int index : {-1, c.GetExtensionCount()})
        EXPECT_EQ(x509Error([&] { c.GetExtension(index); }), "Extension index out of bounds") << index;
}

TEST_F(X509Test, Expiry) {
    const rtl::TDateTime now = rtl::EncodeDate(2024, 6, 15) + rtl::EncodeTime(12, 0, 0, 0);
    const rtl::TDateTime longAgo = rtl::EncodeDate(2020, 1, 1);
    const rtl::TDateTime farAhead = rtl::EncodeDate(2099, 1, 1);
    const struct {
        rtl::TDateTime notBefore, notAfter;
        bool expired;
    } cases[] = {
        {longAgo, farAhead, false},
        {longAgo, rtl::EncodeDate(2024, 6, 15) + rtl::EncodeTime(8, 0, 0, 0), false},  // earlier today
        {longAgo, rtl::EncodeDate(2024, 6, 14) + rtl::EncodeTime(23, 59, 59, 0), true},
        {rtl::EncodeDate(2024, 6, 15) + rtl::EncodeTime(18, 0, 0, 0), farAhead, false},  // later today
        {rtl::EncodeDate(2024, 6, 16), farAhead, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CertHasExpiredAt(c.notBefore, c.notAfter, now), c.expired) << c.notBefore << " " << c.notAfter;

    for (const auto& [name, expired] : {std::pair{"server.pem", false}, {"expired.pem", true}, {"pivot.pem", false}}) {
        TX509Base c;
        c.LoadFromPemFile(cert(name));
        EXPECT_EQ(c.GetHasExpired(), expired) << name;
    }
}

TEST_F(X509Test, PostConnectionCheck) {
    const struct {
        const char* file;
        const char* host;
        bool ok;
    } cases[] = {
        {"server.pem", "localhost", true},
        {"server.pem", "LocalHost", true},
        {"server.pem", "127.0.0.1", true},
        {"server.pem", "mail.example.test", true},  // the second DNS name
        {"server.pem", "127.0.0.2", false},
        {"server.pem", "::1", false},
        {"server.pem", "example.test", false},
        {"server.pem", "", false},
        {"wildcard.pem", "pop.example.test", true},
        {"wildcard.pem", "a.pop.example.test", false},  // "*" never spans a dot
        {"wildcard.pem", "example.test", false},
        {"wildcard.pem", "popexample.test", false},
        {"cnonly.pem", "other.example.test", true},
        {"cnonly.pem", "localhost", false},  // the CN does not count beside a DNS name
        {"wronghost.pem", "localhost", false},
    };
    for (const auto& c : cases) {
        TX509Base x;
        x.LoadFromPemFile(cert(c.file));
        EXPECT_EQ(x.PostConnectionCheck(c.host), c.ok) << c.file << " " << c.host;
    }
}

TEST_F(X509Test, SavingKeyAndCertificate) {
    TX509Base c;
    c.LoadFromPemFile(cert("combined.pem"), true);
    ASSERT_NE(c.PrivateKey(), nullptr);

    const fs::path both = tmp_ / "both.pem", key = tmp_ / "key.pem", only = tmp_ / "cert.pem";
    std::ofstream(both) << "an older, readable file";
    fs::permissions(both, fs::perms(0644));
    c.SaveToPemFile(both.string(), true);
    EXPECT_EQ(fileMode(both), 0600u);
    const std::string text = readFile(both);
    EXPECT_EQ(text.find("-----BEGIN PRIVATE KEY-----"), 0u);
    EXPECT_GT(text.find("-----BEGIN CERTIFICATE-----"), text.find("-----END PRIVATE KEY-----"));

    TX509Base again;
    again.LoadFromPemFile(both.string(), true);
    EXPECT_EQ(again.GetSha1Hash(), c.GetSha1Hash());
    EXPECT_NE(again.PrivateKey(), nullptr);

    c.PrivateKeySaveToPemFile(key.string());
    EXPECT_EQ(fileMode(key), 0600u);
    EXPECT_EQ(readFile(key).find("CERTIFICATE"), std::string::npos);
    c.SaveToPemFile(only.string());
    EXPECT_EQ(readFile(only).find("PRIVATE KEY"), std::string::npos);

    TX509Base empty, certOnly;
    certOnly.LoadFromPemFile(cert("server.pem"));
    EXPECT_EQ(x509Error([&] { empty.SaveToPemFile(only.string()); }), "X509 not assigned");
    EXPECT_EQ(x509Error([&] { certOnly.SaveToPemFile(only.string(), true); }), "Private key not assigned");
    EXPECT_EQ(x509Error([&] { certOnly.PrivateKeySaveToPemFile(key.string()); }), "Private key not assigned");
}

TEST_F(X509Test, LoadFailuresLeaveTheObjectAsItWas) {
    std::ifstream f(cert("passphrase.txt"));
    std::string phrase;
    std::getline(f, phrase);

    TX509Base c;
    const std::string missing = (tmp_ / "none.pem").string();
    EXPECT_EQ(x509Error([&] { c.LoadFromPemFile(missing); }), "File not found \"" + missing + "\"");
    EXPECT_EQ(x509Error([&] { c.LoadFromPemFile(""); }), "File name not specified");
    std::string message = x509Error([&] { c.LoadFromPemFile(cert("server.key")); });
    EXPECT_EQ(message.rfind("\r\nError reading certificate file \"" + cert("server.key") + "\"\r\nerror:", 0), 0u)
        << message;
    message = x509Error([&] { c.LoadFromPemFile(cert("server.pem"), true); });
    EXPECT_EQ(message.rfind("\r\nError reading private key file \"" + cert("server.pem") + "\"\r\n", 0), 0u) << message;
    EXPECT_EQ(c.GetX509(), nullptr);

    c.LoadFromPemFile(cert("server.pem"));
    const std::string hash = c.GetSha1Hash();
    for (const std::string& wrong : {std::string("wrong"), std::string()}) {
        message = x509Error([&] { c.PrivateKeyLoadFromPemFile(cert("server-enc.key"), wrong); });
        EXPECT_EQ(message.rfind("\r\nError reading private key file", 0), 0u) << message;
    }
    EXPECT_EQ(x509Error([&] { c.PrivateKeyLoadFromPemFile(cert("ca.key")); }),
              "Certificate and private key do not match");
    EXPECT_EQ(c.PrivateKey(), nullptr);
    c.PrivateKeyLoadFromPemFile(cert("server-enc.key"), phrase);
    ASSERT_NE(c.PrivateKey(), nullptr);
    EXPECT_EQ(x509Error([&] { c.LoadFromPemFile(cert("ca.pem")); }), "Certificate and private key do not match");
    EXPECT_EQ(c.GetSha1Hash(), hash);
}

TEST_F(X509Test, ListFindsCertificatesByDigest) {
    TX509Base a, b;
    a.LoadFromPemFile(cert("server.pem"));
    b.LoadFromPemFile(cert("wildcard.pem"));
    int made = 0;
    TX509List list;
    list.X509Class = [&made](X509* x) {
        ++made;
        return std::make_unique<TX509Base>(nullptr, x);
    };
    TX509Base* first = list.Add(a.GetX509());
    TX509Base* second = list.Add(b.GetX509());
    EXPECT_EQ(made, 2);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_NE(first->GetX509(), a.GetX509());  // a private duplicate
    EXPECT_EQ(list.GetByPX509(b.GetX509()), second);
    EXPECT_EQ(list.GetByHash(a.GetSha1Hash()), first);
    EXPECT_EQ(list.GetByHash(a.GetSha1Hash().substr(0, 19)), nullptr);  // the whole digest or nothing
    EXPECT_EQ(list.GetByPX509(nullptr), nullptr);
    EXPECT_EQ(list.IndexOf(second), 1);

    list.SetX509Base(0, std::make_unique<TX509Base>(nullptr, b.GetX509()));
    EXPECT_EQ(list.GetByHash(a.GetSha1Hash()), nullptr);
    list.Delete(0);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetX509Base(0), second);
    EXPECT_THROW(list.Delete(1), rtl::EListError);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(X509Test, FilesAreOpenedReadOnly) {
    TX509Base c;
    BIO* bio = c.OpenFileBio(cert("server.pem"), bomRead);
    int fd = -1;
    f_BIO_ctrl(bio, BIO_C_GET_FD, 0, &fd);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    f_BIO_free(bio);
}
