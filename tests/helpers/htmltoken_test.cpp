// The tag reader beside html5lib, a standard parser's tokenizer driven by
// its own tree: the tokens of the pages the tests hold (messages' HTML
// parts, quoted pages, SVG pictures), of pages the system carries, and of
// generated hostile pages agree token for token. Also the bytes each token
// stands for, and the prescan of a page's set.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/htmltoken.h"
#include "platform/rtl/sysutils.h"
#include "tests/helpers/htmltoken_dump.h"
#include "tests/helpers/support.h"
#include "tests/support/shell.h"

using namespace helpers;
using htmltokentest::dump;

namespace {

// Hostile pieces a generated page is made of: every quoting, stray quotes,
// comments in all their endings, raw text with false end tags, script
// escapes, SVG and MathML with CDATA and integration points, selects,
// references in text and values, NUL bytes, CR line ends, other scripts.
const char* const kPieces[] = {
    "<a href=\"x\"\">", "<a href='x''>", "<a href=x\"y>", "<p title=\"a>b\">", "<p title='a\"b'>",
    "<img src=x alt=>", "<input value = \"v\" disabled>", "<br/>", "<br / >", "<div =x>", "<div a=b=c>",
    "<div a b c=d>", "<P CLASS=Big ID=A id=b>", "<a\thref\n=\r\"q\">", "<x-foo data-a='1'>", "</p>", "</P >",
    "</br>", "</>", "</ x>", "</3>", "<!-->", "<!--->", "<!---->", "<!-- a -- b -->", "<!-- a --!>", "<!-- <!-- x -->",
    "<!--<!-->", "<!-- a --!-->", "<!-- - -->", "<!--", "<!", "<!x>", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>",
    "<![CDATA[c<d]]>", "<!DOCTYPE html>", "<!doctype HTML PUBLIC \"-//W3C//DTD\" 'x.dtd'>", "<!DOCTYPE a SYSTEM>",
    "<!DOCTYPE>", "<!DOCTYPE x PUBLIC>", "<title>a<b>&amp;</title>", "<title>a</titlex></title>",
    "<textarea>\r\n<p>&lt;</textarea>", "<style>p:after{content:'</p>'}</style>", "<style>a</STYLE >b",
    "<script>if (a<b && c>d) x = \"</scr\" + \"ipt>\";</script>", "<script><!--<script>x</script>y</script>z-->",
    "<script><!-- a --></script>", "<script>a<!--b</script>", "<SCRIPT>x</script/>", "<xmp><b>x</b></xmp>",
    "<iframe><p>x</p></iframe>", "<noembed><b></noembed>", "<noframes>&amp;</noframes>", "<noscript><p>n</p></noscript>",
    "<plaintext>", "<svg><style>a&amp;b<c/></style><![CDATA[x<y]]></svg>",
    "<svg><foreignObject><style>q<p></style></foreignObject><title>t<b></title></svg>",
    "<math><mi><style>m<i></style></mi><annotation-xml encoding=\"text/html\"><style>h</style></annotation-xml></math>",
    "<svg><p>out</p><style>x<y></style>", "<math><font color=red><style>z</style>", "<svg/><style>s</style>",
    "<select><style>s<b></style><option>o<textarea>t</textarea>", "<select><script>a<b</script></select>",
    "&copy; &copy=x &notit; &notin; &#x80; &#0; &#xD800; &#1114112; &#65 &#x; &amp &AMP;",
    "<a href=\"?a=1&copy=2&amp;b&notin;\">", "<a title=\"&#x93;q&#x94;\">", "\xE2\x82\xAC \xD0\x96 \xE6\x97\xA5",
    "\r\n", "\r", "\n", "\t", " ", "\xCE\xB1<b>\xCE\xB2</b>", "x", "<", ">", "&", "'", "\"", "=", "<p", "<a href=",
    "<b \xC3\xA9=\"\xC3\xA9\">", "<table><tr><td>c", "</table>", "<body onload=x>", "<html lang=en>",
};

std::string generated(std::mt19937& rng) {
    std::string page;
    std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1), count(1, 24);
    for (size_t n = count(rng); n > 0; --n) page += kPieces[pick(rng)];
    // A place between two characters.
    auto somewhere = [&] {
        size_t at = rng() % (page.size() + 1);
        while (at < page.size() && (static_cast<unsigned char>(page[at]) & 0xC0) == 0x80) --at;
        return at;
    };
    // Now and then a NUL, or the page cut anywhere.
    if (rng() % 5 == 0) page.insert(somewhere(), 1, '\0');
    if (rng() % 4 == 0) page.resize(somewhere());
    return page;
}

void oracleTokens(const std::string& list, const std::vector<std::string>& files,
                  std::vector<std::vector<std::string>>& out) {
    {
        std::ofstream paths(list, std::ios::binary);
        for (const std::string& f : files) paths << f << "\n";
    }
    const testsupport::ShellResult r =
        testsupport::Shell("/usr/bin/python3 " HTML_TOKEN_ORACLE " tokens '" + list + "'", true);
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 2000);
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("#page ", 0) == 0) out.emplace_back();
        else if (!out.empty()) out.back().push_back(line);
    }
}

class HtmlTokens : public kwtest::KwTest {};

// Every page the tests hold, pages of the system's documentation and
// generated hostile pages (600 from seed 79; PWX_TOKEN_SEED and
// PWX_TOKEN_PAGES for others): the same tokens as html5lib reads.
TEST_F(HtmlTokens, TheSameTokensAsAStandardParser) {
    const std::string dir = home->path() + "pages/";
    std::filesystem::create_directories(dir);
    // The HTML the tests hold, as the oracle takes it out of its files.
    std::string sources;
    size_t held = 0;
    for (const char* folder : {"tests/data/render", "tests/data/reply", "tests/data/composer", "tests/mailbox/corpus/reply_quote",
                               "tests/mailbox/corpus/svg_copy", "tests/mail/corpus"})
        for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(PWX_SOURCE_DIR "/") + folder))
            if (e.is_regular_file() && e.file_size() < 400000) sources += " '" + e.path().string() + "'";
    // Pages nobody here wrote: the system's own.
    std::vector<std::string> system;
    for (const char* folder : {"/usr/share/unicode", "/usr/share/doc"}) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const std::string p = it->path().string();
            if (it->is_regular_file(ec) && (p.ends_with(".html") || p.ends_with(".htm")) && it->file_size(ec) < 200000)
                system.push_back(p);
        }
    }
    std::sort(system.begin(), system.end());
    if (system.size() > 60) system.resize(60);
    for (const std::string& p : system) sources += " '" + p + "'";
    const testsupport::ShellResult wrote =
        testsupport::Shell("/usr/bin/python3 " HTML_TOKEN_ORACLE " pages '" + dir + "'" + sources, true);
    ASSERT_EQ(wrote.status, 0) << wrote.output.substr(0, 2000);
    held = std::stoul(wrote.output);
    EXPECT_GT(held, 40u) << "the pages the tests hold";

    std::vector<std::string> files;
    for (size_t n = 0; n < held; ++n) files.push_back(dir + std::to_string(n) + ".htm");
    std::mt19937 rng(getenv("PWX_TOKEN_SEED") ? std::stoul(getenv("PWX_TOKEN_SEED")) : 79);
    for (int n = 0, pages = getenv("PWX_TOKEN_PAGES") ? std::stoi(getenv("PWX_TOKEN_PAGES")) : 600; n < pages; ++n) {
        const std::string path = dir + "g" + std::to_string(n) + ".htm";
        std::ofstream(path, std::ios::binary) << generated(rng);
        files.push_back(path);
    }
    std::vector<std::vector<std::string>> want;
    oracleTokens(home->path() + "pages.txt", files, want);
    ASSERT_EQ(want.size(), files.size());
    int shown = 0;
    for (size_t k = 0; k < files.size(); ++k) {
        std::ifstream in(files[k], std::ios::binary);
        const std::string page{std::istreambuf_iterator<char>(in), {}};
        const std::vector<std::string> got = dump(page);
        // Written back from its tokens, a page reads the same.
        EXPECT_EQ(dump(htmltokentest::rewritten(page)), htmltokentest::rewritableDump(page)) << files[k];
        if (got == want[k]) continue;
        size_t at = 0;
        while (at < got.size() && at < want[k].size() && got[at] == want[k][at]) ++at;
        ADD_FAILURE() << files[k] << ": token " << at << " is " << (at < got.size() ? got[at] : "(none)")
                      << ", html5lib reads " << (at < want[k].size() ? want[k][at] : "(none)") << "\n"
                      << page.substr(0, 2000);
        if (++shown == 8) break;
    }
}

// What each token stands for in the page's bytes, for callers that write
// the page back: a value's bytes inside its quotes, the text's run, a tag
// the page's end cut off in no token.
TEST_F(HtmlTokens, TokensKnowTheirBytes) {
    const std::string page =
        "a<a href=\"x\"\" title='t&amp;'>b<!-- c --><script>s<!--</script>d<style>e</style><textarea>f&lt;</textarea><p";
    std::vector<std::string> seen;
    THtmlTokenizer t(page);
    for (THtmlToken k; t.next(k);) {
        std::string line = page.substr(k.from, k.to - k.from);
        if (k.kind == THtmlTokenKind::Text) line = std::string(k.references() ? "ref:" : "raw:") + line;
        for (const THtmlAttribute& a : k.attributes)
            line += " [" + a.name + "=" + page.substr(a.valueFrom, a.valueTo - a.valueFrom) + "|" + a.value + "|" +
                    (a.quote ? std::string(1, a.quote) : "") + "]";
        seen.push_back(line);
    }
    const std::vector<std::string> want = {
        "ref:a",
        "<a href=\"x\"\" title='t&amp;'> [href=x|x|\"] [\"=||] [title=t&amp;|t&|']",
        "ref:b",
        "<!-- c -->",
        "<script>",
        "raw:s<!--",
        "</script>",
        "ref:d",
        "<style>",
        "raw:e",
        "</style>",
        "<textarea>",
        "ref:f&lt;",
        "</textarea>",
    };
    EXPECT_EQ(seen, want);

    // A tag the page's end cuts off is in no token; the text before it is.
    THtmlTokenizer cut("x <a href='y");
    THtmlToken k;
    ASSERT_TRUE(cut.next(k));
    EXPECT_EQ(k.kind, THtmlTokenKind::Text);
    EXPECT_EQ(k.to, 2u);
    EXPECT_FALSE(cut.next(k));
}

// The set a browser finds in a page's first 1,024 bytes.
TEST_F(HtmlTokens, ThePrescanFindsTheSetABrowserFinds) {
    const struct {
        std::string bytes, set, label;
    } cases[] = {
        {"<meta charset=\"windows-1251\">", "windows-1251", "windows-1251"},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">", "shift_jis", "shift_jis"},
        {"<meta content=\"text/html; charset=koi8-r\">", "", ""},  // no pragma: not a declaration
        {"<meta charset=latin1>", "windows-1252", "latin1"},
        {"<meta charset=\"utf-16\">", "utf-8", "utf-16"},
        {"<meta charset=\"nonesuch\"><meta charset=\"euc-kr\">", "euc-kr", "euc-kr"},
        {"<!-- <meta charset=\"big5\"> --><meta charset=gb18030>", "gb18030", "gb18030"},
        {"<script>'<meta charset=\"iso-8859-7\">'</script>", "iso-8859-7", "iso-8859-7"},  // content is not skipped
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><p>", "", ""},
        {"<p title=\"<meta charset=utf-8>\">", "", ""},
        {std::string(1100, ' ') + "<meta charset=\"euc-jp\">", "", ""},
    };
    for (const auto& c : cases) {
        const THtmlPrescan p = htmlprescan(c.bytes);
        EXPECT_EQ(p.set, c.set) << c.bytes;
        EXPECT_EQ(rtl::LowerCase(p.label), c.label) << c.bytes;
        EXPECT_EQ(rtl::LowerCase(c.bytes.substr(p.from, p.to - p.from)), c.label) << c.bytes;
        EXPECT_EQ(htmlsniffedcharset(c.bytes), c.set.empty() ? "windows-1252" : c.set) << c.bytes;
    }
    EXPECT_EQ(htmlsniffedcharset("\xEF\xBB\xBF<meta charset=\"big5\">"), "utf-8");
    EXPECT_EQ(htmlsniffedcharset("\xFF\xFE<\0"), "utf-16le");
}

}  // namespace
