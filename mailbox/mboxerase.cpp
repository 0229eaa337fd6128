// Whether a number still names the message a row was made from, proved
// before a mark is acted on, and the deletion of the marked messages at
// Disconnect.
#include "mailbox/sessioninternal.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "helpers/kwutil.h"
#include "mailbox/mboxsession.h"
#include "mailbox/pagelinks.h"
#include "mailbox/rowfill.h"
#include "platform/rtl/sysutils.h"
#include "zip/avutils.h"

namespace mailbox {

using namespace sessioninternal;

// ---------------------------------------------------------------- marks and their proof

void TMailboxSession::DropMarks(const std::string& Why) {
    const int marked = CountMarked();
    for (int i = 0; i < RowCount(); ++i) rows_->Row(i).DeleteMark = false;
    if (OnRefresh) OnRefresh(-1);
    if (marked > 0)
        helpers::errreport(Why + "\r\n" + helpers::numsep(marked) +
                           " deletion marks were dropped and nothing was deleted. Please get the emails again.");
}

bool TMailboxSession::idTold(int R) const {
    return idsSession_ == sessionId_ && !rows_->Text(R, rtUidl).empty();
}

uint64_t TMailboxSession::keyOf(int R, TProofDepth depth) const {
    const TMsgRow& row = rows_->Row(R);
    switch (depth) {
        case pdHeader: return row.HeaderKey;
        case pdShown: return row.ShownKey;
        case pdWhole: break;
    }
    const auto page = pages_.find(row.MessageNo);
    return page != pages_.end() && page->second.written ? page->second.whole : 0;
}

bool TMailboxSession::pageKept(int R) const {
    // Deleting the message keeps a white row's page (deleteSavedFiles).
    const TMsgRow& row = rows_->Row(R);
    return row.WhiteHit && (pages_.count(row.MessageNo) || !rows_->Text(R, rtPagePath).empty());
}

void TMailboxSession::PageWriting(int R) {
    if (R < 0 || R >= RowCount()) return;
    const int32_t no = rows_->Row(R).MessageNo;
    const auto retr = retrs_.find(no);
    const uint64_t whole = retr == retrs_.end() ? 0 : retr->second.whole;
    // Rewritten from the same message, the page stands for it throughout.
    const auto page = pages_.find(no);
    const bool same = page != pages_.end() && page->second.written && page->second.whole == whole && whole != 0;
    pages_[no] = {whole, same};
}

void TMailboxSession::PageWritten(int R) {
    if (R < 0 || R >= RowCount()) return;
    if (const auto page = pages_.find(rows_->Row(R).MessageNo); page != pages_.end()) page->second.written = true;
}

bool TMailboxSession::rowsAlike(int R, TProofDepth depth) const {
    // What a proof reads tells a number's message apart only where no other
    // row has the same digest and size: messages alike to the byte in what
    // it reads cannot be told apart by it.
    const uint64_t key = keyOf(R, depth);
    if (key == 0) return false;
    const int64_t size = rows_->Row(R).Size;
    for (int k = 0; k < RowCount(); ++k)
        if (k != R && keyOf(k, depth) == key && rows_->Row(k).Size == size) return true;
    return false;
}

bool TMailboxSession::proveMarks(std::vector<std::pair<int, int>>& targets) {
    mail::TSslPop3Cli& c = *client_;
    const bool sameSession = sessionId_ == rowsSession_;
    std::vector<std::string> uids;
    bool haveUids = false;
    if (!sameSession) {
        if (!readListing()) return false;
        bool anyUid = false;
        for (int i = 0; i < RowCount() && !anyUid; ++i)
            anyUid = rows_->Row(i).DeleteMark && !rows_->Text(i, rtUidl).empty();
        std::string why;
        if (anyUid) haveUids = readUidls(uids, why);
        if (!c.Connected()) return false;
    }
    std::string named;
    int dropped = 0;
    constexpr int kNamed = 20;
    auto drop = [&](int i, const std::string& why) {
        rows_->Row(i).DeleteMark = false;
        if (++dropped > kNamed) return;
        named += "\r\nMessage " + helpers::numsep(rows_->Row(i).MessageNo) + " (\"" +
                 shortReason(std::string(rows_->Text(i, rtSubject)), 60) + "\"): " + why + ".";
    };
    // Marks dropped are told however the proof ends, a connection lost
    // half-way included.
    TScopeExit tell([&] {
        tellDroppedMarks(dropped, named, "and were not deleted.", "Please get the emails again to mark them anew.");
    });
    // A later session numbers the messages anew, and its ids may be given
    // anew, be another mailbox's, or be made from the header (a message
    // sent again gets the id of the first): the number must still name this
    // message, by its id where both sessions have one, by its size, and by
    // what the person saw of it; a page kept in its place (Remove To
    // Folder), which stands for the message once it is deleted, by all of it.
    std::vector<int> byShown, byWhole;
    for (int i = 0; i < RowCount(); ++i) {
        const TMsgRow& row = rows_->Row(i);
        if (!row.DeleteMark) continue;
        const int no = row.MessageNo;
        if (row.NotFetched) {
            drop(i, "nothing of it could be read, so nothing shows which message it is");
            continue;
        }
        if (sameSession) {
            targets.emplace_back(i, no);
            continue;
        }
        const int k = listedIndex(no);
        if (k < 0) {
            drop(i, "the server lists no message of that number now");
            continue;
        }
        const std::string_view uid = rows_->Text(i, rtUidl);
        if (haveUids && !uid.empty() && uid != uids[static_cast<size_t>(k)]) {
            drop(i, "the message of that number now has another unique id");
            continue;
        }
        (pageKept(i) ? byWhole : byShown).push_back(i);
    }
    bool whole = true;
    for (const auto& [rows, depth] : {std::pair{&byShown, pdShown}, std::pair{&byWhole, pdWhole}}) {
        if (!whole) break;  // the connection went: what is left stays marked
        std::vector<std::string> why;
        whole = proveRows(*rows, depth, why);
        for (size_t j = 0; j < rows->size(); ++j) {
            if (!why[j].empty()) drop((*rows)[j], why[j]);
            else if (whole) targets.emplace_back((*rows)[j], rows_->Row((*rows)[j]).MessageNo);
        }
    }
    return whole;
}

bool TMailboxSession::proveRows(const std::vector<int>& rows, TProofDepth depth, std::vector<std::string>& why,
                                std::vector<bool>* another) {
    why.assign(rows.size(), std::string());
    if (another) another->assign(rows.size(), false);
    // How many rows have each size and digest these rows have at this
    // depth, counted in one pass over every row.
    using TSizeKey = std::pair<int64_t, uint64_t>;
    std::vector<TSizeKey> kinds;
    for (int r : rows)
        if (const uint64_t key = keyOf(r, depth)) kinds.push_back({rows_->Row(r).Size, key});
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    std::vector<int> alike(kinds.size(), 0);
    if (depth != pdWhole)
        for (int k = 0; k < RowCount(); ++k) {
            const uint64_t key = keyOf(k, depth);
            if (key == 0) continue;
            const auto it = std::lower_bound(kinds.begin(), kinds.end(), TSizeKey{rows_->Row(k).Size, key});
            if (it != kinds.end() && *it == TSizeKey{rows_->Row(k).Size, key}) ++alike[static_cast<size_t>(it - kinds.begin())];
        }
    auto alikeTo = [&](int64_t size, uint64_t key) {
        return alike[static_cast<size_t>(std::lower_bound(kinds.begin(), kinds.end(), TSizeKey{size, key}) - kinds.begin())];
    };
    const char* const read = depth == pdHeader ? "header" : depth == pdShown ? "header and first lines" : "whole";
    // What the listing refuses costs no command; the rest is asked for in
    // one batch of TOPs, checked in step as the rows' batch is.
    std::vector<size_t> asked;
    int64_t longest = 0;
    for (size_t j = 0; j < rows.size(); ++j) {
        const TMsgRow& row = rows_->Row(rows[j]);
        const int k = listedIndex(row.MessageNo);
        const uint64_t key = keyOf(rows[j], depth);
        if (k < 0)
            why[j] = "the server lists no message of that number now";
        else if (listing_[static_cast<size_t>(k)].size != row.Size)
            why[j] = "the message of that number now has another size";
        else if (key == 0)
            why[j] = depth == pdWhole ? "nothing was kept of the message its page was made from to prove it by"
                                      : "nothing of it was read to prove it by";
        else if (depth != pdWhole && !idTold(rows[j]) && alikeTo(row.Size, key) > 1)
            why[j] = std::string("another message listed with it has the same ") + read +
                     " and size, so nothing tells which of them the number names now";
        else
            asked.push_back(j), longest = std::max(longest, row.Size);
    }
    if (asked.empty()) return true;
    mail::TSslPop3Cli& c = *client_;
    if (asked.size() > 1) askCapa();
    c.TopNums.clear();
    c.TopSizes.clear();
    for (size_t j : asked) {
        const int no = rows_->Row(rows[j]).MessageNo;
        c.TopNums.push_back(no);
        c.TopSizes.push_back(listing_[static_cast<size_t>(listedIndex(no))].size);
    }
    c.CheckEvery = CheckEvery;
    // A message has no more lines than bytes: a TOP of that many lines
    // answers all of it.
    const int64_t lines = depth == pdHeader ? 0
                          : depth == pdShown ? TMessageDigest::kShownLines
                                             : std::min<int64_t>(std::max<int64_t>(longest, 1), INT32_MAX);
    const int64_t bodyLines = depth == pdWhole ? TMessageDigest::kWholeMessage : lines;
    TMessageDigest digest(bodyLines);
    size_t answered = 0;
    const auto lineToList = c.OnMessageLine;
    const auto beginToNone = c.OnMessageBegin;
    c.OnMessageBegin = [&digest, bodyLines](rtl::TObject*) { digest = TMessageDigest(bodyLines); };
    c.OnMessageLine = [&](rtl::TObject*) { digest.Line(c.LastResponse()); };
    c.MaxAnswerBytes = depth == pdWhole ? kMaxRetrBytes : kMaxTopAnswer;
    c.OnTopAnswer = [&](rtl::TObject*, int No, bool) {
        if (answered >= asked.size() || c.TopNums[answered] != No)
            throw mail::Pop3Exception("Program error: the answer for message " + rtl::IntToStr(No) + " came out of turn");
        const size_t j = asked[answered++];
        if (c.StatusCode() != 0) {
            why[j] = "the server gave no answer for that number (" + failureOf(c) + ")";
        } else if (digest.Value() != keyOf(rows[j], depth)) {
            why[j] = depth == pdWhole ? "the message of that number is not the one its page was made from"
                                      : std::string("the message of that number now has another ") +
                                            (depth == pdHeader ? "header than the one" : "header or other first lines than those") +
                                            " the row was made from";
            if (another) (*another)[j] = true;
        }
    };
    TScopeExit unhook([&c, &lineToList, &beginToNone] {
        c.OnMessageLine = lineToList;
        c.OnMessageBegin = beginToNone;
        c.OnTopAnswer = nullptr;
        c.MaxAnswerBytes = mail::kPop3MaxAnswerBytes;
        c.TopNums.clear();
        c.TopSizes.clear();
    });
    // Every answer is checked to be its own, or none tells anything.
    if (Command("TOP 0 " + rtl::IntToStr(lines)) && answered == asked.size() && !c.AnswersOutOfStep()) return true;
    for (size_t j : asked) why[j].clear();
    if (another) another->assign(rows.size(), false);
    return false;
}

void TMailboxSession::tellDroppedMarks(int count, const std::string& named, const std::string& what,
                                       const std::string& advice) {
    if (count == 0) return;
    if (OnRefresh) OnRefresh(-1);
    constexpr int kNamed = 20;
    helpers::errreport(helpers::numsep(count) +
                       " deletion marks were dropped: their messages could not be proved to be the ones listed, " +
                       what + named +
                       (count > kNamed ? "\r\n... and " + helpers::numsep(count - kNamed) + " more." : std::string()) +
                       "\r\n" + advice);
}

bool TMailboxSession::MarkUnprovable(int R, bool PageKept) const {
    // In the session that listed the rows a mark needs no proof; an id this
    // session compared tells the message apart, and so does the whole
    // message a kept page was made from.
    if (R < 0 || R >= RowCount() || sessionId_ == rowsSession_ || idTold(R)) return false;
    if (PageKept && RetrIsRowsMessage(R)) return false;
    return rowsAlike(R, pdShown);
}

// ---------------------------------------------------------------- disconnect

// The renderer saves a part under a name that holds its bytes already, and
// a page under one that holds the same page: another message's page, of a
// row still listed or one Remove To Folder or an earlier session kept, may
// lead to the very file a deleted message saved. Such a file stays.
void TMailboxSession::deleteSavedFiles(const std::vector<int>& Deleted) {
    std::set<int> gone;
    for (const int r : Deleted)
        if (!rows_->Row(r).WhiteHit) gone.insert(r);  // Remove To Folder keeps its page
    if (gone.empty()) return;
    std::set<std::string> staying;  // what the rows that stay name
    for (int r = 0; r < rows_->RowCount(); ++r) {
        if (gone.count(r)) continue;
        if (const std::string page(rows_->Text(r, rtPagePath)); !page.empty()) staying.insert(page);
        for (auto& f : SavedFiles(*rows_, r)) staying.insert(std::move(f));
    }
    std::vector<std::string> pages, files;
    std::set<std::string> seen;
    for (const int r : gone) {
        const std::string page(rows_->Text(r, rtPagePath));
        if (!page.empty() && !staying.count(page) && seen.insert(page).second) pages.push_back(page);
        for (auto& f : SavedFiles(*rows_, r))
            if (!staying.count(f) && seen.insert(f).second) files.push_back(std::move(f));
    }
    // A page's copy for the browser goes with it: left, it would hold on
    // to the files it was made linking to.
    std::vector<std::string> copies;
    for (const auto& page : pages)
        if (const std::string copy = BrowserCopyPath(page); IsProgramPageFile(copy)) copies.push_back(copy);
    std::vector<std::string> going = pages;
    going.insert(going.end(), copies.begin(), copies.end());
    going.insert(going.end(), files.begin(), files.end());
    // Pages lead only to files: without files going, no page need be read.
    const auto held = files.empty() ? std::map<std::string, std::string>() : HeldByStayingPages(going);
    // Pages first: a page left behind never leads to a file that went.
    for (const auto& list : {pages, copies, files})
        for (const auto& path : list) {
            const auto by = held.find(zip::ResolvePath(path, "/"));
            if (by == held.end()) helpers::deleteretry(path);
            else log(by->second.empty() ? "Kept " + path + ": not every page of its folder could be read"
                                        : "Kept " + path + ": " + by->second + " links to it");
        }
}

bool TMailboxSession::EraseMarkedAndQuit(bool Apply) {
    if (Apply) {
        // Marks belong to the mailbox the rows came from: another account
        // selected since would number other messages.
        if (CountMarked() > 0 && Account.Key() != RowsAccount)
            DropMarks("The host or user name has changed since the messages were listed.");
        bool fresh = false;  // logged in for the deletion
        // Marks are not thrown away because the connection went: log in again
        // to apply them; when that cannot be done they stay for the next try.
        auto keep = [&](const std::string& why) {
            const int marked = CountMarked();
            helpers::errreport(Counted(marked, "message", "messages") + " marked for deletion " +
                               (marked == 1 ? "was" : "were") + " not deleted: " + why +
                               "\r\n" + lastFailure_ + "\r\nThe marks are kept for the next try.");
            return false;
        };
        // A connection found dead at a DELE deleted nothing (only QUIT
        // commits): its marks are proved again over a new login.
        for (bool again = true; again;) {
            again = false;
            // Before anything is sent: the session that filled the rows may
            // have gone out of step after its batch (or at a DELE).
            DistrustAfterOutOfStep();
            const int marked = CountMarked();
            if (marked > 0 && !client_->Connected()) {
                if (!Connect())
                    return keep(loginRefused_ ? "the server refused the login." : "the server could not be reached.");
                fresh = true;
            }
            if (!client_->Connected()) break;
            // A session found dead before QUIT deleted nothing: once, its
            // marks are proved and deleted over a login of their own.
            auto relogin = [&](const std::string& where) {
                if (client_->Connected()) client_->Abort();
                if (fresh) return false;
                log("The connection was lost " + where + "; logging in again to delete the marked messages.");
                return again = true;
            };
            std::vector<std::pair<int, int>> targets;
            if (marked > 0 && !proveMarks(targets)) {
                if (!client_->Connected() && relogin("while the marks were proved")) continue;
                client_->Abort();
                return keep("the mailbox could not be checked against the list.");
            }
            std::vector<int> deleted;
            int failed = 0;
            bool lost = false;
            for (const auto& [i, no] : targets) {
                // A "-ERR" with the close behind it is the server ending the
                // session (an idle time-out crossing the DELE), not a refusal.
                if (Command("DELE " + rtl::IntToStr(no))) {
                    deleted.push_back(i);
                } else if (!client_->Connected() || client_->StatusCode() != 500 || client_->EndedByServer()) {
                    lost = true;
                    break;
                } else {
                    ++failed;
                }
            }
            // Tried once over a session of its own: a server that loses
            // that one too keeps the marks for the next try.
            if (lost && !relogin("at a deletion")) return keep("the connection was lost while they were deleted.");
            if (lost) continue;
            for (const auto& [i, no] : targets) rows_->Row(i).DeleteMark = false;
            // The server deletes only when QUIT has been answered; the saved
            // page and files go only then, with the message itself.
            const uint64_t written = client_->CommandsWritten();
            const bool quit = Command("QUIT");
            // A QUIT that never reached the server (its farewell came first,
            // or the connection was gone) deleted nothing: the marks stand
            // and are proved and deleted over a login of their own.
            if (!quit && client_->CommandsWritten() == written && !targets.empty()) {
                for (const auto& [i, no] : targets) rows_->Row(i).DeleteMark = true;
                if (relogin("before the session could be closed")) continue;
                return keep("the session ended before it could be closed.");
            }
            if (quit)
                deleteSavedFiles(deleted);
            if (!deleted.empty() && !quit)
                helpers::errreport("The server did not confirm the end of the session: the " +
                                   Counted(static_cast<int64_t>(deleted.size()), "message", "messages") +
                                   " marked for deletion may not be deleted; their saved files are kept.\r\n" +
                                   lastFailure_);
            else if (failed > 0)
                helpers::errreport(Counted(failed, "message", "messages") +
                                   " marked for deletion could not be deleted.\r\n" + lastFailure_);
            clearRows();
        }
    }
    rows_->SetRowCount(0);
    MailboxCount = 0;
    if (OnCleared) OnCleared();
    return true;
}

}  // namespace mailbox
