// A host entry as the host list shows it, as arbitrary bytes: the address
// read from it names a port a socket can use, a host without blanks at its
// ends, and reads the same when written back as an entry.
#include <cstdint>
#include <string>

#include "mailbox/hostentry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string entry(reinterpret_cast<const char*>(data), size);
    const mailbox::THostAddress a = mailbox::ParseHostEntry(entry);
    if (a.port < 1 || a.port > 65535) __builtin_trap();
    if (!a.host.empty() && (static_cast<unsigned char>(a.host.front()) <= ' ' ||
                            static_cast<unsigned char>(a.host.back()) <= ' '))
        __builtin_trap();
    if (a.host.find_first_of("/(") != std::string::npos) return 0;  // not an entry written back as one
    const std::string back = a.host + "/" + (a.tls == mailbox::TTlsMode::Explicit   ? "+"
                                             : a.tls == mailbox::TTlsMode::Implicit ? "-"
                                                                                     : "") +
                             std::to_string(a.port);
    const mailbox::THostAddress b = mailbox::ParseHostEntry(back);
    if (b.host != a.host || b.port != a.port || b.tls != a.tls) __builtin_trap();
    return 0;
}
