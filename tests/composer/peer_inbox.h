#pragma once
// What the composer tests share about their servers. What the scripted SMTP peer received: each message is ID.eml beside ID.json
// (its envelope). Tests that run at the same time share the peer, so a test
// finds its own message by a recipient no other test uses.
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/support/shell.h"

namespace peerinbox {

// The first word of a file in the state folder named by the variable Var
// (a fixture's port, say); empty when there is none.
inline std::string StateFile(const char* var, const std::string& name) {
    const char* d = std::getenv(var);
    if (!d) return "";
    std::ifstream f(std::string(d) + "/" + name);
    std::string s;
    f >> s;
    return s;
}

// Runs a command and gives what it printed.
inline std::string Run(const std::string& cmd) { return testsupport::Shell(cmd, true).output; }

inline std::string ShellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The aiosmtpd peer's port and the folder its messages arrive in; both
// empty when the fixture did not start.
struct TPeer {
    std::string port, inbox;
};
inline TPeer Peer() {
    TPeer p{StateFile("PWX_PEER_STATE", "plain.port"), {}};
    if (!p.port.empty()) p.inbox = std::string(std::getenv("PWX_PEER_STATE")) + "/inbox/";
    return p;
}

inline std::set<std::string> Files(const std::string& inbox) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(inbox)) names.insert(e.path().string());
    return names;
}

// The .eml received since Before whose envelope names Recipient; empty when none.
inline std::string NewMessageTo(const std::string& inbox, const std::set<std::string>& before,
                                const std::string& recipient) {
    for (const auto& e : std::filesystem::directory_iterator(inbox)) {
        const std::filesystem::path p = e.path();
        if (before.count(p.string()) || p.extension() != ".eml") continue;
        std::ifstream f(std::filesystem::path(p).replace_extension(".json"));
        const std::string envelope((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (envelope.find("\"" + recipient + "\"") != std::string::npos) return p.string();
    }
    return {};
}

}  // namespace peerinbox
