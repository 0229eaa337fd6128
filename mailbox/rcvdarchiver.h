#pragma once
// Archiving of received pages: old files of a mailbox's folder go into
// numbered zip archives, and a file is deleted only when its entry is in
// the committed archive. An entry is never replaced by other bytes: a
// file whose name is taken goes in under the next free name ("_2", "_3"
// ...), unless one of those already holds its bytes (a run killed before
// it could delete). The pages this program wrote that link to a file given
// another name are stored linking to that name, in the same commit as the
// file; a file given another name waits while a page that stays in the
// folder links to it, since nothing would tell that page the name later.
// A file is deleted only once the archive found at its name after the
// close holds its bytes. The window gathers the options (Tkwutzp); the run
// below does the work, so tests can drive it without the window.
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mailbox/pagelinks.h"
#include "zip/arkivolt.h"

namespace mailbox {

struct TArchiveRequest {
    std::string Folder;              // the mailbox's received folder
    std::string BaseDir;             // entries are named below it (the program folder)
    std::vector<std::string> Files;  // names in that folder
    std::string ZipName;
    std::string Password;
    int Method = 0;
    int MaxFiles = 0;
    int64_t Threshold = 0;
    int Level = 9;
    bool OneGo = false;
};

class TRcvdArchiver {
public:
    explicit TRcvdArchiver(zip::TArkivolt& ark) : ark_(ark) {}
    // Shows progress (and lets the window process its messages).
    std::function<void(const std::string&)> Status;
    // Whether the user asked to stop; checked before each file.
    std::function<bool()> StopRequested;

    // Archives and deletes; returns the report.
    std::string Run(const TArchiveRequest& request);

    // The archives written or extended by the last run.
    std::vector<std::string> Archives;
    // The archive could not be opened or created: the report says why.
    bool OpenFailed = false;

private:
    struct TFileState {
        std::string Path, Mask, Entry, Line;
        size_t Archive = 0;
        bool Taken = false;     // added or already in the archive
        bool Verified = false;  // in the committed archive as it is on disk
        std::string Failure;
        std::string Kept;  // waits for a page that links to it: why
        // A page stored with its links following new names: what it holds
        // on disk, and what the archive stores.
        std::shared_ptr<const std::string> Original, Copy;
    };
    // What one run carries from step to step.
    struct TRun;
    struct TPlan;
    void Say(const std::string& s) const;
    bool Stopping() const;
    void Open(const std::string& name, bool create);
    void VerifyAndClose(std::vector<TFileState>& files);
    std::set<std::string> NamesHeld(const std::string& zipName);
    void PlanNames(TRun& run);
    void PlanFile(TRun& run, size_t i);
    void KeepForStayingPages(TRun& run);
    bool Holds(const std::string& entry, const TFileState& f) const;
    void ArchiveAll(TRun& run);
    bool Prepare(TRun& run, size_t i, TFileState& f, int64_t& bytes);
    bool ArchiveFile(TRun& run, size_t i, bool last);
    bool AddToBatch(TRun& run, TFileState& f, bool last);
    bool AddAlone(TRun& run, std::vector<TFileState> together, int64_t bytes, bool last);
    void CommitBatch(TRun& run);
    bool NextArchive(TRun& run);
    static void ReportAndDelete(TRun& run);
    zip::TArkivolt& ark_;
    std::string base_ = "/";
};

// A page this program wrote (the renderer's page or the browser's copy of
// one), with every link to a file in Moved (by absolute path) leading to
// its new path instead; Page as it is when it links to none of them.
std::string RelinkedPage(const std::string& page, const std::map<std::string, std::string>& moved);

// The first name from N on with "_N" before the extension that no file holds.
std::string NextFreeArchiveName(const std::string& given, int& n);

// The pages of a received folder old enough to archive: those last written
// more than 31 days before Now (a day number as rtl::Now gives it), that is
// older than 30 whole days.
struct TOldPages {
    std::vector<std::string> Names;  // names in the folder
    int64_t Bytes = 0;               // their total size
    // The options' first values: split into archives of 2,000,000,000
    // bytes, or of 25,000 files, only once the pages are more than that
    // (0: no split).
    int64_t SplitBytes() const;
    int SplitFiles() const;
};
TOldPages OldPages(const std::string& Folder, double Now);

// The archive a mailbox's old pages go into unless another is chosen:
// "pelliwox_rcvd_" + the mailbox's folder name + "_" + the local day of
// When (YYYYMMDD) + ".zip" in the program folder.
std::string DefaultArchiveName(const std::string& ProgramFolder, const std::string& UserName, time_t When);

}  // namespace mailbox
