#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "helpers/kwutil.h"
#include "mailbox/mboxsession.h"
#include "platform/ui/prompter.h"
#include "tests/mailbox/session_gen.h"
#include "tests/support/temp_dir.h"

// A check whose session goes at its count or its listing keeps the rows and
// marks; meanwhile another client changes the mailbox. Whatever follows
// (Disconnect, or the next check then Disconnect), no message is deleted
// but one the person marked, and the next check's list is true.
using namespace mailbox;
using sessiongen::TGenMailbox;
using sessiongen::TGenMessage;
using sessiongen::TScriptedPop3;
using sessiongen::TSessionFaults;

namespace {

TGenMessage message(int id, bool withId) {
    TGenMessage m;
    m.id = id;
    const std::string n = std::to_string(id);
    m.subject = "Note " + n;
    // One size for all: only ids or headers tell them apart.
    m.text = "From: Sender <s" + n + "@example.org>\r\nTo: user@example.org\r\nSubject: " + m.subject +
             "\r\nDate: Thu, 10 Dec 2026 12:00:0" + n + " +0000\r\n";
    if (withId) m.text += "Message-ID: <n" + n + "@example.org>\r\n";
    m.text += "\r\nThe same body\r\n";
    return m;
}

std::string ids(const std::set<int>& s) {
    std::string out;
    for (int id : s) out += " " + std::to_string(id);
    return out.empty() ? " none" : out;
}

}  // namespace

TEST(CheckLostAtCount, WhatFollowsDeletesOnlyMarkedMessages) {
    const testsupport::TTempDir dir("pwx-rev6check");
    const std::string folder = dir.Path() + "/";
    helpers::homedir = folder;
    enum Cut { LostAtStat, RefusedAtStat, LostAtList };
    enum Change { Nothing, EarlierRemoved, MarkedReplaced, OneArrives, MarkedRemovedOneArrives };
    enum Then { Disconnect, CheckThenDisconnect };
    const char* cutNames[] = {"connection lost at STAT", "STAT refused and closed", "connection lost at LIST"};
    const char* changeNames[] = {"mailbox unchanged", "message 1 deleted elsewhere",
                                 "marked message 2 replaced by another in its place", "a message arrives",
                                 "marked message 2 deleted elsewhere and one arrives"};
    for (const bool uidl : {true, false})
        for (const Cut cut : {LostAtStat, RefusedAtStat, LostAtList})
            for (const Change change : {Nothing, EarlierRemoved, MarkedReplaced, OneArrives, MarkedRemovedOneArrives})
                for (const Then then : {Disconnect, CheckThenDisconnect}) {
                    SCOPED_TRACE(std::string(uidl ? "UIDL, " : "no UIDL, ") + cutNames[cut] + ", " +
                                 changeNames[change] + (then == Disconnect ? ", Disconnect" : ", check, Disconnect"));
                    TGenMailbox box;
                    for (int id = 1; id <= 3; ++id) box.messages.push_back(message(id, uidl));
                    box.nextId = 4;
                    TScriptedPop3 server(box);
                    ASSERT_NE(server.Port(), 0);
                    TSessionFaults sound;
                    if (!uidl) sound.uidl = TSessionFaults::uidlRefused;
                    server.SetFaults(sound);
                    ui::TScriptedPrompter prompts;
                    TMailboxSession s(folder);
                    sessiongen::AimSession(s, server.Port(), false);
                    TRunReport listing;
                    s.Retrieve(TRetrieveOptions(), listing);
                    ASSERT_TRUE(listing.listed) << listing.failure;
                    ASSERT_EQ(s.RowCount(), 3);
                    const std::set<int> marked = {2, 3};
                    for (int r = 0; r < s.RowCount(); ++r)
                        s.Rows().Row(r).DeleteMark = marked.count(s.Rows().Row(r).MessageNo) > 0;

                    // The check, cut where its count or its listing is due.
                    const std::string due = cut == LostAtList ? "> LIST" : "> STAT";
                    // The check proves its kept rows by a listing of its own
                    // first: the listing cut is the one after the count.
                    int seen = 0;
                    const int at = cut == LostAtList ? 2 : 1;
                    bool cutDone = false;
                    s.OnDisplay = [&](const std::string& line) {
                        if (cutDone || line.rfind(due, 0) != 0 || ++seen < at) return;
                        cutDone = true;
                        if (cut == RefusedAtStat) server.Kick();
                        else server.Hush();
                    };
                    s.Client().TimeoutMs = cut == RefusedAtStat ? 10000 : 300;
                    TRetrieveOptions check;
                    check.Incremental = true;
                    TRunReport failed;
                    s.Retrieve(check, failed);
                    s.OnDisplay = nullptr;
                    s.Client().TimeoutMs = 10000;
                    ASSERT_TRUE(cutDone) << "the check never came to " << due;
                    EXPECT_FALSE(failed.failure.empty()) << "a check that lost its count passed";
                    std::set<int> markedNow;
                    for (int r = 0; r < s.RowCount(); ++r)
                        if (s.Rows().Row(r).DeleteMark) markedNow.insert(s.Rows().Row(r).MessageNo);
                    EXPECT_EQ(markedNow, marked) << "marks after the failed check:" << ids(markedNow);

                    // Another client, between the sessions.
                    std::set<int> markedPresent = marked;  // marked messages the mailbox still holds
                    if (change == EarlierRemoved) server.Remove(1);
                    if (change == MarkedReplaced) {
                        server.Replace(2, message(9, uidl));
                        markedPresent.erase(2);
                    }
                    if (change == OneArrives || change == MarkedRemovedOneArrives) server.Arrive(message(4, uidl));
                    if (change == MarkedRemovedOneArrives) {
                        server.Remove(2);
                        markedPresent.erase(2);
                    }
                    std::set<int> before;
                    for (const TGenMessage& m : server.Messages()) before.insert(m.id);

                    server.SetFaults(sound);
                    if (then == CheckThenDisconnect) {
                        TRunReport next;
                        s.Retrieve(check, next);
                        EXPECT_TRUE(next.failure.empty()) << next.failure;
                        std::map<int, TGenMessage> byId;
                        for (int id = 1; id <= 4; ++id) byId[id] = message(id, uidl);
                        byId[9] = message(9, uidl);
                        for (const std::string& w : sessiongen::ListUntrue(s, server.Log().views.back(), byId))
                            ADD_FAILURE() << "the next check's list: " << w;
                    }
                    EXPECT_TRUE(s.EraseMarkedAndQuit());
                    const sessiongen::TServerLog log = server.Log();
                    for (const sessiongen::TServerLog::TDele& d : log.deles)
                        EXPECT_TRUE(d.id != 0 && marked.count(d.id)) << "DELE named message " << d.id;
                    std::set<int> left;
                    for (const TGenMessage& m : server.Messages()) left.insert(m.id);
                    // Every message not marked is there; a marked one still
                    // there goes unless its mark was dropped with a word.
                    for (int id : before) {
                        if (!marked.count(id)) {
                            EXPECT_TRUE(left.count(id)) << "message " << id << " was lost";
                        }
                    }
                    // Where no number moved, the marks still there are proved
                    // and deleted. A check that finds a message changed drops
                    // every mark when ids listed the rows (the list is made
                    // anew), only the changed row's when headers prove them.
                    const bool numbersKept = change == Nothing || change == OneArrives ||
                                             (change == MarkedReplaced && (then == Disconnect || !uidl));
                    std::set<int> deleted(log.committed.begin(), log.committed.end());
                    EXPECT_EQ(deleted, numbersKept ? markedPresent : std::set<int>())
                        << "deleted:" << ids(deleted);
                }
}
