// The SMTP client on its own: address and date helpers, the message as it
// is written (to a file, through the same transfer as to a server), and the
// protocol against scripted servers on loopback.
#include <utility>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <functional>

#include <regex>

#include "mail/evqntlmmsgs.h"
#include "mail/mimeutils.h"
#include "mail/smtpprot.h"
#include "platform/rtl/sysutils.h"
#include "tests/mail/mail_test_util.h"
#include "tests/mail/smtp_test_util.h"

using namespace mail;
using smtptest::Recorder;
using smtptest::ScriptedServer;
using smtptest::Step;

namespace {

const std::string kBanner = "220 mx.test ESMTP ready\r\n";

// Splits at CR LF and drops only a final empty piece, so a trailing CR LF adds no phantom line
// while blank lines inside the text, such as the one ending a header, are kept.
std::vector<std::string> lines(const std::string& text) {
    auto l = mailtest::split(text, "\r\n");
    if (!l.empty() && l.back().empty()) l.pop_back();
    return l;
}

// The message as the client writes it, through SendToFile.
template <class C>
std::string writeMessage(C& c) {
    // SendToFile finishes asynchronously and reports the end through OnEndSendToStream, so the
    // file is read only after the pump has seen the flag set; reading earlier could return a
    // partly written message. The mode must be smtpToStream first, since SendToFile refuses in
    // socket mode.
    const std::string path = mailtest::tempPath("message.eml");
    bool ended = false;
    c.SendMode = smtpToStream;
    c.OnEndSendToStream = [&](rtl::TObject*) { ended = true; };
    c.SendToFile(path);
    EXPECT_TRUE(win::PumpUntil([&] { return ended; }, 10000));
    return smtptest::readFile(path);
}

// Header lines come before the first empty line and body lines after it; folded continuation lines
// stay as separate header entries.
struct Message {
    std::vector<std::string> header, body;
};

// The first empty line only switches to the body and is itself dropped, so a body that starts with
// blank lines keeps them.
Message splitMessage(const std::string& text) {
    Message m;
    bool inBody = false;
    for (auto& l : lines(text)) {
        if (!inBody && l.empty()) inBody = true;
        else (inBody ? m.body : m.header).push_back(l);
    }
    return m;
}

// Continuation lines (leading tab or space) are skipped so folded values add no names. The name is
// the text before the first colon, or the whole line when it has none.
std::vector<std::string> headerNames(const std::vector<std::string>& header) {
    std::vector<std::string> names;
    for (const auto& l : header)
        if (!l.empty() && l[0] != '\t' && l[0] != ' ') names.push_back(l.substr(0, l.find(':')));
    return names;
}

// Only the first matching line is used and its folds are ignored. The appended colon stops a name
// from matching a longer header that merely begins with it. "<absent>" keeps a missing header
// distinct from an empty one in failure output.
std::string headerValue(const std::vector<std::string>& header, const std::string& name) {
    for (const auto& l : header)
        if (rtl::StartsText(name + ":", l)) return rtl::Trim(l.substr(name.size() + 1));
    return "<absent>";
}

// A header's value with its folds undone.
std::string unfoldedValue(const std::vector<std::string>& header, const std::string& name) {
    // Unlike headerValue, continuation lines are appended with their leading blank or tab kept,
    // and collection stops at the next unfolded header. Continuation lines seen before the match
    // are ignored.
    std::string value;
    bool in = false;
    for (const auto& l : header) {
        if (!l.empty() && (l[0] == ' ' || l[0] == '\t')) {
            if (in) value += l;
            continue;
        }
        if (in) break;
        in = rtl::StartsText(name + ":", l);
        if (in) value = l.substr(name.size() + 1);
    }
    // Returns "<absent>" when no line matched; otherwise the joined value, trimmed at both ends.
    return in || !value.empty() ? rtl::Trim(value) : "<absent>";
}

// The decoded bytes of quoted-printable lines.
std::string decodeQP(const std::vector<std::string>& qp) {
    std::string joined;
    // Lines are joined with CR LF but none is added after the last, so soft breaks ("=" at a line
    // end) vanish on decoding and hard breaks come back as CR LF, matching the CR LF text the
    // samples were written with.
    for (size_t i = 0; i < qp.size(); ++i) joined += qp[i] + (i + 1 < qp.size() ? "\r\n" : "");
    return DecodeQuotedPrintable(joined);
}

// Length of the longest line, or 0 for an empty list; used against the 76-character limit for
// encoded lines and 78 for header lines.
size_t longest(const std::vector<std::string>& l) {
    size_t n = 0;
    for (const auto& s : l) n = std::max(n, s.size());
    return n;
}

}  // namespace

// ---------------------------------------------------------------- helpers

TEST(SmtpHelpers, RequestNames) {
    const char* const want[] = {"CONNECT", "HELO", "MAIL FROM", "VRFY", "RCPT TO", "DATA",     "QUIT",
                                "RSET",    "Open", "Mail",      "EHLO", "AUTH",    "STARTTLS", "Custom"};
    // The names are looked up by position, so want[] must keep the request types' order; 14 is one
    // past the table and -1 below it, and both give "Unknown".
    for (int i = 0; i < 14; ++i) EXPECT_EQ(SmtpRqTypeToStr(i), want[i]);
    EXPECT_EQ(SmtpRqTypeToStr(14), "Unknown");
    EXPECT_EQ(SmtpRqTypeToStr(-1), "Unknown");
}

TEST(SmtpHelpers, ParseEmail) {
    // Each case gives the input, the expected display name and the expected address.
    struct Case {
        const char *src, *friendly, *email;
    } cases[] = {
        {"\"Doe, John\" <john@x.test>", "Doe, John", "john@x.test"},
        {"john@x.test", "", "john@x.test"},
        {"  John Doe <john@x.test>", "John Doe", "john@x.test"},
        {"\"Dr. \\\"Q\\\" Quinn\" <q@x.test>", "Dr. \"Q\" Quinn", "q@x.test"},
        {"q@x.test (Quinn)", "Quinn", "q@x.test"},
        {"<bare@x.test>", "", "bare@x.test"},
        // Not addresses: nothing to send to.
        {"'Ann' ann@x.test", "", ""},
        {"Name only", "", ""},
        {"\"Lee\" <>", "", ""},
        {"", "", ""},
    };
    // A quoted name keeps its comma and loses its escapes, a parenthesised comment becomes the
    // name, and leading blanks are dropped. The last four inputs yield no address at all: a
    // single-quoted name before a bare address, a name alone, empty angle brackets and an empty
    // string.
    for (const auto& c : cases) {
        std::string f, e;
        ParseEmail(c.src, f, e);
        EXPECT_EQ(f, c.friendly) << c.src;
        EXPECT_EQ(e, c.email) << c.src;
    }
}

TEST(SmtpHelpers, RcptNameAddKeepsQuotedCommas) {
    TSmtpCli c;
    // Semicolons separate addresses, but the comma inside the quoted name splits nothing. The
    // empty second list adds nothing, so three entries result, in argument order.
    c.RcptNameAdd("a@x.test; \"Doe, John\" <john@x.test>", "", "hidden@x.test");
    ASSERT_EQ(c.RcptName().Count(), 3);
    EXPECT_EQ(c.RcptName()[0], "a@x.test");
    EXPECT_EQ(c.RcptName()[1], "\"Doe, John\" <john@x.test>");
    EXPECT_EQ(c.RcptName()[2], "hidden@x.test");
}

TEST(SmtpHelpers, ZoneOffsetsDatesAndIds) {
    // The bias is in minutes with the opposite sign of the written offset: -60 gives "+0100", 300
    // gives "-0500". -330 shows that half-hour zones keep their minutes, and a zero bias is
    // written "-0000".
    const std::pair<int, const char*> bias[] = {{-60, "+0100"}, {300, "-0500"}, {-330, "+0530"}, {0, "-0000"}};
    for (const auto& [b, text] : bias) EXPECT_EQ(TimeZoneBiasText(b), text) << b;

    const rtl::TDateTime t = rtl::EncodeDate(2024, 3, 5) + rtl::EncodeTime(7, 8, 9, 0);
    // The day of the month has no leading zero while time fields are two digits. The zone text
    // comes from the local bias at that moment, so the expectation holds in any machine time zone.
    EXPECT_EQ(Rfc822DateTime(t), "Tue, 5 Mar 2024 07:08:09 " + TimeZoneBiasText(rtl::LocalBiasMinutes(t)));

    const std::string id = GenerateMessageID();
    // The identifier must be 17 digits, a dot, 16 upper-case hex digits, an "@" and a non-empty
    // host part; two calls in a row must differ.
    EXPECT_TRUE(std::regex_match(id, std::regex(R"(\d{17}\.[0-9A-F]{16}@.+)"))) << id;
    EXPECT_NE(id, GenerateMessageID());
}

TEST(SmtpHelpers, QuotedPrintableLinesAreShortAndDecodeBack) {
    // A fixed seed keeps the 200 random UTF-8 samples the same on every run.
    std::mt19937 rng(7);
    // The fixed samples cover the edges: empty text, a run longer than a line, an "=" at the 76th
    // column that must itself be escaped, two 8-bit bytes where three-character escapes cross the
    // limit, a trailing blank, and a leading dot.
    std::vector<std::string> samples = {"", "plain", std::string(200, 'a'), std::string(75, 'x') + "=",
                                        std::string(74, 'x') + "\xE9\xE9", "trailing blank ", ".leading dot"};
    for (int i = 0; i < 200; ++i) samples.push_back(mailtest::randomText(rng, mailtest::TextKind::Utf8, false));
    for (const auto& s : samples) {
        const auto l = QuotedPrintableLines(s);
        EXPECT_LE(longest(l), 76u) << s;
        EXPECT_EQ(decodeQP(l), s);
        // A line ending in a blank is rejected because the blank would be dropped on the way and
        // the decoded text would no longer match.
        EXPECT_FALSE(!l.back().empty() && l.back().back() == ' ') << "a trailing blank would be lost: " << s;
    }
    // Each line holds at most 75 text characters plus the "=" of a soft break, so 200 plain
    // characters cannot fit in two lines (2 × 75 = 150) and fit in three.
    EXPECT_EQ(QuotedPrintableLines(std::string(200, 'a')).size(), 3u);
}

// ---------------------------------------------------------------- the message

TEST(SmtpMessage, HeaderLinesInOrder) {
    TSmtpCli c;
    c.HdrReplyTo = "reply@x.test";
    c.HdrReturnPath = "bounce@x.test";
    c.HdrFrom = "Ann <ann@x.test>";
    c.HdrTo = "bob@x.test";
    c.HdrCc = "carl@x.test";
    c.HdrSubject = "  Hello  ";
    // One priority setting yields three headers: X-Priority "2", Priority "urgent" and
    // X-MSMail-Priority "High".
    c.HdrPriority = smtpPriorityHigh;
    // ConfirmReceipt adds the Disposition-Notification-To header.
    c.ConfirmReceipt = true;
    // The handler gets the finished header list; its line comes out last, after X-Mailer.
    c.OnProcessHeader = [](rtl::TObject*, rtl::TStringList& h) { h.Add("X-Added: by the caller"); };
    c.MailMessage().SetText("Body");
    const Message m = splitMessage(writeMessage(c));
    const std::vector<std::string> want = {"Reply-To",   "Return-Path", "From",       "To",
                                           "Cc",         "Subject",     "Sender",     "Mime-Version",
                                           "Content-Type", "Date",      "X-Priority", "Priority",
                                           "X-MSMail-Priority", "Message-ID", "Disposition-Notification-To",
                                           "X-Mailer",   "X-Added"};
    // The order is checked as a whole: the generated headers in their fixed sequence, with the
    // handler's line at the end.
    EXPECT_EQ(headerNames(m.header), want);
    // The subject is trimmed at both ends.
    EXPECT_EQ(headerValue(m.header, "Subject"), "Hello");
    // Sender is derived from From with the display name quoted; Message-ID is the client's own
    // MessageID in angle brackets.
    EXPECT_EQ(headerValue(m.header, "Sender"), "\"Ann\" <ann@x.test>");
    EXPECT_EQ(headerValue(m.header, "X-Priority"), "2");
    EXPECT_EQ(headerValue(m.header, "Priority"), "urgent");
    EXPECT_EQ(headerValue(m.header, "X-MSMail-Priority"), "High");
    EXPECT_EQ(headerValue(m.header, "Message-ID"), "<" + c.MessageID() + ">");
    // With no charset set, text parts are declared iso-8859-1.
    EXPECT_EQ(headerValue(m.header, "Content-Type"), "text/plain; charset=\"iso-8859-1\"");
    EXPECT_EQ(headerValue(m.header, "X-Mailer"), "EVQ SMTP Component V2.55");
    EXPECT_EQ(m.body, std::vector<std::string>{"Body"});
}

TEST(SmtpMessage, AddressesAndSubjectStayAscii) {
    TSmtpCli c;
    // With 8-bit characters forbidden and UTF-8 text, every header byte must stay below 0x80.
    c.Allow8bitChars = false;
    c.CharSet = "utf-8";
    c.HdrFrom = "J\xC3\xB6rg M\xC3\xBCller <joerg@x.test>";
    c.HdrTo = "O'Brien <ob@x.test>, \"Doe, John\" <john@x.test>; plain@x.test";
    c.HdrSubject = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, " + std::string(80, 'x');
    const Message m = splitMessage(writeMessage(c));
    // ASSERT stops at the first offending byte, so one bad line is not reported once per
    // character.
    for (const auto& l : m.header)
        for (char ch : l) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << l;
    // The non-ASCII display name becomes an encoded word, with spaces written as underscores,
    // while the address after it stays as it was.
    EXPECT_EQ(headerValue(m.header, "From"), "=?utf-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@x.test>");
    // The apostrophe opens no quoted stretch: all three recipients stay.
    EXPECT_EQ(headerValue(m.header, "To"), "\"O'Brien\" <ob@x.test>, \"Doe, John\" <john@x.test>, plain@x.test");
    EXPECT_TRUE(rtl::StartsText("=?utf-8?Q?Gr=C3=BC=C3=9Fe", headerValue(m.header, "Subject")));
    // The 80 extra characters force the subject to be folded, and every header line, folded ones
    // included, stays within 78.
    EXPECT_LE(longest(m.header), 78u);
}

TEST(SmtpMessage, DotStuffingAndOwnHeaders) {
    TSmtpCli c;
    // Every line starting with a dot gets one more dot, so "." becomes ".." and "..two" becomes
    // "...two"; a dot inside a line is left alone. The file output goes through the same transfer,
    // so it is stuffed too.
    c.MailMessage().SetText(".\r\n..two\r\n.x\r\nmid.dle\r\n");
    Message m = splitMessage(writeMessage(c));
    EXPECT_EQ(m.body, (std::vector<std::string>{"..", "...two", "..x", "mid.dle"}));

    // With OwnHeaders the message text is written as it stands, with no generated header, so the
    // whole output equals the text line by line.
    c.OwnHeaders = true;
    c.MailMessage().SetText("Subject: mine\r\n\r\ntext");
    EXPECT_EQ(lines(writeMessage(c)), (std::vector<std::string>{"Subject: mine", "", "text"}));
}

TEST(SmtpMessage, PlainTextNeedingEncodingGoesQuotedPrintable) {
    // Each case covers one reason to switch to quoted-printable: 8-bit bytes with Allow8bitChars
    // off, and a single line past the mail line limit even with 8-bit bytes allowed.
    struct Case {
        std::string text;
        bool allow8bit;
    } cases[] = {
        {"caf\xE9 cr\xE8me\r\nsecond = line", false},
        {std::string(2000, 'a') + " one line past the mail line limit", true},
    };
    for (const auto& k : cases) {
        TSmtpCli c;
        c.Allow8bitChars = k.allow8bit;
        c.MailMessage().SetText(k.text);
        const Message m = splitMessage(writeMessage(c));
        // The encoding must be declared in the header and applied to the body: lines at most 76
        // long, decoding back to the original text, including the "=" that must be escaped.
        EXPECT_EQ(headerValue(m.header, "Content-Transfer-Encoding"), "quoted-printable");
        EXPECT_LE(longest(m.body), 76u);
        EXPECT_EQ(decodeQP(m.body), k.text);
    }
}

TEST(SmtpMessage, AttachmentsAsMultipartMixed) {
    const std::string a = mailtest::tempPath("first.bin"), b = mailtest::tempPath("second.txt");
    // 54 × 3 = 162 is a multiple of three, so the second file encodes to 216 base64 characters
    // with no padding, while 1000 bytes leaves a remainder and needs padding.
    const std::string bytesA = smtptest::binaryBytes(1000, 1), bytesB = smtptest::binaryBytes(54 * 3, 2);
    smtptest::writeFile(a, bytesA);
    smtptest::writeFile(b, bytesB);
    TSmtpCli c;
    c.MailMessage().SetText("See the files.");
    rtl::TStringList files;
    files.Add(a);
    // A blank entry between the two files is skipped: the content-type handler is asked about
    // numbers 0 and 1 only, so the numbers count real files.
    files.Add("  ");
    files.Add(b);
    c.SetEmailFiles(files);
    std::vector<int> typeAsked;
    // Setting the type only for number 1 changes the second file's part (parts[3]) and leaves the
    // first at its default.
    c.OnAttachContentType = [&](rtl::TObject*, int n, std::string&, std::string& type) {
        typeAsked.push_back(n);
        if (n == 1) type = "application/x-test";
    };
    const Message m = splitMessage(writeMessage(c));
    const std::string boundary = c.MimeBoundary();
    // The header's value ends at ";" because the boundary parameter is folded onto the next line.
    EXPECT_EQ(headerValue(m.header, "Content-Type"), "multipart/mixed;");
    EXPECT_EQ(typeAsked, (std::vector<int>{0, 1}));
    // Cut the body at the boundary lines and decode each part.
    std::vector<std::vector<std::string>> parts(1);
    for (const auto& l : m.body) {
        // Both the separating boundary and the closing one ("--" appended) start a new part, so
        // the text after the closing line becomes a last, separate part.
        if (l == "--" + boundary || l == "--" + boundary + "--") parts.emplace_back();
        else parts.back().push_back(l);
    }
    ASSERT_EQ(parts.size(), 5u);  // preamble, text, two files, after the closing line
    EXPECT_EQ(parts[1][0], "Content-Type: text/plain; charset=\"iso-8859-1\"");
    EXPECT_EQ(parts[3][0], "Content-Type: application/x-test;");
    // want[i] lines up with parts[2 + i], the file parts in list order.
    const std::string* want[] = {&bytesA, &bytesB};
    for (int i = 0; i < 2; ++i) {
        const auto& p = parts[2 + i];
        // Everything from the blank line that ends the part header is base64; the blank line
        // itself adds nothing to the joined text.
        const auto blank = std::find(p.begin(), p.end(), std::string());
        std::string b64;
        for (auto it = blank; it != p.end(); ++it) b64 += *it;
        EXPECT_EQ(Base64Decode(b64), *want[i]) << i;
        EXPECT_LE(longest(p), 76u);
    }
    // SetEmailFiles checks the files as they are set, so a missing path throws there rather than
    // while the message is written.
    EXPECT_THROW(c.SetEmailFiles([] {
        rtl::TStringList l;
        l.Add("/nonexistent/file");
        return l;
    }()),
                 SmtpException);
}

TEST(SmtpMessage, SkippedLastAttachmentStillClosesTheMultipart) {
    const std::string a = mailtest::tempPath("skip.bin");
    smtptest::writeFile(a, "data");
    TSmtpCli c;
    c.MailMessage().SetText("text");
    rtl::TStringList files;
    files.Add(a);
    c.SetEmailFiles(files);
    // Choosing "next" before opening skips the file, here the only attachment.
    c.OnBeforeFileOpen = [](rtl::TObject*, int, const std::string&, TSmtpBeforeOpenFileAction& act) {
        act = smtpBeforeOpenFileNext;
    };
    const Message m = splitMessage(writeMessage(c));
    // Even with no attachment part written, the body still ends with the closing boundary, so the
    // multipart is complete.
    EXPECT_EQ(m.body.back(), "--" + c.MimeBoundary() + "--");
}

// A message this client wrote, attached to the next one it writes (a sent
// copy attached a moment later), travels whole and unencoded: its own
// boundary lines end none of the new message's parts.
TEST(SmtpMessage, AnAttachedMessageOfOurOwnTravelsWhole) {
    const std::string data = mailtest::tempPath("data.bin"), eml = mailtest::tempPath("sent copy.eml");
    smtptest::writeFile(data, smtptest::binaryBytes(300, 3));
    TSmtpCli first;
    first.MailMessage().SetText("The first.");
    rtl::TStringList files;
    files.Add(data);
    first.SetEmailFiles(files);
    // The first message, with its own boundaries and a base64 attachment, is saved as an .eml file
    // and attached to the second.
    const std::string sent = writeMessage(first);
    smtptest::writeFile(eml, sent);
    TSmtpCli second;
    second.MailMessage().SetText("The second.");
    rtl::TStringList attached;
    attached.Add(eml);
    second.SetEmailFiles(attached);
    const Message m = splitMessage(writeMessage(second));
    std::vector<std::vector<std::string>> parts(1);
    for (const auto& l : m.body) {
        // Only the second message's boundaries cut parts; the first message's boundary lines fall
        // inside the attached part.
        if (l == "--" + second.MimeBoundary() || l == "--" + second.MimeBoundary() + "--") parts.emplace_back();
        else parts.back().push_back(l);
    }
    // Four parts mean the embedded message stayed in one piece.
    ASSERT_EQ(parts.size(), 4u);  // preamble, text, the message, after the closing line
    const auto& p = parts[2];
    // An .eml attachment is declared message/rfc822 and, as the line-by-line comparison below
    // shows, carried unencoded.
    EXPECT_EQ(p[0], "Content-Type: message/rfc822;");
    // The embedded message starts after the first blank line of the part, the one that ends the
    // part's own header.
    std::vector<std::string> body(std::find(p.begin(), p.end(), std::string()) + 1, p.end());
    // The blank line before the closing boundary is the boundary's.
    if (!body.empty() && body.back().empty()) body.pop_back();
    // Line for line, the embedded text equals the first message as written.
    EXPECT_EQ(body, lines(sent));
}

// ---------------------------------------------------------------- the HTML writer

namespace {

// Holds an HTML client and records each number passed to the content-type handler, in call order,
// so a test can tell which parts asked for a type.
struct Html {
    THtmlSmtpCli c;
    std::vector<int> contentTypeNumbers;
    Html() {
        c.OnAttachContentType = [this](rtl::TObject*, int n, std::string&, std::string&) {
            contentTypeNumbers.push_back(n);
        };
    }
};

}  // namespace

TEST(SmtpHtml, EmptyMessageHasEveryFrame) {
    Html h;
    const Message m = splitMessage(writeMessage(h.c));
    // The related boundary encloses the alternative one, which encloses the plain and HTML parts.
    const std::string rel = h.c.RelatedBoundary(), alt = h.c.AlternativeBoundary();
    // The folds are undone before comparing, so the check does not depend on where the type and
    // boundary parameters were wrapped.
    EXPECT_EQ(unfoldedValue(m.header, "Content-Type"),
              "multipart/related; type=\"multipart/alternative\"; boundary=\"" + rel + "\"");
    // With no text, images or files, every frame still appears: the preamble, the related part
    // holding the alternative, and both text parts, each with its part header, a blank line and
    // empty content.
    const std::vector<std::string> want = {"This is a multipart MIME formatted message.",
                                           "",
                                           "--" + rel,
                                           "Content-Type: multipart/alternative;",
                                           " boundary=\"" + alt + "\"",
                                           "",
                                           "--" + alt,
                                           "Content-Type: text/plain; charset=\"iso-8859-1\"",
                                           "Content-Transfer-Encoding: quoted-printable",
                                           "",
                                           "",
                                           "--" + alt,
                                           "Content-Type: text/html; charset=\"iso-8859-1\"",
                                           "Content-Transfer-Encoding: quoted-printable",
                                           "",
                                           "",
                                           "--" + alt + "--",
                                           "",
                                           "--" + rel + "--"};
    // The body must equal this list exactly, so no frame may be dropped or doubled.
    EXPECT_EQ(m.body, want);
    // The two boundaries differ only in "_0." and "_1.".
    EXPECT_EQ(rtl::StringReplace(rel, "_0.", "_1.", 0), alt);
}

TEST(SmtpHtml, LongAndDottedLinesAndPartNumbers) {
    const std::string img = mailtest::tempPath("pic.gif"), file = mailtest::tempPath("doc.txt");
    smtptest::writeFile(img, smtptest::binaryBytes(100, 3));
    smtptest::writeFile(file, "text file");
    Html h;
    // 100 + 1 + 99 = 200 characters; the "=" is written "=3D", so the encoded line needs soft
    // breaks across three lines.
    const std::string longLine = std::string(100, 'h') + "=" + std::string(99, 'm');
    // The lone "." line after the long line checks dot stuffing inside the HTML part.
    h.c.HtmlText().SetText(longLine + "\r\n.\r\n");
    h.c.PlainText().SetText("plain");
    rtl::TStringList images, files;
    images.Add(img);
    files.Add(file);
    h.c.SetEmailImages(images);
    h.c.SetEmailFiles(files);
    const Message m = splitMessage(writeMessage(h.c));
    // The first quoted-printable part is the plain text; the second, found next, is the HTML.
    auto at = std::find(m.body.begin(), m.body.end(), "Content-Transfer-Encoding: quoted-printable");
    at = std::find(at + 1, m.body.end(), "Content-Transfer-Encoding: quoted-printable");
    ASSERT_NE(at, m.body.end());
    // at + 1 is the blank line ending the part header, so at + 2 to at + 4 are the three encoded
    // lines of the long line.
    const std::vector<std::string> html(at + 2, at + 5);  // past the blank line
    EXPECT_LE(longest(html), 76u);
    // The first line ends in "=", a soft break, so the three lines decode to one line.
    EXPECT_EQ(html[0].back(), '=');
    EXPECT_EQ(decodeQP({html[0], html[1], html[2]}), longLine);
    // The next line, at + 5, is the stuffed dot.
    EXPECT_EQ(*(at + 5), "..");
    // The body is joined with "\n" so each expected run of part-header lines, tab-folded
    // parameters included, can be found as one substring.
    const std::string body = [&] {
        std::string s;
        for (const auto& l : m.body) s += l + "\n";
        return s;
    }();
    const std::string imgName = rtl::ExtractFileName(img), fileName = rtl::ExtractFileName(file);
    // The image goes inline with a Content-ID of <IMAGE1>, which the HTML can refer to.
    EXPECT_NE(body.find("Content-Type: image/gif;\n\tname=\"" + imgName + "\"\nContent-Transfer-Encoding: base64\n"
                        "Content-Disposition: inline;\n\tfilename=\"" + imgName + "\"\nContent-ID: <IMAGE1>\n"),
              std::string::npos);
    // The file goes as an attachment, marked with X-File-ID <FILE1> instead of a Content-ID.
    EXPECT_NE(body.find("Content-Type: text/plain;\n\tname=\"" + fileName + "\"\nContent-Transfer-Encoding: base64\n"
                        "Content-Disposition: attachment;\n\tfilename=\"" + fileName + "\"\nX-File-ID: <FILE1>\n"),
              std::string::npos);
    // The image is no attachment: a handler keyed on the attachment list must not take it for one.
    EXPECT_EQ(h.contentTypeNumbers, (std::vector<int>{-1, 0}));
}

TEST(SmtpHtml, ModesFollowEachOther) {
    const std::string file = mailtest::tempPath("mode.txt");
    smtptest::writeFile(file, "x");
    THtmlSmtpCli c;
    rtl::TStringList files;
    files.Add(file);
    c.SetEmailFiles(files);
    // In plain mode with a file attached, the HTML client writes multipart/mixed like the plain
    // client.
    c.SetContentType(smtpPlainText);
    c.PlainText().SetText("  first keeps its blanks  \r\nsecond");
    Message m = splitMessage(writeMessage(c));
    EXPECT_EQ(headerValue(m.header, "Content-Type"), "multipart/mixed;");
    // Leading and trailing blanks of a plain line survive unchanged.
    EXPECT_NE(std::find(m.body.begin(), m.body.end(), "  first keeps its blanks  "), m.body.end());

    // Switching to HTML on the same object gives the related frame; switching back must restore
    // the plain text exactly, so neither mode leaves state behind for the other.
    c.SetContentType(smtpHtml);
    c.HtmlText().SetText("<p>hi</p>");
    m = splitMessage(writeMessage(c));
    EXPECT_TRUE(rtl::StartsText("multipart/related;", headerValue(m.header, "Content-Type")));

    c.SetContentType(smtpPlainText);
    m = splitMessage(writeMessage(c));
    EXPECT_NE(std::find(m.body.begin(), m.body.end(), "  first keeps its blanks  "), m.body.end());

    // With its own header the HTML writer still starts from the beginning.
    c.SetContentType(smtpHtml);
    c.OwnHeaders = true;
    // The first write with OwnHeaders is thrown away; the second checks that one run leaves
    // nothing behind that shifts the next.
    writeMessage(c);
    const auto body = lines(writeMessage(c));
    // Even without a generated header, the output begins with the preamble and ends with the
    // closing related boundary.
    EXPECT_EQ(body.front(), "This is a multipart MIME formatted message.");
    EXPECT_EQ(body.back(), "--" + c.RelatedBoundary() + "--");
}

TEST(SmtpHtml, PlainModeEncodesWhatItDeclares) {
    THtmlSmtpCli c;
    c.SetContentType(smtpPlainText);
    c.Allow8bitChars = false;
    // The text mixes an 8-bit byte, a 150-character run, a line-leading dot and an "=", so the
    // declared quoted-printable encoding must deal with each of them.
    const std::string text = "na\xEFve " + std::string(150, 'q') + "\r\n.dot = equals";
    c.PlainText().SetText(text);
    const Message m = splitMessage(writeMessage(c));
    EXPECT_EQ(headerValue(m.header, "Content-Transfer-Encoding"), "quoted-printable");
    EXPECT_LE(longest(m.body), 76u);
    std::vector<std::string> unstuffed = m.body;
    // The stuffing dot is removed before decoding; lines of one character are left alone because a
    // lone dot would have been stuffed to two.
    for (auto& l : unstuffed)
        if (l.size() > 1 && l[0] == '.') l.erase(0, 1);
    EXPECT_EQ(decodeQP(unstuffed), text);
}

// ---------------------------------------------------------------- scripted servers

TEST(SmtpScripted, TwoLineBannerCompletesOnce) {
    // The banner comes as a continuation line ("220-") and a final line ("220 "); only the final
    // line completes the connect.
    ScriptedServer srv("220-mx.test first\r\n220 second\r\n", {{"221 bye\r\n"}});
    Recorder<TSyncSmtpCli> c(srv.portText());
    ASSERT_TRUE(c.smtp.ConnectSync()) << c.smtp.ErrorMessage();
    // LastResponse holds only the final banner line.
    EXPECT_EQ(c.smtp.LastResponse(), "220 second");
    EXPECT_TRUE(c.smtp.QuitSync());
    // Two completions are expected, connect and quit, and the first is connect with status 0, so
    // the two-line banner completed the connect once.
    ASSERT_TRUE(c.waitDone(2));
    EXPECT_EQ(c.done[0], std::make_pair(smtpConnect, 0));
}

TEST(SmtpScripted, RefusingBannerClosesTheConnection) {
    // The server greets with a 554 refusal.
    ScriptedServer srv("554 go away\r\n", {}, true);
    Recorder<TSyncSmtpCli> c(srv.portText());
    EXPECT_FALSE(c.smtp.ConnectSync());
    ASSERT_TRUE(c.waitDone());
    // The connect completes with 10004 while the error message carries the server's own line.
    EXPECT_EQ(c.done[0], std::make_pair(smtpConnect, 10004));
    EXPECT_EQ(c.smtp.ErrorMessage(), "554 go away");
    EXPECT_FALSE(c.smtp.Connected());
    // The client closes the connection on its side after the refusal.
    EXPECT_TRUE(srv.clientClosed());
}

TEST(SmtpScripted, CapabilitiesChooseTheMechanism) {
    // AUTH is offered twice, as "AUTH LOGIN PLAIN" and as "AUTH=LOGIN", and the supported list
    // holds each mechanism once.
    ScriptedServer srv(kBanner, {{"250-mx.test\r\n250-PIPELINING\r\n250-AUTH LOGIN PLAIN\r\n250-AUTH=LOGIN\r\n"
                                  "250 SIZE 1000\r\n"},
                                 {"334 VXNlcm5hbWU6\r\n"},
                                 {"334 UGFzc3dvcmQ6\r\n"},
                                 {"235 ok\r\n"}});
    Recorder<TSyncSmtpCli> c(srv.portText());
    c.smtp.AuthType = smtpAuthAutoSelect;
    // With clear-text passwords allowed and no challenge mechanism offered, auto-selection takes
    // LOGIN over PLAIN.
    c.smtp.AllowClearTextPassword = true;
    c.smtp.Username = "user";
    c.smtp.Password = "secret";
    ASSERT_TRUE(c.smtp.OpenSync()) << c.smtp.ErrorMessage();
    EXPECT_EQ(c.smtp.AuthTypesSupported().Text(), "LOGIN\r\nPLAIN\r\n");
    // LOGIN answers each 334 prompt with one base64 line: the user name, then the password.
    EXPECT_EQ(srv.commands(), (std::vector<std::string>{"EHLO client.test", "AUTH LOGIN", Base64Encode("user"),
                                                        Base64Encode("secret")}));
}

TEST(SmtpScripted, CramMD5TheStandardsExample) {
    // The example exchange of the CRAM-MD5 standard.
    ScriptedServer srv(kBanner, {{"250-mx.test\r\n250 AUTH CRAM-MD5\r\n"},
                                 {"334 " + Base64Encode("<1896.697170952@postoffice.reston.mci.net>") + "\r\n"},
                                 {"235 ok\r\n"}});
    Recorder<TSyncSmtpCli> c(srv.portText());
    c.smtp.AuthType = smtpAuthAutoSelect;
    c.smtp.Username = "tim";
    c.smtp.Password = "tanstaaftanstaaf";
    ASSERT_TRUE(c.smtp.OpenSync()) << c.smtp.ErrorMessage();
    const auto cmds = srv.commands();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[1], "AUTH CRAM-MD5");
    // The answer is the user name, a blank and the lower-case hex digest of the challenge keyed
    // with the password, all base64-encoded.
    EXPECT_EQ(Base64Decode(cmds[2]), "tim b913a602c7eda7a495b4e6e7334d3890");
}

// Asked to follow the server with a user name filled in: a server that
// offers no login (a local relay) gets the message without one, and the
// client says so; one that offers only mechanisms the client lacks gets no
// command it cannot take, and the failure names what it offered.
TEST(SmtpScripted, AuthenticationFollowsWhatTheServerOffers) {
    struct Case {
        std::vector<Step> steps;
        bool ok;
        std::vector<std::string> commands;
        // Each case gives the server's replies after the banner, whether the open succeeds, the
        // commands the server must receive, and the text to expect.
        const char* text;  // in AuthNote when ok, else in ErrorMessage
    } cases[] = {
        {{{"250-mx.test\r\n250 8BITMIME\r\n"}, {"221 bye\r\n", false, true}},
         true,
         {"EHLO client.test", "QUIT"},
         "The server offers no authentication: sent without logging in"},
        {{{"502 no EHLO here\r\n"}, {"250 hello\r\n"}, {"221 bye\r\n", false, true}},
         true,
         {"EHLO client.test", "HELO client.test", "QUIT"},
         "The server refused EHLO and so offers no authentication: sent without logging in"},
        {{{"250-mx.test\r\n250 AUTH GSSAPI XOAUTH2\r\n"}, {"221 bye\r\n", false, true}},
         false,
         {"EHLO client.test", "QUIT"},
         "500 The server offers authentication only by GSSAPI XOAUTH2, none of which this program can do "
         "(PLAIN, LOGIN, CRAM-MD5, NTLM)"},
    };
    // A fresh server and client per case, so no case sees another's state.
    for (const auto& k : cases) {
        ScriptedServer srv(kBanner, k.steps);
        Recorder<TSyncSmtpCli> c(srv.portText());
        std::vector<std::string> shown;
        // Displayed lines are collected so the auth note can also be checked as shown to the user
        // with a "! " prefix.
        c.smtp.OnDisplay = [&](rtl::TObject*, const std::string& m) { shown.push_back(m); };
        c.smtp.AuthType = smtpAuthAutoSelect;
        c.smtp.Username = "user";
        c.smtp.Password = "secret";
        EXPECT_EQ(c.smtp.OpenSync(), k.ok) << c.smtp.ErrorMessage();
        if (k.ok) {
            // On success the note explains why no login was sent; on failure the note stays empty
            // and the reason goes to ErrorMessage.
            EXPECT_EQ(c.smtp.AuthNote(), k.text);
            EXPECT_NE(std::find(shown.begin(), shown.end(), std::string("! ") + k.text), shown.end());
        } else {
            EXPECT_EQ(c.smtp.ErrorMessage(), k.text);
            EXPECT_EQ(c.smtp.AuthNote(), "");
        }
        // QUIT is sent in every case, so each list of commands ends with it.
        EXPECT_TRUE(c.smtp.QuitSync());
        EXPECT_EQ(srv.commands(), k.commands) << k.text;
    }
}

// A refused mechanism moves down one step, but without TLS a refused
// challenge mechanism (a 504 anyone on the path can forge) never leads to a
// password in clear; between clear-text mechanisms (the user letting the
// password go in clear) the step stays.
TEST(SmtpScripted, RefusedMechanismsFallBack) {
    struct Case {
        const char* offered;
        std::vector<const char*> refusals;
        // The mechanisms are compared in the order the client tried them.
        std::vector<std::string> mechanisms;  // the AUTH commands' first words after "AUTH "
        bool ok;
    } cases[] = {
        {"PLAIN LOGIN CRAM-MD5 NTLM", {"504 no NTLM\r\n", "504 no CRAM\r\n"}, {"NTLM", "CRAM-MD5"}, false},
        {"PLAIN LOGIN", {"504 no LOGIN\r\n", "235 ok\r\n"}, {"LOGIN", "PLAIN"}, true},
    };
    // std::exchange hands each case the old value and then sets true, so the first case runs
    // without clear-text passwords and the second with them.
    bool clearTextAllowed = false;
    for (const auto& k : cases) {
        std::vector<Step> steps = {{std::string("250-mx.test\r\n250 AUTH ") + k.offered + "\r\n"}};
        for (const char* r : k.refusals) steps.push_back({r});
        ScriptedServer srv(kBanner, steps, true);
        Recorder<TSyncSmtpCli> c(srv.portText());
        c.smtp.AuthType = smtpAuthAutoSelect;
        c.smtp.Username = "login";
        c.smtp.Password = "pw";
        c.smtp.FromName = "sender@x.test";
        // First case: NTLM and then CRAM-MD5 are refused; with no TLS and no permission, LOGIN and
        // PLAIN are not tried. Second case: LOGIN is refused and PLAIN succeeds.
        c.smtp.AllowClearTextPassword = std::exchange(clearTextAllowed, true);
        EXPECT_EQ(c.smtp.OpenSync(), k.ok) << c.smtp.ErrorMessage();
        if (!k.ok) {
            // The failure keeps the last server refusal and appends why no clear-text attempt
            // followed.
            EXPECT_EQ(c.smtp.ErrorMessage(), "504 no CRAM (no fall-back to a clear-text password without TLS)");
        }
        c.smtp.Abort();
        const auto cmds = srv.commands();
        std::vector<std::string> mechanisms;
        // Skips the EHLO at index 0, then takes the word after "AUTH " up to the next blank, or to
        // the end when there is none.
        for (size_t i = 1; i < cmds.size(); ++i) mechanisms.push_back(cmds[i].substr(5, cmds[i].find(' ', 5) - 5));
        EXPECT_EQ(mechanisms, k.mechanisms) << k.offered;
        if (k.ok) {  // the login, not the sender's address, with an empty authorization id
            // The PLAIN initial response is an empty authorization id, NUL, the login, NUL, the
            // password: 9 bytes. The explicit length keeps the embedded NULs, which a C string
            // would cut off. FromName differs from the login to show which one is sent.
            EXPECT_EQ(cmds.back(), "AUTH PLAIN " + Base64Encode(std::string("\0login\0pw", 9)));
        }
    }
}

// Without TLS, a server offering only the logins that carry the password in
// clear (or one whose other mechanisms someone on the path struck out) gets
// no password unless the user asked for that: the failure names the fix.
// A server offering a challenge mechanism beside them gets that one.
TEST(SmtpScripted, NoPasswordInClearUnasked) {
    // The refusal names the three ways out: "+" or "-" before the port for STARTTLS or TLS from
    // the start, and "!" to allow a clear-text password anyway.
    const std::string refusal = "500 Without TLS the server offers only logins that send the password in clear "
                                "(PLAIN, LOGIN): not sent. Put \"+\" before the port for STARTTLS (host/+587) or "
                                "\"-\" for TLS from the start (host/-465); \"!\" before the port sends the password "
                                "in clear all the same";
    // Each case gives the mechanisms offered, whether clear text is allowed, the replies after
    // EHLO, the commands expected and the error text (empty for success).
    const struct {
        const char* offered;
        bool allowed;
        std::vector<Step> after;
        std::vector<std::string> commands;
        std::string error;
    } cases[] = {
        {"PLAIN LOGIN", false, {}, {"EHLO client.test"}, refusal},
        {"LOGIN", false, {}, {"EHLO client.test"}, refusal},
        {"PLAIN LOGIN CRAM-MD5", false, {{"334 " + Base64Encode("<1.2@mx.test>") + "\r\n"}, {"235 ok\r\n"}},
         {"EHLO client.test", "AUTH CRAM-MD5", ""}, ""},
        {"PLAIN", true, {{"235 ok\r\n"}}, {"EHLO client.test", "AUTH PLAIN " + Base64Encode(std::string("\0u\0p", 4))},
         ""},
    };
    // Cases 1 and 2 fail before any AUTH, so only EHLO is on the wire. Case 3 picks CRAM-MD5 over
    // the clear-text pair. Case 4 sends PLAIN because the user allowed it.
    for (const auto& k : cases) {
        std::vector<Step> steps = {{std::string("250-mx.test\r\n250 AUTH ") + k.offered + "\r\n"}};
        steps.insert(steps.end(), k.after.begin(), k.after.end());
        ScriptedServer srv(kBanner, steps, true);
        Recorder<TSyncSmtpCli> c(srv.portText());
        c.smtp.AuthType = smtpAuthAutoSelect;
        c.smtp.AllowClearTextPassword = k.allowed;
        c.smtp.Username = "u";
        c.smtp.Password = "p";
        // An empty expected error means the open must succeed.
        EXPECT_EQ(c.smtp.OpenSync(), k.error.empty()) << k.offered << ": " << c.smtp.ErrorMessage();
        if (!k.error.empty()) {
            EXPECT_EQ(c.smtp.ErrorMessage(), k.error);
        }
        c.smtp.Abort();
        std::vector<std::string> cmds = srv.commands();
        // Only the CRAM-MD5 case has three commands; its answer depends on the challenge and is
        // blanked so the list can be compared exactly.
        if (cmds.size() == 3) cmds[2].clear();  // the CRAM-MD5 answer is checked elsewhere
        EXPECT_EQ(cmds, k.commands) << k.offered;
    }
}

// An address beyond ASCII (sender or recipient) is declared with SMTPUTF8
// where the server offers it, and refused before MAIL FROM where it does
// not; ASCII addresses declare nothing.
TEST(SmtpScripted, Utf8AddressesNeedSmtpUtf8) {
    // The address holds multi-byte UTF-8 in both the local part and the domain.
    const std::string wide = "j\xC3\xB6rg@b\xC3\xBC" "cher.test";
    // Each case gives whether SMTPUTF8 is offered, the sender and recipient, the commands expected
    // and the error text (empty for success).
    const struct {
        bool offered;
        std::string from, rcpt;
        std::vector<std::string> commands;
        std::string error;
    } cases[] = {
        {true, wide, "bob@x.test", {"EHLO client.test", "MAIL FROM:<" + wide + "> SMTPUTF8", "RCPT TO:<bob@x.test>"}, ""},
        {true, "a@x.test", "Bob <" + wide + ">", {"EHLO client.test", "MAIL FROM:<a@x.test> SMTPUTF8", "RCPT TO:<" + wide + ">"}, ""},
        {true, "a@x.test", "bob@x.test", {"HELO client.test", "MAIL FROM:<a@x.test>", "RCPT TO:<bob@x.test>"}, ""},
        {false, "a@x.test", wide, {"EHLO client.test", "<closed>"},
         "500 The address " + wide + " holds characters beyond ASCII, and the server does not offer SMTPUTF8 to carry "
         "them: not sent"},
    };
    for (const auto& k : cases) {
        // Each server offers the same capabilities except SMTPUTF8, and then accepts MAIL and
        // RCPT.
        ScriptedServer srv(kBanner, {{std::string("250-mx.test\r\n") + (k.offered ? "250-SMTPUTF8\r\n" : "") +
                                      "250 8BITMIME\r\n"},
                                     {"250 ok\r\n"},
                                     {"250 ok\r\n"}});
        Recorder<TSyncSmtpCli> c(srv.portText());
        c.smtp.FromName = k.from;
        // A recipient with a display name ("Bob <...>") is reduced to its address in RCPT TO.
        c.smtp.RcptName().Add(k.rcpt);
        ASSERT_TRUE(c.smtp.OpenSync()) << c.smtp.ErrorMessage();
        // Without a login, only addresses beyond ASCII ask for EHLO.
        EXPECT_EQ(c.smtp.SmtpUtf8Supported(), k.offered && k.commands[0] == "EHLO client.test");
        // Without SMTPUTF8, MailFromSync fails before MAIL FROM goes out, and the server's record
        // ends with "<closed>".
        EXPECT_EQ(c.smtp.MailFromSync(), k.error.empty()) << c.smtp.ErrorMessage();
        if (k.error.empty()) {
            EXPECT_TRUE(c.smtp.RcptToSync()) << c.smtp.ErrorMessage();
        } else {
            EXPECT_EQ(c.smtp.ErrorMessage(), k.error);
        }
        c.smtp.Abort();
        EXPECT_EQ(srv.commands(), k.commands) << k.from << " " << k.rcpt;
    }
}

// Each case gives the auth type, the replies after the banner, the completion code expected and
// the error text.
TEST(SmtpScripted, AuthFailures) {
    struct Case {
        TSmtpAuthType type;
        std::vector<Step> steps;
        int code;
        std::string error;
    } cases[] = {
        {smtpAuthAutoSelect,
         {{"250-mx\r\n250 AUTH PLAIN\r\n"}, {"535 bad credentials\r\n"}},
         535,
         "500 Authentication Type could not be determined."},
        {smtpAuthPlain, {{"250-mx\r\n250 AUTH PLAIN\r\n"}, {"535 bad credentials\r\n"}}, 535, "535 bad credentials"},
        {smtpAuthCramMD5, {{"250 mx\r\n"}, {"334\r\n"}}, 500, "500 Malformed MD5 Challege: 334"},
        {smtpAuthNtlm, {{"250 mx\r\n"}, {"334 \r\n"}}, 500, "500 Malformed NtlmMsg2: 334 "},
    };
    for (auto& k : cases) {
        ScriptedServer srv(kBanner, k.steps, true);
        Recorder<TSyncSmtpCli> c(srv.portText());
        c.smtp.AuthType = k.type;
        c.smtp.AllowClearTextPassword = true;
        c.smtp.Username = "u";
        c.smtp.Password = "p";
        // Open is asynchronous here, and the first completion reports smtpOpen with the case's
        // code.
        c.smtp.Open();
        ASSERT_TRUE(c.waitDone());
        EXPECT_EQ(c.done[0], std::make_pair(smtpOpen, k.code)) << k.error;
        EXPECT_EQ(c.smtp.ErrorMessage(), k.error);
        c.smtp.Abort();
    }
}

TEST(SmtpScripted, SimpleCommands) {
    // The third reply has no status code, so the first RSET fails.
    ScriptedServer srv(kBanner, {{"250 hi\r\n"}, {"250 <bob@x.test>\r\n"}, {"no code here\r\n"}, {"250 ok\r\n"}});
    Recorder<TSyncSmtpCli> c(srv.portText());
    // A host name rather than a numeric address is resolved before connecting.
    c.smtp.Host = "localhost";  // a name, looked up first
    // Blanks in SignOn become underscores in the HELO argument.
    c.smtp.SignOn = "my host name";
    // VRFY takes its argument from HdrTo.
    c.smtp.HdrTo = "bob";
    ASSERT_TRUE(c.smtp.OpenSync()) << c.smtp.ErrorMessage();
    EXPECT_TRUE(c.smtp.VrfySync());
    EXPECT_FALSE(c.smtp.RsetSync());
    // The reply without a code leaves this status rather than one taken from the server.
    EXPECT_EQ(c.smtp.StatusCode(), 20600);
    // The next RSET succeeds, so an unreadable reply did not end the session.
    EXPECT_TRUE(c.smtp.RsetSync());
    EXPECT_EQ(srv.commands(), (std::vector<std::string>{"HELO my_host_name", "VRFY bob", "RSET", "RSET"}));
}

TEST(SmtpScripted, RefusedConnection) {
    // closedPort gives a port with no listener, so the connect is refused.
    Recorder<TSyncSmtpCli> c(std::to_string(testsupport::closedPort()));
    EXPECT_FALSE(c.smtp.ConnectSync());
    ASSERT_TRUE(c.waitDone());
    EXPECT_EQ(c.done[0], std::make_pair(smtpConnect, 10061));
    // The error text is built from the socket error description followed by its number.
    EXPECT_EQ(c.smtp.ErrorMessage(), "500 " + net::WSocketErrorDesc(10061) + " (Winsock error #10061)");
    // After the failure the client is back in smtpReady and can be used again.
    EXPECT_EQ(c.smtp.State(), smtpReady);
}

TEST(SmtpScripted, RefusedEhloFailsAnOpenThatNeedsIt) {
    ScriptedServer srv(kBanner, {{"502 no EHLO here\r\n"}}, true);
    Recorder<TSyncSmtpCli> c(srv.portText());
    // With LOGIN required, EHLO cannot be replaced by HELO, so the 502 fails the open with the
    // server's own line.
    c.smtp.AuthType = smtpAuthLogin;
    c.smtp.Username = "u";
    EXPECT_FALSE(c.smtp.OpenSync());
    EXPECT_EQ(c.smtp.ErrorMessage(), "502 no EHLO here");
    c.smtp.Abort();
    // Neither HELO nor credentials went out.
    EXPECT_EQ(srv.commands(), std::vector<std::string>{"EHLO client.test"});
}

TEST(SmtpScripted, RefusedEhloFallsBackToHeloWhenNothingDependsOnIt) {
    ScriptedServer srv(kBanner, {{"502 no EHLO\r\n"}, {"250 hello\r\n"}});
    Recorder<TSyncSmtpCli> c(srv.portText());
    // Only connect and EHLO are asked for, so the 502 falls back to HELO and the open completes
    // with 0.
    c.smtp.HighLevelAsync(smtpOpen, SmtpFct(smtpFctConnect) | SmtpFct(smtpFctEhlo));
    ASSERT_TRUE(c.waitDone());
    EXPECT_EQ(c.done[0], std::make_pair(smtpOpen, 0));
    EXPECT_EQ(srv.commands(), (std::vector<std::string>{"EHLO client.test", "HELO client.test"}));
}

TEST(SmtpScripted, RefusedRecipients) {
    // Runs once with a handler that ignores refused recipients and once without one.
    for (bool ignore : {true, false}) {
        // The replies answer HELO, a, b and, only when b's refusal is ignored, c.
        std::vector<Step> steps = {{"250 hi\r\n"}, {"250 ok\r\n"}, {"550 unknown\r\n"}};
        if (ignore) steps.push_back({"250 ok\r\n"});
        ScriptedServer srv(kBanner, steps, true);
        Recorder<TSyncSmtpCli> c(srv.portText());
        c.smtp.FromName = "Me <me@x.test>";
        // a and b come from the first list and c from the second.
        c.smtp.RcptNameAdd("a@x.test; \"B\" <b@x.test>", "c@x.test", "");
        std::vector<int> asked;
        if (ignore)
            c.smtp.OnRcptToError = [&](rtl::TObject*, uint16_t code, int idx, TSmtpRcptToErrorAction& act) {
                asked.push_back(idx);
                EXPECT_EQ(code, 550);
                act = srteIgnore;
            };
        ASSERT_TRUE(c.smtp.OpenSync());
        c.smtp.RcptTo();
        // The first completion is the open; the second is RcptTo, 0 when the refusal was ignored
        // and 550 when it was not.
        ASSERT_TRUE(c.waitDone(2));
        EXPECT_EQ(c.done[1], std::make_pair(smtpRcptTo, ignore ? 0 : 550));
        c.smtp.Abort();
        // Without the handler, RCPT stops at the refused address and c is never sent.
        std::vector<std::string> want = {"HELO client.test", "RCPT TO:<a@x.test>", "RCPT TO:<b@x.test>"};
        if (ignore) want.push_back("RCPT TO:<c@x.test>");
        EXPECT_EQ(srv.commands(), want);
        if (ignore) {
            EXPECT_EQ(asked, std::vector<int>{1});
        }
    }
}

TEST(SmtpScripted, QuitEndsEvenWhenTheServerStaysConnected) {
    // The server answers QUIT but keeps the connection open.
    ScriptedServer srv(kBanner, {{"250 hi\r\n"}, {"221 bye\r\n"}}, true);
    Recorder<TSyncSmtpCli> c(srv.portText());
    ASSERT_TRUE(c.smtp.OpenSync());
    EXPECT_TRUE(c.smtp.QuitSync());
    // QuitSync returns with the client disconnected, the client having closed the connection
    // itself.
    EXPECT_FALSE(c.smtp.Connected());
    EXPECT_TRUE(srv.clientClosed());
}

TEST(SmtpScripted, ChainKeepsTheFirstErrorAndRunsQuit) {
    ScriptedServer srv(kBanner, {{"250 hi\r\n"}, {"550 sender refused\r\n"}, {"500 quit refused\r\n"}}, true);
    Recorder<TSyncSmtpCli> c(srv.portText());
    c.smtp.FromName = "me@x.test";
    c.smtp.RcptName().Add("you@x.test");
    ASSERT_TRUE(c.smtp.OpenSync());
    // MAIL FROM, RCPT TO and QUIT run as one chain; a refused sender skips RCPT TO but QUIT still
    // runs.
    c.smtp.HighLevelAsync(smtpMail, SmtpFct(smtpFctMailFrom) | SmtpFct(smtpFctRcptTo) | SmtpFct(smtpFctQuit));
    ASSERT_TRUE(c.waitDone(2));
    // The chain reports the 550 from MAIL FROM, not the later 500 from QUIT, and ErrorMessage
    // keeps the sender's refusal.
    EXPECT_EQ(c.done[1], std::make_pair(smtpMail, 550));
    EXPECT_EQ(c.smtp.ErrorMessage(), "550 sender refused");
    EXPECT_EQ(srv.commands(), (std::vector<std::string>{"HELO client.test", "MAIL FROM:<me@x.test>", "QUIT"}));
}

TEST(SmtpScripted, LongRepliesAreReadWholeOrRefused) {
    const std::string longLine(70000, 'x');
    // The EHLO reply holds a 70000-character continuation line; the RSET reply is 65536 bytes
    // longer than kMaxLineLength and never ends its line.
    ScriptedServer srv(kBanner, {{"250-" + longLine + "\r\n250 AUTH PLAIN\r\n"}, {std::string(kMaxLineLength + 65536, 'y')}}, true);
    Recorder<TSyncSmtpCli> c(srv.portText());
    ASSERT_TRUE(c.smtp.ConnectSync());
    ASSERT_TRUE(c.smtp.EhloSync());
    // The long line is read whole, and the AUTH line after it is still parsed.
    EXPECT_EQ(c.smtp.AuthTypesSupported().Text(), "PLAIN\r\n");
    EXPECT_FALSE(c.smtp.RsetSync());
    // The endless reply is refused with a local error, the connection is closed, and the client
    // returns to smtpReady.
    EXPECT_EQ(c.smtp.ErrorMessage(), "500 Line too long");
    EXPECT_FALSE(c.smtp.Connected());
    EXPECT_EQ(c.smtp.State(), smtpReady);
}

TEST(SmtpScripted, SilenceTimesOut) {
    ScriptedServer srv("", {}, true);
    Recorder<TSyncSmtpCli> c(srv.portText());
    // The server sends no banner, so the one-unit timeout ends the open.
    c.smtp.Timeout = 1;
    EXPECT_FALSE(c.smtp.OpenSync());
    // A timeout is reported as 426 in both the message and the status code, and the client closes
    // the connection.
    EXPECT_EQ(c.smtp.ErrorMessage(), "426 Timeout");
    EXPECT_EQ(c.smtp.StatusCode(), 426);
    EXPECT_EQ(c.smtp.State(), smtpReady);
    EXPECT_TRUE(srv.clientClosed());
}

TEST(SmtpScripted, ConnectionLostUnderARequest) {
    // After HELO the server sends nothing more and ends the exchange as MAIL FROM goes out.
    ScriptedServer srv(kBanner, {{"250 hi\r\n"}, {"", false, true}});
    Recorder<TSyncSmtpCli> c(srv.portText());
    c.smtp.FromName = "me@x.test";
    c.smtp.RcptName().Add("you@x.test");
    ASSERT_TRUE(c.smtp.OpenSync());
    EXPECT_FALSE(c.smtp.MailSync());
    ASSERT_TRUE(c.waitDone(2));
    // The mail request completes with 10004 when the connection is lost under it.
    EXPECT_EQ(c.done[1], std::make_pair(smtpMail, 10004));
}

TEST(SmtpScripted, MissingAttachmentDoesNotCompleteTheMessage) {
    const std::string file = mailtest::tempPath("vanishing.bin");
    smtptest::writeFile(file, "soon gone");
    ScriptedServer srv(kBanner, {{"250 hi\r\n"}, {"250 ok\r\n"}, {"250 ok\r\n"}, {"354 go\r\n"}, {"250 stored\r\n", true}},
                       true);
    Recorder<TSyncSmtpCli> c(srv.portText());
    c.smtp.FromName = "me@x.test";
    c.smtp.RcptName().Add("you@x.test");
    c.smtp.MailMessage().SetText("text");
    rtl::TStringList files;
    files.Add(file);
    c.smtp.SetEmailFiles(files);
    ::unlink(file.c_str());
    ASSERT_TRUE(c.smtp.OpenSync());
    EXPECT_FALSE(c.smtp.MailSync());
    // Failing to read the attachment ends the send with an error that names the exception.
    EXPECT_TRUE(rtl::StartsText("500 Message not sent: EInOutError", c.smtp.ErrorMessage())) << c.smtp.ErrorMessage();
    // The server saw the connection go, never the final period.
    EXPECT_EQ(srv.wire().find("\r\n.\r\n"), std::string::npos);
    // HELO, MAIL, RCPT and DATA went out.
    EXPECT_EQ(srv.commands().size(), 4u);
}

TEST(SmtpScripted, ExplicitTlsSendsNothingInClear) {
    ScriptedServer srv(kBanner, {{"250-mx.test\r\n250 AUTH PLAIN\r\n"}}, true);
    Recorder<TSslSmtpCli> c(srv.portText());
    // Explicit TLS is required, but the server does not offer STARTTLS.
    c.smtp.SslType = smtpTlsExplicit;
    c.smtp.AuthType = smtpAuthPlain;
    c.smtp.Username = "u";
    c.smtp.Password = "secret";
    c.smtp.FromName = "me@x.test";
    c.smtp.RcptName().Add("you@x.test");
    EXPECT_FALSE(c.smtp.OpenSync());
    // The open fails before any credentials are sent.
    EXPECT_EQ(c.smtp.ErrorMessage(), "500 STARTTLS is not available.");
    // Called one by one, credentials and the message are refused too.
    EXPECT_FALSE(c.smtp.AuthSync());
    EXPECT_TRUE(rtl::StartsText("STARTTLS has not succeeded", c.smtp.ErrorMessage())) << c.smtp.ErrorMessage();
    EXPECT_FALSE(c.smtp.MailFromSync());
    EXPECT_FALSE(c.smtp.DataSync());
    c.smtp.Abort();
    // Only EHLO reached the wire: no AUTH, MAIL or DATA.
    EXPECT_EQ(srv.commands(), std::vector<std::string>{"EHLO client.test"});
}

TEST(SmtpScripted, StartTlsCapabilityLine) {
    // The keyword matches without regard to case, but only as the whole line: an extra word or a
    // longer keyword does not count.
    const std::pair<const char*, bool> cases[] = {
        {"250-starttls\r\n", true}, {"250-STARTTLS EXTRA\r\n", false}, {"250-STARTTLSX\r\n", false}};
    for (const auto& [line, offered] : cases) {
        ScriptedServer srv(kBanner, {{std::string("250-mx\r\n") + line + "250 HELP\r\n"}}, true);
        Recorder<TSslSmtpCli> c(srv.portText());
        ASSERT_TRUE(c.smtp.ConnectSync());
        ASSERT_TRUE(c.smtp.EhloSync());
        EXPECT_EQ(c.smtp.StartTlsSupported(), offered) << line;
        c.smtp.Abort();
    }
}

TEST(SmtpScripted, StartTlsRefusals) {
    ScriptedServer srv(kBanner, {{"250-mx\r\n250 STARTTLS\r\n"}}, true);
    Recorder<TSslSmtpCli> c(srv.portText());
    ASSERT_TRUE(c.smtp.ConnectSync());
    // Before EHLO nothing is known about STARTTLS, even though it is offered.
    EXPECT_FALSE(c.smtp.StartTlsSupported());
    c.smtp.StartTls();
    // Two completions: the connect and the refused STARTTLS.
    ASSERT_TRUE(c.waitDone(2));
    EXPECT_EQ(c.done[1], std::make_pair(smtpStartTls, 500));
    EXPECT_EQ(c.smtp.ErrorMessage(), "500 ESMTP not supported.");
    ASSERT_TRUE(c.smtp.EhloSync());
    // Implicit TLS refuses STARTTLS on its own terms; waitDone(4) counts connect, STARTTLS, EHLO
    // and STARTTLS.
    c.smtp.SslType = smtpTlsImplicit;  // as if the connection were secured from the start
    c.smtp.StartTls();
    ASSERT_TRUE(c.waitDone(4));
    EXPECT_EQ(c.smtp.ErrorMessage(), "500 STARTTLS is not supported with a implicite SSL connection");
    c.smtp.Abort();
    // Neither refusal sent STARTTLS; only the EHLO reached the server.
    EXPECT_EQ(srv.commands(), std::vector<std::string>{"EHLO client.test"});
}

TEST(SmtpScripted, MisuseRaises) {
    TSmtpCli c;
    // Misuse throws SmtpException at once instead of completing with an error.
    EXPECT_THROW(c.Helo(), SmtpException);  // not connected
    EXPECT_THROW(c.RcptTo(), SmtpException);  // no recipient
    // SendToFile is refused in socket mode, and in stream mode it is refused with an empty path.
    c.SendMode = smtpToSocket;
    EXPECT_THROW(c.SendToFile("x"), SmtpException);
    c.SendMode = smtpToStream;
    EXPECT_THROW(c.SendToFile(""), SmtpException);
}

// A line break inside a line of the message goes out as CR LF, and the
// lines it makes are dot-stuffed: a lone LF or CR can never end the data
// early and smuggle a command behind it.
TEST(SmtpScripted, LoneLineBreaksInTheMessageGoOutAsCrLf) {
    ScriptedServer srv(kBanner, {{"250 hi\r\n"}, {"250 ok\r\n"}, {"250 ok\r\n"}, {"354 go\r\n"},
                                 {"250 stored\r\n", true}},
                       true);
    Recorder<TSyncSmtpCli> c(srv.portText());
    c.smtp.FromName = "me@x.test";
    c.smtp.RcptName().Add("you@x.test");
    // OwnHeaders leaves no generated header, so the wire after DATA is exactly the three message
    // lines.
    c.smtp.OwnHeaders = true;
    // The first line carries lone LFs, the second lone CRs and the third full CR LF pairs.
    c.smtp.MailMessage().Add("evil\n.\nMAIL FROM:<x@y>");
    c.smtp.MailMessage().Add("cr\r.\rRCPT TO:<z@y>");
    c.smtp.MailMessage().Add("both\r\n.\r\nDATA");
    ASSERT_TRUE(c.smtp.OpenSync());
    EXPECT_TRUE(c.smtp.MailSync()) << c.smtp.ErrorMessage();
    c.smtp.Abort();
    const std::string wire = srv.wire();
    const size_t data = wire.find("DATA\r\n");
    ASSERT_NE(data, std::string::npos);
    // Each break becomes CR LF and each resulting line starting with a dot is stuffed, so every
    // "." becomes ".." and the data ends only at the final ".\r\n".
    EXPECT_EQ(wire.substr(data + 6),
              "evil\r\n..\r\nMAIL FROM:<x@y>\r\ncr\r\n..\r\nRCPT TO:<z@y>\r\nboth\r\n..\r\nDATA\r\n.\r\n");
}

// A line break or NUL in an argument would add a command of its own: the
// command is refused before anything goes out.
TEST(SmtpScripted, LineBreaksInArgumentsAreRefused) {
    // Each case gives the sender, the recipient and the name used in the error.
    struct Case {
        const char* from;
        const char* rcpt;
        const char* what;
    } cases[] = {
        {"me@x.test\r\nRSET", "you@x.test", "sender address"},
        {"me@x.test", "you@x.test\nDATA", "recipient"},
        {"me@x.test", "you@x.test\rDATA", "recipient"},
    };
    for (const auto& k : cases) {
        ScriptedServer srv(kBanner, {{"250 hi\r\n"}, {"250 ok\r\n"}}, true);
        Recorder<TSyncSmtpCli> c(srv.portText());
        c.smtp.FromName = k.from;
        c.smtp.RcptName().Add(k.rcpt);
        ASSERT_TRUE(c.smtp.OpenSync());
        EXPECT_FALSE(c.smtp.MailSync());
        // The error names which address held the break.
        EXPECT_EQ(c.smtp.ErrorMessage(),
                  std::string("500 The ") + k.what + " holds a line break or NUL byte: the message was not sent");
        c.smtp.Abort();
        // Not even the envelope went out.
        EXPECT_EQ(srv.commands(), (std::vector<std::string>{"HELO client.test", "<closed>"}));
    }
}

// A header value with a line break would put lines of its own in the
// header (a Bcc, say): the client itself refuses the message before its
// envelope goes, whoever fills its fields, and so for lines a handler adds
// and a part's content type.
TEST(SmtpScripted, LineBreaksInHeaderValuesAreRefused) {
    const std::string attachment = mailtest::tempPath("typed.txt");
    smtptest::writeFile(attachment, "text");
    // The injected line is a Bcc header; the wire is later searched for "Bcc" to prove it never
    // left.
    const std::string evil = "x@x.test\r\nBcc: victim@x.test";
    // Each case gives a name, a setter that plants a break, the expected start of the error, and
    // whether the envelope goes out first.
    struct Case {
        const char* name;
        std::function<void(THtmlSmtpCli&)> set;
        const char* error;
        bool envelope;  // refused only once the message is written
    } cases[] = {
        {"Cc", [&](THtmlSmtpCli& c) { c.HdrCc = evil; }, "500 The Cc holds", false},
        {"To", [&](THtmlSmtpCli& c) { c.HdrTo = "x@x.test\nBcc: victim@x.test"; }, "500 The To holds", false},
        {"Subject", [&](THtmlSmtpCli& c) { c.HdrSubject = std::string("Hi\0Bcc", 6); }, "500 The Subject holds", false},
        {"From", [&](THtmlSmtpCli& c) { c.HdrFrom = "Me <me@x.test>\rBcc: victim@x.test"; }, "500 The From holds", false},
        {"Reply-To", [&](THtmlSmtpCli& c) { c.HdrReplyTo = evil; }, "500 The Reply-To holds", false},
        {"CharSet", [&](THtmlSmtpCli& c) { c.CharSet = "utf-8\"\r\nBcc: victim@x.test"; },
         "500 The character set holds", false},
        {"HtmlCharSet", [&](THtmlSmtpCli& c) { c.HtmlCharSet = "utf-8\r\nBcc: victim@x.test"; },
         "500 The HTML character set holds", false},
        {"handler",
         [&](THtmlSmtpCli& c) {
             // A handler's line is only seen while the message is written after DATA, so this case
             // needs the envelope replies.
             c.OnProcessHeader = [&](rtl::TObject*, rtl::TStringList& h) { h.Add("X-Note: " + evil); };
         },
         "500 The header line X-Note holds", true},
        {"content type",
         [&](THtmlSmtpCli& c) {
             rtl::TStringList files;
             files.Add(attachment);
             c.SetEmailFiles(files);
             // The bad content type from the handler shows up in the part header, also only while
             // writing.
             c.OnAttachContentType = [&](rtl::TObject*, int, std::string&, std::string& t) { t = "text/plain\r\nBcc: v@x.test"; };
         },
         "500 Message not sent: SmtpException: The part header", true},
    };
    for (const auto& k : cases) {
        std::vector<Step> steps = {{"250 hi\r\n"}};
        // Cases refused while writing need replies for MAIL, RCPT and DATA; the others stop after
        // HELO.
        if (k.envelope) steps.insert(steps.end(), {{"250 ok\r\n"}, {"250 ok\r\n"}, {"354 go\r\n"}});
        ScriptedServer srv(kBanner, steps, true);
        Recorder<THtmlSmtpCli> c(srv.portText());
        c.smtp.FromName = "me@x.test";
        c.smtp.RcptName().Add("you@x.test");
        c.smtp.HdrTo = "you@x.test";
        c.smtp.HtmlText().SetText("<html>hi</html>");
        k.set(c.smtp);
        ASSERT_TRUE(c.smtp.OpenSync()) << k.name;
        EXPECT_FALSE(c.smtp.MailSync()) << k.name;
        // rfind with position 0 checks that the message starts with the expected text.
        EXPECT_EQ(c.smtp.ErrorMessage().rfind(k.error, 0), 0u) << k.name << ": " << c.smtp.ErrorMessage();
        c.smtp.Abort();
        const std::string wire = srv.wire();
        EXPECT_EQ(wire.find("Bcc"), std::string::npos) << k.name;
        // Whatever the case, the terminator never went out, so no message could be stored.
        EXPECT_EQ(wire.find("\r\n.\r\n"), std::string::npos) << k.name;
        // MAIL FROM appears on the wire exactly in the cases that are refused only while writing.
        EXPECT_EQ(wire.find("MAIL FROM") != std::string::npos, k.envelope) << k.name;
    }
}

// The message leaves in blocks: a small one, its end mark with it, in one
// write after the go-ahead; commands are not held back for acknowledgements.
TEST(SmtpScripted, SmallMessageAndEndMarkInOneWrite) {
    ScriptedServer srv(kBanner, {{"250 hi\r\n"}, {"250 ok\r\n"}, {"250 ok\r\n"}, {"354 go\r\n"}, {"250 stored\r\n", true}},
                       true);
    Recorder<TSyncSmtpCli> c(srv.portText());
    std::vector<int> writes;
    // Each write on the control socket is counted with its size.
    c.smtp.CtrlSocket()->OnSendData = [&](rtl::TObject*, int n) { writes.push_back(n); };
    c.smtp.FromName = "me@x.test";
    c.smtp.RcptName().Add("you@x.test");
    c.smtp.MailMessage().SetText("one\r\ntwo\r\n.three");
    ASSERT_TRUE(c.smtp.OpenSync());
    int on = 0;
    socklen_t len = sizeof on;
    // The control socket must have TCP_NODELAY set.
    ASSERT_EQ(::getsockopt(c.smtp.CtrlSocket()->HSocket(), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_EQ(on, 1);
    ASSERT_TRUE(c.smtp.MailSync()) << c.smtp.ErrorMessage();
    c.smtp.Abort();
    const std::string wire = srv.wire();
    const size_t data = wire.find("DATA\r\n");
    ASSERT_NE(data, std::string::npos);
    const std::string message = wire.substr(data + 6);
    // The tail is the blank line ending the header, then the body with ".three" stuffed to
    // "..three", then the terminator.
    const std::string tail = "\r\n\r\none\r\ntwo\r\n..three\r\n.\r\n";
    ASSERT_GT(message.size(), tail.size());
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
    // Five writes, one per command plus one for the whole message: the message and its end mark
    // left together.
    ASSERT_EQ(writes.size(), 5u);  // HELO, MAIL, RCPT, DATA, the message
    // The last write is exactly the size of everything after DATA.
    EXPECT_EQ(static_cast<size_t>(writes.back()), message.size());
}

// A message far larger than a block arrives whole and in order.
TEST(SmtpScripted, LargeMessageInBlocks) {
    ScriptedServer srv(kBanner, {{"250 hi\r\n"}, {"250 ok\r\n"}, {"250 ok\r\n"}, {"354 go\r\n"}, {"250 stored\r\n", true}},
                       true);
    Recorder<TSyncSmtpCli> c(srv.portText());
    int writes = 0;
    c.smtp.CtrlSocket()->OnSendData = [&](rtl::TObject*, int) { ++writes; };
    c.smtp.FromName = "me@x.test";
    c.smtp.RcptName().Add("you@x.test");
    std::string text;
    for (int i = 0; i < 20000; ++i) text += (i % 7 == 1 ? "." : "") + std::string("line ") + std::to_string(i) + "\r\n";
    c.smtp.MailMessage().SetText(text);
    ASSERT_TRUE(c.smtp.OpenSync());
    ASSERT_TRUE(c.smtp.MailSync()) << c.smtp.ErrorMessage();
    c.smtp.Abort();
    const auto message = srv.message();
    // The body starts after the first blank line, the one that ends the generated header.
    const auto header = std::find(message.begin(), message.end(), std::string());
    ASSERT_NE(header, message.end());
    const std::vector<std::string> body(header + 1, message.end());
    ASSERT_EQ(body.size(), 20000u);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(body[i], (i % 7 == 1 ? ".." : "") + std::string("line ") + std::to_string(i)) << i;
    // 20000 lines in fewer than 200 writes shows the message goes out in blocks.
    EXPECT_LT(writes, 200);  // not a write per line
}
