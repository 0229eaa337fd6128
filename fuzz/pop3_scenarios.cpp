// The mailbox session through a scenario drawn from the input: a mailbox,
// the scripted server's faults in each session, the changes between
// sessions, the rows fetched whole and the user's marks (the generator of
// tests/mailbox/session_gen.h, which test_session_gen runs from a fixed
// seed). Whatever is drawn, the invariants hold: every row kept shows the
// message its number named when listed, every DELE names a message the
// user marked, a whole fetch is a whole message, the run ends within its
// bound; a scenario without faults loses nothing. The same bytes then
// draw a road of the auto-check (RunChecks): after every check each row
// shows the message its number names now and every message is listed
// once, and every DELE at Disconnect names a message the person marked.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_folder.h"
#include "fuzz/fuzz_peer.h"
#include "helpers/kwutil.h"
#include "tests/mailbox/session_gen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    fuzzEnsureQtApp();
    // A program folder of its own for the runs.
    static const TFuzzFolder run("pwx-fuzz-pop3-scenarios");
    const std::string& folder = run.path;
    helpers::homedir = folder;
    sessiongen::TBytesDraw draw(data, size);
    const sessiongen::TScenario s = sessiongen::TScenario::Draw(draw);
    const sessiongen::TOutcome o = sessiongen::RunScenario(s, folder);
    sessiongen::TBytesDraw roadDraw(data, size);
    const sessiongen::TCheckRoad road = sessiongen::TCheckRoad::Draw(roadDraw);
    const sessiongen::TOutcome checks = sessiongen::RunChecks(road, folder);
    if (o.failures.empty() && checks.failures.empty()) return 0;
    if (!o.failures.empty()) std::fprintf(stderr, "%s\n", s.Describe().c_str());
    for (const std::string& f : o.failures) std::fprintf(stderr, "  %s\n", f.c_str());
    if (!checks.failures.empty()) std::fprintf(stderr, "%s\n", road.Describe().c_str());
    for (const std::string& f : checks.failures) std::fprintf(stderr, "  %s\n", f.c_str());
    __builtin_trap();
}
