// The communications log window: word wrap keeps the log, find and find
// again through the find dialog.
#include <gtest/gtest.h>

#include <string>

#include "mailbox/window/commslog.h"
#include "mailbox/window/kwfnddlg.h"
#include "tests/mailbox/win_fixture.h"

using namespace mailbox;

namespace {

// Fills the log with 300 numbered lines, each long enough to wrap, seconds kept under 60, and
// shows it so the memo is laid out before each test.
class CommsLogTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        find = std::make_unique<Tkwfind>(nullptr);
        log = std::make_unique<Tcmmslog>(nullptr);
        for (int i = 0; i < 300; ++i)
            log->Memo1->Lines->Add("12/01/2026 10:00:" + std::to_string(i % 60) + " - < +OK message " +
                                   std::to_string(i) + " follows, a long reply line that wraps in the window");
        show(log.get());
    }
    std::unique_ptr<Tkwfind> find;
    std::unique_ptr<Tcmmslog> log;
};

TEST_F(CommsLogTest, WordWrapKeepsEveryLine) {
    const std::string text = log->Memo1->Text;
    // Position 5000 lies well inside the text, as 300 lines of over 80 characters each go far
    // beyond it.
    log->Memo1->SelStart = 5000;
    log->Memo1->SelLength = 12;
    // Toggling the wwrap check must change only layout and scroll bars; line count, text and
    // selection stay.
    for (bool wrap : {true, false}) {
        log->wwrap->Checked = wrap;
        EXPECT_EQ(log->Memo1->WordWrap, wrap);
        EXPECT_EQ(log->Memo1->ScrollBars, wrap ? ui::ssVertical : ui::ssBoth);
        EXPECT_EQ(log->Memo1->Lines->Count(), 300);
        EXPECT_EQ(log->Memo1->Text(), text);
        EXPECT_EQ(log->Memo1->SelStart, 5000);
        EXPECT_EQ(log->Memo1->SelLength, 12);
    }
    EXPECT_TRUE(log->Memo1->ReadOnly());
}

// A hidden log lays out nothing for nobody: what a retrieval logs while it
// is hidden waits, and is all there, in order, once the log is shown.
TEST_F(CommsLogTest, AHiddenLogShowsEveryEntryOnceShown) {
    Tcmmslog hidden(nullptr);
    for (int i = 0; i < 500; ++i) hidden.Append("< +OK entry " + std::to_string(i));
    win::ProcessMessages();
    // Appended to a log never shown, none of the 500 entries reach the memo, even after pending
    // messages run.
    EXPECT_EQ(hidden.Memo1->Lines->Count(), 0);
    show(&hidden);
    ASSERT_EQ(hidden.Memo1->Lines->Count(), 500);
    for (int i : {0, 1, 250, 499}) {
        const std::string line = hidden.Memo1->Lines->Get(i);
        const std::string want = " - < +OK entry " + std::to_string(i);
        // Only each line's end is compared, as Append writes its own text before " - "; std::min
        // keeps substr from starting before the line when a line is shorter than want.
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), want.size())), want) << i;
    }
    // Shown, it follows again.
    hidden.Append("< +OK entry after");
    // Flush delivers the entry just appended, so the count needs no message loop.
    hidden.Flush();
    EXPECT_EQ(hidden.Memo1->Lines->Count(), 501);
}

TEST_F(CommsLogTest, FindAndFindAgain) {
    // F3 before any search does nothing.
    log->Memo1->SelStart = 0;
    ui::WORD key = ui::VK_F3;
    // With no search made F3 is still taken, as the zeroed key shows, but selects nothing.
    log->Memo1KeyDown(log->Memo1, key, 0);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(log->Memo1->SelLength, 0);

    answers->QueueModal([](ui::TForm& f) {
        auto& d = static_cast<Tkwfind&>(f);
        d.fndtxt->Text = "message 1?? ";
        d.BitBtn1->Click();
        return ui::mrNone;
    });
    log->fnditClick(log->fndit);
    EXPECT_EQ(log->Memo1->SelText(), "message 100 ");
    bool handled = false;
    // A context popup on the find item does find again and reports the event handled.
    log->fnditContextPopup(log->fndit, {1, 1}, handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(log->Memo1->SelText(), "message 101 ");
    key = ui::VK_F3;
    log->Memo1KeyDown(log->Memo1, key, 0);
    EXPECT_EQ(log->Memo1->SelText(), "message 102 ");

    key = 'A';
    // Ctrl+A selects the whole log.
    log->Memo1KeyDown(log->Memo1, key, ui::ssCtrl);
    EXPECT_EQ(log->Memo1->SelLength, static_cast<int>(log->Memo1->Text().size()));
}

}  // namespace
