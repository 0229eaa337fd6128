// TForm1's reply, reply to all and forward: the selected row's page quoted
// into the template, the pictures and attachments its own rendering saved
// carried over to the composer's lists.
#include <algorithm>

#include "helpers/kwutil.h"
#include "mailbox/window/kwem1.h"
#include "mailbox/replyquote.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

std::vector<std::string> TForm1::SavedFilesOfPage(const std::string& PagePath) const {
    return mailbox::SavedFilesOfPage(Session->Rows(), PagePath);
}

TForm1::TQuoted TForm1::BuildQuotedBody(const std::string& Page, const std::vector<std::string>& OwnFiles) {
    return QuotePage(Page, Composer ? Composer->QuoteStyle() : std::string(kDefaultQuoteStyle), OwnFiles);
}

TForm1::TQuoted TForm1::QuoteInTemplate(const std::string& Page, bool Forward,
                                        const std::vector<std::string>& OwnFiles) {
    TQuoted q = BuildQuotedBody(Page, OwnFiles);
    if (Forward) q.Html.replace(0, kReplyHead.size(), kForwardHead);
    // The quote is markup: it goes into a page, whatever the template holds.
    std::string body = TemplatePage(helpers::loadtext(TemplatePath()));
    const size_t close = rtl::LowerCase(body).find("</body>");
    if (close != std::string::npos)
        body.insert(close, q.Html);
    else
        body += q.Html;  // a page without a body end still carries the quote
    q.Html = std::move(body);
    return q;
}

void TForm1::ReplyToRow(int Mode) {
    if (!Composer) return;
    // The message may be fetched into the viewer, and its reply previewed there.
    const int r = rowAfterAsking(SelectedIndex());
    if (r < 0) return;
    LoadMessage(r, false, false);
    if (ListView1->CanFocus()) ListView1->SetFocus();
    // The own address is the selected mailbox's.
    SyncComposerAccount();

    const TRowStore& rows = Rows();
    TComposerPort::TReplyFields f;
    if (Mode != rmForward) {
        f.To = ReplyAddresses(std::string(rows.Text(r, rtFrom)), std::string(rows.Text(r, rtReplyTo)),
                              std::string(rows.Text(r, rtTo)), OwnAddress(Composer->FromAddress()),
                              Mode == rmReplyAll);
        f.Cc = rows.Text(r, rtCc);
    }
    const std::string pagePath(rows.Text(r, rtPagePath));
    // Only the files this message's rendering saved go with it: a page may
    // link files of other messages, which must never leave unasked.
    TQuoted q = QuoteInTemplate(pagePath.empty() ? std::string() : helpers::loadtext(pagePath), Mode == rmForward,
                                SavedFiles(rows, r));
    f.Body = std::move(q.Html);
    f.Subject = (Mode == rmForward ? "FW: " : "RE: ") + StripReplyPrefixes(std::string(rows.Text(r, rtSubject)));
    f.Attachments = std::move(q.Attachments);
    f.AttachmentNames = std::move(q.AttachmentNames);
    f.Images = std::move(q.Images);
    f.ImageNames = std::move(q.ImageNames);
    Composer->ReplyMessage(f);
    ShowComposer(false);
    // Beside the viewer the reply is shown there as it will go.
    if (Viewer.Visible()) Composer->Preview();
}

void TForm1::BitBtn10Click(rtl::TObject*) { ReplyToRow(rmReply); }

void TForm1::BitBtn10ContextPopup(rtl::TObject*) { ReplyToRow(rmReplyAll); }

void TForm1::BitBtn13Click(rtl::TObject*) { ReplyToRow(rmForward); }

void TForm1::bindReply() {
    BitBtn10->OnClick = [this](rtl::TObject* s) { BitBtn10Click(s); };
    BitBtn10->OnContextPopup = [this](rtl::TObject* s, ui::TPoint, bool& handled) {
        handled = true;
        BitBtn10ContextPopup(s);
    };
    BitBtn13->OnClick = [this](rtl::TObject* s) { BitBtn13Click(s); };
}

}  // namespace mailbox
