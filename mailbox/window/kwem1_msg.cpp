// TForm1's message showing: a row's message fetched whole and rendered to
// its page, the page shown in the viewer or the desktop's browser, the
// summary in the text window, the companion windows' places, and the
// remove-to-folder run.
#include <algorithm>

#include "helpers/edithelpers.h"
#include "helpers/kwutil.h"
#include "mailbox/window/commslog.h"
#include "mailbox/hdrdecode.h"
#include "mailbox/window/kwdlgsrc.h"
#include "mailbox/window/kwdsply.h"
#include "mailbox/window/kwem1.h"
#include "mailbox/msgfetch.h"
#include "mailbox/msgrender.h"
#include "mailbox/removerun.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

namespace {

const char* const kSummaryCaption = "Pelliwox Email Summary";
const char* const kNotRetrieved = "Could not retrieve email";
const char* const kLoadingText = "Please Wait - Loading ...";
// The rendering was dropped: another row was chosen, or the window closed.
const char* const kDropped = kFetchDropped;

// A page of the viewer's own: a heading and a line of text.
std::string noticePage(const std::string& Heading, const std::string& Text) {
    return "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>" + helpers::htmlescape(Heading) +
           "</title></head>\r\n<body style=\"font-family:sans-serif\"><h2>" + helpers::htmlescape(Heading) +
           "</h2>\r\n<p>" + helpers::htmlescape(Text) + "</p></body></html>\r\n";
}

// The number a text starts with (after blanks); 0 when it starts with none,
// or with one too large for a row count.
int leadingNumber(const std::string& text) {
    const std::string t = rtl::Trim(text);
    int64_t n = 0;
    for (size_t i = 0; i < t.size() && t[i] >= '0' && t[i] <= '9' && n <= MaxMsgRows; ++i) n = n * 10 + (t[i] - '0');
    return static_cast<int>(std::min<int64_t>(n, MaxMsgRows + 1));
}

// A message shown by the desktop's browser: when no browser opens it, the
// user is told which message it was and how to read it anyway.
void openInBrowser(const TRowStore& Rows, int R, const std::string& Copy) {
    const std::string subject(Rows.Text(R, rtSubject));
    const std::string what = "Message " + helpers::numsep(Rows.Row(R).MessageNo) +
                             (subject.empty() ? std::string() : " (\"" + subject + "\")") +
                             " could not be shown in a browser";
    helpers::shellopen(Copy, true, what,
                       "Press Viewer to read it in the program's own viewer. Its page is " + Copy + ".");
}

}  // namespace

std::string TForm1::RcvdFolder() const { return RcvdFolderPath(Edit1->Text(), ProgramFolder, false); }

// ---------------------------------------------------------------- loading

TFetchResult TForm1::fetchRow(int R, bool Reload) {
    TRunState::TScope receiving(Run, TRunKind::Fetch);
    const TMsgRow& row = Session->Rows().Row(R);
    // A page that exists is taken as it is, with nothing to wait for. A run
    // that renders many (the removal) leaves an edited page in the viewer.
    if (Viewer.Visible() && !Viewer.HoldsEdits() &&
        (Reload || !PageExists(std::string(Session->Rows().Text(R, rtPagePath))))) {
        Viewer.Form->Caption = "Pelliwox Loading Message " + helpers::numsep(row.MessageNo) + " of " +
                               helpers::numsep(RowCount()) + " - " + std::string(Session->Rows().Text(R, rtSubject));
        if (Viewer.Browse) Viewer.Browse();
        Viewer.PagePath = kLoadingText;
        showNotice("kwemload.htm", kLoadingText, "The message is being fetched from the server.", false);
    }
    // The one being rendered, which the user may leave for another row.
    renderMessageNo_ = row.MessageNo;
    renderForView_ = !Run.Holds(TRunKind::Remove);
    TMessageFetch fetch(*Session, renderRun_);
    fetch.Folder = RcvdFolder();
    fetch.ProgramFolder = ProgramFolder;
    // The account is checked as the window shows it; the connection then
    // takes the credentials of the entry chosen.
    fetch.BeforeUse = [this] { syncAccount(); };
    const TFetchResult got = fetch.Fetch({R, Reload, Account()});
    lastLoad_.RowsUnusable = lastLoad_.RowsUnusable || got.RowsUnusable;
    lastLoad_.Failure = got.Ok ? std::string() : got.Failure;
    return got;
}

bool TForm1::LoadMessage(int R, bool Reload, bool Show) {
    lastLoad_.Failure.clear();
    if (Run.Holds(TRunKind::Fetch)) {
        // Not a box: the fetch under it could not end while it was open.
        refuseBusy(kStillReceiving);
        lastLoad_.Failure = "still receiving";
        return false;
    }
    // Another run owns the connection and the rows.
    if (RunActive()) {
        refuseBusy(kBusy);
        lastLoad_.Failure = kBusy;
        return false;
    }
    helpers::forcedirs(RcvdFolder());
    if (R == -1) R = SelectedIndex();
    if (R < 0 || R >= RowCount()) return false;
    std::string page(Session->Rows().Text(R, rtPagePath));
    if (Reload || !PageExists(page)) {
        const TFetchResult got = fetchRow(R, Reload);
        if (!got.Ok) return false;
        page = got.PagePath;
    }
    if (Show) {
        if (Viewer.Visible()) Viewer.FocusPage();
        else {
            // The desktop's browser gets the copy without scripts or
            // anything fetched from elsewhere.
            const std::string copy = WriteBrowserCopy(page);
            if (!copy.empty()) openInBrowser(Session->Rows(), R, copy);
        }
    }
    return true;
}

int TForm1::rowAfterAsking(int R, bool Unattended) {
    return rowAfter(R, [&] { return Viewer.MayReplacePage(Unattended); });
}

int TForm1::rowAfter(int R, const std::function<bool()>& Step) {
    if (R < 0 || R >= RowCount()) return -1;
    const TMsgRow was = Session->Rows().Row(R);
    if (!Step()) return -1;
    // A message is known by its header and size; one whose header was never
    // read only by staying where it was, under the same number.
    auto same = [&](int k) {
        const TMsgRow& row = Session->Rows().Row(k);
        if (row.Size != was.Size || row.HeaderKey != was.HeaderKey) return false;
        return was.HeaderKey != 0 || (k == R && row.MessageNo == was.MessageNo);
    };
    if (R < RowCount() && same(R)) return R;
    int found = -1;
    for (int k = 0; k < RowCount(); ++k) {
        if (!same(k)) continue;
        if (found >= 0) return -1;  // two alike: neither is known to be it
        found = k;
    }
    return found;
}

void TForm1::OpenMessage(bool Reload) {
    const int sel = rowAfterAsking(SelectedIndex());
    if (sel < 0) return;
    const bool loaded = LoadMessage(sel, Reload, true);
    if (!loaded && lastLoad_.Failure == kDropped) {
        // The row chosen meanwhile is shown instead.
        if (Viewer.Visible() && SelectedIndex() >= 0) showInViewer(SelectedIndex());
        return;
    }
    const bool told = lastLoad_.Failure.empty() || lastLoad_.RowsUnusable || lastLoad_.Failure == kBusy || lastLoad_.Failure == "still receiving";
    if (Viewer.Visible()) {
        // The viewer went to the loading page: it now shows the message
        // fetched, or why there is none.
        if (loaded) showInViewer(sel);
        else if (lastLoad_.Failure != kBusy && lastLoad_.Failure != "still receiving") showFailure(sel);
        // Asked for, it comes out from under any other window; the keys
        // stay in the list.
        if (Viewer.Form) Viewer.Form->BringToFront(false);
    }
    if (!loaded && !told) helpers::errreport(std::string(kNotRetrieved) + "\r\n" + lastLoad_.Failure);
    lastLoad_.RowsUnusable = false;
}

bool TForm1::showNotice(const std::string& Name, const std::string& Heading, const std::string& Text, bool Always) {
    const std::string path = ProgramFolder + Name;
    if ((Always || !PageExists(path)) && !helpers::savetext(path, noticePage(Heading, Text), 0666)) return false;
    try {
        if (Viewer.Browser) {
            if (Viewer.Browser->Busy()) Viewer.Browser->Stop();
            Viewer.Browser->Navigate(FileUrl(path));
        }
    } catch (const std::exception& e) {
        Viewer.PagePath = e.what();
        return false;
    }
    return true;
}

void TForm1::showFailure(int R) {
    const std::string why = lastLoad_.Failure.empty() ? std::string(kNotRetrieved) : lastLoad_.Failure;
    const std::string caption = "Pelliwox Message " + helpers::numsep(Session->Rows().Row(R).MessageNo) + " of " +
                                helpers::numsep(RowCount()) + " - " + kNotRetrieved;
    // A page typed on meanwhile stays: the failure is said in a box. The
    // row is read first: asking the page lets the events go on.
    if (Viewer.HoldsEdits()) return;
    Viewer.Form->Caption = caption;
    Viewer.PagePath = why;
    Viewer.Row = R;
    showNotice("kwemfail.htm", kNotRetrieved, why, true);
}

// ---------------------------------------------------------------- showing

std::string TForm1::SummaryTitle(int R) const { return mailbox::SummaryTitle(Session->Rows(), R); }

std::string TForm1::ViewerCaption(int R) const {
    std::string title = SummaryTitle(R);
    const int at = rtl::Pos("Subject: ", title);
    if (at > 0) rtl::Delete(title, at, 9);
    return "Pelliwox Message " + helpers::numsep(Session->Rows().Row(R).MessageNo) + " of " +
           helpers::numsep(RowCount()) + " - " + title;
}

std::string TForm1::SummaryText(int R) const { return mailbox::SummaryText(Session->Rows(), R); }

void TForm1::ListView1Click(rtl::TObject*) {
    const int r = SelectedIndex();
    // Another row chosen while the one to be shown renders: that rendering
    // is dropped, and the viewer shows the row chosen once it has unwound.
    const bool dropped =
        Rendering() && renderForView_ && r >= 0 && r < RowCount() &&
        Session->Rows().Row(r).MessageNo != renderMessageNo_;
    if (dropped) renderRun_.Drop();
    if (!Run.Summary && !Viewer.Visible()) return;
    if (r < 0 || r >= RowCount()) return;
    if (Run.Summary && kwdsply) {
        if (kwdsply->Visible()) {
            kwdsply->titls->Caption = SummaryTitle(r);
            helpers::edsettext(kwdsply->Memo1, SummaryText(r));
        } else {
            kwdsply->ShowText(kSummaryCaption, SummaryTitle(r), false, true, false, false, 8, SummaryText(r));
        }
    }
    if (dropped) return;
    if (Viewer.Visible()) {
        const int now = rowAfterAsking(r, Run.Unattended());
        if (now >= 0) showInViewer(now);
    } else if (ListView1->CanFocus()) ListView1->SetFocus();
}

void TForm1::showInViewer(int R) {
    if (!PageExists(std::string(Session->Rows().Text(R, rtPagePath)))) {
        if (Run.Holds(TRunKind::Fetch)) helpers::waitpump(370);
        if (Run.Holds(TRunKind::Fetch)) return;
        if (!LoadMessage(R, false, false) && lastLoad_.Failure == kDropped) {
            // The row chosen meanwhile is shown instead.
            const int now = SelectedIndex();
            if (now >= 0 && now != R && Viewer.Visible()) showInViewer(now);
            return;
        }
    }
    const std::string page(Session->Rows().Text(R, rtPagePath));
    if (!PageExists(page)) {
        if (lastLoad_.Failure != kBusy && lastLoad_.Failure != "still receiving") showFailure(R);
        if (!lastLoad_.RowsUnusable && lastLoad_.Failure != kBusy) helpers::errreport(kNotRetrieved);
        lastLoad_.RowsUnusable = false;
        return;
    }
    // The events go on while a message comes: the composer's preview may
    // have taken the viewer meanwhile and been typed on, and a check may
    // have refilled the list. A received message is read, not edited: the
    // navigation bar, and no editing left over from a preview.
    const int now = rowAfter(R, [this] {
        if (!Viewer.MayReplacePage(Run.Unattended())) return false;
        if (Viewer.Browse) Viewer.Browse();
        return true;
    });
    if (now < 0) return;
    if (now != R || std::string(Session->Rows().Text(R, rtPagePath)) != page) {
        showInViewer(now);
        return;
    }
    SelectRow(R);
    Viewer.Row = R;
    try {
        if (Viewer.Browser) {
            if (Viewer.Browser->Busy()) Viewer.Browser->Stop();
            Viewer.Browser->Navigate(FileUrl(page));
        }
    } catch (const std::exception& e) {
        helpers::errreport(e.what());
        return;
    }
    Viewer.Form->Caption = ViewerCaption(R);
    Viewer.PagePath = page;
}

void TForm1::ListView1KeyUp(rtl::TObject* Sender, uint16_t& Key, ui::TShiftState) {
    switch (Key) {
        case ui::VK_DOWN:
        case ui::VK_UP:
        case ui::VK_PRIOR:
        case ui::VK_NEXT:
        case ui::VK_END:
        case ui::VK_HOME: ListView1Click(Sender); break;
        default: break;
    }
}

void TForm1::BitBtn11Click(rtl::TObject*) {
    Run.Summary = !Run.Summary;
    ListView1->ShowHint = Run.Summary;
    if (!kwdsply) return;
    if (!Run.Summary) {
        kwdsply->Hide();
        return;
    }
    PlaceCompanionWindows();
    kwdsply->ShowText(kSummaryCaption, "", false, true, false, false, 8, "");
    kwdsply->Memo1->Font->Assign(*ListView1->Font);
    kwdsply->CheckBox1->Checked = true;
    ListView1Click(ListView1);
}

void TForm1::BitBtn12Click(rtl::TObject*) {
    if (!Viewer.Form) return;
    Viewer.Form->Visible = !Viewer.Form->Visible();
    if (!Viewer.Form->Visible()) return;
    PlaceCompanionWindows();
    SelectRow(std::max(0, SelectedIndex()));
    ListView1Click(ListView1);
    if (Viewer.Form->CanFocus()) Viewer.FocusPage();
}

void TForm1::shwmmohntContextPopup(rtl::TObject*, ui::TPoint, bool& Handled) {
    if (Viewer.Form) Viewer.Form->Visible = !Viewer.Form->Visible();
    Handled = true;
}

// Under the list's header too: its columns sort and search the list.
int TForm1::UnderButtons() const { return ListView1->ClientToScreen({0, 24}).Y; }

void TForm1::PlaceCompanionWindows() {
    static bool placed = false;
    if (placed) return;
    placed = true;
    const int sw = ui::Screen->Width, sh = ui::Screen->Height;
    const auto centredTop = [sh](int height) { return (sh - height) / 2; };
    // Room between two windows' edges for the frames and a little space;
    // room under a window for its title bar and frame.
    constexpr int kGap = 20, kNavBarWidth = 660, kNarrowest = 350, kFrame = 40;
    Left = 10;
    if (Top < 0) Top = 0;
    // The viewer goes beside the main window, never over it: covered, its
    // text is hidden whenever the main window is on top. The main window
    // gives up width, never below what its controls need (its minimum), for
    // a viewer wide enough for its navigation bar on one row; narrower, the
    // bar wraps.
    int w = int(Width);
    const int roomFor = sw - 10 - kGap - 10;  // main window plus viewer
    if (roomFor - w < kNavBarWidth) {
        w = std::max(int(Constraints->MinWidth), std::min(w, roomFor - kNavBarWidth));
        if (w != int(Width)) SetBounds(10, int(Top), w, int(Height));
    }
    const int besideLeft = 10 + w + kGap;
    // A screen too narrow for both: the companions lie over the right of the
    // list's rows, under the main window's buttons and the list's header,
    // which stay within reach.
    const bool beside = sw - besideLeft - 10 >= kNarrowest;
    const int underButtons = UnderButtons();
    const auto top = [&](int height) { return beside ? centredTop(height) : std::max(centredTop(height), underButtons); };
    // The text window is never narrower than its buttons need.
    const int textNarrowest = kwdsply ? std::max(kNarrowest, kwdsply->ControlsWidth()) : kNarrowest;
    const int textWidth = std::clamp(sw - (w + 50), textNarrowest, std::max(800, textNarrowest));
    const int textLeft = beside ? std::min(besideLeft, sw - std::max(660, textWidth + 10)) : sw - textWidth - 10;
    if (kwdsply) {
        kwdsply->Position = ui::poDesigned;
        kwdsply->SetBounds(textLeft, top(kwdsply->Height), textWidth, kwdsply->Height);
    }
    if (Viewer.Form) {
        if (beside) {
            const int width = std::clamp(sw - besideLeft - 10, kNarrowest, 1024);
            Viewer.Form->SetBounds(besideLeft, sh / 12, width, sh * 5 / 6);
        } else {
            const int width = std::min(kNavBarWidth, sw - 20);
            Viewer.Form->SetBounds(sw - width - 10, underButtons, width, std::max(200, sh - underButtons - kFrame));
        }
    }
    if (cmmslog) {
        const int width = std::min(textWidth, 640);
        cmmslog->SetBounds(beside ? textLeft : sw - width - 10, top(cmmslog->Height), width, cmmslog->Height);
    }
    // The composer's place is set when the composer is first shown.
}

// ---------------------------------------------------------------- remove to folder

void TForm1::gtgdemsClick(rtl::TObject*) {
    if (!pressStartsRun(TRunKind::Remove)) return;
    if (kwgrabstr) {
        kwgrabstr->Label2->Caption =
            "You can sort the list into an order, by clicking on the column header. Click again to reverse the sort.";
        kwgrabstr->Label2->Visible = true;
    }
    bool ok;
    {
        TScopeExit hide([] {
            if (kwgrabstr) kwgrabstr->Label2->Visible = false;
        });
        ok = kwgrabstr && kwgrabstr->Execute("Pelliwox - Retain the top how many emails?",
                                             "Enter the number of items at the top of the list you want to leave on "
                                             "the server :-",
                                             retainAnswer_);
    }
    TRemoveReport report;
    {
        TRunState::TScope run(Run, TRunKind::Remove);
        lastLoad_.RowsUnusable = false;
        if (ok) {
            // Each message rendered anew: only a page made from it now tells
            // whether it is whole.
            TRemoveRun remove(*Session, [this](int Row) { return fetchRow(Row, true); });
            remove.StopAsked = [this] { return Run.StopRequested(); };
            remove.OnProgress = [this](const std::string& Text) { StatusText(Text); };
            report = remove.Run(leadingNumber(retainAnswer_));
        }
    }
    lastLoad_.RowsUnusable = false;
    if (ListView1->CanFocus()) ListView1->SetFocus();
    ListView1Click(ListView1);
    ShowConnState();
    if (!ok) return;
    // The log keeps what stayed, whatever becomes of the report's window.
    for (const TStayed& s : report.Stayed)
        CommsLogAppend("Remove To Folder: message " + helpers::numsep(s.MessageNo) + " stayed on the server: " + s.Reason);
    // A window closing after the run tells nothing more.
    if (Run.Requested(TRunRequest::Close)) return;
    // What was moved and what stayed, as the archiving run tells its files;
    // the status bar keeps the gist while the connection is shown elsewhere.
    StatusText(RemoveStatusText(report));
    if (kwdsply) kwdsply->ShowReport(RemoveReportText(report));
}

void TForm1::xplorClick(rtl::TObject*) {
    const std::string folder = RcvdFolder();
    helpers::forcedirs(folder);
    helpers::shellopen(folder);
}

}  // namespace mailbox
