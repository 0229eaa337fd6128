// Archiving of received pages: the run over an aged folder, and the
// mailbox window's right click that asks for the options and drives it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "mailbox/window/kwdsply.h"
#include "mailbox/window/kwem1.h"
#include "mailbox/rcvdarchiver.h"
#include "mailbox/msgrender.h"
#include "mailbox/window/kwutzp.h"
#include "tests/support/kill_at_step.h"
#include "mail/mimeutils.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/scope.h"
#include "platform/ui/dialogs.h"
#include "tests/support/program_windows.h"
#include "tests/support/small_disk.h"
#include "tests/zip/zip_support.h"
#include "zip/arkivolt.h"

using namespace mailbox;
using namespace ziptest;

namespace {

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The entry names Python reads from an archive, in order.
std::vector<std::string> EntriesOf(const std::string& zipFile) {
    std::vector<std::string> names;
    std::istringstream in(PythonListing(zipFile));
    for (std::string line; std::getline(in, line);) names.push_back(line.substr(0, line.find('|')));
    return names;
}

struct Archiving : ::testing::Test {
    TScratch dir;
    zip::TArkivolt ark;
    ui::TScriptedDialogs dialogs;
    std::string box;

    void SetUp() override {
        box = dir / "rcvd/box";
        ark.Name = "Arkivolt1";
        ark.SetCompressionLevel(zip::clMax);
    }
    void TearDown() override { EXPECT_EQ(dialogs.unexpected, 0); }

    // Pages aged by DAYS (odd seconds included); returns their names.
    std::vector<std::string> Pages(const std::string& prefix, int count, int days) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            const std::string n = prefix + std::to_string(i) + ".htm";
            WriteFile(box + "/" + n, "<html>" + std::string(1000 + i, 'p') + n + "</html>");
            AgeFile(box + "/" + n, days);
            names.push_back(n);
        }
        return names;
    }
    TArchiveRequest Request(const std::vector<std::string>& files, const std::string& zipName) {
        TArchiveRequest r;
        r.Folder = box;
        r.Files = files;
        r.ZipName = dir / zipName;
        r.BaseDir = dir.Path() + "/";
        return r;
    }
    std::vector<std::string> Entries(const std::vector<std::string>& names) const {
        std::vector<std::string> e;
        for (const auto& n : names) e.push_back("rcvd/box/" + n);
        return e;
    }
};

}  // namespace

TEST_F(Archiving, ArchivesAndDeletesExactlyTheListedOldFiles) {
    const auto fresh = Pages("new", 2, 1);
    for (bool oneGo : {false, true}) {
        SCOPED_TRACE(oneGo);
        const auto old = Pages("old", 4, 40);
        TRcvdArchiver run(ark);
        TArchiveRequest r = Request(old, oneGo ? "batch.zip" : "each.zip");
        r.OneGo = oneGo;
        const std::string report = run.Run(r);
        ExpectPeersAccept(r.ZipName);
        EXPECT_EQ(EntriesOf(r.ZipName), Entries(old));
        EXPECT_EQ(FilesIn(box), fresh);
        for (const auto& n : old) EXPECT_NE(report.find("Adding " + box + "/" + n), std::string::npos) << report;
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 5);
        EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
    }
}

TEST_F(Archiving, SameDayRerunSkipsWhatIsThereAndNeverTruncates) {
    const auto old = Pages("old", 3, 40);
    TRcvdArchiver run(ark);
    run.Run(Request(old, "day.zip"));
    const std::string first = ReadFile(dir / "day.zip");
    // The same files come back (a restore), one of them changed and newer.
    Pages("old", 3, 40);
    WriteFile(box + "/old1.htm", "changed");
    AgeFile(box + "/old1.htm", 35);
    const std::string report = run.Run(Request(old, "day.zip"));
    EXPECT_NE(report.find("Already archived " + box + "/old0.htm"), std::string::npos) << report;
    // The changed page goes in beside the one archived: no page is replaced.
    EXPECT_NE(report.find("Adding " + box + "/old1.htm as rcvd/box/old1_2.htm ("), std::string::npos) << report;
    EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
    EXPECT_EQ(FilesIn(box), std::vector<std::string>{});
    ExpectPeersAccept(dir / "day.zip");
    const std::string listing = PythonListing(dir / "day.zip", true);
    EXPECT_NE(listing.find("rcvd/box/old1_2.htm|changed\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("rcvd/box/old1.htm|<html>"), std::string::npos) << listing;
    EXPECT_EQ(ReadFile(dir / "day.zip").substr(0, 100), first.substr(0, 100));
}

// One commit per file appends to the archive of the day: the run ends
// without writing the archive anew (its file is the same file).
TEST_F(Archiving, APerFileRunOnlyAppendsToTheArchiveOfTheDay) {
    TRcvdArchiver run(ark);
    run.Run(Request(Pages("old", 2, 40), "day.zip"));
    struct stat before {}, after {};
    ASSERT_EQ(::stat((dir / "day.zip").c_str(), &before), 0);
    const std::string report = run.Run(Request(Pages("new", 2, 40), "day.zip"));
    EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
    ASSERT_EQ(::stat((dir / "day.zip").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(EntriesOf(dir / "day.zip"), Entries({"old0.htm", "old1.htm", "new0.htm", "new1.htm"}));
}

TEST_F(Archiving, MaximumFilesSplitsIntoNumberedArchivesAndRerunsTakeTheNextFree) {
    auto old = Pages("old", 5, 40);
    TRcvdArchiver run(ark);
    TArchiveRequest r = Request(old, "split.zip");
    r.MaxFiles = 2;
    run.Run(r);
    EXPECT_EQ(run.Archives, (std::vector<std::string>{dir / "split_1.zip", dir / "split_2.zip", dir / "split_3.zip"}));
    EXPECT_EQ(EntriesOf(dir / "split_1.zip"), Entries({old[0], old[1]}));
    EXPECT_EQ(EntriesOf(dir / "split_3.zip"), Entries({old[4]}));
    for (const auto& z : run.Archives) ExpectPeersAccept(z);
    EXPECT_EQ(FilesIn(box), std::vector<std::string>{});
    const std::string firstBytes = ReadFile(dir / "split_1.zip");
    old = Pages("more", 1, 40);
    run.Run(Request(old, "split.zip"));  // no maximum: split.zip itself, new
    r = Request(Pages("last", 1, 40), "split.zip");
    r.MaxFiles = 2;
    run.Run(r);
    EXPECT_EQ(run.Archives, std::vector<std::string>{dir / "split_4.zip"});
    EXPECT_EQ(ReadFile(dir / "split_1.zip"), firstBytes);
}

TEST_F(Archiving, AFailedEntryIsReportedAndItsFileStays) {
    auto old = Pages("old", 2, 40);
    const std::string big = box + "/huge.bin";
    WriteFile(big, "");
    ASSERT_EQ(::truncate(big.c_str(), 5LL << 30), 0);
    AgeFile(big, 40);
    old.insert(old.begin() + 1, "huge.bin");
    TRcvdArchiver run(ark);
    // The engine's failure box, answered Ignore: the entry is left out.
    dialogs.QueueResult(ui::mrIgnore);
    const std::string report = run.Run(Request(old, "f.zip"));
    EXPECT_NE(report.find("huge.bin (5,368,709,120) to " + dir / "f.zip" + " (") , std::string::npos) << report;
    EXPECT_NE(report.find(" - Failed : "), std::string::npos) << report;
    size_t successes = 0;
    for (size_t at = 0; (at = report.find(" - Success", at)) != std::string::npos; ++at) ++successes;
    EXPECT_EQ(successes, 2u) << report;
    EXPECT_EQ(FilesIn(box), std::vector<std::string>{"huge.bin"});
    EXPECT_EQ(EntriesOf(dir / "f.zip"), Entries({"old0.htm", "old1.htm"}));
}

TEST_F(Archiving, StopKeepsEveryFileNotYetArchived) {
    const auto old = Pages("old", 5, 40);
    TRcvdArchiver run(ark);
    int seen = 0;
    run.Status = [&](const std::string& s) { seen += s.rfind("Archiving File", 0) == 0; };
    run.StopRequested = [&] { return seen > 2; };
    run.Run(Request(old, "stop.zip"));
    EXPECT_EQ(EntriesOf(dir / "stop.zip"), Entries({old[0], old[1]}));
    EXPECT_EQ(FilesIn(box), (std::vector<std::string>{old[2], old[3], old[4]}));
}

// Every archive of a split run is encrypted with the chosen method, and its
// AE-2 entries (which store CRC 0) are still verified before a page goes.
TEST_F(Archiving, APasswordEncryptsEveryArchiveOfTheRunWithTheChosenMethod) {
    const auto old = Pages("old", 3, 40);
    TRcvdArchiver run(ark);
    TArchiveRequest r = Request(old, "pw.zip");
    r.Password = "secret";
    r.Method = 1;
    r.MaxFiles = 2;
    run.Run(r);
    ASSERT_EQ(run.Archives.size(), 2u);
    EXPECT_EQ(EntriesOf(run.Archives[0]), Entries({old[0], old[1]}));
    EXPECT_EQ(EntriesOf(run.Archives[1]), Entries({old[2]}));
    for (const auto& a : run.Archives) {
        const TRun listing = Shell("7zz l -slt -psecret " + Quote(a));
        EXPECT_NE(listing.output.find("Method = AES-128"), std::string::npos) << listing.output;
        EXPECT_EQ(Shell("7zz t -psecret " + Quote(a)).status, 0) << a;
        EXPECT_NE(Shell("7zz t -pwrong " + Quote(a)).status, 0) << a;
    }
    EXPECT_EQ(FilesIn(box), std::vector<std::string>{});
}

// AE-2 entries store CRC 0: a later session vouches for pages an earlier
// one archived by decrypting the entries and comparing, so they go as
// classic ones do; a changed page or a wrong password vouches for nothing.
TEST_F(Archiving, PagesArchivedWithAesInAnEarlierSessionAreVerifiedByTheirData) {
    const auto old = Pages("old", 3, 40);
    std::map<std::string, std::string> pages;
    for (const auto& n : old) pages[n] = ReadFile(box + "/" + n);
    TArchiveRequest r = Request(old, "aes.zip");
    r.Password = "secret";
    r.Method = 3;
    {
        zip::TArkivolt first;
        TRcvdArchiver run(first);
        run.Run(r);
    }
    ASSERT_EQ(FilesIn(box), std::vector<std::string>{});
    // The pages come back as they were (from a backup, say), one changed in
    // a byte; a new session archives the folder again.
    auto restore = [&] {
        for (const auto& [n, content] : pages) {
            std::string c = content;
            if (n == old[2]) c[10] = 'X';
            WriteFile(box + "/" + n, c);
            AgeFile(box + "/" + n, 40);
        }
    };
    restore();
    zip::TArkivolt wrong;
    TRcvdArchiver guess(wrong);
    TArchiveRequest w = r;
    w.Password = "guessed";
    const std::string refused = guess.Run(w);
    EXPECT_EQ(FilesIn(box), old) << refused;
    EXPECT_NE(refused.find("which this password does not open"), std::string::npos) << refused;
    zip::TArkivolt second;
    TRcvdArchiver run(second);
    const std::string report = run.Run(r);
    auto line = [&](const std::string& n) {
        const size_t at = report.find("Already archived " + box + "/" + n + " (");
        return at == std::string::npos ? std::string() : report.substr(at, report.find("\r\n", at) - at);
    };
    EXPECT_NE(line(old[0]).find(" - Success"), std::string::npos) << report;
    EXPECT_NE(line(old[1]).find(" - Success"), std::string::npos) << report;
    // The changed page is kept beside the archived one.
    const std::string changed = "Adding " + box + "/" + old[2] + " as rcvd/box/old2_2.htm (";
    EXPECT_NE(report.find(changed), std::string::npos) << report;
    EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
    EXPECT_EQ(FilesIn(box), std::vector<std::string>{});
    EXPECT_EQ(Shell("7zz t -psecret " + Quote(r.ZipName)).status, 0);
    std::string original = pages[old[2]], kept = original;
    kept[10] = 'X';
    EXPECT_EQ(Shell("7zz x -so -psecret " + Quote(r.ZipName) + " rcvd/box/old2.htm").output, original);
    EXPECT_EQ(Shell("7zz x -so -psecret " + Quote(r.ZipName) + " rcvd/box/old2_2.htm").output, kept);
}

TEST_F(Archiving, TheChosenLevelIsUsed) {
    const auto old = Pages("old", 1, 40);
    TRcvdArchiver run(ark);
    TArchiveRequest r = Request(old, "stored.zip");
    r.Level = 0;
    run.Run(r);
    EXPECT_EQ(Shell("unzip -v " + Quote(dir / "stored.zip") + " | grep -c Stored").output, "1\n");
}

// An archive of the day whose end was cut off (a full disk, a copy broken
// off) is not written to: the run says why once and deletes nothing.
TEST_F(Archiving, ADamagedArchiveOfTheDayIsLeftAsItIs) {
    TRcvdArchiver(ark).Run(Request(Pages("first", 2, 40), "day.zip"));
    const std::string whole = ReadFile(dir / "day.zip");
    for (const size_t cut : {10, 200}) {
        SCOPED_TRACE(cut);
        const std::string damaged = whole.substr(0, whole.size() - cut);
        WriteFile(dir / "day.zip", damaged);
        const auto old = Pages("old", 2, 40);
        TRcvdArchiver run(ark);
        const std::string report = run.Run(Request(old, "day.zip"));
        EXPECT_TRUE(run.OpenFailed);
        EXPECT_EQ(report.rfind("Problem with Archive " + dir / "day.zip" + "\r\n", 0), 0u) << report;
        EXPECT_NE(report.find("no end record was found"), std::string::npos) << report;
        EXPECT_EQ(FilesIn(box), old);
        EXPECT_TRUE(ReadFile(dir / "day.zip") == damaged);
    }
}

TEST_F(Archiving, AnArchiveThatCannotBeOpenedDeletesNothing) {
    const auto old = Pages("old", 2, 40);
    WriteFile(dir / "junk.zip", "this is no zip file at all");
    TRcvdArchiver run(ark);
    const std::string report = run.Run(Request(old, "junk.zip"));
    EXPECT_TRUE(run.OpenFailed);
    EXPECT_EQ(report.rfind("Problem with Archive " + dir / "junk.zip" + "\r\n", 0), 0u) << report;
    EXPECT_EQ(FilesIn(box), old);
    EXPECT_EQ(ReadFile(dir / "junk.zip"), "this is no zip file at all");
}

TEST(ArchivingWindow, TheMethodShowsFromTheStartAndSplittingDisablesOneGo) {
    Tkwutzp w(nullptr);
    ui::TScriptedDialogs dialogs;
    // Shown in the closed box before any password: AES with a 256-bit key.
    EXPECT_EQ(w.zipencmthd->Text(), "Strongest AES encryption with 256 bit key");
    EXPECT_EQ(w.Method(), 3);
    // Another method chosen stays through a password typed and cleared.
    w.zipencmthd->ItemIndex = 1;
    for (const char* password : {"x", ""}) {
        w.zppswd->Text = password;
        w.zppswdChange(w.zppswd);
        EXPECT_EQ(w.zipencmthd->Text(), "Strong AES encryption with 128 bit key") << '"' << password << '"';
        EXPECT_EQ(w.Method(), 1);
    }
    // No method at all: a password takes AES-256.
    w.zipencmthd->ItemIndex = -1;
    w.zppswd->Text = "x";
    w.zppswdChange(w.zppswd);
    EXPECT_EQ(w.Method(), 3);
    w.chnkit->Checked = true;
    w.zpmax->Text = "25000";
    w.zpspnChange(w.zpmax);
    EXPECT_FALSE(w.chnkit->Checked());
    EXPECT_FALSE(w.chnkit->Enabled());
    w.zpmax->Text = "0";
    w.zpspnChange(w.zpmax);
    EXPECT_TRUE(w.chnkit->Enabled());
    EXPECT_EQ(dialogs.unexpected, 0);
}

// Through the mailbox window: the right click lists the old pages, shows
// the options, archives and shows the report.
TEST(ArchivingWindow, RightClickArchivesTheOldPagesOfTheMailbox) {
    const std::string folder = testsupport::NewProgramFolder("zip");
    testsupport::StartProgramWindows(folder);
    ASSERT_NE(Form1, nullptr);
    Form1->Edit1->Text = "someone@example.org";
    const std::string box = Form1->RcvdFolder();
    for (const char* n : {"a.htm", "b.htm", "new.htm"}) WriteFile(box + "/" + n, std::string("page ") + n);
    AgeFile(box + "/a.htm", 40);
    AgeFile(box + "/b.htm", 32);
    ui::TScriptedDialogs dialogs;
    std::string zipName;
    dialogs.QueueModal([&](ui::TForm& f) {
        EXPECT_EQ(f.Caption(), "Pelliwox - Options for Archiving Received Emails Older than 30 Days");
        zipName = kwutzp->zpfnm->Text();
        kwutzp->despatchClick(nullptr);
        return ui::mrNone;
    });
    std::string report;
    dialogs.QueueModal([&](ui::TForm&) {
        report = kwdsply->Memo1->Text();
        return ui::mrOk;
    });
    bool handled = false;
    Form1->xplorContextPopup(Form1->xplor, {0, 0}, handled);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(Form1->Run.Active());
    EXPECT_EQ(zipName.rfind(folder + "pelliwox_rcvd_someone_example_org_", 0), 0u) << zipName;
    EXPECT_EQ(FilesIn(box), std::vector<std::string>{"new.htm"});
    EXPECT_EQ(EntriesOf(zipName), (std::vector<std::string>{"rcvd/someone_example_org/a.htm", "rcvd/someone_example_org/b.htm"}));
    EXPECT_NE(report.find("Archive Emails Older than 30 Days - Results"), std::string::npos) << report;
    // A password typed in the window encrypts with AES-256; the archive of
    // the same day is extended.
    AgeFile(box + "/new.htm", 40);
    dialogs.QueueModal([&](ui::TForm&) {
        kwutzp->zppswd->Text = "secret";
        kwutzp->zppswdChange(kwutzp->zppswd);
        kwutzp->despatchClick(nullptr);
        return ui::mrNone;
    });
    dialogs.QueueModal([&](ui::TForm&) { return ui::mrOk; });
    Form1->xplorContextPopup(Form1->xplor, {0, 0}, handled);
    EXPECT_TRUE(FilesIn(box).empty());
    const TRun listing = Shell("7zz l -slt -psecret " + Quote(zipName));
    EXPECT_NE(listing.output.find("Path = rcvd/someone_example_org/new.htm\n"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("Method = AES-256"), std::string::npos) << listing.output;
    EXPECT_EQ(Shell("7zz t -psecret " + Quote(zipName)).status, 0);
    // Later the same day a new page takes the name of one archived: the
    // third run keeps both, the new one beside the old.
    WriteFile(box + "/a.htm", "page a, a later message");
    AgeFile(box + "/a.htm", 40);
    dialogs.QueueModal([&](ui::TForm&) {
        kwutzp->despatchClick(nullptr);
        return ui::mrNone;
    });
    dialogs.QueueModal([&](ui::TForm&) {
        report = kwdsply->Memo1->Text();
        return ui::mrOk;
    });
    Form1->xplorContextPopup(Form1->xplor, {0, 0}, handled);
    EXPECT_TRUE(FilesIn(box).empty());
    EXPECT_NE(report.find("Adding " + box + "/a.htm as rcvd/someone_example_org/a_2.htm ("), std::string::npos) << report;
    EXPECT_EQ(Shell("7zz x -so -psecret " + Quote(zipName) + " rcvd/someone_example_org/a.htm").output, "page a.htm");
    EXPECT_EQ(Shell("7zz x -so -psecret " + Quote(zipName) + " rcvd/someone_example_org/a_2.htm").output,
              "page a, a later message");
    EXPECT_EQ(dialogs.unexpected, 0);
    kwutzp->zppswd->Text = "";
    std::filesystem::remove_all(folder);
}

TEST_F(Archiving, ASizeThresholdStartsTheNextArchiveAfterTheFileThatReachesIt) {
    const auto old = Pages("old", 3, 40);
    TRcvdArchiver run(ark);
    TArchiveRequest r = Request(old, "size.zip");
    r.Threshold = 1;
    const std::string report = run.Run(r);
    EXPECT_EQ(run.Archives, (std::vector<std::string>{dir / "size_1.zip", dir / "size_2.zip", dir / "size_3.zip"}));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(EntriesOf(run.Archives[i]), Entries({old[i]}));
    EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
    EXPECT_EQ(FilesIn(box), std::vector<std::string>{});
}

TEST_F(Archiving, NamesThatDifferOnlyInCaseAreBothArchivedAndBothDeleted) {
    for (bool oneGo : {false, true}) {
        SCOPED_TRACE(oneGo);
        WriteFile(box + "/Page.htm", "upper");
        WriteFile(box + "/page.htm", "lower");
        AgeFile(box + "/Page.htm", 40);
        AgeFile(box + "/page.htm", 40);
        TRcvdArchiver run(ark);
        TArchiveRequest r = Request({"Page.htm", "page.htm"}, oneGo ? "case-batch.zip" : "case-each.zip");
        r.OneGo = oneGo;
        const std::string report = run.Run(r);
        EXPECT_EQ(PythonListing(r.ZipName, true), "rcvd/box/Page.htm|upper\nrcvd/box/page.htm|lower\n");
        EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
        EXPECT_EQ(FilesIn(box), std::vector<std::string>{});
    }
}

// The whole road: a page written and archived; the folder emptied, the
// next page of the same sender takes the same name, and archiving on the
// same day keeps both pages, byte for byte, with the page's own mode and
// names below the program folder.
TEST_F(Archiving, ASecondPageOfTheSameNameOnTheSameDayKeepsBoth) {
    std::vector<std::string> pages, names;
    std::filesystem::create_directories(box);
    for (int round = 0; round < 2; ++round) {
        bool reused = true;
        pages.push_back("<html><body>message " + std::to_string(round) + std::string(500, 'x') + "</body></html>");
        const std::string path = WritePage(box, "Taro Yamada <user3@example.com>", pages.back(), reused);
        ASSERT_FALSE(path.empty());
        ASSERT_FALSE(reused);
        names.push_back(path.substr(path.rfind('/') + 1));
        AgeFile(path, 40);
        TRcvdArchiver run(ark);
        const std::string report = run.Run(Request({names.back()}, "pelliwox_rcvd_box_20261212.zip"));
        EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
        EXPECT_EQ(FilesIn(box), std::vector<std::string>{}) << report;
        if (round == 1) {
            EXPECT_NE(report.find("Adding " + path + " as rcvd/box/" + names[0].substr(0, names[0].size() - 4) + "_2.htm ("),
                      std::string::npos)
                << report;
        }
    }
    ASSERT_EQ(names[0], names[1]);
    const std::string zipFile = dir / "pelliwox_rcvd_box_20261212.zip";
    ExpectPeersAccept(zipFile);
    const std::string stem = "rcvd/box/" + names[0].substr(0, names[0].size() - 4);
    const std::string script =
        "import sys,zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(i.filename, oct(i.external_attr >> 16 & 0o7777), i.create_system)\n";
    EXPECT_EQ(Shell("/usr/bin/python3 -c " + Quote(script) + " " + Quote(zipFile)).output,
              stem + ".htm 0o600 3\n" + stem + "_2.htm 0o600 3\n");
    EXPECT_EQ(PythonListing(zipFile, true), stem + ".htm|" + pages[0] + "\n" + stem + "_2.htm|" + pages[1] + "\n");
    // Unpacked elsewhere, the pages keep their mode whatever the umask.
    TScratch out;
    ASSERT_EQ(Shell("cd " + Quote(out.Path()) + " && umask 022 && unzip -q " + Quote(zipFile)).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((out / (stem + "_2.htm")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(out / (stem + "_2.htm")), pages[1]);
}

namespace {

// A message of one sender with its report and chart, told apart by Round:
// rendered into Box, every file the rendering wrote is aged to be archived.
struct TMessageFiles {
    std::string page, pdf, png;  // the page's path; the attachments' bytes
};

TMessageFiles RenderReport(const std::string& box, const std::string& programFolder, int round,
                           const std::string& from = "Taro Yamada <user3@example.com>") {
    const std::string pdf = "%PDF-1.4 report of round " + std::to_string(round) + std::string(200 + round, 'r');
    const std::string png = "\x89PNG chart of round " + std::to_string(round) + std::string(100 + round, 'c');
    const std::string text =
        "From: " + from + "\r\nTo: me@example.org\r\nSubject: report " + std::to_string(round) +
        "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        "<html><body><p>message " + std::to_string(round) + ": <img src=\"cid:chart\"></p></body></html>\r\n"
        "--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=report.pdf\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" + mail::Base64Encode(pdf) + "\r\n"
        "--b1\r\nContent-Type: image/png\r\nContent-ID: <chart>\r\nContent-Disposition: inline; filename=chart.png\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" + mail::Base64Encode(png) + "\r\n--b1--\r\n";
    TRenderInput in;
    in.lines.SetText(text);
    in.From = in.HdrFrom = from;
    in.HdrTo = "me@example.org";
    in.Subject = in.HdrSubject = "report " + std::to_string(round);
    in.folder = box;
    in.programFolder = programFolder;
    const TRenderResult r = RenderMessage(in);
    EXPECT_TRUE(r.ok) << ::testing::PrintToString(r.problems);
    for (const auto& e : std::filesystem::directory_iterator(box)) AgeFile(e.path().string(), 40);
    return {r.PagePath, pdf, png};
}

// The sender's first message rendered and archived into ZipName, then its
// second rendered into the emptied folder.
std::vector<TMessageFiles> SecondAfterTheFirstArchived(Archiving& a, const std::string& zipName,
                                                       const std::string& from = "Taro Yamada <user3@example.com>") {
    std::vector<TMessageFiles> messages{RenderReport(a.box, a.dir.Path() + "/", 0, from)};
    TRcvdArchiver(a.ark).Run(a.Request(FilesIn(a.box), zipName));
    EXPECT_EQ(FilesIn(a.box), std::vector<std::string>{});
    messages.push_back(RenderReport(a.box, a.dir.Path() + "/", 1, from));
    return messages;
}

std::string PercentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The files an archive puts back, by their names below the program folder
// ProgramFolder: for each page, the bytes of every file it links to (""
// for a link that leads to no file).
std::map<std::string, std::set<std::string>> FollowedLinks(const std::map<std::string, std::string>& files,
                                                          const std::string& programFolder) {
    std::map<std::string, std::set<std::string>> pages;
    const std::regex link("(HREF|SRC)=\"file://([^\"]*)\"", std::regex::icase);
    for (const auto& [name, page] : files) {
        if (!name.ends_with(".htm")) continue;
        auto& followed = pages[page.substr(page.find("message "), 9)];
        for (std::sregex_iterator m(page.begin(), page.end(), link), end; m != end; ++m) {
            const std::string path = PercentDecoded((*m)[2].str());
            EXPECT_EQ(path.rfind(programFolder, 0), 0u) << path;
            const auto there = files.find(path.substr(std::min(path.size(), programFolder.size())));
            followed.insert(there == files.end() ? std::string() : there->second);
            // The link's text, where the page shows it, names the same file.
            const size_t text = page.find('>', static_cast<size_t>(m->position() + m->length())) + 1;
            if (page.compare(text, path.size() + 4, path + "</A>") != 0 && page[text] != '<')
                ADD_FAILURE() << "the text of " << path << " reads " << page.substr(text, path.size() + 4);
        }
    }
    return pages;
}

std::map<std::string, std::set<std::string>> ExpectedLinks(const std::vector<TMessageFiles>& messages) {
    std::map<std::string, std::set<std::string>> expected;
    for (size_t k = 0; k < messages.size(); ++k)
        expected["message " + std::to_string(k)] = {messages[k].png, messages[k].pdf};
    return expected;
}

// Every entry's bytes, as the archiver reads them.
std::map<std::string, std::string> Contents(const std::string& zipFile, const std::string& password = "") {
    zip::TArkivolt a;
    a.SetPassword(password);
    a.FileName = zipFile;
    a.OpenArchive(zip::kModeReadOnly);
    std::map<std::string, std::string> files;
    for (int32_t i = 0; i < a.Directory().Count(); ++i) {
        const std::string name = a.Directory()[i].Name;
        a.ExtractToString(name, files[name]);
    }
    return files;
}

// The restored pages, put back by unzip, 7zz, bsdtar and Python: each
// page's picture and attachment are its own message's.
// With a password, for AES: 7zz and bsdtar (unzip and Python read only the classic cipher).
void ExpectEachPageOpensItsOwnFiles(const std::string& zipFile, const std::string& programFolder,
                                    const std::vector<TMessageFiles>& messages, const TScratch& dir,
                                    const std::string& password = "", bool aes = false) {
    std::map<std::string, std::string> restores = {
        {"7zz", "7zz x -y -p" + Quote(password) + " -o" + Quote(dir / "by-7zz") + " " + Quote(zipFile)},
        {"bsdtar", "mkdir -p " + Quote(dir / "by-bsdtar") + " && bsdtar -x -f " + Quote(zipFile) + " -C " +
                       Quote(dir / "by-bsdtar") + (password.empty() ? "" : " --passphrase " + Quote(password))}};
    if (!aes) {
        restores["unzip"] = "unzip -q -P " + Quote(password) + " " + Quote(zipFile) + " -d " + Quote(dir / "by-unzip");
        restores["python"] = "/usr/bin/python3 -c 'import sys,zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                             "z.setpassword(sys.argv[3].encode()); z.extractall(sys.argv[2])' " +
                             Quote(zipFile) + " " + Quote(dir / "by-python") + " " + Quote(password);
    }
    for (const auto& [peer, command] : restores) {
        SCOPED_TRACE(peer);
        const std::string folder = dir / ("by-" + peer);
        ASSERT_EQ(Shell(command).status, 0);
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            if (e.is_regular_file())
                files[std::filesystem::relative(e.path(), folder).string()] = ReadFile(e.path().string());
        EXPECT_EQ(FollowedLinks(files, programFolder), ExpectedLinks(messages));
        std::filesystem::remove_all(folder);
    }
}

}  // namespace

// Two messages of one sender, each with its report.pdf and chart.png,
// archived on the same day: the second page and its files take new names,
// and the stored page follows them.
TEST_F(Archiving, RestoredPagesOpenTheirOwnMessagesFiles) {
    const std::string zipFile = dir / "pelliwox_rcvd_box_20261212.zip";
    std::vector<TMessageFiles> messages;
    for (int round = 0; round < 2; ++round) {
        messages.push_back(RenderReport(box, dir.Path() + "/", round));
        TRcvdArchiver run(ark);
        TArchiveRequest r = Request(FilesIn(box), "pelliwox_rcvd_box_20261212.zip");
        const std::string report = run.Run(r);
        EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
        EXPECT_EQ(FilesIn(box), std::vector<std::string>{}) << report;
    }
    ASSERT_EQ(messages[0].page, messages[1].page);  // the second run had to rename
    ExpectPeersAccept(zipFile);
    EXPECT_EQ(EntriesOf(zipFile).size(), 6u);
    // The page stored relinked keeps the file's mode and time, as the others.
    const std::string script =
        "import sys,zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    if i.filename.endswith('.htm'): print(oct(i.external_attr >> 16 & 0o7777), i.create_system, i.date_time)\n";
    const std::string stamps = Shell("/usr/bin/python3 -c " + Quote(script) + " " + Quote(zipFile)).output;
    EXPECT_EQ(std::count(stamps.begin(), stamps.end(), '\n'), 2) << stamps;
    EXPECT_EQ(stamps.substr(0, stamps.find('\n') + 1) + stamps.substr(0, stamps.find('\n') + 1), stamps);
    EXPECT_EQ(stamps.rfind("0o600 3 (", 0), 0u) << stamps;
    ExpectEachPageOpensItsOwnFiles(zipFile, dir.Path() + "/", messages, dir);
}

// A run stopped after a message's files but before its page: the files are
// in the archive, but stay in the folder while their page does, so no
// later file takes their names under the page. The next message of the
// sender takes other names; the next run stores each page with its own
// message's files.
TEST_F(Archiving, FilesStayWhileTheirPageDoesWhenARunStopsBetweenThem) {
    const std::string zipName = "pelliwox_rcvd_box_20261212.zip";
    std::vector<TMessageFiles> messages{RenderReport(box, dir.Path() + "/", 0)};
    const std::string page = messages[0].page.substr(box.size() + 1);
    TRcvdArchiver first(ark);
    int seen = 0;
    first.Status = [&](const std::string&) { ++seen; };
    first.StopRequested = [&] { return seen > 2; };
    const std::string stopped = first.Run(Request({"chart_1.png", "report_1.pdf", page}, zipName));
    ASSERT_EQ(EntriesOf(dir / zipName), Entries({"chart_1.png", "report_1.pdf"})) << stopped;
    std::vector<std::string> stay{"chart_1.png", page, "report_1.pdf"};
    std::sort(stay.begin(), stay.end());
    ASSERT_EQ(FilesIn(box), stay) << stopped;
    for (const char* n : {"chart_1.png", "report_1.pdf"})
        EXPECT_NE(stopped.find(box + "/" + n + " (")  , std::string::npos) << stopped;
    EXPECT_NE(stopped.find(" - Kept : archived, and kept while " + messages[0].page + ", which links to it, stays"),
              std::string::npos) << stopped;
    EXPECT_NE(stopped.find("Keeping " + messages[0].page + " ("), std::string::npos) << stopped;
    EXPECT_NE(stopped.find(" - Kept : not tried: the run was stopped"), std::string::npos) << stopped;
    messages.push_back(RenderReport(box, dir.Path() + "/", 1));
    const std::string report = TRcvdArchiver(ark).Run(Request(FilesIn(box), zipName));
    EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
    EXPECT_EQ(FilesIn(box), std::vector<std::string>{}) << report;
    EXPECT_EQ(FollowedLinks(Contents(dir / zipName), dir.Path() + "/"), ExpectedLinks(messages));
}

// The next message of the sender, archived into the archive of the day that
// holds the first one's page and files: its page and files go in under new
// names, and the page follows its own files, also when they are newer than
// the page (saved again, or a folder copied in name order).
TEST_F(Archiving, APageFollowsItsOwnFilesWhateverTheirTimes) {
    const std::string zipName = "pelliwox_rcvd_box_20261212.zip";
    std::vector<TMessageFiles> messages = SecondAfterTheFirstArchived(*this, zipName);
    for (const auto& n : FilesIn(box)) {
        if (box + "/" + n == messages[1].page) continue;
        struct stat st {};
        ASSERT_EQ(::stat((box + "/" + n).c_str(), &st), 0);
        const struct timeval later[2] = {{st.st_mtime + 1, 0}, {st.st_mtime + 1, 0}};
        ASSERT_EQ(::utimes((box + "/" + n).c_str(), later), 0);
    }
    const std::string report = TRcvdArchiver(ark).Run(Request(FilesIn(box), zipName));
    EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
    EXPECT_EQ(FilesIn(box), std::vector<std::string>{}) << report;
    EXPECT_EQ(FollowedLinks(Contents(dir / zipName), dir.Path() + "/"), ExpectedLinks(messages));
    ExpectEachPageOpensItsOwnFiles(dir / zipName, dir.Path() + "/", messages, dir);
}

// A message shown again has its page written anew (newer than the cutoff)
// while its attachments, saved once, are old. Their names are taken in the
// archive of the day, so they would go in under new names that nothing
// records for the page: they wait for their page, and go in with it.
TEST_F(Archiving, FilesWhosePageStaysWaitForItAndGoInWithIt) {
    const std::string zipName = "pelliwox_rcvd_box_20261212.zip";
    std::vector<TMessageFiles> messages = SecondAfterTheFirstArchived(*this, zipName);
    AgeFile(messages[1].page, 1);
    std::vector<std::string> old;  // what the right click lists: all but the page
    for (const auto& n : FilesIn(box))
        if (box + "/" + n != messages[1].page) old.push_back(n);
    ASSERT_EQ(old.size(), 2u);
    std::string report = TRcvdArchiver(ark).Run(Request(old, zipName));
    EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
    EXPECT_EQ(FilesIn(box).size(), 3u) << report;
    AgeFile(messages[1].page, 40);
    report = TRcvdArchiver(ark).Run(Request(FilesIn(box), zipName));
    EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
    EXPECT_EQ(FilesIn(box), std::vector<std::string>{}) << report;
    EXPECT_EQ(FollowedLinks(Contents(dir / zipName), dir.Path() + "/"), ExpectedLinks(messages));
    ExpectEachPageOpensItsOwnFiles(dir / zipName, dir.Path() + "/", messages, dir);
}

// The same road with the archive encrypted, classic and AES: the pages
// stored relinked are vouched for by their decrypted bytes, and restored
// with the password each opens its own message's files.
TEST_F(Archiving, EncryptedArchivesRestorePagesWithTheirOwnFiles) {
    for (const int method : {0, 3}) {
        SCOPED_TRACE(method);
        std::filesystem::remove_all(box);
        const std::string zipName = "encrypted" + std::to_string(method) + ".zip";
        std::vector<TMessageFiles> messages;
        for (int round = 0; round < 2; ++round) {
            messages.push_back(RenderReport(box, dir.Path() + "/", round));
            TArchiveRequest r = Request(FilesIn(box), zipName);
            r.Password = "secret";
            r.Method = method;
            const std::string report = TRcvdArchiver(ark).Run(r);
            EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
            EXPECT_EQ(FilesIn(box), std::vector<std::string>{}) << report;
        }
        EXPECT_EQ(FollowedLinks(Contents(dir / zipName, "secret"), dir.Path() + "/"), ExpectedLinks(messages));
        ExpectEachPageOpensItsOwnFiles(dir / zipName, dir.Path() + "/", messages, dir, "secret", method != 0);
    }
}

// The archive of the day made by another program: a page it holds with the
// same bytes goes as archived, one with other bytes goes in beside it, and
// the entries it had read as before.
TEST_F(Archiving, AnArchiveOfTheDayMadeByAnotherProgramIsExtended) {
    const std::map<std::string, std::string> makers = {
        {"zip", "zip -q -X day.zip rcvd/box/old0.htm rcvd/box/old1.htm"},
        {"7zz", "7zz a -tzip -bd day.zip rcvd/box/old0.htm rcvd/box/old1.htm >/dev/null"},
        {"python", "/usr/bin/python3 -c 'import zipfile; z = zipfile.ZipFile(\"day.zip\", \"w\", zipfile.ZIP_DEFLATED); "
                   "[z.write(n) for n in (\"rcvd/box/old0.htm\", \"rcvd/box/old1.htm\")]; z.close()'"},
        // Sizes after the data, in descriptors.
        {"bsdtar", "bsdtar --format zip -cf day.zip rcvd/box/old0.htm rcvd/box/old1.htm"},
    };
    for (const auto& [maker, command] : makers) {
        SCOPED_TRACE(maker);
        std::filesystem::remove_all(box);
        const auto old = Pages("old", 3, 40);
        const TScratch made;
        WriteFile(made / "rcvd/box/old0.htm", ReadFile(box + "/old0.htm"));
        WriteFile(made / "rcvd/box/old1.htm", "made elsewhere");
        ASSERT_EQ(Shell("cd " + Quote(made.Path()) + " && " + command).status, 0);
        std::filesystem::copy_file(made / "day.zip", dir / "day.zip", std::filesystem::copy_options::overwrite_existing);
        std::map<std::string, std::string> expected = {{"rcvd/box/old0.htm", ReadFile(box + "/old0.htm")},
                                                       {"rcvd/box/old1.htm", "made elsewhere"},
                                                       {"rcvd/box/old1_2.htm", ReadFile(box + "/old1.htm")},
                                                       {"rcvd/box/old2.htm", ReadFile(box + "/old2.htm")}};
        const std::string report = TRcvdArchiver(ark).Run(Request(old, "day.zip"));
        EXPECT_NE(report.find("Already archived " + box + "/old0.htm"), std::string::npos) << report;
        EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
        EXPECT_EQ(FilesIn(box), std::vector<std::string>{}) << report;
        ExpectPeersAccept(dir / "day.zip");
        EXPECT_EQ(Contents(dir / "day.zip"), expected);
    }
}

// Another program puts a new archive at the name while the run writes
// (its own copy of the archive as it stood): what the run wrote after that
// went into a file nobody will find, and those pages stay.
TEST_F(Archiving, PagesGoOnlyWhenTheArchiveAtItsNameHoldsThem) {
    const auto old = Pages("old", 4, 40);
    std::map<std::string, std::string> pages;
    for (const auto& n : old) pages[n] = ReadFile(box + "/" + n);
    TRcvdArchiver run(ark);
    run.Status = [&](const std::string& s) {
        if (s.rfind("Archiving File 3 ", 0) != 0) return;
        std::filesystem::copy_file(dir / "day.zip", dir / "day.zip.new");
        std::filesystem::rename(dir / "day.zip.new", dir / "day.zip");
    };
    const std::string report = run.Run(Request(old, "day.zip"));
    EXPECT_EQ(FilesIn(box), (std::vector<std::string>{old[2], old[3]})) << report;
    EXPECT_NE(report.find(box + "/" + old[3]), std::string::npos) << report;
    EXPECT_EQ(Contents(dir / "day.zip"), (std::map<std::string, std::string>{{"rcvd/box/" + old[0], pages[old[0]]},
                                                                            {"rcvd/box/" + old[1], pages[old[1]]}}));
    ExpectPeersAccept(dir / "day.zip");
}

// A page written again while the run goes on (the message shown anew):
// the page on disk goes only when the archive holds it as it now is. One
// commit per file stored the page before the change, so it stays; one
// commit at the end stored the changed page.
TEST_F(Archiving, APageWrittenAgainDuringTheRunGoesOnlyIfStoredAsItNowIs) {
    for (const bool oneGo : {false, true}) {
        SCOPED_TRACE(oneGo);
        std::filesystem::remove_all(box);
        const auto old = Pages("old", 3, 40);
        const std::string before = ReadFile(box + "/old0.htm");
        TRcvdArchiver run(ark);
        run.Status = [&](const std::string& s) {
            if (s.rfind("Archiving File 3 ", 0) == 0) WriteFile(box + "/old0.htm", "rendered again");
        };
        TArchiveRequest r = Request(old, oneGo ? "end.zip" : "each.zip");
        r.OneGo = oneGo;
        const std::string report = run.Run(r);
        const auto held = Contents(r.ZipName);
        EXPECT_EQ(held.at("rcvd/box/old0.htm"), oneGo ? "rendered again" : before);
        EXPECT_EQ(FilesIn(box), oneGo ? std::vector<std::string>{} : std::vector<std::string>{"old0.htm"}) << report;
        if (!oneGo) {
            EXPECT_EQ(ReadFile(box + "/old0.htm"), "rendered again");
        }
    }
}

// A stop between a message's files that take new names and its page would
// leave the page to a later run that knows nothing of the names: they go
// in together, in one commit.
TEST_F(Archiving, AStopNeverFallsBetweenRenamedFilesAndTheirPage) {
    const std::string zipName = "pelliwox_rcvd_box_20261212.zip";
    std::vector<TMessageFiles> messages{RenderReport(box, dir.Path() + "/", 0)};
    TRcvdArchiver(ark).Run(Request(FilesIn(box), zipName));
    messages.push_back(RenderReport(box, dir.Path() + "/", 1));
    const std::string page = messages[1].page.substr(box.size() + 1);
    TRcvdArchiver stopped(ark);
    int seen = 0;
    stopped.Status = [&](const std::string& s) { seen += s.rfind("Archiving File", 0) == 0; };
    stopped.StopRequested = [&] { return seen > 1; };
    std::string report = stopped.Run(Request({"chart_1.png", "report_1.pdf", page}, zipName));
    EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
    report = TRcvdArchiver(ark).Run(Request(FilesIn(box), zipName));
    EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
    EXPECT_EQ(FilesIn(box), std::vector<std::string>{}) << report;
    EXPECT_EQ(FollowedLinks(Contents(dir / zipName), dir.Path() + "/"), ExpectedLinks(messages));
}

// The second run killed (kill -9) at each step it takes on the disk (an
// archive written, renamed, a file deleted), then run again in a process
// of its own: nothing lost, nothing stored twice, nothing hidden left, and
// every page still opens its own message's files. The sender's page sorts
// after its files, so a run that deletes in the list's order would leave
// the page without them.
TEST_F(Archiving, ARunKilledAlongTheWayLeavesNoSecondCopiesAfterTheNextRun) {
    const std::string zipName = "pelliwox_rcvd_box_20261212.zip", zipFile = dir / zipName;
    std::vector<TMessageFiles> messages = SecondAfterTheFirstArchived(*this, zipName, "zoe <zoe@example.com>");
    for (const char* n : {"notes.txt", "zz.txt"}) {
        WriteFile(box + "/" + n, std::string("plain ") + n);
        AgeFile(box + "/" + n, 40);
    }
    // What the second run starts from, put back before each kill.
    const std::string archived = ReadFile(zipFile);
    std::map<std::string, std::string> waiting;
    for (const auto& n : FilesIn(box)) waiting[n] = ReadFile(box + "/" + n);
    const auto restore = [&] {
        WriteFile(zipFile, archived);
        std::filesystem::remove_all(box);
        for (const auto& [n, bytes] : waiting) {
            WriteFile(box + "/" + n, bytes);
            AgeFile(box + "/" + n, 40);
        }
    };
    const std::string stem = "rcvd/box/" + messages[0].page.substr(box.size() + 1, messages[0].page.size() - box.size() - 5);
    ASSERT_GT("rcvd/box/" + messages[0].page.substr(box.size() + 1), std::string("rcvd/box/report_1.pdf"));
    std::vector<std::string> names{stem + ".htm", stem + "_2.htm", "rcvd/box/chart_1.png", "rcvd/box/chart_1_2.png",
                                   "rcvd/box/notes.txt", "rcvd/box/report_1.pdf", "rcvd/box/report_1_2.pdf",
                                   "rcvd/box/zz.txt"};
    std::sort(names.begin(), names.end());
    for (const bool oneGo : {false, true}) {
        // A run in a child process; its exit status 0 when the report names no failure.
        const auto archive = [&] {
            zip::TArkivolt a;
            TRcvdArchiver run(a);
            TArchiveRequest r = Request(FilesIn(box), zipName);
            r.OneGo = oneGo;
            const std::string report = run.Run(r);
            return report.find("Failed") == std::string::npos ? 0 : 1;
        };
        restore();
        const testsupport::StepRun whole = testsupport::RunKilledAtStep(archive, 0);
        ASSERT_TRUE(whole.why.empty()) << whole.why;
        ASSERT_GT(whole.steps, 10);
        for (int step = 1; step <= whole.steps; ++step) {
            SCOPED_TRACE("one go " + std::to_string(oneGo) + ", killed at step " + std::to_string(step));
            restore();
            ASSERT_TRUE(testsupport::RunKilledAtStep(archive, step).killed);
            const testsupport::StepRun next = testsupport::RunKilledAtStep(archive, 0);
            EXPECT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0) << next.status;
            EXPECT_EQ(FilesIn(box), std::vector<std::string>{});
            for (const auto& n : FilesIn(dir.Path())) EXPECT_FALSE(n.starts_with(".")) << n << " left";
            const auto held = Contents(zipFile);
            std::vector<std::string> heldNames;
            for (const auto& [n, bytes] : held) heldNames.push_back(n);
            ASSERT_EQ(heldNames, names);
            for (const char* n : {"notes.txt", "zz.txt"})
                EXPECT_EQ(held.at(std::string("rcvd/box/") + n), std::string("plain ") + n);
            EXPECT_EQ(FollowedLinks(held, dir.Path() + "/"), ExpectedLinks(messages));
        }
    }
    ExpectPeersAccept(zipFile);
    ExpectEachPageOpensItsOwnFiles(zipFile, dir.Path() + "/", messages, dir);
}

namespace {

// Bytes that deflate cannot shrink, told apart by Seed.
std::string Noise(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

}  // namespace

// The archive's disk fills up during the run: the failure says so with the
// system's reason, an abort stops the run, and exactly the pages the archive
// holds (each with its bytes) are gone from the folder.
TEST_F(Archiving, AFullDiskStopsTheRunAndKeepsEveryPageNotArchived) {
    const testsupport::TSmallDisk disk(dir / "disk", "700k");
    ASSERT_TRUE(disk.Mounted()) << "a small disk of its own (tmpfs) needs root: " << disk.Why();
    std::vector<std::string> old;
    std::map<std::string, std::string> pages;
    for (int i = 0; i < 6; ++i) {
        const std::string n = "big" + std::to_string(i) + ".htm";
        pages[n] = Noise(200 << 10, static_cast<unsigned>(i));
        WriteFile(box + "/" + n, pages[n]);
        AgeFile(box + "/" + n, 40);
        old.push_back(n);
    }
    TRcvdArchiver run(ark);
    dialogs.QueueResult(ui::mrAbort);
    const std::string report = run.Run(Request(old, "disk/full.zip"));
    ASSERT_EQ(dialogs.prompts.size(), 1u) << report;
    EXPECT_NE(dialogs.prompts[0].text.find("No space left on device"), std::string::npos) << dialogs.prompts[0].text;
    EXPECT_NE(report.find("Disk is full"), std::string::npos) << report;
    EXPECT_NE(report.find(dir / "disk/full.zip: No space left on device"), std::string::npos) << report;
    EXPECT_EQ(report.find("Write to stream error"), std::string::npos) << report;
    ExpectPeersAccept(dir / "disk/full.zip");
    const auto held = EntriesOf(dir / "disk/full.zip");
    ASSERT_FALSE(held.empty());
    ASSERT_LT(held.size(), old.size());
    std::map<std::string, std::string> expected;
    for (size_t i = 0; i < held.size(); ++i) expected["rcvd/box/" + old[i]] = pages[old[i]];
    EXPECT_TRUE(Contents(dir / "disk/full.zip") == expected);
    // Nothing after the abort was tried; everything not held stays, and the
    // report names each with why: the one that failed, and every one after.
    EXPECT_EQ(FilesIn(box), std::vector<std::string>(old.begin() + static_cast<long>(held.size()), old.end())) << report;
    for (const auto& n : FilesIn(box)) {
        EXPECT_TRUE(ReadFile(box + "/" + n) == pages[n]) << n;
        const bool failed = n == old[held.size()];
        const std::string line = (failed ? "Adding " : "Keeping ") + box + "/" + n + " (204,800)";
        const size_t at = report.find(line);
        ASSERT_NE(at, std::string::npos) << n << "\n" << report;
        const std::string rest = report.substr(at, report.find("\r\n", at) - at);
        EXPECT_NE(rest.find(failed ? " - Failed : " : " - Kept : not tried: the run ended at the failure above"),
                  std::string::npos)
            << rest;
        if (failed) {
            EXPECT_NE(rest.find("Disk is full"), std::string::npos) << rest;
        }
    }
}

// A handler bound to OnDiskFull is asked for the plain archive (volume -1,
// the archive's name). One that makes room lets the run go on as if nothing
// had happened; one that cancels ends the run there; one that makes no room
// is asked three times, then the disk is full as without a handler.
TEST_F(Archiving, ADiskFullHandlerMayMakeRoomOrCancel) {
    enum TAnswer { MakesRoom, Cancels, DoesNothing };
    const struct {
        TAnswer answer;
        size_t asked, archived;
    } cases[] = {{MakesRoom, 1, 3}, {Cancels, 1, 1}, {DoesNothing, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const testsupport::TSmallDisk disk(dir / "disk", "1m");
        ASSERT_TRUE(disk.Mounted()) << "a small disk of its own (tmpfs) needs root: " << disk.Why();
        WriteFile(dir / "disk/filler", Noise(800 << 10, 99));
        std::filesystem::remove_all(box);
        std::vector<std::string> old;
        for (int i = 0; i < 3; ++i) {
            const std::string n = "big" + std::to_string(i) + ".htm";
            WriteFile(box + "/" + n, Noise(150 << 10, static_cast<unsigned>(i)));
            AgeFile(box + "/" + n, 40);
            old.push_back(n);
        }
        std::vector<std::pair<int, std::string>> asked;
        zip::TArkivolt a;
        a.OnDiskFull = [&](int volume, const std::string& name, bool& cancel) {
            asked.emplace_back(volume, name);
            cancel = c.answer == Cancels;
            if (c.answer == MakesRoom) std::filesystem::remove(dir / "disk/filler");
        };
        if (c.answer == DoesNothing) dialogs.QueueResult(ui::mrAbort);
        TRcvdArchiver run(a);
        const std::string report = run.Run(Request(old, "disk/room.zip"));
        const decltype(asked) expected(c.asked, {-1, dir / "disk/room.zip"});
        EXPECT_EQ(asked, expected) << report;
        EXPECT_EQ(EntriesOf(dir / "disk/room.zip"), Entries({old.begin(), old.begin() + static_cast<long>(c.archived)}));
        ExpectPeersAccept(dir / "disk/room.zip");
        EXPECT_EQ(FilesIn(box), std::vector<std::string>(old.begin() + static_cast<long>(c.archived), old.end()))
            << report;
        if (c.answer == DoesNothing) {
            EXPECT_NE(report.find("No space left on device"), std::string::npos) << report;
        }
    }
}

// A second run on the same archive while the first is under way (another
// window, another process) is refused whole and deletes nothing; the first
// one archives everything, each page with its own bytes.
TEST_F(Archiving, ASecondRunOnTheSameArchiveMeanwhileIsRefused) {
    const auto old = Pages("old", 4, 40);
    std::map<std::string, std::string> pages;
    for (const auto& n : old) pages[n] = ReadFile(box + "/" + n);
    TRcvdArchiver first(ark);
    std::string second;
    bool secondFailed = false;
    first.Status = [&](const std::string& s) {
        if (s.rfind("Archiving File 3 ", 0) != 0) return;
        // It lists the pages as they were a moment ago: one fewer.
        zip::TArkivolt other;
        TRcvdArchiver run(other);
        second = run.Run(Request({old[0], old[1], old[2]}, "day.zip"));
        secondFailed = run.OpenFailed;
    };
    // The archive of the day exists already: both open it to extend it.
    TRcvdArchiver(ark).Run(Request(Pages("earlier", 1, 40), "day.zip"));
    const std::string report = first.Run(Request(old, "day.zip"));
    EXPECT_TRUE(secondFailed) << second;
    EXPECT_NE(second.find("another process is changing it"), std::string::npos) << second;
    EXPECT_EQ(report.find("Failed"), std::string::npos) << report;
    ExpectPeersAccept(dir / "day.zip");
    std::string expected = "rcvd/box/earlier0.htm|" + std::string("<html>") + std::string(1000, 'p') + "earlier0.htm</html>\n";
    for (const auto& n : old) expected += "rcvd/box/" + n + "|" + pages[n] + "\n";
    EXPECT_EQ(PythonListing(dir / "day.zip", true), expected);
    EXPECT_EQ(FilesIn(box), std::vector<std::string>{});
}

TEST_F(Archiving, AnExceptionInTheRunStillClosesTheArchive) {
    const auto old = Pages("old", 2, 40);
    TRcvdArchiver run(ark);
    run.Status = [](const std::string& s) {
        if (s.rfind("Archiving File 2", 0) == 0) throw std::runtime_error("window gone");
    };
    EXPECT_THROW(run.Run(Request(old, "ex.zip")), std::runtime_error);
    EXPECT_FALSE(ark.Active());
    EXPECT_EQ(FilesIn(box), old);  // nothing deleted: the run did not end
    EXPECT_EQ(EntriesOf(dir / "ex.zip"), Entries({old[0]}));
}

TEST(ArchiveNames, NumberGoesBeforeTheExtensionAndSkipsTakenNames) {
    TScratch dir;
    WriteFile(dir / "a.b/taken_1.zip", "x");
    struct Case {
        std::string given;
        int from;
        std::string expected;
        int number;
    } cases[] = {
        {dir / "a.b/box.zip", 1, dir / "a.b/box_1.zip", 1},
        {dir / "a.b/box.ZIP", 3, dir / "a.b/box_3.ZIP", 3},
        {dir / "a.b/box", 1, dir / "a.b/box_1", 1},
        {dir / "a.b/taken.zip", 1, dir / "a.b/taken_2.zip", 2},
    };
    for (const auto& c : cases) {
        int n = c.from;
        EXPECT_EQ(NextFreeArchiveName(c.given, n), c.expected);
        EXPECT_EQ(n, c.number);
    }
}

// Links of the program's pages follow moved files; nothing else changes.
TEST(ArchiveNames, RelinkedPagesFollowOnlyTheFilesThatMoved) {
    const std::string head = "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html;charset=utf-8\">\r\n";
    const std::string copyHead = "<meta charset=\"utf-8\">\r\n<meta http-equiv=\"Content-Security-Policy\" content=\"\">";
    const std::map<std::string, std::string> moved = {{"/p/rcvd/b/report_1.pdf", "/p/rcvd/b/report_1_2.pdf"},
                                                      {"/p/rcvd/b/my chart_1.png", "/p/rcvd/b/my chart_1_2.png"}};
    const struct {
        std::string page, expected;
    } cases[] = {
        {head + "<A TARGET=\"_blank\" HREF=\"file:///p/rcvd/b/report_1.pdf\" TITLE=\"r\">/p/rcvd/b/report_1.pdf</A>",
         head + "<A TARGET=\"_blank\" HREF=\"file:///p/rcvd/b/report_1_2.pdf\" TITLE=\"r\">/p/rcvd/b/report_1_2.pdf</A>"},
        // Encoded, with a fragment, in single quotes, in the browser's copy.
        {copyHead + "<img src='file:///p/rcvd/b/my%20chart_1.png#top'><a href=\"FILE://localhost/p/rcvd/b/report_1.pdf\">x</a>",
         copyHead + "<img src='file:///p/rcvd/b/my%20chart_1_2.png#top'><a href=\"file:///p/rcvd/b/report_1_2.pdf\">x</a>"},
        // Other files, and names that only begin like a moved one.
        {head + "<IMG SRC=\"file:///p/rcvd/b/report_1.pdfx\"><IMG SRC=\"file:///p/rcvd/b/other.pdf\">", ""},
        // Not a page this program wrote: kept as it came.
        {"<html><a href=\"file:///p/rcvd/b/report_1.pdf\">/p/rcvd/b/report_1.pdf</a>", ""},
    };
    for (const auto& c : cases) {
        const std::string& expected = c.expected.empty() ? c.page : c.expected;
        EXPECT_EQ(RelinkedPage(c.page, moved), expected);
    }
}

// The pages the right click offers: those older than 30 whole days, with
// their total size; newer pages and the contents of folders within stay.
TEST_F(Archiving, OldPagesAreThoseOlderThanThirtyDaysWithTheirSize) {
    Pages("new", 2, 0);
    Pages("month", 2, 29);
    auto old = Pages("old", 3, 32);
    const auto older = Pages("older", 1, 400);
    old.insert(old.end(), older.begin(), older.end());
    WriteFile(box + "/sub/inner.htm", "inside");
    AgeFile(box + "/sub/inner.htm", 400);
    AgeFile(box + "/sub", 400);
    int64_t bytes = 0;
    for (const auto& n : old) bytes += static_cast<int64_t>(std::filesystem::file_size(box + "/" + n));

    for (const std::string& folder : {box, box + "/"}) {
        TOldPages pages = OldPages(folder, rtl::Now());
        std::sort(pages.Names.begin(), pages.Names.end());
        EXPECT_EQ(pages.Names, old) << folder;
        EXPECT_EQ(pages.Bytes, bytes) << folder;
    }
    const TOldPages none = OldPages(dir / "no such folder", rtl::Now());
    EXPECT_TRUE(none.Names.empty());
    EXPECT_EQ(none.Bytes, 0);
}

// Archives are split only once the pages are more than one archive should
// hold, by size or by count.
TEST(ArchiveOptions, SplitOnlyBeyondTheLimits) {
    const struct {
        int64_t bytes;
        size_t files;
        int64_t splitBytes;
        int splitFiles;
    } cases[] = {
        {2000000000LL, 25000, 0, 0},
        {2000000001LL, 25001, 2000000000LL, 25000},
        {int64_t{1} << 40, 1, 2000000000LL, 0},
    };
    for (const auto& c : cases) {
        TOldPages pages;
        pages.Bytes = c.bytes;
        pages.Names.assign(c.files, "p.htm");
        EXPECT_EQ(pages.SplitBytes(), c.splitBytes) << c.bytes;
        EXPECT_EQ(pages.SplitFiles(), c.splitFiles) << c.files;
    }
}

// The archive offered first: in the program folder, named by the mailbox
// and the local day (here five hours behind the universal one).
TEST(ArchiveNames, TheDefaultNamesTheMailboxAndTheLocalDay) {
    const char* const was = ::getenv("TZ");
    const std::string saved = was ? was : "";
    ::setenv("TZ", "PWX+5", 1);
    ::tzset();
    const rtl::TScopeExit restore([&] {
        if (was) ::setenv("TZ", saved.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    });
    const auto at = [](int year, int month, int day, int hour, int minute) {
        struct tm tm {};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_isdst = -1;
        return ::mktime(&tm);
    };
    const struct {
        const char* user;
        time_t when;
        const char* expected;
    } cases[] = {
        {"john.doe@mail.example.org", at(2026, 3, 5, 12, 0), "/opt/pwx/pelliwox_rcvd_john_doe_mail_example_org_20260305.zip"},
        {"a@b", at(2026, 12, 31, 23, 59), "/opt/pwx/pelliwox_rcvd_a_b_20261231.zip"},
        {"a@b", at(2027, 1, 1, 0, 1), "/opt/pwx/pelliwox_rcvd_a_b_20270101.zip"},
    };
    for (const auto& c : cases) EXPECT_EQ(DefaultArchiveName("/opt/pwx/", c.user, c.when), c.expected) << c.user;
}

