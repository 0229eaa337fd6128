#include "mailbox/msgfetch.h"

#include <filesystem>

#include "helpers/kwutil.h"
#include "mailbox/rowfill.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

bool PageExists(const std::string& Path) {
    std::error_code ec;
    return !Path.empty() && std::filesystem::is_regular_file(Path, ec);
}

// The rows' numbers name messages of the mailbox they were listed from, in
// the session they were listed in: after another login they must still
// name the same messages, or the wrong message would be shown, and marked
// or deleted by a run that relies on it.
bool TMessageFetch::retrieve(int No, const std::string& Account, TFetchResult& Result) {
    TMailboxSession& s = session_;
    std::string why;
    if (Account != s.RowsAccount) {
        why = "The host or user name has changed since the messages were listed.";
    } else {
        if (BeforeUse) BeforeUse();
        if (!s.Client().Connected() && !s.Connect()) {
            Result.Failure = s.Failure();
            return false;
        }
        switch (s.RowsStillValid()) {
            case rcSame: break;
            case rcChanged: why = "The mailbox has changed since its messages were listed."; break;
            case rcUnknown: why = "The mailbox could not be checked against the list of messages."; break;
        }
    }
    if (!why.empty()) {
        Result.RowsUnusable = true;
        Result.Failure = why;
        s.DropMarks(why);
        helpers::errreport(why + "\r\nNo message was fetched. Please get the emails again.");
        return false;
    }
    if (!s.Command("RETR " + rtl::IntToStr(No))) {
        Result.Failure = "RETR " + rtl::IntToStr(No) + ": " + s.Failure();
        return false;
    }
    return true;
}

TRenderInput TMessageFetch::renderInput(int Row, const std::string& Page) const {
    const TRowStore& rows = session_.Rows();
    TRenderInput in;
    in.lines = session_.LineList;
    in.From = rows.Text(Row, rtFrom);
    in.Subject = rows.Text(Row, rtSubject);
    in.Charset = rows.Text(Row, rtCharset);
    in.Attachment = rows.Text(Row, rtAttachment);
    in.PagePath = Page;
    in.Enciphered = rows.Row(Row).Enciphered;
    // The header fields the client captured from the RETR answer.
    mail::TSslPop3Cli& c = session_.Client();
    in.HdrFrom = c.HdrFrom();
    in.HdrTo = c.HdrTo();
    in.HdrCc = c.HdrCc();
    in.HdrDate = c.HdrDate();
    in.HdrSubject = c.HdrSubject();
    in.folder = Folder;
    in.programFolder = ProgramFolder;
    in.mailKey = session_.MessageKey;
    in.reload = true;
    return in;
}

int TMessageFetch::findAgain(int Row, int32_t No, uint64_t HeaderKey, const std::string& Uidl) const {
    const TRowStore& rows = session_.Rows();
    auto same = [&](int i) {
        const TMsgRow& m = rows.Row(i);
        return m.MessageNo == No && m.HeaderKey == HeaderKey && rows.Text(i, rtUidl) == Uidl;
    };
    if (Row < rows.RowCount() && same(Row)) return Row;
    for (int i = 0; i < rows.RowCount(); ++i)
        if (same(i)) return i;
    return -1;
}

TFetchResult TMessageFetch::Fetch(const TFetchRequest& Request) {
    TFetchResult result;
    TRowStore& rows = session_.Rows();
    int R = Request.Row;
    if (R < 0 || R >= rows.RowCount()) {
        result.Failure = "there is no such row";
        return result;
    }
    const std::string page(rows.Text(R, rtPagePath));
    if (!Request.Reload && PageExists(page)) {
        result.Ok = result.Existing = true;
        result.Row = R;
        result.PagePath = page;
        result.NotWhole = "its page was taken as it was, not made from the message now";
        return result;
    }
    const int32_t messageNo = rows.Row(R).MessageNo;
    const uint64_t headerKey = rows.Row(R).HeaderKey;
    const bool shown = rows.Row(R).ShownKey != 0;
    const std::string uidl(rows.Text(R, rtUidl));
    if (!retrieve(messageNo, Request.Account.empty() ? session_.Account.Key() : Request.Account, result))
        return result;
    // The answer must be the row's message: a number shifted by another
    // client's deletion, ids given anew, another mailbox behind the same
    // login, or the rest of an answer cut short, would give a page of
    // another message under this row.
    if (shown && !session_.RetrIsRowsMessage(R)) {
        result.Failure = "the server sent another message for number " + rtl::IntToStr(messageNo) +
                         " than the one its row was made from (its header or first lines differ)";
        if (session_.OnLog) session_.OnLog("! Message " + rtl::IntToStr(messageNo) + ": " + result.Failure);
        // What follows on this connection may be out of step: the next
        // fetch logs in anew and checks the rows first.
        session_.Client().Abort();
        return result;
    }
    session_.PageWriting(R);
    // Rendered on its own thread: the events go on meanwhile, so the result
    // goes to this message's row wherever it is then, or nowhere.
    TRenderResult r;
    const bool rendered = render_.Render(renderInput(R, page), r);
    if (rendered) R = findAgain(R, messageNo, headerKey, uidl);
    if (!rendered || R < 0) {
        result.Failure = kFetchDropped;
        return result;
    }
    if (session_.OnLog)
        for (const std::string& p : r.problems) session_.OnLog("! Message " + rtl::IntToStr(messageNo) + ": " + p);
    if (!r.ok) {
        result.Failure = r.problems.empty() ? std::string("the page could not be written") : r.problems.back();
        return result;
    }
    rows.SetText(R, rtPagePath, r.PagePath);
    session_.PageWritten(R);
    rows.SetText(R, rtCharset, r.Charset);
    rows.SetText(R, rtAttachment, r.Attachment);
    if (session_.OnRefresh) session_.OnRefresh(R);
    result.Ok = true;
    result.Failure.clear();
    result.Row = R;
    result.PagePath = r.PagePath;
    result.Whole = r.Whole() && shown;
    if (!shown) result.NotWhole = "nothing of its header was read when the list was made to prove it is the row's message";
    if (result.Whole) {
        result.Files.push_back(r.PagePath);
        result.Files.insert(result.Files.end(), r.Saved.begin(), r.Saved.end());
    }
    for (const std::string& p : r.problems) (result.NotWhole.empty() ? result.NotWhole : result.NotWhole += "; ") += p;
    return result;
}

}  // namespace mailbox
