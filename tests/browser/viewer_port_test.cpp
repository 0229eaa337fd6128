// The viewer's list buttons against a stand-in mailbox window that records
// what it was asked: no mailbox window and no web engine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "composer/brwsvwr.h"
#include "helpers/kwutil.h"
#include "mailbox/mailboxport.h"
#include "mailbox/window/kwem1.h"
#include "tests/support/temp_dir.h"

namespace {

using TReply = mailbox::TMailboxPort::TReply;

struct FakePort : mailbox::TMailboxPort {
    std::vector<std::string>* log;
    bool moves = true;  // what MoveRow answers
    // The link from the last AttachViewer; ViewerClosing compares its Form with the viewer that is
    // leaving to log "closing" or "closing another".
    TViewerLink link;

    explicit FakePort(std::vector<std::string>* l) : log(l) {}
    void AttachViewer(const TViewerLink& Link) override {
        link = Link;
        log->push_back("attach");
    }
    void ViewerClosing(const ui::TForm* Viewer) override {
        log->push_back(Viewer == link.Form ? "closing" : "closing another");
    }
    // Logged as "move <step> any" or "move <step> unmarked", so a right-click move (Any true) and
    // a plain one can be told apart in the case table.
    bool MoveRow(int Step, bool Any) override {
        log->push_back("move " + std::to_string(Step) + (Any ? " any" : " unmarked"));
        return moves;
    }
    void MarkSelected(bool Delete) override { log->push_back(Delete ? "mark" : "recall"); }
    void ShowSelected() override { log->push_back("show"); }
    bool ShowSource(const std::string& Url, const std::string&) override {
        log->push_back("source " + Url);
        return true;
    }
    bool AskText(const std::string& Caption, const std::string&, std::string& Text) override {
        log->push_back("ask " + Caption);
        Text = "typed";
        return true;
    }
    void Reply(TReply Mode) override {
        log->push_back(Mode == TReply::Reply ? "reply" : Mode == TReply::ReplyAll ? "reply all" : "forward");
    }
    void PlaceCompanionWindows() override { log->push_back("place"); }
    bool ShownPage(const ui::TForm*, TShownPage&) const override { return false; }
    bool ListHasKeys() const override { return false; }
    void FocusList() override { log->push_back("focus list"); }
};

using Button = ui::TButton* composer::Tbrwsvwr::*;

// A left press is a plain Click. A right press calls the button's context-popup handler with a
// handled flag. The ASSERT ends only this helper when no handler is set, and the EXPECT checks
// that the handler claimed the click.
void press(ui::TButton* b, bool right) {
    if (!right) return b->Click();
    bool handled = false;
    ASSERT_TRUE(b->OnContextPopup) << std::string(b->Caption);
    b->OnContextPopup(b, {0, 0}, handled);
    EXPECT_TRUE(handled) << "a right click that acts opens no menu";
}

TEST(ViewerPort, ButtonsAskTheMailboxWindow) {
    struct Case {
        Button button;
        bool right;
        bool moves;  // the window finds a row to move to
        std::vector<std::string> calls;
    };
    // Expected call sequences per button. "show" follows only a move that found a row: with moves
    // false, the right-click rows stop after the move. A plain delete marks the row and then moves
    // to the next unmarked one, while a right-click delete recalls the mark and shows the row
    // without moving.
    const Case cases[] = {
        {&composer::Tbrwsvwr::bck, false, true, {"move -1 unmarked", "show"}},
        {&composer::Tbrwsvwr::bck, true, true, {"move -1 any", "show"}},
        {&composer::Tbrwsvwr::bck, true, false, {"move -1 any"}},
        {&composer::Tbrwsvwr::nxt, false, true, {"move 1 unmarked", "show"}},
        {&composer::Tbrwsvwr::nxt, true, true, {"move 1 any", "show"}},
        {&composer::Tbrwsvwr::nxt, true, false, {"move 1 any"}},
        {&composer::Tbrwsvwr::del, false, true, {"mark", "move 1 unmarked", "show"}},
        {&composer::Tbrwsvwr::del, true, true, {"recall", "show"}},
        {&composer::Tbrwsvwr::rply, false, true, {"reply"}},
        {&composer::Tbrwsvwr::rply, true, true, {"reply all"}},
        {&composer::Tbrwsvwr::BitBtn13, false, true, {"forward"}},
    };
    std::vector<std::string> log;
    composer::Tbrwsvwr viewer(nullptr);
    // The raw pointer is kept because the unique_ptr is moved into the viewer; the test still sets
    // `moves` through it between cases.
    auto port = std::make_unique<FakePort>(&log);
    FakePort* fake = port.get();
    viewer.ConnectMailbox(std::move(port));
    // Connecting calls AttachViewer exactly once and nothing else.
    ASSERT_EQ(log, std::vector<std::string>{"attach"});
    for (const Case& c : cases) {
        log.clear();
        fake->moves = c.moves;
        ui::TButton* b = viewer.*c.button;
        press(b, c.right);
        EXPECT_EQ(log, c.calls) << std::string(b->Caption) << (c.right ? " right click" : " click")
                                << (c.moves ? "" : ", no row to move to");
    }
}

// The link handed over carries the viewer form, its current browser and a Browse callback.
// Connecting a second port tells the first one "closing". Destroying the viewer tells the port it
// holds at that point.
TEST(ViewerPort, ViewerRegistersAndLeaves) {
    std::vector<std::string> log;
    auto viewer = std::make_unique<composer::Tbrwsvwr>(nullptr);
    auto port = std::make_unique<FakePort>(&log);
    FakePort* fake = port.get();
    viewer->ConnectMailbox(std::move(port));
    EXPECT_EQ(fake->link.Form, viewer.get());
    EXPECT_EQ(fake->link.Browser, viewer->curbrw);
    // The window's Browse puts the viewer in its reading face: no edit mode
    // pending from a preview.
    ASSERT_TRUE(fake->link.Browse);
    viewer->EditOnLoad = true;
    // Browse turns the viewer to reading, so an edit mode left pending from a preview must be
    // cleared.
    fake->link.Browse();
    EXPECT_FALSE(viewer->EditOnLoad);

    // Another window: the first one is told the viewer has left it.
    std::vector<std::string> other;
    // `log` and `other` are locals of the test, so whatever the viewer does with the first port,
    // both logs can still be written to and checked.
    viewer->ConnectMailbox(std::make_unique<FakePort>(&other));
    EXPECT_EQ(log, (std::vector<std::string>{"attach", "closing"}));
    EXPECT_EQ(other, std::vector<std::string>{"attach"});
    viewer.reset();
    EXPECT_EQ(other, (std::vector<std::string>{"attach", "closing"}));
}

// The viewer reaches the window's small windows (the text prompt for a
// phrase to say, the text window for a page's source) by the port alone.
TEST(ViewerPort, SmallWindowsThroughThePort) {
    std::vector<std::string> log;
    composer::Tbrwsvwr viewer(nullptr);
    viewer.ConnectMailbox(std::make_unique<FakePort>(&log));
    log.clear();
    // With nothing selected, PhraseToSay gets its text from the port's AskText, here the fake's
    // "typed".
    EXPECT_EQ(viewer.PhraseToSay("Say"), "typed") << "nothing selected: the window's prompt asks";
    EXPECT_EQ(log, std::vector<std::string>{"ask Say"});

    // The window gone, nothing is asked of it.
    auto form = std::make_unique<mailbox::TForm1>(nullptr);
    // A real port over a real mailbox window; once that window is gone, the port's prompts return
    // false and PhraseToSay returns an empty string.
    viewer.ConnectMailbox(mailbox::MakeViewerPort(*form));
    form.reset();
    EXPECT_EQ(viewer.PhraseToSay("Say"), "");
    std::string text;
    EXPECT_FALSE(viewer.Mailbox()->AskText("Say", "Enter Phrase to Speak", text));
    EXPECT_FALSE(viewer.Mailbox()->ShowSource("about:blank", "<p>x</p>"));
}

// No port is connected: pressing every button, and right-clicking those that have a handler, must
// reach no mailbox, and Mailbox() stays null.
TEST(ViewerPort, NoMailboxWindowNoCalls) {
    composer::Tbrwsvwr viewer(nullptr);
    for (Button b : {&composer::Tbrwsvwr::bck, &composer::Tbrwsvwr::nxt, &composer::Tbrwsvwr::del,
                     &composer::Tbrwsvwr::rply, &composer::Tbrwsvwr::BitBtn13})
        for (bool right : {false, true})
            if (!right || (viewer.*b)->OnContextPopup) press(viewer.*b, right);
    EXPECT_EQ(viewer.Mailbox(), nullptr);
}

// The mailbox window's side: the window learns of the viewer and forgets it
// as it goes, and a viewer that outlives the window asks nothing of it.
TEST(ViewerPort, MailboxWindowSide) {
    const testsupport::TTempDir dir("pwx-viewerport");
    helpers::homedir = dir.Folder();
    // Both destruction orders are run, each with fresh objects; the bystander viewer is never
    // connected.
    for (bool windowGoesFirst : {false, true}) {
        SCOPED_TRACE(windowGoesFirst ? "window goes first" : "viewer goes first");
        auto form = std::make_unique<mailbox::TForm1>(nullptr);
        auto viewer = std::make_unique<composer::Tbrwsvwr>(nullptr);
        composer::Tbrwsvwr bystander(nullptr);
        viewer->ConnectMailbox(mailbox::MakeViewerPort(*form));
        EXPECT_EQ(form->Viewer.Form, viewer.get());
        EXPECT_EQ(form->Viewer.Browser, viewer->curbrw);
        ASSERT_TRUE(form->Viewer.Browse);

        // The window's record of the shown page is set by hand; ShownPage reports it only when
        // asked for the attached viewer.
        form->Viewer.PagePath = "/tmp/page.htm";
        form->Viewer.Row = 2;
        mailbox::TMailboxPort::TShownPage shown;
        ASSERT_TRUE(viewer->Mailbox()->ShownPage(viewer.get(), shown));
        EXPECT_EQ(shown.Path, "/tmp/page.htm");
        EXPECT_EQ(shown.Row, 2);
        EXPECT_FALSE(viewer->Mailbox()->ShownPage(&bystander, shown)) << "another viewer is not shown the page";
        // Another viewer leaving takes nothing from the window.
        viewer->Mailbox()->ViewerClosing(&bystander);
        EXPECT_EQ(form->Viewer.Form, viewer.get());

        if (windowGoesFirst) {
            // With the window gone, the port reports no page and no row to move to, and the
            // buttons clicked afterwards must not reach the window.
            form.reset();
            EXPECT_FALSE(viewer->Mailbox()->ShownPage(viewer.get(), shown));
            EXPECT_FALSE(viewer->Mailbox()->MoveRow(1, true));
            viewer->bck->Click();
            viewer->del->Click();
            viewer->rply->Click();
            viewer.reset();
        } else {
            viewer.reset();
            // The viewer's destruction cleared the window's whole record of it.
            EXPECT_EQ(form->Viewer.Form, nullptr);
            EXPECT_EQ(form->Viewer.Browser, nullptr);
            EXPECT_FALSE(form->Viewer.Browse);
        }
    }
}

}  // namespace
