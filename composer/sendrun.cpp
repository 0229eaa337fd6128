// The composer's send, apart from its window.
#include "composer/sendrun.h"

#include "composer/addrbook.h"
#include "composer/charsets.h"
#include "composer/msgcopy.h"
#include "helpers/kwutil.h"
#include "mail/addrlist.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/scope.h"

namespace composer {

std::string SaveMessageCopy(const std::string& Folder, const TMessageFields& F, std::string& Why) {
    const std::string folder = CopyFolder(Folder, F.UserId);
    // Said here: the copy's own save would only find its folder missing.
    if (!helpers::forcedirs(folder)) {
        Why = "Could not create " + folder + "\r\n" + helpers::lasterrtext();
        return {};
    }
    std::string why;
    const std::string path = SaveCopy(folder, CopyName(rtl::Now(), F.Subject), CopyText(F), why);
    if (path.empty()) Why = "Could not save the message in " + folder + "\r\n" + why;
    return path;
}

bool LearnAddresses(const std::string& Text, const std::string& Key, bool& Added, std::string& Error) {
    Added = false;
    for (const mail::TMailAddress& m : mail::ListMailboxes(mail::ReadAddressList(Text))) {
        if (!m.Fault.empty()) continue;
        std::string error;
        if (AddToAddressBook(mail::ShownMailbox(m), Key, &error)) {
            Added = true;
        } else if (!error.empty()) {
            Error = error;
            return false;
        }
    }
    return true;
}

TSendReport TSendRun::Run() {
    TSendReport report;
    // The send routine pumps messages while it waits: a second press (or the
    // viewer's Send) must not start another send on the one client.
    if (running_) return report;
    TMessageFields f = holder_.Fields();
    report.Problem = MissingField(f);
    if (report.Problem.field != TFieldProblem::None) {
        prompter_.FieldProblem(report.Problem);
        report.End = TSendEnd::FieldProblem;
        return report;
    }
    if (f.Encrypt && (!f.Attachments.empty() || !f.Images.empty())) {
        prompter_.Refused(kNoEncryptWithFiles);
        report.End = TSendEnd::CannotEncrypt;
        return report;
    }
    if (f.Attachments.empty() && MentionsAttachment(f.Body, QuoteStyle) && prompter_.Ask(kForgotAttachment)) {
        report.End = TSendEnd::AddAttachment;
        return report;
    }
    // The body's title follows the subject, and the page declares the set
    // it goes out in, whatever a text typed or pasted since declares.
    auto prepareBody = [this] {
        TMessageFields now = holder_.Fields();
        size_t start = 0, length = 0;
        const std::string title = TitleFor(now.Subject);
        if (FindTitle(now.Body, start, length) && now.Body.compare(start, length, title) != 0) {
            holder_.ReplaceBody(start, length, title);
            now = holder_.Fields();
        }
        if (CharsetValueRange(now.Body, start, length) && !now.Charset.empty() &&
            now.Body.compare(start, length, now.Charset) != 0) {
            holder_.ReplaceBody(start, length, now.Charset);
            now = holder_.Fields();
        }
        return now;
    };
    f = prepareBody();

    // The body is written in the declared set; what it cannot hold is said
    // before anything is sent. The subject, the names and the file names
    // go as the program's text: the client writes each in the declared set
    // where it holds it, else in UTF-8.
    TConversion body = ToCharset(OutgoingBody(f), f.Charset);
    if (!body.ok) {
        const std::string what =
            !body.known  ? "The character set " + f.Charset + " cannot be written here"
            : !body.read ? "Mail readers do not know the character set " + f.Charset +
                               ": only plain ASCII text can go out in it, and the email holds " + body.unmappable
                         : "The character set " + f.Charset + " cannot hold " + body.unmappable;
        if (!prompter_.Ask(what + "\r\n\r\nSend in utf-8 instead?")) {
            report.End = TSendEnd::NotInUtf8;
            return report;
        }
        holder_.ChooseCharset("utf-8");
        f = prepareBody();
        body = ToCharset(OutgoingBody(f), f.Charset);
    }

    // Once the routine has been called, whatever follows (the outcome's
    // boxes, an exception) ends the send.
    rtl::TScopeExit ended([this] { holder_.Ended(); });
    report.End = TSendEnd::Sent;
    report.Message = f;
    {
        rtl::TFlagScope busy(running_);
        holder_.Busy(true);
        rtl::TScopeExit restore([this] { holder_.Busy(false); });
        helpers::sendcharset = f.Charset;
        const TSendArgs args = BuildSendArgs(f, f.Subject, body.text, MailKey);
        report.Result = SendRoutine ? SendRoutine(args)
                                    : helpers::KwSendMail(args.recipients, args.senders, args.host, args.credentials,
                                                          args.subject, args.body, args.files, args.delay);
        report.Outcome = helpers::sendoutcome(report.Result);

        if (report.Outcome == helpers::TSendOutcome::Sent) {
            std::string why;
            report.CopyPath = SaveMessageCopy("sent", f, why);
            report.CopyKept = !report.CopyPath.empty();
            if (!report.CopyKept) prompter_.FileProblem(why);
            bool added = false;
            std::string error;
            report.BookKept = LearnAddresses(f.To, AddressBookKey, added, error);
            if (!report.BookKept) prompter_.FileProblem(error);
            if (added) holder_.AddressesLearnt();
            // What went out is kept; a change made while it went is not.
            // Without its sent copy it is kept nowhere but here: it stays
            // unsaved, so that quitting offers it as a draft.
            holder_.Keep(report.CopyKept ? f : TMessageFields{});
        }
        const std::string line = SentLogLine(f, report.Result);
        holder_.Logged(line);
        // The log names who was written to: the owner's alone.
        std::string why;
        report.Logged = helpers::savetext("+" + SentLogPath(), line + "\r\n", 0600, why);
        if (!report.Logged) prompter_.FileProblem(why);
        holder_.Status(report.Result);
    }
    if (report.Outcome == helpers::TSendOutcome::Sent) {
        // The copy's, the book's or the log's own failure was told without a
        // word of the send: said now, lest the person send it again.
        if (!report.CopyKept || !report.BookKept || !report.Logged)
            prompter_.Outcome(SentButNotKeptText(report.CopyKept, report.BookKept, report.Result), true);
        return report;
    }
    // The message was not sent, or may not have been: it counts as unsaved
    // (quitting asks about it), and the holder comes back with it and says
    // so (a failure may name a recipient the server refused).
    holder_.Keep(TMessageFields{});
    prompter_.Outcome(NotSentText(report.Outcome == helpers::TSendOutcome::Unknown, report.Result), false);
    return report;
}

}  // namespace composer
