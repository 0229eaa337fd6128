/*
 * Holds the line-by-line reference matcher for the spam and white lists. The constructor compiles
 * each list line once, setting aside lines that are NUL-bearing, empty of pattern, uncompilable or
 * match-anything. Rows are then tried against every kept pattern in list order. The first hit
 * writes that pattern's text into the row's Matched field. Regex runs that give up are tallied per
 * pattern in a mutable counter, so the const matching methods can still count them for GivenUp.
 */
#include "tests/mailbox/linear_filters.h"

#include "platform/rtl/sysutils.h"

namespace oracle {

using namespace mailbox;

namespace {

// Keeps ASCII letters, digits and every byte from 0x80 up, turns control characters and blanks
// into spaces, and drops punctuation. For example "Buy-NOW!\tcheap" becomes "BuyNOW cheap".
std::string cleaned(std::string_view field) {
    std::string clean;
    clean.reserve(field.size());
    for (const char ch : field) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80) clean += ch;
        else if (c <= ' ') clean += ' ';
    }
    return rtl::Trim(helpers::replaceall(clean, "  ", " ", true));
}

enum class TTry { Hit, Miss, GaveUp };
TTry tryText(const helpers::TRegex& re, std::string_view text) {
    if (text.empty()) return TTry::Miss;
    // The flag is cleared first so a give-up left by an earlier run is not read as this one's.
    helpers::reerrflag = false;
    if (helpers::rexec(re, text)) return TTry::Hit;
    return helpers::reerrflag ? TTry::GaveUp : TTry::Miss;
}

}  // namespace

TLinearSet::TLinearSet(const rtl::TStringList& lines, TListKind kind) {
    // Counts blank lines too, so the numbers kept match the lines of the list as read.
    int number = 0;
    for (const std::string& raw : lines) {
        ++number;
        const std::string line = rtl::Trim(raw);
        if (line.empty()) continue;
        if (line.find('\0') != std::string::npos) {
            bad_.push_back({number, line, "holds a NUL character"});
            continue;
        }
        // Only white lists treat a leading '#' as "try the To field"; what follows it is the
        // pattern.
        const bool toField = kind == TListKind::White && line[0] == '#';
        std::string pattern = toField ? rtl::Trim(rtl::Copy(line, 2, 9999)) : line;
        // The "kwre:" prefix is stripped only to check for an empty pattern; the compiled pattern
        // keeps it.
        const std::string body = rtl::Trim(rtl::LowerCase(pattern).starts_with("kwre:") ? pattern.substr(5) : pattern);
        if (body.empty()) {
            bad_.push_back({number, line, "holds no pattern: it would match every message"});
            continue;
        }
        std::string error;
        helpers::PRegex re = helpers::patternregex(pattern, false, error);
        if (!re) bad_.push_back({number, line, error.empty() ? "does not compile" : rtl::Trim(error)});
        else if (MatchesAnyText(*re))
            bad_.push_back({number, line, "matches any text: it would match every message"});
        else patterns_.push_back({std::move(pattern), std::move(re), toField, number});
    }
}

std::vector<TGivenUp> TLinearSet::GivenUp() const {
    std::vector<TGivenUp> g;
    for (const TPattern& p : patterns_)
        if (p.gaveUp > 0) g.push_back({p.line, p.text, p.gaveUp});
    return g;
}

TWhiteTest TLinearSet::WhiteTest(TRowStore& store, int r) const {
    bool gaveUp = false;
    for (const TPattern& p : patterns_) {
        const TTry t = tryText(*p.re, store.Text(r, p.toField ? rtTo : rtFrom));
        if (t == TTry::Hit) {
            store.SetText(r, rtMatched, p.text);
            return TWhiteTest::Hit;
        }
        if (t == TTry::GaveUp) {
            // Counted once per row for this pattern, since each white pattern is tried on one
            // field only.
            ++p.gaveUp;
            gaveUp = true;
        }
    }
    return gaveUp ? TWhiteTest::Undecided : TWhiteTest::Miss;
}

bool TLinearSet::IsSpamRow(TRowStore& store, int r) const {
    if (store.Row(r).NotFetched) return false;
    const std::string subject = rtl::Trim(store.Text(r, rtSubject)), to = rtl::Trim(store.Text(r, rtTo));
    const std::string_view firstlines = store.Text(r, rtFirstlines);
    // A row with no subject, recipient or first lines is spam even when the list holds no
    // patterns.
    if (subject.empty() && to.empty() && firstlines.empty()) {
        store.SetText(r, rtMatched, "/NO SUBJECT/");
        return true;
    }
    if (patterns_.empty()) return false;
    std::vector<std::string> fields = {subject, to, std::string(firstlines)};
    // A cleaned copy is added only when cleaning changed the field, so a pattern is not tried
    // twice on the same text.
    for (size_t i = 0; i < 3; ++i) {
        std::string c = cleaned(fields[i]);
        if (c != fields[i]) fields.push_back(std::move(c));
    }
    fields.push_back(rtl::Trim(store.Text(r, rtFrom)));
    for (const TPattern& p : patterns_) {
        bool gaveUp = false;
        for (const std::string& f : fields) {
            const TTry t = tryText(*p.re, f);
            if (t == TTry::Hit) {
                store.SetText(r, rtMatched, p.text);
                return true;
            }
            gaveUp = gaveUp || t == TTry::GaveUp;
        }
        // A pattern that gave up on several fields of one row still counts one give-up for that
        // row.
        if (gaveUp) ++p.gaveUp;
    }
    return false;
}

// Returns true only when this step set a mark. A row that was already marked for deletion is
// counted as spam but returns false.
bool MarkRow(TRowStore& store, int r, const TLinearSet& white, const TLinearSet& spam, TMarkCounts& counts) {
    TMsgRow& row = store.Row(r);
    if (row.NotFetched) return false;
    switch (white.WhiteTest(store, r)) {
    case TWhiteTest::Hit:
        row.WhiteHit = true;
        row.DeleteMark = false;
        ++counts.white;
        return true;
    // An undecided white test leaves the row's marks untouched and skips the spam list.
    case TWhiteTest::Undecided: ++counts.undecided; return false;
    case TWhiteTest::Miss: break;
    }
    if (row.DeleteMark) {
        ++counts.spam;
        return false;
    }
    if (spam.IsSpamRow(store, r)) {
        row.DeleteMark = true;
        ++counts.spam;
        return true;
    }
    return false;
}

}  // namespace oracle
