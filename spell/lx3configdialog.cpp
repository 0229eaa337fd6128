// The spelling configuration dialog.
#include "spell/lx3configdialog.h"

#include <algorithm>
#include <memory>

#include "platform/rtl/sysutils.h"
#include "platform/ui/dialogs.h"
#include "spell/lx3dialogs_p.h"
#include "spell/lx3customdialogs.h"

namespace spell {

using detail::CentredOn;
using detail::TFilling;

namespace {

// Starting size only; once the configuration is available, FitToTexts sets the real size from the
// captions and from which controls are visible.
constexpr int FormWidth = 320, FormHeight = 397;

}  // namespace

// Walks up the Parent chain from Owner to the first control that is a form; returns nullptr when
// Owner is null or no ancestor is a form.
ui::TForm* OwnerForm(ui::TWinControl* Owner) {
    ui::TWinControl* c = Owner;
    while (c && !dynamic_cast<ui::TForm*>(c)) c = c->Parent;
    return dynamic_cast<ui::TForm*>(c);
}

// Controls are built here with fixed first bounds and no captions. Texts, visibility, contents and
// the final layout all come later, from the OnConfigurationAvailable callback.
TSpellCheckConfigDialog::TSpellCheckConfigDialog(rtl::TComponent* Owner) : TFittedForm(Owner) {
    BorderStyle = ui::bsDialog;
    Position = CentredOn(Owner);
    SetBounds(0, 0, FormWidth, FormHeight);

    OptionsGroup = new ui::TGroupBox(this);
    OptionsGroup->Parent = this;
    OptionsGroup->SetBounds(8, 8, 305, 185);
    // All OptionBoxes boxes share OptionsClick. Which option a box stands for is set later through
    // its Tag in PopulateOptions, so this loop does not tie a box to an option.
    for (int i = 0; i < OptionBoxes; ++i) {
        Option[i] = new ui::TCheckBox(this);
        Option[i]->Parent = OptionsGroup;
        Option[i]->SetBounds(8, 16 + i * OptionStep, 289, 17);
        Option[i]->OnClick = [this](rtl::TObject* s) { OptionsClick(s); };
    }

    DictionariesGroup = new ui::TGroupBox(this);
    DictionariesGroup->Parent = this;
    DictionariesGroup->SetBounds(8, 200, 305, 161);
    MainDictionaries = new ui::TCheckListView(this);
    MainDictionaries->Parent = DictionariesGroup;
    MainDictionaries->SetBounds(8, 16, 289, 97);
    MainDictionaries->ShowColumnHeaders = true;
    MainDictionaries->CheckOnLabelClick = true;
    MainDictionaries->OnItemChecked = [this](rtl::TObject*, int Row) { MainDictionariesItemChecked(Row); };
    // Rows never stay selected: a row is a check box, not a choice.
    MainDictionaries->OnSelectItem = [this](rtl::TObject*, int, bool Selected) {
        if (Selected) MainDictionaries->ItemIndex = -1;
    };
    // Runs FixHeader again when the form appears, so the second column fills the list's view width
    // as it is at that moment.
    OnShow = [this](rtl::TObject*) { FixHeader(); };
    CustomLabel = new ui::TLabel(this);
    CustomLabel->Parent = DictionariesGroup;
    CustomLabel->SetBounds(8, 117, 169, 14);
    CustomCombo = new ui::TComboBox(this);
    CustomCombo->Parent = DictionariesGroup;
    CustomCombo->Style = ui::csDropDownList;
    CustomCombo->SetBounds(8, 132, 169, 21);
    CustomCombo->OnSelect = [this](rtl::TObject* s) { CustomComboSelect(s); };
    DictionariesButton = new ui::TButton(this);
    DictionariesButton->Parent = DictionariesGroup;
    DictionariesButton->SetBounds(192, 130, 105, 23);
    DictionariesButton->OnClick = [this](rtl::TObject* s) { DictionariesButtonClick(s); };

    ResetButton = new ui::TButton(this);
    ResetButton->Parent = this;
    ResetButton->SetBounds(8, 368, 100, 23);
    ResetButton->OnClick = [this](rtl::TObject* s) { ResetButtonClick(s); };
    HelpButton = new ui::TButton(this);
    HelpButton->Parent = this;
    HelpButton->SetBounds(157, 368, 75, 23);
    OK = new ui::TButton(this);
    OK->Parent = this;
    OK->SetBounds(238, 368, 75, 23);
    OK->Default = true;
    OK->ModalResult = ui::mrOk;

    DialogControl = new TConfigurationDialogCtrl(this);
    // The order matters. FitToTexts measures the captions that setTexts sets, reads the Visible
    // flags that applyCommands sets, and reads optionCount_ from PopulateOptions, so it has to
    // come last.
    DialogControl->OnConfigurationAvailable = [this] {
        setTexts();
        applyCommands();
        PopulateMainList();
        PopulateDropDown();
        PopulateOptions();
        FitToTexts();
    };
}

void TSpellCheckConfigDialog::setTexts() {
    Caption = DialogControl->GetString(lsSpellingOptions);
    OptionsGroup->Caption = DialogControl->GetString(lsDlgOptionsLabel);
    DictionariesGroup->Caption = DialogControl->GetString(lsDlgDictionariesLabel);
    CustomLabel->Caption = DialogControl->GetString(lsDlgCustomDictionary);
    DictionariesButton->Caption = DialogControl->GetString(lsDlgDictionaries);
    ResetButton->Caption = DialogControl->GetString(lsDlgResetDefaults);
    HelpButton->Caption = DialogControl->GetString(lsDlgHelp);
    OK->Caption = DialogControl->GetString(lsDlgOK);
    MainDictionaries->SetColumns({DialogControl->GetString(lsDlgName), DialogControl->GetString(lsDlgFilename)});
}

void TSpellCheckConfigDialog::applyCommands() {
    const TSpellDialogCommands visible = DialogControl->ReadCommandsVisible(),
                               enabled = DialogControl->ReadCommandsEnabled();
    DictionariesButton->Visible = HasCommand(visible, sdcCustomDictionaries);
    CustomCombo->Visible = HasCommand(visible, sdcCustomDictionary);
    // The label is shown exactly when the drop-down is.
    CustomLabel->Visible = CustomCombo->Visible();
    ResetButton->Visible = HasCommand(visible, sdcResetDefaults);
    OK->Visible = HasCommand(visible, sdcConfigOK);
    // Help stays hidden when there is no help context for this dialog, even if the command is
    // listed as visible.
    HelpButton->Visible = HasCommand(visible, sdcHelp) && DialogControl->ReadHelpCtxConfigDialog() != 0;

    DictionariesButton->Enabled = HasCommand(enabled, sdcCustomDictionaries);
    CustomCombo->Enabled = HasCommand(enabled, sdcCustomDictionary);
    // Reset follows its visibility alone: shown means usable.
    ResetButton->Enabled = HasCommand(visible, sdcResetDefaults);
    OK->Enabled = HasCommand(enabled, sdcConfigOK);
    HelpButton->Enabled = HasCommand(enabled, sdcHelp);

}

// The options' group over the dictionaries' group over a row of buttons.
// The boxes left over give their room back: everything below them moves up
// and the form shrinks. Without the drop-down and its button the list takes
// their room, without OK and Help the dictionaries' group takes theirs.
void TSpellCheckConfigDialog::FitToTexts() {
    using namespace detail;
    // One height shared by all four buttons, so the bottom row and the browse button line up.
    const int bh = FitHeight({ResetButton, HelpButton, OK, DictionariesButton}, 23);
    const int boxHeight = FitHeight({Option[0], Option[1], Option[2], Option[3], Option[4], Option[5], Option[6],
                                     Option[7], Option[8], Option[9]},
                                    17);
    // Spacing between option boxes. When the fitted box is taller than OptionStep, neighbours
    // overlap by one pixel; for example, a box height of 22 gives a step of max(OptionStep, 21).
    const int step = std::max(OptionStep, boxHeight - 1);
    const int resetWidth = FitWidth({ResetButton}, 100), helpWidth = FitWidth({HelpButton}, 75),
              okWidth = FitWidth({OK}, 75), browseWidth = FitWidth({DictionariesButton}, 105);
    // The groups' inner width: the longest option, the drop-down beside its
    // button, the groups' titles, the row of buttons below.
    int inner = std::max({289, FitWidth({Option[0], Option[1], Option[2], Option[3], Option[4], Option[5], Option[6],
                                         Option[7], Option[8], Option[9]},
                                        0),
                          FitWidth({CustomLabel}, 169) + 15 + browseWidth,
                          FitWidth({OptionsGroup, DictionariesGroup}, 0) - 16});
    // Width the button row needs: an 8-pixel left margin, Reset and Help each with a 6-pixel gap
    // when visible, OK always, and a 7-pixel right margin. With widths 100, 75 and 75 this is
    // 8+106+81+75+7 = 277.
    const int row = 8 + (ResetButton->Visible() ? resetWidth + 6 : 0) + (HelpButton->Visible() ? helpWidth + 6 : 0) +
                    okWidth + 7;
    // formWidth works out to inner + 31, so this keeps the form at least as wide as the button
    // row. In the example, inner must be at least 246, and the default 289 wins.
    inner = std::max(inner, row - 15 - 16);
    // The group adds 8 pixels inside on each side of the content; the form adds an 8-pixel left
    // and a 7-pixel right margin.
    const int groupWidth = inner + 16, formWidth = 8 + groupWidth + 7;

    const int optionsFirst = GroupContentsTop(OptionsGroup, 16);
    for (int i = 0; i < OptionBoxes; ++i) Option[i]->SetBounds(8, optionsFirst + i * step, inner, boxHeight);
    // Only the optionCount_ boxes in use count toward the height, so unused boxes give their room
    // back even though they are still placed in their slots.
    const int optionsHeight = optionsFirst + optionCount_ * step + 9;
    OptionsGroup->SetBounds(8, 8, groupWidth, optionsHeight);

    const int dictionariesTop = 8 + optionsHeight + 7;
    const int listTop = GroupContentsTop(DictionariesGroup, 16);
    // The label sits 4 pixels under the list at its default height of 97.
    const int labelTop = listTop + 97 + 4, labelHeight = FitHeight({CustomLabel}, 15);
    const int comboTop = labelTop + labelHeight, comboHeight = LineHeight(CustomCombo, 21);
    const int comboWidth = inner - 15 - browseWidth;
    CustomLabel->SetBounds(8, labelTop, comboWidth, labelHeight);
    CustomCombo->SetBounds(8, comboTop, comboWidth, comboHeight);
    // The browse button is right-aligned with the list's right edge and set 2 pixels above the
    // drop-down's top.
    DictionariesButton->SetBounds(8 + inner - browseWidth, comboTop - 2, browseWidth, bh);
    const int browseBottom = comboTop - 2 + bh;
    const bool noCustom = !DictionariesButton->Visible() && !CustomCombo->Visible();
    // With neither the drop-down nor its button, the list grows down to where the button's bottom
    // would be.
    MainDictionaries->SetBounds(8, listTop, inner, noCustom ? browseBottom - listTop : 97);
    // The group ends 8 pixels below whichever is lower, the drop-down or the browse button.
    const int dictionariesHeight = std::max(comboTop + comboHeight, browseBottom) + 8;

    const int buttonsTop = dictionariesTop + dictionariesHeight + 7;
    ResetButton->SetBounds(8, buttonsTop, resetWidth, bh);
    // OK is anchored to the right margin, with Help 6 pixels to its left; Reset stays at the left.
    OK->SetBounds(formWidth - 7 - okWidth, buttonsTop, okWidth, bh);
    HelpButton->SetBounds(OK->Left() - 6 - helpWidth, buttonsTop, helpWidth, bh);
    const bool noButtons = !OK->Visible() && !HelpButton->Visible();
    // With neither OK nor Help visible, the group reaches down to the bottom of the button row.
    DictionariesGroup->SetBounds(8, dictionariesTop, groupWidth,
                                 noButtons ? buttonsTop + bh - dictionariesTop : dictionariesHeight);
    SetFittedSize(formWidth, buttonsTop + bh + 6);
}

void TSpellCheckConfigDialog::PopulateMainList() {
    // Held for the whole fill. The event handlers return while filling_ is above zero, so setting
    // Checked below is not taken as a user's change.
    const TFilling filling(filling_);
    TLexiroConfig* config = DialogControl->Configuration();
    if (!config) return;
    const TSpellDialogCommands visible = DialogControl->ReadCommandsVisible();
    mainFiles_ = DialogControl->ReadAvailableMain();
    mainChecked_.clear();
    MainDictionaries->Clear();
    const TLxConfigList& active = config->ReadMainDictionaries();
    for (const auto& file : mainFiles_) {
        std::string title = "???";
        if (const auto d = DialogControl->GetMainDictionary(file)) title = d->Title();
        const int row = MainDictionaries->AddItem(title, {file});
        const bool checked = active.IndexOf(file) >= 0;
        MainDictionaries->Checked[row] = checked;
        mainChecked_.push_back(checked);
    }
    // The browse row, when present, is the last row. It gets an entry in mainChecked_ but none in
    // mainFiles_.
    locateRow_ = HasCommand(visible, sdcMainDictFolderBrowse);
    if (locateRow_) {
        MainDictionaries->AddItem(DialogControl->GetString(lsDlgBrowseForMain), {""});
        mainChecked_.push_back(false);
    }
    FixHeader();
}

void TSpellCheckConfigDialog::FixHeader() {
    MainDictionaries->AutoSizeColumn(0);
    // The file-name column takes whatever width the name column leaves, never less than zero.
    MainDictionaries->SetColumnWidth(1, std::max(0, MainDictionaries->ViewWidth() - MainDictionaries->ColumnWidth(0)));
}

void TSpellCheckConfigDialog::PopulateDropDown() {
    TLexiroConfig* config = DialogControl->Configuration();
    if (!config) return;
    const TFilling filling(filling_);
    CustomCombo->Items->Clear();
    // The active dictionary may be configured by its full path: the box
    // shows every entry by its file name, which the path would push out of
    // sight, and keeps what the configuration names.
    customNames_ = DialogControl->ReadAvailableCustom();
    const std::vector<std::string>& names = customNames_;
    const std::string active = config->ReadActiveCustom();
    int selected = -1;
    // Selects the first entry that equals the active name, or failing that has the same file name.
    // For example, an active "/home/a/user.dic" selects an entry "/srv/user.dic". An empty or
    // unmatched active name leaves the selection at -1.
    for (size_t i = 0; i < names.size(); ++i) {
        CustomCombo->Items->Add(rtl::ExtractFileName(names[i]));
        if (selected < 0 && !active.empty() &&
            (names[i] == active || rtl::ExtractFileName(names[i]) == rtl::ExtractFileName(active)))
            selected = static_cast<int>(i);
    }
    CustomCombo->ItemIndex = selected;
}

void TSpellCheckConfigDialog::PopulateOptions() {
    TLexiroConfig* config = DialogControl->Configuration();
    if (!config) return;
    const TFilling filling(filling_);
    const TSpellOptions available = DialogControl->AvailableOptions();
    const TSpellOptions current = config->ReadSpellOptions();
    optionCount_ = 0;
    // Walks the option values in order and gives each available one the next box from the top. It
    // stops once all OptionBoxes boxes are used, and the Tag carries the option to OptionsClick.
    for (int o = soLiveSpelling; o <= soUser4 && optionCount_ < OptionBoxes; ++o) {
        const auto option = static_cast<TSpellOption>(o);
        if (!available.Contains(option)) continue;
        ui::TCheckBox* box = Option[optionCount_++];
        box->Tag = o;
        box->Caption = DialogControl->GetOptionString(option);
        box->Checked = current.Contains(option);
        box->Visible = true;
    }
    for (int i = optionCount_; i < OptionBoxes; ++i) Option[i]->Visible = false;
}

void TSpellCheckConfigDialog::MainDictionariesItemChecked(int Row) {
    TLexiroConfig* config = DialogControl->Configuration();
    if (filling_ > 0 || !config || Row < 0 || Row >= static_cast<int>(mainChecked_.size())) return;
    const bool checked = MainDictionaries->Checked[Row];
    // Ignores events that do not change the recorded state. This includes the re-fire caused by
    // clearing the browse row's check below, because that row's recorded state is always false.
    if (checked == mainChecked_[static_cast<size_t>(Row)]) return;
    // The browse row is an action, not a dictionary: it unchecks itself, and the list is rebuilt
    // only if a folder was added.
    if (locateRow_ && Row == static_cast<int>(mainChecked_.size()) - 1) {
        MainDictionaries->Checked[Row] = false;
        if (DialogControl->SetupAddDictionaryDir()) PopulateMainList();
        return;
    }
    mainChecked_[static_cast<size_t>(Row)] = checked;
    TLxConfigList& list = config->ReadMainDictionaries();
    const std::string& file = mainFiles_[static_cast<size_t>(Row)];
    const int at = list.IndexOf(file);
    // The list is changed only when it disagrees with the new state, so a file is never added
    // twice or deleted when absent.
    if (checked && at < 0) list.Add(file);
    if (!checked && at >= 0) list.Delete(at);
}

void TSpellCheckConfigDialog::OptionsClick(rtl::TObject* Sender) {
    auto* box = dynamic_cast<ui::TCheckBox*>(Sender);
    TLexiroConfig* config = DialogControl->Configuration();
    if (filling_ > 0 || !box || !config) return;
    TSpellOptions options = config->ReadSpellOptions();
    // The Tag was set from the option in PopulateOptions.
    const auto option = static_cast<TSpellOption>(box->Tag());
    if (box->Checked())
        options.Include(option);
    else
        options.Exclude(option);
    config->WriteSpellOptions(options);
}

void TSpellCheckConfigDialog::CustomComboSelect(rtl::TObject*) {
    TLexiroConfig* config = DialogControl->Configuration();
    if (filling_ > 0 || !config || CustomCombo->ItemIndex < 0) return;
    const auto at = static_cast<size_t>(CustomCombo->ItemIndex());
    // Combo items were added in the same order as customNames_, so the item index is the index
    // into customNames_.
    if (at < customNames_.size()) config->WriteActiveCustom(customNames_[at]);
}

void TSpellCheckConfigDialog::DictionariesButtonClick(rtl::TObject*) {
    DialogControl->SetupCustomDictionaries();
    // Rebuilt afterwards because the set of custom dictionaries may have changed.
    PopulateDropDown();
}

void TSpellCheckConfigDialog::ResetButtonClick(rtl::TObject*) {
    if (TLexiroConfig* config = DialogControl->Configuration()) config->ResetConfigurationDefaults();
    PopulateMainList();
    PopulateDropDown();
    PopulateOptions();
}

bool ShowSpellConfigDialog(TLexiroSpell3& Spell, ui::TWinControl* Owner) {
    // The dialog is owned here and destroyed when this returns. Its owner is the form that
    // contains Owner, or none.
    const auto dialog = std::make_unique<TSpellCheckConfigDialog>(OwnerForm(Owner));
    Spell.SetupDialogControl(dialog.get(), nullptr);
    Spell.SetupFormFonts(dialog.get(), true);
    return dialog->ShowModal() == ui::mrOk;
}

bool ShowAddDictionaryDirDialog(TLexiroSpell3Base& Spell, ui::TWinControl* Owner) {
    ui::TBrowseFolderDialog browse(OwnerForm(Owner));
    browse.Title = Spell.GetString(lsDlgBrowseForMainTitle);
    if (!browse.Execute()) return false;
    // Only a folder this system can search: absolute, without a trailing "/".
    std::string folder = browse.Directory;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty() || folder[0] != '/') return false;
    TLxConfigList& paths = Spell.Configuration().ReadNewDictionaryPaths();
    // A folder already in the list is not added again, and false reports that nothing changed.
    if (paths.IndexOf(folder) >= 0) return false;
    paths.Add(folder);
    return true;
}

}  // namespace spell
