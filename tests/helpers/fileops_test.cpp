// File checks, copies, and renames and deletes that retry and ask.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "helpers/kwutil.h"
#include "platform/rtl/sysutils.h"
#include "tests/helpers/support.h"

using namespace helpers;
using kwtest::readfile;
using kwtest::writefile;

namespace {

// Replaces the global retrysleep for each test so that retries pause without sleeping. Every pause
// must ask for 120 ms and is counted in pauses; onpause, when set, runs with the count so far,
// letting a test change the files part way through retrying.
class FileopsTest : public kwtest::KwTest {
protected:
    void SetUp() override {
        KwTest::SetUp();
        // Kept so that TearDown can put the real sleep back; otherwise later code would keep
        // calling this fixture's lambda, which captures this.
        saved = retrysleep;
        retrysleep = [this](int32_t ms) {
            EXPECT_EQ(ms, 120);
            ++pauses;
            if (onpause) onpause(pauses);
        };
    }
    void TearDown() override {
        // Restored before the base teardown runs.
        retrysleep = saved;
        KwTest::TearDown();
    }
    std::function<void(int32_t)> saved;
    std::function<void(int)> onpause;
    int pauses = 0;
};

TEST_F(FileopsTest, PathexistsIsTrueOnlyForFiles) {
    writefile(*home / "f", "x");
    EXPECT_TRUE(pathexists(*home / "f"));
    EXPECT_FALSE(pathexists(home->path()));
    EXPECT_FALSE(pathexists(*home / "missing"));
    EXPECT_FALSE(pathexists(*home / "no/such/folder/f"));
    EXPECT_FALSE(pathexists(""));
}

TEST_F(FileopsTest, DatesOfFiles) {
    writefile(*home / "f", "x");
    kwtest::setmtime(*home / "f", 2020, 5, 6, 7, 8, 9);
    // filedate gives days as a TDateTime; 1e-9 of a day is under a tenth of a millisecond, so the
    // time must match to the second.
    EXPECT_NEAR(filedate(*home / "f"), rtl::EncodeDate(2020, 5, 6) + rtl::EncodeTime(7, 8, 9, 0), 1e-9);
    // A missing file dates 0.
    EXPECT_EQ(filedate(*home / "missing"), 0);
    const TDateTime t = rtl::EncodeDate(2020, 1, 1);
    // 4.0 / 86400 is four seconds in days: a gap of four seconds counts as the same time, one of
    // five does not.
    EXPECT_TRUE(sametime(t, t + 4.0 / 86400));
    EXPECT_FALSE(sametime(t, t - 5.0 / 86400));
}

TEST_F(FileopsTest, FilecopyOverwrites) {
    writefile(*home / "a", "new");
    writefile(*home / "b", "old and longer");
    // The shorter source must replace the longer file entirely, leaving none of its tail.
    EXPECT_TRUE(filecopy(*home / "a", *home / "b"));
    EXPECT_EQ(readfile(*home / "b"), "new");
    // A missing source fails the copy without making any destination.
    EXPECT_FALSE(filecopy(*home / "missing", *home / "c"));
    EXPECT_FALSE(kwtest::exists(*home / "c"));
}

TEST_F(FileopsTest, RenameMovesAndNeverReplaces) {
    writefile(*home / "a", "A");
    ::chmod((*home / "a").c_str(), 0444);
    // The source being read-only does not stop the rename.
    EXPECT_TRUE(renameretry(*home / "a", *home / "b"));
    EXPECT_EQ(readfile(*home / "b"), "A");
    EXPECT_FALSE(renameretry(*home / "a", *home / "c"));  // the source is gone: no question
    // A rename that succeeds at once neither pauses nor asks.
    EXPECT_EQ(pauses, 0);
    EXPECT_TRUE(prompter->prompts.empty());
}

TEST_F(FileopsTest, RenameOntoAnExistingFileAsksAfterAHundredAttempts) {
    writefile(*home / "a", "A");
    writefile(*home / "b", "B");
    // The first answer, Yes, retries; the second, No, gives up.
    prompter->QueueResult(ui::mrYes);
    prompter->QueueResult(ui::mrNo);
    EXPECT_FALSE(renameretry(*home / "a", *home / "b"));
    // A hundred pauses before each of the two questions give 200.
    EXPECT_EQ(pauses, 200);
    ASSERT_EQ(prompter->prompts.size(), 2u);
    // The question gives the program's name in upper case, the operation, the reason from EEXIST,
    // whether each file exists, and asks to retry.
    const std::string want = rtl::UpperCase(programname()) + "\r\n\r\nCould not Rename " + *home / "a" + " to " +
                             *home / "b" + "\r\nReason :" + rtl::SysErrorMessage(EEXIST) + "\r\nFile Existence :-\r\n" +
                             *home / "a" + "=True\r\n" + *home / "b" + "=True\r\nRetry ?";
    EXPECT_EQ(prompter->prompts[0].text, want);
    EXPECT_EQ(prompter->prompts[0].buttons, ui::mbYesNo);
    // A refused rename leaves both files as they were.
    EXPECT_EQ(readfile(*home / "a"), "A");
    EXPECT_EQ(readfile(*home / "b"), "B");
}

// A folder on another file system than the test's home (/dev/shm is a
// tmpfs of its own), so that a move there has to copy.
class OtherDevice {
public:
    // mkdtemp writes its random suffix into tmpl's own buffer, so the name is read back from it;
    // the trailing slash lets operator/ just append.
    OtherDevice() {
        std::string tmpl = "/dev/shm/kwtest.XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("no folder under /dev/shm");
        path_ = tmpl + "/";
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~OtherDevice() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// EXPECT rather than ASSERT because the function returns a value; on failure st stays zeroed and
// the device read is 0.
dev_t deviceof(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_dev;
}

TEST_F(FileopsTest, AMoveToAnotherFileSystemKeepsContentModeAndDate) {
    const OtherDevice other;
    // Were both on one device, the move could be a plain rename and the copy would go untested.
    ASSERT_NE(deviceof(home->path()), deviceof(other.path()));
    std::string data(200000, 'x');
    // A zero byte in the middle checks that the copy keeps binary content past it.
    data[123456] = '\0';
    writefile(*home / "a", data);
    ::chmod((*home / "a").c_str(), 0640);
    kwtest::setmtime(*home / "a", 2001, 2, 3, 4, 5, 6);
    EXPECT_TRUE(renameretry(*home / "a", other / "a"));
    EXPECT_FALSE(kwtest::exists(*home / "a"));
    EXPECT_EQ(readfile(other / "a"), data);
    struct stat st {};
    ASSERT_EQ(::stat((other / "a").c_str(), &st), 0);
    // The mode, 0640 here, comes across with the content.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // So does the modification time, within sametime's tolerance.
    EXPECT_TRUE(sametime(filedate(other / "a"), rtl::EncodeDate(2001, 2, 3) + rtl::EncodeTime(4, 5, 6, 0)));
    // Nor does it replace a file there.
    writefile(*home / "b", "B");
    writefile(other / "b", "old");
    // One No answers the question about the existing destination, so the move gives up.
    prompter->QueueResult(ui::mrNo);
    EXPECT_FALSE(renameretry(*home / "b", other / "b"));
    EXPECT_EQ(readfile(*home / "b"), "B");
    EXPECT_EQ(readfile(other / "b"), "old");
}

TEST_F(FileopsTest, ACopyThatFailsPartWayLeavesNoHalfFile) {
    const OtherDevice other;
    ASSERT_NE(deviceof(home->path()), deviceof(other.path()));
    const std::string data(300000, 'y');
    writefile(*home / "a", data);
    // One No answers the single question asked after the copy fails.
    prompter->QueueResult(ui::mrNo);
    {
        // While it holds, writes past 64 KB fail (EFBIG): the copy breaks part way.
        struct FileSizeLimit {
            rlimit old{};
            // As a member initializer this runs before the constructor body, so SIGXFSZ is ignored
            // before the limit is lowered; a write past the limit then fails with EFBIG rather
            // than ending the process.
            void (*oldhandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
            FileSizeLimit() {
                ::getrlimit(RLIMIT_FSIZE, &old);
                rlimit small = old;
                // Only the soft limit is lowered, so the destructor can raise it back.
                small.rlim_cur = 65536;
                EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            }
            // Restores the old limit, then the old handler.
            ~FileSizeLimit() {
                ::setrlimit(RLIMIT_FSIZE, &old);
                std::signal(SIGXFSZ, oldhandler);
            }
        } limit;
        // Runs while the limit holds; the closing brace lifts it before the checks below.
        EXPECT_FALSE(renameretry(*home / "a", other / "a"));
    }
    // Nothing of the partial copy stays at the destination, and the source is kept whole.
    EXPECT_FALSE(kwtest::exists(other / "a"));
    EXPECT_EQ(readfile(*home / "a"), data);
    ASSERT_EQ(prompter->prompts.size(), 1u);
    // The reason given is the write's own EFBIG.
    EXPECT_NE(prompter->prompts[0].text.find("Reason :" + rtl::SysErrorMessage(EFBIG)), std::string::npos)
        << prompter->prompts[0].text;
}

TEST_F(FileopsTest, RenameGivesUpWhenTheSourceVanishes) {
    writefile(*home / "a", "A");
    writefile(*home / "b", "B");
    // At the fifteenth pause the source is deleted while the destination still exists.
    onpause = [&](int n) {
        if (n == 15) ::unlink((*home / "a").c_str());
    };
    EXPECT_FALSE(renameretry(*home / "a", *home / "b"));
    // Retrying stops by the twentieth pause, well short of the hundred that lead to a question,
    // and nothing is asked.
    EXPECT_EQ(pauses, 20);
    EXPECT_TRUE(prompter->prompts.empty());
}

// A read-only file is deleted, and renamed, without its mode being changed:
// not through a link to it, nor through another name of it.
TEST_F(FileopsTest, DeleteAndRenameLeaveModesAloneAndTreatMissingAsDone) {
    const std::string elsewhere = *home / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    // Writes a file and makes it read-only for everyone.
    const auto readonly = [](const std::string& path) {
        writefile(path, "x");
        ::chmod(path.c_str(), 0444);
    };
    // Gives 0 when stat fails.
    const auto modeof = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    readonly(*home / ".hidden");
    // A second name for the same file; the two names share one mode, so a chmod through either
    // would show at the other.
    ASSERT_EQ(::link((*home / ".hidden").c_str(), (elsewhere + "/second name").c_str()), 0);
    EXPECT_TRUE(deleteretry(*home / ".hidden"));
    EXPECT_FALSE(kwtest::exists(*home / ".hidden"));
    EXPECT_EQ(modeof(elsewhere + "/second name"), 0444u);
    for (const bool rename : {false, true}) {
        SCOPED_TRACE(rename ? "rename" : "delete");
        readonly(elsewhere + "/target");
        // A symbolic link in home to a read-only target elsewhere; deleting or renaming it must
        // act on the link alone.
        ASSERT_EQ(::symlink((elsewhere + "/target").c_str(), (*home / "link").c_str()), 0);
        EXPECT_TRUE(rename ? renameretry(*home / "link", *home / "moved link") : deleteretry(*home / "link"));
        EXPECT_EQ(modeof(elsewhere + "/target"), 0444u);
        EXPECT_EQ(kwtest::readfile(elsewhere + "/target"), "x");
        // In the delete pass "moved link" never exists, and remove then just returns false.
        std::filesystem::remove(*home / "moved link");
        std::filesystem::remove(elsewhere + "/target");
    }
    // A missing file counts as already deleted: true, and no pauses.
    EXPECT_TRUE(deleteretry(*home / "missing"));
    EXPECT_EQ(pauses, 0);
}

TEST_F(FileopsTest, UndeletableFileAsksAndNoGivesUp) {
    const std::string name = "/proc/self/status";  // the kernel refuses to unlink it, even for root
    // One No answers the question asked after a hundred pauses.
    prompter->QueueResult(ui::mrNo);
    EXPECT_FALSE(deleteretry(name));
    EXPECT_EQ(pauses, 100);
    ASSERT_EQ(prompter->prompts.size(), 1u);
    const std::string& text = prompter->prompts[0].text;
    // The message gives the reason and the file's details, and ends by asking to retry.
    EXPECT_NE(text.find("\r\n\r\nCould not Delete " + name + "\r\nReason :"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nFile Details :-\r\n" + name + " -  Size="), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 9), "\r\nRetry ?");
}

TEST_F(FileopsTest, DeletingAFolderFailsAndLeavesIt) {
    ASSERT_EQ(::mkdir((*home / "folder").c_str(), 0700), 0);
    // A folder is refused at once, with no retries, and EISDIR is the reason kept.
    EXPECT_FALSE(deleteretry(*home / "folder"));
    EXPECT_TRUE(kwtest::exists(*home / "folder"));
    EXPECT_EQ(lasterrtext(), rtl::SysErrorMessage(EISDIR));
    EXPECT_EQ(pauses, 0);
}

// lstat reads a link's own mode rather than its target's.
mode_t modeof(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Folders the program makes (a mailbox's received folder, the per-user
// folder's parents) are their owner's alone, whatever the umask.
TEST_F(FileopsTest, FoldersAreMadePrivate) {
    // With umask 022 a folder made with mode 0777 would be 0755, so 0700 here does not come from
    // the umask.
    const kwtest::TUmaskScope umask(022);
    // Both the missing parent and the leaf are made.
    EXPECT_TRUE(forcedirs(*home / "rcvd/alice_example_org"));
    EXPECT_EQ(modeof(*home / "rcvd"), 0700u);
    EXPECT_EQ(modeof(*home / "rcvd/alice_example_org"), 0700u);
    // A trailing slash, and a folder that exists already, still succeed.
    EXPECT_TRUE(forcedirs(*home / "rcvd/alice_example_org/"));  // there already
    const kwtest::TTempDir other;  // not one of the program's folders
    // A folder outside home gets 0700 too.
    EXPECT_TRUE(forcedirs(other / "a/b"));
    EXPECT_EQ(modeof(other / "a"), 0700u);
    EXPECT_EQ(modeof(other / "a/b"), 0700u);
}

// In the program's folders a link, live or dangling, at any part of a
// folder's path sends nothing elsewhere: making the folder and moving a
// file into it are refused, with the link named.
TEST_F(FileopsTest, LinksInTheProgramsFoldersAreNotFollowed) {
    const kwtest::TTempDir outside;
    for (const bool dangling : {false, true}) {
        // The first pass links rcvd to a folder that exists, the second to a path that does not.
        const std::string to = dangling ? outside / "gone" : outside.path();
        ASSERT_EQ(::symlink(to.c_str(), (*home / "rcvd").c_str()), 0);
        const std::string reason =
            *home / "rcvd is a link (to " + to + "); the program does not write through links";
        EXPECT_FALSE(forcedirs(*home / "rcvd/alice"));
        EXPECT_EQ(lasterrtext(), reason);
        writefile(*home / "kw64_part", "attachment");
        prompter->QueueResult(ui::mrNo);
        // Moving a file under the link is refused as well, and the question carries the same
        // reason.
        EXPECT_FALSE(renameretry(*home / "kw64_part", *home / "rcvd/alice.pdf"));
        ASSERT_FALSE(prompter->prompts.empty());
        EXPECT_NE(prompter->prompts.back().text.find("Reason :" + reason), std::string::npos)
            << prompter->prompts.back().text;
        // The file stays where it was, and nothing appears under outside.
        EXPECT_EQ(readfile(*home / "kw64_part"), "attachment");
        EXPECT_FALSE(kwtest::exists(outside / "alice"));
        EXPECT_FALSE(kwtest::exists(outside / "alice.pdf"));
        EXPECT_FALSE(kwtest::exists(outside / "gone"));
        ::unlink((*home / "rcvd").c_str());
    }
    // A link cannot help, so the question comes at once, not after a hundred tries.
    EXPECT_EQ(pauses, 2);
    // Outside the program's folders the links are the user's own.
    ASSERT_EQ(::symlink(outside.path().c_str(), (outside / "alias").c_str()), 0);
    // alias points to outside itself, so the made folder appears directly in outside.
    EXPECT_TRUE(forcedirs(outside / "alias/made"));
    EXPECT_TRUE(kwtest::exists(outside / "made"));
}

TEST_F(FileopsTest, FiledetailsDescribesSizeDateAndAttributes) {
    const std::string f = *home / "big";
    writefile(f, std::string(1234567, 'x'));
    kwtest::setmtime(f, 1980, 1, 2, 2, 3, 55);
    // The size is grouped in thousands, and the date is read back from the mtime set above.
    EXPECT_EQ(filedetails(f), f + " -  Size=1,234,567  Date=Wed Jan 02 02:03:55 1980  Attributes=---A-");
    writefile(*home / ".h", "");
    ::chmod((*home / ".h").c_str(), 0444);
    // Only the last five characters are compared, here for a read-only dot-file and at the next
    // line for a folder.
    EXPECT_EQ(filedetails(*home / ".h").substr(filedetails(*home / ".h").size() - 5), "RH-A-");
    EXPECT_EQ(filedetails(home->path()).substr(filedetails(home->path()).size() - 5), "----D");
    // A missing path gets a fixed phrase in place of the details.
    EXPECT_EQ(filedetails(*home / "gone"), *home / "gone" + " - File or Directory does not Exist");
}

}  // namespace

namespace {

// Closing removes the scratch parts this process made; another process's,
// which its open pages still show, stay until left a day.
TEST_F(FileopsTest, ClosingRemovesOnlyThisProcessesScratchFiles) {
    const std::string dir = home->path();
    const std::string mine = dir + "kw64_{mine}.png", pasted = dir + "kw64_{pasted}.gif";
    const std::string theirs = dir + "kw64_{theirs}.png", stale = dir + "kw64_{stale}.pdf";
    const std::string page = dir + "page_1.htm";
    for (const std::string& f : {mine, pasted, theirs, stale, page}) writefile(f, f);
    // Only these two are noted as this process's own.
    notescratch(mine);
    notescratch(pasted);
    // Both access and modification times go two days back, past the day after which another
    // process's scratch file is removed.
    const struct timespec times[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);
    // A link named like a scratch part is nobody's part: it stays.
    ASSERT_EQ(::symlink(page.c_str(), (dir + "kw64_{link}.png").c_str()), 0);
    // Removes the noted files and the stale one; theirs is recent and not noted, and the page is
    // not named like a scratch file, so both stay, as does the link.
    removescratch(dir);
    for (const std::string& f : {mine, pasted, stale}) EXPECT_FALSE(std::filesystem::exists(f)) << f;
    for (const std::string& f : {theirs, page}) EXPECT_EQ(readfile(f), f);
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "kw64_{link}.png"));
    // Noted once, removed once: a second close finds nothing of its own.
    writefile(mine, "again");
    removescratch(dir);
    EXPECT_EQ(readfile(mine), "again");
}

}  // namespace
