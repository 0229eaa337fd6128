/*
 * Tests of the retrieval side of the mailbox: turning a host entry into host, port and TLS mode;
 * filling a row from a POP3 TOP answer and its captured headers; reading enciphered subjects back;
 * marking rows by white and spam lists; and exporting rows as CSV. The Retrieval fixture gives
 * each test a new store that parses dates with readDate, and sets the global home folder once,
 * before any of its tests run. The CSV tests also check how the export fails: it refuses links and
 * pipes at the file's name, reports a write cut short, and leaves the old file in place.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "helpers/kwutil.h"
#include "mailbox/csvexport.h"
#include "mailbox/filters.h"
#include "mailbox/hostentry.h"
#include "mailbox/rowfill.h"
#include "platform/ui/prompter.h"
#include "tests/support/plants.h"
#include "tests/support/temp_dir.h"

using namespace mailbox;

namespace {

// The store's date reader; the CsvExport test builds its expected DateTime values from the same
// dates, so both depend on this parser.
double readDate(std::string_view s) { return helpers::parsedate(s); }

class Retrieval : public ::testing::Test {
protected:
    // Runs once per suite; homedir is global, so every Retrieval test sees the data folder, with
    // PWX_DATA_DIR joined to the trailing slash as one literal.
    static void SetUpTestSuite() { helpers::homedir = PWX_DATA_DIR "/"; }
    // Rows exist only after SetRowCount, which is why every test calls it first.
    TRowStore store{readDate, 100};
};

// Binary mode keeps CRLF bytes as written; a file that cannot be opened yields an empty string.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(HostEntries, PortAndTls) {
    struct Case {
        const char* entry;
        const char* host;
        int port;
        TTlsMode tls;
    };
    // An entry is a host, an optional "/port" and a trailing label in parentheses, with blanks
    // trimmed. A "+" before the port means explicit TLS and a "-" means implicit TLS. A port that
    // is not a number or is out of range falls back to 110, but its sign still sets the mode, as
    // in "h/+0" giving 110 with Explicit.
    const Case cases[] = {
        {"mail.example.org/+587 (work)", "mail.example.org", 587, TTlsMode::Explicit},
        {" pop.example.org / -995", "pop.example.org", 995, TTlsMode::Implicit},
        {"pop.example.org", "pop.example.org", 110, TTlsMode::None},
        {"pop.example.org/pop3s", "pop.example.org", 110, TTlsMode::None},
        {"10.0.0.1/2110 (lab)", "10.0.0.1", 2110, TTlsMode::None},
        // A port no socket can use is no port.
        {"h/99999", "h", 110, TTlsMode::None},
        {"h/+0", "h", 110, TTlsMode::Explicit},
        {"h/+-5", "h", 110, TTlsMode::Explicit},
        {"h/65535", "h", 65535, TTlsMode::None},
    };
    for (const auto& c : cases) {
        const THostAddress a = ParseHostEntry(c.entry);
        EXPECT_EQ(a.host, c.host) << c.entry;
        EXPECT_EQ(a.port, c.port) << c.entry;
        EXPECT_EQ(a.tls, c.tls) << c.entry;
    }
}

TEST_F(Retrieval, RowFromATopAnswer) {
    store.SetRowCount(1);
    const std::string answer =
        "From: =?iso-8859-1?Q?J=F6rg?= <j@x>\r\n"
        "Subject: =?utf-8?B?SGVsbG8=?=\r\n"
        "Content-Type: text/plain; charset=\"ISO-8859-1\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "Gr=FC=DFe <b>bold</b>&nbsp;and&lt;more&gt;<BR>next";
    // The captured From keeps the encoded word inside quotes; the expected row text loses the
    // quotes and has the ISO-8859-1 word turned into UTF-8 bytes.
    TTopHeaders h;
    h.From = "\"=?iso-8859-1?Q?J=F6rg?=\" <j@x>";
    h.Subject = "=?utf-8?B?SGVsbG8=?=";
    h.Date = "Thu, 10 Dec 2026 12:00:00 +0000";
    h.Cc = "a@x, \"B\" <b@x>";
    std::string hdrCharset;
    FillRowFromTop(store, 0, answer, h, "", hdrCharset);
    // The charset is taken from the answer's Content-Type and stored lowercased.
    EXPECT_EQ(store.Text(0, rtCharset), "iso-8859-1");
    EXPECT_EQ(store.Text(0, rtFrom), "J\xC3\xB6rg <j@x>");
    EXPECT_EQ(store.Text(0, rtSubject), "Hello");
    EXPECT_EQ(store.Text(0, rtCc), "a@x, B <b@x>");
    EXPECT_EQ(store.Text(0, rtOrgDate), h.Date);
    // The first lines hold only the body. Quoted-printable "=FC=DF" is decoded from ISO-8859-1 to
    // "üß", tags are dropped, "&nbsp;" becomes a blank, the other entities become their
    // characters, and <BR> becomes CRLF.
    const std::string first(store.Text(0, rtFirstlines));
    EXPECT_EQ(first.find("Content-Type"), std::string::npos) << first;
    EXPECT_NE(first.find("Gr\xC3\xBC\xC3\x9F" "e bold and<more>\r\nnext"), std::string::npos) << first;
}

TEST_F(Retrieval, EncipheredSubjectsAreReadBack) {
    const std::string key = "testkey";
    const std::string cipher = helpers::numcipher("Secret plan", key);
    // The cipher is made of digits only and is ten or more long, while the nine-digit subject
    // below stays unread and unmarked.
    ASSERT_GE(cipher.size(), 10u);
    ASSERT_EQ(cipher.find_first_not_of("0123456789"), std::string::npos);
    store.SetRowCount(2);
    std::string cs;
    TTopHeaders h;
    h.Subject = cipher;
    FillRowFromTop(store, 0, "", h, key, cs);
    EXPECT_EQ(store.Text(0, rtSubject), "Secret plan");
    EXPECT_TRUE(store.Row(0).Enciphered);
    h.Subject = "123456789";  // nine digits are a subject like any other
    FillRowFromTop(store, 1, "", h, key, cs);
    EXPECT_EQ(store.Text(1, rtSubject), "123456789");
    EXPECT_FALSE(store.Row(1).Enciphered);
}

TEST_F(Retrieval, Base64BodyIsDecodedIntoTheFirstLines) {
    store.SetRowCount(1);
    const std::string answer = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                               "VGhpcyBpcyB0aGUgYm9keSBvZiBhIG1lc3NhZ2Uu\r\n";
    std::string cs;
    // Empty headers: everything the row gets comes from the answer's own MIME headers.
    FillRowFromTop(store, 0, answer, TTopHeaders{}, "", cs);
    EXPECT_NE(std::string(store.Text(0, rtFirstlines)).find("This is the body of a message."), std::string::npos)
        << store.Text(0, rtFirstlines);
}

TEST_F(Retrieval, SpamAndWhiteLists) {
    rtl::TStringList white, spam;
    // The reported match for the first white entry drops its leading "#". A "kwre:" entry is a
    // regular expression; the other entries are wildcard patterns.
    white.SetText("#*@mycompany.example\nboss@*\n");
    spam.SetText("*viagra*\nkwre:win\\s+money\n");
    struct Row {
        const char* from;
        const char* to;
        const char* subject;
        const char* first;
        bool marked;  // before the run
        bool notFetched;
    };
    const Row rows[] = {
        {"spammer@x", "me@mycompany.example", "V.I.A.G.R.A", "", false, false},  // white by To
        {"boss@home", "me@y", "cheap viagra", "", false, false},                  // white by From
        {"a@x", "me@y", "You w.i.n, money!", "", false, false},                 // hits once cleaned
        {"a@x", "me@y", "lunch?", "see you", false, false},                      // nothing
        {"a@x", "", "", "", false, false},                                       // nothing to test
        {"", "", "", "", false, true},                                           // TOP failed
        {"a@x", "me@y", "old mark", "", true, false},                            // counted, not tested
    };
    store.SetRowCount(7);
    for (int i = 0; i < 7; ++i) {
        store.SetText(i, rtFrom, rows[i].from);
        store.SetText(i, rtTo, rows[i].to);
        store.SetText(i, rtSubject, rows[i].subject);
        store.SetText(i, rtFirstlines, rows[i].first);
        store.Row(i).DeleteMark = rows[i].marked;
        store.Row(i).NotFetched = rows[i].notFetched;
    }
    TMarkCounts counts;
    // Each row is marked on its own, and all rows share one running count.
    for (int i = 0; i < 7; ++i) MarkRow(store, i, white, spam, counts);
    const bool wantWhite[] = {true, true, false, false, false, false, false};
    // Row 4 is marked for having no subject, and reports "/NO SUBJECT/". Row 5, never fetched, is
    // neither marked nor counted. Row 6 keeps its earlier mark with no match text. So the spam
    // count of 3 covers rows 2, 4 and 6.
    const bool wantMark[] = {false, false, true, false, true, false, true};
    const char* wantMatched[] = {"*@mycompany.example", "boss@*", "kwre:win\\s+money", "", "/NO SUBJECT/", "", ""};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(store.Row(i).WhiteHit, wantWhite[i]) << i;
        EXPECT_EQ(store.Row(i).DeleteMark, wantMark[i]) << i;
        EXPECT_EQ(store.Text(i, rtMatched), wantMatched[i]) << i;
    }
    EXPECT_EQ(counts.white, 2);
    EXPECT_EQ(counts.spam, 3);
}

// A link or a pipe planted at the CSV file's name: the export refuses it
// and says why; nothing is written through it, nothing is left beside it,
// nothing waits on the pipe. A CSV written whole replaces the old one only
// then, under a name of its own beside it.
TEST_F(Retrieval, CsvExportNeverWritesThroughPlants) {
    store.SetRowCount(1);
    store.Row(0).MessageNo = 1;
    testsupport::TPlantBed bed;
    ui::TScriptedPrompter prompter;
    testsupport::ExpectNoWritesThroughPlants(
        bed,
        {{"export",
          [&](const std::string& path) {
              // A failing export asks the prompter once; the queued OK answers it.
              prompter.QueueResult(ui::mrOk);
              const size_t before = prompter.prompts.size();
              const bool ok = ExportCsv(store, path, nullptr);
              // Success must prompt nothing and failure exactly once; the prompt's text is thrown
              // so the plant bed can compare it with the reason built below.
              if (prompter.prompts.size() != before + (ok ? 0 : 1)) throw std::logic_error("told wrongly");
              if (!ok) throw std::runtime_error(prompter.prompts.back().text);
          },
          [](const std::string& path, const std::string& reason) { return "Could not create " + path + ": " + reason; }}},
        "Pelliwox.csv");
    // The old name of the file in the making is no hazard either.
    bed.Clear();
    ::symlink(bed.Out("made").c_str(), bed.In("Pelliwox.csv.part").c_str());
    // Pelliwox.csv.part is a link pointing out of the bed; the export must neither follow it nor
    // fail because of it.
    ASSERT_TRUE(ExportCsv(store, bed.In("Pelliwox.csv"), nullptr));
    // A row with only a message number still fills all eleven columns, with Size written as 0.
    EXPECT_EQ(slurp(bed.In("Pelliwox.csv")), std::string(kCsvHeader) + "\r\n1,,,,,,0,,,,\r\n");
    EXPECT_EQ(testsupport::ModeOf(bed.In("Pelliwox.csv")), 0600u);
    EXPECT_FALSE(std::filesystem::exists(bed.Out("made")));
}

// The disk fills while the file is written (here: a limit on file sizes):
// the export says so, and the old file stays as it was, alone.
TEST_F(Retrieval, ACsvCutShortLeavesTheOldFile) {
    // 20000 rows of about 100 bytes each pass the 500000-byte limit set below, so the write is cut
    // short.
    TRowStore many(readDate, 20000);
    many.SetRowCount(20000);
    for (int i = 0; i < 20000; ++i) {
        many.Row(i).MessageNo = i + 1;
        many.SetText(i, rtFirstlines, std::string(100, 'x'));
    }
    const testsupport::TTempDir dir("pwx-csv");
    const std::string path = dir / "Pelliwox.csv";
    std::ofstream(path) << "old";
    ui::TScriptedPrompter prompter;
    prompter.QueueResult(ui::mrOk);
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    // With SIGXFSZ ignored, going past the limit makes the write fail instead of ending the
    // process. The limit is restored before the signal so the test runner is not left capped.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = was;
    small.rlim_cur = 500000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = ExportCsv(many, path, nullptr);
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(ok);
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_NE(prompter.prompts[0].text.find("Could not write " + path), std::string::npos) << prompter.prompts[0].text;
    EXPECT_EQ(slurp(path), "old");
    size_t files = 0;
    // Only the old file may remain: no partly written file is left in the folder.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(Retrieval, CsvExport) {
    store.SetRowCount(3);
    store.Row(0).MessageNo = 7;
    store.Row(0).Size = 1234;
    store.SetText(0, rtSubject, "a, b");
    store.SetText(0, rtFrom, "say \"hi\"");
    store.SetText(0, rtFirstlines, "one\r\ntwo");
    store.SetText(0, rtOrgDate, "10 Dec 2026");
    store.Row(1).MessageNo = 8;
    store.SetText(1, rtSubject, "lone\rcr");
    store.SetText(1, rtOrgDate, "Thu, 10 Dec 2026 12:30:00 +0000");
    store.Row(2).MessageNo = 9;
    const testsupport::TTempDir dir("pwx-csv");
    const std::string path = dir / "Pelliwox.csv";
    int progressCalls = 0;
    // Three rows give a single progress call.
    ASSERT_TRUE(ExportCsv(store, path, [&](int) { ++progressCalls; }));
    const std::string date = helpers::datetimestr(rtl::EncodeDate(2026, 12, 10));
    const std::string dateTime = helpers::datetimestr(rtl::EncodeDate(2026, 12, 10) + rtl::EncodeTime(12, 30, 0, 0));
    // Fields with a comma or a CR are quoted. A double quote inside a field becomes a single
    // quote, CRLF inside a field becomes LF, and a lone CR is kept. The Date column holds the raw
    // date, while DateTime holds the parsed date, with a time of day when the raw date had one.
    EXPECT_EQ(slurp(path), std::string(kCsvHeader) + "\r\n" +
                               "7,say 'hi',,\"a, b\",10 Dec 2026," + date + ",1234,\"one\ntwo\",,,\r\n" +
                               "8,,,\"lone\rcr\",\"Thu, 10 Dec 2026 12:30:00 +0000\"," + dateTime + ",0,,,,\r\n" +
                               "9,,,,,,0,,,,\r\n");  // no date: no DateTime
    EXPECT_EQ(progressCalls, 1);

    // Many rows: written in chunks, every row once, in list order.
    TRowStore many(readDate, 10000);
    many.SetRowCount(10000);
    for (int i = 0; i < 10000; ++i) {
        many.Row(i).MessageNo = i + 1;
        many.SetText(i, rtSubject, std::string(100, 'x'));
    }
    ASSERT_TRUE(ExportCsv(many, path, nullptr));
    const std::string text = slurp(path);
    size_t lines = 0, at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) ++lines, at += 2;
    // One header line plus 10000 rows; the last row being present shows that no chunk was lost.
    EXPECT_EQ(lines, 10001u);
    EXPECT_NE(text.find("\r\n10000,"), std::string::npos);
}
