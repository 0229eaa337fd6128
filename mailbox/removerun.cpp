#include "mailbox/removerun.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "helpers/kwutil.h"
#include "platform/rtl/fileio.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

namespace {

std::string failureText(int err) { return rtl::TFileFailure{err, {}}.Text(); }

// The files, and the folders that name them, forced to the disk: once the
// message is deleted on the server they are all there is of it. Empty when
// they are there; else what failed.
std::string forceToDisk(const std::vector<std::string>& files) {
    std::set<std::string> folders;
    for (const std::string& f : files) {
        struct stat st {};
        rtl::TFileFailure why;
        const int fd = rtl::OpenRegularRead(f, st, why);
        if (fd < 0) return f + ": " + why.Text();
        const int err = ::fsync(fd) == 0 ? 0 : errno;
        ::close(fd);
        if (err) return f + ": " + failureText(err);
        folders.insert(rtl::ExtractFilePath(f));
    }
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int err = fd < 0 || ::fsync(fd) != 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
        if (err) return folder + ": " + failureText(err);
    }
    return {};
}

std::string messages(size_t n) { return helpers::numsep(static_cast<int64_t>(n)) + (n == 1 ? " message" : " messages"); }

}  // namespace

TRemoveReport TRemoveRun::Run(int Keep) {
    TRemoveReport report;
    TRowStore& rows = session_.Rows();
    // Once answers went out of step, every mark made from a message fetched
    // whole since is dropped (DistrustAfterOutOfStep): the run fetches
    // nothing more that could not be marked, and the marks it made are
    // named below among the messages that stay.
    auto outOfStep = [&] {
        if (!session_.OutOfStepSinceListed()) return false;
        report.RowsUnusable = true;
        report.Unusable = "the server's answers went out of step with the commands since the messages were listed; "
                          "no message can be marked by these rows. Please get the emails again.";
        return true;
    };
    int i = std::max(0, Keep);
    for (; i < rows.RowCount(); ++i) {
        if (StopAsked && StopAsked()) {
            report.Stopped = true;
            break;
        }
        if (outOfStep()) break;
        if (OnProgress) OnProgress("Retrieving Row " + helpers::numsep(i + 1));
        if (rows.Row(i).DeleteMark) {
            ++report.AlreadyMarked;
            continue;
        }
        TStayed stayed{rows.Row(i).MessageNo, std::string(rows.Text(i, rtFrom)), std::string(rows.Text(i, rtSubject)),
                       {}};
        if (rows.Row(i).NotFetched) {
            stayed.Reason = "its header was not fetched when the list was made, so it cannot be marked";
            report.Stayed.push_back(std::move(stayed));
            continue;
        }
        const TFetchResult got = fetch_(i);
        if (got.RowsUnusable) {
            report.RowsUnusable = true;
            report.Unusable = got.Failure;
            break;
        }
        if (!got.Ok || got.Row < 0 || got.Row >= rows.RowCount()) {
            stayed.Reason = got.Failure == kFetchDropped ? "the run was ended while it was being fetched"
                            : got.Failure.empty()       ? "it could not be fetched"
                                                        : "it could not be fetched: " + got.Failure;
        } else if (session_.MarkUnprovable(got.Row, true)) {
            stayed.Reason = "another message listed with it has the same header, first lines and size, and neither "
                            "a unique id nor the message fetched tells them apart, so its number cannot be proved "
                            "at Disconnect";
        } else if (!got.Whole) {
            stayed.Reason = "it was not saved whole: " + (got.NotWhole.empty() ? std::string("no reason given") : got.NotWhole);
        } else if (const std::string failed = forceToDisk(got.Files); !failed.empty()) {
            stayed.Reason = "its files could not be forced to the disk: " + failed;
        }
        if (!stayed.Reason.empty()) {
            report.Stayed.push_back(std::move(stayed));
            continue;
        }
        // Marked white: the message goes at the next disconnect, its page stays.
        TMsgRow& done = rows.Row(got.Row);
        done.WhiteHit = true;
        done.DeleteMark = true;
        report.Marked.push_back(done.MessageNo);
        if (session_.OnRefresh) session_.OnRefresh(got.Row);
    }
    for (; i < rows.RowCount(); ++i)
        if (!rows.Row(i).DeleteMark) ++report.NotLookedAt;
    // Answers found out of step during the run drop now, not at Disconnect,
    // the marks they leave unproved: the report then counts only what
    // Disconnect deletes.
    session_.DistrustAfterOutOfStep();
    // A mark the session dropped after the run made it (a later fetch found
    // the rows no longer name the server's messages, or the answers out of
    // step) deletes nothing: that message stays, though its page was saved.
    std::vector<int32_t> marked;
    for (int32_t no : report.Marked) {
        int r = 0;
        while (r < rows.RowCount() && rows.Row(r).MessageNo != no) ++r;
        if (r < rows.RowCount() && rows.Row(r).DeleteMark) {
            marked.push_back(no);
            continue;
        }
        TStayed stayed{no, {}, {}, "its page was saved, but its mark was dropped: "};
        if (r < rows.RowCount()) {
            stayed.From = rows.Text(r, rtFrom);
            stayed.Subject = rows.Text(r, rtSubject);
        }
        // Else the session dropped it: the server's answers went out of
        // step in the session it was fetched in, or a later one.
        stayed.Reason += report.Unusable.empty()
                             ? std::string("the server's answers went out of step after it was fetched, so nothing "
                                           "proves it was the message read")
                             : report.Unusable;
        report.Stayed.push_back(std::move(stayed));
    }
    report.Marked = std::move(marked);
    return report;
}

std::string RemoveReportText(const TRemoveReport& Report) {
    std::string t = messages(Report.Marked.size()) + (Report.Marked.size() == 1 ? " was" : " were") +
                    " moved to pages and will be deleted on the server at Disconnect.\r\n";
    if (!Report.Stayed.empty()) {
        t += messages(Report.Stayed.size()) + (Report.Stayed.size() == 1 ? " stays" : " stay") + " on the server:\r\n";
        for (const TStayed& s : Report.Stayed)
            t += "Message " + helpers::numsep(s.MessageNo) + " - " + s.From + " - " + s.Subject + " - Stayed : " +
                 s.Reason + "\r\n";
    }
    if (Report.AlreadyMarked > 0)
        t += messages(static_cast<size_t>(Report.AlreadyMarked)) + " already marked for deletion " +
             (Report.AlreadyMarked == 1 ? "was left as it is" : "were left as they are") +
             ": deleted at Disconnect without a page.\r\n";
    if (Report.RowsUnusable)
        t += "The run ended: " + Report.Unusable + "\r\n";
    else if (Report.Stopped)
        t += "The run was stopped.\r\n";
    if (Report.NotLookedAt > 0)
        t += messages(static_cast<size_t>(Report.NotLookedAt)) +
             " further down the list were not looked at and stay on the server.\r\n";
    return t;
}

std::string RemoveStatusText(const TRemoveReport& Report) {
    const size_t stayed = Report.Stayed.size() + static_cast<size_t>(Report.NotLookedAt);
    std::string t = "Remove To Folder: " + messages(Report.Marked.size()) + " moved to pages, to be deleted at Disconnect";
    if (stayed > 0) t += "; " + messages(stayed) + (stayed == 1 ? " stays" : " stay") + " on the server";
    return t;
}

}  // namespace mailbox
