#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "helpers/kwutil.h"
#include "mailbox/mboxsession.h"
#include "platform/ui/prompter.h"
#include "tests/mailbox/session_gen.h"
#include "tests/support/temp_dir.h"

// The auto-check's session cut short at each place of its conversation in
// turn: the scripted server closes at a byte, or falls silent after an
// answer. Whatever the cut, the check either got every answer its list
// rests on or tells the person it did not; the marks stay; and Disconnect,
// against a sound server afterwards, deletes exactly the marked messages.
using namespace mailbox;
using sessiongen::TGenMailbox;
using sessiongen::TGenMessage;
using sessiongen::TScriptedPop3;
using sessiongen::TSessionFaults;

namespace {

constexpr int kLongWaitMs = 10000;  // no silence is meant: a busy machine's pause ends nothing
constexpr int kSilenceMs = 100;     // the silence the test makes is waited out this long

int64_t envNumber(const char* name, int64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoll(v, nullptr, 10) : fallback;
}

TGenMessage message(int id, bool withId, int lines) {
    TGenMessage m;
    m.id = id;
    const std::string n = std::to_string(id);
    m.subject = "Report " + n;
    m.text = "From: Sender <s@example.org>\r\nTo: user@example.org\r\nSubject: " + m.subject +
             "\r\nDate: Thu, 10 Dec 2026 12:00:00 +0000\r\n";
    if (withId) m.text += "Message-ID: <m" + n + "@example.org>\r\n";
    m.text += "\r\n";
    for (int k = 0; k < lines; ++k) m.text += "Line " + std::to_string(k) + " of report " + n + "\r\n";
    return m;
}

// One mailbox and server as drawn: the rows listed, the marks made on them,
// the messages that arrive before the check.
struct TShape {
    int held = 0;          // messages listed first
    int arriving = 0;      // messages delivered before the check
    bool uidl = true;      // the server gives unique ids
    bool pipelining = false;
    bool sameSize = false;  // every message of one size: only ids or headers tell them apart
    int checkEvery = 16;
    std::set<int> marked;  // ids (the listing's numbers)

    // Shape I of a run: the first four are with ids and without, with
    // messages arriving and without, in turn.
    static TShape Draw(sessiongen::TDraw& d, int i) {
        TShape s;
        s.held = 2 + static_cast<int>(d.Below(2));
        s.arriving = i % 4 < 2 ? 0 : 1 + static_cast<int>(d.Below(2));
        s.uidl = i % 2 == 0;
        s.pipelining = d.Chance(50);
        s.sameSize = d.Chance(50);
        const int every[] = {1, 2, 16};
        s.checkEvery = every[d.Below(3)];
        for (int id = 1; id <= s.held; ++id)
            if (d.Chance(40)) s.marked.insert(id);
        if (s.marked.empty()) s.marked.insert(1 + static_cast<int>(d.Below(static_cast<uint32_t>(s.held))));
        return s;
    }
    std::vector<TGenMessage> all() const {
        std::vector<TGenMessage> m;
        for (int id = 1; id <= held + arriving; ++id) m.push_back(message(id, !sameSize && id % 2 == 0, sameSize ? 3 : id));
        return m;
    }
    TSessionFaults sound() const {
        TSessionFaults f;
        f.pipelining = pipelining;
        if (!uidl) f.uidl = TSessionFaults::uidlRefused;
        return f;
    }
    std::string Describe() const {
        std::string s = std::to_string(held) + " messages, " + std::to_string(arriving) + " arrive; " +
                        (uidl ? "UIDL" : "no UIDL") + (pipelining ? ", pipelining" : "") +
                        (sameSize ? ", one size" : "") + "; checks every " + std::to_string(checkEvery) + "; marked";
        for (int id : marked) s += " " + std::to_string(id);
        return s;
    }
};

// Where the check's session is cut: the server closes once it has sent
// At bytes, or sends nothing more from there on.
struct TCut {
    int64_t at = -1;
    bool silent = false;
    std::string Describe() const { return (silent ? "silent after byte " : "closed at byte ") + std::to_string(at); }
};

// What the check's session says in a run without a cut: the byte offsets
// where its answers begin (the first is 0: the greeting) and its length.
struct TConversation {
    std::vector<int64_t> answerStarts;
    std::vector<std::string> firstLines;  // of each answer
    int64_t total = 0;
};

struct TRun {
    std::vector<std::string> failures;
    TConversation said;  // what the check's session said, answer by answer
};

bool told(const TRunReport& report, const TMailboxSession& s) {
    return !report.failure.empty() || !LostRowsReport(s.Rows(), report).empty();
}

// The mailbox listed, the marks made, the arrivals delivered, then the
// check with Cut in its session; then Disconnect against a sound server.
// Needed: the offset up to which every answer of the check's conversation
// is one its list rests on (the rest is a listing of ids for messages it
// found none of).
TRun runCheck(const TShape& shape, const TCut& cut, int64_t needed, const std::string& folder) {
    TRun out;
    auto fail = [&](const std::string& what) { out.failures.push_back(what); };
    const std::vector<TGenMessage> all = shape.all();
    TGenMailbox box;
    box.messages.assign(all.begin(), all.begin() + shape.held);
    box.nextId = shape.held + 1;
    TScriptedPop3 server(box);
    if (server.Port() == 0) {
        fail("the scripted server could not listen");
        return out;
    }
    server.SetFaults(shape.sound());
    ui::TScriptedPrompter prompts;  // a box is answered and kept, never waited for
    TMailboxSession s(folder);
    sessiongen::AimSession(s, server.Port(), false);
    s.Client().TimeoutMs = kLongWaitMs;
    s.CheckEvery = shape.checkEvery;
    TRunReport listing;
    s.Retrieve(TRetrieveOptions(), listing);
    if (!listing.listed || s.RowCount() != shape.held || listing.notFetched != 0) {
        fail("the listing without a fault failed: " + listing.failure);
        return out;
    }
    for (int r = 0; r < s.RowCount(); ++r)
        s.Rows().Row(r).DeleteMark = shape.marked.count(s.Rows().Row(r).MessageNo) > 0;
    for (int id = shape.held + 1; id <= shape.held + shape.arriving; ++id) server.Arrive(all[static_cast<size_t>(id - 1)]);

    TSessionFaults faults = shape.sound();
    (cut.silent ? faults.silentAt : faults.closeAt) = cut.at;
    server.SetFaults(faults);
    if (cut.silent) s.Client().TimeoutMs = kSilenceMs;
    // Every line the client reads, for the conversation of a run without a cut.
    std::vector<std::string> lines;
    s.Client().OnResponse = [&lines](rtl::TObject*, const std::string& line) { lines.push_back(line); };
    TRetrieveOptions again;
    again.Incremental = true;
    TRunReport report;
    s.Retrieve(again, report);
    s.Client().OnResponse = nullptr;
    s.Client().TimeoutMs = kLongWaitMs;
    // The check's session begins at its greeting (the listing session's
    // farewell to the check's QUIT comes before it).
    const auto greeting = std::find(lines.rbegin(), lines.rend(), "+OK scripted POP3 ready");
    for (auto it = greeting == lines.rend() ? lines.end() : std::prev(greeting.base()); it != lines.end(); ++it) {
        if (it->compare(0, 3, "+OK") == 0 || it->compare(0, 4, "-ERR") == 0) {
            out.said.answerStarts.push_back(out.said.total);
            out.said.firstLines.push_back(*it);
        }
        out.said.total += static_cast<int64_t>(it->size()) + 2;
    }

    const std::string where = cut.at < 0 ? std::string("without a cut") : cut.Describe();
    const std::string why = report.failure.empty() ? LostRowsReport(s.Rows(), report) : report.failure;
    // The list is true whenever the check says nothing went wrong.
    std::map<int, TGenMessage> byId;
    for (const TGenMessage& m : all) byId[m.id] = m;
    if (report.failure.empty()) {
        const std::vector<int> view = server.Log().views.back();
        for (const std::string& w : sessiongen::ListUntrue(s, view, byId)) fail(where + ": the check passed, but " + w);
    }
    // A check that lost an answer its list rests on says so.
    if (cut.at >= 0 && cut.at < needed && !told(report, s))
        fail(where + ": the check lost its session before byte " + std::to_string(needed) +
             " of its conversation, and passed without a word");
    if (cut.at < 0 && (told(report, s) || s.RowCount() != shape.held + shape.arriving))
        fail("a check without a cut failed: " + why);
    // The marks stay on the messages they were made on.
    std::set<int> markedNow;
    for (int r = 0; r < s.RowCount(); ++r)
        if (s.Rows().Row(r).DeleteMark) markedNow.insert(s.Rows().Row(r).MessageNo);
    if (markedNow != shape.marked) {
        std::string had;
        for (int id : markedNow) had += " " + std::to_string(id);
        fail(where + ": the marks after the check are" + (had.empty() ? " none" : had) + " (" + why + ")");
    }

    // Disconnect against a sound server; what it could not delete is kept
    // for one more try.
    server.SetFaults(shape.sound());
    if (!s.EraseMarkedAndQuit() && !s.EraseMarkedAndQuit()) fail(where + ": Disconnect failed twice on a sound server");
    const sessiongen::TServerLog log = server.Log();
    for (const sessiongen::TServerLog::TDele& d : log.deles)
        if (!shape.marked.count(d.id))
            fail(where + ": DELE in session " + std::to_string(d.session) + " named " +
                 (d.id ? "message " + std::to_string(d.id) + ", which was not marked" : "no message"));
    const std::set<int> committed(log.committed.begin(), log.committed.end());
    if (committed != shape.marked) fail(where + ": Disconnect deleted " + std::to_string(committed.size()) +
                                        " messages where " + std::to_string(shape.marked.size()) + " were marked");
    std::set<int> left;
    for (const TGenMessage& m : server.Messages()) left.insert(m.id);
    for (const TGenMessage& m : all)
        if (!shape.marked.count(m.id) && !left.count(m.id)) fail(where + ": message " + std::to_string(m.id) + " was lost");
    return out;
}

}  // namespace

// Shapes drawn from a fixed seed (PWX_CHECKCUT_SEED and PWX_CHECKCUT_SHAPES
// choose others and more). Each shape's check is run once without a cut to
// learn its conversation, then closed at the start of every answer and at
// a drawn byte inside it, and silent after every answer
// (PWX_CHECKCUT_EVERY_BYTE=1: closed at every byte).
TEST(CheckSilence, ACheckCutAnywhereTellsItOrHoldsEveryAnswer) {
    const testsupport::TTempDir dir("pwx-checkcut");
    const std::string folder = dir.Path() + "/";
    helpers::homedir = folder;
    const uint64_t seed = static_cast<uint64_t>(envNumber("PWX_CHECKCUT_SEED", 4103));
    const int shapes = static_cast<int>(envNumber("PWX_CHECKCUT_SHAPES", 4));
    const bool everyByte = envNumber("PWX_CHECKCUT_EVERY_BYTE", 0) != 0;
    int runs = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < shapes; ++i) {
        sessiongen::TSeedDraw draw(seed + static_cast<uint64_t>(i));
        const TShape shape = TShape::Draw(draw, i);
        SCOPED_TRACE("shape of seed " + std::to_string(seed + static_cast<uint64_t>(i)) + ": " + shape.Describe());
        const TRun clean = runCheck(shape, TCut(), INT64_MAX, folder);
        for (const std::string& f : clean.failures) ADD_FAILURE() << f;
        const TConversation& said = clean.said;
        if (std::getenv("PWX_CHECKCUT_TIMES"))
            std::printf("%s: a conversation of %lld bytes\n", shape.Describe().c_str(),
                        static_cast<long long>(said.total));
        ASSERT_GT(said.answerStarts.size(), 3u) << "the check's conversation was not seen";
        // A check that finds nothing new has no use for the ids of its last
        // answer: its list rests on what came before.
        const int64_t needed = shape.arriving == 0 ? said.answerStarts.back() : said.total;
        std::vector<TCut> cuts;
        for (size_t k = 0; k < said.answerStarts.size(); ++k) {
            const int64_t from = said.answerStarts[k];
            const int64_t to = k + 1 < said.answerStarts.size() ? said.answerStarts[k + 1] : said.total;
            if (from > 0) cuts.push_back({from, true});
            if (everyByte) {
                for (int64_t b = from; b < to; ++b) cuts.push_back({b, false});
                continue;
            }
            cuts.push_back({from, false});
            if (to - from > 1) cuts.push_back({from + 1 + draw.Below(static_cast<uint32_t>(to - from - 1)), false});
        }
        for (const TCut& cut : cuts) {
            const auto began = std::chrono::steady_clock::now();
            const TRun run = runCheck(shape, cut, needed, folder);
            ++runs;
            if (std::getenv("PWX_CHECKCUT_TIMES"))
                std::printf("%.3f s  %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
                            cut.Describe().c_str());
            for (const std::string& f : run.failures)
                ADD_FAILURE() << f << "\n  answers of the check without a cut:" << [&] {
                       std::string s;
                       for (size_t k = 0; k < said.answerStarts.size(); ++k)
                           s += "\n    " + std::to_string(said.answerStarts[k]) + ": " + said.firstLines[k].substr(0, 40);
                       return s;
                   }();
            if (HasFailure()) return;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d shapes from seed %llu: %d cut checks in %.1f s\n", shapes, static_cast<unsigned long long>(seed),
                runs, seconds);
}

// The check's batch of new messages has ended whole, and the connection is
// found gone before the mailbox is counted again (the count that proves no
// answer was forged behind a check): the new rows are proved by nothing
// and the check says so, as it does when the count itself is lost; the
// mark on the kept row stays.
TEST(CheckSilence, ASessionGoneBeforeTheCountAfterTheBatchProvesNoNewRow) {
    const testsupport::TTempDir dir("pwx-checkcut");
    const std::string folder = dir.Path() + "/";
    helpers::homedir = folder;
    for (const bool uidl : {true, false}) {
        SCOPED_TRACE(uidl ? "with UIDL" : "without UIDL");
        TShape shape;
        shape.held = 2;
        shape.arriving = 2;
        shape.uidl = uidl;
        shape.pipelining = true;
        shape.marked = {1};
        const std::vector<TGenMessage> all = shape.all();
        TGenMailbox box;
        box.messages.assign(all.begin(), all.begin() + shape.held);
        TScriptedPop3 server(box);
        ASSERT_NE(server.Port(), 0);
        server.SetFaults(shape.sound());
        ui::TScriptedPrompter prompts;
        TMailboxSession s(folder);
        sessiongen::AimSession(s, server.Port(), false);
        TRunReport listing;
        s.Retrieve(TRetrieveOptions(), listing);
        ASSERT_TRUE(listing.listed) << listing.failure;
        s.Rows().Row(0).DeleteMark = true;
        for (int id = 3; id <= 4; ++id) server.Arrive(all[static_cast<size_t>(id - 1)]);
        // The connection goes as the batch of the new messages ends.
        bool batch = false, gone = false;
        s.OnDisplay = [&](const std::string& line) { batch = batch || line.rfind("> TOP 4 40", 0) == 0; };
        s.OnConnState = [&] {
            if (!batch || gone || s.Client().State() != mail::pop3Ready || !s.Client().Connected()) return;
            gone = true;
            s.Client().Abort();
        };
        TRetrieveOptions again;
        again.Incremental = true;
        TRunReport report;
        s.Retrieve(again, report);
        s.OnConnState = nullptr;
        s.OnDisplay = nullptr;
        ASSERT_TRUE(gone) << "the batch never ended";
        ASSERT_EQ(s.RowCount(), 4);
        EXPECT_TRUE(told(report, s)) << "the check passed on a batch nothing proved";
        for (int r = 0; r < s.RowCount(); ++r) {
            const TMsgRow& row = s.Rows().Row(r);
            if (row.MessageNo > 2) {
                EXPECT_TRUE(row.NotFetched) << "message " << row.MessageNo << " kept unproved";
            }
            EXPECT_EQ(row.DeleteMark, row.MessageNo == 1) << "message " << row.MessageNo;
        }
        server.SetFaults(shape.sound());
        EXPECT_TRUE(s.EraseMarkedAndQuit());
        std::vector<int> left;
        for (const TGenMessage& m : server.Messages()) left.push_back(m.id);
        EXPECT_EQ(left, (std::vector<int>{2, 3, 4}));
    }
}
