#include "mailbox/filters.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "helpers/internal.h"
#include "mailbox/mboxsession.h"
#include "platform/rtl/scope.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

namespace {
constexpr int kMaxPattern = 9999;
// Wildcard lines up to this long are compiled when first tried; longer ones
// at once, where the pattern library may find them too large.
constexpr size_t kLazyWildcard = 1000;

// A field cleaned of punctuation, into Clean: letters (of every script),
// digits and blanks; any other white space is a blank, so that the lines of
// a field never run together; runs of blanks one, none at either end.
void cleanInto(std::string_view field, std::string& clean) {
    // What becomes of each byte: kept, a blank, or taken out.
    enum : unsigned char { kDrop, kKeep, kBlank };
    static const auto kinds = [] {
        std::array<unsigned char, 256> k{};
        for (int c = 0; c < 256; ++c)
            k[static_cast<size_t>(c)] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80
                                            ? kKeep
                                        : c <= ' ' ? kBlank
                                                   : kDrop;
        return k;
    }();
    clean.resize(field.size());
    char* out = clean.data();
    char* const start = out;
    for (const char ch : field) {
        const unsigned char kind = kinds[static_cast<unsigned char>(ch)];
        if (kind == kKeep) *out++ = ch;
        else if (kind == kBlank && out != start && out[-1] != ' ') *out++ = ' ';
    }
    if (out != start && out[-1] == ' ') --out;
    clean.resize(static_cast<size_t>(out - start));
}

// A field without what trimming takes away (the characters up to blank).
std::string_view trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    return s.substr(b, e - b);
}

// Tests a pattern on a text; GaveUp when it needed more steps or stack than
// a match may take (or could not run on that text).
enum class TTry { Hit, Miss, GaveUp };
TTry tryText(const helpers::TRegex* re, std::string_view text) {
    // A pattern matches no empty text, as the pattern matcher has it.
    if (text.empty() || !re) return TTry::Miss;
    helpers::reerrflag = false;
    if (helpers::rexec(*re, text)) return TTry::Hit;
    return helpers::reerrflag ? TTry::GaveUp : TTry::Miss;
}

// The same for a text whose kind is known (as rexec reads it).
TTry tryText(const helpers::TRegex* re, std::string_view text, helpers::detail::TTextKind kind) {
    if (text.empty() || !re) return TTry::Miss;
    helpers::reerrflag = false;
    size_t start = 0, end = 0;
    if (helpers::detail::rexecfrom(*re, text, kind, 0, start, end)) return TTry::Hit;
    return helpers::reerrflag ? TTry::GaveUp : TTry::Miss;
}

helpers::detail::TTextKind kindOf(const TFoldedText& f) {
    using K = helpers::detail::TTextKind;
    return f.perByte ? K::bytes : f.ascii ? K::ascii : K::utf8;
}

// Texts of one visible character, of every kind a field holds: a pattern
// that matches each of them matches every field that is not blank (fields
// are trimmed), so it tells no message from another.
constexpr std::string_view kProbes[] = {"a", "Z", "0", ".", "@", "-", "\xC3\xBC", "\xD0\xB6"};

// Longer texts, each of one kind only (letters, digits, punctuation,
// another script), none repeating a character twice in a row: a pattern that
// matches every one of them asks for nothing but some length ("??",
// "kwre:.{5}"), which every From holds.
constexpr std::string_view kLongProbes[] = {
    "The quick brown fox jumps over a lazy dog",
    "0123456789 9753186420",
    "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
    "\xD1\x81\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91",
};

bool matchesAll(const helpers::TRegex& re, const auto& probes) {
    for (std::string_view p : probes)
        if (!helpers::rexec(re, p)) return false;
    return true;
}


std::string withoutLeadingStars(std::string_view pattern) {
    const size_t b = pattern.find_first_not_of('*');
    return b == std::string_view::npos ? std::string() : std::string(pattern.substr(b));
}

void appendReport(std::string& to, const std::string& part) {
    if (part.empty()) return;
    if (!to.empty()) to += "\r\n\r\n";
    to += part;
}

}  // namespace

bool MatchesAnyText(const helpers::TRegex& re) {
    return helpers::rexec(re, "") || matchesAll(re, kProbes) || matchesAll(re, kLongProbes);
}

TFilterSet::TFilterSet(const rtl::TStringList& lines, TListKind kind, const TKeepOn& keepOn) {
    lineCount_ = lines.Count();
    patterns_.reserve(static_cast<size_t>(lineCount_));
    int number = 0;
    for (const std::string& raw : lines) {
        ++number;
        if (keepOn && number % 256 == 0 && !keepOn()) {
            abandoned_ = true;
            return;
        }
        const std::string line = rtl::Trim(raw);
        if (line.empty()) continue;
        // The pattern library reads an expression up to its first NUL.
        if (line.find('\0') != std::string::npos) {
            bad_.push_back({number, line, "holds a NUL character"});
            continue;
        }
        const bool toField = kind == TListKind::White && line[0] == '#';
        // "# me@home" is the pattern "me@home": the blank only sets it apart.
        std::string pattern = toField ? rtl::Trim(rtl::Copy(line, 2, kMaxPattern)) : line;
        const std::string_view body =
            helpers::detail::haskwre(pattern) ? std::string_view(pattern).substr(5) : std::string_view(pattern);
        // Nothing but what trimming takes away.
        if (std::none_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) > ' '; })) {
            bad_.push_back({number, line, "holds no pattern: it would match every message"});
            continue;
        }
        // Leading "*"s ask nothing of a search, and the matcher drops them
        // before it looks for the marker: "*kwre:x" is an expression.
        const std::string searched = withoutLeadingStars(pattern);
        const bool expression = helpers::detail::haskwre(searched);
        TPatternNeeds needs;
        helpers::PRegex re;
        // A wildcard with a character of its own compiles, and cannot match
        // all of "a" and "0": nothing to check before it is first tried.
        if (!expression && searched.size() <= kLazyWildcard && searched.find_first_not_of("*?") != std::string::npos) {
            needs = WildcardNeeds(searched);
        } else {
            std::string error;
            re = helpers::patternregex(pattern, false, error);
            if (!re) {
                bad_.push_back({number, line, error.empty() ? "does not compile" : rtl::Trim(error)});
                continue;
            }
            if (MatchesAnyText(*re)) {
                bad_.push_back({number, line, "matches any text: it would match every message"});
                continue;
            }
            needs = expression ? ExpressionNeeds(std::string_view(searched).substr(5)) : WildcardNeeds(searched);
        }
        // The index's bounds on a search's steps are those of matching by
        // compiled code; matched otherwise, every line is tried.
        if (!helpers::detail::compiledmatching()) needs.unbounded = true;
        index_[toField ? 1 : 0].Add(static_cast<int>(patterns_.size()), needs);
        patterns_.push_back({static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(pattern.size()), std::move(re),
                             toField, needs.literalOnly && !needs.unbounded, number});
        texts_ += pattern;
    }
    abandoned_ = !index_[0].Build(keepOn) || !index_[1].Build(keepOn);
}

const helpers::TRegex* TFilterSet::regex(const TPattern& p) const {
    if (!p.re) {
        std::string error;
        p.re = helpers::patternregex(text(p), false, error);
        if (!p.re)
            helpers::errlog("A spam or white-list pattern did not compile: " + std::string(text(p)) + "\r\n" + error);
    }
    return p.re.get();
}

void TFilterSet::gather(std::string_view text, bool toField, int field) const {
    // An empty field is no match for any line, without trying it.
    if (text.empty()) return;
    FoldText(text, folded_);
    index_[toField ? 1 : 0].Candidates(folded_, field, candidates_);
}

bool TFilterSet::gatherCleaned(std::string_view text, int field) const {
    cleanInto(folded_.chars, cleanFolded_);
    if (cleanFolded_ == folded_.chars) return false;
    if (folded_.perByte) {
        // Bytes that are not UTF-8 may join into a character once what
        // stood between them is gone: the cleaned text is read anew.
        cleanInto(text, cleanRaw_);
        FoldText(cleanRaw_, folded_);
    } else {
        // In UTF-8 the folded text cleaned is the cleaned text folded. Its
        // length is at most the field's, bound enough for its steps.
        folded_.chars.swap(cleanFolded_);
        folded_.bytes = folded_.longestLine = text.size();
    }
    if (!folded_.chars.empty()) index_[0].Candidates(folded_, field, candidates_);
    return true;
}

std::string TFilterSet::BadLinesReport(std::string_view fileName) const {
    if (bad_.empty()) return {};
    std::string r = std::string(fileName) + ": " + std::to_string(bad_.size()) +
                    (bad_.size() == 1 ? " pattern line is" : " pattern lines are") + " skipped:";
    for (const TBadPattern& b : bad_) r += "\r\n\r\nLine " + std::to_string(b.line) + ": " + b.pattern + "\r\n" + b.error;
    return r;
}

bool TFilterSet::keepOn() const {
    if (!rowKeepOn_ || (*rowKeepOn_)()) return true;
    stopped_ = true;
    return false;
}

std::vector<TGivenUp> TFilterSet::GivenUp() const {
    std::vector<TGivenUp> g;
    for (const TPattern& p : patterns_)
        if (p.gaveUp > 0) g.push_back({p.line, std::string(text(p)), p.gaveUp});
    return g;
}

TWhiteTest WhiteTest(TRowStore& store, int r, const TFilterSet& white) {
    bool gaveUp = false;
    white.stopped_ = false;
    white.candidates_.Start(white.patterns_.size());
    white.gather(store.Text(r, rtFrom), false, 0);
    white.gather(store.Text(r, rtTo), true, 1);
    for (const int i : white.candidates_.Sorted()) {
        if (!white.keepOn()) return TWhiteTest::Undecided;
        const TFilterSet::TPattern& p = white.patterns_[static_cast<size_t>(i)];
        const int field = p.toField ? 1 : 0;
        const TTry t = p.literalOnly && white.candidates_.OnlyFound(i, field)
                           ? TTry::Hit
                           : tryText(white.regex(p), store.Text(r, p.toField ? rtTo : rtFrom));
        if (t == TTry::Hit) {
            store.SetText(r, rtMatched, white.text(p));
            return TWhiteTest::Hit;
        }
        if (t == TTry::GaveUp) {
            ++p.gaveUp;
            gaveUp = true;
        }
    }
    return gaveUp ? TWhiteTest::Undecided : TWhiteTest::Miss;
}

bool IsWhiteRow(TRowStore& store, int r, const TFilterSet& white) {
    return WhiteTest(store, r, white) == TWhiteTest::Hit;
}

bool IsSpamRow(TRowStore& store, int r, const TFilterSet& spam) {
    spam.stopped_ = false;
    // A row whose TOP failed has no texts to judge: it is not spam.
    if (store.Row(r).NotFetched) return false;
    const std::string_view subject = trimmed(store.Text(r, rtSubject)), to = trimmed(store.Text(r, rtTo));
    const std::string_view firstlines = store.Text(r, rtFirstlines);
    if (subject.empty() && to.empty() && firstlines.empty()) {
        store.SetText(r, rtMatched, "/NO SUBJECT/");
        return true;
    }
    if (spam.patterns_.empty()) return false;
    // Each field on its own: a pattern never joins the end of one to the
    // start of the next, and "$" ends a field. (Views of the row's texts: no
    // text of the row is written before the last look at them.)
    std::string_view fields[7] = {subject, to, firstlines};
    helpers::detail::TTextKind kinds[7] = {};
    int cleanOf[7] = {-1, -1, -1, -1, -1, -1, -1};  // a cleaned field's own field, until it is made
    size_t count = 3;
    spam.candidates_.Start(spam.patterns_.size());
    for (size_t i = 0; i < 3; ++i) {
        if (fields[i].empty()) continue;
        spam.gather(fields[i], false, static_cast<int>(i));
        kinds[i] = kindOf(spam.folded_);
        // Cleaning decides by the kind of each character, which folding
        // keeps: the field cleaned differs from it where its folded text
        // does. A field with nothing to clean away is tried once.
        if (!spam.gatherCleaned(fields[i], static_cast<int>(count))) continue;
        cleanOf[count] = static_cast<int>(i);
        ++count;
    }
    fields[count] = trimmed(store.Text(r, rtFrom));
    spam.gather(fields[count], false, static_cast<int>(count));
    kinds[count] = kindOf(spam.folded_);
    ++count;
    // The cleaned texts themselves, made for the lines that are tried on them.
    auto field = [&](size_t k) {
        if (cleanOf[k] >= 0) {
            const auto i = static_cast<size_t>(cleanOf[k]);
            cleanInto(fields[i], spam.clean_[i]);
            fields[k] = spam.clean_[i];
            // Cleaning keeps every character beyond ASCII: only bytes that
            // are not UTF-8 may come out as UTF-8.
            kinds[k] = kinds[i] == helpers::detail::TTextKind::bytes ? helpers::detail::textkind(fields[k]) : kinds[i];
            cleanOf[k] = -1;
        }
        return fields[k];
    };
    for (const int i : spam.candidates_.Sorted()) {
        if (!spam.keepOn()) return false;
        const TFilterSet::TPattern& p = spam.patterns_[static_cast<size_t>(i)];
        bool gaveUp = false;
        for (size_t k = 0; k < count; ++k) {
            // Where the index does not name it, it neither hits nor gives up;
            // a line that is only its literal hits where that was found.
            if (!spam.candidates_.On(i, static_cast<int>(k))) continue;
            TTry t = TTry::Hit;
            if (!p.literalOnly || !spam.candidates_.OnlyFound(i, static_cast<int>(k))) {
                const std::string_view text = field(k);  // sets the field's kind too
                t = tryText(spam.regex(p), text, kinds[k]);
            }
            if (t == TTry::Hit) {
                store.SetText(r, rtMatched, spam.text(p));
                return true;
            }
            if (t == TTry::GaveUp) {
                gaveUp = true;
                // Each field a line gives up on takes as long as many lines.
                if (!spam.keepOn()) return false;
            }
        }
        if (gaveUp) ++p.gaveUp;
    }
    return false;
}

namespace {

// A marking step; without Spam (its protection unknown) no row is marked.
bool markRow(TRowStore& store, int r, const TFilterSet& white, const TFilterSet* spam, TMarkCounts& counts) {
    TMsgRow& row = store.Row(r);
    if (row.NotFetched) return false;  // nothing known of it to judge
    const TWhiteTest whiteTest = WhiteTest(store, r, white);
    // Ended by the run before the lists decided: the row stays as it is.
    if (white.Stopped()) return false;
    switch (whiteTest) {
    case TWhiteTest::Hit:
        row.WhiteHit = true;
        row.DeleteMark = false;
        ++counts.white;
        return true;
    case TWhiteTest::Undecided:
        // It may be a white row: marking it could delete what is protected.
        ++counts.undecided;
        return false;
    case TWhiteTest::Miss: break;
    }
    if (row.DeleteMark) {
        ++counts.spam;
        return false;
    }
    if (spam && IsSpamRow(store, r, *spam)) {
        row.DeleteMark = true;
        ++counts.spam;
        return true;
    }
    return false;
}

constexpr const char* kWhiteName = "kwpop3white.txt";
constexpr const char* kSpamName = "kwpop3spam.txt";

}  // namespace

bool MarkRow(TRowStore& store, int r, const TFilterSet& white, const TFilterSet& spam, TMarkCounts& counts) {
    return markRow(store, r, white, &spam, counts);
}

bool IsWhiteRow(TRowStore& store, int r, const rtl::TStringList& whiteList) {
    return IsWhiteRow(store, r, TFilterSet(whiteList, TListKind::White));
}

bool IsSpamRow(TRowStore& store, int r, const rtl::TStringList& spamList) {
    return IsSpamRow(store, r, TFilterSet(spamList, TListKind::Spam));
}

bool MarkRow(TRowStore& store, int r, const rtl::TStringList& whiteList, const rtl::TStringList& spamList,
             TMarkCounts& counts) {
    return MarkRow(store, r, TFilterSet(whiteList, TListKind::White), TFilterSet(spamList, TListKind::Spam), counts);
}

namespace {

// UTF-16 in the byte order given, as UTF-8; false at a cut unit or a
// surrogate without its pair.
bool utf16ToUtf8(std::string_view bytes, bool bigEndian, std::string& out, std::string& why) {
    if (bytes.size() % 2 != 0) {
        why = "it is UTF-16 with an odd number of bytes (cut short)";
        return false;
    }
    auto unit = [&](size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? uint32_t(a << 8 | b) : uint32_t(b << 8 | a);
    };
    out.clear();
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); i += 2) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            why = "its UTF-16 holds a broken surrogate pair at byte " + std::to_string(i);
            return false;
        }
        rtl::AppendUtf8(out, cp);
    }
    return true;
}

// The first line (1-based) holding UTF-8 beyond ASCII; 0 when none does.
// In a file that is not UTF-8 such a line was saved by another editor than
// the rest, and reading the file as one set would change its patterns.
int utf8Line(std::string_view bytes) {
    int number = 0;
    for (size_t at = 0; at <= bytes.size();) {
        size_t end = bytes.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = bytes.size();
        ++number;
        const std::string_view line = bytes.substr(at, end - at);
        if (helpers::isutf8(line) && std::any_of(line.begin(), line.end(), [](char c) { return c & 0x80; }))
            return number;
        if (end == bytes.size()) break;
        at = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return 0;
}

}  // namespace

bool DecodePatternText(std::string_view bytes, std::string& text, std::string& why) {
    why.clear();
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        // Marked as UTF-8: anything else in it is damage, not another set.
        text = std::string(bytes.substr(3));
        if (!helpers::isutf8(text)) why = "it is marked as UTF-8 but is not UTF-8";
    } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        utf16ToUtf8(bytes.substr(2), bytes[0] == '\xFE', text, why);
    } else if (helpers::isutf8(bytes)) {
        text = std::string(bytes);
    } else if (const int line = utf8Line(bytes)) {
        why = "line " + std::to_string(line) +
              " is UTF-8 but other lines are not: the file mixes two character sets; save it as UTF-8";
    } else {
        text = helpers::cpconv(bytes, 1252);
    }
    if (why.empty() && text.find('\0') != std::string::npos)
        why = "it holds NUL characters (UTF-16 without its byte order mark, or not text): save it as UTF-8";
    if (why.empty()) return true;
    text.clear();
    return false;
}

bool LoadPatternFile(const std::string& path, rtl::TStringList& list, std::string& why) {
    list.Clear();
    why.clear();
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) return true;
    if (!std::filesystem::is_regular_file(status)) {
        why = "it is not a file";
        return false;
    }
    const std::string bytes = helpers::loadtext(path);
    // The file layer reads a file it cannot open as empty (and says so).
    if (bytes.empty() && helpers::filesize64(path) > 0) {
        why = "it could not be read";
        return false;
    }
    std::string text;
    if (!DecodePatternText(bytes, text, why)) return false;
    // Lines keep their numbers as an editor shows them: a box names them so.
    list.SetText(rtl::TrimRight(text));
    return true;
}

TMarkLists LoadMarkLists(const std::string& folder, const TFilterSet::TKeepOn& keepOn) {
    TMarkLists lists;
    rtl::TStringList lines;
    std::string why;
    const bool whiteRead = LoadPatternFile(folder + kWhiteName, lines, why);
    lists.white = TFilterSet(lines, TListKind::White, keepOn);
    if (!whiteRead) {
        lists.whiteUnread = true;
        appendReport(lists.badLines, std::string(kWhiteName) + " is not used: " + why +
                                         ".\r\nNo message is marked as spam until the white list can be read.");
    }
    appendReport(lists.badLines, lists.white.BadLinesReport(kWhiteName));
    if (lists.white.Abandoned() || (keepOn && !keepOn())) {
        lists.abandoned = true;
        return lists;
    }
    if (!LoadPatternFile(folder + kSpamName, lines, why))
        appendReport(lists.badLines, std::string(kSpamName) + " is not used: " + why + ".");
    lists.spam = TFilterSet(lines, TListKind::Spam, keepOn);
    lists.abandoned = lists.spam.Abandoned();
    appendReport(lists.badLines, lists.spam.BadLinesReport(kSpamName));
    return lists;
}

std::string GivenUpReport(const TMarkLists& lists, const TMarkCounts& counts) {
    std::string r;
    auto add = [&](const TFilterSet& set, const char* name) {
        for (const TGivenUp& g : set.GivenUp())
            appendReport(r, std::string(name) + ", line " + std::to_string(g.line) + ": " + g.pattern +
                                "\r\ngave up (too many steps) on " + std::to_string(g.rows) +
                                (g.rows == 1 ? " message" : " messages") + " and was counted there as no match.");
    };
    add(lists.white, kWhiteName);
    add(lists.spam, kSpamName);
    if (counts.undecided > 0)
        appendReport(r, std::to_string(counts.undecided) + (counts.undecided == 1 ? " message was" : " messages were") +
                            " left unmarked: a white-list line could not be tested on them.");
    return r;
}

TMarkCounts RunMarking(TRowStore& store, const TMarkLists& lists, const TMarkRunHooks& hooks) {
    TMarkCounts counts;
    if (lists.abandoned) return counts;
    const TFilterSet* spam = lists.whiteUnread ? nullptr : &lists.spam;
    auto stop = [&] { return hooks.stopAsked && hooks.stopAsked(); };
    // By the clock, not by rows: a row may take a list of any length.
    TThrottle gate(50);
    int row = 0, rows = store.RowCount();
    // A row may take a long list a long time: the progress and a Stop are
    // let through while it is tested too, and a Stop leaves it as it was.
    const std::function<bool()> keepOn = [&] {
        if (hooks.progress && gate.Due()) hooks.progress(row, counts);
        return !stop() && store.RowCount() == rows;
    };
    lists.white.rowKeepOn_ = lists.spam.rowKeepOn_ = &keepOn;
    TScopeExit unhook([&] { lists.white.rowKeepOn_ = lists.spam.rowKeepOn_ = nullptr; });
    for (; !stop() && row < store.RowCount(); ++row) {
        if (hooks.progress && gate.Due()) {
            hooks.progress(row, counts);
            if (stop() || row >= store.RowCount()) break;
        }
        rows = store.RowCount();
        lists.white.stopped_ = lists.spam.stopped_ = false;
        const bool changed = markRow(store, row, lists.white, spam, counts);
        if (lists.white.Stopped() || (spam && spam->Stopped())) {
            // The rows changed under the test: the row is tested again.
            if (stop()) break;
            --row;
            continue;
        }
        if (changed && hooks.changed) hooks.changed(row);
    }
    const std::string report = GivenUpReport(lists, counts);
    if (!report.empty()) helpers::errreport(report);
    return counts;
}

}  // namespace mailbox
