/*
 * Parses one host-list entry into host, port and TLS mode, dropping any parenthesised description
 * first and falling back to port 110.
 */
#include "mailbox/hostentry.h"

#include "platform/rtl/sysutils.h"

namespace mailbox {

THostAddress ParseHostEntry(std::string_view entry) {
    THostAddress a;
    const std::string text = rtl::Trim(entry.substr(0, entry.find('(')));
    const size_t slash = text.find('/');
    a.host = rtl::Trim(text.substr(0, slash));
    std::string rest = slash == std::string::npos ? std::string() : rtl::Trim(text.substr(slash + 1));
    // Example: "mail/-995" gives Implicit TLS and port 995; "mail/+" gives Explicit TLS and port
    // 110.
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        a.tls = rest[0] == '+' ? TTlsMode::Explicit : TTlsMode::Implicit;
        rest.erase(0, 1);
    }
    a.port = rtl::StrToIntDef(rest, 110);
    if (a.port < 1 || a.port > 65535) a.port = 110;
    return a;
}

}  // namespace mailbox
