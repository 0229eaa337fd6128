#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "helpers/kwutil.h"
#include "tests/mailbox/remove_gen.h"
#include "tests/support/fixture_state.h"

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

}  // namespace

TEST(GeneratedRemoveRuns, EveryScenarioDeletesOnlyWhatWasSavedWhole) {
    ASSERT_EQ(::geteuid(), 0u) << "the small disks are tmpfs mounts: run as root";
    char dir[] = "/tmp/pwx-removegenXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = std::string(dir) + "/";
    struct Remove {
        std::string path;
        ~Remove() { testsupport::run("rm -rf " + path); }
    } remove{base};
    // The program folder's character-set table, as the program ships it.
    ASSERT_EQ(testsupport::run("cp " PWX_SOURCE_DIR "/data/codepageids.txt " + base), 0);
    helpers::homedir = base;
    sessiongen::TMailOracle oracle;
    const uint64_t seed = static_cast<uint64_t>(envNumber("PWX_REMOVE_SEED", 64064));
    const int count = static_cast<int>(envNumber("PWX_REMOVE_SCENARIOS", 120));
    int clean = 0, rows = 0, moved = 0, stayed = 0, deleted = 0, proved = 0, small = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        sessiongen::TSeedDraw draw(seed + static_cast<uint64_t>(i));
        const sessiongen::TRemoveScenario s = sessiongen::TRemoveScenario::Draw(draw);
        const sessiongen::TRemoveOutcome o = sessiongen::RunRemoveScenario(s, base, oracle);
        for (const std::string& f : o.failures)
            ADD_FAILURE() << "scenario of seed " << seed + static_cast<uint64_t>(i) << " (" << s.Describe()
                          << "):\n  " << f;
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
}
