// The spelling dialog.
#include "spell/lx3spelldialog.h"

#include <algorithm>

#include "spell/lxcodepage.h"

namespace spell {

namespace {

// UTF-8 as Windows-1252. The dialog's own words came from the code page,
// and text typed for a change is only taken when it fits (the buttons stay
// off otherwise).
std::string toCp1252(const std::string& utf8) {
    std::string out;
    // The flag Cp1252FromUtf8 returns is dropped, so the converted text is returned whether or not
    // every character fitted.
    Cp1252FromUtf8(utf8, out);
    return out;
}

}  // namespace

// ----------------------------------------------------------------- dialog

namespace {

// Creates a button owned and parented by the form at its designed place with the designed 85 by 23
// size, which FitToTexts later replaces. The click handler is copied into the lambda, so the
// caller's std::function need not outlive the call.
ui::TButton* button(TSpellDialog* form, int left, int top, const std::function<void()>& click) {
    auto* b = new ui::TButton(form);
    b->Parent = form;
    b->SetBounds(left, top, 85, 23);
    b->OnClick = [click](rtl::TObject*) { click(); };
    return b;
}

// Labels sit 3 pixels below their row's top to line up with the 21-pixel edits beside them. The
// 94-pixel width is the designed label column, which FitToTexts may widen.
ui::TLabel* label(TSpellDialog* form, int top) {
    auto* l = new ui::TLabel(form);
    l->Parent = form;
    l->SetBounds(8, top + 3, 94, 16);
    return l;
}

}  // namespace

// Builds every control at its designed place with placeholder captions. Real captions, visibility
// and sizes are set only when DialogControl raises OnConfigurationAvailable.
TSpellDialog::TSpellDialog(rtl::TComponent* Owner) : TFittedForm(Owner) {
    Caption = "xxSpelling";
    BorderStyle = ui::bsDialog;
    SetBounds(0, 0, 432, 167);

    NotFoundText = label(this, 8);
    ReplaceWithText = label(this, 36);
    SuggestionsText = label(this, 64);

    // Created in the tab order.
    NotFoundEdit = new ui::TEdit(this);
    NotFoundEdit->Parent = this;
    NotFoundEdit->SetBounds(104, 8, 140, 21);
    NotFoundEdit->ReadOnly = true;
    // Double-clicking the read-only word copies it unchanged into the replacement edit.
    NotFoundEdit->OnDblClick = [this](rtl::TObject*) { ReplaceWithEdit->Text = NotFoundEdit->Text(); };
    ReplaceWithEdit = new ui::TEdit(this);
    ReplaceWithEdit->Parent = this;
    ReplaceWithEdit->SetBounds(104, 35, 140, 21);
    ReplaceWithEdit->OnChange = [this](rtl::TObject*) { ReplaceWithEditChange(); };
    SuggestionsListbox = new ui::TListBox(this);
    SuggestionsListbox->Parent = this;
    SuggestionsListbox->SetBounds(104, 62, 140, 99);
    SuggestionsListbox->OnClick = [this](rtl::TObject*) {
        const int i = SuggestionsListbox->ItemIndex;
        if (i >= 0) ReplaceWithEdit->Text = SuggestionsListbox->Items->Get(i);
    };
    SuggestionsListbox->OnDblClick = [this](rtl::TObject*) {
        const int i = SuggestionsListbox->ItemIndex;
        // A double-click applies the suggestion at once as a change, without going through the
        // edit. It is skipped in repeated-word mode, where Change deletes the repetition instead.
        if (i >= 0 && !repeated_) DialogControl->Change(toCp1252(SuggestionsListbox->Items->Get(i)));
    };

    // In repeated-word mode Ignore and Change act on the repetition through RepeatIgnore and
    // RepeatDelete, not on a misspelling.
    IgnoreButton = button(this, 252, 8, [this] {
        if (repeated_) DialogControl->RepeatIgnore();
        else DialogControl->Ignore();
    });
    IgnoreAllButton = button(this, 340, 8, [this] { DialogControl->IgnoreAll(); });
    ChangeButton = button(this, 252, 35, [this] {
        if (repeated_) DialogControl->RepeatDelete();
        else DialogControl->Change(replacement());
    });
    // Change All and Auto Correct have no repeated-word variant. In that mode
    // DialogControlPromptWord leaves them disabled.
    ChangeAllButton = button(this, 340, 35, [this] { DialogControl->ChangeAll(replacement()); });
    AddButton = button(this, 252, 62, [this] { DialogControl->Add(); });
    AutoCorrectButton = button(this, 340, 62, [this] { DialogControl->AutoCorrect(replacement()); });
    HelpButton = button(this, 252, 138, [this] { DialogControl->HelpSpellDialog(); });
    UndoButton = button(this, 8, 111, [this] { DialogControl->Undo(); });
    CancelButton = button(this, 340, 138, [this] { DialogControl->Cancel(); });
    // With Cancel set, the Escape key presses this button.
    CancelButton->Cancel = true;
    // Prompts the same word again with the current repeated_ value, so DialogControlPromptWord
    // keeps the mode and only refreshes suggestions and button states.
    OptionsButton = button(this, 8, 138, [this] {
        DialogControl->Setup();
        // The new configuration's suggestions and states for the same word.
        DialogControlPromptWord(notFoundWord(), repeated_);
    });

    // The lambdas above capture only this and read DialogControl when a click happens, so creating
    // it after the buttons is enough.
    DialogControl = new TConfigurationDialogCtrl(this);
    DialogControl->OnConfigurationAvailable = [this] { DialogControlConfigurationAvailable(); };
    DialogControl->OnPromptWord = [this](const std::string& w, bool r) { DialogControlPromptWord(w, r); };

    OnActivate = [this](rtl::TObject*) { FormActivate(); };
    OnDeactivate = [this](rtl::TObject*) { FormDeactivate(); };
    OnCloseQuery = [this](rtl::TObject*, bool& canClose) { FormCloseQuery(canClose); };
}

std::string TSpellDialog::replacement() const { return toCp1252(ReplaceWithEdit->Text()); }
std::string TSpellDialog::notFoundWord() const { return toCp1252(NotFoundEdit->Text()); }

bool TSpellDialog::enabled(TSpellDialogCommand C) const {
    return HasCommand(DialogControl->ReadCommandsEnabled(), C);
}
bool TSpellDialog::visible(TSpellDialogCommand C) const {
    return HasCommand(DialogControl->ReadCommandsVisible(), C);
}
// Add and Auto Correct need an active custom dictionary to write into.
bool TSpellDialog::hasActiveCustom() const { return DialogControl->ReadActiveCustom() != nullptr; }

void TSpellDialog::DialogControlConfigurationAvailable() {
    // A new configuration starts in not-found mode. Clearing deactivated_ keeps a later
    // FormActivate from re-enabling anything on its own.
    repeated_ = deactivated_ = false;
    auto text = [this](int id) { return DialogControl->GetString(id); };
    Caption = text(lsSpelling);
    NotFoundText->Caption = text(lsDlgNotFound);
    ReplaceWithText->Caption = text(lsDlgReplaceWith);
    SuggestionsText->Caption = text(lsDlgSuggestions);
    UndoButton->Caption = text(lsDlgUndo);
    OptionsButton->Caption = text(lsDlgOptions);
    IgnoreButton->Caption = text(lsDlgIgnore);
    IgnoreAllButton->Caption = text(lsDlgIgnoreAll);
    ChangeButton->Caption = text(lsDlgChange);
    ChangeAllButton->Caption = text(lsDlgChangeAll);
    AddButton->Caption = text(lsDlgAdd);
    AutoCorrectButton->Caption = text(lsDlgAutoCorrect);
    HelpButton->Caption = text(lsDlgHelp);
    CancelButton->Caption = text(lsDlgCancel);

    UndoButton->Visible = visible(sdcUndo);
    OptionsButton->Visible = visible(sdcOptions);
    IgnoreAllButton->Visible = visible(sdcIgnoreAll);
    IgnoreButton->Visible = visible(sdcIgnore);
    ChangeButton->Visible = visible(sdcChange);
    ChangeAllButton->Visible = visible(sdcChangeAll);
    AddButton->Visible = visible(sdcAdd);
    AutoCorrectButton->Visible = visible(sdcAutoCorrect);
    CancelButton->Visible = visible(sdcCancel);
    // Help is hidden when no help context is set, even if the command is visible.
    HelpButton->Visible = visible(sdcHelp) && DialogControl->ReadHelpCtxSpellDialog() != 0;
    // Commands the owner switched off stay off from the first word on.
    FullEnable(true);
    HelpButton->Enabled = enabled(sdcHelp);
    CancelButton->Enabled = enabled(sdcCancel);
    // Layout runs last because it measures the captions just set and reads OptionsButton's
    // visibility.
    FitToTexts();
}

// Worked example with the minimum sizes: bh 23, eh 21 and lh 16 give pitch = max(27, 27, 27, 22) =
// 27. The rows are then 8, 35 and 62, and labelDown is (21 - 16 + 1) / 2 = 3, which are exactly
// the constructor's designed places.
void TSpellDialog::FitToTexts() {
    using namespace detail;
    // Three rows of a label, a field and two buttons; the suggestions below
    // with Undo and Options beside them, Help and Cancel at the bottom.
    const int bh = FitHeight({UndoButton, OptionsButton, IgnoreButton, IgnoreAllButton, ChangeButton, ChangeAllButton,
                              AddButton, AutoCorrectButton, HelpButton, CancelButton},
                             23);
    const int bw = FitWidth({IgnoreButton, IgnoreAllButton, ChangeButton, ChangeAllButton, AddButton, AutoCorrectButton,
                             HelpButton, CancelButton},
                            85);
    // The first label reads "Repeated Word:" for a repeated word.
    int labels = FitWidth({NotFoundText, ReplaceWithText, SuggestionsText, UndoButton, OptionsButton}, 94);
    // Both captions are measured so the column keeps its width when DialogControlPromptWord swaps
    // the first label's text.
    if (DialogControl->LexiroSpell())
        for (const int id : {lsDlgNotFound, lsDlgRepeatedWord})
            labels = std::max(labels, CaptionWidth(NotFoundText, DialogControl->GetString(id)));
    const int lh = FitHeight({NotFoundText, ReplaceWithText, SuggestionsText}, 16);
    const int eh = LineHeight(NotFoundEdit, 21);
    const int pitch = std::max({27, bh + 4, eh + 6, lh + 6});
    const int rows[3] = {8, 8 + pitch, 8 + 2 * pitch};
    const int labelDown = std::max(0, (eh - lh + 1) / 2);
    // With labels 94, fieldLeft is 8 + 94 + 2 = 104. Then left1 = 104 + 140 + 8 = 252 and left2 =
    // 252 + 85 + 3 = 340, the designed button columns.
    const int fieldLeft = 8 + labels + 2, fieldWidth = 140;
    const int left1 = fieldLeft + fieldWidth + 8, left2 = left1 + bw + 3;
    ui::TLabel* texts[3] = {NotFoundText, ReplaceWithText, SuggestionsText};
    for (int i = 0; i < 3; ++i) texts[i]->SetBounds(8, rows[i] + labelDown, labels, lh);
    NotFoundEdit->SetBounds(fieldLeft, rows[0], fieldWidth, eh);
    ReplaceWithEdit->SetBounds(fieldLeft, rows[1], fieldWidth, eh);
    ui::TButton* pairs[3][2] = {
        {IgnoreButton, IgnoreAllButton}, {ChangeButton, ChangeAllButton}, {AddButton, AutoCorrectButton}};
    for (int i = 0; i < 3; ++i) {
        pairs[i][0]->SetBounds(left1, rows[i], bw, bh);
        pairs[i][1]->SetBounds(left2, rows[i], bw, bh);
    }
    // Undo and Options under the last label; without Options, Undo takes
    // its place.
    const int labelsEnd = rows[2] + labelDown + lh;
    // With the designed sizes, labelsEnd = 62 + 3 + 16 = 81 and 81 + 2 * 27 = 135. The larger
    // value, 62 + 76 = 138, wins and matches the designed bottom row.
    const int bottom = std::max(rows[2] + 76, labelsEnd + 2 * (bh + 4));
    const int undoWidth = FitWidth({UndoButton}, 85), optionsWidth = FitWidth({OptionsButton}, 85);
    OptionsButton->SetBounds(8, bottom, optionsWidth, bh);
    UndoButton->SetBounds(8, OptionsButton->Visible() ? bottom - bh - 4 : bottom, undoWidth, bh);
    HelpButton->SetBounds(left1, bottom, bw, bh);
    CancelButton->SetBounds(left2, bottom, bw, bh);
    // The list runs from the third row down to the bottom buttons' lower edge, for example 138 +
    // 23 - 62 = 99.
    SuggestionsListbox->SetBounds(fieldLeft, rows[2], fieldWidth, bottom + bh - rows[2]);
    // With the designed sizes this gives 340 + 85 + 7 = 432 by 138 + 23 + 6 = 167, the
    // constructor's form size.
    SetFittedSize(left2 + bw + 7, bottom + bh + 6);
}

// Disabling turns off every control, Help and Cancel included. Enabling re-derives each control
// from the controller but ignores the replacement text and the repeated-word mode, so callers
// follow it with ReplaceWithEditChange or the repeated-word overrides.
void TSpellDialog::FullEnable(bool Enable) {
    ui::TControl* all[] = {UndoButton,      OptionsButton, IgnoreAllButton,   IgnoreButton,       ChangeAllButton,
                           ChangeButton,    AddButton,     AutoCorrectButton, ReplaceWithEdit,    SuggestionsListbox};
    if (!Enable) {
        for (ui::TControl* c : all) c->Enabled = false;
        HelpButton->Enabled = false;
        CancelButton->Enabled = false;
        return;
    }
    // Undo needs both a step the controller can undo and the command allowed.
    UndoButton->Enabled = DialogControl->ReadCanUndo() && enabled(sdcUndo);
    OptionsButton->Enabled = enabled(sdcOptions);
    IgnoreAllButton->Enabled = enabled(sdcIgnoreAll);
    IgnoreButton->Enabled = enabled(sdcIgnore);
    ChangeAllButton->Enabled = enabled(sdcChangeAll);
    ChangeButton->Enabled = enabled(sdcChange);
    ReplaceWithEdit->Enabled = true;
    SuggestionsListbox->Enabled = true;
    AddButton->Enabled = hasActiveCustom() && enabled(sdcAdd);
    AutoCorrectButton->Enabled = hasActiveCustom() && enabled(sdcAutoCorrect);
    HelpButton->Enabled = enabled(sdcHelp);
    CancelButton->Enabled = enabled(sdcCancel);
}

// In repeated-word mode the change buttons are set by DialogControlPromptWord and FormActivate, so
// typing leaves them alone.
void TSpellDialog::ReplaceWithEditChange() {
    if (repeated_) return;
    const std::string typed = ReplaceWithEdit->Text();
    // A character the code page lacks would reach the text as "?".
    const bool text = !typed.empty() && FitsCp1252(typed);
    // Each button needs fitting, non-empty text and its own command enabled. For example, an empty
    // edit disables Change even when sdcChange is enabled.
    ChangeAllButton->Enabled = text && enabled(sdcChangeAll);
    ChangeButton->Enabled = text && enabled(sdcChange);
    AutoCorrectButton->Enabled = text && hasActiveCustom() && enabled(sdcAutoCorrect);
}

void TSpellDialog::DialogControlPromptWord(const std::string& Word, bool Repeated) {
    NotFoundEdit->Text = Utf8FromCp1252(Word);
    SuggestionsListbox->Items->Clear();
    // The mode block runs only when the kind of word changes. Entering repeated mode disables
    // everything, then turns on Options, Ignore and Change; leaving it re-enables from the
    // controller and restores the not-found label.
    if (Repeated != repeated_) {
        repeated_ = Repeated;
        FullEnable(!Repeated);
        if (Repeated) {
            OptionsButton->Enabled = enabled(sdcOptions);
            IgnoreButton->Enabled = true;
            ChangeButton->Enabled = true;
            NotFoundText->Caption = DialogControl->GetString(lsDlgRepeatedWord);
        } else {
            NotFoundText->Caption = DialogControl->GetString(lsDlgNotFound);
        }
    }
    // Undo is re-read on every prompt, in either mode.
    UndoButton->Enabled = DialogControl->ReadCanUndo() && enabled(sdcUndo);
    if (Repeated) {
        // For a repeated word the replacement is the first half of Word, for example the first 5
        // bytes of a 10-byte Word. No suggestions are fetched in this case.
        ReplaceWithEdit->Text = Utf8FromCp1252(Word.substr(0, Word.size() / 2));
        return;
    }
    AddButton->Enabled = hasActiveCustom() && enabled(sdcAdd);
    AutoCorrectButton->Enabled = hasActiveCustom() && enabled(sdcAutoCorrect);
    std::vector<std::string> suggestions;
    // Suggestions come back in the code page and are listed in UTF-8. The first one is selected
    // and copied into the edit.
    DialogControl->Suggest(Word, suggestions);
    for (const auto& s : suggestions) SuggestionsListbox->Items->Add(Utf8FromCp1252(s));
    SuggestionsListbox->Enabled = !suggestions.empty();
    if (!suggestions.empty()) {
        ReplaceWithEdit->Text = SuggestionsListbox->Items->Get(0);
        SuggestionsListbox->ItemIndex = 0;
        ReplaceWithEditChange();
        return;
    }
    // With no suggestions, the empty edit makes ReplaceWithEditChange turn the change buttons off.
    ReplaceWithEdit->Text = std::string();
    ReplaceWithEditChange();
    // The placeholder item is added to a list already disabled, so it cannot be clicked into the
    // edit.
    SuggestionsListbox->Items->Add(DialogControl->GetString(lsMnNoSuggestions));
}

// Losing activation disables every control, Cancel included, and deactivated_ tells FormActivate
// to restore them.
void TSpellDialog::FormDeactivate() {
    deactivated_ = true;
    FullEnable(false);
}

void TSpellDialog::FormActivate() {
    // An activation without a deactivation before it leaves the controls as
    // DialogControlPromptWord set them.
    if (!deactivated_) return;
    deactivated_ = false;
    FullEnable(true);
    // Ignore and Change are forced on in repeated mode. Otherwise the change buttons follow the
    // replacement text again.
    if (repeated_) {
        IgnoreButton->Enabled = true;
        ChangeButton->Enabled = true;
    } else {
        ReplaceWithEditChange();
    }
}

void TSpellDialog::FormCloseQuery(bool& CanClose) {
    // Closing the window is Cancel.
    CanClose = true;
    // Closing is always allowed, and the controller is told to cancel the check.
    DialogControl->Cancel();
}

}  // namespace spell
