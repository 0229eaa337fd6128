// A command-line FTP client over the program's FTP client, so it can be
// tried end to end from a shell: it logs in, runs the steps given in order
// and prints each step's reply (and what the client took from it). The first
// step that fails ends the run; QUIT is sent either way.
// Usage: ftpget [options] HOST PORT USER PASS STEP...  (ftpget --help lists the steps)
// Exit status: 0 every step succeeded, 1 a step failed, 2 bad arguments.
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mail/ftpcli.h"
#include "mail/ftpsrvt.h"
#include "net/evqssleay.h"
#include "platform/rtl/sysutils.h"

namespace {

using mail::TSslFtpClient;
using Args = std::vector<std::string>;

// One step the command line can name: name is matched against the word given, args is what usage
// shows and what argCount counts, and run copies the words that follow into the client's fields
// and calls one client method, returning whether it succeeded.
struct TStep {
    const char* name;
    const char* args;  // as the usage shows them; each word is one argument
    const char* what;
    std::function<bool(TSslFtpClient&, const Args&)> run;
};

// A word starts at a non-space character that opens the string or follows a space, so "REMOTE
// LOCAL" counts 2, "" counts 0 and "[PATH]" counts 1 (main replaces the count of a bracketed,
// optional argument).
size_t argCount(const TStep& s) {
    size_t n = 0;
    for (const char* p = s.args; *p; ++p)
        if (*p != ' ' && (p == s.args || p[-1] == ' ')) ++n;
    return n;
}

// Steps on one remote name.
TStep onRemote(const char* name, const char* what, bool (TSslFtpClient::*call)()) {
    // The plan check in main ensures a[0] exists, since "REMOTE" counts one word.
    return {name, "REMOTE", what, [call](TSslFtpClient& f, const Args& a) {
                f.HostFileName = a[0];
                return (f.*call)();
            }};
}

// Transfers: a remote and a local name.
TStep transfer(const char* name, const char* what, bool (TSslFtpClient::*call)()) {
    // a[0] is the remote name and a[1] the local one; "REMOTE LOCAL" counts two, so main has
    // checked that both are there.
    return {name, "REMOTE LOCAL", what, [call](TSslFtpClient& f, const Args& a) {
                f.HostFileName = a[0];
                f.LocalFileName = a[1];
                return (f.*call)();
            }};
}

// Listings go to standard output, line by line.
TStep listing(const char* name, const char* what, bool (TSslFtpClient::*call)()) {
    // With no path given, HostFileName is set empty rather than left holding the previous step's
    // name.
    return {name, "[PATH]", what, [call](TSslFtpClient& f, const Args& a) {
                f.HostFileName = a.empty() ? "" : a[0];
                f.DisplayFileFlag = true;
                // Each line the client hands to OnDisplayFile is printed on its own line;
                // DisplayFileFlag is set only for this call and reset after it, whether or not the
                // call succeeded.
                f.OnDisplayFile = [](rtl::TObject*, std::string& line) { std::printf("%s\n", line.c_str()); };
                const bool ok = (f.*call)();
                f.DisplayFileFlag = false;
                return ok;
            }};
}

// The table is built on the first call and lives for the whole run, so the TStep pointers that
// main keeps in its plan stay valid; every name in it is distinct.
const std::vector<TStep>& steps() {
    static const std::vector<TStep> table = {
        transfer("get", "download", &TSslFtpClient::Get),
        transfer("restget", "download the rest of a partial local file", &TSslFtpClient::RestGet),
        transfer("put", "upload", &TSslFtpClient::Put),
        transfer("append", "upload to the end of a remote file", &TSslFtpClient::Append),
        {"restput", "REMOTE LOCAL", "upload the rest, from the remote file's size",
         [](TSslFtpClient& f, const Args& a) {
             // restput sends SIZE first; if that fails, the step fails and nothing is uploaded.
             f.HostFileName = a[0];
             f.LocalFileName = a[1];
             if (!f.Size()) return false;
             // The upload resumes at the remote file's length, e.g. a remote file of 1000 bytes
             // gives ResumeAt 1000.
             f.ResumeAt = f.SizeResult;
             return f.RestPut();
         }},
        listing("list", "LIST", &TSslFtpClient::Dir),
        listing("ls", "NLST", &TSslFtpClient::Ls),
        listing("mlsd", "MLSD", &TSslFtpClient::Mlsd),
        onRemote("mlst", "facts of one name", &TSslFtpClient::Mlst),
        onRemote("size", "SIZE", &TSslFtpClient::Size),
        onRemote("mdtm", "modification time", &TSslFtpClient::Mdtm),
        {"mfmt", "YYYYMMDDHHMMSS REMOTE", "set the modification time (universal time)",
         [](TSslFtpClient& f, const Args& a) {
             // Unlike the other steps, the time comes first and the remote name second.
             f.RemFileDateTime = mail::MDTM2Date(a[0]);
             f.HostFileName = a[1];
             return f.Mfmt();
         }},
        {"rename", "FROM TO", "RNFR and RNTO",
         [](TSslFtpClient& f, const Args& a) {
             f.HostFileName = a[0];
             // Ren takes the new name (TO) from LocalFileName.
             f.LocalFileName = a[1];
             return f.Ren();
         }},
        onRemote("dele", "delete a file", &TSslFtpClient::Dele),
        onRemote("mkd", "make a folder", &TSslFtpClient::Mkd),
        onRemote("rmd", "remove a folder", &TSslFtpClient::Rmd),
        {"cwd", "PATH", "change folder",
         [](TSslFtpClient& f, const Args& a) {
             // cwd uses HostDirName, not HostFileName.
             f.HostDirName = a[0];
             return f.Cwd();
         }},
        {"cdup", "", "to the parent folder", [](TSslFtpClient& f, const Args&) { return f.CDup(); }},
        {"pwd", "", "the current folder", [](TSslFtpClient& f, const Args&) { return f.Pwd(); }},
        {"ascii", "", "TYPE A: line ends converted", [](TSslFtpClient& f, const Args&) { return f.TypeAscii(); }},
        {"binary", "", "TYPE I", [](TSslFtpClient& f, const Args&) { return f.TypeBinary(); }},
        {"passive", "", "later transfers passive (PASV or EPSV)",
         [](TSslFtpClient& f, const Args&) {
             // Only the client's mode changes and nothing is sent, so this step always succeeds.
             f.SetPassive(true);
             return true;
         }},
        {"active", "", "later transfers active (PORT or EPRT)",
         [](TSslFtpClient& f, const Args&) {
             f.SetPassive(false);
             return true;
         }},
        {"feat", "", "FEAT again (the login asks it: EPSV and EPRT are used where offered, and always over IPv6)",
         [](TSslFtpClient& f, const Args&) { return f.Feat(); }},
        {"syst", "", "SYST", [](TSslFtpClient& f, const Args&) { return f.Syst(); }},
        {"quote", "TEXT", "a raw command",
         [](TSslFtpClient& f, const Args& a) {
             // The raw command text travels in LocalFileName.
             f.LocalFileName = a[0];
             return f.Quote();
         }},
    };
    return table;
}

// What the client took from the reply, beside the reply itself.
std::string result(const std::string& step, const TSslFtpClient& f) {
    // step is the first word of the text that report prints, e.g. "size a.txt" gives "size" and so
    // SizeResult; any other step gives "", and report then adds no " = ".
    if (step == "size") return std::to_string(f.SizeResult);
    if (step == "mdtm") return mail::TimeDateStr(f.RemFileDateTime);
    if (step == "pwd" || step == "cwd" || step == "cdup" || step == "mkd") return f.DirResult;
    if (step == "mlst") return f.RemFacts;
    if (step == "get" || step == "restget" || step == "put" || step == "append" || step == "restput")
        return std::to_string(f.ByteCount) + " bytes";
    return "";
}

// Prints to the given stream and returns 2, the bad-arguments status; --help discards that value
// and exits with 0.
int usage(FILE* to) {
    std::fprintf(to,
                 "usage: ftpget [options] HOST PORT USER PASS STEP...\n"
                 "options:\n"
                 "  --active[=START-END]  PORT/EPRT (on a port of the range) instead of PASV/EPSV\n"
                 "  --tls | --implicit    AUTH TLS, or implicit TLS; then PBSZ 0 and PROT P\n"
                 "  --tls-max 1.2|1.3     the newest TLS version offered\n"
                 "  --ca FILE             the authority that signed the server's certificate\n"
                 "  --timeout SECONDS     silence that fails a step (default 30)\n"
                 "  --verbose             the whole session;  --quiet  failures only\n"
                 "steps:\n");
    for (const TStep& s : steps()) std::fprintf(to, "  %-8s %-22s %s\n", s.name, s.args, s.what);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Line buffering makes each reply line appear as soon as it is printed, even when stdout is a
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> pos;
    bool active = false, tls = false, implicit = false, quiet = false, verbose = false;
    unsigned rangeStart = 0, rangeEnd = 0;
    std::string ca, tlsMax;
    int timeout = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // --help is honoured anywhere on the line, even among the steps, because it is tested
        // before anything else.
        if (a == "--help") return usage(stdout), 0;
        // Options are read only before the first positional word; after it every word is
        // positional, so a step argument that starts with "--" is kept as it is.
        if (!pos.empty() || a.rfind("--", 0) != 0) pos.push_back(a);
        else if (a.rfind("--active", 0) == 0) {
            active = true;
            // Index 9 skips "--active=": "--active=50000-50010" gives 50000 and 50010, while a
            // bare "--active" or "--active=" sets no range.
            if (a.size() > 9 && std::sscanf(a.c_str() + 9, "%u-%u", &rangeStart, &rangeEnd) != 2) return usage(stderr);
        } else if (a == "--tls") tls = true;
        else if (a == "--implicit") implicit = true;
        else if (a == "--quiet") quiet = true;
        else if (a == "--verbose") verbose = true;
        else if (a == "--ca" && i + 1 < argc) ca = argv[++i];
        else if (a == "--tls-max" && i + 1 < argc) tlsMax = argv[++i];
        else if (a == "--timeout" && i + 1 < argc) timeout = std::atoi(argv[++i]);
        else return usage(stderr);
    }
    // The four login fields are required; steps are optional, and --tls-max accepts only 1.2 or
    // 1.3.
    if (pos.size() < 4 || (!tlsMax.empty() && tlsMax != "1.2" && tlsMax != "1.3")) return usage(stderr);

    // The steps and their arguments, checked before anything is sent.
    std::vector<std::pair<const TStep*, Args>> plan;
    // Steps start after HOST PORT USER PASS; i moves past each step's name and the arguments it
    // takes.
    for (size_t i = 4; i < pos.size();) {
        const TStep* step = nullptr;
        for (const TStep& s : steps())
            if (pos[i] == s.name) step = &s;
        if (!step) {
            std::fprintf(stderr, "ftpget: unknown step %s\n", pos[i].c_str());
            return usage(stderr);
        }
        size_t n = argCount(*step);
        const bool optional = std::strchr(step->args, '[') != nullptr;
        // An optional argument is taken only when a next word exists and is not a step name: "list
        // ls" lists with no path, "list /pub ls" lists "/pub". A path spelt like a step name is
        // read as the next step.
        if (optional) n = i + 1 < pos.size() && !std::any_of(steps().begin(), steps().end(), [&](const TStep& s) {
                              return pos[i + 1] == s.name;
                          });
        // A short step such as "rename a" at the end exits with 2 before any connection is made.
        if (i + 1 + n > pos.size()) {
            std::fprintf(stderr, "ftpget: %s needs %s\n", step->name, step->args);
            return 2;
        }
        plan.emplace_back(step, Args(pos.begin() + static_cast<long>(i) + 1, pos.begin() + static_cast<long>(i + 1 + n)));
        i += 1 + n;
    }

    net::TSslContext ctx;
    if (!ca.empty()) ctx.SetSslCAFile(ca);
    if (!tlsMax.empty()) {
        // The context is initialised before its SSL_CTX gets OpenSSL's maximum protocol version
        // through SSL_CTX_ctrl.
        ctx.InitContext();
        net::f_SSL_CTX_ctrl(ctx.SslCtx(), SSL_CTRL_SET_MAX_PROTO_VERSION, tlsMax == "1.2" ? TLS1_2_VERSION : TLS1_3_VERSION,
                            nullptr);
    }
    TSslFtpClient ftp;
    // ftp keeps a pointer to ctx; ctx is declared first, so it is destroyed after ftp.
    ftp.SetSslContext(&ctx);
    ftp.HostName = pos[0];
    ftp.Port = pos[1];
    ftp.UserName = pos[2];
    ftp.PassWord = pos[3];
    ftp.SetPassive(!active);
    // A range is passed only when --active carried one, since rangeEnd stays 0 otherwise.
    if (rangeEnd) {
        ftp.SetDataPortRangeStart(rangeStart);
        ftp.SetDataPortRangeEnd(rangeEnd);
    }
    ftp.Timeout = timeout;
    // The handler is installed in every case but prints only under --verbose.
    ftp.OnDisplay = [verbose](rtl::TObject*, std::string& m) {
        if (verbose) std::printf("%s\n", m.c_str());
    };
    // The client's notes on data connections and aborts go to its logger.
    net::TEvqLogger logger;
    if (verbose) {
        logger.SetLogOptions(net::loDestEvent | net::loProtSpecInfo);
        logger.SetOnEvqLogEvent(
            [](rtl::TObject*, net::TLogOption, const std::string& m) { std::printf("%s\n", m.c_str()); });
        ftp.SetEvqLogger(&logger);
    }
    if (implicit) ftp.SetSslType(mail::sslTypeImplizit);
    // Given both, --tls wins because it is applied last.
    if (tls) ftp.SetSslType(mail::sslTypeAuthTls);

    // Failures go to stderr as "failed: " and the error message even under --quiet; a success
    // prints the last reply, then " = " and what result() found, if anything.
    auto report = [&](const std::string& what, bool ok) {
        if (quiet && ok) return ok;
        const std::string extra = ok ? result(what.substr(0, what.find(' ')), ftp) : "";
        std::fprintf(ok ? stdout : stderr, "%s: %s%s%s\n", what.c_str(),
                     (ok ? ftp.LastResponse() : "failed: " + ftp.ErrorMessage()).c_str(), extra.empty() ? "" : " = ",
                     extra.c_str());
        // Returning ok unchanged lets calls chain with &&, so after the first failure nothing more
        // is sent.
        return ok;
    };
    bool ok = report("connect", ftp.Connect());
    // With TLS the login also sends PBSZ and PROT at level P, then TYPE I, before any step runs.
    if (ok && (tls || implicit)) {
        ftp.SetProtLevel("P");
        ok = report("pbsz", ftp.Pbsz()) && report("prot", ftp.Prot());
    }
    ok = ok && report("binary", ftp.TypeBinary());
    for (const auto& [step, args] : plan) {
        // The first failed step stops the run; later steps in the plan are never run.
        if (!ok) break;
        std::string what = step->name;
        for (const auto& a : args) what += " " + a;
        ok = report(what, step->run(ftp, args));
    }
    // QUIT is sent whatever happened, even after a failed connect.
    ftp.Quit();
    return ok ? 0 : 1;
}
