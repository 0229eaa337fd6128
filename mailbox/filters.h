#pragma once
// The spam and white lists: FilterPattern lines tested against a row. A
// white line starting with "#" is matched against To, any other against From.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/kwutil.h"
#include "mailbox/msgrows.h"
#include "mailbox/patternindex.h"
#include "platform/rtl/classes.h"

namespace mailbox {

enum class TListKind { White, Spam };
struct TMarkLists;
struct TMarkRunHooks;
struct TMarkCounts;

// A pattern line that is set aside: it does not compile, holds a NUL, or
// would match every message.
struct TBadPattern {
    int line;             // 1-based, in the list as given
    std::string pattern;  // as written in the file
    std::string error;    // the pattern compiler's words, or why it is refused
};

// A pattern that gave up (it needed more steps or stack than a match may
// take) on some rows: counted there as no match.
struct TGivenUp {
    int line;
    std::string pattern;
    int rows;
};

// Whether a compiled pattern would hit every row: it matches the empty text,
// every text of one visible character, or each of a few longer texts of one
// kind of character (such a line is set aside).
bool MatchesAnyText(const helpers::TRegex& re);

// Whether a row is a white-list hit (Matched written); Undecided when none
// hit and one gave up on it, so that nothing may be concluded.
enum class TWhiteTest { Hit, Miss, Undecided };

// A pattern list read once for a whole marking run. Bad lines are kept
// aside with their errors, reported by nobody here, and match nothing.
// A row is tried only against the lines an index of the list finds may hit
// it (or run out of steps on it), in the list's order: the same lines hit,
// and the same give up, as when every line is tried. Wildcard lines are
// compiled when first tried, so a long list loads fast. Not for two threads.
class TFilterSet {
public:
    TFilterSet() = default;
    // KeepOn, when given, is asked now and then while the list is read (the
    // window lets its events run there); false abandons the reading, and
    // the set is not to be used.
    using TKeepOn = std::function<bool()>;
    TFilterSet(const rtl::TStringList& lines, TListKind kind, const TKeepOn& keepOn = {});
    bool Abandoned() const { return abandoned_; }

    // No pattern lines at all (a missing or empty file).
    bool Empty() const { return lineCount_ == 0; }
    const std::vector<TBadPattern>& BadLines() const { return bad_; }
    // One text naming FileName and each bad line with its error; empty when
    // no line was set aside. The window shows it once per run.
    std::string BadLinesReport(std::string_view fileName) const;
    // The patterns that gave up on a row since the set was made.
    std::vector<TGivenUp> GivenUp() const;
    // The last row's test was ended by the marking run before it decided
    // (nothing of the row was written).
    bool Stopped() const { return stopped_; }

private:
    friend TWhiteTest WhiteTest(TRowStore&, int, const TFilterSet&);
    friend bool IsSpamRow(TRowStore&, int, const TFilterSet&);
    friend TMarkCounts RunMarking(TRowStore&, const TMarkLists&, const TMarkRunHooks&);
    // Between the lines tried on a row, now and then: false ends the row's
    // test, undecided (a row may take a long list a long time).
    bool keepOn() const;
    mutable const std::function<bool()>* rowKeepOn_ = nullptr;
    mutable bool stopped_ = false;
    struct TPattern {
        uint32_t textAt, textSize;  // in texts_: what Matched receives
        mutable helpers::PRegex re;  // none until first tried, for a wildcard
        bool toField;      // a white "#" line: matched against To
        bool literalOnly;  // decided by the index where its literal is found
        int line;
        mutable int gaveUp = 0;  // rows it could not be tested on
    };
    std::string_view text(const TPattern& p) const { return std::string_view(texts_).substr(p.textAt, p.textSize); }
    const helpers::TRegex* regex(const TPattern& p) const;
    // The lines that may hit Text, the row's field numbered Field (or give
    // up on it), added to the candidates.
    void gather(std::string_view text, bool toField, int field) const;
    // The same for the field gathered last (Text) cleaned of punctuation,
    // as the field numbered Field; false when cleaning leaves it as it is.
    bool gatherCleaned(std::string_view text, int field) const;
    std::vector<TPattern> patterns_;
    // Every pattern's text, one after the other (strings of their own would
    // cost a long list as much to free as to read).
    std::string texts_;
    std::vector<TBadPattern> bad_;
    int lineCount_ = 0;
    bool abandoned_ = false;
    // The lines tried on From (and on every field of the spam test), and those
    // tried on To.
    TPatternIndex index_[2];
    mutable TCandidates candidates_;
    mutable TFoldedText folded_;
    mutable std::string clean_[3];  // the row's fields cleaned of punctuation
    mutable std::string cleanFolded_, cleanRaw_;
};

TWhiteTest WhiteTest(TRowStore& store, int r, const TFilterSet& white);

// The first white pattern that hits row R, written to its Matched; false
// when none does.
bool IsWhiteRow(TRowStore& store, int r, const TFilterSet& white);
// The first spam pattern that hits one of row R's fields on its own (its
// subject, To and first lines, as they are or cleaned of punctuation, and
// its From), written to its Matched; no pattern spans two fields. A row with
// nothing to test is spam ("/NO SUBJECT/"), but never a row whose TOP failed.
bool IsSpamRow(TRowStore& store, int r, const TFilterSet& spam);

struct TMarkCounts {
    int spam = 0;
    int white = 0;
    // Rows left as they were because a white pattern gave up on them.
    int undecided = 0;
};
// One marking step for row R: a white hit clears the mark, an existing mark
// counts as spam, a spam hit marks. A row a white pattern could not be
// tested on is neither whitened nor marked. Returns whether the row changed.
bool MarkRow(TRowStore& store, int r, const TFilterSet& white, const TFilterSet& spam, TMarkCounts& counts);

// The same over the lines as read, compiling them at each call; bad lines
// are skipped without a word. Kept for callers that have not moved to
// TFilterSet.
bool IsWhiteRow(TRowStore& store, int r, const rtl::TStringList& whiteList);
bool IsSpamRow(TRowStore& store, int r, const rtl::TStringList& spamList);
bool MarkRow(TRowStore& store, int r, const rtl::TStringList& whiteList, const rtl::TStringList& spamList,
             TMarkCounts& counts);

// A pattern file's bytes as UTF-8 text, read as an editor may have saved
// it: a UTF-8 byte order mark dropped, UTF-16 with its mark (either order)
// converted, other text that is not UTF-8 read as Windows-1252. False, with
// Why, for bytes that are no such text: UTF-16 cut short or with a broken
// surrogate pair, a NUL anywhere (UTF-16 without its mark, or no text), or
// UTF-8 lines beside lines that are not (saved by two editors).
bool DecodePatternText(std::string_view bytes, std::string& text, std::string& why);

// A pattern file's lines, trimmed; empty when the file is missing. False,
// with Why, when the file is there but cannot be read as pattern lines (the
// list is then empty).
bool LoadPatternFile(const std::string& path, rtl::TStringList& list, std::string& why);

// The two lists of a marking run, read from the program folder's
// "kwpop3white.txt" and "kwpop3spam.txt" and compiled once. BadLines names
// every file that could not be read and every line set aside (empty when
// there are none), for one report. While the white list cannot be read no
// row is marked as spam: which rows it protects is not known.
struct TMarkLists {
    TFilterSet white, spam;
    std::string badLines;
    bool whiteUnread = false;
    bool abandoned = false;  // KeepOn said no: nothing is to be marked
};
TMarkLists LoadMarkLists(const std::string& folder, const TFilterSet::TKeepOn& keepOn = {});

// What a run's lists gave up on: each pattern with its file, line and the
// number of rows, and the rows left unmarked for it; empty when nothing.
std::string GivenUpReport(const TMarkLists& lists, const TMarkCounts& counts);

// The spam and white-list run over every row, without a window.
struct TMarkRunHooks {
    // Asked between rows, and now and then while a row is tested (after a
    // progress call there); true ends the run where it is, a row it ends
    // left as it was.
    std::function<bool()> stopAsked;
    // Before the first row and then at most 20 times a second, before or
    // while row R is checked, with the counts so far: the window shows "Checking Row"
    // and the counts, and lets its events run (which may stop the run or
    // clear the rows: the row count is read again after it).
    std::function<void(int r, const TMarkCounts&)> progress;
    // Row R's marks changed.
    std::function<void(int r)> changed;
};
// At its end the run reports (a box) every pattern that gave up on a row
// (GivenUpReport), so that a pattern that never decides is not taken for
// one that never hits.
TMarkCounts RunMarking(TRowStore& store, const TMarkLists& lists, const TMarkRunHooks& hooks);

}  // namespace mailbox
