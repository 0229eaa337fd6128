// The address book file as arbitrary bytes, with a key: the input cut at
// the first NUL byte is the key and the file. A book read is the one its
// cipher text says (enciphered again it gives the same digits), one that
// cannot be read says why, its lines are whole and trimmed, and a book
// saved is read back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "composer/addrbook.h"
#include "fuzz/fuzz_folder.h"
#include "fuzz/fuzz_split.h"
#include "helpers/kwutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFuzzFolder folder("pwx-fuzz-book");
    helpers::homedir = folder.path;
    const auto f = fuzzFields(std::string_view(reinterpret_cast<const char*>(data), size), 2);
    const std::string& key = f[0];
    const std::string& file = f[1];
    ::unlink(composer::AddressBookPath().c_str());
    std::ofstream(composer::AddressBookPath(), std::ios::binary) << file;

    const composer::TBookRead r = composer::ReadAddressBook(key);
    if (!r.ok) {
        if (r.error.empty() || !r.plain.empty() || file.empty() || file[0] != '@') __builtin_trap();
        return 0;
    }
    if (!file.empty() && file[0] == '@') {
        std::string digits = file.substr(1);
        while (!digits.empty() && (digits.back() == '\r' || digits.back() == '\n' || digits.back() == ' '))
            digits.pop_back();
        if (helpers::numcipher(r.plain, key) != digits) __builtin_trap();
    } else if (r.plain != file) {
        __builtin_trap();
    }
    for (const std::string& l : composer::AddressBookLines(r.plain))
        if (l.empty() || l.find_first_of("\r\n") != std::string::npos || l.front() == ' ' || l.back() == ' ')
            __builtin_trap();
    std::string why;
    if (!composer::SaveAddressBook(r.plain, key, &why)) __builtin_trap();
    const composer::TBookRead back = composer::ReadAddressBook(key);
    if (!back.ok || back.plain != r.plain) __builtin_trap();
    return 0;
}
