// The thesaurus's stock dialog.
#include "spell/lx3thesaurusdialog.h"

#include <algorithm>

#include "platform/rtl/sysutils.h"
#include "platform/ui/graphics.h"
#include "spell/lxcodepage.h"

namespace spell {

using Id = TThesaurusLanguageString;

namespace {

// The widest of the texts in the list's font, with a little room.
int textWidth(ui::TListView* list, const std::vector<std::string>& texts) {
    // Measures on an off-screen bitmap whose canvas takes the list's font; 12 pixels are added, so
    // an empty list gives 12.
    ui::TBitmap measure;
    measure.Canvas()->Font->Assign(*list->Font);
    int widest = 0;
    for (const auto& t : texts) widest = std::max(widest, measure.Canvas()->TextWidth(t));
    return widest + 12;
}

ui::TListView* reportList(ui::TForm* form, int columns) {
    auto* list = new ui::TListView(form);
    // Report columns without headers; with HideSelection off the chosen row stays marked while
    // another control has focus.
    list->ShowColumnHeaders = false;
    list->HideSelection = false;
    for (int i = 0; i < columns; ++i) list->Columns->Add();
    return list;
}

}  // namespace

TThesDialog::TThesDialog(rtl::TComponent* Owner) : TFittedForm(Owner) {
    Caption = "xxThesaurus";
    BorderStyle = ui::bsDialog;
    Position = ui::poScreenCenter;
    // The designed layout, 361 by 211; DialogControlActivate later sets every caption from the
    // thesaurus's strings and FitToTexts redoes these bounds.
    SetBounds(0, 0, 361, 211);

    auto label = [this](int x, int y, const char* caption) {
        auto* l = new ui::TLabel(this);
        l->Caption = caption;
        l->SetBounds(x, y, 160, 16);
        return l;
    };
    LookedUpLabel = label(8, 8, "xxLookedUp");
    LookupCombo = new ui::TComboBox(this);
    LookupCombo->Style = ui::csDropDownList;
    LookupCombo->SetBounds(8, 24, 161, 24);
    ContextsLabel = label(8, 56, "xxContexts");
    ContextLV = reportList(this, 2);
    ContextLV->SetBounds(8, 72, 161, 105);
    ReplaceWithLabel = label(184, 8, "xxReplaceWith");
    ReplaceEdit = new ui::TEdit(this);
    ReplaceEdit->SetBounds(184, 24, 169, 24);
    WordList = reportList(this, 1);
    WordList->SetBounds(192, 48, 162, 129);

    auto button = [this](int x, const char* caption) {
        auto* b = new ui::TButton(this);
        b->Caption = caption;
        b->SetBounds(x, 184, 75, 23);
        return b;
    };
    PreviousButton = button(8, "xxPrevious");
    LookupButton = button(94, "xxLookup");
    ReplaceButton = button(192, "xxReplace");
    CloseButton = button(278, "xxClose");
    // Cancel makes Escape click Close.
    CloseButton->Cancel = true;
    // These wait for a history or a typed word; DialogControlPromptLookup and ReplaceEditChange
    // enable them.
    PreviousButton->Enabled = false;
    LookupButton->Enabled = false;
    ReplaceButton->Enabled = false;

    DialogControl = new TThesaurusDialogCtrl(this);
    Timer = new ui::TTimer(this);
    Timer->Enabled = false;
    // Fired once: enabled by DialogControlPromptContext and disabled again first thing in
    // TimerTimer.
    Timer->Interval = 10;

    // Both lists are virtual: rows are drawn from contexts_ and words_ by index. When nothing was
    // found, the one row shows the not-found text.
    ContextLV->OnData = [this](rtl::TObject*, ui::TListItem* item) {
        if (notFound_) {
            item->Caption = DialogControl->GetString(Id::lsDlgNotFound);
            return;
        }
        const auto i = static_cast<size_t>(item->Index());
        if (i >= contexts_.size()) return;
        item->Caption = contexts_[i].Word;
        item->SubItems->Add(contexts_[i].Kind);
    };
    WordList->OnData = [this](rtl::TObject*, ui::TListItem* item) {
        const auto i = static_cast<size_t>(item->Index());
        if (i < words_.size()) item->Caption = words_[i];
    };
    DialogControl->OnActivate = [this](rtl::TObject* s) { DialogControlActivate(s); };
    DialogControl->OnPromptLookup = [this](rtl::TObject* s, const std::string& w, const TThesaurusContexts& c) {
        DialogControlPromptLookup(s, w, c);
    };
    DialogControl->OnPromptContext = [this](rtl::TObject* s, const std::vector<std::string>& w) {
        DialogControlPromptContext(s, w);
    };
    ContextLV->OnSelectItem = [this](rtl::TObject* s, ui::TListItem* i, bool on) { ContextLVSelectItem(s, i, on); };
    WordList->OnSelectItem = [this](rtl::TObject* s, ui::TListItem* i, bool on) { WordListSelectItem(s, i, on); };
    WordList->OnDblClick = [this](rtl::TObject* s) { WordListDblClick(s); };
    ReplaceEdit->OnChange = [this](rtl::TObject* s) { ReplaceEditChange(s); };
    LookupCombo->OnChange = [this](rtl::TObject* s) { LookupComboChange(s); };
    PreviousButton->OnClick = [this](rtl::TObject* s) { PreviousButtonClick(s); };
    LookupButton->OnClick = [this](rtl::TObject* s) { LookupButtonClick(s); };
    ReplaceButton->OnClick = [this](rtl::TObject* s) { ReplaceButtonClick(s); };
    CloseButton->OnClick = [this](rtl::TObject* s) { CloseButtonClick(s); };
    OnClose = [this](rtl::TObject* s, ui::TCloseAction& a) { FormClose(s, a); };
    Timer->OnTimer = [this](rtl::TObject* s) { TimerTimer(s); };
}

TThesDialog::~TThesDialog() {
    // The lists may still ask for rows while the form goes.
    ContextLV->OnData = nullptr;
    WordList->OnData = nullptr;
    ContextLV->OnSelectItem = nullptr;
    WordList->OnSelectItem = nullptr;
    Timer->OnTimer = nullptr;
}

std::string TThesDialog::word(const std::string& utf8) {
    std::string bytes;
    // A character the thesaurus's code page lacks cannot be in it: such a
    // word is not looked up or put in the text (never cut short).
    return Cp1252FromUtf8(utf8, bytes) ? bytes : std::string();
}

void TThesDialog::DialogControlActivate(rtl::TObject*) {
    Caption = DialogControl->GetString(Id::lsThesaurus);
    LookedUpLabel->Caption = DialogControl->GetString(Id::lsDlgLookedUp);
    ContextsLabel->Caption = DialogControl->GetString(Id::lsDlgContexts);
    ReplaceWithLabel->Caption = DialogControl->GetString(Id::lsDlgReplaceWith);
    PreviousButton->Caption = DialogControl->GetString(Id::lsDlgPrevious);
    LookupButton->Caption = DialogControl->GetString(Id::lsDlgLookup);
    ReplaceButton->Caption = DialogControl->GetString(Id::lsDlgReplace);
    CloseButton->Caption = DialogControl->GetString(Id::lsDlgClose);
    // Enabled and visible follow the mediator's command sets; the looked-up label and combo are
    // only ever hidden here, never shown again.
    CloseButton->Enabled = enabled(tdcClose);
    LookedUpLabel->Enabled = enabled(tdcLookedUp);
    LookupCombo->Enabled = enabled(tdcLookedUp);
    if (!visible(tdcLookedUp)) {
        LookedUpLabel->Visible = false;
        LookupCombo->Visible = false;
    }
    PreviousButton->Visible = visible(tdcPrevious);
    LookupButton->Visible = visible(tdcLookup);
    ReplaceButton->Visible = visible(tdcReplace);
    CloseButton->Visible = visible(tdcClose);
    // Runs after the captions change, so the layout fits the new texts.
    FitToTexts();
}

// The looked-up word and the meanings on the left, the replacement and the
// words on the right, the buttons in pairs below each. Without the
// looked-up word the meanings move up into its place.
void TThesDialog::FitToTexts() {
    using namespace detail;
    // Example: if bw is 75, bh 23, lh 16, ch 24 and the labels are short, leftWidth is max(161,
    // 161) = 161, rightLeft 184, rightWidth 169, fieldTop 24, contextsTop 56, listTop 72,
    // buttonsTop max(184, 184) = 184, and the size 361 by 211, the designed form.
    const int bh = FitHeight({PreviousButton, LookupButton, ReplaceButton, CloseButton}, 23);
    const int bw = FitWidth({PreviousButton, LookupButton, ReplaceButton, CloseButton}, 75);
    const int lh = FitHeight({LookedUpLabel, ContextsLabel, ReplaceWithLabel}, 16);
    const int ch = LineHeight(LookupCombo, 24);
    // The left column is at least wide enough for two buttons with an 11-pixel gap.
    const int leftWidth = std::max({161, FitWidth({LookedUpLabel, ContextsLabel}, 0), 2 * bw + 11});
    const int rightLeft = 8 + leftWidth + 15;
    const int rightWidth = std::max({169, FitWidth({ReplaceWithLabel}, 0), 8 + 2 * bw + 11});
    const int fieldTop = 8 + std::max(16, lh);
    const bool lookedUp = LookupCombo->Visible();
    // With the combo hidden the meanings start at 8: listTop becomes 24 and, with buttonsTop
    // staying 184, the list grows from 105 to 153 pixels high.
    const int contextsTop = lookedUp ? fieldTop + ch + 8 : 8;
    const int listTop = contextsTop + std::max(16, lh);
    // The buttons never move above their designed top; taller labels push them down.
    const int buttonsTop = std::max(184, listTop + 105 + 7);
    LookedUpLabel->SetBounds(8, 8, leftWidth, lh);
    LookupCombo->SetBounds(8, fieldTop, leftWidth, ch);
    ContextsLabel->SetBounds(8, contextsTop, leftWidth, lh);
    ContextLV->SetBounds(8, listTop, leftWidth, buttonsTop - 7 - listTop);
    ReplaceWithLabel->SetBounds(rightLeft, 8, rightWidth, lh);
    ReplaceEdit->SetBounds(rightLeft, fieldTop, rightWidth, ch);
    // The word list sits 8 pixels in, right under the edit, and ends 7 pixels above the buttons.
    WordList->SetBounds(rightLeft + 8, fieldTop + ch, rightWidth - 7, buttonsTop - 7 - fieldTop - ch);
    PreviousButton->SetBounds(8, buttonsTop, bw, bh);
    LookupButton->SetBounds(8 + bw + 11, buttonsTop, bw, bh);
    ReplaceButton->SetBounds(rightLeft + 8, buttonsTop, bw, bh);
    CloseButton->SetBounds(rightLeft + 8 + bw + 11, buttonsTop, bw, bh);
    // The client size is the right column's edge plus an 8-pixel margin, by the buttons' bottom
    // plus 4.
    SetFittedSize(rightLeft + rightWidth + 8, buttonsTop + bh + 4);
}

void TThesDialog::DialogControlPromptLookup(rtl::TObject*, const std::string& Word, const TThesaurusContexts& Contexts) {
    const std::string shown = Utf8FromCp1252(Word);
    // The history keeps one entry per word, newest first: the word is removed where it was and put
    // at the top; an empty word only clears the selection.
    const int old = LookupCombo->Items->IndexOf(shown);
    if (old >= 0) LookupCombo->Items->Delete(old);
    if (shown.empty()) {
        LookupCombo->ItemIndex = -1;
    } else {
        LookupCombo->Items->Insert(0, shown);
        LookupCombo->ItemIndex = 0;
    }

    ContextLV->ClearSelection();
    contexts_.clear();
    // Rows are kept in UTF-8 for display, converted from the thesaurus's Windows-1252 words.
    for (const auto& c : Contexts) contexts_.push_back({Utf8FromCp1252(c.ContextWord), Utf8FromCp1252(c.KindName)});
    notFound_ = contexts_.empty();
    ContextLV->Items->Count = notFound_ ? 1 : static_cast<int>(contexts_.size());
    std::vector<std::string> kinds;
    for (const auto& r : contexts_) kinds.push_back(r.Kind);
    // The kind column fits the widest kind name; the word column takes the rest less the scroll
    // bar and 4 pixels, never below 0.
    const int second = notFound_ ? 0 : textWidth(ContextLV, kinds);
    ContextLV->Columns[1]->Width = second;
    ContextLV->Columns[0]->Width = std::max(0, ContextLV->Width - ui::ScrollBarWidth() - second - 4);
    ContextLV->UpdateItems(0, ContextLV->Items->Count - 1);
    if (notFound_) {
        ContextLV->Enabled = false;
        WordList->ClearSelection();
        words_.clear();
        WordList->Items->Count = 0;
    } else {
        // Selecting row 0 goes through ContextLVSelectItem and the mediator's SetContext, and
        // comes back as DialogControlPromptContext.
        ContextLV->Enabled = true;
        ContextLV->ItemIndex = 0;  // shows its words
    }
    // Previous needs an older entry to go back to, so at least two in the history.
    PreviousButton->Enabled = LookupCombo->Items->Count >= 2 && enabled(tdcPrevious);
}

void TThesDialog::DialogControlPromptContext(rtl::TObject*, const std::vector<std::string>& Words) {
    WordList->ClearSelection();
    words_.clear();
    for (const auto& w : Words) words_.push_back(Utf8FromCp1252(w));
    WordList->Items->Count = static_cast<int>(words_.size());
    WordList->Columns[0]->Width = std::max(0, WordList->Width - ui::ScrollBarWidth() - 4);
    WordList->UpdateItems(0, WordList->Items->Count - 1);
    // The newest history entry, when found exactly among the words, becomes the selected word; the
    // edit is then cleared and both buttons disabled until a word is typed or picked.
    if (LookupCombo->Items->Count == 0) return;
    const auto top = std::find(words_.begin(), words_.end(), LookupCombo->Items->Get(0));
    if (top == words_.end()) return;
    WordList->ItemIndex = static_cast<int>(top - words_.begin());
    if (WordList->CanFocus()) WordList->SetFocus();
    ReplaceEdit->Text = "";
    LookupButton->Enabled = false;
    ReplaceButton->Enabled = false;
    // Centring is left to TimerTimer, after this handler returns.
    Timer->Enabled = true;
}

void TThesDialog::ContextLVSelectItem(rtl::TObject*, ui::TListItem* Item, bool Selected) {
    // The not-found row stands for no context and is not passed on.
    if (Selected && !notFound_) DialogControl->SetContext(Item->Index());
}

void TThesDialog::WordListSelectItem(rtl::TObject*, ui::TListItem* Item, bool Selected) {
    const auto i = static_cast<size_t>(Item->Index());
    if (!Selected || i >= words_.size()) return;
    const std::string& w = words_[i];
    // The looked-up word itself, compared without regard to case, leaves the edit empty, so it is
    // not offered as its own replacement.
    ReplaceEdit->Text = rtl::SameText(w, LookupCombo->Text()) ? std::string() : w;
}

void TThesDialog::WordListDblClick(rtl::TObject*) {
    const int i = WordList->ItemIndex;
    // The word goes to the thesaurus in its 8-bit form, empty if it cannot be converted;
    // DoubleClickAction decides what happens next.
    if (i >= 0) DialogControl->DoubleClickWord(word(words_.at(static_cast<size_t>(i))));
}

void TThesDialog::ReplaceEditChange(rtl::TObject*) {
    const std::string typed = ReplaceEdit->Text();
    // A character the thesaurus's code page lacks would cut the word short.
    const bool some = !typed.empty() && FitsCp1252(typed);
    // Each button also needs its command enabled.
    LookupButton->Enabled = some && enabled(tdcLookup);
    ReplaceButton->Enabled = some && enabled(tdcReplace);
}

void TThesDialog::lookup(const std::string& utf8) { DialogControl->LookupWord(word(utf8)); }

void TThesDialog::LookupComboChange(rtl::TObject*) {
    const int i = LookupCombo->ItemIndex;
    // The chosen entry is looked up; the prompt that follows puts the shown word at the top of the
    // history.
    if (i >= 0) lookup(LookupCombo->Items->Get(i));
}

void TThesDialog::PreviousButtonClick(rtl::TObject*) {
    // Example: history c, b, a becomes b, a and b is looked up; when b is shown as itself the
    // prompt keeps it at the top, leaving two entries, so Previous stays enabled.
    if (LookupCombo->Items->Count < 2) return;
    LookupCombo->Items->Delete(0);
    lookup(LookupCombo->Items->Get(0));
}

void TThesDialog::LookupButtonClick(rtl::TObject*) { lookup(ReplaceEdit->Text()); }

void TThesDialog::ReplaceButtonClick(rtl::TObject*) { DialogControl->ReplaceWord(word(ReplaceEdit->Text())); }

void TThesDialog::CloseButtonClick(rtl::TObject*) { DialogControl->Cancel(); }

void TThesDialog::FormClose(rtl::TObject*, ui::TCloseAction&) {
    // Any close other than Replace's mrOk, such as the title bar's button, is passed on as a
    // cancel.
    if (ModalResult() != ui::mrOk) DialogControl->Cancel();
}

void TThesDialog::TimerTimer(rtl::TObject*) {
    // Disabled first, so the timer fires only once per filled word list.
    Timer->Enabled = false;
    const int i = WordList->ItemIndex, count = WordList->Items->Count;
    if (i < 0) return;
    // The row half a page below it to the bottom, then the row half a page
    // above it to the top, leaves it in the middle.
    const int half = WordList->VisibleRowCount / 2;
    // Example: 8 rows visible gives half 4; for row 20 of 30, row 24 is scrolled to the bottom,
    // then row 16 to the top, leaving 20 in the middle. Near either end the rows are clamped to 0
    // and count - 1.
    WordList->Items->Item(std::min(count - 1, i + half))->MakeVisible();
    WordList->Items->Item(std::max(0, i - half))->MakeVisible();
}

}  // namespace spell
