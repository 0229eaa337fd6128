// The copy of an SVG picture: hostile pictures lose what runs or fetches,
// drawings keep what draws, damaged files are refused, and the received
// file stays as it came.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "mailbox/svgcopy.h"
#include "tests/support/temp_dir.h"

using mailbox::SafeSvg;
using mailbox::WriteSvgCopy;

namespace {

// The start every copy must have: an XML declaration and the svg start tag with the SVG and xlink
// namespaces, left open before its ">" so the attributes the root keeps follow straight after it.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

// Fails the test when SafeSvg gives a reason or a copy without kHead, then returns only what
// follows kHead, so a case compares just the root's kept attributes and its content; a copy
// lacking the head comes back whole so the failure shows all of it.
std::string copyOf(const std::string& svg) {
    std::string why;
    const std::string c = SafeSvg(svg, why);
    EXPECT_TRUE(why.empty()) << why << "\n" << svg;
    EXPECT_TRUE(c.starts_with(kHead)) << c;
    return c.starts_with(kHead) ? c.substr(kHead.size()) : c;
}

// A root carrying only the two namespace declarations, so its copy keeps nothing on the root and
// continues with ">" at once.
const char* const kOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">";

}  // namespace

// In a style element an @import is dropped while the rules after it stay, a rule reaching for a
// file: url leaves the element empty, a style typed as ecmascript loses its content, and escaped
// text that looks like a closing tag stays escaped.
TEST(SvgCopy, HostilePicturesLoseWhatRunsOrFetches) {
    struct Case {
        const char* name;
        std::string in, want;  // inside the root element
    };
    // Read together: script, foreignObject and set go with all they hold, whatever prefix names
    // their namespace; on-handlers go in any letter case; a link stays only when it points to "#"
    // in the same picture; an image keeps a data: PNG but loses a remote, file: or SVG data:
    // source; url() in paint attributes goes unless it names a fragment, even behind a CSS escape;
    // a remote url() in style becomes none; xml:base and unknown namespaces go, xml:space stays.
    const Case cases[] = {
        {"script", "<script>alert(1)</script><rect width=\"5\"/>", "<rect width=\"5\"/>"},
        {"script in CDATA", "<script><![CDATA[alert(1)]]></script>", ""},
        {"prefixed script", "<s:script xmlns:s=\"http://www.w3.org/2000/svg\">alert(1)</s:script>", ""},
        {"script in the XHTML namespace", "<h:script xmlns:h=\"http://www.w3.org/1999/xhtml\">alert(1)</h:script>", ""},
        {"handlers", "<rect onload=\"alert(1)\" onclick='x()' onMouseOver=\"y()\" width=\"2\"/>", "<rect width=\"2\"/>"},
        {"foreign content", "<foreignObject><body xmlns=\"http://www.w3.org/1999/xhtml\"><iframe src=\"http://h/\"/>"
                            "</body></foreignObject><g/>",
         "<g/>"},
        {"animation setting a link", "<a><set attributeName=\"href\" to=\"javascript:alert(1)\"/><text>t</text></a>",
         "<a><text>t</text></a>"},
        {"links out", "<a href=\"javascript:alert(1)\"><text>a</text></a><a xlink:href=\"http://h/\"><text>b</text></a>"
                      "<a href=\"#p\"><text>c</text></a>",
         "<a><text>a</text></a><a><text>b</text></a><a href=\"#p\"><text>c</text></a>"},
        // Blanks in front go, as a URL parser drops them; a line break
        // written as a reference stays in the value and is no link to a part.
        {"links with blanks", "<a href=\"\n  #p\"><text>c</text></a><a href=\"#p&#10;x\"><text>d</text></a>",
         "<a href=\"#p\"><text>c</text></a><a><text>d</text></a>"},
        {"remote use and image", "<use href=\"http://h/s.svg#x\"/><use xlink:href=\"other.svg#y\"/><use href=\"#z\"/>"
                                 "<image href=\"http://h/p.png\"/><image href=\"file:///etc/passwd\"/>"
                                 "<image href=\"data:image/svg+xml,&lt;svg onload=alert(1)&gt;\"/>"
                                 "<image href=\"data:image/png;base64,iVBO\"/>",
         "<use/><use/><use href=\"#z\"/><image/><image/><image/><image href=\"data:image/png;base64,iVBO\"/>"},
        {"remote paint", "<rect fill=\"url(http://h/p.svg#g)\" stroke=\"url( 'http://h/' )\" "
                         "mask=\"u\\72l(http://h/m)\" filter=\"url(#f)\"/>",
         "<rect filter=\"url(#f)\"/>"},
        {"style attribute", "<rect style=\"fill:red;background:url(http://h/x.png)\"/><rect style=\"fill:url(#g)\"/>",
         "<rect style=\"fill:red;background:none\"/><rect style=\"fill:url(#g)\"/>"},
        {"style element", "<style>@import url(http://h/a.css);rect{fill:blue}</style>"
                          "<style>rect{fill:url(file:///x)}</style><style type=\"text/ecmascript\">x</style>"
                          "<style>t{fill:red}&lt;/style&gt;</style>",
         "<style>rect{fill:blue}</style><style></style><style>t{fill:red}&lt;/style&gt;</style>"},
        {"base and other namespaces", "<g xml:base=\"http://h/\" xml:space=\"preserve\" ink:label=\"L\" "
                                      "xmlns:ink=\"urn:x\"><ink:thing>t</ink:thing></g>",
         "<g xml:space=\"preserve\"></g>"},
        {"entities stay text", "<text x=\"1\">a &lt;b&gt; &amp; &#x263A;</text>",
         "<text x=\"1\">a &lt;b&gt; &amp; \xE2\x98\xBA</text>"},
    };
    // SCOPED_TRACE names the case in every failure of this pass, since all cases share one check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy adds "</svg>" and a newline after the root's content.
        EXPECT_EQ(copyOf(kOpen + c.in + "</svg>"), ">" + c.want + "</svg>\n");
    }
}

// The prolog (CR LF line ends, a DOCTYPE, a stylesheet instruction pointing off the machine, a
// comment) is dropped, elements lose their svg: prefix, and each drawing attribute stays.
TEST(SvgCopy, ADrawingKeepsItsLook) {
    const std::string in =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
        "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\r\n"
        "<?xml-stylesheet href=\"http://h/s.css\"?>\r\n"
        "<!-- made by hand -->\r\n"
        "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">"
        "<svg:defs><svg:linearGradient id=\"g\" x1=\"0\" gradientUnits=\"userSpaceOnUse\">"
        "<svg:stop offset=\"0\" stop-color=\"#0a0\"/></svg:linearGradient></svg:defs>"
        "<svg:title>Logo</svg:title>"
        "<svg:path d=\"M0 0\r\nL64 64\" fill=\"url(#g)\" stroke-width=\"2\" transform=\"rotate(45 32 32)\"/>"
        "</svg:svg>";
    // The leading space comes before the root's first kept attribute; "M0 0\r\nL64 64" becomes "M0
    // 0 L64 64" because XML turns a literal CR LF in an attribute value into one line feed, then
    // into a space.
    EXPECT_EQ(copyOf(in),
              " width=\"64\" height=\"64\" viewBox=\"0 0 64 64\"><defs><linearGradient id=\"g\" x1=\"0\" "
              "gradientUnits=\"userSpaceOnUse\"><stop offset=\"0\" stop-color=\"#0a0\"/></linearGradient></defs>"
              "<title>Logo</title><path d=\"M0 0 L64 64\" fill=\"url(#g)\" stroke-width=\"2\" "
              "transform=\"rotate(45 32 32)\"/></svg>\n");
}

// What a browser's XML parser refuses is refused, never read some other way.
TEST(SvgCopy, DamagedPicturesAreRefusedWithAReason) {
    // why is a phrase the reason must contain, so the reason may add detail around it.
    struct Case {
        std::string in;
        const char* why;
    };
    // A root named svg without the SVG namespace counts as not svg; an entity from an internal DTD
    // subset counts as undefined, so its markup never enters the copy; two prefixes bound to xlink
    // make one attribute twice; the character set appears lower-cased in the reason; the NUL case
    // gives std::string an explicit length so the literal does not end at the NUL.
    const Case cases[] = {
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"><g></svg>", "</svg> does not close <g>"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"><g>", "<g> is not closed"},
        {"<html><script>x</script></html>", "the root element is not svg"},
        {"<svg><rect/></svg>", "the root element is not svg"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/><script>x</script>", "more than one root element"},
        {"<!DOCTYPE svg [<!ENTITY x \"<script>alert(1)</script>\">]>"
         "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>&x;</text></svg>",
         "the undefined entity \"x\""},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"><rect a=\"1\" a=\"2\"/></svg>", "attribute a twice"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:l=\"http://www.w3.org/1999/xlink\" "
         "xmlns:k=\"http://www.w3.org/1999/xlink\"><use l:href=\"#a\" k:href=\"http://h/\"/></svg>",
         "attribute href twice"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=1/></svg>", "an attribute value without quotes"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"><rect title=\"a<b\"/></svg>", "\"<\" in an attribute value"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"><x:rect/></svg>", "the prefix of x:rect is not declared"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\">&#0;</svg>", "a reference to a character XML does not allow"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>",
         "character set iso-8859-1, not UTF-8"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\">\xE9</svg>", "not in UTF-8"},
        {std::string("<svg xmlns=\"http://www.w3.org/2000/svg\">\0</svg>", 42), "a control character"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"><!-- a -- b --></svg>", "\"--\" inside a comment"},
        {"", "no svg element"},
    };
    for (const Case& c : cases) {
        std::string why;
        // A refusal returns an empty string, so nothing of a damaged picture comes back.
        EXPECT_EQ(SafeSvg(c.in, why), "") << c.in;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.in << "\n" << why;
    }
}

// The copy goes beside the file, with "_view" before the extension, and its path is returned; on
// failure an empty string and a reason.
TEST(SvgCopy, TheCopyIsWrittenBesideAndTheFileKept) {
    const testsupport::TTempDir folder("svgcopy");
    const std::filesystem::path dir = folder.Path();
    const std::string original = (dir / "pic_1.svg").string();
    const std::string hostile = std::string(kOpen) + "<script>steal()</script><rect onload=\"steal()\"/></svg>";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // WriteSvgCopy reads it.
    std::ofstream(original, std::ios::binary) << hostile;
    std::string why;
    const std::string copy = WriteSvgCopy(original, why);
    EXPECT_EQ(copy, (dir / "pic_1_view.svg").string()) << why;
    auto read = [](const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(read(original), hostile);
    // The script and the handler are both gone, leaving an empty rect.
    EXPECT_EQ(read(copy), kHead + "><rect/></svg>\n");
    // Masking with perms::all keeps only the permission bits, which must be read and write for the
    // owner alone.
    EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // An unclosed root without the SVG namespace gives no copy and WriteSvgCopy's own reason.
    std::ofstream(original, std::ios::binary | std::ios::trunc) << "<svg>";
    EXPECT_EQ(WriteSvgCopy(original, why), "");
    EXPECT_NE(why.find("no SVG picture that can be shown"), std::string::npos) << why;
}

// A file of the person's own at the copy's name stays as it is; a copy made
// before is made again.
TEST(SvgCopy, APersonsFileAtTheCopysNameIsNeverWrittenOver) {
    const testsupport::TTempDir folder("svgown");
    const std::filesystem::path dir = folder.Path();
    auto read = [](const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    // The picture and the person's file differ in their one element, so the view file's content
    // shows which was written last.
    const std::string picture = std::string(kOpen) + "<rect/></svg>";
    std::ofstream(dir / "drawing.svg", std::ios::binary) << picture;
    const std::string own = std::string(kOpen) + "<circle r=\"4\"/></svg>";
    std::ofstream(dir / "drawing_view.svg", std::ios::binary) << own;
    std::string why;
    // The existing view file was not made by WriteSvgCopy, so it is refused and left as it was.
    EXPECT_EQ(WriteSvgCopy((dir / "drawing.svg").string(), why), "");
    EXPECT_NE(why.find("is not a copy the program made"), std::string::npos) << why;
    EXPECT_EQ(read(dir / "drawing_view.svg"), own);
    // A copy made before: written again from the picture as it is now.
    std::filesystem::remove(dir / "drawing_view.svg");
    // With the name free a copy is made, which the next call must recognise as its own and
    // overwrite.
    ASSERT_EQ(WriteSvgCopy((dir / "drawing.svg").string(), why), (dir / "drawing_view.svg").string()) << why;
    std::ofstream(dir / "drawing.svg", std::ios::binary | std::ios::trunc) << own;
    // Run after the picture became the circle, this rewrites the earlier copy; the circle in it
    // proves it came from the picture as it is now.
    ASSERT_EQ(WriteSvgCopy((dir / "drawing.svg").string(), why), (dir / "drawing_view.svg").string()) << why;
    EXPECT_NE(read(dir / "drawing_view.svg").find("circle"), std::string::npos);
}
