#pragma once
// The browser control over the web engine. Received pages run no scripts
// and a local page reaches nothing remote; links, downloads and new windows
// go to OpenExternal (the desktop's opener with its refusals), never into
// an engine window of their own. Editing works on the document in design
// mode through the program's own script world, never through the clipboard
// or typed keys.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/browser/browser.h"

class QPageLayout;
class QPrinter;
class QWidget;

namespace browser {

// Command results: kCmdOk, or a code with the high bit set, so that every
// failure is negative, with one code for a command this engine lacks and one
// for a command the document refused.
constexpr int kCmdOk = 0;
constexpr int kCmdNotSupported = static_cast<int>(0x80040100u);
constexpr int kCmdFailed = static_cast<int>(0x80004005u);
// The zoom in percent of the parameter: the list's zoom entry shares its
// published number with full justification, so it has one of its own here.
constexpr int kCmdZoomPercent = -50;

// A command's parameter: none, a Boolean or a text.
struct TCommandParam {
    enum TKind { None, Bool, Text } Kind = None;
    bool Flag = false;
    std::string Value;
};

// The scheme of the addresses ServeFolder answers.
inline constexpr char kSiteScheme[] = "pwxsite";

class TWebBrowser : public TBrowser {
public:
    // With a Parent, the view fills it.
    explicit TWebBrowser(QWidget* parent = nullptr);
    ~TWebBrowser() override;
    TWebBrowser(const TWebBrowser&) = delete;
    TWebBrowser& operator=(const TWebBrowser&) = delete;

    // The view, to be placed in a window.
    QWidget* Widget() const;

    void Navigate(const std::string& Url) override;
    void Stop() override;
    bool Busy() const override;
    void SetFocus() override;
    void GoBack();
    void GoForward();
    // Whether the history holds a page to go back (forward) to.
    bool CanGoBack() const;
    bool CanGoForward() const;
    std::string LocationUrl() const;
    // Whether a page has been loaded at all.
    bool HasDocument() const;

    // Runs editing command Id (the numbers the viewer's buttons and command
    // list use; kCommands in the .cpp maps each to the engine) on the
    // document: kCmdOk, kCmdFailed when the document refused it,
    // kCmdNotSupported for what this engine cannot do.
    int ExecCommand(int Id, const TCommandParam& Param = {});
    static bool Supported(int Id);
    // Whether command Id makes a new element (its parameter: the element's
    // id, then name=value attributes); other commands take the text as is.
    static bool InsertsElement(int Id);
    // The engine's name and version, for the about box.
    static std::string EngineVersion();
    // Puts the selection into a span with style Css; false when nothing is
    // selected.
    bool ApplyStyle(const std::string& Css);
    // Replaces every Find in the document's text with With; the number
    // replaced.
    int ReplaceAll(const std::string& Find, const std::string& With, bool MatchCase);
    // Whether the document is in design mode, read from the document.
    bool EditMode();
    std::string SelectedText() const;
    // The document as it stands now, edits included.
    std::string DocumentHtml();
    // The page as PDF; raises EBrowserError when it fails.
    std::string PdfBytes();
    // Writes the page as PDF to Path through the file layer (a new file
    // renamed over the old one, 0600; a link, pipe or device at the name is
    // refused); raises EBrowserError when it fails.
    void PrintToPdf(const std::string& Path);
    // Prints the page on Printer with its page layout; raises EBrowserError
    // when it fails.
    void Print(QPrinter& Printer);
    // Finds Text in the page; true when found.
    bool Find(const std::string& Text);
    // Runs Script in the program's own script world and gives its result as
    // text ("" for none); raises EBrowserError when no answer comes.
    std::string RunScript(const std::string& Script);

    // Serves the files under Folder to this control's pages at the site
    // scheme's addresses ("pwxsite:/img/a.png" is Folder's img/a.png): GET
    // only, regular files only, nothing outside the folder, no listing.
    void ServeFolder(const std::string& Folder);
    // The same for several folders: a file is taken from the first that
    // holds it. A later call replaces the folders.
    void ServeFolders(const std::vector<std::string>& Folders);
    // The file under Root that the site address's Path names, "" when it
    // names none there (outside, through a link out, a folder, missing).
    static std::string SiteFile(const std::string& Root, const std::string& UrlPath);

    // Lets the pages of this control run their own scripts, which may write
    // to the clipboard: only for pages that come with the program, never for
    // received ones.
    void AllowOwnScripts();

    // Whether the view is shown (its own setting, whatever its window's).
    bool Visible() const;
    // Shows the view in front of its neighbours, or hides it behind them.
    void SetVisible(bool Show);

    // Makes ahead, from the event loop, what the view's first showing and
    // first page would otherwise make while a person waits for them: the
    // page's engine side, its window's drawing surface and the view's own.
    // Each is a step of its own with the events handled between; nothing is
    // loaded and the page's history and signals stay as they were.
    void Prepare();

    // Tears the engine's parts down; the control does nothing afterwards.
    void Release();

    // Opens a link outside the engine; set by the window (shellopen).
    std::function<bool(const std::string& Url)> OpenExternal;
    // The mouse's back or forward button over the view. Set, the button
    // runs it (after the event, never inside it) and the engine does not
    // move through its history by itself; unset, the engine does.
    std::function<void(bool Forward)> OnHistoryButton;
    // How long an answer of the engine may take.
    int64_t AnswerMs = 20000;

    struct TImpl;

private:
    void printPdf(const std::string& Path, const QPageLayout* Layout);
    std::string pdfBytes(const QPageLayout* Layout);
    std::unique_ptr<TImpl> d_;
};

}  // namespace browser
