#pragma once
// The mailbox window as the message viewer drives it. The viewer knows the
// window only through this: a viewer with no port has no mailbox window
// behind it, and its list buttons do nothing.
#include <functional>
#include <memory>
#include <string>

namespace browser {
class TBrowser;
}
namespace ui {
class TForm;
}

namespace mailbox {

class TForm1;

class TMailboxPort {
public:
    virtual ~TMailboxPort() = default;

    // The viewer the window shows its pages in: its form, its browser, and
    // how to put it in its reading face (navigation bar, browse mode).
    struct TViewerLink {
        ui::TForm* Form = nullptr;
        browser::TBrowser* Browser = nullptr;
        std::function<void()> Browse;
        // Asked before the program quits: false keeps the viewer's edits
        // and the program (the person cancelled, or the save failed).
        std::function<bool()> AskToSaveEdits;
        // Whether the viewer holds a page changed since it was opened or
        // saved (asking nothing).
        std::function<bool()> PageChanged;
    };
    virtual void AttachViewer(const TViewerLink& Link) = 0;
    // Viewer goes away: the window stops showing pages in it.
    virtual void ViewerClosing(const ui::TForm* Viewer) = 0;

    // Moves the list's selection by Step (-1 up, 1 down). Any: to the next
    // row, flagged for deletion or not, and false (nothing moved) past
    // either end; otherwise to the nearest row not flagged.
    virtual bool MoveRow(int Step, bool Any) = 0;
    // Flags the selected rows for deletion, or takes the flag back.
    virtual void MarkSelected(bool Delete) = 0;
    // Shows the selected row as a click on the list does.
    virtual void ShowSelected() = 0;

    enum class TReply { Reply, ReplyAll, Forward };
    // Reply, reply to all or forward of the selected row.
    virtual void Reply(TReply Mode) = 0;
    // Puts the companion windows beside the mailbox window.
    virtual void PlaceCompanionWindows() = 0;

    // The page the window last gave Viewer and its list row; false when
    // Viewer is not the window's viewer.
    struct TShownPage {
        std::string Path;
        int Row = -1;
    };
    virtual bool ShownPage(const ui::TForm* Viewer, TShownPage& Page) const = 0;

    // Whether the message list has the keyboard, and giving it back.
    virtual bool ListHasKeys() const = 0;
    virtual void FocusList() = 0;

    // The window's text window shows a page's source (Url as its title
    // line); false when there is no text window.
    virtual bool ShowSource(const std::string& Url, const std::string& Html) = 0;
    // The window's text prompt asks for a text, Text its start; true on OK
    // with Text set, false on Cancel or when there is no prompt.
    virtual bool AskText(const std::string& Caption, const std::string& Prompt, std::string& Text) = 0;
};

// The port over Form, for the viewer to hold; it outlives Form safely (a
// port whose window has gone does nothing).
std::unique_ptr<TMailboxPort> MakeViewerPort(TForm1& Form);

}  // namespace mailbox
