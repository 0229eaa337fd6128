// A program run for its answer: its output, its status, its time bound.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/win/process.h"

TEST(RunForOutput, GivesTheOutputAndStatusWithinItsTime) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int64_t timeoutMs;
        size_t maxBytes;
        int status, error;
        std::string output;
    } cases[] = {
        {"output and status", {"sh", "-c", "printf 'a\\nb'; echo err >&2; exit 3"}, 60000, 1 << 20, 3, 0, "a\nb"},
        {"no input", {"sh", "-c", "cat; echo end"}, 60000, 1 << 20, 0, 0, "end\n"},
        {"cut, the rest drained", {"sh", "-c", "head -c 100000 /dev/zero | tr '\\0' x"}, 60000, 10, 0, 0,
         "xxxxxxxxxx"},
        {"not installed", {"pwx-no-such-program"}, 60000, 1 << 20, -1, ENOENT, ""},
        {"past its time", {"sleep", "30"}, 200, 1 << 20, -1, ETIMEDOUT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output = "stale";
        int error = -5;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(win::RunForOutput(c.argv, output, error, c.timeoutMs, c.maxBytes), c.status);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(output, c.output);
    }
}

// A child it leaves running with the output open is not waited for.
TEST(RunForOutput, EndsWithTheProgramNotWithWhatItLeftRunning) {
    std::string output;
    int error = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(win::RunForOutput({"sh", "-c", "sleep 30 & echo $!; exit 4"}, output, error, 60000), 4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_FALSE(output.empty());
    ::kill(std::stoi(output), SIGKILL);
}
