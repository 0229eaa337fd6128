#pragma once
// Waits on a helper process (a peer, an oracle, the program itself) that are
// right whether or not the code under test has pumped the event loop since
// the process started. A pumped loop may already have read the process's
// output into QProcess's buffer and seen it end; QProcess's own waitFor...
// calls then answer false at once (nothing more to wait for), which a test
// must not read as "it did not end" or "it printed nothing".
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <algorithm>
#include <string>

namespace testsupport {

// How long a harness waits for a peer, an oracle or the program to start,
// answer or end before it calls the thing stuck: far beyond any healthy run,
// on a machine however busy. A wait that ends sooner ends because the thing
// happened or the process ended.
constexpr int kPatienceMs = 300000;

// How a process ended. Ended is false when it did not start or was still
// running when the time was up.
struct ProcessEnd {
    bool ended = false;
    bool crashed = false;
    int code = -1;
    // Ended on its own with exit code 0.
    bool ok() const { return ended && !crashed && code == 0; }
};

// Waits up to Ms for P to be over and tells how it ended.
inline ProcessEnd WaitForEnd(QProcess& p, int ms = kPatienceMs) {
    const QDeadlineTimer deadline(ms);
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired())
        p.waitForFinished(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    ProcessEnd e;
    if (p.state() != QProcess::NotRunning || p.error() == QProcess::FailedToStart) return e;
    e.ended = true;
    e.crashed = p.exitStatus() == QProcess::CrashExit;
    e.code = p.exitCode();
    return e;
}

// For gtest: P ended on its own with exit code 0 within Ms; the failure
// message tells how it ended otherwise, with what it wrote to standard error.
inline ::testing::AssertionResult EndsCleanly(QProcess& p, int ms = kPatienceMs) {
    const ProcessEnd e = WaitForEnd(p, ms);
    if (e.ok()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    if (!e.ended)
        failure << (p.error() == QProcess::FailedToStart ? "did not start" : "still running after " + std::to_string(ms) + " ms");
    else if (e.crashed)
        failure << "crashed";
    else
        failure << "exit code " << e.code;
    return failure << "; " << p.program().toStdString() << " wrote: " << p.readAllStandardError().toStdString();
}

// Ends P for good: kills it unless it is over already, and reaps it.
inline void Stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.kill();
    WaitForEnd(p, 30000);
}

// The next whole line P writes on its read channel, with its end of line;
// empty when none came within Ms (or the process ended, or closed the
// channel, without one). A line the loop already buffered counts.
inline QByteArray WaitForLine(QProcess& p, int ms = kPatienceMs) {
    const QDeadlineTimer deadline(ms);
    while (!p.canReadLine()) {
        if (p.state() == QProcess::NotRunning || deadline.hasExpired()) return {};
        // False with the process still running and nothing new: the channel
        // is closed or the time is up; the loop's checks tell which.
        if (!p.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))) &&
            p.state() != QProcess::NotRunning && !p.canReadLine() && !deadline.hasExpired())
            return {};
    }
    return p.readLine();
}

// Why WaitForLine gave no line: the process did not start, ended (how), or
// is still running after Ms without one; with what it wrote to standard
// error. For a test's failure message.
inline std::string NoLineReason(QProcess& p, int ms = kPatienceMs) {
    std::string why;
    if (p.error() == QProcess::FailedToStart)
        why = "did not start";
    else if (p.state() != QProcess::NotRunning)
        why = "wrote no line within " + (ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s") +
              " and is still running";
    else if (p.exitStatus() == QProcess::CrashExit)
        why = "crashed before it wrote a line";
    else
        why = "ended with exit code " + std::to_string(p.exitCode()) + " before it wrote a line";
    return p.program().toStdString() + " " + why + "; it wrote: " + p.readAllStandardError().toStdString();
}

}  // namespace testsupport
