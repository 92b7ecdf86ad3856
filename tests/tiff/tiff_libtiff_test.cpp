// Interoperability with libtiff, both ways. Files written by libtiff in every
// layout the reader takes are read pixel-identical to what libtiff decodes;
// files written by our writer are read by libtiff without complaint (other
// than about the description block's bytes), with the same pixels and the
// directory our writer describes.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/work_pool.h"
#include "tests/tiff/libtiff_shows.h"
#include "tests/tiff/tiff_test_util.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_writer.h"

namespace {

using tifftest::ReadWholeImage;
using tifftest::RowCollector;
using tifftest::ScratchPath;

// Everything libtiff reports while a test runs.
std::vector<std::string> g_messages;

// Has the signature libtiff asks of both its error and its warning handler, so one function serves
// for the two and their messages share one list in order of arrival. A null module becomes an
// empty prefix, and text past 511 characters is cut. The list has no lock: calls into libtiff that
// may report must not overlap.
void Collect(const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    g_messages.push_back(std::string(module ? module : "") + ": " + text);
}

// Puts Collect in place of libtiff's handlers for one test at a time. The handlers are global to
// the process, so the former ones are kept and put back in TearDown, which also runs after a
// failed ASSERT in the test body. The message list is global too and is emptied first, or a test
// would answer for the messages of the one before it.
class LibTiff : public testing::Test {
protected:
    void SetUp() override
    {
        g_messages.clear();
        oldError_ = TIFFSetErrorHandler(Collect);
        oldWarning_ = TIFFSetWarningHandler(Collect);
    }
    void TearDown() override
    {
        TIFFSetErrorHandler(oldError_);
        TIFFSetWarningHandler(oldWarning_);
    }
    // Messages other than about the description's bytes.
    static std::vector<std::string> Complaints()
    {
        // The filter goes by the tag's name in the message text, so whatever libtiff says about
        // ImageDescription is dropped here, while g_messages still holds it for a test that wants
        // to see it.
        std::vector<std::string> out;
        for (const auto& m : g_messages)
            if (m.find("ImageDescription") == std::string::npos)
                out.push_back(m);
        return out;
    }

private:
    TIFFErrorHandler oldError_ = nullptr;
    TIFFErrorHandler oldWarning_ = nullptr;
};

// A synthetic picture with smooth areas and noise, so LZW has work to do.
std::vector<uint8_t> Picture(uint32_t rowBytes, uint32_t height, uint32_t seed)
{
    // The same arguments give the same bytes on every run: the generator is plain unsigned
    // arithmetic that wraps at 32 bits. It steps for each byte, but its upper bits are added only
    // where (x + y) is a multiple of 11. Elsewhere the byte is a ramp, for example x = 9, y = 4
    // gives 3 + 8 = 11, cut to 8 bits once it passes 255.
    std::vector<uint8_t> p(size_t{rowBytes} * height);
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < rowBytes; ++x) {
            state = state * 1103515245u + 12345u;
            const uint32_t noise = (x + y) % 11 == 0 ? (state >> 16) : 0;
            p[size_t{y} * rowBytes + x] = static_cast<uint8_t>(x / 3 + y * 2 + noise);
        }
    return p;
}

// A layout for WriteWithLibTiff, contiguous strips only. A predictor of 1 is written as a tag with
// that value, whereas 0 leaves the tag out, so the reader meets both forms.
struct LibTiffLayout {
    const char* name;
    uint16_t bits;     // per sample
    uint16_t samples;  // 1 gray, 3 RGB
    uint16_t compression;
    uint16_t predictor;  // 0: none set
    uint32_t rowsPerStrip;  // 0: one strip
};

// Writes `pixels` with libtiff in the given layout; returns libtiff's own
// decoding of the file, row after row.
std::vector<uint8_t> WriteWithLibTiff(const std::string& path, const LibTiffLayout& l, uint32_t width,
                                      uint32_t height, const std::vector<uint8_t>& pixels)
{
    // Mode "w" writes in the machine's own byte order, so 16-bit samples go through unswapped. The
    // checks here are EXPECT followed by a return, because ASSERT cannot be used in a function
    // that returns a value.
    TIFF* out = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(out, nullptr);
    if (!out)
        return {};
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, l.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Compression has to be set before the predictor: libtiff knows the predictor tag only once a
    // codec that uses it, such as LZW, has been chosen.
    TIFFSetField(out, TIFFTAG_COMPRESSION, l.compression);
    if (l.predictor)
        TIFFSetField(out, TIFFTAG_PREDICTOR, l.predictor);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip ? l.rowsPerStrip : height);
    // libtiff works this out from the width, bits and samples set above, so it comes after them.
    // For 12-bit gray 40 pixels wide it is 60 bytes. `pixels` must hold this many bytes for every
    // row.
    const tmsize_t rowBytes = TIFFScanlineSize(out);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (uint32_t y = 0; y < height; ++y) {
        std::copy_n(pixels.begin() + static_cast<long>(y * rowBytes), rowBytes, row.begin());
        EXPECT_EQ(TIFFWriteScanline(out, row.data(), y, 0), 1);
    }
    // Closing writes out the last strip and the directory; the file can be opened for reading only
    // after that.
    TIFFClose(out);

    std::vector<uint8_t> decoded;
    TIFF* in = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(in, nullptr);
    if (!in)
        return {};
    // Rows are read from the top down, the order in which libtiff can decode a compressed strip
    // without starting it over.
    for (uint32_t y = 0; y < height; ++y) {
        EXPECT_EQ(TIFFReadScanline(in, row.data(), y, 0), 1);
        decoded.insert(decoded.end(), row.begin(), row.end());
    }
    TIFFClose(in);
    return decoded;
}

// Type of the StripByteCounts entry as stored in the file.
uint16_t ByteCountType(const std::string& path)
{
    // Gives 0 when the file cannot be opened or has no such entry. That is neither SHORT nor LONG,
    // so the callers' checks on the type fail instead of passing by chance.
    TiffFile* raw = nullptr;
    if (TiffOpenRead(path.c_str(), &raw) != kImageOk)
        return 0;
    TiffFileOwner file(raw);
    const TiffEntry* e = TiffFindEntry(file->directories[0], kTagStripByteCounts);
    return e ? e->type : 0;
}

TEST_F(LibTiff, ReaderMatchesLibTiffOnItsFiles)
{
    const LibTiffLayout layouts[] = {
        {"gray none one strip", 8, 1, COMPRESSION_NONE, 0, 0},
        {"gray none many strips", 8, 1, COMPRESSION_NONE, 0, 5},
        {"gray lzw one strip", 8, 1, COMPRESSION_LZW, 0, 0},
        {"gray lzw many strips", 8, 1, COMPRESSION_LZW, 0, 7},
        {"gray lzw:2 one strip", 8, 1, COMPRESSION_LZW, 2, 0},
        {"gray lzw:2 many strips", 8, 1, COMPRESSION_LZW, 2, 3},
        {"gray lzw:2 one row a strip", 8, 1, COMPRESSION_LZW, 2, 1},
        {"rgb none one strip", 8, 3, COMPRESSION_NONE, 0, 0},
        {"rgb none many strips", 8, 3, COMPRESSION_NONE, 0, 4},
        {"rgb lzw many strips", 8, 3, COMPRESSION_LZW, 1, 9},
        {"rgb lzw:2 one strip", 8, 3, COMPRESSION_LZW, 2, 0},
        {"rgb lzw:2 many strips", 8, 3, COMPRESSION_LZW, 2, 2},
        // 16-bit samples agree where no predictor is involved.
        {"gray16 none many strips", 16, 1, COMPRESSION_NONE, 0, 6},
        {"gray16 lzw one strip", 16, 1, COMPRESSION_LZW, 0, 0},
    };
    // No strip height in the table except 1 divides 61, so the last strip is short: with 5 rows a
    // strip there are 13 strips and the last holds a single row. An RGB row is 411 bytes and a
    // 16-bit gray row 274.
    const uint32_t width = 137, height = 61;
    bool sawShortCounts = false, sawLongCounts = false;
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        const uint32_t rowBytes = width * l.samples * l.bits / 8;
        const auto pixels = Picture(rowBytes, height, l.samples + l.rowsPerStrip);
        const std::string path = ScratchPath("from_libtiff.tif");
        const auto expected = WriteWithLibTiff(path, l, width, height, pixels);
        // Checks the reference before the reader is judged by it: these layouts are lossless, so
        // libtiff must give back exactly the bytes it was handed.
        ASSERT_EQ(expected, pixels);
        const uint16_t countType = ByteCountType(path);
        // Gathered over all the layouts, because a single file has only one type of byte count.
        // The checks after the loop make sure that the table still covers both.
        sawShortCounts |= countType == kTiffShort;
        sawLongCounts |= countType == kTiffLong;

        RowCollector rows;
        ASSERT_EQ(ReadWholeImage(path, rowBytes, &rows), kImageOk);
        EXPECT_FALSE(rows.outOfOrder);
        EXPECT_EQ(rows.Joined(), expected);

        // Read for a check: 8-bit rows with Predictor 2 keep their
        // differences to the sample one pixel to the left, the others come
        // as libtiff decodes them.
        const bool keeps = l.predictor == 2 && l.bits == 8;
        // The rows expected when differences are kept. The first pixel of a row stays as it is,
        // hence the start at x = samples; the others wrap modulo 256, so 5 after 250 is stored as
        // 11. Both operands come from `expected`, since `stored` already holds differences to the
        // left of x. When `keeps` is false the loop does not run and the plain rows stand.
        std::vector<uint8_t> stored = expected;
        for (size_t y = 0; keeps && y < height; ++y)
            for (size_t x = l.samples; x < rowBytes; ++x)
                stored[y * rowBytes + x] = static_cast<uint8_t>(expected[y * rowBytes + x] -
                                                                expected[y * rowBytes + x - l.samples]);
        RowCollector kept;
        // Starts at a value that no layout expects (they expect 0, 1 or 3), so a reader that never
        // sets the distance fails the check.
        uint32_t distance = 99;
        ASSERT_EQ(ReadWholeImage(path, rowBytes, &kept, 0, &distance), kImageOk);
        EXPECT_EQ(distance, keeps ? l.samples : 0u);
        EXPECT_EQ(kept.Joined(), stored);
    }
    // libtiff stores byte counts that fit in 16 bits as SHORT; both kinds were read.
    EXPECT_TRUE(sawShortCounts);
    EXPECT_TRUE(sawLongCounts);
    // The list is not emptied between layouts, so this one check covers every file written and
    // read in the test.
    EXPECT_EQ(Complaints(), std::vector<std::string>{});
}

TEST_F(LibTiff, LongByteCountsFromLargeStrips)
{
    // Strips of more than 65535 bytes force LONG byte counts.
    const LibTiffLayout l{"gray none big strips", 8, 1, COMPRESSION_NONE, 0, 300};
    // A full strip is 300 * 301 = 90300 bytes, over the 65535 a SHORT can hold. The 700 rows make
    // strips of 300, 300 and 100 rows, so the short last strip is read here as well.
    const uint32_t width = 301, height = 700;
    const auto pixels = Picture(width, height, 3);
    const std::string path = ScratchPath("from_libtiff_long.tif");
    const auto expected = WriteWithLibTiff(path, l, width, height, pixels);
    EXPECT_EQ(ByteCountType(path), kTiffLong);
    RowCollector rows;
    ASSERT_EQ(ReadWholeImage(path, width, &rows), kImageOk);
    EXPECT_EQ(rows.Joined(), expected);
}

TEST_F(LibTiff, PackedTwelveBitFilesAreRefusedNotMisread)
{
    // libtiff packs 12-bit samples (3 bytes for 2 pixels); this reader's rows
    // are 2 bytes a pixel, so it refuses the file instead of delivering it wrong.
    const uint32_t width = 40, height = 10;
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
        const LibTiffLayout l{"gray12", 12, 1, compression, 0, 4};
        // Two 12-bit pixels take 3 bytes, so a row of 40 pixels is 60 bytes in the file, while the
        // read below asks for rows of 80. The even width leaves no half-filled byte at the end of
        // a row.
        const auto pixels = Picture(width * 3 / 2, height, 5);
        const std::string path = ScratchPath("from_libtiff_12.tif");
        WriteWithLibTiff(path, l, width, height, pixels);
        RowCollector rows;
        EXPECT_EQ(ReadWholeImage(path, width * 2, &rows), kImageUnknownFormat) << compression;
        // The refusal has to come before the first row is delivered; a caller must not be left
        // with part of a wrong picture.
        EXPECT_TRUE(rows.rows.empty());
    }
}

// A storage layout libtiff writes and the reader must take as libtiff
// decodes it.
struct StorageLayout {
    const char* name;
    uint16_t samples;  // 1 gray, 3 RGB
    uint16_t compression;
    uint16_t predictor;     // 0: none set
    uint32_t rowsPerStrip;  // 0: libtiff's default (about 8 KiB a strip)
    uint32_t tileSide;      // 0: strips
    bool separate;          // PlanarConfiguration 2
    bool bigEndian;
};

// Writes `pixels` (8-bit samples, contiguous) with libtiff in the layout.
void WriteLayout(const std::string& path, const StorageLayout& l, uint32_t width, uint32_t height,
                 const std::vector<uint8_t>& pixels)
{
    // In libtiff's modes the letter after "w" is the byte order, "b" for big-endian and "l" for
    // little-endian; "wb" does not mean binary here.
    TIFF* out = TIFFOpen(path.c_str(), l.bigEndian ? "wb" : "wl");
    // An ASSERT in this helper ends the helper only. The test is marked as failed, but its caller
    // goes on to the next statement.
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, l.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, l.compression);
    if (l.predictor)
        TIFFSetField(out, TIFFTAG_PREDICTOR, l.predictor);
    // Separate RGB is written as 3 planes with 1 sample a pixel, contiguous RGB as 1 plane with 3.
    // The loops below run over planes and then samples, so the same code serves both forms.
    const uint32_t planes = l.separate ? l.samples : 1;
    const uint32_t spp = l.separate ? 1 : l.samples;  // samples of a pixel in one plane
    // Finds a sample in the contiguous source picture. In separate layouts s is always 0 and the
    // plane picks the colour; otherwise the plane is 0 and s picks it. For separate RGB 137 wide,
    // x = 2, y = 1, plane 2 is byte (137 + 2) * 3 + 2 = 419.
    auto sample = [&](uint32_t x, uint32_t y, uint32_t plane, uint32_t s) {
        return pixels[(size_t{y} * width + x) * l.samples + (l.separate ? plane : s)];
    };
    if (l.tileSide) {
        TIFFSetField(out, TIFFTAG_TILEWIDTH, l.tileSide);
        TIFFSetField(out, TIFFTAG_TILELENGTH, l.tileSide);
        // The buffer has the size of a whole tile even at the edges, since TIFF stores edge tiles
        // in full. A 137 x 61 picture in tiles of 32 takes 5 columns and 2 rows of them, covering
        // 160 x 64 pixels.
        std::vector<uint8_t> tile(size_t{l.tileSide} * l.tileSide * spp);
        for (uint32_t p = 0; p < planes; ++p)
            for (uint32_t ty = 0; ty < height; ty += l.tileSide)
                for (uint32_t tx = 0; tx < width; tx += l.tileSide) {
                    std::fill(tile.begin(), tile.end(), uint8_t{0x5A});  // padding libtiff must not show
                    for (uint32_t y = ty; y < std::min(height, ty + l.tileSide); ++y)
                        for (uint32_t x = tx; x < std::min(width, tx + l.tileSide); ++x)
                            for (uint32_t s = 0; s < spp; ++s)
                                tile[((y - ty) * l.tileSide + (x - tx)) * spp + s] = sample(x, y, p, s);
                    // The position is given in pixels, not as a tile number. The call returns the
                    // count of bytes written, or -1 when it fails, hence the comparison with 0.
                    ASSERT_GE(TIFFWriteTile(out, tile.data(), tx, ty, 0, static_cast<uint16_t>(p)), 0);
                }
    } else {
        // The default depends on the size of a row, so it can be asked for only after the
        // dimensions, samples and planar configuration are set.
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip ? l.rowsPerStrip : TIFFDefaultStripSize(out, 0));
        std::vector<uint8_t> row(size_t{width} * spp);
        for (uint32_t p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x)
                    for (uint32_t s = 0; s < spp; ++s)
                        row[x * spp + s] = sample(x, y, p, s);
                // All the rows of one plane are written before the next plane starts. The strips
                // of separate planes are filled one after another, and a codec has to be fed the
                // rows of a strip in order.
                ASSERT_EQ(TIFFWriteScanline(out, row.data(), y, static_cast<uint16_t>(p)), 1);
            }
    }
    TIFFClose(out);
}

TEST_F(LibTiff, ReaderTakesEveryLosslessLayoutLibTiffWrites)
{
    // Tile sides are multiples of 16, as TIFF requires. Neither 137 nor 61 is one, so each tiled
    // layout has tiles that reach past the picture, and the reader must leave their padding out.
    const StorageLayout layouts[] = {
        {"gray default strips", 1, COMPRESSION_NONE, 0, 0, 0, false, false},
        {"rgb default strips, more than 1024", 3, COMPRESSION_NONE, 0, 0, 0, false, false},
        {"rgb lzw one row a strip", 3, COMPRESSION_LZW, 0, 1, 0, false, false},
        {"gray big-endian lzw:2", 1, COMPRESSION_LZW, 2, 7, 0, false, true},
        {"rgb big-endian none, SHORT tables", 3, COMPRESSION_NONE, 0, 3, 0, false, true},
        {"rgb big-endian deflate:2 tiles", 3, COMPRESSION_ADOBE_DEFLATE, 2, 0, 32, false, true},
        {"gray packbits", 1, COMPRESSION_PACKBITS, 0, 5, 0, false, false},
        {"rgb packbits", 3, COMPRESSION_PACKBITS, 0, 0, 0, false, false},
        {"gray deflate", 1, COMPRESSION_ADOBE_DEFLATE, 0, 9, 0, false, false},
        {"gray deflate:2", 1, COMPRESSION_ADOBE_DEFLATE, 2, 0, 0, false, false},
        {"rgb deflate:2", 3, COMPRESSION_ADOBE_DEFLATE, 2, 4, 0, false, false},
        {"gray old deflate number", 1, COMPRESSION_DEFLATE, 0, 0, 0, false, false},
        {"rgb separate none", 3, COMPRESSION_NONE, 0, 6, 0, true, false},
        {"rgb separate lzw:2", 3, COMPRESSION_LZW, 2, 0, 0, true, false},
        {"rgb separate packbits tiles", 3, COMPRESSION_PACKBITS, 0, 0, 16, true, false},
        {"gray tiles none", 1, COMPRESSION_NONE, 0, 0, 16, false, false},
        {"gray tiles lzw:2", 1, COMPRESSION_LZW, 2, 0, 48, false, false},
        {"rgb tiles lzw", 3, COMPRESSION_LZW, 0, 0, 32, false, false},
        {"rgb one tile larger than the image", 3, COMPRESSION_ADOBE_DEFLATE, 0, 0, 1024, false, false},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        // The default-strips colour case needs rows over 4 KiB: one row a strip.
        const bool manyStrips = std::string(l.name).find("1024") != std::string::npos;
        // At 1400 pixels an RGB row is 4200 bytes; two rows would pass 8 KiB, so each of the 1100
        // rows gets its own strip. The case is picked by the "1024" in its name, so renaming it
        // would bring back the small size.
        const uint32_t width = manyStrips ? 1400 : 137, height = manyStrips ? 1100 : 61;
        const auto pixels = Picture(width * l.samples, height, l.samples * 7 + l.compression);
        const std::string path = ScratchPath("layout.tif");
        WriteLayout(path, l, width, height, pixels);
        const auto expected = tifftest::LibtiffShows(path, l.samples);
        // Shows that libtiff took the layout as meant and dropped the tile padding, before its
        // picture serves as the measure for the reader.
        ASSERT_EQ(expected, pixels);
        if (manyStrips) {
            TIFF* in = TIFFOpen(path.c_str(), "r");
            // Keeps the case to its purpose: if libtiff's default strip size grew, the file would
            // no longer have more than 1024 strips and this would tell.
            EXPECT_GT(TIFFNumberOfStrips(in), 1024u);
            TIFFClose(in);
        }
        RowCollector rows;
        ASSERT_EQ(ReadWholeImage(path, width * l.samples, &rows), kImageOk);
        EXPECT_FALSE(rows.outOfOrder);
        EXPECT_EQ(rows.Joined(), expected);
    }
    // libtiff only notes that it wrote the older Deflate number on purpose.
    std::vector<std::string> complaints = Complaints();
    std::erase_if(complaints, [](const std::string& m) { return m.find("legacy Deflate") != std::string::npos; });
    EXPECT_EQ(complaints, std::vector<std::string>{});
}

// The source of rows for TiffWriteImage, which hands `context` back to Fill for each row it wants.
// It only points at the pixels, so both they and the Source must outlive the write. Fill changes
// nothing but the buffer, and the row number is widened before it is multiplied so that the offset
// is not computed in 32 bits.
struct Source {
    uint32_t rowBytes;
    const std::vector<uint8_t>* pixels;
    static void Fill(void* context, uint16_t row, uint8_t* buffer)
    {
        auto* self = static_cast<Source*>(context);
        std::copy_n(self->pixels->begin() + static_cast<long>(size_t{row} * self->rowBytes), self->rowBytes, buffer);
    }
};

// Here `bits` counts a whole pixel, 8 for gray and 24 for RGB, unlike the bits per sample of
// LibTiffLayout. Bytes per row are therefore width * bits / 8, and samples per pixel bits / 8.
struct OurImage {
    int32_t width, height, bits;
    uint32_t subfileType;
    uint16_t compression, predictor;
};

TEST_F(LibTiff, LibTiffReadsOurFiles)
{
    // The 335 bytes have no terminating zero, which is what makes libtiff remark on the tag when
    // it reads the file.
    std::vector<uint8_t> description(335);
    for (size_t i = 0; i < description.size(); ++i)
        description[i] = static_cast<uint8_t>('a' + i % 26);

    // Two images per file: the full image, then a reduced one, as the conversion writes them.
    const std::vector<std::pair<OurImage, OurImage>> files = {
        {{1000, 800, 8, 0, 5, 2}, {111, 88, 8, 1, 1, 0}},
        {{200, 100, 8, 0, 1, 0}, {37, 23, 8, 1, 1, 0}},
        {{300, 200, 24, 0, 5, 1}, {30, 20, 24, 1, 1, 0}},
        {{301, 47, 24, 0, 5, 2}, {301, 47, 24, 1, 1, 0}},
        {{3000, 5, 24, 0, 1, 0}, {1, 1, 24, 1, 5, 2}},
        {{1, 300, 8, 0, 5, 1}, {1, 1, 8, 1, 5, 2}},
    };
    for (const auto& [first, second] : files) {
        SCOPED_TRACE(testing::Message() << first.width << "x" << first.height << "x" << first.bits << " c"
                                        << first.compression << " p" << first.predictor);
        const std::string path = ScratchPath("ours.tif");
        std::vector<std::vector<uint8_t>> pictures;
        {
            // The inner block ends the owner's life before libtiff opens the same path, so that
            // the file is complete by then.
            TiffFile* raw = nullptr;
            ASSERT_EQ(TiffCreate(path.c_str(), &raw), kImageOk);
            TiffFileOwner file(raw);
            for (const OurImage& img : {first, second}) {
                const uint32_t rowBytes = static_cast<uint32_t>(img.width * img.bits / 8);
                // The subfile type is part of the seed so that two images of equal size still
                // differ: the 301 x 47 pair gets seeds 301 and 302. Delivering the wrong image of
                // the two would then show in the pixels.
                pictures.push_back(Picture(rowBytes, static_cast<uint32_t>(img.height), img.width + img.subfileType));
                // The pointer into `pictures` is used only until the write returns; the push_back
                // of the next image may move the elements.
                Source source{rowBytes, &pictures.back()};
                ASSERT_EQ(TiffWriteImage(file.get(), img.width, img.height, img.bits, description.data(),
                                         static_cast<int32_t>(description.size()), img.subfileType, img.compression,
                                         img.predictor, &Source::Fill, &source),
                          kImageOk);
            }
        }

        // Emptied for each file, so that both checks on messages at the end of the loop speak of
        // this file alone.
        g_messages.clear();
        TIFF* in = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(TIFFNumberOfDirectories(in), 2);
        int index = 0;
        for (const OurImage& img : {first, second}) {
            ASSERT_EQ(TIFFSetDirectory(in, static_cast<tdir_t>(index)), 1);
            // TIFFGetField takes untyped arguments and writes through the pointer it is given, so
            // each tag must be read into a variable of exactly the type libtiff uses for it.
            uint32_t u32 = 0;
            uint16_t u16 = 0;
            float f = 0;
            EXPECT_EQ(TIFFGetField(in, TIFFTAG_SUBFILETYPE, &u32), 1);
            EXPECT_EQ(u32, img.subfileType);
            TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &u32);
            EXPECT_EQ(u32, static_cast<uint32_t>(img.width));
            TIFFGetField(in, TIFFTAG_IMAGELENGTH, &u32);
            EXPECT_EQ(u32, static_cast<uint32_t>(img.height));
            TIFFGetField(in, TIFFTAG_BITSPERSAMPLE, &u16);
            EXPECT_EQ(u16, 8);
            TIFFGetField(in, TIFFTAG_SAMPLESPERPIXEL, &u16);
            EXPECT_EQ(u16, img.bits / 8);
            TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &u16);
            EXPECT_EQ(u16, img.bits == 24 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            TIFFGetField(in, TIFFTAG_COMPRESSION, &u16);
            EXPECT_EQ(u16, img.compression);
            // libtiff knows the predictor tag only through a codec that uses it. For an
            // uncompressed image the call would fail and leave the previous tag's value in u16.
            if (img.compression == COMPRESSION_LZW) {
                TIFFGetField(in, TIFFTAG_PREDICTOR, &u16);
                EXPECT_EQ(u16, img.predictor);
            }
            TIFFGetField(in, TIFFTAG_PLANARCONFIG, &u16);
            EXPECT_EQ(u16, PLANARCONFIG_CONTIG);
            TIFFGetField(in, TIFFTAG_RESOLUTIONUNIT, &u16);
            EXPECT_EQ(u16, RESUNIT_INCH);
            TIFFGetField(in, TIFFTAG_XRESOLUTION, &f);
            EXPECT_EQ(f, 96.0f);
            TIFFGetField(in, TIFFTAG_YRESOLUTION, &f);
            EXPECT_EQ(f, 96.0f);
            // About 8 KiB of raw rows a strip, never more than 1024 strips.
            const uint32_t rowBytes = static_cast<uint32_t>(img.width * img.bits / 8);
            // The height / 1024 rounded up keeps the strips to 1024 at most, and 8192 / rowBytes
            // aims at 8 KiB. For 1000 x 800 gray that is max(1, 8) = 8 rows. A 9000-byte row gives
            // 8192 / 9000 = 0, and the other term raises it to 1. For 1 x 300 the 8192 rows are
            // capped at the height, so there is one strip.
            const uint32_t rows = std::min<uint32_t>(
                static_cast<uint32_t>(img.height),
                std::max<uint32_t>((static_cast<uint32_t>(img.height) + 1023) / 1024, 8192 / rowBytes));
            TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &u32);
            EXPECT_EQ(u32, rows);
            // Strips rounded up, the last one possibly short: 47 rows in strips of 9 make (47 + 8)
            // / 9 = 6.
            EXPECT_EQ(TIFFNumberOfStrips(in), (static_cast<uint32_t>(img.height) + rows - 1) / rows);
            char* text = nullptr;
            ASSERT_EQ(TIFFGetField(in, TIFFTAG_IMAGEDESCRIPTION, &text), 1);
            // The comparison stops one byte before the end, so it does not depend on how libtiff
            // treats the last byte of a text that lacks its terminating zero.
            EXPECT_EQ(std::string(text).substr(0, 334), std::string(description.begin(), description.begin() + 334));

            std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(in)));
            ASSERT_EQ(row.size(), rowBytes);
            std::vector<uint8_t> decoded;
            for (uint32_t y = 0; y < static_cast<uint32_t>(img.height); ++y) {
                ASSERT_EQ(TIFFReadScanline(in, row.data(), y, 0), 1) << y;
                decoded.insert(decoded.end(), row.begin(), row.end());
            }
            // Pictures were added in the order the images were written, so the directory number is
            // also the index of its picture.
            EXPECT_EQ(decoded, pictures[static_cast<size_t>(index)]);
            ++index;
        }
        TIFFClose(in);
        EXPECT_EQ(Complaints(), std::vector<std::string>{});
        // libtiff does note the description's missing terminating zero: the
        // handlers are in place.
        EXPECT_FALSE(g_messages.empty());
    }
}

// Strips made on the pool's workers, 1, 2 or 8 of them, give the file the
// inline executor gives, byte for byte, and libtiff shows it as the picture
// that was written: gray with Predictor 2, colour with and without it.
TEST_F(LibTiff, StripsMadeOnThePoolShowTheSamePicture)
{
    std::vector<uint8_t> description(335, 'd');
    const OurImage images[] = {{1000, 700, 8, 0, 5, 2}, {640, 480, 24, 0, 5, 1}, {333, 197, 24, 0, 5, 2}};
    for (const OurImage& img : images) {
        SCOPED_TRACE(testing::Message() << img.width << "x" << img.height << "x" << img.bits << " p" << img.predictor);
        const auto rowBytes = static_cast<uint32_t>(img.width * img.bits / 8);
        const auto pixels = Picture(rowBytes, static_cast<uint32_t>(img.height), 5);
        // Writes the same picture each time, with only the executor changing, so a difference
        // between two files can come only from how the work was shared out.
        const auto write = [&](const std::string& path, platform::Executor& executor) {
            Source source{rowBytes, &pixels};
            TiffFile* raw = nullptr;
            ASSERT_EQ(TiffCreate(path.c_str(), &raw), kImageOk);
            TiffFileOwner file(raw);
            ASSERT_EQ(TiffWriteImage(file.get(), img.width, img.height, img.bits, description.data(),
                                     static_cast<int32_t>(description.size()), img.subfileType, img.compression,
                                     img.predictor, &Source::Fill, &source, executor),
                      kImageOk);
        };
        const std::string inlinePath = ScratchPath("executor_inline.tif");
        write(inlinePath, platform::Inline());
        // The inline file is read once, before any pool exists, and every pool's file for this
        // picture is compared with it.
        const auto expected = tifftest::ReadBytes(inlinePath);
        for (int workers : {1, 2, 8}) {
            platform::WorkPool pool(workers);
            // Waits until every thread of the pool is idle, so that the write starts with all of
            // its workers ready and not with some still starting up.
            while (pool.Idle() < pool.Threads())
                std::this_thread::yield();
            const std::string path = ScratchPath("executor_pool.tif");
            write(path, pool);
            // Compared inside EXPECT_TRUE, so a mismatch prints the number of workers and not the
            // bytes of both files.
            EXPECT_TRUE(tifftest::ReadBytes(path) == expected) << workers << " workers";
            // Equal files alone would not show that the picture is right, since the inline one
            // could be wrong in the same way; libtiff's rendering ties the result to the pixels
            // that were written.
            EXPECT_EQ(tifftest::LibtiffShows(path, static_cast<uint32_t>(img.bits / 8)), pixels) << workers << " workers";
        }
    }
    EXPECT_EQ(Complaints(), std::vector<std::string>{});
}

}  // namespace
