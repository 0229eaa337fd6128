/*
 * Holds the shared machinery of the zip archivers: opening an archive from a file, from memory or
 * from a caller's stream, and closing it so that pending changes are written. It also provides a
 * process-wide re-entrant lock, event hooks whose defaults fall back to modal prompts, nested
 * update batches, and searches of the directory by name masks and attributes. Most calls need an
 * open archive, meaning stream_ and dir_ are set, and CheckActive throws otherwise. BeginUpdate
 * and EndUpdate nest through updateCount_, and only the outermost EndUpdate, or CloseArchive,
 * commits. ReleaseStream returns every per-archive member to its closed state.
 */
#include "zip/arkivolt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/prompter.h"
#include "zip/avaes.h"
#include "zip/avcrypt.h"
#include "zip/avextract.h"
#include "zip/avstream.h"
#include "zip/avzlib.h"

namespace zip {

// Setting the level also derives mode_ and the compression method.
TAvBaseArchiver::TAvBaseArchiver() { SetCompressionLevel(clFastest); }

TAvBaseArchiver::~TAvBaseArchiver() { ReleaseStream(); }

// Entries with data are enabled here. NewDirManager and BeginUpdate keep such archives apart from
// those whose entries have no data.
TArkivolt::TArkivolt() {
    dataEnabled_ = true;
    Zip64Mode = zmDisabled;
    SetCompMethod();
}

TArkivolt::~TArkivolt() = default;

namespace {

// One lock for the process, taken again by the thread that holds it.
struct TUnitLock {
    // m guards owner and depth. free is signalled when depth falls back to 0, and depth counts the
    // nested Lock calls made by the owner.
    std::mutex m;
    std::condition_variable free;
    std::thread::id owner;
    int depth = 0;
};

TUnitLock& UnitLock() {
    // A function-local static is built on first use, and its initialisation is thread-safe.
    static TUnitLock lock;
    return lock;
}

}  // namespace

// The owning thread only deepens the count. Any other thread waits until depth is 0, and the
// predicate form of the wait also covers spurious wake-ups.
void TAvBaseArchiver::Lock() {
    TUnitLock& u = UnitLock();
    std::unique_lock<std::mutex> l(u.m);
    const auto self = std::this_thread::get_id();
    if (u.depth > 0 && u.owner == self) {
        ++u.depth;
        return;
    }
    u.free.wait(l, [&] { return u.depth == 0; });
    u.owner = self;
    u.depth = 1;
}

// Throws when the calling thread does not hold the lock. The owner is cleared only when the
// outermost Lock is undone. The notification is sent after the mutex is released, and waking one
// waiter is enough because only one thread can take the lock.
void TAvBaseArchiver::Unlock() {
    TUnitLock& u = UnitLock();
    {
        std::lock_guard<std::mutex> l(u.m);
        if (u.depth == 0 || u.owner != std::this_thread::get_id())
            throw rtl::Exception("The archiver's lock is not held by this thread");
        if (--u.depth > 0) return;
        u.owner = {};
    }
    u.free.notify_one();
}

std::unique_ptr<TAvDirManager> TAvBaseArchiver::NewDirManager(TAvStream* stream) const {
    auto m = std::make_unique<TAvDirManager>(stream);
    // An archiver without data reads and writes directories of indexed entries, meaning entries
    // without data.
    m->AcceptIndexed = m->Indexed = !dataEnabled_;
    return m;
}

void TAvBaseArchiver::SetCompressionLevel(TAvCompressionLevel l) {
    level_ = l;
    mode_ = ModeFromLevel(l);
    SetCompMethod();
}

void TAvBaseArchiver::SetCompressionMode(int m) {
    // Modes run from 0 to 9, and the level is kept in step with the mode.
    if (m < 0 || m > 9) throw EAvException(5, this);
    mode_ = m;
    level_ = LevelFromMode(m);
    SetCompMethod();
}

void TAvBaseArchiver::SetSpanningMode(TAvSpanningMode m) {
    // Spanning can only change while no archive is open.
    if (Active()) throw rtl::Exception("Cannot set spanning mode on open archive");
    spanning_ = m;
}

// ------------------------------------------------------------------- events

void TAvBaseArchiver::DoOnOverallProgress(double p, TAvProcessOperation op, TAvProgressPhase ph, bool& cancel) {
    // The flag is reset first, so a handler that leaves it alone lets the work go on.
    cancel = false;
    if (OnOverallProgress) OnOverallProgress(p, op, ph, cancel);
}

void TAvBaseArchiver::DoOnFileProgress(const std::string& f, double p, TAvProcessOperation op, TAvProgressPhase ph,
                                       bool& cancel) {
    cancel = false;
    if (OnFileProgress) OnFileProgress(f, p, op, ph, cancel);
}

void TAvBaseArchiver::DoOnConfirmOverwrite(const std::string& src, std::string& dest, bool& confirm) {
    // A handler, when set, answers alone; otherwise the user is asked Yes or No.
    if (OnConfirmOverwrite) {
        OnConfirmOverwrite(src, dest, confirm);
        return;
    }
    // The prompter has no "to all" buttons: each file gets its own answer.
    confirm = ui::MessageDlg(AvFormat(avres::ConfirmOverwrite, {dest, src}), ui::mtConfirmation, ui::mbYesNo) ==
              ui::mrYes;
}

void TAvBaseArchiver::DoOnConfirmProcessFile(const std::string& f, TAvProcessOperation op, bool& confirm) {
    // Files are processed unless a handler refuses them.
    confirm = true;
    if (OnConfirmProcessFile) OnConfirmProcessFile(f, op, confirm);
}

void TAvBaseArchiver::DoOnPassword(const std::string& f, std::string& pw, bool& skip) {
    if (OnPassword) {
        OnPassword(f, pw, skip);
        return;
    }
    // The prompt starts from the current password. Cancelling sets skip and leaves pw unchanged,
    // and an accepted answer is cut to 255 bytes.
    std::string value = pw;
    const bool ok = ui::InputQuery(AvFormat(avres::PasswordTitle, {f}), avres::PasswordLabel, value);
    skip = !ok;
    if (ok) pw = value.substr(0, 255);
}

void TAvBaseArchiver::DoOnProcessFileFailure(const std::string& f, TAvProcessOperation op, int native, int code,
                                             const std::string& msg, TAvAction& action) {
    // Without a handler, native error 45 aborts at once. Error 61 shows its message as it is, with
    // Abort and Ignore. Every other error offers Retry as well.
    action = fxaIgnore;
    if (OnProcessFileFailure) {
        OnProcessFileFailure(f, op, native, code, msg, action);
        return;
    }
    if (native == 45) {
        action = fxaAbort;
        return;
    }
    ui::TModalResult r;
    if (native == 61) r = ui::MessageDlg(msg, ui::mtConfirmation, ui::mbAbort | ui::mbIgnore);
    else
        r = ui::MessageDlg(AvFormat(avres::ProcessFileFailure, {msg}), ui::mtError,
                           ui::mbAbort | ui::mbRetry | ui::mbIgnore);
    // Any answer other than Retry or Ignore, such as a closed dialog, aborts.
    action = r == ui::mrRetry ? fxaRetry : r == ui::mrIgnore ? fxaIgnore : fxaAbort;
}

void TAvBaseArchiver::DoOnDiskFull(int volume, const std::string& name, bool& cancel) {
    if (OnDiskFull) {
        OnDiskFull(volume, name, cancel);
        return;
    }
    // Without a handler, only a spanning archive gets a prompt.
    if (spanning_ != smSpanning) throw EAvException(65, this);
    // The folder keeps its trailing slash, so "/a/b.zip" gives "/a/". A name with no slash gives
    // an empty string, and the free space of "." is asked for instead.
    const std::string folder = name.substr(0, name.rfind('/') + 1);
    const std::string text = AvFormat(avres::DiskFull, {std::to_string(SpanningOptions.GetVolumeSize(volume_)),
                                                        std::to_string(GetFreeDriveSpace(folder.empty() ? "." : folder))});
    cancel = ui::MessageDlg(text, ui::mtWarning, ui::mbOKCancel) != ui::mrOk;
}

// Keeps writing what is left until all of it is written, in which case it returns true, or until
// the user cancels, in which case it returns false. A negative write result counts as nothing
// written.
bool TAvBaseArchiver::WriteWithRoom(TAvStream& out, const char* p, int64_t n, const std::string& name) {
    for (int askedInVain = 0;;) {
        const int64_t w = std::max<int64_t>(out.Write(p, n), 0);
        if (w == n) return true;
        p += w;
        n -= w;
        // The counter restarts at 1 whenever some bytes went through. With no progress at all,
        // three prompts are shown and the fourth failure throws.
        askedInVain = w > 0 ? 1 : askedInVain + 1;
        const EAvException failure = WriteError(out);
        // Only disk-full errors get a prompt; any other failure is thrown as it is.
        if (failure.NativeError != 65 || askedInVain > 3) throw failure;
        bool cancel = false;
        try {
            DoOnDiskFull(-1, name, cancel);
        } catch (const EAvException& e) {
            // The default's "disk is full", with what the system said.
            if (e.NativeError == 65) throw EAvException::Detailed(65, out.WriteFailure(), this);
            throw;
        }
        if (cancel) return false;
    }
}

void TAvBaseArchiver::DoOnStoreFile(std::string& name, uint32_t& attr, std::string& comment,
                                    const std::string& orig) {
    if (OnStoreFile) OnStoreFile(name, attr, comment, orig);
}

void TAvBaseArchiver::DoOnArchiveDamaged(const std::string& reason, const std::vector<std::string>& lost) {
    if (OnArchiveDamaged) OnArchiveDamaged(reason, lost);
}

// ---------------------------------------------------------- open and close

bool TAvBaseArchiver::Exists() const {
    struct stat st {};
    // Only a regular file counts, so a directory under FileName is not an archive.
    return ::stat(FileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {
// True when the path is non-empty and does not end in a slash, so it names a file rather than a
// folder.
bool HasNamePart(const std::string& path) { return !path.empty() && path.back() != '/'; }
}  // namespace

void TAvBaseArchiver::OpenArchive() {
    // The order of choices: a memory archive is always created, and a name without a file part is
    // refused. A missing file is created. A writable file is opened read-write, and otherwise the
    // file is opened read-only.
    if (inMemory_) return OpenArchive(kModeCreate);
    if (!HasNamePart(FileName)) throw EAvException(9, this);
    if (!Exists()) return OpenArchive(kModeCreate);
    if (::access(FileName.c_str(), W_OK) == 0) {
        // An archive another writer holds is opened for reading.
        try {
            return OpenArchive(kModeReadWrite);
        } catch (const EAvException& e) {
            // Only error 33, with the file still present, falls through to read-only; every other
            // failure is rethrown.
            if (e.NativeError != 33 || !Exists()) throw;
        }
    }
    OpenArchive(kModeReadOnly);
}

void TAvBaseArchiver::OpenArchive(uint16_t mode) {
    if (inMemory_) {
        // A memory archive can only be created, never reopened.
        if (mode != kModeCreate) throw EAvException(28, this);
        ReleaseStream();
        openMode_ = mode;
        stream_ = std::make_unique<TAvMemoryStream>();
        dir_ = NewDirManager(stream_.get());
        if (AfterOpen) AfterOpen();
        return;
    }
    if (!HasNamePart(FileName)) throw EAvException(10, this);
    // A spanning archive may be missing under FileName itself, since its volumes are found while
    // opening.
    if (mode != kModeCreate && spanning_ != smSpanning && !Exists()) throw EAvException(12, FileName, this);
    ReleaseStream();
    openMode_ = mode;
    onFile_ = true;
    if (mode == kModeCreate) {
        OpenVolumesForCreating();
    } else {
        // The access bits decide, whatever share bits come with them.
        const bool write = (mode & 3) != 0;
        // Temporaries of rewrites that a killed process left beside it.
        if (write && spanning_ == smNone) AvRemoveStaleTemps(FileName);
        // On failure the stream is released, so the archiver stays closed.
        try {
            OpenVolumesForReading(write);
        } catch (...) {
            ReleaseStream();
            throw;
        }
        ReadDirectory();
    }
    if (AfterOpen) AfterOpen();
}

// The end record is searched for unless in repair mode. An archiver without data also accepts the
// index end signature. Any failure releases the stream.
void TAvBaseArchiver::ReadDirectory() {
    try {
        dir_ = NewDirManager(stream_.get());
        TAvEndRecord end;
        std::string comment, distrusted;
        if (!RepairMode && FindEndRecord(*stream_, end, comment, &distrusted) < 0 &&
            (dataEnabled_ || FindEndRecord(*stream_, end, comment, &distrusted, kIndexEndSig) < 0))
            throw distrusted.empty() ? EAvException(48, this) : EAvException::Detailed(48, distrusted, this);
        dir_->LoadDir(RepairMode);
        MapVolumeOffsets();
    } catch (...) {
        ReleaseStream();
        throw;
    }
    // Raised only after the directory loaded, and outside the try block, so a handler that throws
    // does not release the stream.
    if (dir_->Rebuilt()) DoOnArchiveDamaged(dir_->Damage.Reason, dir_->Damage.Lost);
}

void TAvBaseArchiver::OpenArchive(TAvStream& stream, bool create) {
    // A borrowed stream is one piece, so spanning is refused.
    if (spanning_ != smNone) throw EAvException(51, this);
    ReleaseStream();
    stream_ = std::make_unique<TAvBorrowedStream>(stream);
    openMode_ = kModeReadWrite;
    // Creating truncates the caller's stream and writes an empty directory, so ReadDirectory finds
    // a valid end record.
    if (create) {
        try {
            TAvDirArray none;
            stream.SetSize(0);
            stream.SetPosition(0);
            stream.WriteString(TAvDirManager::DirectoryBytes(none, 0, "", !dataEnabled_));
        } catch (...) {
            ReleaseStream();
            throw;
        }
    }
    ReadDirectory();
    if (AfterOpen) AfterOpen();
}

// While closed, only the flag changes.
void TAvBaseArchiver::SetInMemory(bool on) {
    if (on == inMemory_) return;
    if (!Active()) {
        inMemory_ = on;
        return;
    }
    // The file archive is closed, which commits any batch, and an empty archive then starts in
    // memory. The file's entries are not carried into memory.
    if (on) {
        CloseArchive();
        inMemory_ = true;
        OpenArchive(kModeCreate);
        return;
    }
    // The archive as it stands in memory becomes the file FileName.
    if (!HasNamePart(FileName)) throw EAvException(29, this);
    // Pending changes are committed first, so the copy holds them.
    ForceUpdate();
    {
        TAvTempBeside temp(FileName);
        if (temp.Path().empty()) throw EAvException(19, FileName, this);
        TAvFileStream out(temp.Path(), TAvFileStream::ofReadWrite);
        stream_->SetPosition(0);
        CopyStream(*stream_, out, stream_->Size());
        out.Sync();
        // The file is replaced only after the copy has been synced. Keep runs only when the
        // replace succeeded.
        if (rtl::TFileFailure why; !AvReplaceWith(temp.Path(), FileName, temp.Path(), why))
            throw EAvException::Detailed(36, FileName, why.Text(), this);
        temp.Keep();
    }
    ReleaseStream();
    inMemory_ = false;
    // The archive is then reopened read-write from the new file.
    OpenArchive(kModeReadWrite);
}

void TAvBaseArchiver::ReleaseStream() {
    // The directory manager is given the stream's pointer when it is made, so it is reset before
    // the stream.
    dir_.reset();
    stream_.reset();
    onFile_ = false;
    // Dropping the count discards any batch still open.
    updateCount_ = 0;
    moved_.clear();
    // The work file of a multi-volume archive that was never spread.
    if (!volumeWork_.empty()) ::unlink(volumeWork_.c_str());
    volumeWork_.clear();
    volumeFiles_.clear();
    volumeStarts_.clear();
    replacedVolumes_.clear();
    keptVolumeSize_ = 0;
}

// Closes even when the commit or a write throws, because Closer's destructor always releases the
// stream.
void TAvBaseArchiver::CloseArchive() {
    if (!Active()) return;
    // A commit's failure is the caller's to know; the archive closes anyway.
    struct Closer {
        TAvBaseArchiver* a;
        ~Closer() { a->ReleaseStream(); }
    } closer{this};
    if (updateCount_ > 0) ForceUpdate();
    if (!stream_->Writable()) return;
    // A stream that is still the bare stub gets a directory of the current items, so the file ends
    // with a readable directory.
    if (stream_->Size() == dir_->StubSize) {
        stream_->SetPosition(stream_->Size());
        stream_->WriteString(TAvDirManager::DirectoryBytes(dir_->Items, stream_->Size(), "", dir_->Indexed));
    }
    // A set made earlier is written anew only by a batch that went through.
    if (!volumeWork_.empty() && replacedVolumes_.empty()) return WriteVolumes();
    if (Options.FlushBuffers) stream_->Sync();
}

void TAvBaseArchiver::CheckActive() const {
    if (!Active()) throw EAvException(13, this);
}

bool TAvBaseArchiver::Encrypted() const {
    // An open archive with entries answers from its directory; otherwise the answer is whether a
    // password is set.
    if (Active() && dir_->Items.Count() > 0) return dir_->IsEncrypted();
    return !password_.empty();
}

int64_t TAvBaseArchiver::ArchiveSize() const {
    CheckActive();
    return stream_->Size();
}

std::string TAvBaseArchiver::Comment() const { return Active() ? dir_->ArchiveComment : std::string(); }

void TAvBaseArchiver::SetComment(const std::string& comment) {
    CheckActive();
    // Cut to 65,535 bytes. Inside a batch the change is only marked; otherwise a one-off batch
    // commits it at once.
    dir_->ArchiveComment = comment.substr(0, 0xFFFF);
    if (InUpdate()) {
        commentChanged_ = true;
        return;
    }
    BeginUpdate();
    commentChanged_ = true;
    EndUpdate();
}

void TAvBaseArchiver::SetActive(bool active) {
    if (active && !Active()) OpenArchive();
    if (!active) CloseArchive();
}

namespace {

// The entry stored under Name, or the folder entry listed under it (listed
// without its trailing "/").
bool FindStored(TAvDirArray& items, const std::string& name, int32_t& index) {
    // For example, "docs" finds an entry stored as "docs/".
    if (items.FileExists(name, index)) return true;
    return !name.empty() && name.back() != '/' && items.FileExists(name + "/", index);
}

}  // namespace

bool TAvBaseArchiver::GetFileCendralDirItemNo(const std::string& name, int32_t& index) {
    CheckActive();
    if (FindStored(dir_->Items, name, index)) return true;
    TAvArchiveItem item;
    // When no exact or folder name matches, a mask search can still find the entry. index then
    // becomes the first match.
    if (!FindFirst(name, item, 10431, "")) return false;
    index = item.Index;
    return true;
}

const TAvDirArray& TAvBaseArchiver::Directory() const {
    CheckActive();
    return dir_->Items;
}

const TAvDirDamage& TAvBaseArchiver::Damage() const {
    CheckActive();
    return dir_->Damage;
}

void TAvBaseArchiver::CheckWhole(bool writing) const {
    CheckActive();
    // Passes when the directory was not rebuilt, or when reading with ExtractCorruptedFiles set.
    // Writing a rebuilt directory always fails.
    if (!dir_->Rebuilt() || (ExtractCorruptedFiles && !writing)) return;
    std::string text = dir_->Damage.Reason;
    const auto& lost = dir_->Damage.Lost;
    // At most 20 lost names are listed. With 23 lost, the message ends in 20 names and " and 3
    // more".
    for (size_t i = 0; i < lost.size() && i < 20; ++i) text += (i ? ", \"" : "; lost: \"") + lost[i] + "\"";
    if (lost.size() > 20) text += " and " + std::to_string(lost.size() - 20) + " more";
    throw EAvException::Detailed(48, text, this);
}

int32_t TAvBaseArchiver::GetFileCount() {
    CheckActive();
    int32_t folders = 0;
    TDirItem it;
    for (int32_t i = 0; i < dir_->Items.Count(); ++i) {
        dir_->Items.Read(i, it);
        if (it.IsFolder()) ++folders;
    }
    // Folder entries are not counted.
    return dir_->Items.Count() - folders;
}

bool TAvBaseArchiver::HoldsFile(const std::string& storedName, const std::string& path) const {
    try {
        TAvFileStream f(path, TAvFileStream::ofRead);
        return HoldsData(storedName, f);
    } catch (const EAvException&) {
        return false;
    }
}

bool TAvBaseArchiver::HoldsBytes(const std::string& storedName, const std::string& data) const {
    TAvMemoryStream m(data);
    return HoldsData(storedName, m);
}

// True only when the data has the stored entry's size and CRC, and the entry's bytes in the
// archive decode to the same CRC.
bool TAvBaseArchiver::HoldsData(const std::string& storedName, TAvStream& data) const {
    // Nothing is vouched for by a directory that had to be rebuilt.
    if (!Active() || updateCount_ > 0 || dir_->Rebuilt()) return false;
    int32_t index = -1;
    if (!dir_->Items.FileExists(storedName, index)) return false;
    TDirItem it;
    dir_->Items.Read(index, it);
    // Only an exact name counts, whatever FileExists accepted.
    if (it.Name != storedName) return false;
    try {
        if (data.Size() != it.USize()) return false;
        std::vector<char> buf(1 << 20);
        // The standard CRC-32 starts from all ones and is inverted at the end; `~crc` is that
        // final value.
        uint32_t crc = 0xFFFFFFFFu;
        data.SetPosition(0);
        for (int64_t n; (n = data.Read(buf.data(), static_cast<int64_t>(buf.size()))) > 0;)
            crc = ZipCrcUpdate(crc, buf.data(), static_cast<size_t>(n));
        // AE-2 entries store CRC 0: the authentication code vouches for them.
        if (it.CompressionMethod != kAesMethod && ~crc != it.Crc32) return false;
        if (it.WrittenCrc32 && ~crc != *it.WrittenCrc32) return false;
        // The directory's word is not enough: the archive's own bytes are
        // read back, decrypted, checked and compared.
        auto dec = OpenEntryDecoder(*stream_, it, dir_->CentralDirOffset, this);
        // The entry's own password comes first, and the archive's is used when the entry has none.
        // A wrong password means false.
        if (dec->Encrypted() && !dec->TryPassword(it.Password.empty() ? password_ : it.Password)) return false;
        uint32_t stored = 0xFFFFFFFFu;
        for (int64_t n; (n = dec->Read(buf.data(), static_cast<int64_t>(buf.size()))) > 0;)
            stored = ZipCrcUpdate(stored, buf.data(), static_cast<size_t>(n));
        dec->Finish();
        return stored == crc;
    } catch (const EAvException&) {
        // A read or decode failure means the data is not vouched for.
        return false;
    }
}

// ------------------------------------------------------------------ batches

void TAvBaseArchiver::BeginUpdate() {
    // Only the outermost call opens, checks and snapshots. Nested calls only count.
    if (updateCount_ == 0) {
        if (!Active()) OpenArchive();
        // The access bits must allow writing.
        if ((openMode_ & 3) == 0) throw EAvException(32, this);
        // Writing a rebuilt directory back would make a guess permanent.
        CheckWhole(true);
        // Entries with data and entries without never share a directory.
        if (dir_->Indexed == dataEnabled_)
            throw EAvException::Detailed(32, dataEnabled_ ? "it holds entries without data, which this archiver does not change"
                                                          : "it holds zip entries, and this archiver writes entries without data",
                                         this);
        CheckVolumeBatch();
        dir_->Items.ClearTags();
        // The snapshot is what CancelUpdate restores.
        dir_->BackupItems.Assign(dir_->Items);
    }
    ++updateCount_;
}

// Only the call that closes the outermost batch commits. A call with no batch open is ignored.
void TAvBaseArchiver::EndUpdate() {
    if (updateCount_ == 0) return;
    if (updateCount_ > 1) {
        --updateCount_;
        return;
    }
    ForceUpdate();
}

// Drops every nesting level at once and restores the items backed up at the outermost BeginUpdate.
void TAvBaseArchiver::CancelUpdate() {
    updateCount_ = 0;
    moved_.clear();
    if (dir_) dir_->Items.Assign(dir_->BackupItems);
}

// ------------------------------------------------------------------- search

bool TAvBaseArchiver::FindFirst(TAvArchiveItem& item) {
    item = TAvArchiveItem();
    // A simple search takes its names from FileMasks and ExclusionMasks.
    item.Simple = true;
    item.SearchAttr = Options.SearchAttr;
    return Search(item);
}

bool TAvBaseArchiver::FindFirst(const std::string& mask, TAvArchiveItem& item, int32_t searchAttr,
                                const std::string& exclusionMask) {
    item = TAvArchiveItem();
    item.SearchName = mask;
    // Backslashes become slashes, so stored names use one separator.
    for (char& c : item.SearchName)
        if (c == '\\') c = '/';
    item.ExclusionMask = exclusionMask;
    item.SearchAttr = searchAttr;
    // A mask without wildcards, outside a recursive search, is looked up by exact name in
    // NextMatch.
    item.Wildcard = mask.find_first_of("*?") != std::string::npos;
    return Search(item);
}

bool TAvBaseArchiver::FindNext(TAvArchiveItem& item) {
    // The search resumes after the last match.
    ++item.Index;
    return Search(item);
}

namespace {

// One mask test: "*.*" inside means "*"; a mask ending in "." asks for a
// name without extension. A name without wildcards names one entry exactly
// (names that differ in case are different files); a wildcard mask ignores
// case, as masks do on disk.
bool MaskMatches(std::string name, std::string mask) {
    if (mask.empty()) return false;
    // A mask that has no wildcard and does not end in "." is compared to the name exactly.
    if (mask.find_first_of("*?") == std::string::npos && mask.back() != '.') return name == mask;
    std::string folded;
    for (size_t i = 0; i < mask.size(); ++i) {
        folded += mask[i];
        // Every "*.*" collapses to "*", so "*.*" becomes "*" and "a*.*" becomes "a*".
        if (mask.compare(i, 3, "*.*") == 0) i += 2;
    }
    mask = folded;
    const bool noExt = mask.back() == '.';
    if (noExt) mask.pop_back();
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (!IsStrMatchPattern(name, mask, true)) return false;
    // For a mask such as "readme.", the last path segment must have no dot.
    return !noExt || name.substr(name.rfind('/') + 1).find('.') == std::string::npos;
}

std::string FolderOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    // "a/b/c" gives "a/b"; a name with no slash gives an empty string.
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

}  // namespace

bool TAvBaseArchiver::MatchesEntry(const TDirItem& it, const TAvArchiveItem& s) const {
    // "*" and "*.*" take every entry: no names to copy and fold.
    if (!s.Simple && (s.SearchName == "*.*" || s.SearchName == "*") && s.ExclusionMask.empty()) return true;
    std::string name = it.Name;
    // Folder entries are matched without their trailing slash.
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (s.Simple) {
        bool hit = false;
        // In a simple search an entry is taken when any file mask matches it and no exclusion mask
        // does.
        for (const auto& m : FileMasks) hit = hit || MaskMatches(name, m);
        for (const auto& m : ExclusionMasks) hit = hit && !MaskMatches(name, m);
        return hit;
    }
    const std::string base = name.substr(name.rfind('/') + 1);
    // The mask is tried against the full path and against the last segment.
    if (!MaskMatches(name, s.SearchName) && !MaskMatches(base, s.SearchName)) return false;
    return s.ExclusionMask.empty() || !MaskMatches(name, s.ExclusionMask);
}

// Returns the first matching index at or after from, or -1. When every is given, it collects all
// matches instead of stopping at the first.
int32_t TAvBaseArchiver::NextMatch(const TAvArchiveItem& s, int32_t from, std::vector<int32_t>* every) {
    CheckActive();
    TAvDirArray& items = dir_->Items;
    int32_t found = -1;
    if (!s.Simple && !s.Wildcard && !Options.Recurse) {
        int32_t at = -1;
        if (FindStored(items, s.SearchName, at) && at >= from) found = at;
        if (every && found >= 0) every->push_back(found);
    } else {
        const std::string searchFolder = Options.Recurse ? std::string() : FolderOf(s.SearchName);
        // "*" and "*.*" take every entry: asked once, not for each.
        const bool all = !s.Simple && (s.SearchName == "*.*" || s.SearchName == "*") && s.ExclusionMask.empty();
        TDirItem it;
        if (every) every->reserve(static_cast<size_t>(std::max(items.Count() - from, 0)));
        // Every entry, whatever its attributes: none needs reading.
        const uint32_t specials = faHidden | faSysFile | faVolumeID | faDirectory;
        // When every special bit is allowed and every name matches, each index matches without
        // being read.
        if (all && Options.Recurse && (static_cast<uint32_t>(s.SearchAttr) & specials) == specials) {
            for (int32_t i = from; i < items.Count() && (found < 0 || every); ++i) {
                if (found < 0) found = i;
                if (every) every->push_back(i);
            }
            return found;
        }
        for (int32_t i = from; i < items.Count() && (found < 0 || every); ++i) {
            items.Read(i, it);
            if (!Options.Recurse) {
                std::string bare = it.Name;
                if (!bare.empty() && bare.back() == '/') bare.pop_back();
                if (FolderOf(bare) != searchFolder) continue;
            }
            const uint32_t special = it.ExternalAttributes & (faHidden | faSysFile | faVolumeID | faDirectory);
            // An entry's special bits must all be allowed, so an entry with none always passes.
            if ((special & static_cast<uint32_t>(s.SearchAttr)) != special) continue;
            if (!all && !MatchesEntry(it, s)) continue;
            if (found < 0) found = i;
            if (every) every->push_back(i);
        }
    }
    return found;
}

// Moves to the next match and copies its details into the search item.
bool TAvBaseArchiver::Search(TAvArchiveItem& s) {
    const int32_t found = NextMatch(s, s.Index);
    if (found < 0) return false;
    TDirItem it;
    dir_->Items.Read(found, it);
    s.Index = found;
    std::string name = it.Name;
    if (!name.empty() && name.back() == '/') name.pop_back();
    const size_t slash = name.rfind('/');
    s.FileName = slash == std::string::npos ? name : name.substr(slash + 1);
    // The storage path keeps its trailing slash and is empty at the top level.
    s.StoragePath = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    s.CompressedSize = it.CSize();
    s.UncompressedSize = it.USize();
    // For example, 1000 bytes stored in 250 gives 75. Entries that grow give 0, and empty entries
    // give 100.
    s.CompressionRate =
        s.UncompressedSize == 0 ? 100.0 : std::max(0.0, (1.0 - double(s.CompressedSize) / double(s.UncompressedSize)) * 100);
    s.Encrypted = it.Flags & kFlagEncrypted;
    s.LastModFileDate = it.LastModDate;
    s.LastModFileTime = it.LastModTime;
    s.CRC = it.Crc32;
    s.ExternalFileAttributes = it.ExternalAttributes;
    s.Comment = it.Comment;
    return true;
}

}  // namespace zip
