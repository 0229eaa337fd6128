// A row from a TOP answer as real servers send it: the first-lines column
// shows the message's text, never its headers.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "helpers/kwutil.h"
#include "mail/addrlist.h"
#include "mailbox/csvexport.h"
#include "mailbox/replyquote.h"
#include "mailbox/rowfill.h"

using namespace mailbox;

namespace {

double readDate(std::string_view s) { return helpers::parsedate(s); }

// A TOP answer as the client hands it over: its lines joined by CR LF.
std::string crlf(std::string_view lines) {
    std::string out;
    for (char c : lines) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

class RowFill : public ::testing::Test {
protected:
    static void SetUpTestSuite() { helpers::homedir = PWX_DATA_DIR "/"; }
    TRowStore store{readDate, 4};
    std::string hdrCharset;
    void fill(std::string_view answer, TTopHeaders h = {}) {
        store.SetRowCount(1);
        FillRowFromTop(store, 0, answer, h, "", hdrCharset);
    }
};

}  // namespace

TEST_F(RowFill, FirstLinesAreTheMessagesText) {
    struct Case {
        const char* name;
        const char* answer;
        const char* want;
    };
    const Case cases[] = {
        {"multipart/alternative, quoted-printable text part before the HTML one",
         "Return-Path: <news@shop.example>\n"
         "Received: from mx.shop.example by mail.example.org; Thu, 10 Dec 2026 12:00:00 +0000\n"
         "From: \"Shop\" <news@shop.example>\n"
         "To: me@example.org\n"
         "Subject: Weekly offers\n"
         "Date: Thu, 10 Dec 2026 12:00:00 +0000\n"
         "MIME-Version: 1.0\n"
         "Content-Type: multipart/alternative; boundary=\"===============7330845974216740156==\"\n"
         "\n"
         "--===============7330845974216740156==\n"
         "Content-Type: text/plain; charset=\"utf-8\"\n"
         "MIME-Version: 1.0\n"
         "Content-Transfer-Encoding: quoted-printable\n"
         "\n"
         "Caf=C3=A9 offers this week:\n"
         "all prices halved.\n"
         "\n"
         "--===============7330845974216740156==\n"
         "Content-Type: text/html; charset=\"utf-8\"\n"
         "Content-Transfer-Encoding: quoted-printable\n"
         "\n"
         "<html><body><p>Caf=C3=A9 offers</p></body></html>\n"
         "--===============7330845974216740156==--\n",
         "Caf\xC3\xA9 offers this week:\r\nall prices halved."},
        {"HTML only, quoted-printable: list items, cells and references as a person reads them",
         "From: news@shop.example\n"
         "Subject: List\n"
         "MIME-Version: 1.0\n"
         "Content-Type: text/html; charset=\"iso-8859-1\"\n"
         "Content-Transfer-Encoding: quoted-printable\n"
         "\n"
         "<html><head><style>li { color: red }</style></head><body><ul><li>one &amp; two</li><li>three</=\n"
         "li></ul><table><tr><td>a1</td><td>b1 =DF</td></tr><tr><td>a2</td><td>&lt;b2&gt; &frac12;</td></tr>=\n"
         "</table></body></html>\n",
         "one & two\r\nthree\r\na1\tb1 \xC3\x9F\r\na2\t<b2> \xC2\xBD"},
        {"single part whose Content-Type comes before the other headers",
         "Content-Type: text/plain; charset=us-ascii\n"
         "MIME-Version: 1.0\n"
         "Content-Transfer-Encoding: 7bit\n"
         "From: Alice <alice@example.org>\n"
         "Subject: Lunch\n"
         "Date: Thu, 10 Dec 2026 12:00:00 +0000\n"
         "\n"
         "Shall we meet at noon?\n"
         "Bring the report.\n",
         "Shall we meet at noon?\r\nBring the report."},
        {"multipart/mixed, Base64 text part, then an attachment",
         "From: J\xC3\xB6rg <j@example.de>\n"
         "Subject: Gruss\n"
         "MIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\n"
         "\n"
         "This is a multi-part message in MIME format.\n"
         "--b1\n"
         "Content-Type: text/plain;\n"
         "\tcharset=\"utf-8\"\n"
         "Content-Transfer-Encoding: base64\n"
         "\n"
         "R3LDvMOfZSBhdXMgS8O2bG4uCkJpcyBiYWxkLApKw7ZyZwo=\n"
         "\n"
         "--b1\n"
         "Content-Type: application/pdf; name=\"a.pdf\"\n"
         "Content-Transfer-Encoding: base64\n"
         "\n"
         "JVBERi0xLjQgYmluYXJ5IAABAiBzdHVmZiB0aGF0IGlzIGxvbmcgZW5vdWdoIHRvIHdyYXAgb3Zl\n",
         "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.\nBis bald,\nJ\xC3\xB6rg"},
        {"single part, quoted-printable in ISO-8859-1 with a soft line break",
         "From: b@example.org\n"
         "Subject: Hallo\n"
         "MIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=iso-8859-1\n"
         "Content-Transfer-Encoding: quoted-printable\n"
         "\n"
         "J=F6rg says hello; this line is long and gets a soft=\n"
         " break.\n",
         "J\xC3\xB6rg says hello; this line is long and gets a soft break."},
        {"no Content-Type at all",
         "From: bob@example.org\n"
         "To: me@example.org\n"
         "Subject: hi\n"
         "\n"
         "Just a line.\n",
         "Just a line."},
        {"HTML only",
         "From: bob@example.org\n"
         "Content-Type: text/html; charset=utf-8\n"
         "\n"
         "<p>Hello <b>you</b></p>\n",
         "Hello you"},
        {"text/plain without parameters inside multipart/alternative",
         "From: c@example.org\n"
         "Content-Type: multipart/alternative; boundary=zz\n"
         "\n"
         "--zz\n"
         "Content-Type: text/plain\n"
         "\n"
         "Plain words.\n"
         "--zz\n"
         "Content-Type: text/html\n"
         "\n"
         "<p>Html words</p>\n"
         "--zz--\n",
         "Plain words."},
        {"a header that never ends", "From: x@example.org\nSubject: cut short\n", ""},
        {"an empty header", "\nOnly the body.\n\nA second paragraph.\n", "Only the body.\r\n\r\nA second paragraph."},
    };
    for (const Case& c : cases) {
        fill(crlf(c.answer));
        EXPECT_EQ(store.Text(0, rtFirstlines), c.want) << c.name;
    }
}

// The Base64 block is the first run that starts a line with 15 Base64
// characters and goes on for at least 10 more, wherever it stands.
TEST_F(RowFill, TheFirstBase64BlockIsDecodedWhereverItStands) {
    const std::pair<const char*, const char*> cases[] = {
        // A line that starts like a block but stops short comes first.
        {"Content-Type: text/plain\n\nABCDEFGHIJKLMNOP, then\nVGhpcyBpcyB0aGUgYm9keSBvZiBhIG1lc3NhZ2Uu\n",
         "ABCDEFGHIJKLMNOP, thenThis is the body of a message."},  // the block takes its line break
        // Letters beyond ASCII before it.
        {"Content-Type: text/plain; charset=utf-8\n\nGr\xC3\xBC\xC3\x9F""e\nVGhpcyBpcyB0aGUgYm9keSBvZiBhIG1lc3NhZ2Uu\n",
         "Gr\xC3\xBC\xC3\x9F""eThis is the body of a message."},
        // No line of 15 such characters: nothing is decoded.
        {"Content-Type: text/plain\n\nVGhpcyBpcyB0aGU gYm9keSBvZiBhIG1lc3NhZ2Uu\n", "VGhpcyBpcyB0aGU gYm9keSBvZiBhIG1lc3NhZ2Uu"},
    };
    for (const auto& [answer, want] : cases) {
        fill(crlf(answer));
        EXPECT_EQ(store.Text(0, rtFirstlines), want) << answer;
    }
}

// The block is found by hand where the text allows; it must be the very
// match the expression gives, on texts made to come close to one.
TEST_F(RowFill, TheBase64BlockIsTheExpressionsMatch) {
    std::mt19937 random(12);
    // Pieces that make and break blocks; letters beyond ASCII that letter-case
    // rules relate to ASCII ones (long s, Kelvin sign); and a byte that is
    // no UTF-8, in texts of their own.
    const std::vector<std::string> pieces = {"\r\n", "\r\n", "QUJD", "ZGVm", "Z2hp", "QUJD", "ZGVm", "Z2hp", "a", "Z",
                                             "9",    "+",    "/",    "=",    "\r",   "\n",   " ",    ",",
                                             "\xC3\xA9", "\xC5\xBF", "\xE2\x84\xAA"};
    for (int round = 0; round < 20000; ++round) {
        const bool bytes = round % 5 == 0;
        std::string t;
        const int n = static_cast<int>(random() % 60);
        for (int i = 0; i < n; ++i) {
            const size_t k = random() % (bytes ? pieces.size() - 3 : pieces.size());
            t += bytes && random() % 9 == 0 ? std::string("\xFF") : pieces[k];
        }
        size_t at = 0, length = 0;
        const bool found = FirstBase64Block(t, at, length);
        const bool want = helpers::rematchc(kBase64Block, t, false);
        ASSERT_EQ(found, want) << testing::PrintToString(t);
        if (want) {
            EXPECT_EQ(at, static_cast<size_t>(helpers::matchpos - 1)) << testing::PrintToString(t);
            EXPECT_EQ(t.substr(at, length), helpers::lastmatch) << testing::PrintToString(t);
        }
    }
}

TEST_F(RowFill, HeaderTextsCarryNoNulAndKeepAStrayWordStart) {
    TTopHeaders h;
    h.Subject = "=?utf-8?B?YQBi?= costs =? less";  // "a\0b"
    h.From = "=?utf-8?B?QQBC?= <a@example.org>";  // "A\0B"
    fill(crlf("Subject: x\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
              "AAECAwBIZWxsbyB0aGVyZQAAAAAAAAAAAAAAAA==\n"),
         h);
    EXPECT_EQ(store.Text(0, rtSubject), "ab costs =? less");
    EXPECT_EQ(store.Text(0, rtFrom), "AB <a@example.org>");
    EXPECT_EQ(store.Text(0, rtFirstlines).find('\0'), std::string_view::npos);
    EXPECT_EQ(CsvLine(store, 0).find('\0'), std::string::npos);
}

// A character set's name is letters, digits and a few marks; anything
// else names none, and never reaches the row (the list, the CSV file).
TEST_F(RowFill, CharsetNamesAreNamesOrNothing) {
    const struct {
        const char* param;
        const char* row;
    } cases[] = {
        {"charset=\"ISO-8859-1\"", "iso-8859-1"},   {"charset=utf-8;", "utf-8"},
        {"charset=x-mac-roman", "x-mac-roman"},     {"charset=iso-\xe7" "718-1", ""},
        {"charset=x><b>y</b>", ""},                 {"charset=utf\x7f" "8", ""},
    };
    for (const auto& c : cases) {
        fill(crlf(std::string("Content-Type: text/plain; ") + c.param + "\n\nHallo\n"));
        EXPECT_EQ(store.Text(0, rtCharset), c.row) << c.param;
        EXPECT_TRUE(helpers::isutf8(CsvLine(store, 0))) << c.param;
    }
}

// Digits alone are deciphered only when that gives text; otherwise they are
// a subject like any other (an order number, a code).
TEST_F(RowFill, DigitSubjectsDecipherOnlyIntoText) {
    const std::string key = "testkey";
    const std::string cipher = helpers::numcipher("Secret plan", key);
    ASSERT_EQ(cipher.find_first_not_of("0123456789"), std::string::npos);
    struct Case {
        std::string subject;
        std::string want;
        bool enciphered;
    };
    const Case cases[] = {
        {cipher, "Secret plan", true},
        {"1234567890", "1234567890", false},
        {"123456789", "123456789", false},
    };
    for (const Case& c : cases) {
        TTopHeaders h;
        h.Subject = c.subject;
        store.SetRowCount(1);
        store.Row(0) = TMsgRow{};
        FillRowFromTop(store, 0, "", h, key, hdrCharset);
        EXPECT_EQ(store.Text(0, rtSubject), c.want) << c.subject;
        EXPECT_EQ(store.Row(0).Enciphered, c.enciphered) << c.subject;
    }
    EXPECT_FALSE(IsPrintableText(std::string("ok\x01", 3)));
    EXPECT_FALSE(IsPrintableText("\xC2\x85"));  // NEL, a C1 control
    EXPECT_FALSE(IsPrintableText("caf\xE9"));
    EXPECT_TRUE(IsPrintableText("caf\xC3\xA9 \xE2\x82\xAC"));
}

// A Date header that names no real date gives no DateTime in the CSV file.
TEST_F(RowFill, ImpossibleDatesExportNoDateTime) {
    TTopHeaders h;
    for (const char* date : {"32 Foo 2024 25:61:00", "10 Foo 2024 10:00:00", "2024"}) {
        h.Date = date;
        fill("", h);
        EXPECT_EQ(CsvDateTime(store.Row(0)), "") << date;
        EXPECT_EQ(store.Text(0, rtOrgDate), date);
    }
    h.Date = "Thu, 10 Dec 2026 12:30:00 +0000";
    fill("", h);
    EXPECT_NE(CsvDateTime(store.Row(0)), "");
}

// Address columns read the header as a list: a quoted name keeps its
// escaped quotes and its comma, an encoded name is decoded after the list
// is read, a bare comma in a name leaves it one name; what the row holds
// reads back, for a reply to all, into every address and nothing else.
TEST_F(RowFill, AddressColumnsKeepEveryNameWhole) {
    TTopHeaders h;
    h.From = "\"Dr. \\\"Q\\\" Quinn\" <user12@example.net>";
    h.To = "\"Smith, John\" <j@x.test>, =?utf-8?q?M=C3=BCller=2C_Hans?= <h@x.test>; Lee, Ann <l@x.test>, "
           "undisclosed-recipients:;";
    h.Cc = "carol@x.test,dave@x.test";
    fill(crlf("Subject: x\n\nHello\n"), h);
    EXPECT_EQ(store.Text(0, rtFrom), "Dr. \"Q\" Quinn <user12@example.net>");
    EXPECT_EQ(store.Text(0, rtTo),
              "\"Smith, John\" <j@x.test>, \"M\xC3\xBCller, Hans\" <h@x.test>, \"Lee, Ann\" <l@x.test>, "
              "undisclosed-recipients:;");
    EXPECT_EQ(store.Text(0, rtCc), "carol@x.test, dave@x.test");
    // The file's own rule writes a double quote inside a field as an apostrophe.
    EXPECT_NE(CsvLine(store, 0).find(",Dr. 'Q' Quinn <user12@example.net>,"), std::string::npos) << CsvLine(store, 0);

    const std::string all = mailbox::ReplyAddresses(std::string(store.Text(0, rtFrom)), "",
                                                   std::string(store.Text(0, rtTo)), "h@x.test", true);
    std::vector<std::pair<std::string, std::string>> got;
    for (const mail::TMailAddress& m : mail::ListMailboxes(mail::ReadAddressList(all))) {
        EXPECT_EQ(m.Fault, "") << m.Written;
        got.emplace_back(m.Name, m.Address);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Dr. \"Q\" Quinn", "user12@example.net"},
                                                                      {"Smith, John", "j@x.test"},
                                                                      {"Lee, Ann", "l@x.test"}}));
}

// What proves a number in a later session: the digest of a message's header
// and of as many body lines as asked, the same from any answer that holds
// that much of it. Answers of one message as servers send them (TOP n 0
// with or without the blank line after the header, TOP n 40, RETR, a TOP
// that ends with a blank line the RETR lacks) agree; messages that differ
// where the depth reads differ.
TEST(MessageDigest, AnswersOfOneMessageAgreeAndOthersDiffer) {
    auto lines = [](std::string_view text) {
        std::vector<std::string> out;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            out.emplace_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    };
    auto digest = [&](std::string_view text, int64_t depth) {
        TMessageDigest d(depth);
        for (const std::string& l : lines(text)) d.Line(l);
        return d.Value();
    };
    std::string body;
    for (int k = 1; k <= 45; ++k) body += "line " + std::to_string(k) + "\n";
    const std::string head = "From: a@x\nSubject: Report 05\n";
    const std::string retr = head + "\n" + body;
    std::string top40 = head + "\n";
    for (int k = 1; k <= 40; ++k) top40 += "line " + std::to_string(k) + "\n";
    std::string late = retr;  // another byte past the lines a row shows
    late.replace(late.find("line 44"), 7, "line 4X");
    constexpr int64_t kShown = TMessageDigest::kShownLines, kWhole = TMessageDigest::kWholeMessage;
    const struct {
        const char* name;
        std::string a, b;
        int64_t depth;
        bool same;
    } cases[] = {
        {"TOP n 0 with and without its blank line", head + "\n", head, 0, true},
        {"TOP n 0 and RETR, the header", head, retr, 0, true},
        {"TOP n 40 and RETR, what a row shows", top40, retr, kShown, true},
        {"a TOP ending with a blank line the RETR lacks", retr + "\n", retr, kWhole, true},
        {"another byte past the lines a row shows, what a row shows", late, retr, kShown, true},
        {"another byte past the lines a row shows, the whole", late, retr, kWhole, false},
        {"another first line", head + "\nline 0\n" + body, retr, kShown, false},
        {"another subject", "From: a@x\nSubject: Report 06\n\n" + body, retr, 0, false},
        {"a header line or a body line", head + "line 1\n", head + "\nline 1\n", kWhole, false},
    };
    for (const auto& c : cases) EXPECT_EQ(digest(c.a, c.depth) == digest(c.b, c.depth), c.same) << c.name;
}
