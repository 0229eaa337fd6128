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

TEST(ProcessWait, AMissingLineSaysWhy) {
    struct Case {
        const char* program;
        QStringList args;
        int ms;
        const char* says;
    } cases[] = {
        {"/nonexistent/program", {}, 1000, "did not start"},
        {"/bin/sh", {"-c", "echo boom >&2; exit 3"}, 60000, "ended with exit code 3 before it wrote a line; it wrote: boom"},
        {"/bin/sh", {"-c", "kill -KILL $$"}, 60000, "crashed before it wrote a line"},
        {"/bin/sh", {"-c", "printf 'half'; exec sleep 60"}, 200, "wrote no line within 200 ms and is still running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        QProcess p;
        p.start(c.program, c.args);
        EXPECT_EQ(testsupport::WaitForLine(p, c.ms), "");
        const std::string why = testsupport::NoLineReason(p, c.ms);
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        testsupport::Stop(p);
    }
}
