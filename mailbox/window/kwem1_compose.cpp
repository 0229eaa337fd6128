// TForm1's side of the composer: the Compose button, a new message, showing
// the composer, and the start-up step's part for it.
#include "helpers/kwutil.h"
#include "mailbox/hdrdecode.h"
#include "mailbox/replyquote.h"
#include "mailbox/window/kwchklist.h"
#include "mailbox/window/kwem1.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

void TForm1::BitBtn9Click(rtl::TObject*) { ComposeNew("", "", ""); }

// The composer as it was left, lists and all.
void TForm1::BitBtn9ContextPopup(rtl::TObject*) { ShowComposer(false); }

std::string TForm1::TemplatePath() { return MailboxTemplatePath(ProgramFolder, Edit1->Text()); }

void TForm1::ComposeNew(const std::string& To, const std::string& Subject, const std::string& Body,
                        const std::string& Cc, const std::string& Bcc) {
    if (!Composer) return;
    if (ListView1->CanFocus()) ListView1->SetFocus();
    // A template that is a page (or markup made one) takes the text as
    // HTML; without one (or with one that is text) the body is text, and
    // the text goes in as it is.
    std::string body = TemplateBody(helpers::loadtext(TemplatePath()));
    if (!Body.empty())
        body = helpers::htmlplace(body, kPlaceholder, IsPage(body) ? helpers::htmlescape(Body) : Body);
    Composer->NewMessage(To, Cc, Bcc, Subject, body);
    ShowComposer(true);
    // Beside the viewer the new message is shown there as it will go.
    if (Viewer.Visible()) Composer->Preview();
}

void TForm1::ShowComposer(bool ClearLists) {
    if (!Composer) return;
    SyncComposerAccount();
    if (ClearLists) Composer->ClearLists();
    placeComposer();
    Composer->ShowComposer();
}

void TForm1::placeComposer() {
    auto* form = dynamic_cast<ui::TForm*>(Composer);
    if (composerPlaced_ || !form) return;
    composerPlaced_ = true;
    // Over the main window's list, under its buttons, as far as the screen
    // allows; a screen too low for that keeps the whole composer on it.
    constexpr int kFrame = 40;
    const int sw = ui::Screen->Width, sh = ui::Screen->Height;
    const int left = std::max(0, int(Left) + 20);
    int top = std::max(0, UnderButtons());
    int height = std::min(int(form->Height), sh - top - kFrame);
    if (height < int(form->Constraints->MinHeight)) {
        height = form->Constraints->MinHeight;
        top = std::max(0, sh - height - kFrame);
    }
    const int width = std::max(int(form->Constraints->MinWidth), std::min(int(form->Width), sw - left - 10));
    form->SetBounds(left, top, width, height);
}

void TForm1::SyncComposerAccount() {
    if (!Composer || Account() == ComposerAccount) return;
    ComposerAccount = Account();
    Composer->SetAccount(SmtpHost, SmtpFrom, Edit1->Text(), Edit2->Text());
}

void TForm1::bindComposer() {
    // A host chosen later goes to the composer too.
    auto chosen = pop3host->OnChange;
    pop3host->OnChange = [this, chosen](rtl::TObject* s) {
        if (chosen) chosen(s);
        SyncComposerAccount();
    };
    auto popup = [](std::function<void(rtl::TObject*)> f) {
        return [f](rtl::TObject* s, ui::TPoint, bool& handled) {
            handled = true;
            f(s);
        };
    };
    BitBtn9->OnClick = [this](rtl::TObject* s) { BitBtn9Click(s); };
    BitBtn9->OnContextPopup = popup([this](rtl::TObject* s) { BitBtn9ContextPopup(s); });
}

void TForm1::StartComposer(const std::string& Param) {
    if (kwchklist) kwchklist->SetBounds(kwchklist->Left(), kwchklist->Top(), 430, 400);
    if (!Composer) return;
    // Shown once, so that later showings find it laid out (an unattended
    // pull shows nothing).
    if (PullHost.empty()) {
        Composer->ShowComposer();
        Composer->HideComposer();
    }
    Composer->SetupSpelling(ProgramFolder, helpers::userdatadir());
    std::string style = helpers::loadtext(ProgramFolder + "pelliwoxblockstyle.txt");
    if (style.empty()) style = kDefaultQuoteStyle;
    Composer->SetQuoteStyle(style);
    // Enciphered subjects and bodies are read with the key they were written with.
    Session->MessageKey = Composer->MessageKey();
    SyncComposerAccount();
    if (!BitBtn9->OnClick) bindComposer();
    // A "mailto:" link the program was started for; one refused when it was
    // read (and told then) opens nothing.
    helpers::TMailtoLink link;
    std::string why;
    if (!Param.empty() && !IsPullParam(Param) && helpers::readmailto(Param, link, why))
        ComposeNew(ComposeAddress, ComposeSubject, ComposeBody, ComposeCc, ComposeBcc);
}

}  // namespace mailbox
