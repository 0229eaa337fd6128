// Processes storing files in one program folder at once (the window and
// an unattended pull, or a second window): every message keeps its own page,
// every sent copy its own text, every address its place in the book; on a
// local disk and on FAT, whose rename cannot refuse to replace and which
// has no hard links. A writer killed at any point leaves nothing hidden
// behind once the next one has written in the folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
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
#include "tests/support/fat_disk.h"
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

// The hidden names in Folder: the program's new files while they are written.
std::set<std::string> hiddenIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".")) names.insert(e.path().filename().string());
    return names;
}

// The changes to a folder, as they come.
class TWatch {
public:
    explicit TWatch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, folder.c_str(),
                                IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE);
    }
    ~TWatch() { ::close(fd_); }
    bool Ok() const { return fd_ >= 0; }
    // Waits for N changes while Running says the writer runs; how many came.
    int WaitFor(int n, const std::function<bool()>& running) {
        int seen = 0;
        const QDeadlineTimer deadline(180000);
        while (seen < n && !deadline.hasExpired()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) seen += drain();
            else if (!running()) break;
        }
        return seen;
    }
    int Drain() { return drain(); }

private:
    int drain() {
        int events = 0;
        alignas(inotify_event) char buf[65536];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
            for (char* at = buf; at < buf + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                ++events;
        return events;
    }
    int fd_;
};

// A driver rendering Count messages of one sender with an attachment of
// Bytes into Home's received folder, told to go.
void startPages(QProcess& d, const std::string& home, const std::string& tag, int count, size_t bytes) {
    d.start(STORED_DRIVER, {"pages", QString::fromStdString(home), QString::fromStdString(tag),
                            QString::number(count), QString::number(bytes)});
    ASSERT_TRUE(d.waitForStarted());
    d.write("go\n");
    ASSERT_TRUE(d.waitForBytesWritten());
    d.closeWriteChannel();
}

}  // namespace

// A process rendering pages killed outright at each change it makes to the
// received folder (its page's or its attachment's new file made, written,
// closed, given its name): once the next process has written a page there,
// no hidden file is left but that of a writer still at work, and every
// file with a name is whole.
TEST(KilledWriters, NothingHiddenIsLeftAfterTheNextRun) {
    testsupport::TTempDir home("pwx-killed");
    const std::string box = home / "rcvd/box";
    fs::create_directories(box);
    TWatch watch(box);
    ASSERT_TRUE(watch.Ok());
    constexpr size_t kBytes = 1 << 20;
    int points = 0;
    {
        QProcess whole;
        startPages(whole, home.Folder(), "W", 1, kBytes);
        ASSERT_TRUE(testsupport::EndsCleanly(whole));
        points = watch.Drain();
        ASSERT_GE(points, 8) << "two files, each made, written, closed and renamed";
    }
    // A writer at work on a page of its own: stopped halfway.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t live = ::fork();
    if (live == 0) {
        rtl::TFileReplacement r;
        rtl::TFileFailure why;
        if (!r.Begin(box + "/Other_1.htm", 0600, why) || !rtl::WriteAll(r.Handle(), "half a page", why)) ::_exit(3);
        if (::write(ready[1], "y", 1) != 1) ::_exit(4);
        for (;;) ::pause();
    }
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    const std::set<std::string> working = hiddenIn(box);
    ASSERT_EQ(working.size(), 1u);
    watch.Drain();
    for (int k = 1; k <= points; ++k) {
        SCOPED_TRACE("killed at change " + std::to_string(k));
        QProcess killed;
        startPages(killed, home.Folder(), "K" + std::to_string(k), 2, kBytes);
        watch.WaitFor(k, [&] {
            killed.waitForFinished(0);
            return killed.state() == QProcess::Running;
        });
        ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
        testsupport::WaitForEnd(killed);
        QProcess next;
        startPages(next, home.Folder(), "N" + std::to_string(k), 1, 100);
        ASSERT_TRUE(testsupport::EndsCleanly(next));
        watch.Drain();
        EXPECT_EQ(hiddenIn(box), working);
        for (const auto& e : fs::directory_iterator(box)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(".")) continue;
            const std::string bytes = rendertest::readFile(e.path().string());
            if (name.starts_with("data_")) {
                EXPECT_TRUE(bytes.size() == kBytes || bytes.size() == 100) << name << ": " << bytes.size();
            } else {
                // A page ends with its attachment's link, to a file that is there.
                const size_t link = bytes.rfind("/data_");
                ASSERT_NE(link, std::string::npos) << name;
                EXPECT_TRUE(fs::exists(box + bytes.substr(link, bytes.find(".bin", link) + 4 - link))) << name;
            }
        }
    }
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
}
