// Processes storing files in one program folder at once (the window and
// an unattended pull, or a second window): every message keeps its own page,
// every sent copy its own text, every address its place in the book; on a
// local disk and on FAT, whose rename cannot refuse to replace and which
// has no hard links. A writer killed at any point leaves nothing hidden,
// empty or cut behind once the next one has written in the folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "composer/addrbook.h"
#include "helpers/kwutil.h"
#include "platform/rtl/fileio.h"
#include "tests/mailbox/render_input.h"
#include "tests/mailbox/stored_one.h"
#include "tests/support/fat_disk.h"
#include "tests/support/kill_at_step.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Marks and the paths the drivers reported for them.
using Reported = std::map<std::string, std::string>;

// Runs Count drivers with Args (each with its own tag, A, B, C..., before
// the rest), started together; what they reported, or a failure naming what
// went wrong.
::testing::AssertionResult runMany(int count, const std::string& mode, const std::vector<std::string>& before,
                                   const std::vector<std::string>& after, Reported& reported) {
    std::vector<std::unique_ptr<QProcess>> drivers;
    for (int i = 0; i < count; ++i) {
        QStringList args{QString::fromStdString(mode)};
        for (const std::string& a : before) args << QString::fromStdString(a);
        args << QString(QChar('A' + i));
        for (const std::string& a : after) args << QString::fromStdString(a);
        drivers.push_back(std::make_unique<QProcess>());
        drivers.back()->start(STORED_DRIVER, args);
        if (!drivers.back()->waitForStarted()) return ::testing::AssertionFailure() << "driver did not start";
    }
    // All are told to go before any is waited for: a QProcess sends what
    // it was given only while it is being waited on.
    for (auto& d : drivers) d->write("go\n");
    for (auto& d : drivers)
        if (!d->waitForBytesWritten()) return ::testing::AssertionFailure() << "driver took no start";
    for (auto& d : drivers) d->closeWriteChannel();
    for (auto& d : drivers) {
        if (auto ended = testsupport::EndsCleanly(*d, 300000); !ended) {
            for (auto& other : drivers) testsupport::Stop(*other);
            return ended;
        }
        for (const QString& line : QString::fromUtf8(d->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split('\t');
            if (f.size() != 2) return ::testing::AssertionFailure() << "stray output: " << line.toStdString();
            reported[f[0].toStdString()] = f[1].toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

// The regular files of Folder whose names start with Prefix.
std::set<std::string> filesIn(const std::string& folder, const std::string& prefix) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename().string().starts_with(prefix)) names.insert(e.path().string());
    return names;
}

// Each mark's file holds that mark's text (Before + mark + After) and
// nobody else's; no two marks share a file; the folder holds no other.
void expectEachOwnFile(const Reported& reported, int expected, const std::string& folder, const std::string& prefix,
                       const std::string& before, const std::string& after) {
    EXPECT_EQ(reported.size(), static_cast<size_t>(expected));
    std::set<std::string> paths;
    for (const auto& [mark, path] : reported) {
        ASSERT_FALSE(path.empty()) << mark;
        EXPECT_TRUE(paths.insert(path).second) << mark << " was told " << path << ", as another was";
        const std::string text = rendertest::readFile(path);
        EXPECT_NE(text.find(before + mark + after), std::string::npos) << mark << " is not in " << path;
        for (const auto& [other, p] : reported) {
            if (other != mark) {
                EXPECT_EQ(text.find(before + other + after), std::string::npos) << other << " in " << path;
            }
        }
    }
    EXPECT_EQ(filesIn(folder, prefix), paths);
}

// Count processes each rendering Pages messages of one sender with an
// attachment named like all the others into Home's received folder.
void expectPagesKept(const std::string& home, int count, int pages) {
    Reported reported;
    // Small messages: many names taken in a short time, so that the
    // processes meet at one name often.
    ASSERT_TRUE(runMany(count, "pages", {home}, {std::to_string(pages), "300"}, reported));
    const std::string box = home + "rcvd/box";
    expectEachOwnFile(reported, count * pages, box, "SameSender", "BODY OF ", "");
    // Each page's attachment, named like all the others, holds its own bytes.
    for (const auto& [mark, page] : reported) {
        const std::string text = rendertest::readFile(page);
        const size_t end = text.find(".bin\"");
        const size_t start = text.rfind("/data_", end);
        ASSERT_TRUE(end != std::string::npos && start != std::string::npos) << page;
        const std::string part = rendertest::readFile(box + text.substr(start, end + 4 - start));
        EXPECT_TRUE(part.starts_with(mark)) << mark << ": " << text.substr(start, end + 4 - start);
    }
    EXPECT_EQ(filesIn(box, "data_").size(), static_cast<size_t>(count * pages));
    EXPECT_EQ(filesIn(box, ".").size(), 0u) << "hidden files left";
}

// Count processes each saving Copies sent copies of one minute and subject.
void expectCopiesKept(const std::string& home, int count, int copies) {
    Reported reported;
    ASSERT_TRUE(runMany(count, "copies", {home}, {std::to_string(copies)}, reported));
    expectEachOwnFile(reported, count * copies, home.substr(0, home.size() - 1), "20240131_09-05_", "BODY OF ",
                      "</p>");
}

// Count processes each adding Adds addresses to the book.
void expectAddressesKept(const std::string& home, int count, int adds) {
    helpers::homedir = home;
    Reported reported;
    ASSERT_TRUE(runMany(count, "book", {home}, {std::to_string(adds)}, reported));
    std::set<std::string> want;
    for (const auto& [mark, path] : reported) want.insert(mark + "@x.test");
    EXPECT_EQ(want.size(), static_cast<size_t>(count * adds));
    const std::vector<std::string> lines = composer::AddressBookLines(composer::LoadAddressBook("book key"));
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), want);
    EXPECT_EQ(lines.size(), want.size());
}

}  // namespace

TEST(TwoProcesses, PagesOfOneSenderEachKeepTheirMessage) {
    testsupport::TTempDir home("pwx-stored");
    expectPagesKept(home.Folder(), 2, 300);
}

TEST(TwoProcesses, SentCopiesOfOneMinuteAndSubjectEachKeepTheirText) {
    testsupport::TTempDir home("pwx-stored");
    expectCopiesKept(home.Folder(), 2, 200);
}

TEST(TwoProcesses, AddressBookKeepsEveryAddress) {
    testsupport::TTempDir home("pwx-stored");
    expectAddressesKept(home.Folder(), 2, 100);
}

// The program folder on FAT (a USB stick): pages with their attachments,
// sent copies and the address book, three processes at once. Fewer than on
// a local disk: the FUSE driver looks names up slowly in a folder of many.
// Fails, saying why, where FUSE or fusefat is missing.
TEST(ThreeProcessesOnFat, PagesSentCopiesAndTheBookKeepEveryFile) {
    testsupport::TTempDir dir("pwx-stored-fat");
    const testsupport::TFatDisk fat(dir / "fat");
    ASSERT_TRUE(fat.Mounted()) << fat.Why();
    {
        SCOPED_TRACE("pages");
        expectPagesKept(fat.Folder(), 3, 12);
    }
    {
        SCOPED_TRACE("sent copies");
        expectCopiesKept(fat.Folder(), 3, 15);
    }
    {
        SCOPED_TRACE("address book");
        expectAddressesKept(fat.Folder(), 3, 10);
    }
}

namespace {

// The hidden names in Folder but the folder's lock: the program's new files
// while they are written.
std::set<std::string> hiddenIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".") && name != rtl::TFolderLock::kFileName) names.insert(name);
    }
    return names;
}

// A child that begins replacing Name, writes half of it and waits to be
// killed: a writer at work. Its id, once it has written.
pid_t halfWriting(const std::string& name) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        rtl::TFileReplacement r;
        rtl::TFileFailure why;
        if (!r.Begin(name, 0600, why) || !rtl::WriteAll(r.Handle(), "half a page", why)) ::_exit(3);
        if (::write(ready[1], "y", 1) != 1) ::_exit(4);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 0;
    const bool wrote = ::read(ready[0], &said, 1) == 1;
    ::close(ready[0]);
    if (!wrote && child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

// What Folder holds that a finished writer of Mode made: whole, each file
// (a page links to an attachment that is there with all its bytes; a sent
// copy ends as it was written); empty: nothing.
::testing::AssertionResult allWhole(const std::string& mode, const std::string& folder, size_t bytes) {
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name.starts_with(".")) continue;
        const std::string text = rendertest::readFile(e.path());
        if (text.empty()) return ::testing::AssertionFailure() << name << " stands empty";
        if (mode == "pages" && name.ends_with(".htm")) {
            const size_t end = text.find(".bin\"");
            const size_t start = text.rfind("/data_", end);
            if (end == std::string::npos || start == std::string::npos)
                return ::testing::AssertionFailure() << name << " links to no attachment";
            const std::string part = folder + text.substr(start, end + 4 - start);
            if (!fs::exists(part) || fs::file_size(part) != bytes)
                return ::testing::AssertionFailure() << name << " links to " << part << ", not whole";
        } else if (mode == "pages" && fs::file_size(e.path()) != bytes) {
            return ::testing::AssertionFailure() << name << " is cut: " << fs::file_size(e.path());
        } else if (mode == "copies" && !text.ends_with("</p>")) {
            return ::testing::AssertionFailure() << name << " is cut";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

// A writer killed outright at each step it takes on the disk (a file made,
// written, synced, renamed, a name claimed, a file removed): pages with
// their attachments, sent copies and the address book, on a local disk and
// on FAT. Once the leftovers are swept, as every next process sweeps a
// folder before its first new file there, no hidden file is left but that
// of a writer still at work (stopped halfway), no file stands empty or cut
// under a name, and the book holds what it held, and at most the address
// being added.
TEST(KilledWriters, AtEveryStepTheNextRunFindsOnlyWholeFiles) {
    testsupport::TTempDir dir("pwx-killed");
    const testsupport::TFatDisk fat(dir / "fat");
    ASSERT_TRUE(fat.Mounted()) << fat.Why();
    constexpr size_t kBytes = 100000;
    const std::string key = "book key";
    for (const std::string& home : {dir / "disk/", fat.Folder()}) {
        SCOPED_TRACE(home);
        const std::string box = home + "rcvd/box";
        fs::create_directories(box);
        fs::create_directories(home + "sent");
        const pid_t working = halfWriting(box + "/Other_1.htm");
        ASSERT_GT(working, 0);
        const std::set<std::string> inBox = hiddenIn(box);
        ASSERT_EQ(inBox.size(), 1u);
        helpers::homedir = home;
        ASSERT_TRUE(composer::AddToAddressBook("first@x.test", key));
        const struct {
            std::string mode, folder, given;  // given: the folder StoreOne is given
            std::set<std::string> hidden;
        } writers[] = {
            {"pages", box, home, inBox},
            {"copies", home + "sent", home + "sent/", {}},
            {"book", home, home, {}},
        };
        for (const auto& w : writers) {
            for (int step = 1;; ++step) {
                SCOPED_TRACE(w.mode + ", killed at step " + std::to_string(step));
                const std::string mark = "K" + std::to_string(step);
                const std::vector<std::string> before = composer::AddressBookLines(composer::LoadAddressBook(key));
                const testsupport::StepRun killed = testsupport::RunKilledAtStep(
                    [&] {
                        std::string why;
                        return storedtest::StoreOne(w.mode, w.given, mark, kBytes, why).empty() ? 1 : 0;
                    },
                    step);
                ASSERT_TRUE(killed.why.empty()) << killed.why;
                rtl::SweepLeftovers(w.folder + "/next");
                EXPECT_EQ(hiddenIn(w.folder), w.hidden);
                EXPECT_TRUE(allWhole(w.mode, w.folder, kBytes));
                std::vector<std::string> now = composer::AddressBookLines(composer::LoadAddressBook(key));
                if (w.mode == "book" && now.size() == before.size() + 1 && now.back() == mark + "@x.test")
                    now.pop_back();
                EXPECT_EQ(now, before);
                if (killed.killed) {
                    // The next killed run starts as this one did, so takes as many steps.
                    if (w.mode != "book")
                        for (const auto& e : fs::directory_iterator(w.folder))
                            if (e.is_regular_file() && !e.path().filename().string().starts_with("."))
                                fs::remove(e.path());
                    continue;
                }
                // It ran to its end, having stored: each of its steps was tried.
                EXPECT_TRUE(WIFEXITED(killed.status) && WEXITSTATUS(killed.status) == 0) << killed.status;
                break;
            }
        }
        ::kill(working, SIGKILL);
        ::waitpid(working, nullptr, 0);
        helpers::homedir.clear();
    }
}

// A program folder shared by a group (setgid, the book daemon:daemon 0660,
// its owner of the group): a member's add killed at each step it takes
// never leaves the book cut. It holds what it held, and at most the
// address being added; its group and mode are kept, so the owner adds
// again afterwards. Both are real users.
TEST(KilledWriters, AGroupMembersAddNeverCutsTheSharedBook) {
    if (::geteuid() != 0) GTEST_SKIP() << "other users take root";
    constexpr uid_t kDaemon = 1, kNobody = 65534;
    constexpr gid_t kDaemons = 1;
    testsupport::TTempDir dir("pwx-shared");
    const std::string home = dir / "home/", key = "book key";
    fs::create_directories(home);
    helpers::homedir = home;
    ASSERT_TRUE(composer::SaveAddressBook("first@x.test\r\nsecond@x.test", key));
    for (const auto& e : fs::directory_iterator(home)) {
        ASSERT_EQ(::chown(e.path().c_str(), kDaemon, kDaemons), 0);
        ASSERT_EQ(::chmod(e.path().c_str(), 0660), 0);  // the book, the folder's lock
    }
    ASSERT_EQ(::chown(home.c_str(), kDaemon, kDaemons), 0);
    ASSERT_EQ(::chmod(home.c_str(), 02770), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    // Adds Mark as the user Uid, with the groups a login gives them, or
    // nobody in the group; 0 when added.
    const auto addAs = [&](uid_t uid, const std::string& mark) {
        return [=] {
            const gid_t groups[] = {kDaemons};
            if (::setgroups(1, groups) != 0 || ::setgid(uid == kDaemon ? kDaemons : 65534) != 0 || ::setuid(uid) != 0)
                return 3;
            std::string why;
            return storedtest::StoreOne("book", home, mark, 0, why).empty() ? 1 : 0;
        };
    };
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        const std::string mark = "K" + std::to_string(step);
        const std::vector<std::string> before = composer::AddressBookLines(composer::LoadAddressBook(key));
        const testsupport::StepRun killed = testsupport::RunKilledAtStep(addAs(kNobody, mark), step);
        ASSERT_TRUE(killed.why.empty()) << killed.why;
        std::vector<std::string> now = composer::AddressBookLines(composer::LoadAddressBook(key));
        if (now.size() == before.size() + 1 && now.back() == mark + "@x.test") now.pop_back();
        EXPECT_EQ(now, before);
        struct stat st {};
        ASSERT_EQ(::stat(composer::AddressBookPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, kDaemons);
        EXPECT_EQ(st.st_mode & 0777, 0660u);
        if (killed.killed) continue;
        // It ran to its end, having added: each of its steps was tried.
        EXPECT_TRUE(WIFEXITED(killed.status) && WEXITSTATUS(killed.status) == 0) << killed.status;
        break;
    }
    const testsupport::StepRun owner = testsupport::RunKilledAtStep(addAs(kDaemon, "owner"), 0);
    ASSERT_TRUE(WIFEXITED(owner.status) && WEXITSTATUS(owner.status) == 0) << owner.status;
    const std::vector<std::string> lines = composer::AddressBookLines(composer::LoadAddressBook(key));
    EXPECT_EQ(lines.back(), "owner@x.test");
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              (std::vector<std::string>{"first@x.test", "second@x.test"}));
    helpers::homedir.clear();
}
