// The mailbox window's side of the composer's port: the window's small
// windows, its viewer's quoting and its close after a send.
#include "mailbox/composerport.h"

#include <algorithm>

#include "helpers/edithelpers.h"
#include "mailbox/window/kwchklist.h"
#include "mailbox/window/kwdsply.h"
#include "mailbox/window/kwem1.h"
#include "mailbox/window/kwfnddlg.h"
#include "platform/rtl/scope.h"

namespace mailbox {

namespace {

// Watches the window it serves: once the window has gone, every call is
// nothing, so the composer may outlive it.
class TComposerSide : public rtl::TComponent, public TComposerMailbox {
public:
    // The form is told to notify this object when it is freed, so Notification can clear form_
    // before any later call would use a dead window.
    explicit TComposerSide(TForm1& form) : form_(&form) { form.FreeNotification(this); }
    ~TComposerSide() override {
        // Releasing the attached composer first clears the form's Composer pointer while form_ can
        // still be reached, and only then is the notification removed.
        Attach(nullptr);
        if (form_) form_->RemoveFreeNotification(this);
    }

    void Attach(TComposerPort* Composer) override {
        // The form's Composer is cleared only while it still points at the composer attached here,
        // so Attach(nullptr) leaves alone a composer some other side attached meanwhile.
        if (form_ && composer_ && form_->Composer == composer_) form_->Composer = nullptr;
        if (form_ && Composer) form_->Composer = Composer;
        composer_ = Composer;
    }

    void SendEnded() override {
        if (form_) form_->ComposerSendEnded();
    }

    std::optional<TQuoted> QuoteBesideViewer(const std::string& Page, const std::string& PagePath) const override {
        // Quoting is offered only to the composer the form currently holds, and only while the
        // viewer is visible; otherwise the composer gets std::nullopt and quotes nothing.
        if (!form_ || !composer_ || form_->Composer != composer_ || !form_->Viewer.Visible()) return std::nullopt;
        return form_->QuoteInTemplate(Page, false, form_->SavedFilesOfPage(PagePath));
    }

    bool AskFind(const std::string& Caption, const std::string& Prompt, bool ShowOptions,
                 std::string& Text) override {
        // Without a find dialog this reports false, as if the user had cancelled.
        return kwfind && kwfind->Execute(Caption, Prompt, ShowOptions, Text);
    }

    std::string LastFind() const override { return kwfind ? kwfind->fndtxt->Text() : std::string(); }

    void FindIn(ui::TRichEdit& Edit) override {
        if (kwfind) kwfind->FindInRichEdit(&Edit);
    }

    // Each case turns the window's pointer into a bool, so a small window counts as present
    // exactly when it exists.
    bool Has(TSmallWindow Window) const override {
        switch (Window) {
        case FindDialog: return kwfind;
        case TextWindow: return kwdsply;
        case CheckList: return kwchklist;
        }
        return false;
    }

    void CloseText() override {
        if (!kwdsply || !kwdsply->Visible()) return;
        // A modal showing has to end through its modal result, while a modeless one is closed.
        if (kwdsply->Modal()) kwdsply->EndModal(ui::mrCancel);
        else kwdsply->Close();
    }

    bool ShowFile(const std::string& Caption, const std::string& Path) override {
        // This returns false only when there is no text window; otherwise the file is handed to it
        // and true follows.
        if (!kwdsply) return false;
        kwdsply->ShowText(Caption, Path, false, true, false, false, 8, "@" + Path);
        return true;
    }

    std::optional<std::string> EditText(const std::string& Caption, const std::string& Details,
                                        const std::string& Text) override;

    int PickOne(const std::string& Caption, const std::string& Label, const std::vector<std::string>& Names,
                int MinWidth) override {
        if (!kwchklist) return -1;
        // The picker is only ever widened to MinWidth, never narrowed.
        if (kwchklist->Width < MinWidth) kwchklist->Width = MinWidth;
        std::string chosen;
        kwchklist->PickOne(Caption, Label, chosen, Names);
        // The first equal name wins, so for Names {"a","b","a"} a choice of "a" gives 0; an empty
        // or unknown choice gives -1.
        const auto it = std::find(Names.begin(), Names.end(), chosen);
        return chosen.empty() || it == Names.end() ? -1 : static_cast<int>(it - Names.begin());
    }

    void PickerToFront() override {
        if (kwchklist && kwchklist->Visible()) kwchklist->BringToFront();
    }

protected:
    void Notification(rtl::TComponent* component, rtl::TOperation op) override {
        // Once the form is gone, every method finds form_ null and does nothing.
        if (op == rtl::opRemove && component == form_) form_ = nullptr;
    }

private:
    TForm1* form_;
    TComposerPort* composer_ = nullptr;
};

std::optional<std::string> TComposerSide::EditText(const std::string& Caption, const std::string& Details,
                                                   const std::string& Text) {
    if (!kwdsply) return std::nullopt;
    Tkwdsply& w = *kwdsply;
    // One showing at a time: whatever the text window shows ends first.
    CloseText();
    w.Caption = Caption;
    w.titls->Font->Name = "Times New Roman";
    w.titls->Font->Size = 8;
    w.titls->Caption = Details;
    w.Memo1->Font->Name = "Arial";
    w.Memo1->Font->Size = 9;
    w.Memo1->Font->Color = ui::clNavy;
    w.Memo1->Font->Style = ui::fsBold;
    w.Memo1->ReadOnly = false;
    w.Button1->Caption = "&Save";
    w.Button1->ModalResult = ui::mrOk;
    w.Button2->Caption = "&Cancel";
    w.Button2->ModalResult = ui::mrCancel;
    // With the handlers cleared, Save and Cancel end the modal loop only through their ModalResult
    // values.
    w.ClearButtonHandlers();
    w.Button1->Visible = true;
    w.Button2->Visible = true;
    w.Button3->Visible = false;
    w.Button4->Visible = false;
    w.Label1->Visible = true;
    w.buttonpanel->Visible = true;
    // The window serves others afterwards: put it back however the editing ends.
    rtl::TScopeExit restore([&w] {
        w.Button2->Visible = false;
        w.Label1->Visible = false;
        w.buttonpanel->Visible = false;
        w.Memo1->ReadOnly = true;
        // Only the bold bit is cleared; any other font styles are kept.
        w.Memo1->Font->Style = w.Memo1->Font->Style() & ~static_cast<ui::TFontStyles>(ui::fsBold);
        for (ui::TButton* b : {w.Button1, w.Button2}) b->ModalResult = ui::mrNone;
    });
    helpers::edsettext(w.Memo1, Text);
    w.Memo1->SelStart = 0;
    // Typing goes into the text at once, and Esc there cancels.
    w.ActiveControl = w.Memo1;
    // A modal result left over from an earlier showing would otherwise end this loop at once.
    w.ModalResult = ui::mrNone;
    if (w.ShowModal() != ui::mrOk) return std::nullopt;
    return w.Memo1->Text();
}

}  // namespace

// The caller owns the side, and destroying it unhooks it from the form.
std::unique_ptr<TComposerMailbox> MakeComposerPort(TForm1& Form) { return std::make_unique<TComposerSide>(Form); }

}  // namespace mailbox
