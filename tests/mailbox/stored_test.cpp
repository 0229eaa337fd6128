// Two processes storing files in one program folder at once (the window and
// an unattended pull, or a second window): every message keeps its own page,
// every sent copy its own text, every address its place in the book.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "composer/addrbook.h"
#include "helpers/kwutil.h"
#include "tests/mailbox/render_input.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Marks and the paths the drivers reported for them.
using Reported = std::map<std::string, std::string>;

// Runs two drivers with Args (each with its own tag before the rest),
// started together; what they reported, or a failure naming what went wrong.
::testing::AssertionResult runTwo(const std::string& mode, const std::vector<std::string>& before,
                                  const std::vector<std::string>& after, Reported& reported) {
    QProcess drivers[2];
    for (int i = 0; i < 2; ++i) {
        QStringList args{QString::fromStdString(mode)};
        for (const std::string& a : before) args << QString::fromStdString(a);
        args << QString(i == 0 ? "A" : "B");
        for (const std::string& a : after) args << QString::fromStdString(a);
        drivers[i].start(STORED_DRIVER, args);
        if (!drivers[i].waitForStarted()) return ::testing::AssertionFailure() << "driver did not start";
    }
    // Both are told to go before either is waited for: a QProcess sends
    // what it was given only while it is being waited on.
    for (QProcess& d : drivers) d.write("go\n");
    for (QProcess& d : drivers)
        if (!d.waitForBytesWritten()) return ::testing::AssertionFailure() << "driver took no start";
    for (QProcess& d : drivers) d.closeWriteChannel();
    for (QProcess& d : drivers) {
        if (auto ended = testsupport::EndsCleanly(d, 300000); !ended) {
            for (QProcess& other : drivers) testsupport::Stop(other);
            return ended;
        }
        for (const QString& line : QString::fromUtf8(d.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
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
        for (const auto& [other, p] : reported)
            if (other != mark) EXPECT_EQ(text.find(before + other + after), std::string::npos) << other << " in " << path;
    }
    EXPECT_EQ(filesIn(folder, prefix), paths);
}

}  // namespace

TEST(TwoProcesses, PagesOfOneSenderEachKeepTheirMessage) {
    testsupport::TTempDir home("pwx-stored");
    Reported reported;
    // Small messages: many names taken in a short time, so that the two
    // meet at one name often.
    ASSERT_TRUE(runTwo("pages", {home.Path() + "/"}, {"300", "300"}, reported));
    expectEachOwnFile(reported, 600, home / "rcvd/box", "SameSender", "BODY OF ", "");
    // Each page's attachment, named like all the others, holds its own bytes.
    for (const auto& [mark, page] : reported) {
        const std::string text = rendertest::readFile(page);
        const size_t end = text.find(".bin\"");
        const size_t start = text.rfind("/data_", end);
        ASSERT_TRUE(end != std::string::npos && start != std::string::npos) << page;
        const std::string part = rendertest::readFile(home / "rcvd/box" + text.substr(start, end + 4 - start));
        EXPECT_TRUE(part.starts_with(mark)) << mark << ": " << text.substr(start, end + 4 - start);
    }
}

TEST(TwoProcesses, SentCopiesOfOneMinuteAndSubjectEachKeepTheirText) {
    testsupport::TTempDir home("pwx-stored");
    const std::string folder = home.Path() + "/";
    Reported reported;
    ASSERT_TRUE(runTwo("copies", {folder}, {"200"}, reported));
    expectEachOwnFile(reported, 400, home.Path(), "20240131_09-05_", "BODY OF ", "</p>");
}

TEST(TwoProcesses, AddressBookKeepsEveryAddress) {
    testsupport::TTempDir home("pwx-stored");
    helpers::homedir = home.Path() + "/";
    Reported reported;
    ASSERT_TRUE(runTwo("book", {helpers::homedir}, {"100"}, reported));
    std::set<std::string> want;
    for (const auto& [mark, path] : reported) want.insert(mark + "@x.test");
    EXPECT_EQ(want.size(), 200u);
    const std::vector<std::string> lines = composer::AddressBookLines(composer::LoadAddressBook("book key"));
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), want);
    EXPECT_EQ(lines.size(), want.size());
}
