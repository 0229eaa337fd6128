// The blocking send routine: KwSendMail fills the client and waits while
// smtpresult chains Open, Mail and Quit from the client's request ends.
#include <cctype>
#include "helpers/kwsendmail.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "mail/addrlist.h"
#include "mail/mimeutils.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/scope.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/pump.h"

namespace helpers {

mail::THtmlSmtpCli* sendclient = nullptr;
int64_t sendlimitms = 5000LL * 190;

namespace {

const char* const kError = "ERROR KwSendMail: ";

bool running = false;

// The running send ended on the server's own refusal (a reply of 400 or
// above), not on a failure of the client's making.
bool serverrefused = false;
// The running send has written the message's final "." and so handed the
// server the whole message.
bool dotsent = false;
// The running send ended after the whole message went and before any answer
// to it: the server may have taken it.
bool outcomeunknown = false;

// Clears sendclient when the client it names is destroyed.
class TClientWatch : public rtl::TComponent {
protected:
    void Notification(rtl::TComponent* component, rtl::TOperation op) override {
        if (op == rtl::opRemove && component == sendclient) sendclient = nullptr;
    }
};

TClientWatch& clientwatch() {
    static TClientWatch watch;
    return watch;
}

// Marks a send as running for as long as KwSendMail is inside it.
class TRunning {
public:
    TRunning() { running = true; }
    ~TRunning() { running = false; }
    TRunning(const TRunning&) = delete;
    TRunning& operator=(const TRunning&) = delete;
};

std::string stamp() { return datetimestr(rtl::Now()); }

// Field N, with the end marker past the last field read as an empty text.
std::string field(std::string_view text, std::string_view delimiters, int32_t n) {
    std::string f = getdelimel(text, delimiters, n);
    return f == endfield ? std::string() : f;
}

std::string trimmedfield(std::string_view text, std::string_view delimiters, int32_t n) {
    return rtl::Trim(field(text, delimiters, n));
}

// Field N of an address text packed with "/": a "/" inside a quoted
// name, a comment or angle brackets belongs to the address.
std::string addressfield(std::string_view text, int32_t n) {
    std::string cur;
    int32_t at = 1;
    bool quoted = false, angle = false;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((quoted || depth > 0) && c == '\\' && i + 1 < text.size()) {
            if (at == n) cur += text.substr(i, 2);
            ++i;
            continue;
        }
        if (quoted) quoted = c != '"';
        else if (depth > 0) depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        else if (angle) angle = c != '>';
        else if (c == '"') quoted = true;
        else if (c == '(') depth = 1;
        else if (c == '<') angle = true;
        else if (c == '/') {
            if (at++ == n) break;
            continue;
        }
        if (at == n) cur += c;
    }
    return at >= n ? rtl::Trim(cur) : std::string();
}

// Why an address list cannot be sent to, naming the entry; empty when it can.
std::string addressproblem(const char* name, const std::string& list) {
    const mail::TMailAddress bad = mail::FirstFault(list);
    if (bad.Fault.empty()) return {};
    return std::string(name) + " holds \"" + bad.Written + "\", which is not an address (" + bad.Fault + ")";
}

// Header fields and commands are lines: a CR, LF or NUL inside one of
// these texts would end its line early and start another of the sender's
// choosing.
bool breaksline(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

// Files are attachments "/" images, and the paths are this system's, with
// "/" in them: the joining "/" is the first one followed (past blanks) by
// another "/" or by nothing, so the one before an image list's leading
// "/", or the last when there are no images. A text that has no such "/"
// is attachments alone when it starts with a path, else joined at its
// first "/".
void splitfiles(const std::string& files, std::string& attachments, std::string& images) {
    size_t at = std::string::npos;
    for (size_t i = files.find('/'); i != std::string::npos && at == std::string::npos; i = files.find('/', i + 1)) {
        const size_t next = files.find_first_not_of(" \t", i + 1);
        if (next == std::string::npos || files[next] == '/') at = i;
    }
    if (at == std::string::npos && rtl::Trim(files).substr(0, 1) != "/") at = files.find('/');
    attachments = files.substr(0, at);
    images = at == std::string::npos ? std::string() : files.substr(at + 1);
}

// The password is all after the user id's "/": it may hold "/" itself.
std::string passwordof(const std::string& credentials) {
    const size_t slash = credentials.find('/');
    return slash == std::string::npos ? std::string() : credentials.substr(slash + 1);
}

// Whether a file can be read; a path that could once is not checked again.
bool readablefile(const std::string& path) {
    if (sendchecked.find("|" + path + "|") != std::string::npos) return true;
    if (!pathexists(path)) return false;
    FILE* f = fopenretry(path, "rb");
    if (!f) return false;
    fclosechk(f);
    sendchecked += path + "|";
    return true;
}

// The items of a ";"-list of files, where ";;" stands for a ";" of a
// path (paths are absolute, so none starts with one).
std::vector<std::string> fileitems(const std::string& list) {
    std::vector<std::string> items(1);
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] != ';') items.back() += list[i];
        else if (i + 1 < list.size() && list[i + 1] == ';') items.back() += list[++i];
        else items.emplace_back();
    }
    return items;
}

// The lines of the client's file list for a ";"-list of files; items may
// carry "|" and a content type, which goes to Types (attachments: sendctypes),
// and "|" and a %-encoded name, which goes to Names (sendnames, or
// sendpicturenames for inserted pictures). False with Bad naming the path
// when a file cannot be read. Paths keep their case: file names on this
// system are case-sensitive.
bool filelines(const std::string& list, std::string* types, std::string& names, std::string& lines, std::string& bad) {
    lines.clear();
    for (const std::string& raw : fileitems(list)) {
        const std::string item = rtl::Trim(raw);
        if (item.empty()) continue;
        std::vector<std::string> parts(1);
        for (char ch : item) {
            if (ch == '|') parts.emplace_back();
            else parts.back() += ch;
        }
        parts.resize(std::max<size_t>(parts.size(), 3));
        if (types) *types += rtl::Trim(replaceall(parts[1], ":", "/", true)) + "|";
        names += rtl::Trim(parts[2]) + "|";
        const std::string path = rtl::Trim(parts[0]);
        if (!readablefile(path)) {
            bad = path;
            return false;
        }
        lines += path + "\r\n";
    }
    return true;
}

// The send has ended without the chain's own answer, or with a failure: a
// message the server has taken (its reply to the data is in sendreply)
// counts as sent whatever happens after. Cut off after the whole message
// went and before the server answered it, nobody can tell whether it was
// taken; anything else is a failure.
void endsend(const std::string& why) {
    if (!sendreply.empty()) {
        sendresult = sendreply;
        return;
    }
    outcomeunknown = dotsent && !serverrefused;
    sendresult = "*" + why +
                 (outcomeunknown ? "; the whole message had been sent, and the server did not answer it: it may "
                                   "have arrived"
                                 : std::string());
}

// A socket's failure in words, after its number.
std::string socketfailure(const mail::THtmlSmtpCli& c, uint16_t error) {
    const std::string code = "SMTP Error " + rtl::IntToStr(error);
    // The client's own number for a connection the server ended.
    if (error == 10004)
        return code + ": the server closed the connection" + (dotsent ? "" : " before the message was sent");
    if (error == 11001) return code + ": the host name \"" + c.Host + "\" was not found";
    const std::string words = sockerrtext(error).substr(3);
    return rtl::StartsText("Unknown Socket Error", words) ? code : code + ": " + words;
}

// Ends a send that has no answer: the client is aborted, and the end of
// the request it cuts off is handled now, while this send's outcome stands,
// so that it cannot reach the next send.
void abortsend(mail::THtmlSmtpCli& c, const std::string& why) {
    c.Abort();
    endsend(why);
    win::ProcessMessages();
}

// Runs the message loop until the chain has written its outcome, the
// client's silence limit has passed, or the whole send has taken
// sendlimitms. The client is never left running.
void awaitoutcome(mail::THtmlSmtpCli& c) {
    const uint32_t start = win::GetTickCount();
    const auto busy = [&c] { return c.State() != mail::smtpReady; };
    const auto answered = [] { return !sendresult.empty(); };
    while (sendresult.empty()) {
        const int64_t left = sendlimitms - static_cast<int64_t>(win::TicksSince(start));
        if (left <= 0) {
            abortsend(c, "No Response from Email Component after " + rtl::IntToStr(sendlimitms / 60000) + " mins.");
            return;
        }
        if (busy() && c.Timeout > 0) {
            if (c.WaitUntilReady()) continue;
            // A refusal's end is on its way through the queue; a time-out has none.
            win::PumpUntil(answered, 1000);
            if (sendresult.empty()) {
                abortsend(c, "No answer from the server for " + rtl::IntToStr(c.Timeout) + " seconds (" +
                                 c.ErrorMessage() + ")");
            }
            return;
        }
        const bool wasbusy = busy();
        win::PumpUntil([&] { return answered() || busy() != wasbusy; }, std::min<int64_t>(left, 190));
    }
}

// The page's text as a person reads it, in the client's set for the text
// part; a character the set cannot hold (a decoded reference may name any)
// sends the text part in UTF-8 instead.
std::string pagetext(mail::THtmlSmtpCli& c, const std::string& page) {
    const std::string text = htmltotext(charsetconv(page, c.CharSet));
    if (rtl::SameText(c.CharSet, "utf-8")) return text;
    mail::TCharsetText written = mail::Utf8ToCharset(text, c.CharSet);
    if (written.ok) return written.text;
    c.CharSet = "utf-8";
    return text;
}

// The message body, as written, and its plain-text form, with the client's
// content type. Inserted pictures make a page of any body: only a page can
// show them.
void setbody(mail::THtmlSmtpCli& c, const std::string& body) {
    const std::string lower = rtl::LowerCase(body);
    const bool pictures = c.EmailImages().Count() > 0 || lower.find("cid:image") != std::string::npos;
    if (lower.find("<html") != std::string::npos || pictures) {
        c.SetContentType(mail::smtpHtml);
        c.HtmlText().SetText(body);
        c.PlainText().SetText(pagetext(c, body));
    } else {
        c.SetContentType(mail::smtpPlainText);
        c.HtmlText().SetText("");
        c.PlainText().SetText(body);
    }
    c.MailMessage().SetText(body);
}

// Host, port and TLS from host "/" port, the port led by "+" for STARTTLS,
// "-" for TLS from the first byte, or "!" for a plain connection where the
// user lets the password go in clear (PLAIN or LOGIN) when nothing better is offered.
void setserver(mail::THtmlSmtpCli& c, const std::string& server) {
    c.SslType = mail::smtpTlsNone;
    c.AllowClearTextPassword = false;
    std::string port = trimmedfield(server, "/", 2);
    if (port.empty()) {
        port = "smtp";
    } else if (port[0] == '+') {
        c.SslType = mail::smtpTlsExplicit;
        port = rtl::Copy(port, 2, 999);
    } else if (port[0] == '-') {
        c.SslType = mail::smtpTlsImplicit;
        port = rtl::Copy(port, 2, 999);
    } else if (port[0] == '!') {
        c.AllowClearTextPassword = true;
        port = rtl::Copy(port, 2, 999);
    }
    c.Host = trimmedfield(server, "/", 1);
    c.Port = port;
}

// A client certificate is offered only when one has been installed: a
// missing file would fail every TLS send.
void setclientcert(mail::THtmlSmtpCli& c) {
    net::TSslContext* context = c.GetSslContext();
    if (!context) return;
    const std::string pem = homedir + "mozcrt.pem";
    const std::string cert = pathexists(pem) ? pem : std::string();
    context->SetSslCertFile(cert);
    context->SetSslPrivKeyFile(context->SslCertFile());
    context->SetSslPassPhrase("");
}

// The texts of a send, read from KwSendMail's arguments.
struct TSendFields {
    std::string from, replyto, to, cc, bcc, userid, attachments, images;
    // "=" before From or Reply-To asks that address for a receipt.
    bool receiptfrom = false, receiptreplyto = false;
};

TSendFields readfields(const std::string& recipients, const std::string& sender, const std::string& credentials,
                       const std::string& files) {
    TSendFields f;
    f.from = addressfield(sender, 1);
    f.replyto = addressfield(sender, 2);
    f.to = addressfield(recipients, 1);
    f.cc = addressfield(recipients, 2);
    f.bcc = addressfield(recipients, 3);
    f.userid = field(credentials, "/", 1);
    splitfiles(files, f.attachments, f.images);
    return f;
}

struct TNamedText {
    const char* name;
    const std::string& text;
};

// The texts that go into header fields and commands, the addresses first.
constexpr size_t kAddressTexts = 5;
std::vector<TNamedText> sendtexts(const TSendFields& f, const std::string& subject, const std::string& server) {
    return {{"To", f.to},
            {"Cc", f.cc},
            {"Bcc", f.bcc},
            {"From", f.from},
            {"Reply-To", f.replyto},
            {"Subject", subject},
            {"Attachments", f.attachments},
            {"Embedded Images", f.images},
            {"Server", server},
            {"User Id", f.userid}};
}

// The name of the first text that holds a line break or NUL; null when none does.
const char* brokenline(const TSendFields& f, const std::string& subject, const std::string& server) {
    for (const auto& l : sendtexts(f, subject, server))
        if (breaksline(l.text)) return l.name;
    return nullptr;
}

void takereceiptmarks(TSendFields& f) {
    f.receiptfrom = rtl::Copy(f.from, 1, 1) == "=";
    if (f.receiptfrom) f.from.erase(0, 1);
    f.receiptreplyto = rtl::Copy(f.replyto, 1, 1) == "=";
    if (f.receiptreplyto) f.replyto.erase(0, 1);
}

// Every entry must be an address before anything goes out: one that is
// not would be dropped, or sent as "RCPT TO:<>", without a word. Empty
// when the addresses can be sent to.
std::string addressesproblem(const TSendFields& f, const std::string& subject, const std::string& server) {
    const std::vector<TNamedText> texts = sendtexts(f, subject, server);
    for (size_t i = 0; i < kAddressTexts; ++i)
        if (std::string problem = addressproblem(texts[i].name, texts[i].text); !problem.empty()) return problem;
    if (mail::ListMailboxes(mail::ReadAddressList(f.from)).size() != 1) return "From must hold one address";
    if (mail::ListMailboxes(mail::ReadAddressList(f.to + "," + f.cc + "," + f.bcc)).empty())
        return "There is no recipient";
    return {};
}

// Who is asked for a receipt; "!" before the subject (taken off it) marks
// the message urgent.
void setreceipts(const TSendFields& f, std::string& subject) {
    sendreceipt.clear();
    sendctypes.clear();
    sendnames.clear();
    sendpicturenames.clear();
    if (f.receiptfrom) sendreceipt = f.from;
    if (f.receiptreplyto) sendreceipt = sendreceipt.empty() ? f.replyto : sendreceipt + ";" + f.replyto;
    if (rtl::Copy(subject, 1, 1) == "!") {
        subject.erase(0, 1);
        sendreceipt = "!" + sendreceipt;
    }
}

// The client's header fields, recipients and login.
void fillclient(mail::THtmlSmtpCli& c, const TSendFields& f, const std::string& subject,
                const std::string& credentials) {
    c.CharSet = sendcharset;
    c.HtmlCharSet = sendcharset;
    setclientcert(c);
    c.RcptName().Clear();
    c.RcptNameAdd(f.to, f.cc, f.bcc);
    c.HdrPriority = mail::smtpPriorityNone;  // addsendhdrs writes the priority lines
    c.HdrFrom = f.from;
    c.HdrTo = f.to;
    c.HdrCc = f.cc;
    c.HdrSubject = subject;
    c.FromName = f.from;
    c.HdrReplyTo = f.replyto;
    c.SignOn = field(credentials, "@/", 1);
    c.Username = f.userid;
    c.AuthType = rtl::Trim(c.Username).empty() ? mail::smtpAuthNone : mail::smtpAuthAutoSelect;
    c.Password = passwordof(credentials);
    c.Allow8bitChars = false;
}

// The client's attachment and image lists; the send's error text when a
// file cannot be read, else empty.
std::string setfiles(mail::THtmlSmtpCli& c, const TSendFields& f) {
    std::string list, bad;
    if (!filelines(f.attachments, &sendctypes, sendnames, list, bad))
        return kError + std::string("Attachment Problem for File ") + bad + " " + stamp();
    c.EmailFiles().SetText(list);
    if (!filelines(f.images, nullptr, sendpicturenames, list, bad))
        return kError + std::string("Problem for Embedded Image ") + bad + " " + stamp();
    c.EmailImages().SetText(list);
    return {};
}

// The status and the server's reply from the outcome the chain wrote.
void readoutcome(mail::THtmlSmtpCli& c, std::string& status, std::string& reply) {
    if (rtl::Copy(sendresult, 1, 1) == "*") {
        status = kError;
        reply = sendresult.substr(1);
        // A server's refusal ends the chain early, but it is still the
        // server's final word on the message: say that it failed.
        if (serverrefused) status += "Email Failed";
        else if (outcomeunknown) status += kOutcomeUnknown;
    } else {
        if (rtl::StrToIntDef(field(sendresult, " ", 1), 400) >= 400) status = std::string(kError) + "Email Failed";
        reply = sendresult;
    }
    // A login the user filled in and the server did not ask for is worth
    // knowing about on the record of a message that went.
    if (status == kSentStatus && !c.AuthNote().empty()) reply += " (" + c.AuthNote() + ")";
}

}  // namespace

void setsendclient(mail::THtmlSmtpCli* client) {
    if (sendclient) clientwatch().RemoveFreeNotification(sendclient);
    sendclient = client;
    if (client) clientwatch().FreeNotification(client);
}

bool sendrunning() { return running; }

TSendOutcome sendoutcome(std::string_view result) {
    // Read from the status this routine writes first, never from the
    // server's words after it.
    if (result.starts_with(std::string(kSentStatus) + " ")) return TSendOutcome::Sent;
    if (result.starts_with(std::string(kError) + kOutcomeUnknown + " ")) return TSendOutcome::Unknown;
    return TSendOutcome::Failed;
}

std::string KwSendMail(std::string recipients, std::string sender, std::string server, std::string credentials,
                       std::string subject, std::string body, std::string files, std::string pausesecs) {
    const long double pause = txtfloat(pausesecs);
    mail::THtmlSmtpCli* c = sendclient;
    if (!c) return std::string(kError) + "No Email Component";
    // The wait below runs the message loop: a second command must not
    // start another send on the same client.
    if (running) return std::string("*") + kError + "Another email is being sent - try again when it has gone";
    TRunning runguard;

    TSendFields f = readfields(recipients, sender, credentials, files);
    if (const char* name = brokenline(f, subject, server))
        return kError + stamp() + " - " + name + " holds a line break or NUL character - nothing was sent";
    takereceiptmarks(f);
    if (const std::string problem = addressesproblem(f, subject, server); !problem.empty())
        return kError + stamp() + " - " + problem + " - nothing was sent";
    setreceipts(f, subject);

    std::string status = kSentStatus;
    std::string reply;
    // The final "." marks the whole message handed to the server.
    const mail::TSmtpDisplay command = c->OnCommand;
    rtl::TScopeExit restore([c, command] { c->OnCommand = command; });
    c->OnCommand = [command](rtl::TObject* sender, const std::string& line) {
        if (line == ".") dotsent = true;
        if (command) command(sender, line);
    };
    try {
        fillclient(*c, f, subject, credentials);
        if (const std::string why = setfiles(*c, f); !why.empty()) return why;
        setserver(*c, server);
        setbody(*c, body);
        sendresult.clear();
        sendreply.clear();
        serverrefused = false;
        dotsent = false;
        outcomeunknown = false;
        c->Open();
        awaitoutcome(*c);
        readoutcome(*c, status, reply);
    } catch (const std::exception& e) {
        status = kError;
        reply = e.what();
        if (c->Connected() || c->State() != mail::smtpReady) c->Abort();
    }
    if (pause > 0) waitpump(static_cast<int32_t>(std::min<long double>(pause * 1000, INT32_MAX)));
    return status + " " + stamp() + " - " + reply;
}

void smtpresult(mail::TSmtpRequest request, uint16_t error) {
    mail::THtmlSmtpCli* c = sendclient;
    // Only the chain of the running send: a request end that arrives after
    // its send has its outcome starts nothing.
    if (!c || !running || !sendresult.empty()) return;
    try {
        if (error != 0) {
            serverrefused = c->Connected() && error >= 400 && error < 600 &&
                            rtl::StartsText(rtl::IntToStr(error), c->LastResponse());
            if (error >= 10000 || c->ErrorMessage().empty()) endsend(socketfailure(*c, error));
            else endsend(c->ErrorMessage());
            c->Abort();
            return;
        }
        switch (request) {
            case mail::smtpOpen: c->Mail(); break;
            case mail::smtpMail:
                sendreply = c->LastResponse();
                c->Quit();
                break;
            case mail::smtpQuit: sendresult = sendreply; break;
            default:
                endsend("Request type " + rtl::IntToStr(static_cast<int>(request)) + " Unexpected");
                c->Abort();
        }
    } catch (const std::exception& e) {
        endsend(e.what());
        c->Abort();
    }
}

std::string attachmentitem(const std::string& path, const std::string& name) {
    std::string item = replaceall(path, ";", ";;", true);
    if (!name.empty()) {
        item += "||";
        static const char hex[] = "0123456789ABCDEF";
        for (const char c : name) {
            const auto b = static_cast<unsigned char>(c);
            if (std::isalnum(b) || c == '.' || c == '_' || c == '-') item += c;
            else item += {'%', hex[b >> 4], hex[b & 0x0F]};
        }
    }
    return item + ";";
}

void sendattachtype(int filenumber, std::string& filename, std::string& contenttype) {
    // Inserted pictures come as -1, -2...: they take a name, never a type.
    if (filenumber >= 0) {
        const std::string type = trimmedfield(sendctypes, "|", filenumber + 1);
        if (!type.empty()) contenttype = type;
    }
    // The name is untrusted (a sender's, for a forward): it only names the
    // part, which the client writes as a parameter, never as a header line.
    const std::string name = urldecode(
        filenumber >= 0 ? trimmedfield(sendnames, "|", filenumber + 1) : trimmedfield(sendpicturenames, "|", -filenumber),
        false);
    if (!name.empty()) filename = name;
}

void addsendhdrs(rtl::TStringList& lines) {
    if (rtl::Copy(sendreceipt, 1, 1) == "!") {
        lines.Add("Priority: Urgent");
        lines.Add("X-Priority: 1");
        lines.Add("Importance: High");
        sendreceipt.erase(0, 1);
    }
    if (sendreceipt.empty()) return;
    // The addresses are written as the client writes its own address
    // headers: a display name beyond ASCII goes encoded.
    for (const char* label : {"Disposition-Notification-To:", "Return-Receipt-Requested:", "Return-Receipt-To:",
                              "Read-Receipt-To:", "Registered-Mail-Reply-Requested-By:", "X-Confirm-Reading-To:"})
        lines.Add(sendclient ? sendclient->AddressHeader(label, sendreceipt) : std::string(label) + " " + sendreceipt);
}

}  // namespace helpers
