// Spam Check through the mailbox window: pattern files as editors save
// them, the boxes the person sees (lines set aside, patterns that gave up),
// which messages end up marked and white, and a Stop click during the run.
#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <fstream>

#include "helpers/kwutil.h"
#include "mailbox/window/kwem1.h"
#include "platform/ui/dialogs.h"
#include "tests/support/program_windows.h"

using namespace mailbox;

namespace {

// "viagra", "lottery", an expression that backtracks without end and a
// line that would match every message, saved as UTF-16LE with CRLF.
const std::string kSpamUtf16 = [] {
    const std::string text = "viagra\r\nlottery\r\nkwre:(a+)+$\r\n*\r\n";
    std::string out = "\xFF\xFE";
    for (char c : text) out += std::string{c, '\0'};
    return out;
}();

// The program's windows, made once for the whole binary (as the program
// does), over a temporary program folder.
class SpamCheckWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = testsupport::NewProgramFolder("spamcheck");
        testsupport::StartProgramWindows(folder);
    }
    void SetUp() override { ASSERT_NE(Form1, nullptr); }
    // Rows of From, To, Subject and first lines; MessageNo counts from 1.
    static void fill(const std::vector<std::vector<std::string>>& rows) {
        TRowStore& s = Form1->Rows();
        s.Clear();
        s.SetRowCount(static_cast<int>(rows.size()));
        for (size_t i = 0; i < rows.size(); ++i) {
            const int r = static_cast<int>(i);
            s.Row(r).MessageNo = r + 1;
            s.SetText(r, rtFrom, rows[i][0]);
            s.SetText(r, rtTo, rows[i][1]);
            s.SetText(r, rtSubject, rows[i][2]);
            if (rows[i].size() > 3) s.SetText(r, rtFirstlines, rows[i][3]);
        }
        Form1->ListView1->Items->Count = s.RowCount();
    }
    static std::vector<int> marked() {
        std::vector<int> m;
        for (int i = 0; i < Form1->RowCount(); ++i)
            if (Form1->Rows().Row(i).DeleteMark) m.push_back(Form1->Rows().Row(i).MessageNo);
        return m;
    }
    static std::string folder;
};
std::string SpamCheckWindow::folder;

}  // namespace

TEST_F(SpamCheckWindow, NamesWhatItSetAsideAndWhatGaveUp) {
    ui::TScriptedDialogs dialogs;
    std::ofstream(folder + "kwpop3spam.txt", std::ios::binary) << kSpamUtf16;
    std::ofstream(folder + "kwpop3white.txt", std::ios::binary) << "\xEF\xBB\xBF# me@home.example\r\n";
    fill({
        {"x@y.example", "Me Myself <me@home.example>", "Cheap viagra now"},  // white
        {"y@y.example", "lisa@family.example", "Lunch tomorrow?"},           // nothing
        {"z@y.example", "bob@z.example", "You won the lottery"},             // spam
        {"w@y.example", "bob@z.example", std::string(3000, 'a') + "!b"},     // the expression gives up
    });

    dialogs.QueueResult(ui::mrOk);  // the lines set aside
    dialogs.QueueResult(ui::mrOk);  // the pattern that gave up
    Form1->BitBtn4Click(Form1->BitBtn4);
    ASSERT_EQ(dialogs.prompts.size(), 2u);
    EXPECT_NE(dialogs.prompts[0].text.find("kwpop3spam.txt: 1 pattern line is skipped:\r\n\r\nLine 4: *\r\n"),
              std::string::npos)
        << dialogs.prompts[0].text;
    EXPECT_NE(dialogs.prompts[1].text.find("kwpop3spam.txt, line 3: kwre:(a+)+$\r\ngave up"), std::string::npos)
        << dialogs.prompts[1].text;
    std::vector<int> white;
    for (int i = 0; i < Form1->RowCount(); ++i)
        if (Form1->Rows().Row(i).WhiteHit) white.push_back(Form1->Rows().Row(i).MessageNo);
    EXPECT_EQ(marked(), std::vector<int>{3});
    EXPECT_EQ(white, std::vector<int>{1});
    EXPECT_EQ(Form1->Label1->Caption, "1 spam / 1 whitelist");
    EXPECT_EQ(dialogs.unexpected, 0);
}

// A second click on Spam Check stops the run at the next turn of the
// window's events, and those come by the clock: over rows that each cost a
// search giving up (milliseconds or more apiece), a click made once two rows
// are marked ends the run a handful of rows later, with the counts reached
// shown and the button ready for the next run.
TEST_F(SpamCheckWindow, StopIsTakenWhileRowsAreChecked) {
    ui::TScriptedDialogs dialogs;
    std::ofstream(folder + "kwpop3spam.txt", std::ios::binary) << "kwre:(a+)+$\r\nzzz\r\n";
    std::filesystem::remove(folder + "kwpop3white.txt");
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 60; ++i) rows.push_back({"x@y.example", "bob@z.example", std::string(40, 'a') + "!", "zzz"});
    fill(rows);

    int markedAtClick = -1;
    QTimer clicker;
    clicker.setInterval(0);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        const int now = static_cast<int>(marked().size());
        if (markedAtClick < 0 && now >= 2) {
            markedAtClick = now;
            Form1->BitBtn4Click(Form1->BitBtn4);
        }
    });
    clicker.start();
    Form1->BitBtn4Click(Form1->BitBtn4);
    clicker.stop();
    ASSERT_GE(markedAtClick, 2) << "the window's events never ran during the run";
    const int total = static_cast<int>(marked().size());
    EXPECT_LE(total, markedAtClick + 1);
    EXPECT_LE(markedAtClick, 25) << "rows checked before the events ran again";
    EXPECT_EQ(Form1->Label1->Caption, std::to_string(total) + " spam / 0 whitelist");
    EXPECT_TRUE(dialogs.prompts.empty());
    // The next click starts a run again, which now checks every row.
    Form1->BitBtn4Click(Form1->BitBtn4);
    EXPECT_EQ(marked().size(), rows.size());
}
