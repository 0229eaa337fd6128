// The text window.
#include "mailbox/window/kwdsply.h"

#include <algorithm>

#include "helpers/edithelpers.h"
#include "helpers/kwutil.h"
#include "mailbox/window/kwfnddlg.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/graphics.h"
#include "platform/ui/printers.h"

namespace mailbox {

Tkwdsply* kwdsply = nullptr;

namespace {
const char* const kFixedFont = "Lucida Console";
// Room on either side of the hint.
constexpr int kHintMargin = 12;
}

Tkwdsply::Tkwdsply(rtl::TComponent* owner) : ui::TForm(owner) {
    kwdsply = this;
    Caption = "Pelliwox";
    SetBounds(0, 0, 742, 391);  // a form's size is its inner size
    Position = ui::poMainFormCenter;
    KeyPreview = false;

    // The title line: the title, and at its right end the hint when shown.
    // The two share the line; neither is drawn over the other.
    header = new ui::TPanel(this);
    header->Align = ui::alTop;
    header->Height = 28;
    header->BevelOuter = ui::bvNone;
    // Each resize of the title line re-splits it between the title and the hint.
    header->OnResize = [this](rtl::TObject*) { ArrangeTitle(); };
    // The title panel is not aligned; ArrangeTitle sizes it to the room the hint leaves.
    titls = new ui::TPanel(header);
    titls->SetBounds(0, 0, 742, 28);
    Label1 = new ui::TLabel(header);
    Label1->Caption = "Ctrl+F Search, F3 Search Again, Ctrl+P Print";
    Label1->Visible = false;
    Button9 = new ui::TButton(titls);
    Button9->Caption = "Accept Mode";
    Button9->Visible = false;
    Button10 = new ui::TButton(titls);
    Button10->Caption = "Reject Mode";
    Button10->Visible = false;

    auto* bottom = new ui::TPanel(this);
    bottom->Align = ui::alBottom;
    bottom->Height = 34;
    bottom->BevelOuter = ui::bvNone;
    buttonpanel = new ui::TPanel(bottom);
    buttonpanel->Align = ui::alClient;
    buttonpanel->BevelOuter = ui::bvNone;
    buttonpanel->Visible = false;
    // Eight buttons, each 64 wide, go 68 apart from x 6 (lefts 6, 74, 142 and so on), all hidden
    // until a showing wants them.
    ui::TButton** buttons[] = {&Button1, &Button2, &Button3, &Button4, &Button5, &Button6, &Button7, &Button8};
    int x = 6;
    for (ui::TButton** b : buttons) {
        *b = new ui::TButton(buttonpanel);
        (*b)->SetBounds(x, 4, 64, 26);
        (*b)->Visible = false;
        x += 68;
    }
    barright = new ui::TPanel(bottom);
    ui::TPanel* right = barright;
    right->Align = ui::alRight;
    right->Width = 230;
    right->BevelOuter = ui::bvNone;
    CheckBox1 = new ui::TCheckBox(right);
    CheckBox1->Caption = "&WordWrap";
    CheckBox1->SetBounds(4, 8, 90, 20);
    CheckBox1->OnClick = [this](rtl::TObject* s) { CheckBox1Click(s); };
    cpy = new ui::TButton(right);
    cpy->Caption = "Copy to Clipboard";
    cpy->SetBounds(98, 4, 126, 26);
    cpy->OnClick = [this](rtl::TObject* s) { cpyClick(s); };
    cpy->OnContextPopup = [this](rtl::TObject* s, ui::TPoint p, bool& h) { cpyContextPopup(s, p, h); };

    Memo1 = new ui::TMemo(this);
    Memo1->Align = ui::alClient;
    Memo1->ReadOnly = true;
    Memo1->WordWrap = false;
    Memo1->ScrollBars = ui::ssBoth;
    Memo1->Font->Name = kFixedFont;
    Memo1->OnKeyDown = [this](rtl::TObject* s, ui::WORD& k, ui::TShiftState sh) { Memo1KeyDown(s, k, sh); };

    PrintDialog1 = new ui::TPrintDialog(this);
    RichEdit1 = new ui::TRichEdit(this);
    RichEdit1->Visible = false;
    // Callers set the title, its font and the hint's visibility before showing.
    OnShow = [this](rtl::TObject*) { ArrangeTitle(); };
}

void Tkwdsply::ArrangeTitle() {
    const int width = header->Width, height = header->Height;
    // With a 742-wide line and a 250-wide hint, the hint takes 274. The title gets 468, and the
    // hint starts at 480.
    const int hint = Label1->Visible() ? Label1->Width() + 2 * kHintMargin : 0;
    titls->SetBounds(0, 0, std::max(0, width - hint), height);
    Label1->SetBounds(width - hint + kHintMargin, (height - Label1->Height()) / 2, Label1->Width(), Label1->Height());
    // A title longer than its room shows its beginning (where a file's
    // name stands), and the whole of it as its hint.
    ui::TCanvas measure;
    measure.Font->Assign(*titls->Font);
    const bool fits = measure.TextWidth(titls->Caption()) + 2 * kHintMargin <= titls->Width();
    titls->Alignment = fits ? ui::taCenter : ui::taLeftJustify;
    titls->Hint = fits ? std::string() : titls->Caption();
    titls->ShowHint = !fits;
}

int Tkwdsply::ControlsWidth() const {
    // The three buttons every showing with buttons wires, and any other a
    // caller shows.
    int buttons = Button3->Left + Button3->Width;
    // With only the first three visible, this is 142 + 64 = 206. Adding Button1's left of 6 and
    // the 230 of the right bar gives 442.
    for (const ui::TButton* b : {Button4, Button5, Button6, Button7, Button8})
        if (b->Visible()) buttons = std::max(buttons, b->Left + b->Width);
    const int bar = buttons + Button1->Left + barright->Width;
    const int hint = Label1->Visible() ? Label1->Width() + 2 * kHintMargin : 0;
    return std::max(bar, hint);
}

void Tkwdsply::FitControls() {
    const int need = ControlsWidth();
    // Only widens, never narrows. MinWidth then keeps the user from dragging it below what the
    // controls need.
    if (Width < need) {
        // Widened towards the left where the screen ends on the right.
        constexpr int kEdge = 10;
        // On a 1366-wide screen a need of 442 caps the left at 914, so a window at 1000 moves to
        // 914.
        const int left = std::max(0, std::min(int(Left), ui::Screen->Width - need - kEdge));
        SetBounds(left, Top, need, Height);
    }
    Constraints->MinWidth = need;
}

Tkwdsply::~Tkwdsply() {
    if (kwdsply == this) kwdsply = nullptr;
}

std::string Tkwdsply::ShowText(const std::string& Caption_, const std::string& Title, bool ShowHint,
                               bool ShowButtons, bool FixedFont, bool modal, int FontSize, const std::string& Text) {
    // One showing at a time: the one before ends first.
    if (Visible()) {
        // A modal showing is ended with Cancel, so its ShowText call returns empty.
        if (Modal()) EndModal(ui::mrCancel);
        else Close();
    }
    buttonpanel->Visible = ShowButtons;
    // Text beginning with "@" names a file, whose contents are shown instead.
    const std::string text = !Text.empty() && Text[0] == '@' ? helpers::loadtext(Text.substr(1)) : Text;
    titls->Font->Name = FixedFont ? kFixedFont : "Times New Roman";
    // A proportional title always uses size 9. A fixed title follows the body's size.
    titls->Font->Size = FixedFont ? std::abs(FontSize) : 9;
    Memo1->Font->Name = FixedFont ? kFixedFont : "Tahoma";
    Memo1->Font->Size = std::abs(FontSize);
    Memo1->Font->Color = ui::clBlack;
    // A negative FontSize asks for editing, which only a modal showing honours. -10 gives a
    // size-10 body that is editable when modal and read-only otherwise.
    const bool editable = modal && FontSize < 0;
    Memo1->ReadOnly = !editable;
    Label1->Visible = ShowHint;
    Caption = Caption_;
    titls->Caption = Title;
    // This runs after Label1's visibility is set, because ControlsWidth counts the hint only while
    // it is visible.
    FitControls();
    if (ShowButtons) {
        Button1->Caption = "Find";
        Button2->Caption = "Find Again";
        Button3->Caption = "Print";
        Button1->OnClick = [this](rtl::TObject* s) { FindClick(s); };
        Button2->OnClick = [this](rtl::TObject* s) { FindAgainClick(s); };
        Button3->OnClick = [this](rtl::TObject*) { PrintText(); };
        for (ui::TButton* b : {Button1, Button2, Button3}) {
            // mrNone keeps Find, Find Again and Print from closing a modal showing.
            b->ModalResult = ui::mrNone;
            b->Visible = true;
        }
    }
    helpers::appfront();
    Memo1->Text = "Loading ..";
    if (!modal) {
        Show();
        if (Memo1->CanFocus()) Memo1->SetFocus();
        // Buttons 4 and 5 are hidden only in non-modal showings. A modal caller's setting stands.
        Button4->Visible = false;
        Button5->Visible = false;
    }
    helpers::edsettext(Memo1, text);
    Memo1->SelStart = 0;
    // A non-modal showing returns at once, always empty, and leaves the window open.
    if (!modal) return {};
    // The edited text comes back only from an editable showing ended with OK.
    ModalResult = ui::mrNone;
    // The text has the keys as the window opens (Escape closes it from
    // there), as in a showing that is not modal.
    Memo1->SetFocus();
    const ui::TModalResult r = ShowModal();
    const std::string result = editable && r == ui::mrOk ? Memo1->Text() : std::string();
    // Read-only again after every modal showing, so the next showing starts from the usual state.
    Memo1->ReadOnly = true;
    return result;
}

void Tkwdsply::ShowReport(const std::string& Text) {
    // A modal, read-only report in size 8 with the standard buttons. A "@" text is read from a
    // file as in ShowText.
    ShowText(ui::ProgramTitle(), helpers::paramline(1), false, true, false, true, 8, Text);
}

void Tkwdsply::ClearButtonHandlers() {
    // Empties the first three buttons' handlers; ShowText sets them anew when it shows buttons.
    Button1->OnClick = nullptr;
    Button2->OnClick = nullptr;
    Button3->OnClick = nullptr;
}

void Tkwdsply::FindClick(rtl::TObject*) {
    if (kwfind) kwfind->FindInMemo(Memo1);
}

void Tkwdsply::FindAgainClick(rtl::TObject*) {
    if (Memo1->CanFocus()) Memo1->SetFocus();
    if (kwfind) kwfind->FindNext(Memo1);
}

void Tkwdsply::Memo1KeyDown(rtl::TObject*, ui::WORD& Key, ui::TShiftState Shift) {
    const ui::TShiftState mods = ui::KeyModifiers(Shift);
    // An unmodified Escape closes the window in either mode. Other keys go to the find dialog
    // first, then Ctrl+P prints.
    if (Key == ui::VK_ESCAPE && mods == 0) {
        Key = 0;
        if (Modal()) EndModal(ui::mrCancel);
        else Close();
        return;
    }
    if (kwfind && kwfind->MemoKeyDown(Memo1, Key, Shift)) return;
    if (Key == 'P' && mods == ui::ssCtrl) {
        Key = 0;
        PrintText();
    }
}

void Tkwdsply::PrintText() {
    if (Memo1->CanFocus()) Memo1->SetFocus();
    if (!PrintDialog1->Execute()) return;
    const std::string nowhere = ui::Printer()->NoPrinterText();
    // A non-empty text here means nothing can be printed, and the text is shown with a hint to
    // copy instead.
    if (!nowhere.empty()) {
        helpers::errreport(nowhere + "\r\nCopy to Clipboard takes the text to another program.");
        return;
    }
    // Only a non-empty selection with the selection range chosen prints just the selection.
    const bool selection = PrintDialog1->PrintRange == ui::prSelection && Memo1->SelLength > 0;
    const std::string text = selection ? Memo1->SelText() : Memo1->Text();
    ui::TPrinter& printer = *ui::Printer();
    // The margins are half an inch on each side: 300 pixels at 600 dpi.
    const int mx = printer.PixelsPerInchX() / 2, my = printer.PixelsPerInchY() / 2;
    RichEdit1->PageRect = ui::Rect(mx, my, printer.PhysicalWidth() - mx, printer.PhysicalHeight() - my);
    RichEdit1->WordWrap = Memo1->WordWrap;
    RichEdit1->Clear();
    // Each call appends at the end of the text with its own font, so the caption, title and body
    // keep separate styles.
    auto write = [this](const std::string& t, const std::string& font, int size, ui::TFontStyles style) {
        RichEdit1->SelStart = static_cast<int>(RichEdit1->Text().size());
        RichEdit1->SelAttributes->Name = font;
        RichEdit1->SelAttributes->Size = size;
        RichEdit1->SelAttributes->Style = style;
        RichEdit1->SelText = t;
    };
    write(Caption() + "\r\n\r\n", "Times New Roman", 12, ui::fsBold | ui::fsUnderline);
    write(titls->Caption() + "\r\n\r\n", titls->Font->Name, titls->Font->Size, titls->Font->Style);
    write(text, Memo1->Font->Name, Memo1->Font->Size, Memo1->Font->Style);
    // The print job is named after the program file without its extension.
    RichEdit1->Print("Output from " + rtl::ChangeFileExt(rtl::ExtractFileName(helpers::exeparam(0)), ""));
}

void Tkwdsply::CheckBox1Click(rtl::TObject*) { helpers::memowrap(Memo1, CheckBox1->Checked); }

void Tkwdsply::cpyClick(rtl::TObject*) {
    // Copies the selection when there is one, else the whole text.
    ui::Clipboard()->AsText = Memo1->SelLength > 0 ? Memo1->SelText() : Memo1->Text();
}

// A right click on Copy sorts the selected lines, and only in an editable window. Handled keeps
// the context menu from opening.
void Tkwdsply::cpyContextPopup(rtl::TObject*, ui::TPoint, bool& Handled) {
    Handled = true;
    if (Memo1->ReadOnly || Memo1->SelLength <= 0) return;
    const int start = Memo1->SelStart, length = Memo1->SelLength;
    rtl::TStringList lines;
    lines.SetText(Memo1->SelText());
    lines.Sort();
    std::string sorted = lines.Text();
    // The selection keeps its own end: a break it did not end with is not added.
    const std::string old = Memo1->SelText();
    // A selection "b\r\na" does not end in a break, so the trailing break left by the line list is
    // removed and "a\r\nb" goes back.
    if (old.size() < 2 || old.compare(old.size() - 2, 2, "\r\n") != 0)
        while (!sorted.empty() && (sorted.back() == '\n' || sorted.back() == '\r')) sorted.pop_back();
    Memo1->SelText = sorted;
    // The selection is restored over the sorted lines.
    Memo1->SelStart = start;
    Memo1->SelLength = length;
}

}  // namespace mailbox
