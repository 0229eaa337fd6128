#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "mail/ftpcli.h"
#include "mail/pop3prot.h"
#include "mail/smtpprot.h"
#include "tests/support/loopback.h"

// The line engine's limits beside its silence time-out: a server that
// trickles a byte now and then, or sends continuation lines without end,
// is given up with a reason of its own; a slow server that keeps sending
// its answer is not. The limits are scaled down (a time-out of 1 second, 20
// bytes a second) so that the tests take seconds: the trickle stands to
// that rate as one byte every 2 seconds to the default of 2 bytes a second.
using namespace mail;
using testsupport::LoopbackPeer;

namespace {

std::string readLine(int fd) {
    std::string line;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
        if (c == '\n') return line;
        if (c != '\r') line += c;
    }
    return "<closed>";
}

// Sends Text a byte at a time, PauseMs apart, for at most LimitMs; false
// once the client has gone.
bool trickle(int fd, const std::string& text, int pauseMs, int limitMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (char c : text) {
        if (std::chrono::steady_clock::now() > end) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return false;
    }
    return true;
}

// A POP3 client of the peer on Port, with a time-out of one second.
void aim(TSyncPop3Cli& pop, const std::string& port) {
    pop.Host = "127.0.0.1";
    pop.Port = port;
    pop.UserName = "u";
    pop.PassWord = "p";
    pop.Timeout = 1;
}

void scale(TLineProtoClient& c) {
    c.AnswerLimits.MinBytesPerSec = 20;
    c.AnswerLimits.SlackBytes = 20;
    c.AnswerLimits.SessionMinBytesPerSec = c.AnswerLimits.SessionMinBytesPerSec > 0 ? 20 : 0;
}

// A POP3 server that logs the client in and answers RETR 1 by Answer.
LoopbackPeer pop3Peer(std::function<void(int)> answer) {
    return LoopbackPeer([answer](int fd) {
        testsupport::sendAll(fd, "+OK ready\r\n");
        for (const char* reply : {"+OK\r\n", "+OK in\r\n"}) {
            readLine(fd);
            testsupport::sendAll(fd, reply);
        }
        if (readLine(fd) == "RETR 1") answer(fd);
        readLine(fd);  // until the client goes
    });
}

}  // namespace

TEST(AnswerLimits, Pop3TrickleIsGivenUpAnHonestSlowServerIsNot) {
    const std::string line(98, 'x');
    const std::string honest = "Subject: slow\r\n\r\n" + line + "\r\n" + line + "\r\n.\r\n";
    const int64_t size = static_cast<int64_t>(honest.size());
    struct Case {
        const char* name;
        std::function<void(int)> answer;
        int64_t listed;  // the size LIST gave (0: none)
        bool ok;
        std::string why;
        int status = POP3_TIMEOUT;
    };
    const Case cases[] = {
        // "+OK", "Subject: ", then a byte now and then, never a line end:
        // below the average rate.
        {"trickle",
         [](int fd) {
             testsupport::sendAll(fd, "+OK\r\nSubject: ");
             trickle(fd, std::string(1000, 'z'), 200, 15000);
         },
         0, false, "426 Too slow: "},
        // A byte every 10 ms, in lines of 100 bytes: slow but always sending,
        // longer than a reply without a size may take.
        {"honest, size listed", [honest](int fd) { testsupport::sendAll(fd, "+OK\r\n"), trickle(fd, honest, 10); },
         size, true, ""},
        {"honest, size in the +OK line",
         [honest, size](int fd) {
             testsupport::sendAll(fd, "+OK " + std::to_string(size) + " octets\r\n");
             trickle(fd, honest, 10);
         },
         0, true, ""},
        // Going on far beyond the size LIST gave: it is
        // no answer to this command, and ends the session as soon as it is
        // longer than its message could be.
        {"endless",
         [line](int fd) {
             testsupport::sendAll(fd, "+OK\r\nSubject: long\r\n\r\n");
             for (int i = 0; i < 15; ++i) testsupport::sendAll(fd, line + "\r\n");
         },
         100, false, "-ERR The answers are out of step with the commands: the answer to RETR 1 is too long",
         LINE_PROTOCOL_ERROR},

    };
    for (const Case& c : cases) {
        auto peer = pop3Peer(c.answer);
        TSyncPop3Cli pop;
        aim(pop, peer.portText());
        scale(pop);
        std::string subject;
        pop.OnHeaderEnd = [&](rtl::TObject*) { subject = pop.HdrSubject(); };
        ASSERT_TRUE(pop.ConnectSync() && pop.UserSync() && pop.PassSync()) << c.name;
        pop.MsgNum = 1;
        pop.ExpectedSize = c.listed;
        EXPECT_EQ(pop.RetrSync(), c.ok) << c.name << ": " << pop.ErrorMessage();
        if (c.ok) {
            EXPECT_EQ(subject, "slow") << c.name;
            continue;
        }
        EXPECT_EQ(pop.ErrorMessage().rfind(c.why, 0), 0u) << c.name << ": " << pop.ErrorMessage();
        EXPECT_EQ(pop.StatusCode(), c.status) << c.name;
        EXPECT_FALSE(pop.Connected());
    }
}

// A server that keeps every answer within its own limits, each after a
// pause just inside the silence time-out, would still hold a pull of many
// messages for hours: the connection as a whole must average the floor
// (here the default, 1 KB a second) once a time-out has passed. The answers
// stop within a few of them, with the reason; without the floor all twenty
// would be read, one every 500 ms.
TEST(AnswerLimits, Pop3ConnectionBelowItsFloorIsGivenUpHoweverEachAnswerIsPaced) {
    const std::string answer = "+OK\r\nSubject: paced\r\n\r\nbody\r\n.\r\n";
    LoopbackPeer peer([&](int fd) {
        testsupport::sendAll(fd, "+OK ready\r\n");
        for (const char* reply : {"+OK\r\n", "+OK in\r\n"}) {
            readLine(fd);
            testsupport::sendAll(fd, reply);
        }
        for (int n = 0; n < 20; ++n) {
            if (readLine(fd) == "<closed>") return;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (!testsupport::sendAll(fd, answer)) return;
        }
        readLine(fd);
    });
    TSyncPop3Cli pop;
    aim(pop, peer.portText());
    ASSERT_TRUE(pop.ConnectSync() && pop.UserSync() && pop.PassSync());
    int read = 0;
    for (int n = 1; n <= 20; ++n) {
        pop.MsgNum = n;
        pop.MsgLines = 0;
        pop.ExpectedSize = static_cast<int64_t>(answer.size());
        if (!pop.TopSync()) break;
        ++read;
    }
    EXPECT_LE(read, 4);
    EXPECT_EQ(pop.ErrorMessage().rfind("426 Too slow: ", 0), 0u) << pop.ErrorMessage();
    EXPECT_NE(pop.ErrorMessage().find("bytes a second on average are needed"), std::string::npos)
        << pop.ErrorMessage();
    EXPECT_FALSE(pop.Connected());
}

// FTP on the same engine: a blocking call whose reply goes on in "150-"
// continuation lines ends, whether the lines come fast (the cap on lines)
// or steadily (the answer's deadline).
TEST(AnswerLimits, FtpEndlessContinuationLinesEndTheCall) {
    struct Case {
        const char* name;
        int pauseMs;  // between lines
        std::string why;
    };
    const Case cases[] = {
        {"fast", 0, "More than 10000 lines in one answer"},
        {"steady", 50, "426 Too slow: the answer did not end within"},
    };
    for (const Case& c : cases) {
        LoopbackPeer peer([&c](int fd) {
            testsupport::sendAll(fd, "220 ready\r\n");
            readLine(fd);  // PWD
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < end) {
                if (::send(fd, "150-still working\r\n", 19, MSG_NOSIGNAL) != 19) return;
                if (c.pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
            }
        });
        TFtpClient ftp;
        ftp.HostName = "127.0.0.1";
        ftp.Port = peer.portText();
        ftp.Timeout = 1;
        scale(ftp);
        ASSERT_TRUE(ftp.Open()) << c.name << ": " << ftp.ErrorMessage();
        EXPECT_FALSE(ftp.Pwd()) << c.name;
        EXPECT_NE(ftp.ErrorMessage().find(c.why), std::string::npos) << c.name << ": " << ftp.ErrorMessage();
        EXPECT_FALSE(ftp.Connected()) << c.name;
    }
}

// A multi-line reply that never ends, its continuation lines coming at a
// steady pace well above the bytes-a-second floor and within the silence
// time-out, ends the call within a few time-outs (the defaults, not scaled:
// otherwise the byte deadline of such a reply would be minutes), over FTP
// ("150-" lines after PWD) and SMTP ("250-" lines after EHLO).
TEST(AnswerLimits, AMultiLineReplyThatNeverEndsEndsWithinAFewTimeOuts) {
    struct Case {
        const char* name;
        const char* greeting;
        const char* line;
        std::function<bool(int port, std::string& error, bool& connected)> call;
    };
    const Case cases[] = {
        {"FTP", "220 ready\r\n", "150-still working\r\n",
         [](int port, std::string& error, bool& connected) {
             TFtpClient ftp;
             ftp.HostName = "127.0.0.1";
             ftp.Port = std::to_string(port);
             ftp.Timeout = 1;
             if (!ftp.Open()) {
                 error = "open: " + ftp.ErrorMessage();
                 return true;
             }
             const bool ok = ftp.Pwd();
             error = ftp.ErrorMessage();
             connected = ftp.Connected();
             return ok;
         }},
        {"SMTP", "220 mx.test ESMTP\r\n", "250-SIZE 1000\r\n",
         [](int port, std::string& error, bool& connected) {
             TSyncSmtpCli smtp;
             smtp.Host = "127.0.0.1";
             smtp.Port = std::to_string(port);
             smtp.SignOn = "client.test";
             smtp.Timeout = 1;
             if (!smtp.ConnectSync()) {
                 error = "connect: " + smtp.ErrorMessage();
                 return true;
             }
             const bool ok = smtp.EhloSync();
             error = smtp.ErrorMessage();
             connected = smtp.Connected();
             return ok;
         }},
    };
    for (const Case& c : cases) {
        LoopbackPeer peer([&c](int fd) {
            testsupport::sendAll(fd, c.greeting);
            readLine(fd);  // the command
            // Ends by itself after a minute, the time-out then ending the call.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < end) {
                const std::string line = c.line;
                if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        std::string error;
        bool connected = true;
        EXPECT_FALSE(c.call(std::stoi(peer.portText()), error, connected)) << c.name;
        EXPECT_NE(error.find("426 Too slow: the reply did not end within 4 seconds"), std::string::npos)
            << c.name << ": " << error;
        EXPECT_FALSE(connected) << c.name;
    }
}
