// Spam Check through the mailbox window: pattern files as editors save
// them, the boxes the person sees (lines set aside, patterns that gave up)
// and which messages end up marked and white.
#include <gtest/gtest.h>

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

}  // namespace

TEST(SpamCheckWindow, NamesWhatItSetAsideAndWhatGaveUp) {
    const std::string folder = testsupport::NewProgramFolder("spamcheck");
    ASSERT_FALSE(folder.empty());
    testsupport::StartProgramWindows(folder);
    ASSERT_NE(Form1, nullptr);
    ui::TScriptedDialogs dialogs;
    std::ofstream(folder + "kwpop3spam.txt", std::ios::binary) << kSpamUtf16;
    std::ofstream(folder + "kwpop3white.txt", std::ios::binary) << "\xEF\xBB\xBF# me@home.example\r\n";

    const std::vector<std::vector<std::string>> rows = {
        {"x@y.example", "Me Myself <me@home.example>", "Cheap viagra now"},  // white
        {"y@y.example", "lisa@family.example", "Lunch tomorrow?"},           // nothing
        {"z@y.example", "bob@z.example", "You won the lottery"},             // spam
        {"w@y.example", "bob@z.example", std::string(3000, 'a') + "!b"},     // the expression gives up
    };
    TRowStore& s = Form1->Rows();
    s.SetRowCount(static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const int r = static_cast<int>(i);
        s.Row(r).MessageNo = r + 1;
        s.SetText(r, rtFrom, rows[i][0]);
        s.SetText(r, rtTo, rows[i][1]);
        s.SetText(r, rtSubject, rows[i][2]);
    }
    Form1->ListView1->Items->Count = s.RowCount();

    dialogs.QueueResult(ui::mrOk);  // the lines set aside
    dialogs.QueueResult(ui::mrOk);  // the pattern that gave up
    Form1->BitBtn4Click(Form1->BitBtn4);
    ASSERT_EQ(dialogs.prompts.size(), 2u);
    EXPECT_NE(dialogs.prompts[0].text.find("kwpop3spam.txt: 1 pattern line is skipped:\r\n\r\nLine 4: *\r\n"),
              std::string::npos)
        << dialogs.prompts[0].text;
    EXPECT_NE(dialogs.prompts[1].text.find("kwpop3spam.txt, line 3: kwre:(a+)+$\r\ngave up"), std::string::npos)
        << dialogs.prompts[1].text;
    std::vector<int> marked, white;
    for (int i = 0; i < s.RowCount(); ++i) {
        if (s.Row(i).DeleteMark) marked.push_back(s.Row(i).MessageNo);
        if (s.Row(i).WhiteHit) white.push_back(s.Row(i).MessageNo);
    }
    EXPECT_EQ(marked, std::vector<int>{3});
    EXPECT_EQ(white, std::vector<int>{1});
    EXPECT_EQ(Form1->Label1->Caption, "1 spam / 1 whitelist");
    EXPECT_EQ(dialogs.unexpected, 0);
}
