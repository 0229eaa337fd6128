// Extraction and testing: archives of the peers and our own read back
// byte-identical; damage, wrong passwords and hostile names are caught.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "platform/ui/prompter.h"
#include "tests/support/plants.h"
#include "tests/support/small_disk.h"
#include "tests/zip/zip_support.h"
#include "zip/arkivolt.h"
#include "zip/avcrypt.h"
#include "zip/avrecords.h"
#include "zip/avstream.h"

using namespace zip;
using namespace ziptest;
namespace fs = std::filesystem;

namespace {

// Every file below a folder: relative name to content.
std::map<std::string, std::string> Tree(const std::string& root) {
    // Walks the folder recursively and keeps only entries that are regular files, so empty folders
    // leave no trace and two Trees compare on file contents alone. Keys are paths relative to the
    // root, e.g. "deep/er/x.txt". is_regular_file follows a link, so a link to a file would be
    // read as that file; the link-plant tests remove such a link before calling Tree.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFile(e.path().string());
    return files;
}

// Seeded, so the same seed gives the same bytes on every run. Each byte is the low 8 bits of one
// mt19937 output, which leaves the data close to incompressible.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// Covers the cases the round trips need at once: text that compresses well (3000 numbered lines),
// 300000 random bytes, an empty file, a name with non-ASCII bytes inside a non-ASCII folder, and a
// 70000-byte file two folders down.
void MakeSourceTree(const std::string& src) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of a text that deflates well\n";
    WriteFile(src + "/a.txt", text);
    WriteFile(src + "/bin/random.bin", RandomBytes(300000, 7));
    WriteFile(src + "/empty.txt", "");
    WriteFile(src + "/d\xc3\xa9j\xc3\xa0/\xe6\x97\xa5\xe6\x9c\xac.txt", "utf-8 name\n");
    WriteFile(src + "/deep/er/x.txt", std::string(70000, 'x'));
}

// One record per call of the archiver's failure handler: the entry name, its native error code and
// the message text, kept in call order.
struct Failure {
    std::string name;
    int native;
    std::string message;
};

// Each test builds archivers with Open and reads what went wrong from failures afterwards.
// failures is not emptied on its own, so tests that run more than once call clear() first or count
// the earlier records in.
class ZipExtract : public ::testing::Test {
protected:
    ui::TScriptedPrompter prompter;
    TScratch dir;
    std::vector<Failure> failures;

    // Any prompt the test did not queue counts as unexpected, so a run that stops to ask the user
    // where the test planned no answer fails here, after the test body.
    void TearDown() override { EXPECT_EQ(prompter.unexpected, 0); }

    // An archiver on the archive, failures recorded and passed over.
    std::unique_ptr<TArkivolt> Open(const std::string& zip, const std::string& password = "") {
        // FileName is set before OpenArchive and the password after it. The failure handler
        // records the failure and answers fxaIgnore, so a bad entry does not end the run: the next
        // entries are still processed and the test checks failures once the run is over.
        auto ark = std::make_unique<TArkivolt>();
        ark->FileName = zip;
        ark->OpenArchive(kModeReadOnly);
        ark->SetPassword(password);
        ark->OnProcessFileFailure = [this](const std::string& name, TAvProcessOperation, int native, int,
                                           const std::string& message, TAvAction& action) {
            failures.push_back({name, native, message});
            action = fxaIgnore;
        };
        return ark;
    }

    std::map<std::string, std::string> Extract(const std::string& zip, const std::string& password = "") {
        // The output folder is named after the archive's stem, e.g. "py-stored.zip" gives
        // dir/out-py-stored, which later tests use to find extracted files. Extracted entries show
        // up in the returned map; an entry that failed is simply missing from it.
        const std::string out = dir / ("out-" + fs::path(zip).stem().string());
        auto ark = Open(zip, password);
        ark->BaseDir = out;
        ark->FileMasks = {"*.*"};
        ark->ExtractFiles();
        return Tree(out);
    }

    // Runs an inline script with python3 -c and passes args after it as sys.argv[1:]. A nonzero
    // exit status fails the test but still returns the output.
    std::string Python(const std::string& script, const std::string& args) {
        const TRun r = Shell("/usr/bin/python3 -c " + Quote(script) + " " + args);
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }
};

// Flips one byte of a file.
void FlipByte(const std::string& path, int64_t at) {
    // XOR with 0x55 flips four bits, so the byte always changes. at must lie inside the file;
    // nothing here checks the range.
    std::string b = ReadFile(path);
    b[static_cast<size_t>(at)] = static_cast<char>(b[static_cast<size_t>(at)] ^ 0x55);
    WriteFile(path, b);
}

// Where entry Index's data start in the archive.
int64_t DataStart(const std::string& zip, int index) {
    // The central directory gives the local header's offset. The data start after the 30-byte
    // local header plus the file name and extra field, whose lengths sit at bytes 26 and 28 of
    // that header. The local header is read because its extra field can differ from the central
    // one. Example: a 5-byte name and no extra field give Offset() + 35.
    TAvFileStream s(zip, TAvFileStream::ofRead);
    TAvDirManager m(&s);
    m.LoadDir(false);
    s.SetPosition(m.Items[index].Offset());
    const std::string h = s.ReadString(30);
    return m.Items[index].Offset() + 30 + Get16(h, 26) + Get16(h, 28);
}

}  // namespace

// Archives of one source tree are made by Python, zip, 7zz and bsdtar: stored, deflated, zip64,
// ZipCrypto and AES. Every one must extract to exactly the source files and then test clean.
TEST_F(ZipExtract, PeerArchivesExtractByteIdentical) {
    const std::string src = dir / "src";
    MakeSourceTree(src);
    const auto want = Tree(src);
    const std::string py =
        "import sys,os,zipfile\n"
        "src,out=sys.argv[1],sys.argv[2]\n"
        "files=[]\n"
        "for r,d,fs in os.walk(src):\n"
        "  for f in fs: files.append(os.path.join(r,f))\n"
        "files.sort()\n"
        "for name,method in (('py-stored',zipfile.ZIP_STORED),('py-deflated',zipfile.ZIP_DEFLATED)):\n"
        "  with zipfile.ZipFile(os.path.join(out,name+'.zip'),'w',method) as z:\n"
        "    for p in files: z.write(p,os.path.relpath(p,src))\n"
        "with zipfile.ZipFile(os.path.join(out,'py-zip64.zip'),'w',zipfile.ZIP_DEFLATED) as z:\n"
        "  for p in files:\n"
        "    with open(p,'rb') as f, z.open(os.path.relpath(p,src),'w',force_zip64=True) as w: w.write(f.read())\n";
    // The script sorts the walked paths so entry order does not depend on the file system.
    // force_zip64 puts a zip64 record on every entry, even small ones.
    Python(py, Quote(src) + " " + Quote(dir.Path()));
    // The commands are chained with &&, so the first tool that fails stops the chain and makes the
    // status nonzero. -fz makes zip write zip64 records. -mm=Copy stores the AES-256 entries
    // without compression, so encryption is tested apart from deflate.
    const TRun r = Shell("cd " + Quote(src) +
                         " && zip -q -r ../zip-deflated.zip . && zip -q -0 -r ../zip-stored.zip ."
                         " && zip -q -P geheim -r ../zip-classic.zip . && zip -q -fz -r ../zip-fz.zip ."
                         " && 7zz a -tzip ../7z-deflated.zip . >/dev/null"
                         " && 7zz a -tzip -mem=ZipCrypto -pkennwort ../7z-classic.zip . >/dev/null"
                         " && 7zz a -tzip -mem=AES128 -pschluessel ../7z-aes128.zip . >/dev/null"
                         " && 7zz a -tzip -mem=AES256 -mm=Copy -pschluessel ../7z-aes256.zip . >/dev/null"
                         " && bsdtar --format zip -cf ../bsdtar-deflated.zip ."
                         " && bsdtar --format zip --options zip:compression=store -cf ../bsdtar-stored.zip .");
    ASSERT_EQ(r.status, 0) << r.output;
    // An empty password means the archive is not encrypted.
    const struct {
        const char* archive;
        const char* password;
    } cases[] = {
        {"py-stored.zip", ""},      {"py-deflated.zip", ""},   {"py-zip64.zip", ""},
        {"zip-deflated.zip", ""},   {"zip-stored.zip", ""},    {"zip-classic.zip", "geheim"},
        {"zip-fz.zip", ""},         {"7z-deflated.zip", ""},   {"7z-classic.zip", "kennwort"},
        {"7z-aes128.zip", "schluessel"}, {"7z-aes256.zip", "schluessel"},
        {"bsdtar-deflated.zip", ""}, {"bsdtar-stored.zip", ""},
    };
    // failures is cleared per archive, so each check covers only that archive's extraction and
    // testing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        failures.clear();
        // The comparison includes the empty file and the non-ASCII path, so a lost empty entry or
        // a mangled name fails here.
        EXPECT_EQ(Extract(dir / c.archive, c.password), want);
        EXPECT_TRUE(failures.empty());
        // Testing reads everything back too and finds nothing wrong.
        auto ark = Open(dir / c.archive, c.password);
        // Testing reads and checks every entry without writing anything; only the failure handler
        // reports problems.
        ark->TestFiles("*.*", 10431, "");
        EXPECT_TRUE(failures.empty());
    }
}

// Archives written by this archiver must read back the same: no password, a non-ASCII password
// with classic encryption, and the same password with AES-256.
TEST_F(ZipExtract, OwnArchivesRoundTrip) {
    const std::string src = dir / "src";
    MakeSourceTree(src);
    const struct {
        std::string password;
        TAvCryptoAlgorithm method;
    } cases[] = {{"", caPkzipClassic}, {"p\xc3\xa4ss", caPkzipClassic}, {"p\xc3\xa4ss", caAES_256}};
    for (const auto& [password, method] : cases) {
        SCOPED_TRACE(password + " " + std::to_string(method));
        // The enum value goes into the name as a number, and the password suffix keeps the two
        // classic cases apart.
        const std::string zip = dir / ("own-" + std::to_string(method) + (password.empty() ? ".zip" : "-pw.zip"));
        {
            // The archiver lives only in this block, so it is destroyed after CloseArchive and
            // before the archive is read back.
            TArkivolt ark;
            ark.FileName = zip;
            ark.OpenArchive(kModeCreate);
            ark.SetPassword(password);
            ark.EncryptionMethod = method;
            ark.BaseDir = src;
            ark.AddFiles("*", 10415, "");
            ark.CloseArchive();
        }
        // failures is not cleared between cases, so the empty check also covers every earlier
        // case.
        EXPECT_EQ(Extract(zip, password), Tree(src));
        EXPECT_TRUE(failures.empty());
    }
}

// s.zip stores 5000 's' bytes and d.zip deflates 5000 random bytes followed by 5000 'd' bytes. The
// random half keeps the compressed data longer than 2500 bytes, so in both archives the flip lands
// inside the entry's data.
TEST_F(ZipExtract, TestModeFindsAFlippedByte) {
    const std::string src = dir / "src";
    WriteFile(src + "/s.txt", std::string(5000, 's'));
    WriteFile(src + "/d.txt", RandomBytes(5000, 3) + std::string(5000, 'd'));
    const TRun r = Shell("cd " + Quote(src) + " && zip -q -0 ../s.zip s.txt && zip -q ../d.zip d.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const std::string name : {"s", "d"}) {
        SCOPED_TRACE(name);
        const std::string zip = dir / (name + ".zip");
        // The byte 2500 past the data start is flipped, i.e. inside the stored content or inside
        // the deflate stream.
        FlipByte(zip, DataStart(zip, 0) + 2500);
        failures.clear();
        auto ark = Open(zip);
        ark->TestFiles("*.*", 10431, "");
        // Testing reports the flipped byte as exactly one failure, under the entry's name and with
        // native code 8. Extracting the same entry to a string raises an exception instead of
        // returning the data.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].name, name + ".txt");
        EXPECT_EQ(failures[0].native, 8);
        std::string text;
        EXPECT_THROW(ark->ExtractToString(name + ".txt", text), EAvException);
    }
}

// The Python script patches the CRC-32 at byte 14 of the local header and byte 16 of the central
// header, and writes the uncompressed size 8 bytes later (bytes 22 and 24). The declared CRC is
// the CRC of 1000 zero bytes, so only the output beyond the declared 1000 bytes is wrong.
TEST_F(ZipExtract, InflatedOutputStopsAtTheDeclaredSize) {
    // 10 MB of zeros declared as 1000 bytes, the CRC of the first 1000.
    const std::string zip = dir / "bomb.zip";
    Python("import sys,zipfile,zlib,struct\n"
           "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z: z.writestr('z.bin',bytes(10000000))\n"
           "b=bytearray(open(sys.argv[1],'rb').read())\n"
           "crc=zlib.crc32(bytes(1000))\n"
           "for sig,off in ((b'PK\\x03\\x04',14),(b'PK\\x01\\x02',16)):\n"
           "  i=b.find(sig); struct.pack_into('<I',b,i+off,crc); struct.pack_into('<I',b,i+off+8,1000)\n"
           "open(sys.argv[1],'wb').write(b)\n",
           Quote(zip));
    // ExtractToStream must throw with code 8, and the stream must hold at most the declared 1000
    // bytes rather than anything near the 10 MB the deflate stream would give.
    auto ark = Open(zip);
    TAvMemoryStream out;
    try {
        ark->ExtractToStream("z.bin", out);
        FAIL() << "extracted";
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 8);
    }
    EXPECT_LE(out.Size(), 1000);
}

// From one 20000-byte random file: d.zip deflates it and s.zip stores it.
TEST_F(ZipExtract, ShortOrCutEntriesAreErrors) {
    const std::string src = dir / "src";
    WriteFile(src + "/d.txt", RandomBytes(20000, 5));
    const TRun r = Shell("cd " + Quote(src) + " && zip -q ../d.zip d.txt && zip -q -0 ../s.zip d.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    // The deflate stream cut in the middle (sizes and CRC left as they were),
    // and a stored entry whose data run past the end of the file.
    const std::string cut = dir / "cut.zip", past = dir / "past.zip";
    // In cut.zip the compressed size (byte 18 of the local header, 20 of the central) is halved,
    // so the reader stops in the middle of the deflate stream. In past.zip both sizes of the
    // stored entry are set to 10**8, far beyond the file's length.
    Python("import sys,struct\n"
           "b=bytearray(open(sys.argv[1],'rb').read())\n"
           "for sig,off in ((b'PK\\x03\\x04',18),(b'PK\\x01\\x02',20)):\n"
           "  i=b.find(sig); struct.pack_into('<I',b,i+off,struct.unpack_from('<I',b,i+off)[0]//2)\n"
           "open(sys.argv[2],'wb').write(b)\n"
           "b=bytearray(open(sys.argv[3],'rb').read())\n"
           "for sig,off in ((b'PK\\x03\\x04',18),(b'PK\\x01\\x02',20)):\n"
           "  i=b.find(sig); struct.pack_into('<I',b,i+off,10**8); struct.pack_into('<I',b,i+off+4,10**8)\n"
           "open(sys.argv[4],'wb').write(b)\n",
           Quote(dir / "d.zip") + " " + Quote(cut) + " " + Quote(dir / "s.zip") + " " + Quote(past));
    // The cut entry yields no file and exactly one failure with code 8.
    EXPECT_TRUE(Extract(cut).empty());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].native, 8);
    // Data the file cannot hold make the directory itself damaged: nothing
    // is extracted, and the run says which entry is lost.
    failures.clear();
    // For past.zip the whole run throws with code 48, names the entry in quotes, lists it in
    // Damage().Lost and writes no file.
    auto ark = Open(past);
    ark->BaseDir = dir / "out";
    try {
        ark->ExtractFiles("*.*", 10431, "");
        FAIL();
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 48);
        EXPECT_NE(e.Message.find("\"d.txt\""), std::string::npos) << e.Message;
    }
    EXPECT_EQ(ark->Damage().Lost, std::vector<std::string>{"d.txt"});
    EXPECT_FALSE(FileExists(dir / "out/d.txt"));
}

namespace {

// Two wrong passwords for classic entry Index of Zip: one that passes the
// check byte of its (random) header, as one in 256 does, and one that does
// not.
std::pair<std::string, std::string> WrongPasswords(const std::string& zip, int index) {
    // The 12-byte encryption header at the entry's data start is read once. Each candidate
    // ("try0", "try1", ...) decrypts its own copy, because ZipKeyInit changes the bytes in h.
    TAvFileStream s(zip, TAvFileStream::ofRead);
    TAvDirManager m(&s);
    m.LoadDir(false);
    s.SetPosition(DataStart(zip, index));
    const std::string header = s.ReadString(12);
    std::string lucky, refused;
    // The loop runs until at least one candidate has passed the header check and one has failed
    // it. A later candidate can replace an earlier one of the same kind. Because the header is
    // fixed in the archive, the same archive always gives the same pair.
    for (int i = 0; lucky.empty() || refused.empty(); ++i) {
        uint8_t h[12];
        std::memcpy(h, header.data(), 12);
        TZipKey keys;
        const std::string candidate = "try" + std::to_string(i);
        ZipKeyInit(candidate, keys, h);
        const auto& it = m.Items[index];
        (ZipHeaderMatches(h, it.Crc32, it.LastModTime, it.Flags) ? lucky : refused) = candidate;
    }
    return {lucky, refused};
}

}  // namespace

// IsFilePasswordValid checks a password without keeping it: after two checks, Password() is still
// empty.
TEST_F(ZipExtract, WrongClassicPasswordIsRefused) {
    const std::string src = dir / "src";
    WriteFile(src + "/p.txt", std::string(3000, 'p') + "end");
    const TRun r = Shell("cd " + Quote(src) + " && zip -q -P richtig ../pw.zip p.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    auto ark = Open(dir / "pw.zip");
    EXPECT_TRUE(ark->IsFilePasswordValid("p.txt", "richtig"));
    EXPECT_FALSE(ark->IsFilePasswordValid("p.txt", "falsch"));
    EXPECT_EQ(ark->Password(), "");
    // A wrong password that passes the one check byte is still caught by the data.
    const auto [lucky, refused] = WrongPasswords(dir / "pw.zip", 0);
    // The lucky password gets past the header check but still fails, so checking a password reads
    // the entry's data and not only the check byte.
    EXPECT_FALSE(ark->IsFilePasswordValid("p.txt", lucky));
    ark->SetPassword(lucky);
    std::string text;
    EXPECT_THROW(ark->ExtractToString("p.txt", text), EAvException);
    // Asked for another, the user gives the right one; then one that fails
    // and skips: no data and an error, not an empty success.
    ark->SetPassword(refused);
    // With the refused password set, extraction asks the prompter, gets the queued right password,
    // extracts and keeps that password as the archiver's own.
    prompter.QueueInput("richtig");
    ark->ExtractToString("p.txt", text);
    EXPECT_EQ(text, std::string(3000, 'p') + "end");
    EXPECT_EQ(ark->Password(), "richtig");
    ark->SetPassword(refused);
    // The second queued answer carries false. Extraction ends with code 67 and not an empty string
    // taken as success.
    prompter.QueueInput("", false);
    try {
        ark->ExtractToString("p.txt", text);
        FAIL();
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 67);
    }
}

TEST_F(ZipExtract, PasswordSkipLeavesNoFileAndTheRunGoesOn) {
    const std::string src = dir / "src";
    WriteFile(src + "/a.txt", "aaa");
    WriteFile(src + "/b.txt", "bbb");
    const TRun r = Shell("cd " + Quote(src) + " && zip -q -P pw ../pw.zip a.txt && zip -q ../pw.zip b.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    auto ark = Open(dir / "pw.zip");
    int asked = 0;
    // The handler asks for a skip each time; the name check proves it is called for a.txt only.
    ark->OnPassword = [&](const std::string& name, std::string&, bool& skip) {
        EXPECT_EQ(name, "a.txt");
        ++asked;
        skip = true;
    };
    ark->BaseDir = dir / "out";
    // A skipped entry is a failure of the run, by name: extracting wrote
    // nothing of it and testing checked nothing of it.
    for (const TAvProcessOperation op : {poExtract, poTest}) {
        SCOPED_TRACE(op);
        failures.clear();
        // The same archiver runs extraction and then testing. Each run must ask once, and each
        // must report the skip as one failure with code 67 and a message that names the entry.
        if (op == poExtract) ark->ExtractFiles("*.*", 10431, "");
        else ark->TestFiles("*.*", 10431, "");
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].name, "a.txt");
        EXPECT_EQ(failures[0].native, 67);
        EXPECT_NE(failures[0].message.find("\"a.txt\" was skipped"), std::string::npos) << failures[0].message;
    }
    // One question per run, two runs. Only the unencrypted b.txt was written.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Tree(dir / "out"), (std::map<std::string, std::string>{{"b.txt", "bbb"}}));
    // A handler that gives back the same wrong password is not asked for ever.
    failures.clear();
    // The new handler changes neither the password nor the skip flag. The run must ask once more
    // (asked goes from 2 to 3) and then give up with a single code 67 failure.
    ark->SetPassword(WrongPasswords(dir / "pw.zip", 0).second);
    ark->OnPassword = [&](const std::string&, std::string&, bool&) { ++asked; };
    ark->ExtractFiles("a.txt", 10431, "");
    EXPECT_EQ(asked, 3);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].native, 67);
}

TEST_F(ZipExtract, NamesThatLeaveTheDestinationAreRefused) {
    // out sits two folders below dir, so "../evil1.txt" would land in dir/a/b and
    // "x/../../evil2.txt" in dir/a. The final Tree of dir/a shows that neither was written.
    const std::string zip = dir / "slip.zip", out = dir / "a/b/out";
    const std::vector<std::string> bad = {"../evil1.txt",     "x/../../evil2.txt", dir / "evil3.txt",
                                          "C:/evil4.txt",     "c:evil5.txt",       "..\\evil6.txt",
                                          "ok/..\\..\\evil7.txt"};
    std::string names;
    for (const auto& n : bad) names += " " + Quote(n);
    // Each bad name is set after the ZipInfo is built, so the name goes into the archive as the
    // test spelled it. The two last entries match the link and file-link planted below.
    Python("import sys,zipfile\n"
           "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
           "  z.writestr('good.txt','good')\n"
           "  for n in sys.argv[2:]:\n"
           "    i=zipfile.ZipInfo('x'); i.filename=n; z.writestr(i,'evil')\n"
           "  z.writestr('link/inside.txt','evil')\n"
           "  z.writestr('file-link','new')\n",
           Quote(zip) + names);
    // A link already in the destination is not followed either.
    fs::create_directories(out);
    fs::create_directories(dir / "elsewhere");
    // out/link points at dir/elsewhere, so writing link/inside.txt through it would put a file
    // outside the destination.
    fs::create_directory_symlink(dir / "elsewhere", out + "/link");
    // A link in place of a file is refused: neither written through nor replaced.
    WriteFile(dir / "victim.txt", "keep");
    // file-link is a link to victim.txt. Opening it for writing would change victim.txt, and
    // replacing it would drop the planted link.
    fs::create_symlink(dir / "victim.txt", out + "/file-link");
    auto ark = Open(zip);
    ark->BaseDir = out;
    ark->ExtractFiles("*.*", 10431, "");
    std::vector<std::string> refused;
    for (const auto& f : failures) refused.push_back(f.name);
    std::vector<std::string> want = bad;
    want.push_back("link/inside.txt");
    want.push_back("file-link");
    // Failures arrive in archive order: the seven bad names, then the entry under the linked
    // folder, then the link in the file's place. Each one has code 19 or 20.
    EXPECT_EQ(refused, want);
    for (const auto& f : failures) EXPECT_TRUE(f.native == 19 || f.native == 20) << f.name << " " << f.native;
    EXPECT_NE(failures.back().message.find(out + "/file-link is a link (to " + (dir / "victim.txt") + ")"),
              std::string::npos)
        << failures.back().message;
    EXPECT_TRUE(fs::is_symlink(out + "/file-link"));
    // The link is removed before Tree, because Tree follows a link to a file and would list
    // victim.txt's content under out.
    fs::remove(out + "/file-link");
    EXPECT_EQ(Tree(dir.Path() + "/a"), (std::map<std::string, std::string>{{"b/out/good.txt", "good"}}));
    EXPECT_EQ(ReadFile(dir / "victim.txt"), "keep");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_FALSE(FileExists(dir / "evil3.txt"));
    // No file anywhere in the scratch folder has "evil" in its name.
    for (const auto& f : Tree(dir.Path())) EXPECT_EQ(f.first.find("evil"), std::string::npos) << f.first;
}

// A link or a pipe planted where an entry is to be written: the entry is
// refused with the reason, whatever the overwrite rule, and nothing is
// written through the link, made where it points, or waited for.
TEST_F(ZipExtract, PlantsAtAnEntrysPathAreRefused) {
    const std::string zip = dir / "plant.zip";
    // The archive's only entry is "target", so each run writes at BaseDir/target.
    Python("import sys,zipfile\n"
           "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
           "  z.writestr('target','from the archive')\n",
           Quote(zip));
    testsupport::TPlantBed bed;
    // Each runner extracts into the parent folder of the path it is given. A single code 19
    // refusal is turned into a runtime_error carrying the archiver's message, and any other
    // failure into a logic_error. mode is captured by value because the outer call's parameter is
    // gone once it returns.
    auto extract = [&](TAvOverwriteMode mode) {
        return [&, mode](const std::string& path) {
            failures.clear();
            auto ark = Open(zip);
            ark->BaseDir = fs::path(path).parent_path().string();
            ark->Options.OverwriteMode = mode;
            ark->ExtractFiles("*.*", 10431, "");
            if (failures.size() == 1 && failures[0].native == 19) throw std::runtime_error(failures[0].message);
            if (!failures.empty()) throw std::logic_error("unexpected failures");
        };
    };
    const auto refusal = [](const std::string& path, const std::string& reason) {
        // The full refusal text the archiver is expected to produce for a path and reason, with
        // the code written as five digits.
        return "Cannot create file \"" + path + "\": " + reason + " - Native error: 00019";
    };
    testsupport::ExpectNoWritesThroughPlants(
        bed, {{"overwrite always", extract(omAlways), refusal}, {"overwrite never", extract(omNever), refusal}});
}

// In a folder the run made itself, a file is made at its name at once;
// whatever is planted there first is still refused (a link, a pipe) or kept
// as the overwrite rule says (a file), never written through or replaced.
TEST_F(ZipExtract, PlantsInFoldersTheRunMadeAreRefused) {
    // Entries are made in this order: sub/first.txt, first.txt, target, sub/target. So "sub"
    // already exists, made by this run, before sub/target is written.
    const std::string zip = dir / "fresh.zip", victim = dir / "victim", made = dir / "made";
    Python("import sys,zipfile\n"
           "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
           "  for n in ('sub/first.txt','first.txt','target','sub/target'): z.writestr(n,'from the archive')\n",
           Quote(zip));
    WriteFile(victim, "keep");
    struct Plant {
        const char* what;
        std::function<void(const std::string&)> plant;
        mode_t type;
        std::string refusal;  // after the path; empty: kept, no failure
    };
    // A live link to the victim, a link to the not-yet-existing "made" (which following it would
    // create), a named pipe (which opening it could block on) and a plain file. Under omNever the
    // file is kept without a failure.
    const std::vector<Plant> plants = {
        {"live link", [&](const std::string& at) { fs::create_symlink(victim, at); }, S_IFLNK,
         " is a link (to " + victim + ")"},
        {"dangling link", [&](const std::string& at) { fs::create_symlink(made, at); }, S_IFLNK,
         " is a link (to " + made + ")"},
        {"pipe", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, S_IFIFO, " is a pipe"},
        {"file", [](const std::string& at) { WriteFile(at, "planted"); }, S_IFREG, ""},
    };
    // Two places times four plants is eight rounds, each with its own out folder.
    int round = 0;
    for (const std::string place : {"target", "sub/target"}) {
        for (const Plant& p : plants) {
            SCOPED_TRACE(place + ", " + p.what);
            failures.clear();
            const std::string out = dir / ("out" + std::to_string(++round)), at = out + "/" + place;
            auto ark = Open(zip);
            ark->BaseDir = out;
            ark->Options.OverwriteMode = omNever;
            // Called before each entry. The plant goes down only just before the matching entry,
            // i.e. after the run has made the entry's folder itself.
            ark->OnConfirmProcessFile = [&](const std::string& name, TAvProcessOperation, bool&) {
                if (name == place) p.plant(at);
            };
            ark->ExtractFiles("*.*", 10431, "");
            EXPECT_EQ(ReadFile(victim), "keep");
            // symlink_status does not follow links, so this proves nothing at all was created at
            // "made".
            EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
            struct stat st {};
            // lstat shows the planted object is still in place and still of the planted type: not
            // replaced by a regular file.
            ASSERT_EQ(::lstat(at.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, p.type);
            if (p.refusal.empty()) {
                EXPECT_TRUE(failures.empty());
                EXPECT_EQ(ReadFile(at), "planted");
            } else {
                ASSERT_EQ(failures.size(), 1u);
                EXPECT_EQ(failures[0].name, place);
                EXPECT_NE(failures[0].message.find(at + p.refusal), std::string::npos) << failures[0].message;
            }
            // The other entries are all there.
            const std::string other = place == "target" ? "sub/target" : "target";
            // A refusal affects one entry only; the other three still come out with the archive's
            // content.
            for (const std::string& n : {std::string("sub/first.txt"), std::string("first.txt"), other})
                EXPECT_EQ(ReadFile(out + "/" + n), "from the archive") << n;
        }
    }
}

// Folders are opened once per run and then written through their
// descriptors: a folder swapped for a link halfway leads nowhere else.
TEST_F(ZipExtract, AFolderSwappedForALinkHalfwayIsNotFollowed) {
    const std::string zip = dir / "swap.zip", out = dir / "out", elsewhere = dir / "elsewhere";
    // Entry order matters: d/a.txt makes and opens folder d, e/b.txt follows, and the swap happens
    // just before d/c.txt.
    Python("import sys,zipfile\n"
           "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
           "  for n in ('d/a.txt','e/b.txt','d/c.txt'): z.writestr(n,n)\n",
           Quote(zip));
    fs::create_directories(elsewhere);
    auto ark = Open(zip);
    ark->BaseDir = out;
    // Before d/c.txt, the real folder is renamed to d-moved and a link to elsewhere takes its
    // place. A run that opened d by its path again would write c.txt into elsewhere.
    ark->OnConfirmProcessFile = [&](const std::string& name, TAvProcessOperation, bool&) {
        if (name != "d/c.txt") return;
        fs::rename(out + "/d", out + "/d-moved");
        fs::create_directory_symlink(elsewhere, out + "/d");
    };
    ark->ExtractFiles("*.*", 10431, "");
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_symlink(out + "/d"));
    // c.txt ends up in d-moved, the folder the run had already opened, and elsewhere stays empty.
    EXPECT_EQ(Tree(out), (std::map<std::string, std::string>{
                             {"d-moved/a.txt", "d/a.txt"}, {"d-moved/c.txt", "d/c.txt"}, {"e/b.txt", "e/b.txt"}}));
}

// A run through more folders than the process may keep open gives some
// back and opens them again: every file still comes out.
TEST_F(ZipExtract, MoreFoldersThanOpenFilesAllowed) {
    const std::string zip = dir / "folders.zip", out = dir / "out";
    // Entry i goes to f(i%150)/x/e<i>, so i=7 and i=157 both go to f007/x. The second pass returns
    // to each folder after 149 others, which is far more than 64 descriptors can keep open, so
    // folders must be closed and opened again.
    Python("import sys,zipfile\n"
           "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
           "  for i in range(300): z.writestr('f%03d/x/e%d'%(i%150,i),'entry %d'%i)\n",
           Quote(zip));
    std::map<std::string, std::string> want;
    for (int i = 0; i < 300; ++i) {
        char name[32];
        // Builds the same names as the Python script, e.g. i=157 gives "f157"? No: 157%150 is 7,
        // so it gives "f007/x/e157".
        std::snprintf(name, sizeof name, "f%03d/x/e%d", i % 150, i);
        want[name] = "entry " + std::to_string(i);
    }
    auto ark = Open(zip);
    ark->BaseDir = out;
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // Only the soft limit is lowered to 64; the hard limit is untouched, so the old value can be
    // restored.
    struct rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Restores the old limit on every exit from the test, including an ASSERT that returns early.
    struct Restore {
        const struct rlimit& lim;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &lim); }
    } restore{old};
    ark->ExtractFiles("*.*", 10431, "");
    EXPECT_TRUE(failures.empty()) << failures.front().message;
    EXPECT_EQ(Tree(out), want);
}

TEST_F(ZipExtract, NoLinkDeviceOrSetIdFileAndTheUmaskHolds) {
    const std::string zip = dir / "modes.zip", out = dir / "out";
    // Each entry carries a Unix mode in the top 16 bits of its external attributes (create_system
    // 3 marks Unix): a symlink, a setuid file, a FIFO and a plain file, all with wide permissions.
    Python("import sys,zipfile\n"
           "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
           "  for n,mode,data in (('link',0o120777,'/etc/passwd'),('setuid',0o104777,'s'),('fifo',0o010666,'f'),"
           "('plain',0o100777,'p')):\n"
           "    i=zipfile.ZipInfo(n); i.create_system=3; i.external_attr=mode<<16; z.writestr(i,data)\n",
           Quote(zip));
    // With umask 027, 0777 becomes 0750 and 0666 becomes 0640. The setuid bit must be gone too, so
    // 0104777 ends as 0750.
    const mode_t old = ::umask(027);
    auto ark = Open(zip);
    ark->BaseDir = out;
    ark->ExtractFiles("*.*", 10431, "");
    ::umask(old);
    EXPECT_TRUE(failures.empty());
    for (const std::string name : {"link", "setuid", "fifo", "plain"}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(::lstat((out + "/" + name).c_str(), &st), 0);
        // Each entry comes out as a regular file. The "link" entry's data, its target text, is
        // written as file content, not made into a link.
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, name == "fifo" ? 0640u : 0750u);
    }
    EXPECT_EQ(ReadFile(out + "/link"), "/etc/passwd");
}

TEST_F(ZipExtract, AFailedExtractionLeavesTheOldTarget) {
    const std::string src = dir / "src", out = dir / "out";
    // 4000 'n' bytes deflate to a short stream, so the byte 5 past the data start is inside it.
    WriteFile(src + "/t.txt", std::string(4000, 'n'));
    const TRun r = Shell("cd " + Quote(src) + " && zip -q ../t.zip t.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string zip = dir / "t.zip", bad = dir / "bad.zip";
    fs::copy_file(zip, bad);
    FlipByte(bad, DataStart(bad, 0) + 5);
    WriteFile(out + "/t.txt", "old");
    // A second name for the old file: written in place, it would change too.
    fs::create_hard_link(out + "/t.txt", dir / "second-link");
    auto ark = Open(bad);
    ark->BaseDir = out;
    ark->ExtractFiles("*.*", 10431, "");
    ASSERT_EQ(failures.size(), 1u);
    // The failed entry leaves t.txt as it was, and no other file (such as a partial one) is left
    // in out.
    EXPECT_EQ(Tree(out), (std::map<std::string, std::string>{{"t.txt", "old"}}));
    auto good = Open(zip);
    good->BaseDir = out;
    good->ExtractFiles("*.*", 10431, "");
    EXPECT_EQ(Tree(out), (std::map<std::string, std::string>{{"t.txt", std::string(4000, 'n')}}));
    // The good run replaced t.txt under its name, while the old data survive under the second
    // link.
    EXPECT_EQ(ReadFile(dir / "second-link"), "old");
    // Asked to keep damaged data (here: a wrong CRC), it gets the data and
    // the failure is still reported.
    const std::string badCrc = dir / "badcrc.zip";
    fs::copy_file(zip, badCrc);
    WriteFile(out + "/t.txt", "old");
    for (const char* header : {"PK\x03\x04", "PK\x01\x02"})
        FlipByte(badCrc, static_cast<int64_t>(ReadFile(badCrc).find(header)) + (header[2] == 3 ? 14 : 16));
    auto keep = Open(badCrc);
    keep->BaseDir = out;
    keep->ExtractCorruptedFiles = true;
    keep->ExtractFiles("*.*", 10431, "");
    // The bad.zip failure is still in the list. The second record is the CRC failure, reported
    // even though the data were kept.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1].native, 8);
    EXPECT_EQ(ReadFile(out + "/t.txt"), std::string(4000, 'n'));
}

// Extracting onto a full disk (a tmpfs of its own, as root): the failure
// is code 65 with the system's reason, and no part of the file is left; a
// disk-full handler that makes room lets the file come out whole.
TEST_F(ZipExtract, AFullDiskIsNamedAndAHandlerMayMakeRoom) {
    const std::string src = dir / "src", out = dir / "disk";
    // 300 << 10 is 307200 random bytes, which do not compress. Next to a 307200-byte filler on a
    // 512k tmpfs, the file cannot fit until the filler is removed.
    const std::string data = RandomBytes(300 << 10, 3);
    WriteFile(src + "/r.bin", data);
    ASSERT_EQ(Shell("cd " + Quote(src) + " && zip -q ../r.zip r.bin").status, 0);
    const testsupport::TSmallDisk disk(out, "512k");
    ASSERT_TRUE(disk.Mounted()) << "a small disk of its own (tmpfs) needs root: " << disk.Why();
    WriteFile(out + "/filler", RandomBytes(300 << 10, 4));
    // Round one has no handler; round two's handler frees the room and answers not to cancel.
    for (const bool makeRoom : {false, true}) {
        SCOPED_TRACE(makeRoom);
        auto ark = Open(dir / "r.zip");
        ark->BaseDir = out + "/x";
        int asked = 0;
        if (makeRoom) {
            ark->OnDiskFull = [&](int volume, const std::string&, bool& cancel) {
                // The handler is called exactly once, with volume -1.
                EXPECT_EQ(volume, -1);
                ++asked;
                cancel = false;
                fs::remove(out + "/filler");
            };
        }
        ark->ExtractFiles("*.*", 10431, "");
        if (!makeRoom) {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].native, 65);
            EXPECT_NE(failures[0].message.find("No space left on device"), std::string::npos) << failures[0].message;
            // Without a handler the failure carries code 65 and the system's reason, and nothing
            // is left under x.
            EXPECT_TRUE(Tree(out + "/x").empty());
            continue;
        }
        EXPECT_EQ(asked, 1);
        // failures is not cleared between rounds, so this single record is round one's. Round two
        // added none.
        EXPECT_EQ(failures.size(), 1u);
        EXPECT_TRUE(ReadFile(out + "/x/r.bin") == data);
    }
}

TEST_F(ZipExtract, OverwriteRulesAndReadOnlyTargets) {
    const std::string src = dir / "src", out = dir / "out";
    WriteFile(src + "/r.txt", "new");
    const TRun r = Shell("cd " + Quote(src) + " && zip -q ../r.zip r.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    WriteFile(out + "/r.txt", "old");
    ::chmod((out + "/r.txt").c_str(), 0444);
    auto ark = Open(dir / "r.zip");
    ark->BaseDir = out;
    // Read-only targets are kept when ReplaceReadOnly is off. With it on, omNever still keeps the
    // file; under omPrompt a No keeps it and a Yes replaces it.
    ark->Options.ReplaceReadOnly = false;
    ark->ExtractFiles("*.*", 10431, "");
    EXPECT_EQ(ReadFile(out + "/r.txt"), "old");
    ark->Options.ReplaceReadOnly = true;
    ark->Options.OverwriteMode = omNever;
    ark->ExtractFiles("*.*", 10431, "");
    EXPECT_EQ(ReadFile(out + "/r.txt"), "old");
    ark->Options.OverwriteMode = omPrompt;
    prompter.QueueResult(ui::mrNo);
    ark->ExtractFiles("*.*", 10431, "");
    EXPECT_EQ(ReadFile(out + "/r.txt"), "old");
    prompter.QueueResult(ui::mrYes);
    ark->ExtractFiles("*.*", 10431, "");
    EXPECT_EQ(ReadFile(out + "/r.txt"), "new");
    // Declining to overwrite is not a failure; no run reported one.
    EXPECT_TRUE(failures.empty());
}

TEST_F(ZipExtract, BufferRangesUnsupportedMethodsAndValidity) {
    const std::string src = dir / "src";
    std::string data;
    // 300 letters cycling A to Z, so data[100] is 'A' + 100 % 26 = 'W', and bytes 100 to 109 read
    // "WXYZABCDEF".
    for (int i = 0; i < 300; ++i) data += static_cast<char>('A' + i % 26);
    WriteFile(src + "/r.txt", data);
    WriteFile(src + "/big.bin", std::string(100000, 'b') + RandomBytes(1000, 9));
    const TRun r = Shell("cd " + Quote(src) + " && zip -q ../r.zip r.txt"
                         " && 7zz a -tzip -mm=Deflate64 ../d64.zip big.bin >/dev/null"
                         " && 7zz a -tzip -mem=AES256 -ppw ../aes.zip r.txt >/dev/null");
    // AES entries: the right password reads them, a wrong one does not, and a
    // flipped byte fails the authentication code.
    {
        auto a = Open(dir / "aes.zip", "pw");
        std::string plain;
        a->ExtractToString("r.txt", plain);
        EXPECT_EQ(plain, data);
        EXPECT_FALSE(a->IsFilePasswordValid("r.txt", "wrong"));
        const std::string flipped = dir / "aes-flipped.zip";
        WriteFile(flipped, ReadFile(dir / "aes.zip"));
        // For AES-256 the data start with a 16-byte salt and a 2-byte password verifier, so
        // +16+2+5 flips a byte five bytes into the encrypted data. The verifier still passes, and
        // the failure (code 8) can only come from the data check.
        FlipByte(flipped, DataStart(flipped, 0) + 16 + 2 + 5);
        failures.clear();
        Open(flipped, "pw")->TestFiles("*.*", 10431, "");
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].native, 8);
    }
    ASSERT_EQ(r.status, 0) << r.output;
    auto ark = Open(dir / "r.zip");
    char buf[10];
    // Reads 10 bytes starting at offset 100 of the entry.
    ark->ExtractToBuffer("r.txt", buf, 10, 100);
    EXPECT_EQ(std::string(buf, 10), data.substr(100, 10));
    // 295 + 10 runs past the 300-byte entry, and the call throws instead of returning a short
    // buffer.
    EXPECT_THROW(ark->ExtractToBuffer("r.txt", buf, 10, 295), EAvException);
    std::string text;
    try {
        ark->ExtractToString("missing.txt", text);
        FAIL();
    } catch (const EAvException& e) {
        // Asking for an entry the archive does not hold throws with code 15.
        EXPECT_EQ(e.NativeError, 15);
    }
    const struct {
        const char* archive;
        const char* entry;
        int native;
    } methods[] = {{"d64.zip", "big.bin", 55}};
    for (const auto& m : methods) {
        auto a = Open(dir / m.archive, "pw");
        try {
            a->ExtractToString(m.entry, text);
            FAIL() << m.archive;
        } catch (const EAvException& e) {
            EXPECT_EQ(e.NativeError, m.native) << m.archive;
        }
    }
    TArkivolt probe;
    probe.FileName = dir / "r.zip";
    EXPECT_TRUE(probe.IsValidArchiveFile());
    WriteFile(dir / "text.zip", "just some text, no archive\n");
    probe.FileName = dir / "text.zip";
    EXPECT_FALSE(probe.IsValidArchiveFile());
    // Without its directory an archive is damaged, however well its entries read.
    const std::string bytes = ReadFile(dir / "r.zip");
    // Cutting at the first central directory header keeps every local header and its data but
    // drops the directory, and the file no longer counts as an archive.
    WriteFile(dir / "nodir.zip", bytes.substr(0, bytes.find("PK\x01\x02")));
    probe.FileName = dir / "nodir.zip";
    EXPECT_FALSE(probe.IsValidArchiveFile());
}

TEST_F(ZipExtract, ACancelStopsTheRunAndSaysSo) {
    const std::string src = dir / "src", out = dir / "out";
    for (const char* n : {"1.txt", "2.txt", "3.txt"}) WriteFile(src + "/" + n, std::string(3000, n[0]));
    const TRun r = Shell("cd " + Quote(src) + " && zip -q ../c.zip 1.txt 2.txt 3.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    auto ark = Open(dir / "c.zip");
    ark->BaseDir = out;
    // cancel is set on every call: true only while 2.txt is in the processing phase.
    ark->OnFileProgress = [](const std::string& name, double, TAvProcessOperation, TAvProgressPhase phase,
                             bool& cancel) { cancel = name == "2.txt" && phase == ppProcess; };
    EXPECT_THROW(ark->ExtractFiles("*.*", 10431, ""), EAvBatchAborted);
    // The cancel throws EAvBatchAborted out of the run. 1.txt is complete and nothing of 2.txt or
    // 3.txt is left.
    EXPECT_EQ(Tree(out), (std::map<std::string, std::string>{{"1.txt", std::string(3000, '1')}}));
}

TEST_F(ZipExtract, TheHandlerNamesTheFileAndFoldersCanBeLeftOut) {
    const std::string src = dir / "src";
    WriteFile(src + "/top.txt", "top");
    WriteFile(src + "/deep/er/x.txt", "x");
    // zip -r adds folder entries for deep/ and deep/er/ besides the two files.
    const TRun r = Shell("cd " + Quote(src) + " && zip -q -r ../h.zip top.txt deep");
    ASSERT_EQ(r.status, 0) << r.output;
    auto ark = Open(dir / "h.zip");
    ark->BaseDir = dir / "named";
    // An absolute name outside the destination, inside the scratch folder.
    const std::string escaped = dir / "escaped-x.txt";
    // The handler may change the output name: a relative one is placed under BaseDir, with the
    // folders it needs.
    ark->OnExtractFile = [&](std::string& name, uint32_t&, const std::string&) {
        if (name == "top.txt") name = "renamed/top2.txt";
        // Even a handler's name stays below the destination.
        if (name == "deep/er/x.txt") name = escaped;
    };
    ark->ExtractFiles("*.*", 10431, "");
    // Only the renamed file came out. The absolute name was refused, the failure is reported under
    // the entry's name in the archive, and no file was made at the absolute path.
    EXPECT_EQ(Tree(dir / "named"), (std::map<std::string, std::string>{{"renamed/top2.txt", "top"}}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].name, "deep/er/x.txt");
    EXPECT_FALSE(FileExists(escaped));
    failures.clear();
    auto flat = Open(dir / "h.zip");
    flat->BaseDir = dir / "flat";
    // With CreateDirs off, the folder part of each name is dropped: deep/er/x.txt comes out as
    // x.txt, and the folder entries cause no failure.
    flat->Options.CreateDirs = false;
    flat->ExtractFiles("*.*", 10431, "");
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(Tree(dir / "flat"), (std::map<std::string, std::string>{{"top.txt", "top"}, {"x.txt", "x"}}));
}

// ------------------------------------------- other readers' test archives
// (tests/data/zip/readers, made by tests/data/zip/make-readers.py)

namespace {
// Archives kept in the test data folder that ZIP_DATA names, under "readers".
std::string Reader(const std::string& name) { return std::string(ZIP_DATA) + "/readers/" + name; }
}  // namespace

// A listed name is a name that works: folder entries (bsdtar's, and
// Python's written as Go's subdir.zip has them) are listed without their
// trailing "/" and are found by that name, one entry each.
TEST_F(ZipExtract, FolderEntriesAreFoundByTheNamesTheyAreListedUnder) {
    WriteFile(dir / "src/a/b/c.txt", "inner");
    const std::string bsdtar = dir / "bsdtar.zip", python = dir / "python.zip";
    // bsdtar stores folder entries a/ and a/b/ next to the file.
    ASSERT_EQ(Shell("cd " + Quote(dir / "src") + " && bsdtar -a -cf " + Quote(bsdtar) + " a").status, 0);
    Python("import sys,zipfile\n"
           "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
           "  z.writestr('a/',''); z.writestr('a/b/',''); z.writestr('a/b/c.txt','inner')\n",
           Quote(python));
    for (const std::string& zip : {bsdtar, python}) {
        SCOPED_TRACE(zip);
        auto ark = Open(zip);
        std::vector<std::string> listed;
        TAvArchiveItem item;
        // Each listed name is StoragePath plus FileName, with no trailing "/" for folder entries.
        for (bool more = ark->FindFirst("*", item, 10431, ""); more; more = ark->FindNext(item))
            listed.push_back(item.StoragePath + item.FileName);
        EXPECT_EQ(listed, (std::vector<std::string>{"a", "a/b", "a/b/c.txt"}));
        // With Recurse off, a folder's name matches only the folder entry, not the entries under
        // it.
        ark->Options.Recurse = false;
        for (const auto& name : listed) {
            SCOPED_TRACE(name);
            // Preset so the check shows that ExtractToString wrote the empty result for a folder.
            std::string text = "unset";
            EXPECT_NO_THROW(ark->ExtractToString(name, text));
            EXPECT_EQ(text, name == "a/b/c.txt" ? "inner" : "");
            EXPECT_TRUE(ark->IsFilePasswordValid(name, ""));
            std::vector<std::string> tested;
            // The handler is set again each time around so that it fills this iteration's list. It
            // must see one entry, with the trailing "/" for folders.
            ark->OnConfirmProcessFile = [&](const std::string& n, TAvProcessOperation, bool&) { tested.push_back(n); };
            ark->TestFiles(name, 10431, "");
            EXPECT_EQ(tested, std::vector<std::string>{name == "a/b/c.txt" ? name : name + "/"});
        }
        EXPECT_TRUE(failures.empty());
    }
}

// ".", "./." and ".\." name the destination itself (a backslash separates
// here): each is passed over with the reason and the rest is extracted.
// (unzip and 7zz write "." as "_" and keep ".\." as a name.)
TEST_F(ZipExtract, EntriesNamedDotAreSkippedWithAReason) {
    for (bool createDirs : {true, false}) {
        SCOPED_TRACE(createDirs);
        failures.clear();
        const std::string out = dir / ("out" + std::to_string(createDirs));
        auto ark = Open(Reader("dot-names.zip"));
        ark->BaseDir = out;
        ark->Options.CreateDirs = createDirs;
        // Both settings of CreateDirs must give the same result: only ok.txt, and each of the
        // three dot names refused with code 19 and "names no file", in archive order.
        ark->ExtractFiles("*", 10431, "");
        EXPECT_EQ(Tree(out), (std::map<std::string, std::string>{{"ok.txt", "kept\n"}}));
        std::vector<std::string> skipped;
        for (const auto& f : failures) {
            skipped.push_back(f.name);
            EXPECT_EQ(f.native, 19);
            EXPECT_NE(f.message.find("names no file"), std::string::npos) << f.message;
        }
        EXPECT_EQ(skipped, (std::vector<std::string>{".", "./.", ".\\."}));
    }
}

// The extended timestamp gives the exact time (unzip sets the same); a
// file archived here carries one, so its time comes back to the second.
TEST_F(ZipExtract, ExtendedTimestampsRoundTrip) {
    // The time the test archive's extended timestamp holds.
    const time_t utTime = 1262347384 + 7201;
    auto mtime = [](const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mtime;
    };
    EXPECT_EQ(Extract(Reader("ut-time.zip")), (std::map<std::string, std::string>{{"when.txt", "when\n"}}));
    EXPECT_EQ(mtime(dir / "out-ut-time/when.txt"), utTime);
    const std::string peer = dir / "peer";
    fs::create_directories(peer);
    // unzip sets the same time from the same archive.
    ASSERT_EQ(Shell("cd " + Quote(peer) + " && unzip -q " + Quote(Reader("ut-time.zip"))).status, 0);
    EXPECT_EQ(mtime(peer + "/when.txt"), utTime);
    // Written: an odd second survives, for us and for unzip.
    const time_t odd = 1700000001;
    WriteFile(dir / "src/odd.txt", "odd second");
    // Sets both access and change times of the source file to the odd second.
    const struct timespec times[2] = {{odd, 0}, {odd, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src/odd.txt").c_str(), times, 0), 0);
    {
        TArkivolt ark;
        ark.FileName = dir / "own.zip";
        ark.OpenArchive(kModeCreate);
        ark.BaseDir = dir / "src";
        ark.FileMasks = {"odd.txt"};
        ark.AddFiles();
        ark.CloseArchive();
    }
    Extract(dir / "own.zip");
    EXPECT_EQ(mtime(dir / "out-own/odd.txt"), odd);
    ASSERT_EQ(Shell("cd " + Quote(peer) + " && unzip -q " + Quote(dir / "own.zip")).status, 0);
    EXPECT_EQ(mtime(peer + "/odd.txt"), odd);
    const TRun info = Shell("zipinfo -v " + Quote(dir / "own.zip"));
    // zipinfo shows the written archive carries the extended timestamp field.
    EXPECT_NE(info.output.find("UT extra field modtime"), std::string::npos) << info.output;
    // A DOS date of 0 is 1980-01-01.
    struct tm tm {};
    const time_t t = DosToUnix(0);
    localtime_r(&t, &tm);
    // tm_year 80, month 0 + 1 and day 1 give 80 * 10000 + 1 * 100 + 1 = 800101.
    EXPECT_EQ(tm.tm_year * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday, 800101);
}

// Info-ZIP's zip64 (zip -fz) with a stub put in front, offsets not
// adjusted: the local headers' sizes are 0xFFFFFFFF, the data descriptor's
// sit behind the data. unzip and Python extract it; so do we.
TEST_F(ZipExtract, AZip64ArchiveBehindAStubExtracts) {
    const std::string zip = Reader("stub-zip64.zip");
    // Ours must extract without failures and match unzip's two files.
    const auto ours = Extract(zip);
    EXPECT_TRUE(failures.empty()) << failures.front().message;
    const std::string peer = dir / "peer";
    fs::create_directories(peer);
    Shell("cd " + Quote(peer) + " && unzip -qo " + Quote(zip));
    const auto theirs = Tree(peer);
    ASSERT_EQ(theirs.size(), 2u);
    EXPECT_EQ(ours, theirs);
    // Python reads each name in turn; the joined text must equal a.txt's then b.txt's contents.
    EXPECT_EQ(Python("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                     "print(''.join(z.read(n).decode() for n in z.namelist()),end='')",
                     Quote(zip)),
              theirs.at("a.txt") + theirs.at("b.txt"));
    auto ark = Open(zip);
    // With default arguments, testing covers the whole archive and also finds nothing wrong.
    ark->TestFiles();
    EXPECT_TRUE(failures.empty());
}

// A Unicode Path field names the entry when it was made for the header's
// name (its CRC matches), and its name passes the same checks.
TEST_F(ZipExtract, UnicodePathFieldsAreTakenWhenTheirCrcMatches) {
    // The entry whose Unicode name is "../evil.txt" is refused with code 19 like any such name.
    // The other two come out, one of them under the name from its field.
    const auto ours = Extract(Reader("unicode-path.zip"));
    EXPECT_EQ(ours, (std::map<std::string, std::string>{{"caf\xc3\xa9.txt", "cafe\n"}, {"stale.txt", "stale\n"}}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].name, "../evil.txt");
    EXPECT_EQ(failures[0].native, 19);
    for (const auto& f : Tree(dir.Path())) EXPECT_EQ(f.first.find("evil"), std::string::npos) << f.first;
    // unzip takes the same names.
    const TRun listing = Shell("unzip -Z1 " + Quote(Reader("unicode-path.zip")));
    // The field's name is also the first name unzip lists.
    EXPECT_EQ(listing.output.find("caf\xc3\xa9.txt\n"), 0u) << listing.output;
    // Changing the archive keeps the names as they were read: a kept entry
    // keeps its header name and field; a renamed one is written as itself.
    const std::string copy = dir / "changed.zip";
    WriteFile(copy, ReadFile(Reader("unicode-path.zip")));
    {
        // Opened read-only first, then closed and opened again on the same object, this time to
        // change the archive.
        auto ark = Open(copy);
        ark->CloseArchive();
        ark->OpenArchive(kModeReadWrite);
        // After deleting one entry and renaming the refused one, the copy extracts with no
        // failures, and unzip tests it without a warning.
        ark->DeleteFiles("stale.txt", 10431, "");
        ark->RenameFile("../evil.txt", "tame.txt");
        ark->CloseArchive();
    }
    failures.clear();
    EXPECT_EQ(Extract(copy), (std::map<std::string, std::string>{{"caf\xc3\xa9.txt", "cafe\n"}, {"tame.txt", "evil\n"}}));
    EXPECT_TRUE(failures.empty()) << failures.front().message;
    const TRun after = Shell("unzip -t " + Quote(copy));
    EXPECT_EQ(after.status, 0) << after.output;
    EXPECT_EQ(after.output.find("warning"), std::string::npos) << after.output;
    EXPECT_NE(after.output.find("caf\xc3\xa9.txt"), std::string::npos) << after.output;
}

// An extra field longer than the extra area is damage: the directory is
// not taken as it stands (Python refuses it too).
TEST_F(ZipExtract, AnExtraFieldPastItsAreaIsDamage) {
    TArkivolt strict;
    strict.FileName = Reader("extra-past.zip");
    // With repair off, the overlong field stops the open with code 57 and a message saying the
    // field runs past the extra area.
    strict.RepairMode = false;
    try {
        strict.OpenArchive(kModeReadOnly);
        ADD_FAILURE() << "opened";
    } catch (const EAvException& e) {
        EXPECT_EQ(e.NativeError, 57);
        EXPECT_NE(std::string(e.what()).find("runs past the end of the extra area"), std::string::npos) << e.what();
    }
    TArkivolt ark;
    ark.FileName = Reader("extra-past.zip");
    std::string reason;
    // Here the open goes on with the directory rebuilt. The reason names field 0x5455, the
    // extended timestamp's ID.
    ark.OnArchiveDamaged = [&](const std::string& why, const std::vector<std::string>&) { reason = why; };
    ark.OpenArchive(kModeReadOnly);
    EXPECT_TRUE(ark.DirectoryRebuilt());
    EXPECT_NE(reason.find("0x5455 runs past"), std::string::npos) << reason;
    std::string text;
    try {
        ark.ExtractToString("past.txt", text);
        ADD_FAILURE() << "extracted from a damaged directory";
    } catch (const EAvException& e) {
        // Even with the rebuilt directory, extracting the entry is refused with code 48.
        EXPECT_EQ(e.NativeError, 48);
    }
}

// Other readers' test archives that once came out differently here
// (tests/data/zip/peers): the same files, bytes and times as unzip gives.
TEST_F(ZipExtract, PeerArchivesComeOutAsUnzipMakesThem) {
    struct Case {
        const char* archive;
        const char* name;
        time_t modified;
    };
    // The time only in the older Unix field (0x5855), not the DOS one.
    const Case cases[] = {
        {"time-osx.zip", "test.txt", 1509509517},
        {"utf8-osx.zip", "\xe4\xb8\x96\xe7\x95\x8c", 1510002567},
    };
    auto mtime = [](const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mtime;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        failures.clear();
        const std::string zip = std::string(ZIP_DATA) + "/peers/" + c.archive;
        const auto ours = Extract(zip);
        EXPECT_TRUE(failures.empty());
        // Our output goes to dir/out-<stem> (Extract's naming) and unzip's to dir/peer-<stem>,
        // e.g. out-time-osx and peer-time-osx.
        const std::string peer = dir / ("peer-" + fs::path(zip).stem().string());
        fs::create_directories(peer);
        ASSERT_EQ(Shell("cd " + Quote(peer) + " && unzip -qo " + Quote(zip)).status, 0);
        // Same names and bytes as unzip, and each side's file carries the expected time.
        EXPECT_EQ(ours, Tree(peer));
        ASSERT_EQ(ours.count(c.name), 1u);
        EXPECT_EQ(mtime(dir / ("out-" + fs::path(zip).stem().string()) + "/" + c.name), c.modified);
        EXPECT_EQ(mtime(peer + "/" + c.name), c.modified);
    }
}
