// The send command's logic: checks, arguments, the sent log.
#include "composer/sendmsg.h"

#include "composer/charsets.h"
#include "helpers/kwsendmail.h"
#include "helpers/kwutil.h"
#include "mail/addrlist.h"
#include "mailbox/replyquote.h"
#include "platform/rtl/sysutils.h"

namespace composer {

// Each empty field is reported before any address is checked, in the order Host, From, Subject,
// Body, To. Host, From and To are trimmed first, but Subject and Body are not, so a subject of a
// single blank counts as filled.
TFieldProblem MissingField(const TMessageFields& f) {
    if (rtl::Trim(f.Host).empty()) return {"Please Fill in SMTP Host", TFieldProblem::Host};
    if (rtl::Trim(f.From).empty()) return {"Please Fill in From Address", TFieldProblem::From};
    if (f.Subject.empty()) return {"Please Fill in Subject", TFieldProblem::Subject};
    if (f.Body.empty()) return {"Please Fill in Body", TFieldProblem::Body};
    if (rtl::Trim(f.To).empty()) return {"Please Fill in To Address", TFieldProblem::To};
    // The rows refer to f's own strings. Address faults are looked for in To, Cc, Bcc, From,
    // Reply-To order, and only the first faulty entry is named.
    const struct {
        const char* name;
        const std::string& text;
        TFieldProblem::TField field;
    } lists[] = {{"To", f.To, TFieldProblem::To},       {"Cc", f.Cc, TFieldProblem::Cc},
                 {"Bcc", f.Bcc, TFieldProblem::Bcc},    {"From", f.From, TFieldProblem::From},
                 {"Reply-To", f.ReplyTo, TFieldProblem::ReplyTo}};
    for (const auto& l : lists) {
        const mail::TMailAddress bad = mail::FirstFault(l.text);
        if (bad.Fault.empty()) continue;
        return {std::string(l.name) + " holds \"" + bad.Written + "\", which is not an address (" + bad.Fault +
                    ").\r\n\r\nNothing was sent. Separate addresses with commas or semicolons; a name "
                    "with a comma goes in double quotes: \"Smith, John\" <john@example.org>",
                l.field};
    }
    // An empty message with field None is what Run compares against to go on.
    return {};
}

bool MentionsAttachment(std::string_view body, std::string_view quoteStyle) {
    // The body is trimmed and lowercased before "attach:" is taken out, so "see attach:x" has no
    // bare mention left. "attached" still matches "attach".
    std::string text = helpers::replaceall(rtl::LowerCase(rtl::Trim(std::string(body))), "attach:", "", true);
    // An empty style would be found at the start and leave nothing to check.
    const std::string style = rtl::LowerCase(std::string(quoteStyle));
    // The style is lowercased to match the lowercased text. Everything from its first occurrence
    // on is dropped, so a mention inside the quoted reply is ignored.
    if (!style.empty()) {
        const size_t at = text.find(style);
        if (at != std::string::npos) text.resize(at);
    }
    return text.find("attach") != std::string::npos;
}

std::string SliceCipher(std::string_view cipher) {
    std::string out;
    // Each full line adds CR LF, which is 2 bytes per 50, hence size/25, plus 2 for a last short
    // line. For example, 120 characters make 3 lines, 126 bytes.
    out.reserve(cipher.size() + cipher.size() / 25 + 2);
    // An empty cipher gives an empty result. The last line may be shorter than 50.
    for (size_t i = 0; i < cipher.size(); i += 50) {
        out.append(cipher.substr(i, 50));
        out += "\r\n";
    }
    return out;
}

TSendArgs BuildSendArgs(const TMessageFields& f, std::string_view subject, std::string_view body,
                        std::string_view key) {
    TSendArgs a;
    // The lists are joined even when empty: only To "a@x" gives "a@x//".
    a.recipients = f.To + "/" + f.Cc + "/" + f.Bcc;
    // A leading "=" on From or ReplyTo carries that address's receipt flag.
    a.senders = (f.ReceiptFrom ? "=" : "") + f.From + "/" + (f.ReceiptReplyTo ? "=" : "") + f.ReplyTo;
    a.host = f.Host;
    a.credentials = f.UserId + "/" + f.Password;
    if (f.Encrypt) {
        // The subject is enciphered whole. Only the body is cut into 50-character lines.
        a.subject = helpers::numcipher(subject, key);
        a.body = SliceCipher(helpers::numcipher(body, key));
    } else {
        a.subject = std::string(subject);
        a.body = std::string(body);
    }
    // A name list shorter than its files gives "" for the rest, which sends under the file's own
    // name. The "/" always parts attachments from images.
    for (size_t k = 0; k < f.Attachments.size(); ++k)
        a.files += helpers::attachmentitem(f.Attachments[k], k < f.AttachmentNames.size() ? f.AttachmentNames[k] : "");
    a.files += "/";
    for (size_t k = 0; k < f.Images.size(); ++k)
        a.files += helpers::attachmentitem(f.Images[k], k < f.ImageNames.size() ? f.ImageNames[k] : "");
    a.delay = "0";
    return a;
}

std::string WithoutPlaceholder(std::string_view body) {
    // The template's mark of where the message goes is never the message:
    // one nobody replaced (a "mailto:" link without a body, sent at once)
    // goes out as nothing.
    std::string out(body);
    const std::string mark = rtl::LowerCase(std::string(mailbox::kPlaceholder));
    std::string lower = rtl::LowerCase(out);
    // Erasing at the same index from both copies keeps them aligned. Searching again from that
    // index also removes a placeholder formed by the pieces the erase joined.
    for (size_t at = lower.find(mark); at != std::string::npos; at = lower.find(mark, at)) {
        out.erase(at, mark.size());
        lower.erase(at, mark.size());
    }
    return out;
}

std::string OutgoingBody(const TMessageFields& f) {
    const std::string body = WithoutPlaceholder(f.Body);
    // There are pictures when images were inserted or the body refers to "cid:image".
    const bool pictures = !f.Images.empty() || rtl::LowerCase(body).find("cid:image") != std::string::npos;
    if (!pictures || mailbox::IsPage(body)) return body;
    // The text becomes a page declaring the message's set, and its title is replaced by the
    // escaped subject. A page without a title keeps none.
    std::string page = RewriteCharsetDeclaration(mailbox::TextAsPage(body), f.Charset);
    size_t start = 0, length = 0;
    if (FindTitle(page, start, length)) page.replace(start, length, TitleFor(f.Subject));
    return page;
}

bool FindTitle(std::string_view body, size_t& start, size_t& length) {
    const std::string lower = rtl::LowerCase(std::string(body));
    const size_t open = lower.find("<title>");
    if (open == std::string::npos) return false;
    // The first end after it: a quoted page further down keeps its own title.
    const size_t close = lower.find("</title>", open + 7);
    if (close == std::string::npos) return false;
    start = open;
    // The length covers the 8 characters of "</title>". For "<title>Hi</title>", open 0 and close
    // 9 give 17.
    length = close + 8 - open;
    return true;
}

std::string TitleFor(std::string_view subject) {
    std::string s;
    for (char c : subject) {
        // Only the three characters that would start markup or an entity inside the element are
        // escaped.
        if (c == '&') s += "&amp;";
        else if (c == '<') s += "&lt;";
        else if (c == '>') s += "&gt;";
        else s += c;
    }
    return "<TITLE>" + s + "</TITLE>";
}

std::string SentLogLine(const TMessageFields& f, std::string_view result) {
    // The fields are separated by tabs, and the line end is added by the caller.
    return "To:" + f.To + "\tFrom:" + f.From + "\tSubject:" + f.Subject + "\tResult:" + std::string(result);
}

std::string NotSentText(bool unknown, std::string_view result) {
    return (unknown ? std::string("It is not known whether the email was sent: the whole message went to the server, "
                                  "which did not answer it. It may have arrived; ask a recipient before sending it "
                                  "again.")
                    : std::string("The email was not sent.")) +
           "\r\n\r\n" + std::string(result);
}

std::string SentButNotKeptText(bool copyKept, bool bookKept, std::string_view result) {
    // The copy's failure is named before the book's, and the book's before the log's. The caller
    // uses this text only when at least one failed.
    return (!copyKept   ? std::string("The email was sent, but no sent copy of it could be saved. It stays in the "
                                      "window: save it as a Draft to keep it.")
            : !bookKept ? std::string("The email was sent, but its addresses could not be added to the address book.")
                        : std::string("The email was sent, but its line could not be added to the sent log.")) +
           "\r\n\r\n" + std::string(result);
}

// Homedir is joined without a separator, as CopyFolder joins it.
std::string SentLogPath() { return helpers::homedir + "pelliwoxsent.log"; }

}  // namespace composer
