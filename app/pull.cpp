#include "app/pull.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include "app/signals.h"
#include "app/unattended.h"
#include "helpers/kwutil.h"
#include "mailbox/csvexport.h"
#include "mailbox/hostsfile.h"
#include "mailbox/mboxsession.h"
#include "platform/rtl/fileio.h"
#include "platform/rtl/sysutils.h"

namespace app {

using namespace mailbox;

namespace {

// The report of a pull that did not end with status 0 (or with notes).
int endPull(int Status, const std::string& Reason) {
    // Unattended, the prompter writes this to standard error and the error log.
    if (!Reason.empty()) helpers::errreport(Reason);
    return Status;
}

// The hosts file holds passwords: one others may read is made the user's
// alone, as the hosts window's Save would, and the user is told.
std::string tightenHosts(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string note;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
        char was[8], now[8];
        std::snprintf(was, sizeof was, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        std::snprintf(now, sizeof now, "%04o", static_cast<unsigned>(st.st_mode & 0600));
        const bool mine = st.st_uid == ::geteuid();
        if (mine && ::fchmod(fd, st.st_mode & 0600) == 0)
            note = "The hosts file " + path + " could be read by others (mode " + was +
                   "); it is now readable by you alone (" + now + ")";
        else
            note = "The hosts file " + path + " can be read by others (mode " + was +
                   ") and could not be made yours alone: " + (mine ? std::strerror(errno) : "it is not yours");
    }
    ::close(fd);
    return note;
}

// What stands at a path: whether anything does, and what tells one file
// or one version of it from another.
struct TFileMark {
    bool exists = false;
    struct stat st {};
    bool operator==(const TFileMark& o) const {
        if (exists != o.exists) return false;
        if (!exists) return true;
        return st.st_dev == o.st.st_dev && st.st_ino == o.st.st_ino && st.st_size == o.st.st_size &&
               st.st_mtim.tv_sec == o.st.st_mtim.tv_sec && st.st_mtim.tv_nsec == o.st.st_mtim.tv_nsec &&
               st.st_ctim.tv_sec == o.st.st_ctim.tv_sec && st.st_ctim.tv_nsec == o.st.st_ctim.tv_nsec;
    }
};
TFileMark markOf(const std::string& path) {
    TFileMark m;
    m.exists = ::lstat(path.c_str(), &m.st) == 0;
    return m;
}

// What is on disk at the CSV file's name now, beside what stood there when
// the pull began: the old file, the new one, or no file.
std::string csvOnDisk(const std::string& path, const TFileMark& before) {
    const TFileMark now = markOf(path);
    if (now == before)
        return before.exists ? "the CSV file " + path + " was left as it was"
                             : "there was no CSV file " + path + " before, and none was written";
    if (now.exists) return "the new CSV file " + path + " had been written whole";
    return "the CSV file " + path + " is gone";
}

// What a pull ended by a signal needs to say.
struct TStopState {
    std::atomic<bool> done{false};  // the pull has returned its status
    std::string entry, csvPath;     // set before the signals are waited for
    TFileMark csvBefore;            // the CSV file as the pull found it
};
TStopState& stopState() {
    static TStopState state;
    return state;
}

// SIGTERM, SIGINT and SIGHUP (cron's timeout, a shutdown, Ctrl+C) end the
// pull cleanly: they are blocked in every thread and taken by one of its
// own, which removes the unfinished CSV file (the old one stays), says why
// and ends the process.
void waitForStop(sigset_t stops) {
    int sig = 0;
    while (::sigwait(&stops, &sig) != 0) {
    }
    TStopState& state = stopState();
    if (state.done) return;  // the status is on its way out already
    // A copy over the old file under way ends first; then the disk says
    // which file stands there.
    rtl::AbandonReplacementsForExit();
    helpers::errreport("Pull of " + state.entry + ": stopped by SIG" + sigabbrev_np(sig) + " before it was done; " +
                       csvOnDisk(state.csvPath, state.csvBefore));
    ::_exit(psStopped);
}

}  // namespace

int RunPull(const std::string& Entry) {
    const std::string folder = helpers::homedir;
    const std::string hostsPath = folder + "kwpop3hosts.txt";
    const THostFields* found = nullptr;
    std::vector<THostFields> rows;
    std::string notes;
    if (helpers::pathexists(hostsPath)) {
        const std::string tightened = tightenHosts(hostsPath);
        if (!tightened.empty()) notes += "\r\n" + tightened;
        for (const std::string& line : HostsLines(ReadHostsFile(hostsPath))) rows.push_back(HostFields(line));
    }
    for (const THostFields& row : rows)
        if (!found && rtl::SameText(row[0], Entry)) found = &row;
    if (!found)
        return endPull(psUsage, "Pull: there is no host entry \"" + Entry + "\" in " + hostsPath + notes);

    TMailboxSession session(folder);
    session.Account = {(*found)[0], (*found)[1], (*found)[2]};
    // Nothing shows the rows: they are filled while the next answers come.
    session.FillInBackground = true;
    std::string timeoutNote;
    session.Client().Timeout = ConfigTimeout(helpers::loadtext(folder + "pelliwox.cfg"), &timeoutNote);
    if (!timeoutNote.empty()) notes += "\r\n" + timeoutNote;
    // The CSV file is written as the rows become final, while the server
    // works on the answers still to come; it replaces the old file only
    // once it is complete. The rows come in the order of their numbers,
    // the list's order. What earlier runs killed outright left beside the
    // file goes first.
    const TFileMark csvBefore = markOf(session.CsvPath());
    for (const std::string& left : rtl::SweepLeftovers(session.CsvPath()))
        notes += "\r\nRemoved " + folder + left + ", left by an earlier run that was killed";
    auto newCsv = [&] {
        auto w = std::make_unique<TCsvWriter>(session.CsvPath());
        w->Quiet = true;  // its failure is this run's reason
        return w;
    };
    auto csv = newCsv();
    bool csvBegun = false, csvOk = true;
    int written = 0;
    auto writeRows = [&](int upTo) {
        if (!csvOk) return;
        if (!csvBegun) {
            csvOk = csvBegun = csv->Begin();
            if (csvOk && csv->InPlace())
                notes += "\r\nThe folder " + folder +
                         " takes no new files: the CSV file was written elsewhere first and copied over the old "
                         "one once complete. Let the folder be written to, so that the new file replaces the old "
                         "one in a single step";
        }
        if (csvOk && upTo > written) csvOk = csv->Append(session.Rows(), written, upTo);
        // Nothing reads a row once it is in the file: its texts make room
        // for those still to come, in memory already in place.
        if (csvOk) session.Rows().DropTexts(written, upTo);
        written = upTo;
    };
    session.OnRowsFinal = writeRows;
    TRunReport r;
    std::string broke;
    try {
        // The file holds no ids, and the pull deletes nothing.
        TRetrieveOptions options;
        options.ListIds = false;
        session.Retrieve(options, r);
    } catch (const std::exception& e) {
        broke = e.what();
    }
    session.OnRowsFinal = nullptr;
    for (const std::string& n : r.notes) notes += "\r\n" + n;
    if (!r.listed)
        return endPull(psNotListed, "Pull of " + Entry + ": could not log in or list the mailbox: " +
                                        (broke.empty() ? r.failure : broke) + notes);
    // The session ends here: an answer still arriving now came for no
    // command, and says the answers read were not in step with them.
    session.Client().ResetOutOfStep();
    if (session.Client().Connected() && !session.Command("QUIT") && session.Client().AnswersOutOfStep()) {
        r.outOfStep = true;
        notes += "\r\nThe server sent an answer nobody asked for: " + session.Failure();
    }
    // Answers out of step leave no row of the session trusted, those
    // written already included: the file is begun again.
    const bool distrusted = session.DistrustAfterOutOfStep();
    if (distrusted) {
        r.notFetched = 0;
        for (int i = 0; i < session.RowCount(); ++i) r.notFetched += session.Rows().Row(i).NotFetched ? 1 : 0;
    }
    if ((distrusted || r.finalRowsChanged) && written > 0) {
        csv.reset();  // its unfinished file goes with it
        csv = newCsv();
        csvBegun = false;
        written = 0;
    }
    const std::string path = session.CsvPath();
    writeRows(session.RowCount());
    if (!csvOk || !csv->Finish())
        return endPull(psCsvFailed, "Pull of " + Entry + ": the CSV file " + path + " could not be written (" +
                                        csv->Failure() + "); " + csvOnDisk(path, csvBefore) + notes);
    if (r.notFetched > 0 || r.notListed > 0 || r.outOfStep || !broke.empty()) {
        std::string why = helpers::numsep(r.notFetched) + " of " + Counted(session.RowCount(), "message", "messages") +
                          " could not be fetched (their rows in " + path + " say \"[not fetched: ...]\")";
        if (r.outOfStep) why += "; the server's answers were out of step with the commands";
        if (!broke.empty()) why += "; the retrieval broke off: " + broke;
        return endPull(psIncomplete, "Pull of " + Entry + ": " + why + notes);
    }
    return endPull(psComplete, notes.empty() ? std::string() : "Pull of " + Entry + ":" + notes);
}

int PullMain(int argc, char** argv, const std::string& Entry) {
    // Blocked before any thread starts, so that every thread inherits it.
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, sig);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    IgnoreWriteSignals();
    // No windowing platform: cron has no display, and a pull shows nothing.
    QCoreApplication qapp(argc, argv);
    TUnattendedPrompter unattended;
    int status = psNotListed;
    try {
        helpers::utilinit();
        stopState().entry = Entry;
        stopState().csvPath = helpers::homedir + "Pelliwox.csv";
        stopState().csvBefore = markOf(stopState().csvPath);
        std::thread(waitForStop, stops).detach();
        status = RunPull(Entry);
    } catch (const std::exception& e) {
        helpers::errreport(std::string("Pull of ") + Entry + ": " + e.what());
    }
    stopState().done = true;
    helpers::utilexit();
    return status;
}

}  // namespace app
