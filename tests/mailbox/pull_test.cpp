#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <iterator>
#include <map>
#include <vector>
#include "mailbox/msgrows.h"
#include "tests/mailbox/hostile_server.h"
#include "tests/support/fixture_state.h"
#include "tests/support/process.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

// The real program, pulled unattended from the command line against the
// private Dovecot of the mail tests: it ends by itself and leaves its CSV
// file, which Python's poplib and email packages agree with.
namespace {

using namespace testsupport;

// The result of one run of the program.
struct Outcome {
    bool ended = false;  // by itself, within the time allowed
    int status = -1;
    std::string err;                    // what it wrote to standard error
    std::map<int, std::vector<std::string>> rows;  // CSV rows by MessageNo; none without a CSV file
};

// The fields of our own CSV lines: quoted fields hold no double quotes.
std::vector<std::string> csvFields(const std::string& line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) out.emplace_back();
        else out.back() += c;
    }
    return out;
}

struct Pull {
    TTempDir dir{"pwx-pull"};
    std::string folder = dir.Folder();
    mode_t hostsMode = 0600;  // of the hosts file written
    Pull() {
        // A program folder of its own: the program, its data, and the test CA
        // as the CA file the program trusts beside the system's.
        run("cp " PWX_PROGRAM " " PWX_SOURCE_DIR "/data/codepageids.txt " + folder);
        run("cp " + stateDir() + "/ca.crt " + folder + "pelliwoxca.pem");
    }
    // Runs the program with Arg over a hosts file of one entry, on the
    // offscreen platform, on an X server of its own, or as cron starts it:
    // with no display and no platform named at all.
    enum Display { offscreen, xvfb, none };
    Outcome start(const std::string& entry, const std::string& arg, const std::string& user, const std::string& pass,
                  Display display = offscreen) {
        QProcess p;
        launch(p, entry, arg, user, pass, display);
        return finish(p);
    }
    // Starts the program without waiting for it. Shell, when given, is a
    // shell line run in its place that ends with `exec "$@"` (the program
    // and its argument follow it). As, when set, is the user it runs as.
    void launch(QProcess& p, const std::string& entry, const std::string& arg, const std::string& user,
                const std::string& pass, Display display = offscreen, const std::string& shell = {},
                uid_t as = static_cast<uid_t>(-1)) {
        std::ofstream(folder + "kwpop3hosts.txt", std::ios::binary) << entry << "," << user << "," << pass << ",,\r\n";
        ::chmod((folder + "kwpop3hosts.txt").c_str(), hostsMode);
        auto env = QProcessEnvironment::systemEnvironment();
        const bool xvfb = display == Display::xvfb;
        if (display == none) {
            for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(v);
        } else {
            env.insert("QT_QPA_PLATFORM", xvfb ? "xcb" : "offscreen");
        }
        env.insert("TZ", "UTC");
        env.insert("LC_ALL", "C.UTF-8");
        p.setProcessEnvironment(env);
        if (as != static_cast<uid_t>(-1))
            p.setChildProcessModifier([as] {
                if (::setgid(as) != 0 || ::setuid(as) != 0) ::_exit(99);
            });
        const QString program = QString::fromStdString(folder + "pelliwox");
        if (xvfb) p.start("xvfb-run", {"-a", program, QString::fromStdString(arg)});
        else if (!shell.empty())
            p.start("/bin/sh", {"-c", QString::fromStdString(shell), "sh", program, QString::fromStdString(arg)});
        else p.start(program, {QString::fromStdString(arg)});
    }
    Outcome finish(QProcess& p) {
        Outcome o;
        const testsupport::ProcessEnd end = testsupport::WaitForEnd(p);
        testsupport::Stop(p);
        o.ended = end.ended && !end.crashed;
        o.status = end.code;
        o.err = p.readAllStandardError().toStdString();
        std::ifstream csv(folder + "Pelliwox.csv", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
        for (size_t at = text.find("\r\n"); at != std::string::npos && at + 2 < text.size();) {
            const size_t next = text.find("\r\n", at + 2);
            const auto fields = csvFields(text.substr(at + 2, next - at - 2));
            o.rows[std::atoi(fields[0].c_str())] = fields;
            at = next;
        }
        return o;
    }
    // The names in the program folder.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
        return names;
    }
    // Waits until the program has begun the new CSV file (it has a file of
    // that name, or one beside it, open); false when it ended first.
    bool waitForCsvBegun(QProcess& p) {
        const std::string fds = "/proc/" + std::to_string(p.processId()) + "/fd";
        for (;;) {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
                const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
                if (target == folder + "Pelliwox.csv" || target.rfind(folder + ".Pelliwox.csv.", 0) == 0) return true;
            }
            if (p.waitForFinished(20) || p.state() == QProcess::NotRunning) return false;
        }
    }
    std::string read(const std::string& name) const {
        std::ifstream in(folder + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    int oracle(const std::string& port, const std::string& user, const std::string& pass, bool tls) {
        return run("/usr/bin/python3 " PWX_SOURCE_DIR "/tests/mailbox/pull_oracle.py " + folder + "Pelliwox.csv " +
                   port + " " + user + " '" + pass + "'" + (tls ? " tls " + stateDir() + "/ca.crt" : ""));
    }
};

}  // namespace

TEST(UnattendedPull, WritesTheCsvAndEnds) {
    ASSERT_FALSE(fixtureFile("pop3.port").empty()) << "the Dovecot fixture did not start";
    struct Case {
        std::string entry;
        bool tls;
        Pull::Display display = Pull::offscreen;
    };
    const std::string plain = fixtureFile("pop3.port"), tls = fixtureFile("pop3s.port");
    const Case cases[] = {
        {"127.0.0.1/" + plain + " (plain)", false},
        {"localhost/-" + tls + " (pop3s)", true},
        {"localhost/+" + plain + " (stls)", false},
        {"127.0.0.1/" + plain + " (plain)", false, Pull::xvfb},
        {"127.0.0.1/" + plain + " (plain)", false, Pull::none},
        {"localhost/-" + tls + " (pop3s)", true, Pull::none},
    };
    for (const auto& c : cases) {
        Pull p;
        const Outcome o = p.start(c.entry, "pull:" + c.entry, "pwx1", "secret 1", c.display);
        ASSERT_TRUE(o.ended) << c.entry << " display " << c.display;
        EXPECT_EQ(o.status, 0) << c.entry << "\n" << o.err;
        std::ifstream csv(p.folder + "Pelliwox.csv");
        ASSERT_TRUE(csv.good()) << c.entry << ": no CSV file";
        EXPECT_EQ(p.oracle(c.tls ? tls : plain, "pwx1", "secret 1", c.tls), 0) << c.entry;
    }
}

// However a pull goes wrong, the program ends by itself with a status that
// says how far it got, the reason on standard error, and no row of the CSV
// file passes off a message it could not fetch as an empty one.
TEST(UnattendedPull, EveryFailureEndsWithItsStatusAndReason) {
    HostileServer server;
    ASSERT_NE(server.port("err_pass"), "0") << "the hostile server did not start";
    struct Case {
        std::string mode;
        std::string tls;  // "+" for STLS
        int status;
        std::string err;                         // part of what standard error says
        std::map<int, std::string> subjects;     // CSV rows: the start of their Subject
        int timeout = 2;                         // seconds of silence
    };
    const std::map<int, std::string> all = {{1, "Subject 1"}, {2, "Subject 2"}, {3, "Subject 3"}};
    std::map<int, std::string> untrusted, unchecked, twenty, ended, wrongCheck;
    for (int n = 1; n <= 16; ++n) {
        untrusted[n] = "[not fetched: the server's answers were out of step";
        unchecked[n] = n <= 7 ? "[not fetched: its answer could not be checked" : "[not fetched: ";
    }
    for (int n = 1; n <= 20; ++n) {
        twenty[n] = "Subject " + std::to_string(n);
        ended[n] = n <= 16 ? twenty[n] : "[not fetched: the server ended the session ('-ERR Disconnected for inactivity.')";
        wrongCheck[n] = "[not fetched: the server's answers were out of step";
    }
    const Case cases[] = {
        {"no_greeting", "", 2, "no answer within 2 seconds", {}},
        {"garbage_greeting", "", 2, "HELLO THERE, NOT POP3", {}},
        {"err_user", "", 2, "-ERR no such user", {}},
        {"err_pass", "", 2, "-ERR [AUTH] invalid password", {}},
        {"stls_refused", "+", 2, "STLS not offered here", {}},
        {"garbage_stat", "", 2, "+OK lots of mail", {}},
        {"stat_more", "", 0, "counts 5 messages but lists 3", all},
        {"stat_fewer", "", 0, "counts 2 messages but lists 3", all},
        // However the session ends before the check that covers them (a
        // time-out, a close, a line too long), the answers since the last
        // LIST check are not kept: nothing proves they are their messages'.
        {"stall_top", "", 3, "3 of 3 messages could not be fetched",
         {{1, "[not fetched: its answer could not be checked"}, {2, "[not fetched: no answer within 2 seconds"},
          {3, "[not fetched: the connection was lost]"}}},
        {"drop_top", "", 3, "3 of 3 messages could not be fetched",
         {{1, "[not fetched: its answer could not be checked"}, {2, "[not fetched: -ERR Connection closed"},
          {3, "[not fetched: the connection was lost]"}}},
        {"top_no_end", "", 3, "could not be fetched",
         {{1, "[not fetched: its answer could not be checked"}, {2, "[not fetched: -ERR"}, {3, "[not fetched"}}},
        {"long_line", "", 3, "could not be fetched",
         {{1, "[not fetched: its answer could not be checked"}, {2, "[not fetched: -ERR Line too long"},
          {3, "[not fetched"}}},
        {"nul_bytes", "", 0, "", all},
        {"huge_top", "", 0, "", all},
        {"big_size", "", 0, "", all},
        // A server that does not offer pipelining refuses a TOP sent ahead.
        {"no_pipelining", "", 0, "", all},
        // With several TOPs out at once, a failure mid-window belongs to its
        // own message and never moves an answer onto another.
        {"pipe_err_top", "", 3, "1 of 3 messages could not be fetched",
         {{1, "Subject 1"}, {2, "[not fetched: -ERR message 2 is gone]"}, {3, "Subject 3"}}},
        {"pipe_drop_top", "", 3, "3 of 3 messages could not be fetched",
         {{1, "[not fetched: its answer could not be checked"}, {2, "[not fetched: -ERR Connection closed"},
          {3, "[not fetched: the connection was lost]"}}},
        // A lone "." line cuts message 1 inside its header: its row says so,
        // and the rest of it, where answer 2 must begin, ends the session.
        {"pipe_dot_top", "", 3, "3 of 3 messages could not be fetched",
         {{1, "[not fetched: -ERR The answer ended inside the message header"},
          {2, "[not fetched: -ERR The answers are out of step"}, {3, "[not fetched: the connection was lost]"}}},
        // Message 12 is not dot-stuffed and forges the answers to TOP 13..16
        // and to the check after them: no row of the session is kept, those
        // written before the forgery came to light included.
        {"forged_list", "", 3, "16 of 16 messages could not be fetched", untrusted},
        {"forged_list_sized", "", 3, "16 of 16 messages could not be fetched", untrusted},
        // Message 3 forges the answers to TOP 4..7, and the server closes
        // before the check after TOP 16: no forged row reaches the file.
        {"forged_close", "", 3, "16 of 16 messages could not be fetched", unchecked},
        // The server logs the session out right behind its answer to TOP 20,
        // where the check after it is due (with pipelining, or before the
        // check could go out): nothing was out of step, the rows the check
        // after TOP 16 proved stay, and the four after it say why they are
        // not fetched. Behind the last check every row stays. A check
        // answered for the wrong message leaves no row of the session, each
        // saying why, none empty.
        {"farewell_top", "", 3, "4 of 20 messages could not be fetched", ended},
        {"one_farewell_top", "", 3, "4 of 20 messages could not be fetched", ended},
        {"farewell_check", "", 0, "", twenty},
        {"wrong_check", "", 3, "20 of 20 messages could not be fetched", wrongCheck},
        // A server that trickles a byte every 2 seconds, within the silence
        // time-out, is given up all the same, and says why.
        {"trickle_top", "", 3, "3 of 3 messages could not be fetched",
         {{1, "[not fetched: its answer could not be checked"}, {2, "[not fetched: 426 Too slow"},
          {3, "[not fetched: the connection was lost]"}},
         3},
        // The pull asks for no ids (they go in no column, and it deletes
        // nothing): a UIDL answer that cannot be used is never read.
        {"uidl_dup", "", 0, "", all},
        {"uidl_unlisted", "", 0, "", all},
    };
    for (const Case& c : cases) {
        Pull p;
        // A short time-out keeps the stalls short.
        std::ofstream(p.folder + "pelliwox.cfg", std::ios::binary) << "Arial/9/0/NNNN|" << c.timeout;
        const std::string entry = "127.0.0.1/" + c.tls + server.port(c.mode) + " (" + c.mode + ")";
        const Outcome o = p.start(entry, "pull:" + entry, "u", "p");
        ASSERT_TRUE(o.ended) << c.mode << ": the program did not end by itself";
        EXPECT_EQ(o.status, c.status) << c.mode << "\n" << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << c.mode << ": " << o.err;
        EXPECT_EQ(o.rows.size(), c.subjects.size()) << c.mode;
        for (const auto& [no, subject] : c.subjects) {
            ASSERT_EQ(o.rows.count(no), 1u) << c.mode << " message " << no;
            ASSERT_EQ(o.rows.at(no).size(), 11u) << c.mode << " message " << no;
            EXPECT_EQ(o.rows.at(no)[3].rfind(subject, 0), 0u) << c.mode << " message " << no << ": " << o.rows.at(no)[3];
        }
        if (c.status != 0) {
            // The reason is in the error log too.
            std::ifstream log(p.folder + "devudariri_msgs.log", std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            EXPECT_NE(text.find(c.err), std::string::npos) << c.mode << ": the error log says " << text;
        }
        if (c.mode == "nul_bytes") {
            std::ifstream csv(p.folder + "Pelliwox.csv", std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text.find('\0'), std::string::npos) << "a NUL byte reached the CSV file";
            const std::string& first = o.rows.at(2)[7];
            EXPECT_EQ(first.substr(first.size() - 8), "Bodyline");
        }
        if (c.mode == "huge_top") {
            const std::string& first = o.rows.at(2)[7];
            EXPECT_LT(first.size(), 2u << 20);
            EXPECT_NE(first.find("[... cut: "), std::string::npos) << "a cut text says so";
        }
        // The row keeps the size LIST gave; a row whose size field is 32 bits
        // wide cannot (the row store is to widen it).
        if (c.mode == "big_size") { EXPECT_EQ(o.rows.at(2)[6], "5000000000") << "sizes are 64-bit"; }
    }
}

// More than a megabyte of header gives way to the first lines: the header
// is cut, never the lines the row shows, and the pull ends with status 0.
// The bodies are those Python's poplib and email packages read.
TEST(UnattendedPull, AHugeHeaderLeavesTheFirstLines) {
    HostileServer server;
    ASSERT_NE(server.port("big_header"), "0") << "the hostile server did not start";
    QProcess oracle;
    oracle.start("/usr/bin/python3", {PWX_SOURCE_DIR "/tests/mailbox/body_oracle.py",
                                      QString::fromStdString(server.port("big_header"))});
    ASSERT_TRUE(testsupport::EndsCleanly(oracle, 60000));
    const QJsonObject bodies = QJsonDocument::fromJson(oracle.readAllStandardOutput()).object();
    ASSERT_EQ(bodies.size(), 3) << oracle.readAllStandardError().toStdString();
    Pull p;
    const std::string entry = "127.0.0.1/" + server.port("big_header") + " (big header)";
    const Outcome o = p.start(entry, "pull:" + entry, "u", "p", Pull::none);
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.status, 0) << o.err;
    struct Shape {
        int no;
        const char* header;
    };
    for (const Shape& c : {Shape{1, "a 2 MB Subject"}, Shape{2, "a 2 MB X-Long line"}, Shape{3, "1,200 Received lines"}}) {
        ASSERT_EQ(o.rows.count(c.no), 1u) << c.header;
        ASSERT_EQ(o.rows.at(c.no).size(), 11u) << c.header;
        // The file's line breaks are line feeds; the row's text is trimmed.
        const QString body = bodies[QString::number(c.no)].toString().replace("\r\n", "\n").trimmed();
        ASSERT_FALSE(body.isEmpty()) << c.header;
        EXPECT_EQ(o.rows.at(c.no)[7], body.toStdString()) << c.header;
    }
    EXPECT_EQ(o.rows.at(1)[3].rfind("SSSS", 0), 0u) << "the subject is kept, cut to what a row holds";
}

// The real server refusing: a wrong password, and a certificate the
// program does not trust (no test CA in its folder).
TEST(UnattendedPull, RefusalsOfTheRealServer) {
    ASSERT_FALSE(fixtureFile("pop3.port").empty()) << "the Dovecot fixture did not start";
    struct Case {
        std::string entry;
        std::string pass;
        bool trustCa;
        std::string err;
    };
    const Case cases[] = {
        {"127.0.0.1/" + fixtureFile("pop3.port") + " (plain)", "wrong", true, "-ERR [AUTH] Authentication failed"},
        {"localhost/-" + fixtureFile("pop3s.port") + " (pop3s)", "secret 1", false, "SSL Handshake"},
    };
    for (const Case& c : cases) {
        Pull p;
        if (!c.trustCa) std::remove((p.folder + "pelliwoxca.pem").c_str());
        const Outcome o = p.start(c.entry, "pull:" + c.entry, "pwx1", c.pass);
        ASSERT_TRUE(o.ended) << c.entry;
        EXPECT_EQ(o.status, 2) << c.entry << "\n" << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << c.entry << ": " << o.err;
        EXPECT_TRUE(o.rows.empty());
        EXPECT_FALSE(std::ifstream(p.folder + "Pelliwox.csv").good()) << "no CSV file without a listing";
    }
}

// A CSV file that cannot be written ends the pull with status 4, the
// system's reason on standard error, and the file of the last run as it was,
// no other file left: a file size limit set by the shell that starts it
// (the program is not told to ignore SIGXFSZ), and a full disk.
TEST(UnattendedPull, ACsvFileThatCannotBeWrittenLeavesTheOldOne) {
    ASSERT_FALSE(fixtureFile("pop3.port").empty()) << "the Dovecot fixture did not start";
    const std::string entry = "127.0.0.1/" + fixtureFile("pop3.port") + " (plain)";
    {
        Pull p;
        std::ofstream(p.folder + "Pelliwox.csv", std::ios::binary) << "the last run's file\r\n";
        auto before = p.files();
        before.insert("kwpop3hosts.txt");
        QProcess proc;
        // 2 blocks of 512 bytes: the header and a few rows.
        p.launch(proc, entry, "pull:" + entry, "pwx1", "secret 1", Pull::none, "ulimit -f 2 && exec \"$@\"");
        const Outcome o = p.finish(proc);
        ASSERT_TRUE(o.ended) << "ended by a signal" << o.err;
        EXPECT_EQ(o.status, 4) << o.err;
        EXPECT_NE(o.err.find("could not be written"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
        EXPECT_EQ(p.read("Pelliwox.csv"), "the last run's file\r\n");
        auto after = p.files();
        after.erase("devudariri_msgs.log");
        EXPECT_EQ(after, before);
    }
    Pull p;
    const std::string disk = p.folder + "disk";
    // Room for the program and a little more, which a filler then takes.
    const auto room = std::filesystem::file_size(p.folder + "pelliwox") + (4u << 20);
    const testsupport::TSmallDisk small(disk, std::to_string(room));
    ASSERT_TRUE(small.Mounted()) << "a small disk of its own (tmpfs) needs root: " << small.Why();
    const std::string inner = disk + "/";
    const auto filesIn = [&inner] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(inner)) names.insert(e.path().filename().string());
        return names;
    };
    std::filesystem::copy(p.folder + "pelliwox", inner + "pelliwox");
    std::filesystem::copy(p.folder + "pelliwoxca.pem", inner + "pelliwoxca.pem");
    std::ofstream(inner + "Pelliwox.csv", std::ios::binary) << "the last run's file\r\n";
    std::ofstream(inner + "kwpop3hosts.txt", std::ios::binary) << entry << ",pwx1,secret 1,,\r\n";
    ::chmod((inner + "kwpop3hosts.txt").c_str(), 0600);
    std::ofstream(inner + "devudariri_msgs.log", std::ios::binary) << "";
    run("dd if=/dev/zero of=" + inner + "filler bs=64k 2>/dev/null");  // until the disk is full
    const auto before = filesIn();
    QProcess proc;
    proc.start(QString::fromStdString(inner + "pelliwox"), {QString::fromStdString("pull:" + entry)});
    ASSERT_TRUE(testsupport::WaitForEnd(proc, 120000).ended);
    const std::string err = proc.readAllStandardError().toStdString();
    EXPECT_EQ(proc.exitCode(), 4) << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    {
        std::ifstream csv(inner + "Pelliwox.csv", std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>()),
                  "the last run's file\r\n");
    }
    EXPECT_EQ(filesIn(), before);
}

// SIGTERM and SIGINT (cron's timeout, a shutdown, Ctrl+C) end a pull
// cleanly: status 5 and the reason, the last run's file as it was, no new
// file left. A pull killed outright (SIGKILL) leaves its new file beside
// the old one; the next pull removes it, and only it (a file of a process
// still running is kept). The server answers 39 of 60 messages and then
// nothing (the time-out is 60 seconds), so the kill comes mid-run.
TEST(UnattendedPull, AStoppedPullLeavesTheLastRunsFile) {
    HostileServer server;
    ASSERT_NE(server.port("pipe_stall_late"), "0") << "the hostile server did not start";
    const std::string entry = "127.0.0.1/" + server.port("pipe_stall_late") + " (late)";
    const std::string old = "the last run's file\r\n";
    for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        Pull p;
        std::ofstream(p.folder + "pelliwox.cfg", std::ios::binary) << "Arial/9/0/NNNN|60";
        std::ofstream(p.folder + "Pelliwox.csv", std::ios::binary) << old;
        std::ofstream(p.folder + "devudariri_msgs.log", std::ios::binary) << "";
        auto before = p.files();
        before.insert("kwpop3hosts.txt");
        QProcess proc;
        p.launch(proc, entry, "pull:" + entry, "u", "p", Pull::none);
        ASSERT_TRUE(server.waitForLine("stalled pipe_stall_late"));
        ASSERT_TRUE(p.waitForCsvBegun(proc));
        const pid_t pid = static_cast<pid_t>(proc.processId());
        ASSERT_EQ(::kill(pid, sig), 0);
        testsupport::WaitForEnd(proc, 60000);
        const std::string err = proc.readAllStandardError().toStdString();
        EXPECT_EQ(p.read("Pelliwox.csv"), old);
        if (sig != SIGKILL) {
            EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(proc.exitCode(), 5) << err;
            EXPECT_NE(err.find(std::string("stopped by SIG") + sigabbrev_np(sig)), std::string::npos) << err;
            EXPECT_NE(err.find("was left as it was"), std::string::npos) << err;
            EXPECT_NE(p.read("devudariri_msgs.log").find("stopped by SIG"), std::string::npos);
            EXPECT_EQ(p.files(), before);
            continue;
        }
        // Killed outright: its new file is left, named after its process.
        char hex[32];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(pid));
        const std::string left = std::string(".Pelliwox.csv.") + hex + "-1.tmp";
        auto expected = before;
        expected.insert(left);
        ASSERT_EQ(p.files(), expected);
        // One of a process still running (this test) stays.
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(::getpid()));
        const std::string running = std::string(".Pelliwox.csv.") + hex + "-7.tmp";
        std::ofstream(p.folder + running, std::ios::binary) << "being written";
        const std::string quick = "127.0.0.1/" + server.port("no_pipelining") + " (quick)";
        const Outcome o = p.start(quick, "pull:" + quick, "u", "p", Pull::none);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.rows.size(), 3u);
        EXPECT_NE(o.err.find("Removed " + p.folder + left), std::string::npos) << o.err;
        expected.erase(left);
        expected.insert(running);
        EXPECT_EQ(p.files(), expected);
    }
}

// A program folder that takes no new files, with an old CSV file the user
// may write: the new file is made elsewhere and takes the old one's place
// only once whole, so a pull stopped or killed outright mid-run leaves the
// old file whole, and one that ends writes the new file and says why it
// could not replace the old one in a single step. Run as another user when
// root, so that the folder's mode holds.
TEST(UnattendedPull, AFolderThatTakesNoNewFilesKeepsTheOldFileUntilTheNewOneIsWhole) {
    HostileServer server;
    ASSERT_NE(server.port("pipe_stall_late"), "0") << "the hostile server did not start";
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    const std::string old = "the last run's file\r\n";
    for (int sig : {SIGTERM, SIGKILL, 0}) {
        SCOPED_TRACE(sig ? sigabbrev_np(sig) : "not stopped");
        Pull p;
        const std::string mode = sig ? "pipe_stall_late" : "no_pipelining";
        const std::string entry = "127.0.0.1/" + server.port(mode) + " (" + mode + ")";
        std::ofstream(p.folder + "pelliwox.cfg", std::ios::binary) << "Arial/9/0/NNNN|60";
        std::ofstream(p.folder + "Pelliwox.csv", std::ios::binary) << old;
        std::ofstream(p.folder + "devudariri_msgs.log", std::ios::binary) << "";
        std::ofstream(p.folder + "kwpop3hosts.txt", std::ios::binary) << "";
        for (const char* f : {"Pelliwox.csv", "devudariri_msgs.log", "kwpop3hosts.txt"}) {
            ::chmod((p.folder + f).c_str(), 0600);
            if (root) { ASSERT_EQ(::chown((p.folder + f).c_str(), kNobody, kNobody), 0); }
        }
        for (const char* f : {"pelliwox.cfg", "pelliwoxca.pem", "codepageids.txt"}) ::chmod((p.folder + f).c_str(), 0644);
        ASSERT_EQ(::chmod(p.folder.c_str(), 0555), 0);
        const auto before = p.files();
        QProcess proc;
        p.launch(proc, entry, "pull:" + entry, "u", "p", Pull::none, {}, root ? kNobody : static_cast<uid_t>(-1));
        if (sig) {
            ASSERT_TRUE(server.waitForLine("stalled pipe_stall_late"));
            ASSERT_TRUE(p.waitForCsvBegun(proc));
            ASSERT_EQ(::kill(static_cast<pid_t>(proc.processId()), sig), 0);
        }
        const Outcome o = p.finish(proc);
        ::chmod(p.folder.c_str(), 0700);
        EXPECT_EQ(p.files(), before);
        if (sig) {
            EXPECT_EQ(p.read("Pelliwox.csv"), old);
            if (sig == SIGTERM) { EXPECT_EQ(o.status, 5) << o.err; }
            continue;
        }
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.rows.size(), 3u);
        EXPECT_NE(o.err.find("takes no new files"), std::string::npos) << o.err;
    }
}

namespace {

// A program folder that takes no new files, its files the user's: run as
// another user when root, so that the folder's mode holds.
constexpr uid_t kNobody = 65534;
void makeFolderTakeNoNewFiles(Pull& p, bool withCsv) {
    const bool root = ::geteuid() == 0;
    std::ofstream(p.folder + "pelliwox.cfg", std::ios::binary) << "Arial/9/0/NNNN|60";
    if (withCsv) std::ofstream(p.folder + "Pelliwox.csv", std::ios::binary) << "the last run's file\r\n";
    std::ofstream(p.folder + "devudariri_msgs.log", std::ios::binary) << "";
    std::ofstream(p.folder + "kwpop3hosts.txt", std::ios::binary) << "";
    for (const char* f : {"Pelliwox.csv", "devudariri_msgs.log", "kwpop3hosts.txt"}) {
        if (!withCsv && std::string(f) == "Pelliwox.csv") continue;
        ::chmod((p.folder + f).c_str(), 0600);
        if (root && ::chown((p.folder + f).c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown " << f;
    }
    for (const char* f : {"pelliwox.cfg", "pelliwoxca.pem", "codepageids.txt"}) ::chmod((p.folder + f).c_str(), 0644);
    ::chmod(p.folder.c_str(), 0555);
}

}  // namespace

// A folder that takes no new files and holds no CSV file yet: the pull
// cannot write one, ends with status 4, and says there was none before
// and none was written, not that a last run's file was left.
TEST(UnattendedPull, AFolderThatTakesNoNewFilesAndHasNoCsvSaysNoneWasWritten) {
    HostileServer server;
    ASSERT_NE(server.port("no_pipelining"), "0") << "the hostile server did not start";
    Pull p;
    makeFolderTakeNoNewFiles(p, false);
    const std::string entry = "127.0.0.1/" + server.port("no_pipelining") + " (quick)";
    QProcess proc;
    p.launch(proc, entry, "pull:" + entry, "u", "p", Pull::none, {},
             ::geteuid() == 0 ? kNobody : static_cast<uid_t>(-1));
    const Outcome o = p.finish(proc);
    ::chmod(p.folder.c_str(), 0700);
    EXPECT_EQ(o.status, 4) << o.err;
    EXPECT_NE(o.err.find("there was no CSV file " + p.folder + "Pelliwox.csv before, and none was written"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("was left as it was"), std::string::npos) << o.err;
    EXPECT_FALSE(std::ifstream(p.folder + "Pelliwox.csv").good());
}

// SIGTERM while the new file of 64 MB is being copied over the old one in
// a folder that takes no new files: the pull waits for the copy and says
// what is on disk, the new file whole. The pull is stopped (SIGSTOP) as the
// old file is first written, the TERM sent and the pull let go on; a stop
// that came too late to fall inside the copy, or a pull that ended before
// the TERM was taken, is tried again.
TEST(UnattendedPull, ATermDuringTheLastCopySaysTheNewFileStands) {
    HostileServer server;
    ASSERT_NE(server.port("big_rows"), "0") << "the hostile server did not start";
    const std::string entry = "127.0.0.1/" + server.port("big_rows") + " (big rows)";
    bool seen = false;
    for (int attempt = 0; attempt < 6 && !seen; ++attempt) {
        Pull p;
        makeFolderTakeNoNewFiles(p, true);
        const std::string csv = p.folder + "Pelliwox.csv";
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, csv.c_str(), IN_MODIFY), 0);
        QProcess proc;
        p.launch(proc, entry, "pull:" + entry, "u", "p", Pull::none, {},
                 ::geteuid() == 0 ? kNobody : static_cast<uid_t>(-1));
        ASSERT_TRUE(proc.waitForStarted());
        const pid_t pid = static_cast<pid_t>(proc.processId());
        pollfd w{watch, POLLIN, 0};
        const bool modified = ::poll(&w, 1, 120000) == 1;
        off_t atStop = -1;
        if (modified) {
            ::kill(pid, SIGSTOP);
            struct stat st {};
            if (::stat(csv.c_str(), &st) == 0) atStop = st.st_size;
            ::kill(pid, SIGTERM);
            ::kill(pid, SIGCONT);
        }
        ::close(watch);
        const Outcome o = p.finish(proc);
        ::chmod(p.folder.c_str(), 0700);
        ASSERT_TRUE(modified) << "the old file was never written: " << o.err;
        const std::string now = p.read("Pelliwox.csv");
        ASSERT_EQ(now.rfind("MessageNo,From,To,Subject,", 0), 0u) << "the new file does not stand: " << now.substr(0, 80);
        if (o.status != 5 || atStop < 0 || static_cast<size_t>(atStop) >= now.size()) continue;
        seen = true;
        EXPECT_NE(o.err.find("stopped by SIGTERM"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("the new CSV file " + csv + " had been written whole"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("was left as it was"), std::string::npos) << o.err;
    }
    EXPECT_TRUE(seen) << "the TERM never fell inside the copy";
}

// The pull is a command-line run: the program that runs it loads no
// windowing, widget or web library, so no windowing platform can start.
TEST(UnattendedPull, LoadsNoWindowingLibrary) {
    QProcess ldd;
    ldd.start("ldd", {PWX_PROGRAM});
    ASSERT_TRUE(testsupport::EndsCleanly(ldd));
    const std::string libs = ldd.readAllStandardOutput().toStdString();
    ASSERT_NE(libs.find("libQt6Core"), std::string::npos) << libs;
    for (const char* gui : {"libQt6Gui", "libQt6Widgets", "libQt6WebEngine", "libX11", "libxcb", "libGL"})
        EXPECT_EQ(libs.find(gui), std::string::npos) << gui << " is loaded:\n" << libs;
}

// A hosts file written by hand that others may read (it holds passwords) is
// made the user's alone by the pull, which says so; one already private is
// left without a word.
TEST(UnattendedPull, AHostsFileOthersMayReadIsMadePrivate) {
    for (mode_t mode : {0644, 0640, 0600}) {
        SCOPED_TRACE(mode);
        Pull p;
        p.hostsMode = mode;
        const Outcome o = p.start("127.0.0.1/1", "pull:no-such-entry", "u", "p", Pull::none);
        ASSERT_TRUE(o.ended);
        EXPECT_EQ(o.status, 1);
        struct stat st {};
        ASSERT_EQ(::stat((p.folder + "kwpop3hosts.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(o.err.find("it is now readable by you alone (0600)") != std::string::npos, mode != 0600) << o.err;
    }
}

TEST(UnattendedPull, AnUnknownEntryIsAUsageError) {
    Pull p;
    const Outcome o = p.start("127.0.0.1/1", "pull:no-such-entry", "u", "p");
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("no host entry \"no-such-entry\""), std::string::npos) << o.err;
    EXPECT_FALSE(std::ifstream(p.folder + "Pelliwox.csv").good());
}
