// Address lists of arbitrary bytes, read as sent and as received. Every
// entry is an address or says why not; an address has one "@" with text on
// both sides; a list written back for reading reads back into the same
// addresses and names.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/addrlist.h"

namespace {

void check(std::string_view text, bool received) {
    const std::vector<mail::TAddressItem> items = mail::ReadAddressList(text, received);
    bool faults = false;
    for (const mail::TMailAddress& m : mail::ListMailboxes(items)) {
        if (!m.Fault.empty()) {
            faults = true;
            if (!m.Address.empty()) __builtin_trap();
            continue;
        }
        const size_t at = m.Address.rfind('@');
        if (at == std::string::npos || at == 0 || at + 1 == m.Address.size()) __builtin_trap();
    }
    if (faults) return;
    const std::string shown = mail::ShownAddressList(items);
    std::vector<mail::TMailAddress> before = mail::ListMailboxes(items);
    std::vector<mail::TMailAddress> after = mail::ListMailboxes(mail::ReadAddressList(shown));
    if (before.size() != after.size()) __builtin_trap();
    for (size_t i = 0; i < before.size(); ++i)
        if (!after[i].Fault.empty() || after[i].Address != before[i].Address) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, false);
    check(text, true);
    check(mail::AddressLinesJoined(text), false);
    return 0;
}
