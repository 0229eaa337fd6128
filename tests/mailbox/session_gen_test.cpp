#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "helpers/kwutil.h"
#include "tests/mailbox/session_gen.h"
#include "tests/support/temp_dir.h"

// The mailbox session through generated scenarios: a scripted server draws
// a mailbox, its faults in each session, what changes between sessions,
// the rows fetched whole and the user's marks; after each scenario the
// invariants hold (RunScenario checks them: every row kept shows the
// message its number named when listed; every DELE names a message the
// user marked; a whole fetch is a whole message; the run ends within its
// bound and the memory under its limit; a scenario without faults loses
// nothing). The seed is fixed; PWX_SESSION_SEED and PWX_SESSION_SCENARIOS
// choose others and more, and fuzz/pop3_scenarios.cpp runs the same
// generator from a fuzzer's bytes.
namespace {

int64_t envNumber(const char* name, int64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoll(v, nullptr, 10) : fallback;
}

}  // namespace

TEST(GeneratedSessions, EveryScenarioKeepsTheInvariants) {
    const testsupport::TTempDir dir("pwx-sessiongen");
    const std::string folder = dir.Path() + "/";
    helpers::homedir = folder;
    const uint64_t seed = static_cast<uint64_t>(envNumber("PWX_SESSION_SEED", 60064));
    const int count = static_cast<int>(envNumber("PWX_SESSION_SCENARIOS", 200));
    int clean = 0, rows = 0, notFetched = 0, marked = 0, deleted = 0, outOfStep = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        sessiongen::TSeedDraw draw(seed + static_cast<uint64_t>(i));
        const sessiongen::TScenario s = sessiongen::TScenario::Draw(draw);
        const sessiongen::TOutcome o = sessiongen::RunScenario(s, folder);
        for (const std::string& f : o.failures)
            ADD_FAILURE() << "scenario of seed " << seed + static_cast<uint64_t>(i) << " (" << s.Describe()
                          << "):\n  " << f;
        clean += s.Clean() ? 1 : 0;
        rows += o.rows;
        notFetched += o.notFetched;
        marked += o.marked;
        deleted += o.deleted;
        outOfStep += o.outOfStep ? 1 : 0;
        if (std::getenv("PWX_SESSION_TIMES")) std::printf("%.3f s  %s\n", o.seconds, s.Describe().c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d scenarios from seed %llu in %.1f s: %d without faults; %d rows, %d not fetched; %d runs out of "
                "step; %d marked, %d deleted\n",
                count, static_cast<unsigned long long>(seed), seconds, clean, rows, notFetched, outOfStep, marked,
                deleted);
}

// The auto-check's road through generated sequences: a mailbox listed, then
// checks of it with another client's changes and the person's marks
// between them, the server with ids and without (RunChecks checks after
// every check that each row shows the message its number names now and
// every message is listed once, that a check without faults leaves no row
// not fetched, and that every DELE at Disconnect names a marked message).
// PWX_CHECK_SEED and PWX_CHECK_ROADS choose others and more.
TEST(GeneratedSessions, EveryCheckKeepsTheListTrue) {
    const testsupport::TTempDir dir("pwx-checkgen");
    const std::string folder = dir.Path() + "/";
    helpers::homedir = folder;
    const uint64_t seed = static_cast<uint64_t>(envNumber("PWX_CHECK_SEED", 6700));
    const int count = static_cast<int>(envNumber("PWX_CHECK_ROADS", 100));
    int checks = 0, withIds = 0, notFetched = 0, marked = 0, deleted = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        sessiongen::TSeedDraw draw(seed + static_cast<uint64_t>(i));
        const sessiongen::TCheckRoad road = sessiongen::TCheckRoad::Draw(draw);
        const sessiongen::TOutcome o = sessiongen::RunChecks(road, folder);
        for (const std::string& f : o.failures)
            ADD_FAILURE() << "road of seed " << seed + static_cast<uint64_t>(i) << " (" << road.Describe() << "):\n  " << f;
        checks += o.checks;
        withIds += road.uidl ? 1 : 0;
        notFetched += o.notFetched;
        marked += o.marked;
        deleted += o.deleted;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d check roads from seed %llu in %.1f s: %d with UIDL, %d without; %d listings and checks; %d rows "
                "left not fetched by a fault; %d marked, %d deleted\n",
                count, static_cast<unsigned long long>(seed), seconds, withIds, count - withIds, checks, notFetched,
                marked, deleted);
}
