// bench_zip_test ARCHIVE: opens the archive and tests every entry once, as
// a user's command would, in a process of its own; the exit status says
// whether every entry tested sound (failures on stderr). bench_zip times it
// beside `unzip -tqq`.
#include <cstdio>
#include <exception>

#include "zip/arkivolt.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_zip_test ARCHIVE\n");
        return 2;
    }
    int failures = 0;
    try {
        zip::TArkivolt ark;
        ark.FileName = argv[1];
        ark.OnProcessFileFailure = [&](const std::string& name, zip::TAvProcessOperation, int, int,
                                       const std::string& message, zip::TAvAction& action) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), message.c_str());
            ++failures;
            action = zip::fxaIgnore;
        };
        ark.OpenArchive(zip::kModeReadOnly);
        ark.TestFiles("*.*", 10431, "");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
