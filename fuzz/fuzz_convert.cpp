// Fuzz target: the picture conversion as a whole on arbitrary source files,
// in memory files. Each input is converted by both variants (radiograph and
// colour image), each from a fresh copy. Besides the sanitizers it checks the
// conversion's promises: a result of 0 or -1 (nothing here can fail a write),
// the source deleted exactly when the result is 0, and then one target per
// page that the reader opens and streams whole at its page's size (doubled
// for a small radiograph), with its reduced image at the size the factor
// gives (never 0 across or down); after a failure no target at all; no
// handle left open.
//
// An input that does not begin as a TIFF file does ("II" or "MM") describes
// a picture of some shape instead, which is made here: sizes from a table of
// extremes (one pixel, powers of two and their neighbours, 65,535 rows and
// past them, rows of 2^20 pixels and past them, sizes past 31 bits), gray,
// colour, bilevel and other depths, uncompressed, LZW (well formed, or the
// input's bytes as the stream) or Group 4, in strips of a few rows or one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "codecs/lzw/lzw.h"
#include "fuzz/memory_files.h"
#include "images/image_convert.h"
#include "images/image_rows.h"
#include "raster/dib.h"
#include "tests/support/silent_window.h"
#include "tiff/tiff_reader.h"

namespace {

// Pictures above this many pixels are not converted: the picture is held
// whole in memory, and gigabytes of it would only be slow.
constexpr int64_t kMaxPixels = int64_t{1} << 22;

const std::string kSource = std::string("src") + platform::kPathSep + "A.tif";

// Pages converted here at most: each is held whole in memory in turn.
constexpr int32_t kMaxPages = 4;

// A page's size as stored, and whether its Orientation turns it (the
// target's width and height are then the stored height and width).
struct PageSize {
    int32_t width, height;
    bool turned;
};

// The sizes of a source's pages, from their directories; empty when the
// file has none to convert here.
std::vector<PageSize> PageSizes(const std::string& path)
{
    std::vector<PageSize> sizes;
    TiffFile* file = nullptr;
    if (TiffOpenReadPages(path.c_str(), &file) != kImageOk)
        return sizes;
    TiffPageCursor cursor;
    TiffStartPages(file, &cursor);
    bool found = false;
    while (static_cast<int32_t>(sizes.size()) <= kMaxPages && TiffNextPage(file, &cursor, &found) == kImageOk && found)
        sizes.push_back({static_cast<int32_t>(TiffGetValue(cursor.directory, kTagImageWidth)),
                         static_cast<int32_t>(TiffGetValue(cursor.directory, kTagImageLength)),
                         cursor.directory.orientation >= 5});
    TiffClose(file);
    return sizes;
}

// Whether the conversion of a page of this size takes little time and
// memory: at most kMaxPixels, or refused before a row is read (a size that is
// not positive as a signed 32-bit number, more rows than the reader takes,
// or more bytes than a picture in memory may hold even in 8-bit gray).
bool Cheap(int32_t width, int32_t height)
{
    if (width < 1 || height < 1 || height > kTiffMaxRows)
        return true;
    return int64_t{width} * height <= kMaxPixels ||
           DibStride(width, 8) * height + kDibHeaderSize + kDibGrayTableSize > 0x7FFFFFFF;
}

bool Small(const std::vector<PageSize>& sizes)
{
    if (static_cast<int32_t>(sizes.size()) > kMaxPages)
        return false;
    for (const PageSize& page : sizes)
        if (!Cheap(page.width, page.height))
            return false;
    return true;
}

void Ignore(void*, uint16_t, const uint8_t*) {}

// The target of a converted source: a readable picture of the expected size,
// and its reduced image when it has one.
void CheckTarget(const std::string& path, int32_t width, int32_t height, bool xray)
{
    TiffFile* file = nullptr;
    if (TiffOpenRead(path.c_str(), &file) != kImageOk)
        std::abort();
    int32_t w = 0, h = 0;
    if (TiffGetImageInfo(file, 0, &w, &h, nullptr, nullptr, nullptr, nullptr) != kImageOk ||
        !((w == width && h == height) || (xray && w == 2 * width && h == 2 * height)) ||
        TiffReadImage(file, 0, Ignore, nullptr) != kImageOk)
        std::abort();
    const int32_t factor = ReductionFactor(w, h);
    int32_t rw = 0, rh = 0;
    if (xray && factor == 1) {
        if (TiffFindImage(file, 1) >= 0)
            std::abort();
    } else if (TiffGetImageInfo(file, 1, &rw, &rh, nullptr, nullptr, nullptr, nullptr) != kImageOk ||
               rw != ReducedSide(w, factor) || rh != ReducedSide(h, factor) ||
               TiffReadImage(file, 1, Ignore, nullptr) != kImageOk) {
        std::abort();
    }
    TiffClose(file);
}

// Generated pictures. The description's bytes:
//   1, 2  width: below 0x80 an entry of kSides; else 1 + 15 bits of these two
//   3, 4  height, likewise
//   5     pixels (bits 0-2), compression (bits 3-4), Predictor 2 (bit 5)
//   6     rows per strip: 0 one strip, else this many rows
//   7...  the pixel bytes, repeated over the picture (zeros when none)
constexpr uint32_t kSides[] = {1,     2,     3,     4,     7,      8,       9,       15,         16,        17,
                               31,    32,    33,    99,    100,    101,     4095,    4096,       8191,      8192,
                               16383, 16384, 16385, 24000, 32767,  32768,   65535,   65536,      65537,     1048576,
                               1048577, 4194304, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
constexpr size_t kDescriptionBytes = 7;
// Pictures made whole here at most: a row of 2^20 pixels twice over, so that
// the search does not slow down on the largest.
constexpr int64_t kMaxGeneratedPixels = int64_t{1} << 21;

uint32_t Side(uint8_t selector, uint8_t extra)
{
    if (selector < 0x80)
        return kSides[selector % (sizeof kSides / sizeof kSides[0])];
    return 1 + ((uint32_t{selector} & 0x7F) << 8 | extra);
}

struct PixelKind {
    uint16_t bits, samples, photometric;
};
constexpr PixelKind kKinds[] = {
    {8, 1, 1}, {8, 3, 2}, {1, 1, 0}, {1, 1, 1}, {16, 1, 1}, {4, 1, 1}, {2, 1, 0}, {8, 1, 0},
};

enum class Coding { None, Lzw, Group4, InputAsLzw };

struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};

// A little-endian TIFF file of one image in strips, from its strips' bytes.
std::vector<uint8_t> AssembleTiff(uint32_t width, uint32_t height, const PixelKind& kind, uint16_t compression,
                                  bool predictor, uint32_t rowsPerStrip, const std::vector<std::vector<uint8_t>>& strips)
{
    constexpr uint16_t kShort = 3, kLong = 4;
    const auto n = static_cast<uint32_t>(strips.size());
    std::vector<Entry> entries = {
        {256, kLong, 1, width},        {257, kLong, 1, height},          {258, kShort, kind.samples, kind.bits},
        {259, kShort, 1, compression}, {262, kShort, 1, kind.photometric}, {273, kLong, n, 0},
        {277, kShort, 1, kind.samples}, {278, kLong, 1, rowsPerStrip},    {279, kLong, n, 0},
        {284, kShort, 1, 1},
    };
    if (predictor)
        entries.push_back({317, kShort, 1, 2});
    const uint32_t directoryBytes = 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    // After the directory: the three depths, the offset and count tables, the strips.
    uint32_t at = 8 + directoryBytes;
    const uint32_t depths = at;
    at += 6;
    const uint32_t offsetTable = at;
    const uint32_t countTable = at + 4 * n;
    at += 8 * n;
    std::vector<uint8_t> file(at);
    std::vector<uint32_t> offsets;
    for (const auto& strip : strips) {
        offsets.push_back(static_cast<uint32_t>(file.size()));
        file.insert(file.end(), strip.begin(), strip.end());
    }
    file[0] = file[1] = 'I';
    StoreLe16(&file[2], 42);
    StoreLe32(&file[4], 8);
    StoreLe16(&file[8], static_cast<uint16_t>(entries.size()));
    for (int i = 0; i < 3; ++i)
        StoreLe16(&file[depths + 2 * i], kind.bits);
    for (uint32_t s = 0; s < n; ++s) {
        StoreLe32(&file[offsetTable + 4 * s], offsets[s]);
        StoreLe32(&file[countTable + 4 * s], static_cast<uint32_t>(strips[s].size()));
    }
    uint8_t* p = &file[10];
    for (Entry e : entries) {
        if (e.tag == 258 && e.count == 3)
            e.value = depths;
        if (e.tag == 273)
            e.value = n == 1 ? offsets[0] : offsetTable;
        if (e.tag == 279)
            e.value = n == 1 ? static_cast<uint32_t>(strips[0].size()) : countTable;
        StoreLe16(p, e.tag);
        StoreLe16(p + 2, e.type);
        StoreLe32(p + 4, e.count);
        StoreLe32(p + 8, e.value);
        p += 12;
    }
    StoreLe32(p, 0);
    return file;
}

// The picture an input describes; empty when it would take too long.
std::vector<uint8_t> GeneratedTiff(const uint8_t* data, size_t size)
{
    if (size < kDescriptionBytes)
        return {};
    const uint32_t width = Side(data[1], data[2]);
    const uint32_t height = Side(data[3], data[4]);
    const PixelKind& kind = kKinds[data[5] & 7];
    auto coding = static_cast<Coding>((data[5] >> 3) & 3);
    if (coding == Coding::Group4 && kind.bits != 1)
        coding = Coding::Lzw;
    const bool predictor = (data[5] & 0x20) && (coding == Coding::Lzw || coding == Coding::InputAsLzw);
    const uint16_t compression = coding == Coding::None ? 1 : coding == Coding::Group4 ? 4 : 5;
    const uint8_t* pixels = data + kDescriptionBytes;
    const size_t pixelCount = size - kDescriptionBytes;
    if (!Cheap(static_cast<int32_t>(width), static_cast<int32_t>(height)))
        return {};
    const int64_t area = int64_t{static_cast<int32_t>(width)} * static_cast<int32_t>(height);
    if (area > kMaxPixels || static_cast<int32_t>(width) < 1 || static_cast<int32_t>(height) < 1 ||
        height > kTiffMaxRows) {
        // Refused before a row is read: one strip of the input's bytes.
        return AssembleTiff(width, height, kind, compression, predictor, height,
                            {std::vector<uint8_t>(pixels, pixels + pixelCount)});
    }
    if (area > kMaxGeneratedPixels)
        return {};
    const uint64_t rowBytes = (uint64_t{width} * kind.bits * kind.samples + 7) / 8;
    const uint32_t rowsPerStrip = data[6] == 0 ? height : std::min<uint32_t>(data[6], height);
    std::vector<std::vector<uint8_t>> strips;
    uint64_t filled = 0;
    for (uint32_t first = 0; first < height; first += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, height - first);
        std::vector<uint8_t> raw(static_cast<size_t>(rowBytes * rows));
        for (uint8_t& b : raw)
            b = pixelCount ? pixels[filled++ % pixelCount] : 0;
        switch (coding) {
        case Coding::None:
            strips.push_back(std::move(raw));
            break;
        case Coding::Lzw: {
            // The differences a reader adds back, then a well-formed stream.
            const size_t step = kind.bits >= 8 ? size_t{kind.samples} * (kind.bits / 8) : 0;
            if (predictor && step > 0)
                for (uint32_t r = 0; r < rows; ++r)
                    for (size_t j = static_cast<size_t>(rowBytes); j-- > step;)
                        raw[r * rowBytes + j] = static_cast<uint8_t>(raw[r * rowBytes + j] - raw[r * rowBytes + j - step]);
            std::vector<uint8_t> encoded(static_cast<size_t>(lzw::EncodeBound(static_cast<int32_t>(raw.size()))));
            const int32_t length = LzwEncode(encoded.data(), raw.data(), static_cast<int32_t>(raw.size()));
            encoded.resize(static_cast<size_t>(std::max(length, 0)));
            strips.push_back(std::move(encoded));
            break;
        }
        case Coding::Group4: {
            // The input's codes, then rows copied from the one above (V0, a 1 bit).
            std::vector<uint8_t> codes(pixels, pixels + std::min<size_t>(pixelCount, rows));
            codes.insert(codes.end(), (rows + 7) / 8, 0xFF);
            strips.push_back(std::move(codes));
            break;
        }
        case Coding::InputAsLzw:
            strips.emplace_back(pixels, pixels + pixelCount);
            break;
        }
    }
    return AssembleTiff(width, height, kind, compression, predictor, rowsPerStrip, strips);
}

void Convert(fuzz::MemoryFiles& files, const uint8_t* data, size_t size, bool xray,
             const std::vector<PageSize>& sizes)
{
    files.Put(kSource, data, size);
    const std::string target = std::string("dst") + platform::kPathSep + (xray ? "RA.tif" : "SA.tif");
    SilentWindow window;
    Run run(window);  // no report is opened: the fuzzer judges the files
    const int result = xray ? ConvertXrayFile(run, kSource.c_str(), target.c_str())
                            : ConvertImageFile(run, kSource.c_str(), target.c_str());
    if (result != kConvertDone && result != kConvertFailed)
        std::abort();
    if ((files.Get(kSource) == nullptr) != (result == kConvertDone) || files.OpenHandles() != 0)
        std::abort();
    for (int32_t k = 1; k <= kMaxPages + 1; ++k) {
        char page[platform::kMaxPath];
        if (!PageTargetPath(target.c_str(), k, page))
            std::abort();
        const bool made = files.Get(page) != nullptr;
        const bool expected = result == kConvertDone && k <= static_cast<int32_t>(sizes.size());
        if (made != expected)
            std::abort();  // a page missing, or a target left by a failed file
        if (made) {
            const PageSize& stored = sizes[static_cast<size_t>(k - 1)];
            CheckTarget(page, stored.turned ? stored.height : stored.width, stored.turned ? stored.width : stored.height,
                        xray);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> generated;
    if (size > 0 && data[0] != 'I' && data[0] != 'M') {
        generated = GeneratedTiff(data, size);
        if (generated.empty())
            return 0;
        data = generated.data();
        size = generated.size();
    }
    fuzz::MemoryFiles files;
    files.Put(kSource, data, size);
    const auto sizes = PageSizes(kSource);
    if (!Small(sizes))
        return 0;
    Convert(files, data, size, true, sizes);
    Convert(files, data, size, false, sizes);
    return 0;
}
