// The tests' own waits on helper processes, when the code under test has
// pumped the loop that saw the process write and end.
#include <gtest/gtest.h>

#include <QProcess>

#include "platform/win/pump.h"
#include "tests/support/process.h"

namespace {

// Starts a shell that prints two lines and exits with 3, and pumps the loop
// until QProcess has seen the end, as a synchronous call under test does.
void RunWhilePumped(QProcess& p) {
    p.start("/bin/sh", {"-c", "printf 'first\\nsecond\\n'; exit 3"});
    ASSERT_TRUE(win::PumpUntil([&] { return p.state() == QProcess::NotRunning; }, 60000));
}

}  // namespace

TEST(ProcessWait, AnEndTheLoopAlreadySawStillCounts) {
    QProcess p;
    RunWhilePumped(p);
    EXPECT_FALSE(p.waitForFinished(1000));  // why QProcess's own wait is not enough
    const testsupport::ProcessEnd end = testsupport::WaitForEnd(p);
    EXPECT_TRUE(end.ended);
    EXPECT_FALSE(end.crashed);
    EXPECT_EQ(end.code, 3);
    EXPECT_FALSE(testsupport::EndsCleanly(p));
}

TEST(ProcessWait, LinesTheLoopAlreadyBufferedAreRead) {
    QProcess p;
    RunWhilePumped(p);
    EXPECT_EQ(testsupport::WaitForLine(p), "first\n");
    EXPECT_EQ(testsupport::WaitForLine(p), "second\n");
    EXPECT_EQ(testsupport::WaitForLine(p), "");
}

TEST(ProcessWait, WaitsForALineThatComesInPieces) {
    QProcess p;
    p.start("/bin/sh", {"-c", "printf 'pa'; read x; printf 'rt\\n'"});
    // The half line must not be taken for a line; the rest comes once asked.
    ASSERT_TRUE(win::PumpUntil([&] { return p.bytesAvailable() > 0; }, 60000));
    EXPECT_FALSE(p.canReadLine());
    p.write("go\n");
    EXPECT_EQ(testsupport::WaitForLine(p), "part\n");
    EXPECT_TRUE(testsupport::EndsCleanly(p));
}

TEST(ProcessWait, AProgramThatCannotStartHasNotEnded) {
    QProcess p;
    p.start("/nonexistent/program", {});
    EXPECT_FALSE(testsupport::WaitForEnd(p).ended);
    EXPECT_EQ(testsupport::WaitForLine(p), "");
}
