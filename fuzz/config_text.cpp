// "pelliwox.cfg" as arbitrary bytes: the POP3 time-out read from it is
// always a usable one, and one refused is said.
#include <cstdint>
#include <string>

#include "mailbox/mboxsession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const int a = mailbox::ConfigTimeout(text, &why);
    if (mailbox::ConfigTimeout(text) != a) __builtin_trap();
    if (a < mailbox::kMinConfigTimeout || a > mailbox::kMaxConfigTimeout) __builtin_trap();
    if (!why.empty() && a != 15) __builtin_trap();
    return 0;
}
