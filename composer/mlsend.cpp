// Tmlsend: the composer window's controls, events and commands.
#include "composer/mlsend.h"

#include <algorithm>
#include <filesystem>

#include "composer/addrbook.h"
#include "composer/brwsvwr.h"
#include "composer/attachments.h"
#include "composer/bodyedit.h"
#include "composer/charsets.h"
#include "composer/cssdsgnr.h"
#include "composer/msgcopy.h"
#include "helpers/edhistory.h"
#include "helpers/edithelpers.h"
#include "helpers/htmlcolour.h"
#include "helpers/kwsendmail.h"
#include "helpers/kwutil.h"
#include "mail/addrlist.h"
#include "mailbox/msgrender.h"
#include "mailbox/replyquote.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/scope.h"
#include "spell/lx3spell.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/controltable.h"
#include "platform/win/pump.h"
#include "spell/lx3thesaurus.h"

namespace composer {

// Holds the composer window for writing an HTML email: it builds the controls from layout tables,
// wires their events, and carries out the commands for sending, previewing, saving and loading
// copies, the address book, attachments, inserted images and character sets. Fields() gathers
// every field into a TMessageFields, which the send run (through TSendSide), draft saving and
// change detection all read. kept_ holds the fields last saved, sent or loaded, and Changed()
// compares against it. Loading is raised while the code itself fills fields, and a mailbox window
// attached with ConnectMailbox supplies pickers, find dialogs and text editing; the global mlsend
// points at the live composer.
Tmlsend* mlsend = nullptr;

namespace {

// The send button's resting caption: Busy(false) puts it back after a run has shown "Please Wait".
constexpr const char* kSendCaption = "Send Email";

// Fixed across versions: received enciphered mail and stored address books
// are read with them.
const std::string kMailKey = "Kq7#pZ2!vW9@xL4$mN8%rT1^bY6&cH3*jF5(gD0)sA=+eU;:,.<>?/\xA3\xA7";
// The constructor copies both keys into MailKey and AddressBookKey, and each send hands them to
// the send run; the address-book reads and writes here use AddressBookKey.
const std::string kAddressBookKey =
    "Xr4!Lp9@Qz2#Vm7$Ks1%Bn8^Hd3&Wf6*Jt5(Gy0)Cu=+Ao;:Ei,.Ru<>Ol?/Pa[]Sc{}Dv|~Fb`-Gn_Hm'Jk\"Zw\x80\x8A\x99";

// Called before listing stored copies and before saving the template, so that the folder named is
// there.
void ensureFolder(const std::string& folder) { helpers::forcedirs(folder); }

// The received pages' folder, not a folder of copies.
bool IsReceivedFolder(const std::string& Folder) { return rtl::LowerCase(Folder.substr(0, 4)) == "rcvd"; }

// The head: the fields' rows as they read, left to right, then the
// command buttons.
using TRow = ui::TControlRow<Tmlsend>;
using ui::BuildControls;
using ui::Field;
using ui::Unnamed;
using ui::TLabel;
// Shown as the hint on the host field; the text describes the host syntax but does not parse it.
constexpr const char* kHostHint =
    "SMTP host, optionally /port (default port 25; /+587 STARTTLS, /-465 TLS; /!25 no TLS, password in clear)";
constexpr const char* kEncryptHint =
    "Scrambles the subject and body against a glance. It is not encryption: any copy of Pelliwox reads them back.";
// Each row names a control member, its caption (nullptr for none), its bounds, then an optional
// hint and an optional click handler; BuildControls creates the controls inside the top panel from
// these rows.
const TRow kHeadRows[] = {
    {Unnamed<TLabel>, "From :-", {8, 12, 90, 18}},
    {Field<&Tmlsend::emfrom>, nullptr, {100, 8, 250, 24}},
    {Field<&Tmlsend::rdrcptfrom>, "Read Receipt", {356, 10, 110, 22}},
    {Unnamed<TLabel>, "SMTP Host :-", {476, 12, 90, 18}},
    {Field<&Tmlsend::emhost>, nullptr, {568, 8, 200, 24}, kHostHint},
    {Unnamed<TLabel>, "Reply-To :-", {8, 42, 90, 18}},
    {Field<&Tmlsend::emreplyto>, nullptr, {100, 38, 250, 24}},
    {Field<&Tmlsend::rdrcptreplyto>, "Read Receipt", {356, 40, 110, 22}},
    {Unnamed<TLabel>, "User :-", {476, 42, 90, 18}},
    {Field<&Tmlsend::emuserid>, nullptr, {568, 38, 200, 24}},
    {Unnamed<TLabel>, "Password :-", {776, 42, 90, 18}},
    {Field<&Tmlsend::empass>, nullptr, {868, 38, 100, 24}},
    {Field<&Tmlsend::adbk>, "To :-", {8, 68, 84, 24}, nullptr, &Tmlsend::adbkClick},
    {Field<&Tmlsend::emto>, nullptr, {100, 68, 366, 24}},
    {Unnamed<TLabel>, "Cc :-", {476, 72, 90, 18}},
    {Field<&Tmlsend::emcc>, nullptr, {568, 68, 400, 24}},
    {Unnamed<TLabel>, "Bcc :-", {8, 102, 90, 18}},
    {Field<&Tmlsend::embcc>, nullptr, {100, 98, 366, 24}},
    {Field<&Tmlsend::Label9>, "Character Set :-", {476, 102, 90, 18},
     "Click to search the list; right-click to search again", &Tmlsend::Label9Click},
    {Field<&Tmlsend::chaset>, nullptr, {568, 98, 290, 24}},
    {Field<&Tmlsend::encrypt>, "Encrypt Email", {866, 100, 110, 22}, kEncryptHint},
    {Unnamed<TLabel>, "Subject :-", {8, 132, 90, 18}},
    {Field<&Tmlsend::subj>, nullptr, {100, 128, 868, 24}},
    {Field<&Tmlsend::Label11>, "Email HTML Body :-", {8, 168, 128, 18}, "Click to save the body to a file",
     &Tmlsend::Label11Click},
    {Field<&Tmlsend::BitBtn5>, kSendCaption, {140, 160, 100, 26}, nullptr, &Tmlsend::BitBtn5Click},
    {Field<&Tmlsend::prvwbtn>, "Preview", {246, 160, 70, 26}, nullptr, &Tmlsend::prvwbtnClick},
    {Field<&Tmlsend::svtplbtn>, "Save as Default Template", {322, 160, 170, 26}, nullptr, &Tmlsend::svtplbtnClick},
    {Field<&Tmlsend::svdraft>, "Save Draft", {498, 160, 76, 26}, nullptr, &Tmlsend::svdraftClick},
    {Field<&Tmlsend::lddraft>, "Load Draft", {580, 160, 76, 26}, nullptr, &Tmlsend::lddraftClick},
    {Field<&Tmlsend::ldsent>, "Load Sent", {662, 160, 72, 26}, nullptr, &Tmlsend::ldsentClick},
    {Field<&Tmlsend::srchsent>, "Search Sent", {740, 160, 76, 26}, nullptr, &Tmlsend::srchsentClick},
    {Field<&Tmlsend::srchrcvd>, "Search Rcvd", {822, 160, 76, 26}, nullptr, &Tmlsend::srchrcvdClick},
    {Field<&Tmlsend::stydesig>, "Style Designer", {904, 160, 92, 26}, nullptr, &Tmlsend::stydesigClick},
};

// The foot: the sent log.
const TRow kLogRows[] = {
    {Field<&Tmlsend::Label14>, "Sent Log :-", {8, 4, 200, 18}, "Click to show the whole sent log",
     &Tmlsend::Label14Click},
    {Field<&Tmlsend::sntlog>, nullptr, {8, 24, 960, 66}},
};

// The side: attachments above, inserted images below; a list's hint is the
// details of the file under the mouse.
const TRow kListRows[] = {
    {Field<&Tmlsend::Label10>, nullptr, {6, 4, 290, 18}},
    {Field<&Tmlsend::ListBox1>, nullptr, {6, 24, 288, 130}, ""},
    {Field<&Tmlsend::BitBtn1>, "Add", {6, 158, 90, 24}, nullptr, &Tmlsend::BitBtn1Click},
    {Field<&Tmlsend::BitBtn2>, "Remove", {104, 158, 90, 24}, nullptr, &Tmlsend::BitBtn2Click},
    {Field<&Tmlsend::BitBtn3>, "Clear", {202, 158, 90, 24}, nullptr, &Tmlsend::BitBtn3Click},
    {Field<&Tmlsend::Label12>, nullptr, {6, 190, 290, 18}},
    {Field<&Tmlsend::ListBox2>, nullptr, {6, 210, 288, 130}, ""},
    {Field<&Tmlsend::BitBtn4>, "Add", {6, 344, 90, 24}, nullptr, &Tmlsend::BitBtn4Click},
    {Field<&Tmlsend::BitBtn6>, "Remove", {104, 344, 90, 24}, nullptr, &Tmlsend::BitBtn6Click},
    {Field<&Tmlsend::BitBtn7>, "Clear", {202, 344, 90, 24}, nullptr, &Tmlsend::BitBtn7Click},
};

}  // namespace

// Each row's click is bound here through the tables, so bindEvents only adds the other events.
Tmlsend::Tmlsend(rtl::TComponent* owner) : ui::TForm(owner) {
    // The global is set before anything else so code run while the window is built can already
    // reach this composer.
    mlsend = this;
    MailKey = kMailKey;
    AddressBookKey = kAddressBookKey;
    // The controls must exist before makeSpelling and bindEvents, which reach bdy, Timer3 and the
    // fields created here.
    buildControls();
    makeSpelling();
    bindEvents();
    Thesaurus31 = new spell::TThesaurus3(this);
    Thesaurus31->Name = "Thesaurus31";
    Thesaurus31->WriteFilename("%AppDir%/syntaro-uk.lxt");
    BodyEditor = std::make_unique<TBodyEditor>(*this);
    // sendSide_ is created before send_ because the send run keeps references to it, both as the
    // holder of the fields and as the prompter.
    sendSide_ = std::make_unique<TSendSide>(*this);
    send_ = std::make_unique<TSendRun>(*sendSide_, *sendSide_);
    // Without a mailbox the picker returns -1, which LoadStoredMessage takes as no choice made.
    PickOne = [this](const std::string& Caption, const std::string& Label, const std::vector<std::string>& Names) {
        // Wide enough for the copies' long names.
        return mailbox_ ? mailbox_->PickOne(Caption, Label, Names, 600) : -1;
    };
    // The default route hands every argument unchanged to KwSendMail; BitBtn5Click copies the
    // current SendRoutine into the run on each send, so a replacement set here afterwards still
    // takes effect.
    SendRoutine = [](const TSendArgs& a) {
        return helpers::KwSendMail(a.recipients, a.senders, a.host, a.credentials, a.subject, a.body, a.files,
                                   a.delay);
    };
}

// The old port is detached before it is dropped, so it no longer drives this window. Passing
// nullptr leaves the composer without a mailbox, and the commands that need one then report
// through NotYet.
void Tmlsend::ConnectMailbox(std::unique_ptr<mailbox::TComposerMailbox> Port) {
    if (mailbox_) mailbox_->Attach(nullptr);
    mailbox_ = std::move(Port);
    if (mailbox_) mailbox_->Attach(this);
}

Tmlsend::~Tmlsend() {
    // The spell checker goes before the body does.
    bdy->WriteLexiroSpell(nullptr);
    // The mailbox window stops driving this composer.
    mailbox_.reset();
    // Cleared only when it still points at this window, so a composer created later keeps the
    // global.
    if (mlsend == this) mlsend = nullptr;
}

// ---------------------------------------------------------------- building

void Tmlsend::buildControls() {
    // The three panels are placed first; the body, aligned to the client, then takes the space
    // they leave. The captions are refreshed last so the two list labels show their empty-list
    // text.
    Caption = "Send an HTML Email";
    SetBounds(60, 60, 1000, 720);
    // Sets the smallest width and height the user can drag the window down to.
    Constraints->MinWidth = 760;
    // The images' buttons at the foot of the side panel need this much.
    Constraints->MinHeight = 690;

    BuildControls(*this, panel(ui::alTop, 196), kHeadRows);
    setUpHeadFields();
    StatusBar1 = new ui::TStatusBar(this);
    StatusBar1->SimplePanel = true;
    BuildControls(*this, panel(ui::alBottom, 96), kLogRows);
    setUpSentLog();
    BuildControls(*this, panel(ui::alRight, 300), kListRows);
    setUpLists();
    makeBody();
    makeTimerAndDialogs();
    UpdateAttachCaption();
    UpdateImagesCaption();
}

// For a top or bottom panel, size is the height; otherwise it is the width. So panel(alRight, 300)
// gives a side panel 300 wide.
ui::TPanel* Tmlsend::panel(ui::TAlign align, int size) {
    auto* p = new ui::TPanel(this);
    p->Align = align;
    if (align == ui::alTop || align == ui::alBottom) p->Height = size;
    else p->Width = size;
    return p;
}

void Tmlsend::setUpHeadFields() {
    empass->PasswordChar = '*';
    // Sorted so the address-book lines that emtoDropDown fills in are listed in order in both
    // drop-downs.
    for (ui::TComboBox* c : {emto, emcc}) {
        c->Sorted = true;
        c->DropDownCount = 20;
    }
    // A drop-down list only: the character set is picked from the list, never typed.
    chaset->Style = ui::csDropDownList;
    chaset->DropDownCount = 25;
    subj->MaxLength = 65535;
}

void Tmlsend::setUpSentLog() {
    // The sent log is written only by TSendSide::Logged; no wrap and both scroll bars keep each
    // log line on one row.
    sntlog->ReadOnly = true;
    sntlog->ScrollBars = ui::ssBoth;
    sntlog->WordWrap = false;
}

void Tmlsend::setUpLists() {
    // The captions say what the lists hold and change with them: their width stays.
    Label10->AutoSize = false;
    Label12->AutoSize = false;
}

// The body holds HTML source, so it is plain text in a fixed-width font with no wrapping.
void Tmlsend::makeBody() {
    bdy = new spell::TLexiroRichEdit(this);
    bdy->Align = ui::alClient;
    bdy->PlainText = true;
    bdy->WordWrap = false;
    bdy->ScrollBars = ui::ssBoth;
    bdy->Font->Name = "Courier New";
    bdy->Font->Size = 10;
}

void Tmlsend::makeTimerAndDialogs() {
    // Off until LoadStoredFile switches it on; Timer3Timer then turns it off again, so each load
    // gives one tick 750 later.
    Timer3 = new ui::TTimer(this);
    Timer3->Enabled = false;
    Timer3->Interval = 750;
    OpenDialog1 = new ui::TOpenDialog(this);
    OpenDialog1->Title = "Add Attachment(s)";
    // Multi-select fills Files with every chosen path, and BitBtn1Click adds each of them.
    OpenDialog1->Options = OpenDialog1->Options | ui::ofAllowMultiSelect | ui::ofFileMustExist;
    OpenDialog1->Filter =
        "All Files|*|Image Files|*.jpg;*.jpeg;*.gif;*.png;*.bmp;*.ico;*.tif;*.tiff;*.webp|"
        "Office Documents|*.doc;*.docx;*.xls;*.xlsx;*.ppt;*.pptx;*.odt;*.ods;*.odp;*.pdf;*.rtf;*.txt|"
        "Audio Files|*.mp3;*.wav;*.ogg;*.flac;*.m4a;*.wma|Video Files|*.mp4;*.avi;*.mkv;*.mov;*.wmv;*.webm|"
        "Zip Files|*.zip;*.7z;*.gz;*.tgz;*.bz2;*.xz;*.rar";
    OpenPictureDialog1 = new ui::TOpenPictureDialog(this);
    OpenPictureDialog1->Title = "Insert Image(s)";
    OpenPictureDialog1->Options = OpenPictureDialog1->Options | ui::ofAllowMultiSelect | ui::ofFileMustExist;
    OpenPictureDialog1->Filter =
        "Images|*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.png|JPEG|*.jpg;*.jpeg|Bitmaps|*.bmp|Icons|*.ico|"
        "Metafiles|*.emf;*.wmf|PNG|*.png";
    SaveDialog1 = new ui::TSaveDialog(this);
    SaveDialog1->Title = "Save to HTML File";
    SaveDialog1->Filter = "HTML files|*.htm;*.html";
    SaveDialog1->DefaultExt = "htm";
    // Label11Click saves the body as typed through this dialog, which asks before replacing an
    // existing file.
    SaveDialog1->Options = SaveDialog1->Options | ui::ofOverwritePrompt;
}

void Tmlsend::bindEvents() {
    // The clicks are in the tables above.
    prvwbtn->OnContextPopup = [this](rtl::TObject* s, ui::TPoint, bool& h) { h = true, prvwbtnContextPopup(s); };
    Label9->OnContextPopup = [this](rtl::TObject* s, ui::TPoint, bool& handled) {
        handled = true;
        Label9ContextPopup(s);
    };
    chaset->OnChange = [this](rtl::TObject* s) { chasetChange(s); };
    subj->OnChange = [this](rtl::TObject* s) { subjChange(s); };
    emto->OnDropDown = [this](rtl::TObject* s) { emtoDropDown(s); };
    // Both drop-downs share one handler, and that handler refills both lists.
    emcc->OnDropDown = [this](rtl::TObject* s) { emtoDropDown(s); };
    OnShow = [this](rtl::TObject* s) { FormShow(s); };
    OnCloseQuery = [this](rtl::TObject* s, bool& canClose) { FormCloseQuery(s, canClose); };
    Timer3->OnTimer = [this](rtl::TObject* s) { Timer3Timer(s); };
    // Entering the body selects the template's placeholder, where present, so typing replaces it.
    bdy->OnEnter = [this](rtl::TObject*) { SelectPlaceholder(); };

    // The two lists: open a row, its file's details as hint, Delete removes.
    auto listEvents = [this](ui::TListBox* list, void (Tmlsend::*remove)(rtl::TObject*)) {
        // Double-click and Enter both open the selected row's file with the shell; with no row
        // selected nothing happens.
        auto open = [list] {
            const int i = list->ItemIndex;
            if (i >= 0) helpers::shellopen(list->Items[i]);
        };
        list->OnDblClick = [open](rtl::TObject*) { open(); };
        // Setting key to 0 swallows the key, so the list does not act on Delete or Enter itself.
        list->OnKeyDown = [this, list, open, remove](rtl::TObject*, ui::WORD& key, ui::TShiftState) {
            if (key == ui::VK_DELETE) {
                (this->*remove)(list);
                key = 0;
            } else if (key == ui::VK_RETURN) {
                open();
                key = 0;
            }
        };
        list->OnMouseMove = [list](rtl::TObject*, ui::TShiftState, int x, int y) {
            const int i = list->ItemAtPos(ui::TPoint{x, y}, true);
            const std::string hint = i < 0 ? std::string() : helpers::filedetails(list->Items[i]);
            // The hint is assigned only when it differs, so moving within one row leaves the hint
            // that is showing alone.
            if (hint != list->Hint()) list->Hint = hint;
        };
    };
    listEvents(ListBox1, &Tmlsend::BitBtn2Click);
    listEvents(ListBox2, &Tmlsend::BitBtn6Click);
}

// ---------------------------------------------------------------- helpers

std::vector<std::string> Tmlsend::rows(ui::TListBox* list) const {
    // Copies the list's rows, in order, into a vector.
    std::vector<std::string> r;
    for (int i = 0; i < list->Items->Count; ++i) r.push_back(list->Items[i]);
    return r;
}

// Loading stays raised until the scope ends, so handlers that check it, such as subjChange, stay
// quiet. The selection attributes take the base font first so the new text does not inherit
// formatting from the old caret position.
void Tmlsend::setBody(const std::string& text) {
    rtl::TFlagScope quiet(Loading);
    bdy->Clear();
    bdy->SelAttributes->Assign(*bdy->Font);
    bdy->Text = text;
    // Resets the body's edit history to begin at the new text.
    helpers::histreset(bdy);
}

// Replaces a range of the body in place, the caret kept where it was.
void Tmlsend::replaceBody(size_t start, size_t length, const std::string& text) {
    // The caret moves with the text only when it stood after start. Example: caret 50, replacing 5
    // characters at 10 with 8 gives shift +3 and caret 53; a caret at 10 or before stays put. The
    // selection length is kept as it was.
    const int caret = bdy->SelStart, selected = bdy->SelLength;
    bdy->Select(static_cast<int64_t>(start), static_cast<int64_t>(length));
    bdy->SelText = text;
    const int64_t shift = static_cast<int64_t>(text.size()) - static_cast<int64_t>(length);
    const int64_t at = static_cast<size_t>(caret) > start ? caret + shift : caret;
    // A caret inside a range that shrank could fall below zero; it is clamped to the start of the
    // body.
    bdy->Select(at < 0 ? 0 : at, selected);
}

void Tmlsend::stydesigClick(rtl::TObject*) {
    // The designer window may not exist; the user is then told and nothing else happens.
    Tcssdsgnr* designer = cssdsgnr;
    if (!designer) return NotYet("The style designer");
    // The designer's Others list is cleared, then bordtypeChange runs with the button as sender,
    // before the window is shown.
    designer->Others.clear();
    designer->bordtypeChange(stydesig);
    if (bdy->CanFocus()) bdy->SetFocus();
    designer->Show();
    designer->BringToFront();
}

void Tmlsend::NotYet(const std::string& What) {
    // Shown both in the status bar and in a box, so the message stays visible after the box is
    // closed.
    const std::string text = What + " is not available yet.";
    StatusBar1->SimpleText = text;
    ui::MessageDlg(text, ui::mtInformation, ui::mbOK);
}

// Moves the caret to the control the send run complained about; None, or a control that cannot
// take focus, leaves focus where it is.
void Tmlsend::focusField(TFieldProblem::TField field) {
    ui::TWinControl* c = nullptr;
    switch (field) {
        case TFieldProblem::Host: c = emhost; break;
        case TFieldProblem::From: c = emfrom; break;
        case TFieldProblem::Subject: c = subj; break;
        case TFieldProblem::Body: c = bdy; break;
        case TFieldProblem::To: c = emto; break;
        case TFieldProblem::Cc: c = emcc; break;
        case TFieldProblem::Bcc: c = embcc; break;
        case TFieldProblem::ReplyTo: c = emreplyto; break;
        case TFieldProblem::None: break;
    }
    if (c && c->CanFocus()) c->SetFocus();
}

void Tmlsend::SelectPlaceholder() {
    // Silent: a body without the placeholder is no error.
    const int tag = bdy->Tag;
    // The body's Tag is set to 999 while edfind runs, and the scope guard puts the old value back
    // on every exit, including an exception.
    bdy->Tag = 999;
    rtl::TScopeExit back([&] { bdy->Tag = tag; });
    helpers::edfind(bdy, 0, std::string(mailbox::kPlaceholder), false, false);
}

// Reads every field into one record; the send run, draft saves and Changed() all compare or send
// this same shape.
TMessageFields Tmlsend::Fields() const {
    TMessageFields f;
    f.From = emfrom->Text();
    f.Host = emhost->Text();
    f.UserId = emuserid->Text();
    f.Password = empass->Text();
    f.ReplyTo = emreplyto->Text();
    f.ReceiptFrom = rdrcptfrom->Checked();
    f.ReceiptReplyTo = rdrcptreplyto->Checked();
    // A list pasted with line breaks is a list: each break separates.
    f.To = mail::AddressLinesJoined(emto->Text());
    f.Cc = mail::AddressLinesJoined(emcc->Text());
    f.Bcc = mail::AddressLinesJoined(embcc->Text());
    f.Charset = CharsetChosen();
    f.Encrypt = encrypt->Checked();
    // While a search shows its progress in the subject field, the real subject is kept in
    // subjectAside_, and that one is reported.
    f.Subject = subjectAside_ ? *subjectAside_ : std::string(subj->Text());
    f.Body = bdy->Text();
    f.Attachments = rows(ListBox1);
    // AttachmentNames stays parallel to Attachments: one entry per row, an empty string where no
    // name was recorded. Example: rows a and b, with only b named "x", give {"", "x"}.
    for (const std::string& a : f.Attachments) {
        const auto named = sentNames_.find(a);
        f.AttachmentNames.push_back(named == sentNames_.end() ? std::string() : named->second);
    }
    f.Images = rows(ListBox2);
    for (const std::string& i : f.Images) {
        const auto named = pictureNames_.find(i);
        f.ImageNames.push_back(named == pictureNames_.end() ? std::string() : named->second);
    }
    return f;
}

// ---------------------------------------------------------------- sending

// The send run's holder and prompter: the window's fields and controls,
// and boxes over the window.
class Tmlsend::TSendSide : public TSendHolder, public TSendPrompter {
public:
    // Forwards every callback to the window; it holds only a reference, so it must not outlive the
    // window, which owns it.
    explicit TSendSide(Tmlsend& w) : w_(w) {}

    TMessageFields Fields() const override { return w_.Fields(); }
    void ReplaceBody(size_t Start, size_t Length, const std::string& Text) override {
        w_.replaceBody(Start, Length, Text);
        // Image tags may stand in the replaced text: coloured afresh.
        w_.UpdateImagesCaption();
    }
    void ChooseCharset(const std::string& Name) override { w_.SelectCharset(Name); }
    // Disables the send button while a run is going, so it cannot be pressed again.
    void Busy(bool Running) override {
        w_.BitBtn5->Enabled = !Running;
        w_.BitBtn5->Caption = Running ? "Please Wait" : kSendCaption;
    }
    void Logged(const std::string& Line) override { w_.sntlog->Lines->Add(Line); }
    void Status(const std::string& Result) override { w_.StatusBar1->SimpleText = Result; }
    // Refills the drop-downs so addresses learnt during the send are offered at once.
    void AddressesLearnt() override { w_.emtoDropDown(w_.emto); }
    // Storing the sent fields in kept_ makes Changed() false, so closing afterwards offers no
    // draft.
    void Keep(const TMessageFields& F) override { w_.kept_ = F; }
    // A main window that was closed meanwhile may go.
    void Ended() override {
        if (w_.mailbox_) w_.mailbox_->SendEnded();
    }

    void FieldProblem(const TFieldProblem& Problem) override {
        ui::MessageDlg(Problem.message, ui::mtWarning, ui::mbOK);
        w_.focusField(Problem.field);
    }
    void Refused(const std::string& Text) override { ui::MessageDlg(Text, ui::mtWarning, ui::mbOK); }
    // The answer steers the send run: true lets it go ahead.
    bool Ask(const std::string& Question) override { return helpers::askyesno(Question); }
    void FileProblem(const std::string& Text) override { helpers::errreport(Text); }
    // The window is shown and raised first so the result is seen even when the composer was hidden
    // during the send.
    void Outcome(const std::string& Text, bool Sent) override {
        w_.Show();
        w_.BringToFront();
        // The box stands over the window that is active when it opens, and
        // brings that one to the front: while another of the program's
        // windows is, the window manager is given a moment to make it this one.
        if (!Sent && ui::Screen->ActiveForm() && ui::Screen->ActiveForm() != &w_)
            win::PumpUntil([this] { return w_.Active(); }, 1000);
        ui::MessageDlg(Text, ui::mtWarning, ui::mbOK);
    }

private:
    Tmlsend& w_;
};

void Tmlsend::BitBtn5Click(rtl::TObject*) {
    // Only one run at a time; a second click is answered in the status bar and ignored.
    if (Sending()) {
        StatusBar1->SimpleText = "A send is running - wait for its result before sending again";
        return;
    }
    // The current settings are copied into the run on every send, so changes made since the last
    // send are used.
    send_->SendRoutine = SendRoutine;
    send_->MailKey = MailKey;
    send_->AddressBookKey = AddressBookKey;
    send_->QuoteStyle = BlockStyle;
    // A run that ends asking for an attachment opens the add-attachment dialog, as if Add had been
    // clicked.
    if (send_->Run().End == TSendEnd::AddAttachment) BitBtn1Click(BitBtn1);
}

void Tmlsend::prvwbtnClick(rtl::TObject*) {
    if (!brwsvwr) return NotYet("The message viewer");
    preview(true);
}

// Returns false without a viewer, when the user keeps the viewer's unsaved edits, or when
// ShowPreview fails; Activate chooses whether the viewer takes the focus.
bool Tmlsend::preview(bool Activate) {
    // A changed page in the viewer may be saved into the body first: the
    // body is read once the question is answered.
    return brwsvwr && brwsvwr->AskToSaveEdits() &&
           brwsvwr->ShowPreview(bdy->Text(), rows(ListBox2), subj->Text(), Activate);
}

void Tmlsend::prvwbtnContextPopup(rtl::TObject*) {
    // The desktop's browser gets the same page, as a copy without scripts or
    // remote references.
    const std::string path = helpers::homedir + "kwemailprvw.htm";
    // A failed save stops here; the browser copy is made from the file just written, and nothing
    // opens when that copy comes back empty.
    if (!helpers::savetext(path, PreviewPageText(bdy->Text(), rows(ListBox2)))) return;
    const std::string copy = mailbox::WriteBrowserCopy(path);
    if (!copy.empty()) helpers::shellopen(copy, true);
}

void Tmlsend::Label14Click(rtl::TObject*) {
    // Without a mailbox that has a text window, the user is told where the log file is instead.
    if (!mailbox_ || !mailbox_->Has(mailbox::TComposerMailbox::TextWindow))
        return NotYet("The sent log window (" + SentLogPath() + ")");
    mailbox_->ShowFile("Pelliwox Sent Log", SentLogPath());
}

void Tmlsend::FormShow(rtl::TObject*) {
    // The character-set list is filled only on the first showing; every showing rewrites the
    // body's declared set to the one chosen.
    if (!shownOnce_) {
        shownOnce_ = true;
        fillCharsets();
    }
    // Wrapped in unchanged() so that rewriting the declaration in an untouched message does not
    // count as an edit.
    unchanged([this] { chasetChange(chaset); });
}

void Tmlsend::FormCloseQuery(rtl::TObject*, bool& CanClose) {
    // Closing is never refused; OfferDraft's result is not used, so a failed draft save still lets
    // the window close.
    CanClose = true;
    // A message on its way is not asked about: should the send fail, the
    // window comes back with it, still unsaved.
    if (Sending()) return;
    // Asks to save a draft only when the fields differ from the last saved or sent copy.
    OfferDraft();
}

bool Tmlsend::KeptWhileSending() {
    // Returns true, with a note in the status bar, when a send is running; every loader calls it
    // first and stops on true so the message being sent is not replaced.
    if (!Sending()) return false;
    StatusBar1->SimpleText = kKeptWhileSending;
    return true;
}

// Compares the current fields with kept_, the copy recorded by the last keep(), draft save, load
// or send.
bool Tmlsend::Changed() const { return !SameCopy(Fields(), kept_); }

// Returns false only when the user chose to save and the save failed; kept_ is then left alone, so
// the question comes again. Declining counts as letting the changes go.
bool Tmlsend::OfferDraft() {
    if (!Changed()) return true;
    if (helpers::askyesno("The email has been changed since it was last saved or sent.\r\n\r\nSave it as a Draft")) {
        const TMessageFields f = Fields();
        const std::string path = SaveMessageCopy("draft", f);
        if (path.empty()) return false;  // the failure was reported; the message stays changed
        StatusBar1->SimpleText = "Saved as " + path;
    }
    // Saved, or let go: no question again for the same text.
    keep();
    return true;
}

// Records a new baseline after Work only when the message was unchanged before it, so Work's own
// edits are not reported as the user's; a message already changed stays changed.
void Tmlsend::unchanged(const std::function<void()>& Work) {
    const bool was = !Changed();
    Work();
    if (was) keep();
}

// ---------------------------------------------------------------- copies

std::string Tmlsend::SaveMessageCopy(const std::string& Folder) { return SaveMessageCopy(Folder, Fields()); }

// An empty path means the save failed; the reason is reported here, so callers only check for
// empty.
std::string Tmlsend::SaveMessageCopy(const std::string& Folder, const TMessageFields& F) {
    std::string why;
    const std::string path = composer::SaveMessageCopy(Folder, F, why);
    if (path.empty()) helpers::errreport(why);
    return path;
}

void Tmlsend::svdraftClick(rtl::TObject*) {
    // kept_ is set to exactly the fields written, so Changed() is false right after a successful
    // save.
    const TMessageFields f = Fields();
    const std::string path = SaveMessageCopy("draft", f);
    if (path.empty()) return;
    kept_ = f;
    helpers::errreport("Saved as " + path);
}

void Tmlsend::lddraftClick(rtl::TObject*) { LoadStoredMessage("draft", ""); }

void Tmlsend::ldsentClick(rtl::TObject*) { LoadStoredMessage("sent", ""); }

void Tmlsend::srchsentClick(rtl::TObject*) { searchStored("sent", "Search Sent Items for", lastSentSearch_); }

void Tmlsend::srchrcvdClick(rtl::TObject*) { searchStored("rcvd", "Search Received Items for", lastRcvdSearch_); }

// Last is a reference to the member holding that folder's last search, so the next search is
// pre-filled; it is updated only when the dialog is accepted.
void Tmlsend::searchStored(const std::string& Folder, const std::string& Prompt, std::string& Last) {
    if (!mailbox_ || !mailbox_->Has(mailbox::TComposerMailbox::FindDialog)) return NotYet("The find dialog");
    std::string text = Last;
    if (!mailbox_->AskFind("Pelliwox", Prompt, false, text)) return;
    Last = text;
    LoadStoredMessage(Folder, text);
}

void Tmlsend::LoadStoredMessage(const std::string& Folder, const std::string& Search) {
    // Nothing is loaded while a send runs; the focus goes to the body before the pick.
    if (KeptWhileSending()) return;
    const std::string user = emuserid->Text();
    const std::string folder = CopyFolder(Folder, user);
    if (bdy->CanFocus()) bdy->SetFocus();
    ensureFolder(folder);
    // Without a user every mailbox's copies are offered: each was filed
    // under the user of its time.
    std::vector<std::string> names = CopyFiles(folder, user.empty());
    // An empty folder ends the load without a message.
    if (names.empty()) return;
    // The suffix adds the search text to the picker's label and, for received pages, to the
    // viewer's caption.
    const std::string suffix = Search.empty() ? "" : " Containing \"" + Search + "\"";
    if (!Search.empty()) {
        const std::string subject = subj->Text();
        {
            // Loading stops subjChange from rewriting the body's title with the progress text. The
            // guard below is declared later, so it runs first: the subject is put back while
            // Loading is still raised, and that restore does not reach the title either.
            rtl::TFlagScope quiet(Loading);
            // The progress stands in the subject field; the message's subject
            // is still the one written (a send, a draft or a close meanwhile
            // takes that one).
            subjectAside_ = subject;
            rtl::TScopeExit back([&] {
                subj->Text = subject;
                subjectAside_.reset();
            });
            // ProcessMessages keeps the window answering between files, which is why a send or
            // close during the search must see subjectAside_.
            names = SearchCopies(folder, names, Search, [this](size_t read, size_t total, size_t found) {
                subj->Text = "Searched " + helpers::numsep(static_cast<int64_t>(read)) + " of " +
                             helpers::numsep(static_cast<int64_t>(total)) + " - Found " +
                             helpers::numsep(static_cast<int64_t>(found));
                win::ProcessMessages();
            });
        }
        if (names.empty()) {
            helpers::errreport("None Found" + suffix);
            return;
        }
    }
    if (!PickOne) return NotYet("Choosing a stored email (the check-list dialog's pick)");
    showViewerBeside();
    // One pick, one load: the list closes over the message it brought.
    const int i = PickOne("Pelliwox - Choose a " + Folder + " email to load :-",
                          "Emails in " + folder + suffix + " (Right-Click to Search Filenames) :-", names);
    // Any index outside the list, including -1 for a cancel, loads nothing.
    if (i < 0 || i >= static_cast<int>(names.size())) return;
    const std::string path = folder + names[static_cast<size_t>(i)];
    // A failed load stops here, so the viewer is not touched.
    if (!LoadStoredFile(Folder, path)) return;
    if (!Search.empty()) {
        // Same silent find as SelectPlaceholder: the search text is selected in the body, with the
        // Tag put back on any exit.
        const int tag = bdy->Tag;
        bdy->Tag = 999;
        rtl::TScopeExit back([&] { bdy->Tag = tag; });
        helpers::edfind(bdy, 0, Search, false, false);
    }
    // The viewer shows what was loaded as it would go, and finds the search
    // text once the user turns to it. A received page is named there; the
    // viewer's saves write only the preview page, never the page named.
    if (!brwsvwr || !brwsvwr->Visible() || !preview(false)) return;
    if (IsReceivedFolder(Folder)) {
        brwsvwr->Caption = "Pelliwox Received Message" + suffix;
        brwsvwr->fnm->Text = path;
    }
    brwsvwr->FindText = Search;
}

// Shows the viewer, waits for it to become active, then returns the focus to this window and its
// body; each wait is cut off after 1000.
void Tmlsend::showViewerBeside() {
    if (!brwsvwr) return;
    // Showing gives the viewer the keys; they come back to the body, and
    // this window stays in front, where the user works. Each turn is waited
    // for, so the viewer has heard that it lost the keys before it is given
    // a text to find on its next turn.
    if (!brwsvwr->Visible()) {
        brwsvwr->Show();
        win::PumpUntil([] { return brwsvwr->Active(); }, 1000);
    }
    // Skipped when the composer is hidden or already active, so no wait is spent needlessly.
    if (Visible() && !Active()) {
        BringToFront();
        win::PumpUntil([this] { return Active(); }, 1000);
    }
    if (bdy->CanFocus()) bdy->SetFocus();
}

bool Tmlsend::LoadStoredFile(const std::string& Folder, const std::string& Path) {
    // Returns true when the fields were replaced. A received page is loaded as the body; any other
    // folder's file must read as a stored copy.
    if (KeptWhileSending()) return false;
    const std::string text = helpers::loadtext(Path);
    if (IsReceivedFolder(Folder)) {
        // A draft is offered before the fields are overwritten, and Loading keeps subjChange quiet
        // while they are refilled.
        OfferDraft();
        rtl::TFlagScope quiet(Loading);
        emto->Text = "";
        emcc->Text = "";
        embcc->Text = "";
        emreplyto->Text = "";
        subj->Text = ReceivedSubject(text);
        ClearLists();
        const std::string declared = DeclaredCharset(text);
        // An undeclared or unlisted set leaves the current choice as it is.
        if (!declared.empty()) SelectCharset(declared);
        setBody(text);
        // Beside the viewer, the page comes as a quote in the template.
        if (const std::optional<mailbox::TQuoted> quoted =
                mailbox_ ? mailbox_->QuoteBesideViewer(text, Path) : std::nullopt) {
            const mailbox::TQuoted& q = *quoted;
            for (size_t k = 0; k < q.Attachments.size(); ++k) {
                ListBox1->Items->Add(q.Attachments[k]);
                if (k < q.AttachmentNames.size() && !q.AttachmentNames[k].empty())
                    sentNames_[q.Attachments[k]] = q.AttachmentNames[k];
            }
            for (size_t k = 0; k < q.Images.size(); ++k) {
                ListBox2->Items->Add(q.Images[k]);
                if (k < q.ImageNames.size() && !q.ImageNames[k].empty()) pictureNames_[q.Images[k]] = q.ImageNames[k];
            }
            setBody(q.Html);
        }
    } else {
        const TStoredCopy copy = ReadCopy(Path, text);
        // An unreadable copy is reported and nothing is touched: the draft offer comes only after
        // the copy has been read successfully.
        if (!copy.ok) {
            helpers::errreport(Path + " is no stored email: " + copy.Problem);
            return false;
        }
        OfferDraft();
        ClearLists();
        rtl::TFlagScope quiet(Loading);
        subj->Text = copy.Subject;
        // An empty stored To keeps the addressee already in the field.
        if (!copy.To.empty()) emto->Text = copy.To;
        // Cc and Bcc are taken as stored, also when empty: recipients left
        // over from the message before would otherwise receive this one.
        emcc->Text = copy.Cc;
        embcc->Text = copy.Bcc;
        for (const std::string& a : copy.Attachments) ListBox1->Items->Add(a);
        for (const std::string& i : copy.Images) ListBox2->Items->Add(i);
        setBody(copy.Body);
    }
    // The loaded message becomes the baseline, and the timer's single tick later refreshes the
    // captions and brings the picker forward.
    keep();
    Timer3->Enabled = true;
    return true;
}

// ---------------------------------------------------------------- template

void Tmlsend::svtplbtnClick(rtl::TObject*) {
    // The template is stored per mailbox: homedir, then the mailbox name made from the user field,
    // then "/".
    const std::string folder = helpers::homedir + MailboxName(emuserid->Text()) + "/";
    const std::string path = folder + "kwemailtemplate.htm";
    // An existing template is replaced only after a yes; the message appears only when the save
    // succeeded.
    if (helpers::pathexists(path) && !helpers::askyesno("Overwrite template " + path)) return;
    if (bdy->CanFocus()) bdy->SetFocus();
    ensureFolder(folder);
    if (helpers::savetext(path, TemplateText(bdy->Text())))
        helpers::errreport("Template Saved (Filename " + path + ")");
}

void Tmlsend::Label11Click(rtl::TObject*) {
    const std::string body = bdy->Text();
    // An empty body is not saved, and no dialog is shown for it.
    if (body.empty()) return;
    if (SaveDialog1->Execute()) helpers::savetext(SaveDialog1->FileName, body);
}

// ---------------------------------------------------------------- address book

bool Tmlsend::AddToAddressBook(const std::string& Text) {
    // Returns false when the addresses could not be learnt, after reporting the error; the
    // drop-downs are refilled only when something was added.
    bool added = false;
    std::string error;
    const bool ok = LearnAddresses(Text, AddressBookKey, added, error);
    if (!ok) helpers::errreport(error);
    if (added) emtoDropDown(emto);
    return ok;
}

void Tmlsend::emtoDropDown(rtl::TObject*) {
    // A book that cannot be read shows its error in the status bar, and the lists are filled from
    // whatever plain text came back.
    const TBookRead book = ReadAddressBook(AddressBookKey);
    if (!book.ok) StatusBar1->SimpleText = book.error;
    const std::vector<std::string> lines = AddressBookLines(book.plain);
    for (ui::TComboBox* box : {emto, emcc}) {
        // The typed text is saved and written back after the refill; ItemIndex becomes -1 when the
        // text is not one of the lines.
        const std::string text = box->Text();
        box->Items->BeginUpdate();
        box->Items->Clear();
        for (const std::string& l : lines) box->Items->Add(l);
        box->Items->EndUpdate();
        box->ItemIndex = box->Items->IndexOf(text);
        box->Text = text;
    }
}

void Tmlsend::adbkClick(rtl::TObject*) {
    if (emto->CanFocus()) emto->SetFocus();
    if (!mailbox_ || !mailbox_->Has(mailbox::TComposerMailbox::TextWindow))
        return NotYet("The address-book editor (" + AddressBookPath() + ")");
    // One showing at a time: whatever the text window shows ends first.
    mailbox_->CloseText();
    // A book that cannot be read is not offered for editing: saving the
    // empty editor would put nothing in its place.
    const TBookRead read = ReadAddressBook(AddressBookKey);
    if (!read.ok) {
        helpers::errreport(read.error + ". It was left as it is.");
        return;
    }
    const std::optional<std::string> edited = mailbox_->EditText(
        "Pelliwox - Address Book Editor", helpers::filedetails(AddressBookPath()), AddressBookEditorText(read.plain));
    if (!edited) return;
    std::string error;
    // The original plain text goes with the edit so SaveEditedAddressBook has both versions; a
    // failed save is reported and the lists stay as they were.
    if (!SaveEditedAddressBook(*edited, read.plain, AddressBookKey, &error)) {
        helpers::errreport(error);
        return;
    }
    emtoDropDown(emto);
}

// ---------------------------------------------------------------- files

void Tmlsend::BitBtn1Click(rtl::TObject*) {
    if (bdy->CanFocus()) bdy->SetFocus();
    if (!OpenDialog1->Execute()) return;
    // Every chosen file is appended, so a file chosen twice appears twice.
    for (const std::string& f : *OpenDialog1->Files) ListBox1->Items->Add(f);
    UpdateAttachCaption();
}

void Tmlsend::BitBtn2Click(rtl::TObject*) {
    if (bdy->CanFocus()) bdy->SetFocus();
    // With no row selected nothing is removed; Delete in the list comes here too.
    const int i = ListBox1->ItemIndex;
    if (i < 0) return;
    ListBox1->Items->Delete(i);
    UpdateAttachCaption();
}

void Tmlsend::BitBtn3Click(rtl::TObject*) {
    if (bdy->CanFocus()) bdy->SetFocus();
    ListBox1->Items->Clear();
    // The recorded attachment names go with the rows, so a later load does not reuse stale names.
    sentNames_.clear();
    UpdateAttachCaption();
}

void Tmlsend::BitBtn4Click(rtl::TObject*) {
    if (bdy->CanFocus()) bdy->SetFocus();
    if (!OpenPictureDialog1->Execute()) return;
    // Tags are numbered by list position from 1. Example: with 2 images listed and 3 added, k is 2
    // and tags 3, 4 and 5 are inserted at the caret.
    const int k = ListBox2->Items->Count;
    for (const std::string& f : *OpenPictureDialog1->Files) ListBox2->Items->Add(f);
    UpdateImagesCaption();
    std::string tags;
    for (int i = k + 1; i <= ListBox2->Items->Count; ++i) tags += ImageTag(i);
    helpers::edinsert(bdy, tags);
}

void Tmlsend::BitBtn6Click(rtl::TObject*) {
    if (bdy->CanFocus()) bdy->SetFocus();
    const int i = ListBox2->ItemIndex;
    if (i < 0) return;
    const std::string body = bdy->Text();
    // The selected row's tag number is its index plus 1, with the count before removal passed
    // along; the body is rewritten only when the text actually changed, then the row goes.
    const std::string changed = RemoveImageTag(body, i + 1, ListBox2->Items->Count);
    if (changed != body) helpers::edsettext(bdy, changed);
    ListBox2->Items->Delete(i);
    UpdateImagesCaption();
}

void Tmlsend::BitBtn7Click(rtl::TObject*) {
    if (bdy->CanFocus()) bdy->SetFocus();
    const std::string body = bdy->Text();
    // Removes every image tag numbered up to the current count, then empties the list and its
    // recorded names.
    const std::string changed = RemoveAllImageTags(body, ListBox2->Items->Count);
    if (changed != body) helpers::edsettext(bdy, changed);
    ListBox2->Items->Clear();
    pictureNames_.clear();
    UpdateImagesCaption();
}

// The caption is built from the list's rows, so it follows each add and remove.
void Tmlsend::UpdateAttachCaption() { Label10->Caption = ListCaption("Attachments", rows(ListBox1)); }

void Tmlsend::UpdateImagesCaption() {
    Label12->Caption = ListCaption("Inserted Images", rows(ListBox2));
    // Image tags may have been renumbered: the next tick colours afresh.
    helpers::hlinvalidate();
}

// One tick only: the timer switches itself off before refreshing the captions and bringing the
// mailbox's picker to the front.
void Tmlsend::Timer3Timer(rtl::TObject*) {
    Timer3->Enabled = false;
    UpdateAttachCaption();
    UpdateImagesCaption();
    if (mailbox_) mailbox_->PickerToFront();
}

// ---------------------------------------------------------------- character sets

void Tmlsend::fillCharsets() {
    // BeginUpdate and EndUpdate bracket the refill so the list is redrawn once.
    chaset->Items->BeginUpdate();
    chaset->Items->Clear();
    for (const TCharsetEntry& e : CharsetEntries()) chaset->Items->Add(CharsetEntryText(e));
    chaset->Items->EndUpdate();
    // combofit is given the host field as well as the list; the default selection is the last
    // entry, replaced by UTF-8 when the list has it.
    helpers::combofit(chaset, emhost);
    chaset->ItemIndex = chaset->Items->Count - 1;
    SelectCharset("utf-8");
}

void Tmlsend::SelectCharset(const std::string& Name) {
    // Filled on demand when called before the first showing; a name the list lacks leaves the
    // selection unchanged.
    if (chaset->Items->Count == 0) fillCharsets();
    const int i = FindCharset(Name);
    if (i >= 0 && i < chaset->Items->Count) chaset->ItemIndex = i;
}

std::string Tmlsend::CharsetChosen() const { return CharsetName(chaset->Text()); }

// Keeps the body's declared character set in step with the list. Nothing changes when the body has
// no declaration, the chosen name is empty, or the body already says the same.
void Tmlsend::chasetChange(rtl::TObject*) {
    const std::string body = bdy->Text();
    size_t start = 0, length = 0;
    if (!CharsetValueRange(body, start, length)) return;
    const std::string name = CharsetChosen();
    if (name.empty() || body.compare(start, length, name) == 0) return;
    replaceBody(start, length, name);
}

// Searches CharsetSearch from the index given; when it is not found the selection stays and the
// user is told, otherwise the choice is written into the body.
void Tmlsend::searchCharsets(int start) {
    const int i = SearchCharsets(CharsetSearch, start);
    if (i < 0) {
        helpers::errreport("Text " + CharsetSearch + " not found in character set list");
        return;
    }
    chaset->ItemIndex = i;
    chasetChange(chaset);
}

void Tmlsend::Label9Click(rtl::TObject*) {
    if (!mailbox_ || !mailbox_->Has(mailbox::TComposerMailbox::FindDialog)) return NotYet("The find dialog");
    std::string text = CharsetSearch;
    if (!mailbox_->AskFind(Caption(), "Enter Text to Search Character Set List for", false, text)) return;
    CharsetSearch = text;
    // A click searches from the current entry, which may itself match again; ItemIndex may be -1
    // when nothing is chosen.
    searchCharsets(chaset->ItemIndex);
}

void Tmlsend::Label9ContextPopup(rtl::TObject* Sender) {
    // Without a search text yet, a right-click asks for one as a click would.
    if (CharsetSearch.empty()) return Label9Click(Sender);
    const int count = chaset->Items->Count;
    // Starts after the current entry and wraps: with 10 entries and entry 9 chosen, the search
    // starts at 0.
    searchCharsets(count == 0 ? 0 : (chaset->ItemIndex + 1) % count);
}

// ---------------------------------------------------------------- subject

void Tmlsend::subjChange(rtl::TObject*) {
    // Only the user's typing reaches the body: while Loading is raised, the subject is being
    // filled by code.
    if (Loading) return;
    const std::string body = bdy->Text();
    size_t start = 0, length = 0;
    if (!FindTitle(body, start, length)) return;
    const std::string title = TitleFor(subj->Text());
    // The body's title is replaced only when it differs from the one built from the subject; a
    // body without a title is left alone.
    if (body.compare(start, length, title) != 0) replaceBody(start, length, title);
    UpdateImagesCaption();
}

// ---------------------------------------------------------------- for the mailbox window

void Tmlsend::NewMessage(const std::string& To, const std::string& Cc, const std::string& Bcc,
                         const std::string& Subject, const std::string& Body) {
    // Offers a draft of the old message, fills the fields quietly, then makes the new message the
    // baseline.
    if (KeptWhileSending()) return;
    OfferDraft();
    rtl::TFlagScope quiet(Loading);
    emto->Text = To;
    emreplyto->Text = "";
    emcc->Text = Cc;
    embcc->Text = Bcc;
    subj->Text = Subject;
    // The set chosen for the last message is not this one's: the page's
    // own declaration where the list has it, else UTF-8.
    SelectCharset("utf-8");
    const std::string declared = DeclaredCharset(Body);
    if (!declared.empty()) SelectCharset(declared);
    setBody(Body);
    keep();
}

void Tmlsend::ReplyMessage(const TReplyFields& Fields) {
    if (KeptWhileSending()) return;
    OfferDraft();
    // Bcc is not touched here; the lists are rebuilt from the reply with their names kept
    // parallel, and an empty name records nothing.
    rtl::TFlagScope quiet(Loading);
    emto->Text = Fields.To;
    emreplyto->Text = "";
    emcc->Text = Fields.Cc;
    subj->Text = Fields.Subject;
    // The quoted page is UTF-8 whatever the message was sent in.
    SelectCharset("utf-8");
    ListBox1->Items->Clear();
    sentNames_.clear();
    for (size_t k = 0; k < Fields.Attachments.size(); ++k) {
        ListBox1->Items->Add(Fields.Attachments[k]);
        if (k < Fields.AttachmentNames.size() && !Fields.AttachmentNames[k].empty())
            sentNames_[Fields.Attachments[k]] = Fields.AttachmentNames[k];
    }
    ListBox2->Items->Clear();
    pictureNames_.clear();
    for (size_t k = 0; k < Fields.Images.size(); ++k) {
        ListBox2->Items->Add(Fields.Images[k]);
        if (k < Fields.ImageNames.size() && !Fields.ImageNames[k].empty())
            pictureNames_[Fields.Images[k]] = Fields.ImageNames[k];
    }
    UpdateAttachCaption();
    UpdateImagesCaption();
    // The body is set after the captions are refreshed, and keep() then makes the reply the
    // baseline.
    setBody(Fields.Body);
    keep();
}

// Goes through the Clear buttons' handlers, so the recorded names and the body's image tags are
// removed too; unchanged() keeps an untouched message untouched.
void Tmlsend::ClearLists() {
    if (KeptWhileSending()) return;
    unchanged([this] {
        BitBtn3Click(BitBtn3);
        BitBtn7Click(BitBtn7);
    });
}

void Tmlsend::ShowComposer() {
    Show();
    BringToFront();
    // The caret goes where the user starts: the addressee when there is
    // none yet, else the body's placeholder.
    ui::TWinControl* start = rtl::Trim(emto->Text()).empty() ? static_cast<ui::TWinControl*>(emto) : bdy;
    // Setting ActiveControl as well means the choice holds even when the control cannot take focus
    // yet.
    ActiveControl = start;
    if (start->CanFocus()) start->SetFocus();
    SelectPlaceholder();
}

void Tmlsend::HideComposer() { Hide(); }

void Tmlsend::SetAccount(const std::string& Host, const std::string& From, const std::string& User,
                         const std::string& Password) {
    // Fills the account fields as given; none of the change handlers here watches these fields.
    emhost->Text = Host;
    emfrom->Text = From;
    emuserid->Text = User;
    empass->Text = Password;
}

}  // namespace composer
