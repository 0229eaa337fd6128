// The layers under the archiver: messages, the matcher, zlib wrappers, CRC
// and the classic cipher, options, names, the name index and records.
#include <gtest/gtest.h>
#include <zlib.h>

#include <clocale>
#include <functional>
#include <random>

#include "tests/zip/zip_support.h"
#include "zip/avcrypt.h"
#include "zip/avdirmgr.h"
#include "zip/avexcept.h"
#include "zip/avoptions.h"
#include "zip/avrecords.h"
#include "zip/avstream.h"
#include "zip/avstrfunc.h"
#include "zip/avutils.h"
#include "zip/avzlib.h"

using namespace zip;
using namespace ziptest;

// Messages take the form "name: text - Native error: NNNNN", with the component's name as a prefix
// only when it has one and the code padded to five digits. Codes 0 and 100 fall back to "Unknown
// error", and an argument is inserted into the text, quoted for code 12.
TEST(ZipErrors, MessagesCarryNameTextAndFiveDigitCode) {
    TAvNamed named{"Arkivolt1"}, unnamed{""};
    struct Case {
        int code;
        const TAvNamed* comp;
        std::string arg;
        std::string expected;
    } cases[] = {
        {0, nullptr, "", "Unknown error - Native error: 00000"},
        {13, &unnamed, "", "Archive is not open - Native error: 00013"},
        {100, nullptr, "", "Unknown error - Native error: 00100"},
        {12, &named, "/tmp/x.zip", "Arkivolt1: File \"/tmp/x.zip\" not found - Native error: 00012"},
        {61, nullptr, "n", "File name is too long: \r\n\"n\" - Native error: 00061"},
        {67, nullptr, "", "Invalid password. Cannot decompress encrypted file. - Native error: 00067"},
    };
    for (const auto& c : cases) {
        // An empty argument picks the constructor that takes none, so messages without an argument
        // are built as they would be in use.
        const EAvException e = c.arg.empty() ? EAvException(c.code, c.comp) : EAvException(c.code, c.arg, c.comp);
        EXPECT_EQ(e.Message, c.expected);
        EXPECT_EQ(e.NativeError, c.code);
    }
    // The three-number form puts both numbers into the text.
    EXPECT_EQ(EAvException(34, 10, 7).Message,
              "Invalid compressed size, rfs.size = 10, count = 7 - Native error: 00034");
    // ErrorCode is a value separate from NativeError: 40 gives 22 and 7 gives 1.
    EXPECT_EQ(EAvException(40).ErrorCode, 22);
    EXPECT_EQ(EAvException(7).ErrorCode, 1);
}

// "*" matches any run of characters, including an empty one, and "?" matches exactly one. The
// pattern must reach the end of the string, so "*.htm" rejects "a.html". For "*abd" to match, it
// has to get past the first "ab" of "abcabd". "*.*" also matches a name without a dot.
TEST(ZipStrings, WildcardMatcher) {
    struct Case {
        const char* s;
        const char* p;
        bool ignoreCase, match;
    } cases[] = {
        {"abc", "a*", false, true},    {"abc", "*c", false, true},     {"", "*", false, true},
        {"", "**", false, false},      {"abc", "ab", false, false},    {"ABC", "a?c", true, true},
        {"ABC", "a?c", false, false},  {"anything", "*.*", false, true}, {"a.htm", "*.htm", true, true},
        {"a.html", "*.htm", true, false}, {"aXbXc", "a*b*c", false, true}, {"ab", "a*b*c", false, false},
        {"abcabd", "*abd", false, true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsStrMatchPattern(c.s, c.p, c.ignoreCase), c.match) << c.s << " ~ " << c.p;
    // Many stars must not take exponential time.
    EXPECT_FALSE(IsStrMatchPattern(std::string(200, 'a'), std::string(40, '*') + "b", false));
}

// A negative zlib code becomes an exception: ECompressionError with the text "error -3" from
// CCheck, and EDecompressionError from DCheck.
TEST(ZipZlib, ChecksAndWholeBuffers) {
    try {
        CCheck(-3);
        FAIL();
    } catch (const ECompressionError& e) {
        EXPECT_STREQ(e.what(), "error -3");
    }
    EXPECT_THROW(DCheck(-2), EDecompressionError);
    const std::string text = std::string(5000, 'x') + "tail";
    // 5004 bytes, mostly one letter, are packed at level 6 and must come back unchanged.
    const std::string packed = ZLIBCompressBuf(text, 6);
    EXPECT_EQ(ZLIBDecompressBuf(packed, 0), text);
    std::string damaged = packed;
    // Flipping one byte in the middle, or dropping the second half, makes ZLIBDecompressBuf return
    // an empty string instead of throwing.
    damaged[damaged.size() / 2] ^= 0x55;
    EXPECT_EQ(ZLIBDecompressBuf(damaged, 0), "");
    EXPECT_EQ(ZLIBDecompressBuf(packed.substr(0, packed.size() / 2), 0), "");
    // The engine's trace stays silent.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both standard streams are captured around the call, and together they must stay empty.
    debugStr("a trace");
    EXPECT_EQ(::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout(), "");
}

// Two known values, for "123456789" and "abc", plus 0 for no data.
TEST(ZipCrc, VectorsAndTheByteStepAgree) {
    EXPECT_EQ(ZipCrc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(ZipCrc32("abc"), 0x352441C2u);
    EXPECT_EQ(ZipCrc32(""), 0u);
    // A fixed seed makes the random data the same on every run; the lengths range from one byte to
    // over 100000.
    std::mt19937 rng(7);
    for (size_t len : {1u, 255u, 4096u, 100001u}) {
        std::string data(len, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        // The cipher's key update steps byte by byte through the table.
        uint32_t stepped = 0xFFFFFFFFu;
        // The byte step works on a register started at 0xFFFFFFFF and never inverted, so ZipCrc32
        // equals the complement of the final register.
        for (char c : data) stepped = ZipCrcByte(static_cast<uint8_t>(c), stepped);
        EXPECT_EQ(ZipCrc32(data), ~stepped);
        // ZipCrcUpdate takes and returns that same uninverted register, so a run can be split
        // anywhere: for 100001 bytes the two parts are 33333 and 66668 bytes.
        EXPECT_EQ(ZipCrcUpdate(ZipCrcUpdate(0xFFFFFFFFu, data.data(), len / 3), data.data() + len / 3, len - len / 3),
                  stepped);
    }
}

TEST(ZipClassic, HeaderRoundTripAndCheckByte) {
    TZipKey keys;
    // An empty password leaves the three keys at their start values.
    ZipEncryptKeyInit("", keys);
    EXPECT_EQ(keys.k0, 0x12345678u);
    EXPECT_EQ(keys.k1, 0x23456789u);
    EXPECT_EQ(keys.k2, 0x34567890u);
    const uint32_t crc = 0xA1B2C3D4u;
    ZipEncryptKeyInit("secret", keys);
    uint8_t header[12];
    // The 12-byte header is made with the keys of "secret" and advances them, so the data
    // encrypted next uses the keys as they stand after the header.
    ZipMakeHeader(crc, keys, header);
    uint8_t data[] = {'h', 'e', 'l', 'l', 'o'};
    ZipEncryptBuffer(data, sizeof data, keys);
    TZipKey dec;
    // ZipKeyInit decrypts the 12 header bytes in place while running the password keys over them.
    // This brings dec to the state the encrypting keys had after the header.
    ZipKeyInit("secret", dec, header);
    // The last two header bytes are the top two bytes of the CRC: 0xA1B2C3D4 gives 0xB2, then
    // 0xA1.
    EXPECT_EQ(header[10], 0xB2);
    EXPECT_EQ(header[11], 0xA1);
    EXPECT_TRUE(ZipHeaderMatches(header, crc, 0, 0));
    // With kFlagDescriptor set, the check byte is compared with the high byte of the time instead:
    // 0x1200 gives 0x12, which is not 0xA1, while 0xA100 gives 0xA1.
    EXPECT_FALSE(ZipHeaderMatches(header, crc, 0x1200, kFlagDescriptor));
    EXPECT_TRUE(ZipHeaderMatches(header, crc, 0xA100, kFlagDescriptor));
    ZipDecryptBuffer(data, sizeof data, dec);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), "hello");
}

TEST(ZipClassic, RandomHeaderBytesCoverEveryValue) {
    // 0-255, not 0-254: a byte that never occurs would be a biased source.
    bool seen[256] = {};
    uint8_t buf[4096];
    for (int round = 0; round < 8; ++round) {
        // Eight rounds of 4096 bytes give 32768 samples, about 128 per value, so a value missing
        // by chance alone is vanishingly unlikely.
        AvRandomBytes(buf, sizeof buf);
        for (uint8_t b : buf) seen[b] = true;
    }
    for (int v = 0; v < 256; ++v) EXPECT_TRUE(seen[v]) << v;
}

TEST(ZipOptions, VolumesModesAndLevels) {
    TAvSpanningOptions span;
    // A custom size of 1000 reads back as 65536.
    span.SetCustomVolumeSize(1000);
    EXPECT_EQ(span.CustomVolumeSize(), 65536);
    span.VolumeSize = vs1_44MB;
    TAvVolumeNumberInfo first;
    first.SetFirstVolume(true);
    // For the first volume, vs1_44MB gives 1457664 bytes until FirstVolumeSize is set; that value
    // then takes its place.
    EXPECT_EQ(span.GetVolumeSize(first), 1457664);
    span.FirstVolumeSize = 100000;
    EXPECT_EQ(span.GetVolumeSize(first), 100000);
    TAvVolumeNumberInfo fresh, other;
    // Default volume infos are neither first nor last, and they compare equal to each other but
    // not to one marked first.
    EXPECT_FALSE(fresh.GetFirstVolume());
    EXPECT_FALSE(fresh.GetLastVolume());
    EXPECT_TRUE(fresh.IsEqualTo(other));
    EXPECT_FALSE(fresh.IsEqualTo(first));
    // Mode and level do not map back to themselves: mode 5 gives clNormal, and clNormal gives mode
    // 6.
    EXPECT_EQ(LevelFromMode(5), clNormal);
    EXPECT_EQ(ModeFromLevel(clNormal), 6);
    // Mode 9 uses 0x180000-byte chunks and mode 2 uses 0x80000-byte chunks.
    EXPECT_EQ(ChunkSizeForMode(9), 0x180000);
    EXPECT_EQ(ChunkSizeForMode(2), 0x80000);
}

// Pure ASCII is nkAscii, and well-formed multi-byte text is nkUtf8. The following are all nkOther:
// a cut-off sequence, a lone continuation byte, the overlong forms, a lead byte above 0xF4, and a
// 0xF4 sequence past U+10FFFF.
TEST(ZipNames, Utf8ClassesAndOemReading) {
    struct Case {
        std::string s;
        TAvNameKind kind;
    } cases[] = {
        {"plain/name.txt", nkAscii}, {"caf\xC3\xA9", nkUtf8},      {"\xF0\x9F\x98\x80.htm", nkUtf8},
        {"\xC3", nkOther},           {"\x80", nkOther},            {"\xC0\xAF", nkOther},
        {"\xE0\x80\x80", nkOther},   {"\xF5\x80\x80\x80", nkOther}, {"\xF4\x90\x80\x80", nkOther},
    };
    for (const auto& c : cases) EXPECT_EQ(IsUtf8Name(c.s), c.kind) << c.s;
    // A name that is valid UTF-8 is returned unchanged.
    EXPECT_EQ(DecodeEntryName("caf\xC3\xA9"), "caf\xC3\xA9");
    // Bytes that are not UTF-8 are code page 437: 0x81 is u-umlaut, 0xE1 sharp s.
    EXPECT_EQ(DecodeEntryName("\x81\xE1"), "\xC3\xBC\xC3\x9F");
    // NameNeedsUtf8 is false for ASCII and true for a four-byte character.
    EXPECT_FALSE(NameNeedsUtf8("ascii.txt"));
    EXPECT_TRUE(NameNeedsUtf8("\xF0\x9F\x98\x80"));
}

// Names are compared exactly (on Linux, names that differ in case are
// different files); ignoring case is the caller's explicit choice.
// The list read as "name=value" lines: the newest line of a name, kept
// current through additions and rebuilt after other changes.
TEST(ZipNames, NamesBeforeTheEqualsSignAreLookedUp) {
    TAvHashedStringList list;
    // "plain" has no "=" and therefore no name, while "=empty name" has the empty name, found at
    // 5. "Mode" and "mode" are different names, and of "mode=1" and "mode=3" the later one, at 4,
    // wins.
    for (const char* s : {"mode=1", "path=/a", "plain", "Mode=2", "mode=3", "=empty name"}) list.Add(s);
    struct Case {
        const char* name;
        int32_t index;
    } cases[] = {{"mode", 4}, {"Mode", 3}, {"path", 1}, {"plain", -1}, {"", 5}, {"path=/a", -1}, {"none", -1}};
    // A whole line such as "path=/a" does not count as a name.
    for (const auto& c : cases) EXPECT_EQ(list.IndexOfName(c.name), c.index) << c.name;
    list.Add("path=/b");  // found at once
    EXPECT_EQ(list.IndexOfName("path"), 6);
    list.Delete(4);  // "mode=3" goes; the index shifts
    // After the delete, the older "mode=1" at 0 is found again, and "path=/b" moves from 6 to 5.
    EXPECT_EQ(list.IndexOfName("mode"), 0);
    EXPECT_EQ(list.IndexOfName("path"), 5);
    // Replacing "mode=1" with "plain=now" removes the name "mode" and gives "plain" the index 0.
    list.Update(0, "plain=now");
    EXPECT_EQ(list.IndexOfName("mode"), -1);
    EXPECT_EQ(list.IndexOfName("plain"), 0);
    EXPECT_EQ(list.IndexOf("plain"), 2);  // whole strings stay their own index
    // After Clear, no name is found.
    list.Clear();
    EXPECT_EQ(list.IndexOfName("plain"), -1);
}

TEST(ZipNames, IndexIsExactAndLaterDuplicateWins) {
    TAvDirArray dir;
    // "Docs/A.txt" is added twice, at 0 and at 3, and "docs/a.TXT" differs from it only in case.
    for (const char* n : {"Docs/A.txt", "b.txt", "docs/a.TXT", "Docs/A.txt"}) {
        TDirItem it;
        it.Name = n;
        dir.Append(it);
    }
    struct Case {
        std::string name;
        bool ignoreCase;
        int32_t index;
    } cases[] = {
        {"b.txt", false, 1},      {"B.TXT", false, -1},     {"B.TXT", true, 1},
        {"Docs/A.txt", false, 3}, {"docs/a.TXT", false, 2}, {"docs/a.txt", false, -1},
        {"DOCS/A.TXT", true, 3},
    };
    // An exact lookup of the duplicate returns the later one, 3, and "DOCS/A.TXT" with ignoreCase
    // also gets 3; the index is checked only when the name is found.
    for (const auto& c : cases) {
        int32_t at = -1;
        EXPECT_EQ(dir.FileExists(c.name, at, c.ignoreCase), c.index >= 0) << c.name;
        if (c.index >= 0) { EXPECT_EQ(at, c.index) << c.name; }
    }
    // Renaming item 0 to "c.txt" throws native error 59.
    try {
        dir.SetItemName(0, "c.txt");
        FAIL();
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 59);
    }
    // Deleting "b.txt" shifts "docs/a.TXT" from 2 to 1, and the lookup follows the shift.
    dir.DeleteItem(1);
    int32_t at = -1;
    EXPECT_FALSE(dir.FileExists("b.txt", at));
    EXPECT_TRUE(dir.FileExists("docs/a.TXT", at));
    EXPECT_EQ(at, 1);
}

// The leading "/" is dropped, "." parts vanish and ".." parts are resolved before the base is
// taken off. A result outside the base is stored as its full path without the slash, whether it
// got there through ".." ("../etc/passwd" from /home/u is /home/etc/passwd) or through a base that
// does not contain the file. So none of these stored names starts with "/" or holds "..". spNoPath
// keeps only the file name, and spFullPath keeps the whole path.
TEST(ZipPaths, StoredNamesNeverClimbAboveTheBase) {
    struct Case {
        std::string file, base;
        TAvStorePathMode mode;
        std::string stored;
    } cases[] = {
        {"/home/u/rcvd/box/a.htm", "/", spRelativePath, "home/u/rcvd/box/a.htm"},
        {"/home/u/rcvd/box/a.htm", "/home/u", spRelativePath, "rcvd/box/a.htm"},
        {"sub/./b.htm", "/home/u", spRelativePath, "sub/b.htm"},
        {"../etc/passwd", "/home/u", spRelativePath, "home/etc/passwd"},
        {"/home/u/x/../y.htm", "/home/u", spRelativePath, "y.htm"},
        {"/home/u/a.htm", "/home/u/rcvd", spRelativePath, "home/u/a.htm"},
        {"/home/u/a.htm", "/home/u", spNoPath, "a.htm"},
        {"/home/u/a.htm", "/home/u", spFullPath, "home/u/a.htm"},
    };
    for (const auto& c : cases) EXPECT_EQ(MakeStoredName(c.file, c.base, c.mode), c.stored) << c.file;
}

TEST(ZipDates, DosFormHasTwoSecondSteps) {
    const time_t t = 1700000001;  // an odd second
    // DOS time counts seconds in steps of two, so the odd second t and t-1 give the same value,
    // and converting back gives the even t-1.
    const uint32_t dos = UnixToDos(t);
    EXPECT_EQ(UnixToDos(t - 1), dos);
    EXPECT_EQ(DosToUnix(dos), t - 1);
    // The upper 16 bits are the date: year offset 0, month 1 and day 1, the earliest date the DOS
    // form can hold.
    EXPECT_EQ(UnixToDos(0) >> 16, (0u << 9 | 1u << 5 | 1u));  // clamped to 1980
}

TEST(ZipRecords, EndSignatureInsideTheCommentIsNotTaken) {
    TScratch dir;
    const std::string zip = dir / "c.zip";
    // A comment holding an end record whose comment would run past the file.
    const TRun r = Shell("/usr/bin/python3 -c " +
                       Quote("import zipfile,struct,sys\n"
                             "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                             "z.writestr('a.txt','hello')\n"
                             "z.comment=b'note '+struct.pack('<IHHHHIIH',0x06054b50,0,0,9,9,1,0,200)+b' end'\n"
                             "z.close()\n") +
                       " " + Quote(zip));
    ASSERT_EQ(r.status, 0) << r.output;
    TAvFileStream s(zip, TAvFileStream::ofRead);
    TAvEndRecord end;
    std::string comment;
    // The packed fake record claims 9 entries and a 200-byte comment, but only " end" follows it.
    // FindEndRecord must pass over it to the real record, which has one entry, and keep the real
    // comment, which begins with "note ".
    const int64_t at = FindEndRecord(s, end, comment);
    ASSERT_GE(at, 0);
    EXPECT_EQ(end.TotalEntries, 1);
    EXPECT_EQ(comment.substr(0, 5), "note ");
    // Loading the directory through the same stream then gives the single real entry.
    TAvDirManager m(&s);
    m.LoadDir(false);
    ASSERT_EQ(m.Items.Count(), 1);
    EXPECT_EQ(m.Items[0].Name, "a.txt");
}

namespace {

// An archive of empty entries: each local header, then the directory.
std::string ArchiveOf(TAvDirArray& items) {
    std::string bytes;
    for (int32_t i = 0; i < items.Count(); ++i) {
        TDirItem& it = items.GetItemPtr(i);
        // Sets each item's offset, through the reference GetItemPtr returns, to where its local
        // header is placed, so the directory written after the headers points at them. The entries
        // have no data, so the headers follow each other directly.
        it.SetOffset(static_cast<int64_t>(bytes.size()));
        bytes += LocalHeaderBytes(it);
    }
    return bytes + TAvDirManager::DirectoryBytes(items, static_cast<int64_t>(bytes.size()), "");
}

}  // namespace

TEST(ZipRecords, OverlongExtraBlockIsCutAndTheNextHeaderStillFound) {
    TDirItem it;
    std::string extra;
    Put16(extra, 0x5455);
    Put16(extra, 9);
    // Block id 0x5455 declares 9 data bytes, but only 3 are there; parsing keeps one field, cut to
    // those 3.
    extra += "abc";  // says 9, has 3
    ParseExtraField(it, extra);
    ASSERT_EQ(it.ExtraFields.size(), 1u);
    EXPECT_EQ(it.ExtraFields[0].Data, "abc");
    // Through the manager: the declared extra length bounds the area.
    TAvDirArray items;
    TDirItem a, b;
    a.Name = "a";
    a.ExtraFields = it.ExtraFields;
    b.Name = "b";
    items.Append(a);
    items.Append(b);
    // "a" carries that field in its local header, and finding "b" second shows the reader
    // continued past it.
    TAvMemoryStream s(ArchiveOf(items));
    TAvDirManager m(&s);
    m.LoadDir(false);
    ASSERT_EQ(m.Items.Count(), 2);
    EXPECT_EQ(m.Items[1].Name, "b");
}

// 0xFFFF entries fill the 16-bit count of the end record, so the writer adds a zip64 end record
// and a locator. Counting back from the end of the file, the end record, the locator just before
// it and the zip64 end record before that sit at fixed distances.
TEST(ZipRecords, ManyEntriesGetZip64EndRecords) {
    TAvDirArray items;
    for (int i = 0; i < 0xFFFF; ++i) {
        TDirItem it;
        it.Name = std::to_string(i);
        items.Append(it);
    }
    const std::string bytes = ArchiveOf(items);
    const size_t end = bytes.size() - kEndSize;
    EXPECT_EQ(Get32(bytes, end), kEndSig);
    EXPECT_EQ(Get16(bytes, end + 8), 0xFFFF);
    EXPECT_EQ(Get32(bytes, end - kLocatorSize), kZip64LocatorSig);
    EXPECT_EQ(Get32(bytes, end - kLocatorSize - kZip64EndSize), kZip64EndSig);
    TAvMemoryStream s(bytes);
    TAvDirManager m(&s);
    m.LoadDir(false);
    // The reader uses the zip64 records and gets the full count.
    EXPECT_TRUE(m.IsZip64);
    EXPECT_EQ(m.Items.Count(), 0xFFFF);
}

TEST(ZipRecords, CountTheDirectoryCannotHoldIsDamage) {
    // An end record that claims one entry in a directory of 0 bytes at offset 0; loading it throws
    // native error 57.
    std::string bytes = EndRecordsBytes(1, 0, 0, "");  // one entry in a 0-byte directory
    TAvMemoryStream s(bytes);
    TAvDirManager m(&s);
    try {
        m.LoadDir(false);
        FAIL();
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 57);
    }
}

TEST(ZipRecords, LocatorLeadingNowhereIsAnErrorUnlessRepairing) {
    // A locator whose zip64 end offset is 0, where "data before" lies, followed by an empty end
    // record. Strict loading throws native error 40, while repair mode gets past the locator and
    // finds no entries.
    std::string bytes = "data before";
    Put32(bytes, kZip64LocatorSig);
    Put32(bytes, 0);
    Put64(bytes, 0);  // no zip64 end record there
    Put32(bytes, 1);
    bytes += EndRecordsBytes(0, 0, static_cast<int64_t>(bytes.size()), "");
    TAvMemoryStream s(bytes);
    TAvDirManager strict(&s);
    try {
        strict.LoadDir(false);
        FAIL();
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 40);
    }
    TAvDirManager repairing(&s);
    repairing.LoadDir(true);
    EXPECT_FALSE(repairing.IsZip64);
    EXPECT_EQ(repairing.Items.Count(), 0);
}

// The locale comparisons, in the "C" locale and in C.UTF-8 (case folding
// beyond ASCII); bytes that are not UTF-8 order after every character.
TEST(ZipStrings, LocaleComparisons) {
    struct Case {
        std::string a, b;
        size_t maxLen;  // npos: the whole texts
        int str, text;  // signs of the case-sensitive and the case-insensitive result
    } cases[] = {
        {"abc", "abd", std::string::npos, -1, -1},
        {"abc", "abc", std::string::npos, 0, 0},
        {"ABC", "abc", std::string::npos, -1, 0},
        {"B", "a", std::string::npos, -1, 1},
        {"ab", "abc", std::string::npos, -1, -1},
        {"abcX", "abcY", 3, 0, 0},
        {"abcX", "ABCy", 4, 1, -1},
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", std::string::npos, 1, 0},   // été, ÉTÉ
        {"\xc3\xa9t\xc3\xa9X", "\xc3\xa9t\xc3\xa9Y", 3, 0, 0},                // three characters, six bytes
        {"a\xff", "a\xc3\xbf", std::string::npos, 1, 1},                      // a stray byte after ÿ
        {std::string("a\0b", 3), std::string("a\0c", 3), std::string::npos, -1, -1},
    };
    // The string setlocale returns can be overwritten by later calls, so the current locale name
    // is copied before switching.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    // "ABC" sorts before "abc" and "B" before "a" when case counts; ignoring case, they compare
    // equal and after. maxLen counts characters, not bytes, so three characters of "été" span six
    // bytes. "abcX" against "ABCy" over 4 is 1 from the first letter, but -1 when case is ignored,
    // from X against y. A NUL inside a string does not end the comparison.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        if (c.maxLen == std::string::npos) {
            EXPECT_EQ(Q_AnsiPCompStr(c.a, c.b), c.str);
            EXPECT_EQ(Q_AnsiPCompText(c.a, c.b), c.text);
            // Swapping the operands must negate the result.
            EXPECT_EQ(Q_AnsiPCompStr(c.b, c.a), -c.str);
        } else {
            EXPECT_EQ(Q_AnsiCompStrL(c.a, c.b, c.maxLen), c.str);
            EXPECT_EQ(Q_AnsiCompTextL(c.a, c.b, c.maxLen), c.text);
        }
    }
    // The locale saved at the start is restored, and the checks below assume it is "C".
    std::setlocale(LC_ALL, saved.c_str());
    // The "C" locale orders by code point and folds ASCII alone.
    EXPECT_EQ(Q_AnsiPCompText("ABC", "abc"), 0);
    EXPECT_EQ(Q_AnsiPCompStr("Z", "a"), -1);
}

// Each call must throw an rtl::Exception whose text names its own number. ADD_FAILURE, unlike
// FAIL, lets the loop go on to the other calls after one that does not throw.
TEST(ZipStrings, PlaceholdersSayWhichTheyAre) {
    char s[] = "x";
    const std::pair<std::string, std::function<void()>> cases[] = {
        {"Not implemented 40", [] { Q_PCompStr("a", "b"); }},
        {"Not implemented 41", [] { Q_CompStrL("a", "b", 1); }},
        {"Not implemented 42", [] { Q_PCompText("a", "b"); }},
        {"Not implemented 43", [] { Q_CompTextL("a", "b", 1); }},
        {"Not implemented 45", [&] { Q_PStrToAnsi(s); }},
        {"Not implemented 46", [&] { Q_PStrToOem(s); }},
    };
    for (const auto& [text, call] : cases) {
        try {
            call();
            ADD_FAILURE() << text;
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
}

// The start-up tables in the "C" locale: ranks are the byte values.
TEST(ZipStrings, SortTablesOfTheCLocale) {
    const TAvSortTables& t = AvSortTables();
    // Permutation is set. In the "C" locale, Sort is the identity and Inverse undoes it. Upper and
    // Lower map ranks to ranks, so 'q' and 'Q' convert through their ranks and '1' stays itself.
    ASSERT_TRUE(t.Permutation);
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(t.Sort[b], b);
        EXPECT_EQ(t.Inverse[t.Sort[b]], b);
    }
    EXPECT_EQ(t.Upper[t.Sort['q']], t.Sort['Q']);
    EXPECT_EQ(t.Lower[t.Sort['Q']], t.Sort['q']);
    EXPECT_EQ(t.Upper[t.Sort['1']], t.Sort['1']);
}
