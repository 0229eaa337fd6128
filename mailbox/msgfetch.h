#pragma once
// One message of the rows fetched whole (RETR) and rendered to its page,
// without a window: the rows are checked against the server first, the
// rendering runs on a thread of its own, and the result goes into the row
// of that message wherever the row is by then. The mailbox window and the
// remove-to-folder run share it; a run without a display can use it alone.
#include <functional>
#include <string>
#include <vector>

#include "mailbox/mboxsession.h"
#include "mailbox/renderrun.h"

namespace mailbox {

// Why a fetch gave no page when its rendering was dropped (another row
// chosen, the window closing): the caller shows what is wanted now.
inline constexpr const char* kFetchDropped = "dropped";

// A page (or any regular file) is there at Path.
bool PageExists(const std::string& Path);

struct TFetchRequest {
    int Row = -1;
    // Render again although the row's page exists.
    bool Reload = false;
    // The mailbox ("entry\nuser") the caller means the rows to be of;
    // empty: the session's account.
    std::string Account;
};

struct TFetchResult {
    bool Ok = false;
    // The page existed and was taken as it is: nothing was fetched.
    bool Existing = false;
    std::string Failure;  // why there is no page
    // The rows no longer name the server's messages: the marks were dropped
    // and the person told; nothing more should be fetched by these rows.
    bool RowsUnusable = false;
    int Row = -1;          // the row the result went to
    std::string PagePath;  // the page, when Ok
    // This fetch rendered the message and its page and every part are on
    // disk whole; Files are then the page and the parts' files. A page taken
    // as it was, or written from a message found broken (a boundary never
    // closed: it may have been cut) or without all its parts, is not:
    // NotWhole says why.
    bool Whole = false;
    std::string NotWhole;
    std::vector<std::string> Files;
};

class TMessageFetch {
public:
    TMessageFetch(TMailboxSession& Session, TRenderRun& Render) : session_(Session), render_(Render) {}

    // The received-messages folder and the program folder (trailing "/").
    std::string Folder, ProgramFolder;
    // Called once the account has been checked, before the connection and
    // the rows are used: the window hands the session the entry's
    // credentials then.
    std::function<void()> BeforeUse;

    // The message fetched must have the header and first lines the row was
    // made from, or nothing is written and the connection is dropped; a row
    // without them to prove it by gets a page that is not Whole.
    TFetchResult Fetch(const TFetchRequest& Request);
    TMailboxSession& Session() { return session_; }

private:
    // Message No whole into the session's LineList, once the rows are known
    // to be Account's and to name the server's messages still.
    bool retrieve(int No, const std::string& Account, TFetchResult& Result);
    TRenderInput renderInput(int Row, const std::string& Page) const;
    // The row that holds this message now; -1 when none does.
    int findAgain(int Row, int32_t No, uint64_t HeaderKey, const std::string& Uidl) const;

    TMailboxSession& session_;
    TRenderRun& render_;
};

}  // namespace mailbox
