// The plan of an image against libtiff. Pictures libtiff writes in many
// storages (codecs, predictor, bit order, strips, tiles, planes, either
// byte order) are planned, their directory is then wiped from the plan, and
// the rows read must still be what libtiff shows: the row reading takes
// nothing from the tags. Damaged directories are refused while planning, by
// the rule that names the disagreement, before any row is read.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/tiff/libtiff_shows.h"
#include "tests/tiff/tiff_test_util.h"
#include "tiff/tiff_reader.h"

namespace {

using tifftest::ScratchPath;
using tifftest::TiffBytes;
using Entries = std::vector<TiffEntry>;

// One row of the storage table, turned into a file by WriteWithLibtiff. A zero in predictor or
// fillOrder leaves that tag unset, and a zero tileSide selects strips. A samples value of 0 is a
// marker for 1-bit pixels; the file itself then says one sample.
struct Storage {
    const char* what;
    uint16_t samples;  // 1: 8-bit gray, 3: 8-bit RGB; 0: bilevel
    uint16_t compression;
    uint16_t predictor;  // 0: none set
    uint32_t tileSide;   // 0: strips of 5 rows
    bool separate;
    bool bigEndian;
    uint16_t fillOrder;  // 0: none set
};

// 37 x 23 divides by none of the chunk sizes in use, so edges are tried too: strips of 5 rows end
// in one of 3, a bilevel row fills 4 bytes and 5 bits of a fifth, and 16-pixel tiles lie 3 across
// and 2 down with padding.
constexpr uint32_t kWidth = 37;
constexpr uint32_t kHeight = 23;

// A picture of smooth runs and noise, written by libtiff a whole strip or
// tile at a time.
void WriteWithLibtiff(const std::string& path, const Storage& s)
{
    // The second letter of the mode fixes the byte order libtiff writes, b for big-endian and l
    // for little-endian, so the file does not depend on the machine running the test.
    TIFF* out = TIFFOpen(path.c_str(), s.bigEndian ? "wb" : "wl");
    // ASSERT_ macros return from the function they stand in, so this helper has to return void.
    ASSERT_NE(out, nullptr);
    const bool bilevel = s.samples == 0;
    const uint16_t samples = bilevel ? 1 : s.samples;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, s.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, s.compression);
    // Predictor belongs to the codec in libtiff and is known only once Compression has been set,
    // so it has to follow that call.
    if (s.predictor)
        TIFFSetField(out, TIFFTAG_PREDICTOR, s.predictor);
    if (s.fillOrder)
        TIFFSetField(out, TIFFTAG_FILLORDER, s.fillOrder);
    // Samples side by side within one chunk: with separate planes a chunk holds a single sample
    // per pixel, whatever the picture has.
    const uint32_t spp = s.separate ? 1 : samples;
    const uint32_t chunkWidth = s.tileSide ? s.tileSide : kWidth;
    const uint32_t chunkLength = s.tileSide ? s.tileSide : 5;
    if (s.tileSide) {
        TIFFSetField(out, TIFFTAG_TILEWIDTH, s.tileSide);
        TIFFSetField(out, TIFFTAG_TILELENGTH, s.tileSide);
    } else {
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, chunkLength);
    }
    // Bilevel rows are rounded up to whole bytes, (37 + 7) / 8 = 5. An RGB strip row takes 37 * 3
    // = 111 bytes, and a 16-pixel tile row in separate planes takes 16.
    const uint32_t rowBytes = bilevel ? (chunkWidth + 7) / 8 : chunkWidth * spp;
    std::vector<uint8_t> chunk(size_t{rowBytes} * chunkLength);
    // A fixed start value makes the picture the same on each run; the unsigned product below wraps
    // without harm.
    uint32_t noise = 12345;
    const uint32_t planes = s.separate ? samples : 1;
    // libtiff counts the chunks of all planes together, and works the count out from the size,
    // plane and chunk tags set above. RGB in separate planes gives 3 * 5 = 15 strips or 3 * 6 = 18
    // tiles.
    const uint32_t chunks = s.tileSide ? TIFFNumberOfTiles(out) : TIFFNumberOfStrips(out);
    for (uint32_t c = 0; c < chunks; ++c) {
        for (size_t i = 0; i < chunk.size(); ++i) {
            noise = noise * 1103515245 + 12345;
            // Bytes go in groups of 11: the first of each three groups is noise, the other two
            // step up by one only every 7 bytes. Codecs so meet both runs and literals, and c * 29
            // makes the chunks differ, so a swapped chunk shows.
            chunk[i] = (i / 11) % 3 == 0 ? static_cast<uint8_t>(noise >> 24) : static_cast<uint8_t>(c * 29 + i / 7);
        }
        // A tile is written whole, padding included, but the last strip of a plane holds just the
        // rows left. The remainder turns the strip number into its place within the plane: strip 9
        // of 15 in 3 planes is 9 % 5 = 4, and min(5, 23 - 20) leaves 3 rows.
        const tmsize_t n = s.tileSide ? TIFFWriteEncodedTile(out, c, chunk.data(), static_cast<tmsize_t>(chunk.size()))
                                      : TIFFWriteEncodedStrip(out, c, chunk.data(),
                                                              static_cast<tmsize_t>(rowBytes) *
                                                                  std::min(chunkLength, kHeight - (c % (chunks / planes)) * chunkLength));
        ASSERT_GT(n, 0) << s.what;
    }
    // Closing writes the directory, so the file can be read only after this.
    TIFFClose(out);
}

// What planning a file yields. The plan object exists even when opening fails, so a test can look
// at refusedBy without checking the pointer first.
struct Planned {
    TiffFileOwner file;
    std::unique_ptr<TiffImagePlan> plan = std::make_unique<TiffImagePlan>();
    ImageStatus status = kImageOpenError;
};

// The first page of `path` planned as the conversion plans it.
Planned PlanFirstPage(const std::string& path, TiffPixelForm form)
{
    Planned p;
    TiffFile* raw = nullptr;
    p.status = TiffOpenReadPages(path.c_str(), &raw);
    if (p.status != kImageOk)
        return p;
    // Ownership is taken as soon as the open succeeds, so each later return closes the file.
    p.file.reset(raw);
    TiffPageCursor cursor;
    TiffStartPages(raw, &cursor);
    bool found = false;
    p.status = TiffNextPage(raw, &cursor, &found);
    // Running out of pages is no error to the cursor: it reports success with found left false.
    // Turned into a status here, so that callers have one value to check.
    if (p.status == kImageOk && !found)
        p.status = kImageNoImage;
    // The cursor and its directory end with this function, so the plan must itself hold what the
    // later row reading needs.
    if (p.status == kImageOk)
        p.status = TiffPlanImage(raw, cursor.directory, form, p.plan.get());
    return p;
}

TEST(TiffPlan, RowsComeFromThePlanAloneAsLibtiffShowsThem)
{
    // The table crosses codecs with layouts rather than trying each combination. Both bilevel rows
    // store their bits low end first, one through Group 4 and one raw, so the bit reversal is
    // tried with and without a codec behind it.
    const Storage storages[] = {
        {"RGB, LZW with Predictor 2, strips", 3, COMPRESSION_LZW, 2, 0, false, false, 0},
        {"RGB, LZW with Predictor 2, big-endian", 3, COMPRESSION_LZW, 2, 0, false, true, 0},
        {"gray, Deflate with Predictor 2, tiles", 1, COMPRESSION_ADOBE_DEFLATE, 2, 16, false, false, 0},
        {"RGB, PackBits, separate planes", 3, COMPRESSION_PACKBITS, 0, 0, true, false, 0},
        {"RGB, uncompressed tiles in separate planes", 3, COMPRESSION_NONE, 0, 16, true, false, 0},
        {"gray, LZW tiles", 1, COMPRESSION_LZW, 0, 32, false, true, 0},
        {"bilevel, Group 4, FillOrder 2", 0, COMPRESSION_CCITTFAX4, 0, 0, false, false, FILLORDER_LSB2MSB},
        {"bilevel, uncompressed, FillOrder 2", 0, COMPRESSION_NONE, 0, 0, false, false, FILLORDER_LSB2MSB},
    };
    for (const Storage& s : storages) {
        const std::string path = ScratchPath("plan_storage.tif");
        WriteWithLibtiff(path, s);
        // Bilevel counts as gray here: its samples value is 0, and it is read as Gray8, one byte a
        // pixel.
        const bool gray = s.samples != 3;
        Planned p = PlanFirstPage(path, gray ? TiffPixelForm::Gray8 : TiffPixelForm::Rgb24);
        ASSERT_EQ(p.status, kImageOk) << s.what << ": " << (p.plan->refusedBy ? p.plan->refusedBy : "");
        EXPECT_EQ(p.plan->refusedBy, nullptr) << s.what;
        p.plan->directory = TiffDirectory{};  // nothing of the tags is left to the reading
        tifftest::RowCollector rows;
        // Has to match the pixel form asked for in the plan: 37 bytes a row for Gray8, 111 for
        // Rgb24.
        rows.rowBytes = kWidth * (gray ? 1 : 3);
        EXPECT_EQ(TiffReadPlannedImage(p.file.get(), p.plan.get(), &tifftest::RowCollector::Sink, &rows), kImageOk)
            << s.what;
        EXPECT_FALSE(rows.outOfOrder) << s.what;
        EXPECT_EQ(rows.Joined(), tifftest::LibtiffShows(path, gray ? 1 : 3)) << s.what;
    }
}

// An uncompressed 8-bit gray picture of 4 x 4 in one strip; the tweak edits
// its entries before they are written in ascending tag order.
std::vector<uint8_t> Gray(void (*tweak)(TiffBytes&, Entries&))
{
    TiffBytes b;
    // Data goes in before the directory, because an entry needs the offset its data landed at.
    const uint32_t strip = b.Append(std::vector<uint8_t>(16, 0x80));
    Entries e = {
        {kTagImageWidth, kTiffLong, 1, 4},
        {kTagImageLength, kTiffLong, 1, 4},
        {kTagBitsPerSample, kTiffShort, 1, 8},
        {kTagCompression, kTiffShort, 1, kCompressionNone},
        {kTagPhotometricInterpretation, kTiffShort, 1, kPhotometricBlackIsZero},
        {kTagStripOffsets, kTiffLong, 1, strip},
        {kTagRowsPerStrip, kTiffLong, 1, 4},
        {kTagStripByteCounts, kTiffLong, 1, 16},
    };
    // The tweak may append data of its own; it runs before the directory is placed, so offsets it
    // gets stay valid.
    tweak(b, e);
    std::stable_sort(e.begin(), e.end(), [](const TiffEntry& x, const TiffEntry& y) { return x.tag < y.tag; });
    b.SetFirstDirectory(b.AppendDirectory(e));
    return b.bytes();
}

// Each case starts from a valid picture and brings in one disagreement. Several cases share a
// status, so the status alone could not tell which rule refused; the rule's name does.
TEST(TiffPlan, EachRefusalIsTheRuleThatNamesItsDisagreement)
{
    using tifftest::SetTag;
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*tweak)(TiffBytes&, Entries&);
        ImageStatus status;
        const char* rule;  // a piece of the refusing rule's name
    };
    const Case cases[] = {
        {"no row", [](TiffBytes&, Entries& e) { SetTag(e, kTagImageLength, kTiffLong, 1, 0); }, kImageUnknownFormat,
         "no row"},
        {"three samples under min-is-black",
         [](TiffBytes& b, Entries& e) {
             SetTag(e, kTagSamplesPerPixel, kTiffShort, 1, 3);
             // Three SHORTs take 6 bytes and do not fit the 4-byte value field, so they are
             // appended and the entry holds their offset. With three depths for three samples,
             // only the photometric is left to disagree.
             SetTag(e, kTagBitsPerSample, kTiffShort, 3, b.AppendShorts({8, 8, 8}));
         },
         kImageDamaged, "photometric and samples disagree"},
        {"a tile side without the other", [](TiffBytes&, Entries& e) { SetTag(e, kTagTileWidth, kTiffLong, 1, 16); },
         kImageDamaged, "strip and tile tags disagree"},
        {"12-bit JPEG",
         [](TiffBytes&, Entries& e) {
             SetTag(e, kTagCompression, kTiffShort, 1, kCompressionJpeg);
             SetTag(e, kTagBitsPerSample, kTiffShort, 1, 12);
         },
         kImageUnknownFormat, "JPEG of another depth"},
        {"floating-point samples", [](TiffBytes&, Entries& e) { SetTag(e, kTagSampleFormat, kTiffShort, 1, 3); },
         kImageUnknownFormat, "no faithful place"},
        {"Predictor 2 on 4-bit LZW",
         [](TiffBytes&, Entries& e) {
             SetTag(e, kTagBitsPerSample, kTiffShort, 1, 4);
             SetTag(e, kTagCompression, kTiffShort, 1, kCompressionLzw);
             SetTag(e, kTagPredictor, kTiffShort, 1, 2);
         },
         kImageUnknownFormat, "Predictor 2 on samples under 8 bits"},
        {"old-style JPEG without its stream",
         [](TiffBytes&, Entries& e) { SetTag(e, kTagCompression, kTiffShort, 1, kCompressionOldJpeg); },
         kImageUnknownFormat, "old-style JPEG without its stream"},
        {"JPEG of min-is-white gray",
         [](TiffBytes&, Entries& e) {
             SetTag(e, kTagCompression, kTiffShort, 1, kCompressionJpeg);
             SetTag(e, kTagPhotometricInterpretation, kTiffShort, 1, kPhotometricWhiteIsZero);
         },
         kImageUnknownFormat, "JPEG components"},
        {"JPEGTables of two bytes",
         [](TiffBytes&, Entries& e) {
             SetTag(e, kTagCompression, kTiffShort, 1, kCompressionJpeg);
             SetTag(e, kTagJpegTables, kTiffUndefined, 2, 0xD8FF);
         },
         kImageUnknownFormat, "JPEGTables of another type or size"},
        {"Compression 99", [](TiffBytes&, Entries& e) { SetTag(e, kTagCompression, kTiffShort, 1, 99); },
         kImageUnknownFormat, "a compression not read here"},
        {"Predictor 3 (floating point)",
         [](TiffBytes&, Entries& e) {
             SetTag(e, kTagCompression, kTiffShort, 1, kCompressionLzw);
             SetTag(e, kTagPredictor, kTiffShort, 1, 3);
         },
         kImageUnknownFormat, "a Predictor other than 1 or 2"},
        {"no StripOffsets", [](TiffBytes&, Entries& e) { tifftest::DropTag(e, kTagStripOffsets); },
         kImageUnknownFormat, "chunk tables that miss rows"},
        {"StripByteCounts table past the end of the file",
         [](TiffBytes&, Entries& e) {
             // Two rows a strip make two strips of the 4 rows, so each table has two LONGs and
             // lies outside its entry. The offset table at 8 is inside the file, the count table
             // at 1048576 is not, which makes this a read error.
             SetTag(e, kTagRowsPerStrip, kTiffLong, 1, 2);
             SetTag(e, kTagStripOffsets, kTiffLong, 2, 8);
             SetTag(e, kTagStripByteCounts, kTiffLong, 2, 0x100000);
         },
         kImageReadError, "chunk tables that miss rows"},
    };
    for (const Case& c : cases) {
        const std::string path = ScratchPath("plan_refusal.tif");
        tifftest::WriteBytes(path, Gray(c.tweak));
        const Planned p = PlanFirstPage(path, TiffPixelForm::Gray8);
        EXPECT_EQ(p.status, c.status) << c.what;
        // Fatal, because the next line builds a string from the pointer.
        ASSERT_NE(p.plan->refusedBy, nullptr) << c.what;
        EXPECT_NE(std::string(p.plan->refusedBy).find(c.rule), std::string::npos)
            << c.what << ": refused by \"" << p.plan->refusedBy << "\"";
    }
}

}  // namespace
