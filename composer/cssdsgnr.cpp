// Tcssdsgnr: the style designer's controls, events and preview.
#include "composer/cssdsgnr.h"

#include <algorithm>
#include <filesystem>

#include "helpers/kwutil.h"
#include "platform/browser/webbrowser.h"
#include "platform/rtl/scope.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/controltable.h"
#include "platform/ui/dialogs.h"

namespace composer {

// The constructor points this at the newest designer; the destructor clears it only while it still
// points at the one being destroyed, so closing an older designer leaves a newer one reachable.
Tcssdsgnr* cssdsgnr = nullptr;

namespace {

using rtl::TFlagScope;

// The border sides as bordsel lists them: control prefix and group caption.
struct TSide {
    const char* Entry;
    const char* Prefix;
    const char* Caption;
};
// The order is shared: makeSideChooser lists the entries in this order and bordselChange takes the
// chosen index back into this table, so index 0 ("All", prefix "bord") is also what a cleared list
// falls back to.
constexpr TSide kSides[] = {{"All", "bord", "Border :-"},
                            {"Left", "bordleft", "Left Border :-"},
                            {"Right", "bordright", "Right Border :-"},
                            {"Top", "bordtop", "Top Border :-"},
                            {"Bottom", "bordbot", "Bottom Border :-"}};

// The three fields gangCopy fills from the left one (lfmarg, lfpding); gangCopy loops over exactly
// three.
constexpr const char* kMarginSides[3] = {"rgmarg", "tpmarg", "btmarg"};
constexpr const char* kPaddingSides[3] = {"rgpding", "tppding", "btpding"};

// Groups stand kGroupWidth + 6 apart from 6: lefts 6, 218, 430 and 642, so the fourth ends at 848,
// left of the buttons at 862.
constexpr int kRowHeight = 26, kGroupWidth = 206, kLabelWidth = 90, kFieldLeft = 96, kFieldWidth = 102;

// The buttons beside the groups and the style text and preview below them.
using TFootRow = ui::TControlRow<Tcssdsgnr>;
using ui::BuildControls;
using ui::Field;
using ui::TPlace;
using ui::Unnamed;
// BuildControls stores each control in its named member and binds the click; setUpFoot and
// bindEvents use these members, so they run after this table is built. The style row starts at
// 424, below the tallest group (15 rows: 6 + 26 + 15 × 26 = 422).
const TFootRow kFootRows[] = {
    {Field<&Tcssdsgnr::BitBtn1>, "OK", {862, 12, 128, 64}, nullptr, &Tcssdsgnr::BitBtn1Click},
    {Field<&Tcssdsgnr::BitBtn4>, "Cancel", {862, 84, 128, 30}, nullptr, &Tcssdsgnr::BitBtn4Click},
    {Field<&Tcssdsgnr::BitBtn2>, "In Default Browser", {862, 122, 128, 30}, nullptr, &Tcssdsgnr::BitBtn2Click},
    {Field<&Tcssdsgnr::clrfrm>, "Clear", {862, 160, 128, 30}, nullptr, &Tcssdsgnr::clrfrmClick},
    {Unnamed<ui::TLabel>, "Style :-", {6, 424, 120, 18}},
    {Field<&Tcssdsgnr::ParseNote>, "", {130, 424, 300, 18}},
    {Field<&Tcssdsgnr::Memo1>, nullptr, {6, 444, 424, 218}},
    {Unnamed<ui::TLabel>, "Preview :-", {436, 424, 120, 18}},
    {Field<&Tcssdsgnr::PreviewPanel>, nullptr, {436, 444, 558, 218}},
};

}  // namespace

// The rule's controls in four groups, one row each: caption, the control's
// name (StyleControls), and the step that makes it (a plain field unless
// said). The border part rows make that part for every side: they share the
// place and bordsel shows one side's.
struct Tcssdsgnr::TLayout {
    using TMake = void (Tcssdsgnr::*)(ui::TGroupBox* box, const std::string& name, int top);
    struct TRow {
        const char* Label;
        const char* Control;
        // A row without its own step gets a plain field from addField.
        TMake Make = &Tcssdsgnr::makeField;
    };
    struct TGroup {
        const char* Caption;
        std::vector<TRow> Rows;
    };
    static const TGroup Groups[];
    // A group's box at Left with its rows' labels and controls.
    static void BuildGroup(Tcssdsgnr& d, const TGroup& g, int left);
};

// A row's Control is the fields_ key, except under makeSides, where it is a part name joined to
// each side's prefix, so Border's "colour" makes bordcolour, bordleftcolour and so on and does not
// clash with Text's "colour". A row with an empty label gets no label control.
const Tcssdsgnr::TLayout::TGroup Tcssdsgnr::TLayout::Groups[] = {
    {"Text :-",
     {{"Font :-", "font", &Tcssdsgnr::makeFont},
      {"Colour :-", "colour"},
      {"Background :-", "bgcolour"},
      {"White Space :-", "whtspc"},
      {"Letter Space :-", "lettspc"},
      {"Line Height :-", "lhei"},
      {"Text Align :-", "horza"},
      {"Vertical Align :-", "verta"},
      {"Opacity % :-", "opacity", &Tcssdsgnr::makeOpacity},
      {"Class Name :-", "cssname", &Tcssdsgnr::makeClassName},
      {"Preview As :-", "prvwtyp", &Tcssdsgnr::makePreviewAs}}},
    {"Size and Position :-",
     {{"Width :-", "width"}, {"Height :-", "height"}, {"Min Width :-", "minwid"}, {"Min Height :-", "minhei"},
      {"Max Width :-", "maxwid"}, {"Max Height :-", "maxhei"}, {"Position :-", "psit"}, {"Left :-", "lfpos"},
      {"Right :-", "rgpos"}, {"Top :-", "tppos"}, {"Bottom :-", "btpos"}, {"Float :-", "flot"},
      {"Overflow :-", "ovflow"}, {"Cursor :-", "crsor"}}},
    {"Border :-",
     {{"Show :-", "bordsel", &Tcssdsgnr::makeSideChooser},
      {"Style :-", "type", &Tcssdsgnr::makeSides},
      {"Colour :-", "colour", &Tcssdsgnr::makeSides},
      {"Width :-", "wid", &Tcssdsgnr::makeSides},
      {"Radius :-", "bordrad"},
      {"Top-Left :-", "bordleftrad"},
      {"Top-Right :-", "bordrightrad"},
      {"Bottom-Left :-", "bordtoprad"},
      {"Bottom-Right :-", "bordbotrad"},
      {"Collapse :-", "bordcoll"},
      {"Spacing :-", "bordspc"}}},
    {"Box and Background :-",
     {{"Margin Left :-", "lfmarg"},
      {"Right :-", "rgmarg"},
      {"Top :-", "tpmarg"},
      {"Bottom :-", "btmarg"},
      {"", "mrggang", &Tcssdsgnr::makeGang},
      {"Padding Left :-", "lfpding"},
      {"Right :-", "rgpding"},
      {"Top :-", "tppding"},
      {"Bottom :-", "btpding"},
      {"", "padgang", &Tcssdsgnr::makeGang},
      {"Image :-", "backgfile", &Tcssdsgnr::makeImage},
      {"Repeat :-", "bgrep"},
      {"Across :-", "lbgatts"},
      {"Down :-", "rbgatts"},
      {"Image Size :-", "imgsz"}}},
};

Tcssdsgnr::Tcssdsgnr(rtl::TComponent* owner) : ui::TForm(owner) {
    cssdsgnr = this;
    // Events are bound only after every control exists and has its first value, so building fires
    // no refresh; bindEvents also needs mrggang, padgang, prvwtyp, bordsel, cssname and font to be
    // set by now.
    buildControls();
    bindEvents();
}

Tcssdsgnr::~Tcssdsgnr() {
    if (cssdsgnr == this) cssdsgnr = nullptr;
}

// ---------------------------------------------------------------- building

void Tcssdsgnr::buildControls() {
    Caption = "CSS Designer";
    SetBounds(40, 40, 1000, 668);
    Constraints->MinWidth = 1000;
    Constraints->MinHeight = 560;

    int left = 6;
    for (const TLayout::TGroup& g : TLayout::Groups) {
        TLayout::BuildGroup(*this, g, left);
        left += kGroupWidth + 6;
    }
    // The font panel's caption starts from the default font's name and size.
    showFont();
    BuildControls(*this, this, kFootRows);
    setUpFoot();
    // Hides every side's border controls but "All"'s and captions the border group; needs bordsel
    // and bordgroup from the group building.
    bordselChange(bordsel);
}

void Tcssdsgnr::TLayout::BuildGroup(Tcssdsgnr& d, const TGroup& g, int left) {
    auto* box = new ui::TGroupBox(&d);
    box->Caption = g.Caption;
    // Height is 26 plus one row height per row: Text's 11 rows give 312, its last row at top 20 +
    // 10 × 26 = 280.
    box->SetBounds(left, 6, kGroupWidth, 26 + static_cast<int>(g.Rows.size()) * kRowHeight);
    // bordgroup is found by this caption, so renaming the border group in Groups would leave
    // bordgroup unset for bordselChange.
    if (std::string(g.Caption) == "Border :-") d.bordgroup = box;
    int top = 20;
    for (const TRow& r : g.Rows) {
        if (*r.Label) BuildControls(d, box, {{Unnamed<ui::TLabel>, r.Label, {6, top + 4, kLabelWidth, 18}}});
        (d.*r.Make)(box, r.Control, top);
        top += kRowHeight;
    }
}

void Tcssdsgnr::setUpFoot() {
    BitBtn4->Cancel = true;
    Memo1->WordWrap = true;
    Memo1->ScrollBars = ui::ssVertical;
    PreviewPanel->BevelOuter = ui::bvLowered;
    PreviewPanel->Color = ui::clWhite;
}

// A part of the rule at Place: a colour panel, a list when the part has
// entries to offer, else an edit.
void Tcssdsgnr::addField(ui::TWinControl* parent, const std::string& name, TPlace place) {
    // The name must be one FindStyleControl knows; its kind, then whether it has entries, picks
    // the control.
    const TStyleControl* spec = FindStyleControl(name);
    TField f;
    f.Spec = spec;
    if (spec->Kind == TStyleKind::Colour) {
        f.Panel = new ui::TPanel(parent);
        f.Panel->BevelOuter = ui::bvLowered;
        f.Panel->Cursor = ui::crHandPoint;
        f.Panel->Hint = "Click to choose the colour";
        f.Panel->ShowHint = true;
        f.Panel->SetBounds(place.Left, place.Top, place.Width, 22);
    } else if (spec->Kind == TStyleKind::Pick || !spec->Entries.empty()) {
        f.Combo = new ui::TComboBox(parent);
        // A Pick part allows only its entries; other parts with entries also take typed text.
        f.Combo->Style = spec->Kind == TStyleKind::Pick ? ui::csDropDownList : ui::csDropDown;
        f.Combo->DropDownCount = 18;
        for (const char* e : spec->Entries) f.Combo->Items->Add(e);
        f.Combo->SetBounds(place.Left, place.Top, place.Width, 24);
    } else {
        f.Edit = new ui::TEdit(parent);
        f.Edit->SetBounds(place.Left, place.Top, place.Width, 24);
    }
    // fields_ is keyed by name, so a repeated name would replace the earlier entry while order_
    // still records both.
    fields_[name] = f;
    order_.push_back(name);
    // clBtnFace is the "not set" colour throughout: valueOf reads it as an empty value.
    if (f.Panel) showColour(f.Panel, ui::clBtnFace);
}

void Tcssdsgnr::makeField(ui::TGroupBox* box, const std::string& name, int top) {
    addField(box, name, {kFieldLeft, top, kFieldWidth, 24});
}

void Tcssdsgnr::makeSides(ui::TGroupBox* box, const std::string& part, int top) {
    // Part "type" makes bordtype, bordlefttype, bordrighttype, bordtoptype and bordbottype, all at
    // the same place.
    for (const TSide& s : kSides) makeField(box, s.Prefix + part, top);
}

void Tcssdsgnr::makeFont(ui::TGroupBox* box, const std::string&, int top) {
    font = new ui::TPanel(box);
    font->BevelOuter = ui::bvLowered;
    font->Cursor = ui::crHandPoint;
    font->Hint = "Click to choose the font";
    font->ShowHint = true;
    font->SetBounds(kFieldLeft, top, kFieldWidth, 22);
}

void Tcssdsgnr::makeOpacity(ui::TGroupBox* box, const std::string& name, int top) {
    // The edit is 18 narrower to leave room for the up-down beside it.
    addField(box, name, {kFieldLeft, top, kFieldWidth - 18, 24});
    opacityUpDown = new ui::TUpDown(box);
    opacityUpDown->SetBounds(kFieldLeft + kFieldWidth - 18, top, 18, 24);
    opacityUpDown->Min = 0;
    opacityUpDown->Max = 100;
    opacityUpDown->Position = 100;
    opacityUpDown->Associate = EditOf(name);
    // Emptied after the association so opacity starts unset; Rule leaves an empty edit out of the
    // rule.
    EditOf(name)->Text = "";
}

// cssname is not in fields_: Rule and SetRule read and write it on their own.
void Tcssdsgnr::makeClassName(ui::TGroupBox* box, const std::string&, int top) {
    BuildControls(*this, box,
                  {{Field<&Tcssdsgnr::cssname>, nullptr, {kFieldLeft, top, kFieldWidth, 24},
                    "A class name puts the style into a rule of that class"}});
}

// The lists made here (prvwtyp, bordsel) are not in fields_, so their choice never enters the
// rule's values.
ui::TComboBox* Tcssdsgnr::makePickList(ui::TGroupBox* box, int top) {
    auto* combo = new ui::TComboBox(box);
    combo->Style = ui::csDropDownList;
    combo->SetBounds(kFieldLeft, top, kFieldWidth, 24);
    return combo;
}

void Tcssdsgnr::makePreviewAs(ui::TGroupBox* box, const std::string&, int top) {
    prvwtyp = makePickList(box, top);
    for (const char* e : {"DIV", "SPAN", "TABLE", "TR", "TD"}) prvwtyp->Items->Add(e);
    prvwtyp->ItemIndex = 0;
}

void Tcssdsgnr::makeSideChooser(ui::TGroupBox* box, const std::string&, int top) {
    bordsel = makePickList(box, top);
    for (const TSide& s : kSides) bordsel->Items->Add(s.Entry);
    bordsel->ItemIndex = 0;
}

void Tcssdsgnr::makeGang(ui::TGroupBox* box, const std::string& name, int top) {
    auto* check = new ui::TCheckBox(box);
    check->Caption = "\"Left\" controls other values";
    check->SetBounds(6, top, kGroupWidth - 12, 22);
    check->Checked = true;
    (name == "mrggang" ? mrggang : padgang) = check;
}

void Tcssdsgnr::makeImage(ui::TGroupBox* box, const std::string& name, int top) {
    // The edit is 28 narrower; the 26-wide "..." button fills the gap.
    addField(box, name, {kFieldLeft, top, kFieldWidth - 28, 24});
    EditOf(name)->Hint = "An image file or link";
    EditOf(name)->ShowHint = true;
    BuildControls(*this, box,
                  {{Field<&Tcssdsgnr::BitBtn3>, "...", {kFieldLeft + kFieldWidth - 26, top, 26, 24},
                    "Choose the image (a link opens in the browser)", &Tcssdsgnr::BitBtn3Click}});
}

void Tcssdsgnr::bindEvents() {
    auto refresh = [this](rtl::TObject* s) { bordtypeChange(s); };
    for (auto& [name, f] : fields_) {
        // Every edit and list refreshes the rule and preview on change; a panel opens the colour
        // dialog on click.
        if (f.Edit) f.Edit->OnChange = refresh;
        if (f.Combo) f.Combo->OnChange = refresh;
        if (ui::TPanel* p = f.Panel) p->OnClick = [this, p](rtl::TObject*) { colourClick(p); };
    }
    // These replace the refresh the loop just gave the two left edits, so they must come after it;
    // gangCopy refreshes for them.
    EditOf("lfmarg")->OnChange = [this](rtl::TObject* s) { lfmargChange(s); };
    EditOf("lfpding")->OnChange = [this](rtl::TObject* s) { lfpdingChange(s); };
    // Ticking a gang box only refreshes; the copy happens on the next change of the left value.
    mrggang->OnClick = refresh;
    padgang->OnClick = refresh;
    prvwtyp->OnChange = refresh;
    bordsel->OnChange = [this](rtl::TObject* s) { bordselChange(s); };
    cssname->OnChange = [this](rtl::TObject* s) { cssnameKeyUp(s); };
    font->OnClick = [this](rtl::TObject* s) { fontClick(s); };
    Memo1->OnChange = [this](rtl::TObject* s) { Memo1Change(s); };
    OnShow = [this](rtl::TObject* s) { FormShow(s); };
}

ui::TEdit* Tcssdsgnr::EditOf(const std::string& Name) const {
    const auto it = fields_.find(Name);
    // Null both when no field has that name and when its control is not an edit.
    return it == fields_.end() ? nullptr : it->second.Edit;
}

ui::TComboBox* Tcssdsgnr::ComboOf(const std::string& Name) const {
    const auto it = fields_.find(Name);
    return it == fields_.end() ? nullptr : it->second.Combo;
}

ui::TPanel* Tcssdsgnr::PanelOf(const std::string& Name) const {
    const auto it = fields_.find(Name);
    return it == fields_.end() ? nullptr : it->second.Panel;
}

// ---------------------------------------------------------- controls <-> rule

std::string Tcssdsgnr::valueOf(const TField& f) const {
    // An unset panel gives ""; a set one gives "#" and its hex.
    if (f.Panel) return f.Panel->Color() == ui::clBtnFace ? "" : "#" + helpers::colorhex(f.Panel->Color);
    if (f.Combo && f.Combo->Style() == ui::csDropDownList) {
        const int i = f.Combo->ItemIndex;
        return i < 0 ? "" : f.Combo->Items[i];
    }
    // An editable list or an edit gives its text trimmed, "" when blank.
    return rtl::Trim(f.Combo ? f.Combo->Text() : f.Edit->Text());
}

TStyleRule Tcssdsgnr::Rule() const {
    TStyleRule r;
    for (const auto& [name, f] : fields_) {
        const std::string v = valueOf(f);
        // A list's chosen entry counts even when it is the empty one.
        const bool chosen = f.Combo && f.Combo->Style() == ui::csDropDownList && f.Combo->ItemIndex() >= 0;
        // Parts left out here are cleared by SetRule, which writes every field.
        if (!v.empty() || chosen) r.Values[name] = v;
    }
    r.FontChosen = FontChosen;
    r.Font.Name = font->Font->Name();
    r.Font.Size = font->Font->Size;
    r.Font.Color = font->Font->Color;
    r.Font.Style = font->Font->Style;
    r.FontFamilyList = FontFamilyList;
    r.MarginGang = mrggang->Checked;
    r.PaddingGang = padgang->Checked;
    r.Others = Others;
    // The class name is trimmed; whitespace alone gives none.
    r.ClassName = rtl::Trim(cssname->Text());
    return r;
}

void Tcssdsgnr::setValue(const TField& f, const std::string* value) {
    if (f.Panel) {
        showColour(f.Panel, value ? helpers::colorvalue(*value) : ui::clBtnFace);
    } else if (f.Combo && f.Combo->Style() == ui::csDropDownList) {
        int index = -1;
        // No break, so the last entry equal to the value wins; a value no entry holds gives -1,
        // nothing chosen, and Rule leaves the part out.
        for (int i = 0; value && i < f.Combo->Items->Count; ++i)
            if (f.Combo->Items[i] == *value) index = i;
        f.Combo->ItemIndex = index;
    } else if (f.Combo) {
        // Deselecting before the text is set keeps a stale selection from overriding it.
        f.Combo->ItemIndex = -1;
        f.Combo->Text = value ? *value : "";
    } else {
        f.Edit->Text = value ? *value : "";
    }
}

void Tcssdsgnr::SetRule(const TStyleRule& r) {
    // loading_ silences every control's event while all are set; the caller refreshes once
    // afterwards.
    TFlagScope quiet(loading_);
    for (const auto& [name, f] : fields_) {
        const auto it = r.Values.find(name);
        setValue(f, it == r.Values.end() ? nullptr : &it->second);
    }
    FontChosen = r.FontChosen;
    // An empty font name becomes "Tahoma"; the panel's colour is kept black here, as in fontClick
    // and clearControls.
    font->Font->Name = r.Font.Name.empty() ? std::string("Tahoma") : r.Font.Name;
    font->Font->Size = r.Font.Size;
    font->Font->Color = ui::clBlack;
    font->Font->Style = r.Font.Style;
    showFont();
    FontFamilyList = r.FontFamilyList;
    mrggang->Checked = r.MarginGang;
    padgang->Checked = r.PaddingGang;
    Others = r.Others;
    cssname->Text = r.ClassName;
}

void Tcssdsgnr::showColour(ui::TPanel* panel, ui::TColor colour) {
    panel->Color = colour;
    // The caption says "not set" only for the clBtnFace colour.
    panel->Caption = colour == ui::clBtnFace ? "not set" : "";
}

void Tcssdsgnr::showFont() {
    font->Caption = font->Font->Name() + " " + std::to_string(font->Font->Size());
}

void Tcssdsgnr::clearControls() {
    // The font's name, size and style, the gang boxes and the preview element keep their settings;
    // ParseStyle clears FontChosen and FontFamilyList itself.
    TFlagScope quiet(loading_);
    for (const auto& [name, f] : fields_) setValue(f, nullptr);
    cssname->Text = "";
    font->Font->Color = ui::clBlack;
    showFont();
    Others.clear();
}

// ---------------------------------------------------------------- commands

void Tcssdsgnr::bordtypeChange(rtl::TObject*) {
    // Controls being set by code (SetRule, gangCopy, clearControls) do not rebuild the style.
    if (loading_) return;
    WritePreview(BuildStyle());
}

std::string Tcssdsgnr::BuildStyle() {
    TStyleRule r = Rule();
    const std::string text = BuildStyleText(r);
    Others = r.Others;  // the font's declarations leave once the font dialog speaks for them
    // Memo1Change sees building_ and writes no second preview from the memo text; the caller
    // writes it.
    TFlagScope writing(building_);
    Memo1->Text = text;
    // The text now comes from the controls, so no earlier failure note applies.
    ParseNote->Caption = "";
    return text;
}

void Tcssdsgnr::ParseStyle(const std::string& Text) {
    // Clearing first means a part absent from Text does not keep an old value; Rule then gives the
    // starting rule (gangs, class name) that ParseStyleText fills.
    clearControls();
    FontChosen = false;
    FontFamilyList.clear();
    TStyleRule r = Rule();
    if (!ParseStyleText(Text, r)) {
        // Nothing of the user's text is lost: it stays as written, and
        // previews as written.
        {
            TFlagScope writing(building_);
            Memo1->Text = Text;
        }
        ParseNote->Caption = "Not read into the controls: kept as written.";
        WritePreview(Text);
        return;
    }
    // On success the memo is rebuilt from the controls, so it holds the built text, not Text as
    // given.
    SetRule(r);
    bordtypeChange(this);
}

void Tcssdsgnr::WritePreview(const std::string& Style) {
    const std::string path = PreviewPath();
    // With no element chosen (-1) the sample is a DIV.
    const int sample = prvwtyp->ItemIndex;
    // A page that could not be written (reported) is not shown stale; the
    // engine starts with the first showing, not before.
    if (!helpers::savescratch(path, PreviewPage(Style, sample < 0 ? std::string("DIV") : prvwtyp->Items[sample])) ||
        !Visible())
        return;
    // The first showing creates the browser here; while hidden, only the file is rewritten, and
    // FormShow shows it.
    browser::TWebBrowser& b = CppWebBrowser1();
    // A picture of another web folder is written as its site sees it: the
    // preview serves that folder too.
    const std::string site = SiteFolderOf(rtl::Trim(EditOf("backgfile")->Text()));
    if (!site.empty()) {
        // Moves the folder to the front without a duplicate: [A, B] with B chosen becomes [B, A];
        // the program's htdocs is always appended last.
        siteFolders_.erase(std::remove(siteFolders_.begin(), siteFolders_.end(), site), siteFolders_.end());
        siteFolders_.insert(siteFolders_.begin(), site);
    }
    std::vector<std::string> folders = siteFolders_;
    folders.push_back(helpers::homedir + "htdocs");
    b.ServeFolders(folders);
    // A page still loading is stopped before the new one is navigated to.
    if (b.Busy()) b.Stop();
    b.Navigate(path);
}

void Tcssdsgnr::Memo1Change(rtl::TObject*) {
    // Typed text is previewed as typed and is not read back into the controls.
    if (!building_) WritePreview(Memo1->Text);
}

void Tcssdsgnr::BitBtn1Click(rtl::TObject*) {
    // The text goes to the clipboard both when shown modally and when not.
    ui::Clipboard()->AsText = StyleText();
    if (Modal()) ModalResult = ui::mrOk;
    else Close();
}

void Tcssdsgnr::BitBtn4Click(rtl::TObject*) {
    if (Modal()) ModalResult = ui::mrCancel;
    else Close();
}

void Tcssdsgnr::BitBtn2Click(rtl::TObject*) { helpers::shellopen(PreviewPath(), true); }

void Tcssdsgnr::BitBtn3Click(rtl::TObject*) {
    ui::TEdit* file = EditOf("backgfile");
    const std::string current = rtl::Trim(file->Text());
    // A link is opened in the browser, with no file dialog.
    if (helpers::isurl(current)) {
        helpers::shellopen(current);
        return;
    }
    ui::TOpenPictureDialog dialog(nullptr);
    dialog.Title = "Background Image";
    dialog.Filter = "JPEG|*.jpg;*.jpeg|PNG|*.png|GIF|*.gif|Flash|*.swf|All Files|*";
    const std::string folder = rtl::ExtractFilePath(current);
    std::error_code ec;
    // The error code keeps a bad path from throwing; the dialog then opens in its default folder.
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) dialog.InitialDir = folder;
    if (!dialog.Execute()) return;
    {
        // The edit's own refresh is silenced so the file name causes the one refresh below.
        TFlagScope quiet(loading_);
        file->Text = dialog.FileName;
    }
    bordtypeChange(file);
}

void Tcssdsgnr::fontClick(rtl::TObject*) {
    ui::TFontDialog dialog(nullptr);
    // The dialog starts from the current font.
    dialog.Font->Assign(*font->Font);
    if (!dialog.Execute()) return;
    font->Font->Assign(*dialog.Font);
    font->Font->Color = ui::clBlack;
    showFont();
    // Marks the font as chosen by the user; SetRule and ParseStyle reset the mark.
    FontChosen = true;
    bordtypeChange(font);
}

void Tcssdsgnr::colourClick(ui::TPanel* Panel) {
    // Black on a text or border panel, and white on the background, mean
    // "not set".
    const ui::TColor unset = Panel == PanelOf("bgcolour") ? ui::clWhite : ui::clBlack;
    ui::TColorDialog dialog(nullptr);
    dialog.Color = Panel->Color() == ui::clBtnFace ? unset : Panel->Color();
    if (!dialog.Execute()) return;
    // Picking the "unset" colour clears the part: black on a border panel becomes "not set", as
    // does white on bgcolour.
    showColour(Panel, dialog.Color == unset ? ui::clBtnFace : dialog.Color);
    bordtypeChange(Panel);
}

void Tcssdsgnr::gangCopy(const char* left, const char* const others[3], ui::TCheckBox* gang) {
    // While a rule is being loaded each side takes its own value from the rule, not a copy.
    if (loading_) return;
    if (gang->Checked()) {
        TFlagScope quiet(loading_);
        const std::string value = EditOf(left)->Text();
        // Silenced so the three copies cause no refreshes; "4px" in lfmarg gives rgmarg, tpmarg
        // and btmarg "4px", then one refresh.
        for (int i = 0; i < 3; ++i) EditOf(others[i])->Text = value;
    }
    bordtypeChange(gang);
}

void Tcssdsgnr::lfmargChange(rtl::TObject*) { gangCopy("lfmarg", kMarginSides, mrggang); }
void Tcssdsgnr::lfpdingChange(rtl::TObject*) { gangCopy("lfpding", kPaddingSides, padgang); }

void Tcssdsgnr::bordselChange(rtl::TObject*) {
    // No choice (-1) counts as "All".
    const int chosen = bordsel->ItemIndex() < 0 ? 0 : bordsel->ItemIndex();
    for (int s = 0; s < static_cast<int>(std::size(kSides)); ++s)
        for (const char* part : {"type", "colour", "wid"}) {
            const TField& f = fields_.at(std::string(kSides[s].Prefix) + part);
            ui::TWinControl* c = f.Edit ? static_cast<ui::TWinControl*>(f.Edit)
                                        : f.Combo ? static_cast<ui::TWinControl*>(f.Combo) : f.Panel;
            // Only visibility changes: hidden sides keep their values, and Rule still reads them.
            c->Visible = s == chosen;
        }
    bordgroup->Caption = kSides[chosen].Caption;
}

void Tcssdsgnr::cssnameKeyUp(rtl::TObject*) {
    // The class name rewrites the memo text directly; the memo's change then previews it without
    // going through the controls.
    if (loading_) return;
    Memo1->Text = WithClassName(Memo1->Text(), cssname->Text());
}

void Tcssdsgnr::clrfrmClick(rtl::TObject*) {
    clearControls();
    // One refresh after the clearing, which ran silenced.
    bordtypeChange(clrfrm);
}

void Tcssdsgnr::FormShow(rtl::TObject*) {
    // "\r" breaks the non-modal caption into three lines on the button.
    BitBtn1->Caption = Modal() ? "OK" : "Copy to\rClipboard\rand Close";
    // Each showing previews the memo, as the browser starts only once the form is visible.
    WritePreview(Memo1->Text);
}

std::string Tcssdsgnr::StyleText() const { return rtl::Trim(Memo1->Text()); }

// The preview is one fixed file in the user data folder; BitBtn2 opens the same file.
std::string Tcssdsgnr::PreviewPath() { return helpers::userdatadir() + "qdcsstest.htm"; }

browser::TWebBrowser& Tcssdsgnr::CppWebBrowser1() {
    if (web_) return *web_;
    web_ = std::make_unique<browser::TWebBrowser>(PreviewPanel->ClientWidget());
    // Links in the preview open in the desktop's browser.
    web_->OpenExternal = [](const std::string& url) { return helpers::shellopen(url); };
    // Site-relative pictures of a style show from the program's web folder
    // (and from those of the pictures chosen: WritePreview).
    web_->ServeFolder(helpers::homedir + "htdocs");
    return *web_;
}

}  // namespace composer
