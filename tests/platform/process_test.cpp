// A program run for its answer: its output, its status, its time bound.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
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

// One that never answers is ended with what it started: a shell script's
// command still running would keep its output open, and run on, after the
// caller gave up on it.
TEST(RunForOutput, PastItsTimeEndsWhatTheProgramStarted) {
    std::string output;
    int error = 0;
    // Given up on before it said which its child is (a busy machine): again, with longer.
    for (const int64_t ms : {500, 4000, 30000, 120000}) {
        EXPECT_EQ(win::RunForOutput({"sh", "-c", "sleep 300 & echo $!; wait"}, output, error, ms), -1);
        EXPECT_EQ(error, ETIMEDOUT);
        if (!output.empty()) break;
    }
    ASSERT_FALSE(output.empty());
    const int child = std::stoi(output);
    // Gone, or a zombie nobody here reaps; the kill is sent, its delivery waited for.
    const auto ended = [&] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z" || state == "X";
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!ended() && std::chrono::steady_clock::now() < giveUp) ::usleep(10000);
    EXPECT_TRUE(ended()) << "the program's own child " << child << " runs on";
    if (!ended()) ::kill(child, SIGKILL);
}
