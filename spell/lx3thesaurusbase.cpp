// The thesaurus component without its stock dialog.
#include "spell/lx3thesaurusbase.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/ui/forms.h"
#include "platform/ui/prompter.h"
#include "platform/ui/stdctrls.h"
#include "spell/lx3edittarget.h"
#include "spell/lx3thesaurusdialogctrl.h"
#include "spell/lx3winapiparser.h"
#include "spell/lxcase.h"

namespace spell {

namespace {

// True only for a non-empty name that stat can find; an empty name is refused before stat is
// called. reportFileError uses this to tell a missing file from a damaged one.
bool exists(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0;
}

// Each search starts just past the text put in, so text inside the replacement is never matched
// again: replacing "%name%" with "A%name%" in "x%name%" gives "xA%name%".
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

}  // namespace

TThesaurus3Base::TThesaurus3Base(rtl::TComponent* Owner)
    : rtl::TComponent(Owner), engine_(std::make_unique<TMainParsingEngine>()) {
    WriteFilename("%AppDir%/Syntaro.lxt");
}

TThesaurus3Base::~TThesaurus3Base() { BeginDestroy(); }

std::string TThesaurus3Base::Version() const { return GetLexiroVersion(); }

void TThesaurus3Base::WriteFilename(const std::string& Name) {
    filename_ = Name;
    expanded_ = ExpandBasicVars(Name);
    file_.WriteFilename(expanded_);
}

void TThesaurus3Base::WriteParsingEngine(std::unique_ptr<TParsingEngine> Engine) {
    // A null engine is ignored and the current one kept, so engine_ is never null.
    if (Engine) engine_ = std::move(Engine);
}

bool TThesaurus3Base::LookupWinControl(ui::TWinControl* Control) {
    auto* edit = dynamic_cast<ui::TCustomEdit*>(Control);
    // Anything that is not an edit control is refused before any lookup is made.
    if (!edit) return false;
    TWinAPIControlParser parser(MakeEditTextTarget(edit));
    return LookupParser(parser);
}

bool TThesaurus3Base::LookupParser(TControlParser& Parser) {
    engine_->Initialize(&Parser, ctFromCursor);
    const std::string word = engine_->NextWord();
    // No word at the caret: false, with nothing selected or shown.
    if (word.empty()) return false;
    Parser.SelectWord(static_cast<int64_t>(word.size()));
    // Selecting the word first yields its screen rectangle, which PlaceDialog uses to keep the
    // dialog clear of it.
    Parser.GetSelectionScreenPosition(dialogRect_);
    const std::string chosen = LookupWordInternal(word);
    // True means a word was found, even when the user chose nothing; OnBeforeChange fires only
    // just before an actual replacement.
    if (!chosen.empty()) {
        if (OnBeforeChange) OnBeforeChange(this);
        Parser.ReplaceWord(chosen, 0);
    }
    return true;
}

std::string TThesaurus3Base::LookupWord(const std::string& Word) {
    // With no selection rectangle, PlaceDialog centres the dialog on the owner form instead.
    dialogRect_ = {-1, -1, -1, -1};
    return LookupWordInternal(Word);
}

void TThesaurus3Base::lookup(const std::string& word) {
    // A name that was missing when it was set may be there now.
    if (file_.Filename() != expanded_) file_.WriteFilename(expanded_);
    file_.LookupWord(word);
    contexts_ = file_.Contexts();
    // A copy of the contexts is sorted, so the reader's order is left alone; stable_sort keeps
    // entries with the same ContextWord in their file order.
    if (SortedLists)
        std::stable_sort(contexts_.begin(), contexts_.end(),
                         [](const TThesaurusEntry& a, const TThesaurusEntry& b) { return a.ContextWord < b.ContextWord; });
}

void TThesaurus3Base::reportFileError() {
    std::string text;
    // The reason is chosen in order: no name set, then the reader holding no file or one not found
    // (quoted by its expanded name), otherwise a file that is there but unreadable.
    if (expanded_.empty())
        text = "No thesaurus file is set.";
    else if (file_.Filename().empty() || !exists(file_.Filename()))
        text = "The thesaurus file \"" + expanded_ + "\" is missing.";
    else
        text = "The thesaurus file \"" + file_.Filename() + "\" cannot be read or is damaged.";
    if (OnFileError) OnFileError(this, text);
    else ui::MessageDlg(text, ui::mtError, ui::mbOK, "Thesaurus");
}

std::string TThesaurus3Base::LookupWordInternal(const std::string& Word) {
    // A lookup started while one runs returns nothing, so a dialog's handlers cannot open a second
    // modal dialog.
    if (inLookup_) return {};
    // Whatever happens on the way, the flag, the cursor, the file's loaded
    // state and the dialog are put back.
    struct TRestore {
        TThesaurus3Base& t;
        bool wasLoaded;
        ui::TForm* form = nullptr;
        ~TRestore() {
            // A dialog freed on the way (t.form_ cleared) is left alone.
            if (form && t.form_ == form) {
                form->RemoveFreeNotification(&t);
                form->OnShow = t.savedOnShow_;
                // Whoever created the dialog releases it: the handler when one is set, otherwise
                // delete.
                if (t.OnCreateThesaurusDialog) t.OnCreateThesaurusDialog(&t, form, false);
                else delete form;
            }
            t.form_ = nullptr;
            t.mediator_ = nullptr;
            t.savedOnShow_ = nullptr;
            ui::Screen->Cursor = t.savedCursor_;
            // A file that was not loaded before this lookup is marked not loaded again.
            if (!wasLoaded) t.file_.WriteLoaded(false);
            t.inLookup_ = false;
        }
    } restore{*this, file_.Loaded()};
    inLookup_ = true;
    savedCursor_ = ui::Screen->Cursor;
    ui::Screen->Cursor = ui::crHourGlass;
    lookup(Word);
    if (!file_.Loaded()) {
        // The cursor is put back before the error is shown, so the message does not appear under
        // an hourglass.
        ui::Screen->Cursor = savedCursor_;
        reportFileError();
        return {};
    }
    // Cleared so that a dialog closed without Replace makes the lookup return empty.
    replacement_.clear();
    ui::TForm* form = nullptr;
    if (OnCreateThesaurusDialog) OnCreateThesaurusDialog(this, form, true);
    else form = CreateThesaurusDialog();
    // Set only once the form exists, so restore frees nothing if creation fails.
    restore.form = form;
    if (form) {
        form_ = form;
        form->FreeNotification(this);
        savedOnShow_ = form->OnShow;
        // Results are sent when the dialog shows; the form's own OnShow is kept in savedOnShow_,
        // called from Form_OnShow and put back by restore.
        form->OnShow = [this](rtl::TObject* Sender) { Form_OnShow(Sender); };
        // The mediator must be found before ShowModal, since Form_OnShow's FirePromptLookup sends
        // to it.
        SetupDialogControl();
        PlaceDialog();
        form->ShowModal();
    } else {
        // No dialog: only OnPromptLookup sees the results, and a replacement exists only if that
        // handler calls Lookup_ReplaceWord.
        FirePromptLookup();
    }
    return replacement_;
}

void TThesaurus3Base::Notification(rtl::TComponent* Component, rtl::TOperation Operation) {
    rtl::TComponent::Notification(Component, Operation);
    if (Operation != rtl::opRemove) return;
    // A dialog freed during a lookup is forgotten here, so restore and the Lookup_ commands never
    // touch it again.
    if (Component == form_) {
        form_ = nullptr;
        mediator_ = nullptr;
    }
}

void TThesaurus3Base::SetupDialogControl() {
    mediator_ = nullptr;
    if (!form_) return;
    // Only the first TThesaurusDialogCtrl among the form's components is used; WriteThesaurus
    // links it back so its commands reach this component.
    for (int i = 0; i < form_->ComponentCount() && !mediator_; ++i)
        mediator_ = dynamic_cast<TThesaurusDialogCtrl*>(form_->Components(i));
    if (mediator_) mediator_->WriteThesaurus(this);
}

void TThesaurus3Base::PlaceDialog() {
    if (!form_) return;
    const int w = form_->Width, h = form_->Height;
    const TLxRect monitor{0, 0, ui::Screen->Width, ui::Screen->Height};
    TLxPoint at;
    if (dialogRect_.Left == -1 && dialogRect_.Top == -1) {
        auto* owner = dynamic_cast<ui::TForm*>(Owner());
        if (!owner || !owner->Visible()) {
            form_->Position = ui::poScreenCenter;
            return;
        }
        const ui::TPoint origin = owner->ClientToScreen({0, 0});
        // Example: owner client origin at screen (100, 50), owner 800 by 600, dialog 361 by 211
        // gives (100 + 439 / 2, 50 + 389 / 2) = (319, 244) before AdjustDialogPosition fits it to
        // the screen.
        at = AdjustDialogPosition(origin.X + (owner->Width - w) / 2, origin.Y + (owner->Height - h) / 2, w, h, monitor);
    } else {
        // Otherwise the dialog is moved from where it stands to clear the selected word's
        // rectangle, within the whole screen.
        at = AdjustDialogToRect({form_->Left, form_->Top}, w, h, dialogRect_, true, true, monitor);
    }
    form_->Position = ui::poDesigned;
    form_->SetBounds(at.X, at.Y, w, h);
}

void TThesaurus3Base::Form_OnShow(rtl::TObject* Sender) {
    // The lists are filled before the form's own OnShow handler runs; the hourglass set in
    // LookupWordInternal lasts until here.
    FirePromptLookup();
    if (savedOnShow_) savedOnShow_(Sender);
    ui::Screen->Cursor = savedCursor_;
}

void TThesaurus3Base::FirePromptLookup() {
    if (OnPromptLookup) OnPromptLookup(this, ShownWord(), contexts_);
    if (mediator_ && mediator_->OnPromptLookup) mediator_->OnPromptLookup(mediator_, ShownWord(), contexts_);
}

std::string TThesaurus3Base::GetString(TThesaurusLanguageString Id) {
    std::string text = spell::GetString(Id, UILanguage);
    // OnGetString may change the text before %name% is replaced by the thesaurus's name.
    if (OnGetString) OnGetString(this, Id, text);
    if (Id == TThesaurusLanguageString::lsThesaurus) text = replaceAll(text, "%name%", file_.ThesaurusName());
    return text;
}

std::string TThesaurus3Base::GetStringUtf8(TThesaurusLanguageString Id) {
    return Utf8FromCodePage(LanguageCodePage(UILanguage), GetString(Id));
}

void TThesaurus3Base::Lookup_SetContext(int Index) {
    if (Index < 0 || static_cast<size_t>(Index) >= contexts_.size()) return;
    const TThesaurusEntry& c = contexts_[static_cast<size_t>(Index)];
    const std::vector<std::string>* list = &c.Lists[0];
    // ContextKind from 1 to lxt::Lists picks that list directly (kind 1 is Lists[0]); otherwise
    // the first list holding the lowercased context word, or Lists[0] when none does.
    if (c.ContextKind >= 1 && c.ContextKind <= lxt::Lists) {
        list = &c.Lists[c.ContextKind - 1];
    } else {
        const std::string lower = LxLowerCase(c.ContextWord);
        for (const auto& l : c.Lists)
            if (std::find(l.begin(), l.end(), lower) != l.end()) {
                list = &l;
                break;
            }
    }
    // A copy is sorted, so contexts_ keeps its order for the next choice.
    std::vector<std::string> words = *list;
    if (SortedLists) std::sort(words.begin(), words.end());
    if (OnPromptContext) OnPromptContext(this, words);
    if (mediator_ && mediator_->OnPromptContext) mediator_->OnPromptContext(mediator_, words);
}

void TThesaurus3Base::Lookup_LookupWord(const std::string& Word) {
    lookup(Word);
    FirePromptLookup();
}

void TThesaurus3Base::Lookup_ReplaceWord(const std::string& Word) {
    replacement_ = Word;
    // The modal loop ends with mrOk and LookupWordInternal returns replacement_; without a dialog
    // the word is only recorded.
    if (form_) form_->ModalResult = ui::mrOk;
}

void TThesaurus3Base::Lookup_DoubleClickWord(const std::string& Word) {
    if (DoubleClickAction == dcaLookup) Lookup_LookupWord(Word);
    else if (DoubleClickAction == dcaReplace) Lookup_ReplaceWord(Word);
}

void TThesaurus3Base::Lookup_Cancel() {
    if (form_) form_->ModalResult = ui::mrCancel;
}

}  // namespace spell
