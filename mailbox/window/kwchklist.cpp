// The list dialog: pick mode, check mode, locating and the column layout.
#include "mailbox/window/kwchklist.h"

#include <algorithm>

#include "helpers/kwutil.h"
#include "mailbox/window/kwfnddlg.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

Tkwchklist* kwchklist = nullptr;

namespace {

// Every button the dialog makes is 25 pixels high; only the position, width and caption vary.
ui::TButton* button(Tkwchklist* owner, const char* caption, int x, int y, int w) {
    auto* b = new ui::TButton(owner);
    b->Caption = caption;
    b->SetBounds(x, y, w, 25);
    return b;
}

// Check boxes all sit at x 8 and are 300 by 20. The check boxes made with y 40 share one spot on
// the bottom panel.
ui::TCheckBox* checkbox(Tkwchklist* owner, const char* caption, int y, bool visible) {
    auto* c = new ui::TCheckBox(owner);
    c->Caption = caption;
    c->SetBounds(8, y, 300, 20);
    c->Visible = visible;
    return c;
}

}  // namespace

// Sets the global kwchklist to the newest instance. The destructor clears it only while it still
// points here.
Tkwchklist::Tkwchklist(rtl::TComponent* owner) : ui::TForm(owner) {
    kwchklist = this;
    Caption = "Pelliwox";
    // KeyPreview lets FormKeyDown see F2 and F3 before either list gets them.
    KeyPreview = true;
    SetBounds(0, 0, 430, 400);

    Label1 = new ui::TPanel(this);
    Label1->Caption = "Please Check the Required Items :-";
    Label1->Alignment = ui::taLeftJustify;
    Label1->Align = ui::alTop;
    Label1->Height = 26;

    auto* bottom = new ui::TPanel(this);
    bottom->Align = ui::alBottom;
    bottom->Height = 96;
    bottom->BevelOuter = ui::bvNone;
    hiddencb = checkbox(this, "Lay Fields out &Horizontally across the Page", 0, true);
    hiddencb->Parent = bottom;
    hiddencb->Checked = true;
    hid2cb = checkbox(this, "Output a &Header Row", 20, false);
    hid2cb->Parent = bottom;
    hid3cb = checkbox(this, "", 40, false);
    hid3cb->Parent = bottom;
    xtraoption = checkbox(this, "", 40, false);
    xtraoption->Parent = bottom;
    Button1 = button(this, "Select &All", 8, 64, 90);
    Button4 = button(this, "&Deselect All", 102, 64, 90);
    promotebtn = button(this, "Promote Up List", 8, 34, 120);
    demotebtn = button(this, "Demote Down List", 132, 34, 120);
    Button2 = button(this, "&OK", 240, 64, 80);
    Button2->ModalResult = ui::mrOk;
    Button2->Default = true;
    Button3 = button(this, "&Cancel", 326, 64, 80);
    Button3->ModalResult = ui::mrCancel;
    Button3->Cancel = true;
    for (ui::TButton* b : {Button1, Button4, promotebtn, demotebtn, Button2, Button3}) b->Parent = bottom;
    promotebtn->Visible = false;
    demotebtn->Visible = false;

    ListBox1 = new ui::TListBox(this);
    ListBox1->Align = ui::alClient;
    ListBox1->Visible = false;
    ListBox1->ShowHint = true;
    CheckListBox1 = new ui::TCheckListBox(this);
    CheckListBox1->Align = ui::alClient;
    CheckListBox1->ShowHint = true;

    // The timer gives one ColumnLayout pass 500 ms after each showing. FormShow turns the timer on
    // and Timer1Timer turns it off again.
    Timer1 = new ui::TTimer(this);
    Timer1->Enabled = false;
    Timer1->Interval = 500;

    OnShow = [this](rtl::TObject* s) { FormShow(s); };
    OnResize = [this](rtl::TObject* s) { FormResize(s); };
    OnKeyDown = [this](rtl::TObject* s, ui::WORD& k, ui::TShiftState sh) { FormKeyDown(s, k, sh); };
    Timer1->OnTimer = [this](rtl::TObject* s) { Timer1Timer(s); };
    ListBox1->OnDblClick = [this](rtl::TObject* s) { ListBox1DblClick(s); };
    ListBox1->OnKeyDown = [this](rtl::TObject* s, ui::WORD& k, ui::TShiftState sh) { ListBox1KeyDown(s, k, sh); };
    // Both lists share the right-click and hint handlers. The cast treats the check list as the
    // plain list it derives from.
    for (ui::TListBox* list : {ListBox1, static_cast<ui::TListBox*>(CheckListBox1)}) {
        list->OnContextPopup = [this](rtl::TObject* s, ui::TPoint, bool& handled) {
            // Handled stops the default context menu, so a right click only starts Locate.
            handled = true;
            ListBox1ContextPopup(s);
        };
        list->OnMouseMove = [this](rtl::TObject* s, ui::TShiftState, int x, int y) { CheckListBox1MouseMove(s, x, y); };
    }
    Button1->OnClick = [this](rtl::TObject* s) { Button1Click(s); };
    Button4->OnClick = [this](rtl::TObject* s) { Button4Click(s); };
    CheckListBox1->OnKeyPress = [this](rtl::TObject* s, char32_t& k) { CheckListBox1KeyPress(s, k); };
    CheckListBox1->OnDblClick = [this](rtl::TObject* s) { CheckListBox1DblClick(s); };
    // Only left clicks go on. ItemAtPos with true gives -1 off the entries, and
    // CheckListBox1MouseDown ignores that.
    CheckListBox1->OnMouseDown = [this](rtl::TObject* s, ui::TMouseButton b, ui::TShiftState sh, int x, int y) {
        if (b == ui::mbLeft) CheckListBox1MouseDown(s, sh, CheckListBox1->ItemAtPos(ui::TPoint{x, y}, true));
    };
    promotebtn->OnClick = [this](rtl::TObject* s) { promotebtnClick(s); };
    demotebtn->OnClick = [this](rtl::TObject* s) { demotebtnClick(s); };
    hiddencb->OnClick = [this](rtl::TObject* s) { hiddencbClick(s); };
    hid2cb->OnClick = [this](rtl::TObject* s) { hid2cbClick(s); };
}

Tkwchklist::~Tkwchklist() {
    if (kwchklist == this) kwchklist = nullptr;
}

ui::TListBox* Tkwchklist::VisibleList() const {
    // In pick mode this is the plain list; in check mode it is the check list. Locate,
    // ColumnLayout and FormShow act on whichever one this returns.
    return ListBox1->Visible() ? ListBox1 : static_cast<ui::TListBox*>(CheckListBox1);
}

std::string Tkwchklist::PickOne(const std::string& Caption, const std::string& Label, std::string& Result,
                                const std::vector<std::string>& List) {
    // Over the window that asks, not wherever the dialog last stood.
    PlaceOver(ui::Screen->ActiveForm());
    // The check mode's own controls (its option box included) have no part in a pick.
    const bool option = hiddencb->Visible();
    Button1->Visible = false;
    Button4->Visible = false;
    hiddencb->Visible = false;
    this->Caption = Caption;
    Label1->Caption = Label;
    CheckListBox1->Visible = false;
    ListBox1->Visible = true;
    // Check mode again however the pick ends.
    struct TBack {
        Tkwchklist* d;
        bool option;
        // TBack's destructor runs on every way out of PickOne, an exception from ShowModal
        // included. It also empties DeleteKeys, so each pick must set its delete keys anew.
        ~TBack() {
            d->DeleteKeys.clear();
            d->CheckListBox1->Visible = true;
            d->Button1->Visible = true;
            d->Button4->Visible = true;
            d->hiddencb->Visible = option;
            d->ListBox1->Visible = false;
        }
    } back{this, option};
    ListBox1->Items->Clear();
    for (const std::string& s : List) ListBox1->Items->Add(s);
    const int count = ListBox1->Items->Count;
    // A row is chosen from the start (the one picked last, else the first),
    // so that Return or OK picks what the list shows chosen.
    const int start = LastIndex >= 0 && LastIndex < count ? LastIndex : count > 0 ? 0 : -1;
    ListBox1->ItemIndex = start;
    if (start >= 0) {
        // Scrolls the starting row to about mid-list. A list 300 high with 15-pixel rows shows 20
        // rows, so start 30 gives TopIndex 20.
        const int rows = ListBox1->ItemHeight() > 0 ? ListBox1->Height() / ListBox1->ItemHeight() : 0;
        ListBox1->TopIndex = std::max(0, start - rows / 2);
    }
    const bool ok = ShowModal() == ui::mrOk;
    // Stored before the result is checked, so a Cancel also moves the next pick's starting row.
    LastIndex = ListBox1->ItemIndex;
    const bool chosen = LastIndex >= 0 && LastIndex < ListBox1->Items->Count;
    Result = ok && chosen ? ListBox1->Items[LastIndex] : std::string();
    // OK with the choice taken away (Ctrl and a click) picks nothing, and says so.
    if (ok && !chosen && ListBox1->Items->Count > 0) helpers::errreport("Nothing was chosen");
    return Result;
}

void Tkwchklist::PlaceOver(ui::TForm* Owner) {
    // Falls back to the main window, and to the screen centre when there is no usable window at
    // all.
    if (!Owner || Owner == this || !Owner->Visible()) Owner = ui::Application->MainForm();
    int left = 0, top = 0;
    if (Owner && Owner != this && Owner->Visible()) {
        left = Owner->Left() + (Owner->Width() - Width()) / 2;
        top = Owner->Top() + (Owner->Height() - Height()) / 2;
    } else {
        left = (ui::Screen->Width() - Width()) / 2;
        top = (ui::Screen->Height() - Height()) / 2;
    }
    // Whole on the screen where it can be.
    left = std::max(0, std::min(left, ui::Screen->Width() - Width()));
    top = std::max(0, std::min(top, ui::Screen->Height() - Height()));
    SetBounds(left, top, Width(), Height());
}

void Tkwchklist::Locate(bool Again) {
    ui::TListBox* list = VisibleList();
    // With nothing selected the search starts at entry 0.
    const int start = std::max(0, list->ItemIndex());
    if (!Again) {
        // Without the search dialog, a fresh locate does nothing. F3 still repeats the stored
        // LocateText.
        if (!kwfind) return;
        std::string text = LocateText;
        if (!kwfind->Execute("Locate Item", "Enter Search String (can contain * and ?)", false, text)) return;
        LocateText = text;
    }
    if (LocateText.empty()) return;
    const int count = list->Items->Count;
    // Starts one after the selection and wraps, checking the selection itself last. With 5 entries
    // and start 3, the order is 4, 0, 1, 2, 3. An empty list skips the loop and reports the text
    // not found.
    for (int i = 1; i <= count; ++i) {
        const int at = (start + i) % count;
        if (helpers::rematchc(LocateText, list->Items[at], false)) {
            list->ItemIndex = at;
            return;
        }
    }
    helpers::errreport(LocateText + " Not Found");
}

void Tkwchklist::ColumnLayout() {
    ui::TListBox* list = VisibleList();
    int widest = 0;
    for (int i = 0; i < list->Items->Count; ++i) widest = std::max(widest, list->Canvas()->TextWidth(list->Items[i]));
    // Each column takes the widest text plus 9, and 20 pixels of room are allowed between columns.
    const int width = widest + 9;
    // A 430-wide dialog with a widest entry of 100 gives 430 / 129 = 3 columns. It is then widened
    // to 640 (its left moves back 105), and 640 / 129 = 4 columns.
    int columns = std::max(1, Width() / (width + 20));
    if (columns > 1) {
        // Widened about its centre: it stays over the window it was placed on.
        if (Width() < 640) SetBounds(std::max(0, Left() - (640 - Width()) / 2), Top(), 640, Height());
        columns = std::max(1, Width() / (width + 20));
    }
    // Columns 0 is the list's ordinary single-column layout.
    list->Columns = columns > 1 ? columns : 0;
}

void Tkwchklist::FormShow(rtl::TObject*) {
    helpers::appfront();
    Timer1->Enabled = true;
    ui::TListBox* list = VisibleList();
    if (list->CanFocus()) list->SetFocus();
}

void Tkwchklist::FormResize(rtl::TObject*) { ColumnLayout(); }

void Tkwchklist::FormKeyDown(rtl::TObject*, ui::WORD& Key, ui::TShiftState Shift) {
    // F2 and F3 count only with no modifier. Setting Key to 0 keeps the key from reaching the
    // list.
    if (ui::KeyModifiers(Shift) != 0) return;
    if (Key == ui::VK_F2 || Key == ui::VK_F3) {
        const bool again = Key == ui::VK_F3;
        Key = 0;
        Locate(again);
    }
}

void Tkwchklist::Timer1Timer(rtl::TObject*) {
    Timer1->Enabled = false;
    ColumnLayout();
}

// Clicks OK, whose ModalResult ends the pick with the double-clicked row.
void Tkwchklist::ListBox1DblClick(rtl::TObject*) { Button2->Click(); }

void Tkwchklist::ListBox1KeyDown(rtl::TObject*, ui::WORD& Key, ui::TShiftState) {
    if (Key != ui::VK_DELETE) return;
    // Delete removes a row only when the caller put VK_DELETE in DeleteKeys for this pick.
    if (std::find(DeleteKeys.begin(), DeleteKeys.end(), Key) == DeleteKeys.end()) return;
    const int i = ListBox1->ItemIndex;
    if (i < 0) return;
    ListBox1->Items->Delete(i);
    // The selection stays at the same index, or moves to the new last row when the last row was
    // deleted.
    if (ListBox1->Items->Count > 0) ListBox1->ItemIndex = std::min(i, ListBox1->Items->Count - 1);
    Key = 0;
}

void Tkwchklist::ListBox1ContextPopup(rtl::TObject*) { Locate(false); }

void Tkwchklist::CheckListBox1MouseMove(rtl::TObject* Sender, int X, int Y) {
    auto* list = dynamic_cast<ui::TListBox*>(Sender);
    if (!list) return;
    const int i = list->ItemAtPos(ui::TPoint{X, Y}, true);
    // Entries beyond Hints, and the space between entries, get an empty hint. Hints are trimmed
    // before use.
    const std::string hint = i >= 0 && static_cast<size_t>(i) < Hints.size() ? rtl::Trim(Hints[i]) : std::string();
    // The hint is reshown only when the entry under the mouse changes, not on every move.
    if (hint == list->Hint()) return;
    list->Hint = hint;
    // The hint appears 30 pixels to the right of the pointer.
    ui::Application->ShowHintAt(list->ClientToScreen(ui::TPoint{X + 30, Y}), hint);
}

void Tkwchklist::Button1Click(rtl::TObject*) {
    for (int i = 0; i < CheckListBox1->Items->Count; ++i) CheckListBox1->Checked[i] = true;
    if (CheckListBox1->CanFocus()) CheckListBox1->SetFocus();
}

void Tkwchklist::Button4Click(rtl::TObject*) {
    for (int i = 0; i < CheckListBox1->Items->Count; ++i) CheckListBox1->Checked[i] = false;
    if (CheckListBox1->CanFocus()) CheckListBox1->SetFocus();
}

void Tkwchklist::CheckListBox1KeyPress(rtl::TObject*, char32_t& Key) {
    // 27 is the Escape character; Escape cancels only while the dialog is modal.
    if (Key != 27) return;
    Key = 0;
    if (Modal()) EndModal(ui::mrCancel);
}

void Tkwchklist::CheckListBox1DblClick(rtl::TObject*) {
    const int i = CheckListBox1->ItemIndex;
    if (i >= 0) CheckListBox1->Checked[i] = !CheckListBox1->Checked[i];
}

void Tkwchklist::CheckListBox1MouseDown(rtl::TObject*, ui::TShiftState Shift, int Index) {
    // A click without Shift is left to the check list's own handling.
    if (Index < 0 || !(Shift & ui::ssShift)) return;
    // Shift fills the run of unchecked entries above; Ctrl+Shift clears the
    // run of checked ones and checks the entry itself.
    const bool clear = (Shift & ui::ssCtrl) != 0;
    // Walks upward only while entries keep the state being replaced. With entry 0 checked and
    // entries 1 to 3 unchecked, a Shift-click on 4 checks 3, 2 and 1 and stops at 0.
    for (int i = Index - 1; i >= 0 && CheckListBox1->Checked[i] == clear; --i) CheckListBox1->Checked[i] = !clear;
    if (clear) CheckListBox1->Checked[Index] = true;
}

// Swaps the selected check-list entry with its neighbour delta away, moving the text and the check
// state together. The selection follows the moved entry. At either end the swap does nothing, and
// only the focus returns to the list.
void Tkwchklist::swapSelected(int delta) {
    ui::TListBox* list = CheckListBox1;
    const int i = list->ItemIndex, j = i + delta;
    if (i >= 0 && j >= 0 && j < list->Items->Count) {
        const bool ci = CheckListBox1->Checked[i], cj = CheckListBox1->Checked[j];
        const std::string a = list->Items[i], b = list->Items[j];
        list->Items->Strings[i] = b;
        list->Items->Strings[j] = a;
        CheckListBox1->Checked[i] = cj;
        CheckListBox1->Checked[j] = ci;
        list->ItemIndex = j;
    }
    if (list->CanFocus()) list->SetFocus();
}

void Tkwchklist::promotebtnClick(rtl::TObject*) { swapSelected(-1); }
void Tkwchklist::demotebtnClick(rtl::TObject*) { swapSelected(+1); }

void Tkwchklist::hiddencbClick(rtl::TObject*) {
    // The third option is offered only while both other boxes are clear. Hiding it also clears it,
    // so no unseen option stays checked.
    const bool shown = !hiddencb->Checked && !hid2cb->Checked;
    hid3cb->Visible = shown;
    if (!shown) hid3cb->Checked = false;
}

void Tkwchklist::hid2cbClick(rtl::TObject* Sender) {
    // The first box's caption follows the second box; the visibility of the third option is then
    // recomputed.
    hiddencb->Caption = hid2cb->Checked ? "Output a &Header Row" : "Lay Fields out &Horizontally across the Page";
    hiddencbClick(Sender);
}

}  // namespace mailbox
