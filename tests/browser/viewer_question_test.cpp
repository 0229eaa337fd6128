// The question about the viewer's edited page waits for the person: the
// window's events go on under it, the auto-check's refill among them. What
// is shown, and who is replied to, is the message the person chose, never
// whatever row took its place in the list meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/mainroutine.h"
#include "composer/brwsvwr.h"
#include "composer/mlsend.h"
#include "helpers/kwutil.h"
#include "mailbox/msgrows.h"
#include "mailbox/window/kwem1.h"
#include "platform/browser/webbrowser.h"
#include "platform/rtl/scope.h"
#include "platform/ui/dialogs.h"
#include "platform/win/pump.h"
#include "tests/mailbox/session_gen.h"

using composer::brwsvwr;
using mailbox::Form1;

namespace {

std::string folder;

std::string page(const std::string& name, const std::string& body) {
    const std::string path = folder + name;
    std::ofstream(path, std::ios::binary) << "<html><body>" << body << "</body></html>";
    return path;
}

struct TMessage {
    int no;
    std::string subject, from, path;
    uint64_t headerKey;
};

// The list as a check leaves it: one row per message, the first selected.
void fillList(const std::vector<TMessage>& list) {
    mailbox::TRowStore& s = Form1->Rows();
    s.SetRowCount(static_cast<int>(list.size()));
    for (int r = 0; r < static_cast<int>(list.size()); ++r) {
        const TMessage& m = list[static_cast<size_t>(r)];
        s.Row(r).MessageNo = m.no;
        s.Row(r).Size = 1000 + static_cast<int64_t>(m.headerKey);
        s.Row(r).HeaderKey = m.headerKey;
        s.Row(r).DeleteMark = s.Row(r).NotFetched = false;
        s.SetText(r, mailbox::rtSubject, m.subject);
        s.SetText(r, mailbox::rtFrom, m.from);
        s.SetText(r, mailbox::rtPagePath, m.path);
    }
    Form1->ListView1->Items->Count = static_cast<int>(list.size());
    Form1->SelectRow(0);
}

// Answers the viewer's question after running What, as a timer firing
// under the open box would; every other prompt goes to the scripted ones.
class TQuestionWithEvents : public ui::IPrompter {
public:
    TQuestionWithEvents(std::function<void()> What, ui::TModalResult Answer)
        : what_(std::move(What)), answer_(Answer), previous_(&ui::Prompter()) {
        ui::SetPrompter(this);
    }
    ~TQuestionWithEvents() override { ui::SetPrompter(previous_); }
    ui::TModalResult MessageDlg(const ui::TPrompt& p) override {
        if (p.text.find("has been changed") == std::string::npos) return previous_->MessageDlg(p);
        ++asked;
        if (what_) what_();
        return answer_;
    }
    bool InputQuery(const std::string& c, const std::string& p, std::string& v) override {
        return previous_->InputQuery(c, p, v);
    }
    int asked = 0;

private:
    std::function<void()> what_;
    ui::TModalResult answer_;
    ui::IPrompter* previous_;
};

// Path in the viewer's editing face, with words typed on it unless Typed is off.
void editPage(const std::string& Path, bool Typed = true) {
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
    if (!Typed) return;
    brwsvwr->Web().RunScript("document.body.textContent='typed here'");
    ASSERT_TRUE(brwsvwr->PageChanged());
}

class ViewerQuestion : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string dir = (std::filesystem::temp_directory_path() / "pwx-rev6XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        folder = dir + "/";
        helpers::homedir = folder;
        setenv("XDG_DATA_HOME", (folder + "userdata").c_str(), 1);
        app::CreateWindows();
        win::PumpUntil([] { return Form1->StartupSteps > 0; }, 5000);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }
    void SetUp() override {
        ASSERT_NE(brwsvwr, nullptr);
        dialogs = std::make_unique<ui::TScriptedDialogs>();
    }
    void TearDown() override {
        EXPECT_EQ(dialogs->unexpected, 0) << "a dialog nobody expected was shown: " << (dialogs->prompts.empty() ? std::string() : dialogs->prompts.back().text);
        // An edited page left from a failed case goes without a question.
        if (brwsvwr->EditMode) brwsvwr->ExecCommand(2126);
        brwsvwr->Hide();
        dialogs.reset();
    }
    std::unique_ptr<ui::TScriptedDialogs> dialogs;
};

// While the question is open, a check changes the list under the row the
// person chose: a new message sorted in before it, or a message before it
// deleted elsewhere (the list refilled shorter). Answered "No", the viewer
// shows the message chosen; when that message is gone nothing else is shown
// in its place.
TEST_F(ViewerQuestion, TheMessageChosenIsShownWhateverTheListBecameMeanwhile) {
    const TMessage one{1, "First", "one@example.org", page("one.htm", "<p>message one</p>"), 11};
    const TMessage two{2, "Second", "two@example.org", page("two.htm", "<p>message two</p>"), 22};
    const TMessage three{3, "Third", "three@example.org", page("three.htm", "<p>message three</p>"), 33};
    const TMessage twoRenumbered{1, "Second", "two@example.org", two.path, 22};
    const TMessage newcomer{2, "Newcomer", "new@example.org", page("new.htm", "<p>a newcomer</p>"), 44};
    enum Road { Click, Enter };
    const struct Case {
        const char* name;
        std::vector<TMessage> after;
        std::string shown;  // "" : the edited page stays
    } cases[] = {
        {"a new message sorted in first", {three, one, two}, "message two"},
        {"the list sorted the other way", {two, one}, "message two"},
        {"the message before it deleted elsewhere", {twoRenumbered, newcomer}, "message two"},
        {"the message chosen deleted elsewhere", {one}, ""},
    };
    const std::string edited = page("edited.htm", "<p>as it was</p>");
    for (const Road road : {Click, Enter})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(road == Click ? "click, " : "Enter, ") + c.name);
            fillList({one, two});
            Form1->SelectRow(1);
            editPage(edited);
            TQuestionWithEvents question(
                [&] {
                    // What the check leaves: its rows, with the chosen one still
                    // selected where it remains.
                    fillList(c.after);
                    for (int r = 0; r < Form1->RowCount(); ++r)
                        if (Form1->Rows().Row(r).HeaderKey == two.headerKey) Form1->SelectRow(r);
                },
                ui::mrNo);
            if (road == Click) Form1->ListView1Click(Form1->ListView1);
            else Form1->OpenMessage(false);
            EXPECT_EQ(question.asked, 1);
            if (c.shown.empty()) {
                QApplication::processEvents();
                EXPECT_EQ(brwsvwr->Web().LocationUrl(), "file://" + edited);
                continue;
            }
            EXPECT_TRUE(win::PumpUntil(
                [&] { return !brwsvwr->Web().Busy() && brwsvwr->Web().LocationUrl() == "file://" + two.path; }, 30000))
                << brwsvwr->Web().LocationUrl();
            EXPECT_EQ(brwsvwr->Web().RunScript("document.body.textContent"), c.shown);
        }
}

// A reply asked for under an edited page: the list changes while the
// question is open; the reply goes to the sender of the message chosen.
TEST_F(ViewerQuestion, AReplyGoesToTheSenderOfTheMessageChosen) {
    ASSERT_NE(composer::mlsend, nullptr);
    const TMessage one{1, "First", "one@example.org", page("r-one.htm", "<p>message one</p>"), 11};
    const TMessage two{2, "Second", "two@example.org", page("r-two.htm", "<p>message two</p>"), 22};
    const TMessage three{3, "Third", "three@example.org", page("r-three.htm", "<p>message three</p>"), 33};
    const std::string edited = page("r-edited.htm", "<p>as it was</p>");
    fillList({one, two});
    Form1->SelectRow(1);
    editPage(edited);
    TQuestionWithEvents question(
        [&] {
            fillList({three, one, two});
            Form1->SelectRow(2);
        },
        ui::mrNo);
    // A message being written in the composer is let go.
    if (composer::mlsend->Changed()) dialogs->QueueResult(ui::mrNo);
    Form1->ReplyToRow(mailbox::TForm1::rmReply);
    EXPECT_EQ(question.asked, 1);
    const std::string to = composer::mlsend->Fields().To;
    EXPECT_NE(to.find("two@example.org"), std::string::npos) << to;
    EXPECT_EQ(to.find("one@example.org"), std::string::npos) << to;
    EXPECT_EQ(std::string(composer::mlsend->subj->Text()), "RE: Second");
    EXPECT_NE(std::string(composer::mlsend->bdy->Text()).find("message two"), std::string::npos);
    EXPECT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode && !brwsvwr->Web().Busy(); }, 30000));
}

// The viewer's Delete under an edited page: while the question is open, a
// check sorts a new message in and selects by place. The mark is on the
// message the person was looking at, whatever the answer, and on no other.
TEST_F(ViewerQuestion, DeleteMarksTheMessageChosen) {
    const TMessage one{1, "First", "one@example.org", page("d-one.htm", "<p>message one</p>"), 11};
    const TMessage two{2, "Second", "two@example.org", page("d-two.htm", "<p>message two</p>"), 22};
    const TMessage three{3, "Third", "three@example.org", page("d-three.htm", "<p>message three</p>"), 33};
    const TMessage four{4, "Fourth", "four@example.org", page("d-four.htm", "<p>message four</p>"), 44};
    const std::string edited = page("d-edited.htm", "<p>as it was</p>");
    for (const ui::TModalResult answer : {ui::mrNo, ui::mrCancel}) {
        SCOPED_TRACE(answer == ui::mrNo ? "answered No" : "answered Cancel");
        fillList({one, two});
        Form1->SelectRow(1);
        editPage(edited);
        TQuestionWithEvents question(
            [&] {
                // The check keeps the marks of the rows it keeps.
                std::set<uint64_t> kept;
                for (int r = 0; r < Form1->RowCount(); ++r)
                    if (Form1->Rows().Row(r).DeleteMark) kept.insert(Form1->Rows().Row(r).HeaderKey);
                fillList({three, one, two, four});
                for (int r = 0; r < Form1->RowCount(); ++r)
                    Form1->Rows().Row(r).DeleteMark = kept.count(Form1->Rows().Row(r).HeaderKey) > 0;
                Form1->SelectRow(1);
            },
            answer);
        brwsvwr->delClick(false);
        EXPECT_EQ(question.asked, 1);
        std::set<int> marked;
        for (int r = 0; r < Form1->RowCount(); ++r)
            if (Form1->Rows().Row(r).DeleteMark) marked.insert(Form1->Rows().Row(r).MessageNo);
        EXPECT_EQ(marked, std::set<int>{2});
        if (answer == ui::mrCancel) {
            EXPECT_EQ(brwsvwr->Web().LocationUrl(), "file://" + edited);
        }
    }
}

// The mouse's back and forward buttons over an edited page move through
// the viewer's history as its Back and Forward commands do: the person is
// asked first; Cancel keeps the page with what was typed on it, No goes one
// step. A page nobody typed on moves one step without a question; with no
// page that way, nothing moves and nothing is asked.
TEST_F(ViewerQuestion, TheMouseHistoryButtonsAskAboutAnEditedPage) {
    auto shown = [](const std::string& path) {
        return win::PumpUntil(
            [&] { return !brwsvwr->Web().Busy() && brwsvwr->Web().LocationUrl() == "file://" + path; }, 30000);
    };
    // Where the other page is in the history: before the edited one, after
    // it, or nowhere (the button goes forward from the newest page).
    enum Other { Before, After, Nowhere };
    const struct {
        const char* name;
        Qt::MouseButton button;
        Other other;
        bool typed;
        ui::TModalResult answer;
    } cases[] = {
        {"back over words typed, Cancel", Qt::BackButton, Before, true, ui::mrCancel},
        {"forward over words typed, Cancel", Qt::ForwardButton, After, true, ui::mrCancel},
        {"back over words typed, No", Qt::BackButton, Before, true, ui::mrNo},
        {"forward over words typed, No", Qt::ForwardButton, After, true, ui::mrNo},
        {"back over a page nobody typed on", Qt::BackButton, Before, false, ui::mrCancel},
        {"forward over a page nobody typed on", Qt::ForwardButton, After, false, ui::mrCancel},
        {"forward over words typed on the newest page", Qt::ForwardButton, Nowhere, true, ui::mrNo},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pages of their own: a step too many lands on another case's page.
        const std::string other = page("h-other" + std::to_string(++n) + ".htm", "<p>another page</p>");
        const std::string edited = page("h-edited" + std::to_string(n) + ".htm", "<p>as it was</p>");
        if (c.other != After) {
            brwsvwr->Show();
            brwsvwr->curbrw->Navigate("file://" + other);
            ASSERT_TRUE(shown(other));
            editPage(edited, c.typed);
        } else {
            editPage(edited, false);
            brwsvwr->curbrw->Navigate("file://" + other);
            ASSERT_TRUE(shown(other));
            // Back again by the command, as a person goes back to go on writing.
            brwsvwr->ExecCommand(2126);
            brwsvwr->EditMode = false;
            brwsvwr->EditOnLoad = true;
            brwsvwr->Web().GoBack();
            ASSERT_TRUE(win::PumpUntil([&] { return brwsvwr->EditMode && !brwsvwr->Web().Busy() &&
                                                    brwsvwr->Web().LocationUrl() == "file://" + edited &&
                                                    brwsvwr->Web().RunScript("window.pwxTaken===true") == "true"; },
                                       30000));
            if (c.typed) {
                brwsvwr->Web().RunScript("document.body.textContent='typed here'");
                ASSERT_TRUE(brwsvwr->PageChanged());
            }
        }
        TQuestionWithEvents question(nullptr, c.answer);
        QWidget* view = brwsvwr->Web().Widget();
        QWidget* target = view->focusProxy() ? view->focusProxy() : view;
        QTest::mousePress(target, c.button, {}, QPoint(10, 10));
        QTest::mouseRelease(target, c.button, {}, QPoint(10, 10));
        // The button's step runs once the release is over; with no page that
        // way there is nothing further to wait for.
        QApplication::processEvents();
        if (c.other != Nowhere)
            win::PumpUntil([&] { return question.asked > 0 || brwsvwr->Web().LocationUrl() != "file://" + edited; },
                           10000);
        EXPECT_EQ(question.asked, c.typed && c.other != Nowhere ? 1 : 0);
        if (c.other == Nowhere || (c.typed && c.answer == ui::mrCancel)) {
            EXPECT_EQ(brwsvwr->Web().LocationUrl(), "file://" + edited);
            EXPECT_EQ(brwsvwr->Web().RunScript("document.body.textContent"), "typed here");
        } else {
            EXPECT_TRUE(shown(other)) << brwsvwr->Web().LocationUrl();
            EXPECT_EQ(brwsvwr->Web().RunScript("document.body.textContent"), "another page");
        }
    }
}

// A message opened while the viewer shows a page nobody edited: while it is
// fetched, the person previews the composer's message in the viewer and
// types on the preview. The message, once it has come, asks before it takes
// the preview's place, and Cancel keeps the preview with what was typed; a
// message that could not be fetched leaves the preview as it is, and says
// so in a box.
TEST_F(ViewerQuestion, APreviewTypedOnWhileAMessageComesIsAskedAboutOrLeft) {
    sessiongen::TGenMailbox box;
    sessiongen::TGenMessage m;
    m.id = 1;
    m.subject = "Arriving";
    m.text = "From: far@example.org\r\nTo: me@example.org\r\nSubject: Arriving\r\n\r\nthe message itself\r\n";
    box.messages.push_back(m);
    box.nextId = 2;
    sessiongen::TScriptedPop3 server(box);
    ASSERT_NE(server.Port(), 0);
    // The rows other cases made by hand belong to no mailbox.
    fillList({});
    Form1->pop3host->Items->Clear();
    Form1->pop3host->Items->Add("127.0.0.1/" + std::to_string(server.Port()) + " (scripted)");
    Form1->pop3host->ItemIndex = 0;
    Form1->Edit1->Text = "u";
    Form1->Edit2->Text = "p";
    const rtl::TScopeExit away([] {
        Form1->EraseMarkedAndQuit();
        Form1->pop3host->Items->Clear();
    });
    Form1->BitBtn1Click(Form1->BitBtn1);
    ASSERT_EQ(Form1->RowCount(), 1) << Form1->StatusBar1->Panels[0]->Text();
    const std::string edited = page("f-preview.htm", "<p>as it was</p>");
    const std::string read = page("f-read.htm", "<p>to read</p>");
    const auto display = Form1->Session->OnDisplay;
    const rtl::TScopeExit restore([&] { Form1->Session->OnDisplay = display; });
    enum Outcome { Comes, Refused, ComesUnderACheck };
    const struct Case {
        const char* name;
        Outcome outcome;
        ui::TModalResult answer;
    } cases[] = {
        {"the message comes, Cancel", Comes, ui::mrCancel},
        {"the server refuses the message", Refused, ui::mrCancel},
        {"the message comes, a check sorts a new one before it under the question, No", ComesUnderACheck, ui::mrNo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each fetch logs in anew: its RETR is the session's first message answer.
        if (Form1->Session->Client().Connected()) Form1->Session->Client().Abort();
        sessiongen::TSessionFaults faults;
        if (c.outcome == Refused) faults.refusedAnswer = 0;
        server.SetFaults(faults);
        bool typed = false;
        Form1->Session->OnDisplay = [&](const std::string& line) {
            if (display) display(line);
            if (typed || line.rfind("> RETR", 0) != 0) return;
            typed = true;
            editPage(edited);
        };
        // The viewer shows a page to read.
        brwsvwr->Panel3->Hide();
        brwsvwr->Panel2->Show();
        brwsvwr->Show();
        brwsvwr->curbrw->Navigate("file://" + read);
        ASSERT_TRUE(win::PumpUntil(
            [&] { return !brwsvwr->Web().Busy() && brwsvwr->Web().LocationUrl() == "file://" + read; }, 30000));
        ASSERT_FALSE(brwsvwr->PageChanged());
        if (c.outcome == Refused) dialogs->QueueResult(ui::mrOk);
        const size_t boxes = dialogs->prompts.size();
        std::string arrived;  // the message's page
        TQuestionWithEvents question(
            [&] {
                arrived = std::string(Form1->Rows().Text(0, mailbox::rtPagePath));
                if (c.outcome != ComesUnderACheck) return;
                const mailbox::TMsgRow row = Form1->Rows().Row(0);
                fillList({{2, "Newcomer", "new@example.org", page("f-new.htm", "<p>a newcomer</p>"), 44},
                          {row.MessageNo, "Arriving", "far@example.org", arrived, row.HeaderKey}});
                Form1->Rows().Row(1).Size = row.Size;
            },
            c.answer);
        Form1->SelectRow(0);
        Form1->OpenMessage(true);
        ASSERT_TRUE(typed) << "the message was not asked for";
        EXPECT_EQ(question.asked, c.outcome == Refused ? 0 : 1);
        // A page asked for is being loaded until it has come.
        EXPECT_TRUE(win::PumpUntil([] { return !brwsvwr->Web().Busy(); }, 30000));
        if (c.answer == ui::mrCancel) {
            EXPECT_EQ(brwsvwr->Web().LocationUrl(), "file://" + edited);
            EXPECT_EQ(brwsvwr->Web().RunScript("document.body.textContent"), "typed here");
        } else {
            EXPECT_EQ(brwsvwr->Web().LocationUrl(), "file://" + arrived);
            EXPECT_EQ(Form1->SelectedIndex(), 1);
            EXPECT_NE(std::string(brwsvwr->Caption()).find("Arriving"), std::string::npos) << brwsvwr->Caption();
        }
        if (c.outcome == Refused) {
            ASSERT_EQ(dialogs->prompts.size(), boxes + 1);
            EXPECT_NE(dialogs->prompts.back().text.find("Could not retrieve email"), std::string::npos)
                << dialogs->prompts.back().text;
        }
        Form1->Session->OnDisplay = display;
        brwsvwr->ExecCommand(2126);
    }
}

}  // namespace
