// A whole SMTP session against a server that says what the input says: the
// input cut at NUL bytes is the greeting and then one answer per command
// (EHLO with its "250-" lines, AUTH chosen from what EHLO offered and its
// "334" challenges, MAIL FROM, RCPT TO for two recipients, DATA and the
// answer after the body, RSET, QUIT). Whatever comes, every request ends,
// no reply line read holds a line end, and no command that went out holds
// CR, LF or NUL.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_peer.h"
#include "fuzz/fuzz_split.h"
#include "mail/smtpprot.h"

using namespace mail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    FuzzScriptedPeer srv(fuzzPieces(std::string_view(reinterpret_cast<const char*>(data), size)));
    {
        TSyncSmtpCli smtp;
        smtp.Host = "127.0.0.1";
        smtp.Port = std::to_string(srv.port());
        smtp.SignOn = "client.test";
        smtp.Username = "u";
        smtp.Password = "p";
        smtp.AuthType = smtpAuthAutoSelect;
        smtp.AllowClearTextPassword = true;
        smtp.FromName = "me@x.test";
        smtp.RcptName().Add("a@x.test");
        smtp.RcptName().Add("b@x.test");
        smtp.MailMessage().SetText("Subject: s\r\n\r\n.dot\r\nbody\r\n");
        smtp.Timeout = 5;
        smtp.OnResponse = [](rtl::TObject*, const std::string& m) { fuzzCheckLine(m); };
        smtp.OnCommand = [](rtl::TObject*, const std::string& m) {
            if (m.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) __builtin_trap();
        };
        smtp.OnRcptToError = [](rtl::TObject*, uint16_t, int, TSmtpRcptToErrorAction& act) { act = srteIgnore; };
        auto step = [&](bool (TSyncSmtpCli::*call)()) {
            if (!smtp.Connected()) return;
            try {
                (smtp.*call)();
            } catch (const std::exception&) {
            }
            fuzzCheckLine(smtp.LastResponse());
        };
        try {
            smtp.ConnectSync();
        } catch (const std::exception&) {
        }
        step(&TSyncSmtpCli::EhloSync);
        step(&TSyncSmtpCli::AuthSync);
        step(&TSyncSmtpCli::MailFromSync);
        step(&TSyncSmtpCli::RcptToSync);
        step(&TSyncSmtpCli::DataSync);
        step(&TSyncSmtpCli::RsetSync);
        step(&TSyncSmtpCli::QuitSync);
        srv.stop();
    }
    return 0;
}
