// The archiver writing archives: what it writes must pass the peers'
// tests, appends keep what was there, failures and cancels keep the
// archive as it was and say so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/ui/prompter.h"
#include "tests/zip/zip_support.h"
#include "zip/arkivolt.h"
#include "zip/avcrypt.h"
#include "zip/avrecords.h"
#include "zip/avstream.h"

using namespace zip;
using namespace ziptest;

namespace {

// Each test gets its own scratch folder, a zip archiver and a scripted prompter. A prompt the test
// did not queue an answer for is counted in prompter.unexpected, and TearDown fails the test if
// that count is not zero.
struct ArchiveTest : ::testing::Test {
    TScratch dir;
    TArkivolt ark;
    ui::TScriptedPrompter prompter;

    // The name is part of error messages: the missing-file check in ReadOnlyAccessRefusesABatch
    // expects the message to start with "Arkivolt1:".
    void SetUp() override { ark.Name = "Arkivolt1"; }
    void TearDown() override { EXPECT_EQ(prompter.unexpected, 0); }

    // Source files live under "src/" in the scratch folder, so names passed to Add and stored in
    // the archive keep that "src/" prefix.
    std::string Src(const std::string& name) const { return dir / ("src/" + name); }
    // Adds files given relative to the scratch folder in one batch.
    void Add(const std::vector<std::string>& names) {
        // With BaseDir set to the scratch folder, each mask is looked up relative to it and stored
        // under that relative path. Recurse is switched off so a mask matches only the named file
        // and not same-named files in subfolders.
        ark.BaseDir = dir.Path();
        ark.Options.Recurse = false;
        ark.FileMasks = names;
        ark.AddFiles();
    }
    // Only sets the name and opens in create mode; the caller must Add and CloseArchive before the
    // peers can read the file.
    void Create(const std::string& zip) {
        ark.FileName = zip;
        ark.OpenArchive(kModeCreate);
    }
};

}  // namespace

// One batch covers four cases: a compressible page, an empty file, a name with multibyte UTF-8
// characters, and a 3 MiB binary file.
TEST_F(ArchiveTest, NewArchivePassesEveryPeer) {
    WriteFile(Src("page.htm"), std::string(3000, 'a') + "<p>hello</p>");
    WriteFile(Src("empty.txt"), "");
    WriteFile(Src("sub/caf\xC3\xA9 \xF0\x9F\x98\x80.htm"), "utf-8 name");
    // 3 << 20 is 3,145,728 bytes, filled with bytes that vary by position.
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteFile(Src("big.bin"), big);
    const std::string zip = dir / "new.zip";
    ark.SetCompressionLevel(clMax);
    Create(zip);
    Add({"src/page.htm", "src/empty.txt", "src/sub/caf\xC3\xA9 \xF0\x9F\x98\x80.htm", "src/big.bin"});
    ark.CloseArchive();
    // Every outside reader in the support helpers must accept the archive before its contents are
    // checked.
    ExpectPeersAccept(zip);
    const std::string listing = PythonListing(zip, true);
    EXPECT_NE(listing.find("src/page.htm|" + std::string(3000, 'a')), std::string::npos);
    EXPECT_NE(listing.find("src/sub/caf\xC3\xA9 \xF0\x9F\x98\x80.htm|utf-8 name"), std::string::npos) << listing;
    // Stored and compressed as promised: the empty file stored, UTF-8 flagged.
    ark.OpenArchive(kModeReadOnly);
    const TAvDirArray& d = ark.Directory();
    ASSERT_EQ(d.Count(), 4);
    // The page is long enough to be deflated (method 8). The empty file is stored (method 0), and
    // the CRC-32 of no bytes is 0.
    EXPECT_EQ(d[0].CompressionMethod, 8);
    EXPECT_EQ(d[1].CompressionMethod, 0);
    EXPECT_EQ(d[1].Crc32, 0u);
    // Only the entry whose name has non-ASCII characters carries the UTF-8 flag; the plain ASCII
    // name at index 0 must not have it.
    EXPECT_EQ(d[2].Flags & kFlagUtf8, kFlagUtf8);
    EXPECT_EQ(d[0].Flags & kFlagUtf8, 0);
    EXPECT_EQ(d[3].USize(), static_cast<int64_t>(big.size()));
}

TEST_F(ArchiveTest, TheChosenLevelIsUsed) {
    std::string text;
    // i * 7919 % 1000 only gives values 0..999 (i = 1 gives 919, i = 2 gives 838), so the 20,000
    // lines repeat often and levels 1 and 9 give different sizes.
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the page\n";
    WriteFile(Src("t.txt"), text);
    int64_t sizes[2];
    int i = 0;
    for (int mode : {1, 9}) {
        ark.SetCompressionMode(mode);
        Create(dir / ("l" + std::to_string(mode) + ".zip"));
        Add({"src/t.txt"});
        // The compressed size is read from the live directory before closing, since the next
        // Create reuses the same archiver.
        sizes[i++] = ark.Directory()[0].CSize();
        ark.CloseArchive();
    }
    EXPECT_LT(sizes[1], sizes[0]);
    // Mode 0 stores: the method must be 0 and the compressed size must equal the text's length.
    ark.SetCompressionMode(0);
    Create(dir / "l0.zip");
    Add({"src/t.txt"});
    EXPECT_EQ(ark.Directory()[0].CompressionMethod, 0);
    EXPECT_EQ(ark.Directory()[0].CSize(), static_cast<int64_t>(text.size()));
    ark.CloseArchive();
    ExpectPeersAccept(dir / "l0.zip");
}

// Appending may not touch the bytes already written before the old directory, and each step of the
// commit must leave a file that outside tools accept.
TEST_F(ArchiveTest, AppendKeepsThePrefixAndCrashLeavesAValidArchive) {
    for (const char* n : {"a.htm", "b.htm", "c.htm", "d.htm"}) WriteFile(Src(n), std::string(70000, n[0]));
    const std::string zip = dir / "app.zip";
    Create(zip);
    Add({"src/a.htm", "src/b.htm"});
    ark.CloseArchive();
    const std::string before = ReadFile(zip);
    ark.OpenArchive(kModeReadWrite);
    // This is the end of b.htm's data, and so the end of the prefix that must stay the same. The
    // local header has 30 fixed bytes, then the 9-byte name "src/b.htm", then the compressed data.
    // For example, offset 100 and CSize 200 give 339.
    const int64_t oldDir = ark.Directory()[1].Offset() + 30 + 9 + ark.Directory()[1].CSize();
    // What a crash in the middle of the commit would leave behind.
    std::string snapshot;
    // The snapshot is taken when d.htm starts, after c.htm's bytes are written. It must still pass
    // unzip -t and list b.htm but not c.htm.
    ark.OnFileProgress = [&](const std::string& f, double, TAvProcessOperation, TAvProgressPhase ph, bool&) {
        if (ph == ppStart && f.find("d.htm") != std::string::npos) snapshot = ReadFile(zip);
    };
    Add({"src/c.htm", "src/d.htm"});
    ark.CloseArchive();
    EXPECT_EQ(ReadFile(zip).substr(0, oldDir), before.substr(0, oldDir));
    ExpectPeersAccept(zip);
    // find and rfind agree only when d.htm shows up exactly once in the listing.
    EXPECT_EQ(PythonListing(zip).find("src/d.htm|70000|"), PythonListing(zip).rfind("src/d.htm|70000|"));
    ASSERT_FALSE(snapshot.empty());
    WriteFile(dir / "crash.zip", snapshot);
    const TRun t = Shell("unzip -t " + Quote(dir / "crash.zip"));
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_NE(t.output.find("src/b.htm"), std::string::npos);
    EXPECT_EQ(t.output.find("src/c.htm"), std::string::npos);
}

// Replacing an entry that is not the last one cannot be done by appending. The test requires a new
// file (a new inode) at the archive's name and no file with "FC" in its name left in the scratch
// folder afterwards.
TEST_F(ArchiveTest, ReplacingAMiddleEntryRewritesBesideTheArchive) {
    for (const char* n : {"a.htm", "b.htm", "c.htm"}) WriteFile(Src(n), std::string(5000, n[0]) + "old");
    const std::string zip = dir / "rep.zip";
    Create(zip);
    Add({"src/a.htm", "src/b.htm", "src/c.htm"});
    ark.CloseArchive();
    struct stat before {};
    ::stat(zip.c_str(), &before);
    WriteFile(Src("b.htm"), "new b");
    ark.OpenArchive(kModeReadWrite);
    // With omAlways, the existing b.htm is replaced whatever its time.
    ark.Options.OverwriteMode = omAlways;
    Add({"src/b.htm"});
    ark.CloseArchive();
    struct stat after {};
    ::stat(zip.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file took its place
    ExpectPeersAccept(zip);
    const std::string listing = PythonListing(zip, true);
    EXPECT_NE(listing.find("src/b.htm|new b\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("src/c.htm|" + std::string(5000, 'c') + "old"), std::string::npos);
    EXPECT_EQ(Shell("ls " + Quote(dir.Path()) + " | grep -c FC").output, "0\n");
}

// DOS times have two-second steps, so "newer" is judged on the DOS value and not on the seconds.
// Written at 10:00:00 and rewritten at 10:00:01 gives the same step, and omIfNewer keeps "first".
// Rewritten at 10:00:02, the file counts as newer and "second" replaces it.
TEST_F(ArchiveTest, OverwriteRulesCompareTwoSecondDosTimes) {
    WriteFile(Src("a.htm"), "first");
    const std::string zip = dir / "ow.zip";
    Create(zip);
    Add({"src/a.htm"});
    ark.CloseArchive();
    // Same DOS time (one second later is the same two-second step), new content.
    WriteFile(Src("a.htm"), "second");
    struct stat st {};
    ::stat(Src("a.htm").c_str(), &st);
    ark.OpenArchive(kModeReadWrite);
    const uint32_t stored = ark.Directory()[0].DosDateTime();
    ark.Options.OverwriteMode = omIfNewer;
    Add({"src/a.htm"});
    // Which content to expect is decided at run time, because the second write may or may not have
    // crossed a two-second step.
    const bool newer = UnixToDos(st.st_mtime) > stored;
    ark.CloseArchive();
    EXPECT_NE(PythonListing(zip, true).find(newer ? "|second" : "|first"), std::string::npos);
    ark.OpenArchive(kModeReadWrite);
    // omNever keeps the stored entry even though the file has just changed.
    ark.Options.OverwriteMode = omNever;
    WriteFile(Src("a.htm"), "third");
    Add({"src/a.htm"});
    ark.CloseArchive();
    EXPECT_EQ(PythonListing(zip, true).find("|third"), std::string::npos);
}

TEST_F(ArchiveTest, ClassicEncryptionPassesThePeersWithThePassword) {
    WriteFile(Src("secret.htm"), std::string(10000, 's') + "end");
    WriteFile(Src("tiny.txt"), "t");
    const std::string zip = dir / "enc.zip";
    Create(zip);
    ark.SetPassword("pa55 word");
    Add({"src/secret.htm", "src/tiny.txt"});
    ark.CloseArchive();
    ExpectPeersAccept(zip, "pa55 word");
    EXPECT_NE(PythonListing(zip, true, "pa55 word").find("src/tiny.txt|t"), std::string::npos);
    // With a wrong password, unzip's test must fail, so the data is really encrypted.
    EXPECT_NE(Shell("unzip -t -P wrong " + Quote(zip)).status, 0);
    ark.OpenArchive(kModeReadOnly);
    EXPECT_TRUE(ark.Encrypted());
    const TDirItem it = ark.Directory()[0];
    ark.CloseArchive();
    // The 12 header bytes decrypt to the CRC's high 16 bits at their end.
    const std::string bytes = ReadFile(zip);
    const size_t local = static_cast<size_t>(it.Offset());
    // The 12-byte encryption header follows the local header: 30 fixed bytes, the name length
    // (read at offset 26) and the extra field length (read at offset 28).
    std::string header = bytes.substr(local + 30 + Get16(bytes, local + 26) + Get16(bytes, local + 28), 12);
    TZipKey keys;
    // ZipKeyInit is given the header bytes, and the checks below read header[10] and header[11]
    // back as decrypted values.
    ZipKeyInit("pa55 word", keys, reinterpret_cast<uint8_t*>(header.data()));
    EXPECT_EQ(static_cast<uint8_t>(header[10]), static_cast<uint8_t>(it.Crc32 >> 16));
    EXPECT_EQ(static_cast<uint8_t>(header[11]), static_cast<uint8_t>(it.Crc32 >> 24));
}

// A failure while adding one file either ends the whole batch with the archive untouched, or with
// Ignore leaves out only that file.
TEST_F(ArchiveTest, FailedEntryIsLeftOutOrAbortsTheWholeBatch) {
    for (const char* n : {"a.htm", "b.htm", "c.htm"}) WriteFile(Src(n), std::string(3000, n[0]));
    const std::string zip = dir / "fail.zip";
    Create(zip);
    Add({"src/a.htm"});
    ark.CloseArchive();
    const std::string before = ReadFile(zip);
    // b.htm vanishes between the walk and the commit.
    ark.OnConfirmProcessFile = [&](const std::string& f, TAvProcessOperation, bool& ok) {
        // Every file is confirmed, but b.htm is deleted just before it is read. This handler stays
        // installed for the second batch too.
        ok = true;
        if (f.find("b.htm") != std::string::npos) ::unlink(f.c_str());
    };
    // The default failure box, answered Abort: nothing of the batch stays
    // and the caller hears of it.
    ark.OpenArchive(kModeReadWrite);
    // The queued Abort answers the default failure box. Exactly one prompt must appear, and its
    // text must name a file processing error.
    prompter.QueueResult(ui::mrAbort);
    EXPECT_THROW(Add({"src/b.htm", "src/c.htm"}), EAvBatchAborted);
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_NE(prompter.prompts[0].text.find("File processing error"), std::string::npos);
    // The aborted batch adds nothing: only a.htm is listed, and the file's bytes match the
    // snapshot.
    EXPECT_EQ(ark.Directory().Count(), 1);
    ark.CloseArchive();
    EXPECT_EQ(ReadFile(zip), before);
    // Ignore: the other entries are written, the failed one is not listed.
    WriteFile(Src("b.htm"), std::string(3000, 'b'));
    ark.OpenArchive(kModeReadWrite);
    int failures = 0;
    // Once a failure handler is set, no prompt is shown. It sees native code 33 for the vanished
    // file, and Ignore lets c.htm still be written.
    ark.OnProcessFileFailure = [&](const std::string&, TAvProcessOperation, int native, int, const std::string&,
                                   TAvAction& action) {
        EXPECT_EQ(native, 33);
        ++failures;
        action = fxaIgnore;
    };
    Add({"src/b.htm", "src/c.htm"});
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(ark.HoldsFile("src/b.htm", Src("b.htm")));
    EXPECT_TRUE(ark.HoldsFile("src/c.htm", Src("c.htm")));
    ark.CloseArchive();
    ExpectPeersAccept(zip);
    EXPECT_EQ(PythonListing(zip).find("src/b.htm"), std::string::npos);
}

// Cancelling during d.htm's processing phase must put the archive back byte for byte. Two batches
// are tried: one of two new files, and one that pairs a held file with a new one.
TEST_F(ArchiveTest, CancelDuringTheSecondFileRestoresTheBytes) {
    for (const char* n : {"a.htm", "b.htm", "c.htm", "d.htm"}) WriteFile(Src(n), std::string(3000, n[0]));
    const std::string zip = dir / "cancel.zip";
    Create(zip);
    Add({"src/a.htm", "src/b.htm"});
    ark.CloseArchive();
    const std::string before = ReadFile(zip);
    ark.OnFileProgress = [&](const std::string& f, double, TAvProcessOperation, TAvProgressPhase ph, bool& cancel) {
        cancel = ph == ppProcess && f.find("d.htm") != std::string::npos;
    };
    for (const std::vector<std::string>& batch :
         {std::vector<std::string>{"src/c.htm", "src/d.htm"}, std::vector<std::string>{"src/a.htm", "src/d.htm"}}) {
        ark.OpenArchive(kModeReadWrite);
        EXPECT_THROW(Add(batch), EAvBatchAborted);
        ark.CloseArchive();
        EXPECT_EQ(ReadFile(zip), before);
    }
}

// Opening with mode 0 or read-only must refuse a batch with native code 32. Opening a missing file
// with mode 2 gives code 12 and a message starting with the archiver's Name.
TEST_F(ArchiveTest, ReadOnlyAccessRefusesABatch) {
    WriteFile(Src("a.htm"), "a");
    const std::string zip = dir / "ro.zip";
    Create(zip);
    Add({"src/a.htm"});
    ark.CloseArchive();
    for (uint16_t mode : {uint16_t(0), kModeReadOnly}) {
        ark.OpenArchive(mode);
        try {
            Add({"src/a.htm"});
            FAIL();
        } catch (const EAvException& e) {
            EXPECT_EQ(e.NativeError, 32);
        }
        ark.CloseArchive();
    }
    ark.FileName = dir / "missing.zip";
    try {
        ark.OpenArchive(2);
        FAIL();
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 12);
        EXPECT_NE(e.Message.find("Arkivolt1: File \"" + dir / "missing.zip" + "\" not found"), std::string::npos);
    }
}

// One writer at a time: while an archive is open for writing, another
// archiver (here or in another process) cannot open it to write, nor create
// it anew (which would empty it), also once a rewrite has put a new file at
// its name; it may read it, and OpenArchive without a mode opens it so.
TEST_F(ArchiveTest, OneWriterAtATime) {
    WriteFile(Src("a.htm"), "first");
    WriteFile(Src("b.htm"), "second");
    const std::string zip = dir / "one.zip";
    Create(zip);
    Add({"src/a.htm"});
    // An archiver opened to append or to rewrite must refuse other writers. Create is tried as
    // well, and the unchanged bytes show it did not empty the file. Reading through a plain
    // OpenArchive must still work and report read-only mode.
    const auto refused = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const std::string bytes = ReadFile(zip);
        TArkivolt other;
        other.FileName = zip;
        for (const uint16_t mode : {kModeReadWrite, kModeCreate}) {
            try {
                other.OpenArchive(mode);
                ADD_FAILURE() << "opened with mode " << mode;
            } catch (const EAvException& e) {
                EXPECT_EQ(e.NativeError, 33);
                EXPECT_NE(e.Message.find("another process is changing it"), std::string::npos) << e.Message;
            }
        }
        EXPECT_EQ(ReadFile(zip), bytes);
        other.OpenArchive();
        EXPECT_EQ(other.OpenMode(), kModeReadOnly);
        std::string text;
        other.ExtractToString("src/a.htm", text);
        EXPECT_EQ(text, "first");
    };
    refused("appended");
    // a.htm gets the same text again, so the read inside refused still expects "first" after the
    // entry is replaced.
    WriteFile(Src("a.htm"), "first");
    Add({"src/a.htm", "src/b.htm"});  // replaces a.htm: a new file takes the name
    refused("rewritten");
    // Once the writer closes, another archiver can open the archive read-write.
    ark.CloseArchive();
    TArkivolt other;
    other.FileName = zip;
    other.OpenArchive(kModeReadWrite);
    EXPECT_EQ(other.OpenMode(), kModeReadWrite);
}

// An archive closed with no entries must match Python's empty zip file byte for byte, which is
// just the end record, and 7-Zip must pass it.
TEST_F(ArchiveTest, ClosingAnEmptyNewArchiveLeavesOnlyAnEndRecord) {
    const std::string zip = dir / "empty.zip";
    Create(zip);
    ark.CloseArchive();
    const TRun py = Shell("/usr/bin/python3 -c " + Quote("import zipfile,sys; zipfile.ZipFile(sys.argv[1],'w').close()") +
                          " " + Quote(dir / "py.zip"));
    ASSERT_EQ(py.status, 0) << py.output;
    EXPECT_EQ(ReadFile(zip), ReadFile(dir / "py.zip"));
    EXPECT_EQ(Shell("7zz t " + Quote(zip)).status, 0);
}

TEST_F(ArchiveTest, FilesOverFourGigabytesFailWithCode41) {
    const std::string big = Src("sparse.bin");
    WriteFile(big, "");
    // truncate makes a sparse 5 GiB file (5 << 30 = 5,368,709,120 bytes) without writing data.
    // Only that file may fail, with code 41, and small.txt is still added.
    ASSERT_EQ(::truncate(big.c_str(), 5LL << 30), 0);
    WriteFile(Src("small.txt"), "s");
    Create(dir / "z64.zip");
    std::vector<int> codes;
    ark.OnProcessFileFailure = [&](const std::string&, TAvProcessOperation, int native, int, const std::string&,
                                   TAvAction& action) {
        codes.push_back(native);
        action = fxaIgnore;
    };
    Add({"src/sparse.bin", "src/small.txt"});
    EXPECT_EQ(codes, std::vector<int>{41});
    ASSERT_EQ(ark.Directory().Count(), 1);
    EXPECT_EQ(ark.Directory()[0].Name, "src/small.txt");
    ark.CloseArchive();
    ExpectPeersAccept(dir / "z64.zip");
}

TEST_F(ArchiveTest, SearchFoldersMasksAndFileCount) {
    const std::string zip = dir / "s.zip";
    Create(zip);
    // Three entries are added, one of them a directory entry, "docs/". GetFileCount counts only
    // the two files.
    ark.AddFromString("top.txt", "t", faArchive, 0);
    ark.AddFromString("docs/a.txt", "a", faArchive, 0);
    ark.AddFromString("docs/", "", faDirectory, 0);
    EXPECT_EQ(ark.GetFileCount(), 2);
    ark.Options.Recurse = false;
    // Without Recurse, "*.*" matches only entries at the top level, so docs/a.txt is not found.
    ark.FileMasks = {"*.*"};
    TAvArchiveItem item;
    std::vector<std::string> found;
    for (bool ok = ark.FindFirst(item); ok; ok = ark.FindNext(item)) found.push_back(item.StoragePath + item.FileName);
    EXPECT_EQ(found, std::vector<std::string>{"top.txt"});
    ark.Options.Recurse = true;
    // With Recurse, a bare name, a path mask, a backslash path and a path mask in other case all
    // find docs/a.txt and split it into StoragePath and FileName.
    for (const char* mask : {"a.txt", "docs/*.txt", "docs\\a.txt", "DOCS/*.TXT"}) {
        ASSERT_TRUE(ark.FindFirst(mask, item, 10431, "")) << mask;
        EXPECT_EQ(item.StoragePath, "docs/");
        EXPECT_EQ(item.FileName, "a.txt");
    }
    // The last argument is an exclusion mask, so "*a.txt" keeps a.txt from being the match.
    EXPECT_FALSE(ark.FindFirst("*.txt", item, 10431, "*a.txt") && item.FileName == "a.txt");
    // A plain name names one entry exactly; a wildcard mask ignores case.
    EXPECT_FALSE(ark.FindFirst("DOCS\\A.TXT", item, 10431, ""));
    ark.CloseArchive();
    ExpectPeersAccept(zip);
}

TEST_F(ArchiveTest, PropertiesAndNestedBatches) {
    // A new archiver starts at mode 1, which reads as clFastest. Mode 10 is refused with code 5
    // and leaves the mode unchanged, and mode 5 reads as clNormal.
    EXPECT_EQ(ark.CompressionMode(), 1);
    try {
        ark.SetCompressionMode(10);
        FAIL();
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 5);
    }
    EXPECT_EQ(ark.CompressionMode(), 1);
    EXPECT_EQ(ark.CompressionLevel(), clFastest);
    ark.SetCompressionMode(5);
    EXPECT_EQ(ark.CompressionLevel(), clNormal);
    const std::string zip = dir / "n.zip";
    Create(zip);
    // BeginUpdate nests: only the EndUpdate that matches the outer Begin commits. Before that the
    // new file stays empty, and after it the file is longer than a bare 22-byte end record.
    ark.BeginUpdate();
    ark.BeginUpdate();
    ark.AddFromString("x.txt", "x", faArchive, 0);
    ark.EndUpdate();
    EXPECT_EQ(ReadFile(zip).size(), 0u);  // nothing written before the outer end
    ark.EndUpdate();
    EXPECT_GT(ReadFile(zip).size(), 22u);
    ark.CloseArchive();
    ExpectPeersAccept(zip);
}

TEST_F(ArchiveTest, AppendingToAZip64ArchiveKeepsItReadable) {
    WriteFile(Src("a.txt"), std::string(3000, 'a'));
    WriteFile(Src("b.txt"), "bee");
    // zip's -fz option forces Zip64 records, so the append has to read and extend an archive in
    // that form.
    const TRun r = Shell("cd " + Quote(dir.Path()) + " && zip -q -fz z64.zip src/a.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string zip = dir / "z64.zip";
    ark.FileName = zip;
    ark.OpenArchive(kModeReadWrite);
    Add({"src/b.txt"});
    ark.CloseArchive();
    ExpectPeersAccept(zip);
    EXPECT_EQ(PythonListing(zip, true), "src/a.txt|" + std::string(3000, 'a') + "\nsrc/b.txt|bee\n");
}

// The pending addition is committed at CloseArchive, and the handler cancels it. The archive must
// still end up closed, with its bytes as they were before.
TEST_F(ArchiveTest, ClosingReportsAFailedCommitAndStillCloses) {
    const std::string zip = dir / "close.zip";
    Create(zip);
    ark.AddFromString("kept.txt", "kept", faArchive, 0);
    ark.CloseArchive();
    const std::string before = ReadFile(zip);
    ark.OpenArchive(kModeReadWrite);
    ark.BeginUpdate();
    ark.AddFromString("late.txt", "late", faArchive, 0);
    ark.OnFileProgress = [](const std::string&, double, TAvProcessOperation, TAvProgressPhase, bool& cancel) {
        cancel = true;
    };
    EXPECT_THROW(ark.CloseArchive(), EAvBatchAborted);
    EXPECT_FALSE(ark.Active());
    EXPECT_EQ(ReadFile(zip), before);
}

TEST_F(ArchiveTest, StreamsBuffersCommentsAndLookups) {
    const std::string zip = dir / "misc.zip";
    Create(zip);
    const std::string data = "0123456789abcdef";
    // Only the first 4 bytes of the buffer, "0123", are stored.
    ark.AddFromBuffer("buf.bin", data.data(), 4, faArchive, 0);
    auto stream = std::make_shared<TAvMemoryStream>(data);
    stream->SetPosition(3);
    // The expected listing shows the stored bytes: offset 10 with a count of 0 gives "abcdef"
    // (bytes 10..15 of the 16), and offset 2 with a count of 5 gives "23456". The stream's
    // position of 3 is restored afterwards.
    ark.AddFromStream("copied.bin", stream, true, 10, 0, faArchive, 0);
    EXPECT_EQ(stream->Position(), 3);  // the caller's position is kept
    // The backslash in the name is stored as a forward slash, as the listing's "docs/kept.bin"
    // shows.
    ark.AddFromStream("docs\\kept.bin", stream, false, 2, 5, faArchive, 0);
    ark.SetComment("made by the tests");
    ark.CloseArchive();
    ExpectPeersAccept(zip);
    EXPECT_EQ(PythonListing(zip, true), "buf.bin|0123\ncopied.bin|abcdef\ndocs/kept.bin|23456\n");
    const TRun c = Shell("/usr/bin/python3 -c " + Quote("import zipfile,sys; print(zipfile.ZipFile(sys.argv[1]).comment.decode())") +
                         " " + Quote(zip));
    EXPECT_EQ(c.output, "made by the tests\n");
    // SetActive(true) reopens the closed archive read-write and reads back the comment.
    ark.SetActive(true);
    EXPECT_EQ(ark.OpenMode(), kModeReadWrite);
    EXPECT_EQ(ark.Comment(), "made by the tests");
    int32_t index = -1;
    // The lookup is case-sensitive. With Recurse on, a bare name also matches an entry in a
    // folder, so "kept.bin" gives index 2.
    EXPECT_FALSE(ark.GetFileCendralDirItemNo("COPIED.BIN", index));
    EXPECT_TRUE(ark.GetFileCendralDirItemNo("copied.bin", index));
    EXPECT_EQ(index, 1);
    ark.Options.Recurse = true;
    EXPECT_TRUE(ark.GetFileCendralDirItemNo("kept.bin", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(ark.GetFileCendralDirItemNo("none.bin", index));
    ark.SetActive(false);
    EXPECT_FALSE(ark.Active());
}

// An archive in memory, written to FileName once switched off; an archive
// on a caller's stream, made, changed and read there. Both are rewritten
// when an entry goes, as a file is.
TEST_F(ArchiveTest, InMemoryAndOnACallersStream) {
    const std::string zip = dir / "mem.zip";
    auto code = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const EAvException& e) {
            return e.NativeError;
        }
        return 0;
    };
    ark.FileName = zip;
    ark.SetInMemory(true);
    // An in-memory archive whose file does not exist yet cannot be opened read-write (code 28),
    // but a plain OpenArchive starts it empty.
    EXPECT_EQ(code([&] { ark.OpenArchive(kModeReadWrite); }), 28);
    ark.OpenArchive();
    ark.AddFromString("a.txt", std::string(3000, 'a'), 32, 0);
    ark.AddFromString("b.txt", "beta", 32, 0);
    ark.DeleteFiles("a.txt", 10431, "");
    EXPECT_FALSE(FileExists(zip));
    // Switching in-memory off writes the archive to FileName and keeps it open, so later additions
    // go to the file. The file must end up with mode 0600.
    ark.SetInMemory(false);
    ASSERT_TRUE(ark.Active());
    ark.AddFromString("c.txt", "gamma", 32, 0);
    ark.CloseArchive();
    ExpectPeersAccept(zip);
    EXPECT_EQ(PythonListing(zip, true), "b.txt|beta\nc.txt|gamma\n");
    struct stat st {};
    ASSERT_EQ(::stat(zip.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TAvMemoryStream mem("old bytes that the new archive replaces");
    TArkivolt own;
    // The second argument true makes the caller's stream hold a new archive in place of the old
    // bytes; false opens it to read.
    own.OpenArchive(mem, true);
    own.AddFromString("x.txt", std::string(2000, 'x'), 32, 0);
    own.AddFromString("y.txt", "why", 32, 0);
    own.DeleteFiles("x.txt", 10431, "");
    own.CloseArchive();
    WriteFile(dir / "stream.zip", mem.Data());
    ExpectPeersAccept(dir / "stream.zip");
    TArkivolt reader;
    reader.OpenArchive(mem, false);
    std::string text;
    reader.ExtractToString("y.txt", text);
    EXPECT_EQ(text, "why");
    EXPECT_EQ(reader.GetFileCount(), 1);

    TArkivolt split;
    split.SetSpanningMode(smSplitting);
    // Split archives cannot live on a caller's stream (code 51). An in-memory archive with no
    // FileName cannot be switched off, since there is nowhere to write it (code 29).
    EXPECT_EQ(code([&] { split.OpenArchive(mem, false); }), 51);
    TArkivolt nameless;
    nameless.SetInMemory(true);
    nameless.OpenArchive();
    EXPECT_EQ(code([&] { nameless.SetInMemory(false); }), 29);
}

// The bare archiver keeps an index of files: names, sizes, CRC-32 and times
// under signatures of its own, and none of their bytes. No zip reader takes
// it for an archive; the bare archiver lists it, adds to it, extracts
// nothing from it, and changes no zip archive.
TEST_F(ArchiveTest, TheBareArchiverWritesAnIndexWithoutData) {
    const std::string page = "<p>" + std::string(5000, 'q') + "</p>", note = "a note of the index";
    WriteFile(Src("page.htm"), page);
    WriteFile(Src("empty.txt"), "");
    const std::string index = dir / "pages.idx";
    {
        TAvBaseArchiver bare;
        bare.FileName = index;
        // The password must have no effect here: the entries are checked below for having no
        // encrypted flag.
        bare.SetPassword("ignored without data");
        bare.OpenArchive(kModeCreate);
        bare.BaseDir = dir.Path();
        bare.Options.Recurse = false;
        bare.FileMasks = {"src/page.htm", "src/empty.txt"};
        bare.AddFiles();
        bare.CloseArchive();
        // A second batch appends.
        bare.OpenArchive(2);
        bare.AddFromString("notes/note.txt", note, 32, 0);
        bare.CloseArchive();
    }
    const std::string bytes = ReadFile(index);
    // Neither a long run of the page's 'q' bytes nor the note's text may appear, so no file data
    // went into the index.
    EXPECT_EQ(bytes.find(std::string(100, 'q')), std::string::npos);
    EXPECT_EQ(bytes.find(note), std::string::npos);
    EXPECT_EQ(Get32(bytes, 0), kIndexLocalSig);
    for (const char* peer : {"unzip -l ", "7zz l ", "/usr/bin/python3 -m zipfile -l "})
        EXPECT_NE(Shell(peer + Quote(index)).status, 0) << peer;

    TAvBaseArchiver bare;
    bare.FileName = index;
    bare.OpenArchive(kModeReadOnly);
    // The directory was read as written, not rebuilt from local headers.
    EXPECT_FALSE(bare.DirectoryRebuilt());
    const TAvDirArray& d = bare.Directory();
    ASSERT_EQ(d.Count(), 3);
    struct Want {
        const char* name;
        std::string data;
    } wants[] = {{"src/page.htm", page}, {"src/empty.txt", ""}, {"notes/note.txt", note}};
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(wants[i].name);
        EXPECT_EQ(d[i].Name, wants[i].name);
        EXPECT_EQ(d[i].USize(), static_cast<int64_t>(wants[i].data.size()));
        // Each entry has a compressed size of 0, but its uncompressed size and CRC-32 are those of
        // the real content, including 0 for the empty file.
        EXPECT_EQ(d[i].CSize(), 0);
        EXPECT_EQ(d[i].Crc32, ZipCrc32(wants[i].data));
        EXPECT_EQ(d[i].VersionNeeded, kIndexVersion);
        EXPECT_EQ(d[i].Flags & kFlagEncrypted, 0);
    }
    EXPECT_EQ(d[0].CompressionMethod, kNoDataMethod);
    std::string text, message;
    // Extracting must fail with code 8 and a message naming the entry.
    EXPECT_EQ(CodeOf([&] { bare.ExtractToString("src/page.htm", text); }, &message), 8);
    EXPECT_NE(message.find("\"src/page.htm\" holds no data"), std::string::npos) << message;
    bare.CloseArchive();

    // A zip archiver finds no archive in it; a bare one lists a zip archive
    // but writes no index entries into it, and neither merges the other's kind.
    ark.FileName = index;
    // A zip archiver must fail to open the index, and merging the index into a zip fails with code
    // 32.
    EXPECT_NE(CodeOf([&] { ark.OpenArchive(kModeReadOnly); }), 0);
    const std::string zip = dir / "pages.zip";
    Create(zip);
    ark.AddFromString("a.txt", "alpha", 32, 0);
    EXPECT_EQ(CodeOf([&] { ark.MergeWith(index); }, &message), 32);
    EXPECT_NE(message.find("holds entries without data"), std::string::npos) << message;
    ark.CloseArchive();
    const std::string before = ReadFile(zip);
    TAvBaseArchiver lister;
    lister.FileName = zip;
    // The bare archiver can open and extract from a zip archive. Adding to it fails with code 32
    // and leaves its bytes unchanged.
    lister.OpenArchive(2);
    ASSERT_EQ(lister.Directory().Count(), 1);
    lister.ExtractToString("a.txt", text);
    EXPECT_EQ(text, "alpha");
    EXPECT_EQ(CodeOf([&] { lister.AddFromString("b.txt", "beta", 32, 0); }, &message), 32);
    EXPECT_NE(message.find("holds zip entries"), std::string::npos) << message;
    lister.CloseArchive();
    EXPECT_EQ(ReadFile(zip), before);
    ExpectPeersAccept(zip);
    bare.OpenArchive(2);
    EXPECT_EQ(CodeOf([&] { bare.MergeWith(zip); }, &message), 32);
    EXPECT_NE(message.find("holds zip entries"), std::string::npos) << message;
    bare.CloseArchive();

    // Its directory cut off, the index comes back from its own local headers.
    const std::string cut = dir / "cut.idx";
    // Everything before the first central header is kept, so only the local headers remain for
    // rebuilding the directory.
    WriteFile(cut, bytes.substr(0, bytes.find("\x61\x5C\x02\x03")));  // the first central header
    TAvBaseArchiver rebuilt;
    rebuilt.FileName = cut;
    rebuilt.OpenArchive(kModeReadOnly);
    // The rebuild must restore all three entries, in order, with the note's CRC-32.
    ASSERT_TRUE(rebuilt.DirectoryRebuilt());
    ASSERT_EQ(rebuilt.Directory().Count(), 3);
    EXPECT_EQ(rebuilt.Directory()[2].Name, "notes/note.txt");
    EXPECT_EQ(rebuilt.Directory()[2].Crc32, ZipCrc32(note));
}

// One lock for every archiver of the process: another thread waits while
// an add walk holds it; the walk's own handlers may take it again; an
// Unlock by a thread that does not hold it is refused.
TEST_F(ArchiveTest, TheSuitesLockMakesAnotherThreadWaitForTheWalk) {
    WriteFile(Src("one.txt"), "one");
    WriteFile(Src("two.txt"), "two");
    Create(dir / "locked.zip");
    std::atomic<bool> otherGotIt{false};
    std::thread other;
    std::vector<bool> seen;
    // The handler runs for each file while the walk holds the lock. On the first file it starts a
    // thread that blocks on Lock. On the second file it records whether that thread got the lock,
    // which must still be false.
    ark.OnConfirmProcessFile = [&](const std::string&, TAvProcessOperation, bool& confirm) {
        confirm = true;
        TAvBaseArchiver::Lock();  // taken again by the thread that holds it
        TAvBaseArchiver::Unlock();
        if (!other.joinable()) {
            other = std::thread([&] {
                TAvBaseArchiver::Lock();
                otherGotIt = true;
                TAvBaseArchiver::Unlock();
            });
        } else {
            seen.push_back(otherGotIt);
        }
    };
    Add({"src/one.txt", "src/two.txt"});
    // The thread can only finish after the walk releases the lock, so it is joined here.
    ASSERT_TRUE(other.joinable());
    other.join();
    EXPECT_EQ(seen, std::vector<bool>{false});
    EXPECT_TRUE(otherGotIt);
    // With the lock no longer held, Unlock throws, both on this thread and on a new one.
    EXPECT_THROW(TAvBaseArchiver::Unlock(), rtl::Exception);
    std::thread([] { EXPECT_THROW(TAvBaseArchiver::Unlock(), rtl::Exception); }).join();
    ark.CloseArchive();
    EXPECT_EQ(PythonListing(dir / "locked.zip", true), "src/one.txt|one\nsrc/two.txt|two\n");
}
