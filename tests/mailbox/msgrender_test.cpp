#include <gtest/gtest.h>

#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "helpers/kwutil.h"
#include "mailbox/hdrdecode.h"
#include "mail/mimeutils.h"
#include "mailbox/msgrender.h"
#include "mailbox/svgcopy.h"
#include "platform/ui/prompter.h"
#include "tests/mailbox/render_input.h"
#include "tests/support/small_disk.h"
#include "platform/rtl/sysutils.h"

using namespace mailbox;
namespace fs = std::filesystem;

namespace {

using rendertest::captureHeaders;
using rendertest::readFile;

void writeFile(const fs::path& p, std::string_view data) {
    std::ofstream f(p, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Folders named with a blank and "#", so that every link must be encoded.
class Render : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        helpers::homedir = PWX_DATA_DIR "/";
        fixtures_ = fs::temp_directory_path() / ("render-fixtures-" + std::to_string(::getpid()));
        const std::string cmd =
            std::string("/usr/bin/python3 ") + RENDER_FIXTURE_SCRIPT + " '" + fixtures_.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static void TearDownTestSuite() { fs::remove_all(fixtures_); }

    void SetUp() override {
        root_ = fs::temp_directory_path() / ("render-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        folder_ = root_ / "rcvd dir#1" / "box";
        program_ = root_ / "prog";
        fs::create_directories(program_);
    }
    void TearDown() override {
        if (!std::getenv("RENDER_KEEP")) fs::remove_all(root_);
    }

    TRenderInput input(std::string_view message, const std::string& from) const {
        TRenderInput in;
        std::string text(message);
        in.lines.Clear();
        size_t i = 0;
        while (i < text.size()) {
            size_t e = text.find('\n', i);
            if (e == std::string::npos) e = text.size();
            std::string line = text.substr(i, e - i);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            in.lines.Add(line);
            i = e + 1;
        }
        captureHeaders(in);
        in.From = from;
        in.folder = folder_.string();
        in.programFolder = program_.string() + "/";
        return in;
    }
    TRenderInput fixture(const std::string& name) const {
        TRenderInput in = input(readFile(fixtures_ / (name + ".eml")), "");
        std::string cs;
        in.From = DecodeEncodedWords(in.HdrFrom, true, cs);
        return in;
    }
    static std::string part(const std::string& name, int n) {
        return readFile(fixtures_ / (name + ".part" + std::to_string(n)));
    }
    std::string inFolder(const std::string& name) const { return (folder_ / name).string(); }
    std::set<std::string> folderNames() const {
        std::set<std::string> r;
        for (const auto& e : fs::directory_iterator(folder_)) r.insert(e.path().filename().string());
        return r;
    }
    // Every file under the test's root, as paths relative to it.
    std::set<std::string> allFiles() const {
        std::set<std::string> r;
        for (const auto& e : fs::recursive_directory_iterator(root_))
            if (e.is_regular_file()) r.insert(fs::relative(e.path(), root_).string());
        return r;
    }

    static inline fs::path fixtures_;
    fs::path root_, folder_, program_;
};

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> r;
    size_t i = 0;
    for (size_t e; (e = s.find(sep, i)) != std::string::npos; i = e + 1) r.push_back(s.substr(i, e - i));
    if (i < s.size()) r.push_back(s.substr(i));
    return r;
}

// Base64 in lines of 76, as mail carries it.
std::string folded(const std::string& b64) {
    std::string r;
    for (size_t i = 0; i < b64.size(); i += 76) r += b64.substr(i, 76) + "\r\n";
    return r;
}

size_t posOf(const std::string& page, const std::string& what) {
    const size_t p = page.find(what);
    EXPECT_NE(p, std::string::npos) << "missing: " << what;
    return p;
}

}  // namespace

TEST_F(Render, AlternativePartsInlinePictureAndAttachments) {
    const TRenderResult r = RenderMessage(fixture("alternative"));
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.problems);
    EXPECT_EQ(r.PagePath, inFolder("Name_1.htm"));
    EXPECT_EQ(r.Charset, "utf-8");  // the HTML part's set
    const std::string page = readFile(r.PagePath);
    EXPECT_TRUE(helpers::isutf8(page));
    EXPECT_EQ(page.find_first_of(std::string{kTagOpen, kTagClose}), std::string::npos);

    // Saved parts, byte for byte, all beside the page: the cid picture has
    // no name and is named after the message and its place in it.
    const auto att = split(r.Attachment, '|');
    ASSERT_EQ(att.size(), 3u) << r.Attachment;
    EXPECT_EQ(r.Saved, att);
    EXPECT_EQ(fs::path(att[0]).parent_path(), folder_);
    EXPECT_TRUE(att[0].ends_with(".png")) << att[0];
    EXPECT_TRUE(fs::is_empty(program_));
    EXPECT_EQ(att[1], inFolder("x_1.pdf"));
    EXPECT_EQ(att[2], inFolder("loose_1.png"));
    EXPECT_EQ(readFile(att[0]), part("alternative", 1));
    EXPECT_EQ(readFile(att[1]), part("alternative", 2));
    EXPECT_EQ(readFile(att[2]), part("alternative", 3));

    // The layout, in its order.
    const size_t meta = posOf(page, "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html;charset=utf-8\">\r\n"
                                    "<META HTTP-EQUIV=\"X-UA-Compatible\" CONTENT=\"IE=EmulateIE11\">\r\n");
    EXPECT_EQ(meta, 0u);
    const size_t all = posOf(page, "<SPAN ID=\"kwemallhdrs\"");
    const size_t subj = posOf(page, ">Subject: Gr\xC3\xBC\xC3\x9F" "e und mehr</SPAN><BR>\r\n<BR>\r\n");
    const size_t plain = posOf(page, "<SPAN ID=\"kwemplaintex\"");
    const size_t body = posOf(page, "<p>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC</p>");
    const size_t attached = posOf(page, "<SPAN ID=\"kwemattached\"");
    EXPECT_LT(all, subj);
    EXPECT_LT(subj, plain);
    EXPECT_LT(plain, body);
    EXPECT_LT(body, attached);
    EXPECT_TRUE(page.ends_with("</BODY></HTML>"));
    // The plain text, converted from Latin-1 and escaped.
    const size_t plainEnd = page.find("</SPAN>", plain);
    EXPECT_NE(page.substr(plain, plainEnd - plain).find("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, plain &lt;b&gt;text&lt;/b&gt;"),
              std::string::npos);

    // The cid reference points at the saved picture; the other picture and
    // the PDF are in the Attachments block, with the names they were sent
    // under.
    EXPECT_NE(page.find("<img src=\"" + FileUrl(att[0]) + "\">"), std::string::npos);
    EXPECT_EQ(page.find("cid:"), std::string::npos);
    const std::string tail = page.substr(attached);
    EXPECT_NE(tail.find("<BR><IMG SRC=\"" + FileUrl(att[2]) + "\" TITLE=\"loose.png\"><BR>"), std::string::npos);
    EXPECT_NE(tail.find("<BR> ATTACHMENT <A TARGET=\"_blank\" HREF=\"" + FileUrl(att[1]) + "\" TITLE=\"x.pdf\">" +
                        att[1] + "</A><BR>"),
              std::string::npos);
}

TEST_F(Render, SameNameAndSizeWithOtherContentIsKeptApart) {
    // A file of the first attachment's name and size but other bytes is there.
    const std::string a = part("samename", 1), b = part("samename", 2);
    ASSERT_EQ(a.size(), b.size());
    fs::create_directories(folder_);
    std::string other(a.size(), 'z');
    writeFile(folder_ / "x_1.pdf", other);

    const TRenderResult r = RenderMessage(fixture("samename"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.Attachment, inFolder("x_2.pdf") + "|" + inFolder("x_3.pdf") + "|");
    EXPECT_EQ(r.Saved, (std::vector<std::string>{inFolder("x_2.pdf"), inFolder("x_3.pdf"), inFolder("x_2.pdf")}));
    EXPECT_EQ(readFile(folder_ / "x_1.pdf"), other);
    EXPECT_EQ(readFile(folder_ / "x_2.pdf"), a);
    EXPECT_EQ(readFile(folder_ / "x_3.pdf"), b);
    EXPECT_EQ(folderNames(), (std::set<std::string>{"Name_1.htm", "x_1.pdf", "x_2.pdf", "x_3.pdf"}));

    // Fetched again, the same page and the same files are taken.
    TRenderInput again = fixture("samename");
    again.PagePath = r.PagePath;
    again.reload = true;
    const TRenderResult r2 = RenderMessage(again);
    EXPECT_TRUE(r2.reused);
    EXPECT_EQ(r2.PagePath, r.PagePath);
    EXPECT_EQ(folderNames(), (std::set<std::string>{"Name_1.htm", "x_1.pdf", "x_2.pdf", "x_3.pdf"}));

    // Another message from the same sender gets the next number.
    const TRenderResult r3 = RenderMessage(fixture("alternative"));
    EXPECT_EQ(r3.PagePath, inFolder("Name_2.htm"));
}

// A message of attachments, each a file name and its bytes.
std::string attachments(const std::vector<std::pair<std::string, std::string>>& parts, const std::string& text = "hi") {
    std::string m = "From: N <n@x>\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                    "Content-Type: text/plain\r\n\r\n" + text + "\r\n";
    for (const auto& [name, bytes] : parts)
        m += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
             name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + mail::Base64Encode(bytes) + "\r\n";
    return m + "--b--\r\n";
}

// Parts of one name go to the first number that is free or already holds
// their bytes, whatever is in the folder before and however many there are.
TEST_F(Render, SameNamedPartsTakeTheFirstFitNumber) {
    fs::create_directories(folder_);
    writeFile(folder_ / "x_1.dat", "AAAA");  // the size of "aaaa", other bytes
    writeFile(folder_ / "x_2.dat", "bbbb");
    writeFile(folder_ / "x_4.dat", "zz");
    const struct {
        const char* bytes;
        const char* name;
    } table[] = {
        {"aaaa", "x_3.dat"}, {"bbbb", "x_2.dat"}, {"aaaa", "x_3.dat"}, {"cc", "x_5.dat"},  {"zz", "x_4.dat"},
        {"eeee", "x_6.dat"}, {"AAAA", "x_1.dat"}, {"cc", "x_5.dat"},   {"", "x_7.dat"},    {"", "x_7.dat"},
        {"ffff", "x_8.dat"},
    };
    std::vector<std::pair<std::string, std::string>> parts;
    std::vector<std::string> want;
    for (const auto& t : table) {
        parts.emplace_back("x.dat", t.bytes);
        want.push_back(inFolder(t.name));
    }
    const TRenderResult r = RenderMessage(input(attachments(parts), "Name"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.Saved, want);
    const std::map<std::string, std::string> files = {{"x_1.dat", "AAAA"}, {"x_2.dat", "bbbb"}, {"x_3.dat", "aaaa"},
                                                      {"x_4.dat", "zz"},   {"x_5.dat", "cc"},   {"x_6.dat", "eeee"},
                                                      {"x_7.dat", ""},     {"x_8.dat", "ffff"}};
    for (const auto& [name, bytes] : files) EXPECT_EQ(readFile(folder_ / name), bytes) << name;
    std::set<std::string> names = {"Name_1.htm"};
    for (const auto& f : files) names.insert(f.first);
    EXPECT_EQ(folderNames(), names);

    // Many parts of one name: each its own number, in order.
    parts.clear();
    for (int i = 0; i < 300; ++i) parts.emplace_back("image.png", "p" + std::to_string(i % 150));
    const TRenderResult many = RenderMessage(input(attachments(parts), "Name"));
    ASSERT_TRUE(many.ok);
    EXPECT_EQ(many.PagePath, inFolder("Name_2.htm"));
    ASSERT_EQ(many.Saved.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(many.Saved[i], inFolder("image_" + std::to_string(i % 150 + 1) + ".png")) << i;
        EXPECT_EQ(readFile(many.Saved[i]), "p" + std::to_string(i % 150));
    }

    // Pages of one sender: the next number, an equal page taken again, and
    // a folder emptied meanwhile starts again from 1.
    const TRenderResult third = RenderMessage(input(attachments({{"y.dat", "1"}}), "Name"));
    EXPECT_EQ(third.PagePath, inFolder("Name_3.htm"));
    const TRenderResult again = RenderMessage(input(attachments(parts), "Name"));
    EXPECT_TRUE(again.reused);
    EXPECT_EQ(again.PagePath, inFolder("Name_2.htm"));
    fs::remove_all(folder_);
    const TRenderResult fresh = RenderMessage(input(attachments({{"y.dat", "1"}}), "Name"));
    EXPECT_EQ(fresh.PagePath, inFolder("Name_1.htm"));
}

// An empty file under a page's name is someone's: an empty attachment the
// message itself saved there (its link must open it, not the page), or
// what a crash left. The page takes the next number and the file stays.
TEST_F(Render, AnEmptyFileIsNeverTakenForAPage) {
    fs::create_directories(folder_);
    writeFile(folder_ / "Name_1.htm", "");
    const TRenderResult r = RenderMessage(fixture("samename"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.PagePath, inFolder("Name_2.htm"));
    EXPECT_NE(readFile(folder_ / "Name_2.htm").find("x_1.pdf"), std::string::npos);
    EXPECT_EQ(readFile(folder_ / "Name_1.htm"), "");

    const std::string from = "Alice Example <alice@example.org>";
    const TRenderResult alice =
        RenderMessage(input(attachments({{"AliceExamplealiceexampleorg.htm", ""}}), from));
    ASSERT_TRUE(alice.ok);
    ASSERT_EQ(alice.Saved, std::vector<std::string>{inFolder("AliceExamplealiceexampleorg_1.htm")});
    EXPECT_EQ(alice.PagePath, inFolder("AliceExamplealiceexampleorg_2.htm"));
    EXPECT_EQ(readFile(alice.Saved[0]), "");
    const std::string page = readFile(alice.PagePath);
    EXPECT_NE(page.find("/AliceExamplealiceexampleorg_1.htm\""), std::string::npos) << page;
}

// Every page of a message has a browser copy of its own: the message's
// page and its attached pages, whatever names the sender chose for them,
// each opened as the desktop's browser gets it, in either order.
TEST_F(Render, EveryPageOfAMessageHasItsOwnBrowserCopy) {
    const std::vector<std::vector<std::pair<std::string, std::string>>> messages = {
        {{"report.html", "ATTACHED REPORT PAGE"}},
        {{"report.htm", "ATTACHED HTM PAGE"}, {"report.html", "ATTACHED HTML PAGE"}, {"report.xht", "ATTACHED XHT"}},
    };
    for (const auto& parts : messages) {
        SCOPED_TRACE(parts.size());
        fs::remove_all(folder_);
        const TRenderResult r =
            RenderMessage(input(attachments(parts, "THE MESSAGE ITSELF"), "report_team@corp.example"));
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.Saved.size(), parts.size());
        // What each file's copy must show, by the file.
        std::map<std::string, std::string> shows = {{r.PagePath, "THE MESSAGE ITSELF"}};
        for (size_t k = 0; k < parts.size(); ++k) shows[r.Saved[k]] = parts[k].second;
        auto check = [&](const std::string& copy, const std::string& of) {
            const std::string text = readFile(copy);
            for (const auto& [file, marker] : shows)
                EXPECT_EQ(text.find(marker) != std::string::npos, file == of) << copy << " of " << of << ": " << marker;
        };
        const std::string pageCopy = WriteBrowserCopy(r.PagePath);
        check(pageCopy, r.PagePath);
        std::set<std::string> copies = {pageCopy};
        for (const std::string& saved : r.Saved) {
            const std::string copy = WriteBrowserCopy(saved);
            ASSERT_FALSE(copy.empty()) << saved;
            check(copy, saved);
            copies.insert(copy);
        }
        EXPECT_EQ(copies.size(), shows.size());
        // Opening the attachments wrote over nothing the page's copy holds.
        check(pageCopy, r.PagePath);
        for (const auto& [file, marker] : shows) EXPECT_NE(readFile(file).find(marker), std::string::npos) << file;
    }
}

// A page kept outside the program's folders may stand beside a file of the
// person's own that bears its copy's name: that file is never written over,
// for the page opened nor for a page it links; a copy made before is.
TEST_F(Render, BrowserCopiesNeverReplaceAPersonsFile) {
    const std::string mine = "<html><body>MY OWN NOTES</body></html>";
    const struct Case {
        const char* what;
        const char* page;       // the file whose copy stands, or is mine
        bool mineStands;        // mine stands at that copy's name
        bool pageCopied, linkLeads;
    } cases[] = {
        {"nothing at either name", "", false, true, true},
        {"copies made before", "", false, true, true},
        {"mine at the page's copy", "page.htm", true, false, false},
        {"mine at the linked page's copy", "other.htm", true, true, false},
    };
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const std::string page = inFolder("page.htm"), other = inFolder("other.htm");
    writeFile(page, "<html><body>THE PAGE <a id=\"l\" href=\"other.htm\">other</a></body></html>");
    writeFile(other, "<html><body>THE OTHER PAGE</body></html>");
    const std::string pageCopy = inFolder("page_view.htm"), otherCopy = inFolder("other_view.htm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string_view(c.what) != "copies made before") {
            fs::remove(pageCopy);
            fs::remove(otherCopy);
        }
        const std::string minePath = std::string(c.page) == "page.htm" ? pageCopy : otherCopy;
        if (c.mineStands) writeFile(minePath, mine);
        ui::TScriptedPrompter prompts;
        if (!c.pageCopied) prompts.QueueResult(ui::mrOk);
        const std::string copy = WriteBrowserCopy(page);
        // Refused, and told why; a linked page's copy is only left out.
        ASSERT_EQ(prompts.prompts.size(), c.pageCopied ? 0u : 1u);
        if (!c.pageCopied) EXPECT_NE(prompts.prompts[0].text.find(pageCopy + " is not a copy"), std::string::npos);
        EXPECT_EQ(copy, c.pageCopied ? pageCopy : std::string());
        if (c.mineStands) EXPECT_EQ(readFile(minePath), mine);
        if (c.pageCopied) {
            const std::string text = readFile(pageCopy);
            EXPECT_NE(text.find("THE PAGE"), std::string::npos);
            EXPECT_EQ(text.find("other_view.htm") != std::string::npos, c.linkLeads) << text;
            if (c.linkLeads) EXPECT_NE(readFile(otherCopy).find("THE OTHER PAGE"), std::string::npos);
        }
        EXPECT_NE(readFile(page).find("THE PAGE"), std::string::npos);
    }
}

// Two pictures a sender names "pic.svg" and "pic.SVG" are kept as two files,
// but their copies for the browser share one name: whichever is opened last
// is shown for both. Disabled until the picture copy is named by the whole
// file name, as page copies are (the picture copy's writer is not ours to
// change here).
TEST_F(Render, EverySvgPictureHasItsOwnCopy) {
    fs::remove_all(folder_);
    const auto svg = [](const std::string& marker) {
        return "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>" + marker + "</text></svg>";
    };
    const TRenderResult r = RenderMessage(
        input(attachments({{"pic.svg", svg("LOWER CASE PICTURE")}, {"pic.SVG", svg("UPPER CASE PICTURE")}}), "n@x"));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.Saved.size(), 2u);
    std::string why;
    const std::string lower = WriteSvgCopy(r.Saved[0], why), upper = WriteSvgCopy(r.Saved[1], why);
    ASSERT_FALSE(lower.empty() || upper.empty()) << why;
    EXPECT_NE(lower, upper);
    EXPECT_NE(readFile(lower).find("LOWER CASE PICTURE"), std::string::npos) << lower;
    EXPECT_NE(readFile(upper).find("UPPER CASE PICTURE"), std::string::npos) << upper;
}

TEST_F(Render, ExistingPageIsShownWithoutRendering) {
    fs::create_directories(folder_);
    writeFile(folder_ / "Old_1.htm", "old page");
    TRenderInput in = fixture("samename");
    in.PagePath = inFolder("Old_1.htm");
    const TRenderResult r = RenderMessage(in);
    EXPECT_TRUE(r.ok && r.reused);
    EXPECT_EQ(r.PagePath, in.PagePath);
    EXPECT_EQ(folderNames(), std::set<std::string>{"Old_1.htm"});
}

TEST_F(Render, Rfc2231NamesAndNestedParts) {
    const TRenderResult r = RenderMessage(fixture("rfc2231"));
    ASSERT_TRUE(r.ok);
    const std::string longName = std::string(90, 'x') + "_1.dat";
    const std::string naive = "na\xC3\xAFve r\xC3\xA9sum\xC3\xA9_1.dat";
    EXPECT_EQ(r.Attachment, inFolder(naive) + "|" + inFolder(longName) + "|");
    EXPECT_EQ(readFile(folder_ / naive), part("rfc2231", 1));
    EXPECT_EQ(readFile(folder_ / longName), part("rfc2231", 2));

    // Three levels deep, the HTML in Base64 and windows-1252.
    const TRenderResult n = RenderMessage(fixture("nested"));
    ASSERT_TRUE(n.ok);
    const std::string page = readFile(n.PagePath);
    EXPECT_NE(page.find("<p>HTML \xE2\x82\xAC sign</p>"), std::string::npos);
    EXPECT_NE(page.find("plain \xE2\x82\xAC"), std::string::npos);
    EXPECT_EQ(n.Attachment, inFolder("nested_1.pdf") + "|");
    EXPECT_EQ(readFile(folder_ / "nested_1.pdf"), part("nested", 1));
    EXPECT_TRUE(helpers::isutf8(page));
}

TEST_F(Render, PartNamesNeverLeaveTheFolder) {
    const TRenderResult r = RenderMessage(fixture("evilnames"));
    ASSERT_TRUE(r.ok);
    const std::string page = fs::path(r.PagePath).filename().string();
    EXPECT_EQ(folderNames(), (std::set<std::string>{page, "escape_1.dat", "win_1.dat", "hidden_1", "attachment_1",
                                                    "c_d_e__1.dat"}));
    const std::string box = fs::relative(folder_, root_).string() + "/";
    EXPECT_EQ(allFiles(), (std::set<std::string>{box + page, box + "escape_1.dat", box + "win_1.dat",
                                                 box + "hidden_1", box + "attachment_1", box + "c_d_e__1.dat"}));
    EXPECT_EQ(readFile(folder_ / "escape_1.dat"), part("evilnames", 1));
    EXPECT_EQ(readFile(folder_ / "c_d_e__1.dat"), part("evilnames", 5));
}

TEST_F(Render, PlainTextIsConvertedAndEscaped) {
    const TRenderResult r = RenderMessage(fixture("latin1"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.PagePath, inFolder("Jorgjexampleorg_1.htm"));
    EXPECT_EQ(r.Charset, "iso-8859-1");
    const std::string page = readFile(r.PagePath);
    EXPECT_TRUE(helpers::isutf8(page));
    EXPECT_NE(page.find("Caf\xC3\xA9 &lt;script&gt;alert(1)&lt;/script&gt; &amp; more"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find(">From: J\xC3\xB6rg &lt;"), std::string::npos);
}

TEST_F(Render, EdgeCasesOfThePage) {
    // No blank line: no header block; a sender without letters or digits.
    TRenderResult r = RenderMessage(input("just one line of text", "!!! ???"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.PagePath, inFolder("RCV_1.htm"));
    std::string page = readFile(r.PagePath);
    EXPECT_EQ(page.find("kwemallhdrs"), std::string::npos);
    EXPECT_NE(page.find("just one line of text"), std::string::npos);

    // Plain text stays text, whatever it mentions.
    r = RenderMessage(input("Subject: x\r\n\r\nsee content-type: text/html <b>bold</b>\r\n", "a_b_c"));
    EXPECT_EQ(r.PagePath, inFolder("a_b_1.htm"));
    EXPECT_NE(readFile(r.PagePath).find("&lt;b&gt;bold&lt;/b&gt;"), std::string::npos);

    // The message's own placeholder characters never become tags.
    r = RenderMessage(input("Subject: x\r\n\r\n\x1Escript\x1F" "alert(1)\x1E/script\x1F\r\n", "tags"));
    page = readFile(r.PagePath);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("alert(1)"), std::string::npos);
}

TEST_F(Render, EncipheredRowShowsDecipheredTextAndSavesNoParts) {
    const std::string key = "k3y";
    const std::string body = helpers::numcipher("secret body\r\nQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=", key);
    TRenderInput in = input("Subject: " + helpers::numcipher("hidden subject", key) + "\r\n\r\n" + body + "\r\n",
                            "Sender");
    in.Enciphered = true;
    in.mailKey = key;
    const TRenderResult r = RenderMessage(in);
    ASSERT_TRUE(r.ok);
    const std::string page = readFile(r.PagePath);
    EXPECT_NE(page.find("Subject: hidden subject"), std::string::npos);
    EXPECT_NE(page.find("secret body<BR>\r\nQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo="), std::string::npos);
    EXPECT_EQ(r.Attachment, "");
    EXPECT_EQ(folderNames(), std::set<std::string>{"Sender_1.htm"});
    EXPECT_TRUE(fs::is_empty(program_));
}

// Header words are found in any letter case wherever they stand, also
// among many "=" (quoted-printable text) just before them: the boundary
// lines become separators and the quoted-printable part is decoded.
TEST_F(Render, HeaderWordsAreFoundAtEveryOffset) {
    for (size_t k = 0; k <= 40; ++k) {
        const std::string message = "X-Filler: " + std::string(k, '=') +
                                    "\r\nContent-Type: multipart/mixed; BoUnDaRY=\"sep12345\"\r\n\r\n--sep12345\r\n"
                                    "Content-Type: text/plain; charset=utf-8\r\n"
                                    "Content-Transfer-ENCODING:  Quoted-Printable\r\n\r\n"
                                    "caf=C3=A9 =3D" + std::string(k, 'x') + "\r\n--sep12345--\r\n";
        const TRenderResult r = RenderMessage(input(message, "k" + std::to_string(k)));
        ASSERT_TRUE(r.ok) << k;
        const std::string page = readFile(r.PagePath);
        EXPECT_EQ(page.find("--sep12345"), std::string::npos) << k;
        EXPECT_NE(page.find("caf\xC3\xA9 =" + std::string(k, 'x')), std::string::npos) << k;
        EXPECT_TRUE(r.problems.empty()) << k << ": " << ::testing::PrintToString(r.problems);
    }
}

// Broken structure renders what it can and says what it could not.
TEST_F(Render, BrokenStructureIsReported) {
    const std::string att = "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=r.pdf\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJSBmaXJzdAoAAQIDBAUGBwgJ\r\n";
    std::string deep = "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
    for (int i = 1; i <= 12000; ++i)
        deep += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(i) +
                "\"\r\n\r\n";
    deep += "--b12000\r\n" + att;
    struct Case {
        const char* name;
        std::string message;
        const char* problem;
        bool saved;  // the attachment is a part all the same
    };
    const Case cases[] = {
        {"unused", "Content-Type: multipart/mixed; boundary=\"zzzzzz\"\r\n\r\n--other\r\n" + att, "never used", false},
        {"unclosed", "Content-Type: multipart/mixed; boundary=\"bbbbbb\"\r\n\r\n--bbbbbb\r\n" + att, "never closed", true},
        {"inner unclosed", "Content-Type: multipart/mixed; boundary=\"out\"\r\n\r\n--out\r\n"
                           "Content-Type: multipart/mixed; boundary=\"in\"\r\n\r\n--in\r\n" + att + "--out--\r\n",
         "never closed: its last part runs to the next outer boundary", true},
        {"deep", deep, "More than 9999 boundaries", false},
    };
    for (const auto& c : cases) {
        const TRenderResult r = RenderMessage(input(c.message, c.name));
        ASSERT_TRUE(r.ok) << c.name;
        // The page may lack part of the message: it does not stand for it.
        EXPECT_FALSE(r.Whole()) << c.name;
        const std::string all = ::testing::PrintToString(r.problems);
        EXPECT_NE(all.find(c.problem), std::string::npos) << c.name << ": " << all;
        EXPECT_EQ(r.Attachment.find("r_1.pdf|") != std::string::npos, c.saved) << c.name << ": " << r.Attachment;
        // What is no part is shown as text, not dropped.
        if (!c.saved) {
            EXPECT_NE(readFile(r.PagePath).find("JVBERi0xLjQKJSBmaXJzdAoAAQIDBAUGBwgJ"), std::string::npos) << c.name;
        }
    }

    // A part above the size cap is not kept and says so; the page is written.
    TRenderLimits small;
    small.maxPartBytes = 8;
    const TRenderResult r = RenderMessage(
        input("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + att + "--b--\r\n", "big"), small);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.Whole());
    EXPECT_EQ(r.Attachment, "");
    EXPECT_EQ(r.problems, std::vector<std::string>{"The part \"r.pdf\" of 27 bytes is too large to keep"});
    EXPECT_NE(readFile(r.PagePath).find("[part too large to keep]"), std::string::npos);
}

// A disk that fills: the received folder's, or the program folder's. What
// does not fit is named by its part and its cause, with no box and nothing
// half-written left; the page never claims a message it does not hold
// whole. The program folder takes nothing of a message.
TEST_F(Render, AFullDiskLosesNoPartUntold) {
    const std::string big(3 << 20, 'D');
    const std::string small = "a note";
    const std::string message = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                                "Content-Type: text/plain\r\n\r\nSee the data.\r\n--b\r\n"
                                "Content-Type: application/octet-stream\r\n"
                                "Content-Disposition: attachment; filename=data.bin\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\n" +
                                folded(mail::Base64Encode(big)) +
                                "--b\r\nContent-Type: text/plain\r\n"
                                "Content-Disposition: attachment; filename=note.txt\r\n\r\n" + small + "\r\n--b--\r\n";
    const struct {
        const char* name;
        bool receivedFull;  // else the program folder is the small and full one
    } cases[] = {{"received folder on a small disk", true}, {"program folder full", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        const testsupport::TSmallDisk disk(c.receivedFull ? folder_ : program_, "2m");
        ASSERT_TRUE(disk.Mounted()) << "mount a tmpfs (root only): " << disk.Why();
        if (!c.receivedFull) disk.Fill();
        ui::TScriptedPrompter prompts;
        const TRenderResult r = RenderMessage(input(message, "Sender"));
        EXPECT_TRUE(prompts.prompts.empty()) << prompts.prompts.front().text;
        ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.problems);
        EXPECT_EQ(readFile(folder_ / "note_1.txt"), small);
        if (c.receivedFull) {
            EXPECT_FALSE(r.Whole());
            EXPECT_EQ(r.problems,
                      std::vector<std::string>{"The part \"data.bin\" could not be saved: No space left on device"});
            EXPECT_EQ(r.Saved, std::vector<std::string>{inFolder("note_1.txt")});
            EXPECT_EQ(folderNames(), (std::set<std::string>{"Sender_1.htm", "note_1.txt"}));
            EXPECT_NE(readFile(r.PagePath).find("[part data.bin not saved: No space left on device]"), std::string::npos);
        } else {
            EXPECT_TRUE(r.Whole()) << ::testing::PrintToString(r.problems);
            EXPECT_TRUE(readFile(folder_ / "data_1.bin") == big);
            EXPECT_EQ(folderNames(), (std::set<std::string>{"Sender_1.htm", "data_1.bin", "note_1.txt"}));
            std::set<std::string> inProgram;
            for (const auto& e : fs::directory_iterator(program_)) inProgram.insert(e.path().filename().string());
            EXPECT_EQ(inProgram, std::set<std::string>{".filler"});
        }
    }
}

// A name saved or sent on shows what it is and is a name alone: folder
// parts, "." and "..", and every character that shows nothing (format
// characters, tag characters, fillers, variation selectors that make no
// emoji) go; an emoji keeps the selector that makes it one.
TEST(RenderNames, NamesAreNamesAloneWithNothingHidden) {
    struct Case {
        const char* in;
        const char* sentOn;  // OriginalPartName
        const char* saved;   // SafePartName
    };
    const Case cases[] = {
        {"../../etc/evil.txt", "evil.txt", "evil.txt"},
        {"..\\..\\windows\\win.ini", "win.ini", "win.ini"},
        {"..", "", "attachment"},
        {" . ", "", "attachment"},
        {"dir/", "", "attachment"},
        {"a\xE2\x80\x8B/..", "", "attachment"},
        // Tag characters (U+E0041, U+E007F), a variation selector after a
        // letter (U+FE0F, U+FE0E, U+E0100).
        {"report\xF3\xA0\x81\x81\xF3\xA0\x81\xBF.pdf", "report.pdf", "report.pdf"},
        {"x\xEF\xB8\x8Fy\xEF\xB8\x8E.txt", "xy.txt", "xy.txt"},
        {"ab\xF3\xA0\x84\x80.txt", "ab.txt", "ab.txt"},
        // Hangul fillers U+3164, U+115F, U+1160, U+FFA0.
        {"a\xE3\x85\xA4\xE1\x85\x9F\xE1\x85\xA0\xEF\xBE\xA0.pdf", "a.pdf", "a.pdf"},
        // Format characters of other blocks: U+2066, U+0600, U+00AD, U+110BD, U+1D173.
        {"\xE2\x81\xA6x\xD8\x80y\xC2\xADz\xF0\x91\x82\xBD\xF0\x9D\x85\xB3.doc", "xyz.doc", "xyz.doc"},
        // Kept: an emoji with its selector, a keycap, an accent as a combining mark.
        {"\xE2\x9D\xA4\xEF\xB8\x8F.png", "\xE2\x9D\xA4\xEF\xB8\x8F.png", "\xE2\x9D\xA4\xEF\xB8\x8F.png"},
        {"1\xEF\xB8\x8F\xE2\x83\xA3.txt", "1\xEF\xB8\x8F\xE2\x83\xA3.txt", "1\xEF\xB8\x8F\xE2\x83\xA3.txt"},
        {"1\xEF\xB8\x8F.txt", "1.txt", "1.txt"},
        {"Cafe\xCC\x81.txt", "Cafe\xCC\x81.txt", "Cafe\xCC\x81.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OriginalPartName(c.in), c.sentOn) << c.in;
        EXPECT_EQ(SafePartName(c.in), c.saved) << c.in;
        // A name taken from a page again stays what it was.
        EXPECT_EQ(OriginalPartName(OriginalPartName(c.in)), OriginalPartName(c.in)) << c.in;
    }
}

// The page names each part by the name sent, as a name alone.
TEST_F(Render, TitlesNameThePartsAsNamesAlone) {
    std::string message = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (const char* name : {"../../etc/evil.txt", "..", "a\xE2\x80\xAE\xF3\xA0\x81\x81" "b.txt"})
        message += "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"" +
                   std::string(name) + "\"\r\n\r\nx\r\n";
    message += "--b--\r\n";
    const TRenderResult r = RenderMessage(input(message, "Sender"));
    ASSERT_TRUE(r.Whole()) << ::testing::PrintToString(r.problems);
    const std::string page = readFile(r.PagePath);
    std::vector<std::string> titles;
    for (size_t at = page.find(" TITLE=\""); at != std::string::npos; at = page.find(" TITLE=\"", at + 1))
        titles.push_back(page.substr(at + 8, page.find('"', at + 8) - at - 8));
    EXPECT_EQ(titles, (std::vector<std::string>{"evil.txt", "ab.txt"}));
}

TEST(RenderNames, FileUrlsAndSafeNames) {
    for (const std::string path : {"/tmp/a b/c#d%e.pdf", "/tmp/\xC3\xA9t\xC3\xA9/x?.png", "/plain/path.htm",
                                   "/q\"uote/a&b'c.txt"}) {
        const std::string url = FileUrl(path);
        EXPECT_TRUE(url.starts_with("file:///")) << url;
        EXPECT_FALSE(url.starts_with("file:////")) << url;
        EXPECT_EQ(url.find_first_of(" #?\"'&<>"), std::string::npos) << url;
        EXPECT_EQ(QUrl(QString::fromStdString(url)).toLocalFile().toStdString(), path) << url;
    }
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"../../etc/passwd", "passwd"}, {"..\\..\\boot.ini", "boot.ini"}, {"...", "attachment"},
        {".bashrc", "bashrc"},          {"a\nb\tc.txt", "abc.txt"},      {"na\xC3\xAFve.pdf", "na\xC3\xAFve.pdf"},
        {"S\xC3\xB8ren.txt", "S\xC3\xB8ren.txt"}, {"\xCE\x88\xCE\xBA\xCE\xB8\xCE\xB5\xCF\x83\xCE\xB7.pdf", "\xCE\x88\xCE\xBA\xCE\xB8\xCE\xB5\xCF\x83\xCE\xB7.pdf"},
        {"a:b*c?.txt", "a_b_c_.txt"},   {"Pr\xFC" "fbericht.pdf", "Pr\xC3\xBC" "fbericht.pdf"},
        {"x. ", "x"},                   {"", "attachment"},
        // Nothing that shows a name other than it is: right-to-left
        // overrides and isolates, marks, zero-width and invisible characters.
        {"invoice\xE2\x80\xAEtxt_1.exe", "invoicetxt_1.exe"}, {"a\xE2\x80\x8B\xE2\x80\x8D" "b.pdf", "ab.pdf"},
        {"\xE2\x81\xA7x\xE2\x81\xA9.png", "x.png"},          {"\xEF\xBB\xBF" "doc\xE2\x80\x8F.txt", "doc.txt"},
        {"\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A.pdf", "\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafePartName(c.in), c.want) << c.in;
    EXPECT_LE(SafePartName(std::string(400, 'n') + ".pdf").size(), 160u);
    EXPECT_TRUE(SafePartName(std::string(400, 'n') + ".pdf").ends_with(".pdf"));
    // Cut between characters, never inside one.
    std::string greek;
    for (int i = 0; i < 200; ++i) greek += "\xCE\xB1";
    EXPECT_TRUE(helpers::isutf8(SafePartName(greek + "x.pdf")));
}

// ------------------------------------------------ real-shaped mail beside Python's email package

namespace {

std::string unhex(std::string_view h) {
    std::string r;
    if (h == "-") return r;
    for (size_t i = 0; i + 1 < h.size(); i += 2) r += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return r;
}

std::string lf(std::string s) { return rtl::StringReplace(s, "\r\n", "\n", rtl::rfReplaceAll); }

struct OraclePart {
    bool file;
    std::string type, name, data;  // data: the text, or the file's bytes
};

// What Command (a peer run as an oracle) prints, in Out; a failure when it
// could not run or failed.
::testing::AssertionResult printed(const std::string& command, std::string& out) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return ::testing::AssertionFailure() << "cannot run " << command;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (::pclose(p) != 0) return ::testing::AssertionFailure() << command << " failed";
    return ::testing::AssertionSuccess();
}

std::vector<OraclePart> oracle(const fs::path& eml) {
    const std::string cmd = std::string("/usr/bin/python3 ") + RENDER_ORACLE_SCRIPT + " '" + eml.string() + "'";
    std::vector<OraclePart> parts;
    std::string out;
    EXPECT_TRUE(printed(cmd, out));
    for (const std::string& line : split(out, '\n')) {
        const auto f = split(line, ' ');
        if (f.size() != 3) continue;
        if (f[0] == "text") parts.push_back({false, f[1], "", unhex(f[2])});
        else parts.push_back({true, "", unhex(f[1]), unhex(f[2])});
    }
    return parts;
}

}  // namespace

// Pictures referenced by cid: URLs in every form a page may write them:
// quoted, unquoted, %-encoded (cid URLs are; Content-IDs are not). The
// boundary looks like an encoded word and is taken as written, as encoded
// words never stand in parameters: Python's compat32 parser splits the
// parts the same way (its newer policy decodes the word and sees no parts).
TEST_F(Render, InlinePicturesWhereThePagePutsThem) {
    const fs::path eml = fs::path(PWX_SOURCE_DIR) / "tests/data/render/cid_forms.eml";
    const std::string message = readFile(eml);
    const std::string cmd = "/usr/bin/python3 -c \"import email,sys\n"
                            "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
                            "for p in m.walk():\n"
                            "    if not p.is_multipart(): print(p.get_content_type(), "
                            "(p['content-id'] or '-').strip('<>'), p.get_filename() or '-')\" '" +
                            eml.string() + "'";
    std::string py;
    ASSERT_TRUE(printed(cmd, py));
    std::vector<std::string> problems;
    std::string ours;
    for (const TMessagePart& part : ReadMessageParts(message, problems))
        ours += part.contentType + " " + (part.contentId.empty() ? "-" : part.contentId) + " " +
                (part.fileName.empty() ? "-" : part.fileName) + "\n";
    EXPECT_EQ(ours, py);
    EXPECT_EQ(ours,
              "text/html - -\nimage/png red@x red.png\nimage/png green@x green.png\nimage/png blue@x blue.png\n"
              "image/png pink@x pink.png\n");
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);

    const TRenderResult r = RenderMessage(input(message, "A"));
    ASSERT_TRUE(r.ok);
    const std::string page = readFile(r.PagePath);
    const auto url = [&](const char* name) { return "\"" + FileUrl(inFolder(name)) + "\""; };
    const struct {
        const char* before;  // the text just before the picture
        const char* name;
    } table[] = {
        {"quoted <img src=", "red_1.png"},        {"unquoted <img src=", "green_1.png"},
        {"encoded <img src=", "blue_1.png"},      {"spaced <img alt=b src = ", "pink_1.png"},
    };
    for (const auto& t : table) {
        EXPECT_NE(page.find(std::string(t.before) + url(t.name) + ">"), std::string::npos) << t.before << "\n" << page;
    }
    // A "/" before the ">" of an unquoted value closes the tag.
    EXPECT_NE(page.find("<img src=" + url("green_1.png") + "/></p>"), std::string::npos) << page;
    EXPECT_EQ(page.find("cid:"), std::string::npos) << page;
}

// Every text part's text and every attachment's name and bytes as Python
// reads them; the files saved are those bytes under those names.
TEST_F(Render, CorpusMatchesPythonsEmailPackage) {
    const fs::path dir = fs::path(PWX_SOURCE_DIR) / "tests/data/render/mail";
    int messages = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".eml") continue;
        ++messages;
        const std::string name = e.path().filename().string();
        const std::string message = readFile(e.path());
        const std::vector<OraclePart> want = oracle(e.path());
        ASSERT_FALSE(want.empty()) << name;
        std::vector<std::string> problems;
        const std::vector<TMessagePart> got = ReadMessageParts(message, problems);
        EXPECT_TRUE(problems.empty()) << name << ": " << ::testing::PrintToString(problems);
        ASSERT_EQ(got.size(), want.size()) << name;
        std::vector<const TMessagePart*> files;
        std::vector<const OraclePart*> wantFiles;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].attachment, want[k].file) << name << " part " << k;
            if (!want[k].file) {
                EXPECT_EQ(got[k].contentType, want[k].type) << name << " part " << k;
                EXPECT_EQ(lf(got[k].text), want[k].data) << name << " part " << k;
                continue;
            }
            EXPECT_EQ(got[k].fileName, want[k].name) << name << " part " << k;
            EXPECT_EQ(got[k].encoding == "base64" ? got[k].bytes : lf(got[k].bytes), want[k].data) << name << " part " << k;
            files.push_back(&got[k]);
            wantFiles.push_back(&want[k]);
        }

        // Rendered: one file per attachment beside the page, under the name
        // sent, holding its bytes; nothing in the program folder.
        TRenderInput in = input(message, "Sender");
        const TRenderResult r = RenderMessage(in);
        ASSERT_TRUE(r.ok) << name;
        ASSERT_EQ(r.Saved.size(), wantFiles.size()) << name << ": " << r.Attachment;
        for (size_t k = 0; k < r.Saved.size(); ++k) {
            EXPECT_EQ(fs::path(r.Saved[k]).parent_path(), folder_) << name;
            const std::string bytes = readFile(r.Saved[k]);
            EXPECT_EQ(files[k]->encoding == "base64" ? bytes : lf(bytes), wantFiles[k]->data) << name << " " << r.Saved[k];
            if (!wantFiles[k]->name.empty()) {
                const fs::path sent(wantFiles[k]->name);
                EXPECT_EQ(fs::path(r.Saved[k]).filename().string(),
                          sent.stem().string() + "_1" + sent.extension().string()) << name;
            }
        }
        EXPECT_TRUE(fs::is_empty(program_)) << name;
        const std::string page = readFile(r.PagePath);
        EXPECT_TRUE(helpers::isutf8(page)) << name;

        // Fetched again: the same page and the same files.
        const auto before = allFiles();
        in.PagePath = r.PagePath;
        in.reload = true;
        const TRenderResult again = RenderMessage(in);
        EXPECT_TRUE(again.reused) << name;
        EXPECT_EQ(again.Attachment, r.Attachment) << name;
        EXPECT_EQ(allFiles(), before) << name;
        fs::remove_all(folder_);
    }
    EXPECT_GE(messages, 10);
}

// Attachments sent x-uuencode: the bytes Python's email package decodes,
// saved under the name sent. A block that does not decode (no begin line,
// a blank line or a character that is no uuencoding inside it, or no end
// line: cut short) is a part not saved, told as such, and the page is not
// the whole message. Beside the named cases, blocks made with a fixed seed
// as other encoders write them, damaged here and there.
TEST_F(Render, UuencodedPartsAsPythonDecodesThem) {
    const fs::path made = root_ / "uu";
    fs::create_directories(made);
    std::string out;
    ASSERT_TRUE(printed(std::string("/usr/bin/python3 ") + UU_ORACLE_SCRIPT + " '" + made.string() + "'", out));
    ASSERT_NE(out.find(" ok "), std::string::npos) << out;
    for (const std::string& line : split(out, '\n')) {
        const auto f = split(line, ' ');
        ASSERT_EQ(f.size(), 3u) << line;
        SCOPED_TRACE(f[0] + " (Python: " + f[1] + ")");
        const bool whole = f[1] == "ok";
        const std::string message = readFile(made / (f[0] + ".eml"));
        std::vector<std::string> problems;
        const std::vector<TMessagePart> parts = ReadMessageParts(message, problems);
        ASSERT_EQ(parts.size(), 2u);
        if (whole) {
            EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
            EXPECT_EQ(parts[1].bytes, unhex(f[2]));
        } else {
            EXPECT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
        }
        const TRenderResult r = RenderMessage(input(message, "Uu Sender"));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.Whole(), whole) << ::testing::PrintToString(r.problems);
        if (whole) {
            ASSERT_EQ(r.Saved.size(), 1u);
            EXPECT_EQ(fs::path(r.Saved[0]).filename(), "report_1.pdf");
            EXPECT_EQ(readFile(r.Saved[0]), unhex(f[2]));
        } else {
            EXPECT_TRUE(r.Saved.empty());
            ASSERT_EQ(r.problems.size(), 1u);
            EXPECT_TRUE(r.problems[0].starts_with("The part \"report.pdf\" could not be decoded: ")) << r.problems[0];
            EXPECT_NE(readFile(r.PagePath).find("[part report.pdf not saved: "), std::string::npos);
            EXPECT_EQ(folderNames().size(), 1u);  // the page alone
        }
        fs::remove_all(folder_);
    }
}

// What each kind of mail shows on its page, and what it must not.
TEST_F(Render, CorpusPages) {
    struct Case {
        const char* file;
        std::vector<std::string> shown, hidden;
    };
    const Case cases[] = {
        {"split_words.eml", {">From: J\xC3\xB6rg &lt;", ">Subject: Gr\xC3\xBC\xC3\x9F" "e und \xE2\x82\xAC</SPAN>"}, {"\xEF\xBF\xBD"}},
        {"massmailer.eml",
         {"<h1>Angebote der Woche</h1>", "Angebote: 20", "<img src=\"file:///"},
         {"Content-Transfer-Encoding", "cid:logo", "PGh0bWw"}},
        {"no_header.eml", {"Hello Ann,<BR>"}, {"kwemallhdrs"}},
        {"lookalike_boundary.eml", {">To: <A HREF=\"mailto:first@example.org\">", "------=_Part_99999 this line is text"},
         {">To: <A HREF=\"mailto:second@example.org"}},
        {"mixed_charsets.eml", {"na\xC3\xAFve Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", "na\xC3\xAFve Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"}, {"\xC3\x83"}},
        {"pgp_inline.eml", {"-----BEGIN PGP SIGNATURE-----", "=Tx7k"}, {"ATTACHMENT"}},
        // The blocks open and close without scripts; the page runs none.
        {"desktop_mailer.eml", {"<DETAILS><SUMMARY", "<SPAN ID=\"kwemattached\"", "Bericht Q4_1.pdf"}, {"onClick", "<script", "display:none"}},
    };
    for (const auto& c : cases) {
        const TRenderResult r = RenderMessage(input(readFile(fs::path(PWX_SOURCE_DIR) / "tests/data/render/mail" / c.file), "Sender"));
        ASSERT_TRUE(r.ok) << c.file;
        const std::string page = readFile(r.PagePath);
        for (const auto& s : c.shown) EXPECT_NE(page.find(s), std::string::npos) << c.file << " lacks " << s;
        for (const auto& s : c.hidden) EXPECT_EQ(page.find(s), std::string::npos) << c.file << " shows " << s;
        fs::remove_all(folder_);
    }
}
