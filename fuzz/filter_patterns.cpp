// A spam or white pattern file and a row to test, as arbitrary bytes
// (fields cut at NUL: the pattern lines, From, To, Subject, first lines):
// every line is either a pattern or a reported bad line with its number,
// and a hit names the pattern that hit.
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/fuzz_split.h"
#include "mailbox/filters.h"
#include "mailbox/msgrows.h"
#include "platform/rtl/sysutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> f = fuzzFields(std::string_view(reinterpret_cast<const char*>(data), size), 5);
    rtl::TStringList lines;
    lines.SetText(f[0]);
    std::set<std::string> written;
    for (const std::string& l : lines) written.insert(rtl::Trim(l));
    mailbox::TRowStore store([](std::string_view) { return 0.0; }, 4);
    store.SetRowCount(1);
    store.SetText(0, mailbox::rtFrom, f[1]);
    store.SetText(0, mailbox::rtTo, f[2]);
    store.SetText(0, mailbox::rtSubject, f[3]);
    store.SetText(0, mailbox::rtFirstlines, f[4]);
    for (const mailbox::TListKind kind : {mailbox::TListKind::White, mailbox::TListKind::Spam}) {
        const mailbox::TFilterSet set(lines, kind);
        for (const mailbox::TBadPattern& b : set.BadLines())
            if (b.line < 1 || b.line > lines.Count() || !written.count(b.pattern) || b.error.empty()) __builtin_trap();
        if (!set.BadLines().empty() && set.BadLinesReport("x").empty()) __builtin_trap();
        store.SetText(0, mailbox::rtMatched, "");
        const bool hit = kind == mailbox::TListKind::White ? mailbox::IsWhiteRow(store, 0, set)
                                                           : mailbox::IsSpamRow(store, 0, set);
        if (hit && store.Text(0, mailbox::rtMatched).empty()) __builtin_trap();
        if (!hit && !store.Text(0, mailbox::rtMatched).empty()) __builtin_trap();
    }
    return 0;
}
