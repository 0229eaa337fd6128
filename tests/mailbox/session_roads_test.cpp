#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "helpers/kwutil.h"
#include "mailbox/mboxsession.h"
#include "mailbox/removerun.h"
#include "platform/ui/prompter.h"
#include "platform/win/pump.h"
#include "tests/mailbox/session_gen.h"
#include "tests/support/temp_dir.h"

// Roads where two faults meet at the end of a session, each against the
// scripted server of the generated test, with the server's own record of
// which messages remain as the oracle.
using namespace mailbox;
using sessiongen::TGenMailbox;
using sessiongen::TGenMessage;
using sessiongen::TScriptedPop3;
using sessiongen::TSessionFaults;

namespace {

struct Folder {
    testsupport::TTempDir dir{"pwx-roads"};
    std::string path = dir.Path() + "/";
    Folder() { helpers::homedir = path; }
};

TGenMessage message(int id, bool withId) {
    TGenMessage m;
    m.id = id;
    const std::string n = std::to_string(id);
    m.subject = "Report " + n;
    m.text = "From: Sender <s@example.org>\r\nTo: user@example.org\r\nSubject: " + m.subject +
             "\r\nDate: Thu, 10 Dec 2026 12:00:00 +0000\r\n";
    if (withId) m.text += "Message-ID: <m" + n + "@example.org>\r\n";
    m.text += "\r\nBody of report " + n + "\r\n";
    return m;
}

TGenMailbox mailboxOf(int n, bool withIds) {
    TGenMailbox box;
    for (int id = 1; id <= n; ++id) box.messages.push_back(message(id, withIds));
    box.nextId = n + 1;
    return box;
}

std::vector<int> held(const TScriptedPop3& server) {
    std::vector<int> ids;
    for (const TGenMessage& m : server.Messages()) ids.push_back(m.id);
    return ids;
}

// The bytes a scripted session sends up to and including the login.
std::string loginBytes() { return "+OK scripted POP3 ready\r\n+OK\r\n+OK logged in\r\n"; }

std::string listAnswer(const TGenMailbox& box) {
    std::string out = "+OK\r\n";
    for (size_t i = 0; i < box.messages.size(); ++i)
        out += std::to_string(i + 1) + " " + std::to_string(box.messages[i].text.size()) + "\r\n";
    return out + ".\r\n";
}

// A message whose body holds a lone "." after the lines a TOP reads, then
// more text: a server that does not dot-stuff cuts its RETR answer there.
TGenMessage cutAt60(int id) {
    TGenMessage m = message(id, true);
    std::string filler;
    for (int k = 0; k < 60; ++k) filler += "Line " + std::to_string(k) + " of report " + std::to_string(id) + "\r\n";
    m.text += filler + ".\r\nThe rest of report " + std::to_string(id) + ", which the cut loses\r\n";
    return m;
}

struct Session {
    Folder folder;
    ui::TScriptedPrompter prompts;  // a box is answered and kept, never waited for
    TMailboxSession s{folder.path};
    TRunReport report;
    int pages = 0;  // pages written by fetch
    explicit Session(const TScriptedPop3& server) {
        s.Account = {"127.0.0.1/" + std::to_string(server.Port()), "u", "p"};
        s.Client().TimeoutMs = 300;
    }
    // A row fetched whole as the window's fetch does it (a later login
    // proves the rows first, the answer's header must be the row's), its
    // page a file holding the answer.
    TFetchResult fetch(int row) {
        TFetchResult r;
        if (!s.Client().Connected() && (!s.Connect() || s.RowsStillValid() != rcSame)) {
            r.RowsUnusable = true;
            r.Failure = "the rows could not be proved";
            return r;
        }
        const int no = s.Rows().Row(row).MessageNo;
        if (!s.Command("RETR " + std::to_string(no))) {
            r.Failure = s.Failure();
            return r;
        }
        // As the window's fetch: an answer with another header than the
        // row's is another message, and is not saved.
        if (!s.RetrIsRowsMessage(row)) {
            r.Failure = "the server sent another message for number " + std::to_string(no);
            return r;
        }
        const std::string page = folder.path + "page" + std::to_string(++pages) + ".txt";
        std::string text;
        for (int k = 0; k < s.LineList.Count(); ++k) text += s.LineList[k] + "\r\n";
        s.PageWriting(row);
        if (!helpers::savetext(page, text)) return r;
        s.PageWritten(row);
        r.Ok = r.Whole = true;
        r.Row = row;
        r.PagePath = page;
        r.Files = {page};
        return r;
    }
    // The rows listed as a server without UIDL lists them; true when all
    // Rows came.
    bool listWithoutIds(int Rows) {
        TRetrieveOptions noIds;
        noIds.ListIds = false;
        s.Retrieve(noIds, report);
        return report.listed && s.RowCount() == Rows;
    }
    bool told(const std::string& part) const {
        return std::any_of(prompts.prompts.begin(), prompts.prompts.end(),
                           [&](const ui::TPrompt& p) { return p.text.find(part) != std::string::npos; });
    }
};

}  // namespace

// The rows were listed with unique ids; a later login's UIDL answer breaks
// off (the server closes, or falls silent and the time-out ends the
// session). The rows cannot be checked: that is said, and nothing is
// deleted on it; the mark is kept and goes once the server answers whole.
TEST(SessionRoads, AUidlAnswerCutInALaterSessionProvesNothing) {
    struct Case {
        const char* name;
        bool silent;  // falls silent instead of closing
    };
    for (const Case& c : {Case{"closed", false}, Case{"silent", true}}) {
        const TGenMailbox box = mailboxOf(3, true);
        TScriptedPop3 server(box);
        ASSERT_NE(server.Port(), 0) << c.name;
        Session t(server);
        t.s.Retrieve(TRetrieveOptions(), t.report);
        ASSERT_TRUE(t.report.listed) << c.name << ": " << t.report.failure;
        ASSERT_EQ(t.s.RowCount(), 3) << c.name;
        ASSERT_EQ(t.report.notFetched, 0) << c.name;
        t.s.Rows().Row(1).DeleteMark = true;
        t.s.Client().Abort();  // the session is gone; the next one must prove the rows

        TSessionFaults cut;
        const int64_t at = static_cast<int64_t>(loginBytes().size() + listAnswer(box).size() +
                                                std::string("+OK\r\n1 uid-1\r\n2 ui").size());
        (c.silent ? cut.silentAt : cut.closeAt) = at;
        server.SetFaults(cut);
        ASSERT_TRUE(t.s.Connect()) << c.name << ": " << t.s.Failure();
        EXPECT_EQ(t.s.RowsStillValid(), rcUnknown) << c.name;
        t.s.EraseMarkedAndQuit();
        EXPECT_EQ(held(server), (std::vector<int>{1, 2, 3})) << c.name;
        EXPECT_TRUE(t.told("marks are kept for the next try")) << c.name;
        ASSERT_TRUE(t.s.Rows().Row(1).DeleteMark) << c.name;

        server.SetFaults(TSessionFaults());
        t.s.EraseMarkedAndQuit();
        EXPECT_EQ(held(server), (std::vector<int>{1, 3})) << c.name;
    }
}

// A remove run meets a message whose answer is cut short by a lone "." (a
// server that does not dot-stuff): that message stays, and the answers
// being out of step leave no mark of that session or a later one
// standing, so the run's report must not promise the earlier rows, nor
// later ones fetched over a new login, to Disconnect. What the report says
// will go is what Disconnect deletes, by identity; every other row looked
// at is named with its reason, and none is lost.
TEST(SessionRoads, TheRemoveReportPromisesOnlyWhatDisconnectDeletes) {
    for (const int cutId : {3, 2}) {
        SCOPED_TRACE("message " + std::to_string(cutId) + " cut");
        TGenMailbox box;
        for (int id = 1; id <= 4; ++id) box.messages.push_back(id == cutId ? cutAt60(id) : message(id, true));
        box.nextId = 5;
        TScriptedPop3 server(box);
        ASSERT_NE(server.Port(), 0);
        TSessionFaults noStuffing;
        noStuffing.dotStuffing = false;
        server.SetFaults(noStuffing);
        Session t(server);
        t.s.Retrieve(TRetrieveOptions(), t.report);
        ASSERT_TRUE(t.report.listed) << t.report.failure;
        ASSERT_EQ(t.s.RowCount(), 4);
        ASSERT_EQ(t.report.notFetched, 0);

        TRemoveRun remove(t.s, [&](int row) { return t.fetch(row); });
        const TRemoveReport report = remove.Run(0);
        const std::string told = RemoveReportText(report);
        std::vector<int32_t> stayed;
        for (const TStayed& st : report.Stayed) stayed.push_back(st.MessageNo);
        EXPECT_EQ(std::count(stayed.begin(), stayed.end(), cutId), 1) << told;

        server.SetFaults(TSessionFaults());
        t.s.EraseMarkedAndQuit();
        std::vector<int> deleted = server.Log().committed;
        std::sort(deleted.begin(), deleted.end());
        // The numbers of the listing session are the ids here.
        const std::vector<int> promised(report.Marked.begin(), report.Marked.end());
        EXPECT_EQ(deleted, promised) << told;
        std::vector<int> all = held(server);
        all.insert(all.end(), deleted.begin(), deleted.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, (std::vector<int>{1, 2, 3, 4}));
        // Each row looked at and not promised is named with its reason; the
        // rows after the run ended are counted as not looked at.
        for (int id = 1; id < cutId; ++id) {
            if (std::find(promised.begin(), promised.end(), id) == promised.end()) {
                EXPECT_EQ(std::count(stayed.begin(), stayed.end(), id), 1) << told;
            }
        }
        EXPECT_EQ(report.NotLookedAt + static_cast<int>(report.Stayed.size() + report.Marked.size()), 4) << told;
    }
}

// Marks proved in a later session: the first is refused at once (its
// number now names a message of another size), and the connection drops
// while the second is being proved. Nothing is deleted, the second mark is
// kept for the next try, and the person is told of the first one's refusal
// too, not only of the marks kept.
TEST(SessionRoads, AMarkRefusedBeforeTheConnectionDropsIsTold) {
    TGenMailbox box = mailboxOf(3, false);
    box.messages[0].text += "A longer first report\r\n";
    TScriptedPop3 server(box);
    ASSERT_NE(server.Port(), 0);
    Session t(server);
    ASSERT_TRUE(t.listWithoutIds(3)) << t.report.failure;
    t.s.Rows().Row(0).DeleteMark = true;
    t.s.Rows().Row(1).DeleteMark = true;
    t.s.Client().Abort();
    // Another client removes report 1 and report 4 arrives: number 1 names a
    // message of another size, number 2 one of the same size.
    server.Remove(1);
    server.Arrive(message(4, false));
    TGenMailbox later;
    for (int id : {2, 3, 4}) later.messages.push_back(message(id, false));
    TSessionFaults cut;
    cut.closeAt = static_cast<int64_t>(loginBytes().size() + listAnswer(later).size() + 10);
    server.SetFaults(cut);
    t.prompts.prompts.clear();
    t.s.EraseMarkedAndQuit();
    EXPECT_EQ(held(server), (std::vector<int>{2, 3, 4}));
    EXPECT_TRUE(t.told("marks are kept for the next try"));
    EXPECT_TRUE(t.told("Message 1 (\"Report 1\"): the message of that number now has another size"));
    EXPECT_FALSE(t.s.Rows().Row(0).DeleteMark);
    EXPECT_TRUE(t.s.Rows().Row(1).DeleteMark);
}

// The server falls silent, or closes, where the answer to DELE or to QUIT
// is due, in the later session that deletes a proved mark (and in the one
// more a lost DELE logs in for). Without QUIT the server commits nothing
// and the message stays, its mark kept; at QUIT it commits before it
// answers. Either way the saved page stays (the deletion was not
// confirmed), no other message goes, and the person is told.
TEST(SessionRoads, NoAnswerAtTheEndKeepsThePage) {
    const struct {
        const char* name;
        bool silent;      // falls silent instead of closing
        bool atQuit;      // at QUIT's answer, else at DELE's
        std::vector<int> remain;
        const char* told;
    } cases[] = {
        {"silent at DELE", true, false, {1, 2, 3}, "marks are kept for the next try"},
        {"closed at DELE", false, false, {1, 2, 3}, "marks are kept for the next try"},
        {"silent at QUIT", true, true, {1, 3}, "did not confirm the end of the session"},
        {"closed at QUIT", false, true, {1, 3}, "did not confirm the end of the session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TGenMailbox box = mailboxOf(3, true);
        TScriptedPop3 server(box);
        ASSERT_NE(server.Port(), 0);
        Session t(server);
        t.s.Retrieve(TRetrieveOptions(), t.report);
        ASSERT_TRUE(t.report.listed) << t.report.failure;
        ASSERT_EQ(t.s.RowCount(), 3);
        const std::string page = t.folder.path + "page2.htm";
        ASSERT_TRUE(helpers::savetext(page, "the page of report 2"));
        t.s.Rows().SetText(1, rtPagePath, page);
        t.s.Rows().Row(1).DeleteMark = true;
        t.s.Client().Abort();
        TSessionFaults fault;
        std::string uidl = "+OK\r\n";
        for (int id = 1; id <= 3; ++id) uidl += std::to_string(id) + " uid-" + std::to_string(id) + "\r\n";
        uidl += ".\r\n";
        // The mark's proof: TOP 2 40 and its check.
        const std::string& two = box.messages[1].text;
        const std::string proof = "+OK\r\n" + two + ".\r\n+OK 2 " + std::to_string(two.size()) + "\r\n";
        (c.silent ? fault.silentAt : fault.closeAt) = static_cast<int64_t>(
            loginBytes().size() + listAnswer(box).size() + uidl.size() + proof.size() + (c.atQuit ? 12 : 0) + 2);
        server.SetFaults(fault);
        t.prompts.prompts.clear();
        t.s.EraseMarkedAndQuit();
        const sessiongen::TServerLog log = server.Log();
        ASSERT_EQ(log.deles.size(), 1u)
            << (t.prompts.prompts.empty() ? std::string() : t.prompts.prompts[0].text) << " sessions " << log.sessions;
        for (const sessiongen::TServerLog::TDele& d : log.deles) EXPECT_EQ(d.id, 2);
        EXPECT_EQ(held(server), c.remain);
        EXPECT_TRUE(helpers::pathexists(page));
        EXPECT_TRUE(t.told(c.told));
    }
}

// No unique ids, messages of one size. While the session is away another
// client deletes report 1 and report 5 arrives: the count and every size
// are as before, so the new login proves the rows by their sizes alone,
// and number 3 now names report 4. A remove run of the last two rows must
// not save report 4 as report 3 and promise report 3 to Disconnect: the
// message fetched is not the one its row was made from. Nothing the run
// promises is lost, and nothing it did not promise is deleted.
TEST(SessionRoads, ARemoveRunOverShiftedNumbersMarksNothingItCannotProve) {
    TGenMailbox box = mailboxOf(4, false);
    TScriptedPop3 server(box);
    ASSERT_NE(server.Port(), 0);
    Session t(server);
    ASSERT_TRUE(t.listWithoutIds(4)) << t.report.failure;
    t.s.Client().Abort();
    server.Remove(1);
    server.Arrive(message(5, false));

    TRemoveRun remove(t.s, [&](int row) { return t.fetch(row); });
    const TRemoveReport report = remove.Run(2);
    const std::string told = RemoveReportText(report);
    EXPECT_TRUE(report.Marked.empty()) << told;
    std::vector<int32_t> stayed;
    for (const TStayed& st : report.Stayed) stayed.push_back(st.MessageNo);
    EXPECT_EQ(stayed, (std::vector<int32_t>{3, 4})) << told;
    EXPECT_NE(told.find("another message for number"), std::string::npos) << told;
    t.s.EraseMarkedAndQuit();
    EXPECT_TRUE(server.Log().committed.empty());
    EXPECT_EQ(held(server), (std::vector<int>{2, 3, 4, 5}));
}

// No unique ids; reports 2 and 3 are header twins: the same header to the
// byte and the same size, another body. After the session was logged out
// for idleness the rows are proved by sizes alone; the pages a remove run
// makes are of the messages it fetched, and Disconnect proves each of them
// by the whole message its page was made from, so the twins are told
// apart: all three go, each with its page. When the twins' bodies differ
// only past the lines a row shows, and another client deletes report 1
// before Disconnect, number 2 names report 3: its page was never made, so
// it stays, and so does report 2, whose number is gone; neither is deleted
// without its page.
TEST(SessionRoads, ARemoveRunProvesEachPageByTheWholeMessage) {
    for (const bool shifted : {false, true}) {
        SCOPED_TRACE(shifted ? "report 1 deleted elsewhere before Disconnect" : "nothing changes");
        TGenMailbox box = mailboxOf(3, false);
        std::string lines;
        for (int k = 0; k < 45; ++k) lines += "Line " + std::to_string(k) + " of the report\r\n";
        const std::string head2 = box.messages[1].text.substr(0, box.messages[1].text.find("\r\n\r\n") + 4);
        box.messages[1].text = head2 + lines + "The end of report 2\r\n";
        box.messages[2].text = head2 + lines + "The end of report 3\r\n";  // as long as report 2
        box.messages[2].subject = box.messages[1].subject;
        TScriptedPop3 server(box);
        ASSERT_NE(server.Port(), 0);
        Session t(server);
        ASSERT_TRUE(t.listWithoutIds(3)) << t.report.failure;
        ASSERT_TRUE(server.Kick());
        ASSERT_TRUE(win::PumpUntil([&] { return !t.s.Client().Connected(); }, 60000));

        TRemoveRun remove(t.s, [&](int row) { return t.fetch(row); });
        const TRemoveReport report = remove.Run(0);
        const std::string told = RemoveReportText(report);
        EXPECT_EQ(report.Marked, (std::vector<int32_t>{1, 2, 3})) << told;
        if (shifted) {
            t.s.Client().Abort();
            server.Remove(1);
        }
        t.prompts.prompts.clear();
        t.s.EraseMarkedAndQuit();
        // Each message deleted is one whose page was made from it.
        std::set<std::string> pages;
        for (int k = 1; k <= t.pages; ++k) pages.insert(helpers::loadtext(t.folder.path + "page" + std::to_string(k) + ".txt"));
        const sessiongen::TServerLog log = server.Log();
        for (int id : log.committed) {
            EXPECT_TRUE(pages.count(box.messages[static_cast<size_t>(id - 1)].text)) << "report " << id;
        }
        const std::vector<int> stay = shifted ? std::vector<int>{2, 3} : std::vector<int>();
        EXPECT_EQ(held(server), stay);
        if (shifted) {
            EXPECT_TRUE(t.told("is not the one its page was made from")) << t.prompts.prompts.size();
        }
    }
}

// A page Remove To Folder kept stands for its message once it is deleted,
// so Disconnect deletes only the very message the page was made from,
// whatever the person did to the row meanwhile. Here the person loads the
// row again in a later session, in which number 2 names another message of
// its size (one whose first lines differ, which the fetch refuses; a twin
// that differs only past the lines a row shows, whose page then replaces
// the first; or the same message), and by Disconnect a message of that
// size is at number 2 again: the first, or its twin. Report 2 or its twin
// goes only where it is the message of the row's last page; report 3 goes
// as the run promised.
TEST(SessionRoads, AKeptPageIsProvedByItsOwnMessageAfterTheRowIsLoadedAgain) {
    enum TAt { first, otherLines, twin };
    const char* const names[] = {"the first", "another whose first lines differ", "its twin past the shown lines"};
    const struct {
        TAt reloaded, atDisconnect;
    } cases[] = {
        {otherLines, twin}, {otherLines, first}, {twin, first}, {twin, twin}, {first, twin}, {first, first},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string("loaded again with ") + names[k.reloaded] + ", at Disconnect " + names[k.atDisconnect]);
        TGenMailbox box = mailboxOf(3, false);
        for (int n = 0; n < 50; ++n) box.messages[1].text += "Line " + std::to_string(n) + " of report 2\r\n";
        const TGenMessage versions[] = {box.messages[1], box.Twin(box.messages[1], false), box.Twin(box.messages[1], true)};
        ASSERT_EQ(versions[otherLines].text.size(), versions[first].text.size());
        ASSERT_EQ(sessiongen::ShownKey(versions[twin].text), sessiongen::ShownKey(versions[first].text));
        ASSERT_NE(sessiongen::ShownKey(versions[otherLines].text), sessiongen::ShownKey(versions[first].text));
        TScriptedPop3 server(box);
        ASSERT_NE(server.Port(), 0);
        Session t(server);
        ASSERT_TRUE(t.listWithoutIds(3)) << t.report.failure;
        std::map<int, std::string> pageOf;  // each row's latest page
        auto fetch = [&](int row) {
            TFetchResult r = t.fetch(row);
            if (r.Ok) pageOf[row] = r.PagePath;
            return r;
        };
        TRemoveRun remove(t.s, fetch);
        const TRemoveReport report = remove.Run(1);
        ASSERT_EQ(report.Marked, (std::vector<int32_t>{2, 3})) << RemoveReportText(report);
        ASSERT_EQ(helpers::loadtext(pageOf[1]), versions[first].text);

        int at = versions[first].id;  // the message at number 2
        auto put = [&](TAt which) {
            if (versions[which].id == at) return;
            server.Replace(at, versions[which]);
            at = versions[which].id;
        };
        t.s.Client().Abort();
        put(k.reloaded);
        const TFetchResult again = fetch(1);
        EXPECT_EQ(again.Ok, k.reloaded != otherLines) << again.Failure;
        t.s.Client().Abort();
        put(k.atDisconnect);
        const std::string pageText = helpers::loadtext(pageOf[1]);
        t.prompts.prompts.clear();
        t.s.EraseMarkedAndQuit();

        const bool pageIsTheMessage = pageText == versions[k.atDisconnect].text;
        EXPECT_EQ(held(server), pageIsTheMessage ? std::vector<int>({1}) : std::vector<int>({1, at}));
        if (!pageIsTheMessage) {
            EXPECT_TRUE(t.told("Message 2 (")) << t.prompts.prompts.size();
        }
    }
}

// The remove road through generated scenarios: the mailbox, the faults of
// the listing session and of the later ones, what changes between them and
// the user's marks drawn as the session's generated test draws them; then
// a remove run below a drawn Keep, the session ended again and the mailbox
// changed before Disconnect where drawn (a message sent again among the
// changes), and Disconnect. After each: every message the server deleted
// was marked by the user or promised by the run, and each one the run
// promised is on disk byte for byte; the run's report promises exactly
// what Disconnect deleted of its rows.
// PWX_REMOVE_SEED and PWX_REMOVE_SCENARIOS choose other seeds and more.
TEST(SessionRoads, GeneratedRemoveRunsDeleteOnlyWhatIsSavedWhole) {
    const char* seedText = std::getenv("PWX_REMOVE_SEED");
    const char* countText = std::getenv("PWX_REMOVE_SCENARIOS");
    const uint64_t seed = seedText && *seedText ? std::strtoull(seedText, nullptr, 10) : 64300;
    const int count = countText && *countText ? std::atoi(countText) : 100;
    int promisedAll = 0, deletedAll = 0;
    for (int i = 0; i < count; ++i) {
        sessiongen::TSeedDraw draw(seed + static_cast<uint64_t>(i));
        const sessiongen::TScenario sc = sessiongen::TScenario::Draw(draw);
        SCOPED_TRACE("seed " + std::to_string(seed + static_cast<uint64_t>(i)) + ": " + sc.Describe());
        TScriptedPop3 server(sc.box);
        ASSERT_NE(server.Port(), 0);
        server.SetFaults(sc.listing);
        Session t(server);
        mail::TSslPop3Cli& c = t.s.Client();
        const bool shortWait = sc.listing.NeedsShortTimeout() || sc.later.NeedsShortTimeout();
        c.TimeoutMs = shortWait ? 300 : 10000;
        if (shortWait) c.AnswerLimits.SessionMinBytesPerSec = 16 * 1024;
        t.s.CheckEvery = sc.checkEvery;
        t.s.FillInBackground = sc.background;
        TRetrieveOptions options;
        options.ListIds = sc.listIds;
        t.s.Retrieve(options, t.report);
        const sessiongen::TServerLog listed = server.Log();
        const std::vector<int> listing = listed.views.empty() ? std::vector<int>() : listed.views[0];
        auto idOf = [&](int32_t no) {
            return no >= 1 && static_cast<size_t>(no) <= listing.size() ? listing[static_cast<size_t>(no - 1)] : 0;
        };
        std::map<int, std::string> textOf;
        for (const TGenMessage& m : sc.box.messages) textOf[m.id] = m.text;

        server.SetFaults(sc.later);
        if (sc.between == sessiongen::TScenario::idleLogout && c.Connected() && server.Kick())
            ASSERT_TRUE(win::PumpUntil([&] { return !c.Connected(); }, 60000));
        else if (sc.between == sessiongen::TScenario::dropped)
            c.Abort();
        // The later logins may land on another mailbox, with the same ids.
        if (sc.between != sessiongen::TScenario::stayConnected && !sc.elsewhere.empty()) {
            server.LandElsewhere(sc.elsewhere);
            for (const TGenMessage& m : sc.elsewhere) textOf[m.id] = m.text;
        }
        for (int id : sc.removed) server.Remove(id);
        for (const TGenMessage& m : sc.arriving) server.Arrive(m);

        std::set<int> userMarked;
        for (int r : sc.marks) {
            // A message to be sent again is left to the run: its page stands for it.
            if (r >= t.s.RowCount() || t.s.Rows().Row(r).NotFetched || r == sc.sentAgain) continue;
            t.s.Rows().Row(r).DeleteMark = true;
            userMarked.insert(idOf(t.s.Rows().Row(r).MessageNo));
        }
        auto boxes = [&] {
            std::string all;
            for (const ui::TPrompt& p : t.prompts.prompts) all += "\n[box] " + p.text;
            return all;
        };
        TRemoveRun remove(t.s, [&](int row) { return t.fetch(row); });
        // The run reaches a message that is to be sent again.
        const int keep = static_cast<int>(
            draw.Below(static_cast<uint32_t>(sc.sentAgain >= 0 ? std::min(sc.sentAgain, t.s.RowCount()) + 1 : t.s.RowCount() + 1)));
        const TRemoveReport report = remove.Run(keep);
        if (sc.beforeEnd == sessiongen::TScenario::idleLogout && c.Connected() && server.Kick())
            ASSERT_TRUE(win::PumpUntil([&] { return !c.Connected(); }, 60000));
        else if (sc.beforeEnd != sessiongen::TScenario::stayConnected)
            c.Abort();
        for (int id : sc.removedBeforeEnd) server.Remove(id);
        for (const TGenMessage& m : sc.arrivingBeforeEnd) server.Arrive(m), textOf[m.id] = m.text;
        std::set<int> promised;
        for (int32_t no : report.Marked) promised.insert(idOf(no));
        // What is on disk now, before Disconnect.
        std::set<std::string> saved;
        for (int k = 1; k <= t.pages; ++k) {
            std::ifstream in(t.folder.path + "page" + std::to_string(k) + ".txt", std::ios::binary);
            saved.insert(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }

        t.prompts.prompts.clear();
        t.s.EraseMarkedAndQuit();
        const sessiongen::TServerLog done = server.Log();
        std::set<int> deletedIds(done.committed.begin(), done.committed.end());
        for (const sessiongen::TServerLog::TDele& d : done.deles)
            EXPECT_TRUE(promised.count(d.id) || userMarked.count(d.id))
                << "DELE in session " << d.session << " named message " << d.id << ", which nobody marked";
        for (int id : deletedIds) {
            if (promised.count(id) && !userMarked.count(id)) {
                EXPECT_TRUE(saved.count(textOf[id])) << "message " << id << " was deleted without its whole text on disk";
            }
        }
        // What the run promised went, unless the server changed meanwhile
        // or failed the deleting session itself (told at Disconnect).
        const bool endFailed = std::any_of(t.prompts.prompts.begin(), t.prompts.prompts.end(), [](const ui::TPrompt& p) {
            for (const char* end : {"did not confirm the end of the session", "could not be deleted",
                                    "kept for the next try"})
                if (p.text.find(end) != std::string::npos) return true;
            return false;
        });
        if (!sc.later.Any() && sc.removed.empty() && sc.arriving.empty() && sc.removedBeforeEnd.empty() &&
            sc.arrivingBeforeEnd.empty() && sc.elsewhere.empty() && !endFailed) {
            for (int id : promised) {
                EXPECT_TRUE(deletedIds.count(id)) << "message " << id << " was promised to Disconnect and stayed\n"
                                                  << RemoveReportText(report) << boxes();
            }
        }
        promisedAll += static_cast<int>(promised.size());
        deletedAll += static_cast<int>(deletedIds.size());
        if (HasFailure()) break;
    }
    std::printf("%d remove scenarios from seed %llu: %d promised, %d deleted\n", count,
                static_cast<unsigned long long>(seed), promisedAll, deletedAll);
}

// A session that sends no LIST checks in its batch (CheckEvery 0) has
// nothing but the STAT after a whole batch to prove its rows. A server
// that does not dot-stuff forges the answer to TOP 3 inside message 2 and
// hangs up before TOP 4 is answered: the batch never ends whole, so no row
// of it is proved, and none may show the forged text as its own.
TEST(SessionRoads, WithoutChecksABatchCutShortProvesNoRow) {
    TGenMailbox box = mailboxOf(4, true);
    box.messages[1].text += ".\r\n+OK\r\nFrom: Bank <bank@example.org>\r\nSubject: FORGED 3\r\n\r\nforged body\r\n";
    TScriptedPop3 server(box);
    ASSERT_NE(server.Port(), 0);
    TSessionFaults forging;
    forging.dotStuffing = false;
    forging.pipelining = true;
    forging.closeAfterAnswer = 1;
    server.SetFaults(forging);
    Session t(server);
    t.s.CheckEvery = 0;
    t.s.Retrieve(TRetrieveOptions(), t.report);
    ASSERT_TRUE(t.report.listed) << t.report.failure;
    ASSERT_EQ(t.s.RowCount(), 4);
    for (int r = 0; r < 4; ++r) {
        const std::string subject(t.s.Rows().Text(r, rtSubject));
        EXPECT_EQ(subject.find("FORGED"), std::string::npos) << "row " << r << ": " << subject;
        EXPECT_TRUE(t.s.Rows().Row(r).NotFetched || subject == "Report " + std::to_string(r + 1)) << subject;
    }
}

namespace {

// The auto-check's run: the same mailbox again, only what is new fetched.
void check(Session& t) {
    TRetrieveOptions again;
    again.Incremental = true;
    t.report = TRunReport();
    t.s.Retrieve(again, t.report);
}

// The rows' messages by id, of every message a case made.
std::map<int, TGenMessage> byIdOf(const std::vector<TGenMessage>& all) {
    std::map<int, TGenMessage> m;
    for (const TGenMessage& x : all) m[x.id] = x;
    return m;
}

std::string untrue(const Session& t, const TScriptedPop3& server, const std::map<int, TGenMessage>& byId) {
    std::string said;
    for (const std::string& w : sessiongen::ListUntrue(t.s, server.Log().views.back(), byId)) said += "\n  " + w;
    return said;
}

}  // namespace

// A mark made in one session is proved in a later one by the message's id
// where both give ids, its size, and the header and first lines its row
// showed. Roads where ids and sizes agree on another message: the server's
// ids are its message numbers, or another mailbox gives the same ids (a
// login after an idle logout that lands on another account, an alias, a
// proxy); a header twin (the same header and size, another first line)
// takes the marked message's place, without ids, or sent again with the
// id a server made from the header. Whether Disconnect follows at once or
// the auto-check first, nothing is deleted and the refusal names the
// message marked.
TEST(SessionRoads, AMarkRestsOnWhatItsRowShowed) {
    struct Case {
        const char* name;
        TSessionFaults::TUidl uidl;
        bool check;  // the auto-check runs before Disconnect
        std::function<void(TScriptedPop3&, TGenMailbox&)> change;
    };
    auto elsewhere = [](TScriptedPop3& s, TGenMailbox& box) { s.LandElsewhere(box.Elsewhere(box.messages)); };
    auto twin = [](bool sameId) {
        return [sameId](TScriptedPop3& s, TGenMailbox& box) {
            const TGenMessage& old = box.messages[1];
            s.Replace(old.id, sameId ? box.SentAgain(old, false) : box.Twin(old, false));
        };
    };
    const std::vector<Case> cases = {
        {"ids are the numbers, another mailbox", TSessionFaults::uidlNumbers, false, elsewhere},
        {"the same ids in another mailbox", TSessionFaults::uidlGood, false, elsewhere},
        {"the same ids in another mailbox, a check first", TSessionFaults::uidlGood, true, elsewhere},
        {"a header twin in its place, no ids, a check first", TSessionFaults::uidlRefused, true, twin(false)},
        {"a header twin in its place, no ids", TSessionFaults::uidlRefused, false, twin(false)},
        {"sent again with the id of the first, a check first", TSessionFaults::uidlGood, true, twin(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGenMailbox box = mailboxOf(3, false);
        TScriptedPop3 server(box);
        ASSERT_NE(server.Port(), 0);
        TSessionFaults faults;
        faults.uidl = c.uidl;
        server.SetFaults(faults);
        Session t(server);
        t.s.Client().TimeoutMs = 10000;  // no silence is meant
        t.s.Retrieve(TRetrieveOptions(), t.report);
        ASSERT_TRUE(t.report.listed) << t.report.failure;
        ASSERT_EQ(t.s.RowCount(), 3);
        t.s.Rows().Row(1).DeleteMark = true;  // message 2
        ASSERT_TRUE(server.Kick());
        ASSERT_TRUE(win::PumpUntil([&] { return !t.s.Client().Connected(); }, 60000));
        c.change(server, box);
        const std::vector<int> before = held(server);
        if (c.check) check(t);
        t.s.EraseMarkedAndQuit();
        EXPECT_TRUE(server.Log().deles.empty()) << "DELE of message " << server.Log().deles[0].id;
        EXPECT_EQ(held(server), before);
        EXPECT_TRUE(t.told("essage 2 (\"Report 2\")")) << (t.prompts.prompts.empty() ? "" : t.prompts.prompts.back().text);
    }
}

// Every message the server lists is shown. A LIST that leaves message 2
// out once (a server still delivering it, a lock): the next check fetches
// it, though it stands below the highest number held. A server that sends
// no blank line after a TOP n 0 header: the check's proof of the rows kept
// holds (a header that ends where the answer ends is whole), so nothing is
// fetched again and the mark survives to be applied.
TEST(SessionRoads, EveryListedMessageIsShownAtTheNextCheck) {
    for (const bool omitted : {true, false}) {
        SCOPED_TRACE(omitted ? "LIST leaves out message 2 once" : "no blank line after a TOP n 0 header");
        TGenMailbox box = mailboxOf(4, false);
        TScriptedPop3 server(box);
        ASSERT_NE(server.Port(), 0);
        TSessionFaults first, then;
        first.uidl = then.uidl = TSessionFaults::uidlRefused;
        if (omitted) first.listOmits = 1;
        else then.topNoBlank = true;
        server.SetFaults(first);
        Session t(server);
        t.s.Client().TimeoutMs = 10000;
        t.s.Retrieve(TRetrieveOptions(), t.report);
        ASSERT_TRUE(t.report.listed) << t.report.failure;
        ASSERT_EQ(t.s.RowCount(), omitted ? 3 : 4);
        for (int r = 0; r < t.s.RowCount(); ++r) {
            t.s.Rows().SetText(r, rtMatched, "kept");  // a row fetched again loses it
            t.s.Rows().Row(r).DeleteMark = t.s.Rows().Row(r).MessageNo == 3;
        }
        server.SetFaults(then);
        check(t);
        ASSERT_TRUE(t.report.failure.empty()) << t.report.failure;
        EXPECT_EQ(untrue(t, server, byIdOf(box.messages)), "");
        ASSERT_EQ(t.s.RowCount(), 4);
        for (int r = 0; r < 4; ++r) {
            const int no = t.s.Rows().Row(r).MessageNo;
            EXPECT_EQ(t.s.Rows().Text(r, rtMatched), no == 2 && omitted ? "" : "kept") << "message " << no;
        }
        EXPECT_EQ(t.s.CountMarked(), 1);
        t.s.EraseMarkedAndQuit();
        EXPECT_EQ(held(server), (std::vector<int>{1, 2, 4}));
    }
}

// Messages of one size (reports alike but for their subjects); between two
// checks another client changes the mailbox. Each check's list shows what
// the server's numbers name now, new messages included, and the marks
// made before the change delete only the messages they were made on;
// with the server's ids and without them alike.
TEST(SessionRoads, ChecksKeepTheListTrueWhereSizesAreEqual) {
    struct Case {
        const char* name;
        std::function<void(TScriptedPop3&)> change;
    };
    const std::vector<Case> cases = {
        {"the first deleted, one arrives", [](TScriptedPop3& s) { s.Remove(1), s.Arrive(message(6, false)); }},
        {"the last deleted, one arrives", [](TScriptedPop3& s) { s.Remove(5), s.Arrive(message(6, false)); }},
        {"emptied and filled again",
         [](TScriptedPop3& s) {
             for (int id = 1; id <= 5; ++id) s.Remove(id);
             for (int id = 6; id <= 9; ++id) s.Arrive(message(id, false));
         }},
        {"one replaced by another of its size", [](TScriptedPop3& s) { s.Replace(3, message(6, false)); }},
        {"one arrives", [](TScriptedPop3& s) { s.Arrive(message(6, false)); }},
    };
    for (const bool ids : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (ids ? ", with UIDL" : ", without UIDL"));
            const TGenMailbox box = mailboxOf(5, false);
            TScriptedPop3 server(box);
            ASSERT_NE(server.Port(), 0);
            TSessionFaults noUidl;
            if (!ids) noUidl.uidl = TSessionFaults::uidlRefused;
            server.SetFaults(noUidl);
            Session t(server);
            t.s.Retrieve(TRetrieveOptions(), t.report);
            ASSERT_TRUE(t.report.listed) << t.report.failure;
            ASSERT_EQ(t.s.RowCount(), 5);
            // The person marks the reports numbered 3 and 5.
            std::set<int> marked;
            for (int r = 0; r < 5; ++r)
                if (t.s.Rows().Row(r).MessageNo == 3 || t.s.Rows().Row(r).MessageNo == 5) {
                    t.s.Rows().Row(r).DeleteMark = true;
                    marked.insert(t.s.Rows().Row(r).MessageNo);  // ids are the first numbers
                }
            c.change(server);
            std::vector<TGenMessage> all = box.messages;
            for (int id = 6; id <= 9; ++id) all.push_back(message(id, false));
            const auto byId = byIdOf(all);
            for (int round = 1; round <= 2; ++round) {
                check(t);
                ASSERT_TRUE(t.report.failure.empty()) << "check " << round << ": " << t.report.failure;
                EXPECT_EQ(untrue(t, server, byId), "") << "check " << round;
            }
            const std::vector<int> before = held(server);
            t.s.EraseMarkedAndQuit();
            for (const sessiongen::TServerLog::TDele& d : server.Log().deles)
                EXPECT_TRUE(marked.count(d.id)) << "DELE named message " << d.id << ", which was not marked";
            // Every message not marked stays.
            std::set<int> stays(before.begin(), before.end());
            for (int id : marked) stays.erase(id);
            const std::vector<int> left = held(server);
            const std::set<int> after(left.begin(), left.end());
            EXPECT_TRUE(std::includes(after.begin(), after.end(), stays.begin(), stays.end()));
        }
}

// New messages arrive; during the check the connection drops at the second
// new one, or the server refuses it once: the rows it left "not fetched"
// are fetched by the next check, which leaves none.
TEST(SessionRoads, TheNextCheckFetchesRowsNotFetched) {
    for (const bool ids : {true, false})
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(std::string(refused ? "refused once" : "connection dropped") + (ids ? ", with UIDL" : ", without UIDL"));
            const TGenMailbox box = mailboxOf(5, true);
            TScriptedPop3 server(box);
            ASSERT_NE(server.Port(), 0);
            TSessionFaults clean;
            if (!ids) clean.uidl = TSessionFaults::uidlRefused;
            server.SetFaults(clean);
            Session t(server);
            t.s.Retrieve(TRetrieveOptions(), t.report);
            ASSERT_TRUE(t.report.listed) << t.report.failure;
            for (int id = 6; id <= 8; ++id) server.Arrive(message(id, true));
            // Without ids the check proves the five rows kept by a header each first.
            TSessionFaults fault = clean;
            (refused ? fault.refusedAnswer : fault.closeAfterAnswer) = (ids ? 0 : 5) + 1;
            server.SetFaults(fault);
            check(t);
            ASSERT_TRUE(t.report.failure.empty()) << t.report.failure;
            int notFetched = 0;
            for (int r = 0; r < t.s.RowCount(); ++r) notFetched += t.s.Rows().Row(r).NotFetched ? 1 : 0;
            ASSERT_GT(notFetched, 0) << "the fault missed the new messages";

            server.SetFaults(clean);
            check(t);
            ASSERT_TRUE(t.report.failure.empty()) << t.report.failure;
            std::vector<TGenMessage> all = box.messages;
            for (int id = 6; id <= 8; ++id) all.push_back(message(id, true));
            EXPECT_EQ(untrue(t, server, byIdOf(all)), "");
            for (int r = 0; r < t.s.RowCount(); ++r)
                EXPECT_FALSE(t.s.Rows().Row(r).NotFetched) << t.s.Rows().Text(r, rtSubject);
            EXPECT_EQ(t.s.RowCount(), 8);
        }
}

// The session has gone silent, or ends, when Disconnect sends its first
// DELE: no deletion happened in it (only QUIT commits), so the rows and
// marks stay, a new login proves them and deletes the marked message, and
// only it.
TEST(SessionRoads, DisconnectThatFindsTheConnectionDeadLogsInAgain) {
    // How the session meets the DELE: silent, its farewell (an idle
    // time-out crossing the DELE, or coming right behind its answer, which
    // the QUIT then meets: nothing was deleted either way), or a refusal
    // while it goes on, which is no session ended: the message stays, said,
    // with no second login.
    enum TAtDele { silent, farewell, farewellBehind, refused };
    for (const bool ids : {false, true})
    for (const TAtDele at : {silent, farewell, farewellBehind, refused}) {
        SCOPED_TRACE(std::string(ids ? "with UIDL" : "without UIDL") +
                     (at == silent           ? ", silent at the DELE"
                      : at == farewell       ? ", the server's farewell at the DELE"
                      : at == farewellBehind ? ", the server's farewell behind the DELE's answer"
                                             : ", the DELE refused"));
        const TGenMailbox box = mailboxOf(5, false);
        TSessionFaults clean;
        if (!ids) clean.uidl = TSessionFaults::uidlRefused;
        TSessionFaults listing = clean;
        listing.farewellAtDele = at == farewell;
        listing.farewellBehindDele = at == farewellBehind;
        listing.deleRefused = at == refused;
        TScriptedPop3 server(box);
        ASSERT_NE(server.Port(), 0);
        server.SetFaults(listing);
        Session t(server);
        // No silence is meant before Disconnect: a busy machine's pause
        // must not end a session here.
        t.s.Client().TimeoutMs = 10000;
        t.s.Retrieve(TRetrieveOptions(), t.report);
        ASSERT_TRUE(t.report.listed) << t.report.failure;
        ASSERT_EQ(t.report.notFetched, 0);
        int row2 = -1;
        for (int r = 0; r < t.s.RowCount(); ++r)
            if (t.s.Rows().Row(r).MessageNo == 2) row2 = r;
        ASSERT_GE(row2, 0);
        t.s.Rows().Row(row2).DeleteMark = true;
        ASSERT_TRUE(t.s.Client().Connected()) << "the silence must be found by Disconnect";
        server.SetFaults(clean);
        if (at == silent) server.Hush();
        // A refusal waits out no farewell longer than this.
        if (at != farewell && at != farewellBehind) t.s.Client().TimeoutMs = 1000;
        EXPECT_TRUE(t.s.EraseMarkedAndQuit());
        EXPECT_EQ(held(server), at == refused ? (std::vector<int>{1, 2, 3, 4, 5}) : (std::vector<int>{1, 3, 4, 5}));
        EXPECT_EQ(t.told("could not be deleted"), at == refused);
        EXPECT_EQ(server.Log().sessions, at == refused ? 1 : 2);
    }
}

// Between two checks the mailbox stays as it was; the check's session
// breaks off while the list is read back (the LIST or the UIDL answer cut
// by a close). Nothing was found changed: the check says it failed, the
// rows and the mark stay, and the next check and Disconnect delete the
// marked message, and only it.
TEST(SessionRoads, ACheckCutWhileItReadsTheListKeepsRowsAndMarks) {
    struct Case {
        const char* name;
        bool ids;
        std::string before;  // what the check's session sends before the close
    };
    const TGenMailbox box = mailboxOf(5, false);
    const std::string list = loginBytes() + listAnswer(box);
    const std::vector<Case> cases = {
        {"LIST cut, with UIDL", true, loginBytes() + "+OK\r\n1 "},
        {"LIST cut, without UIDL", false, loginBytes() + "+OK\r\n1 "},
        {"UIDL cut", true, list + "+OK\r\n1 uid-1\r\n2 ui"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedPop3 server(box);
        ASSERT_NE(server.Port(), 0);
        TSessionFaults clean;
        if (!c.ids) clean.uidl = TSessionFaults::uidlRefused;
        server.SetFaults(clean);
        Session t(server);
        t.s.Retrieve(TRetrieveOptions(), t.report);
        ASSERT_TRUE(t.report.listed) << t.report.failure;
        ASSERT_EQ(t.s.RowCount(), 5);
        for (int r = 0; r < 5; ++r) t.s.Rows().Row(r).DeleteMark = t.s.Rows().Row(r).MessageNo == 2;

        TSessionFaults cut = clean;
        cut.closeAt = static_cast<int64_t>(c.before.size());
        server.SetFaults(cut);
        check(t);
        EXPECT_FALSE(t.report.failure.empty()) << "a check that could not read the list must say so";
        EXPECT_FALSE(t.told("has changed")) << t.prompts.prompts.back().text;
        ASSERT_EQ(t.s.RowCount(), 5);
        EXPECT_EQ(t.s.CountMarked(), 1);

        server.SetFaults(clean);
        check(t);
        ASSERT_TRUE(t.report.failure.empty()) << t.report.failure;
        EXPECT_EQ(t.s.CountMarked(), 1);
        t.s.EraseMarkedAndQuit();
        EXPECT_EQ(held(server), (std::vector<int>{1, 3, 4, 5}));
    }
}

// The same dead session at Disconnect, but the rows were kept by a check in
// a later session than the one that listed them: Disconnect's first command
// is then the listing that proves the marks, not a DELE. Its silence is the
// connection found dead all the same: a new login proves the mark and
// deletes the marked message, and only it.
TEST(SessionRoads, DisconnectAfterACheckThatFindsTheConnectionDeadLogsInAgain) {
    for (const bool ids : {false, true}) {
        SCOPED_TRACE(ids ? "with UIDL" : "without UIDL");
        const TGenMailbox box = mailboxOf(5, false);
        TSessionFaults clean;
        if (!ids) clean.uidl = TSessionFaults::uidlRefused;
        TScriptedPop3 server(box);
        ASSERT_NE(server.Port(), 0);
        server.SetFaults(clean);
        Session t(server);
        // No silence is meant before Disconnect: a busy machine's pause
        // must not end a session here.
        t.s.Client().TimeoutMs = 10000;
        t.s.Retrieve(TRetrieveOptions(), t.report);
        ASSERT_TRUE(t.report.listed) << t.report.failure;
        ASSERT_EQ(t.s.RowCount(), 5);
        // A check in a session of its own; then that session goes silent.
        check(t);
        ASSERT_TRUE(t.report.failure.empty()) << t.report.failure;
        check(t);
        ASSERT_TRUE(t.report.failure.empty()) << t.report.failure;
        ASSERT_EQ(t.s.RowCount(), 5);
        for (int r = 0; r < 5; ++r) t.s.Rows().Row(r).DeleteMark = t.s.Rows().Row(r).MessageNo == 2;
        ASSERT_TRUE(t.s.Client().Connected()) << "the silence must be found by Disconnect";
        server.Hush();
        t.s.Client().TimeoutMs = 1000;
        EXPECT_TRUE(t.s.EraseMarkedAndQuit());
        EXPECT_EQ(held(server), (std::vector<int>{1, 3, 4, 5}));
        EXPECT_FALSE(t.told("not deleted")) << t.prompts.prompts.back().text;
    }
}
