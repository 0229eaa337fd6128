// Archiving of received pages: the run, and TForm1's right-click on the
// received-folder button that asks for the options and drives it.
#include "mailbox/kwem1_zip.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "helpers/kwutil.h"
#include "mailbox/hdrdecode.h"
#include "mailbox/kwdsply.h"
#include "mailbox/kwem1.h"
#include "mailbox/kwutzp.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/sysutils.h"
#include "zip/avutils.h"

namespace mailbox {

namespace {

constexpr const char* kReportTitle = "Archive Emails Older than 30 Days - Results :-\r\n";

// Any path that stat can read counts as present, a folder included; a stat failure of any kind
// counts as free.
bool FileThere(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Inserts "_n" before the extension, counting n up from the caller's value until no such path
// exists. N is left at the number used, so the next archive goes on from it. Example: "/a/b.zip"
// with n=1 gives "/a/b_1.zip", or "/a/b_2.zip" when that exists.
std::string NextFreeArchiveName(const std::string& given, int& n) {
    const size_t slash = given.rfind('/');
    const size_t dot = given.rfind('.');
    // A dot right after the last slash, as in "/a/.zip", starts no extension: the suffix goes at
    // the end.
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExt ? given.substr(0, dot) : given;
    const std::string ext = hasExt ? given.substr(dot) : std::string();
    for (;; ++n) {
        const std::string name = stem + "_" + std::to_string(n) + ext;
        if (!FileThere(name)) return name;
    }
}

// Every archive opened is appended to Archives, so Archives.size()-1 is the index each file
// records as its archive. Recurse off and masks cleared make each AddFiles add only the masks
// pushed for it.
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

// Only the taken files of the archive now open are checked against their bytes on disk. Verified
// is what later decides whether a file is deleted.
void TRcvdArchiver::VerifyAndClose(std::vector<TFileState>& files) {
    const size_t current = Archives.size() - 1;
    for (auto& f : files)
        if (f.Archive == current && f.Taken) f.Verified = ark_.HoldsFile(f.Entry, f.Path);
    ark_.CloseArchive();
}

// Like NextFreeArchiveName, but it starts at 2 and asks Taken instead of the disk: "rcvd/x.htm"
// becomes "rcvd/x_2.htm".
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

// The flow is: choose the base and the first archive name, open it, and scan it when it is
// updated. Each file is then queued or added, and the run moves to a new archive when a limit is
// reached. Finally every archive is verified, a report line is written per file, and only verified
// files are deleted.
std::string TRcvdArchiver::Run(const TArchiveRequest& r) {
    Archives.clear();
    OpenFailed = false;
    std::string report = kReportTitle;
    auto status = [&](const std::string& s) {
        if (Status) Status(s);
    };
    auto stopped = [&] { return StopRequested && StopRequested(); };

    // One trailing slash is stripped, except from "/" itself.
    const std::string folder = r.Folder.size() > 1 && r.Folder.back() == '/' ? r.Folder.substr(0, r.Folder.size() - 1) : r.Folder;
    // Entries are named below the program folder, so an archive unpacked
    // elsewhere does not recreate this machine's tree; a folder outside it
    // is named from its own last part.
    std::string base = r.BaseDir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Example: with BaseDir "/home/u/pw/" and folder "/home/u/pw/rcvd/x", base is "/home/u/pw" and
    // entries start "rcvd/x/". A folder "/data/rcvd" outside it gives base "/data". For "/rcvd",
    // rfind is 0, so max gives 1 and base becomes "/".
    if (base.empty() || folder.compare(0, base.size() + 1, base + "/") != 0)
        base = folder.substr(0, std::max<size_t>(folder.rfind('/'), 1));
    base_ = base;

    // A file or size limit means numbered archives and never updating an existing one. OneGo is
    // ignored then.
    const bool split = r.Threshold > 0 || r.MaxFiles > 0;
    const bool oneGo = r.OneGo && !split;
    int number = 1;
    std::string zipName = split ? NextFreeArchiveName(r.ZipName, number) : r.ZipName;
    const bool update = !split && FileThere(zipName);
    ark_.SetPassword(r.Password);
    // Method is clamped to 0..3 before the cast.
    ark_.EncryptionMethod = static_cast<zip::TAvCryptoAlgorithm>(std::clamp(r.Method, 0, 3));
    ark_.SetCompressionMode(r.Level);
    // A file whose name is taken in the archive goes in under another name.
    std::map<std::string, std::string> storedAs;
    // The archive's own store hook is kept, and Closer restores it.
    auto savedStore = ark_.OnStoreFile;
    // The lookup uses the resolved path of the file being stored, the same key that storedAs is
    // filled with.
    ark_.OnStoreFile = [&](std::string& name, uint32_t&, std::string&, const std::string& path) {
        const auto at = storedAs.find(path);
        if (at != storedAs.end()) name = at->second;
    };
    // Whatever happens, the archive is closed when the run ends.
    struct Closer {
        zip::TArkivolt& a;
        std::function<void(std::string&, uint32_t&, std::string&, const std::string&)> store;
        ~Closer() {
            try {
                a.CloseArchive();
            } catch (const std::exception& e) {
                helpers::errlog(std::string("Closing the archive: ") + e.what());
            }
            a.OnStoreFile = std::move(store);
        }
    } closer{ark_, std::move(savedStore)};
    try {
        // When the first archive cannot be opened, the whole report is just this message, and
        // OpenFailed makes the caller show it as an error.
        Open(zipName, !update);
    } catch (const std::exception& e) {
        OpenFailed = true;
        return "Problem with Archive " + zipName + "\r\n" + e.what();
    }

    // The names the archive already holds (compared exactly: on Linux,
    // names that differ in case are different files).
    std::set<std::string> index;
    if (update) {
        status("Scanning Archive " + zipName + " ..");
        ark_.Options.Recurse = true;
        ark_.FileMasks = {"*.*"};
        zip::TAvArchiveItem item;
        // Keys are StoragePath+FileName, the same form as f.Entry.
        for (bool ok = ark_.FindFirst(item); ok; ok = ark_.FindNext(item)) index.insert(item.StoragePath + item.FileName);
        ark_.Options.Recurse = false;
        ark_.FileMasks.clear();
    }
    // Names given to files of this run, in the archive being written.
    std::set<std::string> added;
    // A name is taken when it is in the archive from before or was given earlier in this run.
    auto taken = [&](const std::string& n) { return index.count(n) > 0 || added.count(n) > 0; };

    std::vector<TFileState> files;
    int inThis = 0;
    // One commit per batch: the whole list in one go, or a maximum's worth
    // of files per archive. Only a size threshold needs a commit per file,
    // to know the archive's size after each one.
    const bool batched = oneGo || (r.MaxFiles > 0 && r.Threshold <= 0);
    // A batch with nothing queued adds nothing. A failing AddFiles charges its error to every file
    // of the current archive that has no failure yet.
    auto commitBatch = [&] {
        if (ark_.FileMasks.empty()) return;
        try {
            ark_.AddFiles();
        } catch (const std::exception& e) {
            for (auto& f : files)
                if (f.Archive == Archives.size() - 1 && f.Failure.empty()) f.Failure = e.what();
        }
        ark_.FileMasks.clear();
    };
    // The current archive is verified and closed, and the number goes on from the last one used.
    // Index and added are cleared because the new archive is created empty. False stops the loop,
    // with the problem noted in the report.
    auto nextArchive = [&] {
        VerifyAndClose(files);
        ++number;
        zipName = NextFreeArchiveName(r.ZipName, number);
        inThis = 0;
        index.clear();
        added.clear();
        try {
            Open(zipName, true);
            return true;
        } catch (const std::exception& e) {
            report += "Problem with Archive " + zipName + "\r\n" + e.what() + "\r\n";
            return false;
        }
    };
    const std::string count = helpers::numsep(static_cast<int64_t>(r.Files.size()));
    for (size_t i = 0; i < r.Files.size(); ++i) {
        if (stopped()) break;
        TFileState f;
        f.Path = folder + "/" + rtl::Trim(r.Files[i]);
        // The entry is the path relative to base. With base "/" only the leading slash is dropped.
        const std::string mask = f.Path.substr(base.size() == 1 ? 1 : base.size() + 1);
        f.Entry = mask;
        f.Archive = Archives.size() - 1;
        status("Archiving File " + helpers::numsep(static_cast<int64_t>(i + 1)) + " of " + count + " : " + f.Path +
               " to " + zipName);
        if (stopped()) break;
        struct stat st {};
        // A file stat cannot read is reported as failed and never deleted.
        if (::stat(f.Path.c_str(), &st) != 0) {
            f.Line = "Adding " + f.Path;
            f.Failure = "the file cannot be read";
            files.push_back(f);
            continue;
        }
        const std::string size = " (" + helpers::numsep(st.st_size) + ")";
        // Only names that were in the archive before this run can hold a previous copy of the
        // file.
        if (index.count(f.Entry) && !added.count(f.Entry)) {
            // The same bytes are there already: nothing to add.
            if (ark_.HoldsFile(f.Entry, f.Path)) {
                f.Line = "Already archived " + f.Path + size + " in " + zipName;
                f.Taken = true;
                files.push_back(f);
                continue;
            }
            // Another file's bytes under this name are never replaced; but
            // an entry this password cannot open cannot be compared either.
            int32_t at = -1;
            // An encrypted entry this password cannot open is refused. Any other clash falls
            // through to a renamed entry.
            if (ark_.GetFileCendralDirItemNo(f.Entry, at) && (ark_.Directory()[at].Flags & zip::kFlagEncrypted) &&
                !ark_.IsFilePasswordValid(f.Entry, r.Password)) {
                f.Line = "Adding " + f.Path + size + " to " + zipName;
                f.Failure = "the archive holds " + f.Entry + ", which this password does not open";
                files.push_back(f);
                continue;
            }
        }
        if (taken(f.Entry)) {
            f.Entry = FreeEntryName(f.Entry, taken);
            storedAs[zip::ResolvePath(f.Path, zip::AvCurrentFolder())] = f.Entry;
            f.Line = "Adding " + f.Path + " as " + f.Entry + size + " to " + zipName;
        } else {
            f.Line = "Adding " + f.Path + size + " to " + zipName;
        }
        added.insert(f.Entry);
        // After the last file no new archive is opened, even at a limit.
        const bool last = i + 1 == r.Files.size();
        if (batched) {
            ark_.FileMasks.push_back(mask);
            f.Taken = true;
            files.push_back(f);
            // Example: MaxFiles 25000 with 60000 files gives three archives holding 25000, 25000
            // and 10000.
            if (split && ++inThis >= r.MaxFiles && !last) {
                commitBatch();
                if (!nextArchive()) break;
            }
            continue;
        }
        // The size shown is the archive's size before this file is added.
        f.Line += " (" + helpers::numsep(ark_.ArchiveSize()) + ")";
        ark_.FileMasks = {mask};
        try {
            ark_.AddFiles();
            f.Taken = true;
        } catch (const std::exception& e) {
            f.Failure = e.what();
        }
        files.push_back(f);
        if (!f.Taken) continue;
        ++inThis;
        // The file just added stands in for the next one. Example: a threshold of 2000000000, an
        // archive of 1900000000 after a 150000000-byte file, gives 2050000000, so the next archive
        // is started.
        const bool full = (r.Threshold > 0 && ark_.ArchiveSize() + st.st_size >= r.Threshold) ||
                          (r.MaxFiles > 0 && inThis >= r.MaxFiles);
        if (split && full && !last && !nextArchive()) break;
    }
    // Masks still queued are committed, and the archive is verified only if it is still open,
    // since a failed nextArchive leaves none open.
    commitBatch();
    if (ark_.Active()) VerifyAndClose(files);

    // A taken file that failed verification with no recorded failure gets the generic "does not
    // hold it" line.
    for (const auto& f : files) {
        report += f.Line;
        if (f.Verified) report += " - Success\r\n";
        else if (!f.Failure.empty()) report += " - Failed : " + f.Failure + "\r\n";
        else report += " - Failed : the archive does not hold it as it is on disk\r\n";
    }
    // Only what the committed archive holds goes; everything else stays.
    for (const auto& f : files)
        if (f.Verified && !helpers::deleteretry(f.Path)) report += "Could not delete " + f.Path + "\r\n";
    return report;
}

// ------------------------------------------------------------- the window

void TForm1::xplorContextPopup(rtl::TObject*, ui::TPoint, bool& Handled) {
    // Handled suppresses the menu. A right-click during a run only asks the run to stop.
    Handled = true;
    if (ArchivingFlag) {
        ArchiveStopFlag = true;
        return;
    }
    const std::string folder = RcvdFolder();
    // Now() is a day number, so the cutoff is 31 days back.
    const double cutoff = rtl::Now() - 31;
    // The cutoff as a day number, whatever the locale's decimal point.
    char spec[64] = "-";
    // to_chars writes the value without depending on the locale, leaving room in the buffer. The
    // leading "-" is part of the filter passed to dirlist.
    const auto done = std::to_chars(spec + 1, spec + sizeof spec - 1, cutoff, std::chars_format::fixed, 6);
    const std::string listing = helpers::dirlist(folder, "*.*", std::string(spec, done.ptr), "", "");
    std::vector<std::string> names;
    // The listing is split at CRLF, and empty lines are skipped.
    for (size_t at = 0; at < listing.size();) {
        const size_t end = std::min(listing.find("\r\n", at), listing.size());
        if (end > at) names.push_back(listing.substr(at, end - at));
        at = end + 2;
    }
    kwutzp->Caption = "Pelliwox - Options for Archiving Received Emails Older than 30 Days";
    if (names.empty()) return;
    // A default is set only when the name field is empty: program folder, fixed prefix, the user's
    // folder name and "_YYYYMMDD.zip".
    if (kwutzp->zpfnm->Text().empty()) {
        char day[16];
        const time_t now = ::time(nullptr);
        struct tm tm {};
        localtime_r(&now, &tm);
        std::strftime(day, sizeof day, "%Y%m%d", &tm);
        kwutzp->zpfnm->Text =
            ProgramFolder + "pelliwox_rcvd_" + RcvdFolderPath(Edit1->Text(), ProgramFolder, true) + "_" + day + ".zip";
        kwutzp->OpenDialog3->InitialDir = ProgramFolder;
    }
    int64_t total = 0;
    const std::string base = folder.size() > 1 && folder.back() == '/' ? folder : folder + "/";
    for (const auto& n : names) total += std::max<int64_t>(0, helpers::filesize64(base + rtl::Trim(n)));
    // The split limits are suggested only when the folder exceeds them. Otherwise 0 means no
    // limit.
    kwutzp->zpspn->Text = total > 2000000000LL ? "2000000000" : "0";
    kwutzp->zpmax->Text = names.size() > 25000 ? "25000" : "0";
    // The change handler is called so the dialog reacts to the value set in code.
    kwutzp->zpspnChange(kwutzp->zpspn);
    if (kwutzp->ShowModal() != ui::mrOk) return;
    TArchiveRequest request;
    request.Folder = folder;
    request.BaseDir = ProgramFolder;
    request.Files = std::move(names);
    request.ZipName = rtl::Trim(kwutzp->zpfnm->Text());
    request.Password = kwutzp->zppswd->Text();
    request.Method = kwutzp->Method();
    request.MaxFiles = static_cast<int>(rtl::StrToInt64Def(rtl::Trim(kwutzp->zpmax->Text()), 0));
    request.Threshold = rtl::StrToInt64Def(rtl::Trim(kwutzp->zpspn->Text()), 0);
    request.Level = kwutzp->Level();
    request.OneGo = kwutzp->chnkit->Checked();
    ArchiveRcvd(request);
}

void TForm1::ArchiveRcvd(const TArchiveRequest& request) {
    // The flags and the status come back however the run ends.
    struct Restore {
        TForm1& f;
        std::string status;
        ~Restore() {
            f.ArchivingFlag = false;
            f.ArchiveStopFlag = false;
            f.StatusText(status);
        }
    } restore{*this, StatusBar1->Panels[0]->Text};
    ArchivingFlag = true;
    ArchiveStopFlag = false;
    TRcvdArchiver run(*Arkivolt1);
    // Messages are pumped at each status, so the stop right-click can set ArchiveStopFlag during
    // the run.
    run.Status = [this](const std::string& s) {
        StatusText(s);
        ui::Application->ProcessMessages();
    };
    run.StopRequested = [this] { return ArchiveStopFlag; };
    const std::string report = run.Run(request);
    // An open failure is shown as an error. Otherwise the report goes to kwdsply when there is
    // one.
    if (run.OpenFailed) helpers::errreport(report);
    else if (kwdsply) kwdsply->ShowReport(report);
}

}  // namespace mailbox
