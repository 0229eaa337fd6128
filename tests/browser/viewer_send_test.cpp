// The viewer's Send: the page edited in the viewer goes out through the
// composer's send to aiosmtpd (PWX_PEER_STATE); a save that fails sends
// nothing and says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "composer/brwsvwr.h"
#include "composer/mlsend.h"
#include "helpers/kwutil.h"
#include "mailbox/window/kwfnddlg.h"
#include "platform/rtl/scope.h"
#include "platform/rtl/sysutils.h"
#include "platform/browser/webbrowser.h"
#include "platform/ui/dialogs.h"
#include "platform/win/pump.h"
#include "tests/composer/peer_inbox.h"
#include "tests/support/program_windows.h"

using composer::brwsvwr;
using composer::mlsend;

namespace {

class ViewerSend : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = testsupport::NewProgramFolder("viewer-send");
        testsupport::StartProgramWindows(folder);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }
    void SetUp() override {
        ASSERT_NE(brwsvwr, nullptr);
        ASSERT_NE(mlsend, nullptr);
        port = peerinbox::StateFile("PWX_PEER_STATE", "plain.port");
        ASSERT_FALSE(port.empty()) << "the aiosmtpd fixture did not start";
        inbox = std::string(std::getenv("PWX_PEER_STATE")) + "/inbox/";
        dialogs = std::make_unique<ui::TScriptedDialogs>();
    }
    void TearDown() override {
        EXPECT_EQ(dialogs->unexpected, 0) << "a dialog nobody expected was shown";
        dialogs.reset();
    }
    // The composer's message to To, previewed in the viewer, and the
    // viewer's page edited there.
    void editInViewer(const std::string& to, const std::string& subject) {
        mlsend->SetAccount("127.0.0.1/" + port, "me@x.test", "", "");
        mlsend->NewMessage(to, subject, "");
        mlsend->bdy->Text = "<html><body><p id=p>Draft text</p></body></html>";
        ASSERT_TRUE(brwsvwr->ShowPreview(mlsend->bdy->Text, {}, subject));
        ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000));
        brwsvwr->Web().RunScript("document.getElementById('p').textContent='Edited in the viewer'");
    }

    static std::string folder;
    std::string port, inbox;
    std::unique_ptr<ui::TScriptedDialogs> dialogs;
};
std::string ViewerSend::folder;

TEST_F(ViewerSend, SendsTheEditedPage) {
    const std::set<std::string> before = peerinbox::Files(inbox);
    editInViewer("viewer-sent@x.test", "From the viewer");
    brwsvwr->SendClick();
    const std::string eml = peerinbox::NewMessageTo(inbox, before, "viewer-sent@x.test");
    ASSERT_FALSE(eml.empty()) << "aiosmtpd received nothing";
    const std::string message = helpers::loadtext(eml);
    EXPECT_NE(message.find("Edited in the viewer"), std::string::npos) << message;
    EXPECT_EQ(message.find("Draft text"), std::string::npos) << message;
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

TEST_F(ViewerSend, AFailedSaveSendsNothing) {
    const std::set<std::string> before = peerinbox::Files(inbox);
    editInViewer("viewer-unsent@x.test", "Not from the viewer");
    // The page's file cannot be written: a folder holds its name.
    const std::string page = folder + "kwemailprvw.htm";
    std::filesystem::remove(page);
    std::filesystem::create_directory(page);
    dialogs->QueueResult(ui::mrOk);
    brwsvwr->SendClick();
    std::filesystem::remove(page);
    // The send routine blocks until the server answers: had it sent, the
    // message would be there now.
    EXPECT_EQ(peerinbox::NewMessageTo(inbox, before, "viewer-unsent@x.test"), "");
    EXPECT_EQ(std::string(mlsend->bdy->Text), "<html><body><p id=p>Draft text</p></body></html>");
    ASSERT_EQ(dialogs->prompts.size(), 1u);
    EXPECT_NE(std::string(brwsvwr->StatusBar1->Panels[0]->Text).find("Not sent"), std::string::npos);
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// A reply, a reply to all or a forward made while the viewer shows is
// previewed there.
TEST_F(ViewerSend, AReplyBesideTheViewerIsPreviewed) {
    ASSERT_NE(mailbox::Form1, nullptr);
    mailbox::TForm1& f = *mailbox::Form1;
    ASSERT_EQ(f.Viewer.Form, brwsvwr);
    const std::string page = folder + "received-page.htm";
    std::ofstream(page, std::ios::binary) << "<html><body><p>the received words</p></body></html>";
    f.Rows().SetRowCount(1);
    f.Rows().Row(0).MessageNo = 1;
    f.Rows().SetText(0, mailbox::rtFrom, "ann@x.test");
    f.Rows().SetText(0, mailbox::rtSubject, "Plans");
    f.Rows().SetText(0, mailbox::rtPagePath, page);
    f.ListView1->Items->Count = 1;
    f.SelectRow(0);
    const struct {
        int mode;
        const char* subject;
    } cases[] = {{mailbox::TForm1::rmReply, "RE: Plans"},
                 {mailbox::TForm1::rmReplyAll, "RE: Plans"},
                 {mailbox::TForm1::rmForward, "FW: Plans"}};
    for (const auto& c : cases) {
        brwsvwr->Show();
        brwsvwr->Caption = "";
        std::filesystem::remove(folder + "kwemailprvw.htm");
        // The page the viewer held before, and the message, are let go.
        if (brwsvwr->PageChanged()) dialogs->QueueResult(ui::mrNo);
        if (mlsend->Changed()) dialogs->QueueResult(ui::mrNo);
        f.ReplyToRow(c.mode);
        EXPECT_EQ(std::string(brwsvwr->Caption), std::string("Pelliwox Message Viewer - Preview of ") + c.subject);
        EXPECT_NE(helpers::loadtext(folder + "kwemailprvw.htm").find("the received words"), std::string::npos)
            << c.subject;
        EXPECT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000)) << c.subject;
        // The viewer stays in edit mode for the next one: the composer keeps
        // the message it was given, not the page the viewer held before.
        EXPECT_EQ(std::string(mlsend->subj->Text()), c.subject);
        EXPECT_NE(std::string(mlsend->bdy->Text()).find("the received words"), std::string::npos) << c.subject;
        EXPECT_NE(std::string(mlsend->bdy->Text()).find(c.mode == mailbox::TForm1::rmForward ? "Forwarding :-" : "In reply to :-"),
                  std::string::npos) << c.subject;
    }
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
    f.Rows().SetRowCount(0);
    f.ListView1->Items->Count = 0;
    std::filesystem::remove(page);
}

// Each line of a command's output: its first word and the rest.
std::vector<std::pair<std::string, std::string>> fields(const std::string& out) {
    std::vector<std::pair<std::string, std::string>> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        const size_t blank = line.find(' ');
        if (blank != std::string::npos) lines.emplace_back(line.substr(0, blank), line.substr(blank + 1));
        at = end + 1;
    }
    return lines;
}

std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// A body with references, a link with "&", an inserted picture and a list
// goes to Preview and back, into a draft and out of it again, and is sent:
// Python's email reads the HTML as it was written, the picture referred to
// by its content id, and the text part as Python's html.parser reads the page.
TEST_F(ViewerSend, TheBodyWrittenIsTheBodyDelivered) {
    const std::set<std::string> before = peerinbox::Files(inbox);
    const std::string picture = folder + "pic1.png";
    std::ofstream(picture) << "not really a picture";
    mlsend->SetAccount("127.0.0.1/" + port, "me@x.test", "", "");
    if (mlsend->Changed()) dialogs->QueueResult(ui::mrNo);  // what the test before wrote is let go
    mlsend->NewMessage("road-trip@x.test", "Road", "");
    mlsend->ListBox2->Items->Clear();
    mlsend->ListBox2->Items->Add(picture);
    const std::string body =
        "<html><head><title>Road</title></head><body><p id=p>AT&amp;T says &amp;copy; and &amp;lt;b&amp;gt; x</p>\r\n"
        "<p><a href=\"http://x.test/?b=1&amp;c=2\">link</a> <IMG ALT=\"\" SRC=\"cid:IMAGE1\"></p>\r\n"
        "<ul><li>one &amp; two</li><li>three</li></ul></body></html>";
    mlsend->bdy->Text = body;
    brwsvwr->EditMode = false;
    mlsend->prvwbtnClick(mlsend->prvwbtn);
    ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000));
    ASSERT_TRUE(brwsvwr->svbtnClick());
    const std::string written = mlsend->bdy->Text;
    EXPECT_EQ(written, body) << "nothing edited in the preview, nothing changed";

    dialogs->QueueResult(ui::mrOk);  // "Saved as"
    mlsend->svdraftClick(mlsend->svdraft);
    mlsend->NewMessage("someone@x.test", "Other", "other");
    mlsend->PickOne = [](const std::string&, const std::string&, const std::vector<std::string>& names) {
        return names.size() == 1 ? 0 : -1;
    };
    mlsend->lddraftClick(mlsend->lddraft);
    ASSERT_EQ(std::string(mlsend->bdy->Text), written) << "the draft gives back the body";
    mlsend->BitBtn5Click(mlsend->BitBtn5);

    const std::string eml = peerinbox::NewMessageTo(inbox, before, "road-trip@x.test");
    ASSERT_FALSE(eml.empty()) << "aiosmtpd received nothing: " << mlsend->StatusBar1->SimpleText();
    std::string html, text, cid;
    for (const auto& [kind, value] :
         fields(peerinbox::Run("/usr/bin/python3 " ROUNDTRIP_ORACLE " " + peerinbox::ShellQuoted(eml)))) {
        if (kind == "html") html = unhex(value);
        if (kind == "text") text = unhex(value);
        if (kind == "cid") cid = value;
    }
    auto lines = [](std::string s) {
        std::string out;
        for (char c : s)
            if (c != '\r') out += c;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    // The send has put the subject into the page's title; nothing else changed.
    const std::string sent = mlsend->bdy->Text;
    EXPECT_EQ(sent, rtl::StringReplace(written, "<title>Road</title>", "<TITLE>Road</TITLE>", 0));
    EXPECT_EQ(lines(html), lines(sent)) << "the page as written";
    EXPECT_EQ(cid, "<IMAGE1>");
    const std::string page = folder + "delivered.htm";
    std::ofstream(page, std::ios::binary) << html;
    EXPECT_EQ(lines(text), lines(peerinbox::Run("/usr/bin/python3 " HTML_TEXT_ORACLE " " + peerinbox::ShellQuoted(page))));
    EXPECT_NE(text.find("one & two\nthree"), std::string::npos) << text;
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// The engine can report a page's ending after a new preview of the same
// file was asked for: that ending is not the new preview's. The page the
// viewer edits, and the body Save to Composer gives back, are the new one's.
TEST_F(ViewerSend, APageEndingLateIsNotTheNewPreview) {
    const std::string before = "<html><body><p>the page before</p></body></html>";
    const std::string after = "<html><body><p>the new page</p></body></html>";
    brwsvwr->EditMode = false;
    ASSERT_TRUE(brwsvwr->ShowPreview(before, {}, "Before"));
    ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000));
    const std::string url = brwsvwr->Web().LocationUrl();
    ASSERT_TRUE(brwsvwr->ShowPreview(after, {}, "After"));
    brwsvwr->curbrwDocumentComplete(url);
    ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000));
    const std::string html = brwsvwr->Web().DocumentHtml();
    EXPECT_NE(html.find("the new page"), std::string::npos) << html;
    mlsend->bdy->Text = "";
    ASSERT_TRUE(brwsvwr->svbtnClick());
    EXPECT_EQ(std::string(mlsend->bdy->Text()), after);
    brwsvwr->ExecCommand(2126);
    brwsvwr->Hide();
}

// Stored messages beside the viewer. Their folders are the mailbox
// "stored@x.test"'s, emptied again whatever the outcome.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A received page found by a search while the viewer shows: the page is
// quoted into the template and shown there as it would go, the viewer is
// named after it and finds the word once the user turns to it, and neither
// the viewer's saves nor a draft ever write over the page.
TEST_F(ViewerSend, AReceivedPageFoundIsQuotedInTheViewer) {
    mailbox::TForm1& f = *mailbox::Form1;
    const std::string rcvd = folder + "rcvd/stored_x_test/", tpl = f.TemplatePath();
    const std::string tplBefore = helpers::pathexists(tpl) ? fileBytes(tpl) : std::string();
    rtl::TScopeExit gone([&] {
        std::filesystem::remove_all(rcvd);
        std::filesystem::remove_all(folder + "draft/stored_x_test");
        if (tplBefore.empty()) std::filesystem::remove(tpl);
        else std::ofstream(tpl, std::ios::binary) << tplBefore;
        mlsend->PickOne = nullptr;
    });
    std::filesystem::create_directories(rcvd);
    std::ofstream(tpl, std::ios::binary) << "<html><body><p>Template top line</p>\r\n<Enter Message Here>\r\n</body></html>";
    const std::string hit = rcvd + "page-hit.htm";
    const std::string page =
        "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"></HEAD>\r\n"
        "<BODY><SPAN>Subject: Seed order</SPAN>\r\n<P>The marigold seeds came today.</P></BODY></HTML>\r\n";
    std::ofstream(hit, std::ios::binary) << page;
    std::ofstream(rcvd + "page-miss.htm", std::ios::binary)
        << "<HTML><BODY><SPAN>Subject: Rota</SPAN><P>Nothing about flowers.</P></BODY></HTML>";

    mlsend->SetAccount("127.0.0.1/" + port, "me@x.test", "stored@x.test", "");
    std::vector<std::string> offered;
    mlsend->PickOne = [&](const std::string&, const std::string&, const std::vector<std::string>& names) {
        offered = names;
        return names.size() == 1 ? 0 : -1;
    };
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "the viewer shown before" : "the viewer hidden before");
        if (mlsend->Changed()) dialogs->QueueResult(ui::mrNo);  // what was written before is let go
        mlsend->NewMessage("someone@x.test", "Other", "other");
        brwsvwr->EditMode = false;
        brwsvwr->FindText.clear();
        if (shown) brwsvwr->Show();
        else brwsvwr->Hide();
        mlsend->Show();  // the search is asked for in the composer
        dialogs->QueueModal([](ui::TForm& w) {
            auto& d = static_cast<mailbox::Tkwfind&>(w);
            d.fndtxt->Text = "marigold";
            d.BitBtn1->Click();
            return ui::mrNone;
        });
        offered.clear();
        mlsend->srchrcvdClick(mlsend->srchrcvd);
        ASSERT_EQ(offered, std::vector<std::string>{"page-hit.htm"});
        ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000)) << "the page found is not previewed";
        const std::string html = brwsvwr->Web().DocumentHtml();
        EXPECT_NE(html.find("Template top line"), std::string::npos) << html;
        EXPECT_NE(html.find("In reply to :-"), std::string::npos) << html;
        EXPECT_NE(html.find("The marigold seeds came today."), std::string::npos) << html;
        EXPECT_EQ(helpers::loadtext(folder + "kwemailprvw.htm"), mlsend->bdy->Text());
        // The preview's own caption gives way, also once the page has loaded.
        EXPECT_EQ(std::string(brwsvwr->Caption), "Pelliwox Received Message Containing \"marigold\"");
        EXPECT_EQ(std::string(brwsvwr->fnm->Text), hit);
        EXPECT_EQ(brwsvwr->FindText, "marigold");
        EXPECT_TRUE(mlsend->Active()) << "the keys stay with the composer";

        // Turned to, the viewer looks for the word on the page.
        brwsvwr->BringToFront();
        ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->FindText.empty(); }, 30000));
        const std::string status = brwsvwr->StatusBar1->Panels[0]->Text;
        EXPECT_EQ(status.find("Not done"), std::string::npos) << status;

        // An answer written in the viewer goes to the composer and to the
        // preview page; the received page stays as it came.
        brwsvwr->Web().RunScript("document.body.insertAdjacentHTML('afterbegin','<p>My answer</p>')");
        ASSERT_TRUE(brwsvwr->svbtnClick());
        EXPECT_NE(std::string(mlsend->bdy->Text()).find("My answer"), std::string::npos);
        EXPECT_EQ(fileBytes(hit), page) << "Save to Composer";
        EXPECT_EQ(brwsvwr->ExecCommand(70), browser::kCmdOk);
        EXPECT_NE(fileBytes(folder + "kwemailprvw.htm").find("My answer"), std::string::npos);
        EXPECT_EQ(fileBytes(hit), page) << "the page's own Save";
        dialogs->QueueResult(ui::mrOk);  // "Saved as"
        mlsend->svdraftClick(mlsend->svdraft);
        EXPECT_EQ(fileBytes(hit), page) << "Save Draft";
        brwsvwr->ExecCommand(2126);
    }
    brwsvwr->Hide();
}

// A draft loaded while the viewer shows, or while it is hidden, is shown in
// it as Preview shows it, and the keys stay in the composer's body.
TEST_F(ViewerSend, AStoredCopyLoadedIsPreviewedInTheViewer) {
    const std::string drafts = folder + "draft/stored_x_test/";
    rtl::TScopeExit gone([&] {
        std::filesystem::remove_all(drafts);
        mlsend->PickOne = nullptr;
    });
    mlsend->SetAccount("127.0.0.1/" + port, "me@x.test", "stored@x.test", "");
    mlsend->PickOne = [](const std::string&, const std::string&, const std::vector<std::string>& names) {
        return names.size() == 1 ? 0 : -1;
    };
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "the viewer shown before" : "the viewer hidden before");
        std::filesystem::remove_all(drafts);
        const std::string words = shown ? "the queen is laying" : "the swarm has left";
        if (mlsend->Changed()) dialogs->QueueResult(ui::mrNo);
        mlsend->NewMessage("bee@x.test", "Hive notes", "");
        mlsend->bdy->Text = "<html><body><p>" + words + "</p></body></html>";
        dialogs->QueueResult(ui::mrOk);  // "Saved as"
        mlsend->svdraftClick(mlsend->svdraft);
        mlsend->NewMessage("someone@x.test", "Other", "other");
        std::filesystem::remove(folder + "kwemailprvw.htm");
        brwsvwr->EditMode = false;
        brwsvwr->Caption = "";
        if (shown) brwsvwr->Show();
        else brwsvwr->Hide();
        mlsend->Show();
        mlsend->lddraftClick(mlsend->lddraft);
        ASSERT_EQ(std::string(mlsend->subj->Text()), "Hive notes");
        EXPECT_TRUE(brwsvwr->Visible());
        ASSERT_TRUE(win::PumpUntil([] { return brwsvwr->EditMode; }, 30000)) << "the draft is not previewed";
        const std::string page = brwsvwr->Web().DocumentHtml();
        EXPECT_NE(page.find(words), std::string::npos) << page;
        EXPECT_EQ(std::string(brwsvwr->Caption), "Pelliwox Message Viewer - Preview of Hive notes");
        EXPECT_EQ(brwsvwr->FindText, "");
        EXPECT_TRUE(mlsend->Active()) << "the keys stay with the composer";
        EXPECT_TRUE(mlsend->bdy->Focused());
        brwsvwr->ExecCommand(2126);
    }
    brwsvwr->Hide();
}

}  // namespace
