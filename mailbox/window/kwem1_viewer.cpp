// The mailbox window's side of the viewer's port.
#include "mailbox/window/kwdlgsrc.h"
#include "mailbox/window/kwdsply.h"
#include "mailbox/window/kwem1.h"
#include "mailbox/mailboxport.h"

namespace mailbox {

namespace {

// Watches the window it serves: once the window has gone, every call is
// nothing, so the viewer may outlive it.
class TViewerPort : public rtl::TComponent, public TMailboxPort {
public:
    // Registering for free notification lets Notification null form_ when the window is removed.
    // From then on each call below returns early, returns false or does nothing.
    explicit TViewerPort(TForm1& form) : form_(&form) { form.FreeNotification(this); }
    // Reports this port's own viewer as closing first, so the window's Viewer record is cleared if
    // it still names that viewer; it unregisters only while the window lives.
    ~TViewerPort() override {
        ViewerClosing(viewer_);
        if (form_) form_->RemoveFreeNotification(this);
    }

    void AttachViewer(const TViewerLink& Link) override {
        if (!form_) return;
        viewer_ = Link.Form;
        // Resetting the whole record first drops what an earlier viewer left, such as its page
        // path and row, before the link's fields are copied in.
        form_->Viewer = {};
        form_->Viewer.Form = Link.Form;
        form_->Viewer.Browser = Link.Browser;
        form_->Viewer.Browse = Link.Browse;
        form_->Viewer.AskToSaveEdits = Link.AskToSaveEdits;
        form_->Viewer.PageChanged = Link.PageChanged;
    }

    // The window's record is cleared only for the viewer it holds; a null viewer clears nothing
    // there.
    void ViewerClosing(const ui::TForm* Viewer) override {
        if (form_ && Viewer && form_->Viewer.Form == Viewer) form_->Viewer = {};
        if (Viewer == viewer_) viewer_ = nullptr;
    }

    bool MoveRow(int Step, bool Any) override {
        if (!form_) return false;
        // Without Any, Step's sign only picks the direction of the next unmarked row, and the call
        // reports true. With Any the selection moves by Step inside the list: from row 3, Step -1
        // selects row 2; from row 0 it returns false and nothing moves.
        if (!Any) {
            form_->GoUnmarkedRow(Step < 0);
            return true;
        }
        const int sel = form_->SelectedIndex(), to = sel + Step;
        if (sel < 0 || to < 0 || to >= form_->RowCount()) return false;
        form_->SelectRow(to);
        return true;
    }

    void MarkSelected(bool Delete) override {
        if (form_) form_->SetDeleteMark(Delete);
    }

    void ShowSelected() override {
        if (form_) form_->ListView1Click(form_->ListView1);
    }

    void Reply(TReply Mode) override {
        if (!form_) return;
        switch (Mode) {
        case TReply::Reply: form_->ReplyToRow(TForm1::rmReply); break;
        case TReply::ReplyAll: form_->ReplyToRow(TForm1::rmReplyAll); break;
        case TReply::Forward: form_->ReplyToRow(TForm1::rmForward); break;
        }
    }

    void PlaceCompanionWindows() override {
        if (form_) form_->PlaceCompanionWindows();
    }

    bool ShownPage(const ui::TForm* Viewer, TShownPage& Page) const override {
        // Only the attached viewer gets the window's page path and row; any other gets false and
        // Page is left unchanged.
        if (!form_ || !Viewer || form_->Viewer.Form != Viewer) return false;
        Page = {form_->Viewer.PagePath, form_->Viewer.Row};
        return true;
    }

    bool ListHasKeys() const override { return form_ && form_->ListView1 && form_->ListView1->Focused(); }

    void FocusList() override {
        if (form_ && form_->ListView1 && form_->ListView1->CanFocus()) form_->ListView1->SetFocus();
    }

    bool ShowSource(const std::string& Url, const std::string& Html) override {
        if (!form_ || !kwdsply) return false;
        kwdsply->ShowText("Pelliwox Page Source", Url, false, false, true, false, 9, Html);
        return true;
    }

    bool AskText(const std::string& Caption, const std::string& Prompt, std::string& Text) override {
        return form_ && kwgrabstr && kwgrabstr->Execute(Caption, Prompt, Text);
    }

protected:
    void Notification(rtl::TComponent* component, rtl::TOperation op) override {
        if (op == rtl::opRemove && component == form_) form_ = nullptr;
    }

private:
    TForm1* form_;
    const ui::TForm* viewer_ = nullptr;
};

}  // namespace

// The port belongs to the caller; destroying it detaches its viewer from the window as the
// destructor above does.
std::unique_ptr<TMailboxPort> MakeViewerPort(TForm1& Form) { return std::make_unique<TViewerPort>(Form); }

}  // namespace mailbox
