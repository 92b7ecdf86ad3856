// The reader's validation rules, one hand-made picture each, against what
// libtiff says of the same bytes. Each row names what libtiff reports (a
// piece of its warnings or errors, or nothing) and what the conversion's
// reading does: the picture converts, and then its rows are exactly what
// libtiff shows (its RGBA rendering over white, gray from R = G = B), or it
// stays with the status whose report line it gets.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "tests/images/target_check.h"
#include "tests/tiff/tiff_test_util.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_tag_rules.h"

namespace {

using tifftest::SetTag;
using tifftest::DropTag;
using tifftest::TiffBytes;
using Entries = std::vector<TiffEntry>;

// Nine rows make three equal strips at the default of three rows, and strips of five and four rows
// where a case asks for five, so a shorter last strip occurs too.
constexpr uint32_t kWidth = 6;
constexpr uint32_t kHeight = 9;

// An uncompressed picture of kWidth x kHeight in strips, its samples a
// ramp of bytes; the tweak changes its entries before they are written
// (in ascending tag order, as a sound writer stores them).
struct Layout {
    // The cases fill these fields by position, as in {3, 8, kPhotometricRgb, false, 3, 1}, so
    // their order must stay and a new field belongs at the end.
    uint32_t samples = 3;
    uint32_t bits = 8;
    uint32_t photometric = kPhotometricRgb;
    bool planes = false;
    uint32_t rowsPerStrip = 3;
    // A first directory that is a transparency mask: 1 without strips, 2
    // with strips but without ImageWidth, 4 with fewer strip entries than
    // strips; 0 none.
    int maskFirst = 0;
};
using Tweak = std::function<void(TiffBytes&, Entries&)>;

// Appends the pixel strips first, then the tables, lets the tweak change entries or bytes, and
// writes the directories last, when their contents are settled. The tweak therefore finds entries
// that already point at strips and tables, and can damage one thing while the rest stays sound.
std::vector<uint8_t> Build(const Layout& l, const Tweak& tweak)
{
    TiffBytes b;
    const uint32_t planes = l.planes ? l.samples : 1;
    // The samples of a row are packed and rounded up to whole bytes: 6 pixels of one 4-bit sample
    // take 3 bytes, of one 12-bit sample 9, of three 8-bit samples 18. With separate planes a row
    // holds one sample per pixel.
    const uint32_t rowBytes = (kWidth * (l.planes ? 1 : l.samples) * l.bits + 7) / 8;
    std::vector<uint32_t> offsets, counts;
    // Runs on across strips and planes, so a strip read from the wrong place shows: the bytes
    // begin 48, 85, 122 and wrap at 256. As 37 is odd, 256 bytes pass before a value returns.
    uint32_t value = 11;
    for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t first = 0; first < kHeight; first += l.rowsPerStrip) {
            std::vector<uint8_t> strip(size_t{rowBytes} * std::min(l.rowsPerStrip, kHeight - first));
            for (uint8_t& byte : strip)
                byte = static_cast<uint8_t>(value += 37);
            offsets.push_back(b.Append(strip));
            counts.push_back(static_cast<uint32_t>(strip.size()));
        }
    // In TIFF a value that fits four bytes sits in the entry itself, otherwise the entry holds the
    // offset of a table. One LONG stays inline and several go to a table; BitsPerSample below
    // follows the same rule with SHORTs, two samples of 8 bits being packed as 0x00080008.
    auto many = [&](const std::vector<uint32_t>& v) { return v.size() == 1 ? v[0] : b.AppendLongs(v); };
    std::vector<uint32_t> bits(l.samples, l.bits);
    Entries e = {
        {kTagImageWidth, kTiffLong, 1, kWidth},
        {kTagImageLength, kTiffLong, 1, kHeight},
        {kTagBitsPerSample, kTiffShort, l.samples,
         l.samples == 1 ? l.bits : l.samples == 2 ? l.bits | l.bits << 16 : b.AppendShorts(bits)},
        {kTagCompression, kTiffShort, 1, kCompressionNone},
        {kTagPhotometricInterpretation, kTiffShort, 1, l.photometric},
        {kTagStripOffsets, kTiffLong, static_cast<uint32_t>(offsets.size()), many(offsets)},
        {kTagSamplesPerPixel, kTiffShort, 1, l.samples},
        {kTagRowsPerStrip, kTiffLong, 1, l.rowsPerStrip},
        {kTagStripByteCounts, kTiffLong, static_cast<uint32_t>(counts.size()), many(counts)},
        {kTagPlanarConfiguration, kTiffShort, 1, l.planes ? kPlanarSeparate : kPlanarContig},
    };
    if (tweak)
        tweak(b, e);
    // Tweaks may push entries at the end, so the order is restored here. The stable sort keeps
    // equal tags as they were added: in the case of a tag twice, the ImageWidth of 6 comes before
    // the one of 1.
    std::stable_sort(e.begin(), e.end(), [](const TiffEntry& x, const TiffEntry& y) { return x.tag < y.tag; });
    // Subfile type 4 marks a transparency mask. These entries are not sorted as the page's are, so
    // each variant below has to add its own in ascending tag order.
    Entries mask = {
        {kTagNewSubfileType, kTiffLong, 1, 4},
        {kTagImageWidth, kTiffLong, 1, kWidth},
        {kTagImageLength, kTiffLong, 1, kHeight},
    };
    if (l.maskFirst == 2) {
        mask[1] = {kTagImageLength, kTiffLong, 1, kHeight};
        mask[2] = {kTagStripOffsets, kTiffLong, 1, 8};
        mask.push_back({kTagStripByteCounts, kTiffLong, 1, kHeight});
    }
    if (l.maskFirst == 4) {
        // The mask's nine one-byte rows in one strip, counted as nine strips
        // of one row: its tables hold one entry for nine.
        mask.push_back({kTagStripOffsets, kTiffLong, 1, 8});
        mask.push_back({kTagRowsPerStrip, kTiffLong, 1, 1});
        mask.push_back({kTagStripByteCounts, kTiffLong, 1, kHeight});
    }
    const uint32_t first = l.maskFirst ? b.AppendDirectory(mask) : 0;
    const uint32_t page = b.AppendDirectory(e);
    // The page's offset is known only after the mask has been written, so the link is patched in
    // afterwards. A directory is a 2-byte count, 12 bytes for each entry and then the 4-byte
    // offset of the next directory: with three entries the link lies at first + 38.
    if (l.maskFirst)
        b.Patch32(first + 2 + 12 * static_cast<uint32_t>(mask.size()), page);  // the mask's next directory
    b.SetFirstDirectory(l.maskFirst ? first : page);
    return b.bytes();
}

// Yields a tweak that runs later, inside Build, hence the captures by value. The value goes into
// the entry raw: it is the value itself when it fits four bytes, else an offset, as with the
// 0x100000 that points past the end of these small files.
Tweak Set(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    return [=](TiffBytes&, Entries& e) { SetTag(e, tag, type, count, value); };
}

Tweak Drop(uint16_t tag)
{
    return [=](TiffBytes&, Entries& e) { DropTag(e, tag); };
}

// The first strip's byte count (the table's first LONG) set to `count`.
Tweak FirstCount(uint32_t count)
{
    // Writes into the file's bytes, not into the entry. The entry's value is the offset of a table
    // only when there are at least two strips, so the layout must have them. On gray strips of
    // five 6-byte rows a count of 20 falls short of the 30 needed; on the default colour strips 60
    // exceeds the 54.
    return [=](TiffBytes& b, Entries& e) {
        for (const TiffEntry& t : e)
            if (t.tag == kTagStripByteCounts)
                StoreLe32(b.bytes().data() + t.value, count);
    };
}

// The picture as one uncompressed tile of 16 x 16 gray pixels, `count`
// bytes of the file counted for it.
Tweak OneTile(uint32_t count)
{
    return [=](TiffBytes& b, Entries& e) {
        for (const uint16_t tag : {kTagStripOffsets, kTagStripByteCounts, kTagRowsPerStrip})
            DropTag(e, tag);
        // A 16 x 16 gray tile takes 256 bytes and covers the 6 x 9 picture alone. The buffer is no
        // shorter than that or than count, so a count of 300 goes past the tile's size but still
        // lies inside the file.
        std::vector<uint8_t> tile(std::max(count, 256u));
        for (size_t i = 0; i < tile.size(); ++i)
            tile[i] = static_cast<uint8_t>(7 * i);
        SetTag(e, kTagTileWidth, kTiffLong, 1, 16);
        SetTag(e, kTagTileLength, kTiffLong, 1, 16);
        SetTag(e, kTagTileOffsets, kTiffLong, 1, b.Append(tile));
        SetTag(e, kTagTileByteCounts, kTiffLong, 1, count);
    };
}

// After an early failure rows is empty, and after a failed read it may be filled only in part, so
// status has to be looked at first.
struct Ours {
    ImageStatus status;
    targetcheck::Raster rows;
};

// Receives one decoded row and stores it by its number, so the order of delivery does not matter.
// The Raster behind context must already have its width, channels and full byte count, because the
// copy does not grow it; ReadOurs sets them before the read begins.
void Collect(void* context, uint16_t row, const uint8_t* bytes)
{
    auto& r = *static_cast<targetcheck::Raster*>(context);
    const size_t rowBytes = static_cast<size_t>(r.width) * r.channels;
    std::copy_n(bytes, rowBytes, r.bytes.begin() + static_cast<long>(row * rowBytes));
}

// The conversion's reading: the first page planned for gray or colour.
Ours ReadOurs(const std::string& path, bool gray)
{
    // Goes through the reader step by step: open, find the first page, plan it, read it. The first
    // status other than kImageOk ends the walk and is returned, so a case sees a refusal whichever
    // step it comes from. An error-free search that finds no page counts as kImageNoImage.
    TiffFile* raw = nullptr;
    ImageStatus status = TiffOpenReadPages(path.c_str(), &raw);
    if (status != kImageOk)
        return {status, {}};
    TiffFileOwner file(raw);
    TiffPageCursor cursor;
    TiffStartPages(file.get(), &cursor);
    bool found = false;
    status = TiffNextPage(file.get(), &cursor, &found);
    if (status != kImageOk || !found)
        return {status != kImageOk ? status : kImageNoImage, {}};
    auto plan = std::make_unique<TiffImagePlan>();
    status = TiffPlanImage(file.get(), cursor.directory, gray ? TiffPixelForm::Gray8 : TiffPixelForm::Rgb24, plan.get());
    if (status != kImageOk)
        return {status, {}};
    Ours ours{kImageOk, {plan->width, plan->height, gray ? 1 : 3, {}}};
    ours.rows.bytes.resize(size_t{static_cast<uint32_t>(plan->width)} * plan->height * ours.rows.channels);
    // Replaces the kImageOk set above, so damage that shows only in the pixel data still reaches
    // the caller.
    ours.status = TiffReadPlannedImage(file.get(), plan.get(), Collect, &ours.rows);
    return ours;
}

// The two expectations are independent. A picture can make libtiff complain and still convert, as
// RGB with an undeclared fourth sample does, or pass libtiff without a word and be refused, as the
// palette without its colormap is. An empty libtiff text demands silence; it does not mean that
// messages are ignored.
struct Case {
    const char* what;
    Layout layout;
    Tweak tweak;
    const char* libtiff;  // a piece of libtiff's messages, "" for none
    ImageStatus ours;     // kImageOk: converts as libtiff shows it
    bool gray = false;    // read for a radiograph
};

TEST(ValidationRules, EachRuleAgainstWhatLibtiffSaysOfTheSameBytes)
{
    const Layout rgb;
    const Layout gray{1, 8, kPhotometricBlackIsZero};
    const Layout white3{3, 8, kPhotometricWhiteIsZero, true};
    const Layout rgba{4, 8, kPhotometricRgb};
    const Layout gray2{2, 8, kPhotometricBlackIsZero};
    // clang-format off
    const std::vector<Case> cases = {
        {"a sound colour picture", rgb, nullptr, "", kImageOk},
        {"a sound radiograph", gray, nullptr, "", kImageOk, true},
        // The directory as it is read.
        {"a tag twice", rgb, [](TiffBytes&, Entries& e) { e.push_back({kTagImageWidth, kTiffLong, 1, 1}); },
         "not sorted", kImageDamaged},
        {"ImageWidth as text", rgb, Set(kTagImageWidth, kTiffAscii, 1, 0), "Incompatible type", kImageDamaged},
        {"Compression of two values", rgb, Set(kTagCompression, kTiffShort, 2, 1 | 1u << 16), "Incorrect count",
         kImageDamaged},
        {"Compression 0", rgb, Set(kTagCompression, kTiffShort, 1, 0), "not implemented", kImageDamaged},
        {"Orientation 9", rgb, Set(kTagOrientation, kTiffShort, 1, 9), "Bad value 9", kImageDamaged},
        {"PlanarConfiguration 3", rgb, Set(kTagPlanarConfiguration, kTiffShort, 1, 3), "Bad value 3",
         kImageDamaged},
        {"ExtraSamples 3", rgba, Set(kTagExtraSamples, kTiffShort, 1, 3), "for \"ExtraSamples\"",
         kImageDamaged},
        {"RGB of three samples, one of them extra", rgb, Set(kTagExtraSamples, kTiffShort, 1, 1), "Color channels=2",
         kImageDamaged},
        {"ExtraSamples of more values than samples", rgba,
         [](TiffBytes& b, Entries& e) { SetTag(e, kTagExtraSamples, kTiffShort, 5, b.AppendShorts({2, 0, 0, 0, 0})); },
         "Bad value 5", kImageDamaged},
        {"ExtraSamples 2, 3 for two extra samples", {5, 8, kPhotometricRgb},
         [](TiffBytes& b, Entries& e) { SetTag(e, kTagExtraSamples, kTiffShort, 2, b.AppendShorts({2, 3})); },
         "for \"ExtraSamples\"", kImageDamaged},
        {"SampleFormat 7", rgb, Set(kTagSampleFormat, kTiffShort, 1, 7), "Bad value 7", kImageDamaged},
        {"MinSampleValue differing per sample", rgb,
         [](TiffBytes& b, Entries& e) { SetTag(e, kTagMinSampleValue, kTiffShort, 3, b.AppendShorts({0, 1, 0})); },
         "different values per sample", kImageDamaged},
        {"MinSampleValue past the end of the file", rgb, Set(kTagMinSampleValue, kTiffShort, 3, 0x100000),
         "IO error", kImageReadError},
        {"BitsPerSample of more values than samples, the last past the end of the file", rgb,
         [](TiffBytes& b, Entries& e) { SetTag(e, kTagBitsPerSample, kTiffShort, 0x100000, b.AppendShorts({8, 8, 8})); },
         "IO error", kImageReadError},
        {"ExtraSamples of more values than the file holds", rgba, Set(kTagExtraSamples, kTiffShort, 0x100000, 8),
         "Incorrect count for \"ExtraSamples\"", kImageReadError},
        {"SMinSampleValue of another count than the samples", rgb, Set(kTagSMinSampleValue, kTiffShort, 2, 0),
         "Incorrect count", kImageDamaged},
        // Samples against each other.
        {"BitsPerSample of fewer values than samples", rgb, Set(kTagBitsPerSample, kTiffShort, 2, 8 | 8u << 16),
         "Incorrect count", kImageDamaged},
        {"RGB of one sample", {1, 8, kPhotometricRgb}, nullptr, "Color channels=1", kImageDamaged},
        {"three samples under min-is-black", {3, 8, kPhotometricBlackIsZero}, nullptr, "Sum of Photometric",
         kImageDamaged},
        {"three samples under min-is-white, separate planes", white3, nullptr, "Sum of Photometric",
         kImageDamaged},
        {"three samples without Photometric", rgb, Drop(kTagPhotometricInterpretation), "Sum of Photometric",
         kImageDamaged},
        {"gray with an undeclared second sample", gray2, nullptr, "Sum of Photometric", kImageDamaged, true},
        {"RGB with an undeclared fourth sample: alpha", rgba, nullptr, "Sum of Photometric", kImageOk},
        {"RGB with an unspecified extra sample: alpha", rgba, Set(kTagExtraSamples, kTiffShort, 1, 0), "",
         kImageOk},
        {"RGB with unassociated alpha", rgba, Set(kTagExtraSamples, kTiffShort, 1, 2), "", kImageOk},
        // libtiff shows gray's alpha as associated whatever the tag says.
        {"gray with associated alpha", gray2, Set(kTagExtraSamples, kTiffShort, 1, 1), "", kImageOk, true},
        {"gray with unassociated alpha", gray2, Set(kTagExtraSamples, kTiffShort, 1, 2), "", kImageOk, true},
        {"1-bit gray with alpha", {2, 1, kPhotometricBlackIsZero}, Set(kTagExtraSamples, kTiffShort, 1, 2),
         "can not handle contiguous data", kImageUnknownFormat, true},
        {"JPEG without Photometric", rgb,
         [](TiffBytes&, Entries& e) {
             // Only the entries change: the strips keep their plain ramp of bytes, so there is no
             // JPEG stream behind the tag, and that is what the expected message says.
             SetTag(e, kTagCompression, kTiffShort, 1, kCompressionJpeg);
             DropTag(e, kTagPhotometricInterpretation);
         },
         "Not a JPEG file", kImageDamaged},
        // Chunk tables.
        {"a first directory that is a mask without its strips", {3, 8, kPhotometricRgb, false, 3, 1}, nullptr,
         "MissingRequired", kImageDamaged},
        {"a first directory that is a mask without its width", {3, 8, kPhotometricRgb, false, 3, 2}, nullptr,
         "zero scanline size", kImageDamaged},
        {"a first directory that is a mask with fewer strip entries than strips", {3, 8, kPhotometricRgb, false, 3, 4},
         nullptr, "Incorrect count for \"StripOffsets\"", kImageDamaged},
        {"TileWidth without TileLength", rgb, Set(kTagTileWidth, kTiffLong, 1, 16), "Invalid tile byte count",
         kImageDamaged},
        {"tile tables beside the strips'", rgb, Set(kTagTileOffsets, kTiffLong, 1, 8),
         "Incorrect count for \"TileOffsets\"", kImageDamaged},
        {"fewer byte counts than offsets", rgb, Set(kTagStripByteCounts, kTiffLong, 1, 54),
         "Incorrect count for \"StripByteCounts\"", kImageDamaged},
        {"RowsPerStrip past 32 bits with the height", rgb, Set(kTagRowsPerStrip, kTiffLong, 1, 0xFFFFFFF0u),
         "Bogus \"StripByteCounts\"", kImageDamaged},
        // Layouts without a faithful place.
        {"width 0", rgb, Set(kTagImageWidth, kTiffLong, 1, 0), "scanline size is zero",
         kImageUnknownFormat},
        {"twelve-bit gray", {1, 12, kPhotometricBlackIsZero}, nullptr, "12-bit samples", kImageUnknownFormat,
         true},
        {"floating-point gray", {1, 32, kPhotometricBlackIsZero}, Set(kTagSampleFormat, kTiffShort, 1, 3),
         "32-bit samples", kImageUnknownFormat, true},
        // libtiff shows it without a word; no colours to take.
        {"palette without its colormap", {1, 8, kPhotometricPalette}, nullptr, "", kImageUnknownFormat},
        {"CMYK of another ink set", {4, 8, kPhotometricSeparated}, Set(kTagInkSet, kTiffShort, 1, 2),
         "InkSet=2", kImageUnknownFormat},
        {"nine samples", {9, 8, kPhotometricRgb}, nullptr, "Sum of Photometric", kImageUnknownFormat},
        {"Predictor 2 on 4-bit LZW gray", {1, 4, kPhotometricBlackIsZero},
         [](TiffBytes&, Entries& e) {
             SetTag(e, kTagCompression, kTiffShort, 1, kCompressionLzw);
             SetTag(e, kTagPredictor, kTiffShort, 1, kPredictorHorizontal);
         },
         "not supported with 4-bit samples", kImageUnknownFormat, true},
        {"separate planes of 4-bit samples", {3, 4, kPhotometricRgb, true}, nullptr, "can not handle image",
         kImageUnknownFormat},
        // Uncompressed strips and their byte counts.
        {"a strip counted short of its rows", {1, 8, kPhotometricBlackIsZero, false, 5}, FirstCount(20),
         "Not enough data", kImageDamaged, true},
        {"the last strip counted past the end of the file", {1, 8, kPhotometricBlackIsZero, false, 5},
         [](TiffBytes& b, Entries& e) {
             // Nine rows at five a strip make two strips, so the second LONG of the table, 4 bytes
             // on, is the last count. Its four rows take 24 bytes; 4000 is more than the whole
             // file.
             for (const TiffEntry& t : e)
                 if (t.tag == kTagStripByteCounts)
                     StoreLe32(b.bytes().data() + t.value + 4, 4000);
         },
         "Read error", kImageDamaged, true},
        {"three strips whose first two counts differ, estimated short of a strip's rows",
         {3, 8, kPhotometricRgb, false, 4}, FirstCount(80), "Wrong \"StripByteCounts\"", kImageDamaged},
        {"three strips whose first two counts differ, estimated to every strip's rows", rgb, FirstCount(60),
         "Wrong \"StripByteCounts\"", kImageOk},
        {"strips counted past their rows, inside the file", {1, 8, kPhotometricBlackIsZero, false, 5},
         [](TiffBytes& b, Entries& e) {
             // The first strip's five rows of 6 bytes take 30 bytes, so a count of 32 runs two
             // bytes over. Such a surplus is expected to pass on both sides, unlike the count of
             // 20 that falls short.
             for (const TiffEntry& t : e)
                 if (t.tag == kTagStripByteCounts)
                     StoreLe32(b.bytes().data() + t.value, 32);
             b.Append(std::vector<uint8_t>(64, 0));
         },
         "", kImageOk, true},
        // Uncompressed tiles and their byte counts.
        {"an uncompressed tile counted to its size", gray, OneTile(256), "", kImageOk, true},
        {"an uncompressed tile counted past its size, inside the file", gray, OneTile(300),
         "Invalid tile byte count", kImageDamaged, true},
        // Readable pictures that convert.
        {"ImageDescription of no character", rgb, Set(kTagImageDescription, kTiffAscii, 0, 0), "null byte",
         kImageOk},
        {"PageNumber of one value", rgb, Set(kTagPageNumber, kTiffShort, 1, 0), "incorrect count", kImageOk},
        {"BitsPerSample 8, 8, 8, 1", rgb,
         [](TiffBytes& b, Entries& e) { SetTag(e, kTagBitsPerSample, kTiffShort, 4, b.AppendShorts({8, 8, 8, 1})); },
         "", kImageOk},
        // Each row all white: one vertical-mode code (1) a row, nine rows.
        {"fax page without Photometric: min-is-white", {1, 1, kPhotometricBlackIsZero, false, kHeight},
         [](TiffBytes& b, Entries& e) {
             // With nine rows a strip there is one strip, so its offset and count are single
             // values inside the entries. 0xFF gives eight of the nine one-bits and the top bit of
             // 0x80 the ninth. The strip that Build made stays in the file with no entry pointing
             // at it.
             DropTag(e, kTagPhotometricInterpretation);
             SetTag(e, kTagCompression, kTiffShort, 1, kCompressionCcittT6);
             SetTag(e, kTagStripOffsets, kTiffLong, 1, b.Append(std::vector<uint8_t>{0xFF, 0x80}));
             SetTag(e, kTagStripByteCounts, kTiffLong, 1, 2);
         },
         "", kImageOk, true},
        {"BitsPerSample absent: one bit", {1, 1, kPhotometricBlackIsZero}, Drop(kTagBitsPerSample), "", kImageOk,
         true},
        {"16-bit colour in separate planes", {3, 16, kPhotometricRgb, true}, nullptr, "", kImageOk},
        {"colour and alpha in separate planes", {4, 8, kPhotometricRgb, true},
         Set(kTagExtraSamples, kTiffShort, 1, 2), "", kImageOk},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tifftest::ScratchPath("validation.tif");
        tifftest::WriteBytes(path, Build(c.layout, c.tweak));
        targetcheck::Rendering shown;
        std::string error;
        // Kept for later instead of asserted at once: in many cases libtiff is meant to fail, and
        // the text looked for may then be in error and not in the messages, so both are searched
        // together.
        const bool rendered = targetcheck::Render(path, 0, &shown, &error);
        if (*c.libtiff == '\0')
            EXPECT_EQ(shown.messages, "") << error;
        else
            EXPECT_NE((shown.messages + error).find(c.libtiff), std::string::npos) << shown.messages << error;
        const Ours ours = ReadOurs(path, c.gray);
        EXPECT_EQ(ours.status, c.ours);
        if (c.ours != kImageOk || ours.status != kImageOk)
            continue;
        ASSERT_TRUE(rendered) << error;
        targetcheck::Raster expected = shown.rgb;
        // For a radiograph the rendering is brought to one channel to match our rows, and the
        // assertion fails if libtiff shows it with unequal R, G and B.
        if (c.gray) {
            ASSERT_TRUE(targetcheck::GrayOf(shown.rgb, &expected));
        }
        EXPECT_EQ(ours.rows.width, expected.width);
        EXPECT_EQ(ours.rows.height, expected.height);
        EXPECT_TRUE(ours.rows.bytes == expected.bytes) << "the rows differ from libtiff's rendering";
    }
}

// A colour picture written by libtiff as JPEG in YCbCr with 2x2 chroma.
void WriteJpeg(const std::string& path, const std::function<void(uint32_t, uint32_t, uint8_t*)>& pixel)
{
    constexpr uint32_t kSide = 32;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // Lets the caller pass RGB rows, which libjpeg turns into YCbCr. This and the quality are
    // settings of the JPEG codec, so they can be made only after Compression. No subsampling is
    // set, which leaves TIFF's default of 2 x 2.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    // Chroma halved both ways makes JPEG units of 16 x 16 pixels, so a strip needs a multiple of
    // 16 rows; the 32 rows make two strips.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row(3 * kSide);
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x)
            pixel(x, y, &row[3 * x]);
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    TIFFClose(tif);
}

// Subsampled chroma is delivered repeated, libtiff shows it interpolated:
// a picture whose chroma is so sharp that the two show it apart stays,
// one of smooth colours converts within the JPEG tolerance.
TEST(ValidationRules, ChromaTooSharpForOneReadingStays)
{
    const struct {
        const char* what;
        std::function<void(uint32_t, uint32_t, uint8_t*)> pixel;
        ImageStatus ours;
    } cases[] = {
        {"smooth colours",
         [](uint32_t x, uint32_t y, uint8_t* p) {
             // Over the 32 x 32 pixels red runs from 40 to 164, green from 60 to 153 and blue from
             // 200 down to 76, so no value wraps, and neighbours in a row or column differ by at
             // most 4.
             p[0] = static_cast<uint8_t>(40 + 4 * x);
             p[1] = static_cast<uint8_t>(60 + 3 * y);
             p[2] = static_cast<uint8_t>(200 - 2 * (x + y));
         },
         kImageOk},
        {"red and green squares of two pixels",
         [](uint32_t x, uint32_t y, uint8_t* p) {
             // Each square fills exactly one 2 x 2 chroma block, so repeated chroma gives back the
             // squares, while interpolation mixes red and green across their edges. The first
             // square is green, the one starting at x = 2 is red.
             const bool red = (x / 2 + y / 2) % 2 != 0;
             p[0] = red ? 255 : 0;
             p[1] = red ? 0 : 255;
             p[2] = 0;
         },
         kImageDamaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tifftest::ScratchPath("chroma.tif");
        WriteJpeg(path, c.pixel);
        targetcheck::Rendering shown;
        std::string error;
        // Both pictures must render without complaint, so that a refusal on our side comes from
        // the sharp chroma and not from damage that libtiff sees as well.
        ASSERT_TRUE(targetcheck::Render(path, 0, &shown, &error)) << error;
        EXPECT_EQ(shown.messages, "");
        const Ours ours = ReadOurs(path, false);
        EXPECT_EQ(ours.status, c.ours);
        if (ours.status == kImageOk) {
            // Two JPEG decodings may round differently, so equal bytes are not asked for. With a
            // peak of 255, 40 dB allows a root mean square error of 2.55.
            EXPECT_GE(targetcheck::Psnr(ours.rows, shown.rgb), 40.0);
        }
    }
}

}  // namespace
