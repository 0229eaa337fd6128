// One message fetched and rendered to its page, and the remove-to-folder
// run, without any window: the session against the private Dovecot of the
// mail tests (PWX_DOVECOT_STATE), with a user of this test's own
// ("pwxfetch"). Messages are told apart by their subjects and bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "helpers/kwutil.h"
#include "mailbox/msgfetch.h"
#include "mailbox/removerun.h"
#include "platform/ui/prompter.h"
#include "mail/mimeutils.h"
#include "tests/support/small_disk.h"
#include "tests/support/fixture_state.h"
#include "tests/support/temp_dir.h"

using namespace mailbox;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const char* const kUser = "pwxfetch";
const char* const kPass = "secret fetch";
const char* const kNames[] = {"one", "two", "three", "four", "five", "six"};

std::string readFile(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string maildir() { return maildirOf(kUser); }
std::string subjectOf(int no) { return std::string("Probe ") + kNames[no - 1]; }
std::string bodyOf(int no) { return std::string("The body of message ") + kNames[no - 1] + "."; }

const char* const kPlain = "Content-Type: text/plain; charset=us-ascii";

// Replaces the user's mailbox by Count messages, numbered 1..Count; the
// first of the given type and body.
void writeMailbox(int count, const std::string& firstType = kPlain, const std::string& firstBody = "") {
    const std::string passwd = stateDir() + "/passwd";
    if (!contains(readFile(passwd), std::string(kUser) + ":"))
        std::ofstream(passwd, std::ios::app) << kUser << ":{PLAIN}" << kPass << "::::::\n";
    emptyMaildir(kUser);
    static int serial = 0;  // new names each time: the server must not take them for the old ones
    for (int no = 1; no <= count; ++no) {
        std::ofstream f(maildir() + "/cur/" + std::to_string(1700000000 + ++serial) + ".M" + std::to_string(no) +
                            "P1.pwxfetch:2,",
                        std::ios::binary);
        f << "From: Sender " << no << " <s" << no << "@example.org>\r\nTo: pwx@example.com\r\nSubject: "
          << subjectOf(no) << "\r\nMessage-ID: <probe-" << serial << "@example.org>\r\nDate: Mon, 3 Jun 2024 10:0"
          << no << ":00 +0000\r\n" << (no == 1 ? firstType : kPlain) << "\r\n\r\n"
          << (no == 1 && !firstBody.empty() ? firstBody : bodyOf(no)) << "\r\n";
    }
    ASSERT_EQ(giveMailToServer(kUser), 0);
}

// Another client deletes message No.
void deleteElsewhere(int no) {
    ASSERT_EQ(run("/usr/bin/python3 -c \"import poplib,sys\n"
                  "p=poplib.POP3('127.0.0.1',int(sys.argv[1]));p.user(sys.argv[2]);p.pass_(sys.argv[3])\n"
                  "p.dele(int(sys.argv[4]));p.quit()\" " +
                  fixtureFile("pop3.port") + " " + kUser + " '" + kPass + "' " + std::to_string(no)),
              0);
}

class MessageFetch : public ::testing::Test {
protected:
    std::unique_ptr<TTempDir> dir;  // the program folder, gone when the test ends
    std::string folder;
    ui::TScriptedPrompter prompts;  // nothing may wait for a person
    std::unique_ptr<TMailboxSession> s;
    TRenderRun render;
    std::unique_ptr<TMessageFetch> fetch;
    std::vector<std::string> sent;  // the commands, in order

    void SetUp() override {
        ASSERT_FALSE(fixtureFile("pop3.port").empty()) << "the Dovecot fixture did not start";
        dir = std::make_unique<TTempDir>("pwx-fetch");
        folder = dir->Folder();
        // The program folder holds the character-set table the program ships.
        run("cp " PWX_SOURCE_DIR "/data/codepageids.txt " + folder);
        helpers::homedir = folder;
        s = std::make_unique<TMailboxSession>(folder);
        s->Account = {"127.0.0.1/" + fixtureFile("pop3.port") + " (plain)", kUser, kPass};
        s->Client().Timeout = 15;
        s->OnDisplay = [this](const std::string& m) {
            if (m.rfind("> ", 0) == 0) sent.push_back(m.substr(2));
        };
        fetch = std::make_unique<TMessageFetch>(*s, render);
        fetch->Folder = folder + "rcvd/";
        fetch->ProgramFolder = folder;
    }
    void TearDown() override {
        if (s && s->Client().Connected()) s->Command("QUIT");
        fetch.reset();
        s.reset();
        dir.reset();
    }
    // A mailbox of Count messages listed into the rows.
    void listed(int count, const std::string& firstType = kPlain, const std::string& firstBody = "") {
        writeMailbox(count, firstType, firstBody);
        TRunReport report;
        s->Retrieve(TRetrieveOptions(), report);
        ASSERT_TRUE(report.listed) << report.failure;
        ASSERT_EQ(s->RowCount(), count);
        for (int r = 0; r < count; ++r) ASSERT_EQ(std::string(s->Rows().Text(r, rtSubject)), subjectOf(r + 1)) << r;
    }
    int rowOf(int no) const {
        for (int r = 0; r < s->RowCount(); ++r)
            if (s->Rows().Row(r).MessageNo == no) return r;
        return -1;
    }
    // The messages whose pages lie in the received folder, by their bodies.
    std::vector<int> pagesWritten() const {
        std::vector<int> r;
        if (!fs::is_directory(folder + "rcvd")) return r;
        std::string all;
        for (const auto& e : fs::recursive_directory_iterator(folder + "rcvd"))
            if (e.is_regular_file()) all += readFile(e.path());
        for (int no = 1; no <= 6; ++no)
            if (contains(all, bodyOf(no))) r.push_back(no);
        return r;
    }
    // The subjects of the messages the server holds, as another client reads them.
    std::vector<std::string> subjectsOnServer() const {
        const std::string cmd = "/usr/bin/python3 -c \"import poplib,sys,email\n"
                                "p=poplib.POP3('127.0.0.1',int(sys.argv[1]));p.user(sys.argv[2]);p.pass_(sys.argv[3])\n"
                                "for n in range(1,p.stat()[0]+1):\n"
                                "    print(email.message_from_bytes(b'\\\\n'.join(p.top(n,0)[1]))['Subject'])\n"
                                "p.quit()\" " +
                                fixtureFile("pop3.port") + " " + kUser + " '" + kPass + "'";
        std::vector<std::string> r;
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return r;
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            std::string l(line);
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
            r.push_back(l);
        }
        EXPECT_EQ(::pclose(p), 0) << cmd;
        return r;
    }
    bool told(const std::string& part) const {
        for (const ui::TPrompt& p : prompts.prompts)
            if (contains(p.text, part)) return true;
        return false;
    }
};

}  // namespace

// The page of the row asked for holds that message, the row names its
// page, and the next ask takes the page as it is without the server.
TEST_F(MessageFetch, RendersTheRowsOwnMessageIntoItsRow) {
    listed(4);
    const int r = rowOf(3);
    const TFetchResult got = fetch->Fetch({r, false, {}});
    ASSERT_TRUE(got.Ok) << got.Failure;
    EXPECT_FALSE(got.Existing);
    EXPECT_EQ(got.Row, r);
    EXPECT_EQ(std::string(s->Rows().Text(r, rtPagePath)), got.PagePath);
    const std::string page = readFile(got.PagePath);
    EXPECT_TRUE(contains(page, subjectOf(3))) << got.PagePath;
    EXPECT_TRUE(contains(page, bodyOf(3))) << got.PagePath;
    EXPECT_EQ(pagesWritten(), std::vector<int>{3});
    EXPECT_TRUE(contains(sent.back(), "RETR 3")) << sent.back();

    sent.clear();
    const TFetchResult again = fetch->Fetch({r, false, {}});
    EXPECT_TRUE(again.Ok && again.Existing) << again.Failure;
    EXPECT_EQ(again.PagePath, got.PagePath);
    EXPECT_TRUE(sent.empty()) << sent.front();
    EXPECT_TRUE(prompts.prompts.empty());
}

// What the renderer could not do goes to the log by message; a page it
// could not write leaves the row as it was and says why.
TEST_F(MessageFetch, RenderProblemsAreLoggedAndAFailedPageLeavesTheRow) {
    const std::string unclosed = "--b\r\nContent-Type: text/plain\r\n\r\n" + bodyOf(1);
    const struct {
        const char* name;
        std::string folder;  // the received folder, below the program folder
        bool ok;
        const char* problem;
    } cases[] = {
        {"unclosed boundary", "rcvd/", true, "! Message 1: Boundary \"b\" is never closed"},
        {"folder under a file", "codepageids.txt/rcvd/", false, "! Message 1: Could not create "},
    };
    std::vector<std::string> log;
    s->OnLog = [&](const std::string& t) { log.push_back(t); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s->Rows().Clear();
        listed(2, "Content-Type: multipart/mixed; boundary=\"b\"", unclosed);
        log.clear();
        fetch->Folder = folder + c.folder;
        const TFetchResult got = fetch->Fetch({rowOf(1), false, {}});
        EXPECT_EQ(got.Ok, c.ok) << got.Failure;
        EXPECT_FALSE(got.RowsUnusable);
        std::string logged;
        for (const std::string& line : log)
            if (line.rfind(c.problem, 0) == 0) logged = line;
        EXPECT_FALSE(logged.empty()) << "not in the log: " << c.problem;
        const std::string page(s->Rows().Text(rowOf(1), rtPagePath));
        if (c.ok) {
            EXPECT_EQ(page, got.PagePath);
            EXPECT_TRUE(contains(readFile(page), bodyOf(1)));
        } else {
            EXPECT_EQ(page, "") << "a row names a page that was not written";
            EXPECT_EQ("! Message 1: " + got.Failure, logged);
        }
    }
}

// Rows listed from another mailbox, or from this one before another client
// deleted its first message (every number now names the next message):
// nothing is fetched, no page written, the marks go, and the person is
// told why.
TEST_F(MessageFetch, RowsThatNoLongerNameTheMessagesAreRefused) {
    const struct {
        const char* name;
        bool otherAccount;
        const char* why;
    } cases[] = {
        {"another account", true, "The host or user name has changed since the messages were listed."},
        {"a message deleted", false, "The mailbox has changed since its messages were listed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s->Rows().Clear();
        listed(4);
        s->Rows().Row(rowOf(4)).DeleteMark = true;
        s->Command("QUIT");  // the next fetch is of a later session
        if (!c.otherAccount) deleteElsewhere(1);
        prompts.prompts.clear();
        sent.clear();
        const std::string account = c.otherAccount ? s->Account.Entry + "\nsomeone else" : "";
        const TFetchResult got = fetch->Fetch({rowOf(2), false, account});
        EXPECT_FALSE(got.Ok);
        EXPECT_TRUE(got.RowsUnusable);
        EXPECT_EQ(got.Failure, c.why);
        for (const std::string& cmd : sent) EXPECT_FALSE(contains(cmd, "RETR")) << cmd;
        EXPECT_EQ(pagesWritten(), std::vector<int>{});
        EXPECT_EQ(std::string(s->Rows().Text(rowOf(2), rtPagePath)), "");
        EXPECT_FALSE(s->Rows().Row(rowOf(4)).DeleteMark) << "the mark was kept";
        EXPECT_TRUE(told(std::string(c.why) + "\r\nNo message was fetched.")) << prompts.prompts.size();
        EXPECT_TRUE(told("1 deletion marks were dropped"));
    }
}

// Remove to folder keeps the top rows, leaves rows already marked and rows
// not fetched alone, and marks every other row white and to be deleted once
// its page holds its message; asked to stop, it ends before the next row.
TEST_F(MessageFetch, RemoveRunMarksTheFetchedRowsBelowTheTop) {
    const struct {
        const char* name;
        int keep;
        size_t stopAfter;  // rows looked at before the stop (0: none)
        std::vector<int32_t> marked;
        std::vector<int32_t> stayed;  // looked at and left on the server
        int notLookedAt;
    } cases[] = {
        {"to the end", 2, 0, {3, 4}, {6}, 0},
        {"stopped", 2, 1, {3}, {}, 2},
        {"nothing kept", 0, 0, {1, 2, 3, 4}, {6}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("rm -rf " + folder + "rcvd");
        s->Rows().Clear();
        listed(6);
        s->Rows().Row(rowOf(5)).DeleteMark = true;  // marked before
        s->Rows().Row(rowOf(6)).NotFetched = true;  // its TOP failed
        TRemoveRun remove(*fetch);
        std::vector<std::string> progress;
        remove.OnProgress = [&](const std::string& t) { progress.push_back(t); };
        remove.StopAsked = [&] { return c.stopAfter > 0 && progress.size() >= c.stopAfter; };
        const TRemoveReport report = remove.Run(c.keep);
        EXPECT_EQ(report.Marked, c.marked);
        EXPECT_EQ(report.Stopped, c.stopAfter > 0);
        EXPECT_FALSE(report.RowsUnusable);
        std::vector<int32_t> stayed;
        for (const TStayed& t : report.Stayed) stayed.push_back(t.MessageNo);
        EXPECT_EQ(stayed, c.stayed);
        EXPECT_EQ(report.NotLookedAt, c.notLookedAt);
        // The row not fetched is named with why; the one marked before is counted, not named.
        const std::string told = RemoveReportText(report);
        EXPECT_EQ(contains(told, "Message 6 - Sender 6 <s6@example.org> - Probe six - Stayed : its header was not fetched"),
                  !c.stayed.empty())
            << told;
        EXPECT_EQ(contains(told, "1 message already marked for deletion was left as it is: deleted at Disconnect without a page."), c.stopAfter == 0) << told;
        EXPECT_EQ(contains(told, "2 messages further down the list were not looked at"), c.notLookedAt == 2) << told;
        for (int no = 1; no <= 6; ++no) {
            const TMsgRow& row = s->Rows().Row(rowOf(no));
            const bool want = std::find(c.marked.begin(), c.marked.end(), no) != c.marked.end();
            EXPECT_EQ(row.WhiteHit, want) << "message " << no;
            EXPECT_EQ(row.DeleteMark, want || no == 5) << "message " << no;
        }
        std::vector<int> pages(c.marked.begin(), c.marked.end());
        EXPECT_EQ(pagesWritten(), pages);
        EXPECT_EQ(progress.front(), "Retrieving Row " + std::to_string(c.keep + 1));
        EXPECT_TRUE(prompts.prompts.empty());
    }
}

// A row is marked only when its page and every part of its message are on
// disk whole: a message whose boundary never closes (it may have been cut
// short), one whose attachment the disk cannot hold, and one whose
// uuencoded attachment does not decode stay on the server,
// each named in the report with its cause; the others are moved, and the
// disconnect deletes those and no other.
TEST_F(MessageFetch, RemoveRunMovesOnlyMessagesSavedWhole) {
    std::string b64;
    {
        const std::string encoded = mail::Base64Encode(std::string(3 << 20, 'D'));
        for (size_t i = 0; i < encoded.size(); i += 76) b64 += encoded.substr(i, 76) + "\r\n";
    }
    const std::string text = "--b\r\nContent-Type: text/plain\r\n\r\n" + bodyOf(1) + "\r\n";
    const struct {
        const char* name;
        std::string body;
        bool smallDisk;  // the received folder on a disk of 2 MB
        const char* why;
    } cases[] = {
        {"a boundary never closed", text, false, "Boundary \"b\" is never closed: its last part runs to the end"},
        {"an attachment the disk cannot hold",
         text + "--b\r\nContent-Type: application/octet-stream\r\n"
                "Content-Disposition: attachment; filename=data.bin\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n" + b64 + "--b--",
         true, "The part \"data.bin\" could not be saved: No space left on device"},
        {"an uuencoded attachment that does not decode",
         text + "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=report.pdf\r\n"
                "Content-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 report.pdf\r\n"
                "M0V]N=&5N=\"!O9B!T:&4@<F5P;W)T+B!#;VYT96YT(&]F('1H92!R97!O<G0N\r\n\r\n"
                "M0V]N=&5N=\"!O9B!T:&4@<F5P;W)T+B!#;VYT96YT(&]F('1H92!R97!O<G0N\r\n`\r\nend\r\n--b--",
         false, "The part \"report.pdf\" could not be decoded: a blank line inside its uuencoded block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("rm -rf " + folder + "rcvd");
        s->Rows().Clear();
        listed(3, "Content-Type: multipart/mixed; boundary=\"b\"", c.body);
        std::unique_ptr<TSmallDisk> disk;
        if (c.smallDisk) {
            disk = std::make_unique<TSmallDisk>(folder + "rcvd", "2m");
            ASSERT_TRUE(disk->Mounted()) << "mount a tmpfs (root only): " << disk->Why();
        }
        prompts.prompts.clear();
        TRemoveRun remove(*fetch);
        const TRemoveReport report = remove.Run(0);
        EXPECT_EQ(report.Marked, (std::vector<int32_t>{2, 3}));
        ASSERT_EQ(report.Stayed.size(), 1u);
        EXPECT_EQ(report.Stayed[0].MessageNo, 1);
        EXPECT_EQ(report.Stayed[0].Reason, std::string("it was not saved whole: ") + c.why);
        EXPECT_FALSE(s->Rows().Row(rowOf(1)).DeleteMark);
        EXPECT_FALSE(s->Rows().Row(rowOf(1)).WhiteHit);
        const std::string told = RemoveReportText(report);
        EXPECT_TRUE(contains(told, "2 messages were moved to pages and will be deleted on the server at Disconnect.\r\n"
                                   "1 message stays on the server:\r\n"
                                   "Message 1 - Sender 1 <s1@example.org> - Probe one - Stayed : it was not saved whole: " +
                                       std::string(c.why)))
            << told;
        EXPECT_EQ(RemoveStatusText(report),
                  "Remove To Folder: 2 messages moved to pages, to be deleted at Disconnect; 1 message stays on the server");
        EXPECT_TRUE(prompts.prompts.empty()) << prompts.prompts.front().text;
        // Deleted: the messages moved, by which message the server still holds.
        ASSERT_TRUE(s->EraseMarkedAndQuit());
        EXPECT_EQ(subjectsOnServer(), std::vector<std::string>{subjectOf(1)});
        disk.reset();
    }
}

// A page that exists does not tell whether it holds the whole message (it
// may have been written from an answer cut short): the run fetches the
// message again and marks the row on the page it makes now.
TEST_F(MessageFetch, RemoveRunMakesEveryPageAnew) {
    listed(2);
    fs::create_directories(folder + "rcvd");
    const std::string stale = folder + "rcvd/stale_1.htm";
    std::ofstream(stale) << "a page written from half the message";
    s->Rows().SetText(rowOf(1), rtPagePath, stale);
    sent.clear();
    TRemoveRun remove(*fetch);
    const TRemoveReport report = remove.Run(0);
    EXPECT_EQ(report.Marked, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(std::find(sent.begin(), sent.end(), "RETR 1") != sent.end());
    const std::string page(s->Rows().Text(rowOf(1), rtPagePath));
    EXPECT_NE(page, stale);
    EXPECT_TRUE(contains(readFile(page), bodyOf(1))) << page;
}

// A remove run on rows the mailbox no longer matches marks nothing and
// stops at the first fetch.
TEST_F(MessageFetch, RemoveRunStopsWhenTheRowsAreUnusable) {
    listed(4);
    s->Command("QUIT");
    deleteElsewhere(1);
    TRemoveRun remove(*fetch);
    int looked = 0;
    remove.OnProgress = [&](const std::string&) { ++looked; };
    const TRemoveReport report = remove.Run(1);
    EXPECT_TRUE(report.RowsUnusable);
    EXPECT_TRUE(report.Marked.empty());
    EXPECT_TRUE(contains(RemoveReportText(report),
                         "The run ended: The mailbox has changed since its messages were listed.\r\n"
                         "3 messages further down the list were not looked at and stay on the server."))
        << RemoveReportText(report);
    EXPECT_EQ(looked, 1) << "it went on after the rows were found unusable";
    for (int r = 0; r < s->RowCount(); ++r) EXPECT_FALSE(s->Rows().Row(r).DeleteMark) << r;
    EXPECT_EQ(pagesWritten(), std::vector<int>{});
}
