// TForm1's POP3 road: the window wired to its mailbox session (logging in,
// commands, retrieval into the rows, deletion at disconnect), the spam and
// white lists and the CSV export.
#include <algorithm>
#include <utility>

#include "helpers/kwutil.h"
#include "mailbox/window/commslog.h"
#include "mailbox/csvexport.h"
#include "mailbox/filters.h"
#include "mailbox/window/kwdlgsrc.h"
#include "mailbox/window/kwem1.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/forms.h"

namespace mailbox {

namespace {

const char* const kNoMessages = "0 messages\rViewing 0\r0 bytes";
const char* const kNoAccount =
    "There is no mail account to get emails from yet.\r\n"
    "Click \"POP3\" to open the hosts window, fill in a row (POP3 host, user name, password; "
    "the SMTP host and your address for sending), click Save, and choose the account in the list "
    "beside \"Get Emails\".";

}  // namespace

// ---------------------------------------------------------------- log and state

void TForm1::CommsLogAppend(const std::string& Text) {
    if (Text.empty() || !cmmslog) return;
    cmmslog->Append(Text);
}

void TForm1::SessionDisplay(const std::string& shown) {
    CommsLogAppend(shown);
    // During a run the status follows at most 20 times a second.
    if (RunActive()) pendingStatus_ = shown;
    else StatusText(shown);
}

void TForm1::wireSession() {
    TMailboxSession& s = *Session;
    s.OnDisplay = [this](const std::string& m) { SessionDisplay(m); };
    s.OnLog = [this](const std::string& t) { CommsLogAppend(t); };
    s.OnStatus = [this](const std::string& t) { StatusText(t); };
    s.OnProgress = [this](const std::string& counters) {
        pendingCounters_ = counters;
        flushProgress();
    };
    s.OnConnState = [this] { ShowConnState(); };
    s.OnRefresh = [this](int r) { RefreshRow(r); };
    s.OnCleared = [this] {
        ListView1->Items->Count = 0;
        Label4->Caption = kNoMessages;
        Label1->Caption = "0 spam / 0 whitelist";
        helpers::waitpump(0);
    };
    s.StopAsked = [this] { return Run.StopRequested(TOwned::Connection); };
}

void TForm1::flushProgress() {
    if (!pendingCounters_.empty()) {
        Label4->Caption = pendingCounters_;
        Label4->Repaint();
        pendingCounters_.clear();
    }
    // What a run said behind a refusal is past once it has ended.
    if (refused_ && !RunActive()) pendingStatus_.clear();
    if (!pendingStatus_.empty()) {
        std::string status;
        status.swap(pendingStatus_);
        StatusText(status);  // behind a refusal it waits again
    }
}

void TForm1::refuseBusy(const std::string& Note) {
    CommsLogAppend("Refused while busy: " + Note);
    busyNote_ = Note;
    refused_ = true;
    StatusBar1->Panels[0]->Text = Note;
    StatusBar1->Repaint();
}

bool TForm1::pressStartsRun(TRunKind Kind) {
    if (Run.Holds(Kind)) {
        Run.RequestStop(OwnedBy(Kind));
        return false;
    }
    if (RunActive()) {
        refuseBusy(kBusy);
        return false;
    }
    return true;
}

void TForm1::afterRun() {
    // What waited for the connection, once no run owns it; an archive going
    // on does not hold it back.
    if (!RunActive()) {
        if (Run.Requested(TRunRequest::HostChange)) pop3hostChange(pop3host);
        if (Run.Take(TRunRequest::Disconnect)) EraseMarkedAndQuit();
        if (refused_) {
            refused_ = false;
            busyNote_.clear();
            pendingStatus_.clear();
            ShowConnState();
        }
    }
    // Closing waits for every run. From the event loop: the run's callers
    // are still on the stack.
    if (!Run.Active() && Run.Requested(TRunRequest::Close)) Timer4->Enabled = true;
}

void TForm1::ShowConnState() {
    const bool up = SslPop3Cli1->Connected();
    // The client changes state twice for every command: only a change of
    // the connection itself restarts the keep-alive or repaints.
    if (Timer2->Enabled() != up) {
        Timer2->Enabled = up;
        if (!up) LostCheck->Enabled = true;
    }
    // An idle session the server ended says so: nothing else happened to it.
    const std::string state = Session->ConnectionText();
    if (RunActive()) pendingStatus_ = state;
    else StatusText(state);
}

// ---------------------------------------------------------------- login and commands

void TForm1::selectedHostToCredentials() {
    // The user name and password always come from the entry whose host is
    // used, never from one chosen before.
    const int i = pop3host->ItemIndex;
    if (i < 0 || i >= static_cast<int>(hostRows_.size())) return;
    const THostFields& row = hostRows_[static_cast<size_t>(i)];
    if (row[0] != pop3host->Text()) return;
    Edit1->Text = row[1];
    Edit2->Text = row[2];
}

void TForm1::syncAccount() {
    selectedHostToCredentials();
    Session->Account = {pop3host->Text(), Edit1->Text(), Edit2->Text()};
}

bool TForm1::Pop3Connect() {
    syncAccount();
    return Session->Connect();
}

bool TForm1::Pop3Command(const std::string& Text) { return Session->Command(Text); }

void TForm1::BitBtn8Click() {
    // Disconnecting clears the rows a running loop is using: a run that can
    // stop is asked to, and the connection goes once it has ended.
    if (Run.Holds(TRunKind::Retrieve) || Run.Holds(TRunKind::Mark) || Run.Holds(TRunKind::Remove)) {
        Run.RequestStop(TOwned::Connection);
        Run.Request(TRunRequest::Disconnect);
        refuseBusy("Stopping the current run - disconnecting when it has ended");
        return;
    }
    if (RunActive()) {
        refuseBusy(Run.Holds(TRunKind::Fetch) ? kStillReceiving : kBusy);
        return;
    }
    EraseMarkedAndQuit();
}

void TForm1::BitBtn8ContextPopup(rtl::TObject*) {
    if (!SslPop3Cli1->Connected() && !RunActive()) Pop3Connect();
}

// ---------------------------------------------------------------- session checks and disconnect

TForm1::TRowsCheck TForm1::RowsStillValid() {
    syncAccount();
    return Session->RowsStillValid();
}

void TForm1::dropMarks(const std::string& Why) { Session->DropMarks(Why); }

bool TForm1::EraseMarkedAndQuit() {
    syncAccount();
    // A run that owns the connection keeps it: only the rows go.
    if (Run.Holds(TRunKind::Mark) || Run.Holds(TRunKind::Remove) || Run.Holds(TRunKind::Disconnect))
        return Session->EraseMarkedAndQuit(false);
    TRunState::TScope run(Run, TRunKind::Disconnect);
    return Session->EraseMarkedAndQuit(true);
}

// ---------------------------------------------------------------- retrieval

bool TForm1::askRanges(int Count, std::string& Ranges) {
    if (!kwgrabstr) return true;
    kwgrabstr->Label2->Caption =
        "Example Comma-Separated Ranges : 4-7,12-20,25- means\rBetween 4 and 7, or between 12 and 20, or 25 and over.";
    kwgrabstr->Label2->Visible = true;
    TScopeExit hide([] { kwgrabstr->Label2->Visible = false; });
    return kwgrabstr->Execute("Pelliwox - " + helpers::numsep(Count) + " Messages for " + pop3host->Text(),
                              "Enter Range(s) of Message Numbers to Retrieve (Blank for All) :-", Ranges);
}

void TForm1::BitBtn1Click(rtl::TObject*) {
    if (BitBtn1->Caption() == "&Stop") {
        Run.RequestStop(TOwned::Connection);
        return;
    }
    if (pop3host->Text().empty()) {
        helpers::errreport(kNoAccount);
        return;
    }
    // A second road over the same connection is refused while one runs.
    if (RunActive() || Session->CommandRunning()) {
        refuseBusy(Run.Holds(TRunKind::Fetch) ? kStillReceiving : kBusy);
        return;
    }
    LastRun = TRunReport();
    std::string lost;
    bool disconnecting = false;
    const int rowsBefore = RowCount();
    {
        // However the run ends (a stop, a failure, an exception), the window
        // is ready for the next one.
        TRunState::TScope run(Run, TRunKind::Retrieve, [this] {
            BitBtn1->Caption = "&Get Emails";
            pop3host->Enabled = true;
            ListView1->Items->Count = RowCount();
            flushProgress();
        });
        // The host stays as it is while its rows are filled; a choice made
        // meanwhile is taken when the run has ended.
        pop3host->Enabled = false;
        retrieve(LastRun);
        lost = LostRowsReport(Session->Rows(), LastRun);
        // A run that failed after the login (STAT refused, the server gone)
        // says why, most of all when it took the list with it.
        if (lost.empty() && !LastRun.failure.empty() && LastRun.loggedIn && !LastRun.cancelled) {
            lost = "Getting the emails failed: " + LastRun.failure;
            if (rowsBefore > 0 && RowCount() == 0) lost += "\r\nThe list was emptied; please get the emails again.";
        }
        disconnecting = Run.Requested(TRunRequest::Disconnect) || Run.Requested(TRunRequest::Close);
    }
    // Told once the window is ready again; rows a disconnect or the
    // closing took away need no report, and the timer's check waits for nobody.
    if (lost.empty() || disconnecting) return;
    if ((Run.Unattended() || !PullHost.empty()) && !LastRun.outOfStep) {
        CommsLogAppend(lost);
        StatusText(lost.substr(0, lost.find('\r')));
    } else {
        helpers::errreport(lost);
    }
}

void TForm1::retrieve(TRunReport& report) {
    syncAccount();
    TRetrieveOptions options;
    options.Incremental = CheckBox1->Checked();
    // The range prompt is for a person choosing, not for the auto-check.
    if (!CheckBox1->Checked())
        options.AskRanges = [this](int count, std::string& ranges) { return askRanges(count, ranges); };
    options.FullRun = [this] {
        rememberedSelection_ = pop3host->Text() != Session->LastHost ? 0 : std::max(SelectedIndex(), rememberedSelection_);
        BitBtn1->Caption = "&Stop";
        ListView1->Items->Count = 0;
    };
    {
        ListView1->Items->BeginUpdate();
        TScopeExit update([this] { ListView1->Items->EndUpdate(); });
        Session->Retrieve(options, report);
    }
    if (!report.failure.empty()) return;
    ShowConnState();
    int fetched = 0;
    for (int i = 0; i < RowCount(); ++i) fetched += Session->Rows().Row(i).NotFetched ? 0 : 1;
    Label4->Caption = helpers::numsep(Session->MailboxCount) + " messages\rViewing " + helpers::numsep(RowCount()) +
                      (fetched < RowCount() ? ", fetched " + helpers::numsep(fetched) : std::string()) + "\r" +
                      helpers::numsep(Session->MailboxBytes) + " bytes";
    ListView1->Items->Count = RowCount();
    SortRows();
    if (ListView1->CanFocus()) ListView1->SetFocus();
    BitBtn1->Caption = "&Get Emails";
    if (RowCount() > 0) {
        SelectRow(rememberedSelection_ < RowCount() ? rememberedSelection_ : 0);
        ListView1Click(ListView1);
    }
}

bool IsPullParam(const std::string& Param) { return rtl::LowerCase(rtl::Copy(Param, 1, 5)) == "pull:"; }

// ---------------------------------------------------------------- spam and white lists

void TForm1::BitBtn4Click(rtl::TObject*) {
    if (!pressStartsRun(TRunKind::Mark)) return;
    TRunState::TScope run(Run, TRunKind::Mark);
    // Each list is read once per run; a line that does not compile is
    // reported once here and left out, not reported again for every row.
    // Reading a long list lets the window's events run too: a Stop then
    // ends the run before it starts.
    TThrottle gate(50);
    const TMarkLists lists = LoadMarkLists(ProgramFolder, [this, &gate] {
        if (gate.Due()) ui::Application->ProcessMessages();
        return !Run.StopRequested(TOwned::Connection);
    });
    if (lists.abandoned) {
        ShowConnState();
        return;
    }
    if (!lists.badLines.empty()) helpers::errreport(lists.badLines);
    const auto showCounts = [this](const TMarkCounts& c) {
        Label1->Caption = helpers::numsep(c.spam) + " spam / " + helpers::numsep(c.white) + " whitelist";
    };
    // Rows whose marks changed are redrawn with the progress, not one by one.
    bool changed = false;
    TMarkRunHooks hooks;
    hooks.stopAsked = [this] { return Run.StopRequested(TOwned::Connection); };
    // At most 20 times a second, as for Get Emails: the row reached, the
    // counts, the rows changed, and the window's events (a Stop click,
    // scrolling, painting).
    hooks.progress = [this, &showCounts, &changed](int r, const TMarkCounts& c) {
        StatusText("Checking Row " + helpers::numsep(r + 1));
        showCounts(c);
        if (std::exchange(changed, false)) RefreshRow(-1);
        ui::Application->ProcessMessages();
    };
    hooks.changed = [&changed](int) { changed = true; };
    showCounts(RunMarking(Session->Rows(), lists, hooks));
    if (changed) RefreshRow(-1);
    if (ListView1->CanFocus()) ListView1->SetFocus();
    ShowConnState();
}

void TForm1::openPatternFile(const std::string& Name) {
    const std::string path = ProgramFolder + Name;
    if (!helpers::pathexists(path)) helpers::savetext(path, "");
    if (ListView1->CanFocus()) ListView1->SetFocus();
    helpers::shellopen(path);
}

void TForm1::BitBtn5Click(rtl::TObject*) { openPatternFile("kwpop3spam.txt"); }
void TForm1::BitBtn6Click(rtl::TObject*) { openPatternFile("kwpop3white.txt"); }

void TForm1::BitBtn7Click(rtl::TObject*) {
    if (!helpers::askyesno("Delete all emails not on whitelist")) return;
    for (int i = 0; i < RowCount(); ++i) {
        TMsgRow& row = Session->Rows().Row(i);
        // A row whose TOP failed is not judged by a marking run.
        if (row.WhiteHit || row.DeleteMark || row.NotFetched) continue;
        row.DeleteMark = true;
        RefreshRow(i);
    }
}

// ---------------------------------------------------------------- CSV

void TForm1::BitBtn1ContextPopup(rtl::TObject*) { ExportTheCsv(); }

bool TForm1::ExportTheCsv() { return Session->ExportCsv(); }

}  // namespace mailbox
