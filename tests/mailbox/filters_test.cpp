// Pattern lists compiled once per marking run: a bad line is set aside with
// its error, for one report, and never raises a box while rows are marked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>

#include "helpers/kwutil.h"
#include "mailbox/filters.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/prompter.h"

using namespace mailbox;

namespace {

double readDate(std::string_view s) { return helpers::parsedate(s); }

rtl::TStringList lines(const char* text) {
    rtl::TStringList l;
    l.SetText(text);
    return l;
}

struct Row {
    std::string from;
    std::string to;
    std::string subject;
    std::string firstlines = {};
};

void fillRows(TRowStore& store, const std::vector<Row>& rows) {
    store.SetRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < store.RowCount(); ++i) {
        const Row& row = rows[static_cast<size_t>(i)];
        store.Row(i) = TMsgRow{};
        store.Row(i).MessageNo = i + 1;
        store.SetText(i, rtFrom, row.from);
        store.SetText(i, rtTo, row.to);
        store.SetText(i, rtSubject, row.subject);
        store.SetText(i, rtFirstlines, row.firstlines);
    }
}

// A folder of its own for one test's pattern files, removed whatever happens.
struct TempFolder {
    std::string path;
    explicit TempFolder(const char* name)
        : path(::testing::TempDir() + name + "_" + std::to_string(::getpid()) + "/") {
        std::filesystem::remove_all(path);
        helpers::forcedirs(path);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    void write(const char* name, std::string_view bytes) const {
        std::filesystem::remove(path + name);
        if (!bytes.empty()) {
            ASSERT_TRUE(helpers::savetext(path + name, bytes));
        }
    }
};

// The error log the matcher writes (for searches that give up) goes to a
// test's folder while it runs.
struct HomeIn {
    std::string saved = helpers::homedir;
    explicit HomeIn(const std::string& folder) { helpers::homedir = folder; }
    ~HomeIn() { helpers::homedir = saved; }
};

std::u32string codepoints(std::string_view utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n && i + static_cast<size_t>(k) < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
        out.push_back(cp);
        i += static_cast<size_t>(n);
    }
    return out;
}

// UTF-8 text as UTF-16 in the given order, with its byte order mark.
std::string utf16(std::string_view utf8, bool bigEndian) {
    const std::u32string cps = codepoints(utf8);
    std::string out;
    auto put = [&](unsigned u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    put(0xFEFF);
    for (char32_t cp : cps) {
        if (cp < 0x10000) {
            put(static_cast<unsigned>(cp));
        } else {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// The run as the window makes it: both files read from the folder, every
// row marked, the boxes it raised recorded.
struct RunResult {
    std::pair<std::vector<int>, std::vector<int>> marks;
    std::string badLines;
    std::vector<std::string> boxes;
};
RunResult runFolder(const TempFolder& folder, TRowStore& store) {
    ui::TScriptedPrompter prompter;
    const TMarkLists lists = LoadMarkLists(folder.path);
    RunMarking(store, lists, {});
    RunResult r{{}, lists.badLines, {}};
    for (int i = 0; i < store.RowCount(); ++i) {
        if (store.Row(i).DeleteMark) r.marks.first.push_back(store.Row(i).MessageNo);
        if (store.Row(i).WhiteHit) r.marks.second.push_back(store.Row(i).MessageNo);
    }
    for (const ui::TPrompt& p : prompter.prompts) r.boxes.push_back(p.text);
    return r;
}

// The message numbers of the rows marked and of the white hits.
std::pair<std::vector<int>, std::vector<int>> marks(const TRowStore& store) {
    std::pair<std::vector<int>, std::vector<int>> m;
    for (int i = 0; i < store.RowCount(); ++i) {
        if (store.Row(i).DeleteMark) m.first.push_back(store.Row(i).MessageNo);
        if (store.Row(i).WhiteHit) m.second.push_back(store.Row(i).MessageNo);
    }
    return m;
}

const std::vector<Row> kRows = {
    {"boss@mycompany.example", "me@y", "cheap viagra"},  // white by From
    {"x@z", "me@y", "cheap viagra"},                     // spam, line 1
    {"x@z", "me@y", "money now!"},                       // spam, line 4 after two bad ones
    {"x@z", "me@y", "lunch"},                            // nothing
    {"x@z", "team@list.example", "money now"},           // white by To
};
constexpr const char* kSpam = "*viagra*\nkwre:win(\nkwre:[z-a]\nkwre:money\\s+now\n";
constexpr const char* kWhite = "#kwre:(unclosed\nboss@*\n#*@list.example\n";

}  // namespace

TEST(FilterSets, BadLinesAreSetAsideOnceAndRaiseNoBox) {
    ui::TScriptedPrompter prompter;  // any box would be recorded as unexpected
    const TFilterSet spam(lines(kSpam), TListKind::Spam);
    const TFilterSet white(lines(kWhite), TListKind::White);
    ASSERT_EQ(spam.BadLines().size(), 2u);
    EXPECT_EQ(spam.BadLines()[0].line, 2);
    EXPECT_EQ(spam.BadLines()[0].pattern, "kwre:win(");
    EXPECT_EQ(spam.BadLines()[1].line, 3);
    EXPECT_FALSE(spam.BadLines()[0].error.empty());
    ASSERT_EQ(white.BadLines().size(), 1u);
    EXPECT_EQ(white.BadLines()[0].pattern, "#kwre:(unclosed");

    TRowStore store(readDate, 10);
    fillRows(store, kRows);
    TMarkCounts counts;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < store.RowCount(); ++i) MarkRow(store, i, white, spam, counts);
    EXPECT_EQ(marks(store), (std::pair<std::vector<int>, std::vector<int>>{{2, 3}, {1, 5}}));
    EXPECT_EQ(store.Text(2, rtMatched), "kwre:money\\s+now");
    EXPECT_EQ(store.Text(4, rtMatched), "*@list.example");
    EXPECT_TRUE(prompter.prompts.empty()) << prompter.prompts.front().text;
    EXPECT_EQ(prompter.unexpected, 0);

    const std::string report = spam.BadLinesReport("kwpop3spam.txt");
    EXPECT_EQ(report.rfind("kwpop3spam.txt: 2 pattern lines are skipped:", 0), 0u) << report;
    EXPECT_NE(report.find("Line 2: kwre:win(\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Line 3: kwre:[z-a]\r\n"), std::string::npos) << report;
    EXPECT_EQ(TFilterSet(lines("a*\nb*\n"), TListKind::Spam).BadLinesReport("x"), "");
    EXPECT_TRUE(TFilterSet().Empty());
    EXPECT_FALSE(spam.Empty());
}

// A line with nothing to match ("#" alone, "kwre:" alone) would hit every
// row; it is a bad line, not a list that whitens or marks everything.
TEST(FilterSets, LinesWithoutAPatternMatchNothing) {
    const TFilterSet white(lines("#\n# \nkwre:\n"), TListKind::White);
    const TFilterSet spam(lines("KWRE:  \n*lottery*\n"), TListKind::Spam);
    ASSERT_EQ(white.BadLines().size(), 3u);
    EXPECT_EQ(white.BadLines()[0].line, 1);
    EXPECT_EQ(white.BadLines()[0].pattern, "#");
    EXPECT_EQ(white.BadLines()[2].pattern, "kwre:");
    ASSERT_EQ(spam.BadLines().size(), 1u);
    TRowStore store(readDate, 10);
    fillRows(store, {{"a@b", "me@y", "lunch"}, {"c@d", "you@z", "you won the lottery"}});
    TMarkCounts counts;
    for (int i = 0; i < store.RowCount(); ++i) MarkRow(store, i, white, spam, counts);
    EXPECT_EQ(marks(store), (std::pair<std::vector<int>, std::vector<int>>{{2}, {}}));
    EXPECT_EQ(store.Text(1, rtMatched), "*lottery*");
}

// The line-list forms the window still calls give the same marks, and no box.
TEST(FilterSets, LineListFormsMarkTheSameWithoutABox) {
    ui::TScriptedPrompter prompter;
    TRowStore store(readDate, 10);
    fillRows(store, kRows);
    TMarkCounts counts;
    const rtl::TStringList spam = lines(kSpam), white = lines(kWhite);
    for (int i = 0; i < store.RowCount(); ++i) MarkRow(store, i, white, spam, counts);
    EXPECT_EQ(marks(store), (std::pair<std::vector<int>, std::vector<int>>{{2, 3}, {1, 5}}));
    EXPECT_EQ(counts.spam, 2);
    EXPECT_EQ(counts.white, 2);
    EXPECT_TRUE(prompter.prompts.empty());
}

// The marking run without a window: the lists read from the folder once,
// the rows marked by who they are, a stop between rows honoured where it
// is asked, and rows cleared under the run (a disconnect in the progress
// step) ending it rather than reading past them.
TEST(MarkingRun, MarksFromTheFolderAndStopsWhereAsked) {
    ui::TScriptedPrompter prompter;
    const std::string folder = ::testing::TempDir() + "markrun_" + std::to_string(::getpid()) + "/";
    helpers::forcedirs(folder);
    helpers::savetext(folder + "kwpop3spam.txt", kSpam);
    helpers::savetext(folder + "kwpop3white.txt", kWhite);
    const TMarkLists lists = LoadMarkLists(folder);
    EXPECT_NE(lists.badLines.find("kwpop3white.txt: 1 pattern line"), std::string::npos) << lists.badLines;
    EXPECT_NE(lists.badLines.find("kwpop3spam.txt: 2 pattern lines"), std::string::npos) << lists.badLines;

    // 120 rows: kRows over and over, message numbers 1..120.
    std::vector<Row> many;
    for (int i = 0; i < 120; ++i) many.push_back(kRows[static_cast<size_t>(i) % kRows.size()]);
    auto expected = [&](int upTo) {
        std::pair<std::vector<int>, std::vector<int>> m;
        for (int i = 0; i < upTo; ++i) {
            const int kind = i % 5, no = i + 1;
            if (kind == 1 || kind == 2) m.first.push_back(no);
            if (kind == 0 || kind == 4) m.second.push_back(no);
        }
        return m;
    };
    struct Case {
        const char* name;
        int stopAfter;   // rows after which the stop is asked (a row that changes); -1: never
        bool clearRows;  // the first progress step clears the rows instead
        int marked;      // rows that were checked
    };
    for (const Case& c : {Case{"whole", -1, false, 120}, Case{"stopped after row 100", 100, false, 100},
                          Case{"stopped after row 50", 50, false, 50}, Case{"rows cleared", -1, true, 0}}) {
        SCOPED_TRACE(c.name);
        TRowStore store(readDate, 200);
        fillRows(store, many);
        bool stop = false;
        std::vector<int> progressAt, changed;
        TMarkCounts shown;
        TMarkRunHooks hooks;
        hooks.stopAsked = [&] { return stop; };
        hooks.progress = [&](int r, const TMarkCounts& n) {
            progressAt.push_back(r);
            shown = n;
            if (c.clearRows) store.SetRowCount(0);
        };
        hooks.changed = [&](int r) {
            changed.push_back(store.Row(r).MessageNo);
            if (r + 1 == c.stopAfter) stop = true;
        };
        const TMarkCounts counts = RunMarking(store, lists, hooks);
        ASSERT_FALSE(progressAt.empty());
        EXPECT_EQ(progressAt.front(), 0);
        // Counts shown are never ahead of the run.
        EXPECT_LE(shown.spam, counts.spam);
        if (c.clearRows) {
            EXPECT_EQ(store.RowCount(), 0);
            EXPECT_EQ(counts.spam + counts.white, 0);
            continue;
        }
        EXPECT_EQ(marks(store), expected(c.marked));
        EXPECT_EQ(counts.spam + counts.white, c.marked * 4 / 5);
        std::vector<int> want;  // every row whose marks changed: all but the plain ones
        for (int i = 0; i < c.marked; ++i)
            if (i % 5 != 3) want.push_back(i + 1);
        EXPECT_EQ(changed, want);
    }
    EXPECT_TRUE(prompter.prompts.empty());
    std::filesystem::remove_all(folder);
}

// The window's events run by the clock, not every so many rows: rows that
// each cost a search giving up (tens of milliseconds) see the events every
// row or two, never after fifty rows as when they were counted.
TEST(MarkingRun, LetsEventsThroughByTheClock) {
    TempFolder folder("byclock");
    const HomeIn home(folder.path);
    folder.write("kwpop3spam.txt", "kwre:(a+)+$\nzzz\n");
    std::vector<Row> rows;
    for (int i = 0; i < 60; ++i) rows.push_back({"x@y", "me@y", std::string(40, 'a') + "!", "zzz"});
    TRowStore store(readDate, 64);
    fillRows(store, rows);
    ui::TScriptedPrompter prompter;
    const TMarkLists lists = LoadMarkLists(folder.path);
    std::vector<int> progressAt;
    TMarkRunHooks hooks;
    hooks.progress = [&](int r, const TMarkCounts&) { progressAt.push_back(r); };
    const TMarkCounts counts = RunMarking(store, lists, hooks);
    EXPECT_EQ(counts.spam, 60);
    ASSERT_GE(progressAt.size(), 2u);
    int widest = 0;
    for (size_t i = 1; i < progressAt.size(); ++i) widest = std::max(widest, progressAt[i] - progressAt[i - 1]);
    widest = std::max(widest, 60 - progressAt.back());
    EXPECT_LE(widest, 20) << "rows between two turns of the event loop";
}

// A row a long list takes long over (here lines that each give up on it,
// tens of milliseconds apiece) lets the events through while it is tested,
// and a Stop asked there is taken at once: the row is left as it was,
// though the list's last line would have marked it.
TEST(MarkingRun, AStopIsTakenWhileARowIsTested) {
    TempFolder folder("stoprow");
    const HomeIn home(folder.path);
    std::string spam;
    for (int i = 0; i < 40; ++i) spam += "kwre:(a+)+$\n";
    folder.write("kwpop3spam.txt", spam + "zzz\n");
    TRowStore store(readDate, 8);
    fillRows(store, {{"x@y", "me@y", std::string(40, 'a') + "!b", "zzz"}, {"x@y", "me@y", "zzz"}});
    ui::TScriptedPrompter prompter;
    const TMarkLists lists = LoadMarkLists(folder.path);
    std::vector<int> progressAt;
    TMarkRunHooks hooks;
    hooks.stopAsked = [&] { return progressAt.size() >= 2; };
    hooks.progress = [&](int r, const TMarkCounts&) { progressAt.push_back(r); };
    const TMarkCounts counts = RunMarking(store, lists, hooks);
    EXPECT_EQ(progressAt, (std::vector<int>{0, 0}));
    EXPECT_EQ(counts.spam, 0);
    for (int r = 0; r < 2; ++r) {
        EXPECT_FALSE(store.Row(r).DeleteMark) << "row " << r + 1;
        EXPECT_EQ(store.Text(r, rtMatched), "") << "row " << r + 1;
    }
}

// A stop asked while the lists are read (a long list lets the window's
// events run) ends the run before its first row: no row is judged, none is
// marked or made white, and nothing is reported.
TEST(MarkingRun, AStopWhileTheListsAreReadMarksNothing) {
    TempFolder folder("stopreading");
    std::string spam;
    for (int i = 0; i < 3000; ++i) spam += "*@sender" + std::to_string(i) + ".example\n";
    folder.write("kwpop3spam.txt", spam + "lottery\n");
    folder.write("kwpop3white.txt", "#me@home.example\n");
    TRowStore store(readDate, 20);
    fillRows(store, kRows);
    store.SetText(3, rtSubject, "You won the lottery");
    int asked = 0;
    const TMarkLists lists = LoadMarkLists(folder.path, [&] { return ++asked < 3; });
    EXPECT_TRUE(lists.abandoned);
    EXPECT_GE(asked, 3);
    ui::TScriptedPrompter prompter;
    TMarkRunHooks hooks;
    hooks.progress = [](int, const TMarkCounts&) { ADD_FAILURE() << "a row was reached"; };
    const TMarkCounts counts = RunMarking(store, lists, hooks);
    EXPECT_EQ(counts.spam + counts.white + counts.undecided, 0);
    EXPECT_EQ(marks(store), (std::pair<std::vector<int>, std::vector<int>>{}));
    EXPECT_TRUE(prompter.prompts.empty());
    // Read to its end, the same lists mark the lottery row.
    const TMarkLists whole = LoadMarkLists(folder.path, [] { return true; });
    EXPECT_FALSE(whole.abandoned);
    RunMarking(store, whole, {});
    EXPECT_TRUE(store.Row(3).DeleteMark);
}

namespace {

// The mailbox the pattern files below are tried on: one row per way a
// list went wrong.
const std::vector<Row> kMailbox = {
    {"friend@x.example", "me@home.example", "Lunch tomorrow?"},               // 1
    {"spam@x.example", "Me Myself <me@home.example>", "Cheap viagra now"},     // 2
    {"win@lotto.example", "lisa@family.example", "You won the lottery"},       // 3
    {"granny@family.example", "Lisa <lisa@family.example>", "Photos of Ana"},  // 4
    {"x@y.example", "bob@z.example", "Herzlichen Gl\xC3\xBC" "ckwunsch"},      // 5
    {"p@q.example", "bob@z.example", "Pizza tonight"},                         // 6
    {"n@m.example", "", "", ""},                                               // 7: nothing to test
    {"tom@family.example", "bob@z.example", "Family", "Photos of Ana\r\nLisa and Tom\r\n"},  // 8
};

}  // namespace

// Pattern files as editors save them, and lines that would hit rows nobody
// named: which messages end up marked and which white.
TEST(PatternFiles, MarkOnlyWhatTheLinesName) {
    struct Case {
        const char* name;
        std::string spam, white;
        std::vector<int> marked, whiteRows;
        std::vector<std::string> named;  // in the report of set-aside lines and files
    };
    const std::vector<Case> cases = {
        {"UTF-16LE with CRLF", utf16("viagra\r\nlottery\r\n", false), "", {2, 3, 7}, {}, {}},
        {"UTF-16BE", utf16("viagra\nzzz\n", true), "", {2, 7}, {}, {}},
        {"UTF-16LE white list", "viagra\n", utf16("#me@home.example\r\n", false), {7}, {1, 2}, {}},
        {"UTF-16 beyond the first plane", utf16("\xF0\x9F\x98\x80 deal\nlottery\n", false), "", {3, 7}, {}, {}},
        {"UTF-8 BOM, both lists", "\xEF\xBB\xBFviagra\nlottery\n", "\xEF\xBB\xBF#me@home.example\n", {3, 7}, {1, 2},
         {}},
        {"Windows-1252", "gl\xFC" "ckwunsch\n", "", {5, 7}, {}, {}},
        {"UTF-8 unchanged", "gl\xC3\xBC" "ckwunsch\n", "", {5, 7}, {}, {}},
        {"lines matching everything",
         "*\n**\n*?*\n?\nkwre:.*\nkwre:a*\nkwre:^\nKWRE:\\s*\nkwre:.?\nkwre:\\S\nlottery\n",
         "kwre:.*\n#*\n",
         {3, 7},
         {},
         {"Line 1: *\r\n", "Line 2: **\r\n", "Line 3: *?*\r\n", "Line 4: ?\r\n", "Line 5: kwre:.*\r\n",
          "Line 6: kwre:a*\r\n", "Line 7: kwre:^\r\n", "Line 8: KWRE:\\s*\r\n", "Line 9: kwre:.?\r\n",
          "Line 10: kwre:\\S\r\n",
          "Line 1: kwre:.*\r\n", "Line 2: #*\r\n"}},
        // Every field of a few characters: From alone holds a dozen.
        {"lines matching every text of some length", "??\n*??*\n???\nkwre:..\nkwre:.{5}\nKWRE:\\S\\S\nlottery\n", "",
         {3, 7}, {},
         {"Line 1: ??\r\n", "Line 2: *??*\r\n", "Line 3: ???\r\n", "Line 4: kwre:..\r\n", "Line 5: kwre:.{5}\r\n",
          "Line 6: KWRE:\\S\\S\r\n"}},
        // The box names the line an editor shows, blank lines before it counted.
        {"blank lines before a line set aside", "\n\r\n  \n*\nlottery\n", "\n#\n", {3, 7}, {},
         {"kwpop3spam.txt: 1 pattern line is skipped:\r\n\r\nLine 4: *\r\n",
          "kwpop3white.txt: 1 pattern line is skipped:\r\n\r\nLine 2: #\r\n"}},
        {"white line with a blank after #", "viagra\nlottery\n", "# me@home.example\n#\tlisa@family.example\n", {7},
         {1, 2, 3, 4}, {}},
        {"fields at their borders", "anal\nkwre:viagra now$\nkwre:tonight$\n", "", {2, 6, 7}, {}, {}},
        {"a field starts where ^ is", "kwre:^me myself\n", "", {2, 7}, {}, {}},
        {"no pattern spans From", "kwre:and tom tom@\nkwre:example granny@\n", "", {7}, {}, {}},
        {"UTF-16 without its mark", std::string("v\0i\0a\0g\0r\0a\0", 12), "", {7}, {}, {"kwpop3spam.txt is not used"}},
        {"UTF-16 cut short", utf16("viagra\n", false) + "x", "#me@home.example\n", {7}, {1, 2},
         {"kwpop3spam.txt is not used"}},
        // The white list unread: which rows it protects is unknown, so none
        // is marked, not even one with nothing to test.
        {"white list unreadable", "viagra\nlottery\n", std::string("#\0m\0e\0", 6), {}, {},
         {"kwpop3white.txt is not used", "No message is marked as spam"}},
        {"NUL inside UTF-16", "viagra\n", utf16("#me@home.example", false) + std::string("\0\0", 2) +
                                              utf16("x", false).substr(2), {}, {},
         {"kwpop3white.txt is not used"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder("patternfiles");
        folder.write("kwpop3spam.txt", c.spam);
        folder.write("kwpop3white.txt", c.white);
        TRowStore store(readDate, 20);
        fillRows(store, kMailbox);
        const RunResult r = runFolder(folder, store);
        EXPECT_EQ(r.marks.first, c.marked);
        EXPECT_EQ(r.marks.second, c.whiteRows);
        for (const std::string& n : c.named)
            EXPECT_NE(r.badLines.find(n), std::string::npos) << n << "\n" << r.badLines;
        if (c.named.empty()) {
            EXPECT_EQ(r.badLines, "");
        }
        EXPECT_TRUE(r.boxes.empty());
    }
}

// What Matched says is the line that hit, in the form it was written.
TEST(PatternFiles, MatchedNamesTheLineThatHit) {
    TempFolder folder("matched");
    folder.write("kwpop3spam.txt", utf16("viagra\r\nlottery\r\n", false));
    folder.write("kwpop3white.txt", "\xEF\xBB\xBF# me@home.example\n");
    TRowStore store(readDate, 20);
    fillRows(store, kMailbox);
    runFolder(folder, store);
    EXPECT_EQ(store.Text(0, rtMatched), "me@home.example");
    EXPECT_EQ(store.Text(2, rtMatched), "lottery");
    EXPECT_EQ(store.Text(3, rtMatched), "");
    EXPECT_EQ(store.Text(6, rtMatched), "/NO SUBJECT/");
}

TEST(PatternFiles, DecodedAsEditorsSaveThem) {
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty", "", true, ""},
        {"UTF-8", "a\xC3\xBC\r\n", true, "a\xC3\xBC\r\n"},
        {"UTF-8 BOM", "\xEF\xBB\xBF" "a", true, "a"},
        {"UTF-8 BOM, not UTF-8", "\xEF\xBB\xBF" "a\xFC", false, ""},
        {"Windows-1252", "\x80 \xFC\x9F", true, "\xE2\x82\xAC \xC3\xBC\xC5\xB8"},
        {"UTF-16LE", std::string("\xFF\xFE" "a\0\xFC\0\r\0\n\0", 10), true, "a\xC3\xBC\r\n"},
        {"UTF-16BE pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), true, "\xF0\x9F\x98\x80"},
        {"UTF-16LE odd length", std::string("\xFF\xFE" "a\0b", 5), false, ""},
        {"UTF-16LE lone high surrogate", std::string("\xFF\xFE\x3D\xD8" "a\0", 6), false, ""},
        {"UTF-16LE lone low surrogate", std::string("\xFF\xFE\x00\xDE", 4), false, ""},
        {"UTF-16 NUL", std::string("\xFF\xFE" "a\0\0\0", 6), false, ""},
        {"NUL in UTF-8", std::string("ab\0c", 4), false, ""},
        // Lines saved by two editors: read as one set, the other's lines
        // would say what nobody wrote (a white name that protects no one).
        {"UTF-8 and Windows-1252 lines", "#Jos\xC3\xA9\n#M\xFCller\n", false, ""},
        {"Windows-1252 and UTF-8 lines", "gr\xFC\xDF\nJos\xC3\xA9\n", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "left over", why;
        EXPECT_EQ(DecodePatternText(c.bytes, text, why), c.ok);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(why.empty(), c.ok) << why;
    }
}

// A pattern that gives up on a text (too many steps) is named when the run
// ends; one of the white list leaves its row unmarked, since it may be a row
// the list protects.
TEST(PatternFiles, GivenUpPatternsAreNamedAndProtectNothingAway) {
    const std::string longA(3000, 'a');
    TempFolder folder("givenup");
    const HomeIn home(folder.path);
    folder.write("kwpop3spam.txt", "kwre:(a+)+$\nlottery\n");
    folder.write("kwpop3white.txt", "kwre:^(a|aa)+$\n");
    TRowStore store(readDate, 20);
    fillRows(store, {{"x@y", "me@y", longA + "!b"},                 // the spam line gives up
                     {longA + "!", "me@y", "You won the lottery"},  // the white line gives up
                     {"z@y", "me@y", "lottery"}});
    const RunResult r = runFolder(folder, store);
    EXPECT_EQ(r.marks.first, std::vector<int>{3});
    EXPECT_EQ(r.marks.second, std::vector<int>{});
    ASSERT_EQ(r.boxes.size(), 1u);
    const std::string& box = r.boxes[0];
    EXPECT_NE(box.find("kwpop3spam.txt, line 1: kwre:(a+)+$\r\n"), std::string::npos) << box;
    EXPECT_NE(box.find("kwpop3white.txt, line 1: kwre:^(a|aa)+$\r\n"), std::string::npos) << box;
    EXPECT_NE(box.find("1 message was left unmarked"), std::string::npos) << box;
}

// Generated pattern files and mailboxes (fixed seed; PWX_FILTER_SEED and
// PWX_FILTER_SCENARIOS choose others and more): after each run, a row is
// marked exactly when it was marked before or a line names it (or it has
// nothing to test) and no white line names it, and Matched names the first
// such line. What a line names is found here by matchers of its own: a
// glob for masks, the standard library's ECMAScript engine for "kwre:".
namespace {

int envNumber(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

char32_t fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// A mask found anywhere in the text: "*" any run and "?" one character,
// neither across a line break.
bool globAt(const std::u32string& m, size_t mi, const std::u32string& t, size_t ti) {
    if (mi == m.size()) return true;
    if (m[mi] == U'*') {
        for (size_t k = ti;; ++k) {
            if (globAt(m, mi + 1, t, k)) return true;
            if (k == t.size() || t[k] == U'\n') return false;
        }
    }
    if (ti == t.size() || t[ti] == U'\n') return false;
    if (m[mi] != U'?' && fold(m[mi]) != fold(t[ti])) return false;
    return globAt(m, mi + 1, t, ti + 1);
}

struct OracleLine {
    std::string written;  // the line as it goes into the file
    std::string pattern;  // what Matched shows
    bool toField = false;
    bool names = true;    // false: matches any text, or does not compile
    bool regex = false;
    std::wregex re;
    std::u32string mask;

    bool matches(std::string_view text) const {
        if (!names || text.empty()) return false;
        const std::u32string t = codepoints(text);
        if (regex) return std::regex_search(std::wstring(t.begin(), t.end()), re);
        for (size_t i = 0; i <= t.size(); ++i)
            if (globAt(mask, 0, t, i)) return true;
        return false;
    }
};

// The pattern of a line (for a white "#" line, what follows the "#").
OracleLine oracleLine(std::string written, std::string pattern, bool toField, bool names) {
    OracleLine l{std::move(written), std::move(pattern), toField, names, false, {}, {}};
    if (rtl::LowerCase(l.pattern.substr(0, 5)) == "kwre:") {
        l.regex = true;
        const std::u32string body = codepoints(l.pattern.substr(5));
        if (names)
            l.re = std::wregex(std::wstring(body.begin(), body.end()),
                               std::regex::ECMAScript | std::regex::icase | std::regex::multiline);
    } else {
        // Leading stars ask for nothing more than a search does.
        l.mask = codepoints(l.pattern);
    }
    return l;
}

const std::vector<std::string> kWords = {"viagra", "now",   "ana",  "lisa",  "lottery", "win",     "photos", "of",
                                         "me",     "home",  "tom",  "pizza", "zzz",     "deal",    "anal",   "money",
                                         "gl\xC3\xBC" "ckwunsch", "\xD0\xB6\xD0\xB0\xD1\x80\xD0\xB0", "free"};
const std::vector<std::string> kMarks = {" ", " ", " ", ".", "!", "-", ",", "?", ":", "@", " <", "> ", "\t"};

// Lines that match any text, and lines that do not compile: they name nothing.
const std::vector<std::string> kEverything = {"*",      "**",       "*?*",      "?",      "kwre:.*", "KWRE:a*",
                                              "kwre:^", "kwre:.?",  "kwre:\\s*", "kwre:", "kwre:.",  "kwre:$",
                                              "kwre:\\S", "kwre:[^\\s]"};
const std::vector<std::string> kBroken = {"kwre:(", "kwre:[z-a]", "kwre:a{2,1}"};

struct Gen {
    std::mt19937_64 rng;
    explicit Gen(uint64_t seed) : rng(seed) {}
    int below(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    const std::string& pick(const std::vector<std::string>& v) {
        return v[static_cast<size_t>(below(static_cast<int>(v.size())))];
    }

    std::string word() {
        std::string w = pick(kWords);
        if (chance(30))
            for (char& c : w)
                if (c >= 'a' && c <= 'z' && chance(50)) c = static_cast<char>(c - 32);
        return w;
    }
    // Words with blanks or punctuation between them.
    std::string text(int maxWords) {
        std::string t;
        const int n = below(maxWords + 1);
        for (int i = 0; i < n; ++i) t += (i ? pick(kMarks) : std::string()) + word();
        return t;
    }
    std::string address() {
        const std::string a = word() + "@" + word() + ".example";
        return chance(30) ? word() + " <" + a + ">" : a;
    }

    // The word with its second character (not byte) replaced.
    static std::string secondAs(const std::string& w, const char* by) {
        size_t second = 1;
        while (second < w.size() && (static_cast<unsigned char>(w[second]) & 0xC0) == 0x80) ++second;
        size_t third = second + 1;
        while (third < w.size() && (static_cast<unsigned char>(w[third]) & 0xC0) == 0x80) ++third;
        return w.substr(0, second) + by + (third < w.size() ? w.substr(third) : "");
    }
    // A pattern naming a word or two: a mask or an expression.
    std::string pattern() {
        const std::string a = rtl::LowerCase(pick(kWords)), b = pick(kWords);
        switch (below(10)) {
        case 0: return "*" + a + "*";
        case 1: return secondAs(a, "?");
        case 2: return a + "*" + b;
        case 3: return "kwre:" + a + "\\s+" + b;
        case 4: return "kwre:^" + a;
        case 5: return "kwre:" + a + "$";
        case 6: return "kwre:" + a + "[aeiou]";
        case 7: return "kwre:" + secondAs(a, ".");
        case 8: return "kwre:(" + a + "|" + b + ")\\d*";
        default: return chance(50) ? a : a + " " + b;
        }
    }
    static std::string padded(Gen& g, std::string line) {
        if (g.chance(15)) line = " " + line;
        if (g.chance(15)) line += g.chance(50) ? " " : "\t";
        return line;
    }
    std::vector<OracleLine> list(bool white) {
        std::vector<OracleLine> lines;
        const int n = below(7);
        for (int i = 0; i < n; ++i) {
            const bool toField = white && chance(50);
            const int kind = below(100);
            std::string pattern = kind < 12 ? pick(kEverything) : kind < 17 ? pick(kBroken) : this->pattern();
            const bool names = kind >= 17;
            std::string written = pattern;
            if (toField) written = std::string("#") + (chance(40) ? (chance(50) ? " " : "\t") : "") + pattern;
            lines.push_back(oracleLine(padded(*this, written), pattern, toField, names));
            if (chance(10)) lines.push_back(oracleLine(padded(*this, ""), "", false, false));
        }
        return lines;
    }
    // The lines as an editor may save them.
    std::string file(const std::vector<OracleLine>& lines, std::string& how) {
        const char* ends[] = {"\n", "\r\n", "\r"};
        const char* end = ends[below(3)];
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i)
            text += lines[i].written + (i + 1 < lines.size() || chance(50) ? end : "");
        const bool latin = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0 && c < 0x7F; }) ||
                           codepoints(text).find_first_of(U"\u0436\u0430\u0440") == std::u32string::npos;
        switch (below(latin ? 5 : 4)) {
        case 0: how = "UTF-8"; return text;
        case 1: how = "UTF-8 with BOM"; return "\xEF\xBB\xBF" + text;
        case 2: how = "UTF-16LE"; return utf16(text, false);
        case 3: how = "UTF-16BE"; return utf16(text, true);
        default: {
            how = "Windows-1252";
            std::string out;
            for (char32_t c : codepoints(text)) out += static_cast<char>(c);
            return out;
        }
        }
    }
};

std::string oracleClean(std::string_view field) {
    std::string out;
    for (char ch : field) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c >= 0x80) out += ch;
        else if (std::isspace(c) && (out.empty() || out.back() != ' ')) out += ' ';
    }
    return rtl::Trim(out);
}

}  // namespace

TEST(PatternFiles, GeneratedListsMarkOnlyWhatTheyName) {
    const int seed = envNumber("PWX_FILTER_SEED", 68104), scenarios = envNumber("PWX_FILTER_SCENARIOS", 150);
    Gen g(static_cast<uint64_t>(seed));
    TempFolder folder("genlists");
    for (int s = 0; s < scenarios; ++s) {
        std::vector<OracleLine> spam = g.list(false), white = g.list(true);
        std::string spamHow, whiteHow;
        std::string spamFile = g.file(spam, spamHow), whiteFile = g.file(white, whiteHow);
        // Now and then a file that cannot be read as text: it names nothing,
        // and while the white list is unread nothing is marked.
        bool spamUnread = false, whiteUnread = false;
        if (g.chance(5)) {
            spamFile = std::string("v\0i\0a\0", 6);
            spamUnread = true;
        } else if (g.chance(5)) {
            whiteFile = std::string("#\0m\0e\0", 6);
            whiteUnread = true;
        }
        folder.write("kwpop3spam.txt", spamFile);
        folder.write("kwpop3white.txt", whiteFile);
        if (spamUnread) spam.clear();
        if (whiteUnread) white.clear();

        std::vector<Row> rows;
        const int n = 1 + g.below(30);
        for (int i = 0; i < n; ++i) {
            std::string lines;
            for (int k = g.below(4); k > 0; --k) lines += g.text(5) + "\n";
            rows.push_back({g.chance(10) ? "" : g.address(), g.chance(15) ? "" : g.address(), g.text(5), lines});
        }
        TRowStore store(readDate, 64);
        fillRows(store, rows);
        std::vector<bool> before(rows.size()), notFetched(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            before[i] = g.chance(10);
            notFetched[i] = g.chance(5);
            store.Row(static_cast<int>(i)).DeleteMark = before[i];
            store.Row(static_cast<int>(i)).NotFetched = notFetched[i];
        }
        const RunResult r = runFolder(folder, store);

        std::string describe = "scenario " + std::to_string(s) + " (seed " + std::to_string(seed) + "), spam " +
                               spamHow + ":\n" + spamFile + "\nwhite " + whiteHow + ":\n" + whiteFile + "\n";
        SCOPED_TRACE(describe);
        EXPECT_TRUE(r.boxes.empty());
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            const int ri = static_cast<int>(i);
            std::string matched;
            bool isWhite = false, marked = before[i];
            if (!notFetched[i]) {
                for (const OracleLine& l : white)
                    if (l.matches(l.toField ? row.to : row.from)) {
                        isWhite = true;
                        matched = l.pattern;
                        break;
                    }
                const std::string subject = rtl::Trim(row.subject), to = rtl::Trim(row.to);
                if (isWhite) {
                    marked = false;
                } else if (!marked && !whiteUnread) {
                    if ((subject + to + row.firstlines).empty()) {
                        marked = true;
                        matched = "/NO SUBJECT/";
                    }
                    const std::string fields[] = {subject,
                                                  to,
                                                  row.firstlines,
                                                  oracleClean(subject),
                                                  oracleClean(to),
                                                  oracleClean(row.firstlines),
                                                  rtl::Trim(row.from)};
                    for (const OracleLine& l : spam) {
                        if (marked) break;
                        for (const std::string& f : fields)
                            if (l.matches(f)) {
                                marked = true;
                                matched = l.pattern;
                                break;
                            }
                    }
                }
            }
            SCOPED_TRACE("row " + std::to_string(i + 1) + " from [" + row.from + "] to [" + row.to + "] subject [" +
                         row.subject + "] first lines [" + row.firstlines + "]");
            EXPECT_EQ(store.Row(ri).DeleteMark, marked);
            EXPECT_EQ(store.Row(ri).WhiteHit, isWhite);
            if (!matched.empty()) {
                EXPECT_EQ(store.Text(ri, rtMatched), matched);
            }
        }
        if (HasFailure()) break;
    }
}

// A white list that is no file (a folder, a pipe) protects nobody knows
// what: the run marks nothing, and the report says why. A spam list that is
// no file marks nothing but the rows with nothing to test.
TEST(PatternFiles, ListsThatAreNoFileAreNamed) {
    for (const bool pipe : {false, true}) {
        for (const char* name : {"kwpop3white.txt", "kwpop3spam.txt"}) {
            SCOPED_TRACE(std::string(name) + (pipe ? " as a pipe" : " as a folder"));
            TempFolder folder("nofile");
            folder.write("kwpop3spam.txt", "viagra\nlottery\n");
            folder.write("kwpop3white.txt", "#me@home.example\n");
            const std::string path = folder.path + name;
            std::filesystem::remove(path);
            if (pipe) {
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            } else {
                std::filesystem::create_directory(path);
            }
            TRowStore store(readDate, 20);
            fillRows(store, kMailbox);
            const RunResult r = runFolder(folder, store);
            const bool white = std::string(name) == "kwpop3white.txt";
            const std::vector<int> marked = white ? std::vector<int>() : std::vector<int>{7};
            const std::vector<int> whiteRows = white ? std::vector<int>() : std::vector<int>{1, 2};
            EXPECT_EQ(r.marks.first, marked);
            EXPECT_EQ(r.marks.second, whiteRows);
            EXPECT_NE(r.badLines.find(std::string(name) + " is not used: it is not a file"), std::string::npos)
                << r.badLines;
        }
    }
}

// The person finds that the line "anal" marked the grandmother's photos
// ("Photos of Ana", through a cleaned field), takes it out of the list and
// runs Spam Check again: no line names that row now, yet the mark the first
// run made stays (an existing mark counts as spam) and Disconnect deletes
// the message. Disabled: telling a mark the run made from one the person
// made needs a flag on the row that the window's own marking clears; see
// the report of this review.
TEST(PatternFiles, DISABLED_AMarkNoLineNamesAnyMoreGoesOnTheNextRun) {
    TempFolder folder("listchanged");
    const std::vector<Row> rows = {
        {"granny@family.example", "Lisa <lisa@family.example>", "Photos of Ana-Lisa"},
        {"win@lotto.example", "me@home.example", "You won the lottery"},
    };
    TRowStore store(readDate, 20);
    fillRows(store, rows);
    folder.write("kwpop3spam.txt", "anal\nlottery\n");
    EXPECT_EQ(runFolder(folder, store).marks.first, (std::vector<int>{1, 2}));
    folder.write("kwpop3spam.txt", "lottery\n");
    EXPECT_EQ(runFolder(folder, store).marks.first, (std::vector<int>{2}));
}
