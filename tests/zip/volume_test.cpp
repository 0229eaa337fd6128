// Split and spanned archives and self-extracting stubs, against Info-ZIP's
// zip (joining sets, writing sets and stubs), unzip and the unzipsfx stub.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "platform/ui/prompter.h"
#include "tests/support/small_disk.h"
#include "tests/zip/zip_support.h"
#include "zip/arkivolt.h"
#include "zip/avcrypt.h"

using namespace zip;
using namespace ziptest;

namespace {

// Incompressible bytes, so that the volumes fill as the sizes say.
std::string Noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

int64_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Four files and two folders under src/ (the content the sets carry). No
// entry is larger than a volume: Info-ZIP's joiner loses data of an entry
// that spans three volumes, its own sets' too.
void MakeSources(const TScratch& t) {
    Shell("mkdir -p " + Quote(t / "src/docs/empty"));
    WriteFile(t / "src/docs/big.bin", Noise(50000, 1));
    WriteFile(t / "src/docs/big2.bin", Noise(50000, 3));
    WriteFile(t / "src/docs/notes.txt", std::string(20000, 'n') + "end\n");
    WriteFile(t / "src/small.bin", Noise(60000, 2));
}

void AddSources(TArkivolt& ark, const TScratch& t) {
    ark.BaseDir = t / "src";
    ark.Options.Recurse = true;
    ark.FileMasks = {"*"};
    ark.AddFiles();
}

// A new set of 64 KiB volumes named after Name, made in Mode from the sources.
void StartSet(TArkivolt& ark, const TScratch& t, const std::string& name, TAvSpanningMode mode) {
    ark.FileName = name;
    ark.TempDir = t.Path();
    ark.SetSpanningMode(mode);
    ark.SpanningOptions.VolumeSize = vsCustom;
    ark.SpanningOptions.SetCustomVolumeSize(65536);
    ark.OpenArchive(kModeCreate);
    AddSources(ark, t);
}

// The sources split into a.z01, a.z02 and a.zip.
void MakeSplitSet(const TScratch& t) {
    TArkivolt ark;
    StartSet(ark, t, t / "a.zip", smSplitting);
    ark.CloseArchive();
}

std::string Listing(TArkivolt& ark) {
    std::string out;
    const TAvDirArray& d = ark.Directory();
    for (int32_t i = 0; i < d.Count(); ++i) out += d[i].Name + "|" + std::to_string(d[i].USize()) + "\n";
    return out;
}

// Every entry's offset, taken in the volumes one after another, must hold
// that entry's local header.
void ExpectHeadersAtOffsets(TArkivolt& ark) {
    std::string all;
    for (const auto& v : ark.VolumeFiles()) all += ReadFile(v);
    const TAvDirArray& d = ark.Directory();
    for (int32_t i = 0; i < d.Count(); ++i) {
        const auto at = static_cast<size_t>(d[i].Offset());
        ASSERT_LT(at + 30, all.size()) << d[i].Name;
        EXPECT_EQ(all.substr(at, 4), std::string("PK\3\4")) << d[i].Name;
        EXPECT_EQ(all.substr(at + 30, d[i].Name.size()), d[i].Name);
    }
}

void ExpectJoinPasses(const std::string& last, const std::string& joined) {
    const TRun join = Shell("zip -q -s 0 " + Quote(last) + " --out " + Quote(joined));
    ASSERT_EQ(join.status, 0) << join.output;
    const TRun test = Shell("unzip -t " + Quote(joined));
    EXPECT_EQ(test.status, 0) << test.output;
}

}  // namespace

TEST(VolumeNames, FollowTheModeAndFindEitherCase) {
    TScratch t;
    struct Case {
        TAvSpanningMode mode;
        bool advanced;
        std::string stub;
        std::string archive;
        int index;
        std::string expected;
    } cases[] = {
        {smSplitting, false, "", "/d/mail.zip", 0, "/d/mail.z01"},
        {smSplitting, false, "", "/d/mail.zip", 11, "/d/mail.z12"},
        {smSplitting, false, "", "/d/mail.zip", -1, "/d/mail.zip"},
        {smSplitting, true, "", "/d/a.zip", 1, "/d/a_002.zip"},
        {smSplitting, false, "", "/d/x.exe", 0, "/d/x.exe"},
        {smSplitting, false, "", "/d/x.exe", 1, "/d/x.z02"},
        {smSplitting, false, "", "/d/x.exe", -1, "/d/x.zip"},
        {smSplitting, false, "/bin/stub", "/d/x.zip", 0, "/d/x.exe"},
        {smSpanning, false, "", "/d/a.zip", 2, "/d/a.zip"},
        {smSpanning, true, "", "/d/a.zip", 2, "/d/a_003.zip"},
        {smSpanning, false, "/bin/stub", "/d/a.zip", 0, "/d/a.exe"},
        {smNone, false, "", "/d/a.zip", 3, "/d/a.zip"},
    };
    for (const auto& c : cases) {
        TArkivolt ark;
        ark.SetSpanningMode(c.mode);
        ark.SpanningOptions.AdvancedNaming = c.advanced;
        ark.SFXStub = c.stub;
        std::string name = c.archive;
        ark.MakeDefaultVolumeName(name, c.index, false);
        EXPECT_EQ(name, c.expected) << c.archive << " " << c.index;
    }
    // A set written elsewhere in upper case is found.
    WriteFile(t / "old.Z01", "x");
    TArkivolt ark;
    ark.SetSpanningMode(smSplitting);
    std::string name = t / "old.zip";
    ark.MakeDefaultVolumeName(name, 0, true);
    EXPECT_EQ(name, t / "old.Z01");
}

TEST(Splitting, VolumesOfCustomSizeJoinAndReadBack) {
    TScratch t;
    MakeSources(t);
    ui::TScriptedPrompter prompter;  // splitting asks nobody
    TArkivolt ark;
    ark.FileName = t / "a.zip";
    ark.TempDir = t.Path();
    ark.SetSpanningMode(smSplitting);
    ark.SpanningOptions.VolumeSize = vsCustom;
    ark.SpanningOptions.SetCustomVolumeSize(1000);  // raised to 65,536
    ark.SetCompressionMode(6);
    ark.OpenArchive(kModeCreate);
    AddSources(ark, t);
    const std::vector<std::string> files = ark.VolumeFiles();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], t / "a.z01");
    EXPECT_EQ(files[1], t / "a.z02");
    EXPECT_EQ(files[2], t / "a.zip");
    for (const auto& f : files) EXPECT_LE(SizeOf(f), 65536) << f;
    EXPECT_FALSE(FileExists(t / "a.z03"));
    // One batch per set: a second one is refused.
    try {
        ark.AddFromString("late.txt", "late", faArchive, 0);
        FAIL() << "a second batch was taken";
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 62);
    }
    const std::string written = Listing(ark);
    ark.CloseArchive();
    // No work file is left beside the volumes.
    EXPECT_EQ(Shell("ls " + Quote(t.Path()) + " | grep -c FC").output, "0\n");

    ExpectJoinPasses(t / "a.zip", t / "joined.zip");
    const TRun sz = Shell("7zz t " + Quote(t / "a.zip"));
    EXPECT_EQ(sz.status, 0) << sz.output;
    // The joined archive extracts to the sources, folders included.
    const TRun diff = Shell("unzip -q " + Quote(t / "joined.zip") + " -d " + Quote(t / "out") + " && diff -r " +
                            Quote(t / "src") + " " + Quote(t / "out"));
    EXPECT_EQ(diff.status, 0) << diff.output.substr(0, 2000);
    TArkivolt back;
    back.FileName = t / "a.zip";
    back.OpenArchive();
    EXPECT_EQ(back.SpanningMode(), smSplitting);
    EXPECT_EQ(back.VolumeFiles(), files);
    EXPECT_EQ(Listing(back), written);
    ExpectHeadersAtOffsets(back);
    EXPECT_TRUE(prompter.prompts.empty());
}

// Info-ZIP cannot join this one; 7-Zip reads the set itself.
TEST(Splitting, AnEntryOverManyVolumes) {
    TScratch t;
    TArkivolt ark;
    ark.FileName = t / "big.zip";
    ark.SetSpanningMode(smSplitting);
    ark.SpanningOptions.VolumeSize = vsCustom;
    ark.SpanningOptions.SetCustomVolumeSize(65536);
    ark.OpenArchive(kModeCreate);
    ark.BeginUpdate();
    ark.AddFromString("x/big.bin", Noise(200000, 7), faArchive, 0);
    ark.AddFromString("small.txt", "small\n", faArchive, 0);
    ark.EndUpdate();
    EXPECT_EQ(ark.VolumeFiles().size(), 4u);
    ark.CloseArchive();
    const TRun x = Shell("cd " + Quote(t.Path()) + " && 7zz x -y -oout big.zip");
    ASSERT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(ReadFile(t / "out/x/big.bin"), Noise(200000, 7));
    EXPECT_EQ(ReadFile(t / "out/small.txt"), "small\n");
}

// A self-extracting split set: the stub leads the first volume, "x.exe";
// opening x.exe finds the directory in x.zip.
TEST(Splitting, SelfExtractingSetStartsWithTheStub) {
    TScratch t;
    MakeSources(t);
    const int64_t stub = SizeOf("/usr/bin/unzipsfx");
    ASSERT_GT(stub, 65536);
    auto split = [&](TArkivolt& ark) {
        ark.FileName = t / "x.zip";
        ark.SFXStub = "/usr/bin/unzipsfx";
        ark.SetSpanningMode(smSplitting);
        ark.SpanningOptions.VolumeSize = vsCustom;
        ark.SpanningOptions.SetCustomVolumeSize(65536);
        ark.OpenArchive(kModeCreate);
        AddSources(ark, t);
    };
    {
        // The stub is larger than a volume.
        TArkivolt ark;
        try {
            split(ark);
            FAIL() << "the stub was split";
        } catch (const EAvException& e) {
            EXPECT_EQ(e.NativeError, 47);
        }
        EXPECT_EQ(Shell("ls " + Quote(t.Path())).output, "src\n");
    }
    TArkivolt ark;
    ark.SpanningOptions.FirstVolumeSize = stub + 65536;
    split(ark);
    const std::vector<std::string> files = ark.VolumeFiles();
    ASSERT_GE(files.size(), 3u);
    EXPECT_EQ(files.front(), t / "x.exe");
    EXPECT_EQ(files[1], t / "x.z02");
    EXPECT_EQ(files.back(), t / "x.zip");
    struct stat st {};
    ASSERT_EQ(::stat(files.front().c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(ReadFile(files.front()).substr(0, static_cast<size_t>(stub)), ReadFile("/usr/bin/unzipsfx"));
    const std::string written = Listing(ark);
    ark.CloseArchive();

    TArkivolt back;
    back.FileName = t / "x.exe";
    back.OpenArchive(kModeReadOnly);
    EXPECT_EQ(back.VolumeFiles(), files);
    EXPECT_EQ(Listing(back), written);
    ExpectHeadersAtOffsets(back);
}

TEST(Splitting, InfoZipSetsAreReadInEitherCase) {
    TScratch t;
    MakeSources(t);
    ASSERT_EQ(Shell("cd " + Quote(t / "src") + " && zip -q -r -s 64k ../z.zip .").status, 0);
    ASSERT_TRUE(FileExists(t / "z.z02"));
    ExpectJoinPasses(t / "z.zip", t / "zj.zip");
    const std::string expected = PythonListing(t / "zj.zip");
    for (bool upper : {false, true}) {
        if (upper)
            for (const char* ext : {"z01", "z02", "z03", "zip"}) {
                std::string up = ext;
                for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                std::rename((t / (std::string("z.") + ext)).c_str(), (t / ("z." + up)).c_str());
            }
        TArkivolt ark;
        ark.FileName = t / (upper ? "z.ZIP" : "z.zip");
        ark.OpenArchive();
        EXPECT_EQ(ark.SpanningMode(), smSplitting);
        EXPECT_GE(ark.VolumeFiles().size(), 3u);
        std::string ours;
        const TAvDirArray& d = ark.Directory();
        for (int32_t i = 0; i < d.Count(); ++i) {
            char crc[16];
            std::snprintf(crc, sizeof crc, "%08x", d[i].Crc32);
            ours += d[i].Name + "|" + std::to_string(d[i].USize()) + "|" + crc + "\n";
        }
        EXPECT_EQ(ours, expected) << (upper ? "upper case" : "lower case");
        ExpectHeadersAtOffsets(ark);
    }
}

TEST(Spanning, AsksForEachDiskAndReadsTheSetBack) {
    TScratch t;
    MakeSources(t);
    Shell("mkdir -p " + Quote(t / "d1") + " " + Quote(t / "d2") + " " + Quote(t / "d3"));
    ui::TScriptedPrompter prompter;
    for (const char* d : {"d1", "d2", "d3"}) prompter.QueueInput(t / d);
    TArkivolt ark;
    StartSet(ark, t, t / "home/a.zip", smSpanning);
    ASSERT_EQ(prompter.prompts.size(), 3u);
    EXPECT_EQ(prompter.prompts[0].text, "Please insert a blank disk #1");
    EXPECT_EQ(prompter.prompts[2].text, "Please insert a blank disk #3");
    EXPECT_EQ(prompter.unexpected, 0);
    const std::string written = Listing(ark);
    ark.CloseArchive();
    EXPECT_FALSE(FileExists(t / "home/a.zip"));
    for (const char* d : {"d1", "d2", "d3"}) {
        EXPECT_TRUE(FileExists(t / (std::string(d) + "/a.zip"))) << d;
        EXPECT_LE(SizeOf(t / (std::string(d) + "/a.zip")), 65536) << d;
    }

    // Read back: the last disk first, then the others in order.
    ui::TScriptedPrompter reader;
    for (const char* d : {"d3", "d1", "d2"}) reader.QueueInput(t / d);
    TArkivolt back;
    back.FileName = t / "home/a.zip";
    back.SetSpanningMode(smSpanning);
    back.OpenArchive(kModeReadOnly);
    ASSERT_EQ(reader.prompts.size(), 3u);
    EXPECT_EQ(reader.prompts[0].text, "Please insert the last disk");
    EXPECT_EQ(reader.prompts[1].text, "Please insert the first disk");
    EXPECT_EQ(reader.prompts[2].text, "Please insert disk #2");
    EXPECT_EQ(reader.unexpected, 0);
    EXPECT_EQ(Listing(back), written);
    ExpectHeadersAtOffsets(back);

    // The disks laid side by side are an ordinary split set.
    for (int i = 1; i <= 2; ++i)
        Shell("cp " + Quote(t / ("d" + std::to_string(i) + "/a.zip")) + " " + Quote(t / ("s.z0" + std::to_string(i))));
    Shell("cp " + Quote(t / "d3/a.zip") + " " + Quote(t / "s.zip"));
    ExpectJoinPasses(t / "s.zip", t / "sj.zip");
}

TEST(Spanning, CancelledDiskRequestLeavesNoVolumes) {
    TScratch t;
    MakeSources(t);
    Shell("mkdir -p " + Quote(t / "d1"));
    ui::TScriptedPrompter prompter;
    prompter.QueueInput(t / "d1");
    prompter.QueueInput("", false);  // the second disk is refused
    TArkivolt ark;
    ark.FileName = t / "a.zip";
    ark.SetSpanningMode(smSpanning);
    ark.SpanningOptions.VolumeSize = vsCustom;
    ark.SpanningOptions.SetCustomVolumeSize(65536);
    ark.OpenArchive(kModeCreate);
    try {
        AddSources(ark, t);
        FAIL() << "the refusal was not reported";
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 45);
    }
    ark.CloseArchive();
    EXPECT_FALSE(FileExists(t / "d1/a.zip"));
    EXPECT_EQ(Shell("ls " + Quote(t.Path()) + " | grep -c FC").output, "0\n");
}

// A volume that cannot be had is told to OnProcessVolumeFailure: a handler
// that brings it back has it asked for again; one that only asks again is
// asked three times running; a cancel, or no handler, fails with code 45.
TEST(Splitting, AMissingVolumeIsToldToTheFailureEvent) {
    TScratch t;
    MakeSources(t);
    ui::TScriptedPrompter prompter;
    MakeSplitSet(t);
    // The first volume goes (the one before the last tells a set from spanned disks).
    ASSERT_TRUE(FileExists(t / "a.z02"));
    ASSERT_EQ(::rename((t / "a.z01").c_str(), (t / "away").c_str()), 0);
    struct Told {
        TAvProcessOperation op;
        int volume;
        std::string name;
    };
    struct Case {
        const char* what;
        int bringBackOn;  // the call that brings the volume back; 0: never
        bool askAgain;    // what the handler answers
        bool handler;
        size_t told;
        int code;
    } cases[] = {
        {"brought back", 1, true, true, 1, 0},
        {"asked again in vain", 0, true, true, 3, 45},
        {"cancelled", 0, false, true, 1, 45},
        {"no handler", 0, false, false, 0, 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Told> told;
        TArkivolt ark;
        ark.FileName = t / "a.zip";
        if (c.handler)
            ark.OnProcessVolumeFailure = [&](TAvProcessOperation op, int volume, const std::string& name, bool& cancel) {
                told.push_back({op, volume, name});
                if (static_cast<int>(told.size()) == c.bringBackOn) ::rename((t / "away").c_str(), (t / "a.z01").c_str());
                cancel = !c.askAgain;
            };
        int code = 0;
        try {
            ark.OpenArchive(kModeReadOnly);
        } catch (const EAvException& e) {
            code = e.NativeError;
        }
        EXPECT_EQ(code, c.code);
        ASSERT_EQ(told.size(), c.told);
        for (const auto& e : told) {
            EXPECT_EQ(e.op, poExtract);
            EXPECT_EQ(e.volume, 1);
            EXPECT_EQ(e.name, t / "a.z01");
        }
        if (code == 0) {
            EXPECT_EQ(ark.VolumeFiles().size(), 3u);
            ark.TestFiles("*", 10431, "");
            ark.CloseArchive();
            ASSERT_EQ(::rename((t / "a.z01").c_str(), (t / "away").c_str()), 0);
        }
    }
    // Writing: the second blank volume declined.
    std::vector<Told> told;
    TArkivolt ark;
    ark.OnRequestBlankVolume = [&](int volume, std::string& name, bool& cancel) {
        name = t / ("b" + std::to_string(volume) + ".zip");
        cancel = volume == 2;
    };
    ark.OnProcessVolumeFailure = [&](TAvProcessOperation op, int volume, const std::string& name, bool& cancel) {
        told.push_back({op, volume, name});
        cancel = true;
    };
    int code = 0;
    try {
        StartSet(ark, t, t / "b.zip", smSplitting);
    } catch (const EAvException& e) {
        code = e.NativeError;
    }
    EXPECT_EQ(code, 45);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].op, poAdd);
    EXPECT_EQ(told[0].volume, 2);
    EXPECT_EQ(told[0].name, t / "b2.zip");
    ark.CloseArchive();
    EXPECT_FALSE(FileExists(t / "b1.zip"));
    EXPECT_TRUE(prompter.prompts.empty());
}

namespace {

// Runs the self-extracting archive in an empty folder; the files it
// extracts must be the sources.
void ExpectRunsAndExtracts(const TScratch& t, const std::string& sfx) {
    struct stat st {};
    ASSERT_EQ(::stat(sfx.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "the stub's execute bit was lost";
    const std::string out = t / ("run-" + sfx.substr(sfx.rfind('/') + 1));
    Shell("rm -rf " + Quote(out) + " && mkdir -p " + Quote(out));
    const TRun run = Shell("cd " + Quote(out) + " && " + Quote(sfx));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFile(out + "/docs/big.bin"), Noise(50000, 1));
    EXPECT_EQ(ReadFile(out + "/small.bin"), Noise(60000, 2));
    const TRun test = Shell("unzip -t " + Quote(sfx));
    EXPECT_EQ(test.status, 0) << test.output;
}

}  // namespace

TEST(SelfExtracting, NewArchiveWithStubRuns) {
    TScratch t;
    MakeSources(t);
    TArkivolt ark;
    ark.FileName = t / "new.exe";
    ark.SFXStub = "/usr/bin/unzipsfx";
    ark.OpenArchive(kModeCreate);
    AddSources(ark, t);
    ark.CloseArchive();
    ExpectRunsAndExtracts(t, t / "new.exe");
}

TEST(SelfExtracting, MakeSFXShiftsTheDirectoryAndRefusesCleanly) {
    TScratch t;
    MakeSources(t);
    {
        TArkivolt ark;
        ark.FileName = t / "plain.zip";
        ark.OpenArchive(kModeCreate);
        AddSources(ark, t);
        ark.CloseArchive();
    }
    TArkivolt ark;
    ark.FileName = t / "plain.zip";
    try {
        ark.MakeSFX(t / "none");
        FAIL();
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 17);
    }
    ark.SFXStub = t / "missing-stub";
    try {
        ark.MakeSFX(t / "none");
        FAIL();
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 18);
    }
    ark.SFXStub = "/usr/bin/unzipsfx";
    // Onto the archive itself: refused, the archive left whole.
    const std::string before = ReadFile(t / "plain.zip");
    try {
        ark.MakeSFX(t / "plain.zip");
        FAIL();
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 19);
    }
    EXPECT_EQ(ReadFile(t / "plain.zip"), before);
    ark.MakeSFX(t / "made");
    ExpectRunsAndExtracts(t, t / "made");
    EXPECT_EQ(PythonListing(t / "made"), PythonListing(t / "plain.zip"));

    // An archive that already has a stub: refused, and no stub-only file.
    TArkivolt again;
    again.FileName = t / "made";
    again.SFXStub = "/usr/bin/unzipsfx";
    try {
        again.MakeSFX(t / "twice");
        FAIL();
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 50);
    }
    EXPECT_FALSE(FileExists(t / "twice"));
}

// plain.zip holding noise.bin, SIZE incompressible bytes: an archive whose
// copy takes several pieces.
void MakeNoiseArchive(const TScratch& t, size_t size, unsigned seed) {
    WriteFile(t / "noise.bin", Noise(size, seed));
    TArkivolt ark;
    ark.FileName = t / "plain.zip";
    ark.OpenArchive(kModeCreate);
    ark.BaseDir = t.Path();
    ark.FileMasks = {"noise.bin"};
    ark.AddFiles();
    ark.CloseArchive();
}

// Making a self-extracting archive tells its copy piece by piece, in order,
// as poMakeSFX; a cancel at any piece leaves no destination and the archive
// as it was, and is never taken for a whole copy.
TEST(SelfExtracting, MakeSFXTellsItsProgressAndACancelLeavesNothing) {
    TScratch t;
    MakeNoiseArchive(t, 3 * 1048576 + 1000, 7);
    const std::string before = ReadFile(t / "plain.zip");
    ASSERT_GT(before.size(), 3u * 1048576);

    TArkivolt ark;
    ark.FileName = t / "plain.zip";
    ark.SFXStub = "/usr/bin/unzipsfx";
    std::vector<std::pair<TAvProgressPhase, double>> told;
    std::vector<TAvProcessOperation> ops;
    ark.OnFileProgress = [&](const std::string&, double p, TAvProcessOperation op, TAvProgressPhase ph, bool&) {
        told.emplace_back(ph, p);
        ops.push_back(op);
    };
    ark.OnOverallProgress = [&](double, TAvProcessOperation op, TAvProgressPhase, bool&) { ops.push_back(op); };
    ark.MakeSFX(t / "made");
    EXPECT_EQ(PythonListing(t / "made"), PythonListing(t / "plain.zip"));
    ASSERT_GE(told.size(), 6u) << "start, four pieces, end";
    EXPECT_EQ(told.front(), std::make_pair(ppStart, 0.0));
    EXPECT_EQ(told.back(), std::make_pair(ppEnd, 100.0));
    EXPECT_EQ(told[1].second, 0.0) << "the first piece";
    for (size_t i = 1; i + 1 < told.size(); ++i) {
        EXPECT_EQ(told[i].first, ppProcess);
        EXPECT_LT(told[i].second, 100.0);
        if (i > 1) {
            EXPECT_LT(told[i - 1].second, told[i].second) << "piece " << i;
        }
    }
    for (TAvProcessOperation op : ops) EXPECT_EQ(op, poMakeSFX);

    // Cancelled at the start, in the middle and at the end: nothing made.
    for (const TAvProgressPhase at : {ppStart, ppProcess, ppEnd}) {
        TArkivolt cut;
        cut.FileName = t / "plain.zip";
        cut.SFXStub = "/usr/bin/unzipsfx";
        int pieces = 0;
        cut.OnFileProgress = [&](const std::string&, double, TAvProcessOperation, TAvProgressPhase ph, bool& c) {
            c = ph == at && (ph != ppProcess || ++pieces == 2);
        };
        EXPECT_THROW(cut.MakeSFX(t / "cut"), EAvBatchAborted) << "phase " << at;
        EXPECT_FALSE(FileExists(t / "cut")) << "phase " << at;
        EXPECT_EQ(ReadFile(t / "plain.zip"), before);
    }
}

// The names a folder holds, each with its bytes (long ones by their size
// and hash), a link with its target.
std::map<std::string, std::string> FolderState(const std::string& folder) {
    std::map<std::string, std::string> state;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename();
        std::string bytes = e.is_regular_file() && !e.is_symlink() ? ReadFile(e.path()) : "(other)";
        if (bytes.size() > 64)
            bytes = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(bytes));
        state[name] = e.is_symlink() ? "-> " + std::filesystem::read_symlink(e.path()).string() : bytes;
    }
    return state;
}

// Whatever stops the making of a self-extracting archive part way (a full
// disk, a failing or cancelling progress handler, a link at the name, the
// archive changed by someone else while copied), the destination's folder
// holds what it held before, bytes and all, the archive is as it was, and
// the caller is told why.
TEST(SelfExtracting, MakeSFXStoppedPartWayLeavesEverythingAsItWas) {
    TScratch t;
    MakeNoiseArchive(t, 3 * 1048576 + 1000, 9);
    const std::string archive = ReadFile(t / "plain.zip");
    testsupport::TSmallDisk disk(t / "small", "2m");
    ASSERT_TRUE(disk.Mounted()) << disk.Why();
    Shell("mkdir -p " + Quote(t / "dest"));
    WriteFile(t / "dest/target", "the target's own bytes");

    using Handler = std::function<void(TArkivolt&, const std::string& plain)>;
    struct Case {
        const char* road;
        std::string folder;
        const char* existing;  // the destination's old bytes, or null
        bool link;             // the destination a link to "target"
        Handler arm;
        std::string told;  // "code N", "cancelled" or "handler"
        bool archiveKept = true;
    };
    const Handler none = [](TArkivolt&, const std::string&) {};
    const Handler throwsMidway = [](TArkivolt& a, const std::string&) {
        a.OnFileProgress = [](const std::string&, double p, TAvProcessOperation, TAvProgressPhase, bool&) {
            if (p > 40) throw std::runtime_error("handler failed");
        };
    };
    const Handler overallCancels = [](TArkivolt& a, const std::string&) {
        a.OnOverallProgress = [](double p, TAvProcessOperation, TAvProgressPhase, bool& c) { c = p > 40; };
    };
    // One byte of the stored data changed in place once the copy began.
    const Handler changedInPlace = [](TArkivolt& a, const std::string& plain) {
        a.OnFileProgress = [plain](const std::string&, double, TAvProcessOperation, TAvProgressPhase ph, bool&) {
            if (ph != ppStart) return;
            std::fstream f(plain, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(2000);
            const char was = static_cast<char>(f.get());
            f.seekp(2000);
            f.put(static_cast<char>(~was));
        };
    };
    const std::vector<Case> cases = {
        {"disk full, nothing there", t / "small", nullptr, false, none, "code 56"},
        {"disk full over an old file", t / "small", "old bytes", false, none, "code 56"},
        {"handler throws over an old file", t / "dest", "old bytes", false, throwsMidway, "handler"},
        {"overall progress cancels over an old file", t / "dest", "old bytes", false, overallCancels, "cancelled"},
        {"a link at the name", t / "dest", nullptr, true, none, "code 19"},
        {"archive changed in place during the copy", t / "dest", nullptr, false, changedInPlace, "code 56", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        WriteFile(t / "plain.zip", archive);
        // An old time, so that a change made now shows in the file's times.
        Shell("touch -d 2001-01-01 " + Quote(t / "plain.zip"));
        const std::string dest = c.folder + "/made.exe";
        std::filesystem::remove(dest);
        if (c.existing) WriteFile(dest, c.existing);
        if (c.link) std::filesystem::create_symlink("target", dest);
        const auto before = FolderState(c.folder);
        TArkivolt ark;
        ark.FileName = t / "plain.zip";
        ark.SFXStub = "/usr/bin/unzipsfx";
        c.arm(ark, t / "plain.zip");
        std::string told = "nothing";
        try {
            ark.MakeSFX(dest);
        } catch (const EAvBatchAborted&) {
            told = "cancelled";
        } catch (const EAvException& e) {
            told = "code " + std::to_string(e.NativeError);
        } catch (const std::runtime_error&) {
            told = "handler";
        }
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(FolderState(c.folder), before);
        if (c.archiveKept) {
            EXPECT_EQ(ReadFile(t / "plain.zip"), archive);
        }
    }
}

// A making killed outright at any report of its copy leaves its new file
// beside the destination. The next making in that folder (a process of its
// own, as a next run is) removes it, and only it: the new file of a making
// still at work (stopped) stays.
TEST(SelfExtracting, WhatAKilledMakingLeftGoesWithTheNextOne) {
    TScratch t;
    MakeNoiseArchive(t, 3 * 1048576 + 1000, 11);
    Shell("mkdir -p " + Quote(t / "dest"));
    // A child making dest/Name that raises Sig at its report At (0: never); its id.
    const auto making = [&](const std::string& name, int at, int sig) {
        const pid_t child = ::fork();
        if (child == 0) {
            TArkivolt ark;
            ark.FileName = t / "plain.zip";
            ark.SFXStub = "/usr/bin/unzipsfx";
            int seen = 0;
            ark.OnFileProgress = [&](const std::string&, double, TAvProcessOperation, TAvProgressPhase, bool&) {
                if (++seen == at) ::raise(sig);
            };
            try {
                ark.MakeSFX(t / ("dest/" + name));
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, WUNTRACED), child);
        if (sig == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        } else if (sig == SIGSTOP) {
            EXPECT_TRUE(WIFSTOPPED(status)) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        return child;
    };
    int reports = 0;
    {
        TArkivolt ark;
        ark.FileName = t / "plain.zip";
        ark.SFXStub = "/usr/bin/unzipsfx";
        ark.OnFileProgress = [&](const std::string&, double, TAvProcessOperation, TAvProgressPhase, bool&) {
            ++reports;
        };
        ark.MakeSFX(t / "counted.exe");
    }
    ASSERT_GE(reports, 4);
    const pid_t stopped = making("stopped.exe", 2, SIGSTOP);
    const auto working = FolderState(t / "dest");
    ASSERT_EQ(working.size(), 1u);
    for (int at = 1; at <= reports; ++at) {
        SCOPED_TRACE("killed at report " + std::to_string(at));
        making("killed.exe", at, SIGKILL);
        EXPECT_EQ(FolderState(t / "dest").size(), 2u) << "the killed one's new file";
        making("next.exe", 0, 0);
        auto expected = working;
        expected["next.exe"] = FolderState(t / "dest")["next.exe"];
        EXPECT_EQ(FolderState(t / "dest"), expected);
        EXPECT_EQ(PythonListing(t / "dest/next.exe"), PythonListing(t / "plain.zip"));
        std::filesystem::remove(t / "dest/next.exe");
    }
    ::kill(stopped, SIGKILL);
    ::waitpid(stopped, nullptr, 0);
}

// A folder that takes no new files but lets its old file be written: the
// file is rewritten in place, and a making that fails part way leaves its
// old bytes whole. Run as another user when root, so that the folder's mode
// holds.
TEST(SelfExtracting, MakeSFXIntoAFolderThatTakesNoNewFiles) {
    constexpr uid_t kNobody = 65534;
    TScratch t;
    MakeNoiseArchive(t, 2 * 1048576 + 100, 11);
    ::chmod(t.Path().c_str(), 0755);
    ::chmod((t / "plain.zip").c_str(), 0644);
    Shell("mkdir -p " + Quote(t / "ro"));
    struct Case {
        const char* what;
        bool fails;  // a progress handler throws part way
    };
    for (const Case& c : {Case{"fails part way", true}, Case{"made", false}}) {
        SCOPED_TRACE(c.what);
        const std::string dest = t / "ro/made.exe";
        WriteFile(dest, "old bytes");
        ::chmod((t / "ro").c_str(), 0755);
        ::chown(dest.c_str(), kNobody, kNobody);
        ::chmod((t / "ro").c_str(), ::geteuid() == 0 ? 0755 : 0555);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
            TArkivolt ark;
            ark.FileName = t / "plain.zip";
            ark.SFXStub = "/usr/bin/unzipsfx";
            if (c.fails)
                ark.OnFileProgress = [](const std::string&, double p, TAvProcessOperation, TAvProgressPhase, bool&) {
                    if (p > 40) throw std::runtime_error("handler failed");
                };
            try {
                ark.MakeSFX(dest);
            } catch (const std::runtime_error&) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.fails ? 1 : 0);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(t / "ro")) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"made.exe"});
        if (c.fails) {
            const std::string now = ReadFile(dest);
            EXPECT_TRUE(now == "old bytes") << "the old file now holds " << now.size() << " other bytes";
        } else {
            EXPECT_EQ(PythonListing(dest), PythonListing(t / "plain.zip"));
        }
        ::chmod((t / "ro").c_str(), 0755);
    }
}

TEST(SelfExtracting, StubInFrontIsKeptWhenEntriesAreAdded) {
    TScratch t;
    MakeSources(t);
    ASSERT_EQ(Shell("cd " + Quote(t / "src") + " && zip -q -r ../z.zip .").status, 0);
    // zip -A adjusts the offsets; a stub simply put in front does not, so
    // every entry (the folders too) must be shifted on reading.
    Shell("cat /usr/bin/unzipsfx " + Quote(t / "z.zip") + " > " + Quote(t / "adjusted") + " && chmod +x " +
          Quote(t / "adjusted") + " && zip -q -A " + Quote(t / "adjusted"));
    Shell("cat /usr/bin/unzipsfx " + Quote(t / "z.zip") + " > " + Quote(t / "shifted") + " && chmod +x " +
          Quote(t / "shifted"));
    for (const char* name : {"adjusted", "shifted"}) {
        const std::string sfx = t / name;
        {
            TArkivolt ark;
            ark.FileName = sfx;
            ark.OpenArchive();
            ark.AddFromString("added.txt", "added later\n", faArchive, 0);
            ark.CloseArchive();
        }
        ExpectRunsAndExtracts(t, sfx);
        EXPECT_EQ(ReadFile(t / (std::string("run-") + name + "/added.txt")), "added later\n");
        {
            // Replacing an entry rewrites the file; it stays executable.
            TArkivolt ark;
            ark.FileName = sfx;
            ark.OpenArchive();
            ark.AddFromString("added.txt", "replaced\n", faArchive, 0);
            ark.CloseArchive();
        }
        ExpectRunsAndExtracts(t, sfx);
        EXPECT_EQ(ReadFile(t / (std::string("run-") + name + "/added.txt")), "replaced\n");
        EXPECT_EQ(ReadFile(sfx).substr(0, SizeOf("/usr/bin/unzipsfx")), ReadFile("/usr/bin/unzipsfx")) << name;
    }
}

// A set made earlier takes a batch: the changed archive is written as a new
// set of volumes of the same size, which takes the old set's place; volumes
// it no longer needs go. A cancelled batch leaves the old set as it was.
TEST(Splitting, AnExistingSetIsChangedByWritingItAnew) {
    TScratch t;
    MakeSources(t);
    ui::TScriptedPrompter prompter;
    MakeSplitSet(t);
    const std::vector<std::string> three{t / "a.z01", t / "a.z02", t / "a.zip"};
    auto open = [&](TArkivolt& ark) {
        ark.FileName = t / "a.zip";
        ark.TempDir = t.Path();
        ark.OpenArchive();
    };
    {
        TArkivolt ark;
        open(ark);
        ASSERT_EQ(ark.VolumeFiles(), three);
        const std::string before = ReadFile(t / "a.z01") + ReadFile(t / "a.z02") + ReadFile(t / "a.zip");
        ark.BeginUpdate();
        ark.AddFromString("cancelled.txt", "never", faArchive, 0);
        ark.CancelUpdate();
        ark.CloseArchive();
        EXPECT_EQ(ReadFile(t / "a.z01") + ReadFile(t / "a.z02") + ReadFile(t / "a.zip"), before);
    }
    {
        TArkivolt ark;
        open(ark);
        ASSERT_EQ(ark.SpanningMode(), smSplitting);
        ark.AddFromString("late.txt", Noise(60000, 4), faArchive, 0);
        EXPECT_EQ(ark.VolumeFiles(), (std::vector<std::string>{t / "a.z01", t / "a.z02", t / "a.z03", t / "a.zip"}));
        for (const auto& f : ark.VolumeFiles()) EXPECT_LE(SizeOf(f), 65536) << f;
        ExpectHeadersAtOffsets(ark);
        ark.CloseArchive();
    }
    ExpectJoinPasses(t / "a.zip", t / "joined.zip");
    EXPECT_EQ(Shell("7zz t " + Quote(t / "a.zip")).status, 0);
    EXPECT_NE(PythonListing(t / "joined.zip").find("late.txt|60000|"), std::string::npos);
    {
        TArkivolt ark;
        open(ark);
        ark.DeleteFiles("*.bin", 10431, "");
        ark.CloseArchive();
    }
    // What is left fits one volume: the set is the archive alone now, and
    // no other file than it and the sources is there.
    EXPECT_EQ(Shell("ls -A " + Quote(t.Path())).output, "a.zip\njoined.zip\nsrc\n");
    TArkivolt back;
    open(back);
    EXPECT_EQ(Listing(back), "docs/|0\ndocs/empty/|0\ndocs/notes.txt|20004\nlate.txt|60000\n");
    back.CloseArchive();
    ExpectPeersAccept(t / "a.zip");
    EXPECT_TRUE(prompter.prompts.empty());
}

namespace {

// The disks of a spanned set in these folders, laid side by side as the
// split set s.z01, s.z02, ..., s.zip that the peers read.
std::string LayOut(const TScratch& t, const std::vector<std::string>& disks, const std::string& name) {
    std::string cmd = "mkdir -p " + Quote(t / name);
    for (size_t i = 0; i < disks.size(); ++i) {
        char ext[24];
        std::snprintf(ext, sizeof ext, "z%02zu", i + 1);
        const std::string to = i + 1 == disks.size() ? "s.zip" : std::string("s.") + ext;
        cmd += " && cp " + Quote(t / (disks[i] + "/a.zip")) + " " + Quote(t / (name + "/" + to));
    }
    EXPECT_EQ(Shell(cmd).status, 0);
    return t / (name + "/s.zip");
}

// Opens the spanned set on the disks Read (the last disk is asked for
// first), changes it, and writes it anew on blank disks in the folders
// given, as many as it asks for; returns the disks written.
std::vector<std::string> ChangeSpannedSet(const TScratch& t, const std::vector<std::string>& read,
                                          const std::string& prefix, const std::function<void(TArkivolt&)>& change) {
    TArkivolt ark;
    ark.FileName = t / "home/a.zip";
    ark.TempDir = t.Path();
    ark.SetSpanningMode(smSpanning);
    // A new disk takes what its free space allows; these folders are large.
    ark.SpanningOptions.VolumeSize = vsCustom;
    ark.SpanningOptions.SetCustomVolumeSize(65536);
    {
        ui::TScriptedPrompter reader;
        reader.QueueInput(t / read.back());
        for (size_t i = 0; i + 1 < read.size(); ++i) reader.QueueInput(t / read[i]);
        ark.OpenArchive(kModeReadWrite);
        EXPECT_EQ(reader.prompts.size(), read.size());
        EXPECT_EQ(reader.unexpected, 0);
    }
    std::vector<std::string> written;
    ui::TScriptedPrompter writer;
    for (int i = 1; i <= 8; ++i) {
        written.push_back(prefix + std::to_string(i));
        Shell("mkdir -p " + Quote(t / written.back()));
        writer.QueueInput(t / written.back());
    }
    change(ark);
    ark.CloseArchive();
    EXPECT_EQ(writer.unexpected, 0);
    written.resize(writer.prompts.size());
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(writer.prompts[i].text, "Please insert a blank disk #" + std::to_string(i + 1));
        EXPECT_TRUE(FileExists(t / (written[i] + "/a.zip"))) << written[i];
        EXPECT_LE(SizeOf(t / (written[i] + "/a.zip")), 65536) << written[i];
    }
    return written;
}

}  // namespace

// A spanned set made earlier takes an added, a deleted and a renamed entry,
// one opening each; each new set reads back here and, laid out as a split
// set, in 7zz and (joined by zip) in unzip and Python, with the entries
// the changes leave and their bytes.
TEST(Spanning, AnExistingSetTakesAddsDeletesAndRenames) {
    TScratch t;
    MakeSources(t);
    Shell("mkdir -p " + Quote(t / "d1") + " " + Quote(t / "d2") + " " + Quote(t / "d3"));
    {
        ui::TScriptedPrompter prompter;
        for (const char* d : {"d1", "d2", "d3"}) prompter.QueueInput(t / d);
        TArkivolt ark;
        StartSet(ark, t, t / "home/a.zip", smSpanning);
        ark.CloseArchive();
        ASSERT_EQ(prompter.prompts.size(), 3u);
    }
    const std::string notes = std::string(20000, 'n') + "end\n";
    struct Step {
        const char* what;
        std::function<void(TArkivolt&)> change;
        std::string listing;  // name|size, in the directory's order
        std::string contents;  // name|CRC-32 of the bytes Python reads
    };
    // name|CRC-32 of the bytes, for every file the set should hold.
    auto files = [](std::initializer_list<std::pair<const char*, std::string>> list) {
        std::string out;
        for (const auto& [name, data] : list) out += std::string(name) + "|" + std::to_string(ZipCrc32(data)) + "\n";
        return out;
    };
    const std::vector<Step> steps = {
        {"add", [](TArkivolt& a) { a.AddFromString("late.bin", Noise(60000, 4), faArchive, 0); },
         "docs/|0\ndocs/big.bin|50000\ndocs/big2.bin|50000\ndocs/empty/|0\ndocs/notes.txt|20004\nsmall.bin|60000\n"
         "late.bin|60000\n",
         files({{"docs/big.bin", Noise(50000, 1)}, {"docs/big2.bin", Noise(50000, 3)}, {"docs/notes.txt", notes},
                {"small.bin", Noise(60000, 2)}, {"late.bin", Noise(60000, 4)}})},
        {"delete", [](TArkivolt& a) { a.DeleteFiles("docs/big.bin", 10431, ""); },
         "docs/|0\ndocs/big2.bin|50000\ndocs/empty/|0\ndocs/notes.txt|20004\nsmall.bin|60000\nlate.bin|60000\n",
         files({{"docs/big2.bin", Noise(50000, 3)}, {"docs/notes.txt", notes}, {"small.bin", Noise(60000, 2)},
                {"late.bin", Noise(60000, 4)}})},
        {"rename", [](TArkivolt& a) { a.RenameFile("small.bin", "kept/renamed.bin"); },
         "docs/|0\ndocs/big2.bin|50000\ndocs/empty/|0\ndocs/notes.txt|20004\nkept/renamed.bin|60000\n"
         "late.bin|60000\n",
         files({{"docs/big2.bin", Noise(50000, 3)}, {"docs/notes.txt", notes}, {"kept/renamed.bin", Noise(60000, 2)},
                {"late.bin", Noise(60000, 4)}})},
    };
    std::vector<std::string> disks{"d1", "d2", "d3"};
    int round = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        disks = ChangeSpannedSet(t, disks, std::string("r") + std::to_string(++round) + "-", step.change);
        ASSERT_GE(disks.size(), 2u);
        {
            ui::TScriptedPrompter reader;
            reader.QueueInput(t / disks.back());
            for (size_t i = 0; i + 1 < disks.size(); ++i) reader.QueueInput(t / disks[i]);
            TArkivolt back;
            back.FileName = t / "home/a.zip";
            back.SetSpanningMode(smSpanning);
            back.OpenArchive(kModeReadOnly);
            EXPECT_EQ(Listing(back), step.listing);
            ExpectHeadersAtOffsets(back);
            back.TestFiles();
            EXPECT_EQ(reader.unexpected, 0);
        }
        const std::string split = LayOut(t, disks, std::string("split") + std::to_string(round));
        const TRun seven = Shell("7zz t " + Quote(split));
        EXPECT_EQ(seven.status, 0) << seven.output;
        const std::string joined = t / (std::string("joined") + std::to_string(round) + ".zip");
        ExpectJoinPasses(split, joined);
        {
            const TRun r = Shell("/usr/bin/python3 -c " +
                                 Quote("import sys,zipfile,zlib\nz=zipfile.ZipFile(sys.argv[1])\n"
                                       "for n in z.namelist():\n"
                                       "  if not n.endswith('/'): print(n+'|'+str(zlib.crc32(z.read(n))))") +
                                 " " + Quote(joined));
            EXPECT_EQ(r.output, step.contents);
        }
    }
}
