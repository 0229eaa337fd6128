// The FTP client against the real servers of the ftppeers fixture
// (pyftpdlib, vsftpd, proftpd): every way a file can move, byte for byte,
// listings read whole, the modes of downloaded files and TYPE A, with curl as
// the oracle where the servers differ.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "mail/evqmd5.h"
#include "mail/ftpcli.h"
#include "mail/ftpsrvt.h"
#include "tests/mail/ftp_test_util.h"
#include "tests/support/plants.h"

using namespace mail;
using namespace ftptest;

namespace {

std::string md5(const std::string& s) { return StrMD5(s); }

// Runs a shell command, returns its standard output.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

struct ServerCase {
    const char* server;
    TFtpCliSslType type;
    long tls;  // the newest TLS version offered; 0 for a plain session
};

const ServerCase kServers[] = {
    {"FTP_PLAIN", sslTypeNone, 0},
    {"FTP_TLS", sslTypeAuthTls, TLS1_2_VERSION},
    {"FTP_TLS", sslTypeAuthTls, TLS1_3_VERSION},
    {"FTP_REUSE", sslTypeImplizit, TLS1_2_VERSION},
    {"FTP_REUSE", sslTypeImplizit, TLS1_3_VERSION},
    {"FTP_VSFTPD_TLS", sslTypeAuthTls, TLS1_2_VERSION},
    {"FTP_VSFTPD_TLS", sslTypeAuthTls, TLS1_3_VERSION},
    {"FTP_PROFTPD", sslTypeNone, 0},
    {"FTP_PROFTPD", sslTypeAuthTls, TLS1_2_VERSION},
    {"FTP_PROFTPD", sslTypeAuthTls, TLS1_3_VERSION},
    {"FTP_PROFTPD_IMPLICIT", sslTypeImplizit, TLS1_2_VERSION},
    {"FTP_PROFTPD_IMPLICIT", sslTypeImplizit, TLS1_3_VERSION},
    {"FTP6_PLAIN", sslTypeNone, 0},
    {"FTP6_TLS", sslTypeAuthTls, TLS1_3_VERSION},
    {"FTP6_VSFTPD_TLS", sslTypeAuthTls, TLS1_3_VERSION},
    {"FTP6_PROFTPD", sslTypeNone, 0},
    {"FTP6_PROFTPD", sslTypeAuthTls, TLS1_3_VERSION},
};

std::string describe(const ServerCase& k) {
    static const char* types[] = {"plain", "AUTH TLS", "AUTH SSL", "implicit TLS"};
    return std::string(k.server) + ", " + types[k.type] +
           (k.tls == TLS1_2_VERSION ? " 1.2" : k.tls == TLS1_3_VERSION ? " 1.3" : "");
}

TEST(FtpServers, EveryServerEveryWayByteIdentical) {
    // Empty and large files both ways, passive and active, first as with a
    // server that does not offer EPSV and EPRT (PASV and PORT; over IPv6
    // EPSV and EPRT all the same), then with EPSV and EPRT as the login's
    // FEAT learnt that every one of these servers offers. Servers that
    // require it get every TLS data connection resuming the control
    // connection's session; nothing was handed over by the caller.
    const std::string big = randomBytes(1024 * 1024 + 7, 11);  // four blocks of the client and a piece
    const std::string src = tempDir() + "/ftp_big", empty = tempDir() + "/ftp_empty";
    const std::string dst = tempDir() + "/ftp_back";
    writeFile(src, big);
    writeFile(empty, "");
    int n = 0;
    for (const ServerCase& k : kServers) {
        for (const bool passive : {true, false}) {
            SCOPED_TRACE(describe(k) + (passive ? ", passive" : ", active"));
            std::vector<std::string> commands;
            std::vector<bool> resumed;
            Peer p(k.server, k.type, [&](TSslFtpClient& ftp) {
                if (k.tls) limitTls(*ftp.SslContext(), k.tls);
                ftp.OnCommand = [&commands](rtl::TObject*, std::string& cmd) { commands.push_back(cmd); };
                ftp.OnSslHandshakeDone = [&ftp, &resumed](rtl::TObject*, uint16_t, net::TX509Base*, bool&) {
                    net::TWSocket* d = ftp.DataSocket();
                    if (d->SslEnable() && d->SslState() == net::sslEstablished) resumed.push_back(d->SslSessionReused());
                };
            });
            if (k.tls) {
                EXPECT_EQ(p.ftp.CtrlSocket()->SslVersion(), k.tls == TLS1_2_VERSION ? "TLSv1.2" : "TLSv1.3");
            }
            EXPECT_EQ(p.ftp.CtrlSocket()->PeerAddr(), hostOf(k.server));
            const TFtpExtensions learnt = p.ftp.SupportedExtensions;
            EXPECT_TRUE(learnt & FtpFeat(ftpFeatEPSV));
            EXPECT_TRUE(learnt & FtpFeat(ftpFeatEPRT));
            p.ftp.SetPassive(passive);
            for (const bool offered : {false, true}) {
                p.ftp.SupportedExtensions = offered ? learnt : learnt & ~(FtpFeat(ftpFeatEPSV) | FtpFeat(ftpFeatEPRT));
                for (const std::string* local : {&empty, &src}) {
                    const std::string remote = "m" + std::to_string(n++) + ".bin";
                    const std::string want = readFile(*local);
                    p.ftp.HostFileName = remote;
                    p.ftp.LocalFileName = *local;
                    ASSERT_TRUE(p.ftp.Put()) << p.ftp.ErrorMessage();
                    EXPECT_EQ(md5(readFile(root() + remote)), md5(want));
                    ::unlink(dst.c_str());
                    p.ftp.LocalFileName = dst;
                    ASSERT_TRUE(p.ftp.Get()) << p.ftp.ErrorMessage();
                    EXPECT_EQ(md5(readFile(dst)), md5(want));
                    EXPECT_EQ(p.ftp.ByteCount, static_cast<int64_t>(want.size()));
                }
            }
            std::vector<std::string> setups;
            for (const auto& c : commands) {
                if (c.rfind("PASV", 0) == 0 || c.rfind("PORT", 0) == 0 || c.rfind("EPSV", 0) == 0 ||
                    c.rfind("EPRT", 0) == 0)
                    setups.push_back(c.substr(0, 4));
                // EPRT names the control connection's own address.
                if (c.rfind("EPRT", 0) == 0) {
                    EXPECT_EQ(c.substr(0, 9 + std::strlen(hostOf(k.server))),
                              std::string("EPRT |") + (onIpv6(k.server) ? "2" : "1") + "|" + hostOf(k.server) + "|");
                }
            }
            const std::string extended = passive ? "EPSV" : "EPRT";
            const std::string classic = onIpv6(k.server) ? extended : passive ? "PASV" : "PORT";
            EXPECT_EQ(setups, (std::vector<std::string>{classic, classic, classic, classic, extended, extended,
                                                        extended, extended}));
            EXPECT_EQ(resumed, std::vector<bool>(k.tls ? 8 : 0, true));
        }
    }
}

TEST(FtpServers, TheSessionEventsOverrideTheResumption) {
    // A caller that hands over no session (the event sets none) gets a full
    // handshake on the data connection, which these servers refuse; one that
    // hands over nothing is still told of every session.
    struct Case {
        const char* server;
        TFtpCliSslType type;
    } cases[] = {{"FTP_REUSE", sslTypeImplizit}, {"FTP_PROFTPD", sslTypeAuthTls}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.server);
        int told = 0;
        Peer p(k.server, k.type, [&](TSslFtpClient& ftp) {
            ftp.OnSslCliNewSession = [&told](rtl::TObject*, SSL_SESSION* S, bool, bool&) { told += S != nullptr; };
            ftp.OnSslCliGetSession = [](rtl::TObject*, SSL_SESSION*& S, bool&) { S = nullptr; };
        });
        writeFile(root() + "withheld.bin", "data");
        p.ftp.HostFileName = "withheld.bin";
        p.ftp.LocalFileName = tempDir() + "/ftp_withheld";
        EXPECT_FALSE(p.ftp.Get());
        EXPECT_GT(told, 0);
    }
}

// A receive buffer this small on the data connection: each read brings a
// few kilobytes at most, so lines cross the reads' boundaries everywhere.
// Set on the active-mode listener, so the connection has it from its start,
// with segments small enough that the server keeps sending into it.
void tinyReceiveBuffer(TSslFtpClient& ftp) {
    ftp.SetPassive(false);
    ftp.OnCommand = [&ftp](rtl::TObject*, std::string& cmd) {
        if (cmd.rfind("PORT", 0) != 0) return;
        const int fd = static_cast<int>(ftp.DataSocket()->HSocket()), tiny = 4096, segment = 536;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
        ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    };
}

TEST(FtpServers, ListingLinesAreWholeWithATinyReceiveBuffer) {
    // 3,000 names in a folder; each line of LIST must end in one of them and
    // each MLSD line must be a fact line naming one, every name once.
    const std::string folder = root() + "many";
    std::set<std::string> names;
    ::mkdir(folder.c_str(), 0755);
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "entry-" + std::to_string(100000 + i) + "-of-a-listing.txt";
        writeFile(folder + "/" + name, "");
        names.insert(name);
    }
    struct Case {
        const char* server;
        TFtpCliSslType type;
        bool mlsd;
    } cases[] = {{"FTP_PLAIN", sslTypeNone, false},  {"FTP_PLAIN", sslTypeNone, true},
                 {"FTP_IMPLICIT", sslTypeImplizit, false}, {"FTP_PROFTPD", sslTypeNone, false},
                 {"FTP_PROFTPD", sslTypeNone, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.server) + (k.mlsd ? " MLSD" : " LIST"));
        Peer p(k.server, k.type, tinyReceiveBuffer);
        std::vector<std::string> lines;
        p.ftp.DisplayFileFlag = true;
        p.ftp.OnDisplayFile = [&](rtl::TObject*, std::string& l) { lines.push_back(l); };
        p.ftp.HostFileName = "many";
        ASSERT_TRUE(k.mlsd ? p.ftp.Mlsd() : p.ftp.Dir()) << p.ftp.ErrorMessage();
        std::multiset<std::string> seen;
        for (const auto& l : lines) {
            std::string name = l.substr(l.rfind(' ') + 1), type, perm;
            if (k.mlsd) {
                int64_t size;
                rtl::TDateTime mod;
                ASSERT_TRUE(DecodeMlsResp(l, name, type, perm, size, mod)) << l;
                if (type == "cdir" || type == "pdir") continue;
            }
            EXPECT_TRUE(names.count(name)) << "not a whole line: " << l;
            seen.insert(name);
        }
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), names);
        EXPECT_EQ(seen.size(), names.size());
    }
}

// The process's umask for a while.
struct ScopedUmask {
    mode_t old;
    explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
    ~ScopedUmask() { ::umask(old); }
};

mode_t modeOf(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(FtpServers, DownloadsTakeTheModeOfANewOrReplacedFile) {
    writeFile(root() + "mode.bin", "new content");
    Peer p("FTP_PLAIN");
    const std::string dir = tempDir() + "/ftp_modes/";
    ::mkdir(dir.c_str(), 0755);
    struct Case {
        const char* name;
        mode_t umask;
        int existing;  // the mode of the file replaced; -1: none
        mode_t want;
    } cases[] = {{"new, umask 022", 022, -1, 0644},
                 {"new, umask 027", 027, -1, 0640},
                 {"replaces 0600", 022, 0600, 0600},
                 {"replaces 0664 under umask 077", 077, 0664, 0664}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string local = dir + "f";
        ::unlink(local.c_str());
        if (k.existing >= 0) {
            writeFile(local, "old");
            ::chmod(local.c_str(), static_cast<mode_t>(k.existing));
        }
        ScopedUmask mask(k.umask);
        p.ftp.HostFileName = "mode.bin";
        p.ftp.LocalFileName = local;
        ASSERT_TRUE(p.ftp.Get()) << p.ftp.ErrorMessage();
        EXPECT_EQ(readFile(local), "new content");
        EXPECT_EQ(modeOf(local), k.want);
    }
}

// A link or a pipe planted at the local name: no download, fresh or resumed,
// writes through it, makes a file where a link points, or waits on the
// pipe; the transfer fails with the reason.
TEST(FtpServers, DownloadsNeverWriteThroughPlants) {
    writeFile(root() + "plant.bin", "the server's content, longer than the victim");
    Peer p("FTP_PLAIN");
    testsupport::TPlantBed bed("victim");
    auto get = [&](bool (TFtpClient::*how)(), const std::string& path) {
        p.ftp.HostFileName = "plant.bin";
        p.ftp.LocalFileName = path;
        p.ftp.ResumeAt = 0;
        if (!(p.ftp.*how)()) throw std::runtime_error(p.ftp.ErrorMessage());
    };
    // A resumed download opens the file the live link names (it has a size
    // to resume from); every other one makes a new file beside the name.
    const auto refusal = [](bool resumes) {
        return [resumes](const std::string& path, const std::string& reason) {
            return "Unable to open local file " + path + ": Cannot " + (resumes ? "open" : "create") + " file \"" +
                   path + "\". " + reason;
        };
    };
    testsupport::ExpectNoWritesThroughPlants(
        bed, {{"a download", [&](const std::string& path) { get(&TFtpClient::Get, path); }, refusal(false)},
              {"a resumed download", [&](const std::string& path) { get(&TFtpClient::RestGet, path); },
               [&](const std::string& path, const std::string& reason) {
                   const bool live = reason.find("(to " + bed.Out("victim") + ")") != std::string::npos;
                   return refusal(live)(path, reason);
               }}});
}

TEST(FtpServers, AsciiTypeConvertsLineEndsBothWays) {
    // vsftpd stores and sends TYPE A data as it is, so the wire shows: the
    // upload is what curl sends in TYPE A, and the download gives back the
    // local text exactly, lone CRs and CR LF pairs included.
    const std::string text = "one\ntwo\r\nthree\rfour\n\nlast";
    const std::string local = tempDir() + "/ftp_text", back = tempDir() + "/ftp_text_back";
    writeFile(local, text);
    Peer p("FTP_VSFTPD_TLS", sslTypeAuthTls);
    ASSERT_TRUE(p.ftp.TypeAscii());
    p.ftp.HostFileName = "ascii-ours.txt";
    p.ftp.LocalFileName = local;
    ASSERT_TRUE(p.ftp.Put()) << p.ftp.ErrorMessage();
    const std::string url = "ftp://pwxftp:secret@127.0.0.1:" + std::to_string(port("FTP_VSFTPD_TLS")) + "/";
    const std::string curl = "curl -s --ssl-reqd --cacert " + stateDir() + "/ca.crt -B ";
    run(curl + "-T " + local + " " + url + "ascii-curl.txt");
    EXPECT_EQ(readFile(root() + "ascii-ours.txt"), "one\r\ntwo\r\r\nthree\rfour\r\n\r\nlast");
    EXPECT_EQ(readFile(root() + "ascii-ours.txt"), readFile(root() + "ascii-curl.txt"));
    p.ftp.LocalFileName = back;
    ASSERT_TRUE(p.ftp.Get()) << p.ftp.ErrorMessage();
    EXPECT_EQ(readFile(back), text);
    // A text the server holds with CR LF line ends arrives as curl reads it.
    writeFile(root() + "crlf.txt", "a\r\nb\r\n\r\nc");
    p.ftp.HostFileName = "crlf.txt";
    ASSERT_TRUE(p.ftp.Get()) << p.ftp.ErrorMessage();
    EXPECT_EQ(readFile(back), run(curl + url + "crlf.txt"));
    EXPECT_EQ(readFile(back), "a\nb\n\nc");
    // TYPE I again: the bytes as they are.
    ASSERT_TRUE(p.ftp.TypeBinary());
    ASSERT_TRUE(p.ftp.Get()) << p.ftp.ErrorMessage();
    EXPECT_EQ(readFile(back), "a\r\nb\r\n\r\nc");
}

}  // namespace
