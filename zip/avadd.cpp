// Adding entries: the add walk, the overwrite rules, the commit of a batch
// and the writer of one entry.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "zip/arkivolt.h"
#include "zip/avaes.h"
#include "zip/avcrypt.h"
#include "zip/avstream.h"
#include "zip/avzlib.h"

namespace zip {

namespace {

bool ExcludedBy(const std::string& path, const std::string& base, const std::vector<std::string>& exclusions) {
    for (const auto& m : exclusions) {
        if (m.empty()) continue;
        if (IsStrMatchPattern(path, m, true)) return true;
        if (m.find('/') == std::string::npos) {
            const std::string rel = path.compare(0, base.size() + 1, base + "/") == 0 ? path.substr(base.size() + 1) : path;
            if (IsStrMatchPattern(rel, m, true) || IsStrMatchPattern(path.substr(path.rfind('/') + 1), m, true))
                return true;
        }
    }
    return false;
}

struct Cancelled {};

// One deflate stream for a whole commit, reset between entries.
class TDeflater {
public:
    ~TDeflater() {
        if (level_ >= 0) deflateEnd(&zs_);
    }
    z_stream& Begin(int level) {
        if (level_ != level) {
            if (level_ >= 0) deflateEnd(&zs_);
            level_ = -1;
            zs_ = z_stream{};
            // Raw deflate: the entry holds no zlib header or checksum.
            CCheck(deflateInit2(&zs_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
            level_ = level;
        } else {
            CCheck(deflateReset(&zs_));
        }
        return zs_;
    }

private:
    z_stream zs_{};
    int level_ = -1;
};

}  // namespace

// ----------------------------------------------------------------- the walk

void TAvBaseArchiver::AddFiles() {
    CheckActive();
    std::vector<std::string> exclusions = ExclusionMasks;
    exclusions.push_back(ResolvePath(FileName, AvCurrentFolder()));
    BeginUpdate();
    try {
        InternalAddFiles(FileMasks, Options.SearchAttr, exclusions);
    } catch (...) {
        CancelUpdate();
        throw;
    }
    EndUpdate();
}

void TAvBaseArchiver::AddFiles(const std::string& mask, int32_t searchAttr, const std::string& exclusionMask) {
    CheckActive();
    std::vector<std::string> exclusions{ResolvePath(FileName, AvCurrentFolder())};
    if (!exclusionMask.empty()) exclusions.push_back(exclusionMask);
    BeginUpdate();
    try {
        InternalAddFiles({mask}, searchAttr, exclusions);
    } catch (...) {
        CancelUpdate();
        throw;
    }
    EndUpdate();
}

void TAvBaseArchiver::AddFromString(const std::string& name, const std::string& text, uint32_t attr, time_t modified) {
    AddFromStream(name, std::make_shared<TAvMemoryStream>(text), false, 0, 0, attr, modified);
}

void TAvBaseArchiver::AddFromBuffer(const std::string& name, const void* buffer, int64_t count, uint32_t attr,
                                    time_t modified) {
    const std::string data(static_cast<const char*>(buffer), static_cast<size_t>(std::max<int64_t>(count, 0)));
    AddFromString(name, data, attr, modified);
}

void TAvBaseArchiver::AddFromStream(const std::string& name, std::shared_ptr<TAvStream> stream, bool copyToBuffer,
                                    int64_t position, int64_t count, uint32_t attr, time_t modified) {
    CheckActive();
    const int64_t available = std::max<int64_t>(0, stream->Size() - position);
    const int64_t size = count > 0 ? std::min(count, available) : available;
    if (copyToBuffer) {
        const int64_t saved = stream->Position();
        stream->SetPosition(position);
        auto copy = std::make_shared<TAvMemoryStream>(stream->ReadString(size));
        stream->SetPosition(saved);
        stream = std::move(copy);
        position = 0;
    }
    BeginUpdate();
    try {
        std::string stored = name;
        std::replace(stored.begin(), stored.end(), '\\', '/');
        AddFileInit(stored, static_cast<int32_t>(attr), stream, UnixToDos(modified ? modified : ::time(nullptr)), size,
                    false);
        int32_t index = -1;
        if (dir_->Items.FileExists(stored, index) && dir_->Items[index].SourceStream == stream) {
            TDirItem& it = dir_->Items.GetItemPtr(index);
            it.SourcePosition = position;
            it.SourceCount = size;
        }
    } catch (...) {
        CancelUpdate();
        throw;
    }
    EndUpdate();
}

namespace {

// While files are added, the work folder is BaseDir made absolute; after,
// what it was.
class TAvWorkDirScope {
public:
    TAvWorkDirScope(std::string& workDir, const std::string& baseDir) : workDir_(workDir), saved_(workDir) {
        workDir = ResolvePath(baseDir.empty() ? AvCurrentFolder() : baseDir, AvCurrentFolder());
    }
    ~TAvWorkDirScope() { workDir_ = saved_; }
    TAvWorkDirScope(const TAvWorkDirScope&) = delete;
    TAvWorkDirScope& operator=(const TAvWorkDirScope&) = delete;

private:
    std::string& workDir_;
    std::string saved_;
};

}  // namespace

void TAvBaseArchiver::InternalAddFiles(const std::vector<std::string>& masks, int32_t searchAttr,
                                       const std::vector<std::string>& exclusions) {
    const TLockScope lock;
    const TAvWorkDirScope scope(workDir_, BaseDir);
    for (const auto& mask : masks) {
        if (mask.empty()) continue;
        const std::string full = mask[0] == '/' ? mask : workDir_ + "/" + mask;
        const std::string folder = ResolvePath(AvFolderOf(full), "/");
        const std::string pattern = full.substr(full.rfind('/') + 1);
        if (pattern.find_first_of("*?") != std::string::npos || Options.Recurse) {
            AddWalk(folder, pattern, Options.Recurse, searchAttr, exclusions);
            continue;
        }
        const std::string path = ResolvePath(full, "/");
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (ExcludedBy(path, workDir_, exclusions)) continue;
        bool confirm = true;
        DoOnConfirmProcessFile(path, poAdd, confirm);
        if (confirm) AddFileInit(path, AvFileGetAttr(path), nullptr, UnixToDos(st.st_mtime), st.st_size, true);
    }
}

void TAvBaseArchiver::AddFileWithData(const std::string& fileName, const std::string& data) {
    CheckActive();
    const TAvWorkDirScope scope(workDir_, BaseDir);
    const std::string path = ResolvePath(fileName[0] == '/' ? fileName : workDir_ + "/" + fileName, "/");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw EAvException(33, path, this);
    BeginUpdate();
    try {
        AddFileInit(path, AvFileGetAttr(path), std::make_shared<TAvMemoryStream>(data), UnixToDos(st.st_mtime),
                    static_cast<int64_t>(data.size()), true);
    } catch (...) {
        CancelUpdate();
        throw;
    }
    EndUpdate();
}

void TAvBaseArchiver::AddWalk(const std::string& folder, const std::string& pattern, bool recurse,
                              int32_t searchAttr, const std::vector<std::string>& exclusions) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    // A wildcard mask ignores case; a plain name names one file exactly.
    const bool ignoreCase = pattern.find_first_of("*?") != std::string::npos;
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    for (const auto& n : names) {
        const std::string path = prefix + n;
        struct stat lst {}, st {};
        if (::lstat(path.c_str(), &lst) != 0 || ::stat(path.c_str(), &st) != 0) continue;
        if (ExcludedBy(path, workDir_, exclusions)) continue;
        if (S_ISDIR(st.st_mode)) {
            // Linked folders are not entered: a link may lead back up the tree.
            if (S_ISLNK(lst.st_mode)) continue;
            if ((searchAttr & faDirectory) && IsStrMatchPattern(n, pattern, ignoreCase)) {
                bool confirm = true;
                DoOnConfirmProcessFile(path, poAdd, confirm);
                if (confirm) AddFileInit(path, AvFileGetAttr(path), nullptr, UnixToDos(st.st_mtime), 0, true);
            }
            if (recurse) AddWalk(path, pattern, recurse, searchAttr, exclusions);
            continue;
        }
        if (!S_ISREG(st.st_mode) || !IsStrMatchPattern(n, pattern, ignoreCase)) continue;
        const int32_t attr = AvFileGetAttr(path);
        if (attr < 0 || !(attr & searchAttr)) continue;
        bool confirm = true;
        DoOnConfirmProcessFile(path, poAdd, confirm);
        if (confirm) AddFileInit(path, attr, nullptr, UnixToDos(st.st_mtime), st.st_size, true);
    }
}

void TAvBaseArchiver::AddFileInit(const std::string& path, int32_t attr, std::shared_ptr<TAvStream> source,
                                  uint32_t dosTime, int64_t size, bool onDisk) {
    const bool folder = attr >= 0 && (attr & faDirectory);
    std::string stored = onDisk ? MakeStoredName(path, workDir_, Options.StorePath) : path;
    if (folder) stored += "/";
    uint32_t attributes = attr < 0 ? faArchive : static_cast<uint32_t>(attr);
    std::string comment;
    DoOnStoreFile(stored, attributes, comment, path);
    std::replace(stored.begin(), stored.end(), '\\', '/');
    if (stored.empty()) return;

    TAvDirArray& items = dir_->Items;
    int32_t index = -1;
    TAvProcessOperation op = poAdd;
    if (items.FileExists(stored, index)) {
        const TDirItem& old = items[index];
        bool replace = false;
        switch (Options.OverwriteMode) {
            case omPrompt: {
                std::string dest = old.Name;
                DoOnConfirmOverwrite(path, dest, replace);
                break;
            }
            case omAlways: replace = true; break;
            case omNever: replace = false; break;
            case omIfNewer: replace = dosTime > old.DosDateTime(); break;
            case omIfOlder: replace = dosTime < old.DosDateTime(); break;
        }
        // Two sources of one batch under one name would overwrite each
        // other: the later one is left out (its file stays where it is).
        if (!replace || (old.Tagged && old.SourceFileName != path)) return;
        op = poUpdate;
    }
    TDirItem it = index >= 0 ? items[index] : TDirItem();
    it.Name = stored;
    it.Tagged = true;
    it.Operation = op;
    FillDirItem(it, path, std::move(source), dosTime, size, attributes, comment, folder, onDisk);
    if (index >= 0) items.SetItem(index, it);
    else items.Append(it);
}

// The entry's fields for a new source; its name and operation are the caller's.
void TAvBaseArchiver::FillDirItem(TDirItem& it, const std::string& path, std::shared_ptr<TAvStream> source,
                                  uint32_t dosTime, int64_t size, uint32_t attributes, const std::string& comment,
                                  bool folder, bool onDisk) {
    it.Password = password_;
    it.SourceFileName = path;
    it.SourceStream = std::move(source);
    it.SourcePosition = 0;
    it.CompressionMode = static_cast<uint8_t>(folder ? 0 : mode_);
    for (const auto& m : NoCompressionMasks)
        if (IsStrMatchPattern(path.substr(path.rfind('/') + 1), m, true)) it.CompressionMode = 0;
    it.Signature = dataEnabled_ ? kCentralSig : kIndexCentralSig;
    it.VersionMadeBy = it.VersionNeeded = Options.OEMFileNames ? kMadeByOem : kMadeByUnicode;
    // Without data there is nothing to encrypt.
    it.Flags = password_.empty() || !dataEnabled_ ? 0 : kFlagEncrypted;
    it.CompressionMethod = static_cast<uint16_t>(it.CompressionMode == 0 || compMethod_ < 0 ? 0 : compMethod_);
    it.LastModDate = static_cast<uint16_t>(dosTime >> 16);
    it.LastModTime = static_cast<uint16_t>(dosTime);
    it.Crc32 = 0xFFFFFFFFu;
    it.IsZip64 = Zip64Mode == zmAlways;
    it.SetSizes(0, 0);
    it.ExpectedSize = size;
    it.ExternalAttributes = attributes;
    it.ExtraFields.clear();
    it.UnixModTime.reset();
    it.RawName.clear();
    // A disk file keeps its permission bits (a page is 0600): an archive
    // unpacked elsewhere must not hand the mail to everyone.
    struct stat st {};
    if (onDisk && !Options.OEMFileNames && ::stat(path.c_str(), &st) == 0) {
        it.VersionMadeBy = kMadeByUnix;
        it.ExternalAttributes = (attributes & 0xFFFFu) | static_cast<uint32_t>(st.st_mode & 0xFFFF) << 16;
    }
    if (!dataEnabled_) it.VersionMadeBy = it.VersionNeeded = kIndexVersion;
    // The exact modification time beside the DOS one (local time, two
    // seconds), as Info-ZIP writes it; times before 1970 or past 2106 are
    // left to the DOS field.
    if (onDisk && ::stat(path.c_str(), &st) == 0 && st.st_mtime >= 0 && st.st_mtime <= 0xFFFFFFFFLL) {
        it.UnixModTime = st.st_mtime;
        std::string ut(1, '\1');
        Put32(ut, static_cast<uint32_t>(st.st_mtime));
        it.ExtraFields.push_back({kTimestampExtraId, ut});
    }
    it.Comment = comment;
    it.EncryptionAlgorithm = static_cast<uint8_t>(password_.empty() ? caPkzipClassic : EncryptionMethod);
    if (folder) {
        it.CompressionMethod = 0;
        it.Crc32 = 0;
        it.Flags = kFlagFolder;
    }
}

// ------------------------------------------------------------------ commit

class TAvCommit {
public:
    explicit TAvCommit(TAvBaseArchiver& a) : a_(a), cur_(a.dir_->Items), bak_(a.dir_->BackupItems) {}
    void Run();

private:
    enum Result { Written, Skipped };
    void Append(int32_t first);
    // Where the data of the entries kept end.
    int64_t DataEnd();
    void Rewrite(int32_t first);
    Result WriteTagged(TAvStream& out, TDirItem& it);
    // One entry on its way out.
    struct TEntryWrite {
        TAvStream& out;
        TDirItem& it;
        const std::string& shown;
        bool folder = false;
        bool encrypt = false;
        bool noData = false;  // an index entry: the data are read for their CRC and size only
        std::unique_ptr<TAvStream> file{};
        TAvStream* src = nullptr;
        int64_t size = 0;
        std::unique_ptr<TAesEntryEncoder> aes{};
        TZipKey keys{};
        int64_t offset = 0;
        size_t headerLen = 0;
        int64_t chunkSize = 0;
        uint32_t crc = 0xFFFFFFFFu;  // running, over what was read
        int64_t done = 0;
        bool flushed = false;  // some of the entry is out already
    };
    void WriteEntry(TAvStream& out, TDirItem& it);
    void OpenSource(TEntryWrite& w);
    void ChooseMethod(TEntryWrite& w);
    void StartLocalHeader(TEntryWrite& w);
    uint32_t WriteCheckBytes(TEntryWrite& w);
    void WriteData(TEntryWrite& w);
    void DeflateChunk(z_stream& zs, size_t n, bool last);
    void CloseData(TEntryWrite& w, uint32_t firstPassCrc);
    void WriteFinalHeader(TEntryWrite& w);
    void CopyKept(TAvStream& out, TDirItem& it);
    void CopyForeign(TAvStream& out, TDirItem& it, const std::string& shown);
    void Progress(const std::string& name, int64_t done, int64_t size, TAvProgressPhase phase);
    // Bytes out through the writer that asks for room on a full disk.
    void Put(TAvStream& out, const std::string& bytes);

    TAvBaseArchiver& a_;
    TAvDirArray& cur_;
    TAvDirArray& bak_;
    TDeflater deflater_;
    std::vector<char> chunk_;
    std::string out_;
    int64_t total_ = 0, base_ = 0;
    TAvProcessOperation op_ = poDelete;
};

void TAvBaseArchiver::ForceUpdate() {
    if (updateCount_ <= 0) return;
    updateCount_ = 0;
    // Moved sources go only after a commit that went through.
    const std::vector<TAvMovedSource> moved = std::exchange(moved_, {});
    TAvCommit(*this).Run();
    if (!volumeWork_.empty()) WriteVolumes();
    DeleteMovedSources(moved);
}

void TAvCommit::Run() {
    const TAvBaseArchiver::TLockScope lock;
    for (int32_t i = 0; i < cur_.Count(); ++i) {
        if (!cur_[i].Tagged) continue;
        if (op_ == poDelete) op_ = static_cast<TAvProcessOperation>(cur_[i].Operation);
        total_ += cur_[i].ExpectedSize;
    }
    bool cancel = false;
    a_.DoOnOverallProgress(0, op_, ppStart, cancel);
    if (cancel) {
        cur_.Assign(bak_);
        throw EAvBatchAborted("Archive update cancelled");
    }
    const int32_t common = std::min(cur_.Count(), bak_.Count());
    int32_t first = common;
    for (int32_t i = 0; i < common; ++i) {
        if (cur_[i].Tagged || cur_[i].Name != bak_[i].Name) {
            first = i;
            break;
        }
    }
    const bool commentOnly = std::exchange(a_.commentChanged_, false);
    if (first == bak_.Count() && cur_.Count() == bak_.Count() && !commentOnly) return;  // nothing changed
    try {
        if (first >= bak_.Count()) Append(first);
        else Rewrite(first);
    } catch (const Cancelled&) {
        throw EAvBatchAborted("Archive update cancelled");
    }
    cur_.ClearTags();
    a_.DoOnOverallProgress(100, op_, ppEnd, cancel);
}

// New entries go where the old directory stands, or where the last entry's
// data end when an earlier append was killed and left room unused there.
// Before that, a copy of the old directory and end records is put beyond
// the room the new entries can take, so until the new directory is
// complete and synced, the archive's last end record is still the old,
// valid one.
void TAvCommit::Append(int32_t first) {
    TAvStream& s = *a_.stream_;
    const int64_t oldDir = a_.dir_->CentralDirOffset;
    const int64_t dirAt = std::min(oldDir, DataEnd());
    const int64_t oldEnd = s.Size();
    s.SetPosition(oldDir);
    const std::string oldTail = s.ReadString(oldEnd - oldDir);
    int64_t room = 4096 + static_cast<int64_t>(a_.dir_->ArchiveComment.size());
    for (int32_t i = 0; i < cur_.Count(); ++i) {
        const TDirItem& it = cur_[i];
        room += 46 + 28 + static_cast<int64_t>(it.Name.size() + it.Comment.size());
        for (const auto& f : it.ExtraFields) room += 4 + static_cast<int64_t>(f.Data.size());
        if (i >= first && it.Tagged)
            room += 30 + 20 + 12 + static_cast<int64_t>(it.Name.size()) + it.ExpectedSize + it.ExpectedSize / 8 + 1024;
    }
    const int64_t shadowAt = std::max(oldEnd, dirAt + room);
    const bool flush = a_.Options.FlushBuffers;
    try {
        // The copy records its own position, so readers take its entries'
        // offsets as they stand.
        if (!oldTail.empty()) {
            s.SetPosition(shadowAt);
            Put(s, TAvDirManager::DirectoryBytes(bak_, shadowAt, a_.dir_->ArchiveComment, a_.dir_->Indexed));
            if (flush) s.Sync();
        }
        s.SetPosition(dirAt);
        for (int32_t i = first; i < cur_.Count(); ++i) {
            if (WriteTagged(s, cur_.GetItemPtr(i)) == Skipped) cur_.DeleteItem(i--);
            if (!oldTail.empty() && s.Position() > shadowAt) throw EAvException(46, &a_);
        }
        const int64_t newDir = s.Position();
        const std::string directory =
            TAvDirManager::DirectoryBytes(cur_, newDir, a_.dir_->ArchiveComment, a_.dir_->Indexed);
        if (!oldTail.empty() && newDir + static_cast<int64_t>(directory.size()) > shadowAt)
            throw EAvException(46, &a_);
        Put(s, directory);
        const int64_t end = s.Position();
        if (flush) s.Sync();
        // Until the cut is on disk the old directory still ends the file,
        // which is valid too; the next commit's sync or the close makes it
        // durable.
        s.SetSize(end);
        a_.dir_->CentralDirOffset = newDir;
        a_.dir_->EndOfArchive = end;
    } catch (...) {
        cur_.Assign(bak_);
        try {
            s.SetPosition(oldDir);
            s.WriteString(oldTail);
            s.SetSize(oldEnd);
            if (flush) s.Sync();
        } catch (const EAvException&) {
            // The copy of the old directory beyond still ends the file.
        }
        throw;
    }
}

int64_t TAvCommit::DataEnd() {
    if (bak_.Count() == 0) return a_.dir_->CentralDirOffset;
    int32_t last = 0;
    for (int32_t i = 1; i < bak_.Count(); ++i)
        if (bak_[i].Offset() > bak_[last].Offset()) last = i;
    try {
        return bak_[last].Offset() + TAvBaseArchiver::StoredEntryLength(*a_.stream_, bak_[last]);
    } catch (const EAvException&) {
        return a_.dir_->CentralDirOffset;
    }
}

// Entries before the first change stay; everything from there is written
// into a new file beside the archive, which then replaces it. An archive in
// memory or on a caller's stream is rebuilt in memory and copied back.
void TAvCommit::Rewrite(int32_t first) {
    TAvStream& s = *a_.stream_;
    const int64_t keep = bak_[first].Offset();
    std::unique_ptr<TAvTempBeside> temp;
    std::unique_ptr<TAvStream> out;
    // The file the archive is: FileName, or the work file of a set of volumes.
    const std::string path = a_.volumeWork_.empty() ? a_.FileName : a_.volumeWork_;
    if (a_.onFile_) {
        temp = std::make_unique<TAvTempBeside>(path);
        if (temp->Path().empty()) throw EAvException(19, AvFolderOf(path), &a_);
    }
    try {
        if (temp) out = std::make_unique<TAvFileStream>(temp->Path(), TAvFileStream::ofReadWrite);
        else out = std::make_unique<TAvMemoryStream>();
        s.SetPosition(0);
        CopyStream(s, *out, keep);
        for (int32_t i = first; i < cur_.Count(); ++i) {
            TDirItem& it = cur_.GetItemPtr(i);
            const bool rewrite = it.Tagged && it.Operation != poRename && it.Operation != poChangeAttr &&
                                 it.Operation != poChangeComment;
            if (!rewrite) {
                CopyKept(*out, it);
                continue;
            }
            if (WriteTagged(*out, it) == Written) continue;
            int32_t old = -1;
            if (bak_.FileExists(it.Name, old)) {
                // A failed update keeps the entry as it was.
                it = bak_[old];
                CopyKept(*out, it);
            } else {
                cur_.DeleteItem(i--);
            }
        }
        const int64_t newDir = out->Position();
        Put(*out, TAvDirManager::DirectoryBytes(cur_, newDir, a_.dir_->ArchiveComment, a_.dir_->Indexed));
        const int64_t end = out->Position();
        if (temp) {
            out->Sync();
            out.reset();
            if (rtl::TFileFailure why; !AvReplaceWith(temp->Path(), path, path, why))
                throw EAvException::Detailed(36, path, why.Text(), &a_);
            temp->Keep();
            a_.dir_->Items.LoadAll();
            // The new file keeps the lock it was written under, so no other
            // writer takes the archive in between.
            a_.stream_ = std::make_unique<TAvFileStream>(path, temp->TakeFd());
            a_.dir_->SetStream(a_.stream_.get());
        } else {
            out->SetPosition(0);
            s.SetPosition(0);
            CopyStream(*out, s, end);
            s.SetSize(end);
        }
        a_.dir_->CentralDirOffset = newDir;
        a_.dir_->EndOfArchive = end;
    } catch (...) {
        cur_.Assign(bak_);
        throw;
    }
}

int64_t TAvBaseArchiver::StoredEntryLength(TAvStream& s, const TDirItem& it) {
    const int64_t from = it.Offset();
    s.SetPosition(from);
    const std::string h = s.ReadString(std::min<int64_t>(kLocalHeaderSize, std::max<int64_t>(s.Size() - from, 0)));
    if (h.size() < kLocalHeaderSize || Get32(h, 0) != it.LocalSignature()) throw EAvException(57);
    int64_t length = AddSizes(kLocalHeaderSize + Get16(h, 26) + Get16(h, 28), it.CSize());
    if (!WithinSize(from, length, s.Size())) throw EAvException(57);
    if (Get16(h, 6) & kFlagDescriptor) {
        // The sizes there take 8 bytes each when the local header has a zip64 block.
        s.SetPosition(from + kLocalHeaderSize + Get16(h, 26));
        const std::string extra = s.ReadString(std::min<int64_t>(Get16(h, 28), std::max<int64_t>(s.Size() - s.Position(), 0)));
        bool zip64 = false;
        for (size_t at = 0; at + 4 <= extra.size(); at += 4 + Get16(extra, at + 2))
            zip64 = zip64 || Get16(extra, at) == 1;
        s.SetPosition(from + length);
        const std::string sig = s.ReadString(std::min<int64_t>(4, std::max<int64_t>(s.Size() - from - length, 0)));
        length += (sig.size() == 4 && Get32(sig, 0) == kDescriptorSig ? 4 : 0) + 4 + (zip64 ? 16 : 8);
    }
    if (from + length > s.Size()) throw EAvException(57);
    return length;
}

void TAvCommit::CopyKept(TAvStream& out, TDirItem& it) {
    // A finished rename leaves its operation on the entry: only a pending one counts.
    const bool renamed = it.Tagged && it.Operation == poRename && !it.OldName.empty();
    int32_t old = -1;
    if (!bak_.FileExists(renamed ? it.OldName : it.Name, old)) throw EAvException(7, &a_);
    TAvStream& s = *a_.stream_;
    const int64_t from = bak_[old].Offset();
    int64_t length = TAvBaseArchiver::StoredEntryLength(s, bak_[old]);
    it.SetOffset(out.Position());
    s.SetPosition(from);
    if (renamed) {
        // A new local header with the new name; its extra field and the data stay.
        std::string h = s.ReadString(kLocalHeaderSize);
        const uint16_t oldLen = Get16(h, 26);
        s.SetPosition(from + kLocalHeaderSize + oldLen);
        const bool utf8 = NameNeedsUtf8(it.Name);
        if (it.Name.size() > 0xFFFF) throw EAvException(61, it.Name, &a_);
        it.Flags = static_cast<uint16_t>((it.Flags & ~kFlagUtf8) | (utf8 ? kFlagUtf8 : 0));
        std::string flags, nameLen;
        Put16(flags, static_cast<uint16_t>((Get16(h, 6) & ~kFlagUtf8) | (utf8 ? kFlagUtf8 : 0)));
        Put16(nameLen, static_cast<uint16_t>(it.Name.size()));
        h.replace(6, 2, flags);
        h.replace(26, 2, nameLen);
        out.WriteString(h + it.Name);
        length -= kLocalHeaderSize + oldLen;
    }
    CopyStream(s, out, length);
}

void TAvCommit::Put(TAvStream& out, const std::string& bytes) {
    if (!a_.WriteWithRoom(out, bytes.data(), static_cast<int64_t>(bytes.size()), a_.FileName)) throw Cancelled();
}

void TAvCommit::Progress(const std::string& name, int64_t done, int64_t size, TAvProgressPhase phase) {
    bool cancel = false;
    const double filePct = phase == ppStart ? 0 : phase == ppEnd ? 100 : size ? 100.0 * double(done) / double(size) : 100;
    a_.DoOnFileProgress(name, filePct, op_, phase, cancel);
    if (cancel) throw Cancelled();
    if (phase != ppProcess) return;
    a_.DoOnOverallProgress(total_ ? 100.0 * double(base_ + done) / double(total_) : 50, op_, ppProcess, cancel);
    if (cancel) throw Cancelled();
}

TAvCommit::Result TAvCommit::WriteTagged(TAvStream& out, TDirItem& it) {
    const int64_t start = out.Position();
    const TDirItem before = it;
    for (;;) {
        try {
            WriteEntry(out, it);
            return Written;
        } catch (const Cancelled&) {
            throw EAvBatchAborted("Archive update cancelled");
        } catch (const EAvException& e) {
            out.SetPosition(start);
            it = before;
            TAvAction action = fxaAbort;
            const std::string name = it.SourceFileName.empty() ? it.Name : it.SourceFileName;
            a_.DoOnProcessFileFailure(name, static_cast<TAvProcessOperation>(it.Operation), e.NativeError,
                                      e.ErrorCode, e.Message, action);
            if (action == fxaRetry) continue;
            if (action == fxaIgnore) return Skipped;
            throw EAvBatchAborted(e.Message);
        }
    }
}

void TAvCommit::WriteEntry(TAvStream& out, TDirItem& it) {
    const std::string shown = it.SourceFileName.empty() ? it.Name : it.SourceFileName;
    Progress(shown, 0, 0, ppStart);
    if (it.Operation == poMerge) return CopyForeign(out, it, shown);
    TEntryWrite w{out, it, shown};
    w.folder = it.Flags == kFlagFolder && !it.Name.empty() && it.Name.back() == '/';
    w.noData = it.Indexed();
    w.encrypt = !w.folder && !w.noData && !it.Password.empty();
    OpenSource(w);
    if (a_.Zip64Mode == zmDisabled && w.size >= 0xFFFFFFFFLL) throw EAvException(41, shown, &a_);
    ChooseMethod(w);
    StartLocalHeader(w);
    w.chunkSize = std::min<int64_t>(ChunkSizeForMode(it.CompressionMode), std::max<int64_t>(w.size, 1));
    if (static_cast<int64_t>(chunk_.size()) < w.chunkSize) chunk_.resize(static_cast<size_t>(w.chunkSize));
    uint32_t firstPassCrc = 0;
    if (w.encrypt && !w.aes) firstPassCrc = WriteCheckBytes(w);
    if (w.aes) out_ += w.aes->StartBlock();
    if (w.src) WriteData(w);
    CloseData(w, firstPassCrc);
    WriteFinalHeader(w);
    out_.clear();
    base_ += w.size;
    it.Tagged = false;
    it.SourceStream.reset();
    Progress(shown, w.size, w.size, ppEnd);
}

// The entry's bytes come from its own stream, or from its file; a folder has none.
void TAvCommit::OpenSource(TEntryWrite& w) {
    TDirItem& it = w.it;
    w.src = it.SourceStream.get();
    if (!w.folder && !w.src) {
        w.file = std::make_unique<TAvFileStream>(it.SourceFileName, TAvFileStream::ofRead);
        w.src = w.file.get();
    }
    w.size = !w.src ? 0 : it.SourceCount >= 0 ? it.SourceCount : w.src->Size() - it.SourcePosition;
}

void TAvCommit::ChooseMethod(TEntryWrite& w) {
    TDirItem& it = w.it;
    it.CompressionMethod = static_cast<uint16_t>(w.size == 0 ? 0 : w.noData ? kNoDataMethod : it.CompressionMode == 0 ? 0 : 8);
    it.ActualCompressionMethod = it.CompressionMethod;
    // AES with the entry's own password and method; each entry gets its own
    // salt. AE-2: the authentication code, not the CRC, vouches for the data.
    if (const uint8_t strength = w.encrypt ? AesStrength(TAvCryptoAlgorithm(it.EncryptionAlgorithm)) : 0) {
        const TAesField field{kAesVersion2, strength, it.ActualCompressionMethod};
        w.aes = std::make_unique<TAesEntryEncoder>(it.Password, field);
        it.CompressionMethod = kAesMethod;
        it.ExtraFields = {AesExtraField(field)};
    }
    it.Flags = static_cast<uint16_t>((it.Flags & ~kFlagUtf8) | (NameNeedsUtf8(it.Name) ? kFlagUtf8 : 0));
    if (!w.encrypt) it.Flags &= static_cast<uint16_t>(~kFlagEncrypted);
}

// The local header with sizes yet unknown, at the head of the output.
void TAvCommit::StartLocalHeader(TEntryWrite& w) {
    TDirItem& it = w.it;
    w.offset = w.out.Position();
    if (a_.Zip64Mode == zmDisabled && w.offset >= 0xFFFFFFFFLL) throw EAvException(43, w.shown, &a_);
    it.SetOffset(w.offset);
    it.Crc32 = 0;
    it.SetSizes(0, 0);
    // The local header is rewritten in place once the data are out, so its
    // length must not change: an entry that may cross 4 GiB once compressed
    // or encrypted (deflate's worst case is well under 1/256 more) takes the
    // zip64 field from the start.
    if (a_.Zip64Mode != zmDisabled && w.size > 0xFFFFFFFFLL - (w.size >> 8) - (1 << 20)) it.IsZip64 = true;
    out_ = LocalHeaderBytes(it);
    w.headerLen = out_.size();
}

// The header's check bytes need the CRC before any data go out: a first
// pass over the source. Returns that CRC.
uint32_t TAvCommit::WriteCheckBytes(TEntryWrite& w) {
    w.src->SetPosition(w.it.SourcePosition);
    uint32_t running = 0xFFFFFFFFu;
    for (int64_t left = w.size; left > 0;) {
        const int64_t n = w.src->Read(chunk_.data(), std::min(left, w.chunkSize));
        if (n <= 0) break;
        running = ZipCrcUpdate(running, chunk_.data(), static_cast<size_t>(n));
        left -= n;
    }
    const uint32_t firstPassCrc = ~running;
    ZipEncryptKeyInit(w.it.Password, w.keys);
    uint8_t header[12];
    ZipMakeHeader(firstPassCrc, w.keys, header);
    out_.append(reinterpret_cast<const char*>(header), 12);
    return firstPassCrc;
}

// The source chunk by chunk: CRC, deflate, encryption, and out in large
// writes. Stops short at a read that comes back short.
void TAvCommit::WriteData(TEntryWrite& w) {
    w.src->SetPosition(w.it.SourcePosition);
    z_stream* zs = w.it.ActualCompressionMethod == 8 ? &deflater_.Begin(w.it.CompressionMode) : nullptr;
    for (;;) {
        Progress(w.shown, w.done, w.size, ppProcess);
        const int64_t want = std::min(w.chunkSize, w.size - w.done);
        const int64_t n = want > 0 ? w.src->Read(chunk_.data(), want) : 0;
        if (n < 0 || n < want) break;
        w.crc = ZipCrcUpdate(w.crc, chunk_.data(), static_cast<size_t>(n));
        w.done += n;
        const bool last = w.done >= w.size;
        const size_t mark = out_.size();
        if (w.noData) {
        } else if (!zs) {
            out_.append(chunk_.data(), static_cast<size_t>(n));
        } else {
            DeflateChunk(*zs, static_cast<size_t>(n), last);
        }
        if (w.aes)
            w.aes->Encrypt(out_.data() + mark, out_.size() - mark);
        else if (w.encrypt)
            ZipEncryptBuffer(reinterpret_cast<uint8_t*>(out_.data() + mark), out_.size() - mark, w.keys);
        if (last) break;
        if (out_.size() >= (4u << 20)) {
            Put(w.out, out_);
            out_.clear();
            w.flushed = true;
        }
    }
}

// The first n bytes of chunk_ deflated onto the output; the last chunk ends the stream.
void TAvCommit::DeflateChunk(z_stream& zs, size_t n, bool last) {
    zs.next_in = reinterpret_cast<Bytef*>(chunk_.data());
    zs.avail_in = static_cast<uInt>(n);
    int r;
    do {
        const size_t room = deflateBound(&zs, zs.avail_in) + 64;
        const size_t at = out_.size();
        out_.resize(at + room);
        zs.next_out = reinterpret_cast<Bytef*>(out_.data() + at);
        zs.avail_out = static_cast<uInt>(room);
        r = CCheck(deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH));
        out_.resize(at + room - zs.avail_out);
    } while (last ? r != Z_STREAM_END : zs.avail_in > 0 || zs.avail_out == 0);
}

// The data are all out: checks, and the entry's CRC and sizes.
void TAvCommit::CloseData(TEntryWrite& w, uint32_t firstPassCrc) {
    TDirItem& it = w.it;
    if (w.done != w.size) throw EAvException(34, w.size, w.done, &a_);
    if (w.aes) out_ += w.aes->AuthCode();
    const uint32_t crc = ~w.crc;
    // The file changed between the two passes: the check bytes are wrong.
    if (w.encrypt && !w.aes && crc != firstPassCrc) throw EAvException(8, &a_);
    const int64_t written = (w.flushed ? w.out.Position() - w.offset : 0) + static_cast<int64_t>(out_.size()) -
                            static_cast<int64_t>(w.headerLen);
    it.Crc32 = w.folder || w.aes ? 0 : crc;
    it.WrittenCrc32 = crc;
    it.SetSizes(written, w.size);
    it.UncompressedSize64 = static_cast<uint64_t>(w.size);
    if (w.noData) it.VersionMadeBy = it.VersionNeeded = it.IsZip64 ? kIndexZip64Version : kIndexVersion;
    if (it.IsZip64 && a_.Zip64Mode == zmDisabled) throw EAvException(41, w.shown, &a_);
}

// The local header again, now with the sizes: in the buffer if nothing went
// out yet, else over the first one in place.
void TAvCommit::WriteFinalHeader(TEntryWrite& w) {
    const std::string header = LocalHeaderBytes(w.it);
    if (!w.flushed) {
        out_.replace(0, w.headerLen, header);
        Put(w.out, out_);
        return;
    }
    // A longer header would overwrite the entry's first bytes.
    if (header.size() != w.headerLen) throw EAvException(41, w.shown, &a_);
    Put(w.out, out_);
    const int64_t end = w.out.Position();
    w.out.SetPosition(w.offset);
    w.out.WriteString(header);
    w.out.SetPosition(end);
}

// An entry of another archive (merging, repairing), copied as it is
// stored: its header, data and any data descriptor.
void TAvCommit::CopyForeign(TAvStream& out, TDirItem& it, const std::string& shown) {
    TAvStream& src = *it.SourceStream;
    TDirItem at = it;
    at.SetOffset(it.SourcePosition);
    const int64_t length = TAvBaseArchiver::StoredEntryLength(src, at);
    const int64_t offset = out.Position();
    if (a_.Zip64Mode == zmDisabled && offset >= 0xFFFFFFFFLL) throw EAvException(43, shown, &a_);
    src.SetPosition(it.SourcePosition);
    const int64_t piece = 1 << 20;
    for (int64_t done = 0; done < length;) {
        Progress(shown, done, length, ppProcess);
        const int64_t n = std::min(piece, length - done);
        CopyStream(src, out, n);
        done += n;
    }
    it.SetOffset(offset);
    base_ += length;
    it.Tagged = false;
    it.SourceStream.reset();
    Progress(shown, length, length, ppEnd);
}

}  // namespace zip
