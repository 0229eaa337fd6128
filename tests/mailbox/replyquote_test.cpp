// Reply quoting without a window: subjects, addresses, toggle blocks, and
// which of a page's files a quote carries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "helpers/kwutil.h"
#include "mailbox/hdrdecode.h"
#include "mailbox/msgrender.h"
#include "mailbox/msgrows.h"
#include "mailbox/replyquote.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ReplyRules, OnlyLeadingPrefixesLeaveTheSubject) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"RE: Plans", "Plans"},
        {"Re: RE:fw: Where: plans", "Where: plans"},
        {"  fW:  re:Plans", "Plans"},
        {"Where: re: the RE: fw: bits", "Where: re: the RE: fw: bits"},
        {"Fwd: x", "Fwd: x"},
        {"RE:", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mailbox::StripReplyPrefixes(c.in), c.out) << c.in;
}

TEST(ReplyRules, ReplyAddresses) {
    const std::string to = "Me <me@x.test>, bob@x.test; ;carol@x.test";
    EXPECT_EQ(mailbox::ReplyAddresses("a@x.test", "", to, "me@x.test", false), "a@x.test");
    EXPECT_EQ(mailbox::ReplyAddresses("a@x.test", "r@x.test", to, "me@x.test", false), "r@x.test");
    EXPECT_EQ(mailbox::ReplyAddresses("a@x.test", "", to, mailbox::OwnAddress("Me <ME@x.test>"), true),
              "a@x.test;bob@x.test;carol@x.test");
    // No own address: nobody is left out.
    EXPECT_EQ(mailbox::ReplyAddresses("a@x.test", "", to, mailbox::OwnAddress(""), true),
              "a@x.test;Me <me@x.test>;bob@x.test;carol@x.test");
    EXPECT_EQ(mailbox::OwnAddress(" Me@X.test "), "me@x.test");
}

TEST(ReplyRules, ToggleBlocksGoUnclosedOnesStay) {
    const std::string page =
        "A<span style=\"cursor:pointer; padding:1px 10px; border-radius:8px; x\">Toggle</span><br>"
        "<SPAN ID=\"kwemallhdrs\" STYLE=\"display:none\">From: x</SPAN><BR>B"
        "<span id=\"kwemattached\">left open";
    EXPECT_EQ(mailbox::StripToggleBlocks(page), "AB<span id=\"kwemattached\">left open");
    // Today's pages: the blocks as the renderer writes them leave nothing.
    const std::string now = "A" + mailbox::ToggleBlock("kwemallhdrs", "From: x", "All Headers") + "B" +
                            mailbox::ToggleBlock("kwemattached", "<a href=\"f\">f</a>", "Attachments") + "C";
    EXPECT_EQ(mailbox::StripToggleBlocks(now), "ABC");
}

// Only the renderer's own file URLs of the message's own files are
// carried; every other form, and every other file, stays a link and is not
// listed.
TEST(ReplyRules, OnlyRendererLinksToOwnFilesAreCarried) {
    const fs::path dir = fs::temp_directory_path() / ("pwx-quote " + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string d = dir.string() + "/";
    for (const char* n : {"a b.png", "doc 1.pdf", "kw64_x.png", "other_1.png", "other_1.pdf", "other1.htm"})
        std::ofstream(d + n) << "x";
    const std::string good = mailbox::FileUrl(d + "a b.png");
    const std::string page =
        "<html><body>"
        "<IMG SRC=\"" + good + "\"><img src=\"" + good + "\">"
        "<IMG SRC=\"file://" + d + "a b.png\">"                                      // not encoded: no renderer URL
        "<IMG SRC=\"" + helpers::replaceall(good, "file:///", "file:////", true) + "\">"  // four slashes
        "<IMG SRC=\"" + mailbox::FileUrl(d + "sub/../a b.png") + "\">"
        "<IMG SRC=\"file:///etc/hostname\">"
        "<IMG SRC=\"" + mailbox::FileUrl(d + "gone.png") + "\">"
        "<IMG SRC=\"" + mailbox::FileUrl(d + "other_1.png") + "\">"                  // another message's
        "<BR> ATTACHMENT <A TARGET=\"_blank\" HREF=\"" + mailbox::FileUrl(d + "doc 1.pdf") + "\">doc</A><BR>"
        "<BR> ATTACHMENT <A TARGET=\"_blank\" HREF=\"file:///etc/passwd\">pw</A><BR>"
        "<BR> ATTACHMENT <A TARGET=\"_blank\" HREF=\"" + mailbox::FileUrl(d + "other_1.pdf") + "\">o</A><BR>"
        "<BR> ATTACHMENT <A TARGET=\"_blank\" HREF=\"" + mailbox::FileUrl(d + "other1.htm") + "\">p</A><BR>"
        "</body>after<IMG SRC=\"" + mailbox::FileUrl(d + "kw64_x.png") + "\"></html>";  // not quoted: attached
    const mailbox::TQuoted q =
        mailbox::QuotePage(page, "color:red;", {d + "a b.png", d + "doc 1.pdf", d + "kw64_x.png", d + "gone.png"});
    fs::remove_all(dir);

    EXPECT_EQ(q.Images, std::vector<std::string>{d + "a b.png"});
    EXPECT_EQ(q.Attachments, (std::vector<std::string>{d + "doc 1.pdf", d + "kw64_x.png"}));
    EXPECT_TRUE(has(q.Html, "<IMG SRC=\"cid:IMAGE1\"><img src=\"cid:IMAGE1\">")) << q.Html;
    EXPECT_TRUE(has(q.Html, "\"file://" + d + "a b.png\"")) << q.Html;
    EXPECT_TRUE(has(q.Html, "file:////")) << q.Html;
    EXPECT_TRUE(has(q.Html, "file:///etc/hostname")) << q.Html;
    EXPECT_TRUE(has(q.Html, "\"IMAGE:" + d + "gone.png\"")) << q.Html;
    EXPECT_TRUE(has(q.Html, "SRC=\"" + mailbox::FileUrl(d + "other_1.png") + "\"")) << q.Html;
    EXPECT_TRUE(has(q.Html, "<BR><I> ATTACHMENT " + mailbox::FileUrl(d + "doc 1.pdf") + "</I><BR>")) << q.Html;
    EXPECT_TRUE(has(q.Html, "HREF=\"file:///etc/passwd\">pw</A>")) << q.Html;
    EXPECT_TRUE(has(q.Html, "HREF=\"" + mailbox::FileUrl(d + "other_1.pdf") + "\">o</A>")) << q.Html;
    EXPECT_TRUE(has(q.Html, "HREF=\"" + mailbox::FileUrl(d + "other1.htm") + "\">p</A>")) << q.Html;
    EXPECT_EQ(q.Html.rfind("<BR><BR>In reply to :-<BR><BLOCKQUOTE STYLE=\"color:red;\">\r\n<IMG SRC=\"cid:IMAGE1\">", 0),
              0u);
    EXPECT_EQ(q.Html.substr(q.Html.size() - 13), "</BLOCKQUOTE>");
    EXPECT_FALSE(has(q.Html, "after"));
}

// The name a saved part was sent under comes from the TITLE the renderer
// gave its link or picture, read as a browser reads the attribute and kept
// to a name; a link or picture without one keeps its file's name.
TEST(ReplyRules, SendersNamesComeFromTheRenderersTitles) {
    const fs::path dir = fs::temp_directory_path() / ("pwx-names " + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string d = dir.string() + "/";
    const std::vector<std::string> own = {d + "report_1.pdf", d + "report_2.pdf", d + "old_1.txt", d + "odd_1.bin",
                                          d + "chart_1.png"};
    for (const std::string& p : own) std::ofstream(p) << "x";
    const auto link = [](const std::string& path, const std::string& attributes) {
        return "<BR> ATTACHMENT <A TARGET=\"_blank\" HREF=\"" + mailbox::FileUrl(path) + "\"" + attributes + ">" + path +
               "</A><BR>";
    };
    const std::string page =
        "<html><body><p>x</p></body>" + link(own[0], " TITLE=\"report.pdf\"") +
        link(own[1], " TITLE=\"&quot;Q&quot; &amp; &lt;1&gt;.pdf\"") + link(own[2], "") +
        link(own[3], " TITLE=\"a\x01" "b\xE2\x80\xAE" "c.bin \"") + "<BR><IMG SRC=\"" + mailbox::FileUrl(own[4]) +
        "\" TITLE=\"Grafik.png\"><BR></html>";
    const mailbox::TQuoted q = mailbox::QuotePage(page, "s", own);
    fs::remove_all(dir);
    EXPECT_EQ(q.Attachments, own);
    EXPECT_EQ(q.AttachmentNames,
              (std::vector<std::string>{"report.pdf", "\"Q\" & <1>.pdf", "", "abc.bin", "Grafik.png"}));
}

// A quote holds what the received page's body holds: its head (a base
// above all, which would set the base of the whole reply), its html and
// body tags, and base, meta and title elements and style sheets wherever
// they stand are left out; the rest stays as written.
TEST(ReplyRules, QuoteHoldsThePagesBodyOnly) {
    const struct {
        const char *page, *quoted;
    } cases[] = {
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html;charset=utf-8\">\r\nFrom: a<BR>\r\n"
         "<!DOCTYPE html><html><head><base href=\"http://example.org/dir/\"><title>T</title>"
         "<meta charset=\"x\"><style>p{color:red}</style></head>\r\n<body bgcolor=red><p>Hi <a href=\"x\">x</a></p>"
         "</body></html>",
         "\r\nFrom: a<BR>\r\n\r\n<p>Hi <a href=\"x\">x</a></p>"},
        // A head left open ends where the body's content starts.
        {"<html><head><title>T</title><p>x</p>", "<p>x</p>"},
        {"<HEAD><BASE HREF=\"http://e/\">\r\n</HEAD>text", "text"},
        {"<body>a<base href=x>b<meta name=y>c<title>t</title>d<TITLE>u</TITLE></body>", "abcd"},
        // What only looks like those tags stays.
        {"<body><!-- <head><base href=x> --><a title=\"</body>\">x</a> 1 < 2</body>after",
         "<!-- <head><base href=x> --><a title=\"</body>\">x</a> 1 < 2"},
        {"<body><script>var t = '<title>x</title>';</script>y</body>", "<script>var t = '<title>x</title>';</script>y"},
        {"<html><body><p>a</p></html>after", "<p>a</p>"},
        // Style sheets in the body style the whole page: the reply's own
        // paragraphs would take them.
        {"<body><style>p { color: red }</style><p style=\"color:navy\">a</p>"
         "<link rel=\"stylesheet\" href=\"http://e/s.css\"><STYLE>\r\nb{}</STYLE>b</body>",
         "<p style=\"color:navy\">a</p>b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mailbox::PageBodyContent(c.page), c.quoted) << c.page;
        const mailbox::TQuoted q = mailbox::QuotePage(c.page, "s", {});
        EXPECT_EQ(q.Html, "<BR><BR>In reply to :-<BR><BLOCKQUOTE STYLE=\"s\">\r\n" + std::string(c.quoted) + "</BLOCKQUOTE>");
    }
}

// Text that has to go out as a page becomes the page that shows it: its
// markup characters as text, its lines and blank lines, its blanks, the
// pictures where they were put; the page's text is the text again.
TEST(TextPages, TextBecomesThePageThatShowsIt) {
    const std::string head =
        "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"><TITLE></TITLE></HEAD>"
        "<BODY>\r\n";
    const std::string foot = "\r\n</BODY></HTML>";
    const struct {
        const char *text, *body;
    } cases[] = {
        {"Dear Ann,\r\nthe chart: <IMG ALT=\"\" SRC=\"cid:IMAGE1\">\r\nif x<y and y>z then done\r\nBob",
         "Dear Ann,<BR>\r\nthe chart: <IMG ALT=\"\" SRC=\"cid:IMAGE1\"><BR>\r\nif x&lt;y and y&gt;z then done<BR>\r\nBob"},
        {"a &amp; b \"q\"\n\nc", "a &amp;amp; b &quot;q&quot;<BR>\r\n<BR>\r\nc"},
        {"  two  blanks", "&nbsp;&nbsp;two &nbsp;blanks"},
        {"<img alt=\"\" src=\"cid:IMAGE1\"><IMG ALT=\"\" SRC=\"cid:IMAGEx\">",
         "&lt;img alt=&quot;&quot; src=&quot;cid:IMAGE1&quot;&gt;&lt;IMG ALT=&quot;&quot; SRC=&quot;cid:IMAGEx&quot;&gt;"},
        {"Hi <enter message here>\r", "Hi <enter message here><BR>\r\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mailbox::TextAsPage(c.text), head + c.body + foot) << c.text;
    // A tab keeps its width: no-break spaces to the next stop of eight
    // columns, a column for each character a reader sees (a letter with its
    // mark, a joined emoji, a flag, a skin-toned hand: one each; a picture:
    // none; the text's "&": one).
    const auto nbsp = [](int n) {
        std::string out;
        while (n-- > 0) out += "&nbsp;";
        return out;
    };
    const struct {
        const char* text;
        int before, spaces;  // the line's bytes before the tab, its width
    } tabs[] = {
        {"\tx", 0, 8},
        {"abc\tx", 3, 5},
        {"abcdefgh\tx", 8, 8},
        {"a&b\tx", 7, 5},  // "a&amp;b"
        {"e\xCC\x81t\xC3\xA9\tx", 6, 5},
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"
         "abcd\tx", 31, 1},
        {"\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7\xF0\x9F\x87\xAC\tx", 12, 6},  // a flag and a letter alone
        {"abcdef<IMG ALT=\"\" SRC=\"cid:IMAGE1\">g\tx", 36, 1},
    };
    for (const auto& c : tabs) {
        const std::string nbsps = nbsp(c.spaces);
        const std::string body = mailbox::TextAsPage(c.text).substr(head.size());
        EXPECT_EQ(body.substr(c.before), nbsps + "x" + foot) << c.text;
    }
    // Tabs after tabs, on their own lines, beside runs of blanks.
    EXPECT_EQ(mailbox::TextAsPage("a\t\tb\r\n\t c  \td"),
              head + "a" + nbsp(7) + nbsp(8) + "b<BR>\r\n" + nbsp(8) + " c &nbsp;" + nbsp(4) + "d" + foot);
    for (const char* text : {"if x<y and y>z then done", "Caf\xC3\xA9 &copy; &amp;\r\n\r\n\xF0\x9F\x98\x80 <b>x</b>",
                             "one\r\ntwo\r\n\r\n\r\nthree"})
        EXPECT_EQ(helpers::htmltotext(mailbox::TextAsPage(text)), text) << text;
}

// A quote goes into a page: the template's as it is, a template that is
// text made one, none (or an empty one) the placeholder's page.
TEST(TextPages, EveryQuoteGoesIntoAPage) {
    const std::string seed = "<HTML><BODY><Enter Message Here></BODY></HTML>";
    EXPECT_EQ(mailbox::TemplatePage(seed), seed);
    for (const char* none : {"", " \r\n"}) {
        const std::string page = mailbox::TemplatePage(none);
        EXPECT_TRUE(mailbox::IsPage(page)) << page;
        EXPECT_NE(page.find("<BODY>\r\n<Enter Message Here>\r\n</BODY>"), std::string::npos) << page;
    }
    EXPECT_EQ(mailbox::TemplatePage("Regards & all\r\n<Enter Message Here>"),
              mailbox::TextAsPage("Regards & all\r\n<Enter Message Here>"));
    // Markup without its page is a page's body: the page around it, the
    // markup as written, for a reply's quote and a new message alike.
    const std::string fragment = "<p style=\"color:navy\">Hello,</p><Enter Message Here>";
    for (const std::string& page : {mailbox::TemplatePage(fragment), mailbox::TemplateBody(fragment)}) {
        EXPECT_TRUE(mailbox::IsPage(page)) << page;
        EXPECT_TRUE(has(page, "<BODY>\r\n" + fragment + "\r\n</BODY>")) << page;
        EXPECT_EQ(helpers::htmltotext(page), "Hello,");
    }
    // A page and a text template are the body as they are.
    for (const char* as : {"<HTML><BODY><Enter Message Here></BODY></HTML>", "Regards, x<y & b>a\r\n<Enter Message Here>"})
        EXPECT_EQ(mailbox::TemplateBody(as), as);
    EXPECT_FALSE(mailbox::IsPage("<p>no page</p>"));
    EXPECT_TRUE(mailbox::IsPage("x<HTML lang=en>"));
}

// Markup is told from prose by real tags of HTML's elements only.
TEST(TextPages, ElementTagsAreTheirsAlone) {
    const struct {
        const char* text;
        bool tags;
    } cases[] = {
        {"<p style=\"color:navy\">Hello,</p>", true},
        {"Hi<br>there", true},
        {"Hi<BR/>there", true},
        {"a <img src='x.png' alt=\"\"> b", true},
        {"<font color=red size = 2>x", true},
        {"x</b> and more", true},
        {"<hr noshade>", true},
        {"<td nowrap\r\n  align=left>", true},
        {"a<b", false},
        {"if x<b and y>z then done", false},
        {"x<y and y>z", false},
        {"<Enter Message Here>", false},
        {"mail me at <ann@x.test>", false},
        {"<3 <tag> <b c> </b x> <p style=\"open> <<>> </ p>", false},
        {"5 < 6 > 4", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mailbox::HoldsElementTags(c.text), c.tags) << c.text;
}

TEST(ReplyRules, PageWithoutBodyEndIsQuotedWhole) {
    const mailbox::TQuoted q = mailbox::QuotePage("just text", "s", {});
    EXPECT_EQ(q.Html, "<BR><BR>In reply to :-<BR><BLOCKQUOTE STYLE=\"s\">\r\njust text</BLOCKQUOTE>");
}

// The files a row's rendering saved, which a quote of its page may carry:
// each path once, in order; a page that no row has, or the empty page of a
// row never rendered, carries none.
TEST(ReplyRules, SavedFilesOfARowAndOfItsPage) {
    using Files = std::vector<std::string>;
    mailbox::TRowStore rows([](std::string_view) { return 0.0; }, 8);
    const struct {
        const char *page, *saved;
        Files files;
    } cases[] = {
        {"/r/one.htm", "/r/a b.png|/r/c.pdf|/r/a b.png||/r/d", {"/r/a b.png", "/r/c.pdf", "/r/d"}},
        {"/r/two.htm", "", {}},
        {"", "|/r/x.png|", {"/r/x.png"}},  // a row without a page
        {"/r/one.htm", "/r/other.png", {"/r/other.png"}},
    };
    rows.SetRowCount(static_cast<int>(std::size(cases)));
    for (int r = 0; r < rows.RowCount(); ++r) {
        rows.SetText(r, mailbox::rtPagePath, cases[r].page);
        rows.SetText(r, mailbox::rtAttachment, cases[r].saved);
    }
    for (int r = 0; r < rows.RowCount(); ++r) EXPECT_EQ(mailbox::SavedFiles(rows, r), cases[r].files) << r;
    EXPECT_EQ(mailbox::SavedFiles(rows, -1), Files{});
    EXPECT_EQ(mailbox::SavedFiles(rows, rows.RowCount()), Files{});

    const struct {
        const char* page;
        Files files;
    } pages[] = {
        {"/r/one.htm", cases[0].files},  // the first row that has it
        {"/r/two.htm", {}},
        {"/r/none.htm", {}},
        {"", {}},
    };
    for (const auto& p : pages) EXPECT_EQ(mailbox::SavedFilesOfPage(rows, p.page), p.files) << p.page;
}

// A mailbox's template lives in its own folder, seeded once from the
// program folder's: one the person changed is never overwritten, and with
// no template to copy the folder is still made.
TEST(ReplyRules, MailboxTemplateIsSeededOnceFromTheProgramFolders) {
    const fs::path dir = fs::temp_directory_path() / ("pwx-template " + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string prog = dir.string() + "/";
    const auto read = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    const struct {
        const char* user;
        const char* programTemplate;  // null: none
        const char* ownBefore;        // null: none yet
        const char* ownAfter;         // null: still none
    } cases[] = {
        {"a.b@example.org", "<p>program</p>", nullptr, "<p>program</p>"},
        {"c@example.org", "<p>program</p>", "<p>mine</p>", "<p>mine</p>"},
        {"d@example.org", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        fs::remove(prog + "kwemailtemplate.htm");
        if (c.programTemplate) std::ofstream(prog + "kwemailtemplate.htm") << c.programTemplate;
        const std::string folder = prog + mailbox::RcvdFolderPath(c.user, prog, true) + "/";
        if (c.ownBefore) {
            fs::create_directories(folder);
            std::ofstream(folder + "kwemailtemplate.htm") << c.ownBefore;
        }
        const std::string path = mailbox::MailboxTemplatePath(prog, c.user);
        EXPECT_EQ(path, folder + "kwemailtemplate.htm") << c.user;
        EXPECT_TRUE(fs::is_directory(folder)) << c.user;
        EXPECT_EQ(fs::exists(path), c.ownAfter != nullptr) << c.user;
        if (c.ownAfter) {
            EXPECT_EQ(read(path), c.ownAfter) << c.user;
        }
    }
    EXPECT_EQ(mailbox::MailboxTemplatePath(prog, "a.b@example.org"), prog + "a_b_example_org/kwemailtemplate.htm");
    fs::remove_all(dir);
}

}  // namespace
