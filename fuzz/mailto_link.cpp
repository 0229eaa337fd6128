// A "mailto:" link the program is started with, as arbitrary bytes: a link
// taken holds no line break in its address or subject (no header can carry
// one), its texts are UTF-8 and its body's line breaks are CR LF each; a
// link refused says why.
#include <cstdint>
#include <string>

#include "helpers/kwutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string link(reinterpret_cast<const char*>(data), size);
    helpers::TMailtoLink out;
    std::string why;
    if (helpers::readmailto(link, out, why)) {
        if (out.address.find_first_of("\r\n") != std::string::npos) __builtin_trap();
        if (out.subject.find_first_of("\r\n") != std::string::npos) __builtin_trap();
        for (const std::string* t : {&out.address, &out.subject, &out.body})
            if (!helpers::isutf8(*t)) __builtin_trap();
        for (size_t i = 0; i < out.body.size(); ++i) {
            const bool cr = out.body[i] == '\r', lf = out.body[i] == '\n';
            if ((cr && (i + 1 == out.body.size() || out.body[i + 1] != '\n')) || (lf && (i == 0 || out.body[i - 1] != '\r')))
                __builtin_trap();
        }
    } else if (why.empty()) {
        __builtin_trap();
    }
    return 0;
}
