#pragma once
// The scripted hostile POP3 server (tests/servers/pop3_hostile.py): one port
// per way of misbehaving, for as long as this object lives.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/process.h"

class HostileServer {
public:
    HostileServer() {
        proc_.start("/usr/bin/python3", {PWX_SOURCE_DIR "/tests/servers/pop3_hostile.py"});
        const QByteArray line = testsupport::WaitForLine(proc_);
        // The tests find every port "0" then; this says why it never came.
        if (line.isEmpty()) ADD_FAILURE() << "the hostile server: " << testsupport::NoLineReason(proc_);
        ports_ = QJsonDocument::fromJson(line).object();
    }
    ~HostileServer() {
        proc_.closeWriteChannel();  // it ends when its input closes
        if (!testsupport::WaitForEnd(proc_, 30000).ended) testsupport::Stop(proc_);
    }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;
    // The port of a mode; "0" when the server did not start.
    std::string port(const std::string& mode) const {
        return std::to_string(ports_[QString::fromStdString(mode)].toInt());
    }

    // A control line ("XIDS", "XDROP n", "XADD") to a mode whose mailbox
    // outlives its sessions; the answer line: "+OK" and the ids held.
    std::string control(const std::string& mode, const std::string& line) const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(port(mode))));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string got;
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const std::string sent = line + "\r\nQUIT\r\n";
            if (send(fd, sent.data(), sent.size(), 0) == static_cast<ssize_t>(sent.size())) {
                char buf[4096];
                for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
            }
        }
        close(fd);
        // The greeting, the answer, the farewell.
        const size_t from = got.find("\r\n") + 2;
        return got.substr(from, got.find("\r\n", from) - from);
    }

    // Waits for the line Want on the server's output (what a mode prints
    // when it gets where a test waits for it); false when it never comes.
    bool waitForLine(const std::string& want) {
        for (;;) {
            while (proc_.canReadLine())
                if (proc_.readLine().trimmed().toStdString() == want) return true;
            if (!proc_.waitForReadyRead(testsupport::kPatienceMs)) return false;
        }
    }

private:
    QProcess proc_;
    QJsonObject ports_;
};
