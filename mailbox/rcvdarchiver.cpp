// Archiving of received pages: the run over a folder's aged files.
#include "mailbox/rcvdarchiver.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "helpers/kwutil.h"
#include "mailbox/hdrdecode.h"
#include "platform/rtl/sysutils.h"
#include "zip/avutils.h"

namespace mailbox {

namespace {

constexpr const char* kReportTitle = "Archive Emails Older than 30 Days - Results :-\r\n";

bool FileThere(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Entries are named below the program folder, so an archive unpacked
// elsewhere does not recreate this machine's tree; a folder outside it is
// named from its own last part.
std::string EntryBase(const std::string& folder, const std::string& programFolder) {
    std::string base = programFolder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base.empty() || folder.compare(0, base.size() + 1, base + "/") != 0)
        base = folder.substr(0, std::max<size_t>(folder.rfind('/'), 1));
    return base;
}

// Whatever happens, the archive is closed and its store hook given back
// when the run ends.
struct TArchiveCloser {
    zip::TArkivolt& a;
    std::function<void(std::string&, uint32_t&, std::string&, const std::string&)> store;
    ~TArchiveCloser() {
        try {
            a.CloseArchive();
        } catch (const std::exception& e) {
            helpers::errlog(std::string("Closing the archive: ") + e.what());
        }
        a.OnStoreFile = std::move(store);
    }
};

}  // namespace

struct TRcvdArchiver::TRun {
    explicit TRun(const TArchiveRequest& request) : r(request) {}
    const TArchiveRequest& r;
    std::string folder;
    std::string base;
    bool split = false;
    // One commit per batch: the whole list in one go, or a maximum's worth
    // of files per archive. Only a size threshold needs a commit per file,
    // to know the archive's size after each one.
    bool batched = false;
    int number = 1;
    std::string zipName;
    std::string report = kReportTitle;
    // Files whose name is taken in the archive, by path: the name they go in under.
    std::map<std::string, std::string> storedAs;
    // The names the archive held before the run (compared exactly: on
    // Linux, names that differ in case are different files).
    std::set<std::string> index;
    // Names given to files of this run, in the archive being written.
    std::set<std::string> added;
    std::vector<TFileState> files;
    int inThis = 0;

    bool Taken(const std::string& n) const { return index.count(n) > 0 || added.count(n) > 0; }
};

std::string NextFreeArchiveName(const std::string& given, int& n) {
    const size_t slash = given.rfind('/');
    const size_t dot = given.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExt ? given.substr(0, dot) : given;
    const std::string ext = hasExt ? given.substr(dot) : std::string();
    for (;; ++n) {
        const std::string name = stem + "_" + std::to_string(n) + ext;
        if (!FileThere(name)) return name;
    }
}

std::string FreeEntryName(const std::string& entry, const std::function<bool(const std::string&)>& taken) {
    const size_t slash = entry.rfind('/');
    const size_t dot = entry.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExt ? entry.substr(0, dot) : entry;
    const std::string ext = hasExt ? entry.substr(dot) : std::string();
    for (int n = 2;; ++n) {
        const std::string name = stem + "_" + std::to_string(n) + ext;
        if (!taken(name)) return name;
    }
}

void TRcvdArchiver::Say(const std::string& s) const {
    if (Status) Status(s);
}

bool TRcvdArchiver::Stopping() const { return StopRequested && StopRequested(); }

void TRcvdArchiver::Open(const std::string& name, bool create) {
    ark_.FileName = name;
    ark_.OpenArchive(create ? zip::kModeCreate : uint16_t{2});
    ark_.BaseDir = base_;
    ark_.ExclusionMasks.clear();
    ark_.Options.SearchAttr = 10415;
    ark_.Options.OverwriteMode = zip::omAlways;
    ark_.Options.Recurse = false;
    ark_.FileMasks.clear();
    Archives.push_back(name);
}

void TRcvdArchiver::VerifyAndClose(std::vector<TFileState>& files) {
    const size_t current = Archives.size() - 1;
    for (auto& f : files)
        if (f.Archive == current && f.Taken) f.Verified = ark_.HoldsFile(f.Entry, f.Path);
    ark_.CloseArchive();
}

std::set<std::string> TRcvdArchiver::NamesHeld(const std::string& zipName) {
    std::set<std::string> index;
    Say("Scanning Archive " + zipName + " ..");
    ark_.Options.Recurse = true;
    ark_.FileMasks = {"*.*"};
    zip::TAvArchiveItem item;
    for (bool ok = ark_.FindFirst(item); ok; ok = ark_.FindNext(item)) index.insert(item.StoragePath + item.FileName);
    ark_.Options.Recurse = false;
    ark_.FileMasks.clear();
    return index;
}

void TRcvdArchiver::CommitBatch(TRun& run) {
    if (ark_.FileMasks.empty()) return;
    try {
        ark_.AddFiles();
    } catch (const std::exception& e) {
        for (auto& f : run.files)
            if (f.Archive == Archives.size() - 1 && f.Failure.empty()) f.Failure = e.what();
    }
    ark_.FileMasks.clear();
}

bool TRcvdArchiver::NextArchive(TRun& run) {
    VerifyAndClose(run.files);
    ++run.number;
    run.zipName = NextFreeArchiveName(run.r.ZipName, run.number);
    run.inThis = 0;
    run.index.clear();
    run.added.clear();
    try {
        Open(run.zipName, true);
        return true;
    } catch (const std::exception& e) {
        run.report += "Problem with Archive " + run.zipName + "\r\n" + e.what() + "\r\n";
        return false;
    }
}

bool TRcvdArchiver::SettledByArchive(TRun& run, TFileState& f, const std::string& size) {
    if (!run.index.count(f.Entry) || run.added.count(f.Entry)) return false;
    // The same bytes are there already: nothing to add.
    if (ark_.HoldsFile(f.Entry, f.Path)) {
        f.Line = "Already archived " + f.Path + size + " in " + run.zipName;
        f.Taken = true;
        return true;
    }
    // Another file's bytes under this name are never replaced; but an entry
    // this password cannot open cannot be compared either.
    int32_t at = -1;
    if (ark_.GetFileCendralDirItemNo(f.Entry, at) && (ark_.Directory()[at].Flags & zip::kFlagEncrypted) &&
        !ark_.IsFilePasswordValid(f.Entry, run.r.Password)) {
        f.Line = "Adding " + f.Path + size + " to " + run.zipName;
        f.Failure = "the archive holds " + f.Entry + ", which this password does not open";
        return true;
    }
    return false;
}

void TRcvdArchiver::NameEntry(TRun& run, TFileState& f, const std::string& size) {
    if (run.Taken(f.Entry)) {
        f.Entry = FreeEntryName(f.Entry, [&run](const std::string& n) { return run.Taken(n); });
        run.storedAs[zip::ResolvePath(f.Path, zip::AvCurrentFolder())] = f.Entry;
        f.Line = "Adding " + f.Path + " as " + f.Entry + size + " to " + run.zipName;
    } else {
        f.Line = "Adding " + f.Path + size + " to " + run.zipName;
    }
    run.added.insert(f.Entry);
}

bool TRcvdArchiver::AddToBatch(TRun& run, TFileState& f, const std::string& mask, bool last) {
    ark_.FileMasks.push_back(mask);
    f.Taken = true;
    run.files.push_back(f);
    if (run.split && ++run.inThis >= run.r.MaxFiles && !last) {
        CommitBatch(run);
        if (!NextArchive(run)) return false;
    }
    return true;
}

bool TRcvdArchiver::AddAlone(TRun& run, TFileState& f, const std::string& mask, int64_t fileSize, bool last) {
    f.Line += " (" + helpers::numsep(ark_.ArchiveSize()) + ")";
    ark_.FileMasks = {mask};
    try {
        ark_.AddFiles();
        f.Taken = true;
    } catch (const std::exception& e) {
        f.Failure = e.what();
    }
    run.files.push_back(f);
    if (!f.Taken) return true;
    ++run.inThis;
    const bool full = (run.r.Threshold > 0 && ark_.ArchiveSize() + fileSize >= run.r.Threshold) ||
                      (run.r.MaxFiles > 0 && run.inThis >= run.r.MaxFiles);
    return !(run.split && full && !last && !NextArchive(run));
}

// One file of the list; false when the run cannot go on.
bool TRcvdArchiver::ArchiveFile(TRun& run, TFileState& f, const std::string& mask, bool last) {
    struct stat st {};
    if (::stat(f.Path.c_str(), &st) != 0) {
        f.Line = "Adding " + f.Path;
        f.Failure = "the file cannot be read";
        run.files.push_back(f);
        return true;
    }
    const std::string size = " (" + helpers::numsep(st.st_size) + ")";
    if (SettledByArchive(run, f, size)) {
        run.files.push_back(f);
        return true;
    }
    NameEntry(run, f, size);
    if (run.batched) return AddToBatch(run, f, mask, last);
    return AddAlone(run, f, mask, st.st_size, last);
}

void TRcvdArchiver::ArchiveAll(TRun& run) {
    const auto& names = run.r.Files;
    const std::string count = helpers::numsep(static_cast<int64_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        if (Stopping()) break;
        TFileState f;
        f.Path = run.folder + "/" + rtl::Trim(names[i]);
        const std::string mask = f.Path.substr(run.base.size() == 1 ? 1 : run.base.size() + 1);
        f.Entry = mask;
        f.Archive = Archives.size() - 1;
        Say("Archiving File " + helpers::numsep(static_cast<int64_t>(i + 1)) + " of " + count + " : " + f.Path + " to " +
            run.zipName);
        if (Stopping()) break;
        if (!ArchiveFile(run, f, mask, i + 1 == names.size())) break;
    }
}

std::string TRcvdArchiver::Run(const TArchiveRequest& r) {
    Archives.clear();
    OpenFailed = false;
    TRun run(r);
    run.folder = r.Folder.size() > 1 && r.Folder.back() == '/' ? r.Folder.substr(0, r.Folder.size() - 1) : r.Folder;
    run.base = base_ = EntryBase(run.folder, r.BaseDir);
    run.split = r.Threshold > 0 || r.MaxFiles > 0;
    run.batched = (r.OneGo && !run.split) || (r.MaxFiles > 0 && r.Threshold <= 0);
    run.zipName = run.split ? NextFreeArchiveName(r.ZipName, run.number) : r.ZipName;
    const bool update = !run.split && FileThere(run.zipName);
    ark_.SetPassword(r.Password);
    ark_.EncryptionMethod = static_cast<zip::TAvCryptoAlgorithm>(std::clamp(r.Method, 0, 3));
    ark_.SetCompressionMode(r.Level);
    auto savedStore = ark_.OnStoreFile;
    ark_.OnStoreFile = [&run](std::string& name, uint32_t&, std::string&, const std::string& path) {
        const auto at = run.storedAs.find(path);
        if (at != run.storedAs.end()) name = at->second;
    };
    TArchiveCloser closer{ark_, std::move(savedStore)};
    try {
        Open(run.zipName, !update);
    } catch (const std::exception& e) {
        OpenFailed = true;
        return "Problem with Archive " + run.zipName + "\r\n" + e.what();
    }
    if (update) run.index = NamesHeld(run.zipName);
    ArchiveAll(run);
    CommitBatch(run);
    if (ark_.Active()) VerifyAndClose(run.files);
    ReportAndDelete(run);
    return run.report;
}

// A line per file; then only what the committed archive holds goes, and
// everything else stays.
void TRcvdArchiver::ReportAndDelete(TRun& run) {
    for (const auto& f : run.files) {
        run.report += f.Line;
        if (f.Verified) run.report += " - Success\r\n";
        else if (!f.Failure.empty()) run.report += " - Failed : " + f.Failure + "\r\n";
        else run.report += " - Failed : the archive does not hold it as it is on disk\r\n";
    }
    for (const auto& f : run.files)
        if (f.Verified && !helpers::deleteretry(f.Path)) run.report += "Could not delete " + f.Path + "\r\n";
}

TOldPages OldPages(const std::string& Folder, double Now) {
    TOldPages pages;
    // The cutoff as a day number, whatever the locale's decimal point.
    char spec[64] = "-";
    const auto done = std::to_chars(spec + 1, spec + sizeof spec - 1, Now - 31, std::chars_format::fixed, 6);
    const std::string listing = helpers::dirlist(Folder, "*.*", std::string(spec, done.ptr), "", "");
    for (size_t at = 0; at < listing.size();) {
        const size_t end = std::min(listing.find("\r\n", at), listing.size());
        if (end > at) pages.Names.push_back(listing.substr(at, end - at));
        at = end + 2;
    }
    const std::string base = Folder.size() > 1 && Folder.back() == '/' ? Folder : Folder + "/";
    for (const auto& n : pages.Names) pages.Bytes += std::max<int64_t>(0, helpers::filesize64(base + rtl::Trim(n)));
    return pages;
}

int64_t TOldPages::SplitBytes() const { return Bytes > 2000000000LL ? 2000000000LL : 0; }

int TOldPages::SplitFiles() const { return Names.size() > 25000 ? 25000 : 0; }

std::string DefaultArchiveName(const std::string& ProgramFolder, const std::string& UserName, time_t When) {
    char day[16];
    struct tm tm {};
    localtime_r(&When, &tm);
    std::strftime(day, sizeof day, "%Y%m%d", &tm);
    return ProgramFolder + "pelliwox_rcvd_" + RcvdFolderPath(UserName, ProgramFolder, true) + "_" + day + ".zip";
}

}  // namespace mailbox
