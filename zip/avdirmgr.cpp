#include "zip/avdirmgr.h"

#include <algorithm>

#include "zip/avexcept.h"
#include "zip/avstream.h"

namespace zip {

// ------------------------------------------------------------ entry array

namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// One central header from its first byte (H may run on past it): the
// entry and the header's length, or what is wrong with it.
std::string ParseCentralHeader(std::string_view h, TDirItem& it, int64_t& length, uint32_t signature) {
    if (h.size() < kCentralHeaderSize || Get32(h, 0) != signature) return " is missing or damaged";
    it.Signature = signature;
    it.VersionMadeBy = Get16(h, 4);
    it.VersionNeeded = Get16(h, 6);
    it.Flags = Get16(h, 8);
    it.CompressionMethod = Get16(h, 10);
    it.LastModTime = Get16(h, 12);
    it.LastModDate = Get16(h, 14);
    it.Crc32 = Get32(h, 16);
    it.CompressedSize = Get32(h, 20);
    it.UncompressedSize = Get32(h, 24);
    it.FileNameLength = Get16(h, 28);
    it.ExtraFieldLength = Get16(h, 30);
    it.FileCommentLength = Get16(h, 32);
    it.DiskNumberStart = Get16(h, 34);
    it.InternalAttributes = Get16(h, 36);
    it.ExternalAttributes = Get32(h, 38);
    it.RelativeOffsetOfLocalHeader = Get32(h, 42);
    it.UncompressedSize64 = it.UncompressedSize;
    it.CompressedSize64 = it.CompressedSize;
    it.LocalHeaderOffset64 = it.RelativeOffsetOfLocalHeader;
    it.ActualCompressionMethod = it.CompressionMethod;
    size_t at = kCentralHeaderSize;
    const size_t vary = size_t{it.FileNameLength} + it.ExtraFieldLength + it.FileCommentLength;
    if (h.size() - at < vary) return " runs past the end of the directory";
    const std::string_view raw = h.substr(at, it.FileNameLength);
    it.Name = DecodeEntryName(raw);
    at += it.FileNameLength;
    const std::string damage = ParseExtraField(it, h.substr(at, it.ExtraFieldLength), raw);
    if (!damage.empty()) return " (\"" + it.Name + "\"): " + damage;
    at += it.ExtraFieldLength;
    it.Comment = std::string(h.substr(at, it.FileCommentLength));
    at += it.FileCommentLength;
    if (it.CSize() < 0 || it.USize() < 0 || it.Offset() < 0) return " holds impossible sizes";
    length = static_cast<int64_t>(at);
    return {};
}

}  // namespace

class TAvDirSource {
public:
    TAvDirSource(TAvStream& s, int64_t start, int64_t size, uint32_t signature)
        : stream_(s), start_(start), size_(size), signature_(signature) {}

    // Where each header starts, from the directory's start.
    std::vector<uint32_t> at;
    int64_t shift = 0;

    // Bytes [From, From + Count) of the directory, or as many as there are.
    std::string_view Bytes(int64_t from, int64_t count) {
        count = std::clamp<int64_t>(count, 0, std::max<int64_t>(size_ - from, 0));
        if (from < windowAt_ || from + count > windowAt_ + static_cast<int64_t>(window_.size())) {
            // A window of its own, read past the stream's read-ahead, so
            // that reading entries' data in between does not throw it away.
            const int64_t want = std::min(std::max<int64_t>(count, 64 << 10), size_ - from);
            const int64_t saved = stream_.Position();
            window_.resize(static_cast<size_t>(want));
            stream_.SetPosition(start_ + from);
            const int64_t got = std::max<int64_t>(stream_.Read(window_.data(), want), 0);
            stream_.SetPosition(saved);
            window_.resize(static_cast<size_t>(got));
            windowAt_ = from;
            count = std::min(count, got);
        }
        return std::string_view(window_).substr(static_cast<size_t>(from - windowAt_), static_cast<size_t>(count));
    }

    void Parse(int32_t i, TDirItem& into) {
        const auto k = static_cast<size_t>(i);
        const int64_t from = at[k], to = k + 1 < at.size() ? at[k + 1] : size_;
        into = TDirItem();
        int64_t length = 0;
        const std::string_view h = Bytes(from, to - from);
        // Checked at the open: bytes that no longer read so were changed since.
        if (!ParseCentralHeader(h, into, length, signature_).empty() || length != to - from)
            throw EAvException::Detailed(57, "the archive's directory changed after it was read");
        if (shift != 0) into.SetOffset(into.Offset() + shift);
    }

private:
    TAvStream& stream_;
    int64_t start_, size_;
    uint32_t signature_;
    std::string window_;
    int64_t windowAt_ = 0;
};

TAvDirArray::TAvDirArray() = default;
TAvDirArray::~TAvDirArray() = default;
TAvDirArray::TAvDirArray(TAvDirArray&&) noexcept = default;
TAvDirArray& TAvDirArray::operator=(TAvDirArray&&) noexcept = default;

int32_t TAvDirArray::Count() const {
    return static_cast<int32_t>(source_ ? source_->at.size() : items_.size());
}

void TAvDirArray::Read(int32_t i, TDirItem& into) const {
    if (i < 0 || i >= Count()) throw EAvException(2);
    if (source_) source_->Parse(i, into);
    else into = items_[static_cast<size_t>(i)];
}

void TAvDirArray::LoadAll() const {
    if (!source_) return;
    std::vector<TDirItem> all(source_->at.size());
    for (size_t i = 0; i < all.size(); ++i) source_->Parse(static_cast<int32_t>(i), all[i]);
    items_ = std::move(all);
    source_.reset();
    if (names_.Count() == Count()) return;
    names_.Clear();
    for (const auto& it : items_) names_.Add(it.Name);
}

void TAvDirArray::NamesFromSource() const {
    names_.Clear();
    TDirItem it;
    for (int32_t i = 0; i < Count(); ++i) {
        source_->Parse(i, it);
        names_.Add(it.Name);
    }
}

void TAvDirArray::ReadFrom(std::unique_ptr<TAvDirSource> source) {
    Clear();
    source_ = std::move(source);
}

TDirItem TAvDirArray::GetItem(int32_t i) const {
    LoadAll();
    if (i < 0 || i >= Count()) throw EAvException(2);
    return items_[static_cast<size_t>(i)];
}

TDirItem& TAvDirArray::GetItemPtr(int32_t i) {
    LoadAll();
    if (i < 0 || i >= Count()) throw EAvException(3);
    return items_[static_cast<size_t>(i)];
}

const TDirItem& TAvDirArray::operator[](int32_t i) const {
    LoadAll();
    return items_[static_cast<size_t>(i)];
}

void TAvDirArray::SetItem(int32_t i, const TDirItem& item) {
    LoadAll();
    if (i < 0 || i >= Count()) throw EAvException(1);
    if (names_.Count() > i) names_.Update(i, item.Name);
    else if (names_.Count() == i) names_.Add(item.Name);
    else throw EAvException(58);
    items_[static_cast<size_t>(i)] = item;
}

void TAvDirArray::Append(TDirItem item) {
    LoadAll();
    const int32_t i = Count();
    if (names_.Count() > i) names_.Update(i, item.Name);
    else if (names_.Count() == i) names_.Add(item.Name);
    else throw EAvException(58);
    items_.push_back(std::move(item));
}

void TAvDirArray::DeleteItem(int32_t i) {
    LoadAll();
    if (i < 0 || i >= Count()) throw EAvException(4);
    items_.erase(items_.begin() + i);
    names_.Delete(i);
}

void TAvDirArray::Clear() {
    source_.reset();
    items_.clear();
    names_.Clear();
}

void TAvDirArray::Assign(const TAvDirArray& other) {
    other.LoadAll();
    source_.reset();
    items_ = other.items_;
    names_ = TAvHashedStringList();
    for (const auto& it : items_) names_.Add(it.Name);
}

void TAvDirArray::ClearTags() {
    LoadAll();
    for (auto& it : items_) it.Tagged = false;
}

void TAvDirArray::ShiftOffsets(int64_t shift) {
    if (source_) {
        source_->shift += shift;
        return;
    }
    for (auto& it : items_) it.SetOffset(it.Offset() + shift);
}

bool TAvDirArray::FileExists(const std::string& name, int32_t& index, bool ignoreCase) {
    if (source_ && names_.Count() != Count()) NamesFromSource();
    index = names_.IndexOf(name);
    if (index >= 0 || !ignoreCase) return index >= 0;
    const std::string folded = AvLowerCase(name);
    for (int32_t i = Count() - 1; i >= 0; --i)
        if (AvLowerCase(names_[i]) == folded) {
            index = i;
            return true;
        }
    return false;
}

void TAvDirArray::SetItemName(int32_t i, const std::string& name) {
    TDirItem& it = GetItemPtr(i);
    const int32_t at = names_.IndexOf(it.Name);
    if (at < 0) names_.Add(name);
    else if (at != i) throw EAvException(59);
    else names_.Update(i, name);
    it.Name = name;
}

// ------------------------------------------------------- directory manager

void TAvDirManager::LoadDir(bool repairMode) {
    Items.Clear();
    StubSize = 0;
    IsZip64 = false;
    multiVolume_ = false;
    headerShift_ = 0;
    ArchiveComment.clear();
    Damage = {};
    TAvEndRecord end;
    std::string distrusted;
    int64_t endPos = FindEndRecord(*stream_, end, ArchiveComment, &distrusted);
    Indexed = false;
    if (AcceptIndexed) {
        // The record nearest the end is the archive's: a look-alike of the
        // other kind lies in the data before it.
        TAvEndRecord own;
        std::string comment;
        const int64_t at = FindEndRecord(*stream_, own, comment, &distrusted, kIndexEndSig);
        if (at > endPos) {
            endPos = at;
            end = own;
            ArchiveComment = comment;
            Indexed = true;
        }
    }
    std::string why = endPos >= 0          ? ReadDirectory(end, endPos, repairMode)
                      : distrusted.empty() ? "no end record was found"
                                           : distrusted;
    if (why.empty()) return;
    if (!repairMode) throw EAvException::Detailed(57, why);
    RebuildFromLocalHeaders(why);
}

std::string TAvDirManager::ReadDirectory(const TAvEndRecord& end, int64_t endPos, bool repairMode) {
    const int64_t fileSize = stream_->Size();
    int64_t count = end.TotalEntries, cdSize = end.CentralDirSize, cdPos = endPos - end.CentralDirSize;
    multiVolume_ = end.NumberOfThisDisk != 0;
    if (endPos >= kLocatorSize) {
        stream_->SetPosition(endPos - kLocatorSize);
        const std::string loc = stream_->ReadString(kLocatorSize);
        if (Get32(loc, 0) == kZip64LocatorSig) {
            // Where the locator says, or right before it when data were put
            // in front of the archive.
            const uint64_t said = Get64(loc, 8);
            int64_t at = -1;
            std::string rec;
            const int64_t latest = endPos - kLocatorSize - kZip64EndSize;
            for (const uint64_t c : {said, static_cast<uint64_t>(std::max<int64_t>(latest, 0))}) {
                if (latest < 0 || c > static_cast<uint64_t>(latest)) continue;
                stream_->SetPosition(static_cast<int64_t>(c));
                rec = stream_->ReadString(kZip64EndSize);
                if (Get32(rec, 0) == kZip64EndSig) {
                    at = static_cast<int64_t>(c);
                    break;
                }
            }
            if (at < 0 && !repairMode) throw EAvException(40);
            // Repairing, a locator that leads nowhere is taken for bytes of
            // the last entry that only look like one.
            if (at >= 0) {
                IsZip64 = true;
                const uint64_t recordSize = Get64(rec, 4), here = Get64(rec, 24), total = Get64(rec, 32),
                               size64 = Get64(rec, 40), offset64 = Get64(rec, 48);
                if (recordSize < 44 || recordSize > static_cast<uint64_t>(endPos - kLocatorSize - at - 12))
                    return "its zip64 end record does not fit before its locator";
                if (here != total && !multiVolume_)
                    return "its zip64 end record counts " + std::to_string(here) + " entries on this disk of " +
                           std::to_string(total);
                // The end record's own fields, where not saturated, must say the same.
                if ((end.TotalEntries != 0xFFFF && end.TotalEntries != total) ||
                    (end.CentralDirSize != 0xFFFFFFFFu && end.CentralDirSize != size64) ||
                    (end.CentralDirOffset != 0xFFFFFFFFu && end.CentralDirOffset != offset64))
                    return "its end record and its zip64 end record disagree";
                if (size64 > static_cast<uint64_t>(at) || total > size64 / kCentralHeaderSize)
                    return "its zip64 end record counts " + std::to_string(total) + " entries in " +
                           std::to_string(size64) + " bytes of directory, more than the file holds";
                // Bytes put in front leave the directory later than said,
                // never earlier; one on another disk is checked there.
                const uint32_t diskHere = Get32(rec, 16), diskOfDir = Get32(rec, 20);
                if (diskOfDir >= diskHere && offset64 > static_cast<uint64_t>(at) - size64)
                    return "its zip64 end record puts its directory of " + std::to_string(size64) + " bytes at byte " +
                           std::to_string(offset64) + ", past the record";
                count = static_cast<int64_t>(total);
                cdSize = static_cast<int64_t>(size64);
                // The directory ends where the zip64 record starts.
                cdPos = at - cdSize;
            }
        }
    }
    if (!multiVolume_ && end.EntriesOnThisDisk != end.TotalEntries)
        return "its end record counts " + std::to_string(end.EntriesOnThisDisk) + " entries on this disk of " +
               std::to_string(end.TotalEntries);
    // A 16-bit count of 0xFFFF says "this many or more" only beside a zip64 record.
    const bool saturated = !IsZip64 && end.TotalEntries == 0xFFFF;
    if (cdPos < 0 || cdSize > fileSize)
        return "its directory of " + std::to_string(cdSize) + " bytes does not fit in the file";
    if (!saturated && count > cdSize / kCentralHeaderSize)
        return "its end record counts " + std::to_string(count) + " entries; its directory of " +
               std::to_string(cdSize) + " bytes can hold " + std::to_string(cdSize / kCentralHeaderSize);
    TAvLayout layout;
    if (std::string why = ReadEntries(cdPos, cdSize, saturated ? 0 : count, layout); !why.empty()) return why;
    const int64_t read = Items.Count();
    // Writers without zip64 records saturate or wrap a count of 65,536 and more.
    const bool countOk = read == count || (!IsZip64 && read > 0xFFFE && (saturated || count == read % 0x10000));
    if (!countOk)
        return "its end record counts " + std::to_string(count) + " entries, its directory holds " +
               std::to_string(read);
    CentralDirOffset = cdPos;
    EndOfArchive = fileSize;
    CalculateStubSize(endPos);
    if (headerShift_ > 0) ApplyStubOffset();
    // Offsets of a set are positions in their volumes: the archiver checks
    // where its entries lie once it has mapped them. Overlaps first: they
    // are refused, not rebuilt.
    if (multiVolume_) return {};
    // Entries in order, none reaching into the next or the directory: what
    // the reading saw settles it without a second look at every entry.
    const bool plain = Items.Count() == 0 || (layout.sorted && !layout.nearOverlap && layout.minFrom + headerShift_ >= 0 &&
                                              layout.maxTo + headerShift_ <= CentralDirOffset);
    const std::string why = plain ? std::string() : CheckLayout();
    if (layout.sum > fileSize) return "its entries' data add up to more than the file holds";
    return why;
}

bool TAvDirManager::IsEncrypted() const {
    if (Items.Count() == 0) return false;
    TDirItem first;
    Items.Read(0, first);
    return (first.Flags & kFlagEncrypted) != 0;
}

std::string TAvDirManager::CheckLayout() {
    // Each entry takes at least its local header, its name and its data.
    struct Span {
        int64_t from, to, csize;
        int32_t index;
    };
    TDirItem it;
    const auto spanOf = [&](int32_t i) {
        Items.Read(i, it);
        return Span{it.Offset(), AddSizes(it.Offset(), AddSizes(kLocalHeaderSize + it.FileNameLength, it.CSize())),
                    it.CSize(), i};
    };
    const auto nameOf = [&](int32_t i) {
        Items.Read(i, it);
        return Quoted(it.Name);
    };
    // Where the entry's data end by its own local header: a header whose
    // name is shorter than the directory's puts the data earlier. Such an
    // entry is then refused by name when it is read; its neighbours are sound.
    const int64_t size = stream_->Size();
    const auto dataEnd = [&](const Span& s) {
        if (s.from < 0 || size - s.from < kLocalHeaderSize) return s.to;
        stream_->SetPosition(s.from);
        const std::string h = stream_->ReadString(kLocalHeaderSize);
        if (Get32(h, 0) != (Indexed ? kIndexLocalSig : kLocalSig)) return s.to;
        return AddSizes(s.from + kLocalHeaderSize + Get16(h, 26) + Get16(h, 28), s.csize);
    };
    const auto checkPair = [&](const Span& a, const Span& b) {
        if (b.from < a.to && b.from < dataEnd(a))
            throw EAvException::Detailed(57, "entries " + nameOf(a.index) + " and " + nameOf(b.index) +
                                                 " overlap (a zip bomb, or damage)");
    };
    const auto past = [&](const Span& s) {
        return s.from < 0 || (s.to > CentralDirOffset && dataEnd(s) > CentralDirOffset);
    };
    // Mostly in order already, as writers put them: checked as they come.
    std::string why;
    bool sorted = true;
    Span prev{};
    for (int32_t i = 0; i < Items.Count() && sorted; ++i) {
        const Span s = spanOf(i);
        if (i > 0 && s.from < prev.from) {
            sorted = false;
            break;
        }
        if (i > 0) checkPair(prev, s);
        if (why.empty() && past(s)) why = "the data of " + nameOf(i) + " run past the start of the directory";
        prev = s;
    }
    if (sorted) return why;
    std::vector<Span> spans;
    spans.reserve(static_cast<size_t>(Items.Count()));
    for (int32_t i = 0; i < Items.Count(); ++i) spans.push_back(spanOf(i));
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    for (size_t k = 1; k < spans.size(); ++k) checkPair(spans[k - 1], spans[k]);
    for (const Span& s : spans)
        if (past(s)) return "the data of " + nameOf(s.index) + " run past the start of the directory";
    return {};
}

std::string TAvDirManager::ReadEntries(int64_t position, int64_t size, int64_t expected, TAvLayout& layout) {
    const uint32_t signature = Indexed ? kIndexCentralSig : kCentralSig;
    auto source = std::make_unique<TAvDirSource>(*stream_, position, size, signature);
    const int64_t fileSize = stream_->Size();
    // Offsets of four bytes: a directory beyond that is held whole.
    const bool lazy = size <= int64_t{0xFFFFFFFF};
    // The count is bounded by the directory's size, itself within the file.
    if (lazy) source->at.reserve(static_cast<size_t>(std::clamp<int64_t>(expected, 0, size / kCentralHeaderSize)));
    TAvDirArray whole;
    TDirItem it;
    int32_t n = 0;
    std::string why;
    for (int64_t at = 0; at < size; ++n) {
        const std::string_view fixed = source->Bytes(at, kCentralHeaderSize);
        const int64_t length = fixed.size() < kCentralHeaderSize
                                   ? kCentralHeaderSize
                                   : kCentralHeaderSize + Get16(fixed, 28) + Get16(fixed, 30) + Get16(fixed, 32);
        it = TDirItem();
        int64_t used = 0;
        why = ParseCentralHeader(source->Bytes(at, length), it, used, signature);
        if (!why.empty()) {
            why = "central header " + std::to_string(n + 1) + why;
            break;
        }
        // Spans as CheckLayout takes them, before any stub shift. Checked
        // against the file before anything adds them up: a size or offset
        // near 2^63 is no entry of this file.
        const int64_t from = it.Offset(), head = kLocalHeaderSize + it.FileNameLength;
        if (!WithinSize(from, AddSizes(head, it.CSize()), fileSize)) {
            why = "central header " + std::to_string(n + 1) + " (" + Quoted(it.Name) + ") puts " +
                  std::to_string(it.CSize()) + " bytes of data at byte " + std::to_string(from) +
                  ", past the end of the file";
            break;
        }
        const int64_t to = from + head + it.CSize();
        layout.sum = std::min(layout.sum + it.CSize(), fileSize + 1);
        if (n > 0 && from < layout.lastFrom) layout.sorted = false;
        if (n > 0 && from < layout.lastTo) layout.nearOverlap = true;
        layout.minFrom = n > 0 ? std::min(layout.minFrom, from) : from;
        layout.maxTo = std::max(layout.maxTo, to);
        layout.lastFrom = from;
        layout.lastTo = to;
        if (lazy) source->at.push_back(static_cast<uint32_t>(at));
        else whole.Append(std::move(it));
        at += used;
    }
    // The headers read so far, also when one failed: a rebuild names those
    // it cannot find again.
    if (lazy) Items.ReadFrom(std::move(source));
    else Items = std::move(whole);
    return why;
}

int64_t TAvDirManager::FindSignature(int64_t pos, uint32_t signature, int64_t window) {
    const int64_t size = stream_->Size();
    // Windows grow from small: headers close together cost little to find.
    int64_t span = std::min<int64_t>(window, 4096);
    while (pos >= 0 && pos + 4 <= size) {
        stream_->SetPosition(pos);
        const std::string chunk = stream_->ReadString(std::min<int64_t>(span, size - pos));
        for (size_t i = 0; i + 4 <= chunk.size(); ++i)
            if (Get32(chunk, i) == signature) return pos + static_cast<int64_t>(i);
        if (pos + static_cast<int64_t>(chunk.size()) >= size) break;
        pos += static_cast<int64_t>(chunk.size()) - 3;
        span = std::min(window, span * 2);
    }
    return -1;
}

std::vector<std::string> TAvDirManager::CentralNamesFrom(int64_t pos) {
    std::vector<std::string> names;
    const int64_t size = stream_->Size();
    const uint32_t signature = Indexed ? kIndexCentralSig : kCentralSig;
    for (pos = FindSignature(pos, signature); pos >= 0; pos = FindSignature(pos + 4, signature)) {
        if (size - pos < kCentralHeaderSize) break;
        stream_->SetPosition(pos);
        const std::string h = stream_->ReadString(kCentralHeaderSize);
        const int64_t n = Get16(h, 28);
        if (size - pos - kCentralHeaderSize < n) break;
        names.push_back(DecodeEntryName(stream_->ReadString(n)));
    }
    return names;
}

void TAvDirManager::RebuildFromLocalHeaders(const std::string& why) {
    // What the directory named before it failed: names of it that do not
    // come back are lost.
    std::vector<std::string> listed;
    TDirItem read;
    for (int32_t i = 0; i < Items.Count(); ++i) {
        Items.Read(i, read);
        listed.push_back(read.Name);
    }
    Items.Clear();
    ArchiveComment.clear();  // it came with an end record found unusable
    IsZip64 = false;
    multiVolume_ = false;
    StubSize = 0;
    headerShift_ = 0;
    Damage = {why, {}};
    const int64_t size = stream_->Size();
    // Headers of entries without data where this archiver writes them and
    // they come first; else the zip ones.
    int64_t pos = FindSignature(0, kLocalSig);
    const int64_t indexed = AcceptIndexed ? FindSignature(0, kIndexLocalSig) : -1;
    Indexed = indexed >= 0 && (pos < 0 || indexed < pos);
    const uint32_t localSig = Indexed ? kIndexLocalSig : kLocalSig;
    if (Indexed) pos = indexed;
    if (pos < 0) throw EAvException(35);
    int64_t dataEnd = 0;
    while (pos >= 0) {
        if (size - pos < kLocalHeaderSize) break;
        stream_->SetPosition(pos);
        const std::string h = stream_->ReadString(kLocalHeaderSize);
        TDirItem it;
        it.Signature = Indexed ? kIndexCentralSig : kCentralSig;
        it.VersionNeeded = it.VersionMadeBy = Get16(h, 4);
        it.Flags = Get16(h, 6);
        it.CompressionMethod = it.ActualCompressionMethod = Get16(h, 8);
        it.LastModTime = Get16(h, 10);
        it.LastModDate = Get16(h, 12);
        it.Crc32 = Get32(h, 14);
        it.CompressedSize = Get32(h, 18);
        it.UncompressedSize = Get32(h, 22);
        it.FileNameLength = Get16(h, 26);
        it.ExtraFieldLength = Get16(h, 28);
        it.UncompressedSize64 = it.UncompressedSize;
        it.CompressedSize64 = it.CompressedSize;
        it.ExternalAttributes = it.UncompressedSize != 0 || (it.Flags & kFlagDescriptor) ? faArchive : faDirectory;
        it.SetOffset(pos);
        const int64_t dataStart = pos + kLocalHeaderSize + it.FileNameLength + it.ExtraFieldLength;
        if (dataStart > size) {
            // The header is cut: what it names is lost.
            if (size - pos - kLocalHeaderSize >= it.FileNameLength) {
                stream_->SetPosition(pos + kLocalHeaderSize);
                Damage.Lost.push_back(DecodeEntryName(stream_->ReadString(it.FileNameLength)));
            }
            break;
        }
        const std::string raw = stream_->ReadString(it.FileNameLength);
        it.Name = DecodeEntryName(raw);
        if (it.ExtraFieldLength > 260) {
            // Not a header this engine writes or reads: bytes that only look like one.
            pos = FindSignature(pos + 4, localSig);
            continue;
        }
        // A damaged extra area leaves the entry out: its sizes cannot be trusted.
        if (!ParseExtraField(it, stream_->ReadString(it.ExtraFieldLength), raw).empty()) {
            Damage.Lost.push_back(it.Name);
            pos = FindSignature(pos + 4, localSig);
            continue;
        }
        // Sizes near 2^63 are no entry of this file: checked before they are added.
        int64_t next = AddSizes(dataStart, it.CSize());
        bool whole = it.CSize() >= 0 && it.USize() >= 0 && next <= size;
        if (it.Flags & kFlagDescriptor) {
            const int64_t d = FindSignature(dataStart, kDescriptorSig);
            // With a zip64 block in the local header the sizes take 8 bytes each.
            const int64_t need = it.IsZip64 ? 24 : 16;
            whole = d >= 0 && size - d >= need;
            if (whole) {
                stream_->SetPosition(d);
                const std::string dd = stream_->ReadString(need);
                it.Crc32 = Get32(dd, 4);
                if (it.IsZip64) it.SetSizes(static_cast<int64_t>(Get64(dd, 8)), static_cast<int64_t>(Get64(dd, 16)));
                else it.SetSizes(Get32(dd, 8), Get32(dd, 12));
                next = d + need;
                whole = d - dataStart == it.CSize() && it.USize() >= 0;
            }
        }
        if (!whole) {
            // Its data are cut or do not end where they should: the entry is
            // lost, and headers inside what it claimed may still be whole.
            Damage.Lost.push_back(it.Name);
            pos = FindSignature(dataStart, localSig);
            continue;
        }
        Items.Append(it);
        dataEnd = next;
        // Headers inside an entry's data (a stored archive) are its data.
        pos = FindSignature(next, localSig);
    }
    for (const auto& name : CentralNamesFrom(dataEnd)) listed.push_back(name);
    for (const auto& name : listed) {
        int32_t index = -1;
        if (!Items.FileExists(name, index) &&
            std::find(Damage.Lost.begin(), Damage.Lost.end(), name) == Damage.Lost.end())
            Damage.Lost.push_back(name);
    }
    CentralDirOffset = size;
    EndOfArchive = size;
}

void TAvDirManager::CalculateStubSize(int64_t endPos) {
    headerShift_ = 0;
    if (Items.Count() == 0) {
        StubSize = endPos;
        return;
    }
    TDirItem first;
    Items.Read(0, first);
    int64_t pos = first.Offset();
    const int64_t size = stream_->Size();
    if (pos < 0 || pos >= size) pos = 0;
    // The first entry's local header may sit later than its offset says
    // when a stub was put in front without adjusting the offsets.
    const uint32_t localSig = first.LocalSignature();
    for (int64_t hit = FindSignature(pos, localSig); hit >= 0; hit = FindSignature(hit + 1, localSig)) {
        if (hit == 0) {
            StubSize = 0;
            return;
        }
        if (size - hit < kLocalHeaderSize) break;
        stream_->SetPosition(hit);
        const std::string h = stream_->ReadString(kLocalHeaderSize);
        // A zip64 local header holds 0xFFFFFFFF for its sizes; one with a
        // data descriptor may hold zeros for sizes and CRC.
        const bool descriptor = Get16(h, 6) & kFlagDescriptor;
        auto same = [&](uint32_t local, uint32_t central) {
            return local == central || local == 0xFFFFFFFFu || (descriptor && local == 0);
        };
        if (Get16(h, 8) == first.CompressionMethod && Get16(h, 10) == first.LastModTime &&
            Get16(h, 12) == first.LastModDate && same(Get32(h, 14), first.Crc32) &&
            same(Get32(h, 18), first.CompressedSize) && same(Get32(h, 22), first.UncompressedSize)) {
            StubSize = hit;
            headerShift_ = hit - first.Offset();
            return;
        }
    }
}

void TAvDirManager::ApplyStubOffset() {
    // Every entry moves, folders and 64-bit offsets included.
    Items.ShiftOffsets(headerShift_);
}

std::string TAvDirManager::DirectoryBytes(TAvDirArray& items, int64_t offset, const std::string& comment,
                                          bool indexed) {
    std::string cd;
    for (int32_t i = 0; i < items.Count(); ++i) cd += CentralHeaderBytes(items.GetItemPtr(i));
    return cd + EndRecordsBytes(items.Count(), static_cast<int64_t>(cd.size()), offset, comment, indexed);
}

}  // namespace zip
