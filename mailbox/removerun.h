#pragma once
// Remove to folder without a window: every row below the top Keep gets its
// page (fetched and rendered anew) and is then marked white and to be
// deleted; the message goes at the next disconnect, its page stays. A row
// is marked only when its page and every part of its message are on disk
// whole; every other row looked at stays on the server, and the report
// says why. Rows already marked and rows not fetched are left alone.
#include <functional>
#include <string>
#include <vector>

#include "mailbox/msgfetch.h"

namespace mailbox {

// A message the run left on the server, and why.
struct TStayed {
    int32_t MessageNo = 0;
    std::string From, Subject;
    std::string Reason;
};

struct TRemoveReport {
    // The message numbers marked, in the order marked, whose marks still
    // stand when the run ends; a mark dropped meanwhile makes its row one
    // that Stayed.
    std::vector<int32_t> Marked;
    std::vector<TStayed> Stayed;  // the rows looked at and not marked, in order
    int AlreadyMarked = 0;        // rows looked at that were marked before the run
    int NotLookedAt = 0;          // rows below the top the run did not reach
    bool Stopped = false;         // asked to stop before the last row
    bool RowsUnusable = false;    // a fetch found the rows no longer name the server's messages
    std::string Unusable;         // why, then
};

// What the run did, for the person: how many messages were moved to pages
// and go at Disconnect, and each one that stayed on the server with why.
std::string RemoveReportText(const TRemoveReport& Report);
// The same in one line, for the status bar.
std::string RemoveStatusText(const TRemoveReport& Report);

class TRemoveRun {
public:
    // How one row's message is had: rendered anew (a page that exists does
    // not tell whether it holds the whole message). The window wraps the
    // fetch in its own display; alone, a TMessageFetch does it.
    using TFetchRow = std::function<TFetchResult(int Row)>;
    TRemoveRun(TMailboxSession& Session, TFetchRow Fetch) : session_(Session), fetch_(std::move(Fetch)) {}
    explicit TRemoveRun(TMessageFetch& Fetch)
        : TRemoveRun(Fetch.Session(), [&Fetch](int Row) { return Fetch.Fetch({Row, true, {}}); }) {}

    // Asked before each row: true ends the run there.
    std::function<bool()> StopAsked;
    // "Retrieving Row N" for each row looked at.
    std::function<void(const std::string&)> OnProgress;

    TRemoveReport Run(int Keep);

private:
    TMailboxSession& session_;
    TFetchRow fetch_;
};

}  // namespace mailbox
