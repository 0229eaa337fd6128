// Remove To Folder through a scenario drawn from the input: a mailbox with
// parts, the scripted server's faults (cut answers with late or forged
// rests, closes and silences, lying sizes), re-logins and other clients'
// changes, the user's marks and a small disk (the generator of
// tests/mailbox/remove_gen.h, which test_remove_gen runs from a fixed
// seed). Whatever is drawn, every message deleted was marked by the run or
// the user, and one the run marked is in the received folder whole as
// Python's email reads it; every row shows its own message's page.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_folder.h"
#include "fuzz/fuzz_peer.h"
#include "helpers/kwutil.h"
#include "tests/mailbox/remove_gen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    fuzzEnsureQtApp();
    // A program folder of its own for the runs, holding the character-set
    // table the program ships.
    static const TFuzzFolder run("pwx-fuzz-remove-scenarios");
    static const bool table = [] {
        std::error_code ec;
        std::filesystem::copy_file(PWX_DATA_DIR "/codepageids.txt", run.path + "codepageids.txt", ec);
        return !ec;
    }();
    if (!table) __builtin_trap();
    static sessiongen::TMailOracle oracle;
    helpers::homedir = run.path;
    sessiongen::TBytesDraw draw(data, size);
    const sessiongen::TRemoveScenario s = sessiongen::TRemoveScenario::Draw(draw);
    const sessiongen::TRemoveOutcome o = sessiongen::RunRemoveScenario(s, run.path, oracle);
    if (o.failures.empty()) return 0;
    std::fprintf(stderr, "%s\n", s.Describe().c_str());
    for (const std::string& f : o.failures) std::fprintf(stderr, "  %s\n", f.c_str());
    __builtin_trap();
}
