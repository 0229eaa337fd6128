// An SVG picture as arbitrary bytes through the picture copy. A copy made
// reads back into itself; it holds no script element, no event attribute,
// no link but to its own parts or an inline picture; a refusal says why.
#include <cstdint>
#include <string>
#include <string_view>

#include "mailbox/svgcopy.h"

namespace {

bool nameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
           c == '_' || c == '.';
}

std::string lower(std::string_view v) {
    std::string s(v);
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

// The copy is read in the one form it is written in: tags of a name and
// name="value" pairs, values and text holding no quote or "<".
void check(const std::string& copy) {
    std::string why;
    if (mailbox::SafeSvg(copy, why) != copy) __builtin_trap();
    const std::string_view head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (!std::string_view(copy).starts_with(head)) __builtin_trap();
    size_t i = head.size();
    while (i < copy.size()) {
        if (copy[i] != '<') {
            if (copy[i] == '"') __builtin_trap();
            ++i;
            continue;
        }
        ++i;
        if (i < copy.size() && copy[i] == '/') {
            i = copy.find('>', i);
            if (i == std::string::npos) __builtin_trap();
            ++i;
            continue;
        }
        size_t e = i;
        while (e < copy.size() && nameChar(copy[e])) ++e;
        const std::string element = lower(std::string_view(copy).substr(i, e - i));
        for (const char* bad : {"script", "foreignobject", "set", "animate", "animatemotion", "animatetransform",
                                "iframe", "handler", "listener"})
            if (element == bad) __builtin_trap();
        i = e;
        while (i < copy.size() && copy[i] == ' ') {
            ++i;
            e = i;
            while (e < copy.size() && nameChar(copy[e])) ++e;
            const std::string attr = lower(std::string_view(copy).substr(i, e - i));
            if (copy.compare(e, 2, "=\"") != 0) __builtin_trap();
            const size_t q = copy.find('"', e + 2);
            if (q == std::string::npos) __builtin_trap();
            const std::string_view value = std::string_view(copy).substr(e + 2, q - e - 2);
            if (attr.starts_with("on") || value.find('<') != std::string_view::npos) __builtin_trap();
            if ((attr == "href" || attr == "xlink:href") && !value.starts_with("#") && !value.starts_with("data:image/"))
                __builtin_trap();
            i = q + 1;
        }
        if (copy.compare(i, 1, ">") == 0) ++i;
        else if (copy.compare(i, 2, "/>") == 0) i += 2;
        else __builtin_trap();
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
