// The object, the chunk list and classes, reading a file chunk by chunk and
// writing the chunks back; the image data itself is in pngdecode.cpp and
// pngencode.cpp.
#include "png/pngimage.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <map>
#include <mutex>
#include <ostream>

#include "platform/rtl/fileio.h"
#include "png/pngio.h"
#include "png/pngrows.h"

namespace png {

namespace {

// Built once on first call and shared by every later call; LoadResString looks ids up here, and an
// id missing from the map yields an empty message.
const std::map<int, std::string>& stringTable() {
    static const std::map<int, std::string> table = {
        {EPngErrorAssignText, "The chunks must be compatible to be assigned."},
        {EPngUnexpectedEndText,
         "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."},
        {EPNGNoImageDataText, "This \"Portable Network Graphics\" image contains no data."},
        {EPNGAddExistentText,
         "The program tried to add a existent critical chunk to the current image which is not allowed."},
        {EPNGAddInvalidText, "It's not allowed to add a new chunk because the current image is invalid."},
        {EPNGCouldNotLoadResourceText, "The png image could not be loaded from the resource ID."},
        {EPNGOutMemoryText,
         "Some operation could not be performed because the system is out of resources. Close some windows and try again."},
        {EPNGCannotChangeTransparentText,
         "Setting bit transparency color is not allowed for png images containing alpha value for each pixel "
         "(COLOR_RGBALPHA and COLOR_GRAYSCALEALPHA)"},
        {EPNGHeaderNotPresentText, "This operation is not valid because the current image contains no valid header."},
        {EPNGInvalidNewSizeText, "The new size provided for image resizing is invalid."},
        {EPNGInvalidSpecText,
         "The \"Portable Network Graphics\" could not be created because invalid image type parameters have being "
         "provided."},
        {EPngInvalidCRCText,
         "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)"},
        {EPngInvalidIHDRText,
         "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) "
         "might be corrupted"},
        {EPNGMissingMultipleIDATText,
         "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
        {EPNGZLIBErrorText,
         "Could not decompress the image because it contains invalid compressed data.\r\n Description: "},
        {EPNGInvalidPaletteText, "The \"Portable Network Graphics\" image contains an invalid palette."},
        {EPNGInvalidFileHeaderText,
         "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
         "header. This file may be corruped, try obtaining it again."},
        {EPNGIHDRNotFirstText,
         "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not the "
         "first)"},
        {EPNGNotExistsText, "The png file could not be loaded because it does not exists."},
        {EPNGSizeExceedsText,
         "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
         "maximum size, which is 65535 pixels length."},
        {EPngUnknownPalEntryText, "There is no such palette entry."},
        {EPNGMissingPaletteText,
         "This \"Portable Network Graphics\" could not be loaded because it uses a color table which is missing."},
        {EPNGUnknownCriticalChunkText,
         "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded."},
        {EPNGUnknownCompressionText,
         "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not be "
         "decoded."},
        {EPNGUnknownInterlaceText,
         "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded."},
    };
    return table;
}

// The chunk classes, in the order they are searched.
struct ChunkRegistry {
    std::mutex lock;
    std::vector<TChunkClass> classes;
};

// The registry is created on the heap and never deleted, so RegisterChunk and FindChunkClass still
// reach it while other statics are being torn down.
ChunkRegistry& chunkRegistry() {
    static ChunkRegistry* r = [] {
        auto* reg = new ChunkRegistry;
        // FindChunkClass takes the first class whose Name matches, so these built-in classes win
        // over any later registered class with the same name.
        reg->classes = {ChunkClassOf<TChunkIEND>(), ChunkClassOf<TChunkIHDR>(), ChunkClassOf<TChunkIDAT>(),
                        ChunkClassOf<TChunkPLTE>(), ChunkClassOf<TChunkgAMA>(), ChunkClassOf<TChunktRNS>(),
                        ChunkClassOf<TChunkpHYs>(), ChunkClassOf<TChunktIME>(), ChunkClassOf<TChunktEXt>(),
                        ChunkClassOf<TChunkzTXt>()};
        return reg;
    }();
    return *r;
}

// A type no class knows becomes a plain TChunk that keeps its raw bytes; loadChunks tells it apart
// by its class name "TChunk" when it checks the critical bit.
std::unique_ptr<TChunk> createChunk(const std::string& type, TPNGObject* owner) {
    if (TChunkClass c = FindChunkClass(type)) return c->Create(owner);
    return std::make_unique<TChunk>(owner);
}

}  // namespace

std::string LoadResString(int id) {
    const auto it = stringTable().find(id);
    return it == stringTable().end() ? std::string() : it->second;
}

// Codes -6 to 2 index the table after adding 6: -3 gives texts[3], "data error (-3)". Any other
// code is only put in brackets, so 5 gives "(5)".
std::string ZlibErrorText(int code) {
    static const char* const texts[] = {"incompatible version (-6)", "buffer error (-5)", "insufficient memory (-4)",
                                        "data error (-3)", "stream error (-2)", "file error (-1)", "(0)",
                                        "stream end (1)", "need dictionary (2)"};
    return code >= -6 && code <= 2 ? texts[code + 6] : "(" + std::to_string(code) + ")";
}

const char* GetLibraryVersion() { return "1.564"; }

// Appended after the built-in classes under the registry lock; a class whose Name equals a
// built-in one is therefore never returned by FindChunkClass.
void RegisterChunk(TChunkClass chunkClass) {
    auto& r = chunkRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    r.classes.push_back(chunkClass);
}

// A linear search that compares the whole type string with each class's Name, under the same lock
// as RegisterChunk; nullptr means the type is unknown.
TChunkClass FindChunkClass(const std::string& type) {
    auto& r = chunkRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    for (TChunkClass c : r.classes)
        if (type == c->Name) return c;
    return nullptr;
}

// ----------------------------------------------------------------- TChunk

TChunk::TChunk(TPNGObject* owner) : data_(1, 0), owner_(owner) {}
TChunk::~TChunk() = default;

// Only a ten-character class name sets the chunk name, which keeps the last four characters:
// "TChunkgAMA" gives "gAMA". A name of any other length leaves name_ as it was.
void TChunk::TakeNameFromClass() {
    const std::string n = ClassName();
    if (n.size() == 10) name_ = n.substr(6);
}

// data_ holds one byte more than dataSize_, as the constructor's single byte does for size 0:
// ResizeData(13) leaves 14 bytes.
void TChunk::ResizeData(uint32_t n) {
    data_.resize(size_t(n) + 1);
    dataSize_ = n;
}

// -1 both for a chunk with no owner and for one its owner's list does not hold.
int TChunk::GetIndex() const { return owner_ ? owner_->Chunks.IndexOf(this) : -1; }

// nullptr unless the owner's first chunk is an IHDR, so callers must check before use.
TChunkIHDR* TChunk::GetHeader() const {
    return owner_ && owner_->Chunks.Count() > 0 ? dynamic_cast<TChunkIHDR*>(owner_->Chunks[0]) : nullptr;
}

// Copies name, bytes and size only; the owner stays the one this chunk was made with.
void TChunk::Assign(const TChunk& source) {
    name_ = source.name_;
    data_ = source.data_;
    dataSize_ = source.dataSize_;
}

// Both a short read and a wrong CRC throw rather than return false, so a successful load returns
// true. The CRC runs over the four type bytes and then the data, read back big-endian after the
// data.
bool TChunk::LoadFromStream(std::istream& stream, const std::string& type, uint32_t size) {
    // Read in pieces, so that a length beyond the stream costs no more
    // memory than the stream holds.
    data_.clear();
    dataSize_ = 0;
    const size_t got = ReadUpTo(stream, data_, size);
    dataSize_ = static_cast<uint32_t>(got);
    data_.push_back(0);
    uint32_t crc = 0;
    // got is below size when the stream ends first: a length of 1000 with 200 bytes left yields
    // got 200 and EPngUnexpectedEnd.
    if (got != size || !ReadBE32(stream, crc)) throw EPngUnexpectedEnd(LoadResString(EPngUnexpectedEndText));
    uLong own = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    own = CrcOf(own, data_.data(), got);
    if (own != crc) throw EPngInvalidCRC(LoadResString(EPngInvalidCRCText));
    return true;
}

// Writes name_ and the first dataSize_ bytes; the extra byte past the data is not written.
bool TChunk::SaveData(std::ostream& stream) {
    WriteChunk(stream, name_, data_.data(), dataSize_);
    return true;
}

// The base chunk writes its bytes as loaded; typed chunks override this to rebuild data_ from
// their fields first.
bool TChunk::SaveToStream(std::ostream& stream) { return SaveData(stream); }

// --------------------------------------------------------------- TPNGList

TChunk* TPNGList::GetItem(int index) const {
    // An index outside 0..Count()-1 gives nullptr instead of failing.
    return index >= 0 && index < Count() ? items_[size_t(index)].get() : nullptr;
}

int TPNGList::IndexOf(const TChunk* chunk) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == chunk) return static_cast<int>(i);
    return -1;
}

// The list owns its chunks, so erasing one destroys it and any pointer to it dangles; a chunk not
// in the list is ignored.
void TPNGList::RemoveChunk(TChunk* chunk) {
    const int i = IndexOf(chunk);
    if (i >= 0) items_.erase(items_.begin() + i);
}

// The list takes ownership; the returned pointer stays valid only while the chunk remains in the
// list.
TChunk* TPNGList::Append(std::unique_ptr<TChunk> chunk) {
    items_.push_back(std::move(chunk));
    return items_.back().get();
}

// An index outside 0..Count() appends: with 3 chunks, index 7 inserts at 3.
void TPNGList::Insert(std::unique_ptr<TChunk> chunk, int index) {
    if (index < 0 || index > Count()) index = Count();
    items_.insert(items_.begin() + index, std::move(chunk));
}

// ------------------------------------------------------------- TPNGObject

TPNGObject::TPNGObject() { InitializeGamma(); }
TPNGObject::~TPNGObject() = default;

// Identity tables: each sample maps to itself until a gAMA chunk fills them.
void TPNGObject::InitializeGamma() {
    for (int i = 0; i < 256; ++i) GammaTable[i] = InverseTable[i] = static_cast<uint8_t>(i);
}

// Also resets the decode step and preview flag, so an object reloaded after a preview can be saved
// again.
void TPNGObject::ClearChunks() {
    InitializeGamma();
    Chunks.Clear();
    decodeStep_ = 1;
    preview_ = false;
}

// A header counts only in the first place; an IHDR anywhere else is not found here.
bool TPNGObject::HeaderPresent() const {
    return Chunks.Count() > 0 && dynamic_cast<TChunkIHDR*>(Chunks[0]) != nullptr;
}

// Callers that cannot ensure a header get EPNGHeaderNotPresent instead of a null pointer.
TChunkIHDR* TPNGObject::Header() const {
    if (!HeaderPresent()) throw EPNGHeaderNotPresent(LoadResString(EPNGHeaderNotPresentText));
    return static_cast<TChunkIHDR*>(Chunks[0]);
}

// With no header both width and height read 0 rather than throwing.
int TPNGObject::GetWidth() const { return HeaderPresent() ? static_cast<int>(Header()->Width()) : 0; }
int TPNGObject::GetHeight() const { return HeaderPresent() ? static_cast<int>(Header()->Height()) : 0; }

// Both outputs are 0 with no header; otherwise they come from the colour type, bit depth and
// width.
void TPNGObject::GetPixelInfo(size_t& lineSize, int& offset) const {
    lineSize = 0;
    offset = 0;
    if (!HeaderPresent()) return;
    const TIHDRData& h = Header()->IHDRData;
    lineSize = BytesForPixels(h.ColorType, h.BitDepth, h.Width);
    offset = PixelOffset(h.ColorType, h.BitDepth);
}

namespace {

// What the chunk loop has met so far, for the order rules.
struct ChunksSeen {
    // Set only for chunks that were kept, so a chunk left out does not count as seen by the rules
    // for later chunks.
    bool plte = false, idat = false, gama = false, trns = false, chrm = false, sbit = false, iccp = false;
    // Entries of the kept PLTE, the upper bound for a palette tRNS.
    uint32_t paletteEntries = 0;
};

// Why a reader of the standard leaves a chunk out (empty: it is kept):
// ancillary chunks out of place, repeated, meant for another colour type or
// of the wrong length. Their CRC is still checked.
std::string leftOut(const std::string& type, uint32_t length, uint8_t colorType, const ChunksSeen& seen) {
    // Checks in this order: repeated, after IDAT, after PLTE. A second gAMA after IDAT is reported
    // as "a second gAMA".
    auto placed = [&](bool repeated) -> std::string {
        if (repeated) return "a second " + type;
        if (seen.idat) return type + " after the image data";
        if (seen.plte) return type + " after PLTE";
        return {};
    };
    if (type == "IDAT") return seen.idat ? "IDAT after the image data" : "";
    // A second PLTE before IDAT never reaches here: loadChunks throws on it first.
    if (type == "PLTE") {
        if (seen.idat) return "PLTE after the image data";
        return colorType == COLOR_GRAYSCALE || colorType == COLOR_GRAYSCALEALPHA ? "PLTE in a grey image" : "";
    }
    if (type == "gAMA") {
        if (auto why = placed(seen.gama); !why.empty()) return why;
        return length != 4 ? "gAMA of " + std::to_string(length) + " bytes" : "";
    }
    if (type == "cHRM") {
        if (auto why = placed(seen.chrm); !why.empty()) return why;
        return length != 32 ? "cHRM of " + std::to_string(length) + " bytes" : "";
    }
    if (type == "sBIT") {
        if (auto why = placed(seen.sbit); !why.empty()) return why;
        // One byte per channel: grey 1, grey with alpha 2, RGBA 4, and 3 for RGB and palette
        // images, whose significant bits are given per colour channel.
        const uint32_t want = colorType == COLOR_GRAYSCALE ? 1 : colorType == COLOR_GRAYSCALEALPHA ? 2
                            : colorType == COLOR_RGBALPHA ? 4 : 3;
        return length != want ? "sBIT of " + std::to_string(length) + " bytes (" + std::to_string(want) + " for this colour type)" : "";
    }
    // iCCP has no fixed length; its contents are checked by faultOf once loaded.
    if (type == "iCCP") return placed(seen.iccp);
    // For a palette image the length must lie in 1..paletteEntries: with a 4-entry palette a tRNS
    // of 5 bytes is left out.
    if (type == "tRNS") {
        if (seen.trns) return "a second tRNS";
        if (seen.idat) return "tRNS after the image data";
        bool wrong = false;
        switch (colorType) {
            case COLOR_GRAYSCALE: wrong = length != 2; break;
            case COLOR_RGB: wrong = length != 6; break;
            case COLOR_PALETTE:
                if (!seen.plte) return "tRNS before PLTE";
                wrong = length == 0 || length > seen.paletteEntries;
                break;
            // Grey with alpha and RGBA carry transparency per pixel, so any tRNS is left out.
            default: return "tRNS on an image with an alpha channel";
        }
        return wrong ? "tRNS of " + std::to_string(length) + " bytes" : "";
    }
    return {};
}

// What is wrong with a loaded chunk's data, for the kinds checked that far.
std::string faultOf(const TChunk& chunk, const TChunkIHDR& h) {
    const std::string& type = chunk.GetChunkName();
    const uint8_t* d = chunk.Data();
    const uint32_t n = chunk.DataSize();
    if (type == "iCCP") {
        // A keyword of 1 to 79 bytes, its zero, compression method 0.
        uint32_t k = 0;
        while (k < n && k < 80 && d[k] != 0) ++k;
        if (k == 0 || k >= 80 || k >= n) return "iCCP without a valid profile name";
        if (k + 1 >= n) return "iCCP without a compression method";
        if (d[k + 1] != 0) return "iCCP with compression method " + std::to_string(d[k + 1]);
    } else if (type == "cHRM") {
        // White point and primaries as x, y pairs in units of 1/100000:
        // each within 0..1, x + y at most 1, the white point's y above 0.
        uint32_t v[8];
        // Example white point x 31270, y 32900: y is at most 100000 - 31270 = 68730, so it passes.
        for (int i = 0; i < 8; ++i) v[i] = BE32(d + 4 * i);
        bool possible = v[1] > 0;
        // v[i] <= 100000 is tested first, so the subtraction that follows cannot wrap below zero.
        for (int i = 0; i < 8; i += 2) possible = possible && v[i] <= 100000 && v[i + 1] <= 100000 - v[i];
        if (!possible) return "cHRM with impossible chromaticities";
    } else if (type == "sBIT") {
        // Palette entries are 8-bit colours whatever the index depth; other images allow up to
        // their bit depth, so 9 in an 8-bit RGB image is a fault.
        const int most = h.ColorType() == COLOR_PALETTE ? 8 : h.BitDepth();
        for (uint32_t i = 0; i < n; ++i)
            if (d[i] == 0 || d[i] > most) return "sBIT with " + std::to_string(d[i]) + " significant bits";
    }
    return {};
}

}  // namespace

// A preview size of 0 means the whole image is decoded.
void TPNGObject::LoadFromStream(std::istream& stream) { load(stream, 0); }

// Sizes below 1 become 1, so a preview load never turns into a full load.
void TPNGObject::LoadPreview(std::istream& stream, int size) { load(stream, std::max(size, 1)); }

// previewSize_ is read by the IHDR chunk through PreviewSize() while loading; a decode step above
// 1 afterwards marks the result as a preview, which SaveToStream refuses.
void TPNGObject::load(std::istream& stream, int previewSize) {
    ClearChunks();
    LoadReport.clear();
    previewSize_ = previewSize;
    try {
        loadChunks(stream);
    } catch (...) {
        // Nothing half-made stays behind for a later save to write.
        previewSize_ = 0;
        ClearChunks();
        throw;
    }
    previewSize_ = 0;
    preview_ = decodeStep_ > 1;
    decodeStep_ = 1;
}

// Reads the signature, then chunks until IEND: each is read (length, type, data, CRC), checked
// against the order rules and either kept in Chunks or reported in LoadReport as left out.
void TPNGObject::loadChunks(std::istream& stream) {
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    uint8_t head[8];
    if (!ReadExact(stream, head, 8) || std::memcmp(head, signature, 8) != 0)
        throw EPNGInvalidFileHeader(LoadResString(EPNGInvalidFileHeaderText));
    ChunksSeen seen;
    std::string type;
    do {
        uint32_t length = 0;
        if (!ReadBE32(stream, length)) throw EPngUnexpectedEnd(LoadResString(EPngUnexpectedEndText));
        char t[4];
        if (!ReadExact(stream, t, 4)) throw EPngUnexpectedEnd(LoadResString(EPngUnexpectedEndText));
        type.assign(t, 4);
        // IHDR must be the first chunk, which lets every later step take Header() without it
        // throwing.
        if (Chunks.Count() == 0 && type != "IHDR") throw EPNGIHDRNotFirst(LoadResString(EPNGIHDRNotFirstText));
        if (Chunks.Count() > 0) {
            // A second header is an invalid file, not a chunk to leave out.
            if (type == "IHDR") throw EPngInvalidIHDR(LoadResString(EPngInvalidIHDRText));
            // A repeated palette before the image data throws; one after the image data is left
            // out by leftOut instead.
            if (type == "PLTE" && seen.plte && !seen.idat)
                throw EPNGInvalidPalette(LoadResString(EPNGInvalidPaletteText));
            if (const std::string why = leftOut(type, length, Header()->ColorType(), seen); !why.empty()) {
                // The left-out chunk is still read through a temporary, so its CRC is checked and
                // the stream moves past it; the continue then tests the loop condition as usual.
                TChunk(this).LoadFromStream(stream, type, length);
                LoadReport.push_back("Left out " + why);
                continue;
            }
        }
        // Appended before loading so that the chunk finds its header through the owner while it
        // loads; IHDR itself lands at index 0.
        TChunk* chunk = Chunks.Append(createChunk(type, this));
        chunk->SetChunkName(type);
        // A clear 0x20 bit in the first type letter marks a critical chunk, which may not be
        // skipped when no class knows it.
        if (std::strcmp(chunk->ClassName(), "TChunk") == 0 && !(type[0] & 0x20))
            throw EPNGUnknownCriticalChunk(LoadResString(EPNGUnknownCriticalChunkText));
        // The loaders shown here return true or throw, so this break is reached only by a loader
        // that returns false.
        if (!chunk->LoadFromStream(stream, type, length)) break;
        // The faulty chunk is removed, and thereby destroyed, after it was read in full, so the
        // stream is already at the next chunk.
        if (const std::string why = faultOf(*chunk, *Header()); !why.empty()) {
            Chunks.RemoveChunk(chunk);
            LoadReport.push_back("Left out " + why);
            continue;
        }
        seen.idat |= type == "IDAT";
        seen.chrm |= type == "cHRM";
        seen.sbit |= type == "sBIT";
        seen.iccp |= type == "iCCP";
        seen.gama |= type == "gAMA";
        seen.trns |= type == "tRNS";
        if (type == "PLTE") {
            seen.plte = true;
            // A 768-byte palette gives 256 entries; leftOut compares tRNS lengths with this.
            seen.paletteEntries = length / 3;
        }
    } while (type != "IEND");
    // Thrown from inside load's try, so the chunks read so far are cleared as well.
    if (!seen.idat) throw EPNGNoImageData(LoadResString(EPNGNoImageDataText));
}

void TPNGObject::LoadFromFile(const std::string& fileName) {
    // Only a regular file: a pipe would hold the program for ever.
    rtl::TFileReadStream in(fileName);
    // A refusal by the file stream brings its own message; any other failure to open gets the
    // standard "does not exist" text.
    if (in.Failure().Refused()) throw EPNGNotExists(in.Failure().Text());
    if (!in.IsOpen()) throw EPNGNotExists(LoadResString(EPNGNotExistsText));
    LoadFromStream(in);
}

// Chunks are written in list order; a chunk whose SaveToStream returns false writes nothing and
// the loop goes on.
void TPNGObject::SaveToStream(std::ostream& stream) {
    // An empty image or a preview has no file to give.
    if (!HeaderPresent() || preview_) throw EPNGHeaderNotPresent(LoadResString(EPNGHeaderNotPresentText));
    static const char signature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    stream.write(signature, 8);
    for (int i = 0; i < Chunks.Count(); ++i) Chunks[i]->SaveToStream(stream);
}

// The commit's failure is turned into EInOutError carrying the stream's own failure text.
void TPNGObject::SaveToFile(const std::string& fileName) {
    // The image replaces the file once it is whole; a new file's mode is
    // left to the umask.
    rtl::TFileReplaceStream out(fileName, 0666);
    SaveToStream(out);
    if (!out.Commit()) throw rtl::EInOutError("Cannot write file \"" + fileName + "\". " + out.Failure().Text());
}

// Values below 65535 are raised to 65535: 1000 and 65534 both give 65535, while 70000 stays.
void TPNGObject::SetMaxIdatSize(int size) { maxIdatSize_ = size > 65534 ? size : 65535; }

// ----------------------------------------------------------------- chunks

bool TChunkIEND::LoadFromStream(std::istream& stream, const std::string& type, uint32_t size) {
    // The base load checks the CRC before the data is dropped.
    TChunk::LoadFromStream(stream, type, size);
    // The end carries no data; what a file put there is not kept.
    ResizeData(0);
    return true;
}

// Every field is validated before InterlaceMethod, the decode step and the image planes are set
// up, so a bad header allocates nothing.
bool TChunkIHDR::LoadFromStream(std::istream& stream, const std::string& type, uint32_t size) {
    TChunk::LoadFromStream(stream, type, size);
    if (dataSize_ != 13) throw EPngInvalidIHDR(LoadResString(EPngInvalidIHDRText));
    const uint8_t* d = data_.data();
    IHDRData.Width = BE32(d);
    IHDRData.Height = BE32(d + 4);
    IHDRData.BitDepth = d[8];
    IHDRData.ColorType = d[9];
    IHDRData.CompressionMethod = d[10];
    IHDRData.FilterMethod = d[11];
    IHDRData.InterlaceMethod = d[12];
    if (IHDRData.Width == 0 || IHDRData.Height == 0) throw EPngInvalidIHDR(LoadResString(EPngInvalidIHDRText));
    if (IHDRData.Width > 65535 || IHDRData.Height > 65535)
        throw EPNGSizeExceeds(LoadResString(EPNGSizeExceedsText));
    if (!ValidColorDepth(IHDRData.ColorType, IHDRData.BitDepth) || IHDRData.FilterMethod != 0)
        throw EPngInvalidIHDR(LoadResString(EPngInvalidIHDRText));
    if (IHDRData.CompressionMethod != 0) throw EPNGUnknownCompression(LoadResString(EPNGUnknownCompressionText));
    if (IHDRData.InterlaceMethod > 1) throw EPNGUnknownInterlace(LoadResString(EPNGUnknownInterlaceText));
    // Deflate packs at most 1032 bytes into one: a file too short to hold
    // the image's data is refused before its planes are made.
    const uint64_t left = BytesLeft(stream);
    // UINT64_MAX means the stream's remaining size is unknown and the check is skipped. Example:
    // 1,032,000 filtered bytes need at least 1000 bytes left.
    if (left != UINT64_MAX && FilteredImageBytes(IHDRData) / 1032 > left)
        throw EPNGMissingMultipleIDAT(LoadResString(EPNGMissingMultipleIDATText));
    owner_->InterlaceMethod = static_cast<TInterlaceMethod>(IHDRData.InterlaceMethod);
    // With PreviewSize() 0 (a full load) PreviewStep is expected to give step 1, so load does not
    // mark a preview.
    owner_->SetDecodeStep(PreviewStep(IHDRData.Width, IHDRData.Height, owner_->PreviewSize()));
    PrepareImageData();
    return true;
}

// Rebuilds the 13 bytes from IHDRData; the interlace byte comes from the owner's InterlaceMethod,
// not from IHDRData.
bool TChunkIHDR::SaveToStream(std::ostream& stream) {
    if (IHDRData.BitDepth == 2) {
        // Two-bit samples are held (and written) as the four-bit entries
        // that show them: a grey key moves with them, 1 to 5, 2 to 10, 3 to 15.
        TChunktRNS* trns = owner_->Chunks.FindChunk<TChunktRNS>();
        if (IHDRData.ColorType == COLOR_GRAYSCALE && trns && trns->DataSize() == 2) {
            uint8_t* d = trns->Data();
            const int key = d[0] << 8 | d[1];
            // A key beyond two bits matches no sample, nor does it at four.
            if (key <= 3) d[1] = static_cast<uint8_t>(key * 5);
        }
        // Written back into IHDRData, so after a save the header holds depth 4.
        IHDRData.BitDepth = 4;
    }
    ResizeData(13);
    uint8_t* d = data_.data();
    PutBE32(d, IHDRData.Width);
    PutBE32(d + 4, IHDRData.Height);
    d[8] = IHDRData.BitDepth;
    d[9] = IHDRData.ColorType;
    d[10] = IHDRData.CompressionMethod;
    d[11] = IHDRData.FilterMethod;
    d[12] = static_cast<uint8_t>(owner_->InterlaceMethod);
    return SaveData(stream);
}

// Accepts 1 to 256 entries of three bytes each: 48 bytes give Count 16; 0, 50 or 771 bytes throw
// EPNGInvalidPalette.
bool TChunkPLTE::LoadFromStream(std::istream& stream, const std::string& type, uint32_t size) {
    TChunk::LoadFromStream(stream, type, size);
    if (dataSize_ == 0 || dataSize_ % 3 != 0 || dataSize_ / 3 > 256)
        throw EPNGInvalidPalette(LoadResString(EPNGInvalidPaletteText));
    Count = static_cast<int>(dataSize_ / 3);
    TPalette pal(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        pal[size_t(i)].peRed = data_[size_t(i) * 3];
        pal[size_t(i)].peGreen = data_[size_t(i) * 3 + 1];
        pal[size_t(i)].peBlue = data_[size_t(i) * 3 + 2];
    }
    owner_->SetPalette(pal);
    return true;
}

// A Count of 0 is taken from the header's biClrUsed; entries beyond the header's Palette keep the
// default TPaletteEntry values.
bool TChunkPLTE::SaveToStream(std::ostream& stream) {
    TChunkIHDR* h = GetHeader();
    if (Count == 0 && h) Count = h->BitmapInfo.biClrUsed;
    ResizeData(static_cast<uint32_t>(Count) * 3);
    for (int i = 0; i < Count; ++i) {
        TPaletteEntry e;
        if (h && size_t(i) < h->Palette.size()) e = h->Palette[size_t(i)];
        data_[size_t(i) * 3] = e.peRed;
        data_[size_t(i) * 3 + 1] = e.peGreen;
        data_[size_t(i) * 3 + 2] = e.peBlue;
    }
    return SaveData(stream);
}

// Packs red, green and blue into the low 24 bits, red highest: red 0x12, green 0x34, blue 0x56
// give 0x123456.
uint32_t TChunkPLTE::GetPaletteItem(int index) const {
    if (index < 0 || index >= Count) throw EPngError(LoadResString(EPngUnknownPalEntryText));
    const TRGBQuad& q = GetHeader()->BitmapInfo.bmiColors[index];
    return uint32_t(q.rgbBlue) | uint32_t(q.rgbGreen) << 8 | uint32_t(q.rgbRed) << 16;
}

// Only Count is taken over; the palette bytes are rebuilt from the header on save.
void TChunkPLTE::Assign(const TChunk& source) {
    auto* s = dynamic_cast<const TChunkPLTE*>(&source);
    if (!s) throw EPngError(LoadResString(EPngErrorAssignText));
    Count = s->Count;
}

// Every entry starts at 255, fully opaque, until a tRNS says otherwise.
TChunktRNS::TChunktRNS(TPNGObject* owner) : TChunk(owner) {
    TakeNameFromClass();
    std::memset(PaletteValues, 255, sizeof PaletteValues);
}

// Entries past the chunk's length stay 255, so a short table leaves the rest of the palette
// opaque.
bool TChunktRNS::LoadFromStream(std::istream& stream, const std::string& type, uint32_t size) {
    TChunk::LoadFromStream(stream, type, size);
    if (dataSize_ > 256) throw EPNGInvalidPalette(LoadResString(EPNGInvalidPaletteText));
    std::memset(PaletteValues, 255, sizeof PaletteValues);
    std::memcpy(PaletteValues, data_.data(), dataSize_);
    TChunkIHDR* h = GetHeader();
    if (h && h->ColorType() == COLOR_PALETTE) {
        // One entry fully transparent and all others opaque is one
        // transparent colour; anything else is drawn entry by entry.
        int clear = 0, partial = 0;
        for (uint32_t i = 0; i < dataSize_; ++i) {
            clear += PaletteValues[i] == 0;
            partial += PaletteValues[i] != 0 && PaletteValues[i] != 255;
        }
        // Example: values 255, 0, 255 give one clear and no partial entry, so BitTransparency is
        // true; 0, 128 gives false.
        BitTransparency = clear == 1 && partial == 0;
    } else {
        BitTransparency = true;
    }
    return true;
}

// Returning false leaves the chunk out of the file without failing the save.
bool TChunktRNS::SaveToStream(std::ostream& stream) {
    // Grey and colour images keep their transparent sample in the data. A
    // chunk never given a colour or a table is left out, not written empty.
    TChunkIHDR* h = GetHeader();
    if (!h) return false;
    switch (h->ColorType()) {
        case COLOR_PALETTE: {
            // No more entries than the palette has, which a table made for
            // every index of the depth may hold.
            const TChunkPLTE* plte = owner_->Chunks.FindChunk<TChunkPLTE>();
            // No PLTE gives 0 entries, which trims the data to nothing and leaves the chunk out.
            const uint32_t entries = !plte ? 0 : plte->Count ? uint32_t(plte->Count) : uint32_t(h->BitmapInfo.biClrUsed);
            if (dataSize_ > entries) ResizeData(std::min<uint32_t>(entries, 256));
            if (dataSize_ == 0) return false;
            std::memcpy(data_.data(), PaletteValues, dataSize_);
            break;
        }
        case COLOR_GRAYSCALE:
            if (dataSize_ != 2) return false;
            break;
        case COLOR_RGB:
            if (dataSize_ != 6) return false;
            break;
        default: return false;
    }
    return SaveData(stream);
}

void TChunktRNS::Assign(const TChunk& source) {
    TChunk::Assign(source);
    if (auto* s = dynamic_cast<const TChunktRNS*>(&source)) {
        std::memcpy(PaletteValues, s->PaletteValues, sizeof PaletteValues);
        BitTransparency = s->BitTransparency;
    }
}

// Starts as a four-byte value of 1, so a new gAMA has valid data even before anything sets it.
TChunkgAMA::TChunkgAMA(TPNGObject* owner) : TChunk(owner) {
    TakeNameFromClass();
    ResizeData(4);
    SetValue(1);
}

// Data of any length but 4, as a loaded chunk may have, reads as 1.
uint32_t TChunkgAMA::GetValue() const { return dataSize_ == 4 ? BE32(data_.data()) : 1; }
void TChunkgAMA::SetValue(uint32_t value) {
    if (dataSize_ != 4) ResizeData(4);
    PutBE32(data_.data(), value);
}

// A gamma of 0 leaves the identity tables that ClearChunks set.
bool TChunkgAMA::LoadFromStream(std::istream& stream, const std::string& type, uint32_t size) {
    TChunk::LoadFromStream(stream, type, size);
    const uint32_t g = GetValue();
    if (g == 0) return true;
    // Example: g = 100000 gives y = 1/2.2, about 0.4545; sample 64 (x about 0.251) maps to about
    // 0.534 of 255, i.e. 136. g = 45455 gives y near 1 and a table close to identity.
    const double y = 1.0 / (g / 100000.0 * 2.2);
    uint8_t* gamma = owner_->GammaTable;
    for (int i = 0; i < 256; ++i) {
        const double x = i / 255.0;
        const double p = x == 0 ? 0.0 : std::exp(y * std::log(x));
        gamma[i] = static_cast<uint8_t>(std::clamp(std::nearbyint(255.0 * p), 0.0, 255.0));
    }
    // Each shown value back to the sample that shows nearest to it, so that
    // a colour the table can show comes back exactly.
    for (int v = 0; v < 256; ++v) {
        int best = 0;
        for (int i = 1; i < 256; ++i)
            if (std::abs(gamma[i] - v) < std::abs(gamma[best] - v)) best = i;
        owner_->InverseTable[v] = static_cast<uint8_t>(best);
    }
    return true;
}

void TChunkgAMA::Assign(const TChunk& source) {
    auto* s = dynamic_cast<const TChunkgAMA*>(&source);
    if (!s) throw EPngError(LoadResString(EPngErrorAssignText));
    SetValue(s->GetValue());
}

// Data of any length but 9 leaves the fields unchanged; any non-zero unit byte reads as utMeter.
bool TChunkpHYs::LoadFromStream(std::istream& stream, const std::string& type, uint32_t size) {
    TChunk::LoadFromStream(stream, type, size);
    if (dataSize_ == 9) {
        PPUnitX = BE32(data_.data());
        PPUnitY = BE32(data_.data() + 4);
        UnitType = static_cast<TUnitType>(data_[8] ? utMeter : utUnknown);
    }
    return true;
}

// Always writes nine bytes from the fields, whatever length was loaded.
bool TChunkpHYs::SaveToStream(std::ostream& stream) {
    ResizeData(9);
    PutBE32(data_.data(), PPUnitX);
    PutBE32(data_.data() + 4, PPUnitY);
    data_[8] = static_cast<uint8_t>(UnitType);
    return SaveData(stream);
}

void TChunkpHYs::Assign(const TChunk& source) {
    TChunk::Assign(source);
    if (auto* s = dynamic_cast<const TChunkpHYs*>(&source)) {
        PPUnitX = s->PPUnitX;
        PPUnitY = s->PPUnitY;
        UnitType = s->UnitType;
    }
}

// The year is two bytes, big-endian; data of any other length than 7 leaves the fields unchanged.
bool TChunktIME::LoadFromStream(std::istream& stream, const std::string& type, uint32_t size) {
    TChunk::LoadFromStream(stream, type, size);
    if (dataSize_ == 7) {
        const uint8_t* d = data_.data();
        Year = static_cast<uint16_t>(d[0] << 8 | d[1]);
        Month = d[2];
        Day = d[3];
        Hour = d[4];
        Minute = d[5];
        Second = d[6];
    }
    return true;
}

bool TChunktIME::SaveToStream(std::ostream& stream) {
    // A time never set (or no time at all) is left out, not written invalid.
    if (Year == 0 || Month < 1 || Month > 12 || Day < 1 || Day > 31 || Hour > 23 || Minute > 59 || Second > 60)
        return false;
    ResizeData(7);
    uint8_t* d = data_.data();
    d[0] = static_cast<uint8_t>(Year >> 8);
    d[1] = static_cast<uint8_t>(Year);
    d[2] = Month;
    d[3] = Day;
    d[4] = Hour;
    d[5] = Minute;
    d[6] = Second;
    return SaveData(stream);
}

void TChunktIME::Assign(const TChunk& source) {
    TChunk::Assign(source);
    if (auto* s = dynamic_cast<const TChunktIME*>(&source)) {
        Year = s->Year;
        Month = s->Month;
        Day = s->Day;
        Hour = s->Hour;
        Minute = s->Minute;
        Second = s->Second;
    }
}

namespace {
// The keyword ends at the first zero byte inside the data; without one the
// whole data is the keyword.
size_t keywordLength(const uint8_t* d, size_t n) {
    // Example: "Title", a zero, "x" gives 5; data with no zero gives its whole length.
    const void* z = std::memchr(d, 0, n);
    return z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - d) : n;
}
}  // namespace

// Data of 2 bytes or fewer leaves both Keyword and Text empty; text is everything after the first
// zero.
bool TChunktEXt::LoadFromStream(std::istream& stream, const std::string& type, uint32_t size) {
    TChunk::LoadFromStream(stream, type, size);
    Keyword.clear();
    Text.clear();
    if (dataSize_ > 2) {
        const uint8_t* d = data_.data();
        const size_t k = keywordLength(d, dataSize_);
        Keyword.assign(reinterpret_cast<const char*>(d), k);
        if (k < dataSize_) Text.assign(reinterpret_cast<const char*>(d) + k + 1, dataSize_ - k - 1);
    }
    return true;
}

// Rebuilt from Keyword and Text on every save, so edits to these fields reach the file.
bool TChunktEXt::SaveToStream(std::ostream& stream) {
    std::string d = Keyword;
    d += '\0';
    d += Text;
    ResizeData(static_cast<uint32_t>(d.size()));
    std::memcpy(data_.data(), d.data(), d.size());
    return SaveData(stream);
}

void TChunktEXt::Assign(const TChunk& source) {
    TChunk::Assign(source);
    if (auto* s = dynamic_cast<const TChunktEXt*>(&source)) {
        Keyword = s->Keyword;
        Text = s->Text;
    }
}

// The tEXt parse runs first; the keyword is then taken again and the rest read as compression
// method and packed text.
bool TChunkzTXt::LoadFromStream(std::istream& stream, const std::string& type, uint32_t size) {
    TChunktEXt::LoadFromStream(stream, type, size);
    if (dataSize_ <= 3) return true;
    const uint8_t* d = data_.data();
    const size_t k = keywordLength(d, dataSize_);
    Keyword.assign(reinterpret_cast<const char*>(d), k);
    Text.clear();
    // Only method byte 0 is inflated; another method or a failed inflate leaves Text empty.
    if (k + 2 <= dataSize_ && d[k + 1] == 0) {
        std::string out;
        if (InflateText(d + k + 2, dataSize_ - k - 2, out)) Text = std::move(out);
    }
    return true;
}

// Empty text is packed as a single space; a failed deflate returns false and the chunk is left out
// of the file.
bool TChunkzTXt::SaveToStream(std::ostream& stream) {
    const std::string text = Text.empty() ? std::string(" ") : Text;
    std::string packed;
    if (!DeflateText(text, owner_->CompressionLevel, packed)) return false;
    std::string d = Keyword;
    d += '\0';
    // The first zero ends the keyword, the second is compression method 0.
    d += '\0';
    d += packed;
    ResizeData(static_cast<uint32_t>(d.size()));
    std::memcpy(data_.data(), d.data(), d.size());
    return SaveData(stream);
}

// The new chunk's bytes are built from Keyword and Text when the image is saved.
void TPNGObject::AddtEXt(const std::string& keyword, const std::string& text) {
    auto* c = Chunks.Add<TChunktEXt>();
    c->Keyword = keyword;
    c->Text = text;
}

void TPNGObject::AddzTXt(const std::string& keyword, const std::string& text) {
    auto* c = Chunks.Add<TChunkzTXt>();
    c->Keyword = keyword;
    c->Text = text;
}

}  // namespace png
