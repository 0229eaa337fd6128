// zip_probe ARCHIVE OUTDIR: what the archiver makes of an archive, one
// line per step, for setting beside other readers' outcomes:
//   open ok|damaged <why>|refused <message>
//   entry <name> <size>           (each entry listed)
//   test ok|fail <entry>: <message>
//   extract ok|fail <entry>: <message>
//   file <path> <size>            (each file extracted below OUTDIR)
// Nothing asks a person: damage is reported, failures are passed over and
// make the exit status 1 (an entry no password opened among them).
#include <filesystem>
#include <iostream>

#include "platform/ui/prompter.h"
#include "zip/arkivolt.h"

using namespace zip;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zip_probe ARCHIVE OUTDIR\n";
        return 2;
    }
    ui::TScriptedPrompter prompter;
    TArkivolt ark;
    ark.FileName = argv[1];
    std::string damage;
    ark.OnArchiveDamaged = [&](const std::string& why, const std::vector<std::string>&) { damage = why; };
    std::vector<std::string> failures;
    ark.OnProcessFileFailure = [&](const std::string& name, TAvProcessOperation, int native, int,
                                   const std::string& message, TAvAction& action) {
        failures.push_back(name + " (" + std::to_string(native) + "): " + message);
        action = fxaIgnore;
    };
    try {
        ark.OpenArchive(kModeReadOnly);
    } catch (const std::exception& e) {
        std::cout << "open refused " << e.what() << "\n";
        return 1;
    }
    std::cout << "open " << (damage.empty() && !ark.DirectoryRebuilt() ? "ok" : "damaged " + damage) << "\n";
    TAvArchiveItem item;
    for (bool more = ark.FindFirst("*", item, 10431, ""); more; more = ark.FindNext(item))
        std::cout << "entry " << item.StoragePath << item.FileName << " " << item.UncompressedSize << "\n";
    bool failed = false;
    auto step = [&](const char* what, auto run) {
        failures.clear();
        try {
            run();
        } catch (const std::exception& e) {
            failures.push_back(std::string("raised: ") + e.what());
        }
        failed = failed || !failures.empty();
        if (failures.empty()) std::cout << what << " ok\n";
        for (const auto& f : failures) std::cout << what << " fail " << f << "\n";
    };
    step("test", [&] { ark.TestFiles("*", 10431, ""); });
    ark.BaseDir = argv[2];
    ark.Options.CreateDirs = true;
    step("extract", [&] { ark.ExtractFiles("*", 10431, ""); });
    if (fs::exists(argv[2]))
        for (const auto& e : fs::recursive_directory_iterator(argv[2]))
            if (e.is_regular_file())
                std::cout << "file " << fs::relative(e.path(), argv[2]).string() << " " << e.file_size() << "\n";
    return failed ? 1 : 0;
}
