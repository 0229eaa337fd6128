#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/mainroutine.h"
#include "tests/support/program_windows.h"
#include "helpers/kwutil.h"
#include "mailbox/window/hstinf.h"
#include "mailbox/window/kwdsply.h"
#include "mailbox/window/kwfnddlg.h"
#include "mailbox/window/kwem1.h"
#include "mailbox/window/kwutzp.h"
#include "mailbox/rowfill.h"
#include "mail/mimeutils.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"
#include "platform/win/pump.h"
#include "tests/mailbox/session_gen.h"

using namespace mailbox;

namespace {

// The program's windows, made once for the whole binary (as the program
// does), over a temporary program folder.
class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = testsupport::NewProgramFolder("main");
        testsupport::StartProgramWindows(folder);
    }
    void SetUp() override {
        ASSERT_NE(Form1, nullptr);
        dialogs = std::make_unique<ui::TScriptedDialogs>();
        Form1->Rows().Clear();
        Form1->ListView1->Items->Count = 0;
    }
    void TearDown() override {
        EXPECT_EQ(dialogs->unexpected, 0) << "a dialog nobody expected was shown";
        dialogs.reset();
    }
    // Rows with the given texts; MessageNo counts from 1.
    void fill(const std::vector<std::vector<std::string>>& rows) {
        TRowStore& s = Form1->Rows();
        s.SetRowCount(static_cast<int>(rows.size()));
        for (size_t i = 0; i < rows.size(); ++i) {
            const int r = static_cast<int>(i);
            s.Row(r).MessageNo = r + 1;
            s.SetText(r, rtFrom, rows[i][0]);
            s.SetText(r, rtSubject, rows[i][1]);
            s.Row(r).Size = rtl::StrToIntDef(rows[i][2], 0);
        }
        Form1->ListView1->Items->Count = s.RowCount();
    }
    std::vector<int> order() const {
        std::vector<int> r;
        for (int i = 0; i < Form1->RowCount(); ++i) r.push_back(Form1->Rows().Row(i).MessageNo);
        return r;
    }
    static std::string folder;
    std::unique_ptr<ui::TScriptedDialogs> dialogs;
};
std::string MainWindow::folder;

}  // namespace

TEST_F(MainWindow, ElevenWindowsInOrderAndOneStartUpStep) {
    const char* want[] = {"TForm1",     "Tkwgrabstr", "Tkwfind",   "Tmlsend",  "Tkwdsply", "Tkwchklist",
                          "Tcmmslog",   "Thostinfo",  "Tcssdsgnr", "Tbrwsvwr", "Tkwutzp"};
    std::vector<std::string> forms;
    for (int i = 0; i < ui::Application->ComponentCount(); ++i)
        if (auto* f = dynamic_cast<ui::TForm*>(ui::Application->Components(i))) forms.push_back(f->ClassName());
    EXPECT_EQ(forms, std::vector<std::string>(std::begin(want), std::end(want)));
    EXPECT_EQ(ui::Application->MainForm(), Form1);
    win::PumpFor(300);
    EXPECT_EQ(Form1->StartupSteps, 1);
    EXPECT_FALSE(Form1->Timer3->Enabled());
}

TEST_F(MainWindow, ConfigurationFile) {
    struct Case {
        const char* text;
        int timeout;
    };
    const Case cases[] = {
        {"Arial/9|30", 15},                        // exactly ten characters: ignored
        {"Courier/11/255/BNNN|30", 30},
        {"Courier/11/255/BNNN|soon", 15},          // not a number
    };
    for (const auto& c : cases) {
        Form1->SslPop3Cli1->Timeout = 15;
        Form1->ApplyConfig(c.text);
        EXPECT_EQ(Form1->SslPop3Cli1->Timeout, c.timeout) << c.text;
    }
    EXPECT_EQ(Form1->ListView1->Font->Name(), "Courier");
    EXPECT_EQ(Form1->ConfigText(), "Courier/11/255/BNNN|15");
}

TEST_F(MainWindow, CommandLineForms) {
    struct Case {
        const char* param;
        const char* pull;
        const char* address;
        const char* subject;
        const char* body;
    };
    const Case cases[] = {
        {"pull:pop.example.org/-995 (work)", "pop.example.org/-995 (work)", "", "", ""},
        {"PULL:Host", "Host", "", "", ""},
        {"mailto:a@b.org?subject=Hello+there%21&body=Line%201", "", "a@b.org", "Hello there!", "Line 1"},
        {"MailTo: a@b.org ?body=x&subject=y", "", "a@b.org", "y", "x"},
        {"a@b.org", "", "a@b.org", "", ""},
    };
    for (const auto& c : cases) {
        Form1->PullHost.clear();
        Form1->ComposeAddress = Form1->ComposeSubject = Form1->ComposeBody = "";
        Form1->ActOnCommandLine(c.param);
        EXPECT_EQ(Form1->PullHost, c.pull) << c.param;
        EXPECT_EQ(Form1->ComposeAddress, c.address) << c.param;
        EXPECT_EQ(Form1->ComposeSubject, c.subject) << c.param;
        EXPECT_EQ(Form1->ComposeBody, c.body) << c.param;
    }
    Form1->PullHost.clear();
}

TEST_F(MainWindow, HostComboFillsTheCredentials) {
    std::ofstream(folder + "kwpop3hosts.txt", std::ios::binary)
        << "pop.a.org/-995 (work),alice,\"pw,1\",smtp.a.org/+587,alice@a.org\r\n"
           "pop.b.org,bob,secret,smtp.b.org,bob@b.org\r\n";
    Form1->LoadHostCombo();
    ASSERT_EQ(Form1->pop3host->Items->Count(), 2);
    EXPECT_EQ(Form1->pop3host->Items->Get(0), "pop.a.org/-995 (work)");
    EXPECT_EQ(Form1->Edit1->Text(), "alice");
    EXPECT_EQ(Form1->Edit2->Text(), "pw,1");
    EXPECT_EQ(Form1->SmtpHost, "smtp.a.org/+587");
    Form1->pop3host->ItemIndex = 1;
    Form1->pop3hostChange(Form1->pop3host);
    EXPECT_EQ(Form1->Edit1->Text(), "bob");
    EXPECT_EQ(Form1->SmtpFrom, "bob@b.org");
    Form1->LoadHostCombo();
    EXPECT_EQ(Form1->pop3host->ItemIndex(), 1) << "the selection stays";

    // A host chosen while any run owns the connection (a disconnect's
    // deletions too) is taken once that run has ended, not before.
    for (TRunKind kind : {TRunKind::Retrieve, TRunKind::Mark, TRunKind::Remove, TRunKind::Disconnect, TRunKind::Fetch}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const int other = Form1->pop3host->ItemIndex() == 1 ? 0 : 1;
        {
            TRunState::TScope run(Form1->Run, kind);
            Form1->pop3host->ItemIndex = other;
            Form1->pop3hostChange(Form1->pop3host);
            EXPECT_EQ(Form1->Edit1->Text(), other == 0 ? "bob" : "alice");
        }
        EXPECT_EQ(Form1->Edit1->Text(), other == 0 ? "alice" : "bob");
        EXPECT_EQ(Form1->SmtpFrom, other == 0 ? "alice@a.org" : "bob@b.org");
    }
    Form1->pop3host->ItemIndex = 1;
    Form1->pop3hostChange(Form1->pop3host);

    // Hosts saved while a run uses the connection reach the list only after it.
    std::ofstream(folder + "kwpop3hosts.txt", std::ios::binary) << "pop.c.org,carol,pw,,\r\n";
    auto run = std::make_optional<TRunState::TScope>(Form1->Run, TRunKind::Disconnect);
    Form1->LoadHostCombo();
    EXPECT_EQ(Form1->pop3host->Items->Count(), 2);
    EXPECT_EQ(Form1->Edit1->Text(), "bob");
    run.reset();
    EXPECT_TRUE(win::PumpUntil([] { return Form1->pop3host->Items->Count() == 1; }, 30000));
    EXPECT_EQ(Form1->Edit1->Text(), "carol");
    std::remove((folder + "kwpop3hosts.txt").c_str());
}

TEST_F(MainWindow, SortingByColumnHeaders) {
    fill({{"bob", "b", "30"}, {"Alice", "c", "10"}, {"bob", "a", "20"}, {"alice", "d", "10"}});
    Form1->SortKey = 1;
    auto caption = [](int c) { return Form1->ListView1->Columns[c]->Caption(); };
    Form1->SortByColumn(2);  // From, keeping the ascending direction
    EXPECT_EQ(order(), (std::vector<int>{2, 4, 1, 3}));
    EXPECT_EQ(caption(1), "v From");
    EXPECT_EQ(caption(0), "Msg");
    Form1->SortByColumn(2);  // again: reversed
    EXPECT_EQ(order(), (std::vector<int>{3, 1, 4, 2}));
    EXPECT_EQ(caption(1), "^ From");
    Form1->SortByColumn(6);  // Size, now descending
    EXPECT_EQ(order(), (std::vector<int>{1, 3, 4, 2}));
    EXPECT_EQ(caption(1), "From");
    EXPECT_EQ(caption(5), "^ Size");
    Form1->SortByColumn(1);
    Form1->SortByColumn(1);
    EXPECT_EQ(caption(0), "v Msg");
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 3, 4}));
}

// A right click on a column header asks for a search text and selects the
// next row after the selection whose column matches, going on from the top
// when there is none below; asking the same again moves on; number columns
// match the whole number.
TEST_F(MainWindow, ColumnSearch) {
    fill({{"Ann", "Lunch on Friday", "300"}, {"bob", "Budget", "42"}, {"CAROL", "lunch menu", "42"},
          {"dave", "Re: LUNCH", "7"}});
    auto search = [&](int column, const std::string& text) {
        dialogs->QueueModal([text](ui::TForm&) {
            kwfind->fndtxt->Text = text;
            return ui::mrOk;
        });
        Form1->ListView1ColumnRightClick(Form1->ListView1, Form1->ListView1->Columns[column]);
        return Form1->SelectedIndex();
    };
    struct Case {
        int column;  // 0-based, as the list numbers its columns
        std::string text;
        int selected;  // before the search
        int want;      // selected after it
    };
    const Case cases[] = {
        {3, "*lunch*", -1, 0},         // from the top, letter case ignored
        {3, "*lunch*", 0, 2},          // the same again moves on
        {3, "*lunch*", 2, 3},
        {3, "*lunch*", 3, 0},          // past the last match: on from the top
        {3, "kwre:^re:", 0, 3},        // a regular expression
        {1, "carol", 0, 2},            // From
        {5, "42", 0, 1},               // Size: the whole number
        {5, "4", 0, -2},               // not a part of it: nothing found
        {0, "4", 0, 3},                // Msg
    };
    for (const Case& c : cases) {
        Form1->ListView1->ClearSelection();
        if (c.selected >= 0) Form1->SelectRow(c.selected);
        const size_t asked = dialogs->prompts.size();
        const int got = search(c.column, c.text);
        if (c.want == -2) {
            ASSERT_EQ(dialogs->prompts.size(), asked + 1) << c.text;
            EXPECT_NE(dialogs->prompts.back().text.find("No More Found"), std::string::npos);
        } else {
            EXPECT_EQ(got, c.want) << "column " << c.column << " '" << c.text << "' from " << c.selected;
        }
    }
    dialogs->unexpected = 0;
}

// The prompt names the column by its name: the sort marker ("v " or "^ ")
// that the sorted column's header carries is no part of it.
TEST_F(MainWindow, TheColumnSearchPromptNamesTheColumnWithoutItsSortMarker) {
    fill({{"a", "x", "1"}, {"b", "y", "2"}});
    const struct {
        int sortBy;   // 1-based, as SortByColumn takes it; sorting again reverses
        int clicked;  // 0-based
        const char* name;
    } cases[] = {{4, 3, "Subject"}, {4, 3, "Subject"}, {4, 1, "From"}, {1, 0, "Msg"}, {1, 0, "Msg"}};
    for (const auto& c : cases) {
        Form1->SortByColumn(c.sortBy);
        const std::string header = Form1->ListView1->Columns[c.clicked]->Caption();
        std::string prompt;
        dialogs->QueueModal([&](ui::TForm&) {
            prompt = kwfind->Label1->Caption();
            return ui::mrCancel;
        });
        Form1->ListView1ColumnRightClick(Form1->ListView1, Form1->ListView1->Columns[c.clicked]);
        EXPECT_EQ(prompt, std::string("Enter Search String for Column '") + c.name + "' :-") << "header " << header;
    }
    if (Form1->SortKey != 1) Form1->SortByColumn(1);
    ASSERT_EQ(Form1->SortKey, 1);
}

TEST_F(MainWindow, ColumnsColoursAndMarks) {
    fill({{"a", "x", "1234567"}, {"b", "y", "5"}, {"c", "z", "6"}});
    TRowStore& s = Form1->Rows();
    s.SetText(0, rtReplyTo, "r@x");
    s.SetText(1, rtCc, "c@x");
    EXPECT_EQ(Form1->ColumnText(0, 1), "a (Reply:r@x)");
    EXPECT_EQ(Form1->ColumnText(1, 2), " (Cc:c@x)");
    EXPECT_EQ(Form1->ColumnText(0, 5), "1,234,567");

    s.Row(0).WhiteHit = true;
    s.Row(0).DeleteMark = true;
    EXPECT_EQ(Form1->RowColour(0), ui::RGB(255, 255, 0)) << "a white hit wins over a mark";
    EXPECT_EQ(Form1->RowColour(1), ui::RGB(76, 218, 245));
    EXPECT_EQ(Form1->RowColour(2), ui::RGB(122, 221, 122));
    s.Row(0).WhiteHit = false;
    EXPECT_EQ(Form1->RowColour(0), ui::RGB(192, 192, 192));
    EXPECT_EQ(Form1->ColumnText(0, 0), "*1");

    // Del marks the selection, Ctrl+Del recalls it; the count follows.
    Form1->Label1->Caption = "0 spam / 3 whitelist";
    Form1->SelectRow(1);
    ui::WORD key = ui::VK_DELETE;
    Form1->ListView1KeyDown(Form1->ListView1, key, 0);
    EXPECT_EQ(key, 0);
    EXPECT_TRUE(s.Row(1).DeleteMark);
    EXPECT_EQ(Form1->Label1->Caption(), "2 spam / 3 whitelist");
    key = ui::VK_DELETE;
    Form1->ListView1KeyDown(Form1->ListView1, key, ui::ssCtrl);
    EXPECT_FALSE(s.Row(1).DeleteMark);
    EXPECT_EQ(Form1->Label1->Caption(), "1 spam / 3 whitelist");
}

TEST_F(MainWindow, WhiteHitsAndUnmarkedRows) {
    fill({{"a", "", "1"}, {"b", "", "1"}, {"c", "", "1"}, {"d", "", "1"}});
    TRowStore& s = Form1->Rows();
    s.Row(2).WhiteHit = true;
    s.Row(1).DeleteMark = true;
    Form1->SelectRow(0);
    ui::WORD key = ui::VK_DOWN;
    Form1->ListView1KeyDown(Form1->ListView1, key, ui::ssAlt);
    EXPECT_EQ(Form1->SelectedIndex(), 2);
    Form1->FindWhiteHit(false);
    EXPECT_EQ(dialogs->prompts.size(), 1u);
    EXPECT_EQ(dialogs->prompts[0].text.find("No More Found") != std::string::npos, true);
    dialogs->unexpected = 0;
    Form1->SelectRow(0);
    Form1->GoUnmarkedRow(false);
    EXPECT_EQ(Form1->SelectedIndex(), 2);
}

// Home and End go to the first and the last row from any control of the
// window, and what shows the current row (here the summary) follows.
TEST_F(MainWindow, HomeAndEndFromAButtonMoveTheSummaryWithTheList) {
    fill({{"a@x.test", "first", "1"}, {"b@x.test", "second", "2"}, {"c@x.test", "third", "3"}});
    Form1->SelectRow(1);
    Form1->BitBtn11Click(Form1->BitBtn11);  // the summary window
    ASSERT_TRUE(Form1->Run.Summary);
    ASSERT_NE(kwdsply, nullptr);
    const struct {
        ui::WORD key;
        rtl::TObject* from;
        int row;
    } cases[] = {{ui::VK_END, Form1->BitBtn12, 2}, {ui::VK_HOME, Form1->BitBtn1, 0}, {ui::VK_END, Form1->Edit1, 2}};
    for (const auto& c : cases) {
        ui::WORD key = c.key;
        Form1->ListView1KeyDown(c.from, key, 0);
        EXPECT_EQ(key, 0);
        EXPECT_EQ(Form1->SelectedIndex(), c.row);
        EXPECT_EQ(kwdsply->titls->Caption(), Form1->SummaryTitle(c.row)) << "key " << c.key;
    }
    Form1->BitBtn11Click(Form1->BitBtn11);
    EXPECT_FALSE(Form1->Run.Summary);
}

TEST_F(MainWindow, ClosingWaitsForRunsAndChecksSkipWhileBusy) {
    // Closed while a message arrives: said in the status line, no box, and
    // the window closes once the message is in.
    auto run = std::make_optional<TRunState::TScope>(Form1->Run, TRunKind::Fetch);
    bool canClose = true;
    Form1->FormCloseQuery(Form1, canClose);
    EXPECT_FALSE(canClose);
    EXPECT_TRUE(dialogs->prompts.empty()) << "a box waits for a person: " << dialogs->prompts[0].text;
    EXPECT_EQ(Form1->StatusBar1->Panels[0]->Text(), "Still receiving a message - closing when it has arrived");
    EXPECT_TRUE(Form1->Run.Take(TRunRequest::Close));
    run.reset();

    run.emplace(Form1->Run, TRunKind::Disconnect);
    canClose = true;
    Form1->FormCloseQuery(Form1, canClose);
    EXPECT_FALSE(canClose) << "nothing is torn down under a running loop";
    EXPECT_TRUE(dialogs->prompts.empty()) << "a box waits for a person: " << dialogs->prompts[0].text;
    // The window stays for what follows.
    Form1->Run.Take(TRunRequest::Close);
    // Sorting and disconnecting wait for the run: it works on the rows by their places.
    fill({{"b", "x", "1"}, {"a", "y", "2"}});
    const int key = Form1->SortKey;
    Form1->SortByColumn(2);
    EXPECT_EQ(Form1->SortKey, key);
    EXPECT_EQ(order(), (std::vector<int>{1, 2}));
    Form1->BitBtn8Click();
    EXPECT_EQ(Form1->RowCount(), 2);
    EXPECT_EQ(Form1->StatusBar1->Panels[0]->Text(), kBusy);
    // The auto-check skips its tick: it tries nothing, says nothing and
    // stays on.
    Form1->pop3host->Items->Clear();
    Form1->pop3host->Items->Add("127.0.0.1/1");
    Form1->pop3host->ItemIndex = 0;
    Form1->CheckBox1->Checked = true;
    Form1->Timer1->Enabled = true;
    const std::string before = Form1->StatusBar1->Panels[0]->Text();
    Form1->Timer1Timer(Form1->Timer1);
    EXPECT_EQ(Form1->StatusBar1->Panels[0]->Text(), before);
    EXPECT_TRUE(Form1->Timer1->Enabled());
    EXPECT_EQ(Form1->BitBtn1->Caption(), "&Get Emails");
    EXPECT_FALSE(Form1->SslPop3Cli1->Connected());
    Form1->CheckBox1->Checked = false;
    Form1->Timer1->Enabled = false;
    run.reset();
    EXPECT_FALSE(Form1->Run.StopRequested()) << "a stop is for the run it was asked of; left set it would empty the next one";
    dialogs->unexpected = 0;
    Form1->pop3host->Items->Clear();
}

// An archive owns the received folder, not the connection: beside it the
// list sorts, another host is taken at once and the summary follows the
// selection. A host chosen during a fetch begun from the archive's event
// loop is taken when the fetch ends, not when the archive does; closing
// stops the archive and waits for it, not only for the fetch.
TEST_F(MainWindow, AnArchiveHoldsBackOnlyWhatWaitsForEveryRun) {
    std::ofstream(folder + "kwpop3hosts.txt", std::ios::binary) << "pop.a.org,alice,pw,,\r\npop.b.org,bob,pw,,\r\n";
    Form1->LoadHostCombo();
    auto choose = [](int i) {
        Form1->pop3host->ItemIndex = i;
        Form1->pop3hostChange(Form1->pop3host);
    };
    choose(0);
    fill({{"b", "x", "1"}, {"a", "y", "2"}});
    Form1->SelectRow(0);
    Form1->BitBtn11Click(Form1->BitBtn11);  // the summary window
    ASSERT_TRUE(Form1->Run.Summary);
    const int sortKey = Form1->SortKey;
    bool canClose = true;
    {
        TRunState::TScope archive(Form1->Run, TRunKind::Archive);
        EXPECT_FALSE(Form1->RunActive());
        choose(1);
        EXPECT_EQ(Form1->Edit1->Text(), "bob");
        Form1->SortByColumn(2);
        EXPECT_EQ(order(), (std::vector<int>{2, 1}));
        ui::WORD key = ui::VK_END;
        Form1->ListView1KeyDown(Form1->BitBtn1, key, 0);
        EXPECT_EQ(kwdsply->titls->Caption(), Form1->SummaryTitle(1));
        {
            TRunState::TScope fetch(Form1->Run, TRunKind::Fetch);
            choose(0);
            EXPECT_EQ(Form1->Edit1->Text(), "bob") << "taken while a fetch owns the connection";
        }
        EXPECT_EQ(Form1->Edit1->Text(), "alice") << "held back by the archive";

        Form1->FormCloseQuery(Form1, canClose);
        EXPECT_FALSE(canClose) << "the window would close under a running archive";
        EXPECT_TRUE(dialogs->prompts.empty()) << dialogs->prompts[0].text;
        EXPECT_TRUE(Form1->Run.StopRequested(TOwned::Folder));
        EXPECT_EQ(Form1->StatusBar1->Panels[0]->Text(), "Stopping the archiving - closing when it has ended");
        {
            TRunState::TScope fetch(Form1->Run, TRunKind::Fetch);
        }
        EXPECT_FALSE(Form1->Timer4->Enabled()) << "closing before the archive has ended";
    }
    EXPECT_TRUE(Form1->Timer4->Enabled()) << "not closing once the archive has ended";
    // The fixture's window stays for the other tests.
    Form1->Timer4->Enabled = false;
    Form1->Run.Take(TRunRequest::Close);
    Form1->BitBtn11Click(Form1->BitBtn11);
    while (Form1->SortKey != sortKey) Form1->SortByColumn(std::abs(sortKey));
    Form1->pop3host->Items->Clear();
    std::remove((folder + "kwpop3hosts.txt").c_str());
    dialogs->unexpected = 0;
}

// The summary stays on through an archive whose report takes the text
// window: the next row chosen shows its summary again.
TEST_F(MainWindow, TheSummaryComesBackAfterAnArchivesReport) {
    namespace fs = std::filesystem;
    Form1->Edit1->Text = "summary@example.org";
    const std::string box = Form1->RcvdFolder();
    fs::create_directories(box);
    const std::string old = box + "/old.htm";
    std::ofstream(old, std::ios::binary) << "<html><body>old page</body></html>";
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
    fill({{"a@x.test", "first", "1"}, {"b@x.test", "second", "2"}});
    Form1->SelectRow(0);
    Form1->BitBtn11Click(Form1->BitBtn11);
    ASSERT_TRUE(Form1->Run.Summary);
    std::string zipName, report;
    bool archiving = false, summaryOn = false;
    dialogs->QueueModal([&](ui::TForm&) {
        zipName = kwutzp->zpfnm->Text();
        kwutzp->despatchClick(nullptr);
        return ui::mrNone;
    });
    dialogs->QueueModal([&](ui::TForm&) {
        report = kwdsply->Memo1->Text();
        archiving = Form1->Run.Holds(TRunKind::Archive);
        summaryOn = Form1->Run.Summary;
        return ui::mrOk;
    });
    bool handled = false;
    Form1->xplorContextPopup(Form1->xplor, {0, 0}, handled);
    EXPECT_NE(report.find("Archive Emails Older than 30 Days - Results"), std::string::npos) << report;
    EXPECT_TRUE(archiving);
    EXPECT_TRUE(summaryOn);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(Form1->Run.Active());
    ASSERT_TRUE(Form1->Run.Summary);
    Form1->SelectRow(1);
    Form1->ListView1Click(Form1->ListView1);
    EXPECT_EQ(kwdsply->titls->Caption(), Form1->SummaryTitle(1));
    EXPECT_EQ(kwdsply->Memo1->Text(), Form1->SummaryText(1));
    Form1->BitBtn11Click(Form1->BitBtn11);
    EXPECT_FALSE(Form1->Run.Summary);
    std::error_code ec;
    fs::remove(zipName, ec);
    fs::remove_all(box, ec);
    kwutzp->zpfnm->Text = "";
    Form1->Edit1->Text = "";
}

// A spam or white pattern that does not compile is reported once per
// marking run, not once for every row it would be tried on, and the good
// patterns still work.
TEST_F(MainWindow, ABadPatternIsReportedOncePerRun) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 120; ++i) rows.push_back({"someone@x.org", i % 2 ? "cheap pills" : "minutes", "1"});
    fill(rows);
    std::ofstream(folder + "kwpop3spam.txt") << "kwre:(unclosed\r\n*pills*\r\n";
    std::ofstream(folder + "kwpop3white.txt") << "#kwre:[oops\r\n";
    dialogs->QueueResult(ui::mrOk);
    Form1->BitBtn4Click(Form1->BitBtn4);
    ASSERT_EQ(dialogs->prompts.size(), 1u) << "one report for the run";
    EXPECT_NE(dialogs->prompts[0].text.find("(unclosed"), std::string::npos);
    EXPECT_NE(dialogs->prompts[0].text.find("[oops"), std::string::npos);
    EXPECT_EQ(Form1->CountMarked(), 60);
    std::remove((folder + "kwpop3spam.txt").c_str());
    std::remove((folder + "kwpop3white.txt").c_str());
}

// The summary of an HTML-only message shows its page as a person reads it:
// list items, paragraphs and rows on lines of their own, however the page
// was sent.
TEST_F(MainWindow, SummaryOfAPageKeepsItsBlocksApart) {
    const std::string page =
        "<html><body><p>This page loads a remote image <img src=\"http://x.test/a.png\">.</p>"
        "<ul><li>one</li><li>two</li></ul><div>three</div>four<br>five<hr>"
        "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table></body></html>";
    const std::string want =
        "This page loads a remote image .\r\none\r\ntwo\r\nthree\r\nfour\r\nfive\r\na\tb\r\nc";
    std::string base64;
    for (const std::string all = mail::Base64Encode(page); base64.size() / 78 * 76 < all.size();)
        base64 += all.substr(base64.size() / 78 * 76, 76) + "\r\n";
    const struct {
        const char* name;
        std::string answer;
    } cases[] = {
        {"one part", "From: a@x.test\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + page + "\r\n"},
        {"quoted-printable, soft breaks inside tags",
         "From: a@x.test\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable"
         "\r\n\r\n" + page.substr(0, 60) + "=\r\n" + page.substr(60, 70) + "=\r\n" + page.substr(130) + "\r\n"},
        {"Base64", "From: a@x.test\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64"
                   "\r\n\r\n" + base64},
        {"a page and its picture",
         "From: a@x.test\r\nContent-Type: multipart/related; boundary=\"rel\"\r\n\r\n--rel\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n" + page + "\r\n--rel\r\nContent-Type: image/png\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4\r\n--rel--\r\n"},
    };
    for (const auto& c : cases) {
        fill({{"", "", "1"}});
        std::string charset;
        FillRowFromTop(Form1->Rows(), 0, c.answer, {}, "", charset);
        const std::string summary = Form1->SummaryText(0);
        const size_t rule = summary.find(std::string(70, '~') + "\r\n");
        ASSERT_NE(rule, std::string::npos) << c.name;
        EXPECT_EQ(summary.substr(rule + 72), want) << c.name;
    }
}

namespace {

// Answers every box as a person would, doing first what the test gives it
// while the box is open.
class TActingPrompter : public ui::TScriptedPrompter {
public:
    std::function<void(const ui::TPrompt&)> whileOpen;
    ui::TModalResult MessageDlg(const ui::TPrompt& prompt) override {
        if (whileOpen) whileOpen(prompt);
        return ui::TScriptedPrompter::MessageDlg(prompt);
    }
};

sessiongen::TGenMessage notice(int id) {
    sessiongen::TGenMessage m;
    m.id = id;
    m.subject = "Notice " + std::to_string(id);
    m.text = "From: a@example.org\r\nSubject: " + m.subject + "\r\n\r\nBody " + std::to_string(id) + "\r\n";
    return m;
}

sessiongen::TGenMailbox notices(int count) {
    sessiongen::TGenMailbox box;
    for (int id = 1; id <= count; ++id) box.messages.push_back(notice(id));
    box.nextId = count + 1;
    return box;
}

// The window's host list holding the scripted server alone, until the scope ends.
struct TAimedAt {
    explicit TAimedAt(const sessiongen::TScriptedPop3& server) {
        Form1->pop3host->Items->Clear();
        Form1->pop3host->Items->Add("127.0.0.1/" + std::to_string(server.Port()) + " (scripted)");
        Form1->pop3host->ItemIndex = 0;
        Form1->Edit1->Text = "u";
        Form1->Edit2->Text = "p";
    }
    ~TAimedAt() {
        Form1->CheckBox1->Checked = false;
        Form1->Timer1->Enabled = false;
        Form1->EraseMarkedAndQuit();
        Form1->pop3host->Items->Clear();
    }
};

}  // namespace

// The timer's check meets a message it cannot read (the server refuses its
// TOP once): its row says "not fetched", and the next tick fetches it, as
// the list shows.
TEST_F(MainWindow, TheNextTickFetchesARowNotFetched) {
    sessiongen::TScriptedPop3 server(notices(3));
    ASSERT_NE(server.Port(), 0);
    TAimedAt aimed(server);
    Form1->BitBtn1Click(Form1->BitBtn1);
    ASSERT_EQ(Form1->RowCount(), 3) << Form1->StatusBar1->Panels[0]->Text();
    Form1->CheckBox1->Checked = true;
    for (int id = 4; id <= 6; ++id) server.Arrive(notice(id));
    sessiongen::TSessionFaults once;
    once.refusedAnswer = 1;  // the second new message
    server.SetFaults(once);
    Form1->Timer1Timer(Form1->Timer1);
    ASSERT_EQ(Form1->RowCount(), 6);
    auto shown = [] {
        std::vector<std::string> subjects;
        for (int r = 0; r < Form1->RowCount(); ++r) subjects.push_back(Form1->ColumnText(r, 3));
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    };
    EXPECT_EQ(shown()[5].rfind("[not fetched: ", 0), 0u) << shown()[5];
    server.SetFaults(sessiongen::TSessionFaults());
    Form1->Timer1Timer(Form1->Timer1);
    EXPECT_EQ(shown(), (std::vector<std::string>{"Notice 1", "Notice 2", "Notice 3", "Notice 4", "Notice 5", "Notice 6"}));
    EXPECT_EQ(Form1->ListView1->Items->Count(), 6);
    EXPECT_TRUE(dialogs->prompts.empty()) << dialogs->prompts[0].text;
}

// Another client changed the mailbox between two checks; while the box
// "The mailbox has changed" is open, the server logs the idle session out.
// The STAT after it fails and the list goes: that is said, in a box to a
// person who pressed Get Emails, in the status line and the log for the
// timer's check, which waits for nobody.
TEST_F(MainWindow, AFailedListingAfterTheChangedMailboxBoxIsSaid) {
    for (const bool timer : {false, true}) {
        SCOPED_TRACE(timer ? "the timer's check" : "Get Emails");
        sessiongen::TScriptedPop3 server(notices(3));
        ASSERT_NE(server.Port(), 0);
        TAimedAt aimed(server);
        Form1->BitBtn1Click(Form1->BitBtn1);
        ASSERT_EQ(Form1->RowCount(), 3) << Form1->StatusBar1->Panels[0]->Text();
        Form1->CheckBox1->Checked = true;
        Form1->Rows().Row(0).DeleteMark = true;
        server.Remove(2);
        TActingPrompter prompter;
        bool kicked = false;
        prompter.whileOpen = [&](const ui::TPrompt& p) {
            if (kicked || p.text.find("The mailbox has changed") == std::string::npos) return;
            kicked = server.Kick();
            win::PumpUntil([] { return !Form1->SslPop3Cli1->Connected(); }, 60000);
        };
        if (timer) Form1->Timer1Timer(Form1->Timer1);
        else Form1->BitBtn1Click(Form1->BitBtn1);
        ASSERT_TRUE(kicked) << "the changed mailbox was not told";
        EXPECT_EQ(Form1->RowCount(), 0);
        std::string said;
        for (const ui::TPrompt& p : prompter.prompts) said += p.text + "\n";
        const std::string status = Form1->StatusBar1->Panels[0]->Text();
        if (timer) {
            EXPECT_EQ(prompter.prompts.size(), 1u) << said;
            EXPECT_EQ(status.rfind("Getting the emails failed: STAT", 0), 0u) << status;
        } else {
            EXPECT_EQ(prompter.prompts.size(), 2u) << said;
            EXPECT_NE(said.find("Getting the emails failed: STAT"), std::string::npos) << said;
            EXPECT_NE(said.find("The list was emptied"), std::string::npos) << said;
        }
    }
}

// The range prompt cancelled is the person's choice, not a failure to tell.
TEST_F(MainWindow, ACancelledRangePromptSaysNothing) {
    sessiongen::TScriptedPop3 server(notices(201));
    ASSERT_NE(server.Port(), 0);
    TAimedAt aimed(server);
    dialogs->QueueModal(ui::mrCancel);
    Form1->BitBtn1Click(Form1->BitBtn1);
    EXPECT_EQ(dialogs->modals.size(), 1u) << "the range prompt was not asked";
    EXPECT_EQ(Form1->RowCount(), 0);
    EXPECT_TRUE(dialogs->prompts.empty()) << dialogs->prompts[0].text;
}

TEST(Pop3Answers, CountAndSizeAreCheckedNumbers) {
    struct Case {
        const char* text;
        bool ok;
        int64_t count = 0, size = 0;
    };
    const Case cases[] = {
        {"3 1200", true, 3, 1200},
        {"2 5000000000", true, 2, 5000000000},
        {"7 99 more words", true, 7, 99},
        {"0 0", true, 0, 0},
        {"lots of mail", false},
        {"3", false},
        {"3  1200", false},
        {"-3 1200", false},
        {"3 12x", false},
        {"99999999999999999999 1", false},  // beyond 64 bits
        {"", false},
    };
    for (const Case& c : cases) {
        int64_t n = -1, size = -1;
        EXPECT_EQ(ReadCountAndSize(c.text, n, size), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(n, c.count) << c.text;
            EXPECT_EQ(size, c.size) << c.text;
        }
    }
}

// A second process on the same folder shows its messages with scratch parts
// of its own: closing this window removes only the ones it made.
TEST_F(MainWindow, ClosingLeavesAnotherProcessesScratchParts) {
    const std::string mine = folder + "kw64_{mine}.png", theirs = folder + "kw64_{theirs}.png";
    for (const std::string& f : {mine, theirs}) std::ofstream(f) << f;
    helpers::notescratch(mine);
    const bool checking = Form1->Timer1->Enabled();
    bool canClose = false;
    Form1->FormCloseQuery(Form1, canClose);
    EXPECT_TRUE(canClose);
    EXPECT_FALSE(std::filesystem::exists(mine));
    std::ifstream in(theirs);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), theirs);
    std::filesystem::remove(theirs);
    // The fixture's window stays for whatever runs after.
    Form1->Timer1->Enabled = checking;
}
