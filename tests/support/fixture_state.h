#pragma once
// What a server fixture started by ctest left in its state folder (named by
// PWX_DOVECOT_STATE): port numbers, the test CA, the mailboxes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

inline std::string stateDir() {
    const char* d = std::getenv("PWX_DOVECOT_STATE");
    return d ? d : "";
}

// The first word of a file in the state folder; empty when it is missing.
inline std::string fixtureFile(const std::string& name) {
    std::ifstream f(stateDir() + "/" + name);
    std::string s;
    f >> s;
    return s;
}

inline int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// A user's Maildir in the state folder.
inline std::string maildirOf(const std::string& user) { return stateDir() + "/mail/" + user + "/Maildir"; }

// Takes every message out of a user's Maildir. Only the messages go: the
// server's own files there may be in use.
inline void emptyMaildir(const std::string& user) {
    namespace fs = std::filesystem;
    for (const char* sub : {"new", "cur", "tmp"}) {
        const fs::path dir = fs::path(maildirOf(user)) / sub;
        fs::create_directories(dir);
        for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    }
}

// Hands a user's mail folder to the account the server reads it as; 0 when
// that went.
inline int giveMailToServer(const std::string& user) {
    return run("chown -R pwxmail:pwxmail " + stateDir() + "/mail/" + user);
}

}  // namespace testsupport
