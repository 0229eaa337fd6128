// Pattern lists compiled once per marking run: a bad line is set aside with
// its error, for one report, and never raises a box while rows are marked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "helpers/kwutil.h"
#include "mailbox/filters.h"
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
    const char* from;
    const char* to;
    const char* subject;
};

void fillRows(TRowStore& store, const std::vector<Row>& rows) {
    store.SetRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < store.RowCount(); ++i) {
        store.Row(i) = TMsgRow{};
        store.Row(i).MessageNo = i + 1;
        store.SetText(i, rtFrom, rows[static_cast<size_t>(i)].from);
        store.SetText(i, rtTo, rows[static_cast<size_t>(i)].to);
        store.SetText(i, rtSubject, rows[static_cast<size_t>(i)].subject);
    }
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
        int stopAt;     // progress step (row) at which the stop is asked; -1: never
        bool clearRows; // the progress step clears the rows instead
        int marked;     // rows that were checked
    };
    for (const Case& c : {Case{"whole", -1, false, 120}, Case{"stopped at row 100", 100, false, 100},
                          Case{"stopped at row 50", 50, false, 50}, Case{"rows cleared at row 50", 50, true, 0}}) {
        SCOPED_TRACE(c.name);
        TRowStore store(readDate, 200);
        fillRows(store, many);
        bool stop = false;
        std::vector<int> progressAt, changed;
        TMarkCounts last;
        TMarkRunHooks hooks;
        hooks.stopAsked = [&] { return stop; };
        hooks.progress = [&](int r) {
            progressAt.push_back(r);
            if (r != c.stopAt) return;
            if (c.clearRows) store.SetRowCount(0);
            else stop = true;
        };
        hooks.changed = [&](int r) { changed.push_back(store.Row(r).MessageNo); };
        hooks.counts = [&](const TMarkCounts& n) { last = n; };
        const TMarkCounts counts = RunMarking(store, lists, hooks);
        EXPECT_EQ(counts.spam, last.spam);
        if (c.clearRows) {
            EXPECT_EQ(store.RowCount(), 0);
            EXPECT_EQ(counts.spam + counts.white, 50 * 4 / 5);
            continue;
        }
        EXPECT_EQ(marks(store), expected(c.marked));
        std::vector<int> want;  // every row whose marks changed: all but the plain ones
        for (int i = 0; i < c.marked; ++i)
            if (i % 5 != 3) want.push_back(i + 1);
        EXPECT_EQ(changed, want);
        EXPECT_EQ(progressAt.back(), c.stopAt < 0 ? 100 : c.stopAt);
    }
    EXPECT_TRUE(prompter.prompts.empty());
    std::filesystem::remove_all(folder);
}
