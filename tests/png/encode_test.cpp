// Writing: every suite image saved and read back by pngcheck, Python's png
// module and our own decoder; the filter choice, IDAT cutting and texts.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "png/pngimage.h"
#include "png_test_util.h"

using namespace png;
using namespace pngtest;
namespace fs = std::filesystem;

namespace {

// A chunk's type and data as read from a file; the CRC is not kept.
struct Chunk {
    std::string Type, Data;
};

std::vector<Chunk> chunksOf(const std::string& file) {
    std::vector<Chunk> out;
    // Starts past the eight-byte signature. Each chunk takes 12 bytes plus its data (length, type,
    // data, CRC), so an empty IEND advances 12 bytes.
    size_t at = 8;
    // The walk stops once fewer than 12 bytes remain; CRCs are not checked, and substr clamps a
    // length that runs past the end.
    while (at + 12 <= file.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(file.data() + at);
        // The length is big-endian, as PNG stores it.
        const size_t n = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        out.push_back({file.substr(at + 4, 4), file.substr(at + 8, n)});
        at += 12 + n;
    }
    return out;
}

// The filter byte of every row of a non-interlaced image.
std::vector<int> filterBytes(const std::string& file, size_t rowBytes, int rows) {
    std::string packed;
    for (const auto& c : chunksOf(file))
        if (c.Type == "IDAT") packed += c.Data;
    // Each row is its filter byte followed by rowBytes of data, so row y starts at y * (rowBytes +
    // 1); interlaced passes would not fit this layout.
    std::string raw((rowBytes + 1) * rows, '\0');
    uLongf n = raw.size();
    // EXPECT rather than ASSERT lets the test go on, and report the filter bytes, even when
    // inflating fails.
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &n, reinterpret_cast<const Bytef*>(packed.data()),
                         packed.size()),
              Z_OK);
    std::vector<int> out;
    for (int y = 0; y < rows; ++y) out.push_back(uint8_t(raw[y * (rowBytes + 1)]));
    return out;
}

// The base names of the files pngcheck passes, of one run over them all.
std::set<std::string> passingPngcheck(const std::vector<std::string>& paths) {
    // All files go in one pngcheck run; the exit status is not checked because some files may
    // fail.
    std::string command = "pngcheck";
    for (const auto& p : paths) command += " " + p;
    std::string log;
    RunCommand(command, &log);
    std::set<std::string> ok;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("OK: ", 0) == 0) ok.insert(fs::path(line.substr(4, line.find(' ', 4) - 4)).stem().string());
    return ok;
}

// A colour image of noise, which deflate cannot shrink.
void fillNoise(TPNGObject& image) {
    // A fixed seed makes the same noise on every run, so chunk sizes are reproducible.
    uint32_t s = 12345;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            s = s * 1103515245 + 12345;
            // Bits 8 to 31 of the state give the colour, masked to 24 bits.
            image.SetPixels(x, y, TColor(s >> 8) & 0xFFFFFF);
        }
}

}  // namespace

TEST(PngWriter, LoadAndSaveKeepsEverySampleOfTheSuite) {
    const TScratch scratch;
    const std::string dir = scratch.Dir();
    std::vector<std::string> names, originals, copies;
    for (const auto& e : fs::directory_iterator(SuiteDir()))
        if (e.path().extension() == ".png" && e.path().filename().string()[0] != 'x' && e.path().stem() != "PngSuite")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        TPNGObject image;
        LoadFile(image, SuiteFile(n));
        image.SaveToFile(dir + n + ".png");
        originals.push_back(SuiteFile(n));
        copies.push_back(dir + n + ".png");
    }
    // pngcheck finds fault with an original's time stamp; the copies pass
    // wherever the originals do.
    const std::set<std::string> checked = passingPngcheck(originals), copiesChecked = passingPngcheck(copies);
    // At most one original may fail pngcheck.
    EXPECT_GE(checked.size(), names.size() - 1);
    // Every original that passes must have a copy that passes too.
    for (const auto& n : checked) EXPECT_EQ(copiesChecked.count(n), 1u) << n;
    // libpng reads the copies sample for sample as the originals, and finds
    // nothing to warn about in them.
    const auto before = RunLibpng(originals), after = RunLibpng(copies);
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(after.at(n).Ok()) << after.at(n).Error;
        EXPECT_EQ(after.at(n).Warnings, std::vector<std::string>());
        // Pixels from libpng must be the same for each original and its copy, which shows the save
        // kept every sample.
        EXPECT_TRUE(after.at(n).Pixels == before.at(n).Pixels);
    }
}

TEST(PngWriter, ChunksLeftBlankAreNotWrittenInvalid) {
    for (uint8_t type : {COLOR_RGB, COLOR_PALETTE, COLOR_GRAYSCALE}) {
        SCOPED_TRACE(int(type));
        // Type, bit depth, width and height: a 4 by 3 image at eight bits.
        TPNGObject image(type, 8, 4, 3);
        // A default tIME and tRNS are added without setting any of their fields.
        image.Chunks.Add<TChunktIME>();
        image.Chunks.Add<TChunktRNS>();
        const TScratch scratch;
        const std::string dir = scratch.Dir();
        WriteFile(dir + "blank.png", Saved(image));
        std::string log;
        EXPECT_EQ(RunCommand("pngcheck -v " + dir + "blank.png", &log), 0) << log;
        const Peer peer = RunLibpng(dir + "blank.png");
        EXPECT_TRUE(peer.Ok()) << peer.Error;
        EXPECT_EQ(peer.Warnings, std::vector<std::string>());
        std::vector<std::string> types;
        for (const auto& c : chunksOf(Saved(image))) types.push_back(c.Type);
        using V = std::vector<std::string>;
        const V plain = type == COLOR_PALETTE ? V{"IHDR", "PLTE", "IDAT", "IEND"} : V{"IHDR", "IDAT", "IEND"};
        // Blank chunks are left out of the file; PLTE is written only for the palette type.
        EXPECT_EQ(types, plain);
        // Once set, both are written.
        auto* time = image.Chunks.FindChunk<TChunktIME>();
        // Second 60 is within the range PNG's tIME allows.
        time->Year = 2024, time->Month = 2, time->Day = 29, time->Hour = 23, time->Minute = 59, time->Second = 60;
        // Keying the first pixel's colour gives tRNS content worth writing.
        image.SetTransparentColor(image.GetPixels(0, 0));
        types.clear();
        for (const auto& c : chunksOf(Saved(image))) types.push_back(c.Type);
        EXPECT_EQ(std::count(types.begin(), types.end(), "tIME"), 1);
        EXPECT_EQ(std::count(types.begin(), types.end(), "tRNS"), 1);
    }
}

// CreateAlpha gives a palette image a table for every index of its depth;
// the file gets no more entries than its palette has.
TEST(PngWriter, APaletteTableIsWrittenNoLongerThanThePalette) {
    TPNGObject image;
    // The file's palette has three entries, though CreateAlpha makes a table for every index of
    // the depth.
    LoadFile(image, std::string(PNG_TEST_DIR) + "/../data/png/palette-alpha.png");  // three entries
    // Clearing the file's own transparency first means the table CreateAlpha makes starts from
    // opaque entries.
    image.RemoveTransparency();
    image.CreateAlpha();
    // Only entry 1 is set, so the other entries must stay opaque in the file.
    image.Chunks.FindChunk<TChunktRNS>()->PaletteValues[1] = 60;
    const TScratch scratch;
    const std::string dir = scratch.Dir();
    WriteFile(dir + "alpha.png", Saved(image));
    const Peer peer = RunLibpng(dir + "alpha.png");
    ASSERT_TRUE(peer.Ok()) << peer.Error;
    EXPECT_EQ(peer.Warnings, std::vector<std::string>());
    // The black band (entry 1) at alpha 60, the others opaque.
    EXPECT_EQ(peer.Pixels[3], 0xFFFF);
    // libpng reports four 16-bit values per pixel, alpha last; 8-bit 60 scaled to 16 bits is 60 *
    // 257 = 15420.
    EXPECT_EQ(peer.Pixels[60 * 4 + 3], 60 * 257);
    EXPECT_EQ(peer.Pixels[110 * 4 + 3], 0xFFFF);
}

TEST(PngWriter, FilteredRowsAreDeflatedWithTheFilteredStrategy) {
    // A gradient with a little noise, as photos are: short matches abound.
    TPNGObject image(COLOR_RGB, 8, 120, 90);
    // Each sample is i * 2 + y plus noise from 0 to 6, rising smoothly across the row and down the
    // image.
    uint32_t seed = 7;
    for (int y = 0; y < 90; ++y)
        for (int i = 0; i < 360; ++i) {
            seed = seed * 1103515245 + 12345;
            image.GetScanline(y)[i] = uint8_t(i * 2 + y + int(seed >> 16) % 7);
        }
    // Sub is paired with Z_FILTERED and None with Z_DEFAULT_STRATEGY; the byte comparison below
    // holds only if the writer makes the same choice.
    for (TFilters set : {FilterSet(pfSub), FilterSet(pfNone)}) {
        image.Filters = set;
        std::string packed;
        for (const auto& c : chunksOf(Saved(image)))
            if (c.Type == "IDAT") packed += c.Data;
        // 91 rows of 361 bytes leave room beyond the 90 rows expected; n comes back as the size
        // actually inflated.
        std::string raw(91 * 361, '\0');
        uLongf n = raw.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &n, reinterpret_cast<const Bytef*>(packed.data()),
                             packed.size()),
                  Z_OK);
        // The same rows through zlib at the same level with the strategy
        // that suits them give the same bytes.
        z_stream z{};
        // Level 7, a 15-bit window and memLevel 8 must match the writer's settings exactly for the
        // output bytes to be identical.
        ASSERT_EQ(deflateInit2(&z, 7, Z_DEFLATED, 15, 8, set == FilterSet(pfNone) ? Z_DEFAULT_STRATEGY : Z_FILTERED),
                  Z_OK);
        // deflateBound leaves enough room for Z_FINISH to end the stream in a single call.
        std::string again(deflateBound(&z, n), '\0');
        z.next_in = reinterpret_cast<Bytef*>(raw.data());
        z.avail_in = uInt(n);
        z.next_out = reinterpret_cast<Bytef*>(again.data());
        z.avail_out = uInt(again.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        again.resize(z.total_out);
        deflateEnd(&z);
        EXPECT_TRUE(again == packed) << "set " << set;
    }
}

TEST(PngWriter, TwoBitImagesAreWrittenAsFourBit) {
    for (const char* name : {"basn3p02", "basn0g02"}) {
        TPNGObject image;
        LoadFile(image, SuiteFile(name));
        const auto chunks = chunksOf(Saved(image));
        ASSERT_EQ(chunks.front().Type, "IHDR");
        // IHDR data holds width (4 bytes), height (4 bytes), then bit depth at offset 8.
        EXPECT_EQ(chunks.front().Data[8], 4) << name;
    }
}

TEST(PngWriter, FilterChoiceFollowsTheFilterSet) {
    const struct {
        TFilters set;
        int expected;
    } cases[] = {
        {FilterSet(pfSub), 1},
        {FilterSet(pfNone), 0},
        {0, 0},
        {FilterSet(pfUp), 2},
        {FilterSet(pfAverage), 3},
        {FilterSet(pfPaeth), 4},
        // Flat rows score the same under every filter: the first one wins.
        {FilterSet(pfNone) | FilterSet(pfSub) | FilterSet(pfUp) | FilterSet(pfAverage) | FilterSet(pfPaeth), 0},
        {FilterSet(pfUp) | FilterSet(pfAverage), 2},
    };
    for (const auto& c : cases) {
        TPNGObject image(COLOR_GRAYSCALE, 8, 20, 6);
        // A flat grey image at eight bits: every row is 20 bytes of the same value.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 20; ++x) image.SetPixels(x, y, 0x808080);
        image.Filters = c.set;
        const std::vector<int> bytes = filterBytes(Saved(image), 20, 6);
        EXPECT_EQ(bytes, std::vector<int>(6, c.expected)) << "set " << c.set;
    }
}

TEST(PngWriter, ImageDataIsCutIntoFullIdatChunks) {
    // Two limits, one at the chunk limit itself and one above it.
    for (int maxSize : {65535, 100000}) {
        TPNGObject image(COLOR_RGB, 8, 300, 300);
        // 300 * 300 * 3 = 270000 bytes of noise barely compress, so even at 100000 the data needs
        // at least two IDAT chunks.
        fillNoise(image);
        image.SetMaxIdatSize(maxSize);
        const std::string file = Saved(image);
        std::vector<size_t> sizes;
        for (const auto& c : chunksOf(file))
            if (c.Type == "IDAT") sizes.push_back(c.Data.size());
        ASSERT_GE(sizes.size(), 2u);
        // Every chunk but the last is filled exactly to the limit.
        for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], size_t(maxSize)) << i;
        EXPECT_GT(sizes.back(), 0u);
        EXPECT_LE(sizes.back(), size_t(maxSize));
        // With the default filter set, every noisy row is expected to carry filter byte 1 (Sub).
        EXPECT_EQ(filterBytes(file, 900, 300), std::vector<int>(300, 1));
        TPNGObject back;
        std::istringstream in(file);
        back.LoadFromStream(in);
        // Reading the saved bytes back gives the same pixels as the image written.
        EXPECT_TRUE(Expanded(back) == Expanded(image));
    }
}

TEST(PngWriter, MaxIdatSizeNeverDropsBelowTheChunkLimit) {
    TPNGObject image;
    const struct {
        int given, kept;
    } cases[] = {{1000, 65535}, {65534, 65535}, {65535, 65535}, {100000, 100000}};
    for (const auto& c : cases) {
        image.SetMaxIdatSize(c.given);
        EXPECT_EQ(image.MaxIdatSize(), c.kept) << c.given;
    }
}

TEST(PngWriter, TextsRoundTripAndAnEmptyPackedTextBecomesASpace) {
    TPNGObject image(COLOR_GRAYSCALE, 8, 2, 2);
    image.AddtEXt("Title", "plain");
    image.AddzTXt("Comment", "packed words");
    // A zTXt with empty text comes back from the file as a single space.
    image.AddzTXt("Empty", "");
    TPNGObject back;
    std::istringstream in(Saved(image));
    back.LoadFromStream(in);
    std::vector<std::pair<std::string, std::string>> texts;
    for (int i = 0; i < back.Chunks.Count(); ++i)
        if (auto* t = dynamic_cast<TChunktEXt*>(back.Chunks[i])) texts.emplace_back(t->Keyword, t->Text);
    EXPECT_EQ(texts, (std::vector<std::pair<std::string, std::string>>{
                         {"Title", "plain"}, {"Comment", "packed words"}, {"Empty", " "}}));
}

TEST(PngWriter, SixteenBitSamplesKeepTheirLowBytes) {
    TPNGObject image;
    LoadFile(image, SuiteFile("basn0g16"));
    TPNGObject copy;
    // AssignPNG makes a second object, so the low bytes must survive copying as well as saving.
    copy.AssignPNG(image);
    for (TPNGObject* source : {&image, &copy}) {
        TPNGObject back;
        std::istringstream in(Saved(*source));
        back.LoadFromStream(in);
        bool anyLow = false;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x) {
                // GetExtraScanline holds the low byte of each 16-bit sample; after a round trip
                // they must match the source.
                ASSERT_EQ(back.GetExtraScanline(y)[x], image.GetExtraScanline(y)[x]) << x << "," << y;
                anyLow |= image.GetExtraScanline(y)[x] != 0;
            }
        // At least one low byte is nonzero, so the comparison cannot pass on all-zero data.
        EXPECT_TRUE(anyLow);
    }
}

namespace {

// Builds one chunk: big-endian length, type and data, then the zlib CRC-32 over type and data
// only, as PNG requires.
std::string pngChunk(const std::string& type, const std::string& data) {
    std::string c;
    const uint32_t n = uint32_t(data.size());
    for (int s = 24; s >= 0; s -= 8) c += char(n >> s);
    const std::string body = type + data;
    c += body;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    for (int s = 24; s >= 0; s -= 8) c += char(crc >> s);
    return c;
}

// A grey image one row high; Before goes between IHDR and IDAT.
std::string greyPng(int depth, const std::vector<int>& samples, const std::string& before) {
    // Colour type, compression, filter and interlace all stay 0: grey, not interlaced.
    std::string ihdr(13, '\0');
    // Width goes in the lowest byte only, so at most 255 samples.
    ihdr[3] = char(samples.size());
    ihdr[7] = 1;
    ihdr[8] = char(depth);
    // The row opens with filter byte 0 (None).
    std::string row(1, '\0');
    int bits = 0, acc = 0;
    for (int s : samples) {
        acc = acc << depth | s;
        // Samples are packed from the high bits down; at depth 2, the samples {0, 1, 2, 3} pack to
        // 0x1B.
        if ((bits += depth) % 8 == 0) row += char(acc), acc = 0;
    }
    // A partial last byte is padded with zero bits on the right: three two-bit samples are shifted
    // left by 2.
    if (bits % 8) row += char(acc << (8 - bits % 8));
    std::string packed(compressBound(uLong(row.size())), '\0');
    uLongf n = packed.size();
    compress(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(row.data()), uLong(row.size()));
    packed.resize(n);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + before + pngChunk("IDAT", packed) +
           pngChunk("IEND", "");
}

}  // namespace

// Two-bit grey is written at four bits; its transparent key moves with the
// samples (libpng reads the same pixels transparent before and after).
TEST(PngWriter, ATwoBitGreyKeyIsScaledWithTheSamples) {
    const TScratch scratch;
    const std::string dir = scratch.Dir();
    // Each two-bit key value from 1 to 3 is tested.
    for (int key : {1, 2, 3}) {
        SCOPED_TRACE(key);
        const std::string original = dir + "key" + std::to_string(key) + ".png";
        // A grey tRNS holds one big-endian 16-bit key, here 0 followed by the key byte.
        WriteFile(original, greyPng(2, {0, 1, 2, 3}, pngChunk("tRNS", std::string("\0", 1) + char(key))));
        TPNGObject image;
        LoadFile(image, original);
        const std::string copy = dir + "copy" + std::to_string(key) + ".png";
        WriteFile(copy, Saved(image));
        const auto chunks = chunksOf(ReadFile(copy));
        // The copy is written at four bits.
        ASSERT_EQ(chunks[0].Data[8], 4);
        const auto trns = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.Type == "tRNS"; });
        ASSERT_NE(trns, chunks.end());
        // Widening from two to four bits multiplies each sample by 5 (3 becomes 15), and the key
        // scales the same way.
        EXPECT_EQ(trns->Data, std::string("\0", 1) + char(key * 5));
        const Peer before = RunLibpng(original), after = RunLibpng(copy);
        ASSERT_TRUE(after.Ok()) << after.Error;
        ASSERT_EQ(before.Pixels.size(), 16u);
        // libpng reports four 16-bit values per pixel; only the pixel whose sample equals the key
        // has alpha 0.
        for (int x = 0; x < 4; ++x) EXPECT_EQ(before.Pixels[4 * x + 3], x == key ? 0 : 65535) << x;
        EXPECT_TRUE(after.Pixels == before.Pixels);
        // Our own reading of the copy agrees, and a second save keeps it.
        TPNGObject again;
        LoadFile(again, copy);
        // Loading and saving the copy again must give the copy's exact bytes.
        EXPECT_EQ(Saved(again), ReadFile(copy));
        std::string log;
        EXPECT_EQ(RunCommand("pngcheck " + copy, &log), 0) << log;
    }
}

// Ancillary chunks a reader of the standard rejects are left out on load,
// each with the reason; valid ones (cHRM too) are written back as they were.
TEST(PngWriter, InvalidAncillaryChunksAreLeftOutAndValidOnesKept) {
    const TScratch scratch;
    const std::string dir = scratch.Dir();
    std::string chrm;
    // Eight 4-byte big-endian values make the 32 data bytes of a cHRM.
    for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
        for (int s = 24; s >= 0; s -= 8) chrm += char(v >> s);
    // Keyword "icc", its zero terminator, compression method 5, then two bytes of data.
    const std::string iccp5 = std::string("icc\0", 4) + char(5) + "xx";
    // Each case gives the chunks put before IDAT, the ancillary types the copy must hold in order,
    // and the load report expected.
    struct Case {
        std::string name, before;
        std::vector<std::string> kept;
        std::vector<std::string> report;
    } cases[] = {
        {"chrm", pngChunk("cHRM", chrm), {"cHRM"}, {}},
        {"sbit-long", pngChunk("sBIT", "\x05\x05\x05"), {}, {"Left out sBIT of 3 bytes (1 for this colour type)"}},
        {"sbit-ok", pngChunk("sBIT", "\x05"), {"sBIT"}, {}},
        {"sbit-zero", pngChunk("sBIT", std::string(1, '\0')), {}, {"Left out sBIT with 0 significant bits"}},
        {"iccp5", pngChunk("iCCP", iccp5), {}, {"Left out iCCP with compression method 5"}},
        {"all",
         pngChunk("cHRM", chrm) + pngChunk("sBIT", "\x05\x05\x05") + pngChunk("iCCP", iccp5) + pngChunk("cHRM", chrm),
         {"cHRM"},
         {"Left out sBIT of 3 bytes (1 for this colour type)", "Left out iCCP with compression method 5",
          "Left out a second cHRM"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = dir + c.name + ".png";
        // A grey eight-bit row of three samples, for which a valid sBIT is one byte.
        WriteFile(original, greyPng(8, {0, 100, 200}, c.before));
        TPNGObject image;
        LoadFile(image, original);
        EXPECT_EQ(image.LoadReport, c.report);
        const std::string copy = dir + c.name + "-copy.png";
        WriteFile(copy, Saved(image));
        std::vector<std::string> ancillary;
        for (const auto& ch : chunksOf(ReadFile(copy)))
            if (ch.Type != "IHDR" && ch.Type != "IDAT" && ch.Type != "IEND") ancillary.push_back(ch.Type);
        // Only ancillary chunk types are compared, in the order written.
        EXPECT_EQ(ancillary, c.kept);
        // The valid cHRM is written back byte for byte, CRC included.
        if (c.name == "chrm") { EXPECT_NE(ReadFile(copy).find(pngChunk("cHRM", chrm)), std::string::npos); }
        std::string log;
        EXPECT_EQ(RunCommand("pngcheck " + copy, &log), 0) << log;
    }
}
