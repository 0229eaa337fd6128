// An SVG picture as arbitrary bytes through the picture copy. A copy made
// reads back into itself; it holds no script element, no event attribute,
// no link but to its own parts or an inline picture; a refusal says why.
#include <cstdint>
#include <string>
#include <string_view>

#include "mailbox/svgcopy.h"

namespace {

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void check(const std::string& copy) {
    std::string why;
    if (mailbox::SafeSvg(copy, why) != copy) __builtin_trap();
    std::string low = copy;
    for (char& c : low) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (const char* bad : {"<script", "<foreignobject", "<set", "<animate", "<iframe", "<!doctype", "<?xml-"})
        if (low.find(bad) != std::string::npos) __builtin_trap();
    // Attribute values are written in double quotes, which text never holds.
    for (size_t at = low.find(" on"); at != std::string::npos; at = low.find(" on", at + 1)) {
        size_t k = at + 3;
        while (k < low.size() && letter(low[k])) ++k;
        if (k > at + 3 && low.compare(k, 2, "=\"") == 0) __builtin_trap();
    }
    for (size_t at = low.find("href=\""); at != std::string::npos; at = low.find("href=\"", at + 1)) {
        const std::string_view v = std::string_view(low).substr(at + 6);
        if (!v.starts_with("#") && !v.starts_with("data:image/")) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const std::string copy = mailbox::SafeSvg(text, why);
    if (copy.empty() == why.empty()) __builtin_trap();
    if (!copy.empty()) check(copy);
    return 0;
}
