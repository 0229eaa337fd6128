// A row and a spam or white pattern file, as arbitrary bytes (fields cut at
// NUL: From, To, Subject, first lines, then the file's bytes, NULs and all):
// the file either reads as NUL-free UTF-8 or is refused with a reason;
// every line is either a pattern or a reported bad line with its number;
// a hit names a line of the file, and no line that names nothing hits; and
// the lists' index decides as every line tried in turn does (the same hit,
// the same line in Matched, the same lines set aside and giving up).
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/fuzz_folder.h"
#include "fuzz/fuzz_split.h"
#include "helpers/kwutil.h"
#include "mailbox/filters.h"
#include "mailbox/msgrows.h"
#include "platform/rtl/sysutils.h"
#include "tests/mailbox/linear_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The error log of expressions that gave up goes to a folder of the
    // target's own, not to wherever it was started.
    static const TFuzzFolder folder("pwx-fuzz-filter");
    static const bool ready = [] {
        helpers::homedir = folder.path;
        return true;
    }();
    (void)ready;
    const std::vector<std::string> f = fuzzFields(std::string_view(reinterpret_cast<const char*>(data), size), 5);
    std::string text, why;
    const bool read = mailbox::DecodePatternText(f[4], text, why);
    if (read == !why.empty() || (!read && !text.empty())) __builtin_trap();
    if (read && (text.find('\0') != std::string::npos || !helpers::isutf8(text))) __builtin_trap();
    rtl::TStringList lines;
    lines.SetText(text);
    std::set<std::string> written, patterns;
    for (const std::string& l : lines) {
        const std::string t = rtl::Trim(l);
        written.insert(t);
        patterns.insert(t);
        if (t.starts_with("#")) patterns.insert(rtl::Trim(t.substr(1, 9999)));
    }
    mailbox::TRowStore store([](std::string_view) { return 0.0; }, 4);
    store.SetRowCount(1);
    store.SetText(0, mailbox::rtFrom, f[0]);
    store.SetText(0, mailbox::rtTo, f[1]);
    store.SetText(0, mailbox::rtSubject, f[2]);
    store.SetText(0, mailbox::rtFirstlines, f[3]);
    for (const mailbox::TListKind kind : {mailbox::TListKind::White, mailbox::TListKind::Spam}) {
        const mailbox::TFilterSet set(lines, kind);
        for (const mailbox::TBadPattern& b : set.BadLines())
            if (b.line < 1 || b.line > lines.Count() || !written.count(b.pattern) || b.error.empty()) __builtin_trap();
        if (!set.BadLines().empty() && set.BadLinesReport("x").empty()) __builtin_trap();
        store.SetText(0, mailbox::rtMatched, "");
        const bool hit = kind == mailbox::TListKind::White ? mailbox::IsWhiteRow(store, 0, set)
                                                           : mailbox::IsSpamRow(store, 0, set);
        const std::string matched(store.Text(0, mailbox::rtMatched));
        if (hit && matched.empty()) __builtin_trap();
        if (!hit && !matched.empty()) __builtin_trap();
        if (hit && matched != "/NO SUBJECT/" && !patterns.count(matched)) __builtin_trap();
        for (const mailbox::TBadPattern& b : set.BadLines())
            if (hit && matched == b.pattern) __builtin_trap();
        const oracle::TLinearSet linear(lines, kind);
        store.SetText(0, mailbox::rtMatched, "");
        const bool linearHit = kind == mailbox::TListKind::White ? linear.WhiteTest(store, 0) == mailbox::TWhiteTest::Hit
                                                                  : linear.IsSpamRow(store, 0);
        if (linearHit != hit || store.Text(0, mailbox::rtMatched) != matched) __builtin_trap();
        if (linear.BadLines().size() != set.BadLines().size()) __builtin_trap();
        for (size_t i = 0; i < set.BadLines().size(); ++i)
            if (linear.BadLines()[i].line != set.BadLines()[i].line || linear.BadLines()[i].error != set.BadLines()[i].error)
                __builtin_trap();
        const auto given = set.GivenUp(), linearGiven = linear.GivenUp();
        if (given.size() != linearGiven.size()) __builtin_trap();
        for (size_t i = 0; i < given.size(); ++i)
            if (given[i].line != linearGiven[i].line || given[i].rows != linearGiven[i].rows) __builtin_trap();
    }
    return 0;
}
