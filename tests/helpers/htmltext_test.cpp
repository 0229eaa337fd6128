// HTML as text: references decoded, and pages laid out in lines beside
// Python's html.parser reading the same pages.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "helpers/kwutil.h"
#include "tests/helpers/support.h"

using namespace helpers;

namespace {

class HtmlTextTest : public kwtest::KwTest {};

// Named references work with or without ";" (see "&copy"), and codes 128 to 159 map as in the HTML
// standard ("&#128;" gives the euro sign). Zero, surrogates and codes above U+10FFFF give U+FFFD.
// "&notit;" matches its prefix "not" and keeps "it;". Unknown names and bare "&" stay as written,
// and only one level is decoded.
TEST_F(HtmlTextTest, ReferencesDecodeToTheirCharacters) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"AT&amp;T &lt;b&gt; &quot;x&quot; &apos;", "AT&T <b> \"x\" '"},
        {"&copy; &COPY; &copy &nbsp;|", "\u00A9 \u00A9 \u00A9 \u00A0|"},
        {"&amp;copy; stays one level", "&copy; stays one level"},
        {"&#169; &#xA9; &#XA9 &#65;&#x42;", "\u00A9 \u00A9 \u00A9 AB"},
        {"&#128; &#x93;quoted&#x94;", "\u20AC \u201Cquoted\u201D"},
        {"&#0; &#xD800; &#x110000;", "\uFFFD \uFFFD \uFFFD"},
        {"&NotEqualTilde; &half;", "\u2242\u0338 \u00BD"},
        {"&notit; &notin; &noname; &", "\u00ACit; \u2209 &noname; &"},
        {"& x &# &#x; a&b", "& x &# &#x; a&b"},
        {"&#128512;", "\U0001F600"},
    };
    for (const auto& c : cases) EXPECT_EQ(htmldecode(c.in), c.out) << c.in;
}

// The text of Page as Python's html.parser lays it out (the rules are in the
// script).
std::string oracle(const std::string& page) {
    // The process id in the name keeps parallel runs of the test binary from sharing a file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("htmltext-" + std::to_string(::getpid()) + ".htm");
    // Binary mode writes "\r\n" unchanged, so the oracle sees the page as given.
    std::ofstream(file, std::ios::binary) << page;
    // The script path comes from HTML_TEXT_ORACLE. The file path is single-quoted for the shell.
    const std::string cmd = std::string("/usr/bin/python3 ") + HTML_TEXT_ORACLE + " '" + file.string() + "'";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    // Without a pipe, a marker string is returned in place of text, so the comparison reports the
    // failure.
    if (!p) return "(no oracle)";
    char buf[4096];
    // Reads until fread returns 0, so output of any length is collected.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // A nonzero exit status fails the test, yet the output read so far is still returned and
    // compared.
    EXPECT_EQ(::pclose(p), 0) << cmd;
    std::filesystem::remove(file);
    return out;
}

// Each page is checked both against the fixed expected text and against the oracle, so the two
// must agree.
TEST_F(HtmlTextTest, PagesReadAsPythonsParserLaysThemOut) {
    const struct {
        std::string page;
        std::string text;  // what a person reads
    } cases[] = {
        {"<html><head><title>T</title><style>p{color:red}</style></head><body>"
         "<p>AT&amp;T says &amp;copy; and &lt;x&gt; &copy;</p></body></html>",
         "AT&T says &copy; and <x> \u00A9"},
        {"<ul><li>one &amp; two</li><li>three</li></ul><ol>\r\n<li>four\r\n<li>five</ol>",
         "one & two\r\nthree\r\nfour\r\nfive"},
        {"<table><tr><td>a1</td><td>b1 \u00DF</td></tr>\r\n<tr><th>a2</th><td>b2 &frac12;</td></tr></table>",
         "a1\tb1 \u00DF\r\na2\tb2 \u00BD"},
        {"<table><tr><td></td><td>x</td><td>y</td></tr></table>", "\tx\ty"},
        {"line one<br>line two<BR/>\r\n<br>after a blank", "line one\r\nline two\r\n\r\nafter a blank"},
        {"<h1>Title</h1>  text   with\r\n spaces <div>block</div>tail", "Title\r\ntext with spaces\r\nblock\r\ntail"},
        {"<pre>\r\n  kept  as\r\n  written</pre>after", "  kept  as\r\n  written\r\nafter"},
        {"a <b>bold</b> <i>and</i> <a href=\"x?a=1&amp;b=2\">link</a>.", "a bold and link."},
        {"<!-- <p>hidden</p> --><p>shown</p><script>if (a < b) x = \"<p>\";</script>",
         "shown"},
        {"1 < 2 and 3 > 2 &amp; a < b", "1 < 2 and 3 > 2 & a < b"},
        {"<P>Dots end lines.\r\n.\r\n.</P>", "Dots end lines. . ."},
        {"<blockquote style=\"color:navy\">\r\nquoted\r\n</blockquote>after", "quoted\r\nafter"},
        {"<IMG ALT=\"\" SRC=\"cid:IMAGE1\"> picture", "picture"},
        {"above<hr>below<HR/>end<h3>Third</h3>level<h6>Sixth</h6>tail", "above\r\nbelow\r\nend\r\nThird\r\nlevel\r\nSixth\r\ntail"},
        {"<details><summary>Label</summary>hidden block</details><figure>pic<figcaption>Caption</figcaption></figure>"
         "<fieldset><legend>Group</legend>field</fieldset><menu><li>m1<li>m2</menu><dir><li>d1</dir>",
         "Label\r\nhidden block\r\npic\r\nCaption\r\nGroup\r\nfield\r\nm1\r\nm2\r\nd1"},
        {"Gr\u00FC\u00DFe &#x1F600; \u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC", "Gr\u00FC\u00DFe \U0001F600 \u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(htmltotext(c.page), c.text) << c.page;
        EXPECT_EQ(htmltotext(c.page), oracle(c.page)) << c.page;
    }
}

// Damaged pages end where the damage starts: an open tag, comment or script
// runs to the end, and nothing is read beyond the text.
TEST_F(HtmlTextTest, DamagedPagesEndAtTheDamage) {
    // A reference number too large for any code becomes U+FFFD. "<td>a<td>b" gives "a\tb" because
    // an open cell is ended by the next one. A lone "</" stays as text.
    const struct {
        const char* page;
        const char* text;
    } cases[] = {
        {"before <p", "before"},
        {"before <!-- never closed <p>x</p>", "before"},
        {"before <a href='x>y'>link</a>", "before link"},
        {"before <script>var a = '</p>';", "before"},
        {"number &#99999999999999999999; end", "number \uFFFD end"},
        {"bare &", "bare &"},
        {"tail &#x", "tail &#x"},
        {"<td>a<td>b</td></td>", "a\tb"},
        {"<pre>", ""},
        {"</", "</"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(htmltotext(c.page), c.text) << c.page;
}

}  // namespace
