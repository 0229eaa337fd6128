#pragma once
// Remove to folder without a window: every row below the top Keep gets its
// page (fetched and rendered unless it exists) and is then marked white and
// to be deleted; the message goes at the next disconnect, its page stays.
// Rows already marked and rows not fetched are left alone.
#include <functional>
#include <string>
#include <vector>

#include "mailbox/msgfetch.h"

namespace mailbox {

struct TRemoveReport {
    std::vector<int32_t> Marked;  // the message numbers marked, in the order marked
    bool Stopped = false;         // asked to stop before the last row
    bool RowsUnusable = false;    // a fetch found the rows no longer name the server's messages
};

class TRemoveRun {
public:
    // How one row's page is had: the window wraps the fetch in its own
    // display; alone, a TMessageFetch does it.
    using TFetchRow = std::function<TFetchResult(int Row)>;
    TRemoveRun(TMailboxSession& Session, TFetchRow Fetch) : session_(Session), fetch_(std::move(Fetch)) {}
    explicit TRemoveRun(TMessageFetch& Fetch)
        : TRemoveRun(Fetch.Session(), [&Fetch](int Row) { return Fetch.Fetch({Row, false, {}}); }) {}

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
