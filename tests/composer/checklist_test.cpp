// The check-list dialog: its pick mode (the remembered index, Cancel, the
// key table), locating entries, the column layout, the check-mode clicks,
// and loading a stored copy through it from the composer.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "helpers/kwutil.h"
#include "mailbox/window/kwchklist.h"
#include "mailbox/window/kwfnddlg.h"
#include "platform/win/pump.h"
#include "tests/composer/editor_fixture.h"

using mailbox::Tkwchklist;

namespace {

// Fixture over the editor fixture; d is the program's single check-list dialog, shared by every
// test, so SetUp forgets the remembered pick index, the locate text and the check-list entries
// that an earlier test left behind.
class CheckList : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        d = mailbox::kwchklist;
        ASSERT_NE(d, nullptr);
        d->LastIndex = -1;
        d->LocateText.clear();
        d->CheckListBox1->Items->Clear();
    }
    // Replaces the check list's entries with Entries, in their order.
    void fill(const std::vector<std::string>& entries) {
        d->CheckListBox1->Items->Clear();
        for (const std::string& e : entries) d->CheckListBox1->Items->Add(e);
    }
    // PickOne both returns the choice and writes it into Result; seeding Result with "unset" and
    // comparing the two catches a pick that returns one thing and stores another.
    std::string pick(const std::vector<std::string>& list) {
        std::string result = "unset";
        const std::string got = d->PickOne("Choose", "Entries :-", result, list);
        EXPECT_EQ(got, result);
        return got;
    }
    Tkwchklist* d = nullptr;
};

// Four entries alternating .htm and .txt, so "*.htm" matches indices 0 and 2 and "*.TXT" matches 1
// and 3.
const std::vector<std::string> kFiles = {"a.htm", "b.txt", "c.htm", "d.txt"};

TEST_F(CheckList, PickShowsThePlainListAndGivesTheChosenEntry) {
    bool plain = false;
    // The queued handler stands in for the user while the dialog is modal: it records whether only
    // the plain list shows, with the given caption and label, then chooses index 2 and presses OK,
    // so the pick yields "c.htm".
    dialogs->QueueModal([&](ui::TForm&) {
        plain = d->ListBox1->Visible() && !d->CheckListBox1->Visible() && !d->Button1->Visible() &&
                !d->Button4->Visible() && d->Caption() == "Choose" && d->Label1->Caption() == "Entries :-";
        EXPECT_FALSE(d->hiddencb->Visible()) << "the check mode's layout option has no part in a pick";
        EXPECT_EQ(d->ListBox1->ItemIndex, 0) << "the first entry chosen before the first pick";
        d->ListBox1->ItemIndex = 2;
        return ui::mrOk;
    });
    EXPECT_EQ(pick(kFiles), "c.htm");
    EXPECT_TRUE(plain);
    // Once the pick returns, the check-mode controls are visible again and LastIndex holds the
    // index just chosen.
    EXPECT_TRUE(d->CheckListBox1->Visible()) << "back in check mode";
    EXPECT_FALSE(d->ListBox1->Visible());
    EXPECT_TRUE(d->Button1->Visible());
    EXPECT_TRUE(d->hiddencb->Visible()) << "and check mode has its option again";
    EXPECT_EQ(d->LastIndex, 2);
}

// The pick opens over the window that asks for it, wherever the dialog
// stood before.
TEST_F(CheckList, ThePickOpensOverTheWindowThatAsks) {
    // The composer is shown and made active first, and the dialog is parked at 0,0, so a centred
    // position can only come from the pick placing it.
    m->SetBounds(100, 80, 760, 560);
    m->Show();
    // THide's destructor hides the composer when the test leaves, even through a failed ASSERT.
    struct THide {
        composer::Tmlsend* w;
        ~THide() { w->Hide(); }
    } hide{m};
    ASSERT_TRUE(win::PumpUntil([&] { return ui::Screen->ActiveForm() == m; }, 5000));
    d->SetBounds(0, 0, 430, 400);
    ui::TRect at{};
    dialogs->QueueModal([&](ui::TForm&) {
        at = ui::Rect(d->Left(), d->Top(), d->Left() + d->Width(), d->Top() + d->Height());
        return ui::mrCancel;
    });
    pick(kFiles);
    // Its centre on the composer's (a frame's few pixels aside).
    const int cx = m->Left() + m->Width() / 2, cy = m->Top() + m->Height() / 2;
    // The dialog's centre is the midpoint of its recorded rectangle, allowed 4 pixels off the
    // composer's centre on each axis.
    EXPECT_LE(std::abs((at.Left + at.Right) / 2 - cx), 4) << at.Left << "," << at.Top;
    EXPECT_LE(std::abs((at.Top + at.Bottom) / 2 - cy), 4) << at.Left << "," << at.Top;
}

TEST_F(CheckList, CancelGivesNothingButTheHighlightIsRemembered) {
    // Cancel after moving to index 3 returns an empty string, yet the next pick opens with 3
    // chosen: the index is remembered on Cancel too.
    dialogs->QueueModal([&](ui::TForm&) {
        d->ListBox1->ItemIndex = 3;
        return ui::mrCancel;
    });
    EXPECT_EQ(pick(kFiles), "");
    int preselected = -2;
    dialogs->QueueModal([&](ui::TForm&) {
        preselected = d->ListBox1->ItemIndex;
        return ui::mrOk;
    });
    EXPECT_EQ(pick(kFiles), "d.txt");
    EXPECT_EQ(preselected, 3);
    // A remembered index beyond a shorter list chooses its first entry:
    // Return picks what the list shows chosen.
    dialogs->QueueModal([&](ui::TForm&) {
        preselected = d->ListBox1->ItemIndex;
        return ui::mrOk;
    });
    // The remembered 3 is past the end of a one-entry list, so the list opens on entry 0 and OK
    // returns "only".
    EXPECT_EQ(pick({"only"}), "only");
    EXPECT_EQ(preselected, 0);
    // OK with the choice taken away picks nothing and says so.
    dialogs->QueueModal([&](ui::TForm&) {
        d->ListBox1->ItemIndex = -1;
        return ui::mrOk;
    });
    // This second queued answer dismisses the "Nothing was chosen" message, which is counted in
    // prompts.
    dialogs->QueueResult(ui::mrOk);
    EXPECT_EQ(pick(kFiles), "");
    ASSERT_EQ(dialogs->prompts.size(), 1u);
    EXPECT_EQ(question(0), "Nothing was chosen");
}

// Each pick refills the list from kFiles. pressDel chooses entry 1 and sends Delete: with
// DeleteKeys empty the count stays 4, with Delete in the table it drops to 3, and after that pick
// the table is empty again, so the count stays 4.
TEST_F(CheckList, DeleteRemovesAnEntryOnlyForAKeyInTheTable) {
    std::vector<int> counts;
    auto pressDel = [&](ui::TForm&) {
        d->ListBox1->ItemIndex = 1;
        ui::WORD key = ui::VK_DELETE;
        d->ListBox1KeyDown(d->ListBox1, key, 0);
        counts.push_back(d->ListBox1->Items->Count);
        return ui::mrCancel;
    };
    dialogs->QueueModal(pressDel);
    pick(kFiles);
    d->DeleteKeys = {ui::VK_DELETE};
    dialogs->QueueModal(pressDel);
    pick(kFiles);
    dialogs->QueueModal(pressDel);
    pick(kFiles);
    EXPECT_EQ(counts, (std::vector<int>{4, 3, 4})) << "the table is cleared after a pick";
}

TEST_F(CheckList, LocateSearchesAfterTheSelectionAndWraps) {
    fill(kFiles);
    d->CheckListBox1->ItemIndex = 3;
    d->LocateText = "*.htm";
    // The search starts after the chosen entry (3) and wraps, so the first "*.htm" hit is 0, and
    // the next search from 0 finds 2.
    d->Locate(true);
    EXPECT_EQ(d->CheckListBox1->ItemIndex, 0) << "from the last entry on to the first";
    d->Locate(true);
    EXPECT_EQ(d->CheckListBox1->ItemIndex, 2);
    // Only c.htm matches "^c", so the search wraps round to the chosen entry itself and the index
    // stays 2.
    d->LocateText = "kwre:^c";
    d->Locate(true);
    EXPECT_EQ(d->CheckListBox1->ItemIndex, 2) << "the selected entry itself comes last";

    // F2 asks through the find dialog, F3 searches again.
    dialogs->QueueModal([](ui::TForm& f) {
        auto& find = static_cast<mailbox::Tkwfind&>(f);
        EXPECT_EQ(find.Caption(), "Locate Item");
        find.fndtxt->Text = "*.TXT";
        find.BitBtn1->Click();
        return ui::mrNone;
    });
    ui::WORD key = ui::VK_F2;
    // FormKeyDown zeroes the key it handles. The find dialog's "*.TXT" matches the lower-case .txt
    // names, and from index 2 the next match is 3; F3 from 3 wraps round to 1.
    d->FormKeyDown(d, key, 0);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(d->CheckListBox1->ItemIndex, 3);
    key = ui::VK_F3;
    d->FormKeyDown(d, key, 0);
    EXPECT_EQ(d->CheckListBox1->ItemIndex, 1);

    // The queued OK answers the not-found message; the chosen entry stays at 1.
    dialogs->QueueResult(ui::mrOk);
    d->LocateText = "zzz";
    d->Locate(true);
    ASSERT_EQ(dialogs->prompts.size(), 1u);
    EXPECT_EQ(question(0), "zzz Not Found");
    EXPECT_EQ(d->CheckListBox1->ItemIndex, 1);
}

// Sixty short names should be laid out in columns. The expected count is the dialog width divided
// by the widest name's text width plus 9 plus 20; for example, a text width of 21 gives 30 + 20 =
// 50, and a 640-wide dialog then holds 12 columns.
TEST_F(CheckList, ShortEntriesGoIntoColumnsAndWidenTheDialog) {
    d->Width = 430;
    std::vector<std::string> many;
    for (int i = 0; i < 60; ++i) many.push_back("n" + std::to_string(i));
    fill(many);
    d->ColumnLayout();
    EXPECT_GT(d->CheckListBox1->Columns(), 1);
    EXPECT_GE(d->Width(), 640);
    const int width = d->CheckListBox1->Canvas()->TextWidth("n59") + 9;
    EXPECT_EQ(d->CheckListBox1->Columns(), d->Width() / (width + 20));

    // A single 200-character entry leaves room for one column only, which shows as Columns 0. The
    // width is then set back to 430 for the tests after this one.
    fill({std::string(200, 'W')});
    d->ColumnLayout();
    EXPECT_EQ(d->CheckListBox1->Columns(), 0) << "one column is a plain list";
    d->Width = 430;
}

TEST_F(CheckList, ShiftClicksFillOrClearTheRunAbove) {
    fill({"0", "1", "2", "3", "4", "5"});
    d->CheckListBox1->Checked[1] = true;
    // Entry 1 is checked, so a Shift click on 4 checks 2 and 3, up to the checked entry; entry 4
    // itself is left to the click.
    d->CheckListBox1MouseDown(d->CheckListBox1, ui::ssShift, 4);
    std::vector<bool> checked;
    for (int i = 0; i < 6; ++i) checked.push_back(d->CheckListBox1->Checked[i]);
    EXPECT_EQ(checked, (std::vector<bool>{false, true, true, true, false, false}))
        << "up to the checked entry; the clicked one is left to the click";

    auto states = [&] {
        std::vector<bool> v;
        for (int i = 0; i < 6; ++i) v.push_back(d->CheckListBox1->Checked[i]);
        return v;
    };
    // Ctrl+Shift: the unchecked entry directly above ends the run at once.
    d->CheckListBox1MouseDown(d->CheckListBox1, ui::ssShift | ui::ssCtrl, 5);
    // Entry 4, directly above, is unchecked, so the run ends at once and only 5 changes. With 4
    // checked, the same click clears the checked run from 1 to 4.
    EXPECT_EQ(states(), (std::vector<bool>{false, true, true, true, false, true}));
    d->CheckListBox1->Checked[4] = true;
    d->CheckListBox1MouseDown(d->CheckListBox1, ui::ssShift | ui::ssCtrl, 5);
    EXPECT_EQ(states(), (std::vector<bool>{false, false, false, false, false, true}))
        << "Ctrl+Shift clears the checked run above and checks the entry";

    d->CheckListBox1->ItemIndex = 5;
    // Promoting entry 5 moves it to index 4, and its check mark moves with it. Two demotes bring
    // it back to 5, where the second demote has no entry below to swap with.
    d->promotebtnClick(d->promotebtn);
    EXPECT_EQ(d->CheckListBox1->Items[4], "5");
    EXPECT_EQ(states(), (std::vector<bool>{false, false, false, false, true, false})) << "the marks move along";
    d->demotebtnClick(d->demotebtn);
    d->demotebtnClick(d->demotebtn);
    EXPECT_EQ(d->CheckListBox1->Items[5], "5") << "nothing below the last entry";
}

TEST_F(CheckList, TheEntryUnderTheMouseShowsItsHint) {
    fill(kFiles);
    // Hints pair with entries by index and are shown trimmed of spaces; an empty hint, or an entry
    // past the end of Hints, shows no hint.
    d->Hints = {"  first  ", "", "third"};
    d->Show();
    struct THide {
        Tkwchklist* w;
        ~THide() {
            w->Hints.clear();
            w->Hide();
        }
    } hide{d};
    // Moves the mouse 2 pixels inside the entry's left edge, at its vertical middle, and reads the
    // hint the list then carries.
    auto over = [&](int i) {
        const ui::TRect r = d->CheckListBox1->ItemRect(i);
        d->CheckListBox1MouseMove(d->CheckListBox1, r.Left + 2, (r.Top + r.Bottom) / 2);
        return d->CheckListBox1->Hint();
    };
    EXPECT_EQ(over(0), "first");
    EXPECT_EQ(over(2), "third");
    EXPECT_EQ(over(1), "");
    EXPECT_EQ(over(3), "") << "no hint for an entry beyond the hint list";
}

TEST_F(CheckList, TheComposerLoadsAStoredCopyThroughIt) {
    m->SetAccount("smtp.x.test", "me@x.test", "me@x.test", "pw");
    if (m->Changed()) dialogs->QueueResult(ui::mrNo);  // what the test before typed is let go
    m->NewMessage("bob@x.test", "Kept plan", "<HTML><BODY>stored body</BODY></HTML>");
    dialogs->QueueResult(ui::mrOk);
    m->svdraftClick(m->svdraft);
    m->NewMessage("other@x.test", "Other", "other body");

    // One draft, and OK (or Return) at once: it is loaded.
    std::vector<std::string> offered;
    dialogs->QueueModal([&](ui::TForm&) {
        for (int i = 0; i < d->ListBox1->Items->Count; ++i) offered.push_back(d->ListBox1->Items[i]);
        return ui::mrOk;
    });
    // With a single stored draft, OK loads it into the composer, replacing the "Other" message.
    // The draft folder is removed afterwards, so later tests find no stored copy.
    m->lddraftClick(m->lddraft);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(m->subj->Text(), "Kept plan");
    EXPECT_EQ(m->emto->Text(), "bob@x.test");
    EXPECT_EQ(m->bdy->Text(), "<HTML><BODY>stored body</BODY></HTML>");
    std::filesystem::remove_all(folder + "draft");
}

}  // namespace
