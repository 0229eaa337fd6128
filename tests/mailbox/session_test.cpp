#include <gtest/gtest.h>

#include <QObject>
#include <functional>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "helpers/kwutil.h"
#include "mailbox/mboxsession.h"
#include "platform/ui/prompter.h"
#include "platform/win/pump.h"
#include "tests/mailbox/hostile_server.h"
#include "tests/support/fixture_state.h"
#include "tests/support/temp_dir.h"

// The mailbox session without any window, against the scripted hostile
// server and the private Dovecot of the mail tests.
using namespace mailbox;
using namespace testsupport;

namespace {

struct Folder {
    TTempDir dir{"pwx-session"};
    std::string path = dir.Folder();
    Folder() {
        // The program folder holds the character-set table the program ships.
        run("cp " PWX_SOURCE_DIR "/data/codepageids.txt " + path);
        helpers::homedir = path;
    }
};

struct Session {
    Folder folder;
    ui::TScriptedPrompter prompts;  // nothing may wait for a person
    TMailboxSession s{folder.path};
    TRunReport report;
    explicit Session(const std::string& entry, const std::string& user = "u", const std::string& pass = "p") {
        s.Account = {entry, user, pass};
        s.Client().Timeout = 1;
    }
    void retrieve() { s.Retrieve(TRetrieveOptions(), report); }
    std::string text(int r, TRowText f) const { return std::string(s.Rows().Text(r, f)); }
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

// A TOP answer carries nothing that names its message. Whatever a server
// does to the order of its answers (one sent twice, one forged behind a
// lone "." line, one missing, one unasked), no row may show another
// message's text: every row kept holds its own message, checked by a LIST
// that must name the message of the TOP before it, and every answer that
// was not checked is marked as not fetched. Pipelined and one at a time.
TEST(MailboxSession, OutOfStepAnswersNeverLandOnAnotherRow) {
    HostileServer server;
    ASSERT_NE(server.port("pipe_twice"), "0") << "the hostile server did not start";
    struct Case {
        const char* mode;
        bool outOfStep;  // seen as such (a missing answer one at a time is a time-out)
        int kept;        // rows kept as fetched
    };
    // Message 20 goes wrong. Once answers are seen out of step, no row of
    // the session is kept: a check that passed may have been forged too. A
    // time-out keeps the answers up to the check after TOP 16.
    const Case cases[] = {{"pipe_twice", true, 0},   {"one_twice", true, 0},     {"pipe_forged", true, 0},
                          {"one_forged", true, 0},   {"pipe_missing", true, 0},  {"one_missing", false, 16},
                          {"one_unasked", true, 0}};
    // Rows filled as the answers end, and on a thread of their own.
    for (const bool background : {false, true}) {
        for (const Case& c : cases) {
            Session t("127.0.0.1/" + server.port(c.mode) + " (" + c.mode + ")");
            t.s.FillInBackground = background;
            t.retrieve();
            ASSERT_TRUE(t.report.listed) << c.mode << ": " << t.report.failure;
            ASSERT_EQ(t.s.RowCount(), 60) << c.mode;
            int kept = 0;
            for (int r = 0; r < t.s.RowCount(); ++r) {
                const TMsgRow& row = t.s.Rows().Row(r);
                const std::string no = std::to_string(row.MessageNo);
                EXPECT_EQ(row.MessageNo, r + 1) << c.mode;
                EXPECT_FALSE(contains(t.text(r, rtSubject), "Forged") || contains(t.text(r, rtFrom), "Mallory"))
                    << c.mode << ": row " << no << " shows the forged answer";
                if (row.NotFetched) {
                    EXPECT_EQ(t.text(r, rtSubject).rfind("[not fetched: ", 0), 0u) << c.mode << " row " << no;
                    EXPECT_EQ(t.text(r, rtFrom), "") << c.mode << " row " << no;
                    continue;
                }
                ++kept;
                EXPECT_EQ(t.text(r, rtSubject), "Subject " + no) << c.mode << ": row " << no << " holds another message";
                EXPECT_EQ(t.text(r, rtFrom), "Sender " + no + " <s" + no + "@example.org>") << c.mode;
            }
            EXPECT_EQ(kept, c.kept) << c.mode;
            EXPECT_EQ(t.report.notFetched, 60 - c.kept) << c.mode;
            EXPECT_EQ(t.report.outOfStep, c.outOfStep) << c.mode;
            EXPECT_TRUE(t.prompts.prompts.empty()) << c.mode;
        }
    }
}

namespace {

// The ids a shared-mailbox mode of the hostile server holds, in order.
std::vector<std::string> held(const HostileServer& server, const std::string& mode) {
    const std::string line = server.control(mode, "XIDS");
    std::vector<std::string> ids;
    if (line.rfind("+OK", 0) != 0) return {"no answer: " + line};
    for (size_t at = 4; at < line.size();) {
        const size_t end = std::min(line.find(' ', at), line.size());
        ids.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return ids;
}

std::string notice(int n) {
    char id[40];
    std::snprintf(id, sizeof id, "<notice-%03d@example.org>", n);
    return id;
}

bool told(const ui::TScriptedPrompter& prompts, const std::string& part) {
    for (const ui::TPrompt& p : prompts.prompts)
        if (contains(p.text, part)) return true;
    return false;
}

}  // namespace

// A server without UIDL holds 30 notices of one size, from one sender at one
// date. Message 5 is marked, the session drops, and before the next one
// message 1 goes and a notice of the same size arrives: count and sizes
// are as they were, and number 5 now names the old message 6. Deletion
// proves each mark by the message's header first; a mark it cannot prove is
// dropped and named. With the mailbox unchanged, message 5 is deleted.
TEST(MailboxSession, AMarkIsProvedBeforeDeletionInALaterSession) {
    for (const bool changed : {false, true}) {
        HostileServer server;  // a mailbox of 30 again
        ASSERT_NE(server.port("same_size"), "0") << "the hostile server did not start";
        const std::vector<std::string> before = held(server, "same_size");
        ASSERT_EQ(before.size(), 30u) << before[0];
        Session t("127.0.0.1/" + server.port("same_size"));
        t.retrieve();
        ASSERT_TRUE(t.report.listed) << t.report.failure;
        ASSERT_EQ(t.s.RowCount(), 30);
        EXPECT_EQ(t.report.notFetched, 0);
        for (int r = 0; r < t.s.RowCount(); ++r)
            if (t.s.Rows().Row(r).MessageNo == 5) t.s.Rows().Row(r).DeleteMark = true;
        t.s.Client().Abort();  // the server logged the idle session out
        std::vector<std::string> want = before;
        if (changed) {
            server.control("same_size", "XDROP 1");  // another client
            server.control("same_size", "XADD");     // a new arrival of the same size
            want.erase(want.begin());
            want.push_back(held(server, "same_size").back());
            ASSERT_EQ(held(server, "same_size"), want);
        }
        t.prompts.prompts.clear();
        t.s.EraseMarkedAndQuit();
        const std::vector<std::string> now = held(server, "same_size");
        if (!changed) {
            want.erase(want.begin() + 4);
            EXPECT_EQ(now, want) << "message 5 alone was to go";
            EXPECT_TRUE(t.prompts.prompts.empty());
            continue;
        }
        // The old message 6 is never deleted; message 5 is deleted, or its
        // mark dropped and the user told which.
        const bool fiveKept = std::find(now.begin(), now.end(), notice(5)) != now.end();
        if (fiveKept) {
            EXPECT_EQ(now, want);
            EXPECT_TRUE(told(t.prompts, "Message 5 ")) << "the dropped mark was not named";
        } else {
            std::erase(want, notice(5));
            EXPECT_EQ(now, want);
        }
        EXPECT_NE(std::find(now.begin(), now.end(), notice(6)), now.end()) << "the old message 6 was deleted";
    }
}

// Forged answers behind a lone "." line in a message's body, from a server
// that offers PIPELINING and does not dot-stuff. Message 12's body holds
// four short TOP answers and an answer to the check after TOP 16, so the
// batch's own check passes: the forged check of the wrong size is caught
// where it comes, the one of the right size by the count asked for after
// the batch, and every row of the session is marked not fetched as out of
// step. Message 3's body forges the answers to TOP 4..7, the last one ended
// by the server's own end line, and the session ends before the check that
// covers them: the server closes (forged_close), or goes on with the real
// message 4, read where TOP 8 is answered, whose 17 MB line ends the
// session (forged_long); nothing showed the answers out of step, and every
// row answered since the last check is marked not fetched. Either way no
// row shows a forged header and a mark deletes nothing. Rows filled as the
// answers end, and on a thread of their own.
TEST(MailboxSession, AForgedCheckLeavesNoRowOfTheSessionTrusted) {
    HostileServer server;
    ASSERT_NE(server.port("forged_list"), "0") << "the hostile server did not start";
    const struct {
        const char* mode;
        bool outOfStep;
        int marked;         // the message number marked
        const char* first;  // the reason of rows 1..7
    } cases[] = {
        {"forged_list", true, 14, "[not fetched: the server's answers were out of step"},
        {"forged_list_sized", true, 14, "[not fetched: the server's answers were out of step"},
        {"forged_close", false, 5, "[not fetched: its answer could not be checked to be its own ("},
        {"forged_long", false, 5, "[not fetched: its answer could not be checked to be its own ("},
    };
    for (const bool background : {false, true}) {
        for (const auto& c : cases) {
            const std::vector<std::string> before = held(server, c.mode);
            ASSERT_EQ(before.size(), 16u) << before[0];
            Session t("127.0.0.1/" + server.port(c.mode));
            t.s.FillInBackground = background;
            t.retrieve();
            ASSERT_TRUE(t.report.listed) << c.mode << ": " << t.report.failure;
            ASSERT_EQ(t.s.RowCount(), 16) << c.mode;
            EXPECT_EQ(t.report.outOfStep, c.outOfStep) << c.mode;
            EXPECT_EQ(t.report.notFetched, 16) << c.mode;
            for (int r = 0; r < t.s.RowCount(); ++r) {
                const std::string subject = t.text(r, rtSubject);
                EXPECT_TRUE(t.s.Rows().Row(r).NotFetched) << c.mode << " row " << r + 1 << ": " << subject;
                EXPECT_FALSE(contains(subject, "FORGED") || contains(t.text(r, rtFrom), "Bank"))
                    << c.mode << ": row " << r + 1 << " shows the forged answer";
                if (r < 7) {
                    EXPECT_EQ(subject.rfind(c.first, 0), 0u) << c.mode << " row " << r + 1 << ": " << subject;
                }
            }
            t.s.Rows().Row(c.marked - 1).DeleteMark = true;
            t.s.EraseMarkedAndQuit();
            EXPECT_EQ(held(server, c.mode), before) << c.mode << ": a message was deleted";
            EXPECT_TRUE(told(t.prompts, "Message " + std::to_string(c.marked) + " "))
                << c.mode << ": the refused mark was not named";
        }
    }
}

// A line nobody asked for comes after the batch and its checks have passed:
// that session's rows are trusted no more. Before a marked row is deleted,
// its rows are marked not fetched, the mark is dropped and the user told.
TEST(MailboxSession, AnAnswerOutOfStepAfterTheBatchLeavesItsRowsUntrusted) {
    HostileServer server;
    ASSERT_NE(server.port("late_unasked"), "0") << "the hostile server did not start";
    const std::vector<std::string> before = held(server, "late_unasked");
    ASSERT_EQ(before.size(), 3u) << before[0];
    Session t("127.0.0.1/" + server.port("late_unasked"));
    t.s.Client().Timeout = 15;
    t.retrieve();
    ASSERT_TRUE(t.report.listed) << t.report.failure;
    ASSERT_EQ(t.s.RowCount(), 3);
    EXPECT_EQ(t.report.notFetched, 0);
    EXPECT_FALSE(t.report.outOfStep);
    t.s.Rows().Row(1).DeleteMark = true;
    // The line ends the session when it comes.
    for (int i = 0; i < 3000 && t.s.Client().Connected(); ++i) helpers::waitpump(10);
    ASSERT_FALSE(t.s.Client().Connected()) << "the line nobody asked for never came";
    t.s.EraseMarkedAndQuit();
    EXPECT_EQ(held(server, "late_unasked"), before) << "a message was deleted";
    EXPECT_TRUE(told(t.prompts, "out of step")) << "the user was not told";
}

// Without unique ids the proof of a mark in a later session is the whole
// header and the first lines the row was made from, read again with TOP n
// 40. Thirty daily reports without Message-ID, of one size, one sender and
// one date, told apart by their Subjects: with report 01 gone meanwhile,
// number 5 names report 06, whose header differs, and report 05's mark is
// refused and named. Two reports alike to the byte in header and size are
// told apart by their first lines: the one marked goes. With the mailbox
// unchanged, report 05 alone goes.
TEST(MailboxSession, TheHeaderProofTellsMessagesWithoutIdsApart) {
    struct Case {
        const char* name;
        bool firstGone;                 // another client removed report 01 between the sessions
        int marked;                     // the message number marked
        std::string gone;               // the report deleted; empty: none
        std::string why;                // part of the refusal; empty: none
    };
    const Case cases[] = {
        {"unchanged", false, 5, "Daily_report_05", ""},
        {"shifted by one", true, 5, "", "another header or other first lines than those the row was made from"},
        {"alike in header and size", false, 29, "Daily_report_dup/29", ""},
    };
    for (const Case& c : cases) {
        HostileServer server;  // the thirty reports again
        ASSERT_NE(server.port("same_noid"), "0") << "the hostile server did not start";
        std::vector<std::string> want = held(server, "same_noid");
        ASSERT_EQ(want.size(), 30u) << want[0];
        Session t("127.0.0.1/" + server.port("same_noid"));
        t.retrieve();
        ASSERT_TRUE(t.report.listed) << c.name << ": " << t.report.failure;
        ASSERT_EQ(t.s.RowCount(), 30) << c.name;
        EXPECT_EQ(t.report.notFetched, 0) << c.name;
        t.s.Rows().Row(c.marked - 1).DeleteMark = true;
        t.s.Client().Abort();  // the server logged the idle session out
        if (c.firstGone) {
            server.control("same_noid", "XDROP 1");
            want.erase(want.begin());
        }
        t.prompts.prompts.clear();
        t.s.EraseMarkedAndQuit();
        std::erase(want, c.gone);
        EXPECT_EQ(held(server, "same_noid"), want) << c.name;
        if (!c.why.empty()) {
            EXPECT_TRUE(told(t.prompts, "Message " + std::to_string(c.marked) + " ")) << c.name;
            EXPECT_TRUE(told(t.prompts, c.why)) << c.name;
        } else {
            EXPECT_TRUE(t.prompts.prompts.empty()) << c.name << ": " << t.prompts.prompts[0].text;
        }
    }
}

// A server that ends the session right behind a batch's last answers: its
// farewell ("-ERR Disconnected for inactivity." and the close) where the
// check after TOP 20 is due, before a client without pipelining can send
// that check, or behind the check before the count after the batch. None
// of it is an answer out of step: the rows the check after TOP 16 proved
// stay, the rows after the last check that passed are not fetched and say
// the session ended before their check; after the last check, every row
// stays. A check answered for the wrong message is out of step, and no row
// of the session is kept. Rows written out as they become final (as the
// pull writes its file, their texts then let go) and written again when
// final rows change: no row is ever written without its text or reason.
TEST(MailboxSession, AFarewellBehindTheBatchIsNoAnswerOutOfStep) {
    HostileServer server;
    ASSERT_NE(server.port("farewell_top"), "0") << "the hostile server did not start";
    const struct {
        const char* mode;
        bool outOfStep;
        int fetched;        // rows 1..fetched show their messages
        const char* after;  // the start of the later rows' Subject
    } cases[] = {
        {"farewell_top", false, 16, "[not fetched: the server ended the session (\"-ERR Disconnected for inactivity.\") before"},
        {"one_farewell_top", false, 16, "[not fetched: the server ended the session (\"-ERR Disconnected for inactivity.\") before"},
        {"farewell_check", false, 20, ""},
        {"wrong_check", true, 0, "[not fetched: the server's answers were out of step"},
    };
    for (const bool background : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.mode) + (background ? ", rows filled on a thread" : ""));
            Session t("127.0.0.1/" + server.port(c.mode));
            t.s.Client().Timeout = 15;  // no silence is meant
            t.s.FillInBackground = background;
            std::vector<std::string> written;
            auto write = [&](int upTo) {
                for (int r = static_cast<int>(written.size()); r < upTo; ++r) written.push_back(t.text(r, rtSubject));
                t.s.Rows().DropTexts(0, upTo);
            };
            t.s.OnRowsFinal = write;
            TRetrieveOptions options;
            options.ListIds = false;
            t.s.Retrieve(options, t.report);
            t.s.OnRowsFinal = nullptr;
            ASSERT_TRUE(t.report.listed) << t.report.failure;
            if (t.report.finalRowsChanged) written.clear();
            write(t.s.RowCount());
            ASSERT_EQ(written.size(), 20u);
            EXPECT_EQ(t.report.outOfStep, c.outOfStep);
            EXPECT_EQ(t.report.notFetched, 20 - c.fetched);
            for (int n = 1; n <= 20; ++n) {
                const std::string& subject = written[static_cast<size_t>(n - 1)];
                if (n <= c.fetched) {
                    EXPECT_EQ(subject, "Subject " + std::to_string(n)) << "row " << n;
                } else {
                    EXPECT_EQ(subject.rfind(c.after, 0), 0u) << "row " << n << ": " << subject;
                }
            }
            if (!c.outOfStep) {
                EXPECT_TRUE(contains(t.s.ConnectionText(), "the server ended the idle session")) << t.s.ConnectionText();
            }
        }
    }
}

// A server that logs an idle session out ("-ERR" and the close, no command
// waiting) has ended the session and done nothing else: the rows and their
// marks stay, nothing is said but that the server ended the idle session,
// and the mark is proved at the next login and applied. Beside it, a lone
// "-ERR" the server does not close after is still an answer out of step:
// the DELE behind it never goes out.
TEST(MailboxSession, AnIdleLogoutLeavesTheRowsAndTheirMarks) {
    HostileServer server;
    ASSERT_NE(server.port("idle_farewell"), "0") << "the hostile server did not start";
    for (const char* mode : {"idle_farewell", "late_err"}) {
        const bool farewell = std::string(mode) == "idle_farewell";
        std::vector<std::string> want = held(server, mode);
        ASSERT_EQ(want.size(), 3u) << want[0];
        Session t("127.0.0.1/" + server.port(mode));
        std::vector<std::string> shown;
        t.s.OnDisplay = [&](const std::string& m) { shown.push_back(m); };
        t.retrieve();
        ASSERT_TRUE(t.report.listed) << mode << ": " << t.report.failure;
        ASSERT_EQ(t.s.RowCount(), 3) << mode;
        EXPECT_EQ(t.report.notFetched, 0) << mode;
        t.s.Rows().Row(1).DeleteMark = true;
        const std::string line = farewell ? "< -ERR Disconnected for inactivity." : "< -ERR nobody asked for this";
        ASSERT_TRUE(win::PumpUntil([&] {
            return std::find(shown.begin(), shown.end(), line) != shown.end() && (!farewell || !t.s.Client().Connected());
        }, 60000)) << mode << ": the server's line never came";
        if (!farewell) {
            t.s.EraseMarkedAndQuit();
            EXPECT_EQ(held(server, mode), want) << mode << ": a DELE went out behind the line";
            continue;
        }
        EXPECT_FALSE(t.s.Client().AnswersOutOfStep());
        EXPECT_FALSE(t.s.DistrustAfterOutOfStep());
        EXPECT_TRUE(t.prompts.prompts.empty()) << t.prompts.prompts[0].text;
        EXPECT_EQ(t.s.ConnectionText(),
                  "Disconnected: the server ended the idle session (-ERR Disconnected for inactivity.)");
        for (int r = 0; r < 3; ++r) {
            const std::string no = std::to_string(r + 1);
            EXPECT_EQ(t.text(r, rtSubject), "Subject " + no);
            EXPECT_EQ(t.text(r, rtFrom), "Sender " + no + " <s" + no + "@example.org>");
            EXPECT_EQ(t.s.Rows().Row(r).DeleteMark, r == 1) << "row " << no;
        }
        t.s.EraseMarkedAndQuit();
        std::erase(want, "Subject_2");
        EXPECT_EQ(held(server, mode), want) << "message 2 alone was to go";
        EXPECT_TRUE(t.prompts.prompts.empty()) << t.prompts.prompts[0].text;
    }
}

// Dovecot logging the session out (doveadm kick, as its idle time-out
// does) is no attack either: rows, texts and marks stay, nothing is said
// but the status, and a later login finds the rows still valid. Only this
// test's own connection is kicked, by the local address it comes from.
TEST(MailboxSession, DovecotLoggingAnIdleSessionOutIsNoAttack) {
    ASSERT_FALSE(fixtureFile("pop3.port").empty()) << "the Dovecot fixture did not start";
    Session t("127.0.0.1/" + fixtureFile("pop3.port") + " (plain)", "pwx1", "secret 1");
    t.s.Client().Timeout = 15;
    t.s.Client().LocalAddr = "127.0.0.74";
    t.retrieve();
    ASSERT_TRUE(t.report.listed) << t.report.failure;
    ASSERT_GT(t.s.RowCount(), 1);
    EXPECT_EQ(t.report.notFetched, 0);
    std::vector<std::string> subjects, froms;
    for (int r = 0; r < t.s.RowCount(); ++r) {
        subjects.push_back(t.text(r, rtSubject));
        froms.push_back(t.text(r, rtFrom));
    }
    t.s.Rows().Row(0).DeleteMark = true;
    ASSERT_EQ(run("doveadm -c " + stateDir() + "/dovecot.conf kick 127.0.0.74 >/dev/null"), 0);
    ASSERT_TRUE(win::PumpUntil([&] { return !t.s.Client().Connected(); }, 60000)) << "the kick never came";
    EXPECT_FALSE(t.s.Client().AnswersOutOfStep());
    EXPECT_FALSE(t.s.DistrustAfterOutOfStep());
    EXPECT_TRUE(t.prompts.prompts.empty()) << t.prompts.prompts[0].text;
    EXPECT_EQ(t.s.ConnectionText().rfind("Disconnected: the server ended the idle session (-ERR ", 0), 0u)
        << t.s.ConnectionText();
    for (int r = 0; r < t.s.RowCount(); ++r) {
        EXPECT_EQ(t.text(r, rtSubject), subjects[static_cast<size_t>(r)]) << r;
        EXPECT_EQ(t.text(r, rtFrom), froms[static_cast<size_t>(r)]) << r;
    }
    EXPECT_TRUE(t.s.Rows().Row(0).DeleteMark) << "the mark went";
    ASSERT_TRUE(t.s.Connect()) << t.s.Failure();
    EXPECT_EQ(t.s.RowsStillValid(), rcSame) << t.s.Failure();
    t.s.Rows().Row(0).DeleteMark = false;
    EXPECT_TRUE(t.s.Command("QUIT"));
}

// A RETR answer cut short by a lone "." line (a server that does not
// dot-stuff; the rest and a forged answer come before the next one) is a
// failed fetch that puts the answers out of step. Messages fetched whole
// and marked as the remove run marks them, over a new login when the
// connection has gone: no mark made from an answer of that session or a
// later one is applied, and the person is told. Whether the session out of
// step filled the rows itself or came after them.
TEST(MailboxSession, MarksFromAnswersOfASessionOutOfStepAreDropped) {
    struct Case {
        const char* name;
        bool laterSession;        // the rows were filled by an earlier session
        std::vector<int> fetched;  // the messages fetched whole, in turn
        std::string told;
    };
    const Case cases[] = {
        {"the session that filled the rows", false, {2, 3, 4}, "marked as not fetched"},
        {"a session after the one that filled them", true, {2, 4}, "Message 4 "},
    };
    for (const Case& c : cases) {
        HostileServer server;
        ASSERT_NE(server.port("retr_cut"), "0") << "the hostile server did not start";
        const std::vector<std::string> before = held(server, "retr_cut");
        ASSERT_EQ(before.size(), 6u) << before[0];
        Session t("127.0.0.1/" + server.port("retr_cut"));
        t.retrieve();
        ASSERT_TRUE(t.report.listed) << c.name << ": " << t.report.failure;
        ASSERT_EQ(t.s.RowCount(), 6) << c.name;
        ASSERT_EQ(t.report.notFetched, 0) << c.name;
        if (c.laterSession) t.s.Client().Abort();
        bool cutFailed = false;
        for (int n : c.fetched) {
            if (!t.s.Client().Connected()) {
                ASSERT_TRUE(t.s.Connect()) << c.name << ": " << t.s.Failure();
                ASSERT_EQ(t.s.RowsStillValid(), rcSame) << c.name << ": " << t.s.Failure();
            }
            const bool ok = t.s.Command("RETR " + std::to_string(n));
            if (n == 2) cutFailed = !ok;
            if (!ok) continue;
            TMsgRow& row = t.s.Rows().Row(n - 1);
            row.WhiteHit = row.DeleteMark = true;
        }
        EXPECT_TRUE(cutFailed) << c.name << ": RETR 2 ended at the lone \".\" and counted as fetched";
        t.s.EraseMarkedAndQuit();
        EXPECT_EQ(held(server, "retr_cut"), before) << c.name << ": a message was deleted";
        EXPECT_TRUE(told(t.prompts, "out of step")) << c.name;
        EXPECT_TRUE(told(t.prompts, c.told)) << c.name;
    }
}

// A row not fetched says why in its Subject, which the refusal of a mark
// on it shows: a reason too long for a row is cut between two words and
// says it goes on, never in the middle of one.
TEST(MailboxSession, ALongReasonIsCutBetweenWords) {
    HostileServer server;
    ASSERT_NE(server.port("long_err"), "0") << "the hostile server did not start";
    Session t("127.0.0.1/" + server.port("long_err"));
    t.retrieve();
    ASSERT_TRUE(t.report.listed) << t.report.failure;
    ASSERT_EQ(t.s.RowCount(), 3);
    std::string full = "-ERR";
    for (int k = 0; k < 45; ++k) full += (k < 10 ? " reason0" : " reason") + std::to_string(k);
    const std::string subject = t.text(1, rtSubject);
    ASSERT_TRUE(t.s.Rows().Row(1).NotFetched) << subject;
    const std::string head = "[not fetched: ", tail = " ...]";
    ASSERT_EQ(subject.rfind(head, 0), 0u) << subject;
    ASSERT_GE(subject.size(), head.size() + tail.size());
    EXPECT_EQ(subject.substr(subject.size() - tail.size()), tail) << subject;
    const std::string kept = subject.substr(head.size(), subject.size() - head.size() - tail.size());
    EXPECT_EQ(full.rfind(kept, 0), 0u) << kept;
    EXPECT_EQ(full[kept.size()], ' ') << "cut inside a word: " << kept;
    EXPECT_GT(kept.size(), 100u);
}

// UIDL is optional for the listing: an answer that repeats an id, names a
// message LIST did not list or has a line without an id costs no row, and
// the run says why the ids are not used.
TEST(MailboxSession, AnUnusableUidlAnswerCostsNoRow) {
    HostileServer server;
    ASSERT_NE(server.port("uidl_dup"), "0") << "the hostile server did not start";
    for (const char* mode : {"uidl_dup", "uidl_unlisted", "uidl_noid"}) {
        Session t("127.0.0.1/" + server.port(mode));
        t.retrieve();
        ASSERT_TRUE(t.report.listed) << mode << ": " << t.report.failure;
        ASSERT_EQ(t.s.RowCount(), 3) << mode;
        EXPECT_EQ(t.report.notFetched, 0) << mode;
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(t.text(r, rtSubject), "Subject " + std::to_string(r + 1)) << mode;
            EXPECT_EQ(t.text(r, rtUidl), "") << mode << ": an id of an unusable answer was kept";
        }
        ASSERT_EQ(t.report.notes.size(), 1u) << mode;
        EXPECT_TRUE(contains(t.report.notes[0], "UIDL answer cannot be used")) << t.report.notes[0];
        EXPECT_TRUE(t.s.Client().Connected()) << mode;
    }
}

// A server that answers faster than the rows are filled never keeps the
// event loop from turning: the socket is read once per turn, so a window
// over the session answers clicks, timers and painting throughout the
// batch. A posted event that posts itself again notes how many answers
// came between two turns.
TEST(MailboxSession, AFloodOfAnswersLeavesTheEventLoopTurning) {
    HostileServer server;
    ASSERT_NE(server.port("pipe_flood"), "0") << "the hostile server did not start";
    Session t("127.0.0.1/" + server.port("pipe_flood") + " (pipe_flood)");
    t.s.Client().Timeout = 30;
    int answers = 0, counted = 0, most = 0;
    bool running = true;
    t.s.OnDisplay = [&](const std::string& line) { answers += line.rfind("< +OK", 0) == 0 ? 1 : 0; };
    QObject context;
    std::function<void()> turn = [&] {
        most = std::max(most, answers - counted);
        counted = answers;
        if (running) QMetaObject::invokeMethod(&context, turn, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(&context, turn, Qt::QueuedConnection);
    t.retrieve();
    running = false;
    ASSERT_TRUE(t.report.listed) << t.report.failure;
    ASSERT_EQ(t.s.RowCount(), 3000);
    EXPECT_EQ(t.report.notFetched, 0);
    EXPECT_FALSE(t.report.outOfStep);
    for (int r : {0, 1499, 2999})
        EXPECT_EQ(t.text(r, rtSubject), "Subject " + std::to_string(r + 1)) << r;
    // A read takes at most 64 KB: about 20 answers of 3 KB and their checks.
    EXPECT_LE(most, 64) << "answers handled without the event loop turning";
}

// Against Dovecot, pipelined with the checks: every row as Python's poplib
// and email packages read the mailbox, the rows still valid in a later
// session by their ids, and a time-out that says whose it is.
TEST(MailboxSession, DovecotPipelinedWithChecks) {
    ASSERT_FALSE(fixtureFile("pop3.port").empty()) << "the Dovecot fixture did not start";
    const std::string port = fixtureFile("pop3.port");
    Session t("127.0.0.1/" + port + " (plain)", "pwx1", "secret 1");
    t.s.Client().Timeout = 15;
    t.s.CheckEvery = 3;  // many checks over a small mailbox
    std::vector<std::string> sent;
    t.s.OnDisplay = [&](const std::string& m) {
        if (m.rfind("> TOP ", 0) == 0 || m.rfind("> LIST ", 0) == 0) sent.push_back(m.substr(2));
    };
    t.retrieve();
    ASSERT_TRUE(t.report.listed) << t.report.failure;
    ASSERT_GT(t.s.RowCount(), 3);
    EXPECT_EQ(t.report.notFetched, 0);
    EXPECT_TRUE(t.s.Client().ServerPipelining());
    // A LIST for the last TOP after every three, and after the last one.
    std::vector<std::string> want;
    for (int n = 1; n <= t.s.RowCount(); ++n) {
        want.push_back("TOP " + std::to_string(n) + " 40");
        if (n % 3 == 0 || n == t.s.RowCount()) want.push_back("LIST " + std::to_string(n));
    }
    EXPECT_EQ(sent, want);
    for (int r = 0; r < t.s.RowCount(); ++r) EXPECT_NE(t.text(r, rtUidl), "") << "row " << r;
    ASSERT_TRUE(t.s.ExportCsv());
    EXPECT_EQ(run("/usr/bin/python3 " PWX_SOURCE_DIR "/tests/mailbox/pull_oracle.py " + t.s.CsvPath() + " " + port +
                  " pwx1 'secret 1'"),
              0);
    // A later session: the rows still name the same messages.
    t.s.Client().Abort();
    ASSERT_TRUE(t.s.Connect()) << t.s.Failure();
    EXPECT_EQ(t.s.RowsStillValid(), rcSame) << t.s.Failure();
    EXPECT_TRUE(t.s.Command("QUIT"));
}

// The time-out of "pelliwox.cfg": a number outside 1..3600 seconds (0 would
// never give up, a negative one is no time) is reported and 15 used.
TEST(MailboxConfig, TimeOutOutsideItsRangeIsReportedAndReplaced) {
    const struct {
        const char* text;
        int timeout;
        bool reported;
    } cases[] = {
        {"Arial/9/0/NNNN|60", 60, false},
        {"Arial/9/0/NNNN| 1 ", 1, false},
        {"Arial/9/0/NNNN|3600", 3600, false},
        {"Arial/9/0/NNNN|0", 15, true},
        {"Arial/9/0/NNNN|-5", 15, true},
        {"Arial/9/0/NNNN|3601", 15, true},
        {"Arial/9/0/NNNN|-2147483648", 15, true},
        {"Arial/9/0/NNNN|soon", 15, false},  // no number: the default, as before
        {"short|0", 15, false},              // too short to be a configuration
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(ConfigTimeout(c.text, &why), c.timeout) << c.text;
        EXPECT_EQ(!why.empty(), c.reported) << c.text << ": " << why;
        if (c.reported) {
            EXPECT_NE(why.find("15 is used"), std::string::npos) << why;
        }
    }
}

namespace {

// A store of rows: each given as its subject, "!" before the subject of a
// row not fetched (the session writes "[not fetched: WHY]" there).
struct Rows {
    TRowStore store{[](std::string_view) { return 0.0; }, 2000};
    explicit Rows(const std::vector<std::string>& subjects) {
        store.SetRowCount(static_cast<int>(subjects.size()));
        for (int i = 0; i < store.RowCount(); ++i) {
            const std::string& s = subjects[static_cast<size_t>(i)];
            const bool lost = !s.empty() && s[0] == '!';
            store.Row(i).NotFetched = lost;
            store.SetText(i, rtSubject, lost ? s.substr(1) : s);
        }
    }
};

std::vector<std::string> repeated(std::vector<std::string> v, const std::string& subject, int n) {
    v.insert(v.end(), static_cast<size_t>(n), subject);
    return v;
}

std::string lostText(const std::string& counts, const std::string& why, const std::string& fetched) {
    return counts + " messages could not be fetched: " + why + ".\r\nOnly " + fetched +
           (fetched == "1" ? " was" : " were") +
           " fetched. The others' rows say \"[not fetched: ...]\" and cannot be marked for deletion; "
           "please get the emails again.";
}

}  // namespace

// What a retrieval lost, told once it has ended: the rows not fetched,
// grouped by the reason their row gives, the commonest first (ties in the
// order first met), at most three named; nothing when the run failed before
// listing (that is told on its own) or lost nothing.
TEST(LostRowsReport, GroupsTheRowsNotFetchedByReason) {
    const std::string t = "[not fetched: timed out]", e = "[not fetched: -ERR no such message]";
    TRunReport failed;
    failed.failure = "could not connect";
    const struct {
        const char* name;
        std::vector<std::string> rows;
        TRunReport report;
        std::string expected;
    } cases[] = {
        {"all fetched", {"a", "b"}, {}, ""},
        {"no rows", {}, {}, ""},
        {"failed before listing", {"!" + t, "b"}, failed, ""},
        {"one reason, no count", {"a", "!" + t, "c", "!" + t}, {}, lostText("2 of 4", "timed out", "2")},
        {"two reasons, counted", {"!" + e, "!" + t, "!" + t}, {},
         lostText("3 of 3", "timed out (2); -ERR no such message (1)", "0")},
        // A reason not in the session's form is the whole subject.
        {"other text", {"![not fetched: x", "ok"}, {}, lostText("1 of 2", "[not fetched: x", "1")},
        {"three named, the rest counted",
         {"!" + t, "!d", "!c", "!b", "!b", "!d", "!c", "!b", "!e", "ok"}, {},
         lostText("9 of 10", "b (3); d (2); c (2); and 2 more reasons", "1")},
        {"thousands", repeated(repeated({}, "ok", 1), "!" + t, 1200), {}, lostText(helpers::numsep(1200) + " of " + helpers::numsep(1201), "timed out", "1")},
    };
    for (const auto& c : cases) {
        Rows rows(c.rows);
        EXPECT_EQ(LostRowsReport(rows.store, c.report), c.expected) << c.name;
    }
}

// Answers out of step make every row of the session suspect: the report
// says so and counts the rows the run marked, whatever the rows say.
TEST(LostRowsReport, AnswersOutOfStepAreToldInsteadOfTheReasons) {
    Rows rows({"!" + std::string("[not fetched: timed out]"), "a", "b"});
    TRunReport report;
    report.outOfStep = true;
    report.notFetched = 1234;
    const std::string text = LostRowsReport(rows.store, report);
    EXPECT_EQ(text.rfind("The server's answers were out of step with the commands", 0), 0u) << text;
    EXPECT_NE(text.find(": " + helpers::numsep(1234) + " rows are marked as not fetched"), std::string::npos) << text;
    EXPECT_EQ(text.find("timed out"), std::string::npos) << text;
}

// The summary of a row: the title marks a row flagged for deletion, Cc and
// Reply To appear only when the row has them.
TEST(RowSummary, TitleAndText) {
    TRowStore store([](std::string_view) { return 0.0; }, 4);
    store.SetRowCount(2);
    const std::string rule = "\r\n" + std::string(70, '~') + "\r\n";
    const struct {
        bool marked;
        const char *subject, *to, *cc, *from, *replyTo, *first;
        std::string title, text;
    } cases[] = {
        {true, "Hello", "a@x", "", "b@y", "", "Body", "*Deleted* Subject: Hello", "To: a@x\r\nFrom: b@y" + rule + "Body"},
        {false, "", "a@x, d@x", "c@z", "b@y", "r@w", "", "Subject: ",
         "To: a@x, d@x\r\nCc: c@z\r\nFrom: b@y\r\nReply To: r@w" + rule},
    };
    for (int r = 0; r < 2; ++r) {
        const auto& c = cases[r];
        store.Row(r).DeleteMark = c.marked;
        store.SetText(r, rtSubject, c.subject);
        store.SetText(r, rtTo, c.to);
        store.SetText(r, rtCc, c.cc);
        store.SetText(r, rtFrom, c.from);
        store.SetText(r, rtReplyTo, c.replyTo);
        store.SetText(r, rtFirstlines, c.first);
    }
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(SummaryTitle(store, r), cases[r].title) << r;
        EXPECT_EQ(SummaryText(store, r), cases[r].text) << r;
    }
    // A row that is not there has no summary.
    for (int r : {-1, 2}) {
        EXPECT_EQ(SummaryTitle(store, r), "") << r;
        EXPECT_EQ(SummaryText(store, r), "") << r;
    }
}

// Against Dovecot, rows listed without unique ids (as from a server that
// has none) are proved by their headers when the auto-check comes back:
// one batch of "TOP n 0", pipelined, a LIST for the last TOP after every
// three and after the last; every row proved, none fetched again, none
// changed.
TEST(MailboxSession, DovecotProvesKeptRowsByTheirHeadersInOneBatch) {
    ASSERT_FALSE(fixtureFile("pop3.port").empty()) << "the Dovecot fixture did not start";
    Session t("127.0.0.1/" + fixtureFile("pop3.port") + " (plain)", "pwx1", "secret 1");
    t.s.Client().Timeout = 15;
    t.s.CheckEvery = 3;
    TRetrieveOptions noIds;
    noIds.ListIds = false;
    t.s.Retrieve(noIds, t.report);
    ASSERT_TRUE(t.report.listed) << t.report.failure;
    const int rows = t.s.RowCount();
    ASSERT_GT(rows, 3);
    std::vector<std::string> before;
    for (int r = 0; r < rows; ++r) before.push_back(t.text(r, rtSubject) + "|" + t.text(r, rtFirstlines));
    std::vector<std::string> sent;
    t.s.OnDisplay = [&](const std::string& m) {
        if (m.rfind("> TOP ", 0) == 0 || (m.rfind("> LIST ", 0) == 0 && m != "> LIST")) sent.push_back(m.substr(2));
    };
    TRetrieveOptions check;
    check.Incremental = true;
    check.ListIds = false;
    t.report = TRunReport();
    t.s.Retrieve(check, t.report);
    ASSERT_TRUE(t.report.failure.empty()) << t.report.failure;
    EXPECT_TRUE(t.s.Client().ServerPipelining());
    std::vector<std::string> want;
    for (int n = 1; n <= rows; ++n) {
        want.push_back("TOP " + std::to_string(n) + " 0");
        if (n % 3 == 0 || n == rows) want.push_back("LIST " + std::to_string(n));
    }
    EXPECT_EQ(sent, want);
    ASSERT_EQ(t.s.RowCount(), rows);
    for (int r = 0; r < rows; ++r) {
        EXPECT_FALSE(t.s.Rows().Row(r).NotFetched) << t.text(r, rtSubject);
        EXPECT_EQ(t.text(r, rtSubject) + "|" + t.text(r, rtFirstlines), before[static_cast<size_t>(r)]) << r;
    }
    EXPECT_TRUE(t.prompts.prompts.empty()) << t.prompts.prompts[0].text;
    EXPECT_TRUE(t.s.Command("QUIT"));
}
