// Archives written by other tools, read by the directory manager: the
// listing must equal Python's, and classic-encrypted data must decrypt.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>

#include "tests/zip/zip_support.h"
#include "zip/arkivolt.h"
#include "zip/avcrypt.h"
#include "zip/avrecords.h"
#include "zip/avstream.h"

using namespace zip;
using namespace ziptest;

namespace {

// Opens the archive read-only and writes one line per directory entry, "name|uncompressed size|CRC
// in eight lowercase hex digits", in directory order, for comparison with PythonListing.
std::string OurListing(const std::string& zipFile) {
    TArkivolt ark;
    ark.FileName = zipFile;
    ark.OpenArchive(kModeReadOnly);
    std::string out;
    const TAvDirArray& d = ark.Directory();
    for (int32_t i = 0; i < d.Count(); ++i) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", d[i].Crc32);
        out += d[i].Name + "|" + std::to_string(d[i].USize()) + "|" + crc + "\n";
    }
    return out;
}

std::string RawInflate(const std::string& in) {
    z_stream zs{};
    // A negative window size makes zlib read raw deflate data, without a zlib header or trailer,
    // which is the form the entries are stored in.
    inflateInit2(&zs, -MAX_WBITS);
    std::string out;
    char buf[65536];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    int r;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        // Each pass appends what it produced to the output. The loop ends on any result other than
        // Z_OK (Z_STREAM_END on success, or an error) and returns what was inflated up to then.
        r = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (r == Z_OK);
    inflateEnd(&zs);
    return out;
}

// The data of entry i, decrypted with the classic cipher and inflated.
std::string ClassicEntry(const std::string& zipFile, int i, const std::string& password, bool* checkOk) {
    TAvFileStream s(zipFile, TAvFileStream::ofRead);
    TAvDirManager m(&s);
    m.LoadDir(false);
    const TDirItem& it = m.Items[i];
    // The fixed 30 bytes of the local header give the name length at offset 26 and the extra
    // length at 28. The read takes both plus the compressed size, then drops the name and extra,
    // leaving the 12-byte encryption header followed by the data; CSize includes that header.
    s.SetPosition(it.Offset());
    const std::string h = s.ReadString(30);
    std::string data = s.ReadString(Get16(h, 26) + Get16(h, 28) + it.CSize()).substr(Get16(h, 26) + Get16(h, 28));
    TZipKey keys;
    auto* p = reinterpret_cast<uint8_t*>(data.data());
    // ZipKeyInit decrypts the 12 header bytes in place, which is why the check on p right after
    // sees plain bytes, and it leaves keys ready for the data.
    ZipKeyInit(password, keys, p);
    *checkOk = ZipHeaderMatches(p, it.Crc32, it.LastModTime, it.Flags);
    ZipDecryptBuffer(p + 12, data.size() - 12, keys);
    const std::string body = data.substr(12);
    // Method 8 is deflate; entries with any other method are returned as decrypted.
    return it.CompressionMethod == 8 ? RawInflate(body) : body;
}

}  // namespace

TEST(ZipReaders, InfoZipZip64AndPassword) {
    TScratch dir;
    WriteFile(dir / "in/one.txt", std::string(4000, '1'));
    WriteFile(dir / "in/two.txt", "two");
    const std::string z64 = dir / "z64.zip", pw = dir / "pw.zip";
    // -fz forces zip64 records even on this small archive, and -P sets a classic password; both
    // archives hold the same two files.
    TRun r = Shell("cd " + Quote(dir.Path()) + " && zip -q -fz -r z64.zip in && zip -q -P geheim -r pw.zip in");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(OurListing(z64), PythonListing(z64));
    // The 4000-byte file must be listed with its full size, even when read from zip64 fields.
    EXPECT_NE(OurListing(z64).find("in/one.txt|4000|"), std::string::npos);
    EXPECT_EQ(OurListing(pw), PythonListing(pw));
    // zip sets the descriptor bit, so its check byte is the time's.
    TAvFileStream s(pw, TAvFileStream::ofRead);
    TAvDirManager m(&s);
    m.LoadDir(false);
    int one = -1;
    ASSERT_TRUE(m.Items.FileExists("in/one.txt", one));
    bool ok = false;
    EXPECT_EQ(ClassicEntry(pw, one, "geheim", &ok), std::string(4000, '1'));
    EXPECT_TRUE(ok);
    // A wrong password goes through the same path; the call must not throw, and what it returns is
    // not checked.
    ClassicEntry(pw, one, "wrong!", &ok);
    // One check byte: a wrong password passes it only by a 1-in-256 chance.
    (void)ok;
}

TEST(ZipReaders, SevenZipClassicEncryption) {
    TScratch dir;
    WriteFile(dir / "f.txt", std::string(777, 'q') + "z");
    const std::string zip = dir / "7.zip";
    // -mem=ZipCrypto asks for the classic cipher, so the same decrypting path applies, and f.txt
    // is the only entry, at index 0.
    const TRun r = Shell("cd " + Quote(dir.Path()) + " && 7zz a -tzip -mem=ZipCrypto -pkennwort 7.zip f.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(OurListing(zip), PythonListing(zip));
    bool ok = false;
    EXPECT_EQ(ClassicEntry(zip, 0, "kennwort", &ok), std::string(777, 'q') + "z");
    EXPECT_TRUE(ok);
}

TEST(ZipReaders, PythonManyEntriesNamesCommentsAndDescriptors) {
    TScratch dir;
    const std::string many = dir / "many.zip", misc = dir / "misc.zip";
    // many.zip gets 65536 empty entries, more than a 16-bit count can hold. U wraps the second
    // file as a stream without seeking, so zipfile writes the streamed entry with a data
    // descriptor.
    const TRun r = Shell("/usr/bin/python3 -c " +
                       Quote("import sys,zipfile,io\n"
                             "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                             "  for i in range(65536): z.writestr('e%05d'%i, b'')\n"
                             "class U(io.RawIOBase):\n"
                             "  def __init__(s,f): s.f=f\n"
                             "  def writable(s): return True\n"
                             "  def write(s,b): return s.f.write(b)\n"
                             "with open(sys.argv[2],'wb') as f:\n"
                             "  with zipfile.ZipFile(U(f),'w',zipfile.ZIP_DEFLATED) as z:\n"
                             "    z.comment=b'archive comment'\n"
                             "    i=zipfile.ZipInfo('d\\u00e9j\\u00e0/\\u65e5\\u672c.txt'); i.comment=b'entry comment'\n"
                             "    z.writestr(i,'x'*5000)\n"
                             "    with z.open('streamed.txt','w') as w: w.write(b'y'*3000)\n") +
                       " " + Quote(many) + " " + Quote(misc));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(OurListing(many), PythonListing(many));
    EXPECT_EQ(OurListing(misc), PythonListing(misc));
    TArkivolt ark;
    ark.FileName = misc;
    ark.OpenArchive(kModeReadOnly);
    // The archive comment and the entry comment are read back. Entry 0 has the name with non-ASCII
    // characters, and entry 1 is the streamed one.
    EXPECT_EQ(ark.Comment(), "archive comment");
    EXPECT_EQ(ark.Directory()[0].Comment, "entry comment");
    EXPECT_TRUE(ark.Directory()[1].Flags & kFlagDescriptor);
}

TEST(ZipReaders, StubInFrontAndLostDirectory) {
    TScratch dir;
    WriteFile(dir / "a.txt", std::string(2000, 'a'));
    WriteFile(dir / "b.txt", "bbb");
    const TRun r = Shell("cd " + Quote(dir.Path()) + " && zip -q plain.zip a.txt b.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string plain = ReadFile(dir / "plain.zip");
    const std::string stub(1000, '\x7f');
    // 1000 bytes are put in front and no offsets are changed, so each stored offset is 1000 short
    // of its header.
    WriteFile(dir / "stub.zip", stub + plain);
    // Offsets not adjusted: every entry moves by the stub's size.
    TAvFileStream s(dir / "stub.zip", TAvFileStream::ofRead);
    TAvDirManager m(&s);
    m.LoadDir(false);
    ASSERT_EQ(m.Items.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        // Each Offset the manager reports points at a local header signature, which shows it has
        // allowed for the stub.
        s.SetPosition(m.Items[i].Offset());
        EXPECT_EQ(Get32(s.ReadString(4), 0), kLocalSig);
    }
    // The end record cut off: the directory comes back from the local headers.
    TAvEndRecord end;
    std::string comment;
    TAvMemoryStream whole(plain);
    // The directory starts CentralDirSize bytes before the end record, so cutting there keeps only
    // the local headers and their data.
    const int64_t at = FindEndRecord(whole, end, comment);
    TAvMemoryStream cut(plain.substr(0, static_cast<size_t>(at) - end.CentralDirSize));
    TAvDirManager rebuilt(&cut);
    // Repair mode rebuilds the entries from the local headers, taking names, sizes and CRCs from
    // them.
    rebuilt.LoadDir(true);
    ASSERT_EQ(rebuilt.Items.Count(), 2);
    EXPECT_EQ(rebuilt.Items[0].Name, "a.txt");
    EXPECT_EQ(rebuilt.Items[1].USize(), 3);
    EXPECT_EQ(rebuilt.Items[1].Crc32, ZipCrc32("bbb"));
    // Nothing zip-like at all.
    TAvMemoryStream junk(std::string(500, 'j'));
    TAvDirManager none(&junk);
    try {
        none.LoadDir(true);
        FAIL();
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 35);
    }
}

TEST(ZipReaders, RebuildTakesSizesFromDataDescriptors) {
    TScratch dir;
    const std::string zip = dir / "dd.zip";
    // The entry is written through the wrapper without seeking, so its data is followed by a data
    // descriptor, as in the streamed entry of the test before.
    const TRun r = Shell("/usr/bin/python3 -c " +
                       Quote("import sys,zipfile,io\n"
                             "class U(io.RawIOBase):\n"
                             "  def __init__(s,f): s.f=f\n"
                             "  def writable(s): return True\n"
                             "  def write(s,b): return s.f.write(b)\n"
                             "with open(sys.argv[1],'wb') as f:\n"
                             "  with zipfile.ZipFile(U(f),'w',zipfile.ZIP_DEFLATED) as z:\n"
                             "    with z.open('s.txt','w') as w: w.write(b'z'*4321)\n") +
                       " " + Quote(zip));
    ASSERT_EQ(r.status, 0) << r.output;
    std::string bytes = ReadFile(zip);
    TAvMemoryStream whole(bytes);
    TAvEndRecord end;
    std::string comment;
    const int64_t at = FindEndRecord(whole, end, comment);
    TAvMemoryStream cut(bytes.substr(0, static_cast<size_t>(at) - end.CentralDirSize));
    TAvDirManager m(&cut);
    // Only the local header and the data are left, so the size 4321 and the CRC come from the
    // descriptor that follows the data.
    m.LoadDir(true);
    ASSERT_EQ(m.Items.Count(), 1);
    EXPECT_EQ(m.Items[0].USize(), 4321);
    EXPECT_EQ(m.Items[0].Crc32, ZipCrc32(std::string(4321, 'z')));
}

namespace {

// Python writes an archive, then lists its central headers in another
// order and may put bytes in front (the offsets moved with them, or not).
const char* const kShuffled = R"(
import random, struct, sys, zipfile
path, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
with zipfile.ZipFile(path, 'w') as z:
    for i in range(rng.randint(3, 40)):
        data = ''.join(rng.choice('abcdefgh \n') for _ in range(rng.randint(0, 3000)))
        method = rng.choice([zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])
        z.writestr(zipfile.ZipInfo('d%d/f%03d.txt' % (i % 4, i)), data, method)
b = open(path, 'rb').read()
e = b.rfind(b'PK\x05\x06')
size, offset = struct.unpack_from('<II', b, e + 12)
records, at = [], offset
while at < offset + size:
    n, m, k = struct.unpack_from('<HHH', b, at + 28)
    records.append(bytearray(b[at:at + 46 + n + m + k]))
    at += 46 + n + m + k
rng.shuffle(records)
stub = b'#!stub\n' * rng.randint(0, 3) if rng.random() < 0.5 else b''
moved = len(stub) if rng.random() < 0.5 else 0
for r in records:
    struct.pack_into('<I', r, 42, struct.unpack_from('<I', r, 42)[0] + moved)
end = bytearray(b[e:])
struct.pack_into('<I', end, 16, offset + moved)
open(path, 'wb').write(stub + b[:offset] + b''.join(records) + bytes(end))
)";

}  // namespace

// Directories in any order, with or without bytes in front, from fixed
// seeds: the entries listed, tested and read are Python's, in its order;
// a directory changed under an open archive is reported, not misread.
TEST(ZipReaders, DirectoriesInAnyOrderReadAsPythonReadsThem) {
    TScratch dir;
    // Eight fixed seeds give the same eight archives on every run, each shuffled and each with or
    // without a stub.
    for (int seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        const std::string zipFile = dir / ("shuffled" + std::to_string(seed) + ".zip");
        ASSERT_EQ(Shell("/usr/bin/python3 -c " + Quote(kShuffled) + " " + Quote(zipFile) + " " + std::to_string(seed))
                      .status,
                  0);
        TArkivolt ark;
        ark.FileName = zipFile;
        int failures = 0;
        // Counts failures and answers fxaIgnore so that testing goes on through every entry; any
        // count above 0 fails the seed.
        ark.OnProcessFileFailure = [&](const std::string&, TAvProcessOperation, int, int, const std::string&,
                                       TAvAction& action) {
            ++failures;
            action = fxaIgnore;
        };
        ark.OpenArchive(kModeReadOnly);
        // The directory was read as written, without falling back to a rebuild, even when it was
        // shuffled or shifted.
        EXPECT_FALSE(ark.DirectoryRebuilt());
        ark.TestFiles("*.*", 10431, "");
        EXPECT_EQ(failures, 0);
        std::string ours;
        TAvArchiveItem item;
        // Walks the entries with FindFirst and FindNext and extracts each one by its full path.
        // The result is compared line for line with PythonListing called with true, so the order
        // must match Python's as well.
        for (bool more = ark.FindFirst("*", item, 10431, ""); more; more = ark.FindNext(item)) {
            std::string text;
            ark.ExtractToString(item.StoragePath + item.FileName, text);
            ours += item.StoragePath + item.FileName + "|" + text + "\n";
        }
        EXPECT_EQ(ours, PythonListing(zipFile, true));
    }
    // A central header overwritten while the archive is open, in a directory
    // larger than what is read of it at a time.
    const std::string zipFile = dir / "many.zip";
    ASSERT_EQ(Shell("/usr/bin/python3 -c 'import sys,zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1],\"w\") as z:\n"
                    "  for i in range(3000): z.writestr(\"d0/f%03d.txt\" % i, \"x\")' " +
                    Quote(zipFile))
                  .status,
              0);
    TArkivolt ark;
    ark.FileName = zipFile;
    ark.OpenArchive(kModeReadOnly);
    std::string bytes = ReadFile(zipFile);
    // The first "PK\x01\x02" in the file is the signature of the first central header, and its "P"
    // becomes "Q".
    bytes[bytes.find("PK\x01\x02")] = 'Q';
    {
        // The bytes are written in place through a read-write stream on the same file, so the
        // archive opened above sees the change.
        TAvFileStream same(zipFile, TAvFileStream::ofReadWrite);
        same.WriteString(bytes);
    }
    try {
        std::string text;
        // Extraction reads the directory from the file, meets the broken header and throws native
        // error 57 with a message about the change.
        ark.ExtractToString("d0/f000.txt", text);
        ADD_FAILURE() << "read from a changed directory";
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 57);
        EXPECT_NE(e.Message.find("changed after it was read"), std::string::npos) << e.Message;
    }
}

// The directory of an open archive is read from its file when asked for:
// a file cut short under it is reported, and one grown at its end or
// replaced at its name (the open file stays what it was) reads as before.
TEST(ZipReaders, ADirectoryReadLaterReadsTheFileItWasOpenedFrom) {
    TScratch dir;
    const std::string zipFile = dir / "many.zip";
    ASSERT_EQ(Shell("/usr/bin/python3 -c 'import sys,zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1],\"w\") as z:\n"
                    "  for i in range(3000): z.writestr(\"d0/f%04d.txt\" % i, str(i) * 3)' " +
                    Quote(zipFile))
                  .status,
              0);
    // The original bytes and Python's listing are taken once, before any road changes the file.
    const std::string whole = ReadFile(zipFile), listing = PythonListing(zipFile, true);
    enum TRoad { Cut, Grown, Replaced };
    for (const TRoad road : {Cut, Grown, Replaced}) {
        SCOPED_TRACE(road);
        // The file is rewritten at the start of each road, undoing what the previous road did.
        WriteFile(zipFile, whole);
        TArkivolt ark;
        ark.FileName = zipFile;
        ark.OpenArchive(road == Cut ? kModeReadWrite : kModeReadOnly);
        // Half the bytes are cut away, including the end of the file, where the directory and end
        // record lie.
        if (road == Cut) ASSERT_EQ(::truncate(zipFile.c_str(), static_cast<off_t>(whole.size() / 2)), 0);
        // The same bytes are written back with 64 KiB added after the end record, so everything
        // the archive read stays where it was.
        if (road == Grown) TAvFileStream(zipFile, TAvFileStream::ofReadWrite).WriteString(whole + std::string(1 << 16, 'j'));
        if (road == Replaced) {
            // The new file takes the name through rename, while the archive's open stream still
            // refers to the old file.
            WriteFile(zipFile + ".new", "another file");
            ASSERT_EQ(::rename((zipFile + ".new").c_str(), zipFile.c_str()), 0);
        }
        std::string ours;
        try {
            TAvArchiveItem item;
            for (bool more = ark.FindFirst("*", item, 10431, ""); more; more = ark.FindNext(item)) {
                std::string text;
                ark.ExtractToString(item.StoragePath + item.FileName, text);
                ours += item.StoragePath + item.FileName + "|" + text + "\n";
            }
            // Reaching this point without an exception is right only for Grown and Replaced.
            EXPECT_NE(road, Cut) << "read from a file cut short";
        } catch (const EAvException& e) {
            EXPECT_EQ(road, Cut) << e.Message;
            EXPECT_EQ(e.NativeError, 57);
            EXPECT_NE(e.Message.find("changed after it was read"), std::string::npos) << e.Message;
            // A cut file has no listing to compare, so the road ends here.
            continue;
        }
        // Grown and Replaced must list and read exactly as Python did before the change.
        EXPECT_EQ(ours, listing);
    }
}
