// Archiving of received pages: the run over a folder's aged files.
#include "mailbox/rcvdarchiver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>

#include "helpers/kwutil.h"
#include "mailbox/hdrdecode.h"
#include "mailbox/msgrender.h"
#include "platform/rtl/scope.h"
#include "platform/rtl/sysutils.h"
#include "zip/avutils.h"

namespace mailbox {

namespace {

constexpr const char* kReportTitle = "Archive Emails Older than 30 Days - Results :-\r\n";

bool FileThere(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The first bytes of a regular file (none of anything else).
std::string FileHead(const std::string& path, size_t n) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string head(n, '\0');
    const ssize_t got = ::read(fd, head.data(), n);
    ::close(fd);
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return head;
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

// Where a file of the run goes, settled before anything is added (when
// the archive held entries before the run): pages follow their files'
// names, so those are settled first.
struct TRcvdArchiver::TPlan {
    enum TKind { Add, Held, Refused, Kept } kind = Add;
    std::string entry;  // the name it goes in under, or is held under
    std::string why;    // Refused, Kept: why
    std::shared_ptr<const std::string> original, copy;  // a relinked page
    std::set<std::string> renamed;  // a page: the files it links to that take new names
    size_t group = 0;               // the first file of those that go in together
};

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
    // Files held or stored under another name than their own: their path,
    // and where the archive puts them back (below the program folder).
    std::map<std::string, std::string> moved;
    std::vector<TPlan> plans;  // by the list's order; empty: every file under its own name
    std::vector<bool> done;    // added already, with its group
    // Relinked pages of the batch being gathered, stored beside the masks.
    std::vector<TFileState> copies;
    std::vector<TFileState> files;
    int inThis = 0;
    bool aborted = false;  // a commit was aborted or cancelled: no more files

    bool Taken(const std::string& n) const { return index.count(n) > 0 || added.count(n) > 0; }
    std::string PathOf(size_t i) const { return folder + "/" + rtl::Trim(r.Files[i]); }
    std::string MaskOf(const std::string& path) const { return path.substr(base.size() == 1 ? 1 : base.size() + 1); }
    std::string Restored(const std::string& entry) const { return (base == "/" ? "/" : base + "/") + entry; }
};

namespace {

// Stem and extension of a name ("a/b.htm": "a/b", ".htm"; "a.b/c": "a.b/c", "").
std::pair<std::string, std::string> SplitExtension(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return hasExt ? std::pair{name.substr(0, dot), name.substr(dot)} : std::pair{name, std::string()};
}

std::string Numbered(const std::string& name, int n) {
    const auto [stem, ext] = SplitExtension(name);
    return stem + "_" + std::to_string(n) + ext;
}

}  // namespace

std::string NextFreeArchiveName(const std::string& given, int& n) {
    for (;; ++n) {
        const std::string name = Numbered(given, n);
        if (!FileThere(name)) return name;
    }
}

// ------------------------------------------------------------- relinking

namespace {

// The renderer's pages start with their character set, the browser's
// copies of them (and of other pages) with theirs and a content policy.
constexpr std::string_view kRenderedHead = "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html;charset=utf-8\">\r\n";
constexpr std::string_view kCopyHead = "<meta charset=\"utf-8\">\r\n<meta http-equiv=\"Content-Security-Policy\"";

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The absolute path a file URL names, lexically normal; empty for another URL.
std::string UrlPath(std::string_view url) {
    if (!StartsWithNoCase(url, "file:")) return {};
    std::string_view path = url.substr(5);
    if (StartsWithNoCase(path, "//localhost/")) path.remove_prefix(11);
    else if (path.starts_with("//")) path.remove_prefix(2);
    if (!path.starts_with("/")) return {};
    const std::string decoded = helpers::urldecode(path, false);
    if (decoded.find('\0') != std::string::npos) return {};
    return zip::ResolvePath(decoded, "/");
}

std::string UnescapedText(std::string_view s) {
    std::string r;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        for (const auto& [ref, c] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'},
                                     {"&#39;", '\''}}) {
            if (s.compare(i, std::strlen(ref), ref) == 0) {
                r += c;
                i += std::strlen(ref);
                done = true;
                break;
            }
        }
        if (!done) r += s[i++];
    }
    return r;
}

size_t FindNoCase(std::string_view s, std::string_view what, size_t from) {
    for (size_t i = from; i + what.size() <= s.size(); ++i)
        if (StartsWithNoCase(s.substr(i), what)) return i;
    return std::string_view::npos;
}

}  // namespace

bool IsProgramPage(std::string_view bytes) {
    if (bytes.starts_with(kRenderedHead)) return true;
    if (bytes.starts_with("<!DOCTYPE html>")) bytes.remove_prefix(15);
    return bytes.starts_with(kCopyHead);
}

namespace {

// A link of a page: a quoted attribute value holding a file URL.
struct TFileLink {
    size_t at, end;    // the URL, without its quotes
    size_t cut;        // where a query or fragment starts (end without one)
    std::string path;  // the absolute path it names
};

std::vector<TFileLink> FileLinks(const std::string& page) {
    std::vector<TFileLink> links;
    for (size_t at = FindNoCase(page, "file:", 0); at != std::string::npos; at = FindNoCase(page, "file:", at + 1)) {
        if (at == 0 || (page[at - 1] != '"' && page[at - 1] != '\'')) continue;
        const size_t end = page.find(page[at - 1], at);
        if (end == std::string::npos) break;
        const std::string_view url = std::string_view(page).substr(at, end - at);
        const size_t cut = std::min(url.find_first_of("?#"), url.size());
        std::string path = UrlPath(url.substr(0, cut));
        if (!path.empty()) links.push_back({at, end, at + cut, std::move(path)});
        at = end;
    }
    return links;
}

}  // namespace

std::set<std::string> LinkedFiles(const std::string& page) {
    std::set<std::string> paths;
    if (!IsProgramPage(page)) return paths;
    for (auto& l : FileLinks(page)) paths.insert(std::move(l.path));
    return paths;
}

std::string RelinkedPage(const std::string& page, const std::map<std::string, std::string>& moved) {
    if (moved.empty() || !IsProgramPage(page)) return page;
    std::string out;
    size_t done = 0;
    for (const auto& link : FileLinks(page)) {
        const auto to = moved.find(link.path);
        if (link.at < done || to == moved.end()) continue;
        out.append(page, done, link.at - done);
        out += FileUrl(to->second);
        out.append(page, link.cut, link.end - link.cut);
        done = link.end;
        // The text of the link: the path, as the renderer shows it.
        const size_t close = page.find('>', link.end);
        const size_t text = close == std::string::npos ? close : close + 1;
        const size_t stop = text == std::string::npos ? text : FindNoCase(page, "</A>", text);
        if (stop == std::string::npos || page.find('<', text) != stop) continue;
        if (zip::ResolvePath(UnescapedText(std::string_view(page).substr(text, stop - text)), "/") != to->first)
            continue;
        out.append(page, done, text - done);
        out += EscapedText(to->second);
        done = stop;
    }
    if (done == 0) return page;
    out.append(page, done, std::string::npos);
    return out;
}

// ------------------------------------------------------------------ run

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

bool TRcvdArchiver::Holds(const std::string& entry, const TFileState& f) const {
    if (!f.Copy) return ark_.HoldsFile(entry, f.Path);
    // The page as relinked, and the page on disk as it was when relinked.
    return ark_.HoldsBytes(entry, *f.Copy) && helpers::loadtext(f.Path) == *f.Original;
}

// Only what the archive's name leads to once the archive is closed, and
// on the disk, vouches for a file: another program may have put another
// file there meanwhile.
void TRcvdArchiver::VerifyAndClose(std::vector<TFileState>& files) {
    const size_t current = Archives.size() - 1;
    const bool flush = ark_.Options.FlushBuffers;
    const rtl::TScopeExit restore([&] { ark_.Options.FlushBuffers = flush; });
    try {
        ark_.Options.FlushBuffers = true;
        ark_.CloseArchive();
        ark_.OpenArchive(zip::kModeReadOnly);
        for (auto& f : files)
            if (f.Archive == current && f.Taken) f.Verified = Holds(f.Entry, f);
        ark_.CloseArchive();
    } catch (const std::exception& e) {
        for (auto& f : files) {
            if (f.Archive != current || !f.Taken) continue;
            f.Verified = false;
            if (f.Failure.empty()) f.Failure = std::string("the archive could not be checked: ") + e.what();
        }
        ark_.CloseArchive();
    }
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

// Files first, then the pages that may link to them.
void TRcvdArchiver::PlanNames(TRun& run) {
    run.plans.assign(run.r.Files.size(), TPlan());
    std::vector<size_t> pages;
    for (size_t i = 0; i < run.r.Files.size(); ++i) {
        const std::string path = run.PathOf(i);
        if (IsPageFile(path) && IsProgramPage(FileHead(path, 160))) pages.push_back(i);
        else PlanFile(run, i);
    }
    for (const size_t i : pages) PlanFile(run, i);
    if (run.moved.empty()) return;
    KeepForStayingPages(run);
    // A page goes in with the files it links to under new names, in one
    // commit: no stop or failure can come between them.
    std::map<std::string, size_t> byPath;
    for (size_t i = 0; i < run.r.Files.size(); ++i) byPath[zip::ResolvePath(run.PathOf(i), "/")] = i;
    std::vector<size_t> root(run.plans.size());
    for (size_t i = 0; i < root.size(); ++i) root[i] = i;
    const auto find = [&root](size_t i) {
        while (root[i] != i) i = root[i] = root[root[i]];
        return i;
    };
    for (size_t i = 0; i < run.plans.size(); ++i)
        for (const auto& l : run.plans[i].renamed) {
            const size_t a = find(i), b = find(byPath.at(l));
            root[std::max(a, b)] = std::min(a, b);
        }
    for (size_t i = 0; i < run.plans.size(); ++i) run.plans[i].group = find(i);
}

namespace {

// The files Wanted takes that the program's pages in Folder link to, each
// with one page that links to it; pages Passed takes (by name and path)
// are passed over.
std::map<std::string, std::string> StayingLinks(
    const std::string& folder, const std::function<bool(const std::string& name, const std::string& path)>& passed,
    const std::function<bool(const std::string&)>& wanted) {
    std::map<std::string, std::string> links;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return links;
    while (const dirent* e = ::readdir(d)) {
        const std::string path = folder + "/" + e->d_name;
        struct stat st {};
        if (!IsPageFile(path) || passed(e->d_name, path) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !IsProgramPage(FileHead(path, 160)))
            continue;
        for (const auto& l : LinkedFiles(helpers::loadtext(path)))
            if (wanted(l)) links.emplace(l, path);
    }
    ::closedir(d);
    return links;
}

}  // namespace

// A file that takes a new name would go in under a name that nothing records
// for a page staying in the folder (newer than the cutoff): a later run
// would store that page linking to the old name, another message's file.
// So the file waits for its pages, and so does every page of the run that
// links to a waiting file.
void TRcvdArchiver::KeepForStayingPages(TRun& run) {
    std::set<std::string> listed;
    for (const auto& n : run.r.Files) listed.insert(rtl::Trim(n));
    // A file, and a page it waits for.
    std::map<std::string, std::string> waiting = StayingLinks(
        run.folder, [&](const std::string& name, const std::string&) { return listed.count(name) > 0; },
        [&](const std::string& l) { return run.moved.count(l) > 0; });
    for (bool grew = !waiting.empty(); grew;) {
        grew = false;
        for (size_t i = 0; i < run.plans.size(); ++i) {
            TPlan& p = run.plans[i];
            if (p.kind == TPlan::Kept) continue;
            const auto hit = std::find_if(p.renamed.begin(), p.renamed.end(),
                                          [&](const std::string& l) { return waiting.count(l) > 0; });
            if (hit == p.renamed.end()) continue;
            p.kind = TPlan::Kept;
            p.why = "it links to " + *hit + ", which waits for " + waiting.at(*hit);
            for (const auto& l : p.renamed) grew = waiting.emplace(l, run.PathOf(i)).second || grew;
        }
    }
    for (size_t i = 0; i < run.plans.size(); ++i) {
        const auto w = waiting.find(zip::ResolvePath(run.PathOf(i), "/"));
        if (w == waiting.end() || run.plans[i].kind == TPlan::Kept) continue;
        run.plans[i].kind = TPlan::Kept;
        run.plans[i].why = "it waits for " + w->second + ", which links to it and is not archived yet";
    }
}

// Under its own name when that is free; else under the first of the names
// "_2", "_3" ... that holds its bytes already (a run that stored it and was
// killed before it could delete it), or that is free.
void TRcvdArchiver::PlanFile(TRun& run, size_t i) {
    TPlan& p = run.plans[i];
    p.group = i;
    TFileState f;
    f.Path = run.PathOf(i);
    p.entry = run.MaskOf(f.Path);
    struct stat st {};
    if (::stat(f.Path.c_str(), &st) != 0) return;  // reported as it is reached
    if (!run.moved.empty() && IsPageFile(f.Path)) {
        // The file a page links to is its own, whatever the files' times say:
        // a file is never deleted while a page that links to it stays (see
        // ReportAndDelete), so no other file can have taken its name.
        auto original = std::make_shared<const std::string>(helpers::loadtext(f.Path));
        std::string copy = RelinkedPage(*original, run.moved);
        if (copy != *original) {
            for (const auto& l : LinkedFiles(*original))
                if (run.moved.count(l)) p.renamed.insert(l);
            p.original = f.Original = std::move(original);
            p.copy = f.Copy = std::make_shared<const std::string>(std::move(copy));
        }
    }
    const std::string own = p.entry;
    for (int n = 2;; ++n) {
        if (!run.Taken(p.entry)) {
            run.added.insert(p.entry);
            break;
        }
        if (run.index.count(p.entry) && !run.added.count(p.entry)) {
            if (Holds(p.entry, f)) {
                p.kind = TPlan::Held;
                break;
            }
            // Another file's bytes under its own name are never replaced;
            // but an entry this password cannot open cannot be compared either.
            int32_t at = -1;
            if (p.entry == own && ark_.GetFileCendralDirItemNo(own, at) &&
                (ark_.Directory()[at].Flags & zip::kFlagEncrypted) && !ark_.IsFilePasswordValid(own, run.r.Password)) {
                p.kind = TPlan::Refused;
                p.why = "the archive holds " + own + ", which this password does not open";
                return;
            }
        }
        p.entry = Numbered(own, n);
    }
    if (p.entry != own) run.moved[zip::ResolvePath(f.Path, "/")] = run.Restored(p.entry);
}

void TRcvdArchiver::CommitBatch(TRun& run) {
    if (ark_.FileMasks.empty() && run.copies.empty()) return;
    try {
        ark_.BeginUpdate();
        for (const auto& f : run.copies) ark_.AddFileWithData(f.Path, *f.Copy);
        if (!ark_.FileMasks.empty()) ark_.AddFiles();
        ark_.EndUpdate();
    } catch (const std::exception& e) {
        if (ark_.InUpdate()) ark_.CancelUpdate();
        run.aborted = run.aborted || dynamic_cast<const zip::EAvBatchAborted*>(&e) != nullptr;
        for (auto& f : run.files)
            if (f.Archive == Archives.size() - 1 && f.Failure.empty()) f.Failure = e.what();
    }
    ark_.FileMasks.clear();
    run.copies.clear();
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

bool TRcvdArchiver::AddToBatch(TRun& run, TFileState& f, bool last) {
    if (f.Copy) run.copies.push_back(f);
    else ark_.FileMasks.push_back(f.Mask);
    f.Taken = true;
    run.files.push_back(f);
    if (run.split && ++run.inThis >= run.r.MaxFiles && !last) {
        CommitBatch(run);
        if (run.aborted || !NextArchive(run)) return false;
    }
    return true;
}

// Files that go in together in one commit: one file, or a page with the
// files it links to under new names.
bool TRcvdArchiver::AddAlone(TRun& run, std::vector<TFileState> together, int64_t bytes, bool last) {
    const std::string size = " (" + helpers::numsep(ark_.ArchiveSize()) + ")";
    std::string failure;
    try {
        ark_.BeginUpdate();
        for (auto& f : together) {
            if (f.Copy) {
                ark_.AddFileWithData(f.Path, *f.Copy);
                continue;
            }
            ark_.FileMasks = {f.Mask};
            ark_.AddFiles();
        }
        ark_.EndUpdate();
    } catch (const zip::EAvBatchAborted& e) {
        // Abort in the failure box, or a handler's cancel: the run ends here.
        failure = e.what();
        run.aborted = true;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (ark_.InUpdate()) ark_.CancelUpdate();
    ark_.FileMasks.clear();
    for (auto& f : together) {
        f.Line += size;
        f.Taken = failure.empty();
        f.Failure = failure;
        run.files.push_back(f);
    }
    if (!failure.empty()) return true;
    run.inThis += static_cast<int>(together.size());
    const bool full = (run.r.Threshold > 0 && ark_.ArchiveSize() + bytes >= run.r.Threshold) ||
                      (run.r.MaxFiles > 0 && run.inThis >= run.r.MaxFiles);
    return !(run.split && full && !last && !NextArchive(run));
}

// File I's entry name and report line; true when it is to be added, false
// when it is done with (not there, held already, refused or kept).
bool TRcvdArchiver::Prepare(TRun& run, size_t i, TFileState& f, int64_t& bytes) {
    f.Path = run.PathOf(i);
    f.Mask = f.Entry = run.MaskOf(f.Path);
    f.Archive = Archives.size() - 1;
    struct stat st {};
    if (::stat(f.Path.c_str(), &st) != 0) {
        f.Line = "Adding " + f.Path;
        f.Failure = "the file cannot be read";
        run.files.push_back(f);
        return false;
    }
    const std::string size = " (" + helpers::numsep(st.st_size) + ")";
    TPlan plan;
    if (!run.plans.empty()) plan = run.plans[i];
    else run.added.insert(plan.entry = f.Entry);
    f.Entry = plan.entry;
    f.Original = plan.original;
    f.Copy = plan.copy;
    const std::string as = f.Entry == f.Mask ? std::string() : " as " + f.Entry;
    switch (plan.kind) {
        case TPlan::Held:
            f.Line = "Already archived " + f.Path + as + size + " in " + run.zipName;
            f.Taken = true;
            break;
        case TPlan::Kept:
            f.Line = "Keeping " + f.Path + size;
            f.Kept = plan.why;
            break;
        case TPlan::Refused:
            f.Line = "Adding " + f.Path + as + size + " to " + run.zipName;
            f.Failure = plan.why;
            break;
        case TPlan::Add:
            f.Line = "Adding " + f.Path + as + size + " to " + run.zipName;
            if (!as.empty()) run.storedAs[zip::ResolvePath(f.Path, zip::AvCurrentFolder())] = f.Entry;
            bytes = st.st_size;
            return true;
    }
    run.files.push_back(f);
    return false;
}

// One file of the list, with those that must go in with it; false when the
// run cannot go on.
bool TRcvdArchiver::ArchiveFile(TRun& run, size_t i, bool last) {
    TFileState f;
    int64_t bytes = 0;
    if (!Prepare(run, i, f, bytes)) return true;
    if (run.batched) return AddToBatch(run, f, last);
    std::vector<TFileState> together{f};
    for (size_t j = i + 1; j < run.plans.size(); ++j) {
        if (run.plans[j].group != i) continue;
        run.done[j] = true;
        TFileState g;
        int64_t more = 0;
        if (Prepare(run, j, g, more)) together.push_back(g);
        bytes += more;
    }
    return AddAlone(run, std::move(together), bytes, last);
}

void TRcvdArchiver::ArchiveAll(TRun& run) {
    const auto& names = run.r.Files;
    const std::string count = helpers::numsep(static_cast<int64_t>(names.size()));
    run.done.assign(names.size(), false);
    size_t next = 0;
    bool stopped = false;
    for (; next < names.size(); ++next) {
        if ((stopped = Stopping()) || run.aborted) break;
        if (run.done[next]) continue;  // gone in with its page
        Say("Archiving File " + helpers::numsep(static_cast<int64_t>(next + 1)) + " of " + count + " : " +
            run.PathOf(next) + " to " + run.zipName);
        if ((stopped = Stopping())) break;
        if (!ArchiveFile(run, next, next + 1 == names.size())) {
            ++next;  // that one is reported
            break;
        }
    }
    // Every file the run did not reach stays, and the report says so.
    const std::string why = stopped       ? "not tried: the run was stopped"
                            : run.aborted ? "not tried: the run ended at the failure above"
                                          : "not tried: the next archive could not be made";
    for (; next < names.size(); ++next) {
        if (run.done[next]) continue;
        TFileState f;
        f.Path = run.PathOf(next);
        struct stat st {};
        f.Line = "Keeping " + f.Path;
        if (::stat(f.Path.c_str(), &st) == 0) f.Line += " (" + helpers::numsep(st.st_size) + ")";
        f.Kept = why;
        run.files.push_back(f);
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
        // A directory rebuilt from what is left is read, never written to.
        if (ark_.DirectoryRebuilt()) throw zip::EAvException::Detailed(48, ark_.Damage().Reason, &ark_);
    } catch (const std::exception& e) {
        OpenFailed = true;
        return "Problem with Archive " + run.zipName + "\r\n" + e.what();
    }
    // Only an archive that held entries before can take a file's name.
    if (update) run.index = NamesHeld(run.zipName);
    if (!run.index.empty()) PlanNames(run);
    ArchiveAll(run);
    CommitBatch(run);
    if (ark_.Active()) VerifyAndClose(run.files);
    ReportAndDelete(run);
    return run.report;
}

// A line per file; then only what the committed archive holds goes, and
// everything else stays. A file goes only with every page that links to
// it: a page left in the folder would link to whatever file took the name
// next, and its archiving would store it so.
void TRcvdArchiver::ReportAndDelete(TRun& run) {
    std::set<std::string> going;
    for (const auto& f : run.files)
        if (f.Verified) going.insert(zip::ResolvePath(f.Path, "/"));
    if (!going.empty()) {
        const auto isGoing = [&](const std::string& path) { return going.count(zip::ResolvePath(path, "/")) > 0; };
        const auto stays = StayingLinks(
            run.folder, [&](const std::string&, const std::string& path) { return isGoing(path); }, isGoing);
        for (auto& f : run.files) {
            const auto page = f.Verified ? stays.find(zip::ResolvePath(f.Path, "/")) : stays.end();
            if (page == stays.end()) continue;
            f.Verified = false;
            f.Kept = "archived, and kept while " + page->second + ", which links to it, stays";
        }
    }
    for (const auto& f : run.files) {
        run.report += f.Line;
        if (f.Verified) run.report += " - Success\r\n";
        else if (!f.Kept.empty()) run.report += " - Kept : " + f.Kept + "\r\n";
        else if (!f.Failure.empty()) run.report += " - Failed : " + f.Failure + "\r\n";
        else run.report += " - Failed : the archive does not hold it as it is on disk\r\n";
    }
    // Pages go before the files they link to: a run ended between the two
    // leaves files a later run finds archived, never a page whose files'
    // names a later file may take. A page that stays keeps its files.
    std::vector<bool> page(run.files.size());
    for (size_t i = 0; i < run.files.size(); ++i)
        page[i] = run.files[i].Verified && IsPageFile(run.files[i].Path) &&
                  IsProgramPage(FileHead(run.files[i].Path, 160));
    std::map<std::string, std::string> kept;  // a file, and a page that stayed and links to it
    for (const bool pages : {true, false}) {
        for (size_t i = 0; i < run.files.size(); ++i) {
            const TFileState& f = run.files[i];
            if (!f.Verified || page[i] != pages) continue;
            if (const auto k = kept.find(zip::ResolvePath(f.Path, "/")); k != kept.end()) {
                run.report += "Kept " + f.Path + " while " + k->second + ", which links to it, stays\r\n";
                continue;
            }
            if (helpers::deleteretry(f.Path)) continue;
            run.report += "Could not delete " + f.Path + "\r\n";
            if (pages)
                for (const auto& l : LinkedFiles(helpers::loadtext(f.Path))) kept.emplace(l, f.Path);
        }
    }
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
