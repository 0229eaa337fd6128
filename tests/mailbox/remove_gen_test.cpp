#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "helpers/kwutil.h"
#include "tests/mailbox/remove_gen.h"
#include "tests/support/fixture_state.h"
#include "tests/support/temp_dir.h"

// Remove To Folder through generated scenarios: the session generator's
// scripted server draws a mailbox with parts, a cut answer's rest late or
// forged, closes and silences at any byte, sizes that lie, re-logins and
// other clients' deletions before any fetch and before Disconnect, and a
// disk that fills at a drawn byte; the real remove run goes through it as
// the window drives it, then Disconnect. After each scenario the
// invariants hold (RunRemoveScenario checks them, Python's email reading
// the messages): every message deleted was marked by the run or the user,
// and one the run marked is in the received folder whole; every row shows
// its own message; what stayed is named with why. The seed is fixed;
// PWX_REMOVE_SEED and PWX_REMOVE_SCENARIOS choose others and more, and
// fuzz/remove_scenarios.cpp runs the same generator from a fuzzer's bytes.
namespace {

int64_t envNumber(const char* name, int64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoll(v, nullptr, 10) : fallback;
}

// A program folder for the runs, holding the character-set table as the
// program ships it; removed however the test ends.
struct TBase {
    testsupport::TTempDir dir{"pwx-removegen"};
    std::string path = dir.Folder();
    bool Ready() {
        if (testsupport::run("cp " PWX_SOURCE_DIR "/data/codepageids.txt " + path) != 0) return false;
        helpers::homedir = path;
        return true;
    }
};

// A short message whose body names it ("... of message N"); those of one
// digit are all of one size and, but for the subject, of one header.
sessiongen::TGenMessage note(int id) {
    const std::string n = std::to_string(id);
    return {id,
            "From: Sender <s@example.org>\r\nTo: user@example.org\r\nSubject: Note " + n +
                "\r\nDate: Thu, 10 Dec 2026 12:00:00 +0000\r\n\r\nBody line 1 of message " + n + "\r\n",
            "Note " + n};
}

}  // namespace

// Faults the generator found, each as the scenario that showed it, through
// the same run and oracle.
TEST(GeneratedRemoveRuns, FoundScenariosKeepWhatWasNotSavedWhole) {
    using S = sessiongen::TRemoveScenario;
    struct TCase {
        const char* name;
        S s;
        int moved, deleted;
    };
    std::vector<TCase> cases;
    auto fourNotes = [] {
        S s;
        for (int id = 1; id <= 4; ++id) s.box.messages.push_back(note(id));
        s.box.nextId = 5;
        return s;
    };
    {
        // A fetch finds the mailbox changed: every mark goes, the run's own
        // too; the report must not count those as moved.
        S s = fourNotes();
        S::TBreak b;
        b.before = 2;
        b.idle = false;
        b.removed = {4};
        s.breaks.push_back(b);
        cases.push_back({"a later fetch drops the marks the run made", s, 0, 0});
    }
    {
        // No ids; another client deletes the first message and one of the
        // same size arrives: every number names the next message, sizes
        // alike. Each answer must be refused for its header.
        S s = fourNotes();
        s.listIds = false;
        s.listing.uidl = s.later.uidl = sessiongen::TSessionFaults::uidlRefused;
        S::TBreak b;
        b.before = 0;
        b.idle = false;
        b.removed = {1};
        b.arriving = {note(5)};
        s.breaks.push_back(b);
        cases.push_back({"a number shifted onto a message of the same size", s, 0, 0});
    }
    {
        // A server that does not dot-stuff; message 3's text holds a lone
        // "." past the lines a TOP reads, a forged "+OK" after it, and its
        // rest comes with the next command. The answers go out of step in
        // the session that fetched 1 to 3: no mark made from it stands, and
        // the report must not count them as moved.
        S s = fourNotes();
        std::string& text = s.box.messages[2].text;
        std::string lines;
        for (int k = 2; k <= 50; ++k) lines += "Body line " + std::to_string(k) + " of message 3\r\n";
        text += lines + ".\r\n+OK\r\nBody line 51 of message 3\r\n";
        s.listing.dotStuffing = s.later.dotStuffing = false;
        s.listing.rest = s.later.rest = sessiongen::TSessionFaults::restWithNext;
        cases.push_back({"a cut answer's forged rest with the next command", s, 0, 0});
    }
    TBase base;
    ASSERT_TRUE(base.Ready());
    sessiongen::TMailOracle oracle;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const sessiongen::TRemoveOutcome o = sessiongen::RunRemoveScenario(c.s, base.path, oracle);
        for (const std::string& f : o.failures) ADD_FAILURE() << f;
        EXPECT_EQ(o.moved, c.moved);
        EXPECT_EQ(o.deleted, c.deleted);
    }
}

TEST(GeneratedRemoveRuns, EveryScenarioDeletesOnlyWhatWasSavedWhole) {
    TBase base;
    ASSERT_TRUE(base.Ready());
    sessiongen::TMailOracle oracle;
    const uint64_t seed = static_cast<uint64_t>(envNumber("PWX_REMOVE_SEED", 64064));
    const int count = static_cast<int>(envNumber("PWX_REMOVE_SCENARIOS", 80));
    int skipped = 0, clean = 0, rows = 0, moved = 0, stayed = 0, deleted = 0, proved = 0, small = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        sessiongen::TSeedDraw draw(seed + static_cast<uint64_t>(i));
        const sessiongen::TRemoveScenario s = sessiongen::TRemoveScenario::Draw(draw);
        const sessiongen::TRemoveOutcome o = sessiongen::RunRemoveScenario(s, base.path, oracle);
        for (const std::string& f : o.failures)
            ADD_FAILURE() << "scenario of seed " << seed + static_cast<uint64_t>(i) << " (" << s.Describe()
                          << "):\n  " << f;
        if (!o.skipped.empty()) ++skipped;
        clean += s.Clean() ? 1 : 0;
        small += s.disk != sessiongen::TRemoveScenario::diskFree ? 1 : 0;
        rows += o.rows;
        moved += o.moved;
        stayed += o.stayed;
        deleted += o.deleted;
        proved += o.provedWhole;
        if (std::getenv("PWX_REMOVE_TIMES")) std::printf("%.3f s  %s\n", o.seconds, s.Describe().c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d scenarios from seed %llu in %.1f s: %d without faults, %d on a small disk; %d rows, %d moved, "
                "%d stayed; %d deleted, %d of them checked whole against Python's email (%d messages read)\n",
                count, static_cast<unsigned long long>(seed), seconds, clean, small, rows, moved, stayed, deleted,
                proved, oracle.Reads());
    if (skipped > 0)
        std::printf("%d scenarios ran without their small disk: tmpfs mounts need root\n", skipped);
}
