#pragma once
// The open archive's central directory in memory: finding the end record,
// loading (or rebuilding from local headers), stub detection and the bytes
// of the directory as it is saved.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "zip/avrecords.h"
#include "zip/avutils.h"

namespace zip {

// The central headers of an archive as they stand in its file, read again
// whenever an entry is asked for: a directory that is only listed, tested
// or extracted costs four bytes an entry, not a copy of every entry.
class TAvDirSource;

class TAvDirArray {
public:
    TAvDirArray();
    ~TAvDirArray();
    TAvDirArray(TAvDirArray&&) noexcept;
    TAvDirArray& operator=(TAvDirArray&&) noexcept;

    int32_t Count() const;
    // Entry I as it stands, without taking the whole directory into memory
    // (code 57 when its header no longer reads as it did at the open).
    void Read(int32_t i, TDirItem& into) const;
    // Codes 2 (copy) and 3 (in place) outside 0..Count-1.
    TDirItem GetItem(int32_t i) const;
    TDirItem& GetItemPtr(int32_t i);
    // The entries are taken into memory by the first of these calls.
    const TDirItem& operator[](int32_t i) const;
    // Code 1 outside the range; code 58 when the name index is out of step.
    void SetItem(int32_t i, const TDirItem& item);
    void Append(TDirItem item);
    void Reserve(int64_t n) { items_.reserve(static_cast<size_t>(std::max<int64_t>(n, 0))); }
    void DeleteItem(int32_t i);
    void Clear();
    void Assign(const TAvDirArray& other);
    void ClearTags();
    // Lookup by the exact name (on Linux, names that differ in case are
    // different files); IgnoreCase is for a caller that asks for it. The
    // later of two equal names wins.
    bool FileExists(const std::string& name, int32_t& index, bool ignoreCase = false);
    // Code 59 when another entry holds the old name's index slot.
    void SetItemName(int32_t i, const std::string& name);
    // Every entry's local header offset moved by Shift.
    void ShiftOffsets(int64_t shift);
    // Takes the entries from Source, which reads them from the archive
    // until they are changed.
    void ReadFrom(std::unique_ptr<TAvDirSource> source);
    // Whether the entries are still read from the archive's file.
    bool Lazy() const { return source_ != nullptr; }
    // Takes every entry into memory: before the stream they are read from goes.
    void LoadAll() const;

private:
    void NamesFromSource() const;
    mutable std::vector<TDirItem> items_;
    mutable TAvHashedStringList names_;
    mutable std::unique_ptr<TAvDirSource> source_;
};

// Why a directory could not be read as it stands, and the entries that
// could not be recovered whole from the local headers.
struct TAvDirDamage {
    std::string Reason;
    std::vector<std::string> Lost;
};

class TAvDirManager {
public:
    explicit TAvDirManager(TAvStream* stream) : stream_(stream) {}

    TAvDirArray Items, BackupItems;
    std::string ArchiveComment;
    bool IsZip64 = false;
    int64_t StubSize = 0;
    // Where the directory starts; the stream size after a rebuild.
    int64_t CentralDirOffset = 0;
    // Where the directory and end records end (the archive's data end).
    int64_t EndOfArchive = 0;

    // Set when the directory had to be rebuilt from the local headers.
    TAvDirDamage Damage;
    bool Rebuilt() const { return !Damage.Reason.empty(); }
    // The end record names other volumes: offsets are positions in them.
    bool MultiVolume() const { return multiVolume_; }
    // Set by an archiver that writes entries without data: its own
    // signatures are looked for first, then the zip ones.
    bool AcceptIndexed = false;
    // The directory is of entries without data (the index signatures).
    bool Indexed = false;

    // The entries must be in memory (LoadAll) before their stream goes.
    void SetStream(TAvStream* s) { stream_ = s; }
    // Reads the directory and checks it against the file: the end records,
    // the counts and sizes they give, every central header, and where the
    // entries lie. Damage raises code 57 (40 for a zip64 locator leading
    // nowhere); with repairMode the directory is rebuilt from the local
    // headers instead and Damage says why and what was lost. Entries whose
    // headers or data overlap are refused either way.
    void LoadDir(bool repairMode);
    void RebuildFromLocalHeaders(const std::string& why);
    // Refuses (code 57) entries that overlap one another; the reason when
    // an entry runs past the directory's start, else empty.
    std::string CheckLayout();
    void CalculateStubSize(int64_t endPos);
    void ApplyStubOffset();
    bool IsEncrypted() const;
    // The directory of these entries written at Offset, with its end records.
    static std::string DirectoryBytes(TAvDirArray& items, int64_t offset, const std::string& comment,
                                      bool indexed = false);
    // First position of Bytes at or after Pos; -1 when absent.
    int64_t FindSignature(int64_t pos, uint32_t signature, int64_t window = 65535);

private:
    // Why the directory cannot be taken as it stands; empty when it can.
    std::string ReadDirectory(const TAvEndRecord& end, int64_t endPos, bool repairMode);
    // What reading the headers saw of where the entries lie.
    struct TAvLayout {
        int64_t sum = 0;  // of the entries' data
        bool sorted = true, nearOverlap = false;
        int64_t minFrom = 0, maxTo = 0, lastFrom = 0, lastTo = 0;
    };
    // Reads and checks every central header (Expected of them, as far as
    // the end record tells).
    std::string ReadEntries(int64_t position, int64_t size, int64_t expected, TAvLayout& layout);
    // Names of central headers found from Pos on (a directory without its end).
    std::vector<std::string> CentralNamesFrom(int64_t pos);
    TAvStream* stream_;
    // How far the first local header sits behind the offset recorded for it.
    int64_t headerShift_ = 0;
    // The end record names a later volume: offsets are not positions here.
    bool multiVolume_ = false;
};

}  // namespace zip
