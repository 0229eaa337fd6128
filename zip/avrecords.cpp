/*
 * Builds and reads the byte images of zip records: central and local headers, the end record with
 * its zip64 pair, and an entry's extra area. TDirItem keeps each size and the offset twice, as a
 * 32-bit field that saturates at 0xFFFFFFFF and a 64-bit value behind it. SetOffset and SetSizes
 * keep each pair in step and set IsZip64, and Zip64Block then writes the 64-bit values of just the
 * saturated fields. ParseExtraField goes the other way, filling the item from a header's extra
 * area. FindEndRecord scans the stream's last bytes backwards for an end record that passes its
 * own consistency checks.
 */
#include "zip/avrecords.h"

#include <algorithm>
#include <cstdio>

#include "zip/avaes.h"
#include "zip/avcrypt.h"
#include "zip/avexcept.h"
#include "zip/avstream.h"
#include "zip/avutils.h"

namespace zip {


void TDirItem::SetOffset(int64_t v) {
    LocalHeaderOffset64 = static_cast<uint64_t>(v);
    // Offsets from 0xFFFFFFFF up saturate the 32-bit field. For example, 5,000,000,000 stores
    // 0xFFFFFFFF here and the real value in LocalHeaderOffset64, which Offset() reads back because
    // the field equals that marker. An offset of exactly 0xFFFFFFFF saturates too, since readers
    // would otherwise take it for the marker.
    RelativeOffsetOfLocalHeader = v >= 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    if (v >= 0xFFFFFFFFLL) IsZip64 = true;
}

void TDirItem::SetSizes(int64_t c, int64_t u) {
    CompressedSize64 = static_cast<uint64_t>(c);
    UncompressedSize64 = static_cast<uint64_t>(u);
    // A negative size (a 64-bit field of 2^63 or more) stays negative for
    // the checks that read it back, not cut to its low 32 bits.
    const bool wideC = c < 0 || c >= 0xFFFFFFFFLL, wideU = u < 0 || u >= 0xFFFFFFFFLL;
    CompressedSize = wideC ? 0xFFFFFFFFu : static_cast<uint32_t>(c);
    UncompressedSize = wideU ? 0xFFFFFFFFu : static_cast<uint32_t>(u);
    if (wideC || wideU) IsZip64 = true;
}

// Little-endian: Put16(b, 0x1234) appends 0x34 then 0x12, and Put32 and Put64 likewise append
// their low half first.
void Put16(std::string& b, uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}
void Put32(std::string& b, uint32_t v) {
    Put16(b, static_cast<uint16_t>(v));
    Put16(b, static_cast<uint16_t>(v >> 16));
}
void Put64(std::string& b, uint64_t v) {
    Put32(b, static_cast<uint32_t>(v));
    Put32(b, static_cast<uint32_t>(v >> 32));
}

namespace {

// The zip64 block (ID 1) holds only the 64-bit values whose 32-bit field saturated, in the order
// uncompressed, compressed, offset, disk. An entry with none gives an empty string, so no block is
// written. If only the offset saturated, the result is ID 1, size 8, then the 8-byte offset.
std::string Zip64Block(const TDirItem& it) {
    std::string d;
    if (it.UncompressedSize == 0xFFFFFFFFu) Put64(d, it.UncompressedSize64);
    if (it.CompressedSize == 0xFFFFFFFFu) Put64(d, it.CompressedSize64);
    if (it.RelativeOffsetOfLocalHeader == 0xFFFFFFFFu) Put64(d, it.LocalHeaderOffset64);
    if (it.DiskNumberStart == 0xFFFF) Put32(d, it.DiskNumberStart32);
    if (d.empty()) return d;
    std::string b;
    Put16(b, 1);
    Put16(b, static_cast<uint16_t>(d.size()));
    return b + d;
}

}  // namespace

std::string CentralHeaderBytes(TDirItem& it) {
    // The zip64 block is rebuilt from the current values, so a stored ID 1 field is skipped below
    // rather than written twice.
    std::string extra = Zip64Block(it);
    for (const auto& f : it.ExtraFields) {
        if (f.HeaderID == 1) continue;
        Put16(extra, f.HeaderID);
        Put16(extra, static_cast<uint16_t>(f.Data.size()));
        extra += f.Data;
    }
    // The three lengths are 16-bit header fields; anything longer raises code 61 with the entry's
    // name before the item is changed.
    if (it.Name.size() > 0xFFFF || extra.size() > 0xFFFF || it.Comment.size() > 0xFFFF)
        throw EAvException(61, it.Name);
    // When RawName is set, the header's original bytes are written, so the Unicode Path field kept
    // in ExtraFields still matches them by CRC. Only a name written from Name itself can get the
    // UTF-8 flag.
    const std::string& name = it.RawName.empty() ? it.Name : it.RawName;
    if (it.RawName.empty() && NameNeedsUtf8(it.Name)) it.Flags |= kFlagUtf8;
    // The lengths are stored back into the item, so it mirrors the header just built.
    it.FileNameLength = static_cast<uint16_t>(name.size());
    it.ExtraFieldLength = static_cast<uint16_t>(extra.size());
    it.FileCommentLength = static_cast<uint16_t>(it.Comment.size());
    std::string b;
    b.reserve(46 + name.size() + extra.size() + it.Comment.size());
    Put32(b, it.Signature);
    Put16(b, it.VersionMadeBy);
    Put16(b, it.VersionNeeded);
    Put16(b, it.Flags);
    Put16(b, it.CompressionMethod);
    Put16(b, it.LastModTime);
    Put16(b, it.LastModDate);
    Put32(b, it.Crc32);
    Put32(b, it.CompressedSize);
    Put32(b, it.UncompressedSize);
    Put16(b, it.FileNameLength);
    Put16(b, it.ExtraFieldLength);
    Put16(b, it.FileCommentLength);
    Put16(b, it.DiskNumberStart);
    Put16(b, it.InternalAttributes);
    Put32(b, it.ExternalAttributes);
    Put32(b, it.RelativeOffsetOfLocalHeader);
    // The 46-byte fixed part is followed by the name, the extra area and the comment, in that
    // order.
    return b + name + extra + it.Comment;
}

// Each field is a 2-byte ID, a 2-byte size and its data. Every field, known or not, is kept in
// ExtraFields with its bytes, so it can be written back.
std::string ParseExtraField(TDirItem& it, std::string_view extra, std::string_view rawName) {
    size_t at = 0;
    std::string damage;
    bool extendedTime = false;
    // Fewer than four bytes left are padding, as other readers take them.
    while (extra.size() - at >= 4) {
        const uint16_t id = Get16(extra, at);
        // Only the first overrunning field is reported. Its data is still taken, cut to the bytes
        // left.
        if (Get16(extra, at + 2) > extra.size() - at - 4 && damage.empty())
            damage = "extra field 0x" + [&] {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%04x", id);
                return std::string(hex);
            }() + " runs past the end of the extra area";
        // Take a 14-byte area whose first field claims 12 bytes of data when only 10 follow its
        // header. Size becomes 10, at becomes 14, and the loop ends.
        const size_t size = std::min<size_t>(Get16(extra, at + 2), extra.size() - at - 4);
        const std::string_view data = extra.substr(at + 4, size);
        if (id == kTimestampExtraId) {
            // Flag bit 0 says the modification time is present; it is the first 4-byte value after
            // the flags byte.
            if (data.size() >= 5 && (static_cast<uint8_t>(data[0]) & 1)) {
                it.UnixModTime = Get32(data, 1);
                extendedTime = true;
            }
        } else if (id == kOldUnixExtraId) {
            // The older Unix field (access time, then modification time)
            // that some makers still write; the extended timestamp wins.
            if (data.size() >= 8 && !extendedTime) it.UnixModTime = Get32(data, 4);
        } else if (id == kUnicodePathExtraId) {
            // Taken only when it was made for this very header name.
            if (data.size() > 5 && data[0] == 1 && !rawName.empty() && Get32(data, 1) == ZipCrc32(rawName)) {
                const std::string_view name = data.substr(5);
                // A name holding a NUL, or one IsUtf8Name classes as nkOther, is ignored, and Name
                // stays as the header gave it.
                if (name.find('\0') == std::string_view::npos && IsUtf8Name(name) != nkOther) {
                    // The header bytes are kept so that writing the entry back repeats them
                    // alongside the field whose CRC covers them.
                    it.RawName = std::string(rawName);
                    it.Name = std::string(name);
                }
            }
        } else if (id == 1) {
            // A zip64 value is present only for a field whose 32-bit value saturated, in a fixed
            // order, so p moves past each value taken. If too few bytes remain, that value is left
            // unchanged.
            size_t p = 0;
            auto take = [&](bool saturated, uint64_t& v) {
                if (saturated && data.size() - p >= 8) {
                    v = Get64(data, p);
                    p += 8;
                }
            };
            take(it.UncompressedSize == 0xFFFFFFFFu, it.UncompressedSize64);
            take(it.CompressedSize == 0xFFFFFFFFu, it.CompressedSize64);
            take(it.RelativeOffsetOfLocalHeader == 0xFFFFFFFFu, it.LocalHeaderOffset64);
            if (it.DiskNumberStart == 0xFFFF && data.size() - p >= 2) it.DiskNumberStart32 = Get16(data, p);
            // The entry counts as zip64 whenever this block is present, even if it is empty.
            it.IsZip64 = true;
        } else if (TAesField aes; id == kAesExtraId && it.VersionNeeded < 0x4114 && ParseAesExtraField(data, aes)) {
            it.EncryptionAlgorithm = aes.Strength;
            it.ActualCompressionMethod = aes.ActualMethod;
        }
        it.ExtraFields.push_back({id, std::string(data)});
        at += 4 + size;
    }
    return damage;
}

std::string LocalHeaderBytes(const TDirItem& it) {
    std::string b;
    Put32(b, it.LocalSignature());
    // Zip64 entries claim version 45, or kIndexZip64Version for an index entry; others keep their
    // own VersionNeeded.
    Put16(b, !it.IsZip64 ? it.VersionNeeded : it.Indexed() ? kIndexZip64Version : kZip64Version);
    Put16(b, it.Flags);
    Put16(b, it.CompressionMethod);
    Put16(b, it.LastModTime);
    Put16(b, it.LastModDate);
    Put32(b, it.Crc32);
    // A zip64 local header saturates both sizes and always carries both 64-bit values in a 16-byte
    // block, uncompressed first.
    Put32(b, it.IsZip64 ? 0xFFFFFFFFu : it.CompressedSize);
    Put32(b, it.IsZip64 ? 0xFFFFFFFFu : it.UncompressedSize);
    // An AES entry's field goes into the local header too: readers need it
    // before the data.
    std::string extra;
    if (it.IsZip64) {
        Put16(extra, 1);
        Put16(extra, 16);
        Put64(extra, static_cast<uint64_t>(it.USize()));
        Put64(extra, static_cast<uint64_t>(it.CSize()));
    }
    // The modification time alone, whatever the central field's flags said.
    if (it.UnixModTime) {
        // A flags byte of 1 marks only the modification time, hence the size of 5.
        Put16(extra, kTimestampExtraId);
        Put16(extra, 5);
        extra += '\1';
        Put32(extra, static_cast<uint32_t>(*it.UnixModTime));
    }
    // Of the kept fields, only the AES one is copied into the local header.
    for (const auto& f : it.ExtraFields) {
        if (f.HeaderID != kAesExtraId) continue;
        Put16(extra, f.HeaderID);
        Put16(extra, static_cast<uint16_t>(f.Data.size()));
        extra += f.Data;
    }
    const std::string& name = it.RawName.empty() ? it.Name : it.RawName;
    Put16(b, static_cast<uint16_t>(name.size()));
    Put16(b, static_cast<uint16_t>(extra.size()));
    return b + name + extra;
}

// Zip64 records are due when the count reaches 0xFFFF, or when the size or end position reaches
// 0xFFFFFFFF. The 56-byte zip64 end record comes first; its size field of 44 counts the bytes
// after its first 12. The 20-byte locator follows, pointing at endPos, where the zip64 end record
// starts since it directly follows the directory, with a disk total of 1.
std::string EndRecordsBytes(int64_t count, int64_t size, int64_t offset, const std::string& comment, bool indexed) {
    std::string b;
    const int64_t endPos = offset + size;
    const bool zip64 = count >= 0xFFFF || endPos >= 0xFFFFFFFFLL || size >= 0xFFFFFFFFLL;
    if (zip64) {
        Put32(b, kZip64EndSig);
        Put64(b, 44);
        Put16(b, kZip64Version);
        Put16(b, kZip64Version);
        Put32(b, 0);
        Put32(b, 0);
        Put64(b, static_cast<uint64_t>(count));
        Put64(b, static_cast<uint64_t>(count));
        Put64(b, static_cast<uint64_t>(size));
        Put64(b, static_cast<uint64_t>(offset));
        Put32(b, kZip64LocatorSig);
        Put32(b, 0);
        Put64(b, static_cast<uint64_t>(endPos));
        Put32(b, 1);
    }
    // For example, 70,000 entries write 0xFFFF into both counts, and sizes from 0xFFFFFFFF up
    // write 0xFFFFFFFF, which sends readers to the zip64 values.
    const auto sat16 = [](int64_t v) { return static_cast<uint16_t>(v > 0xFFFE ? 0xFFFF : v); };
    const auto sat32 = [](int64_t v) { return static_cast<uint32_t>(v >= 0xFFFFFFFFLL ? 0xFFFFFFFFLL : v); };
    Put32(b, indexed ? kIndexEndSig : kEndSig);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, sat16(count));
    Put16(b, sat16(count));
    Put32(b, sat32(size));
    Put32(b, sat32(offset));
    // The comment is cut to 65535 bytes, so its length field matches the bytes appended.
    Put16(b, static_cast<uint16_t>(std::min<size_t>(comment.size(), 0xFFFF)));
    return b + comment.substr(0, 0xFFFF);
}

int64_t FindEndRecord(TAvStream& s, TAvEndRecord& rec, std::string& comment, std::string* distrusted,
                      uint32_t signature) {
    const int64_t size = s.Size();
    // The span covers the 22-byte record plus the largest comment a 16-bit length allows, or the
    // whole stream if it is shorter.
    const int64_t span = std::min<int64_t>(65600, size);
    const int64_t start = size - span;
    s.SetPosition(start);
    const std::string tail = s.ReadString(span);
    // Why the candidate nearest the end was passed over.
    const auto distrust = [&](int64_t p, const std::string& why) {
        if (distrusted && distrusted->empty())
            *distrusted = "the end record found at byte " + std::to_string(p) + " is not trusted: " + why;
    };
    // Candidates are tried from the last position where a signature fits down to the start. The
    // first one to pass every check is returned, with its position in the stream.
    for (int64_t i = span - 4; i >= 0; --i) {
        if (Get32(tail, static_cast<size_t>(i)) != signature) continue;
        // A signature in the last 21 bytes cannot hold a whole record.
        if (span - i < kEndSize) continue;
        const size_t at = static_cast<size_t>(i);
        TAvEndRecord r;
        r.NumberOfThisDisk = Get16(tail, at + 4);
        r.DiskWithCentralDir = Get16(tail, at + 6);
        r.EntriesOnThisDisk = Get16(tail, at + 8);
        r.TotalEntries = Get16(tail, at + 10);
        r.CentralDirSize = Get32(tail, at + 12);
        r.CentralDirOffset = Get32(tail, at + 16);
        r.CommentLength = Get16(tail, at + 20);
        const int64_t p = start + i;
        const std::string found = "it counts " + std::to_string(r.TotalEntries) + " entries in a directory of " +
                                  std::to_string(r.CentralDirSize) + " bytes at byte " +
                                  std::to_string(r.CentralDirOffset);
        // A directory cannot lie on a later disk than the record's own.
        if (r.NumberOfThisDisk < r.DiskWithCentralDir) {
            distrust(p, "it puts the directory on disk " + std::to_string(r.DiskWithCentralDir) + ", after its own disk " +
                            std::to_string(r.NumberOfThisDisk));
            continue;
        }
        if (r.TotalEntries < r.EntriesOnThisDisk) {
            distrust(p, "it counts " + std::to_string(r.EntriesOnThisDisk) + " entries on this disk, more than its " +
                            std::to_string(r.TotalEntries) + " in all");
            continue;
        }
        // A record at byte 100 rejects directory sizes of 122 or more, unless the size is
        // saturated.
        if (r.CentralDirSize != 0xFFFFFFFFu && r.CentralDirSize >= p + kEndSize) {
            distrust(p, found + ", more bytes than stand before the record");
            continue;
        }
        // The offset is not checked when the directory lies on an earlier disk or the offset is
        // saturated. Otherwise, with p 1000 and a size of 300, the offset must be below 722.
        const bool offsetOk = r.DiskWithCentralDir < r.NumberOfThisDisk || r.CentralDirOffset == 0xFFFFFFFFu ||
                              (p + kEndSize >= static_cast<int64_t>(r.CentralDirSize) &&
                               r.CentralDirOffset < p + kEndSize - static_cast<int64_t>(r.CentralDirSize));
        if (!offsetOk) {
            distrust(p, found + ", which would run past the record");
            continue;
        }
        // The comment must fit between the record's end and the stream's end.
        if (span - i - kEndSize < r.CommentLength) {
            distrust(p, "its comment of " + std::to_string(r.CommentLength) + " bytes runs past the end of the file");
            continue;
        }
        rec = r;
        comment = tail.substr(at + kEndSize, r.CommentLength);
        return p;
    }
    return -1;
}

}  // namespace zip
