// "pelliwox.cfg" as arbitrary bytes: the POP3 time-out read from it.
#include <cstdint>
#include <string>

#include "mailbox/mboxsession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int a = mailbox::ConfigTimeout(text);
    if (mailbox::ConfigTimeout(text) != a) __builtin_trap();
    return 0;
}
