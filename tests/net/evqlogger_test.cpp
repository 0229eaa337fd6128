/*
 * Exercises TEvqLogger writing stamped or plain lines to a file, and a TWSocket that reports
 * through a logger's event handler. The file tests point the logger at a path in a temporary
 * folder, switch on file output, log a few messages, close the file and read its bytes back. The
 * socket test collects the handler's messages in a vector and then deletes the logger while the
 * socket still refers to it. Each file is read only after CloseLogFile, so everything written is
 * on disk.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "net/evqlogger.h"
#include "net/twsocket.h"
#include "tests/support/temp_dir.h"

using namespace net;

namespace {
// Binary mode keeps the "\r\n" line ends as written, so they compare byte for byte; a file that
// cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Logger, AppendsStampedLinesToAnExistingFile) {
    const testsupport::TTempDir dir("pwx-log");
    const std::string path = dir / "log";
    {
        std::ofstream f(path, std::ios::binary);
        f << "old\r\n";
    }
    TEvqLogger log;
    log.SetLogFileName(path);
    // loAddStamp puts a time of day before each message, matched below as two-digit hours, minutes
    // and seconds plus three-digit milliseconds, each separated by ':'.
    log.SetLogOptions(loDestFile | loAddStamp | loWsockInfo);
    log.DoDebugLog(nullptr, loWsockInfo, "first");
    log.DoDebugLog(nullptr, loWsockInfo, "second");
    log.CloseLogFile();
    const std::string text = slurp(path);
    // regex_match must cover the whole text, so any extra or missing line fails the check.
    EXPECT_TRUE(std::regex_match(text, std::regex("old\r\n\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d first\r\n"
                                                  "\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d second\r\n")))
        << text;
}

TEST(Logger, OverwriteEmptiesTheFileAtEachOpening) {
    const testsupport::TTempDir dir("pwx-log");
    const std::string path = dir / "log";
    std::ofstream(path, std::ios::binary).close();
    TEvqLogger log;
    log.SetLogFileOption(lfoOverwrite);
    log.SetLogFileName(path);
    log.SetLogOptions(loDestFile);
    log.DoDebugLog(nullptr, loWsockInfo, "a");
    log.DoDebugLog(nullptr, loWsockInfo, "b");
    log.CloseLogFile();
    EXPECT_EQ(slurp(path), "a\r\nb\r\n");
    // After CloseLogFile the next message opens the file again; with lfoOverwrite that opening
    // empties it, so only "c" is left.
    log.DoDebugLog(nullptr, loWsockInfo, "c");
    log.CloseLogFile();
    EXPECT_EQ(slurp(path), "c\r\n");
}

TEST(Logger, FileDestinationWithoutANameFails) {
    TEvqLogger log;
    log.SetLogOptions(loDestFile);
    try {
        // With the file destination chosen and no name set, the first message raises
        // ELoggerException instead of being dropped.
        log.DoDebugLog(nullptr, loWsockInfo, "x");
        FAIL() << "no exception";
    } catch (const ELoggerException& e) {
        EXPECT_EQ(e.Message, "File name empty");
    }
}

TEST(Logger, SocketLogsOnlyWhatTheLoggerAsksFor) {
    std::vector<std::string> lines;
    // Made with new because deleting it halfway through the test is what is checked.
    auto* log = new TEvqLogger;
    log->SetLogOptions(loDestEvent | loWsockInfo);
    log->SetOnEvqLogEvent([&](rtl::TObject*, TLogOption, const std::string& m) { lines.push_back(m); });
    TWSocket s;
    s.SetEvqLogger(log);
    EXPECT_TRUE(s.CheckLogOptions(loWsockInfo));
    EXPECT_FALSE(s.CheckLogOptions(loWsockDump));
    // Shutdown logs a single line under loWsockInfo that names the method.
    s.Shutdown(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("TCustomWSocket.Shutdown"), std::string::npos);
    delete log;  // the socket hears of it and stops logging
    EXPECT_EQ(s.EvqLogger(), nullptr);
    EXPECT_FALSE(s.CheckLogOptions(loWsockInfo));
}
