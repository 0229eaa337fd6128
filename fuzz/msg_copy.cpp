// Drafts and sent copies. The input cut at NUL bytes is a copy's file name
// and text, read back as the composer reads it: a copy read whole has a
// head, one not read says why. Then a message's To, Cc, Bcc, subject, body
// and its two file lists (rows cut at byte 1) are written as a copy and read
// back: the subject, the body and every non-empty file row come back as
// they were, and the address lines hold no line break.
#include <cstdint>
#include <string>
#include <vector>

#include "composer/msgcopy.h"
#include "fuzz/fuzz_split.h"

namespace {

std::vector<std::string> rows(const std::string& s) {
    std::vector<std::string> r;
    size_t from = 0;
    while (from <= s.size()) {
        size_t end = s.find('\1', from);
        if (end == std::string::npos) end = s.size();
        r.push_back(s.substr(from, end - from));
        from = end + 1;
    }
    return r;
}

std::vector<std::string> nonEmpty(const std::vector<std::string>& v) {
    std::vector<std::string> r;
    for (const auto& s : v)
        if (!s.empty()) r.push_back(s);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto f = fuzzFields(std::string_view(reinterpret_cast<const char*>(data), size), 9);
    const composer::TStoredCopy read = composer::ReadCopy(f[0], f[1]);
    if (read.ok != read.Problem.empty()) __builtin_trap();
    if (read.ok && f[1].size() < read.Body.size()) __builtin_trap();

    composer::TMessageFields m;
    m.To = f[2];
    m.Cc = f[3];
    m.Bcc = f[4];
    m.Subject = f[5];
    m.Body = f[6];
    m.Attachments = rows(f[7]);
    m.Images = rows(f[8]);
    const composer::TStoredCopy back = composer::ReadCopy("20260101_12-00_x.htm", composer::CopyText(m));
    if (!back.ok || back.Subject != m.Subject || back.Body != m.Body) __builtin_trap();
    if (back.Attachments != nonEmpty(m.Attachments) || back.Images != nonEmpty(m.Images)) __builtin_trap();
    for (const std::string* a : {&back.To, &back.Cc, &back.Bcc})
        if (a->find_first_of("\r\n") != std::string::npos) __builtin_trap();
    return 0;
}
