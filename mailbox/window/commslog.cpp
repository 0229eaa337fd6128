// The communications log window.
#include "mailbox/window/commslog.h"

#include <chrono>
#include <cmath>

#include "helpers/edithelpers.h"
#include "helpers/kwutil.h"
#include "platform/rtl/dateutils.h"
#include "mailbox/window/kwfnddlg.h"
#include "platform/ui/extctrls.h"

namespace mailbox {

// The one log window in use: the constructor sets it, and the destructor clears it only if it
// still points at this window, so it is null once that window is gone.
Tcmmslog* cmmslog = nullptr;

namespace {
// Shortest gap between two memo updates, which gives at most 20 a second; it is also the timer's
// interval for lines that arrive sooner than that.
constexpr int64_t kFlushMs = 50;

// Reads the steady clock, so changing the wall clock can neither stall nor hurry a flush.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

Tcmmslog::Tcmmslog(rtl::TComponent* Owner) : ui::TForm(Owner) {
    Caption = "Pelliwox - POP3 Communications Log";
    SetBounds(0, 0, 640, 420);

    auto* top = new ui::TPanel(this);
    top->Align = ui::alTop;
    top->Height = 32;
    top->BevelOuter = ui::bvNone;
    Label1 = new ui::TLabel(top);
    Label1->Caption = "POP3 Communications Log :-";
    Label1->SetBounds(8, 9, 200, 16);
    wwrap = new ui::TCheckBox(top);
    wwrap->Caption = "&WordWrap";
    wwrap->SetBounds(230, 6, 100, 20);
    wwrap->OnClick = [this](rtl::TObject* s) { wwrapClick(s); };
    fndit = new ui::TButton(top);
    fndit->Caption = "Find";
    fndit->Hint = "Click or Ctrl+F to Find Text\r\nRight-Click or F3 to Find Again";
    fndit->ShowHint = true;
    fndit->SetBounds(340, 3, 75, 26);
    fndit->OnClick = [this](rtl::TObject* s) { fnditClick(s); };
    fndit->OnContextPopup = [this](rtl::TObject* s, ui::TPoint p, bool& h) { fnditContextPopup(s, p, h); };

    Memo1 = new ui::TMemo(this);
    Memo1->Align = ui::alClient;
    Memo1->ReadOnly = true;
    Memo1->WordWrap = false;
    Memo1->ScrollBars = ui::ssBoth;
    Memo1->OnKeyDown = [this](rtl::TObject* s, ui::WORD& k, ui::TShiftState sh) { Memo1KeyDown(s, k, sh); };

    flushTimer_ = new ui::TTimer(this);
    flushTimer_->Enabled = false;
    flushTimer_->Interval = static_cast<int>(kFlushMs);
    flushTimer_->OnTimer = [this](rtl::TObject*) { Flush(); };
    // A window shown again takes in at once every line that queued while it was hidden.
    OnShow = [this](rtl::TObject*) { Flush(); };

    cmmslog = this;
}

Tcmmslog::~Tcmmslog() {
    if (cmmslog == this) cmmslog = nullptr;
}

void Tcmmslog::Append(const std::string& Text) {
    const double now = rtl::Now();
    // rtl::Now counts in days, so days times 86400 gives whole seconds (2.5 days is 216000). The
    // time text is formatted again only when that second changes, so a burst of lines within one
    // second reuses stamp_.
    const auto second = static_cast<int64_t>(std::floor(now * 86400.0));
    if (second != stampSecond_) {
        stampSecond_ = second;
        stamp_ = helpers::datetimestr(now);
    }
    // Entries are joined by newlines into one string, which reaches the memo in a single Add.
    if (!pending_.empty()) pending_ += '\n';
    pending_ += stamp_;
    pending_ += " - ";
    pending_ += Text;
    // Nobody sees a hidden log: its lines wait for it to be shown (OnShow
    // flushes), since laying the memo out for every batch of a long
    // retrieval costs as much as the retrieval's own work.
    if (!Visible()) return;
    if (nowMs() - lastFlush_ >= kFlushMs) Flush();
    else if (!flushTimer_->Enabled()) flushTimer_->Enabled = true;  // the tail shows soon
}

void Tcmmslog::Flush() {
    // The timer is stopped first, so a flush called directly (Find, OnShow) is not followed by an
    // empty one from the timer.
    flushTimer_->Enabled = false;
    lastFlush_ = nowMs();
    if (pending_.empty()) return;
    std::string batch;
    // Swapping empties pending_ for the next batch without copying the text.
    batch.swap(pending_);
    Memo1->Lines->Add(batch);
}

void Tcmmslog::fnditClick(rtl::TObject*) {
    // Lines still waiting go into the memo first, so the search covers them.
    Flush();
    if (kwfind) kwfind->FindInMemo(Memo1);
}

void Tcmmslog::fnditContextPopup(rtl::TObject*, ui::TPoint, bool& Handled) {
    // Marking the event handled keeps the standard context menu away: a right-click finds again
    // instead.
    Handled = true;
    Memo1->SetFocus();
    if (kwfind) kwfind->FindNext(Memo1);
}

void Tcmmslog::wwrapClick(rtl::TObject*) { helpers::memowrap(Memo1, wwrap->Checked); }

void Tcmmslog::Memo1KeyDown(rtl::TObject*, ui::WORD& Key, ui::TShiftState Shift) {
    if (kwfind) kwfind->MemoKeyDown(Memo1, Key, Shift);
}

}  // namespace mailbox
