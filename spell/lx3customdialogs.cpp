// The custom dictionary dialogs: the list, the new-name prompt and the
// three-page editor.
#include "spell/lx3customdialogs.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/rtl/sysutils.h"
#include "platform/ui/prompter.h"
#include "spell/lx3configdialog.h"
#include "spell/lx3dialogs_p.h"
#include "spell/lxcodepage.h"

namespace spell {

using detail::CentredOn;
using detail::TFilling;

namespace {

// The file-name part of what the user typed, whichever separator it uses.
std::string namePart(const std::string& text) {
    // Takes whatever follows the last slash or backslash, so "C:\dicts/work" gives "work" and text
    // with no separator comes back whole; a trailing separator leaves an empty string, which
    // NewButtonClick treats as nothing typed.
    const size_t at = text.find_last_of("/\\");
    return at == std::string::npos ? text : text.substr(at + 1);
}

// Exact (case-sensitive) row of Text in a list; -1 when absent.
int exactRow(ui::TStrings& items, const std::string& text) {
    // Linear scan with case-sensitive equality, first match wins; the word lists may be sorted, so
    // a word's row has to be found by its shown text rather than by its place in the dictionary.
    for (int i = 0; i < items.Count(); ++i)
        if (items[i] == text) return i;
    return -1;
}

// Words are kept in the dictionary's 8-bit code page; the controls show
// UTF-8. A word with a character the page lacks cannot be stored.
std::string shown(const std::string& word) { return Utf8FromCp1252(word); }
// Returns false when the typed text holds a character the code page lacks; every caller then
// refuses to add, remove or match the word.
bool stored(const std::string& text, std::string& word) { return Cp1252FromUtf8(text, word); }

// The owner frees the button and the parent shows it; the 75 by 23 size is only a start, since
// each FitToTexts sets the final bounds.
ui::TButton* makeButton(rtl::TComponent* owner, ui::TWinControl* parent, int left, int top, int width = 75) {
    auto* b = new ui::TButton(owner);
    b->Parent = parent;
    b->SetBounds(left, top, width, 23);
    return b;
}

// Same split of owner and parent as makeButton; the size given here is replaced once the texts are
// known.
ui::TLabel* makeLabel(rtl::TComponent* owner, ui::TWinControl* parent, int left, int top, int width, int height) {
    auto* l = new ui::TLabel(owner);
    l->Parent = parent;
    l->SetBounds(left, top, width, height);
    return l;
}

}  // namespace

// ================================================================ the list

TCustomDictionariesDialog::TCustomDictionariesDialog(rtl::TComponent* Owner) : TFittedForm(Owner) {
    // Bounds here are the designed size; FitToTexts computes the real one after Fill has put in
    // the texts.
    BorderStyle = ui::bsDialog;
    Position = CentredOn(Owner);
    SetBounds(0, 0, 312, 206);

    CustomGroup = new ui::TGroupBox(this);
    CustomGroup->Parent = this;
    CustomGroup->SetBounds(8, 8, 297, 161);
    CustomDictionaries = new ui::TCheckListView(this);
    CustomDictionaries->Parent = CustomGroup;
    CustomDictionaries->SetBounds(8, 16, 201, 137);
    // Editable captions are how a dictionary is renamed; CustomDictionariesEditing then allows it
    // row by row.
    CustomDictionaries->ReadOnly = false;
    CustomDictionaries->OnSelectItem = [this](rtl::TObject*, int Row, bool Selected) {
        CustomDictionariesSelectItem(Row, Selected);
    };
    CustomDictionaries->OnItemChecked = [this](rtl::TObject*, int Row) { CustomDictionariesItemChecked(Row); };
    CustomDictionaries->OnEditing = [this](rtl::TObject*, int Row, bool& Allow) {
        CustomDictionariesEditing(Row, Allow);
    };
    CustomDictionaries->OnEdited = [this](rtl::TObject*, int Row, const std::string& Text, bool& Accept) {
        CustomDictionariesEdited(Row, Text, Accept);
    };
    EditButton = makeButton(this, CustomGroup, 214, 16);
    EditButton->OnClick = [this](rtl::TObject* s) { EditButtonClick(s); };
    DeleteButton = makeButton(this, CustomGroup, 214, 43);
    DeleteButton->OnClick = [this](rtl::TObject* s) { DeleteButtonClick(s); };
    NewButton = makeButton(this, CustomGroup, 214, 70);
    NewButton->OnClick = [this](rtl::TObject* s) { NewButtonClick(s); };
    HelpButton = makeButton(this, this, 149, 176);
    OK = makeButton(this, this, 230, 176);
    OK->Default = true;
    OK->ModalResult = ui::mrOk;
    // Nothing is filled until the mediator reports a configuration, which happens once
    // ShowCustomDictionariesDialog has called SetupDialogControl.
    DialogControl = new TConfigurationDialogCtrl(this);
    DialogControl->OnConfigurationAvailable = [this] { Fill(); };
}

// Rebuilds the captions and the whole list from scratch; DeleteButtonClick and NewButtonClick call
// it again so rows and entries_ match the configuration after each change.
void TCustomDictionariesDialog::Fill() {
    TLexiroConfig* config = DialogControl->Configuration();
    // Without a configuration there is nothing to show, and the form keeps its designed layout.
    if (!config) return;
    // Held for the whole fill so that filling_ is above zero while rows are checked below;
    // CustomDictionariesItemChecked returns early then, so filling never enables or disables a
    // dictionary.
    const TFilling filling(filling_);
    Caption = DialogControl->GetString(lsDictionaries);
    CustomGroup->Caption = DialogControl->GetString(lsDlgCustomDictionaries);
    EditButton->Caption = DialogControl->GetString(lsDlgEdit);
    DeleteButton->Caption = DialogControl->GetString(lsDlgDelete);
    NewButton->Caption = DialogControl->GetString(lsDlgNew);
    HelpButton->Caption = DialogControl->GetString(lsDlgHelp);
    OK->Caption = DialogControl->GetString(lsDlgOK);
    // Help shows only when the command is visible and a help context is set; whether it can be
    // pressed is decided separately by the enabled commands.
    HelpButton->Visible =
        HasCommand(DialogControl->ReadCommandsVisible(), sdcHelp) && DialogControl->ReadHelpCtxDictionariesDialog() != 0;
    HelpButton->Enabled = HasCommand(DialogControl->ReadCommandsEnabled(), sdcHelp);
    // The refilled list has no selection, so Edit and Delete wait until
    // CustomDictionariesSelectItem sees a row.
    EditButton->Enabled = false;
    DeleteButton->Enabled = false;
    // Sizes depend on the captions just set, so the fit has to come after them and before the rows
    // are added.
    FitToTexts();

    // entries_ runs parallel to the rows: addRow adds one of each, so row i is always described by
    // entries_[i].
    entries_.clear();
    CustomDictionaries->Clear();
    auto addRow = [this](const std::string& caption, const TListEntry& entry) {
        const int row = CustomDictionaries->AddItem(caption);
        CustomDictionaries->Checked[row] = entry.Checked;
        entries_.push_back(entry);
    };
    // The Ignore All / Change All row comes first, and only when its edit command is visible and
    // it holds at least one word or pair, so row 0 may or may not be internal.
    TCustomDictionary* internal = DialogControl->ReadInternalCustom();
    if (internal && HasCommand(DialogControl->ReadCommandsVisible(), sdcInternalEdit) &&
        (internal->IgnoreCount() > 0 || internal->AutoCorrectCount() > 0)) {
        TListEntry e;
        e.Internal = true;
        addRow(DialogControl->GetString(lsIgnoreAllChangeAll), e);
    }
    // Every available file gets a row; the configuration's list only decides which rows are
    // checked and under what name they are handled.
    const std::vector<std::string> available = DialogControl->ReadAvailableCustom();
    const TLxConfigList& listed = config->ReadCustomDictionaries();
    for (const auto& name : available) {
        const std::string caption = rtl::ExtractFileName(name);
        TListEntry e;
        e.Checked = false;
        e.Name = name;
        // The configuration may list it with a folder or with variables.
        for (const auto& item : listed.Items()) {
            const std::string expanded = DialogControl->ExpandVars(item);
            // A listed entry matches by its exact text, by its expanded text, or by its expanded
            // file name alone; for example "C:\d\work.lxu" matches an available "work.lxu" through
            // its file name, and the first matching entry wins.
            if (item == name || expanded == name || rtl::ExtractFileName(expanded) == caption) {
                e.Checked = true;
                e.Name = item;
                break;
            }
        }
        // A row can be renamed only when its name is the bare file name: "work.lxu" unlisted or
        // listed as such is renameable, while one listed as "C:\d\work.lxu" is not.
        e.Renameable = e.Name == caption;
        addRow(caption, e);
    }
}

// Skips the internal row so a custom dictionary is never confused with it; comparison is exact,
// and -1 means no row.
int TCustomDictionariesDialog::rowOf(const std::string& Caption) const {
    for (int i = 0; i < CustomDictionaries->Count(); ++i)
        if (!entries_[static_cast<size_t>(i)].Internal && CustomDictionaries->Caption(i) == Caption) return i;
    return -1;
}

void TCustomDictionariesDialog::select(int Row) {
    // Setting ItemIndex from code is followed by a direct call of the selection handler so the
    // buttons follow; select(-1) clears the selection and disables both.
    CustomDictionaries->ItemIndex = Row;
    CustomDictionariesSelectItem(Row, Row >= 0);
}

void TCustomDictionariesDialog::CustomDictionariesSelectItem(int, bool) {
    // The arguments are ignored; the current ItemIndex is read instead, with a bounds check
    // against entries_ that covers -1 and rows added before their entry.
    const int row = CustomDictionaries->ItemIndex;
    const bool any = row >= 0 && row < static_cast<int>(entries_.size());
    EditButton->Enabled = any;
    DeleteButton->Enabled = any && !entries_[static_cast<size_t>(row)].Internal;
}

void TCustomDictionariesDialog::CustomDictionariesItemChecked(int Row) {
    // Ignored during Fill and for rows without an entry.
    if (filling_ > 0 || Row < 0 || Row >= static_cast<int>(entries_.size())) return;
    TListEntry& e = entries_[static_cast<size_t>(Row)];
    const bool checked = CustomDictionaries->Checked[Row];
    // The internal row cannot be turned off: its box is set back to checked and nothing is sent to
    // the mediator.
    if (e.Internal) {
        // Words of Ignore All / Change All always count.
        CustomDictionaries->Checked[Row] = true;
        return;
    }
    // A box set to the state already recorded sends nothing, so each real change reaches the
    // mediator once.
    if (checked == e.Checked) return;
    e.Checked = checked;
    // Selecting the clicked row first keeps Edit and Delete about that dictionary; the change goes
    // out under the name the configuration lists, which may carry a folder.
    select(Row);
    DialogControl->EnableCustomDictionary(e.Name, checked);
}

void TCustomDictionariesDialog::CustomDictionariesEditing(int Row, bool& AllowEdit) {
    // In-place editing needs a row with an entry that is renameable and not internal, the same
    // rule Fill set in Renameable.
    AllowEdit = Row >= 0 && Row < static_cast<int>(entries_.size()) && entries_[static_cast<size_t>(Row)].Renameable &&
                !entries_[static_cast<size_t>(Row)].Internal;
}

void TCustomDictionariesDialog::CustomDictionariesEdited(int Row, const std::string& Text, bool& Accept) {
    TListEntry& e = entries_[static_cast<size_t>(Row)];
    // A failed rename puts the old caption back.
    Accept = DialogControl->RenameCustomDictionary(e.Name, Text);
    if (!Accept) return;
    // Listed as the file is now called.
    e.Name = rtl::ChangeFileExt(Text, ".lxu");
    CustomDictionaries->SetCaption(Row, e.Name);
}

void TCustomDictionariesDialog::DeleteButtonClick(rtl::TObject*) {
    const int row = CustomDictionaries->ItemIndex;
    // Delete is refused for no selection, a row without an entry, and the internal row.
    if (row < 0 || row >= static_cast<int>(entries_.size()) || entries_[static_cast<size_t>(row)].Internal) return;
    if (ui::MessageDlg(DialogControl->GetString(lsRemoveCustomDict), ui::mtWarning, ui::mbYesNo,
                       DialogControl->GetString(lsConfirmation)) != ui::mrYes)
        return;
    // Rows and entries shift after a removal, so the whole list is rebuilt rather than one row
    // dropped.
    DialogControl->RemoveCustomDictionary(entries_[static_cast<size_t>(row)].Name);
    Fill();
}

void TCustomDictionariesDialog::NewButtonClick(rtl::TObject*) {
    std::string typed;
    {
        // The prompt lives only in this block, so it is gone before the list is refilled below.
        const auto prompt = std::make_unique<TNewCustomDictionary>(this);
        // The prompt's own mediator gets the same component, so it can take its texts from it.
        prompt->DialogControl->WriteLexiroSpell(DialogControl->LexiroSpell());
        if (TLexiroSpell3* spell = DialogControl->LexiroSpell()) spell->SetupFormFonts(prompt.get(), false);
        if (prompt->ShowModal() != ui::mrOk) return;
        // Only the file name part of what was typed is kept; any folder is dropped.
        typed = namePart(prompt->NameEdit->Text());
    }
    if (typed.empty()) return;
    // "C:\x\notes" becomes "notes.lxu"; if a row already has that caption it is just selected and
    // no file is created.
    const std::string name = rtl::ChangeFileExt(typed, ".lxu");
    int row = rowOf(name);
    if (row < 0) {
        // A failed creation leaves the list and the selection as they were.
        if (!DialogControl->CreateNewCustomDictionary(name)) return;
        Fill();
        row = rowOf(name);
    }
    // If the new name still has no row after the refill, select(-1) clears the selection.
    select(row);
    CustomDictionaries->SetFocus();
}

void TCustomDictionariesDialog::EditButtonClick(rtl::TObject*) {
    const int row = CustomDictionaries->ItemIndex;
    if (row < 0 || row >= static_cast<int>(entries_.size())) return;
    const TListEntry& e = entries_[static_cast<size_t>(row)];
    // The internal row has no file name, so the mediator gets the component's internal dictionary
    // itself.
    if (e.Internal) {
        DialogControl->EditCustomDictionary(DialogControl->ReadInternalCustom());
        return;
    }
    // A null result, such as a name that cannot be loaded, opens nothing.
    const auto dictionary = DialogControl->GetCustomDictionary(e.Name);
    if (dictionary) DialogControl->EditCustomDictionary(dictionary.get());
}

// The list with its three buttons beside it in a group, Help and OK below.
void TCustomDictionariesDialog::FitToTexts() {
    using namespace detail;
    // Height and width fit the widest and tallest caption, never below the designed 23 and 75.
    const int bh = FitHeight({EditButton, DeleteButton, NewButton, HelpButton, OK}, 23);
    const int bw = FitWidth({EditButton, DeleteButton, NewButton}, 75);
    const int helpWidth = FitWidth({HelpButton}, 75), okWidth = FitWidth({OK}, 75);
    // Rows of buttons are 27 apart as designed, or 4 more than a taller button: bh 30 gives 34.
    const int pitch = std::max(27, bh + 4);
    const int first = GroupContentsTop(CustomGroup, 16);
    const int listWidth = 201, buttonsLeft = 8 + listWidth + 5;
    // Width the Help and OK row needs; with both 75 wide and Help shown, 8+81+75+7 = 171.
    const int row = 8 + (HelpButton->Visible() ? helpWidth + 6 : 0) + okWidth + 7;
    // Taking at least row-15 keeps the form (group plus 15) wide enough for the button row; with
    // designed sizes 214+75+8 = 297, the designed group width.
    const int groupWidth = std::max({buttonsLeft + bw + 8, FitWidth({CustomGroup}, 0), row - 15});
    // Designed 161 stays the floor; with designed sizes the buttons need only 16+54+23+8 = 101.
    const int groupHeight = std::max(161, first + 2 * pitch + bh + 8);
    ui::TButton* buttons[] = {EditButton, DeleteButton, NewButton};
    for (int i = 0; i < 3; ++i) buttons[i]->SetBounds(buttonsLeft, first + i * pitch, bw, bh);
    // The list fills the group below its top, 161-16-8 = 137 high with designed sizes.
    CustomDictionaries->SetBounds(8, first, listWidth, groupHeight - first - 8);
    CustomGroup->SetBounds(8, 8, groupWidth, groupHeight);
    const int formWidth = 8 + groupWidth + 7, buttonsTop = 8 + groupHeight + 7;
    OK->SetBounds(formWidth - 7 - okWidth, buttonsTop, okWidth, bh);
    // Help is placed left of OK with a 6 gap even when hidden.
    HelpButton->SetBounds(OK->Left() - 6 - helpWidth, buttonsTop, helpWidth, bh);
    // With designed sizes the form comes back to 312 by 8+161+7+23+7 = 206.
    SetFittedSize(formWidth, buttonsTop + bh + 7);
}

// ============================================================ the prompt

TNewCustomDictionary::TNewCustomDictionary(rtl::TComponent* Owner) : TFittedForm(Owner) {
    BorderStyle = ui::bsDialog;
    Position = CentredOn(Owner);
    SetBounds(0, 0, 231, 102);
    EditLabel = makeLabel(this, this, 8, 16, 217, 16);
    NameEdit = new ui::TEdit(this);
    NameEdit->Parent = this;
    NameEdit->SetBounds(8, 40, 217, 21);
    OKButton = makeButton(this, this, 70, 72);
    OKButton->Default = true;
    OKButton->ModalResult = ui::mrOk;
    CancelButton = makeButton(this, this, 150, 72);
    CancelButton->Cancel = true;
    CancelButton->ModalResult = ui::mrCancel;
    // Typing goes straight into the name field when the prompt opens.
    ActiveControl = NameEdit;
    DialogControl = new TConfigurationDialogCtrl(this);
    // Texts arrive only with the configuration, so the fit is made here rather than in the
    // constructor.
    DialogControl->OnConfigurationAvailable = [this] {
        Caption = DialogControl->GetString(lsNewCustomTitle);
        EditLabel->Caption = DialogControl->GetString(lsDlgNewCustom);
        OKButton->Caption = DialogControl->GetString(lsDlgOK);
        CancelButton->Caption = DialogControl->GetString(lsDlgCancel);
        FitToTexts();
    };
}

// The question over the field, OK and Cancel at the bottom right.
void TNewCustomDictionary::FitToTexts() {
    using namespace detail;
    const int lh = FitHeight({EditLabel}, 16), eh = LineHeight(NameEdit, 21);
    const int bh = FitHeight({OKButton, CancelButton}, 23);
    const int okWidth = FitWidth({OKButton}, 75), cancelWidth = FitWidth({CancelButton}, 75);
    // The designed 231 is the floor; a wider question or wider button pair widens the form.
    const int formWidth = std::max({8 + 217 + 6, 8 + FitWidth({EditLabel}, 0) + 6, 8 + okWidth + 5 + cancelWidth + 6});
    // With a 16-high label the edit sits at 40 and the buttons at 40+21+11 = 72, the designed
    // places.
    const int editTop = 16 + std::max(24, lh + 4), buttonsTop = editTop + eh + 11;
    EditLabel->SetBounds(8, 16, formWidth - 14, lh);
    NameEdit->SetBounds(8, editTop, formWidth - 14, eh);
    // Cancel is right-aligned 6 from the edge and OK 5 left of it: 231-6-75 = 150 and 150-5-75 =
    // 70 with designed widths.
    CancelButton->SetBounds(formWidth - 6 - cancelWidth, buttonsTop, cancelWidth, bh);
    OKButton->SetBounds(CancelButton->Left() - 5 - okWidth, buttonsTop, okWidth, bh);
    // Designed case: 72+23+7 = 102.
    SetFittedSize(formWidth, buttonsTop + bh + 7);
}

// ============================================================ the editor

// The added-words and excluded-words pages work alike on their own kind of
// word.
struct TCustomDictionaryEditDialog::TWordPage {
    ui::TTabSheet* sheet;
    ui::TEdit* edit;
    ui::TListBox* list;
    ui::TButton* add;
    ui::TButton* del;
    // exists, store and remove act on this page's kind of word; otherKind tests the other list, so
    // a word kept in one list is refused on the other page.
    std::function<bool(const std::string&)> exists, store, remove, otherKind;
    std::function<int()> count;
    // count and word are read only when ShowPage first fills the list.
    std::function<std::string(int)> word;
};

TCustomDictionaryEditDialog::TCustomDictionaryEditDialog(rtl::TComponent* Owner) : TFittedForm(Owner) {
    BorderStyle = ui::bsDialog;
    Position = CentredOn(Owner);
    SetBounds(0, 0, 314, 333);
    DialogControl = new TConfigurationDialogCtrl(this);
    // Pages are made only when the mediator has a custom dictionary, since their captions and
    // which pages stay depend on it.
    DialogControl->OnCustomDictionaryAvailable = [this] { build(); };
}

// Defaulted here, where TWordPage is complete, which the owning smart pointers to the pages need
// in order to delete them.
TCustomDictionaryEditDialog::~TCustomDictionaryEditDialog() = default;

namespace {

using TEditDialog = TCustomDictionaryEditDialog;

// One edit of a page and the label above it, at the same left and width.
struct TPageField {
    TSpellLanguageString label;
    int left, width;
    // A page with one edit leaves its second field empty; code tests labelControl alone to skip
    // it.
    ui::TLabel* TEditDialog::*labelControl;  // none: the page has one edit
    ui::TEdit* TEditDialog::*edit;
};

// The editor's pages, in tab order: the tab's text (another for the
// component's internal dictionary), the explanation and its height, the
// edits, whether the list is sorted, and the dialog's fields the controls
// go to.
struct TPageControls {
    TSpellLanguageString caption, internalCaption, explanation;
    int explanationHeight;
    TPageField fields[2];
    bool sorted;
    ui::TTabSheet* TEditDialog::*sheet;
    ui::TLabel* TEditDialog::*explain;
    ui::TListBox* TEditDialog::*list;
    ui::TButton* TEditDialog::*add;
    ui::TButton* TEditDialog::*del;
};

// Order here is tab order and the order FitToTexts lays pages out; each page's fields end at 217,
// as 8+209 or 8+81+7 then 96+121, which is where the designed list ends.
constexpr TPageControls kEditorPages[] = {
    {lsDlgAddedWords, lsDlgIgnoreAll, lsDlgAddedWordsExplanation, 41,
     {{lsDlgIgnoreThisWord, 8, 209, &TEditDialog::IgnoreEditLabel, &TEditDialog::IgnoreEdit}, {}},
     true, &TEditDialog::AddedWordsSheet, &TEditDialog::AddedWordsExplain, &TEditDialog::IgnoreList,
     &TEditDialog::AddIgnoreButton, &TEditDialog::DeleteIgnoreButton},
    {lsDlgAutoCorrectPairs, lsDlgChangeAll, lsDlgAutoCorrectPairsExplanation, 41,
     {{lsDlgReplace, 8, 81, &TEditDialog::ReplaceEditLabel, &TEditDialog::ReplaceEdit},
      {lsDlgWith, 96, 121, &TEditDialog::WithEditLabel, &TEditDialog::WithEdit}},
     false, &TEditDialog::AutoCorrectWordsSheet, &TEditDialog::AutoCorrectWordsExplain, &TEditDialog::AutoCorrectList,
     &TEditDialog::AddAutoCorrectButton, &TEditDialog::DeleteAutoCorrectButton},
    {lsDlgExcludedWords, lsDlgExcludedWords, lsDlgExcludedWordsExplanation, 39,
     {{lsDlgExcludeThisWord, 8, 209, &TEditDialog::ExcludeEditLabel, &TEditDialog::ExcludeEdit}, {}},
     true, &TEditDialog::ExcludedWordsSheet, &TEditDialog::ExcludeWordsExplanation, &TEditDialog::ExcludeList,
     &TEditDialog::AddExcludeButton, &TEditDialog::DeleteExcludeButton},
};

}  // namespace

// The pages, their texts and what each shows depend on the dictionary, so
// they are made once the mediator has it.
void TCustomDictionaryEditDialog::build() {
    // Runs once: after dictionary_ is set, later notices do nothing, and without a dictionary it
    // waits.
    if (dictionary_ || !DialogControl->CustomDictionary()) return;
    dictionary_ = DialogControl->CustomDictionary();
    // Internal decides the tab texts, the title and whether the excluded-words page can stay.
    const bool internal = dictionary_ == DialogControl->ReadInternalCustom();
    // Order matters: wiring needs the edits and lists made by makePages, dropPages calls ShowPage
    // which reads the page records wiring creates, and the fit needs every control.
    makePages(internal);
    makeButtons(internal);
    wireWordPages();
    wirePairsPage();
    dropPages(internal);
    FitToTexts();
}

// Each page: its explanation, the labelled fields over the list, Add and
// Delete beside them; the pages over Help and OK.
void TCustomDictionaryEditDialog::FitToTexts() {
    using namespace detail;
    // PageControl is null until build has run.
    if (!PageControl) return;  // no dictionary yet
    std::vector<const ui::TControl*> pageButtons;
    for (const TPageControls& p : kEditorPages) {
        pageButtons.push_back(this->*p.add);
        pageButtons.push_back(this->*p.del);
    }
    int bw = 75, bh = FitHeight({HelpButton, OK}, 23);
    // Add and Delete share one width and height over all six, including pages later dropped, so
    // every page looks alike.
    for (const ui::TControl* b : pageButtons) {
        bw = std::max(bw, TextFit(b).Width);
        bh = std::max(bh, TextFit(b).Height);
    }
    // The fields side by side, each as wide as its label asks; the widest
    // page sets where the lists end and the buttons stand.
    int contentRight = 0;
    for (const TPageControls& p : kEditorPages) {
        // Starts at 1 so the first field's 7-pixel gap puts it at 8; designed widths give 1+7+209
        // = 217 and 1+7+81+7+121 = 217.
        int right = 8 - 7;
        for (const TPageField& f : p.fields)
            if (f.labelControl) right += 7 + std::max(f.width, TextFit(this->*f.labelControl).Width);
        contentRight = std::max(contentRight, right);
    }
    const int buttonsLeft = contentRight + 7;
    // The page control's frame around a page, and its tabs.
    const int frameWidth = 313 - 305;
    // Designed case: 224+75+6+8 = 313.
    const int pagesWidth = std::max({313, buttonsLeft + bw + 6 + frameWidth, TabsWidth(PageControl)});
    const int pageWidth = pagesWidth - frameWidth;
    int contentBottom = 0;
    for (const TPageControls& p : kEditorPages) {
        ui::TLabel* explain = this->*p.explain;
        // Explanations wrap to the page width; any height beyond the designed one pushes the
        // fields down by the same amount.
        const int explainHeight = WrappedHeight(explain, pageWidth - 16, p.explanationHeight);
        explain->SetBounds(8, 8, pageWidth - 16, explainHeight);
        const int labelTop = 48 + (explainHeight - p.explanationHeight);
        int lh = 14, eh = 21;
        for (const TPageField& f : p.fields)
            if (f.labelControl) {
                lh = std::max(lh, TextFit(this->*f.labelControl).Height);
                eh = std::max(eh, LineHeight(this->*f.edit, 21));
            }
        // Designed case: label at 48, edit at 48+16 = 64, list at 64+27 = 91.
        const int editTop = labelTop + std::max(16, lh + 2);
        const int listTop = editTop + std::max({27, eh + 6, bh + 4});
        int left = 8;
        for (size_t i = 0; i < 2; ++i) {
            const TPageField& f = p.fields[i];
            if (!f.labelControl) continue;
            const bool last = i == 1 || !p.fields[1].labelControl;
            // The last field takes what is left up to contentRight: on the pairs page With starts
            // at 96 and gets 217-96 = 121.
            const int width = last ? contentRight - left : std::max(f.width, TextFit(this->*f.labelControl).Width);
            (this->*f.labelControl)->SetBounds(left, labelTop, width, lh);
            (this->*f.edit)->SetBounds(left, editTop, width, eh);
            left += width + 7;
        }
        (this->*p.list)->SetBounds(8, listTop, contentRight - 8, 170);
        (this->*p.add)->SetBounds(buttonsLeft, editTop, bw, bh);
        (this->*p.del)->SetBounds(buttonsLeft, listTop, bw, bh);
        contentBottom = std::max(contentBottom, listTop + 170);
    }
    // 297 is the floor; with designed sizes and, say, tabs 28 high, 261+4+28+4 = 297.
    const int pagesHeight = std::max(297, contentBottom + 4 + TabsHeight(PageControl) + frameWidth / 2);
    PageControl->SetBounds(0, 0, pagesWidth, pagesHeight);
    // Designed case: form 314 wide, OK at 314-8-75 = 231, Help at 231-6-75 = 150, height
    // 297+7+23+6 = 333.
    const int formWidth = pagesWidth + 1, buttonsTop = pagesHeight + 7;
    const int okWidth = FitWidth({OK}, 75), helpWidth = FitWidth({HelpButton}, 75);
    OK->SetBounds(formWidth - 8 - okWidth, buttonsTop, okWidth, bh);
    HelpButton->SetBounds(OK->Left() - 6 - helpWidth, buttonsTop, helpWidth, bh);
    SetFittedSize(formWidth, buttonsTop + bh + 6);
}

void TCustomDictionaryEditDialog::makePages(bool Internal) {
    auto text = [this](TSpellLanguageString id) { return DialogControl->GetString(id); };
    PageControl = new ui::TPageControl(this);
    PageControl->Parent = this;
    PageControl->SetBounds(0, 0, 313, 297);
    // Lists are filled when their page is first shown, not when it is made.
    PageControl->OnChange = [this](rtl::TObject*) { ShowPage(PageControl->ActivePage()); };
    for (const TPageControls& p : kEditorPages) {
        auto* sheet = new ui::TTabSheet(this);
        sheet->PageControl = PageControl;
        // The internal dictionary's tabs get other texts than a file's.
        sheet->Caption = text(Internal ? p.internalCaption : p.caption);
        this->*p.sheet = sheet;
        ui::TLabel* explain = makeLabel(this, sheet, 8, 8, 289, p.explanationHeight);
        explain->WordWrap = true;
        explain->Caption = text(p.explanation);
        this->*p.explain = explain;
        for (const TPageField& f : p.fields) {
            if (!f.labelControl) continue;
            ui::TLabel* label = makeLabel(this, sheet, f.left, 48, f.width, 14);
            label->Caption = text(f.label);
            this->*f.labelControl = label;
        }
        for (const TPageField& f : p.fields) {
            if (!f.labelControl) continue;
            auto* edit = new ui::TEdit(this);
            edit->Parent = sheet;
            edit->SetBounds(f.left, 64, f.width, 21);
            this->*f.edit = edit;
        }
        auto* list = new ui::TListBox(this);
        list->Parent = sheet;
        list->SetBounds(8, 91, 209, 170);
        // The pairs list stays unsorted because pairs_ is indexed by row; sorting it would point
        // rows at the wrong pairs.
        list->Sorted = p.sorted;
        this->*p.list = list;
        ui::TButton* add = makeButton(this, sheet, 224, 64);
        add->Caption = text(lsDlgAdd);
        this->*p.add = add;
        ui::TButton* del = makeButton(this, sheet, 224, 91);
        del->Caption = text(lsDlgDelete);
        this->*p.del = del;
    }
}

void TCustomDictionaryEditDialog::makeButtons(bool Internal) {
    HelpButton = makeButton(this, this, 150, 304);
    HelpButton->Caption = DialogControl->GetString(lsDlgHelp);
    // Same rule as the list dialog, with this dialog's own help context.
    HelpButton->Visible = HasCommand(DialogControl->ReadCommandsVisible(), sdcHelp) &&
                          DialogControl->ReadHelpCtxDictionaryEditDialog() != 0;
    HelpButton->Enabled = HasCommand(DialogControl->ReadCommandsEnabled(), sdcHelp);
    OK = makeButton(this, this, 231, 304);
    OK->Caption = DialogControl->GetString(lsDlgOK);
    OK->ModalResult = ui::mrOk;
    // The title is the dictionary's file name, or a fixed text for the internal dictionary.
    Caption = Internal ? DialogControl->GetString(lsIgnoreAllChangeAllTitle)
                       : rtl::ExtractFileName(dictionary_->Filename());
}

// The added-words and excluded-words pages: each over its own kind of word,
// the other kind refused.
void TCustomDictionaryEditDialog::wireWordPages() {
    TCustomDictionary& d = *dictionary_;
    // The lambdas keep a reference to the dictionary, in TWordPage's order: exists, store, remove,
    // otherKind, count, word; each page's otherKind is the other page's exists.
    ignorePage_ = std::make_unique<TWordPage>(TWordPage{
        AddedWordsSheet, IgnoreEdit, IgnoreList, AddIgnoreButton, DeleteIgnoreButton,
        [&d](const std::string& w) { return d.IgnoreExists(w); }, [&d](const std::string& w) { return d.AddIgnore(w); },
        [&d](const std::string& w) { return d.RemoveIgnore(w); }, [&d](const std::string& w) { return d.ExcludeExists(w); },
        [&d] { return d.IgnoreCount(); }, [&d](int i) { return d.GetIgnoreWord(i); }});
    excludePage_ = std::make_unique<TWordPage>(TWordPage{
        ExcludedWordsSheet, ExcludeEdit, ExcludeList, AddExcludeButton, DeleteExcludeButton,
        [&d](const std::string& w) { return d.ExcludeExists(w); }, [&d](const std::string& w) { return d.AddExclude(w); },
        [&d](const std::string& w) { return d.RemoveExclude(w); }, [&d](const std::string& w) { return d.IgnoreExists(w); },
        [&d] { return d.ExcludeCount(); }, [&d](int i) { return d.GetExcludeWord(i); }});

    for (TWordPage* page : {ignorePage_.get(), excludePage_.get()}) {
        page->edit->OnChange = [this, page](rtl::TObject*) { wordEditChange(*page); };
        // Enter adds the word when Add is enabled and is cleared so nothing else acts on it.
        page->edit->OnKeyDown = [this, page](rtl::TObject*, ui::WORD& Key, ui::TShiftState) {
            if (Key != ui::VK_RETURN) return;
            Key = 0;
            if (page->add->Enabled()) addWord(*page);
        };
        page->add->OnClick = [this, page](rtl::TObject*) { addWord(*page); };
        page->del->OnClick = [this, page](rtl::TObject*) { deleteWord(*page); };
        // Copying the clicked row into the edit lets the change handler match the row; skipped
        // while filling_ is raised.
        page->list->OnClick = [this, page](rtl::TObject*) {
            const int row = page->list->ItemIndex;
            if (filling_ == 0 && row >= 0) page->edit->Text = (*page->list->Items)[row];
        };
        // Both stay off until the edit's text says what they would do.
        page->add->Enabled = false;
        page->del->Enabled = false;
    }
}

void TCustomDictionaryEditDialog::wirePairsPage() {
    ReplaceEdit->OnChange = [this](rtl::TObject* s) { ReplaceEditChange(s); };
    WithEdit->OnChange = [this](rtl::TObject* s) { WithEditChange(s); };
    ReplaceEdit->OnKeyDown = [this](rtl::TObject*, ui::WORD& Key, ui::TShiftState) {
        if (Key != ui::VK_RETURN) return;
        Key = 0;
        // Enter in Replace moves on to With, but only once a word is there.
        if (!ReplaceEdit->Text().empty()) WithEdit->SetFocus();
    };
    WithEdit->OnKeyDown = [this](rtl::TObject*, ui::WORD& Key, ui::TShiftState) {
        if (Key != ui::VK_RETURN) return;
        Key = 0;
        // Enter in With adds only under the same rule that enables Add.
        if (AddAutoCorrectButton->Enabled()) AddAutoCorrectClick(WithEdit);
    };
    AddAutoCorrectButton->OnClick = [this](rtl::TObject* s) { AddAutoCorrectClick(s); };
    DeleteAutoCorrectButton->OnClick = [this](rtl::TObject* s) { DeleteAutoCorrectClick(s); };
    AutoCorrectList->OnClick = [this](rtl::TObject* s) { AutoCorrectListClick(s); };
    AddAutoCorrectButton->Enabled = false;
    DeleteAutoCorrectButton->Enabled = false;
}

// Pages the commands leave out go away; the first left is shown.
void TCustomDictionaryEditDialog::dropPages(bool Internal) {
    const TSpellDialogCommands visible = DialogControl->ReadCommandsVisible();
    // A sheet with no page control is taken off the tabs.
    if (!HasCommand(visible, sdcAddedEdit)) AddedWordsSheet->PageControl = nullptr;
    if (!HasCommand(visible, sdcAutoCorrectEdit)) AutoCorrectWordsSheet->PageControl = nullptr;
    // The excluded-words page needs exclusion words in use, a file dictionary and the visible
    // command.
    if (!(DialogControl->ReadUseExcludeWords() && !Internal && HasCommand(visible, sdcExcludedEdit)))
        ExcludedWordsSheet->PageControl = nullptr;
    // With every page dropped, nothing is shown or filled.
    if (PageControl->PageCount() > 0) {
        PageControl->ActivePageIndex = 0;
        ShowPage(PageControl->ActivePage());
    }
    // Focus goes to the added-words edit only when that page stayed.
    if (AddedWordsSheet->PageControl() == PageControl) ActiveControl = IgnoreEdit;
}

void TCustomDictionaryEditDialog::ShowPage(ui::TTabSheet* Page) {
    const TFilling filling(filling_);
    for (TWordPage* page : {ignorePage_.get(), excludePage_.get()}) {
        // A word list is filled only if empty, so each page is read from the dictionary once; an
        // empty dictionary just leaves it empty.
        if (page->sheet != Page || page->list->Items->Count() > 0) continue;
        page->list->Items->BeginUpdate();
        for (int i = 0; i < page->count(); ++i) page->list->Items->Add(shown(page->word(i)));
        page->list->Items->EndUpdate();
    }
    // pairsFilled_ keeps the pairs from being loaded twice, since other handlers may load them
    // before the page is shown.
    if (Page == AutoCorrectWordsSheet && !pairsFilled_) fillPairs();
}

void TCustomDictionaryEditDialog::fillPairs() {
    // Set before loading; pairs_ and the list rows are rebuilt together in the dictionary's order.
    pairsFilled_ = true;
    pairs_.clear();
    AutoCorrectList->Items->Clear();
    for (int i = 0; i < dictionary_->AutoCorrectCount(); ++i) {
        std::string word, replacement;
        dictionary_->GetAutoCorrectWord(i, word, replacement);
        pairs_.emplace_back(word, replacement);
        AutoCorrectList->Items->Add(pairRow(word, replacement));
    }
}

std::string TCustomDictionaryEditDialog::pairRow(const std::string& Word, const std::string& Replacement) const {
    // Both halves are shown in UTF-8; the row is for display only, as deletes and edits go by
    // pairs_.
    return shown(Word) + "  \u2192  " + shown(Replacement);
}

// ------------------------------------------------- added and excluded words

void TCustomDictionaryEditDialog::wordEditChange(TWordPage& Page) {
    std::string word;
    // Text the code page cannot hold leaves storable false, so neither button acts on it.
    const bool storable = stored(Page.edit->Text(), word);
    // A word already on this page cannot be added again; its row is selected so it can be deleted,
    // and Delete works only if the row was found.
    if (storable && !word.empty() && Page.exists(word)) {
        Page.add->Enabled = false;
        const int row = exactRow(*Page.list->Items, shown(word));
        {
            const TFilling filling(filling_);
            Page.list->ItemIndex = row;
        }
        Page.del->Enabled = row >= 0;
        return;
    }
    {
        const TFilling filling(filling_);
        Page.list->ItemIndex = -1;
    }
    Page.del->Enabled = false;
    std::string replacement;
    // A word that is the key of a pair, such as "teh" with "teh → the", or that is in the other
    // list cannot be added.
    Page.add->Enabled = storable && !word.empty() && !dictionary_->AutoCorrectExists(word, replacement) &&
                        !Page.otherKind(word);
}

void TCustomDictionaryEditDialog::addWord(TWordPage& Page) {
    std::string word;
    // Nothing changes on screen unless the dictionary took the word.
    if (!stored(Page.edit->Text(), word) || !Page.store(word)) return;
    {
        const TFilling filling(filling_);
        Page.list->Items->Add(shown(word));
    }
    // Re-running the change check now finds the word present: its row is selected, Delete on and
    // Add off.
    wordEditChange(Page);
}

void TCustomDictionaryEditDialog::deleteWord(TWordPage& Page) {
    const int row = Page.list->ItemIndex;
    if (row < 0) return;
    std::string word;
    // The row's shown text is turned back into the code page to find the word in the dictionary.
    if (!stored((*Page.list->Items)[row], word) || !Page.remove(word)) return;
    const TFilling filling(filling_);
    Page.list->Items->Delete(row);
    const int count = Page.list->Items->Count();
    // The row that moved into the gap is selected, or the new last: deleting row 2 of 3 selects
    // row 1, and deleting the only row selects -1.
    Page.list->ItemIndex = row < count ? row : count - 1;
    Page.del->Enabled = Page.list->ItemIndex() >= 0;
    // Add stays off until the edit changes again, even if it still holds the deleted word.
    Page.add->Enabled = false;
}

// Each handler forwards to the shared logic with its page's record.
void TCustomDictionaryEditDialog::IgnoreEditChange(rtl::TObject*) { wordEditChange(*ignorePage_); }
void TCustomDictionaryEditDialog::AddIgnoreClick(rtl::TObject*) { addWord(*ignorePage_); }
void TCustomDictionaryEditDialog::DeleteIgnoreClick(rtl::TObject*) { deleteWord(*ignorePage_); }
void TCustomDictionaryEditDialog::ExcludeEditChange(rtl::TObject*) { wordEditChange(*excludePage_); }
void TCustomDictionaryEditDialog::AddExcludeClick(rtl::TObject*) { addWord(*excludePage_); }
void TCustomDictionaryEditDialog::DeleteExcludeClick(rtl::TObject*) { deleteWord(*excludePage_); }

// ------------------------------------------------------ auto-correct pairs

void TCustomDictionaryEditDialog::ReplaceEditChange(rtl::TObject*) {
    // Ignored while the dialog sets texts or the selection itself.
    if (filling_ > 0) return;
    // pairs_ must be loaded before it is searched, even if the page has not been shown.
    if (!pairsFilled_) fillPairs();
    std::string word, with, replacement;
    const bool storable = stored(ReplaceEdit->Text(), word) && stored(WithEdit->Text(), with);
    if (storable && !word.empty() && dictionary_->AutoCorrectExists(word, replacement)) {
        AddAutoCorrectButton->Enabled = false;
        int row = -1;
        // No break, so the last pair with that word is the row selected.
        for (size_t i = 0; i < pairs_.size(); ++i)
            if (pairs_[i].first == word) row = static_cast<int>(i);
        {
            const TFilling filling(filling_);
            AutoCorrectList->ItemIndex = row;
        }
        DeleteAutoCorrectButton->Enabled = row >= 0;
        return;
    }
    {
        const TFilling filling(filling_);
        AutoCorrectList->ItemIndex = -1;
    }
    DeleteAutoCorrectButton->Enabled = false;
    // Adding needs both halves and a word that is in neither the added nor the excluded list.
    AddAutoCorrectButton->Enabled = storable && !word.empty() && !with.empty() && !dictionary_->IgnoreExists(word) &&
                                    !dictionary_->ExcludeExists(word);
}

void TCustomDictionaryEditDialog::WithEditChange(rtl::TObject* Sender) {
    if (filling_ > 0) return;
    const int row = AutoCorrectList->ItemIndex;
    std::string word, with, replacement;
    // Applies only with a row selected and Replace holding an existing pair's word, which
    // ReplaceEditChange keeps in step by selecting that pair's row.
    if (row >= 0 && stored(ReplaceEdit->Text(), word) && stored(WithEdit->Text(), with) &&
        dictionary_->AutoCorrectExists(word, replacement)) {
        // Editing the replacement of a listed pair changes that pair.
        if (with.empty() || with == replacement) return;
        // Replaced by removing and re-adding; if the add fails the old pair is put back. Each
        // keystroke counts: "the" to "then" stores "then", while clearing the field stores
        // nothing.
        if (!dictionary_->RemoveAutoCorrect(word)) return;
        if (!dictionary_->AddAutoCorrect(word, with)) {
            dictionary_->AddAutoCorrect(word, replacement);
            return;
        }
        pairs_[static_cast<size_t>(row)].second = with;
        const TFilling filling(filling_);
        AutoCorrectList->Items->Strings[row] = pairRow(word, with);
        AutoCorrectList->ItemIndex = row;
        return;
    }
    // Any other case just updates the buttons and selection.
    ReplaceEditChange(Sender);
}

void TCustomDictionaryEditDialog::AddAutoCorrectClick(rtl::TObject* Sender) {
    std::string word, with;
    // An empty replacement is refused even when called by Enter.
    if (!stored(ReplaceEdit->Text(), word) || !stored(WithEdit->Text(), with) || with.empty()) return;
    // Loading first puts the new pair after the existing ones, keeping pairs_ and rows in step.
    if (!pairsFilled_) fillPairs();
    if (!dictionary_->AddAutoCorrect(word, with)) return;
    pairs_.emplace_back(word, with);
    {
        const TFilling filling(filling_);
        AutoCorrectList->Items->Add(pairRow(word, with));
    }
    // The word now has a pair, so its new row is selected, Delete on and Add off.
    ReplaceEditChange(Sender);
}

void TCustomDictionaryEditDialog::DeleteAutoCorrectClick(rtl::TObject*) {
    const int row = AutoCorrectList->ItemIndex;
    if (row < 0 || row >= static_cast<int>(pairs_.size())) return;
    // The word comes from pairs_, not from the row's shown text.
    if (!dictionary_->RemoveAutoCorrect(pairs_[static_cast<size_t>(row)].first)) return;
    pairs_.erase(pairs_.begin() + row);
    const TFilling filling(filling_);
    AutoCorrectList->Items->Delete(row);
    const int count = AutoCorrectList->Items->Count();
    // Same next-row rule as for words.
    AutoCorrectList->ItemIndex = row < count ? row : count - 1;
    DeleteAutoCorrectButton->Enabled = AutoCorrectList->ItemIndex() >= 0;
    AddAutoCorrectButton->Enabled = false;
    AutoCorrectList->SetFocus();
}

void TCustomDictionaryEditDialog::AutoCorrectListClick(rtl::TObject* Sender) {
    // Ignored while the dialog changes the selection itself.
    if (filling_ > 0) return;
    const int row = AutoCorrectList->ItemIndex;
    if (row < 0 || row >= static_cast<int>(pairs_.size())) {
        ReplaceEditChange(Sender);
        return;
    }
    {
        // Both edits are set under the guard so neither change handler acts halfway, then one
        // check below syncs selection and buttons.
        const TFilling filling(filling_);
        ReplaceEdit->Text = shown(pairs_[static_cast<size_t>(row)].first);
        WithEdit->Text = shown(pairs_[static_cast<size_t>(row)].second);
    }
    ReplaceEditChange(Sender);
}

// ========================================================== entry points

bool ShowCustomDictionariesDialog(TLexiroSpell3& Spell, ui::TWinControl* Owner) {
    // OwnerForm may give null; the dialog is destroyed when this returns.
    const auto dialog = std::make_unique<TCustomDictionariesDialog>(OwnerForm(Owner));
    // Handing over the component fills the list; no dictionary is passed.
    Spell.SetupDialogControl(dialog.get(), nullptr);
    Spell.SetupFormFonts(dialog.get(), true);
    return dialog->ShowModal() == ui::mrOk;
}

bool ShowEditCustomDictionaryDialog(TLexiroSpell3& Spell, ui::TWinControl* Owner, TCustomDictionary& Dictionary) {
    const auto dialog = std::make_unique<TCustomDictionaryEditDialog>(OwnerForm(Owner));
    // Passing the dictionary lets build make the pages.
    Spell.SetupDialogControl(dialog.get(), &Dictionary);
    Spell.SetupFormFonts(dialog.get(), true);
    return dialog->ShowModal() == ui::mrOk;
}

}  // namespace spell
