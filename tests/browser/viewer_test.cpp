// The message viewer over the real engine among the program's windows: the
// mailbox window's pages in it, previous and next through the list, edit
// mode on load and the editing commands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <fstream>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "app/mainroutine.h"
#include "composer/brwsvwr.h"
#include "composer/charsets.h"
#include "composer/mlsend.h"
#include "helpers/kwutil.h"
#include "helpers/typekeys.h"
#include "mailbox/window/kwdlgsrc.h"
#include "mailbox/window/kwdsply.h"
#include "mailbox/window/kwem1.h"
#include "mailbox/msgrows.h"
#include "platform/browser/webbrowser.h"
#include "platform/browser/pagesetup.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/printers.h"
#include "tests/support/shell.h"
#include "platform/ui/stdctrls.h"
#include "platform/rtl/scope.h"
#include "platform/rtl/sysutils.h"
#include "platform/speech/speech.h"
#include "platform/win/process.h"
#include "platform/win/pump.h"

using composer::brwsvwr;
using mailbox::Form1;

namespace {

// A new folder under the temporary folder (TMPDIR), with its closing
// slash; "" when none could be made.
std::string newTempFolder(const std::string& Prefix) {
    std::string dir = (std::filesystem::temp_directory_path() / (Prefix + "XXXXXX")).string();
    return mkdtemp(dir.data()) ? dir + "/" : std::string();
}

class Viewer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = newTempFolder("pwx-viewer");
        ASSERT_FALSE(folder.empty());
        helpers::homedir = folder;
        setenv("XDG_DATA_HOME", (folder + "userdata").c_str(), 1);  // the per-user files too
        app::CreateWindows();
        win::PumpUntil([] { return Form1->StartupSteps > 0; }, 5000);
    }
    // The windows stay to the end, as in the program: their engine must go
    // quietly with the application object.
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }
    void SetUp() override {
        ASSERT_NE(brwsvwr, nullptr);
        ASSERT_EQ(Form1->Viewer.Form, brwsvwr);
        ASSERT_EQ(Form1->Viewer.Browser, brwsvwr->curbrw);
        dialogs = std::make_unique<ui::TScriptedDialogs>();
    }
    void TearDown() override {
        EXPECT_EQ(dialogs->unexpected, 0) << "a dialog nobody expected was shown";
        dialogs.reset();
    }
    static std::string page(const std::string& name, const std::string& body) {
        const std::string path = folder + name;
        std::ofstream(path, std::ios::binary) << "<html><body>" << body << "</body></html>";
        return path;
    }
    static std::string bodyText() { return brwsvwr->Web().RunScript("document.body.textContent"); }
    // The mailbox list as rows "Subject N" showing Pages, none marked, the
    // first selected.
    static void listPages(const std::vector<std::string>& pages) {
        mailbox::TRowStore& s = Form1->Rows();
        s.SetRowCount(static_cast<int>(pages.size()));
        for (int r = 0; r < static_cast<int>(pages.size()); ++r) {
            s.Row(r).MessageNo = r + 1;
            s.Row(r).DeleteMark = false;
            s.SetText(r, mailbox::rtSubject, "Subject " + std::to_string(r + 1));
            s.SetText(r, mailbox::rtPagePath, pages[r]);
        }
        Form1->ListView1->Items->Count = static_cast<int>(pages.size());
        Form1->SelectRow(0);
    }
    // Waits until the viewer shows Path (its file line follows each
    // completed page of the list).
    static bool shows(const std::string& path) {
        return win::PumpUntil([&] { return std::string(brwsvwr->fnm->Text) == path; }, 30000);
    }

    static std::string folder;
    std::unique_ptr<ui::TScriptedDialogs> dialogs;
};
std::string Viewer::folder;

TEST(ViewerCommands, TableAndParameters) {
    ASSERT_EQ(composer::kViewerCommandCount, 111);
    // JUSTIFYFULL and ZOOMPERCENT share 50; the look-up finds the first.
    EXPECT_STREQ(composer::kViewerCommands[composer::ViewerCommandRow(50)].name, "JUSTIFYFULL");
    EXPECT_STREQ(composer::kViewerCommands[composer::ViewerCommandRow(2126)].name, "BROWSEMODE");
    EXPECT_EQ(composer::ViewerCommandRow(-9), -1);
    struct Case {
        const char* parm;
        bool isBool, flag;
        const char* text;
        int counterAfter;
    } cases[] = {
        {"True", true, true, "", 4},
        {"FALSE", true, false, "", 4},
        {"#00ff00", false, false, "#00ff00", 4},
        {"width=600 height=350", false, false, "ctl5 width=600 height=350", 5},
        {"", false, false, "ctl5 ", 5},
    };
    for (const Case& c : cases) {
        int counter = 4;
        const composer::TViewerParam p = composer::BuildViewerParam(c.parm, counter);
        EXPECT_EQ(p.isBool, c.isBool) << c.parm;
        EXPECT_EQ(p.flag, c.flag) << c.parm;
        EXPECT_EQ(p.text, c.text) << c.parm;
        EXPECT_EQ(counter, c.counterAfter) << c.parm;
    }
}

TEST_F(Viewer, WithoutAPageCommandsDoNothing) {
    EXPECT_EQ(brwsvwr->ExecCommand(52), 0);
    brwsvwr->cmdlis->ItemIndex = -1;
    const int counter = composer::Tbrwsvwr::ElementCounter;
    brwsvwr->pfmClick();
    EXPECT_EQ(composer::Tbrwsvwr::ElementCounter, counter);
}

TEST_F(Viewer, ShowsTheListsPagesAndMovesThroughIt) {
    const std::vector<std::string> pages = {page("m1.htm", "first message"), page("m2.htm", "second message"),
                                            page("m3.htm", "third message")};
    listPages(pages);
    Form1->Rows().Row(1).DeleteMark = true;
    Form1->BitBtn12Click(nullptr);  // shows the viewer with the selected row
    ASSERT_TRUE(brwsvwr->Visible());
    ASSERT_TRUE(shows(pages[0]));
    EXPECT_EQ(bodyText(), "first message");
    EXPECT_EQ(brwsvwr->fnm->Tag, 0);

    brwsvwr->nxtClick(false);  // skips the row flagged for deletion
    ASSERT_TRUE(shows(pages[2]));
    EXPECT_EQ(bodyText(), "third message");
    EXPECT_EQ(Form1->SelectedIndex(), 2);
    EXPECT_EQ(std::string(brwsvwr->Caption), "Pelliwox Message 3 of 3 - Subject 3");

    brwsvwr->nxtClick(true);  // at the last row: nothing
    win::PumpFor(200);
    EXPECT_EQ(Form1->SelectedIndex(), 2);

    brwsvwr->bckClick(true);  // the row just before, flagged or not
    ASSERT_TRUE(shows(pages[1]));
    EXPECT_EQ(bodyText(), "second message");
    EXPECT_EQ(std::string(brwsvwr->Caption), "Pelliwox Message 2 of 3 - *Deleted* Subject 2");

    brwsvwr->bckClick(false);
    ASSERT_TRUE(shows(pages[0]));
    EXPECT_EQ(Form1->SelectedIndex(), 0);
    brwsvwr->Hide();
}

// A key that moves the list while the viewer's page is still loading: the
// page completing keeps the list where the key put it, and the key's release
// shows that row.
TEST_F(Viewer, APageCompletingLateLeavesTheListWhereTheKeyPutIt) {
    const std::vector<std::string> pages = {page("late1.htm", "first"), page("late2.htm", "second"),
                                            page("late3.htm", "third")};
    listPages(pages);
    if (brwsvwr->Visible()) brwsvwr->Hide();
    Form1->BitBtn12Click(nullptr);  // the viewer starts loading the first row's page
    ASSERT_TRUE(brwsvwr->Visible());
    QWidget* list = Form1->ListView1->Widget();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(list, &press);
    ASSERT_EQ(Form1->SelectedIndex(), 2);
    ASSERT_TRUE(shows(pages[0]));
    EXPECT_EQ(Form1->SelectedIndex(), 2) << "the first row's page took the list back as it completed";
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(list, &release);
    ASSERT_TRUE(shows(pages[2]));
    EXPECT_EQ(bodyText(), "third");
    EXPECT_EQ(std::string(brwsvwr->Caption), "Pelliwox Message 3 of 3 - Subject 3");
    EXPECT_EQ(Form1->SelectedIndex(), 2);
    brwsvwr->Hide();
}

// Reading aloud: the selection, else what is typed; a cancelled question
// says nothing; the next voice wraps round; no engine is a message.
TEST_F(Viewer, SaysTheSelectionOrWhatIsTyped) {
    const std::string wav = folder + "say.wav";
    brwsvwr->DropVoice();
    brwsvwr->MakeVoice = [wav] { return std::make_unique<speech::TSpVoice>(wav); };
    const std::string path = page("say.htm", "<p id=p>Hello from the viewer</p>");
    brwsvwr->fnm->Tag = -1;
    brwsvwr->Show();
    brwsvwr->curbrw->Navigate("file://" + path);
    ASSERT_TRUE(win::PumpUntil([] { return bodyText() == "Hello from the viewer"; }, 30000));
    auto type = [&](const std::string& text, bool ok) {
        dialogs->QueueModal([text, ok](ui::TForm& f) {
            auto& d = static_cast<mailbox::Tkwgrabstr&>(f);
            EXPECT_EQ(std::string(d.Caption()), "Say");
            d.Edit1->Text = text;
            (ok ? d.BitBtn1 : d.BitBtn2)->Click();
            return ui::mrNone;
        });
    };

    type("not this", false);
    brwsvwr->saybtnClick();
    EXPECT_EQ(brwsvwr->Voice(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(wav));

    type("typed words to say", true);
    brwsvwr->saybtnClick();
    ASSERT_NE(brwsvwr->Voice(), nullptr);
    ASSERT_TRUE(brwsvwr->Voice()->WaitUntilDone(30000));
    EXPECT_GT(std::filesystem::file_size(wav), 22050u);  // well over half a second
    EXPECT_EQ(composer::Tbrwsvwr::LastPhrase, "typed words to say");

    // With a selection nobody is asked (an unexpected dialog fails the test).
    brwsvwr->Web().RunScript(
        "var r=document.createRange();r.selectNodeContents(document.getElementById('p'));"
        "getSelection().removeAllRanges();getSelection().addRange(r);");
    std::filesystem::remove(wav);
    brwsvwr->saybtnClick();
    ASSERT_TRUE(brwsvwr->Voice()->WaitUntilDone(30000));
    EXPECT_TRUE(std::filesystem::exists(wav));
    EXPECT_EQ(composer::Tbrwsvwr::LastPhrase, "Hello from the viewer");

    const size_t n = brwsvwr->Voices.size();
    ASSERT_GT(n, 1u);
    const int start = composer::Tbrwsvwr::VoiceIndex;
    brwsvwr->saybtnContextPopup();
    EXPECT_NE(brwsvwr->Voice()->Voice().Identifier, brwsvwr->Voices[static_cast<size_t>(start)].Identifier);
    for (size_t i = 1; i < n; ++i) brwsvwr->saybtnContextPopup();
    EXPECT_EQ(composer::Tbrwsvwr::VoiceIndex, start);
    EXPECT_EQ(brwsvwr->Voice()->Voice().Identifier, brwsvwr->Voices[static_cast<size_t>(start)].Identifier);

    // Without a usable engine the user is told, and nothing breaks.
    brwsvwr->DropVoice();
    {
        speech::TSpVoice occupier(wav + "2");
        ASSERT_TRUE(occupier.Available());
        dialogs->QueueResult(ui::mrOk);
        brwsvwr->saybtnClick();
        EXPECT_EQ(brwsvwr->Voice(), nullptr);
        bool told = false;
        for (const ui::TPrompt& p : dialogs->prompts)
            told = told || p.text.find("Reading aloud is not available") != std::string::npos;
        EXPECT_TRUE(told);
    }

    // With no sound device the failure reaches the user once the voice has
    // tried (the selection is still there: nobody is asked).
    std::ofstream(folder + "no-sound.conf") << "";
    setenv("ALSA_CONFIG_PATH", (folder + "no-sound.conf").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + folder + "no-such-socket").c_str(), 1);
    brwsvwr->MakeVoice = nullptr;
    brwsvwr->DropVoice();
    dialogs->QueueResult(ui::mrOk);
    brwsvwr->saybtnClick();
    auto toldFailure = [&] {
        for (const ui::TPrompt& p : dialogs->prompts)
            if (p.text.find("Reading aloud failed") != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(win::PumpUntil(toldFailure, 30000)) << "the failure to play was not told";
    EXPECT_NE(std::string(brwsvwr->StatusBar1->Panels[0]->Text).find("sound device"), std::string::npos);
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("PULSE_SERVER");
    brwsvwr->DropVoice();
    brwsvwr->Hide();
}

TEST_F(Viewer, OpensInEditModeAndInsertsOverTheSelection) {
    const std::string path = page("edit.htm", "<p id=p>Dear Sir</p>");
    brwsvwr->Panel2->Hide();
    brwsvwr->Panel3->Show();
    brwsvwr->fnm->Tag = -1;
    brwsvwr->Show();
    brwsvwr->EditOnLoad = true;
    brwsvwr->curbrw->Navigate("file://" + path);
    ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000));
    EXPECT_FALSE(brwsvwr->EditOnLoad);
    EXPECT_EQ(brwsvwr->Web().RunScript("document.designMode"), "on");

    brwsvwr->Web().RunScript(
        "var r=document.createRange();r.selectNodeContents(document.getElementById('p'));"
        "getSelection().removeAllRanges();getSelection().addRange(r);");
    composer::Tbrwsvwr::ElementCounter = 4;
    brwsvwr->parm->Text = "title=\"a b\"";
    EXPECT_EQ(brwsvwr->ExecCommand(2357), browser::kCmdOk);
    EXPECT_EQ(brwsvwr->Web().RunScript("var e=document.getElementById('ctl5');e.tagName+'|'+e.textContent+'|'+e.title"),
              "SPAN|Dear Sir|a b");
    EXPECT_EQ(std::string(brwsvwr->parm->Text), "");
    EXPECT_EQ(std::string(brwsvwr->parm->Items->Strings[0]), "title=\"a b\"");
    EXPECT_EQ(std::string(brwsvwr->cmdlis->Items->Strings[brwsvwr->cmdlis->ItemIndex]), "INSERTSPAN");

    // A command the list does not offer, run by its number, says so.
    EXPECT_EQ(brwsvwr->ExecCommand(2264), browser::kCmdNotSupported);
    EXPECT_EQ(std::string(brwsvwr->StatusBar1->Panels[0]->Text), "Not supported by this browser: SETWALLPAPER");

    EXPECT_EQ(brwsvwr->ExecCommand(2126), browser::kCmdOk);
    EXPECT_FALSE(brwsvwr->EditMode);
    EXPECT_EQ(brwsvwr->Web().RunScript("document.designMode"), "off");
    brwsvwr->Hide();
}

}  // namespace

namespace {

TEST(TypeKeys, TypesIntoTheFocusedControlOnly) {
    ui::TForm form(nullptr);
    auto* edit = new ui::TEdit(&form);
    form.Show();
    form.Widget()->activateWindow();
    edit->SetFocus();
    ASSERT_TRUE(win::PumpUntil([&] { return edit->Focused(); }, 5000));
    // Shifted characters that are not letters come as their unshifted key.
    helpers::typekeys("Hi a!B?");
    EXPECT_EQ(std::string(edit->Text), "Hi a1B/");
    form.Hide();
    win::PumpUntil([&] { return !edit->Focused(); }, 5000);
    helpers::typekeys("x");  // no control of ours has the focus
    EXPECT_EQ(std::string(edit->Text), "Hi a1B/");
}

}  // namespace

namespace {

TEST(ViewerSave, PlaceholderTagsAndEscapes) {
    EXPECT_EQ(composer::StripPlaceholderTags("<!DOCTYPE html PUBLIC \"\" \"\"><p>a<ENTER message=\"\" here=\"\"></Enter>"
                                             "b<enter here=\"\" message=\"\"></enter></p>"),
              "<p>ab</p>");
    EXPECT_EQ(composer::SavedPageToBody("a &amp; b {~i~}x{~/i~} &AMP;"), "a &amp; b <i>x</i> &AMP;");
    std::vector<std::string> images;
    for (int i = 1; i <= 10; ++i) images.push_back("/img/" + std::to_string(i) + ".png");
    EXPECT_EQ(composer::SavedPageToBody("<img src=\"file:///img/1.png\"><img src=\"file:///img/10.png\">"
                                        "<a href=\"file:///img/1.png#x\">", images),
              "<img src=\"cid:IMAGE1\"><img src=\"cid:IMAGE10\"><a href=\"file:///img/1.png#x\">");
}

// The body handed back from the preview: the body given where the page's
// lines were not edited, the engine's lines where they were (a line between
// two edited ones keeps its own spelling), no wrapper the body did not
// have, the body's own line breaks. A body that is text, edited, is the
// page it was shown as.
TEST(ViewerSave, PreviewBodyBackChangesOnlyTheEditedLines) {
    const std::vector<std::string> images{"/img/1.png"};
    const auto page = [](const std::string& body, const char* tag = "<body>", const std::string& title = "") {
        return composer::TPreviewPage{
            body, "<html><head><title>" + title + "</title></head>" + std::string(tag) + body + "</body></html>"};
    };
    const auto wrapped = [](const std::string& body) { return "<HTML><BODY>" + body + "</BODY></HTML>"; };
    struct Case {
        std::string given;
        const char *shown, *edited;
        std::string want;
        const char* editedBodyTag = "<body>";
        const char* title = "";
    } cases[] = {
        // Nothing edited: the body given, exactly, whatever the engine wrote.
        {"<P>a &copy;</P>\r\n<IMG SRC=\"cid:IMAGE1\">\r\n", "<p>a Â©</p>\n<img src=\"file:///img/1.png\">\n",
         "<p>a Â©</p>\n<img src=\"file:///img/1.png\">\n", "<P>a &copy;</P>\r\n<IMG SRC=\"cid:IMAGE1\">\r\n"},
        // One line edited: only it comes from the page, its picture by cid.
        {wrapped("<P>a &copy;</P>\r\n<p>b <IMG SRC=\"cid:IMAGE1\"></p>\r\n<UL><LI>c</UL>"),
         "<p>a Â©</p>\n<p>b <img src=\"file:///img/1.png\"></p>\n<ul><li>c</li></ul>",
         "<p>a Â©</p>\n<p><b>b</b> <img src=\"file:///img/1.png\"></p>\n<ul><li>c</li></ul>",
         wrapped("<P>a &copy;</P>\r\n<p><b>b</b> <img src=\"cid:IMAGE1\"></p>\r\n<UL><LI>c</UL>")},
        // Two lines edited: the unedited one between them keeps its own
        // spelling (no tbody the engine added).
        {wrapped("<P>one</P>\r\n<TABLE><TR><TD>t</TD></TR></TABLE>\r\n<P>two</P>"),
         "<p>one</p>\n<table><tbody><tr><td>t</td></tr></tbody></table>\n<p>two</p>",
         "<p><b>one</b></p>\n<table><tbody><tr><td>t</td></tr></tbody></table>\n<p><b>two</b></p>",
         wrapped("<p><b>one</b></p>\r\n<TABLE><TR><TD>t</TD></TR></TABLE>\r\n<p><b>two</b></p>")},
        // Lines added and deleted, at the ends and between kept ones.
        {wrapped("<p>a</p>\n<p>b</p>\n"), "<p>a</p>\n<p>b</p>\n", "<p>a</p>\n<p>b</p>\n<p>new</p>",
         wrapped("<p>a</p>\n<p>b</p>\n<p>new</p>")},
        {wrapped("<P>a</P>\r\n<P>b</P>"), "<p>a</p>\n<p>b</p>", "<p>b</p>", wrapped("<P>b</P>")},
        {wrapped("<P>a</P>\r\n<P>b</P>\r\n<P>c</P>"), "<p>a</p>\n<p>b</p>\n<p>c</p>", "<p>a</p>\n<p>c</p>",
         wrapped("<P>a</P>\r\n<P>c</P>")},
        {wrapped("<P>a</P>\r\n<P>b</P>\r\n<P>c</P>"), "<p>a</p>\n<p>b</p>\n<p>c</p>",
         "<p>a</p>\n<p>x</p>\n<p>b</p>\n<p>c</p>\n<p>y</p>", wrapped("<P>a</P>\r\n<p>x</p>\r\n<P>b</P>\r\n<P>c</P>\r\n<p>y</p>")},
        // The body's own html and body elements stay, its head too.
        {"<HTML><HEAD><TITLE>T</TITLE></HEAD>\r\n<BODY bgcolor=red>\r\n<P>a</P>\r\n<P>b</P>\r\n</BODY></HTML>",
         "\n<p>a</p>\n<p>b</p>\n", "\n<p>a</p>\n<p><i>b</i></p>\n",
         "<HTML><HEAD><TITLE>T</TITLE></HEAD>\r\n<BODY bgcolor=red>\r\n<P>a</P>\r\n<p><i>b</i></p>\r\n</BODY></HTML>"},
        // Lines the page did not keep one for one: the whole page.
        {"<html><pre>\nx</pre>\n", "<pre>x</pre>\n", "<pre>y</pre>\n",
         "<html><head><title></title></head><body><pre>y</pre>\n</body></html>"},
        // An edit of the body element itself keeps the page's wrapper, which holds it.
        {wrapped("<p>a</p>\r\n<p>b</p>"), "<p>a</p>\n<p>b</p>", "<p>a</p>\n<p><i>b</i></p>",
         "<html><head><title></title></head><body dir=\"rtl\"><p>a</p>\r\n<p><i>b</i></p></body></html>",
         "<body dir=\"rtl\">"},
        // A body that is text was shown as its page: edited, it is that page.
        {"a <b>\r\nc", "a &lt;b&gt;<br>\nc", "a &lt;b&gt;<br>\nc!",
         "<html><head><title></title></head><body>a &lt;b&gt;<br>\r\nc!</body></html>"},
        // The title holding the body's text is no edit outside the body.
        {"<html><head><title>a\r\nb</title></head><body>a\r\nb</body></html>", "a\nb", "a\nb!",
         "<html><head><title>a\r\nb</title></head><body>a\r\nb!</body></html>", "<body>", "a\nb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(composer::PreviewBodyBack(c.given, page(c.shown, "<body>", c.title),
                                            page(c.edited, c.editedBodyTag, c.title), images),
                  c.want)
            << c.given;
}

// Each inserted image gets its own address in the preview, also when two
// show the same file, and each comes back as its own cid.
TEST(ViewerPreview, EachImageReferenceGetsItsOwnFile) {
    std::vector<std::string> images;
    for (int i = 1; i <= 10; ++i) images.push_back("/img/" + std::to_string(i) + ".png");
    images.push_back("/img/1.png");
    EXPECT_EQ(composer::PreviewPageText("<html><img src=\"cid:IMAGE1\"><IMG SRC=\"cid:image10\"><img src=\"cid:IMAGE11\">"
                                        "<img src=\"cid:IMAGE12\">",
                                        images),
              "<html><img SRC=\"file:///img/1.png#IMAGE1\"><IMG SRC=\"file:///img/10.png#IMAGE10\">"
              "<img SRC=\"file:///img/1.png#IMAGE11\"><img src=\"cid:IMAGE12\">");
    EXPECT_EQ(composer::SavedPageToBody("<img src=\"file:///img/1.png#IMAGE11\"><img src=\"file:///img/1.png#IMAGE1\">",
                                        images),
              "<img src=\"cid:IMAGE11\"><img src=\"cid:IMAGE1\">");
    // A body that is text is shown as its page: its markup as text, the
    // program's picture tags as pictures.
    EXPECT_EQ(composer::PreviewPageText("if x<y <IMG ALT=\"\" SRC=\"cid:IMAGE2\">\r\n<img src=\"cid:IMAGE1\">", images),
              "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"><TITLE></TITLE></HEAD>"
              "<BODY>\r\nif x&lt;y <IMG ALT=\"\" SRC=\"file:///img/2.png#IMAGE2\"><BR>\r\n"
              "&lt;img src=&quot;cid:IMAGE1&quot;&gt;\r\n</BODY></HTML>");
}

}  // namespace


// Every command the list offers does its work on this engine (none says it
// is not supported); those that ask the user are answered here; where a
// command leaves a mark in the page, the mark is checked.
TEST_F(Viewer, EveryOfferedCommandWorks) {
    // Print preview opens the PDF on the desktop: here an opener that does nothing.
    const std::string bin = folder + "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    const std::string path = page("commands.htm", "<p id=p>Alpha beta gamma</p>");
    std::ofstream(folder + "pic.png") << "not really a picture";
    const std::string url = "file://" + path;
    brwsvwr->Panel2->Hide();
    brwsvwr->Panel3->Show();
    brwsvwr->fnm->Tag = -1;
    brwsvwr->Show();
    const std::string savedAs = folder + "saved-as.htm";
    struct Case {
        const char* name;
        const char* parm;
        const char* html;   // the paragraph's markup before (null: the standard one)
        const char* check;  // a script that answers "true" when the command did its work
    };
    const Case cases[] = {
        {"BLOCKFMT", "h1", nullptr, "!!document.querySelector('h1')"},
        {"BOOKMARK", "mark1", nullptr, "!!document.querySelector('a[name=mark1]')"},
        {"DELETEWORD", "", nullptr, "document.body.textContent.indexOf('beta')<0"},
        {"FONT", "", nullptr, "!!document.querySelector('span[style*=Courier]')"},
        {"FONTNAME", "Arial", nullptr, "document.body.innerHTML.indexOf('Arial')>=0"},
        {"HYPERLINK", "http://example.org/", nullptr, "!!document.querySelector('a[href]')"},
        {"JUSTIFYNONE", "", "<p id=p style=\"text-align:right\">Alpha beta gamma</p>",
         "document.getElementById('p').style.textAlign===''"},
        {"LINEBREAKLEFT", "", nullptr, "!!document.querySelector('br[clear=left]')"},
        {"LINEBREAKNORMAL", "", nullptr, "!!document.querySelector('br')"},
        {"NONBREAK", "", nullptr, "document.body.innerHTML.indexOf('&nbsp;')>=0"},
        {"REPLACE", "", nullptr, "document.body.textContent.indexOf('Alpha BETA gamma')>=0"},
        {"BACKCOLOR", "#00ff00", nullptr, nullptr},
        {"FORECOLOR", "#ff0000", nullptr, nullptr},
        {"FONTSIZE", "5", nullptr, nullptr},
        {"ZOOMPERCENT", "150", nullptr, nullptr},
        {"SAVEPICTURE", "", nullptr, nullptr},
        {"SAVEBACKGROUND", "", nullptr, nullptr},
        {"UNBOOKMARK", "", "<p id=p>Alpha <a name=x>beta</a> gamma</p>",
         "!document.querySelector('a')&&document.body.textContent.indexOf('Alpha beta gamma')>=0"},
    };
    auto find = [&](const std::string& name) -> const Case* {
        for (const Case& c : cases)
            if (name == c.name) return &c;
        return nullptr;
    };
    for (int i = 0; i < composer::kViewerCommandCount; ++i) {
        const composer::TViewerCommand& command = composer::kViewerCommands[i];
        const int row = brwsvwr->cmdlis->Items->IndexOf(command.name);
        if (!composer::ViewerCommandOffered(command)) {
            EXPECT_LT(row, 0) << command.name << " is listed";
            continue;
        }
        ASSERT_GE(row, 0) << command.name << " is not listed";
        SCOPED_TRACE(command.name);
        if (brwsvwr->Web().LocationUrl() != url) {
            brwsvwr->curbrw->Navigate(url);
            ASSERT_TRUE(win::PumpUntil([&] { return brwsvwr->Web().LocationUrl() == url && !brwsvwr->Web().Busy(); },
                                       30000));
        }
        const Case* c = find(command.name);
        const std::string html = c && c->html ? c->html : "<p id=p>Alpha beta gamma</p>";
        ASSERT_EQ(html.find('\''), std::string::npos);
        brwsvwr->Web().RunScript("document.designMode='on';document.body.innerHTML='" + html + "';" +
                                 "var a=document.querySelector('#p a'),t=document.getElementById('p').firstChild,"
                                 "r=document.createRange();if(a){r.selectNodeContents(a);}else{r.setStart(t,6);"
                                 "r.setEnd(t,10);}getSelection().removeAllRanges();getSelection().addRange(r);");
        const std::string name = command.name;
        if (name == "FONT")
            dialogs->QueueDialog([](ui::TCommonDialog& d) {
                auto& f = dynamic_cast<ui::TFontDialog&>(d);
                f.Font->Name = "Courier";
                f.Font->Size = 14;
                return true;
            });
        if (name == "SAVEAS")
            dialogs->QueueDialog([&](ui::TCommonDialog& d) {
                dynamic_cast<ui::TSaveDialog&>(d).FileName = savedAs;
                return true;
            });
        // A command that puts another page here asks first about the one
        // changed by the commands before: it is let go.
        for (const char* moving : {"GOBACKWARD", "GOFORWARD", "REFRESH", "NEW", "OPEN"})
            if (name == moving && brwsvwr->PageChanged()) dialogs->QueueResult(ui::mrNo);
        if (name == "OPEN" || name == "PRINT" || name == "EXECPRINT" || name == "PAGESETUP")
            dialogs->QueueDialogResult(false);
        if (name == "PROPERTIES" || name == "HELP_ABOUT") dialogs->QueueResult(ui::mrOk);
        if (name == "REPLACE") dialogs->QueueInput("beta"), dialogs->QueueInput("BETA");
        if (name == "SAVEBACKGROUND") {
            brwsvwr->Web().RunScript("document.body.style.backgroundImage='url(pic.png)'");
            dialogs->QueueDialog([&](ui::TCommonDialog& d) {
                dynamic_cast<ui::TSaveDialog&>(d).FileName = folder + "saved-background.png";
                return true;
            });
        }
        if (name == "SAVEPICTURE") {
            // The page's picture, selected as a click selects it.
            brwsvwr->Web().RunScript("var i=document.createElement('img');i.src='pic.png';"
                                     "document.getElementById('p').appendChild(i);var r=document.createRange();"
                                     "r.selectNode(i);getSelection().removeAllRanges();getSelection().addRange(r);");
            dialogs->QueueDialog([&](ui::TCommonDialog& d) {
                auto& save = dynamic_cast<ui::TSaveDialog&>(d);
                EXPECT_EQ(save.FileName, "pic.png");
                save.FileName = folder + "saved-picture.png";
                return true;
            });
        }
        if (name == "FIND") dialogs->QueueInput("gamma");
        brwsvwr->EditMode = true;  // as the page now is
        brwsvwr->parm->Text = c && c->parm ? c->parm : "";
        brwsvwr->cmdlis->ItemIndex = row;
        brwsvwr->pfmClick();
        const std::string status = brwsvwr->StatusBar1->Panels[0]->Text;
        EXPECT_EQ(status.rfind("Not supported", 0), std::string::npos) << status;
        if (c && c->check) {
            EXPECT_EQ(status.rfind("Not done", 0), std::string::npos) << status;
            EXPECT_EQ(brwsvwr->Web().RunScript(c->check), "true")
                << status << "\n" << brwsvwr->Web().RunScript("document.body.innerHTML");
        }
        // Going back, forward or to a new page starts a load a moment later
        // (a load may also start and end between two looks: the bound is
        // then waited out); the engine selects what it found a moment after
        // it answers.
        for (const char* moving : {"GOBACKWARD", "GOFORWARD", "REFRESH", "NEW"})
            if (name == moving)
                win::PumpUntil([&] { return brwsvwr->Web().Busy() || brwsvwr->Web().LocationUrl() != url; }, 5000);
        if (name == "FIND")
            win::PumpUntil([] { return brwsvwr->Web().SelectedText().find("gamma") != std::string::npos; }, 5000);
        if (name == "STOP") win::PumpFor(300);  // nothing may start
        win::PumpUntil([] { return !brwsvwr->Web().Busy(); }, 30000);
    }
    brwsvwr->parm->Text = "100";
    EXPECT_EQ(brwsvwr->ExecCommand(browser::kCmdZoomPercent), browser::kCmdOk);
    EXPECT_NE(helpers::loadtext(savedAs).find("Alpha"), std::string::npos);
    EXPECT_EQ(helpers::loadtext(folder + "saved-picture.png"), "not really a picture");
    EXPECT_EQ(helpers::loadtext(folder + "saved-background.png"), "not really a picture");
    EXPECT_TRUE(mailbox::kwdsply && mailbox::kwdsply->Visible()) << "no page source shown";
    if (mailbox::kwdsply) {
        EXPECT_NE(std::string(mailbox::kwdsply->Memo1->Text).find("Alpha"), std::string::npos);
        mailbox::kwdsply->Hide();
    }
    EXPECT_GE(brwsvwr->parm->Items->IndexOf("h1"), 0) << "the block formats are not offered";

    // Every entry of the more-options menu has its command.
    std::vector<ui::TMenuItem*> entries;
    for (int i = 0; i < brwsvwr->PopupMenu1->Items->Count(); ++i) {
        ui::TMenuItem* item = brwsvwr->PopupMenu1->Items->Items(i);
        if (item->Count() == 0) entries.push_back(item);
        for (int j = 0; j < item->Count(); ++j) entries.push_back(item->Items(j));
    }
    for (ui::TMenuItem* item : entries) {
        SCOPED_TRACE(std::string(item->Caption));
        EXPECT_TRUE(bool(item->OnClick)) << "an entry that does nothing";
        if (std::string(item->Caption) == "Page Setup") dialogs->QueueDialogResult(false);
        if (std::string(item->Caption) == "About the Browser Engine") dialogs->QueueResult(ui::mrOk);
        if (brwsvwr->Web().LocationUrl() != url) {
            brwsvwr->curbrw->Navigate(url);
            ASSERT_TRUE(win::PumpUntil([&] { return !brwsvwr->Web().Busy(); }, 30000));
        }
        brwsvwr->Web().RunScript("document.designMode='on'");
        item->Click();
        const std::string status = brwsvwr->StatusBar1->Panels[0]->Text;
        EXPECT_EQ(status.rfind("Not supported", 0), std::string::npos) << status;
    }
    setenv("PATH", oldPath.c_str(), 1);
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// The command bar's background colour and print buttons and the insert
// menu's sender address: each leaves its mark in the page, or opens what it
// is for (the print dialog; on a right click the print preview's file).
TEST_F(Viewer, OwnButtonsAndTheSenderAddressWork) {
    const std::string bin = folder + "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    const std::string url = "file://" + page("own-buttons.htm", "<p id=p>Alpha beta gamma</p>");
    brwsvwr->Panel2->Hide();
    brwsvwr->Panel3->Show();
    brwsvwr->fnm->Tag = -1;
    brwsvwr->Show();
    ui::TMenuItem* sender = nullptr;
    for (int i = 0; i < brwsvwr->PopupMenu1->Items->Count(); ++i) {
        ui::TMenuItem* group = brwsvwr->PopupMenu1->Items->Items(i);
        for (int j = 0; j < group->Count(); ++j)
            if (std::string(group->Caption) == "Insert" && std::string(group->Items(j)->Caption) == "Sender Email Address")
                sender = group->Items(j);
    }
    ASSERT_NE(sender, nullptr) << "no Sender Email Address under Insert";
    composer::mlsend->emfrom->Text = "writer@example.test";
    ui::Clipboard()->AsText = "what the user had";
    std::filesystem::remove(folder + "kwemailprvw.pdf");
    bool printAsked = false;
    const struct {
        const char* name;
        std::function<void()> act;
        const char* check;  // a script that answers "true" once the mark is in the page
    } cases[] = {
        {"background colour",
         [&] {
             dialogs->QueueDialog([](ui::TCommonDialog& d) {
                 dynamic_cast<ui::TColorDialog&>(d).Color = 0x563412;  // #123456
                 return true;
             });
             brwsvwr->BGColBtn->Click();
         },
         "!!document.querySelector('#p [style*=\"background-color: rgb(18, 52, 86)\"]')"},
        {"sender address", [&] { sender->Click(); },
         "document.getElementById('p').textContent==='Alpha writer@example.test gamma'"},
        {"print",
         [&] {
             dialogs->QueueDialog([&](ui::TCommonDialog& d) {
                 printAsked = dynamic_cast<ui::TPrintDialog*>(&d) != nullptr;
                 return false;
             });
             brwsvwr->PrintBtn->Click();
         },
         nullptr},
        {"print preview",
         [&] {
             bool handled = false;
             brwsvwr->PrintBtn->OnContextPopup(brwsvwr->PrintBtn, {0, 0}, handled);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (brwsvwr->Web().LocationUrl() != url) {
            brwsvwr->curbrw->Navigate(url);
            ASSERT_TRUE(win::PumpUntil([&] { return brwsvwr->Web().LocationUrl() == url && !brwsvwr->Web().Busy(); },
                                       30000));
        }
        brwsvwr->Web().RunScript("document.designMode='on';document.body.innerHTML='<p id=p>Alpha beta gamma</p>';"
                                 "var t=document.getElementById('p').firstChild,r=document.createRange();"
                                 "r.setStart(t,6);r.setEnd(t,10);getSelection().removeAllRanges();"
                                 "getSelection().addRange(r);");
        brwsvwr->EditMode = true;
        c.act();
        if (c.check) {
            EXPECT_TRUE(win::PumpUntil([&] { return brwsvwr->Web().RunScript(c.check) == "true"; }, 10000))
                << std::string(brwsvwr->StatusBar1->Panels[0]->Text) << "\n" << brwsvwr->Web().RunScript("document.body.innerHTML");
        }
    }
    EXPECT_TRUE(printAsked) << "Print did not ask for the printer";
    EXPECT_EQ(helpers::loadtext(folder + "kwemailprvw.pdf").rfind("%PDF", 0), 0u) << "no print preview written";
    EXPECT_EQ(brwsvwr->parm->Items->IndexOf("#123456"), 0) << "the colour chosen is not the parameter";
    setenv("PATH", oldPath.c_str(), 1);
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// Printing goes through the printer the print dialog chose (here a PDF
// file) with the sheet the page set-up gave it.
// A page that came with a mail (an HTML attachment) or an SVG picture goes
// to the desktop's browser only as the copy without scripts; a document goes as itself, and
// anything else shows its folder.
TEST_F(Viewer, AnAttachedPageOpensOutsideOnlyAsTheCopyWithoutScripts) {
    std::vector<std::vector<std::string>> started;
    const win::TSpawner saved = win::SetSpawner([&](const std::vector<std::string>& argv, int& error) -> int64_t {
        started.push_back(argv);
        error = 0;
        return 999999;
    });
    const std::string attached =
        page("attached.html", "<p onclick='steal()'>Hello</p><script>steal()</script><img src='http://h/x.png'>");
    std::ofstream(folder + "doc.pdf", std::ios::binary) << "%PDF";
    std::ofstream(folder + "tool.jnlp", std::ios::binary) << "<jnlp/>";
    EXPECT_TRUE(composer::Tbrwsvwr::OpenOutside("file://" + attached));
    ASSERT_EQ(started.size(), 1u);
    const std::string copy = started[0].back();
    EXPECT_EQ(copy, folder + "attached.html_view.htm");
    std::ifstream in(copy, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Hello"), std::string::npos) << text;
    for (const char* bad : {"<script", "steal", "http://h/"}) EXPECT_EQ(text.find(bad), std::string::npos) << bad << text;
    EXPECT_TRUE(composer::Tbrwsvwr::OpenOutside("file://" + folder + "doc.pdf"));
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].back(), folder + "doc.pdf");
    dialogs->QueueResult(ui::mrOk);  // told that its folder is shown instead
    EXPECT_TRUE(composer::Tbrwsvwr::OpenOutside("file://" + folder + "tool.jnlp"));
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[2].back(), folder);
    // An SVG picture: its copy without scripts or links out; the picture
    // as received stays beside it.
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"steal()\"><script>steal()</script>"
                            "<image href=\"http://h/x.png\"/><circle r=\"4\"/></svg>";
    std::ofstream(folder + "drawing.svg", std::ios::binary) << svg;
    EXPECT_TRUE(composer::Tbrwsvwr::OpenOutside("file://" + folder + "drawing.svg"));
    ASSERT_EQ(started.size(), 4u);
    EXPECT_EQ(started[3].back(), folder + "drawing_view.svg");
    std::ifstream pic(started[3].back(), std::ios::binary);
    const std::string shown((std::istreambuf_iterator<char>(pic)), std::istreambuf_iterator<char>());
    EXPECT_NE(shown.find("<circle r=\"4\"/>"), std::string::npos) << shown;
    for (const char* bad : {"<script", "steal", "http://h/"}) EXPECT_EQ(shown.find(bad), std::string::npos) << bad << shown;
    std::ifstream kept(folder + "drawing.svg", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), svg);
    // One that is no well-formed picture is told, and nothing is opened.
    std::ofstream(folder + "broken.svg", std::ios::binary) << "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>";
    dialogs->QueueResult(ui::mrOk);
    EXPECT_FALSE(composer::Tbrwsvwr::OpenOutside("file://" + folder + "broken.svg"));
    EXPECT_EQ(started.size(), 4u);
    // Every name a browser reads as a page goes the same way as ".html".
    const std::string xht = page("notes.xht", "<p>Notes</p><script>steal()</script>");
    EXPECT_TRUE(composer::Tbrwsvwr::OpenOutside("file://" + xht));
    ASSERT_EQ(started.size(), 5u);
    EXPECT_EQ(started[4].back(), folder + "notes.xht_view.htm");
    win::SetSpawner(saved);
}

// A desktop whose opener finds nothing to open a page or a PDF with (as
// xdg-open does with no browser or PDF reader): a message opened with the
// viewer closed, and the print preview, each say what could not be opened
// and how to read it here; an opener that works says nothing.
TEST_F(Viewer, AnOpenerThatFailsIsTold) {
    const std::string bin = folder + "failing-opener";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\n"
                                        "exit 3\n";
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    rtl::TScopeExit restore([&] {
        setenv("PATH", oldPath.c_str(), 1);
        std::filesystem::remove_all(bin);
    });
    const auto told = [&](const std::function<void()>& act) {
        const size_t before = dialogs->prompts.size();
        dialogs->QueueResult(ui::mrOk);
        act();
        EXPECT_TRUE(win::PumpUntil([&] { return dialogs->prompts.size() > before; }, 30000)) << "nothing was told";
        return dialogs->prompts.size() > before ? dialogs->prompts.back().text : std::string();
    };

    // Enter on a message while the viewer is closed: the desktop's browser.
    brwsvwr->Hide();
    listPages({page("told.htm", "a message for the browser")});
    const std::string message = told([] {
        uint16_t key = ui::VK_RETURN;
        Form1->ListView1KeyDown(Form1->ListView1, key, 0);
    });
    EXPECT_EQ(message.rfind("Message 1 (\"Subject 1\") could not be shown in a browser: no program on this computer "
                            "is set up to open it",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("Press Viewer to read it"), std::string::npos) << message;

    // The print preview of a page in the viewer.
    const std::string shown = page("preview-told.htm", "<p>Quarterly figures</p>");
    brwsvwr->Show();
    brwsvwr->curbrw->Navigate(shown);
    ASSERT_TRUE(win::PumpUntil([&] { return brwsvwr->Web().HasDocument() && !brwsvwr->Web().Busy(); }, 30000));
    ASSERT_TRUE(win::PumpUntil([&] { return bodyText() == "Quarterly figures"; }, 30000));
    brwsvwr->Panel3->Visible = false;  // the reading face: its click previews
    const std::string preview = told([] { brwsvwr->prtClick(); });
    EXPECT_EQ(preview.rfind("The print preview could not be shown: no program on this computer is set up to open it", 0),
              0u)
        << preview;
    // What the click did and what the other click does, once.
    EXPECT_NE(preview.find("The preview was made as a PDF and kept as " + folder + "kwemailprvw.pdf."),
              std::string::npos)
        << preview;
    EXPECT_NE(preview.find("A right click on Print prints the page on a printer."), std::string::npos) << preview;
    EXPECT_EQ(preview.find("Print prints it"), std::string::npos) << preview;

    // An opener that opens: nothing is told once the watch over it has
    // seen it end (it is reaped: its process entry goes).
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho $$ > \"$0.pid\"\nexit 0\n";
    const size_t before = dialogs->prompts.size();
    brwsvwr->prtClick();
    std::string pid;
    ASSERT_TRUE(win::PumpUntil(
        [&] {
            std::ifstream in(bin + "/xdg-open.pid");
            return static_cast<bool>(in >> pid);
        },
        30000));
    EXPECT_TRUE(win::PumpUntil([&] { return !std::filesystem::exists("/proc/" + pid); }, 30000)) << "never reaped";
    EXPECT_EQ(dialogs->prompts.size(), before);
    brwsvwr->Hide();
}

// Marking and recalling from the list (Del, Ctrl+Del, the Mark and Recall
// buttons) show the row's state at once in the viewer's caption and in the
// summary's title line, with the viewer open and closed; a preview's
// caption is its own and stays.
TEST_F(Viewer, MarksFromTheListShowAtOnceInTheTitles) {
    const std::vector<std::string> pages = {page("mark1.htm", "first"), page("mark2.htm", "second")};
    listPages(pages);
    Form1->SelectRow(1);
    ASSERT_FALSE(Form1->Run.Summary);
    Form1->BitBtn11Click(nullptr);  // the summary on
    rtl::TScopeExit summaryOff([] {
        if (Form1->Run.Summary) Form1->BitBtn11Click(nullptr);
        brwsvwr->Hide();
    });
    ASSERT_TRUE(mailbox::kwdsply->Visible());
    const auto key = [](uint16_t k, ui::TShiftState shift) {
        return [k, shift] {
            uint16_t pressed = k;
            Form1->ListView1KeyDown(Form1->ListView1, pressed, shift);
        };
    };
    const struct {
        const char* what;
        std::function<void()> act;
        bool marked;
    } steps[] = {
        {"Del", key(ui::VK_DELETE, 0), true},
        {"Ctrl+Del", key(ui::VK_DELETE, ui::ssCtrl), false},
        {"Mark", [] { Form1->BitBtn2->Click(); }, true},
        {"Recall", [] { Form1->BitBtn3->Click(); }, false},
    };
    for (const bool viewerOpen : {true, false}) {
        SCOPED_TRACE(viewerOpen ? "viewer open" : "viewer closed");
        if (viewerOpen) {
            Form1->BitBtn12Click(nullptr);
            ASSERT_TRUE(shows(pages[1]));
        } else {
            brwsvwr->Hide();
        }
        for (const auto& step : steps) {
            step.act();
            const std::string mark = step.marked ? "*Deleted* " : "";
            EXPECT_EQ(Form1->Rows().Row(1).DeleteMark, step.marked) << step.what;
            EXPECT_EQ(std::string(mailbox::kwdsply->titls->Caption), mark + "Subject: Subject 2") << step.what;
            if (viewerOpen)
                EXPECT_EQ(std::string(brwsvwr->Caption), "Pelliwox Message 2 of 2 - " + mark + "Subject 2") << step.what;
        }
    }
    // The viewer shows a preview: a mark from the list leaves its caption.
    ASSERT_TRUE(brwsvwr->ShowPreview("<html><body><p>Draft</p></body></html>", {}, "Draft"));
    ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000));
    key(ui::VK_DELETE, 0)();
    EXPECT_TRUE(Form1->Rows().Row(1).DeleteMark);
    EXPECT_EQ(std::string(brwsvwr->Caption), "Pelliwox Message Viewer - Preview of Draft");
    EXPECT_EQ(std::string(mailbox::kwdsply->titls->Caption), "*Deleted* Subject: Subject 2");
    brwsvwr->ExecCommand(2126);
}

// With no printer on the computer (the suite's CUPS_SERVER names none),
// Print says so instead of naming an empty file; the text window too. The
// viewer names the click that previews instead: the reading face's click,
// the editing face's right click.
TEST_F(Viewer, PrintWithoutAPrinterSaysThereIsNone) {
    ui::Printer()->SetOutputFileName("");
    const std::string shown = page("noprinter.htm", "<p>Quarterly figures</p>");
    brwsvwr->Show();
    brwsvwr->curbrw->Navigate(shown);
    ASSERT_TRUE(win::PumpUntil([&] { return brwsvwr->Web().HasDocument() && !brwsvwr->Web().Busy(); }, 30000));
    for (const auto& print : std::vector<std::function<void()>>{
             [] { brwsvwr->PrintPage(); },
             [] { mailbox::kwdsply->PrintText(); },
         }) {
        const size_t before = dialogs->prompts.size();
        dialogs->QueueDialogResult(true);
        dialogs->QueueResult(ui::mrOk);
        print();
        ASSERT_EQ(dialogs->prompts.size(), before + 1);
        const std::string text = dialogs->prompts.back().text;
        EXPECT_EQ(text.rfind("There is no printer set up on this computer, so nothing was printed.", 0), 0u) << text;
    }
    for (const auto& [editing, other] :
         {std::pair{false, "\r\nA click on Print makes a PDF preview of the page instead."},
          std::pair{true, "\r\nA right click on Print makes a PDF preview of the page instead."}}) {
        brwsvwr->Panel3->Visible = editing;
        dialogs->QueueDialogResult(true);
        dialogs->QueueResult(ui::mrOk);
        brwsvwr->PrintPage();
        const std::string text = dialogs->prompts.back().text;
        EXPECT_EQ(text, std::string("There is no printer set up on this computer, so nothing was printed.") + other)
            << (editing ? "editing" : "reading");
    }
    brwsvwr->Panel3->Visible = false;
    brwsvwr->Hide();
}

TEST_F(Viewer, PrintsOnThePrinterWithThePageSetUp) {
    const std::string path = page("print.htm", "<p>Quarterly figures enclosed</p>");
    brwsvwr->Show();
    brwsvwr->curbrw->Navigate(path);
    ASSERT_TRUE(win::PumpUntil([&] { return brwsvwr->Web().HasDocument() && !brwsvwr->Web().Busy(); }, 30000));
    ASSERT_TRUE(win::PumpUntil([&] { return bodyText() == "Quarterly figures enclosed"; }, 30000));

    const std::string pdf = folder + "printed.pdf";
    ui::Printer()->SetOutputFileName(pdf);
    dialogs->QueueDialog([](ui::TCommonDialog& d) {
        auto& setup = dynamic_cast<browser::TPageSetupDialog&>(d);
        setup.Landscape = true;
        setup.MarginLeft = 50;
        return true;
    });
    brwsvwr->ExecCommand(2004);  // page set-up, from the command list
    dialogs->QueueDialogResult(true);
    brwsvwr->ExecCommand(27);  // print
    ui::Printer()->SetOutputFileName("");
    ASSERT_EQ(dialogs->dialogs, (std::vector<std::string>{"TPageSetupDialog", "TPrintDialog"}));
    ASSERT_TRUE(std::filesystem::exists(pdf)) << "nothing was printed";

    EXPECT_NE(testsupport::Shell("pdftotext " + pdf + " -").output.find("Quarterly figures enclosed"), std::string::npos);
    // Landscape: the sheet is wider than high.
    const std::string info = testsupport::Shell("pdfinfo " + pdf).output;
    double w = 0, h = 0;
    const size_t at = info.find("Page size:");
    ASSERT_NE(at, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h), 2) << info;
    EXPECT_GT(w, h) << info;
    // The text starts after the 50 mm left margin (about 142 points).
    const std::string boxes = testsupport::Shell("pdftotext -bbox " + pdf + " -").output;
    const size_t word = boxes.find("xMin=\"");
    ASSERT_NE(word, std::string::npos) << boxes;
    EXPECT_GT(std::atof(boxes.c_str() + word + 6), 140.0) << boxes;

    brwsvwr->Hide();
}

// However narrow the window, every control of both bars stays inside it.
TEST_F(Viewer, BarsWrapToTheWindowsWidth) {
    brwsvwr->Panel2->Show();
    brwsvwr->Panel3->Show();
    brwsvwr->Show();
    for (int width : {350, 660, 1024}) {
        brwsvwr->Width = width;
        ASSERT_TRUE(win::PumpUntil([&] { return brwsvwr->Panel2->Width() == brwsvwr->ClientWidth(); }, 5000));
        win::ProcessMessages();
        for (ui::TPanel* bar : {brwsvwr->Panel2, brwsvwr->Panel3})
            for (int i = 0; i < bar->ControlCount(); ++i) {
                ui::TControl* c = bar->Controls(i);
                if (!c->Visible()) continue;
                EXPECT_LE(c->Left + c->Width, bar->ClientWidth) << width << " " << c->ClassName();
                EXPECT_LE(c->Top + c->Height, bar->Height) << width << " " << c->ClassName();
            }
    }
    // At the narrowest, the navigation bar takes more than one row.
    brwsvwr->Width = 350;
    ASSERT_TRUE(win::PumpUntil([&] { return brwsvwr->Panel2->Height > 34; }, 5000));
    brwsvwr->Panel3->Hide();
    brwsvwr->Hide();
}

TEST_F(Viewer, PreviewOpensInEditModeAndSavesBackToTheComposer) {
    brwsvwr->Panel2->Show();
    brwsvwr->Panel3->Hide();
    ASSERT_TRUE(brwsvwr->ShowPreview("<html><body><p id=p>Hello &amp; welcome</p><Enter Message Here></body></html>",
                                     {}, "Plans"));
    EXPECT_EQ(std::string(brwsvwr->Caption), "Pelliwox Message Viewer - Preview of Plans");
    EXPECT_FALSE(brwsvwr->Panel2->Visible());
    EXPECT_TRUE(brwsvwr->Panel3->Visible());
    EXPECT_EQ(brwsvwr->fnm->Tag, -1);
    ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000));

    brwsvwr->Web().RunScript(
        "var r=document.createRange(),t=document.getElementById('p').firstChild;r.setStart(t,0);r.setEnd(t,5);"
        "getSelection().removeAllRanges();getSelection().addRange(r);");
    EXPECT_EQ(brwsvwr->ExecCommand(52), browser::kCmdOk);
    brwsvwr->svbtnClick();
    const std::string body = composer::mlsend->bdy->Text;
    EXPECT_NE(body.find("<b>Hello</b> &amp; welcome</p>"), std::string::npos) << body;
    EXPECT_EQ(rtl::LowerCase(body).find("<enter"), std::string::npos) << body;
    EXPECT_EQ(rtl::LowerCase(body).find("</enter"), std::string::npos) << body;
    const std::string saved = helpers::loadtext(folder + "kwemailprvw.htm");
    EXPECT_NE(saved.find("<b>Hello</b> &amp; welcome"), std::string::npos) << saved;
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// Forward (or Back) with no page that way does nothing, from the buttons
// and from the command list alike: nothing is asked about the edits, and
// the preview stays the page that Save to Composer gives back.
TEST_F(Viewer, AHistoryStepWithNoPageThatWayAsksNothing) {
    ASSERT_TRUE(brwsvwr->ShowPreview("<html><body><p id=p>Hello there</p></body></html>", {}, "Plans"));
    ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000));
    brwsvwr->Web().RunScript(
        "var r=document.createRange(),t=document.getElementById('p').firstChild;r.setStart(t,0);r.setEnd(t,5);"
        "getSelection().removeAllRanges();getSelection().addRange(r);");
    EXPECT_EQ(brwsvwr->ExecCommand(52), browser::kCmdOk);
    ASSERT_TRUE(brwsvwr->PageChanged());
    // The viewer's earlier pages lie back; nothing lies forward.
    ASSERT_FALSE(brwsvwr->Web().CanGoForward());
    const size_t asked = dialogs->prompts.size();
    brwsvwr->ExecCommand(2283);
    EXPECT_EQ(dialogs->prompts.size(), asked) << dialogs->prompts.back().text;
    EXPECT_TRUE(brwsvwr->PageChanged());
    EXPECT_TRUE(brwsvwr->svbtnClick());
    const std::string body = composer::mlsend->bdy->Text;
    EXPECT_NE(body.find("<b>Hello</b> there"), std::string::npos) << body;
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// Preview and back changes only what the command touched: references keep
// their one level in text and attributes, an inserted picture is referred
// to by its content id again (the preview showed its file), and a round
// trip without an edit gives back the same text.
// The preview's title names the subject, or says there is none.
TEST_F(Viewer, PreviewTitleNamesTheSubjectOrItsAbsence) {
    const std::pair<const char*, const char*> cases[] = {
        {"Plans", "Pelliwox Message Viewer - Preview of Plans"},
        {"", "Pelliwox Message Viewer - Preview of a message without a subject"},
        {"   ", "Pelliwox Message Viewer - Preview of a message without a subject"},
    };
    for (const auto& [subject, title] : cases) {
        ASSERT_TRUE(brwsvwr->ShowPreview("<html><body><p>Hello</p></body></html>", {}, subject));
        EXPECT_EQ(std::string(brwsvwr->Caption), title) << "[" << subject << "]";
        ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000));
        brwsvwr->ExecCommand(2126);
    }
    brwsvwr->Hide();
}

TEST_F(Viewer, PreviewAndBackKeepsWhatWasNotEdited) {
    const std::string picture = folder + "pic 1.png";
    std::ofstream(picture) << "not really a picture";
    composer::mlsend->ListBox2->Items->Clear();
    composer::mlsend->ListBox2->Items->Add(picture);
    const std::string body =
        "<html><head><title>T</title></head><body><p id=p>Hi AT&amp;T says &amp;copy; and &amp;lt;b&amp;gt; x</p>\r\n"
        "<p><a href=\"http://x.test/?b=1&amp;c=2\">link</a> <IMG ALT=\"\" SRC=\"cid:IMAGE1\"></p>\r\n"
        "<ul><li>one &amp; two</li><li>three</li></ul></body></html>";
    auto roundTrip = [&](const std::string& text, bool edit) {
        brwsvwr->EditMode = false;
        EXPECT_TRUE(brwsvwr->ShowPreview(text, {picture}, "Plans"));
        EXPECT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000));
        if (edit) {
            EXPECT_NE(bodyText().find("AT&T says &copy; and &lt;b&gt; x"), std::string::npos) << "the page shows one level";
            brwsvwr->Web().RunScript(
                "var r=document.createRange(),t=document.getElementById('p').firstChild;r.setStart(t,0);"
                "r.setEnd(t,2);getSelection().removeAllRanges();getSelection().addRange(r);");
            EXPECT_EQ(brwsvwr->ExecCommand(52), browser::kCmdOk);
        }
        EXPECT_TRUE(brwsvwr->svbtnClick());
        return std::string(composer::mlsend->bdy->Text);
    };
    const std::string edited = roundTrip(body, true);
    for (const char* kept : {"<b>Hi</b> AT&amp;T says &amp;copy; and &amp;lt;b&amp;gt; x</p>",
                             "href=\"http://x.test/?b=1&amp;c=2\"", "SRC=\"cid:IMAGE1\"", "<li>one &amp; two</li>"})
        EXPECT_NE(edited.find(kept), std::string::npos) << kept << " in\n" << edited;
    EXPECT_EQ(edited.find("file:"), std::string::npos) << edited;
    EXPECT_EQ(brwsvwr->Web().RunScript("document.querySelector('img').src.indexOf('file:')"), "0")
        << "the preview shows the file";
    EXPECT_EQ(roundTrip(edited, false), edited) << "nothing edited, nothing changed";
    composer::mlsend->ListBox2->Items->Clear();
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// Preview and back with nothing edited gives the composer the body it gave,
// character for character: no html or body element it did not have, its
// line breaks, its references and picture as written.
TEST_F(Viewer, PreviewAndBackUneditedGivesTheBodyBackAsWritten) {
    const std::string picture = folder + "pic2.png";
    std::ofstream(picture) << "not really a picture";
    const char* const bodies[] = {
        "<p>AT&amp;T says &amp;copy; and &amp;lt;b&amp;gt; x</p>\r\n<p><a href=\"http://x.test/?b=1&amp;c=2\">"
        "the figures</a></p>\r\n<ul><li>one &amp; two</li><li>three</li></ul>\r\n",
        "<p>no line break at the end</p>\r\n<p>&copy; &#169; &nbsp;&eacute;</p>",
        "<UL>\r\n  <LI>one\r\n  <LI>two\r\n</UL>\r\n\r\n",
        "<table border=1>\r\n<tr><td>a1<td>b1 &szlig;</tr>\r\n<tr><td>a2</td><td>b2 &frac12;</td></tr>\r\n</table>\r\n",
        "text <IMG ALT=\"\" SRC=\"cid:IMAGE1\"> <br/>and more\r\n",
        "<html><head><title>T</title></head>\r\n<body>\r\n<p id=p>x</p>\r\n</body></html>\r\n",
    };
    for (const char* body : bodies) {
        brwsvwr->EditMode = false;
        ASSERT_TRUE(brwsvwr->ShowPreview(body, {picture}, "Plans"));
        ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000));
        composer::mlsend->bdy->Text = "something else";
        ASSERT_TRUE(brwsvwr->svbtnClick());
        EXPECT_EQ(std::string(composer::mlsend->bdy->Text), body);
    }
    // Saved before the preview has loaded (the engine still shows the page
    // before it): the body as given, not the old page.
    brwsvwr->EditMode = false;
    ASSERT_TRUE(brwsvwr->ShowPreview("<p>early</p>\r\n", {picture}, "Plans"));
    composer::mlsend->bdy->Text = "something else";
    ASSERT_TRUE(brwsvwr->svbtnClick());
    EXPECT_EQ(std::string(composer::mlsend->bdy->Text), "<p>early</p>\r\n");
    ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000));
    // An edit changes its own lines only: a picture inserted twice keeps
    // the cid the line named, and the table between the edited lines keeps
    // its own spelling.
    const std::string body =
        "<html><body>\r\n<P>keep &copy;</P>\r\n<p id=p>bold <IMG SRC=\"cid:IMAGE2\"></p>\r\n"
        "<TABLE><TR><TD>cell</TD></TR></TABLE>\r\n<p id=q>last</p>\r\n<P>keep &amp;</P>\r\n</body></html>";
    brwsvwr->EditMode = false;
    ASSERT_TRUE(brwsvwr->ShowPreview(body, {picture, picture}, "Plans"));
    ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000));
    for (const char* id : {"p", "q"}) {
        brwsvwr->Web().RunScript(std::string("var r=document.createRange(),t=document.getElementById('") + id +
                                 "').firstChild;r.setStart(t,0);r.setEnd(t,4);getSelection().removeAllRanges();"
                                 "getSelection().addRange(r);");
        EXPECT_EQ(brwsvwr->ExecCommand(52), browser::kCmdOk);
    }
    ASSERT_TRUE(brwsvwr->svbtnClick());
    EXPECT_EQ(std::string(composer::mlsend->bdy->Text),
              "<html><body>\r\n<P>keep &copy;</P>\r\n<p id=\"p\"><b>bold</b> <img src=\"cid:IMAGE2\"></p>\r\n"
              "<TABLE><TR><TD>cell</TD></TR></TABLE>\r\n<p id=\"q\"><b>last</b></p>\r\n<P>keep &amp;</P>\r\n"
              "</body></html>");
    // The page's direction lives on its body element: the page comes back
    // whole, wrapper and all, rather than without the edit.
    brwsvwr->EditMode = false;
    ASSERT_TRUE(brwsvwr->ShowPreview("<html><body><p>right to left</p>\r\n</body></html>", {picture}, "Plans"));
    ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000));
    EXPECT_EQ(brwsvwr->ExecCommand(2351), browser::kCmdOk);
    ASSERT_TRUE(brwsvwr->svbtnClick());
    EXPECT_EQ(std::string(composer::mlsend->bdy->Text),
              "<html><head></head><body dir=\"rtl\"><p>right to left</p>\r\n</body></html>");
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// A page written back in the set it was read in: what the set cannot hold as
// a reference where references are read, and the whole page in UTF-8,
// saying so, where one would not be (a comment, a script, a style) or the
// set cannot be written here.
TEST(ViewerSave, PageInTheSetItWasReadIn) {
    const std::string head1252 = "<html><head><meta charset=\"windows-1252\"></head><body>";
    const struct Case {
        const char* what;
        std::string page, charset, bytes, written;
        bool redeclared;
    } cases[] = {
        {"every character in the set", head1252 + "Caf\u00e9 \u201cq\u201d \u2013 \u20ac5</body></html>",
         "windows-1252", head1252 + "Caf\xE9 \x93q\x94 \x96 \x80" "5</body></html>", "windows-1252", false},
        // Browsers read ISO-8859-1 as windows-1252, where the euro sign has its byte.
        {"the euro sign under ISO-8859-1",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\"><p>\u00fc \u20ac</p>",
         "ISO-8859-1", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\"><p>\xFC \x80</p>",
         "ISO-8859-1", false},
        {"an attribute's value", head1252 + "<p title=\"\u2713 \u00e9\">x</p>", "windows-1252",
         head1252 + "<p title=\"&#10003; \xE9\">x</p>", "windows-1252", false},
        {"Japanese and an emoji", "<meta charset=\"Shift_JIS\"><p>\u65e5\u672c \U0001F600</p>", "Shift_JIS",
         "<meta charset=\"Shift_JIS\"><p>\x93\xFA\x96\x7B &#128512;</p>", "Shift_JIS", false},
        {"after a comment and a script", head1252 + "<!-- a --><script>b</script>\u2713</body></html>",
         "windows-1252", head1252 + "<!-- a --><script>b</script>&#10003;</body></html>", "windows-1252", false},
        {"in a script", head1252 + "<script>s='\u2713'</script>\u00e9</body></html>", "windows-1252",
         "<html><head><meta charset=\"UTF-8\"></head><body><script>s='\u2713'</script>\u00e9</body></html>", "UTF-8",
         true},
        {"in a comment", head1252 + "<!-- \u2713 -->\u00e9</body></html>", "windows-1252",
         "<html><head><meta charset=\"UTF-8\"></head><body><!-- \u2713 -->\u00e9</body></html>", "UTF-8", true},
        {"in a style, undeclared", "<html><head><style>p:after{content:'\u2713'}</style></head><body>\u00e9</body></html>",
         "windows-1252",
         "<html><head><meta charset=\"UTF-8\"><style>p:after{content:'\u2713'}</style></head><body>\u00e9</body></html>",
         "UTF-8", true},
        {"a set with no converter here", "<meta charset=\"x-nonesuch\"><p>\u00e9</p>", "x-nonesuch",
         "<meta charset=\"UTF-8\"><p>\u00e9</p>", "UTF-8", true},
        {"UTF-8 as it was", "<meta charset=\"utf-8\"><p>\u039a\u03b1\u03bb\u03b7 \U0001F600</p>", "UTF-8",
         "<meta charset=\"utf-8\"><p>\u039a\u03b1\u03bb\u03b7 \U0001F600</p>", "UTF-8", false},
        {"read as UTF-8 under another declaration", head1252 + "\u00e9</body></html>", "UTF-8",
         "<html><head><meta charset=\"UTF-8\"></head><body>\u00e9</body></html>", "UTF-8", true},
        // A browser knows these sets only by a byte-order mark the save does
        // not write, and finds no declaration in them: the page goes in UTF-8.
        {"read as UTF-16 by its mark", "<html><head><meta charset=\"utf-16\"></head><body>\u00e9</body></html>",
         "UTF-16LE", "<html><head><meta charset=\"UTF-8\"></head><body>\u00e9</body></html>", "UTF-8", true},
        {"read as UTF-16BE, undeclared", "<p>\u00e9 \u65e5</p>", "UTF-16BE", "<meta charset=\"UTF-8\"><p>\u00e9 \u65e5</p>",
         "UTF-8", true},
        // What only looks like a declaration, in a script or a comment, is
        // neither the page's set nor rewritten.
        {"a set named in a script before the declaration",
         "<script>t=\"text/html;charset=utf-8\"</script><meta charset=\"windows-1252\"><p>\u00e9</p>", "windows-1252",
         "<script>t=\"text/html;charset=utf-8\"</script><meta charset=\"windows-1252\"><p>\xE9</p>", "windows-1252",
         false},
        {"a declaration commented out", "<!-- <meta charset=\"utf-8\"> --><meta charset=\"windows-1252\"><p>\u00e9</p>",
         "windows-1252", "<!-- <meta charset=\"utf-8\"> --><meta charset=\"windows-1252\"><p>\xE9</p>", "windows-1252",
         false},
        {"two declarations, the first read", "<meta charset=\"windows-1252\"><meta charset=\"utf-8\"><p>\u00e9</p>",
         "windows-1252", "<meta charset=\"windows-1252\"><meta charset=\"utf-8\"><p>\xE9</p>", "windows-1252", false},
        // A stray quote in a tag (as the engine writes back <a href="x"">
        // and <a href='x''>) ends nothing: the comment and the script after
        // it are still where references are not read.
        {"after a stray double quote", head1252 + "<a href=\"x\" \"=\"\">l</a><!-- \u2713 --><script>s=\"\u0416\"</script>",
         "windows-1252",
         "<html><head><meta charset=\"UTF-8\"></head><body><a href=\"x\" \"=\"\">l</a><!-- \u2713 --><script>s=\"\u0416\""
         "</script>",
         "UTF-8", true},
        {"after a stray single quote", head1252 + "<a href=\"x\" '=\"\">l</a><!-- \u2713 --><script>s=\"\u0416\"</script>",
         "windows-1252",
         "<html><head><meta charset=\"UTF-8\"></head><body><a href=\"x\" '=\"\">l</a><!-- \u2713 --><script>s=\"\u0416\""
         "</script>",
         "UTF-8", true},
        {"in a textarea and in SVG's style, where references are read",
         head1252 + "<textarea>\u2713</textarea><svg><style>a:after{content:'\u0416'}</style></svg>", "windows-1252",
         head1252 + "<textarea>&#10003;</textarea><svg><style>a:after{content:'&#1046;'}</style></svg>", "windows-1252",
         false},
        // Where scripts do not run (the viewer runs none) a noscript holds
        // markup, and this style's text goes on after "</noscript>".
        {"in a style a noscript holds",
         head1252 + "<noscript><style>p{}</noscript>\u2713</style></noscript>\u00e9</body></html>", "windows-1252",
         "<html><head><meta charset=\"UTF-8\"></head><body><noscript><style>p{}</noscript>\u2713</style></noscript>"
         "\u00e9</body></html>",
         "UTF-8", true},
        // A control windows-1251 reads at 0x98 has no reference: "&#152;"
        // is read as windows-1252's small tilde.
        {"a control no reference names", "<meta charset=\"windows-1251\"><p>\u0416\u0098</p>", "windows-1251",
         "<meta charset=\"UTF-8\"><p>\u0416\u0098</p>", "UTF-8", true},
        // Nothing is composed: compatibility ideographs keep their readings,
        // a letter and its combining mark stay two characters.
        {"compatibility ideographs in EUC-KR", "<meta charset=\"euc-kr\"><p>\uF900\uF91D</p>", "euc-kr",
         "<meta charset=\"euc-kr\"><p>\xCB\xD0\xD1\xED</p>", "euc-kr", false},
        {"a compatibility ideograph in GB18030", "<meta charset=\"gb18030\"><p>\uFA0C</p>", "gb18030",
         "<meta charset=\"gb18030\"><p>\xFE\x40</p>", "gb18030", false},
        {"a combining breve in windows-1251", "<meta charset=\"windows-1251\"><p>\u0438\u0306</p>", "windows-1251",
         "<meta charset=\"windows-1251\"><p>\xE8&#774;</p>", "windows-1251", false},
        {"a combining acute in windows-1252", head1252 + "e\u0301</body></html>", "windows-1252",
         head1252 + "e&#769;</body></html>", "windows-1252", false},
        // A set a browser would not find in the page's first bytes is declared.
        {"a set from the XML declaration",
         "<!--?xml version=\"1.0\" encoding=\"windows-1251\"?--><html><head></head><body><p>\u041f\u0440\u0438\u0432"
         "\u0435\u0442</p></body></html>",
         "windows-1251",
         "<!--?xml version=\"1.0\" encoding=\"windows-1251\"?--><html><head><meta charset=\"windows-1251\"></head><body>"
         "<p>\xCF\xF0\xE8\xE2\xE5\xF2</p></body></html>",
         "windows-1251", true},
        {"UTF-8, undeclared", "<html><head></head><body><p>\u00e9</p></body></html>", "UTF-8",
         "<html><head><meta charset=\"UTF-8\"></head><body><p>\u00e9</p></body></html>", "UTF-8", true},
        {"a declaration beyond a browser's first 1,024 bytes",
         "<!--" + std::string(1100, '-') + "--><html><head><meta charset=\"windows-1251\"></head><body>\u0416</body></html>",
         "windows-1251",
         "<meta charset=\"windows-1251\"><!--" + std::string(1100, '-') +
             "--><html><head><meta charset=\"windows-1251\"></head><body>\xC6</body></html>",
         "windows-1251", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const composer::TPageBytes r = composer::PageInCharset(c.page, c.charset);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.charset, c.written);
        EXPECT_EQ(r.redeclared, c.redeclared);
    }
    // A page whose file began with a byte-order mark keeps it, and needs no
    // declaration then.
    const composer::TPageBytes marked = composer::PageInCharset("<p>\u00e9</p>", "UTF-8", true);
    EXPECT_EQ(marked.bytes, "\xEF\xBB\xBF<p>\u00e9</p>");
    EXPECT_FALSE(marked.redeclared);
}

// Who may save over which file: the mode decides, for the superuser too,
// and another user's file is not replaced through a folder open to all.
TEST(ViewerSave, ReadOnlyPagesAreNotSavedOver) {
    const std::string folder = newTempFolder("pwx-readonly");
    ASSERT_FALSE(folder.empty());
    rtl::TScopeExit clean([&] { std::filesystem::remove_all(folder); });
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const struct Case {
        const char* name;
        mode_t mode;
        bool ownedByNobody;
        bool refusedForRoot, refusedForNobody;
    } cases[] = {
        {"root-readonly.htm", 0444, false, true, true},
        {"root-writable.htm", 0644, false, false, true},
        {"nobody-readonly.htm", 0444, true, true, true},
        {"nobody-writable.htm", 0644, true, false, false},
        {"group-writable-only.htm", 0464, true, true, true},
    };
    for (const Case& c : cases) {
        const std::string path = folder + c.name;
        std::ofstream(path) << "<p>page</p>";
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.ownedByNobody) ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        EXPECT_EQ(!composer::ReadOnlyPageReason(path).empty(), c.refusedForRoot) << c.name;
    }
    EXPECT_EQ(composer::ReadOnlyPageReason(folder + "not-there.htm"), "");
    // The same asked as nobody, in a child that gives up the superuser's rights.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(100);
        int wrong = 0;
        for (const Case& c : cases)
            if (composer::ReadOnlyPageReason(folder + c.name).empty() == c.refusedForNobody) wrong |= 1 << (&c - cases);
        if (!composer::ReadOnlyPageReason(folder + "not-there.htm").empty()) wrong |= 1 << 6;
        _exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits of the cases answered wrongly as nobody (100: could not become nobody)";
}

namespace {
// Shows Path in the editing face in edit mode, as OPEN leaves it once loaded.
void editPage(const std::string& Path) {
    brwsvwr->Panel2->Hide();
    brwsvwr->Panel3->Show();
    brwsvwr->fnm->Tag = -1;
    brwsvwr->Show();
    if (brwsvwr->EditMode) brwsvwr->ExecCommand(2126);
    brwsvwr->EditMode = false;
    brwsvwr->EditOnLoad = true;
    brwsvwr->curbrw->Navigate("file://" + Path);
    ASSERT_TRUE(win::PumpUntil(
        [&] { return brwsvwr->EditMode && !brwsvwr->Web().Busy() && brwsvwr->Web().LocationUrl() == "file://" + Path; },
        30000));
}

std::string fileMode(const std::string& Path) {
    struct stat st {};
    if (stat(Path.c_str(), &st) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

}  // namespace

// A save that cannot be made says so, in a box and in the status line, and
// leaves what stands at the name as it was: the folder gone, a link or a
// pipe put where the page was. An earlier save's "Saved to" does not stay.
TEST_F(Viewer, ASaveThatFailsSaysSo) {
    const std::string victim = folder + "victim.htm";
    const struct Case {
        const char* what;
        std::function<void(const std::string& sub, const std::string& path)> plant;
    } cases[] = {
        {"the folder removed", [](const std::string& sub, const std::string&) { std::filesystem::remove_all(sub); }},
        {"a link at the name",
         [&](const std::string&, const std::string& path) {
             std::filesystem::remove(path);
             std::filesystem::create_symlink(victim, path);
         }},
        {"a pipe at the name",
         [](const std::string&, const std::string& path) {
             std::filesystem::remove(path);
             mkfifo(path.c_str(), 0600);
         }},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(victim, std::ios::binary) << "VICTIM";
        const std::string sub = folder + "failing" + std::to_string(++k) + "/", path = sub + "page.htm";
        std::filesystem::create_directories(sub);
        std::ofstream(path, std::ios::binary) << "<html><body><p>word</p></body></html>";
        editPage(path);
        dialogs->QueueInput("word");
        dialogs->QueueInput("mot");
        EXPECT_EQ(brwsvwr->ExecCommand(2121), browser::kCmdOk);
        EXPECT_EQ(brwsvwr->ExecCommand(70), browser::kCmdOk);
        ASSERT_EQ(std::string(brwsvwr->StatusBar1->Panels[0]->Text).rfind("Saved to " + path, 0), 0u);
        c.plant(sub, path);
        const size_t before = dialogs->prompts.size();
        dialogs->QueueResult(ui::mrOk);
        EXPECT_EQ(brwsvwr->ExecCommand(70), browser::kCmdFailed);
        EXPECT_EQ(std::string(brwsvwr->StatusBar1->Panels[0]->Text).rfind("Not saved", 0), 0u)
            << std::string(brwsvwr->StatusBar1->Panels[0]->Text);
        EXPECT_EQ(dialogs->prompts.size(), before + 1);
        std::ifstream back(victim, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "VICTIM");
        std::error_code ec;
        if (std::filesystem::is_symlink(path, ec)) EXPECT_EQ(std::filesystem::read_symlink(path), victim);
    }
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// A page opened, one word replaced and saved: read by Python in the set it
// declares, it is the page it was with that word replaced, the rest of its
// characters untouched; the file keeps its mode.
TEST_F(Viewer, SavedPageReadsAsItWasBesideTheEdit) {
    const std::string words = "<p>Caf\xE9 na\xEFve \x93quoted\x94 \x96 \x80" "5 \xFC" "ber word</p>";
    const struct Case {
        const char* name;
        std::string bytes;
        const char* with;      // what replaces "word"
        const char* written;   // the set it was written in, and the saved page's as a browser finds it
        const char* found;
    } cases[] = {
        {"p1252.htm",
         "<!DOCTYPE html><html><head><meta charset=\"windows-1252\"><title>Caf\xE9</title></head><body>" + words +
             "<!-- d\xE9j\xE0 vu --><p title=\"\xAB" "a\xBB\">x</p></body></html>",
         "mot \xE2\x9C\x93 \xE2\x82\xAC", "windows-1252", "windows-1252"},
        // The set a script names is its own text, not the page's declaration.
        {"script-names-a-set.htm",
         "<html><head><script>var t=\"text/html;charset=utf-8\";</script><meta charset=\"windows-1252\"></head><body>" +
             words + "</body></html>",
         "\xE2\x82\xAC 5", "windows-1252", "windows-1252"},
        {"latin1.htm",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\"></head><body>"
         "<p>Gr\xFC\xDF" "e \xA9 2024 word</p></body></html>",
         "\xE2\x82\xAC 5", "iso-8859-1", "windows-1252"},
        {"sjis.htm",
         "<html><head><meta charset=\"Shift_JIS\"></head><body><p>\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C"
         "\x83\x58\x83\x67 C:\\dir ~ word</p></body></html>",
         "\xE8\xAA\x9E \xF0\x9F\x98\x80", "shift_jis", "shift_jis"},
        {"utf8.htm",
         "<html><head><meta charset=\"utf-8\"></head><body><p>\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD"
         "\xCF\x81\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 word</p></body></html>",
         "\xC5\xB5", "utf-8", "utf-8"},
        {"utf8-undeclared.htm",
         "<html><head><title>\xCE\xA4</title></head><body><p>\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD"
         "\xCF\x81\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87 \xF0\x9F\x98\x80 word</p>"
         "</body></html>",
         "\xC5\xB5 \xE2\x82\xAC", "utf-8", "utf-8"},
        {"utf8-marked.htm",
         "\xEF\xBB\xBF<html><body><p>\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7 \xC3\xA9 word</p></body></html>",
         "\xE2\x9C\x93", "utf-8", "utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + c.name, original = folder + "original-" + c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        std::ofstream(original, std::ios::binary) << c.bytes;
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        editPage(path);
        dialogs->QueueInput("word");
        dialogs->QueueInput(c.with);
        EXPECT_EQ(brwsvwr->ExecCommand(2121), browser::kCmdOk);
        EXPECT_EQ(std::string(brwsvwr->StatusBar1->Panels[0]->Text), "Replaced 1");
        EXPECT_EQ(brwsvwr->ExecCommand(70), browser::kCmdOk);
        EXPECT_EQ(std::string(brwsvwr->StatusBar1->Panels[0]->Text).rfind("Saved to " + path, 0), 0u)
            << std::string(brwsvwr->StatusBar1->Panels[0]->Text);
        EXPECT_EQ(fileMode(path), "0644");
        const testsupport::ShellResult said = testsupport::Shell("/usr/bin/python3 " PAGE_SAVE_ORACLE " '" + original +
                                                                 "' '" + path + "' word '" + c.with + "' " + c.written);
        EXPECT_EQ(said.status, 0) << said.output;
        EXPECT_EQ(said.output.substr(0, said.output.find('\n')), c.found) << said.output;
        // A byte-order mark stays where there was one, and only there.
        std::ifstream saved(path, std::ios::binary);
        std::string head(3, '\0');
        head.resize(static_cast<size_t>(saved.read(head.data(), 3).gcount()));
        EXPECT_EQ(head == "\xEF\xBB\xBF", c.bytes.rfind("\xEF\xBB\xBF", 0) == 0);
    }
    // A page shared with a group stays the group's, with its mode.
    if (geteuid() == 0) {
        const std::string shared = folder + "shared.htm";
        std::ofstream(shared, std::ios::binary) << "<html><body><p>word</p></body></html>";
        ASSERT_EQ(chown(shared.c_str(), 0, 65534), 0);
        ASSERT_EQ(chmod(shared.c_str(), 0640), 0);
        editPage(shared);
        dialogs->QueueInput("word");
        dialogs->QueueInput("mot");
        EXPECT_EQ(brwsvwr->ExecCommand(2121), browser::kCmdOk);
        EXPECT_EQ(brwsvwr->ExecCommand(70), browser::kCmdOk);
        struct stat st {};
        ASSERT_EQ(stat(shared.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(fileMode(shared), "0640");
        std::ifstream back(shared, std::ios::binary);
        EXPECT_NE(std::string(std::istreambuf_iterator<char>(back), {}).find("mot"), std::string::npos);
    }
    // A new page takes the umask's mode, not a private one.
    const mode_t old = umask(022);
    rtl::TScopeExit restore([old] { umask(old); });
    const std::string fresh = folder + "fresh-page.htm";
    dialogs->QueueDialog([&](ui::TCommonDialog& d) {
        dynamic_cast<ui::TSaveDialog&>(d).FileName = fresh;
        return true;
    });
    EXPECT_EQ(brwsvwr->ExecCommand(71), browser::kCmdOk);
    EXPECT_EQ(fileMode(fresh), "0644");
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// Pages in thirteen sets written from text nobody here wrote (the system's
// own translations, tests/browser/heldout_pages.py), declared as pages
// declare their sets (a META element, an http-equiv, only an XML
// declaration, a declaration behind a long comment): each opened in the
// editing face, one word replaced by letters of its own script, and
// saved. Read by html5lib, the original in its set and the saved file as a
// browser finds its set, they differ only by the edit.
TEST_F(Viewer, HeldOutPagesInThirteenSetsSaveUnchangedButForTheEdit) {
    const std::string held = folder + "held/";
    std::filesystem::create_directories(held);
    const testsupport::ShellResult made = testsupport::Shell("/usr/bin/python3 " HELDOUT_PAGES " '" + held + "'");
    ASSERT_EQ(made.status, 0) << made.output;
    std::istringstream lines(made.output);
    int pages = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        ASSERT_NE(tab2, std::string::npos) << line;
        const std::string name = line.substr(0, tab1), set = line.substr(tab1 + 1, tab2 - tab1 - 1),
                          with = "mot " + line.substr(tab2 + 1);
        SCOPED_TRACE(name + " in " + set);
        const std::string path = held + name + ".htm", original = held + "original-" + name + ".htm";
        std::filesystem::copy_file(path, original);
        editPage(path);
        dialogs->QueueInput("word");
        dialogs->QueueInput(with);
        EXPECT_EQ(brwsvwr->ExecCommand(2121), browser::kCmdOk);
        EXPECT_EQ(std::string(brwsvwr->StatusBar1->Panels[0]->Text), "Replaced 1");
        EXPECT_EQ(brwsvwr->ExecCommand(70), browser::kCmdOk);
        const std::string status = brwsvwr->StatusBar1->Panels[0]->Text;
        EXPECT_EQ(rtl::LowerCase(status).rfind(rtl::LowerCase("Saved to " + path + " in " + set), 0), 0u) << status;
        const testsupport::ShellResult said = testsupport::Shell("/usr/bin/python3 " PAGE_SAVE_ORACLE " '" + original +
                                                                 "' '" + path + "' word '" + with + "' " + set);
        EXPECT_EQ(said.status, 0) << said.output;
        EXPECT_EQ(said.output.substr(0, said.output.find('\n')), set) << said.output;
        ++pages;
    }
    EXPECT_EQ(pages, 13);
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// A page its owner made read-only is not replaced by SAVE, and the person is
// told so; Save As writes it elsewhere.
TEST_F(Viewer, ReadOnlyPageIsNotReplaced) {
    const std::string path = page("readonly.htm", "<p>kept as it is</p>");
    const std::string before = helpers::loadtext(path);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    editPage(path);
    brwsvwr->Web().RunScript("document.querySelector('p').textContent='changed'");
    dialogs->QueueResult(ui::mrOk);
    EXPECT_EQ(brwsvwr->ExecCommand(70), browser::kCmdFailed);
    ASSERT_FALSE(dialogs->prompts.empty());
    EXPECT_NE(dialogs->prompts.back().text.find("read-only"), std::string::npos) << dialogs->prompts.back().text;
    EXPECT_EQ(helpers::loadtext(path), before);
    EXPECT_EQ(fileMode(path), "0444");
    const std::string elsewhere = folder + "readonly-copy.htm";
    dialogs->QueueDialog([&](ui::TCommonDialog& d) {
        dynamic_cast<ui::TSaveDialog&>(d).FileName = elsewhere;
        return true;
    });
    EXPECT_EQ(brwsvwr->ExecCommand(71), browser::kCmdOk);
    EXPECT_NE(helpers::loadtext(elsewhere).find("changed"), std::string::npos);
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// Close, OPEN and NEW ask before a changed page goes: Cancel keeps it as it
// is, No lets it go unsaved, Yes saves it first. An unchanged page goes
// without a question.
TEST_F(Viewer, ChangedPageIsNotDroppedWithoutAQuestion) {
    // Quit: the question the main window asks before it closes, and the
    // viewer with it.
    enum Action { Close, Open, New, Quit };
    const struct Case {
        Action action;
        bool edit;
        ui::TModalResult answer;
        bool goes, saved;
    } cases[] = {
        {Close, true, ui::mrCancel, false, false}, {Close, true, ui::mrNo, true, false},
        {Close, true, ui::mrYes, true, true},      {Open, true, ui::mrCancel, false, false},
        {Open, true, ui::mrNo, true, false},       {Open, true, ui::mrYes, true, true},
        {New, true, ui::mrCancel, false, false},   {New, true, ui::mrNo, true, false},
        {New, true, ui::mrYes, true, true},        {Close, false, ui::mrNone, true, false},
        {Open, false, ui::mrNone, true, false},    {New, false, ui::mrNone, true, false},
        {Quit, true, ui::mrCancel, false, false},  {Quit, true, ui::mrYes, true, true},
    };

    const std::string other = page("other.htm", "<p>another page</p>");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + " edit " + std::to_string(c.edit) + " answer " +
                     std::to_string(c.answer));
        const std::string path = page("asked.htm", "<p id=p>as it was</p>");
        const std::string url = "file://" + path;
        editPage(path);
        if (c.edit) {
            brwsvwr->Web().RunScript("document.getElementById('p').textContent='typed here'");
            dialogs->QueueResult(c.answer);
        }
        const size_t asked = dialogs->prompts.size();
        switch (c.action) {
            case Close: brwsvwr->Close(); break;
            case Open:
                if (c.goes)
                    dialogs->QueueDialog([&](ui::TCommonDialog& d) {
                        dynamic_cast<ui::TOpenDialog&>(d).FileName = other;
                        return true;
                    });
                brwsvwr->ExecCommand(2000);
                break;
            case New: brwsvwr->ExecCommand(2001); break;
            case Quit:
                ASSERT_TRUE(Form1->Viewer.AskToSaveEdits);
                EXPECT_EQ(Form1->Viewer.AskToSaveEdits(), c.goes);
                break;
        }
        if (c.edit) {
            ASSERT_EQ(dialogs->prompts.size(), asked + 1) << "no question";
            EXPECT_NE(dialogs->prompts[asked].text.find("changed"), std::string::npos) << dialogs->prompts[asked].text;
        }
        if (c.action == Close) EXPECT_EQ(brwsvwr->Visible(), !c.goes);
        else if (!c.goes || c.action == Quit) EXPECT_EQ(brwsvwr->Web().LocationUrl(), url);
        else EXPECT_TRUE(win::PumpUntil([&] { return brwsvwr->Web().LocationUrl() != url && !brwsvwr->Web().Busy(); },
                                        30000));
        if (!c.goes) EXPECT_NE(brwsvwr->Web().DocumentHtml().find("typed here"), std::string::npos);
        EXPECT_EQ(helpers::loadtext(path).find("typed here") != std::string::npos, c.saved);
    }
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// A link followed from the changed page opens outside and leaves the page
// here, changed: closing still asks.
TEST_F(Viewer, ALinkOpenedOutsideLeavesThePageChanged) {
    const std::string path = page("linked.htm", "<p id=p>as it was</p><a id=a href=\"http://example.invalid/\">out</a>");
    editPage(path);
    std::vector<std::string> opened;
    auto keep = brwsvwr->Web().OpenExternal;
    rtl::TScopeExit restore([&] { brwsvwr->Web().OpenExternal = keep; });
    brwsvwr->Web().OpenExternal = [&](const std::string& url) { return opened.push_back(url), true; };
    brwsvwr->Web().RunScript("document.getElementById('p').textContent='typed here'");
    brwsvwr->ExecCommand(2126);
    // A real mouse click on the link, where the page put it.
    const std::string at = brwsvwr->Web().RunScript(
        "var r=document.getElementById('a').getBoundingClientRect();Math.round(r.left+3)+','+Math.round(r.top+3)");
    const size_t comma = at.find(',');
    ASSERT_NE(comma, std::string::npos) << at;
    QWidget* view = brwsvwr->Web().Widget();
    QTest::mouseClick(view->focusProxy() ? view->focusProxy() : view, Qt::LeftButton, {},
                      QPoint(std::stoi(at.substr(0, comma)), std::stoi(at.substr(comma + 1))));
    ASSERT_TRUE(win::PumpUntil([&] { return !opened.empty(); }, 30000));
    EXPECT_EQ(opened[0], "http://example.invalid/");
    dialogs->QueueResult(ui::mrCancel);
    brwsvwr->Close();
    ASSERT_EQ(dialogs->prompts.size(), 1u) << "no question";
    EXPECT_TRUE(brwsvwr->Visible());
    brwsvwr->Hide();
}

// Every road that puts another page into the viewer asks first about a
// changed page: Yes saves it to its file, No lets it go, Cancel keeps it,
// edits and edit mode, and the other page does not come. The auto-check's
// list refresh asks nobody and keeps the page as Cancel does.
TEST_F(Viewer, AnotherPageAsksBeforeItReplacesAChangedOne) {
    enum Road { ListClick, Enter, ViewerNext, Preview, Reload, Unattended };
    const char* const roadNames[] = {"list click",     "Enter",          "viewer's next",
                                     "composer's preview", "reload command", "unattended list refresh"};
    const ui::TModalResult answers[] = {ui::mrYes, ui::mrNo, ui::mrCancel};
    const std::string message = page("shown-instead.htm", "<p>the message</p>");
    ASSERT_NE(composer::mlsend, nullptr);
    for (const Road road : {ListClick, Enter, ViewerNext, Preview, Reload, Unattended})
        for (const ui::TModalResult answer : answers) {
            if (road == Unattended && answer != ui::mrCancel) continue;
            SCOPED_TRACE(std::string(roadNames[road]) + ", answer " + std::to_string(answer));
            const std::string path = page("edited.htm", "<p id=p>as it was</p>");
            const std::string before = helpers::loadtext(path);
            const std::string url = "file://" + path;
            // Two rows: next moves to the second.
            listPages({message, message});
            brwsvwr->fnm->Text = "";
            composer::mlsend->bdy->Text = "<html><body><p>being written</p></body></html>";
            editPage(path);
            brwsvwr->Web().RunScript("document.getElementById('p').textContent='typed here'");
            if (road != Unattended) dialogs->QueueResult(answer);
            const size_t asked = dialogs->prompts.size();
            switch (road) {
                case Unattended: {
                    mailbox::TRunState::TUnattended nobody(Form1->Run);
                    Form1->ListView1Click(Form1->ListView1);
                    break;
                }
                case ListClick: Form1->ListView1Click(Form1->ListView1); break;
                case Enter: Form1->OpenMessage(false); break;
                case ViewerNext: brwsvwr->nxtClick(false); break;
                case Preview: composer::mlsend->prvwbtnClick(nullptr); break;
                case Reload: brwsvwr->ExecCommand(2300); break;
            }
            if (road == Unattended) {
                EXPECT_EQ(dialogs->prompts.size(), asked) << "asked with nobody there";
            } else {
                ASSERT_EQ(dialogs->prompts.size(), asked + 1) << "asked not once";
                EXPECT_NE(dialogs->prompts[asked].text.find("changed"), std::string::npos) << dialogs->prompts[asked].text;
            }
            if (answer == ui::mrYes) EXPECT_NE(helpers::loadtext(path).find("typed here"), std::string::npos);
            else EXPECT_EQ(helpers::loadtext(path), before);
            if (answer == ui::mrCancel) {
                // A load asked for would have begun by the time the page answers.
                EXPECT_EQ(brwsvwr->Web().RunScript("location.href"), url);
                EXPECT_FALSE(brwsvwr->Web().Busy());
                EXPECT_EQ(brwsvwr->Web().LocationUrl(), url);
                EXPECT_NE(brwsvwr->Web().DocumentHtml().find("typed here"), std::string::npos);
                EXPECT_TRUE(brwsvwr->EditMode);
                EXPECT_TRUE(brwsvwr->Panel3->Visible());
                EXPECT_FALSE(brwsvwr->Panel2->Visible());
                // Still changed: the next road asks again.
                EXPECT_TRUE(brwsvwr->PageChanged());
            } else if (road == Reload) {
                // The file again, as it now is.
                const std::string now = answer == ui::mrYes ? "typed here" : "as it was";
                EXPECT_TRUE(win::PumpUntil([&] { return !brwsvwr->Web().Busy() && bodyText() == now; }, 30000));
            } else if (road == Preview) {
                EXPECT_TRUE(win::PumpUntil(
                    [&] { return brwsvwr->EditMode && brwsvwr->Web().LocationUrl().find("kwemailprvw.htm") != std::string::npos; },
                    30000));
                EXPECT_NE(brwsvwr->Web().DocumentHtml().find("being written"), std::string::npos);
            } else {
                EXPECT_TRUE(shows(message));
                EXPECT_EQ(bodyText(), "the message");
            }
        }
    // The edited page is dropped without a question as the suite goes on.
    brwsvwr->Web().RunScript("document.body.textContent='as loaded'");
    dialogs->QueueResult(ui::mrNo);
    brwsvwr->AskToSaveEdits();
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// A changed preview asked about by the next preview: saved, it goes into the
// composer's body when that still holds what the preview was made from, and
// the new preview shows it; a body written in the composer since is never
// replaced by it, the page going to a file the person names instead.
TEST_F(Viewer, ANewPreviewKeepsTheEditsOfTheOldOne) {
    const struct Case {
        bool composerChanged;
        ui::TModalResult answer;
    } cases[] = {{false, ui::mrYes}, {true, ui::mrYes}, {true, ui::mrCancel}};
    const std::string given = "<html><body><p id=p>as it was</p></body></html>";
    const std::string newer = "<html><body><p>written since</p></body></html>";
    const std::string file = folder + "preview-kept.htm";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.composerChanged ? "composer changed" : "composer as previewed") + ", answer " +
                     std::to_string(c.answer));
        std::filesystem::remove(file);
        composer::mlsend->bdy->Text = given;
        ASSERT_TRUE(brwsvwr->ShowPreview(composer::mlsend->bdy->Text, {}, "Plans"));
        ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode && !brwsvwr->Web().Busy(); }, 30000));
        brwsvwr->Web().RunScript("document.getElementById('p').textContent='typed here'");
        if (c.composerChanged) composer::mlsend->bdy->Text = newer;
        const std::string inComposer = composer::mlsend->bdy->Text;
        const std::string shownUrl = brwsvwr->Web().LocationUrl();
        dialogs->QueueResult(c.answer);
        if (c.composerChanged && c.answer == ui::mrYes)
            dialogs->QueueDialog([&](ui::TCommonDialog& d) {
                dynamic_cast<ui::TSaveDialog&>(d).FileName = file;
                return true;
            });
        const size_t asked = dialogs->prompts.size();
        composer::mlsend->prvwbtnClick(nullptr);
        ASSERT_EQ(dialogs->prompts.size(), asked + 1) << "asked not once";
        const std::string question = dialogs->prompts[asked].text;
        EXPECT_EQ(question.find("into the composer") == std::string::npos, c.composerChanged) << question;
        const std::string body = composer::mlsend->bdy->Text;
        if (c.composerChanged) {
            EXPECT_EQ(body, inComposer);
            EXPECT_EQ(std::filesystem::exists(file), c.answer == ui::mrYes);
            if (c.answer == ui::mrYes) EXPECT_NE(helpers::loadtext(file).find("typed here"), std::string::npos);
        } else {
            EXPECT_NE(body.find("typed here"), std::string::npos) << body;
            EXPECT_FALSE(std::filesystem::exists(file));
        }
        if (c.answer == ui::mrCancel) {
            EXPECT_EQ(brwsvwr->Web().RunScript("location.href"), shownUrl);
            EXPECT_NE(brwsvwr->Web().DocumentHtml().find("typed here"), std::string::npos);
            EXPECT_TRUE(brwsvwr->EditMode);
            dialogs->QueueResult(ui::mrNo);
            EXPECT_TRUE(brwsvwr->AskToSaveEdits());
            continue;
        }
        // The new preview shows the composer's body as it now stands.
        ASSERT_TRUE(win::PumpUntil(
            [&] { return brwsvwr->EditMode && !brwsvwr->Web().Busy() && brwsvwr->Web().LocationUrl() != shownUrl; },
            30000));
        const std::string words = c.composerChanged ? "written since" : "typed here";
        EXPECT_NE(brwsvwr->Web().DocumentHtml().find(words), std::string::npos);
    }
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}
