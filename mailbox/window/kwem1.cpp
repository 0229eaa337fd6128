#include "mailbox/window/kwem1.h"

#include <algorithm>

#include "helpers/edithelpers.h"
#include "helpers/kwutil.h"
#include "mailbox/window/commslog.h"
#include "mailbox/csvexport.h"
#include "mailbox/hdrdecode.h"
#include "mailbox/window/hstinf.h"
#include "mailbox/window/kwdlgsrc.h"
#include "mailbox/window/kwdsply.h"
#include "mailbox/window/kwfnddlg.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/answerer.h"
#include "platform/ui/controltable.h"

namespace mailbox {

TForm1* Form1 = nullptr;

namespace {

struct TColumnDef {
    const char* caption;
    int width;
};
const TColumnDef kColumns[] = {
    {"Msg", 45},           {"From", 150}, {"To", 130},       {"Subject", 150},    {"Date and Time", 150},
    {"Size", 60},          {"First Few Lines", 250}, {"Matched", 165}, {"Attachments", 250}, {"Character Set", 90},
};
constexpr int kColumnCount = 10;

const ui::TColor kWhiteColour = ui::RGB(255, 255, 0);
const ui::TColor kMarkedColour = ui::RGB(192, 192, 192);
const ui::TColor kOddColour = ui::RGB(76, 218, 245);
const ui::TColor kEvenColour = ui::RGB(122, 221, 122);

const char* const kHelpText =
    "Click Column Header to Sort that Column\r\n"
    "Right-Click Column Header to Search that Column\r\n"
    "Del to Mark Email as Deleted\r\n"
    "Ctrl+Del to Recall Email\r\n"
    "Alt+Up/Down Prev/Next Whitelist hit\r\n"
    "Double Click or Enter to Get Message from Cache/Server\r\n"
    "Ctrl+Enter Get Msg from Server (Bypass Cache)\r\n"
    "\r\n"
    "Entries marked with * will be permanently deleted on manual disconnect or quit";

helpers::TFontSpec fontSpec(const ui::TFont& f) {
    helpers::TFontSpec s;
    s.Name = f.Name;
    s.Size = f.Size;
    s.Color = f.Color;
    s.Style = f.Style;
    return s;
}

void applyFontSpec(ui::TFont& f, const helpers::TFontSpec& s) {
    f.Name = s.Name;
    f.Size = s.Size;
    f.Color = s.Color;
    f.Style = s.Style;
}

// The buttons, the account and the check interval, in their tab order.
// Disconnect, Mark and Recall are bound in bindEvents (their handlers take
// no sender), Compose, Reply and Forward by the composer's and the reply's
// bindings.
using TRow = ui::TControlRow<TForm1>;
using ui::Field;
const TRow kPanelRows[] = {
    {Field<&TForm1::BitBtn1>, "&Get Emails", {8, 8, 110, 28}, nullptr, &TForm1::BitBtn1Click},
    {Field<&TForm1::BitBtn8>, "&Disconnect", {8, 42, 110, 28}},
    {Field<&TForm1::BitBtn4>, "&Spam Check", {126, 42, 110, 28}, nullptr, &TForm1::BitBtn4Click},
    {Field<&TForm1::BitBtn2>, "&Mark", {244, 42, 70, 28}},
    {Field<&TForm1::BitBtn3>, "&Recall", {320, 42, 70, 28}},
    {Field<&TForm1::BitBtn7>, "Mark &Rest", {396, 42, 90, 28}, nullptr, &TForm1::BitBtn7Click},
    {Field<&TForm1::BitBtn5>, "Spam &List", {494, 42, 90, 28}, nullptr, &TForm1::BitBtn5Click},
    {Field<&TForm1::BitBtn6>, "&White List", {592, 42, 90, 28}, nullptr, &TForm1::BitBtn6Click},
    {Field<&TForm1::BitBtn9>, "&Compose", {690, 42, 90, 28}},
    {Field<&TForm1::gtgdems>, "Remove To &Folder", {126, 76, 140, 28}, nullptr, &TForm1::gtgdemsClick},
    {Field<&TForm1::xplor>, "Received F&older", {272, 76, 140, 28}, nullptr, &TForm1::xplorClick},
    {Field<&TForm1::BitBtn11>, "Summar&y", {418, 76, 90, 28}, nullptr, &TForm1::BitBtn11Click},
    {Field<&TForm1::BitBtn12>, "&Viewer", {514, 76, 90, 28}, nullptr, &TForm1::BitBtn12Click},
    {Field<&TForm1::BitBtn10>, "Re&ply", {610, 76, 80, 28}},
    {Field<&TForm1::BitBtn13>, "Forw&ard", {696, 76, 84, 28}},
    {Field<&TForm1::Button1>, "POP3", {8, 76, 110, 28}, nullptr, &TForm1::Button1Click},
    {Field<&TForm1::pop3host>, nullptr, {126, 10, 280, 24}},
    {Field<&TForm1::Edit1>, nullptr, {414, 10, 180, 24}},
    {Field<&TForm1::Edit2>, nullptr, {602, 10, 110, 24}},
    {Field<&TForm1::CheckBox1>, "Check Every", {720, 12, 100, 22}, nullptr, &TForm1::CheckBox1Click},
    {Field<&TForm1::rfint>, nullptr, {822, 10, 48, 24}},
};
// The counts, after the interval's spin buttons.
const TRow kCounterRows[] = {
    {Field<&TForm1::Label4>, "0 of 0\r\nViewing 0\r\n0 bytes", {790, 44, 200, 48}},
    {Field<&TForm1::Label1>, "0 spam / 0 whitelist", {790, 92, 200, 18}},
};

// The host list is picked from, never typed in; the account and the
// interval are shown, never edited in place.
void settleFields(TForm1& f) {
    f.pop3host->Style = ui::csDropDownList;
    f.pop3host->DropDownCount = 20;
    f.pop3host->MaxLength = 999;
    f.Edit1->ReadOnly = true;
    f.Edit2->ReadOnly = true;
    f.Edit2->PasswordChar = '*';
    f.rfint->ReadOnly = true;
    f.rfint->Text = "5";
}

// The check interval in minutes, stepped by the spin buttons beside it.
void makeIntervalSpin(TForm1& f, ui::TWinControl* parent) {
    f.UpDown1 = new ui::TUpDown(parent);
    f.UpDown1->Min = 1;
    f.UpDown1->Max = 9999;
    f.UpDown1->Wrap = true;
    f.UpDown1->Associate = f.rfint;
    f.UpDown1->Position = 5;
}

// The right clicks' help, held as hints; ShowHint stays off, so no tooltip
// shows them.
void setButtonHints(TForm1& f) {
    f.BitBtn10->Hint = "Reply to the Selected Email\r\nRight-Click to Reply to All";
    f.BitBtn11->Hint = "Toggle Summary Viewer\r\nRight-Click for the List Font";
    f.BitBtn12->Hint = "Toggle Message Viewer\r\nRight-Click for the POP3 Timeout";
    f.xplor->Hint = "Explore RCVD directory.\r\nRight-Click to Archive and move all\r\nRCVD files older than 30 days to a "
                    "zip file.\r\nRight-Click again to Stop Archiving.";
}

// Made stopped: the window starts Timer3, its start-up step, once its
// events are bound.
void makeTimers(TForm1& f) {
    auto timer = [&](ui::TTimer*& t, int interval) {
        t = new ui::TTimer(&f);
        t->Enabled = false;
        t->Interval = interval;
    };
    timer(f.Timer1, 300000);
    timer(f.Timer2, 40000);
    timer(f.Timer3, 200);
    timer(f.Timer4, 300);
    timer(f.HostsReload, 500);
    f.HostsReload->OnTimer = [&f](rtl::TObject*) { f.LoadHostCombo(); };
    timer(f.LostCheck, 1);
    f.LostCheck->OnTimer = [&f](rtl::TObject*) {
        f.LostCheck->Enabled = false;
        // A run going on looks at it itself; marking and disconnecting do too.
        if (!f.RunActive()) f.Session->DistrustAfterOutOfStep();
    };
}

}  // namespace

// ---------------------------------------------------------------- life

TForm1::TForm1(rtl::TComponent* Owner)
    : ui::TForm(Owner), Session(std::make_unique<TMailboxSession>(helpers::homedir)) {
    Form1 = this;
    ProgramFolder = helpers::homedir;
    HostsPath = ProgramFolder + "kwpop3hosts.txt";
    if (ui::Application) {
        ui::Application->HintPause = 10;
        ui::Application->HintHidePause = 50000;
        ui::Application->HintShortPause = 1;
    }
    buildControls();
    bindEvents();
    Timer3->Enabled = true;
}

TForm1::~TForm1() {
    if (Form1 == this) Form1 = nullptr;
    // The session's events reach into the window: none may fire while it goes.
    Session->OnDisplay = nullptr;
    Session->OnLog = Session->OnStatus = Session->OnProgress = nullptr;
    Session->OnConnState = nullptr;
    Session->OnRefresh = nullptr;
    Session->OnCleared = nullptr;
    Session->StopAsked = nullptr;
    Run.AfterRun = nullptr;
}

void TForm1::buildControls() {
    Caption = "Pelliwox - F1 for Help";
    SetBounds(40, 40, 1000, 640);
    // Narrower, the counts and the interval at the right of the buttons are cut off.
    Constraints->MinWidth = 1000;
    Constraints->MinHeight = 400;
    KeyPreview = false;

    auto* panel = new ui::TPanel(this);
    panel->Align = ui::alTop;
    panel->Height = 112;
    ui::BuildControls(*this, panel, kPanelRows);
    settleFields(*this);
    makeIntervalSpin(*this, panel);
    ui::BuildControls(*this, panel, kCounterRows);
    Label4->AutoSize = false;  // its place is fixed; it changes with every message
    setButtonHints(*this);

    StatusBar1 = new ui::TStatusBar(this);
    StatusBar1->Panels->Add()->Width = 1280;
    buildList();
    makeTimers(*this);
    FontDialog1 = new ui::TFontDialog(this);
    FontDialog1->Options = ui::fdEffects | ui::fdApplyButton;

    SslContext1 = &Session->Context();
    SslPop3Cli1 = &Session->Client();
}

void TForm1::buildList() {
    ListView1 = new ui::TListView(this);
    ListView1->Align = ui::alClient;
    ListView1->MultiSelect = true;
    ListView1->GridLines = true;
    ListView1->HideSelection = false;
    ListView1->Font->Name = "Arial";
    ListView1->Font->Height = -9;
    for (const auto& c : kColumns) {
        ui::TListColumn* col = ListView1->Columns->Add();
        col->Caption = c.caption;
        col->Width = c.width;
    }
    ListView1->Columns[0]->Caption = std::string("v ") + kColumns[0].caption;
}

void TForm1::bindEvents() {
    using std::placeholders::_1;
    Timer1->OnTimer = [this](rtl::TObject* s) { Timer1Timer(s); };
    Timer2->OnTimer = [this](rtl::TObject* s) { Timer2Timer(s); };
    Timer3->OnTimer = [this](rtl::TObject* s) { Timer3Timer(s); };
    Timer4->OnTimer = [this](rtl::TObject* s) { Timer4Timer(s); };
    OnCloseQuery = [this](rtl::TObject* s, bool& c) { FormCloseQuery(s, c); };
    UpDown1->OnClick = [this](rtl::TObject* s, ui::TUDBtnType) { UpDown1Click(s); };
    auto popup = [](std::function<void(rtl::TObject*)> f) {
        return [f](rtl::TObject* s, ui::TPoint, bool& handled) {
            handled = true;
            f(s);
        };
    };
    BitBtn12->OnContextPopup = popup([this](rtl::TObject* s) { BitBtn12ContextPopup(s); });
    BitBtn11->OnContextPopup = popup([this](rtl::TObject* s) { BitBtn11ContextPopup(s); });
    xplor->OnContextPopup = [this](rtl::TObject* s, ui::TPoint p, bool& h) { xplorContextPopup(s, p, h); };
    Arkivolt1 = std::make_unique<zip::TArkivolt>();
    Arkivolt1->Name = "Arkivolt1";
    Arkivolt1->SetCompressionLevel(zip::clMax);
    FontDialog1->OnApply = [this](rtl::TObject*) { ListView1->Font->Assign(*FontDialog1->Font); };
    Button1->OnContextPopup = popup([this](rtl::TObject* s) { Button1ContextPopup(s); });
    pop3host->OnChange = [this](rtl::TObject* s) { pop3hostChange(s); };

    ListView1->OnData = [this](rtl::TObject* s, ui::TListItem* i) { ListView1Data(s, i); };
    ListView1->OnColumnClick = [this](rtl::TObject* s, ui::TListColumn* c) { ListView1ColumnClick(s, c); };
    ListView1->OnColumnRightClick = [this](rtl::TObject* s, ui::TListColumn* c, ui::TPoint) {
        ListView1ColumnRightClick(s, c);
    };
    ListView1->OnCustomDrawItem = [this](rtl::TObject* s, ui::TListItem* i, ui::TCustomDrawState st, bool& d) {
        ListView1CustomDrawItem(s, i, st, d);
    };
    ListView1->OnDblClick = [this](rtl::TObject* s) { ListView1DblClick(s); };
    ListView1->OnClick = [this](rtl::TObject* s) { ListView1Click(s); };
    ListView1->OnKeyUp = [this](rtl::TObject* s, ui::WORD& k, ui::TShiftState sh) { ListView1KeyUp(s, k, sh); };
    auto keys = [this](rtl::TObject* s, ui::WORD& k, ui::TShiftState sh) { ListView1KeyDown(s, k, sh); };
    for (ui::TWinControl* c : std::initializer_list<ui::TWinControl*>{
             ListView1, BitBtn1, BitBtn2, BitBtn3, BitBtn4, BitBtn5, BitBtn6, BitBtn7, BitBtn8, BitBtn9, BitBtn10,
             BitBtn11, BitBtn12, BitBtn13, Button1, gtgdems, xplor, Edit1, Edit2, pop3host, CheckBox1})
        c->OnKeyDown = keys;

    bindReply();
    BitBtn1->OnContextPopup = popup([this](rtl::TObject* s) { BitBtn1ContextPopup(s); });
    BitBtn2->OnClick = [this](rtl::TObject*) { SetDeleteMark(true); };
    BitBtn2->OnContextPopup = popup([this](rtl::TObject* s) { BitBtn2ContextPopup(s); });
    BitBtn3->OnClick = [this](rtl::TObject*) { SetDeleteMark(false); };
    BitBtn8->OnClick = [this](rtl::TObject*) { BitBtn8Click(); };
    BitBtn8->OnContextPopup = popup([this](rtl::TObject* s) { BitBtn8ContextPopup(s); });

    wireSession();
    Run.AfterRun = [this] { afterRun(); };
}

// ---------------------------------------------------------------- start-up

void TForm1::Timer3Timer(rtl::TObject*) {
    Timer3->Enabled = false;
    ++StartupSteps;
    SmtpStartup();
    if (hostinfo) {
        hostinfo->HostsPath = HostsPath;
        hostinfo->OnHostsSaved = [this](rtl::TObject*) { LoadHostCombo(); };
    }
    LoadHostCombo();
    if (BitBtn1->CanFocus()) BitBtn1->SetFocus();
    ActOnCommandLine(helpers::exeparam(1));
    StartComposer(helpers::exeparam(1));
    ApplyConfig(helpers::loadtext(ProgramFolder + "pelliwox.cfg"));
}

void TForm1::ActOnCommandLine(const std::string& Param) {
    if (Param.empty()) return;
    if (IsPullParam(Param)) {
        PullHost = rtl::CopyFrom(Param, 6);
        return;
    }
    // A mail address, with "subject=" and "body=" parts; the composer comes later.
    helpers::TMailtoLink link;
    std::string why;
    if (!helpers::readmailto(Param, link, why)) helpers::errreport(why);
    ComposeAddress = link.address;
    ComposeCc = link.cc;
    ComposeBcc = link.bcc;
    ComposeSubject = link.subject;
    ComposeBody = link.body;
}

void TForm1::ApplyConfig(const std::string& Text) {
    if (Text.size() <= 10) return;
    helpers::TFontSpec spec = fontSpec(*ListView1->Font);
    helpers::txttofont(helpers::getdelimel(Text, "|", 1), spec);
    applyFontSpec(*ListView1->Font, spec);
    std::string why;
    SslPop3Cli1->Timeout = ConfigTimeout(Text, &why);
    if (!why.empty()) helpers::errreport(why);
}

std::string TForm1::ConfigText() const {
    return helpers::fonttotxt(fontSpec(*ListView1->Font)) + "|" + rtl::IntToStr(SslPop3Cli1->Timeout);
}

// ---------------------------------------------------------------- closing

void TForm1::FormCloseQuery(rtl::TObject*, bool& CanClose) {
    // A rendering is wanted no more: dropped, so the load unwinds at once.
    if (Rendering()) renderRun_.Drop();
    // Nothing is freed under a running loop, an archive's included: every
    // run is asked to stop, and the window closes once the last has ended.
    // No box: the person has already said what they want, and a box would
    // hold the run back.
    if (Run.Active()) {
        Run.RequestStop();
        Run.Request(TRunRequest::Close);
        refuseBusy(Run.Holds(TRunKind::Fetch)     ? "Still receiving a message - closing when it has arrived"
                   : Run.Holds(TRunKind::Archive) ? "Stopping the archiving - closing when it has ended"
                                                  : "Stopping the current run - closing when it has ended");
        CanClose = false;
        return;
    }
    // A send lets the loop run while it waits, and quitting under it would
    // cut it off and tell a failure that never happened: the window closes
    // once its outcome has been told.
    if (Composer && Composer->Sending()) {
        Run.Request(TRunRequest::Close);
        StatusText("Sending an email - closing when it has gone");
        CanClose = false;
        return;
    }
    // Asked once: a close that stops here (a draft not written) is over.
    Run.Take(TRunRequest::Close);
    // Quitting takes the composer with it: its unsaved text is offered as a
    // draft first, and stays when the draft could not be written.
    if (Composer && !Composer->OfferDraft()) {
        CanClose = false;
        return;
    }
    // So does the viewer's edited page.
    if (Viewer.AskToSaveEdits && !Viewer.AskToSaveEdits()) {
        CanClose = false;
        return;
    }
    CanClose = true;
    Timer1->Enabled = false;
    try {
        EraseMarkedAndQuit();
        ListView1->Items->Count = 0;
        helpers::savetext(ProgramFolder + "pelliwox.cfg", ConfigText());
        if (hostinfo && hostinfo->svfltrsbtn->Enabled) {
            hostinfo->Show();
            if (helpers::askyesno("Save Changes to the Hosts Configuration")) {
                hostinfo->svfltrsbtnClick(hostinfo);
                helpers::waitpump(90);
            }
        }
        helpers::removescratch(ProgramFolder);
    } catch (...) {
        // Closing goes on whatever a step could not do.
    }
}

void TForm1::ComposerSendEnded() {
    // From the event loop: the send command is still on the stack.
    if (Run.Requested(TRunRequest::Close) && !Run.Active()) Timer4->Enabled = true;
}

// ---------------------------------------------------------------- timers

void TForm1::Timer1Timer(rtl::TObject*) {
    // A check never starts while another run owns the connection, nor
    // once the window is waiting for a run to end to close.
    if (RunActive() || Run.Requested(TRunRequest::Close)) return;
    Timer1->Enabled = false;
    {
        TRunState::TUnattended unattended(Run);
        BitBtn1Click(BitBtn1);
    }
    // Unticked during the check: no more checks.
    Timer1->Enabled = CheckBox1->Checked();
}

void TForm1::Timer2Timer(rtl::TObject*) {
    if (!RunActive() && !Session->CommandRunning() && SslPop3Cli1->Connected() && SslPop3Cli1->State() == mail::pop3Ready)
        SslPop3Cli1->NoopSync();
}

void TForm1::Timer4Timer(rtl::TObject*) {
    Timer4->Enabled = false;
    Close();
    // A pull ends, whatever closing could not do.
    if (!PullHost.empty() && !ui::Application->Terminated()) ui::Application->Terminate();
}

void TForm1::UpDown1Click(rtl::TObject*) { Timer1->Interval = rtl::StrToIntDef(rfint->Text(), 5) * 60000; }

void TForm1::CheckBox1Click(rtl::TObject*) { Timer1->Enabled = CheckBox1->Checked(); }

void TForm1::BitBtn12ContextPopup(rtl::TObject*) {
    std::string answer = rtl::IntToStr(SslPop3Cli1->Timeout);
    const int64_t v =
        helpers::asknumber("Pelliwox POP3 Timeout", "Enter Timeout Value in Seconds (Range 10-9999) :-", answer);
    if (v >= 10 && v <= 9999) SslPop3Cli1->Timeout = static_cast<int>(v);
}

void TForm1::BitBtn11ContextPopup(rtl::TObject*) {
    FontDialog1->Font->Assign(*ListView1->Font);
    if (FontDialog1->Execute()) ListView1->Font->Assign(*FontDialog1->Font);
}

void TForm1::Button1Click(rtl::TObject*) {
    if (pop3host->CanFocus()) pop3host->SetFocus();
    if (hostinfo) hostinfo->Show();
}

void TForm1::Button1ContextPopup(rtl::TObject*) {
    if (!cmmslog) return;
    cmmslog->Show();
    cmmslog->Flush();
    const int len = static_cast<int>(cmmslog->Memo1->Text().size());
    cmmslog->Memo1->SelStart = len;
    cmmslog->Memo1->SelLength = 0;
}

// ---------------------------------------------------------------- hosts

void TForm1::LoadHostCombo() {
    if (RunActive()) {
        HostsReload->Enabled = true;
        return;
    }
    HostsReload->Enabled = false;
    if (!helpers::pathexists(HostsPath) || !hostinfo) return;
    hostRows_.clear();
    for (const std::string& line : HostsLines(hostinfo->ReadHostsText())) hostRows_.push_back(HostFields(line));
    const int keep = std::max(0, static_cast<int>(pop3host->ItemIndex));
    pop3host->Items->Clear();
    for (const THostFields& row : hostRows_) pop3host->Items->Add(row[0]);
    pop3host->ItemIndex = std::min(keep, pop3host->Items->Count - 1);
    helpers::combofit(pop3host, ListView1);
    pop3hostChange(pop3host);
}

void TForm1::pop3hostChange(rtl::TObject*) {
    // A host change during a run would mix two mailboxes: it is taken when
    // the run has ended.
    if (RunActive()) {
        Run.Request(TRunRequest::HostChange);
        return;
    }
    Run.Take(TRunRequest::HostChange);
    const int i = pop3host->ItemIndex;
    if (i < 0 || i >= static_cast<int>(hostRows_.size())) return;
    const THostFields& row = hostRows_[static_cast<size_t>(i)];
    Edit1->Text = row[1];
    Edit2->Text = row[2];
    SmtpHost = row[3];
    SmtpFrom = row[4];
}

// ---------------------------------------------------------------- list

std::string TForm1::ColumnText(int R, int Col) const { return mailbox::ColumnText(Session->Rows(), R, Col); }

void TForm1::ListView1Data(rtl::TObject*, ui::TListItem* Item) {
    const int r = Item->Index;
    if (r < 0 || r >= RowCount()) return;
    Item->Caption = ColumnText(r, 0);
    rtl::TStringList& sub = *Item->SubItems;
    for (int c = 1; c < kColumnCount; ++c) {
        std::string t = ColumnText(r, c);
        DropNul(t);  // a NUL would cut the text the list shows
        if (sub.Count() < c) sub.Add(std::move(t));
        else sub.Put(c - 1, std::move(t));
    }
}

ui::TColor TForm1::RowColour(int R) const {
    const TMsgRow& row = Session->Rows().Row(R);
    if (row.WhiteHit) return kWhiteColour;
    if (row.DeleteMark) return kMarkedColour;
    return (R % 2) ? kOddColour : kEvenColour;
}

void TForm1::ListView1CustomDrawItem(rtl::TObject*, ui::TListItem* Item, ui::TCustomDrawState, bool& DefaultDraw) {
    const int r = Item->Index;
    if (r >= 0 && r < RowCount()) ListView1->Canvas->Brush->Color = RowColour(r);
    DefaultDraw = true;
}

void TForm1::ListView1ColumnClick(rtl::TObject*, ui::TListColumn* Column) { SortByColumn(Column->Index() + 1); }

void TForm1::SortByColumn(int Column) {
    // A run fills and walks rows by their place in the list.
    if (RunActive()) {
        refuseBusy(kBusy);
        return;
    }
    ui::Screen->Cursor = ui::crHourGlass;
    const int old = std::abs(SortKey) - 1;
    ui::TListColumn* oldCol = ListView1->Columns[old];
    oldCol->Caption = rtl::CopyFrom(oldCol->Caption(), 3);
    if (std::abs(SortKey) == Column) SortKey = -SortKey;
    else SortKey = SortKey < 0 ? -Column : Column;
    SortRows();
    ui::TListColumn* col = ListView1->Columns[std::abs(SortKey) - 1];
    col->Caption = std::string(SortKey < 0 ? "^ " : "v ") + col->Caption();
    ui::Screen->Cursor = ui::crDefault;
}

void TForm1::SortRows() {
    const std::string status = StatusBar1->Panels[0]->Text;
    const int sel = SelectedIndex();
    const int selected = sel >= 0 ? Session->Rows().Row(sel).MessageNo : 0;
    StatusText(status + " - Sorting ..");
    Session->Rows().Sort(SortKey);
    StatusText(status);
    for (int i = 0; i < RowCount() && selected != 0; ++i)
        if (Session->Rows().Row(i).MessageNo == selected) {
            SelectRow(i);
            break;
        }
    RefreshRow(-1);
}

int TForm1::SelectedIndex() const { return ListView1->ItemIndex; }

void TForm1::RefreshRow(int Index) {
    if (RowCount() == 0) return;
    if (Index < 0) ListView1->UpdateItems(0, RowCount() - 1);
    else ListView1->UpdateItems(Index, Index);
    // The summary's title line and the viewer's caption follow the row's
    // deletion mark at once, but only over the text this window gave that
    // row (with the mark or without): another row's, or a preview's, stays.
    const auto follow = [&](int r, std::string shown, std::string now, size_t markAt) {
        if (r < 0 || r >= RowCount() || (Index >= 0 && Index != r) || shown == now) return false;
        const auto unmarked = [&](std::string& text) {
            if (text.compare(markAt, kDeletedMark.size(), kDeletedMark) == 0) text.erase(markAt, kDeletedMark.size());
        };
        unmarked(shown);
        unmarked(now);
        return shown == now;
    };
    const int sel = SelectedIndex();
    if (Run.Summary && kwdsply && kwdsply->Visible() && sel >= 0 && sel < RowCount()) {
        const std::string title = SummaryTitle(sel);
        if (follow(sel, std::string(kwdsply->titls->Caption), title, 0)) kwdsply->titls->Caption = title;
    }
    if (Viewer.Visible() && Viewer.Row >= 0 && Viewer.Row < RowCount()) {
        const std::string caption = ViewerCaption(Viewer.Row);
        if (follow(Viewer.Row, std::string(Viewer.Form->Caption), caption, caption.find(" - ") + 3))
            Viewer.Form->Caption = caption;
    }
}

void TForm1::SelectRow(int Index) {
    if (Index < 0 || Index >= ListView1->Items->Count) return;
    ListView1->ClearSelection();
    ListView1->ItemIndex = Index;
    ListView1->Items->Item(Index)->MakeVisible(false);
}

void TForm1::StatusText(const std::string& Text) {
    // The run's own lines wait behind a refusal until the run ends.
    if (!busyNote_.empty() && RunActive()) {
        if (Text != busyNote_) {
            pendingStatus_ = Text;
            return;
        }
    } else {
        busyNote_.clear();
    }
    StatusBar1->Panels[0]->Text = Text;
    StatusBar1->Repaint();
}

void TForm1::ListView1KeyDown(rtl::TObject* Sender, ui::WORD& Key, ui::TShiftState Shift) {
    const ui::TShiftState mods = ui::KeyModifiers(Shift);
    auto take = [&](auto&& action) {
        Key = 0;
        action();
    };
    // Home and End (with or without Ctrl) go to the first and the last
    // message, as in any mail list; the grid would only move across columns.
    if ((Key == ui::VK_HOME || Key == ui::VK_END) && (mods == 0 || mods == ui::ssCtrl)) {
        const int to = Key == ui::VK_HOME ? 0 : RowCount() - 1;
        Key = 0;
        if (to >= 0) SelectRow(to);
        // The list's own key-up shows the row; from a button or a field
        // of the window, the summary and the viewer follow here.
        if (to >= 0 && Sender != ListView1) ListView1Click(ListView1);
        return;
    }
    if (Key == ui::VK_RETURN && mods == 0) take([&] { ListView1DblClick(ListView1); });
    else if (Key == ui::VK_RETURN && mods == ui::ssCtrl) take([&] { OpenMessage(true); });
    else if (Key == ui::VK_DELETE && mods == 0) take([&] { SetDeleteMark(true); });
    else if (Key == ui::VK_DELETE && mods == ui::ssCtrl) take([&] { SetDeleteMark(false); });
    else if (Key == ui::VK_DOWN && mods == ui::ssAlt) take([&] { FindWhiteHit(false); });
    else if (Key == ui::VK_UP && mods == ui::ssAlt) take([&] { FindWhiteHit(true); });
    else if (Key == ui::VK_F1 && mods == 0) take([&] { helpers::errreport(kHelpText); });
}

void TForm1::ListView1DblClick(rtl::TObject*) { OpenMessage(false); }

void TForm1::ListView1ColumnRightClick(rtl::TObject*, ui::TListColumn* Column) {
    if (ListView1->ScrollPos(true) > 10) {
        helpers::errreport("Please horizontally scroll to the left");
        return;
    }
    std::string search = lastSearch_;
    const int column = Column->Index() + 1;
    if (column < 1 || column > kColumnCount) return;
    // The column's name, without the sort marker its caption may carry.
    const std::string name = kColumns[column - 1].caption;
    if (!kwfind ||
        !kwfind->Execute("Pelliwox - Locate a Row", "Enter Search String for Column '" + name + "'", false, search))
        return;
    const int sel = SelectedIndex();
    int start = sel < 0 ? 0 : sel + (search == lastSearch_ ? 1 : 0);
    lastSearch_ = search;
    // Down the list as it is sorted, from the current row, then on from
    // the top round to it.
    const int i = SearchColumn(Session->Rows(), start, column, search);
    if (i < 0) {
        helpers::errreport("No More Found");
        return;
    }
    SelectRow(i);
    RefreshRow(i);
    if (ListView1->CanFocus()) ListView1->SetFocus();
}

void TForm1::goToFound(int Row) {
    if (Row < 0) {
        helpers::errreport("No More Found");
        return;
    }
    SelectRow(Row);
    RefreshRow(0);
}

void TForm1::FindWhiteHit(bool Backward) { goToFound(NextWhiteHit(Session->Rows(), SelectedIndex(), Backward)); }

void TForm1::GoUnmarkedRow(bool Backward) { goToFound(NextUnmarked(Session->Rows(), SelectedIndex(), Backward)); }

int TForm1::CountMarked() const {
    int n = 0;
    for (int i = 0; i < RowCount(); ++i) n += Session->Rows().Row(i).DeleteMark ? 1 : 0;
    return n;
}

void TForm1::SetDeleteMark(bool Value) {
    // Answers found out of step since the rows were filled leave them untrusted.
    if (Value && !RunActive()) Session->DistrustAfterOutOfStep();
    std::string refused;
    int refusedCount = 0;
    for (int i : ListView1->SelectedIndexes()) {
        if (i >= RowCount()) continue;
        // Nothing read of a row not fetched tells which message its number
        // names: deleting it could delete a message nobody saw.
        if (Value && Session->Rows().Row(i).NotFetched) {
            if (++refusedCount <= 10)
                refused += "\r\nMessage " + helpers::numsep(Session->Rows().Row(i).MessageNo) + ": " +
                           std::string(Session->Rows().Text(i, rtSubject));
            continue;
        }
        Session->Rows().Row(i).DeleteMark = Value;
        RefreshRow(i);
    }
    if (refusedCount > 0)
        helpers::errreport(Counted(refusedCount, "row was", "rows were") + " not marked for deletion: " +
                           (refusedCount == 1 ? "it was not fetched, so nothing shows which message it is."
                                              : "they were not fetched, so nothing shows which messages they are.") +
                           refused + (refusedCount > 10 ? "\r\n..." : "") + "\r\nPlease get the emails again.");
    if (ListView1->CanFocus()) ListView1->SetFocus();
    const std::string old = Label1->Caption;
    const int slash = rtl::Pos("/", old);
    Label1->Caption = helpers::numsep(CountMarked()) + " spam / " + rtl::Trim(rtl::CopyFrom(old, slash + 1));
}

void TForm1::BitBtn2ContextPopup(rtl::TObject*) {
    const int sel = SelectedIndex();
    if (sel < 0) return;
    const int target = std::min(sel + 1, RowCount() - 1);
    SetDeleteMark(true);
    SelectRow(target);
    ListView1Click(ListView1);
}

}  // namespace mailbox
