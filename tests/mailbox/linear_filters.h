#pragma once
// The spam and white lists matched line by line: every line tried on every
// row in the list's order, each compiled when the list is read. This is how
// the marking run matched before it had an index of the lists, kept as the
// oracle its index is held to: the same marks, the same line in Matched,
// the same lines set aside, and the same lines giving up on the same rows.
#include <string>
#include <vector>

#include "helpers/kwutil.h"
#include "mailbox/filters.h"
#include "mailbox/msgrows.h"
#include "platform/rtl/classes.h"

namespace oracle {

class TLinearSet {
public:
    TLinearSet(const rtl::TStringList& lines, mailbox::TListKind kind);
    const std::vector<mailbox::TBadPattern>& BadLines() const { return bad_; }
    std::vector<mailbox::TGivenUp> GivenUp() const;

    mailbox::TWhiteTest WhiteTest(mailbox::TRowStore& store, int r) const;
    bool IsSpamRow(mailbox::TRowStore& store, int r) const;

private:
    struct TPattern {
        std::string text;
        helpers::PRegex re;
        bool toField;
        int line;
        mutable int gaveUp = 0;
    };
    std::vector<TPattern> patterns_;
    std::vector<mailbox::TBadPattern> bad_;
};

// One marking step, as MarkRow.
bool MarkRow(mailbox::TRowStore& store, int r, const TLinearSet& white, const TLinearSet& spam,
             mailbox::TMarkCounts& counts);

}  // namespace oracle
