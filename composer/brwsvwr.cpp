// The message viewer and HTML editor.
#include "composer/brwsvwr.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>

#include "mailbox/msgrender.h"
#include "mailbox/replyquote.h"
#include "mailbox/svgcopy.h"

#include "composer/charsets.h"
#include "composer/mlsend.h"

#include "helpers/kwutil.h"
#include "platform/browser/pagesetup.h"
#include "platform/browser/webbrowser.h"
#include "platform/rtl/fileio.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/printers.h"
#include "platform/win/pump.h"

#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace composer {

namespace {
// The local file a page address names, or "".
std::string localFileOf(const std::string& Url) {
    if (rtl::StartsText("file://", Url)) {
        const QUrl u(QString::fromStdString(Url));
        if (u.isLocalFile()) return u.toLocalFile().toStdString();
    }
    return Url.rfind('/', 0) == 0 ? Url : std::string();
}

// The page's body as the engine writes it (its inner HTML).
const char* const kBodyInner = "document.body?document.body.innerHTML:''";
}  // namespace

Tbrwsvwr* brwsvwr = nullptr;
int Tbrwsvwr::ElementCounter = 0;

const TViewerCommand kViewerCommands[] = {
    {"BACKCOLOR", 51}, {"BASELINEFONT1", 2141}, {"BASELINEFONT2", 2142}, {"BASELINEFONT3", 2143},
    {"BASELINEFONT4", 2144}, {"BASELINEFONT5", 2145}, {"BLOCKDIRLTR", 2352}, {"BLOCKDIRRTL", 2353},
    {"BLOCKFMT", 2234}, {"BOLD", 52}, {"BOOKMARK", 2123}, {"BREAKATNEXT", 2311}, {"BROWSEMODE", 2126},
    {"BUTTON", 2167}, {"CHECKBOX", 2163}, {"CLEARSELECTION", 2007}, {"CONTEXTMENU", 2280}, {"COPY", 15},
    {"COPYBACKGROUND", 2265}, {"CREATESHORTCUT", 2266}, {"CUT", 16}, {"DELETE", 17}, {"DELETEWORD", 92},
    {"DIRLTR", 2350}, {"DIRRTL", 2351}, {"DROPDOWNBOX", 2165}, {"EDITMODE", 2127},
    {"ENABLE_INTERACTION", 2302}, {"EXECPRINT", 93}, {"FIND", 67}, {"FONT", 90}, {"FONTNAME", 18},
    {"FONTSIZE", 19}, {"FORECOLOR", 55}, {"GETBLOCKFMTS", 2233}, {"GOBACKWARD", 2282}, {"GOFORWARD", 2283},
    {"HELP_ABOUT", 2221}, {"HELP_README", 2222}, {"HORIZONTALLINE", 2150}, {"HTMLEDITMODE", 2316},
    {"HYPERLINK", 2124}, {"IFRAME", 2158}, {"IMAGE", 2168}, {"INDENT", 2186}, {"INSERTOBJECT", 25},
    {"INSERTSPAN", 2357}, {"INSFIELDSET", 2119}, {"INSINPUTBUTTON", 2115}, {"INSINPUTHIDDEN", 2312},
    {"INSINPUTIMAGE", 2114}, {"INSINPUTPASSWORD", 2313}, {"INSINPUTRESET", 2116}, {"INSINPUTSUBMIT", 2117},
    {"INSINPUTUPLOAD", 2118}, {"ITALIC", 56}, {"JUSTIFYCENTER", 57}, {"JUSTIFYFULL", 50},
    {"JUSTIFYGENERAL", 58}, {"JUSTIFYLEFT", 59}, {"JUSTIFYNONE", 94}, {"JUSTIFYRIGHT", 60},
    {"LAUNCHDEBUGGER", 2310}, {"LINEBREAKBOTH", 2154}, {"LINEBREAKLEFT", 2152}, {"LINEBREAKNORMAL", 2151},
    {"LINEBREAKRIGHT", 2153}, {"LISTBOX", 2166}, {"MARQUEE", 2182}, {"NEW", 2001}, {"NONBREAK", 2155},
    {"OPEN", 2000}, {"ORDERLIST", 2184}, {"OUTDENT", 2187}, {"OVERWRITE", 2314}, {"PAGESETUP", 2004},
    {"PARAGRAPH", 2180}, {"PASTE", 26}, {"PERSISTSTREAMSYNC", 2341}, {"PRINT", 27}, {"PRINTPREVIEW", 2003},
    {"PROPERTIES", 28}, {"RADIOBUTTON", 2164}, {"REDO", 29}, {"REFRESH", 2300}, {"REGISTRYREFRESH", 2317},
    {"REMOVEFORMAT", 2230}, {"REPLACE", 2121}, {"RUNURLSCRIPT", 2343}, {"SAVE", 70}, {"SAVEAS", 71},
    {"SAVEBACKGROUND", 2263}, {"SAVEPICTURE", 2270}, {"SELECTALL", 31}, {"SETDIRTY", 2342},
    {"SETWALLPAPER", 2264}, {"SIZETOCONTROLWIDTH", 37}, {"STOP", 2138}, {"STRIKETHROUGH", 91},
    {"SUBSCRIPT", 2247}, {"SUPERSCRIPT", 2248}, {"TEXTAREA", 2162}, {"TEXTBOX", 2161}, {"UNBOOKMARK", 2128},
    {"UNDERLINE", 63}, {"UNDO", 43}, {"UNLINK", 2125}, {"UNORDERLIST", 2185}, {"VERTSPACEDECREASE", 47},
    {"VIEWSOURCE", 2139}, {"ZOOMPERCENT", 50},
};
const int kViewerCommandCount = static_cast<int>(std::size(kViewerCommands));

int ViewerCommandRow(int Id) {
    for (int i = 0; i < kViewerCommandCount; ++i)
        if (kViewerCommands[i].id == Id) return i;
    return -1;
}

bool ViewerCommandOffered(const TViewerCommand& Command) {
    // Nothing on this engine stands for these: no script debugger, plug-in
    // objects, registry, desktop wallpaper or shortcuts, help file, overwrite
    // mode, the control's own context menu, or the host's persistence and
    // dirty-flag hooks; the engine sizes and spaces the page itself.
    static constexpr int kHidden[] = {25,   37,   47,   2222, 2264, 2265, 2266, 2280,
                                      2302, 2310, 2314, 2317, 2341, 2342, 2343};
    return std::find(std::begin(kHidden), std::end(kHidden), Command.id) == std::end(kHidden);
}

int ViewerCommandId(const TViewerCommand& Command) {
    // The zoom entry shares its number with full justification.
    return std::string(Command.name) == "ZOOMPERCENT" ? browser::kCmdZoomPercent : Command.id;
}

TViewerParam BuildViewerParam(const std::string& Parm, int& Counter) {
    TViewerParam p;
    const std::string low = rtl::LowerCase(Parm);
    if (low == "true" || low == "false") {
        p.isBool = true;
        p.flag = low == "true";
    } else if (!Parm.empty() && Parm[0] == '#') {
        p.text = Parm;
    } else {
        p.text = "ctl" + rtl::IntToStr(++Counter) + " " + Parm;
    }
    return p;
}

std::string StripPlaceholderTags(const std::string& Html) {
    std::string t = Html;
    for (const char* tag : {"<enter here=\"\" message=\"\">", "<enter message=\"\" here=\"\">", "</enter>",
                            "<!DOCTYPE html PUBLIC \"\" \"\">"})
        t = rtl::StringReplace(t, tag, "", rtl::rfReplaceAll | rtl::rfIgnoreCase);
    return t;
}

namespace {
// The preview's address of the n-th inserted image: its file's URL with the
// image's own name as fragment, so that a picture inserted twice is still
// two pictures the page tells apart.
std::string previewImageUrl(const std::string& Path, size_t n) {
    return mailbox::FileUrl(Path) + "#IMAGE" + std::to_string(n);
}
}  // namespace

std::string SavedPageToBody(const std::string& Page, const std::vector<std::string>& Images) {
    std::string t = rtl::StringReplace(Page, "{~", "<", rtl::rfReplaceAll);
    t = rtl::StringReplace(t, "~}", ">", rtl::rfReplaceAll);
    // The engine writes an attribute as it was set; the quotes keep one
    // file's URL from matching the start of another's. The preview's own
    // addresses first, then a page's plain file URLs.
    const auto cid = [](size_t n) { return "\"cid:IMAGE" + std::to_string(n) + "\""; };
    for (size_t i = 0; i < Images.size(); ++i)
        t = rtl::StringReplace(t, "\"" + previewImageUrl(Images[i], i + 1) + "\"", cid(i + 1), rtl::rfReplaceAll);
    for (size_t i = 0; i < Images.size(); ++i)
        t = rtl::StringReplace(t, "\"" + mailbox::FileUrl(Images[i]) + "\"", cid(i + 1), rtl::rfReplaceAll);
    return t;
}

namespace {
// Text split at each line break (CR LF, LF or CR), the breaks left out.
std::vector<std::string> splitLines(const std::string& Text) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '\r' || Text[i] == '\n') {
            if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += Text[i];
        }
    }
    return lines;
}

std::string joinLines(const std::vector<std::string>& Lines, size_t From, size_t To, const std::string& Eol) {
    std::string t;
    for (size_t i = From; i < To; ++i) t += (i > From ? Eol : std::string()) + Lines[i];
    return t;
}

// Every line break of Text in the form Eol.
std::string withBreaks(const std::string& Text, const std::string& Eol) {
    return joinLines(splitLines(Text), 0, splitLines(Text).size(), Eol);
}

// The page without its body's content (the last place it stands: the
// title may hold the same text).
std::string outsideBody(const TPreviewPage& Page) {
    const size_t at = Page.page.rfind(Page.body);
    return at == std::string::npos ? Page.page : Page.page.substr(0, at) + Page.page.substr(at + Page.body.size());
}
}  // namespace

namespace {
// Which lines of Edited stand for which of Shown: Edited's index for
// each of Shown's lines that was kept (-1 for one the edit touched or
// removed), by their longest common run of lines. Only the lines between
// the common first and last ones are compared; a middle too large to
// compare is taken as edited whole.
std::vector<long> keptLines(const std::vector<std::string>& Shown, const std::vector<std::string>& Edited) {
    std::vector<long> at(Shown.size(), -1);
    size_t head = 0, tail = 0;
    while (head < Shown.size() && head < Edited.size() && Shown[head] == Edited[head]) {
        at[head] = static_cast<long>(head);
        ++head;
    }
    while (tail + head < Shown.size() && tail + head < Edited.size() &&
           Shown[Shown.size() - 1 - tail] == Edited[Edited.size() - 1 - tail]) {
        at[Shown.size() - 1 - tail] = static_cast<long>(Edited.size() - 1 - tail);
        ++tail;
    }
    const size_t m = Shown.size() - head - tail, n = Edited.size() - head - tail;
    constexpr size_t kMaxCells = size_t{1} << 22;
    if (m == 0 || n == 0 || (m + 1) * (n + 1) > kMaxCells) return at;
    // The lengths of the common runs of the two ends, then one walk.
    std::vector<uint32_t> len((m + 1) * (n + 1), 0);
    const auto cell = [&](size_t i, size_t j) -> uint32_t& { return len[i * (n + 1) + j]; };
    for (size_t i = m; i-- > 0;)
        for (size_t j = n; j-- > 0;)
            cell(i, j) = Shown[head + i] == Edited[head + j] ? cell(i + 1, j + 1) + 1
                                                             : std::max(cell(i + 1, j), cell(i, j + 1));
    for (size_t i = 0, j = 0; i < m && j < n;) {
        if (Shown[head + i] == Edited[head + j]) {
            at[head + i] = static_cast<long>(head + j);
            ++i;
            ++j;
        } else if (cell(i + 1, j) >= cell(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return at;
}
}  // namespace

std::string PreviewBodyBack(const std::string& Given, const TPreviewPage& ShownPage, const TPreviewPage& EditedPage,
                            const std::vector<std::string>& Images) {
    const std::string &Shown = ShownPage.body, &Edited = EditedPage.body;
    if (Edited == Shown && EditedPage.page == ShownPage.page) return Given;
    const std::string eol = Given.find("\r\n") != std::string::npos || Given.find_first_of("\r\n") == std::string::npos
                                ? "\r\n"
                                : Given.substr(Given.find_first_of("\r\n"), 1);
    const auto back = [&](const std::string& Page) {
        return withBreaks(SavedPageToBody(StripPlaceholderTags(Page), Images), eol);
    };
    // A body that is text was shown as its page: edited, it is that page now.
    if (!mailbox::IsPage(Given)) return back(EditedPage.page);
    // Given's own body element, if it has one: the lines between its tags.
    const std::string low = rtl::LowerCase(Given);
    size_t from = 0, to = Given.size();
    const size_t open = low.find("<body");
    if (open != std::string::npos) {
        const size_t end = low.find('>', open);
        const size_t close = low.rfind("</body");
        if (end == std::string::npos || close == std::string::npos || close < end) return back(EditedPage.page);
        from = end + 1;
        to = close;
    }
    const std::vector<std::string> given = splitLines(Given.substr(from, to - from)), shown = splitLines(Shown),
                                   edited = splitLines(Edited);
    if (outsideBody(EditedPage) != outsideBody(ShownPage) || given.size() != shown.size())
        return back(EditedPage.page);
    // Each line the edit left as it was is the body's own line, with its
    // own spelling and pictures; each run of lines it made or changed
    // comes from the page.
    const std::vector<long> kept = keptLines(shown, edited);
    std::vector<std::string> lines;
    long next = 0;  // the first of Edited's lines not yet placed
    const auto placeEditedUpTo = [&](long stop) {
        if (stop <= next) return;
        const std::vector<std::string> run(edited.begin() + next, edited.begin() + stop);
        lines.push_back(back(joinLines(run, 0, run.size(), "\n")));
        next = stop;
    };
    for (size_t i = 0; i < shown.size(); ++i) {
        if (kept[i] < 0) continue;
        placeEditedUpTo(kept[i]);
        lines.push_back(given[i]);
        next = kept[i] + 1;
    }
    placeEditedUpTo(static_cast<long>(edited.size()));
    return Given.substr(0, from) + joinLines(lines, 0, lines.size(), eol) + Given.substr(to);
}

std::string PreviewPageText(const std::string& Body, const std::vector<std::string>& Images) {
    // Shown as it goes out: a body that is text as the page of its text.
    std::string t = mailbox::IsPage(Body) ? Body : mailbox::TextAsPage(Body);
    // The closing quote keeps IMAGE1 from matching IMAGE10. Paths become
    // file URLs as the renderer writes them (absolute, percent-encoded).
    for (size_t i = 0; i < Images.size(); ++i)
        t = rtl::StringReplace(t, "SRC=\"cid:IMAGE" + std::to_string(i + 1) + "\"",
                               "SRC=\"" + previewImageUrl(Images[i], i + 1) + "\"",
                               rtl::rfReplaceAll | rtl::rfIgnoreCase);
    return t;
}

namespace {

// The viewer's browser as the mailbox window sees it: the engine starts on
// the first request. Asked hears of every page asked for through it.
class TLazyBrowser : public browser::TBrowser {
public:
    TLazyBrowser(Tbrwsvwr& v, std::function<void()> Asked) : v_(v), asked_(std::move(Asked)) {}
    void Navigate(const std::string& Url) override {
        asked_();
        v_.Web().Navigate(Url);
    }
    void Stop() override { v_.Web().Stop(); }
    bool Busy() const override { return v_.Web().Busy(); }
    void SetFocus() override { v_.Web().SetFocus(); }

private:
    Tbrwsvwr& v_;
    std::function<void()> asked_;
};

// The command bar's editing buttons: caption, command, right-click command.
struct TEditButton {
    const char* caption;
    int id;
    int rightId;
};
constexpr TEditButton kEditButtons[] = {
    {"Find", 67, 0},      {"Cut", 16, 17},       {"Copy", 15, 0},      {"Paste", -9, 0},
    {"Font", 90, 0},      {"Indent", 2186, 0},   {"Outdent", 2187, 0}, {"Bullets", 2185, 0},
    {"Numbers", 2184, 0}, {"Redo", 29, 0},       {"Undo", 43, 0},      {"All", 31, 0},
    {"Left", 59, 0},      {"Right", 60, 0},      {"Centre", 57, 0},    {"Justify", 50, 0},
    {"B", 52, 0},         {"I", 56, 0},          {"U", 63, 0},         {"Rule", 2150, 0},
    {"Sub", 2247, 0},     {"Sup", 2248, 0},      {"Link", 2124, 2125},
};

// The more-options menu: group (a submenu; none: top level), caption,
// command (0: none), and the parameter set first (none: the user's).
struct TMenuCommand {
    const char* group;
    const char* caption;
    int id;
    const char* parm;
};
// Not an engine command: the sender address pasted.
constexpr int kSenderAddress = -10;
constexpr TMenuCommand kMenuCommands[] = {
    {"Insert", "Sender Email Address", kSenderAddress, nullptr},
    {"Insert", "Image", 2168, nullptr},
    {"Insert", "IFRAME", 2158, nullptr},
    {"Insert", "SPAN", 2357, nullptr},
    {"Insert", "Paragraph", 2180, nullptr},
    {"Controls", "BUTTON", 2167, nullptr},
    {"Controls", "CHECKBOX", 2163, nullptr},
    {"Controls", "RADIOBUTTON", 2164, nullptr},
    {"Controls", "FIELDSET", 2119, nullptr},
    {"Controls", "LISTBOX", 2166, nullptr},
    {"Controls", "TEXTAREA", 2162, nullptr},
    {"Controls", "TEXTBOX", 2161, nullptr},
    {"Controls", "Input Button", 2115, nullptr},
    {"Controls", "Input Hidden", 2312, nullptr},
    {"Controls", "Input Image", 2114, nullptr},
    {"Controls", "Input Password", 2313, nullptr},
    {"Controls", "Input Reset", 2116, nullptr},
    {"Controls", "Input Submit", 2117, nullptr},
    {"Controls", "Input Upload", 2118, nullptr},
    {nullptr, "MARQUEE", 2182, nullptr},
    {nullptr, "Toggle Strike Through", 91, nullptr},
    {nullptr, "Left to Right", 2350, nullptr},
    {nullptr, "Right to Left", 2351, nullptr},
    {nullptr, "Page Setup", 2004, nullptr},
    {nullptr, "View Source", 2139, nullptr},
    {nullptr, "About the Browser Engine", 2221, nullptr},
};

bool looksLikeLink(const std::string& t) {
    for (const char* p : {"http://", "https://", "ftp://", "www.", "news://", "file://"})
        if (t.rfind(p, 0) == 0) return true;
    return false;
}

// A button of the viewer's bars: the member that keeps it, caption, width,
// top, hint (none: no hint), and what a click and a right click do (none:
// nothing; a right click handled never opens a menu).
using TViewerAction = void (*)(Tbrwsvwr&);
struct TBarButton {
    ui::TButton* Tbrwsvwr::* field;
    const char* caption;
    int width, top;
    const char* hint;
    TViewerAction click, rightClick;
};
using TReply = mailbox::TMailboxPort::TReply;
const TBarButton kNavButtons[] = {
    {&Tbrwsvwr::BitBtn1, "Close", 52, 4, nullptr, [](Tbrwsvwr& v) { v.Close(); }, nullptr},
    {&Tbrwsvwr::bck, "<", 30, 4, nullptr, [](Tbrwsvwr& v) { v.bckClick(false); },
     [](Tbrwsvwr& v) { v.bckClick(true); }},
    {&Tbrwsvwr::nxt, ">", 30, 4, nullptr, [](Tbrwsvwr& v) { v.nxtClick(false); },
     [](Tbrwsvwr& v) { v.nxtClick(true); }},
    {&Tbrwsvwr::del, "Delete", 56, 4, nullptr, [](Tbrwsvwr& v) { v.delClick(false); },
     [](Tbrwsvwr& v) { v.delClick(true); }},
    // Right click: on paper.
    {&Tbrwsvwr::prt, "Print", 48, 4, nullptr, [](Tbrwsvwr& v) { v.prtClick(); }, [](Tbrwsvwr& v) { v.PrintPage(); }},
    {&Tbrwsvwr::fnd, "Find", 44, 4, nullptr, [](Tbrwsvwr& v) { v.ExecCommand(67); }, nullptr},
    // Right click: the top / the bottom of the page.
    {&Tbrwsvwr::hb, "Back", 44, 4, nullptr, [](Tbrwsvwr& v) { v.HistoryStep(false); },
     [](Tbrwsvwr& v) { v.ScrollPageTo(false); }},
    {&Tbrwsvwr::hn, "Fwd", 40, 4, nullptr, [](Tbrwsvwr& v) { v.HistoryStep(true); },
     [](Tbrwsvwr& v) { v.ScrollPageTo(true); }},
    {&Tbrwsvwr::rply, "Reply", 48, 4, nullptr, [](Tbrwsvwr& v) { v.ReplyClick(TReply::Reply); },
     [](Tbrwsvwr& v) { v.ReplyClick(TReply::ReplyAll); }},
    {&Tbrwsvwr::BitBtn13, "Forward", 60, 4, nullptr, [](Tbrwsvwr& v) { v.ReplyClick(TReply::Forward); }, nullptr},
    {&Tbrwsvwr::saybtn, "Say", 36, 4, nullptr, [](Tbrwsvwr& v) { v.saybtnClick(); },
     [](Tbrwsvwr& v) { v.saybtnContextPopup(); }},
};
// The command bar's buttons before its editing buttons, and after them.
const TBarButton kCommandButtons[] = {
    {&Tbrwsvwr::pfm, "Perform", 60, 4, nullptr, [](Tbrwsvwr& v) { v.pfmClick(); }, nullptr},
    {&Tbrwsvwr::svbtn, "Save to Composer", 120, 4, nullptr, [](Tbrwsvwr& v) { v.svbtnClick(); }, nullptr},
    {&Tbrwsvwr::Send, "Send", 48, 4, nullptr, [](Tbrwsvwr& v) { v.SendClick(); }, nullptr},
    {&Tbrwsvwr::emoti, "Emoji", 48, 4, "Toggle Emoji Window", [](Tbrwsvwr& v) { v.emotiClick(); }, nullptr},
    {&Tbrwsvwr::psyn, "Mode", 48, 4, nullptr, [](Tbrwsvwr& v) { v.psynClick(); },
     [](Tbrwsvwr& v) { v.ExecCommand(v.EditMode ? 2126 : 2127); }},
};
const TBarButton kPageButtons[] = {
    {&Tbrwsvwr::BGColBtn, "Background", 84, 34, "Background Colour of the Selection",
     [](Tbrwsvwr& v) { v.BGColBtnClick(); }, nullptr},
    {&Tbrwsvwr::PrintBtn, "Print", 48, 34, "Print\r\nRight-Click for the Print Preview",
     [](Tbrwsvwr& v) { v.PrintPage(); }, [](Tbrwsvwr& v) { v.prtClick(); }},
};

// A bar's button at X on Parent; X moves past it.
ui::TButton* placeButton(ui::TWinControl* parent, const char* caption, int width, int top, int& x) {
    auto* b = new ui::TButton(parent);
    b->Caption = caption;
    b->SetBounds(x, top, width, 26);
    x += width + 3;
    return b;
}

// Button's controls as the table gives them, kept in the viewer's member.
ui::TButton* makeBarButton(Tbrwsvwr& v, ui::TWinControl* parent, const TBarButton& d, int& x) {
    ui::TButton* b = placeButton(parent, d.caption, d.width, d.top, x);
    v.*d.field = b;
    if (d.hint) {
        b->Hint = d.hint;
        b->ShowHint = true;
    }
    if (const TViewerAction click = d.click) b->OnClick = [&v, click](rtl::TObject*) { click(v); };
    if (const TViewerAction right = d.rightClick)
        b->OnContextPopup = [&v, right](rtl::TObject*, ui::TPoint, bool& h) { h = true, right(v); };
    return b;
}

}  // namespace

Tbrwsvwr::Tbrwsvwr(rtl::TComponent* owner) : ui::TForm(owner) {
    brwsvwr = this;
    Caption = "Pelliwox Message Viewer";
    SetBounds(0, 0, 900, 640);
    lazy_ = std::make_unique<TLazyBrowser>(*this, [this] { preview_.LoadAsked(); });
    curbrw = lazy_.get();

    StatusBar1 = new ui::TStatusBar(this);
    StatusBar1->Align = ui::alBottom;
    StatusBar1->Panels->Add();

    makeNavBar();
    makeCommandBar();
    Panel3->OnResize = [this](rtl::TObject*) { LayoutBars(); };
    LayoutBars();

    BrowserPanel = new ui::TPanel(this);
    BrowserPanel->Align = ui::alClient;
    BrowserPanel->BevelOuter = ui::bvNone;
    // The engine's view turns the window's surface into one it can draw on;
    // made after the window is on the screen, it makes the window system
    // recreate the window (a new window, a flash). So it starts as the window
    // is first shown, before it is mapped.
    //
    // On the first showing the emoji page loads, hidden, so that its window
    // opens at once.
    OnShow = [this](rtl::TObject*) {
        // The page has the keys as the window opens (the file-name line
        // comes first in the tab order).
        Web().SetFocus();
        emoji();
        if (!shownOnce_) {
            shownOnce_ = true;
            LoadEmojiPage();
        }
    };
    // A pick not yet pasted is dropped with the window; it stays on the clipboard.
    OnHide = [this](rtl::TObject*) { Timer1->Enabled = false; };
    auto timer = [this](int interval, void (Tbrwsvwr::*tick)()) {
        auto* t = new ui::TTimer(this);
        t->Enabled = false;
        t->Interval = interval;
        t->OnTimer = [this, tick](rtl::TObject*) { (this->*tick)(); };
        return t;
    };
    Timer1 = timer(400, &Tbrwsvwr::Timer1Timer);
    SayTimer = timer(100, &Tbrwsvwr::SayTimerTimer);
    OnCloseQuery = [this](rtl::TObject*, bool& CanClose) { CanClose = AskToSaveEdits(); };
    OnDeactivate = [this](rtl::TObject*) { FindText.clear(); };
    OnActivate = [this](rtl::TObject*) {
        if (!FindText.empty()) ExecCommand(67);
    };
}

void Tbrwsvwr::makeNavBar() {
    Panel2 = new ui::TPanel(this);
    Panel2->Align = ui::alBottom;
    Panel2->Height = 34;
    int x = 4;
    for (const TBarButton& b : kNavButtons) navControls_.push_back(makeBarButton(*this, Panel2, b, x));
    fnm = new ui::TEdit(Panel2);
    fnm->ReadOnly = true;
    fnm->SetBounds(x, 6, 240, 22);
    fnm->Tag = -1;
    navControls_.push_back(fnm);
    Panel2->OnResize = [this](rtl::TObject*) { LayoutBars(); };
    fnm->OnClick = [this](rtl::TObject*) { fnmClick(); };
}

void Tbrwsvwr::ConnectMailbox(std::unique_ptr<mailbox::TMailboxPort> Port) {
    if (mailbox_) mailbox_->ViewerClosing(this);
    mailbox_ = std::move(Port);
    if (mailbox_)
        mailbox_->AttachViewer({this, curbrw, [this] { ReadingFace(); }, [this] { return AskToSaveEdits(); },
                                [this] { return PageChanged(); }});
}

void Tbrwsvwr::ReplyClick(mailbox::TMailboxPort::TReply Mode) {
    if (mailbox_ && AskToSaveEdits()) mailbox_->Reply(Mode);
}

void Tbrwsvwr::ScrollPageTo(bool End) {
    if (web_ && web_->HasDocument())
        web_->RunScript(End ? "window.scrollTo(0, document.documentElement.scrollHeight)" : "window.scrollTo(0, 0)");
}

namespace {
// Places Controls in rows from Left and Top, each row as wide as Room
// allows (Stretch, a text line, takes what is left of its row, at least
// 120 pixels); gives the height the rows need.
int flowControls(const std::vector<ui::TControl*>& controls, int left, int top, int room, ui::TControl* stretch) {
    int x = left;
    for (ui::TControl* c : controls) {
        const int width = c == stretch ? std::max(120, std::min(240, room - x)) : int(c->Width);
        if (x > left && x + width > room) x = left, top += 30;
        c->SetBounds(x, c == stretch ? top + 2 : top, width, c->Height);
        x += width + 3;
    }
    return top + 30;
}
}  // namespace

void Tbrwsvwr::LayoutBars() {
    const int nav = flowControls(navControls_, 4, 4, Panel2->ClientWidth - 4, fnm);
    if (Panel2->Height != nav) Panel2->Height = nav;
    // Beside the command list while the parameter line fits there, else
    // under it.
    const int room = Panel3->ClientWidth - 4;
    const int beside = cmdlis->Left + cmdlis->Width + 4;
    const bool under = beside + int(parm->Width) > room;
    const int cmd = std::max(96, flowControls(cmdControls_, under ? 4 : beside, under ? 96 : 4, room, nullptr));
    if (Panel3->Height != cmd) Panel3->Height = cmd;
}

void Tbrwsvwr::makeCommandBar() {
    Panel3 = new ui::TPanel(this);
    Panel3->Align = ui::alTop;
    Panel3->Height = 96;
    Panel3->Visible = false;
    cmdlis = new ui::TListBox(Panel3);
    cmdlis->SetBounds(4, 4, 170, 88);
    idms = new ui::TListBox(Panel3);
    idms->Visible = false;
    for (const TViewerCommand& c : kViewerCommands) {
        if (!ViewerCommandOffered(c)) continue;
        cmdlis->Items->Add(c.name);
        idms->Items->Add(rtl::IntToStr(ViewerCommandId(c)));
    }
    parm = new ui::TComboBox(Panel3);
    parm->SetBounds(178, 4, 220, 24);
    parm->Hint = "Parameter: true/false, #RRGGBB, or for new elements name=value pairs (blanks in double quotes)";
    parm->ShowHint = true;
    cmdControls_ = {parm};
    int x = 402;
    for (const TBarButton& b : kCommandButtons) cmdControls_.push_back(makeBarButton(*this, Panel3, b, x));
    makePopupMenu();  // the Mode button's menu
    for (const TEditButton& e : kEditButtons) {
        ui::TButton* b = placeButton(Panel3, e.caption, e.caption[1] ? 54 : 26, 34, x);
        cmdControls_.push_back(b);
        const int id = e.id, right = e.rightId;
        b->OnClick = [this, id](rtl::TObject*) { ExecCommand(id); };
        if (right)
            b->OnContextPopup = [this, right](rtl::TObject*, ui::TPoint, bool& h) {
                h = true;
                ExecCommand(right);
            };
    }
    for (const TBarButton& b : kPageButtons) cmdControls_.push_back(makeBarButton(*this, Panel3, b, x));
}

void Tbrwsvwr::psynClick() {
    if (parm->CanFocus()) parm->SetFocus();
    const ui::TPoint at = psyn->ClientToScreen({0, 0});
    PopupMenu1->Popup(at.X, at.Y - (psyn->Height + 17 * PopupMenu1->Items->Count() + 40));
}

void Tbrwsvwr::makePopupMenu() {
    PopupMenu1 = new ui::TPopupMenu(this);
    std::string lastGroup;
    ui::TMenuItem* group = nullptr;
    for (const TMenuCommand& m : kMenuCommands) {
        if (m.group && lastGroup != m.group) {
            group = new ui::TMenuItem(PopupMenu1);
            group->Caption = m.group;
            PopupMenu1->Items->Add(group);
            lastGroup = m.group;
        }
        auto* item = new ui::TMenuItem(PopupMenu1);
        item->Caption = m.caption;
        const int id = m.id;
        const char* p = m.parm;
        if (id == kSenderAddress)
            item->OnClick = [this](rtl::TObject*) { InsertSenderAddress(); };
        else if (id)
            item->OnClick = [this, id, p](rtl::TObject*) {
                if (p) parm->Text = p;
                ExecCommand(id);
            };
        if (m.group) group->Add(item);
        else PopupMenu1->Items->Add(item);
    }
}

Tbrwsvwr::~Tbrwsvwr() {
    if (mailbox_) mailbox_->ViewerClosing(this);
    mailbox_.reset();
    if (brwsvwr == this) brwsvwr = nullptr;
}

bool Tbrwsvwr::OpenOutside(const std::string& url) {
    // A page the mail brought goes to the desktop's browser as the copy
    // without scripts or remote content that the program makes of its own
    // pages, never as it came.
    const QUrl link(QString::fromStdString(url));
    if (link.isLocalFile()) {
        const std::string path = link.toLocalFile().toStdString();
        const std::string ext = rtl::LowerCase(rtl::ExtractFileExt(path));
        if (mailbox::IsPageFile(path)) {
            const std::string copy = mailbox::WriteBrowserCopy(path);
            return !copy.empty() && helpers::shellopen(copy, true);
        }
        // An SVG picture may hold scripts and links too: the same way.
        if (ext == ".svg") {
            std::string why;
            const std::string copy = mailbox::WriteSvgCopy(path, why);
            if (copy.empty()) helpers::errreport(why);
            return !copy.empty() && helpers::shellopen(copy, true);
        }
    }
    return helpers::shellopen(url);
}

browser::TWebBrowser& Tbrwsvwr::Web() {
    if (web_) return *web_;
    web_ = std::make_unique<browser::TWebBrowser>(BrowserPanel->ClientWidget());
    web_->OpenExternal = [](const std::string& url) { return OpenOutside(url); };
    web_->OnStatusTextChange = [this](const std::string& t) { curbrwStatusTextChange(t); };
    web_->OnNewWindow = [this](const std::string& u, bool& c) { curbrwNewWindow2(u, c); };
    web_->OnDocumentComplete = [this](const std::string& u) { curbrwDocumentComplete(u); };
    web_->OnHistoryButton = [this](bool Forward) {
        try {
            HistoryStep(Forward);
        } catch (const browser::EBrowserError& e) {
            StatusBar1->Panels[0]->Text = e.what();
        }
    };
    return *web_;
}

void Tbrwsvwr::StartEngineWhenIdle() {
    auto* wait = new ui::TTimer(this);
    wait->Interval = 250;
    auto seen = std::make_shared<bool>(false);
    wait->OnTimer = [this, wait, seen](rtl::TObject*) {
        const ui::TForm* main = ui::Application->MainForm();
        if (main && !main->Visible()) return;
        // One tick more once it shows: it has been drawn by then.
        if (!std::exchange(*seen, true)) return;
        wait->Enabled = false;
        Web().Prepare();
    };
}

void Tbrwsvwr::HistoryStep(bool Forward) {
    // With no page that way the step does nothing, as it did under the
    // engine: nothing is asked, and the page stays the one tracked.
    if (!(Forward ? Web().CanGoForward() : Web().CanGoBack())) return;
    if (!AskToSaveEdits()) return;
    preview_.LoadAsked();
    if (Forward) Web().GoForward();
    else Web().GoBack();
}

int Tbrwsvwr::ExecCommand(int Id) {
    if (Visible() && Panel3->Visible() && parm->CanFocus()) parm->SetFocus();
    win::ProcessMessages();
    // A new page and an opened one need no page before them.
    const bool needsPage = Id != 2001 && Id != 2000;
    if (needsPage && (!web_ || !web_->HasDocument())) return 0;
    Web();
    const std::string parmText = parm->Text;
    const TViewerParam p = BuildViewerParam(parmText, ElementCounter);
    browser::TCommandParam cp;
    cp.Kind = p.isBool ? browser::TCommandParam::Bool : browser::TCommandParam::Text;
    cp.Flag = p.flag;
    // Only a new element takes the numbered id; the others take the text.
    cp.Value = browser::TWebBrowser::InsertsElement(Id) ? p.text : parmText;
    if (Id == 67) {
        // Find takes the words themselves.
        cp.Kind = browser::TCommandParam::Text;
        cp.Value = FindText.empty() ? parmText : FindText;
        FindText.clear();
    }
    // A command that needs a value and got none asks for it.
    if (cp.Kind == browser::TCommandParam::Text && cp.Value.empty() && !AskCommandValue(Id, cp.Value)) {
        parm->Text = "";
        return browser::kCmdOk;
    }
    int row = -1;
    for (int i = 0; i < idms->Items->Count; ++i)
        if (rtl::StrToIntDef(std::string(idms->Items->Strings[i]), 0) == Id) {
            row = i;
            break;
        }
    const int known = ViewerCommandRow(Id);
    const std::string name = row >= 0 ? std::string(cmdlis->Items->Strings[row])
                             : known >= 0 ? std::string(kViewerCommands[known].name)
                                          : rtl::IntToStr(Id);
    StatusBar1->Panels[0]->Text = "";
    int result;
    try {
        switch (Id) {
            // Printing, page set-up and the commands that ask the user are
            // the viewer's own; the viewer's paste is the page's paste.
            case 27:
            case 93: PrintPage(), result = browser::kCmdOk; break;
            case 2003: prtClick(), result = browser::kCmdOk; break;
            case 2004: PageSetup(), result = browser::kCmdOk; break;
            case 90: result = FontCommand(); break;
            case 2139: result = ViewSource(); break;
            case 2000: result = OpenPage(); break;
            case 70: result = SavePage(false); break;
            case 71: result = SavePage(true); break;
            case 2121: result = ReplaceCommand(); break;
            case 28: result = ShowProperties(); break;
            case 2221: result = AboutEngine(); break;
            case 2233: result = ListBlockFormats(); break;
            case 2270: result = SavePicture(false); break;
            case 2263: result = SavePicture(true); break;
            case 2001:
                if (!AskToSaveEdits()) {
                    result = browser::kCmdOk;
                    break;
                }
                preview_.Forget();
                preview_.LoadAsked();
                // A new page is for writing.
                EditOnLoad = true;
                result = web_->ExecCommand(2001, cp);
                break;
            // Back, forward and reload put another page (or the file again)
            // in place of this one.
            case 2282:
            case 2283:
                HistoryStep(Id == 2283);
                result = browser::kCmdOk;
                break;
            case 2300:
                if (!AskToSaveEdits()) {
                    result = browser::kCmdOk;
                    break;
                }
                preview_.LoadAsked();
                result = web_->ExecCommand(Id, cp);
                break;
            default: result = web_->ExecCommand(Id == -9 ? 26 : Id, cp);
        }
        if (result == browser::kCmdNotSupported)
            StatusBar1->Panels[0]->Text = "Not supported by this browser: " + name;
        else if (result == browser::kCmdFailed && std::string(StatusBar1->Panels[0]->Text).empty())
            StatusBar1->Panels[0]->Text = "Not done: " + name;
    } catch (const browser::EBrowserError& e) {
        StatusBar1->Panels[0]->Text = e.what();
        result = browser::kCmdFailed;
    }
    if (row >= 0) cmdlis->ItemIndex = row;
    if (Id == 2126) EditMode = false;
    if (Id == 2127) EditMode = true;
    if (!parmText.empty() && parm->Items->IndexOf(parmText) < 0) parm->Items->Insert(0, parmText);
    parm->Text = "";
    web_->SetFocus();
    try {
        if (web_->HasDocument()) EditMode = web_->EditMode();
    } catch (const browser::EBrowserError& e) {
        StatusBar1->Panels[0]->Text = e.what();
    }
    return result;
}

namespace {
const char* const kPageFilter = "Web pages (*.htm, *.html)|*.htm;*.html|All files (*.*)|*";
}  // namespace

bool Tbrwsvwr::AskCommandValue(int Id, std::string& Value) {
    if (Id == 67) {
        Value = web_->SelectedText();
        return ui::InputQuery("Find", "Find what", Value) && !Value.empty();
    }
    if (Id == 51 || Id == 55) {
        ui::TColorDialog dialog(nullptr);
        dialog.Options = ui::cdFullOpen | ui::cdAnyColor;
        if (!dialog.Execute()) return false;
        Value = "#" + helpers::colorhex(static_cast<int32_t>(dialog.Color));
        return true;
    }
    static const struct {
        int id;
        const char* caption;
        const char* prompt;
    } kAsked[] = {
        {18, "Font Name", "Name of the font"},
        {19, "Font Size", "Size of the font (1 to 7)"},
        {2124, "Hyperlink", "Address of the link"},
        {2234, "Block Format", "Format of the block (p, h1 to h6, pre, address, blockquote, div)"},
        {browser::kCmdZoomPercent, "Zoom", "Zoom in percent (25 to 500)"},
    };
    for (const auto& a : kAsked)
        if (a.id == Id) return ui::InputQuery(a.caption, a.prompt, Value) && !rtl::Trim(Value).empty();
    return true;
}

int Tbrwsvwr::FontCommand() {
    ui::TFontDialog dialog(nullptr);
    if (!dialog.Execute()) return browser::kCmdOk;
    helpers::TFontSpec f;
    f.Name = dialog.Font->Name();
    f.Size = dialog.Font->Size();
    f.Color = dialog.Font->Color();
    f.Style = dialog.Font->Style();
    // A system colour is no colour of the text's own.
    if (!web_->ApplyStyle(helpers::fonttocss(f, f.Color >= 0))) {
        StatusBar1->Panels[0]->Text = "Select the text the font is for";
        return browser::kCmdFailed;
    }
    return browser::kCmdOk;
}

int Tbrwsvwr::ViewSource() {
    const std::string html = web_->DocumentHtml();
    if (!mailbox_ || !mailbox_->ShowSource(web_->LocationUrl(), html)) {
        helpers::errreport("There is no window to show the source in");
        return browser::kCmdFailed;
    }
    return browser::kCmdOk;
}

int Tbrwsvwr::OpenPage() {
    if (!AskToSaveEdits()) return browser::kCmdOk;
    ui::TOpenDialog dialog(nullptr);
    dialog.Title = "Open Page";
    dialog.Filter = kPageFilter;
    dialog.InitialDir = helpers::homedir;
    dialog.Options = ui::ofHideReadOnly | ui::ofFileMustExist | ui::ofEnableSizing;
    if (!dialog.Execute()) return browser::kCmdOk;
    // The page opens in the mode the viewer is in.
    EditOnLoad = EditMode;
    preview_.Forget();
    curbrw->Navigate(dialog.FileName);
    return browser::kCmdOk;
}

int Tbrwsvwr::SavePage(bool Ask) {
    std::string path = localFileOf(web_->LocationUrl());
    // Only an edited local page is written back to its own file.
    if (Ask || path.empty() || !EditMode) {
        ui::TSaveDialog dialog(nullptr);
        dialog.Title = "Save Page As";
        dialog.Filter = kPageFilter;
        dialog.DefaultExt = "htm";
        dialog.InitialDir = path.empty() ? helpers::homedir : rtl::ExtractFilePath(path);
        dialog.FileName = path.empty() ? std::string() : rtl::ExtractFileName(path);
        dialog.Options = ui::ofHideReadOnly | ui::ofOverwritePrompt | ui::ofEnableSizing;
        if (!dialog.Execute()) return browser::kCmdOk;
        path = dialog.FileName;
    }
    if (const std::string why = ReadOnlyPageReason(path); !why.empty()) {
        StatusBar1->Panels[0]->Text = "Not saved: " + why;
        helpers::errreport("The page was not saved: " + why + "\r\nSave As saves it under another name.");
        return browser::kCmdFailed;
    }
    const std::string html = web_->DocumentHtml();
    // A page that began with a byte-order mark keeps it.
    std::string source;
    rtl::TFileFailure unread;
    const bool marked = rtl::ReadRegularFile(localFileOf(web_->LocationUrl()), source, unread) &&
                        source.rfind("\xEF\xBB\xBF", 0) == 0;
    const TPageBytes page = PageInCharset(html, pageCharset(html), marked);
    const std::string& bytes = page.bytes;
    // A page is the person's own document: it keeps its mode, and a new one
    // takes the umask's.
    if (!helpers::savetext(path, bytes, 0666)) {
        // The box has told why; the line must not go on saying an earlier save.
        StatusBar1->Panels[0]->Text = "Not saved to " + path + ": " + helpers::lasterrtext();
        return browser::kCmdFailed;
    }
    preview_.Saved(html);
    StatusBar1->Panels[0]->Text = "Saved to " + path + " in " + page.charset +
                                  (page.redeclared ? " (the page now declares it)" : "");
    return browser::kCmdOk;
}

std::string Tbrwsvwr::pageCharset(const std::string& Html) {
    std::string declared = PageDeclaredCharset(Html);
    if (declared.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.:") !=
        std::string::npos)
        declared.clear();
    // The engine names the set it read the page in; a label the page
    // declares for that set (latin1 for what the engine calls windows-1252)
    // is the stricter name readers go by.
    return web_->RunScript("(function(){var s=document.characterSet,d='" + declared +
                           "';if(!d)return s;try{return new TextDecoder(d).encoding.toLowerCase()===s.toLowerCase()"
                           "?d:s;}catch(e){return s;}})()");
}

std::string ReadOnlyPageReason(const std::string& Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    // A save replaces the file by a new one, which the folder allows
    // whatever the file's own mode: the mode is asked here.
    if (!(st.st_mode & S_IWUSR)) return Path + " is read-only";
    if (::faccessat(AT_FDCWD, Path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
        return "you may not write to " + Path;
    return "";
}

bool Tbrwsvwr::PageChanged() {
    if (!preview_.Tracking() || !web_ || !web_->HasDocument()) return false;
    try {
        const bool marked = web_->RunScript("window.pwxTaken===true") == "true";
        return marked && preview_.Changed(marked, web_->DocumentHtml());
    } catch (const browser::EBrowserError&) {
        // A page that cannot be read cannot be told unchanged.
        return true;
    }
}

bool Tbrwsvwr::AskToSaveEdits() {
    if (!PageChanged()) return true;
    // A preview goes back into the composer only while the composer holds
    // what the preview was made from: a message written there since is not
    // replaced by it, and the page goes to a file instead.
    const bool preview = preview_.Phase() == TPreviewState::TPhase::Loaded;
    const bool intoComposer = mlsend && preview_.ComposerHoldsPreview(mlsend->bdy->Text);
    const std::string file = localFileOf(web_->LocationUrl());
    const std::string where = intoComposer ? " into the composer"
                              : preview    ? " to a file (the composer's message has changed since this preview)"
                              : file.empty() ? ""
                                             : " to " + file;
    switch (ui::MessageDlg("The page has been changed since it was opened or saved.\r\n\r\nSave the changes" + where + "?",
                           ui::mtConfirmation, ui::mbYes | ui::mbNo | ui::mbCancel, "Pelliwox Message Viewer")) {
        case ui::mrYes:
            if (intoComposer) return svbtnClick();
            SavePage(preview);
            return !PageChanged();
        case ui::mrNo:
            // Dropped: asked about once.
            try {
                preview_.Opened(web_->DocumentHtml());
            } catch (const browser::EBrowserError&) {
                preview_.Forget();
            }
            return true;
        default: return false;
    }
}

int Tbrwsvwr::ReplaceCommand() {
    std::string find = web_->SelectedText(), with;
    if (!ui::InputQuery("Replace", "Find what", find) || find.empty()) return browser::kCmdOk;
    if (!ui::InputQuery("Replace", "Replace \"" + find + "\" with", with)) return browser::kCmdOk;
    const int n = web_->ReplaceAll(find, with, true);
    StatusBar1->Panels[0]->Text = n ? "Replaced " + rtl::IntToStr(n) : "Not found: " + find;
    return browser::kCmdOk;
}

int Tbrwsvwr::SavePicture(bool Background) {
    // The picture selected (in edit mode a click selects it) or the first
    // one in the selection; or the page's background picture.
    const std::string src = web_->RunScript(
        Background
            ? "(function(){var b=document.body;if(!b)return '';var u=b.getAttribute('background');"
              "if(!u){var m=/url\\([\"']?([^\"')]*)/.exec(getComputedStyle(b).backgroundImage);u=m?m[1]:'';}"
              "return u?new URL(u,document.baseURI).href:'';})()"
            : "(function(){var s=getSelection();if(!s.rangeCount)return '';var r=s.getRangeAt(0),i=null,"
              "n=r.startContainer;if(n.nodeType===1){var c=n.childNodes[r.startOffset];if(c&&c.tagName==='IMG')i=c;}"
              "if(!i){var f=r.cloneContents();i=f.querySelector?f.querySelector('img'):null;}"
              "return i?new URL(i.getAttribute('src')||'',document.baseURI).href:'';})()");
    if (src.empty()) {
        StatusBar1->Panels[0]->Text = Background ? "The page has no background picture" : "Select a picture first";
        return browser::kCmdFailed;
    }
    const std::string source = localFileOf(src);
    if (source.empty()) {
        StatusBar1->Panels[0]->Text = "Only pictures on this machine can be saved: " + src;
        return browser::kCmdFailed;
    }
    ui::TSaveDialog dialog(nullptr);
    dialog.Title = "Save Picture As";
    dialog.Filter = "Pictures|*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp|All files (*.*)|*";
    dialog.InitialDir = helpers::homedir;
    dialog.FileName = rtl::ExtractFileName(source);
    dialog.Options = ui::ofHideReadOnly | ui::ofOverwritePrompt | ui::ofEnableSizing;
    if (!dialog.Execute()) return browser::kCmdOk;
    if (!helpers::filecopy(source, dialog.FileName)) {
        helpers::errreport("The picture could not be saved to " + dialog.FileName);
        return browser::kCmdFailed;
    }
    StatusBar1->Panels[0]->Text = "Saved to " + dialog.FileName;
    return browser::kCmdOk;
}

int Tbrwsvwr::ShowProperties() {
    const std::string facts = web_->RunScript(
        "'Title: '+document.title+'\\r\\nCharacter set: '+document.characterSet+"
        "'\\r\\nLast modified: '+document.lastModified+'\\r\\nCharacters of text: '+"
        "(document.body?document.body.innerText.length:0)+'\\r\\nPictures: '+document.images.length+"
        "'\\r\\nLinks: '+document.links.length");
    ui::MessageDlg("Address: " + web_->LocationUrl() + "\r\n" + facts, ui::mtInformation, ui::mbOK,
                   "Page Properties");
    return browser::kCmdOk;
}

int Tbrwsvwr::AboutEngine() {
    ui::MessageDlg("Pages are shown and edited by " + browser::TWebBrowser::EngineVersion() + ".",
                   ui::mtInformation, ui::mbOK, "About the Browser Engine");
    return browser::kCmdOk;
}

int Tbrwsvwr::ListBlockFormats() {
    // The formats BLOCKFMT takes, at the top of the parameter list.
    static const char* const kFormats[] = {"p",  "h1",  "h2",      "h3",         "h4", "h5",
                                           "h6", "pre", "address", "blockquote", "div"};
    for (int i = static_cast<int>(std::size(kFormats)) - 1; i >= 0; --i) {
        const int at = parm->Items->IndexOf(kFormats[i]);
        if (at >= 0) parm->Items->Delete(at);
        parm->Items->Insert(0, kFormats[i]);
    }
    StatusBar1->Panels[0]->Text = "The block formats are in the parameter list";
    return browser::kCmdOk;
}

void Tbrwsvwr::curbrwStatusTextChange(const std::string& Text) {
    StatusBar1->Panels[0]->Text = Text;
    StatusBar1->Repaint();
    if (looksLikeLink(Text)) PendingLink = Text;
}

void Tbrwsvwr::curbrwNewWindow2(const std::string&, bool&) {
    // The control opens the requested address outside the engine; a link
    // the pointer passed earlier is no longer pending.
    PendingLink.clear();
}

void Tbrwsvwr::curbrwDocumentComplete(const std::string& Url) {
    if (embrow && embrow->Visible()) showEmoji(false);
    mailbox::TMailboxPort::TShownPage shown;
    if (mailbox_ && Panel2->Visible() && mailbox_->ShownPage(this, shown)) {
        fnm->Text = shown.Path;
        fnm->Tag = shown.Row;
    }
    // The list is left alone: its row was chosen as the page was asked for,
    // and a page completing late must not take back a row chosen since.
    // Whether this is the preview asked for last: an earlier preview or
    // another page replaced by it can report its ending after the preview
    // was asked for, and the address alone (the same file) cannot tell.
    std::error_code failed;
    const bool atPreviewFile = !preview_.Path().empty() &&
                               std::filesystem::weakly_canonical(localFileOf(Url), failed) ==
                                   std::filesystem::weakly_canonical(preview_.Path(), failed);
    std::optional<std::string> search;
    if (atPreviewFile) {
        try {
            search = Web().RunScript("location.search");
        } catch (const browser::EBrowserError& e) {
            StatusBar1->Panels[0]->Text = e.what();
        }
    }
    const TPreviewState::TCompletion done = preview_.Completed(atPreviewFile, search);
    if (!done.counts) return;
    // Editing goes on before the page's body is read below: reading runs
    // the event loop, and a selection made meanwhile would be lost when it
    // went on.
    if (EditOnLoad) {
        EditOnLoad = false;
        ExecCommand(2127);
    }
    // The preview page's body as the engine writes it before any edit: what
    // Save to Composer compares the page with. Asking the engine runs the
    // event loop: a Save meanwhile still sees the preview pending.
    if (done.read) {
        try {
            TPreviewPage shown;
            shown.body = Web().RunScript(kBodyInner);
            shown.page = Web().DocumentHtml();
            preview_.ShownRead(done.ticket, std::move(shown));
        } catch (const browser::EBrowserError& e) {
            StatusBar1->Panels[0]->Text = e.what();
            preview_.ReadFailed(done.ticket);
        }
    }
    // The page as it opens in the editing face, to tell later whether it
    // was changed. The document taken carries a mark in the program's own
    // script world, which a new one does not have.
    if (!Panel3->Visible()) {
        preview_.Forget();
        return;
    }
    try {
        if (preview_.Takes(preview_.Tracking() && Web().RunScript("window.pwxTaken===true") == "true")) {
            preview_.Opened(Web().DocumentHtml());
            Web().RunScript("window.pwxTaken=true");
        }
    } catch (const browser::EBrowserError& e) {
        preview_.Forget();
        StatusBar1->Panels[0]->Text = e.what();
    }
}

// ---------------------------------------------------------------- emoji window

rtl::TDateTime Tbrwsvwr::EmojiPageDate = 0;

browser::TWebBrowser& Tbrwsvwr::emoji() {
    if (emoji_) return *emoji_;
    emoji_ = std::make_unique<browser::TWebBrowser>(BrowserPanel->ClientWidget());
    embrow = emoji_.get();
    embrow->SetVisible(false);
    // The page's script puts the pick on the clipboard; nothing of it opens
    // elsewhere.
    embrow->AllowOwnScripts();
    embrow->OnBeforeNavigate = [this](const std::string& u, bool& c) { embrowBeforeNavigate2(u, c); };
    embrow->OnNewWindow = [](const std::string&, bool& c) { c = true; };
    return *emoji_;
}

void Tbrwsvwr::showEmoji(bool Show) {
    if (Show) {
        Web().SetVisible(false);
        emoji().SetVisible(true);
    } else {
        emoji().SetVisible(false);
        Web().SetVisible(true);
    }
}

void Tbrwsvwr::emotiClick() {
    if (emoji().Visible()) {
        showEmoji(false);
    } else {
        showEmoji(true);
        LoadEmojiPage();
    }
    if (Panel3->Visible() && parm->CanFocus()) parm->SetFocus();
}

void Tbrwsvwr::LoadEmojiPage() {
    const std::string path = helpers::homedir + "kwem_emojisrc.htm";
    try {
        // A missing page gets a date no file has: it goes to the engine once,
        // which shows its own error page, and again when the file appears.
        rtl::TDateTime date = helpers::filedate(path);
        if (date == 0) date = -1;
        if (helpers::sametime(date, EmojiPageDate)) return;
        EmojiPageDate = date;
        EmojiArmed = false;
        emoji().Navigate(path);
    } catch (const std::exception& e) {
        helpers::errreport(e.what());
    }
}

void Tbrwsvwr::embrowBeforeNavigate2(const std::string&, bool& Cancel) {
    if (!EmojiArmed) {
        EmojiArmed = true;
        return;
    }
    // A pick: the page has put the emoji on the clipboard. The link itself
    // goes nowhere, so the next opening shows the page as it was.
    Cancel = true;
    showEmoji(false);
    Timer1->Enabled = false;
    Timer1->Enabled = true;
}

void Tbrwsvwr::Timer1Timer() {
    Timer1->Enabled = false;
    ExecCommand(-9);
}

// The list buttons ask about a changed page before they move the list, so
// that a page kept leaves the list where it was.
void Tbrwsvwr::bckClick(bool Any) {
    if (mailbox_ && AskToSaveEdits() && mailbox_->MoveRow(-1, Any)) mailbox_->ShowSelected();
}

void Tbrwsvwr::nxtClick(bool Any) {
    if (mailbox_ && AskToSaveEdits() && mailbox_->MoveRow(1, Any)) mailbox_->ShowSelected();
}

void Tbrwsvwr::delClick(bool Recall) {
    if (!mailbox_) return;
    // The mark goes on the row chosen when pressed: the question waits for
    // the person while a check may refill or sort the list under it. Kept,
    // the changed page stays and the list does not move.
    mailbox_->MarkSelected(!Recall);
    if (!AskToSaveEdits()) return;
    // A deleted row gives way to the next one still kept.
    if (!Recall) mailbox_->MoveRow(1, false);
    mailbox_->ShowSelected();
}

void Tbrwsvwr::pfmClick() {
    const int row = cmdlis->ItemIndex;
    if (row < 0 || row >= idms->Items->Count) return;
    ExecCommand(rtl::StrToIntDef(std::string(idms->Items->Strings[row]), 0));
}

void Tbrwsvwr::BGColBtnClick() {
    ui::TColorDialog dialog(nullptr);
    dialog.Options = ui::cdFullOpen | ui::cdAnyColor;
    if (!dialog.Execute()) return;
    parm->Text = "#" + helpers::colorhex(static_cast<int32_t>(dialog.Color));
    ExecCommand(51);
}

void Tbrwsvwr::InsertSenderAddress() {
    // Through the clipboard and the viewer's own paste, as a pick from the
    // emoji page goes in.
    ui::Clipboard()->AsText = mlsend ? std::string(mlsend->emfrom->Text()) : std::string();
    ExecCommand(-9);
}

void Tbrwsvwr::fnmClick() {
    const std::string sel = fnm->SelText;
    ui::Clipboard()->AsText = sel.empty() ? std::string(fnm->Text) : sel;
}

void Tbrwsvwr::prtClick() {
    if (!web_ || !web_->HasDocument()) return;
    const std::string pdf = helpers::homedir + "kwemailprvw.pdf";
    std::string bytes;
    try {
        bytes = web_->PdfBytes();
    } catch (const browser::EBrowserError& e) {
        helpers::errreport(e.what());
        return;
    }
    // Through the program's own writer: a link or a pipe planted at the
    // name is refused and reported, never written through.
    if (!helpers::savetext(pdf, bytes)) return;
    helpers::shellopen(pdf, false, "The print preview could not be shown",
                       "The preview was made as a PDF and kept as " + pdf + ". " + printClick(false) +
                           " on Print prints the page on a printer.");
}

// How Print is pressed for the print preview (Preview) or for the printer:
// the reading face's click previews and its right click prints, the editing
// face's the other way round.
std::string Tbrwsvwr::printClick(bool Preview) const {
    return Preview == Panel3->Visible() ? "A right click" : "A click";
}

void Tbrwsvwr::PrintPage() {
    if (!web_ || !web_->HasDocument()) return;
    ui::TPrintDialog dialog(nullptr);
    if (!dialog.Execute()) return;
    const std::string nowhere = ui::Printer()->NoPrinterText();
    if (!nowhere.empty()) {
        helpers::errreport(nowhere + "\r\n" + printClick(true) +
                           " on Print makes a PDF preview of the page instead.");
        return;
    }
    try {
        web_->Print(*ui::Printer()->Handle());
    } catch (const browser::EBrowserError& e) {
        helpers::errreport(e.what());
    }
}

void Tbrwsvwr::PageSetup() { browser::SetUpPage(*ui::Printer()); }

bool Tbrwsvwr::svbtnClick() {
    const std::string path = helpers::homedir + "kwemailprvw.htm";
    const TPreviewState::TGiveBack road = preview_.GiveBack(mlsend != nullptr);
    if (road == TPreviewState::TGiveBack::Given) {
        // The preview has not loaded yet: nothing on it can have been
        // edited, and the engine still holds the page before it. The page's
        // file is written as every save writes it.
        if (!helpers::savetext(path, PreviewPageText(preview_.Given(), preview_.Images()))) return false;
        mlsend->bdy->Text = preview_.Given();
        preview_.GivenBack(mlsend->bdy->Text);
        if (mlsend->bdy->CanFocus()) mlsend->bdy->SetFocus();
        return true;
    }
    if (!web_ || !web_->HasDocument()) {
        helpers::errreport("Tut!");
        return false;
    }
    TPreviewPage now;
    std::string& page = now.page;
    const bool preview = road == TPreviewState::TGiveBack::Edited;
    try {
        // Pumps until the engine hands the document over.
        page = web_->DocumentHtml();
        if (preview) now.body = web_->RunScript(kBodyInner);
    } catch (const browser::EBrowserError& e) {
        helpers::errreport(std::string("Problem with Browser Object\r\n") + e.what());
        return false;
    }
    if (!helpers::savetext(path, StripPlaceholderTags(page))) return false;
    if (!mlsend) return false;
    // The preview's page goes back as the body it was made from, changed
    // only where it was edited; any other page goes back whole.
    mlsend->bdy->Text = preview ? PreviewBodyBack(preview_.Given(), preview_.Shown(), now, preview_.Images())
                                : SavedPageToBody(StripPlaceholderTags(page), mlsend->Fields().Images);
    if (preview) preview_.GivenBack(mlsend->bdy->Text);
    if (mlsend->bdy->CanFocus()) mlsend->bdy->SetFocus();
    preview_.Saved(page);
    return true;
}

void Tbrwsvwr::SendClick() {
    // Only a body the save has just written goes out; otherwise the
    // composer still holds the old body (or the template's placeholder).
    if (!svbtnClick()) {
        StatusBar1->Panels[0]->Text = "Not sent: the page could not be saved into the composer";
        return;
    }
    StatusBar1->Panels[0]->Text = "";
    mlsend->BitBtn5Click(mlsend->BitBtn5);
}

bool Tbrwsvwr::ShowPreview(const std::string& Body, const std::vector<std::string>& Images,
                           const std::string& Subject, bool Activate) {
    const std::string path = helpers::homedir + "kwemailprvw.htm";
    if (!AskToSaveEdits()) return false;
    // A page that cannot be written (told) leaves the file, and the preview
    // it shows, as they were.
    if (!helpers::savetext(path, PreviewPageText(Body, Images))) return false;
    const std::string query = preview_.Ask(path, Body, Images);
    if (web_ && web_->Busy()) web_->Stop();
    if (Activate || !Visible()) Show();
    if (EditMode) ExecCommand(2126);
    EditOnLoad = true;
    try {
        // Straight to the engine: the mailbox window's road would count it
        // as a page replacing the preview.
        Web().Navigate(QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString() +
                       query);
    } catch (const std::exception& e) {
        helpers::errreport(e.what());
        return false;
    }
    if (mailbox_) mailbox_->PlaceCompanionWindows();
    const std::string subject = rtl::Trim(Subject);
    Caption = "Pelliwox Message Viewer - Preview of " + (subject.empty() ? "a message without a subject" : subject);
    Panel2->Hide();
    Panel3->Show();
    fnm->Tag = -1;
    return true;
}

void Tbrwsvwr::ReadingFace() {
    EditOnLoad = false;
    // Whatever was asked about the edited page has been answered.
    preview_.Forget();
    if (EditMode) {
        // Leaving edit mode focuses the page; whoever had the keys keeps them.
        const bool listHadKeys = mailbox_ && mailbox_->ListHasKeys();
        ExecCommand(2126);
        EditMode = false;
        if (listHadKeys && mailbox_) mailbox_->FocusList();
    }
    if (embrow && embrow->Visible()) showEmoji(false);
    Panel3->Hide();
    Panel2->Show();
}

// ---------------------------------------------------------------- reading aloud

int Tbrwsvwr::VoiceIndex = 0;
std::string Tbrwsvwr::LastPhrase;

speech::TSpVoice* Tbrwsvwr::voice() {
    if (!voice_) {
        voice_ = MakeVoice ? MakeVoice() : std::make_unique<speech::TSpVoice>();
        if (voice_ && voice_->Available()) {
            Voices = voice_->GetVoices();
            // The engine's default voice counts as the first: the next is the one after it.
            for (size_t i = 0; i < Voices.size(); ++i)
                if (Voices[i].Identifier == voice_->Voice().Identifier) VoiceIndex = static_cast<int>(i);
        }
    }
    if (!voice_ || !voice_->Available()) {
        const std::string why = voice_ ? voice_->Error() : std::string("There is no speech engine.");
        voice_.reset();  // asked again next time: the engine may be installed meanwhile
        helpers::errreport("Reading aloud is not available: " + why);
        return nullptr;
    }
    return voice_.get();
}

std::string Tbrwsvwr::PhraseToSay(const std::string& Caption) {
    std::string phrase = web_ ? web_->SelectedText() : std::string();
    while (!phrase.empty() && static_cast<unsigned char>(phrase.back()) <= ' ') phrase.pop_back();
    if (phrase.empty()) {
        std::string text = LastPhrase;
        if (!mailbox_ || !mailbox_->AskText(Caption, "Enter Phrase to Speak", text)) return {};
        phrase = text;
    }
    LastPhrase = phrase;
    return phrase;
}

void Tbrwsvwr::saybtnClick() {
    const std::string phrase = PhraseToSay("Say");
    if (rtl::Trim(phrase).empty()) return;
    speech::TSpVoice* v = voice();
    if (!v) return;
    v->TakeSpeakError();  // an old failure was told already
    const int pieceLength = std::rand() % 20 + 5;
    const int pitch = 8 - std::rand() % 16;
    v->Speak(helpers::speechmarkup(phrase, pieceLength, pitch), speech::SVSFlagsAsync);
    // Speaking runs in the background: its outcome (no sound device, say)
    // is told once the voice is done.
    SayTimer->Enabled = true;
}

void Tbrwsvwr::SayTimerTimer() {
    if (voice_ && !voice_->WaitUntilDone(0)) return;
    SayTimer->Enabled = false;
    if (!voice_) return;
    const std::string failure = voice_->TakeSpeakError();
    if (failure.empty()) return;
    StatusBar1->Panels[0]->Text = failure;
    helpers::errreport(failure);
}

void Tbrwsvwr::saybtnContextPopup() {
    speech::TSpVoice* v = voice();
    if (!v || Voices.empty()) return;
    if (++VoiceIndex >= static_cast<int>(Voices.size())) VoiceIndex = 0;
    v->SetVoice(Voices[static_cast<size_t>(VoiceIndex)]);
    StatusBar1->Panels[0]->Text = "Voice: " + Voices[static_cast<size_t>(VoiceIndex)].Name;
}

}  // namespace composer

