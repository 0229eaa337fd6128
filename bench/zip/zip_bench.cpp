// Prints figures: one batch of 5,000 generated pages archived by TArkivolt
// beside `zip` at the same level (zip -6 against level 6, zip -9 against
// the component's default level 9), both archives tested with `unzip -t`;
// the archiving run in its one-commit-per-file mode over the same pages;
// then extraction beside `unzip` in the same run: the 5,000 pages, and an
// archive of 70,000 small entries in 700 folders (each twice: without a
// sync, and synced at the end, unzip by sync(2) after it); then testing both archives
// beside `unzip -t`: each side in a fresh process of its own
// (bench_zip_test beside `unzip -tqq`, in turn, 11 pairs, medians and the
// median of the pairs' ratios), which is what a user meets, and in this
// process (best of three). "bench_zip read" gives the extraction and
// testing figures alone, "bench_zip test" the testing ones; "bench_zip
// extract ARCHIVE FOLDER" and "bench_zip test ARCHIVE" run ours alone.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mailbox/rcvdarchiver.h"
#include "zip/arkivolt.h"

namespace {

constexpr int kPages = 5000;

double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Pages like the renderer's: markup around text from a small vocabulary.
std::vector<std::string> MakePages(const std::string& folder) {
    std::filesystem::create_directories(folder);
    static const char* words[] = {"the",     "mailbox", "message", "server", "reply",  "meeting", "invoice",
                                  "attached", "regards", "please",  "order",  "account", "update", "weekly"};
    std::mt19937 rng(42);
    std::vector<std::string> names;
    for (int i = 0; i < kPages; ++i) {
        std::string page = "<html><head><meta charset=\"utf-8\"><title>Message " + std::to_string(i) +
                           "</title></head><body><table><tr><td>From:</td><td>sender" + std::to_string(rng() % 300) +
                           "@example.org</td></tr></table><p>";
        const int n = 200 + static_cast<int>(rng() % 3000);
        for (int w = 0; w < n; ++w) {
            page += words[rng() % 14];
            page += w % 17 == 16 ? ".</p>\r\n<p>" : " ";
        }
        page += "</p></body></html>\r\n";
        const std::string name = "page" + std::to_string(i) + ".htm";
        std::ofstream(folder + "/" + name, std::ios::binary) << page;
        names.push_back(name);
    }
    return names;
}

int64_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool UnzipTest(const std::string& zipFile) {
    return std::system(("unzip -tq '" + zipFile + "' >/dev/null").c_str()) == 0;
}

// One run of a command in a process of its own: its wall time, and whether
// it ended with status 0. Its output goes nowhere.
std::pair<double, bool> TimedProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int status = -1;
    const auto t0 = std::chrono::steady_clock::now();
    if (posix_spawnp(&pid, argv[0], &io, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    posix_spawn_file_actions_destroy(&io);
    return {t, pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Testing as a user meets it: each side's first run in a fresh process,
// in turn (which one goes first alternates), so that a machine busy with
// something else slows both; the ratio is the median of the pairs'.
void FreshTestFigures(const std::string& pagesZip, const std::string& manyZip) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string ours = std::filesystem::path(std::string(self, n > 0 ? static_cast<size_t>(n) : 0))
                                 .replace_filename("bench_zip_test")
                                 .string();
    std::printf("%-36s %10s %12s %12s %8s\n", "testing, fresh process (11 pairs)", "unzip -tqq s", "ours s",
                "ratio", "both ok");
    for (const auto& [label, archive] : {std::pair<std::string, std::string>{"5,000 pages", pagesZip},
                                         {"70,000 entries, 700 folders", manyZip}}) {
        std::vector<double> tu, to, ratios;
        bool ok = true;
        for (int pair = 0; pair < 11; ++pair) {
            std::pair<double, bool> a, b;
            if (pair % 2 == 0) {
                a = TimedProcess({ours, archive});
                b = TimedProcess({"unzip", "-tqq", archive});
            } else {
                b = TimedProcess({"unzip", "-tqq", archive});
                a = TimedProcess({ours, archive});
            }
            ok = ok && a.second && b.second;
            to.push_back(a.first);
            tu.push_back(b.first);
            ratios.push_back(a.first / b.first);
        }
        std::printf("%-36s %10.3f %12.3f %11.2fx %8s\n", label.c_str(), Median(tu), Median(to), Median(ratios),
                    ok ? "yes" : "NO");
    }
}

// Testing: every entry decoded and checked, nothing written; best of three.
void TestFigures(const std::string& pagesZip, const std::string& manyZip) {
    FreshTestFigures(pagesZip, manyZip);
    std::printf("%-36s %10s %12s %12s %8s\n", "testing, this process (best of 3)", "unzip -t s", "ours s", "ratio",
                "both ok");
    for (const auto& [label, archive] : {std::pair<std::string, std::string>{"5,000 pages", pagesZip},
                                         {"70,000 entries, 700 folders", manyZip}}) {
        double tu = 1e9, to = 1e9;
        bool theirsOk = true, oursOk = true;
        for (int round = 0; round < 3; ++round) {
            tu = std::min(tu, Seconds([&] {
                theirsOk = theirsOk && std::system(("unzip -tqq '" + archive + "'").c_str()) == 0;
            }));
            to = std::min(to, Seconds([&] {
                zip::TArkivolt ark;
                ark.FileName = archive;
                ark.OpenArchive(zip::kModeReadOnly);
                int failures = 0;
                ark.OnProcessFileFailure = [&](const std::string&, zip::TAvProcessOperation, int, int,
                                               const std::string&, zip::TAvAction& action) {
                    ++failures;
                    action = zip::fxaIgnore;
                };
                ark.TestFiles("*.*", 10431, "");
                oursOk = oursOk && failures == 0;
            }));
        }
        std::printf("%-36s %10.3f %12.3f %11.2fx %8s\n", label.c_str(), tu, to, to / tu,
                    theirsOk && oursOk ? "yes" : "NO");
    }
}

// Extraction: unzip and ours into empty folders under Dir, then compared.
// Like with like: ours without its closing sync beside unzip, and ours as it
// runs by default (one sync of the destination's file system at the end)
// beside unzip followed by a sync.
void ExtractFigures(const std::string& dir, const std::string& pagesZip, const std::string& manyZip) {
    std::printf("%-36s %10s %12s %12s %8s\n", "extraction", "unzip s", "ours s", "ratio", "same");
    for (const auto& [label, archive] : {std::pair<std::string, std::string>{"5,000 pages", pagesZip},
                                         {"70,000 entries, 700 folders", manyZip}}) {
        for (const bool flush : {false, true}) {
            const std::string theirs = dir + "/x-unzip", ours = dir + "/x-ours";
            // Best of three, each from a clean start: the folder gone and the
            // disk synced, so neither pays for what the other left to write.
            double tu = 1e9, to = 1e9;
            for (int round = 0; round < 3; ++round) {
                std::filesystem::remove_all(theirs);
                std::filesystem::remove_all(ours);
                ::sync();
                tu = std::min(tu, Seconds([&] {
                    if (std::system(("unzip -qq -o '" + archive + "' -d '" + theirs + "'").c_str()) != 0)
                        std::printf("unzip failed\n");
                    if (flush) ::sync();
                }));
                ::sync();
                to = std::min(to, Seconds([&] {
                    zip::TArkivolt ark;
                    ark.FileName = archive;
                    ark.OpenArchive(zip::kModeReadOnly);
                    ark.BaseDir = ours;
                    ark.Options.FlushBuffers = flush;
                    ark.ExtractFiles("*.*", 10431, "");
                }));
            }
            const bool same = std::system(("diff -rq '" + theirs + "' '" + ours + "' >/dev/null").c_str()) == 0;
            std::printf("%-36s %10.3f %12.3f %11.2fx %8s\n",
                        (label + (flush ? ", synced" : "")).c_str(), tu, to, to / tu, same ? "yes" : "NO");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Figures as they come: a run may be long.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // "test": the testing figures alone (the archives made by zip and Python);
    // "read": the extraction and testing figures of the same archives.
    const bool testOnly = argc > 1 && std::string(argv[1]) == "test";
    const bool readOnly = argc == 2 && std::string(argv[1]) == "read";
    // "extract ARCHIVE FOLDER": our extraction of that archive alone, once,
    // into a folder that must not exist yet (for a profiler or strace).
    if (argc == 4 && std::string(argv[1]) == "extract") {
        zip::TArkivolt ark;
        ark.FileName = argv[2];
        ark.OpenArchive(zip::kModeReadOnly);
        ark.BaseDir = argv[3];
        ark.ExtractFiles("*.*", 10431, "");
        return 0;
    }
    // "test ARCHIVE": our testing of that archive alone, ten times (for a profiler).
    if (testOnly && argc > 2) {
        for (int round = 0; round < 10; ++round) {
            zip::TArkivolt ark;
            ark.FileName = argv[2];
            ark.OpenArchive(zip::kModeReadOnly);
            ark.TestFiles("*.*", 10431, "");
        }
        return 0;
    }
    char tmpl[] = "/tmp/pelliwox-zipbench-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const auto names = MakePages(dir + "/pages");
    const std::string pagesZip = dir + "/zip9.zip", manyZip = dir + "/many.zip";
    const std::string make =
        "/usr/bin/python3 -c 'import sys,zipfile\n"
        "with zipfile.ZipFile(sys.argv[1],\"w\",zipfile.ZIP_DEFLATED) as z:\n"
        "  for i in range(70000): z.writestr(\"d%03d/e%05d.txt\"%(i%700,i),(\"entry %d \"%i)*(1+i%40))' " +
        manyZip;
    if (testOnly || readOnly) {
        if (std::system(("cd '" + dir + "' && zip -q -9 -r '" + pagesZip + "' pages").c_str()) != 0 ||
            std::system(make.c_str()) != 0)
            std::printf("making the archives failed\n");
        if (readOnly) ExtractFigures(dir, pagesZip, manyZip);
        TestFigures(pagesZip, manyZip);
        std::filesystem::remove_all(dir);
        return 0;
    }
    int64_t total = 0;
    for (const auto& n : names) total += SizeOf(dir + "/pages/" + n);
    std::printf("%d pages, %.1f MB\n", kPages, total / 1e6);
    std::printf("%-28s %10s %12s %12s %8s %8s\n", "level", "zip s", "ours s", "ratio", "size %", "tests");
    for (int level : {6, 9}) {
        const std::string theirs = dir + "/zip" + std::to_string(level) + ".zip";
        const std::string ours = dir + "/ours" + std::to_string(level) + ".zip";
        const double tz = Seconds([&] {
            const std::string cmd = "cd '" + dir + "' && zip -q -" + std::to_string(level) + " -r '" + theirs + "' pages";
            if (std::system(cmd.c_str()) != 0) std::printf("zip failed\n");
        });
        const double to = Seconds([&] {
            zip::TArkivolt ark;
            ark.SetCompressionMode(level);
            ark.FileName = ours;
            ark.OpenArchive(zip::kModeCreate);
            ark.BaseDir = dir;
            ark.Options.Recurse = false;
            ark.FileMasks = {"pages/*.htm"};
            ark.AddFiles();
            ark.CloseArchive();
        });
        const bool ok = UnzipTest(theirs) && UnzipTest(ours);
        std::printf("%-28s %10.3f %12.3f %12.2fx %7.2f%% %8s\n",
                    (std::string("zip -") + std::to_string(level) + " / level " + std::to_string(level)).c_str(), tz,
                    to, to / tz, 100.0 * double(SizeOf(ours) - SizeOf(theirs)) / double(SizeOf(theirs)),
                    ok ? "pass" : "FAIL");
    }
    // The archiving run: with a size threshold it commits once per file,
    // with a maximum once per archive.
    for (const bool perFile : {true, false}) {
        MakePages(dir + "/pages");
        zip::TArkivolt ark;
        mailbox::TRcvdArchiver run(ark);
        mailbox::TArchiveRequest request;
        request.Folder = dir + "/pages";
        request.Files = names;
        request.ZipName = dir + (perFile ? "/perfile.zip" : "/perbatch.zip");
        request.Threshold = perFile ? 2000000000 : 0;
        request.MaxFiles = perFile ? 0 : 25000;
        request.Level = 9;
        std::string report;
        const double t = Seconds([&] { report = run.Run(request); });
        const bool ok = !run.Archives.empty() && UnzipTest(run.Archives[0]) && report.find("Failed") == std::string::npos;
        std::printf("archiving run, %s, level 9: %.3f s, %s\n",
                    perFile ? "one commit per file (threshold)" : "one commit per archive (maximum)", t,
                    ok ? "every file verified and deleted" : "FAILURES");
    }
    // Extraction: unzip and ours into empty folders, then compared.
    if (std::system(make.c_str()) != 0) std::printf("making the 70,000-entry archive failed\n");
    ExtractFigures(dir, pagesZip, manyZip);
    TestFigures(pagesZip, manyZip);
    std::filesystem::remove_all(dir);
    return 0;
}
