// The composer's preview in the viewer over the real engine, where other
// events come between the preview's steps: a new preview asked for while
// the page before it is being read, a page asked for before it loaded.
#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <memory>

#include <stdlib.h>

#include "app/mainroutine.h"
#include "composer/brwsvwr.h"
#include "composer/mlsend.h"
#include "helpers/kwutil.h"
#include "mailbox/window/kwem1.h"
#include "platform/browser/webbrowser.h"
#include "platform/ui/dialogs.h"
#include "platform/rtl/scope.h"
#include "platform/win/pump.h"
#include "tests/support/small_disk.h"

using composer::brwsvwr;
using composer::mlsend;

namespace {

class ViewerPreview : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string dir = (std::filesystem::temp_directory_path() / "pwx-prevroadXXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        folder = dir + "/";
        helpers::homedir = folder;
        setenv("XDG_DATA_HOME", (folder + "userdata").c_str(), 1);
        app::CreateWindows();
        win::PumpUntil([] { return mailbox::Form1->StartupSteps > 0; }, 5000);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }
    void SetUp() override {
        ASSERT_NE(brwsvwr, nullptr);
        ASSERT_NE(mlsend, nullptr);
        dialogs = std::make_unique<ui::TScriptedDialogs>();
    }
    void TearDown() override {
        EXPECT_EQ(dialogs->unexpected, 0) << "a dialog nobody expected was shown";
        if (brwsvwr->EditMode) brwsvwr->ExecCommand(2126);
        brwsvwr->Hide();
    }
    // Waits until the viewer shows, for writing, a page holding Text.
    static bool shows(const std::string& Text) {
        return win::PumpUntil(
            [&] {
                return brwsvwr->EditMode && !brwsvwr->Web().Busy() &&
                       brwsvwr->Web().RunScript("document.body?document.body.textContent:''").find(Text) !=
                           std::string::npos;
            },
            30000);
    }
    static std::string folder;
    std::unique_ptr<ui::TScriptedDialogs> dialogs;
};
std::string ViewerPreview::folder;

}  // namespace

// The person presses Preview again while the viewer is still taking the
// first preview's page (turning it to editing and reading it runs the event
// loop): the second preview stands with its own page, so a Save with
// nothing edited gives back its body as written, not the second body
// compared with the first page.
TEST_F(ViewerPreview, APreviewAskedWhileTheOneBeforeIsReadStandsWithItsOwnPage) {
    const std::string second = "<P>two</P>\r\n<p>four &copy; five</p>\r\n";
    ASSERT_TRUE(brwsvwr->ShowPreview("<p>one</p>\r\n", {}, "First"));
    // Once the first page is in edit mode, and before it has been read, the
    // second preview is asked for.
    bool asked = false;
    QTimer press;
    press.setInterval(0);
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (asked || !brwsvwr->EditMode) return;
        asked = true;
        press.stop();
        EXPECT_TRUE(brwsvwr->ShowPreview(second, {}, "Second"));
    });
    press.start();
    ASSERT_TRUE(win::PumpUntil([&] { return asked; }, 30000));
    ASSERT_TRUE(shows("four"));
    mlsend->bdy->Text = "something else";
    ASSERT_TRUE(brwsvwr->svbtnClick());
    EXPECT_EQ(std::string(mlsend->bdy->Text), second);
}

// A new page asked for before the preview has loaded takes its place: it
// opens for writing, what is typed on it counts as an edit (asked about
// before it goes), and Save to Composer gives back that page, not the
// preview's body it replaced.
TEST_F(ViewerPreview, APageAskedForBeforeThePreviewLoadedIsTrackedAndSavedAsItself) {
    ASSERT_TRUE(brwsvwr->ShowPreview("<p>the preview</p>\r\n", {}, "Early"));
    ASSERT_EQ(brwsvwr->ExecCommand(2001), browser::kCmdOk);
    ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode && !brwsvwr->Web().Busy(); }, 30000))
        << "the new page opens for writing";
    ASSERT_EQ(brwsvwr->Web().LocationUrl().find("kwemailprvw"), std::string::npos) << "the new page is shown";
    brwsvwr->Web().RunScript("document.body.innerHTML='<p>typed on the new page</p>'");
    EXPECT_TRUE(brwsvwr->PageChanged()) << "the words typed are edits";
    mlsend->bdy->Text = "something else";
    ASSERT_TRUE(brwsvwr->svbtnClick());
    const std::string body = mlsend->bdy->Text;
    EXPECT_NE(body.find("typed on the new page"), std::string::npos) << body;
    EXPECT_EQ(body.find("the preview"), std::string::npos) << body;
    EXPECT_FALSE(brwsvwr->PageChanged()) << "saved";
}

// A preview whose page cannot be written (the disk is full) is told, and
// the preview before it, still shown, stands: Save to Composer gives back
// that preview's body as it was written, not the whole page it was shown in.
TEST_F(ViewerPreview, APreviewThatCannotBeWrittenLeavesTheOneBeforeStanding) {
    const std::string home = helpers::homedir;
    testsupport::TSmallDisk disk(folder + "small", "256k");
    ASSERT_TRUE(disk.Mounted()) << disk.Why();
    helpers::homedir = folder + "small/";
    rtl::TScopeExit back([&] { helpers::homedir = home; });
    const std::string first = "<P ALIGN=center>one &copy; two</P>\r\n<font color=red>three</font><BR>\r\n";
    ASSERT_TRUE(brwsvwr->ShowPreview(first, {}, "First"));
    ASSERT_TRUE(shows("three"));

    disk.Fill();
    dialogs->QueueResult(ui::mrOk);
    EXPECT_FALSE(brwsvwr->ShowPreview("<p>four</p>\r\n", {}, "Second"));
    ASSERT_EQ(dialogs->prompts.size(), 1u);
    EXPECT_NE(dialogs->prompts[0].text.find("No space left"), std::string::npos) << dialogs->prompts[0].text;
    std::filesystem::remove(folder + "small/.filler");

    mlsend->bdy->Text = first;
    ASSERT_TRUE(brwsvwr->svbtnClick());
    EXPECT_EQ(std::string(mlsend->bdy->Text), first);
}
