#pragma once
// An input cut into fields at NUL bytes: the first N - 1 pieces and the
// rest, so that one input drives several arguments.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::string> fuzzFields(std::string_view in, size_t n) {
    std::vector<std::string> f;
    while (f.size() + 1 < n) {
        const size_t z = in.find('\0');
        if (z == std::string_view::npos) break;
        f.emplace_back(in.substr(0, z));
        in.remove_prefix(z + 1);
    }
    f.emplace_back(in);
    f.resize(n);
    return f;
}

// Every piece of an input cut at NUL bytes, however many.
inline std::vector<std::string> fuzzPieces(std::string_view in) {
    std::vector<std::string> p;
    for (;;) {
        const size_t z = in.find('\0');
        p.emplace_back(in.substr(0, z));
        if (z == std::string_view::npos) return p;
        in.remove_prefix(z + 1);
    }
}
