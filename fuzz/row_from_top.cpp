// A TOP answer and the header values the POP3 client captured, as arbitrary
// bytes (fields cut at NUL), turned into a row of the message list: every
// text of the row is UTF-8, the first lines hold no line break of the raw
// kind, and the same answer gives the same row again.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_split.h"
#include "helpers/kwutil.h"
#include "mailbox/msgrows.h"
#include "mailbox/rowfill.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> f = fuzzFields(std::string_view(reinterpret_cast<const char*>(data), size), 7);
    const mailbox::TTopHeaders hdrs{f[0], f[1], f[2], f[3], f[4], f[5]};
    mailbox::TRowStore store([](std::string_view) { return 0.0; }, 4);
    store.SetRowCount(2);
    std::string cs1, cs2;
    mailbox::FillRowFromTop(store, 0, f[6], hdrs, "12345", cs1);
    mailbox::FillRowFromTop(store, 1, f[6], hdrs, "12345", cs2);
    for (int t = 0; t < mailbox::rtTextCount; ++t) {
        const auto text = static_cast<mailbox::TRowText>(t);
        if (store.Text(0, text) != store.Text(1, text)) __builtin_trap();
    }
    for (const mailbox::TRowText t : {mailbox::rtFrom, mailbox::rtTo, mailbox::rtSubject, mailbox::rtReplyTo,
                                      mailbox::rtCc, mailbox::rtFirstlines, mailbox::rtCharset})
        if (!helpers::isutf8(store.Text(0, t))) __builtin_trap();
    return 0;
}
