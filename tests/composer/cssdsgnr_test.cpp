// The style designer among the program's windows: every control through the
// style text and back, styles it cannot read, the preview page in the real
// engine, and the composer's three ways of using it (the quote style written
// to its file, the Style Designer button, Put Style into CSS Designer).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <set>

#include "composer/bodyedit.h"
#include "composer/cssdsgnr.h"
#include "composer/cssstyle.h"
#include "composer/mlsend.h"
#include "helpers/htmltoken.h"
#include "helpers/kwutil.h"
#include "platform/browser/webbrowser.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/dialogs.h"
#include "platform/win/pump.h"
#include "tests/support/program_windows.h"

using namespace composer;

namespace {

// Reads the whole file in binary, so no line endings are changed; a file that cannot be opened
// gives an empty string, because nothing can be read from it.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The temporary stream creates or truncates the file and closes it at the end of this statement,
// so the text is complete on disk before the next line reads it.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every test of this fixture drives the same designer window, which stays alive for the whole
// suite, so SetUp puts it back into one known state before each test.
class Designer : public ::testing::Test {
protected:
    // Each suite run gets a fresh program folder, and XDG_DATA_HOME points at its userdata folder
    // before the windows start, so what the program keeps under the user data path lands inside
    // it; folder always ends with a path delimiter, since names are appended to it directly.
    static void SetUpTestSuite() {
        folder = testsupport::NewProgramFolder("cssdsgnr");
        setenv("XDG_DATA_HOME", (folder + "userdata").c_str(), 1);
        testsupport::StartProgramWindows(folder);
    }
    // Removes the program folder and everything the tests wrote into it once every test has run.
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }
    // A fresh scripted-dialog object for each test keeps a queued answer from reaching a later
    // test. Both gang boxes start ticked, which is the state the Left-controls test relies on, and
    // FontChosen starts false, so a parsed font is written back as it was read.
    void SetUp() override {
        ASSERT_NE(cssdsgnr, nullptr);
        ASSERT_NE(mlsend, nullptr);
        helpers::homedir = folder;
        dialogs = std::make_unique<ui::TScriptedDialogs>();
        d = cssdsgnr;
        d->Hide();
        d->mrggang->Checked = true;
        d->padgang->Checked = true;
        d->FontChosen = false;
        d->clrfrm->Click();
    }
    // A dialog shown with no answer queued counts as unexpected; any such count fails the test
    // that showed it.
    void TearDown() override {
        EXPECT_EQ(dialogs->unexpected, 0) << "a dialog nobody expected was shown";
        dialogs.reset();
    }

    // A control as a person sets it: an edit's text, a list's entry, a
    // panel's colour, a box's tick.
    void set(const std::string& name, const std::string& value) {
        // For the gang boxes, "1" ticks and any other value unticks.
        if (name == "mrggang" || name == "padgang") {
            (name == "mrggang" ? d->mrggang : d->padgang)->Checked = value == "1";
        } else if (name == "cssname") {
            d->cssname->Text = value;
        } else if (ui::TEdit* e = d->EditOf(name)) {
            e->Text = value;
        } else if (ui::TPanel* p = d->PanelOf(name)) {
            p->Color = helpers::colorvalue(value);
        } else if (ui::TComboBox* c = d->ComboOf(name)) {
            // A drop-down list only takes one of its own entries, so the entry is found by exact
            // match; the index is cleared first so that no match leaves nothing chosen and the
            // assertion below fails. With duplicate entries the last match wins.
            if (c->Style() == ui::csDropDownList) {
                c->ItemIndex = -1;
                for (int i = 0; i < c->Items->Count; ++i)
                    if (c->Items[i] == value) c->ItemIndex = i;
                // A fatal assertion inside this helper only leaves the helper; the calling test
                // carries on and is marked failed.
                ASSERT_GE(c->ItemIndex(), 0) << name << " has no entry " << value;
            } else {
                // An editable combo box takes any text, including text not among its entries.
                c->Text = value;
            }
        } else {
            // A name that matches no control fails the test, so a misspelt control in a case table
            // cannot pass silently.
            FAIL() << "no control " << name;
        }
    }
    // What a control shows: "-" for a list with nothing chosen or a colour
    // panel that is not set.
    std::string get(const std::string& name) const {
        // The gang boxes show "1" for ticked and "0" for unticked, the same values set() takes.
        if (name == "mrggang") return d->mrggang->Checked() ? "1" : "0";
        if (name == "padgang") return d->padgang->Checked() ? "1" : "0";
        if (name == "cssname") return d->cssname->Text();
        if (ui::TEdit* e = d->EditOf(name)) return e->Text();
        // A panel in the button face colour counts as unset and shows "-"; any other colour shows
        // as "#" plus its hex, so a red panel shows "#FF0000".
        if (ui::TPanel* p = d->PanelOf(name))
            return p->Color() == ui::clBtnFace ? "-" : "#" + helpers::colorhex(p->Color);
        ui::TComboBox* c = d->ComboOf(name);
        if (c->Style() != ui::csDropDownList) return c->Text();
        return c->ItemIndex() < 0 ? "-" : c->Items[c->ItemIndex()];
    }

    // One folder for the whole suite, shared by the windows and every test.
    static std::string folder;
    std::unique_ptr<ui::TScriptedDialogs> dialogs;
    // Points at the shared designer window; SetUp assigns it before every test.
    Tcssdsgnr* d = nullptr;
};
std::string Designer::folder;

// ------------------------------------------------------------ the rule

TEST(StyleRule, LengthValues) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"90%", "90%;"}, {"12", "12px;"}, {"2em", "2em;"}, {"-3", "-3px;"}, {"7PX", "7PX;"}, {"1.5", "1.5;"}};
    for (const auto& c : cases) EXPECT_EQ(LengthValue(c.in), c.out) << c.in;
}

// For every slider value from 0 to 100, the built text must hold both the fraction and the filter
// form with the integer. Reading it back must give the integer again, with the filter declaration
// consumed rather than left among Others.
TEST(StyleRule, OpacityIsADecimalFractionBothWays) {
    for (int v = 0; v <= 100; ++v) {
        TStyleRule r;
        r.Values["opacity"] = std::to_string(v);
        const std::string css = BuildStyleText(r);
        const std::string fraction = OpacityFraction(v);
        EXPECT_NE(css.find(" opacity:" + fraction + ";"), std::string::npos) << css;
        EXPECT_NE(css.find("filter:alpha(opacity=" + std::to_string(v) + ");"), std::string::npos) << css;
        EXPECT_DOUBLE_EQ(std::stod(fraction), v / 100.0) << fraction;
        TStyleRule back;
        ASSERT_TRUE(ParseStyleText(css, back)) << css;
        EXPECT_EQ(back.Value("opacity"), std::to_string(v)) << css;
        EXPECT_TRUE(back.Others.empty()) << css;  // the filter twin is taken too
    }
    // The fraction keeps two decimals with a leading zero (7 gives "0.07") and drops trailing
    // zeros (100 gives "1").
    EXPECT_EQ(OpacityFraction(85), "0.85");
    EXPECT_EQ(OpacityFraction(7), "0.07");
    EXPECT_EQ(OpacityFraction(100), "1");
}

// The shorthand is read in any order and written type, colour, width; the named colour red becomes
// "#FF0000". Trim removes the leading space the built text starts with.
TEST(StyleRule, BorderWrittenWidthFirstComesBackTypeFirst) {
    TStyleRule r;
    ASSERT_TRUE(ParseStyleText("border:7px ridge red", r));
    EXPECT_EQ(rtl::Trim(BuildStyleText(r)), "border:ridge #FF0000 7px;");
}

// A link that starts with "/" and names no web folder stays as it was read. A file below a
// VRQS/htdocs folder is written relative to that folder, so "/srv/VRQS/htdocs/img/b.png" becomes
// "/img/b.png".
TEST(StyleRule, BackgroundLinks) {
    TStyleRule r;
    ASSERT_TRUE(ParseStyleText("background: url('/img/a.png') no-repeat", r));
    EXPECT_EQ(r.Value("backgfile"), "/img/a.png");
    EXPECT_EQ(BuildStyleText(r), " background: url('/img/a.png') no-repeat;") << "a site-relative link stays";
    r.Values["backgfile"] = "/srv/VRQS/htdocs/img/b.png";
    EXPECT_EQ(BuildStyleText(r), " background: url('/img/b.png') no-repeat;") << "a page of the local web server";
}

// A picture in a web folder of the local server is written as that site
// finds it, whatever folder the site lies in; a name that would end the link
// or read as an escape, a query or an anchor is %-encoded there.
TEST(StyleRule, PicturesOfAWebFolderAreWrittenSiteRelative) {
    // The folder names are matched without regard to case, and the site folder found keeps its
    // trailing "/". The link is the rest of the path after the site folder, with its leading "/".
    // In the third case ' becomes %27, # becomes %23, % becomes %25 and ? becomes %3F, while the
    // blank stays as it is. A bare htdocs folder without the vrqs parent, or htdocsx, is no web
    // folder.
    const struct {
        const char* file;
        const char* site;  // SiteFolderOf
        const char* url;   // what url('...') holds
    } cases[] = {
        {"/srv/vrqs/htdocs/img/b.png", "/srv/vrqs/htdocs/", "/img/b.png"},
        {"/home/ann/old/VRQS/HtDocs/b.png", "/home/ann/old/VRQS/HtDocs/", "/b.png"},
        {"/srv/vrqs/htdocs/img/it's #1 50%?.png", "/srv/vrqs/htdocs/", "/img/it%27s %231 50%25%3F.png"},
        // Not a web folder: a "/" path that names nothing here stays a link.
        {"/srv/htdocs/img/b.png", "", "/srv/htdocs/img/b.png"},
        {"/srv/vrqs/htdocsx/b.png", "", "/srv/vrqs/htdocsx/b.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SiteFolderOf(c.file), c.site) << c.file;
        TStyleRule r;
        r.Values["backgfile"] = c.file;
        EXPECT_EQ(BuildStyleText(r), std::string(" background: url('") + c.url + "');") << c.file;
    }
}

// Each case only checks that the kept declaration appears somewhere in the output, because the
// other declarations, such as width in the first case, are taken by controls and rebuilt elsewhere
// in the text.
TEST(StyleRule, WhatNoControlTakesSurvivesUnchanged) {
    const struct {
        const char* in;
        const char* kept;  // the declaration as it comes back
    } cases[] = {
        {"width:90%; z-index:3", " z-index:3;"},
        {"color:var(--ink)", " color:var(--ink);"},           // no colour a panel can hold
        {"border:none", " border:none;"},                     // no style past none: not written by the group
        {"border-color:red", " border-color:red;"},           // a colour without a style
        {"background:red url('a.png') fixed", " background:red url('a.png') fixed;"},  // a word no control holds
        {"margin:1px 2px 3px 4px 5px", " margin:1px 2px 3px 4px 5px;"},
        {"opacity:50%", " opacity:50%;"},
        {"white-space:break-spaces", " white-space:break-spaces;"},
        {"background-image:url('data:image/png;base64,AA==')", " background-image:url('data:image/png;base64,AA==');"},
    };
    for (const auto& c : cases) {
        TStyleRule r;
        ASSERT_TRUE(ParseStyleText(c.in, r)) << c.in;
        const std::string css = BuildStyleText(r);
        EXPECT_NE(css.find(c.kept), std::string::npos) << c.in << " -> " << css;
    }
}

// A background picture read back fills the Image box, written as its own
// declaration or in the shorthand beside a colour; the colour is written
// after the shorthand, which would otherwise clear it.
TEST(StyleRule, BackgroundPicturesFillTheImageBox) {
    // Both forms of url() quoting and the unquoted form are read; the link is always written back
    // in single quotes, and a short colour such as #fff is written out in full as #FFFFFF.
    const struct {
        const char* in;
        const char *file, *colour, *repeat;
        const char* out;
    } cases[] = {
        {"background-image:url('pic one.png')", "pic one.png", "", "", " background: url('pic one.png');"},
        {"background: #fff url(\"http://x.test/a.png\") no-repeat", "http://x.test/a.png", "#FFFFFF", "no-repeat",
         " background: url('http://x.test/a.png') no-repeat; background-color:#FFFFFF;"},
        {"background:red url('a.png')", "a.png", "#FF0000", "", " background: url('a.png'); background-color:#FF0000;"},
        {"background-color:silver; background-image:url(http://x.test/b.png)", "http://x.test/b.png", "#C0C0C0", "",
         " background: url('http://x.test/b.png'); background-color:#C0C0C0;"},
    };
    for (const auto& c : cases) {
        TStyleRule r;
        ASSERT_TRUE(ParseStyleText(c.in, r)) << c.in;
        EXPECT_EQ(r.Value("backgfile"), c.file) << c.in;
        EXPECT_EQ(r.Value("bgcolour"), c.colour) << c.in;
        EXPECT_EQ(r.Value("bgrep"), c.repeat) << c.in;
        EXPECT_TRUE(r.Others.empty()) << c.in;
        EXPECT_EQ(BuildStyleText(r), c.out) << c.in;
    }
}

// A declaration with no colon, a whole element, an element selector, an unclosed class rule, a
// pseudo-class, and text that closes one rule and opens another are all refused, whereas a plain
// ".name { ... }" rule is read. On refusal the rule must keep its width of 5px, so parsing writes
// nothing into it until the text is known to be readable.
TEST(StyleRule, TextThatIsNoDeclarationListIsRefused) {
    for (const char* text : {"color red; width:3px", "<div>quoted</div>", "a { color:red }", ".x { color:red",
                             "p:hover { color:red }", "color:red } b { width:1px"}) {
        TStyleRule r;
        r.Values["width"] = "5px";
        EXPECT_FALSE(ParseStyleText(text, r)) << text;
        EXPECT_EQ(r.Value("width"), "5px") << "the rule was touched by " << text;
    }
}

// A start tag selected whole gives its STYLE attribute's declarations, as a
// browser reads the attribute in whatever quoting it is written.
TEST(StyleRule, ASelectedTagGivesItsStyle) {
    // The cases cover double, single and missing quotes, an earlier attribute whose value holds
    // ">", leading blanks with a CRLF after the tag, and &quot; entities. Declarations that a
    // control takes, such as width, are not left among Others.
    const struct {
        const char *text, *colour, *others;
    } cases[] = {
        {"<P STYLE=\"color:blue; font-family:'A B'\">", "#0000FF", "font-family:'A B'"},
        {"  <td style='color:red;width:3px' class=x>\r\n", "#FF0000", ""},
        {"<SPAN title=\">\" style=color:navy>", "#000080", ""},
        {"<div style=\"font-family:&quot;Times New Roman&quot;; color:#00FF00\">", "#00FF00",
         "font-family:\"Times New Roman\""},
    };
    for (const auto& c : cases) {
        TStyleRule r;
        ASSERT_TRUE(ParseStyleText(c.text, r)) << c.text;
        EXPECT_EQ(r.Value("colour"), c.colour) << c.text;
        std::string others;
        // Joins whatever no control took as "name:value" pairs separated by "; ", in the order
        // Others holds them.
        for (const auto& [name, value] : r.Others) others += (others.empty() ? "" : "; ") + name + ":" + value;
        EXPECT_EQ(others, c.others) << c.text;
    }
}

// A name wraps the list as ".name { ...}" without its leading space, a new name replaces an old
// one, and a blank name unwraps the list back to a leading-space declaration list.
TEST(StyleRule, ClassNameAroundTheText) {
    EXPECT_EQ(WithClassName(" color:#FF0000;", "quote"), ".quote { color:#FF0000;}");
    EXPECT_EQ(WithClassName(".quote { color:#FF0000;}", "box"), ".box { color:#FF0000;}");
    EXPECT_EQ(WithClassName(".quote { color:#FF0000;}", " "), " color:#FF0000;");
    // StyleAttributeText drops the selector and turns the double quotes into single quotes, so the
    // text can go inside a double-quoted STYLE attribute.
    EXPECT_EQ(StyleAttributeText(".q { font-family:\"Times New Roman\"; width:9px;}"),
              "font-family:'Times New Roman'; width:9px;");
}

// Whatever class name the style carries, the sample always uses class "tmp". A site-relative link
// gains the "pwxsite:" prefix, the TD sample has nine classed cells, and a TR sample puts the
// class on its row.
TEST(StyleRule, PreviewPageSamples) {
    const std::string div = PreviewPage(" width:9px;", "DIV");
    EXPECT_NE(div.find(".tmp { width:9px;}"), std::string::npos) << div;
    EXPECT_NE(div.find("<DIV CLASS=\"tmp\">The quick brown fox jumps over the lazy dog.</DIV>"), std::string::npos);
    EXPECT_EQ(div.rfind("<!DOCTYPE html>\r\n<HTML>", 0), 0u);
    const std::string named = PreviewPage(".quote { background: url('/img/a.png');}", "TD");
    EXPECT_NE(named.find(".tmp { background: url('pwxsite:/img/a.png');}"), std::string::npos) << named;
    // Each search starts one character past the last hit, so every occurrence of the cell tag is
    // counted once.
    size_t cells = 0;
    for (size_t at = named.find("<TD CLASS=\"tmp\">Cell "); at != std::string::npos;
         at = named.find("<TD CLASS=\"tmp\">Cell ", at + 1))
        ++cells;
    EXPECT_EQ(cells, 9u);
    EXPECT_NE(PreviewPage("x:y", "TR").find("<TR CLASS=\"tmp\"><TD>Cell 4</TD>"), std::string::npos);
    // A style whose string holds an end tag stays style text: the page's
    // tags are the sample's alone.
    const std::string hostile = PreviewPage("content:'</STYLE><script>alert(1)</script>'", "SPAN");
    // Collects only the start tags the tokenizer finds. The expected list ends with the one SPAN
    // sample, so the end tag written inside the style's string never closed the STYLE element.
    helpers::THtmlTokenizer t(hostile);
    std::vector<std::string> tags;
    for (helpers::THtmlToken k; t.next(k);)
        if (k.kind == helpers::THtmlTokenKind::StartTag) tags.push_back(k.name);
    EXPECT_EQ(tags, (std::vector<std::string>{"html", "head", "meta", "meta", "meta", "style", "body", "span"}))
        << hostile;
}

// ------------------------------------------------------------ the window

// Every control set as a person sets it, the style built, read back into
// cleared controls, and each control showing its value again.
TEST_F(Designer, EveryControlRoundTrips) {
    // When out is blank, the control must show again exactly what was typed; otherwise out is what
    // parsing writes back, as with "12" coming back as "12px".
    struct TSet {
        const char* control;
        std::string in;
        std::string out = "";  // what the control shows afterwards; "" means the same
    };
    struct TCase {
        std::vector<TSet> set;
        std::string css;
    };
    const std::string image = folder + "a b.png";
    writeFile(image, "png");
    const std::vector<TCase> cases = {
        {{{"colour", "#FF0000"}}, " color:#FF0000;"},
        {{{"width", "12", "12px"}}, " width:12px;"},
        {{{"height", "90%"}}, " height:90%;"},
        {{{"minwid", "2em"}, {"minhei", "10px"}}, " min-width:2em; min-height:10px;"},
        {{{"maxwid", "100", "100px"}, {"maxhei", "50vh"}}, " max-width:100px; max-height:50vh;"},
        {{{"bgcolour", "#C0C0C0"}}, " background-color:#C0C0C0;"},
        {{{"whtspc", "pre-wrap"}}, " white-space:pre-wrap;"},
        {{{"lettspc", "1", "1px"}, {"lhei", "1.5"}}, " letter-spacing:1px; line-height:1.5;"},
        {{{"bordtype", "ridge"}, {"bordcolour", "#FF0000"}, {"bordwid", "7", "7px"}}, " border:ridge #FF0000 7px;"},
        {{{"bordlefttype", "dashed"}, {"bordleftcolour", "#00FF00"}, {"bordleftwid", "2px"}},
         " border-left:dashed #00FF00 2px;"},
        {{{"bordrighttype", "double"}, {"bordrightcolour", "#123456"}, {"bordrightwid", "1em"}},
         " border-right:double #123456 1em;"},
        {{{"bordtoptype", "solid"}, {"bordtopcolour", "#0000FF"}, {"bordtopwid", "3", "3px"}},
         " border-top:solid #0000FF 3px;"},
        {{{"bordbottype", "groove"}, {"bordbotcolour", "#808080"}, {"bordbotwid", "4px"}},
         " border-bottom:groove #808080 4px;"},
        {{{"bordrighttype", "inset"}}, " border-right:inset;"},
        {{{"bordrad", "4", "4px"}, {"bordleftrad", "1px"}, {"bordrightrad", "2px"}, {"bordtoprad", "3px"},
          {"bordbotrad", "5%"}},
         " border-radius:4px; border-top-left-radius:1px; border-top-right-radius:2px;"
         " border-bottom-left-radius:3px; border-bottom-right-radius:5%;"},
        {{{"bordcoll", "collapse"}, {"bordspc", "2", "2px"}}, " border-collapse:collapse; border-spacing:2px;"},
        {{{"horza", "center"}, {"verta", "middle"}}, " text-align:center; vertical-align:middle;"},
        // The blank entry of a list writes nothing, so nothing is chosen when read back.
        {{{"horza", "", "-"}, {"verta", "text-top"}}, " vertical-align:text-top;"},
        {{{"mrggang", "1"}, {"lfmarg", "5", "5px"}, {"rgmarg", "5", "5px"}, {"tpmarg", "5", "5px"},
          {"btmarg", "5", "5px"}},
         " margin:5px;"},
        {{{"mrggang", "0"}, {"lfmarg", "1px"}, {"rgmarg", "2px"}, {"tpmarg", "3px"}, {"btmarg", "auto"}},
         " margin-left:1px; margin-right:2px; margin-top:3px; margin-bottom:auto;"},
        {{{"padgang", "1"}, {"lfpding", "12", "12px"}, {"rgpding", "12", "12px"}, {"tppding", "12", "12px"},
          {"btpding", "12", "12px"}},
         " padding:12px;"},
        {{{"padgang", "0"}, {"rgpding", "2em"}, {"btpding", "1", "1px"}}, " padding-right:2em; padding-bottom:1px;"},
        {{{"backgfile", "http://x.test/a.png"}, {"bgrep", "no-repeat"}, {"lbgatts", "10", "10px"},
          {"rbgatts", "bottom"}},
         " background: url('http://x.test/a.png') no-repeat 10px bottom;"},
        {{{"backgfile", image}, {"bgrep", "repeat-x"}, {"lbgatts", "center"}, {"rbgatts", "top"}},
         " background: url('file://" + rtl::StringReplace(image, " ", "%20", rtl::rfReplaceAll) +
             "') repeat-x center top;"},
        {{{"imgsz", "cover"}}, " background-size:cover;"},
        {{{"opacity", "85"}}, " opacity:0.85; filter:alpha(opacity=85);"},
        {{{"psit", "absolute"}, {"lfpos", "5", "5px"}, {"rgpos", "6px"}, {"tppos", "-7", "-7px"}, {"btpos", "8%"}},
         " position:absolute; left:5px; right:6px; top:-7px; bottom:8%;"},
        {{{"flot", "right"}, {"ovflow", "hidden"}, {"crsor", "pointer"}}, " float:right; overflow:hidden; cursor:pointer;"},
        {{{"cssname", "quote"}, {"width", "9px"}}, ".quote { width:9px;}"},
    };
    // Collects every control name used by a case, so the check after the loop fails for any listed
    // control that no case exercises.
    std::set<std::string> covered;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.css);
        // Clears before each case so that values from the previous case cannot enter the built
        // text.
        d->clrfrm->Click();
        for (const TSet& s : c.set) set(s.control, s.in);
        const std::string css = d->BuildStyle();
        EXPECT_EQ(css, c.css);
        // The memo is kept up to date as controls change, so it must already hold the same text
        // BuildStyle returns.
        EXPECT_EQ(d->Memo1->Text(), c.css);
        // Cleared again and both gang boxes re-ticked, as in SetUp, so that every value shown
        // afterwards comes from the parsed text alone; the margin case still reads back "0",
        // because parsing sets the gang box.
        d->clrfrm->Click();
        d->mrggang->Checked = true;
        d->padgang->Checked = true;
        d->ParseStyle(css);
        for (const TSet& s : c.set) {
            EXPECT_EQ(get(s.control), s.out.empty() ? s.in : s.out) << s.control;
            covered.insert(s.control);
        }
        // Every declaration of these cases belongs to a control, so nothing should be left over.
        EXPECT_TRUE(d->Others.empty());
        // Parsing refills the memo from the controls, and the result must match the first build,
        // so build and parse undo each other for each case.
        EXPECT_EQ(d->Memo1->Text(), css) << "built again from the controls";
    }
    for (const TStyleControl& c : StyleControls()) EXPECT_TRUE(covered.count(c.Name)) << c.Name << " has no case";
}

// An empty value, chosen or read, is no declaration.
TEST_F(Designer, EmptyValuesWriteNothing) {
    // "z-index: " is dropped as well, even though no control takes z-index, so an empty value does
    // not land among Others either.
    d->ParseStyle("text-align:; z-index: ; width:5px; vertical-align:");
    EXPECT_EQ(d->Memo1->Text(), " width:5px;");
}

// Parsing shows the first family, the size and the bold style in the font control, yet leaves
// FontChosen false, so the font declarations are written back exactly as read, after width.
TEST_F(Designer, FontShowsButStaysAsWrittenUntilTheDialogIsUsed) {
    d->ParseStyle("font-family:Arial, Helvetica, sans-serif; font-size:12pt; font-weight:bold; width:5px");
    EXPECT_EQ(d->font->Font->Name(), "Arial");
    EXPECT_EQ(d->font->Font->Size(), 12);
    EXPECT_TRUE(d->font->Font->Style() & helpers::fsBold);
    EXPECT_FALSE(d->FontChosen);
    EXPECT_EQ(d->Memo1->Text(),
              " width:5px; font-family:Arial, Helvetica, sans-serif; font-size:12pt; font-weight:bold;");
    // The dialog's font replaces the written one, keeping the fallback fonts.
    dialogs->QueueDialog([](ui::TCommonDialog& dialog) {
        auto& f = static_cast<ui::TFontDialog&>(dialog);
        f.Font->Size = 14;
        f.Font->Style = 0;
        f.Font->Color = ui::clRed;
        return true;
    });
    d->font->OnClick(d->font);
    // Once the dialog is used, the font declarations come first and the leading space is gone.
    // Bold is gone because the style was cleared, and the dialog's red is not written as a colour.
    EXPECT_TRUE(d->FontChosen);
    EXPECT_EQ(d->Memo1->Text(), "font-family:Arial, Helvetica, sans-serif; font-size:14pt; width:5px;");
}

// For the text colour, black from the dialog means unset and white is a value. For the background
// colour it is the other way round, while the border colour panel takes whatever is chosen.
TEST_F(Designer, ColourDialogsBlackAndWhiteMeanNotSet) {
    const struct {
        const char* panel;
        ui::TColor chosen;
        const char* shows;
    } cases[] = {{"colour", ui::clBlack, "-"},     {"colour", ui::clWhite, "#FFFFFF"},
                 {"bgcolour", ui::clWhite, "-"},   {"bgcolour", ui::clBlack, "#000000"},
                 {"bordcolour", ui::clRed, "#FF0000"}};
    for (const auto& c : cases) {
        d->clrfrm->Click();
        // The lambda holds c by reference, which is sound here because the dialog runs inside the
        // OnClick call below, before the loop moves on.
        dialogs->QueueDialog([&](ui::TCommonDialog& dialog) {
            static_cast<ui::TColorDialog&>(dialog).Color = c.chosen;
            return true;
        });
        d->PanelOf(c.panel)->OnClick(d->PanelOf(c.panel));
        EXPECT_EQ(get(c.panel), c.shows) << c.panel;
    }
}

TEST_F(Designer, LeftControlsTheOtherSidesWhileTicked) {
    // While the gang box is ticked, typing into the left side copies the raw "4" into the other
    // three sides, and the memo writes a single shorthand, "margin:4px".
    d->EditOf("lfmarg")->Text = "4";
    for (const char* side : {"rgmarg", "tpmarg", "btmarg"}) EXPECT_EQ(get(side), "4") << side;
    d->EditOf("lfpding")->Text = "6";
    EXPECT_EQ(get("btpding"), "6");
    EXPECT_EQ(d->Memo1->Text(), " margin:4px; padding:6px;");
    // Unticked, a change to the left side no longer reaches the others, so the four sides are
    // written one by one, each "6" becoming "6px".
    d->padgang->Checked = false;
    d->EditOf("lfpding")->Text = "1";
    EXPECT_EQ(get("btpding"), "6");
    EXPECT_EQ(d->Memo1->Text(), " margin:4px; padding-left:1px; padding-right:6px; padding-top:6px; padding-bottom:6px;");
}

// Typing a name wraps the list, a new name replaces the old one, and an empty name unwraps it back
// to a bare declaration list.
TEST_F(Designer, ClassNameWrapsRenamesAndLeaves) {
    d->EditOf("width")->Text = "3";
    d->cssname->Text = "box";
    EXPECT_EQ(d->Memo1->Text(), ".box { width:3px;}");
    d->cssname->Text = "quote";
    EXPECT_EQ(d->Memo1->Text(), ".quote { width:3px;}");
    d->cssname->Text = "";
    EXPECT_EQ(d->Memo1->Text(), " width:3px;");
}

TEST_F(Designer, BorderChoiceShowsOneSide) {
    const char* captions[] = {"Border :-", "Left Border :-", "Right Border :-", "Top Border :-", "Bottom Border :-"};
    const char* prefixes[] = {"bord", "bordleft", "bordright", "bordtop", "bordbot"};
    // For each of the five entries, the handler is called directly; the group's caption must name
    // that side, and only that side's type list and colour panel are visible.
    for (int s = 0; s < 5; ++s) {
        d->bordsel->ItemIndex = s;
        d->bordsel->OnChange(d->bordsel);
        EXPECT_EQ(d->bordgroup->Caption(), captions[s]);
        for (int o = 0; o < 5; ++o) {
            EXPECT_EQ(d->ComboOf(std::string(prefixes[o]) + "type")->Visible(), o == s);
            EXPECT_EQ(d->PanelOf(std::string(prefixes[o]) + "colour")->Visible(), o == s);
        }
    }
    // Restores the whole-border entry, since later tests use the same window.
    d->bordsel->ItemIndex = 0;
    d->bordsel->OnChange(d->bordsel);
}

TEST_F(Designer, BackgroundImageFromThePictureDialog) {
    const std::string image = folder + "bg.png";
    writeFile(image, "png");
    std::string started;
    // Captures the dialog's starting folder so the assertion can compare it with the folder of the
    // file already named.
    dialogs->QueueDialog([&](ui::TCommonDialog& dialog) {
        auto& open = static_cast<ui::TOpenPictureDialog&>(dialog);
        started = open.InitialDir;
        open.FileName = image;
        return true;
    });
    writeFile(folder + "old.png", "png");
    d->EditOf("backgfile")->Text = folder + "old.png";
    d->BitBtn3->Click();
    EXPECT_EQ(rtl::IncludeTrailingPathDelimiter(started), folder) << "starts in the named file's folder";
    EXPECT_EQ(get("backgfile"), image);
    EXPECT_EQ(d->Memo1->Text(), " background: url('file://" + image + "');");
}

// A whole element cannot be read as a style. The memo and StyleText keep the user's text verbatim,
// the width typed before is cleared, the note says so, and the preview file holds the same text.
TEST_F(Designer, AStyleItCannotReadKeepsTheUsersText) {
    d->EditOf("width")->Text = "50";
    const std::string text = "<div style=\"color:red\">not a style</div>";
    d->ParseStyle(text);
    EXPECT_EQ(d->Memo1->Text(), text);
    EXPECT_EQ(d->StyleText(), text);
    EXPECT_EQ(get("width"), "");
    EXPECT_NE(d->ParseNote->Caption().find("kept as written"), std::string::npos);
    EXPECT_NE(readFile(Tcssdsgnr::PreviewPath()).find(text), std::string::npos);
}

TEST_F(Designer, ClearEmptiesEverything) {
    // The class name, the declarations controls take, and the leftovers bordtype:x and z-index:2
    // all fill something, so the clear below has real state to empty.
    d->ParseStyle(".q { color:red; width:3px; bordtype:x; border:solid; z-index:2 }");
    EXPECT_EQ(get("cssname"), "q");
    d->clrfrm->Click();
    for (const TStyleControl& c : StyleControls()) {
        const std::string v = get(c.Name);
        EXPECT_TRUE(v.empty() || v == "-") << c.Name << " shows " << v;
    }
    EXPECT_TRUE(d->Others.empty());
    EXPECT_EQ(d->Memo1->Text(), "");
}

// ------------------------------------------------ the composer's commands

TEST_F(Designer, QuoteStyleWrittenOnOkByReplacingTheFile) {
    // The quote style starts in width-first order with a named colour, so OK must rewrite it in
    // the designer's own order and form.
    Tmlsend* m = mlsend;
    m->BlockStyle = "background-color:silver; border:7px ridge red; padding:12px; margin-left:2px; width:90%;";
    const std::string path = QuoteStylePath();
    writeFile(path, "old style");
    const std::string keep = folder + "kept-link";
    std::filesystem::remove(keep);
    // A hard link gives the same file a second name; if the file were overwritten in place, this
    // name would show the new text too.
    ASSERT_EQ(::link(path.c_str(), keep.c_str()), 0);
    std::string caption;
    // The designer must be the modal form shown, already loaded with the quote style, with the
    // button captioned OK. The callback edits two controls and presses OK itself.
    dialogs->QueueModal([&](ui::TForm& form) {
        EXPECT_EQ(&form, d);
        caption = d->BitBtn1->Caption;
        EXPECT_EQ(get("bordtype"), "ridge");
        EXPECT_EQ(get("bgcolour"), "#C0C0C0");
        d->EditOf("width")->Text = "80%";
        d->EditOf("opacity")->Text = "85";
        d->BitBtn1->Click();
        return ui::mrNone;
    });
    m->BodyEditor->SetBlockStyle1->Click();
    EXPECT_EQ(caption, "OK");
    // The stored style has no leading space and follows the designer's order: width, background,
    // border, margin, padding, then opacity with its filter twin. The same text goes to the file
    // and to the clipboard.
    EXPECT_EQ(m->BlockStyle,
              "width:80%; background-color:#C0C0C0; border:ridge #FF0000 7px; margin-left:2px; padding:12px;"
              " opacity:0.85; filter:alpha(opacity=85);");
    EXPECT_EQ(readFile(path), m->BlockStyle);
    EXPECT_EQ(ui::Clipboard()->AsText(), m->BlockStyle);
    // Written beside and renamed over: the old file's other name still holds
    // the old text, and nothing else is left in the folder.
    EXPECT_EQ(readFile(keep), "old style");
    // Only the final file name may contain the style file's stem, so no temporary file is left
    // behind by the write.
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.find("pelliwoxblockstyle") == std::string::npos || name == "pelliwoxblockstyle.txt") << name;
    }
    std::filesystem::remove(keep);

    // Cancel changes nothing.
    const std::string before = m->BlockStyle;
    // BitBtn4 closes without keeping the edit, so the stored style and its file must stay exactly
    // as before.
    dialogs->QueueModal([&](ui::TForm&) {
        d->EditOf("width")->Text = "10%";
        d->BitBtn4->Click();
        return ui::mrNone;
    });
    m->BodyEditor->SetBlockStyle1->Click();
    EXPECT_EQ(m->BlockStyle, before);
    EXPECT_EQ(readFile(path), before);
}

// OK with a style the designer could not read, and no edit made, must keep the written text rather
// than store the empty style of the cleared controls.
TEST_F(Designer, QuoteStyleTheDesignerCannotReadIsKept) {
    Tmlsend* m = mlsend;
    m->BlockStyle = "color:red; this is no style";
    writeFile(QuoteStylePath(), m->BlockStyle);
    dialogs->QueueModal([&](ui::TForm&) {
        d->BitBtn1->Click();
        return ui::mrNone;
    });
    m->BodyEditor->SetBlockStyle1->Click();
    EXPECT_EQ(m->BlockStyle, "color:red; this is no style");
    EXPECT_EQ(readFile(QuoteStylePath()), "color:red; this is no style");
}

// A stale leftover is planted before the button is pressed, to show the button starts without it.
// Here the designer opens non-modally, and its OK button copies "width:7px;" (no leading space) to
// the clipboard and hides the window.
TEST_F(Designer, StyleDesignerButtonAndPutStyle) {
    Tmlsend* m = mlsend;
    m->Show();
    d->Others = {{"z-index", "1"}};
    m->stydesig->Click();
    EXPECT_TRUE(d->Visible());
    EXPECT_EQ(d->BitBtn1->Caption(), "Copy to\rClipboard\rand Close");
    EXPECT_TRUE(d->Others.empty()) << "the button starts without the last parse's leftovers";
    d->EditOf("width")->Text = "7";
    d->BitBtn1->Click();
    EXPECT_FALSE(d->Visible());
    EXPECT_EQ(ui::Clipboard()->AsText(), "width:7px;");

    m->bdy->Text = "<P STYLE=\"color:blue; z-index:3\">x</P>";
    // Selects from character 10, just after the opening quote, for 21 characters, which is the
    // declaration list alone; z-index:3 has no control and stays in the memo as a leftover.
    m->bdy->Select(10, 21);
    ASSERT_EQ(m->bdy->SelText(), "color:blue; z-index:3");
    m->BodyEditor->PutStyleintoCSSDesigner1->Click();
    EXPECT_TRUE(d->Visible());
    EXPECT_EQ(get("colour"), "#0000FF");
    EXPECT_EQ(d->Memo1->Text(), " color:#0000FF; z-index:3;");
    // F8 over a background picture fills the Image box.
    m->bdy->Text = "<TD STYLE=\"background-image:url('/srv/pics/sky.png')\">x</TD>";
    // Starts at 11, after `<TD STYLE="`, and spans the 41 characters of the declaration; /srv/pics
    // is no web folder, so the link stays as written.
    m->bdy->Select(11, 41);
    ASSERT_EQ(m->bdy->SelText(), "background-image:url('/srv/pics/sky.png')");
    m->BodyEditor->PutStyleintoCSSDesigner1->Click();
    EXPECT_EQ(get("backgfile"), "/srv/pics/sky.png");
    d->BitBtn4->Click();
    EXPECT_FALSE(d->Visible());
    m->Hide();
}

// The preview page in the engine shows the style: the sample's computed
// style carries what the controls say.
TEST_F(Designer, PreviewShowsTheStyle) {
    // The page loads in the engine asynchronously, so the probe is run repeatedly while events are
    // pumped, for up to 30000 ms, until the computed values match; silver computes to rgb(192,
    // 192, 192).
    d->ParseStyle("background-color:silver; border:7px ridge red; width:200px; opacity:0.85");
    d->Show();
    browser::TWebBrowser& web = d->CppWebBrowser1();
    const std::string probe =
        "(function(){var e=document.querySelector('.tmp');if(!e)return '';var s=getComputedStyle(e);"
        "return [s.backgroundColor,s.borderTopStyle,s.borderTopWidth,s.borderTopColor,s.width,s.opacity].join('|');})()";
    std::string seen;
    const std::string want = "rgb(192, 192, 192)|ridge|7px|rgb(255, 0, 0)|200px|0.85";
    EXPECT_TRUE(win::PumpUntil([&] { return (seen = web.RunScript(probe)) == want; }, 30000)) << seen;

    // A change of a control reaches the page, on the chosen sample.
    d->prvwtyp->ItemIndex = 4;  // TD
    d->EditOf("width")->Text = "33";
    const std::string cell =
        "(function(){var e=document.querySelectorAll('td.tmp');if(e.length!=9)return String(e.length);"
        "return getComputedStyle(e[0]).borderTopStyle;})()";
    EXPECT_TRUE(win::PumpUntil([&] { return (seen = web.RunScript(cell)) == "ridge"; }, 30000)) << seen;
    // Back to the first sample and hidden, since later tests use the same window.
    d->prvwtyp->ItemIndex = 0;
    d->Hide();
}

// The program's web folder as the preview's site: a site-relative picture
// of the style loads; nothing outside the folder does, through "..", a link
// or an encoded name, nor a listing of a folder.
TEST_F(Designer, PreviewServesTheWebFolderAlone) {
    namespace fs = std::filesystem;
    // The web folder holds one 3-pixel picture; the same picture also lies just outside it, and a
    // symbolic link inside the folder points at that outside copy.
    const std::string site = folder + "htdocs/";
    fs::create_directories(site + "img");
    // A picture 3 pixels wide, and the same picture outside the folder.
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(QString::fromStdString(site + "img/b.png"), "PNG"));
    ASSERT_TRUE(picture.save(QString::fromStdString(folder + "secret.png"), "PNG"));
    fs::remove(site + "out.png");
    fs::create_symlink(folder + "secret.png", site + "out.png");
    const struct {
        const char* path;
        bool served;
    } cases[] = {
        {"/img/b.png", true},          {"/img/../img/b.png", true}, {"/../secret.png", false},
        {"/img/../../secret.png", false}, {"/out.png", false},      {"/img", false},
        {"/img/", false},              {"/", false},                {"/img/missing.png", false},
    };
    // SiteFile gives an empty result for anything not served: ".." that stays inside is followed,
    // but a climb out, a link leading out, a folder, and a missing file are all refused.
    for (const auto& c : cases)
        EXPECT_EQ(browser::TWebBrowser::SiteFile(site, c.path).empty(), !c.served) << c.path;

    d->ParseStyle("width:200px; background: url('/img/b.png')");
    d->Show();
    browser::TWebBrowser& web = d->CppWebBrowser1();
    // Each address loaded as a picture: its width, or "failed".
    const std::string load =
        "(function(){window.got={};['pwxsite:/img/b.png','pwxsite:/img/%2e%2e/%2e%2e/secret.png',"
        "'pwxsite:/out.png','pwxsite:/img/'].forEach(function(u){"
        "var i=new Image();i.onload=function(){got[u]=String(i.naturalWidth);};"
        "i.onerror=function(){got[u]='failed';};i.src=u;});"
        "var e=document.querySelector('.tmp');return e?getComputedStyle(e).backgroundImage:'';})()";
    std::string seen;
    EXPECT_TRUE(win::PumpUntil([&] { return (seen = web.RunScript(load)).find("pwxsite:/img/b.png") != std::string::npos; },
                               30000))
        << seen;
    // JSON.stringify writes a load still pending as null, so the wait ends once all four have
    // answered. Only b.png loads (3 pixels); the %2e-encoded climb, the outward link, and the
    // folder listing all fail.
    const std::string answers = "JSON.stringify([got['pwxsite:/img/b.png'],got['pwxsite:/img/%2e%2e/%2e%2e/secret.png'],"
                                "got['pwxsite:/out.png'],got['pwxsite:/img/']])";
    EXPECT_TRUE(win::PumpUntil([&] { return (seen = web.RunScript(answers)).find("null") == std::string::npos; }, 30000))
        << seen;
    EXPECT_EQ(seen, "[\"3\",\"failed\",\"failed\",\"failed\"]");
    d->Hide();
}

// Every picture the picture dialog gives shows in the preview: one in the
// program's web folder, one in another site's web folder (written
// site-relative, as that site finds it, also after the style is read back
// into the designer), and one anywhere else, with a blank, a quote and a
// hash sign in their names. Each is a picture of its own width.
TEST_F(Designer, EveryChosenPictureShowsInThePreview) {
    namespace fs = std::filesystem;
    const std::string other = folder + "elsewhere/vrqs/htdocs/";
    const struct {
        std::string file;
        int width;
        const char* written;  // in the style's text
    } cases[] = {
        {folder + "htdocs/img/own.png", 4, "url('file://"},
        {other + "img/far.png", 5, "url('/img/far.png')"},
        {other + "img/#2 far's.png", 6, "url('/img/%232 far%27s.png')"},
        {folder + "my pictures/sky's.png", 7, "url('file://"},
    };
    for (const auto& c : cases) {
        fs::create_directories(fs::path(c.file).parent_path());
        QImage picture(c.width, 2, QImage::Format_RGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(QString::fromStdString(c.file), "PNG")) << c.file;
    }
    d->Show();
    browser::TWebBrowser& web = d->CppWebBrowser1();
    // The width of the sample's background picture as the page loads it, or "failed".
    const std::string probe =
        "(function(){var e=document.querySelector('.tmp');if(!e)return '';"
        "var m=/url\\(\"?(.*?)\"?\\)/.exec(getComputedStyle(e).backgroundImage);if(!m)return 'none';"
        "if(window.pic!==m[1]){window.pic=m[1];window.got='';var i=new Image();"
        "i.onload=function(){window.got=String(i.naturalWidth);};i.onerror=function(){window.got='failed';};"
        "i.src=m[1];}return window.got;})()";
    // (The page before may still be there, its picture failed: the wait is
    // for the one wanted.)
    const auto shows = [&](int width) {
        std::string seen;
        const bool ok = win::PumpUntil([&] { return (seen = web.RunScript(probe)) == std::to_string(width); }, 30000);
        return ok ? std::string() : "the preview shows " + seen;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        d->EditOf("backgfile")->Text = "";
        dialogs->QueueDialog([&](ui::TCommonDialog& dialog) {
            // A dialog that is not a picture dialog makes this cast throw std::bad_cast, which
            // fails the test.
            dynamic_cast<ui::TOpenPictureDialog&>(dialog).FileName = c.file;
            return true;
        });
        d->BitBtn3->Click();
        EXPECT_NE(d->Memo1->Text().find(c.written), std::string::npos) << d->Memo1->Text();
        EXPECT_EQ(shows(c.width), "");
    }
    // A stored style read back: the other site's picture by its
    // site-relative link alone.
    d->ParseStyle("width:200px; background: url('/img/far.png')");
    EXPECT_EQ(get("backgfile"), "/img/far.png");
    EXPECT_EQ(shows(5), "");
    d->Hide();
}

}  // namespace
