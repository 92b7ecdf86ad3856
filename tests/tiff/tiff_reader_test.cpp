// TIFF reader on small hand-made files: image search, texts, strip layouts,
// predictor, the system's own 12- and 16-bit row rules, and a list of
// malformed files that must all end with a status.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/lzw/lzw.h"
#include "tests/tiff/tiff_test_util.h"
#include "tiff/tiff_read_window.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_tag_rules.h"
#include "tiff/tiff_writer.h"

namespace {

using tifftest::DropTag;
using tifftest::ReadWholeImage;
using tifftest::RowCollector;
using tifftest::ScratchPath;
using tifftest::SetTag;
using tifftest::TiffBytes;

// The buffer starts at the encoder's worst-case size, since noise can grow under LZW, and is cut
// to the length really written.
std::vector<uint8_t> Lzw(const std::vector<uint8_t>& raw)
{
    std::vector<uint8_t> out(static_cast<size_t>(lzw::EncodeBound(static_cast<int32_t>(raw.size()))));
    const int32_t n = LzwEncode(out.data(), raw.data(), static_cast<int32_t>(raw.size()));
    EXPECT_GT(n, 0);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Repeatable test bytes, i * 5 + seed + i / 7 kept to 8 bits: Ramp(8) is 0, 5, 10, 15, 20, 25, 30,
// 36. Another seed gives another picture of the same size.
std::vector<uint8_t> Ramp(size_t n, int seed = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 5 + seed + i / 7);
    return v;
}

// Makes a whole zlib stream, which ends in a 4-byte checksum of the raw bytes; the malformed-file
// cases below cut off or change that end. The variable size goes in as the capacity of the buffer
// and comes back as the length used.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

// One image in strips: `stored` holds every row as it lies in the file
// (before LZW), storedRowBytes each.
struct Image {
    int32_t width = 4;
    int32_t height = 6;
    // With the defaults, 6 rows make three strips of 2 rows and 8 bytes each; many cases below
    // count on those three strips.
    uint32_t rowsPerStrip = 2;
    uint32_t bits = 8;
    uint16_t compression = kCompressionNone;
    // Set on its own, not worked out from width and bits, so a test can store rows in another
    // packing than the reader expects.
    uint32_t storedRowBytes = 4;
    std::vector<uint8_t> stored = Ramp(24);
};

using Tweak = std::function<void(TiffBytes&, std::vector<TiffEntry>&)>;

// Strips, then strip tables (LONG), then the directory; `tweak` may change
// the entries (and append data) before the directory is written.
std::vector<uint8_t> BuildFile(const Image& img, const Tweak& tweak = {})
{
    // Data is laid down before what points to it: strips, their tables, whatever the tweak
    // appends, and the directory at the very end. Cases that cut the file short or compute its end
    // rely on the directory being last.
    TiffBytes b;
    std::vector<uint32_t> offsets, counts;
    // The cut is made on stored bytes: 24 bytes at 2 * 4 a strip give strips at 0, 8 and 16. With
    // 20 bytes the last strip is 4 bytes long, the shorter end strip of a picture whose height
    // does not divide evenly.
    const size_t stripBytes = size_t{img.rowsPerStrip} * img.storedRowBytes;
    for (size_t at = 0; at < img.stored.size(); at += stripBytes) {
        std::vector<uint8_t> strip(img.stored.begin() + static_cast<long>(at),
                                   img.stored.begin() + static_cast<long>(std::min(at + stripBytes, img.stored.size())));
        // Only LZW is applied here. Files with other codecs get their strips already encoded,
        // through a tweak.
        if (img.compression == kCompressionLzw)
            strip = Lzw(strip);
        offsets.push_back(b.Append(strip));
        counts.push_back(static_cast<uint32_t>(strip.size()));
    }
    const auto strips = static_cast<uint32_t>(offsets.size());
    // A single LONG fits the 4-byte value field of its entry, so the offset itself is stored
    // there. From two strips on, the entry holds the position of a table instead.
    const uint32_t offsetsValue = strips == 1 ? offsets[0] : b.AppendLongs(offsets);
    const uint32_t countsValue = strips == 1 ? counts[0] : b.AppendLongs(counts);
    // Listed in ascending tag order, and nothing sorts them afterwards, so a tweak decides the
    // order the directory gets. The tests on directory order depend on that.
    std::vector<TiffEntry> e = {
        {kTagImageWidth, kTiffLong, 1, static_cast<uint32_t>(img.width)},
        {kTagImageLength, kTiffLong, 1, static_cast<uint32_t>(img.height)},
        {kTagBitsPerSample, kTiffShort, 1, img.bits},
        {kTagCompression, kTiffShort, 1, img.compression},
        {kTagPhotometricInterpretation, kTiffShort, 1, 1},
        {kTagStripOffsets, kTiffLong, strips, offsetsValue},
        {kTagSamplesPerPixel, kTiffShort, 1, 1},
        {kTagRowsPerStrip, kTiffLong, 1, img.rowsPerStrip},
        {kTagStripByteCounts, kTiffLong, strips, countsValue},
    };
    // An empty std::function must not be called: it would throw.
    if (tweak)
        tweak(b, e);
    b.SetFirstDirectory(b.AppendDirectory(e));
    return b.bytes();
}

// Most tests share the default name, so a file opened from it has to be closed before the next one
// is saved.
std::string Save(const std::vector<uint8_t>& bytes, const std::string& name = "case.tif")
{
    const std::string path = ScratchPath(name);
    tifftest::WriteBytes(path, bytes);
    return path;
}

// Rows delivered for a file, or the failing status.
ImageStatus Read(const std::vector<uint8_t>& bytes, uint32_t rowBytes, RowCollector* rows)
{
    return ReadWholeImage(Save(bytes), rowBytes, rows);
}

// For files that must read well. It returns a value, so it can only use the EXPECT_ macros; on a
// failed read it still returns the rows collected so far, and the caller's comparison runs as
// well.
std::vector<uint8_t> Rows(const std::vector<uint8_t>& bytes, uint32_t rowBytes)
{
    RowCollector rows;
    EXPECT_EQ(Read(bytes, rowBytes, &rows), kImageOk);
    EXPECT_FALSE(rows.outOfOrder);
    return rows.Joined();
}

// A file of no bytes opens without error and holds no image, so the absence shows up only when
// image 0 is asked for, by the size query and by the reading alike.
TEST(TiffReader, EmptyFileHasNoImage)
{
    const std::string path = Save({}, "empty.tif");
    TiffFile* raw = nullptr;
    ASSERT_EQ(TiffOpenRead(path.c_str(), &raw), kImageOk);
    TiffFileOwner file(raw);
    EXPECT_EQ(file->imageCount, 0);
    int32_t w = 0;
    EXPECT_EQ(TiffGetImageInfo(file.get(), 0, &w, nullptr, nullptr, nullptr, nullptr, nullptr), kImageNoImage);
    RowCollector rows;
    EXPECT_EQ(TiffReadImage(file.get(), 0, &RowCollector::Sink, &rows), kImageNoImage);
}

TEST(TiffReader, MissingFileFailsToOpen)
{
    // Starts as a non-null junk value, so the null found afterwards proves that the failed open
    // cleared it.
    TiffFile* file = reinterpret_cast<TiffFile*>(1);
    EXPECT_EQ(TiffOpenRead(ScratchPath("does_not_exist.tif").c_str(), &file), kImageOpenError);
    EXPECT_EQ(file, nullptr);
}

TEST(TiffReader, FindsImagesBySubfileType)
{
    // Image 0 is reduced (type 1), image 1 has no NewSubfileType: it is type 0.
    TiffBytes b;
    // Both directories point at this one strip: 2 x 2 pixels, 4 bytes.
    const uint32_t strip = b.Append(Ramp(4));
    const std::vector<TiffEntry> common = {{kTagImageWidth, kTiffLong, 1, 2},
                                           {kTagImageLength, kTiffLong, 1, 2},
                                           {kTagBitsPerSample, kTiffShort, 1, 8},
                                           {kTagStripOffsets, kTiffLong, 1, strip}};
    auto reduced = common;
    // Put in front to keep the tags ascending, as NewSubfileType is the lowest of them.
    reduced.insert(reduced.begin(), {kTagNewSubfileType, kTiffLong, 1, 1});
    // Written first because the other directory needs its offset as the link to the next. Image
    // numbers follow the chain and not the place in the file, so this one becomes image 1.
    const uint32_t second = b.AppendDirectory(common);
    b.SetFirstDirectory(b.AppendDirectory(reduced, second));
    TiffFile* raw = nullptr;
    ASSERT_EQ(TiffOpenRead(Save(b.bytes()).c_str(), &raw), kImageOk);
    TiffFileOwner file(raw);
    EXPECT_EQ(file->imageCount, 2);
    // The search takes a subfile type and gives back the image number, or -1 when no image has
    // that type.
    EXPECT_EQ(TiffFindImage(file.get(), 1), 0);
    EXPECT_EQ(TiffFindImage(file.get(), 0), 1);
    EXPECT_EQ(TiffFindImage(file.get(), 2), -1);
    // Read layout: each known tag sits in the slot of its table row.
    EXPECT_EQ(file->directories[0].entries[0].tag, kTagNewSubfileType);
    EXPECT_EQ(file->directories[1].entries[TiffKnownTagRow(kTagStripOffsets)].tag, kTagStripOffsets);
    // Counts the entries present in the file, not the slots of the table.
    EXPECT_EQ(file->directories[1].entryCount, 4);

    file.reset();  // closed before the next file of the same name is written
    // With only a reduced image in the file, reading the whole image finds nothing to read rather
    // than falling back on the small one.
    auto onlyReduced = BuildFile(Image{}, [](TiffBytes&, std::vector<TiffEntry>& e) {
        SetTag(e, kTagNewSubfileType, kTiffLong, 1, 1);
    });
    RowCollector rows;
    EXPECT_EQ(Read(onlyReduced, 4, &rows), kImageNoImage);
}

TEST(TiffReader, ImageInfoSizeAndTexts)
{
    // Longer than the 335-byte buffer below, so the text has to be cut.
    std::vector<uint8_t> longText(400);
    for (size_t i = 0; i < longText.size(); ++i)
        longText[i] = static_cast<uint8_t>('A' + i % 26);
    auto bytes = BuildFile(Image{}, [&](TiffBytes& b, std::vector<TiffEntry>& e) {
        SetTag(e, kTagImageDescription, kTiffAscii, 400, b.Append(longText));
        // Six characters without a closing zero; the length reported must come from the entry's
        // count.
        SetTag(e, kTagModel, kTiffAscii, 6, b.Append({'A', 'B', '1', '2', '3', '4'}));
        SetTag(e, 305, kTiffAscii, 10, 0);  // unknown tags are dropped
    });
    TiffFile* raw = nullptr;
    ASSERT_EQ(TiffOpenRead(Save(bytes).c_str(), &raw), kImageOk);
    TiffFileOwner file(raw);
    uint8_t description[335] = {};
    uint8_t model[100] = {};
    // The two lengths go in as the capacity of each buffer and come back as the number of bytes
    // placed there.
    int32_t w = 0, h = 0, dl = sizeof description, ml = sizeof model;
    ASSERT_EQ(TiffGetImageInfo(file.get(), 0, &w, &h, description, &dl, model, &ml), kImageOk);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 6);
    // 400 characters are stored and 335 fit, so the length reported is what was copied, not what
    // the file holds.
    EXPECT_EQ(dl, 335);
    EXPECT_TRUE(std::equal(description, description + 335, longText.begin()));
    EXPECT_EQ(ml, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(model), 6), "AB1234");
    // Without a buffer nothing is read and the length is left alone.
    ml = 55;
    EXPECT_EQ(TiffGetImageInfo(file.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, &ml), kImageOk);
    EXPECT_EQ(ml, 55);

    // Texts of 4 characters or fewer live in the entry: reported as empty.
    bytes = BuildFile(Image{}, [](TiffBytes&, std::vector<TiffEntry>& e) {
        // Four is the largest count that still fits the value field, so this is the edge of the
        // rule.
        SetTag(e, kTagImageDescription, kTiffAscii, 4, 0x00636261);
    });
    // The file must be closed before Save writes the next one under the same name.
    file.reset();
    ASSERT_EQ(TiffOpenRead(Save(bytes).c_str(), &raw), kImageOk);
    file.reset(raw);
    // Both lengths were changed by the calls above (ml is 55), so the capacities are set again.
    dl = sizeof description;
    ml = sizeof model;
    ASSERT_EQ(TiffGetImageInfo(file.get(), 0, nullptr, nullptr, description, &dl, model, &ml), kImageOk);
    EXPECT_EQ(dl, 0);
    EXPECT_EQ(ml, 0);
}

TEST(TiffReader, UncompressedStripLayouts)
{
    const Image base;
    EXPECT_EQ(Rows(BuildFile(base), 4), base.stored);

    // No Compression entry counts as uncompressed; last strip shorter.
    Image odd = base;
    // 5 rows of 4 bytes make strips of 8, 8 and 4 bytes.
    odd.height = 5;
    odd.stored = Ramp(20, 3);
    EXPECT_EQ(Rows(BuildFile(odd, [](TiffBytes&, auto& e) { DropTag(e, kTagCompression); }), 4), odd.stored);

    // One strip, neither RowsPerStrip nor StripByteCounts: the whole height.
    Image single = base;
    // The exception holds for a single strip of uncompressed rows: its size follows from the
    // picture, 6 rows of 4 bytes. With several strips or with LZW the same gaps are refused, as
    // the malformed cases show.
    single.rowsPerStrip = 6;
    EXPECT_EQ(Rows(BuildFile(single,
                             [](TiffBytes&, auto& e) {
                                 DropTag(e, kTagRowsPerStrip);
                                 DropTag(e, kTagStripByteCounts);
                             }),
                   4),
              base.stored);

    // RowsPerStrip above the height, and a SHORT byte-count table.
    Image tall = base;
    tall.rowsPerStrip = 6;
    // The strip really holds 6 rows while its entry says 1000; the height is what limits the rows
    // read.
    EXPECT_EQ(Rows(BuildFile(tall, [](TiffBytes&, auto& e) { SetTag(e, kTagRowsPerStrip, kTiffLong, 1, 1000); }), 4),
              base.stored);
    EXPECT_EQ(Rows(BuildFile(base,
                             [](TiffBytes& b, auto& e) {
                                 // Three SHORTs need 6 bytes, so they go in a table outside the
                                 // entry. The reader has to step through it 2 bytes at a time, not
                                 // 4.
                                 SetTag(e, kTagStripByteCounts, kTiffShort, 3, b.AppendShorts({8, 8, 8}));
                             }),
                   4),
              base.stored);
    // Two SHORT values fit inside the entry itself.
    Image halves = base;
    halves.rowsPerStrip = 3;
    EXPECT_EQ(Rows(BuildFile(halves,
                             [](TiffBytes&, auto& e) {
                                 // Two strips of 3 rows and 12 bytes. The first SHORT is the low
                                 // half of the value field and the second the high half, since
                                 // these files are little-endian.
                                 SetTag(e, kTagStripByteCounts, kTiffShort, 2, 12 | (12u << 16));
                             }),
                   4),
              base.stored);

    // Three 8-bit samples: rows of 3 x width bytes, as stored.
    Image rgb = base;
    // 4 pixels of 3 bytes make a row of 12, and 6 such rows make the 72 bytes below.
    rgb.storedRowBytes = 12;
    rgb.stored = Ramp(72, 9);
    EXPECT_EQ(Rows(BuildFile(rgb,
                             [](TiffBytes& b, auto& e) {
                                 SetTag(e, kTagBitsPerSample, kTiffShort, 3, b.AppendShorts({8, 8, 8}));
                                 SetTag(e, kTagSamplesPerPixel, kTiffShort, 1, 3);
                                 SetTag(e, kTagPlanarConfiguration, kTiffShort, 1, 1);
                             }),
                   12),
              rgb.stored);
}

TEST(TiffReader, LzwStripsAndHorizontalPredictor)
{
    Image gray;
    gray.width = 3;
    gray.height = 1;
    gray.rowsPerStrip = 1;
    gray.storedRowBytes = 3;
    gray.compression = kCompressionLzw;
    // With Predictor 2 these are a first sample and then differences, summed from left to right:
    // 10, 10 + 5 = 15, 15 + 5 = 20. Under Predictor 1, or with no entry, the same bytes are the
    // pixels themselves.
    gray.stored = {10, 5, 5};
    auto withPredictor = [](uint32_t p) {
        // The number is captured by value because this lambda is called only after withPredictor
        // has returned.
        return [p](TiffBytes&, auto& e) { SetTag(e, kTagPredictor, kTiffShort, 1, p); };
    };
    EXPECT_EQ(Rows(BuildFile(gray, withPredictor(2)), 3), (std::vector<uint8_t>{10, 15, 20}));
    EXPECT_EQ(Rows(BuildFile(gray, withPredictor(1)), 3), (std::vector<uint8_t>{10, 5, 5}));
    EXPECT_EQ(Rows(BuildFile(gray), 3), (std::vector<uint8_t>{10, 5, 5}));  // no Predictor entry
    // Sums wrap at 256: 200 + 66 = 266 becomes 10, then 10 + 251 = 261 becomes 5.
    gray.stored = {200, 66, 251};
    EXPECT_EQ(Rows(BuildFile(gray, withPredictor(2)), 3), (std::vector<uint8_t>{200, 10, 5}));

    // 24-bit: the distance is one pixel, 3 bytes.
    Image rgb = gray;
    rgb.width = 2;
    rgb.storedRowBytes = 6;
    // Each colour adds up on its own: the second pixel is 1 + 4, 2 + 5, 3 + 6, so 5, 7, 9.
    rgb.stored = {1, 2, 3, 4, 5, 6};
    auto rgbTweak = [](TiffBytes& b, auto& e) {
        SetTag(e, kTagBitsPerSample, kTiffShort, 3, b.AppendShorts({8, 8, 8}));
        SetTag(e, kTagSamplesPerPixel, kTiffShort, 1, 3);
        SetTag(e, kTagPredictor, kTiffShort, 1, 2);
    };
    EXPECT_EQ(Rows(BuildFile(rgb, rgbTweak), 6), (std::vector<uint8_t>{1, 2, 3, 5, 7, 9}));

    // Many strips, and a strip whose stored bytes outnumber its raw bytes.
    Image big;
    // 9 rows in strips of 4 give two full strips and one of a single row.
    big.width = 64;
    big.height = 9;
    big.rowsPerStrip = 4;
    big.storedRowBytes = 64;
    big.compression = kCompressionLzw;
    // A fixed seed gives the same noise on each run, and noise is what LZW cannot shorten.
    std::mt19937 rng(7);
    big.stored.resize(64 * 9);
    for (auto& v : big.stored)
        v = static_cast<uint8_t>(rng());
    // Checks the premise before the reading is tried: the first strip, 4 * 64 = 256 raw bytes,
    // must really grow when encoded, or the case would not test what it claims.
    ASSERT_GT(Lzw(std::vector<uint8_t>(big.stored.begin(), big.stored.begin() + 256)).size(), 256u);
    EXPECT_EQ(Rows(BuildFile(big), 64), big.stored);
}

// The 12- and 16-bit rules are this system's own (rows of 2 x width bytes,
// Predictor 2 undone byte by byte two bytes apart); other writers differ.
TEST(TiffReader, DeepSamplesFollowTheSystemRowModel)
{
    // Two pixels of 12 bits take 4 bytes here, 2 bytes for each sample, where a packed row would
    // take 3. With one row a strip, the 8 bytes make two strips.
    Image twelve;
    twelve.width = 2;
    twelve.height = 2;
    twelve.rowsPerStrip = 1;
    twelve.bits = 12;
    twelve.storedRowBytes = 4;
    twelve.stored = {0x12, 0x34, 0x56, 0x07, 0x89, 0x0A, 0xBC, 0x0D};
    // The rows come back byte for byte: nothing is shifted, scaled or swapped on the way.
    EXPECT_EQ(Rows(BuildFile(twelve), 4), twelve.stored);

    Image sixteen = twelve;
    sixteen.bits = 16;
    sixteen.width = 3;
    sixteen.height = 1;
    sixteen.storedRowBytes = 6;
    sixteen.compression = kCompressionLzw;
    // Each byte adds the one two places before it: 1, 2, then 3 + 1 = 4, 4 + 2 = 6, 250 + 4 = 254,
    // 6 + 6 = 12. Low and high bytes run as two separate sums, with no carry from one to the
    // other.
    sixteen.stored = {1, 2, 3, 4, 250, 6};
    EXPECT_EQ(Rows(BuildFile(sixteen, [](TiffBytes&, auto& e) { SetTag(e, kTagPredictor, kTiffShort, 1, 2); }), 6),
              (std::vector<uint8_t>{1, 2, 4, 6, 254, 12}));

    // 6-bit: one byte per pixel as stored.
    Image six = twelve;
    // Height 2 and one row a strip are kept from the 12-bit picture, so the 6 bytes are two rows
    // of three pixels.
    six.bits = 6;
    six.width = 3;
    six.storedRowBytes = 3;
    six.stored = {1, 2, 63, 4, 5, 6};
    EXPECT_EQ(Rows(BuildFile(six), 3), six.stored);
}

// What our writer writes, our reader gives back, at awkward sizes.
struct Picture {
    // Length of one row in the picture. Fill copies exactly this many bytes, so the buffer it is
    // given must hold as many.
    uint32_t rowBytes;
    std::vector<uint8_t> bytes;
    // The row source handed to the writer, which asks for rows by number and passes the Picture
    // back as the context. The offset is computed in size_t, so that row times rowBytes is not
    // limited to 32 bits.
    static void Fill(void* context, uint16_t row, uint8_t* buffer)
    {
        auto* self = static_cast<Picture*>(context);
        std::copy_n(self->bytes.begin() + static_cast<long>(size_t{row} * self->rowBytes), self->rowBytes, buffer);
    }
};

TEST(TiffReader, ReadsBackWhatTheWriterWrote)
{
    const uint8_t description[] = "a description longer than four bytes";
    // A single pixel, an odd size, a tall picture of narrow rows, and wide rows. 2731 pixels of 24
    // bits take 8193 bytes, one more than the 8192 the streaming test below allows a single write
    // for its own rows.
    struct Size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {37, 23}, {1, 300}, {5000, 2}, {2731, 7}};
    for (const auto& s : sizes)
        for (int32_t bits : {8, 24})
            for (uint16_t compression : {1, 5})
                for (uint16_t predictor : {1, 2}) {
                    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " bits " << bits << " comp "
                                                    << compression << " pred " << predictor);
                    // Row length in bytes, 37 * 24 / 8 = 111 for instance. No padding is added at
                    // the end of a row.
                    Picture pic{static_cast<uint32_t>(s.w * bits / 8), {}};
                    pic.bytes = Ramp(size_t{pic.rowBytes} * s.h, s.w);
                    const std::string path = ScratchPath("roundtrip.tif");
                    TiffFile* raw = nullptr;
                    ASSERT_EQ(TiffCreate(path.c_str(), &raw), kImageOk);
                    TiffFileOwner file(raw);
                    // The text is passed with its closing zero counted, as sizeof includes it.
                    ASSERT_EQ(TiffWriteImage(file.get(), s.w, s.h, bits, description, sizeof description, 0,
                                             compression, predictor, &Picture::Fill, &pic),
                              kImageOk);
                    // Closed before reading, so that the reader sees a finished file.
                    file.reset();
                    RowCollector rows;
                    ASSERT_EQ(ReadWholeImage(path, pic.rowBytes, &rows), kImageOk);
                    EXPECT_EQ(rows.Joined(), pic.bytes);
                }
}

// Records the largest single read and write of the file primitives.
class IoSizes : public platform::ForwardingBackend {
public:
    IoSizes() : ForwardingBackend(platform::SystemBackend()) {}
    bool Read(FileHandle h, void* b, uint32_t c, uint32_t* d) override
    {
        // The size asked for is noted before the call goes on, so a read that fails or falls short
        // counts in full.
        largestRead = std::max(largestRead, c);
        return inner_.Read(h, b, c, d);
    }
    bool Write(FileHandle h, const void* b, uint32_t c, uint32_t* d) override
    {
        largestWrite = std::max(largestWrite, c);
        return inner_.Write(h, b, c, d);
    }
    // The largest sizes seen since this object was made; they are never set back, so each
    // measurement needs an object of its own.
    uint32_t largestRead = 0;
    uint32_t largestWrite = 0;
};

TEST(TiffStreaming, PicturesMoveOneStripAtATime)
{
    // 2 MB of rows go through strips of about 8 KiB each way; compressed
    // strips are read a window of a fixed size ahead.
    const uint8_t description[] = "streaming test description";
    // 1000 rows of 2000 bytes.
    Picture pic{2000, Ramp(2000 * 1000)};
    for (uint16_t compression : {kCompressionNone, kCompressionLzw}) {
        const std::string path = ScratchPath("streaming.tif");
        // A fresh object for each compression, so the sizes of one do not hide in those of the
        // other.
        IoSizes io;
        // From here until the backend is set back, nothing may leave the test early: the file
        // layer holds a pointer to this local object. Results are therefore kept in variables and
        // asserted after the reset.
        platform::SetBackend(&io);
        TiffFile* raw = nullptr;
        ImageStatus status = TiffCreate(path.c_str(), &raw);
        // Takes the pointer whether or not the create succeeded; after a failure there is simply
        // no file to own.
        TiffFileOwner file(raw);
        if (status == kImageOk)
            status = TiffWriteImage(file.get(), 2000, 1000, 8, description, sizeof description, 0, compression, 2,
                                    &Picture::Fill, &pic);
        // The file is closed while the measuring backend is still in place, so what is written on
        // closing is measured as well.
        file.reset();
        RowCollector rows;
        // Reading is tried only on a file that was written whole; otherwise the write's status
        // stands for both.
        const ImageStatus read = status == kImageOk ? ReadWholeImage(path, 2000, &rows) : status;
        platform::SetBackend(nullptr);
        ASSERT_EQ(status, kImageOk);
        ASSERT_EQ(read, kImageOk);
        EXPECT_EQ(rows.Joined(), pic.bytes);
        // Four rows of 2000 bytes fit into 8192 and a fifth does not, so a writer that gathered
        // more than such a strip before writing would fail here.
        EXPECT_LE(io.largestWrite, 8192u) << compression;
        // Uncompressed strips are read at their own size, while for LZW one read may fill a whole
        // window and so is allowed the window's size.
        EXPECT_LE(io.largestRead, compression == kCompressionNone ? 8192u : kReadWindowBytes) << compression;
    }
}

// Counts the reads of the file primitives.
class ReadCounter : public platform::ForwardingBackend {
public:
    ReadCounter() : ForwardingBackend(platform::SystemBackend()) {}
    bool Read(FileHandle h, void* b, uint32_t c, uint32_t* d) override
    {
        // Counts calls, whatever their size or outcome, so a failed read counts too.
        ++reads;
        return inner_.Read(h, b, c, d);
    }
    int reads = 0;
};

// The window serves chunks inside it without reading, and reads again from a
// chunk that starts before it or ends past it; every byte served is the
// file's, and a chunk the file does not hold whole is a read error.
TEST(TiffReadWindow, ServesTheFilesBytesAndReadsAgainOutsideTheWindow)
{
    // Long enough for full windows at several places, with an odd tail, so that a window near the
    // end of the file cannot be filled.
    const uint32_t fileBytes = 2 * kReadWindowBytes + 1000;
    std::vector<uint8_t> content(fileBytes);
    for (uint32_t i = 0; i < fileBytes; ++i)
        content[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const std::string path = ScratchPath("window.bin");
    tifftest::WriteBytes(path, content);
    // The steps share one window and depend on their order, since each finds what the last one
    // left. The first loads from 0, so the next two cost nothing. The fourth runs 10 bytes past
    // the end and moves the window on, so offset 50 then lies before it and is read again. After
    // the failed step the same 300 bytes cost a read once more, because nothing was kept.
    struct Step {
        uint32_t offset, length;
        ImageStatus status;
        int reads;  // reads the step makes
    } steps[] = {
        {0, 100, kImageOk, 1},
        {100, 5000, kImageOk, 0},                                  // inside
        {kReadWindowBytes - 10, 10, kImageOk, 0},                  // ends at the window's end
        {kReadWindowBytes - 10, 20, kImageOk, 1},                  // ends past it
        {50, 8, kImageOk, 1},                                      // starts before it
        {fileBytes - 300, 300, kImageOk, 1},                       // the file's last bytes
        {fileBytes - 300, 301, kImageReadError, 1},                // one past the end
        {fileBytes - 300, 300, kImageOk, 1},                       // a failed read left nothing held
        {kReadWindowBytes, kReadWindowBytes, kImageOk, 1},         // as long as the window
    };
    FileHandle handle;
    ASSERT_EQ(FileOpenRead(path.c_str(), &handle), kImageOk);
    ReadCounter counter;
    platform::SetBackend(&counter);
    ChunkReadWindow window;
    // Starts at a value that is the offset of no step, so it cannot be taken for a place the file
    // already stands at. The window gets it by pointer on each call.
    uint64_t position = UINT64_MAX;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.offset << " + " << step.length);
        const int before = counter.reads;
        const uint8_t* bytes = nullptr;
        ASSERT_EQ(window.Bytes(handle, step.offset, step.length, &position, &bytes), step.status);
        // The difference is taken for each step, as the counter runs on through the whole list.
        EXPECT_EQ(counter.reads - before, step.reads);
        if (step.status == kImageOk) {
            // Compared only on success; after a failure there are no bytes to look at.
            EXPECT_TRUE(std::equal(bytes, bytes + step.length, content.begin() + step.offset));
        }
    }
    // Set back before the counter, a local object, goes out of scope.
    platform::SetBackend(nullptr);
    FileClose(handle);
}

// Malformed files: each must end with its status, without reading outside
// a table, a strip or the file.
TEST(TiffReader, MalformedFilesAllFailWithAStatus)
{
    const Image base;  // 4 x 6, 8-bit, 3 strips of 2 rows, uncompressed
    Image lzwBase = base;
    lzwBase.compression = kCompressionLzw;
    // 4 pixels of 12 bits are 48 bits or 6 bytes, while the reader counts 2 bytes a sample and
    // wants 8. The stored strips are therefore too short for their rows.
    Image twelvePacked = base;  // 12-bit as other writers pack it: 6 bytes a row
    twelvePacked.bits = 12;
    twelvePacked.storedRowBytes = 6;
    twelvePacked.stored = Ramp(36);
    // 4 pixels of 6 bits are 3 bytes, where the reader wants one byte a pixel, so 4.
    Image sixPacked = base;  // 6-bit packed: 3 bytes a row
    sixPacked.bits = 6;
    sixPacked.storedRowBytes = 3;
    sixPacked.stored = Ramp(18);

    auto set = [](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) -> Tweak {
        // Captured by value: the tweak runs inside BuildFile, when the arguments of this call are
        // gone.
        return [=](TiffBytes&, std::vector<TiffEntry>& e) { SetTag(e, tag, type, count, value); };
    };
    auto drop = [](uint16_t tag) -> Tweak { return [=](TiffBytes&, std::vector<TiffEntry>& e) { DropTag(e, tag); }; };

    // A chain of `n` directories, the last pointing back at `loopTo` (0: none).
    auto chain = [](int n, int loopTo) {
        TiffBytes b;
        const uint32_t strip = b.Append(Ramp(4));
        const std::vector<TiffEntry> e = {{kTagImageWidth, kTiffLong, 1, 2},
                                          {kTagImageLength, kTiffLong, 1, 2},
                                          {kTagBitsPerSample, kTiffShort, 1, 8},
                                          {kTagStripOffsets, kTiffLong, 1, strip}};
        // A directory is a 2-byte count, 12 bytes for each of the 4 entries and a 4-byte link, 54
        // in all. Knowing the size lets each link be computed before the directory it points at
        // has been written.
        const uint32_t size = 2 + 12 * 4 + 4;
        const auto first = static_cast<uint32_t>(b.bytes().size());
        for (int i = 0; i < n; ++i) {
            // Directories follow one another without gaps, so the one numbered i from 0 lies at
            // first + i * 54. loopTo counts from 1: chain(3, 1) links the third back to first, and
            // chain(1, 1) links a directory to itself.
            const uint32_t next = i + 1 < n ? first + (i + 1) * size : (loopTo > 0 ? first + (loopTo - 1) * size : 0);
            b.AppendDirectory(e, next);
        }
        b.SetFirstDirectory(first);
        return b.bytes();
    };

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // The status of opening. Damage in the entries themselves is found here, before any image
        // is asked for.
        ImageStatus open;
        // Looked at only when opening succeeds; cases refused at opening carry a 0 here that is
        // not compared.
        ImageStatus read;
    };
    // Works on its own copy and takes bytes off the end, where the directory lies. Dropping 10
    // removes the 4-byte link and part of the last entry.
    auto truncated = [](std::vector<uint8_t> v, size_t drop) {
        v.resize(v.size() - drop);
        return v;
    };
    std::vector<uint8_t> notClear = BuildFile(lzwBase);
    // First strip of the LZW file begins at offset 8: turn its Clear into a literal.
    notClear[8] = 0x00;

    // The base image's three strips replaced by these stored chunks.
    auto strips = [](uint16_t compression, std::vector<std::vector<uint8_t>> chunks) -> Tweak {
        // The old strips stay in the file with nothing pointing at them; the new ones are appended
        // and both tables replaced. The offsets and counts go in as tables, so this needs more
        // than one chunk: a single LONG would have to sit in the entry itself.
        return [=](TiffBytes& b, std::vector<TiffEntry>& e) {
            std::vector<uint32_t> offsets, counts;
            for (const auto& c : chunks) {
                offsets.push_back(b.Append(c));
                counts.push_back(static_cast<uint32_t>(c.size()));
            }
            const auto n = static_cast<uint32_t>(chunks.size());
            SetTag(e, kTagCompression, kTiffShort, 1, compression);
            SetTag(e, kTagStripOffsets, kTiffLong, n, b.AppendLongs(offsets));
            SetTag(e, kTagStripByteCounts, kTiffLong, n, b.AppendLongs(counts));
        };
    };
    // In PackBits a header byte of 0 to 127 is followed by that many literals plus one, so 0x07
    // brings 8 bytes, which are two rows of 4.
    const std::vector<uint8_t> packed = {0x07, 1, 2, 3, 4, 5, 6, 7, 8};  // one whole strip
    const std::vector<uint8_t> deflated = Deflate(Ramp(8));
    std::vector<uint8_t> deflatedCut = deflated;
    // Takes off just the 4-byte checksum at the end of the zlib stream. The compressed data is
    // still complete, so a reader that stopped once it had its 8 bytes would miss the damage.
    deflatedCut.resize(deflated.size() - 4);
    std::vector<uint8_t> wrongChecksum = deflated;
    // Changes one bit of the stored checksum. The rows inflate correctly, and only the check at
    // the end can tell.
    wrongChecksum.back() ^= 1;
    // The base image as one 16 x 16 tile (`across` tiles side by side).
    auto tiles = [](uint32_t side, uint32_t across, uint32_t count, uint32_t tileBytes) -> Tweak {
        // Turns the strip picture into a tiled one: the strip tags must go, because having both
        // kinds is damage of its own. The tile count and byte count are given apart from the
        // geometry, so a case can make them disagree with it.
        return [=](TiffBytes& b, std::vector<TiffEntry>& e) {
            DropTag(e, kTagStripOffsets);
            DropTag(e, kTagStripByteCounts);
            DropTag(e, kTagRowsPerStrip);
            // Makes the picture just wide enough for the tiles asked for: 4 pixels for one, 4 + 32
            // = 36 for three tiles of 16.
            SetTag(e, kTagImageWidth, kTiffLong, 1, 4 + 16 * (across - 1));
            SetTag(e, kTagTileWidth, kTiffLong, 1, side);
            SetTag(e, kTagTileLength, kTiffLong, 1, side);
            // 16 * 16 bytes for one 8-bit tile. With several tiles, each table entry points at
            // this same data.
            const uint32_t tile = b.Append(std::vector<uint8_t>(256, 7));
            SetTag(e, kTagTileOffsets, kTiffLong, count, count == 1 ? tile : b.AppendLongs(std::vector<uint32_t>(count, tile)));
            SetTag(e, kTagTileByteCounts, kTiffLong, count,
                   count == 1 ? tileBytes : b.AppendLongs(std::vector<uint32_t>(count, tileBytes)));
        };
    };
    // 24 bits a pixel in three samples of `first`, then two of (24 - first) / 2 bits.
    auto separate = [](uint32_t first, uint32_t planar) -> Tweak {
        return [=](TiffBytes& b, std::vector<TiffEntry>& e) {
            // Keeps the sum at 24 bits: a first sample of 8 leaves 8 and 8, a first sample of 4
            // leaves 10 and 10. A reader that only added up the bits would take both for ordinary
            // RGB.
            const uint32_t other = (24 - first) / 2;
            SetTag(e, kTagBitsPerSample, kTiffShort, 3, b.AppendShorts({first, other, other}));
            SetTag(e, kTagSamplesPerPixel, kTiffShort, 1, 3);
            SetTag(e, kTagPlanarConfiguration, kTiffShort, 1, planar);
            // Three planes of three strips need 9 entries. Each points at the base rows, which
            // start at offset 8, and the 24 bytes counted are more than a strip needs, so the
            // tables give no other reason to refuse.
            SetTag(e, kTagStripOffsets, kTiffLong, 9, b.AppendLongs(std::vector<uint32_t>(9, 8)));
            SetTag(e, kTagStripByteCounts, kTiffLong, 9, b.AppendLongs(std::vector<uint32_t>(9, 24)));
        };
    };

    // Each case departs from a file that reads well, so the expected status belongs to the damage
    // named. The column a failure stands in matters too: structure and entry types are judged on
    // opening, layout and pixel data on reading.
    const Case cases[] = {
        {"chain loops back to its first directory", chain(3, 1), kImageUnknownFormat, 0},
        {"chain loops to itself", chain(1, 1), kImageUnknownFormat, 0},
        {"chain of 33 directories", chain(33, 0), kImageUnknownFormat, 0},
        {"directory cut short by the end of the file", truncated(BuildFile(base), 10), kImageReadError, 0},
        {"width 0", BuildFile(base, set(kTagImageWidth, kTiffLong, 1, 0)), kImageOk, kImageUnknownFormat},
        {"negative height", BuildFile(base, set(kTagImageLength, kTiffLong, 1, 0x80000000)), kImageOk,
         kImageUnknownFormat},
        {"65536 rows", BuildFile(base, set(kTagImageLength, kTiffLong, 1, 65536)), kImageOk, kImageUnknownFormat},
        {"width too large to address a row",
         BuildFile(base, set(kTagImageWidth, kTiffLong, 1, 0x7FFFFFFF)), kImageOk, kImageUnknownFormat},
        {"bilevel", BuildFile(base, set(kTagBitsPerSample, kTiffShort, 1, 1)), kImageOk, kImageUnknownFormat},
        {"4-bit", BuildFile(base, set(kTagBitsPerSample, kTiffShort, 1, 4)), kImageOk, kImageUnknownFormat},
        {"BitsPerSample missing", BuildFile(base, drop(kTagBitsPerSample)), kImageOk, kImageUnknownFormat},
        {"three samples past the end of the file",
         BuildFile(base,
                   [](TiffBytes&, std::vector<TiffEntry>& e) {
                       // Three SHORTs lie outside the entry, so opening has to fetch them and
                       // fails at an offset the file does not reach.
                       SetTag(e, kTagBitsPerSample, kTiffShort, 3, 99999);
                       SetTag(e, kTagSamplesPerPixel, kTiffShort, 1, 3);
                   }),
         kImageReadError, 0},
        {"SamplesPerPixel 3 with one BitsPerSample", BuildFile(base, set(kTagSamplesPerPixel, kTiffShort, 1, 3)),
         kImageOk, kImageDamaged},
        {"separate colour planes with the strips of one plane only",
         BuildFile(base,
                   [](TiffBytes& b, std::vector<TiffEntry>& e) {
                       // The samples are in order by themselves; what is missing is strips.
                       // Separate planes need 3 * 3 = 9, and the tables still list 3.
                       SetTag(e, kTagBitsPerSample, kTiffShort, 3, b.AppendShorts({8, 8, 8}));
                       SetTag(e, kTagSamplesPerPixel, kTiffShort, 1, 3);
                       SetTag(e, kTagPlanarConfiguration, kTiffShort, 1, kPlanarSeparate);
                   }),
         kImageOk, kImageUnknownFormat},
        {"CCITT compression", BuildFile(base, set(kTagCompression, kTiffShort, 1, 2)), kImageOk, kImageUnknownFormat},
        {"JPEG stream position 0",
         BuildFile(base,
                   [](TiffBytes&, std::vector<TiffEntry>& e) {
                       SetTag(e, kTagCompression, kTiffShort, 1, 6);
                       SetTag(e, kTagRowsPerStrip, kTiffLong, 1, 8);  // whole MCU rows
                   }),
         kImageOk, kImageUnknownFormat},
        {"floating-point predictor", BuildFile(lzwBase, set(kTagPredictor, kTiffShort, 1, 3)), kImageOk,
         kImageUnknownFormat},
        {"StripOffsets missing", BuildFile(base, drop(kTagStripOffsets)), kImageOk, kImageUnknownFormat},
        {"StripOffsets count 0", BuildFile(base, set(kTagStripOffsets, kTiffLong, 0, 8)), kImageDamaged, 0},
        {"StripOffsets claiming 2^30 strips, its table past the end of the file",
         BuildFile(base,
                   [](TiffBytes&, std::vector<TiffEntry>& e) {
                       SetTag(e, kTagRowsPerStrip, kTiffLong, 1, 1);
                       // 2^30 LONGs take 2^32 bytes, which becomes 0 when counted in 32 bits, so
                       // the size must be worked out in a wider type to be found past the end of
                       // the file.
                       SetTag(e, kTagStripOffsets, kTiffLong, 1u << 30, 0x100);
                       SetTag(e, kTagStripByteCounts, kTiffLong, 1u << 30, 0x100);
                   }),
         kImageOk, kImageReadError},
        {"fewer offsets than strips", BuildFile(base, set(kTagRowsPerStrip, kTiffLong, 1, 1)), kImageOk,
         kImageUnknownFormat},
        {"fewer byte counts than strips",
         BuildFile(base,
                   [](TiffBytes& b, std::vector<TiffEntry>& e) {
                       // Three strips with two byte counts are damage, while too few offsets, in
                       // the case before, count as an unknown format. The two tables are judged by
                       // different rules.
                       SetTag(e, kTagStripByteCounts, kTiffLong, 2, b.AppendLongs({8, 8}));
                   }),
         kImageOk, kImageDamaged},
        {"single strip shorter than the image",
         BuildFile(base, [](TiffBytes&, std::vector<TiffEntry>& e) {
             // One strip that does hold all 24 bytes, but RowsPerStrip still says 2, so by the
             // tags it covers 2 of the 6 rows.
             SetTag(e, kTagStripOffsets, kTiffLong, 1, 8);
             SetTag(e, kTagStripByteCounts, kTiffLong, 1, 24);
         }),
         kImageOk, kImageUnknownFormat},
        {"RowsPerStrip missing with several strips", BuildFile(base, drop(kTagRowsPerStrip)), kImageOk,
         kImageUnknownFormat},
        {"StripByteCounts missing with several strips", BuildFile(base, drop(kTagStripByteCounts)), kImageOk,
         kImageUnknownFormat},
        {"StripByteCounts missing for LZW", BuildFile(lzwBase, [&](TiffBytes&, std::vector<TiffEntry>& e) {
             // The single-strip exception does not reach LZW: the length of compressed data cannot
             // be told from the size of the picture.
             DropTag(e, kTagStripByteCounts);
             SetTag(e, kTagRowsPerStrip, kTiffLong, 1, 6);
             SetTag(e, kTagStripOffsets, kTiffLong, 1, 8);
         }),
         kImageOk, kImageUnknownFormat},
        {"offset table at position 0", BuildFile(base, set(kTagStripOffsets, kTiffLong, 3, 0)), kImageOk,
         kImageUnknownFormat},
        {"offset table past the end of the file", BuildFile(base, set(kTagStripOffsets, kTiffLong, 3, 1u << 30)),
         kImageOk, kImageReadError},
        {"byte-count table past the end of the file",
         BuildFile(base, set(kTagStripByteCounts, kTiffLong, 3, 0xFFFFFFF0)), kImageOk, kImageReadError},
        {"byte counts of type BYTE", BuildFile(base, set(kTagStripByteCounts, kTiffByte, 3, 0x080808)),
         kImageDamaged, 0},
        {"strip past the end of the file",
         BuildFile(base,
                   [](TiffBytes& b, std::vector<TiffEntry>& e) {
                       // The first two strips are in place, so the reading gets as far as the
                       // third before it fails.
                       SetTag(e, kTagStripOffsets, kTiffLong, 3, b.AppendLongs({8, 16, 0x7FFFFFFF}));
                   }),
         kImageOk, kImageReadError},
        {"uncompressed strip shorter than its rows",
         BuildFile(base,
                   [](TiffBytes& b, std::vector<TiffEntry>& e) {
                       // The middle strip has 7 bytes for two rows of 4.
                       SetTag(e, kTagStripByteCounts, kTiffLong, 3, b.AppendLongs({8, 7, 8}));
                   }),
         kImageOk, kImageDamaged},
        {"file ends inside the only strip",
         BuildFile(base,
                   [](TiffBytes& b, std::vector<TiffEntry>& e) {
                       DropTag(e, kTagStripByteCounts);
                       SetTag(e, kTagRowsPerStrip, kTiffLong, 1, 6);
                       // Foretells the length of the finished file: the directory still to come
                       // takes 2 + 4 bytes and 12 for each entry. It has to be computed after the
                       // tag is dropped, as that changes the number of entries. The strip then
                       // starts 10 bytes before the end and needs 24.
                       const auto end = static_cast<uint32_t>(b.bytes().size() + 6 + 12 * e.size());
                       SetTag(e, kTagStripOffsets, kTiffLong, 1, end - 10);
                   }),
         kImageOk, kImageReadError},
        {"12-bit samples packed", BuildFile(twelvePacked), kImageOk, kImageUnknownFormat},
        {"6-bit samples packed", BuildFile(sixPacked), kImageOk, kImageUnknownFormat},
        {"LZW strip that decodes to fewer bytes than its rows",
         BuildFile(lzwBase,
                   [](TiffBytes& b, std::vector<TiffEntry>& e) {
                       // Valid LZW that ends one byte early: 7 bytes for rows that need 8. The
                       // three strips can share it, because the damage lies in the decoded length.
                       const std::vector<uint8_t> shortStrip = Lzw(Ramp(7));
                       auto at = b.Append(shortStrip);
                       SetTag(e, kTagStripOffsets, kTiffLong, 3, b.AppendLongs({at, at, at}));
                       const auto n = static_cast<uint32_t>(shortStrip.size());
                       SetTag(e, kTagStripByteCounts, kTiffLong, 3, b.AppendLongs({n, n, n}));
                   }),
         kImageOk, kImageDamaged},
        {"LZW strip not opening with Clear", notClear, kImageOk, kImageUnknownFormat},
        {"PackBits strip that ends early", BuildFile(base, strips(kCompressionPackBits, {packed, {0x07, 1, 2}, packed})),
         kImageOk, kImageDamaged},
        {"PackBits run past the end of its strip",
         BuildFile(base, strips(kCompressionPackBits, {packed, {0xF8, 9}, packed})), kImageOk, kImageDamaged},
        {"PackBits strip counting far more bytes than its rows need, past the end of the file",
         BuildFile(base,
                   [&](TiffBytes& b, std::vector<TiffEntry>& e) {
                       strips(kCompressionPackBits, {packed, packed, packed})(b, e);
                       // The stored data is whole and 9 bytes long; only the count of the third
                       // strip is wrong. The count must still lie within the file, even where
                       // decoding could stop long before it.
                       SetTag(e, kTagStripByteCounts, kTiffLong, 3, b.AppendLongs({9, 9, 262146}));
                   }),
         kImageOk, kImageReadError},
        {"Deflate strip that ends early",
         BuildFile(base, strips(kCompressionDeflate, {deflated, Deflate(Ramp(7)), deflated})), kImageOk,
         kImageDamaged},
        {"Deflate strip that inflates past its rows",
         BuildFile(base, strips(kCompressionDeflateOld, {deflated, Deflate(Ramp(9)), deflated})), kImageOk,
         kImageDamaged},
        {"Deflate strip with a wrong checksum",
         BuildFile(base, strips(kCompressionDeflate, {deflated, wrongChecksum, deflated})), kImageOk, kImageDamaged},
        {"Deflate strip cut short", BuildFile(base, strips(kCompressionDeflate, {deflated, deflatedCut, deflated})),
         kImageOk, kImageDamaged},
        {"Deflate strip that is no zlib stream",
         BuildFile(base, strips(kCompressionDeflate, {deflated, Ramp(8), deflated})), kImageOk, kImageDamaged},
        {"Deflate with a floating-point predictor",
         BuildFile(base, [&](TiffBytes& b, std::vector<TiffEntry>& e) {
             strips(kCompressionDeflate, {deflated, deflated, deflated})(b, e);
             SetTag(e, kTagPredictor, kTiffShort, 1, 3);
         }),
         kImageOk, kImageUnknownFormat},
        {"tile side not a multiple of 16", BuildFile(base, tiles(24, 1, 1, 576)), kImageOk, kImageUnknownFormat},
        {"TileOffsets missing",
         BuildFile(base, [&](TiffBytes& b, std::vector<TiffEntry>& e) {
             // A complete tiled picture is built first and then loses one table, so that nothing
             // else is wrong with it.
             tiles(16, 1, 1, 256)(b, e);
             DropTag(e, kTagTileOffsets);
         }),
         kImageOk, kImageUnknownFormat},
        {"TileByteCounts missing",
         BuildFile(base, [&](TiffBytes& b, std::vector<TiffEntry>& e) {
             tiles(16, 1, 1, 256)(b, e);
             DropTag(e, kTagTileByteCounts);
         }),
         kImageOk, kImageUnknownFormat},
        {"fewer tile offsets than tiles", BuildFile(base, tiles(16, 3, 2, 256)), kImageOk, kImageUnknownFormat},
        {"uncompressed tile shorter than its rows", BuildFile(base, tiles(16, 1, 1, 255)), kImageOk,
         kImageDamaged},
        {"tile past the end of the file",
         BuildFile(base, [&](TiffBytes& b, std::vector<TiffEntry>& e) {
             tiles(16, 1, 1, 256)(b, e);
             // The byte count of 256 stays right, and only the place of the tile is outside the
             // file.
             SetTag(e, kTagTileOffsets, kTiffLong, 1, 0x7FFFFF00);
         }),
         kImageOk, kImageReadError},
        {"14 million tiles claimed, their tables past the end of the file",
         BuildFile(base, [&](TiffBytes& b, std::vector<TiffEntry>& e) {
             tiles(16, 1, 1, 256)(b, e);
             SetTag(e, kTagImageWidth, kTiffLong, 1, 60000);
             SetTag(e, kTagImageLength, kTiffLong, 1, 60000);
             // 60000 / 16 = 3750 tiles each way, 14062500 in all, so the counts fit the size and
             // only the tables are missing. Each table would take 56250000 bytes, in a file of
             // well under a few thousand.
             SetTag(e, kTagTileOffsets, kTiffLong, 3750 * 3750, 0x100);
             SetTag(e, kTagTileByteCounts, kTiffLong, 3750 * 3750, 0x100);
         }),
         kImageOk, kImageReadError},
        {"tile of more than 64 MiB", BuildFile(base, tiles(1u << 14, 1, 1, 256)), kImageOk, kImageUnknownFormat},
        {"strip byte count past the end of the file",
         BuildFile(base, [&](TiffBytes& b, std::vector<TiffEntry>& e) {
             strips(kCompressionDeflate, {deflated, deflated, deflated})(b, e);
             SetTag(e, kTagStripByteCounts, kTiffLong, 3, b.AppendLongs({100000, 100000, 100000}));
         }),
         kImageOk, kImageReadError},
        {"separate planes of 4-, 10- and 10-bit samples", BuildFile(base, separate(4, kPlanarSeparate)), kImageOk,
         kImageUnknownFormat},
        {"PlanarConfiguration 3", BuildFile(base, separate(8, 3)), kImageDamaged, 0},
        {"LZW strip of 0 bytes",
         BuildFile(lzwBase,
                   [](TiffBytes& b, std::vector<TiffEntry>& e) {
                       // The offsets stay good. A strip of no bytes has no Clear code to open
                       // with, and the status is that of the LZW case without one.
                       SetTag(e, kTagStripByteCounts, kTiffLong, 3, b.AppendLongs({0, 0, 0}));
                   }),
         kImageOk, kImageUnknownFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Save(c.bytes);
        // A junk value again, so that the null expected after a failed open has to be written by
        // the call.
        TiffFile* raw = reinterpret_cast<TiffFile*>(1);
        const ImageStatus open = TiffOpenRead(path.c_str(), &raw);
        EXPECT_EQ(open, c.open);
        if (open != kImageOk) {
            EXPECT_EQ(raw, nullptr);
            continue;
        }
        TiffFileOwner file(raw);
        RowCollector rows;
        // The collector keeps 4 bytes of a row, the width of the base picture.
        rows.rowBytes = 4;
        EXPECT_EQ(TiffReadImage(file.get(), 0, &RowCollector::Sink, &rows), c.read);
        // Holds on failure too: rows handed out before the damage was met must have come in order.
        EXPECT_FALSE(rows.outOfOrder);
    }
}

// Directories that could be read more than one way are damage, refused when
// the file is opened (entries) or the image is read (samples against each
// other); tags out of ascending order are not, and a SHORT is read without
// the padding after it.
TEST(TiffReader, AmbiguousDirectoriesAreDamage)
{
    const Image base;  // 4 x 6, 8-bit gray, three strips
    const auto with = [&](std::function<void(std::vector<TiffEntry>&)> edit) {
        // BuildFile's tweak also gets the byte buffer, which these edits do not need, so this
        // passes on just the entries. The edit is captured by value, as a copy that stays valid
        // for as long as the tweak does.
        return BuildFile(base, [=](TiffBytes&, std::vector<TiffEntry>& e) { edit(e); });
    };
    const auto header = [&](std::vector<uint8_t> first) {
        std::vector<uint8_t> bytes = BuildFile(base);
        // Writes over the first bytes of a finished file and leaves the rest good, so the header
        // alone decides the outcome.
        std::copy(first.begin(), first.end(), bytes.begin());
        return bytes;
    };
    const auto twice = [&](TiffEntry extra) {
        // The second entry goes in front, away from its twin, so a check that only compared
        // neighbours would not find it. The two also disagree, a width of 1 against 4.
        return with([=](std::vector<TiffEntry>& e) { e.insert(e.begin(), extra); });
    };
    // As in the malformed list, open is the status of opening, and read counts only if that
    // succeeded. In the case of the large RowsPerStrip the sum is 4294967294 + 6, which becomes 4
    // in 32 bits: a strip count rounded up that way would come out as 0.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        ImageStatus open;
        ImageStatus read;
    } cases[] = {
        {"ImageWidth twice, out of order", twice({kTagImageWidth, kTiffShort, 1, 1}), kImageDamaged, 0},
        {"an unknown tag twice",
         with([](auto& e) {
             // The tag is one the reader drops, yet its doubling is still damage, so doubles have
             // to be looked for before unknown tags are thrown away.
             e.push_back({305, kTiffAscii, 2, 0x41});
             e.push_back({305, kTiffAscii, 2, 0x42});
         }),
         kImageDamaged, 0},
        {"ImageLength of type ASCII", with([](auto& e) { SetTag(e, kTagImageLength, kTiffAscii, 1, 6); }),
         kImageDamaged, 0},
        {"ImageWidth of count 2", with([](auto& e) { SetTag(e, kTagImageWidth, kTiffShort, 2, 4); }),
         kImageDamaged, 0},
        {"Compression 0", with([](auto& e) { SetTag(e, kTagCompression, kTiffShort, 1, 0); }), kImageDamaged, 0},
        {"PlanarConfiguration 0", with([](auto& e) { SetTag(e, kTagPlanarConfiguration, kTiffShort, 1, 0); }),
         kImageDamaged, 0},
        {"Orientation 9", with([](auto& e) { SetTag(e, kTagOrientation, kTiffShort, 1, 9); }), kImageDamaged, 0},
        {"Predictor 0", with([](auto& e) { SetTag(e, kTagPredictor, kTiffShort, 1, 0); }), kImageDamaged, 0},
        {"RowsPerStrip 0", with([](auto& e) { SetTag(e, kTagRowsPerStrip, kTiffShort, 1, 0); }), kImageDamaged, 0},
        {"RowsPerStrip whose sum with the rows passes 32 bits",
         with([](auto& e) { SetTag(e, kTagRowsPerStrip, kTiffLong, 1, 0xFFFFFFFEu); }), kImageOk, kImageDamaged},
        {"SMinSampleValue of type 0", with([](auto& e) { SetTag(e, 340, 0, 1, 0); }), kImageDamaged, 0},
        {"SMaxSampleValue with two values for one sample", with([](auto& e) { SetTag(e, 341, kTiffShort, 2, 0); }),
         kImageDamaged, 0},
        {"MaxSampleValue of type ASCII", with([](auto& e) { SetTag(e, 281, kTiffAscii, 4, 0x00414141); }),
         kImageDamaged, 0},
        {"MinSampleValue past 16 bits", with([](auto& e) { SetTag(e, 280, kTiffLong, 1, 70000); }), kImageDamaged,
         0},
        {"MaxSampleValue of more SHORTs than the file holds",
         with([](auto& e) { SetTag(e, 281, kTiffShort, 100000, 8); }), kImageReadError, 0},
        {"MaxSampleValue of two SHORTs for one sample: the first is taken",
         with([](auto& e) { SetTag(e, 281, kTiffShort, 2, 0x000100FF); }), kImageOk, kImageOk},
        {"TileOffsets in a picture in strips", with([](auto& e) { SetTag(e, kTagTileOffsets, kTiffShort, 1, 2); }),
         kImageOk, kImageDamaged},
        {"TileLength without TileWidth", with([](auto& e) { SetTag(e, kTagTileLength, kTiffShort, 1, 16); }),
         kImageOk, kImageDamaged},
        {"SamplesPerPixel 0", with([](auto& e) { SetTag(e, kTagSamplesPerPixel, kTiffShort, 1, 0); }),
         kImageDamaged, 0},
        {"XResolution of type LONG", with([](auto& e) { SetTag(e, kTagXResolution, kTiffLong, 1, 72); }),
         kImageDamaged, 0},
        {"RGB with one sample",
         with([](auto& e) { SetTag(e, kTagPhotometricInterpretation, kTiffShort, 1, kPhotometricRgb); }), kImageOk,
         kImageDamaged},
        {"byte order mark IM", header({'I', 'M'}), kImageDamaged, 0},
        {"version 41", header({'I', 'I', 41, 0}), kImageDamaged, 0},
        {"version 42 in the other byte order", header({'I', 'I', 0, 42}), kImageDamaged, 0},
        {"BigTIFF", header({'I', 'I', 43, 0}), kImageUnknownFormat, 0},
        {"header cut short", {'I', 'I', 42}, kImageDamaged, 0},
        {"Orientation 8, tags in descending order, ImageWidth as a padded SHORT",
         with([](auto& e) {
             SetTag(e, kTagOrientation, kTiffShort, 1, 8);
             // A SHORT fills half the value field. The low half holds the width, 4, and the high
             // half is padding filled with junk; a reader that took all 32 bits would get a huge
             // width.
             SetTag(e, kTagImageWidth, kTiffShort, 1, 0xABCD0004);
             // Runs after both edits, so the whole directory is in descending order, with the tags
             // added here as well.
             std::reverse(e.begin(), e.end());
         }),
         kImageOk, kImageOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Save(c.bytes);
        TiffFile* raw = reinterpret_cast<TiffFile*>(1);
        const ImageStatus open = TiffOpenRead(path.c_str(), &raw);
        EXPECT_EQ(open, c.open);
        if (open != kImageOk) {
            EXPECT_EQ(raw, nullptr);
            continue;
        }
        TiffFileOwner file(raw);
        RowCollector rows;
        rows.rowBytes = 4;
        EXPECT_EQ(TiffReadImage(file.get(), 0, &RowCollector::Sink, &rows), c.read);
        // An accepted file must also give the right pixels, which shows that the odd entries were
        // read with the one meaning meant and not merely let through.
        if (c.read == kImageOk) {
            EXPECT_EQ(rows.Joined(), base.stored);
        }
    }
}

// Random damage to valid files: any status, but rows only within the image,
// in order; under the sanitizers, no access outside any buffer.
TEST(TiffReader, DamagedFilesNeverMisbehave)
{
    // Width 4 and height 6 come from the defaults, so 12 bytes a row make the 72 bytes.
    Image rgbLzw;
    rgbLzw.compression = kCompressionLzw;
    rgbLzw.storedRowBytes = 12;
    rgbLzw.stored = Ramp(72, 4);
    // The seeds lead the damage into different code: plain strips, LZW with the predictor and a
    // text, Deflate tiles, and PackBits in separate planes.
    const std::vector<std::vector<uint8_t>> seeds = {
        BuildFile(Image{}),
        BuildFile(rgbLzw,
                  [](TiffBytes& b, std::vector<TiffEntry>& e) {
                      SetTag(e, kTagBitsPerSample, kTiffShort, 3, b.AppendShorts({8, 8, 8}));
                      SetTag(e, kTagSamplesPerPixel, kTiffShort, 1, 3);
                      SetTag(e, kTagPredictor, kTiffShort, 1, 2);
                      // Longer than 4 bytes, so the text is stored outside its entry, and damage
                      // to its offset or count is met when the text is read.
                      SetTag(e, kTagImageDescription, kTiffAscii, 8, b.Append({'d', 'e', 's', 'c', 'r', 'i', 'p', 't'}));
                  }),
        // Two 16 x 16 tiles side by side, Deflate with Predictor 2.
        BuildFile(Image{},
                  [](TiffBytes& b, std::vector<TiffEntry>& e) {
                      DropTag(e, kTagStripOffsets);
                      DropTag(e, kTagStripByteCounts);
                      // 20 pixels need two tiles of 16 across, and the 6 rows need one down, so
                      // there are two tiles, both partly outside the picture.
                      SetTag(e, kTagImageWidth, kTiffLong, 1, 20);
                      SetTag(e, kTagCompression, kTiffShort, 1, kCompressionDeflate);
                      SetTag(e, kTagPredictor, kTiffShort, 1, 2);
                      SetTag(e, kTagTileWidth, kTiffShort, 1, 16);
                      SetTag(e, kTagTileLength, kTiffShort, 1, 16);
                      const std::vector<uint8_t> tile = Deflate(Ramp(256, 3));
                      const uint32_t at = b.Append(tile), at2 = b.Append(tile);
                      SetTag(e, kTagTileOffsets, kTiffLong, 2, b.AppendLongs({at, at2}));
                      const auto n = static_cast<uint32_t>(tile.size());
                      // Both counts fit the entry as SHORTs, low half first. This needs a
                      // compressed tile shorter than 65536 bytes, which 256 raw bytes give easily.
                      SetTag(e, kTagTileByteCounts, kTiffShort, 2, n | (n << 16));
                  }),
        // Three colour planes of three PackBits strips each.
        BuildFile(Image{},
                  [](TiffBytes& b, std::vector<TiffEntry>& e) {
                      SetTag(e, kTagBitsPerSample, kTiffShort, 3, b.AppendShorts({8, 8, 8}));
                      SetTag(e, kTagSamplesPerPixel, kTiffShort, 1, 3);
                      SetTag(e, kTagPlanarConfiguration, kTiffShort, 1, kPlanarSeparate);
                      SetTag(e, kTagCompression, kTiffShort, 1, kCompressionPackBits);
                      std::vector<uint32_t> offsets, counts;
                      for (int i = 0; i < 9; ++i) {
                          // 0x03 brings the 4 literals 1 to 4, and 0xFD, which is -3, repeats the
                          // next byte 4 times. Together that is 8 bytes, two rows of 4, and the
                          // repeated number tells the nine strips apart.
                          std::vector<uint8_t> strip = {0x03, 1, 2, 3, 4, 0xFD, static_cast<uint8_t>(i)};
                          offsets.push_back(b.Append(strip));
                          counts.push_back(static_cast<uint32_t>(strip.size()));
                      }
                      SetTag(e, kTagStripOffsets, kTiffLong, 9, b.AppendLongs(offsets));
                      SetTag(e, kTagStripByteCounts, kTiffLong, 9, b.AppendLongs(counts));
                  }),
    };
    for (const auto& seed : seeds) {
        RowCollector rows;
        // If a seed did not read well to begin with, its damaged copies would prove nothing.
        EXPECT_EQ(Read(seed, 1, &rows), kImageOk);  // each seed is whole before the damage
    }
    // A fixed seed, so a failing iteration comes up again on the next run.
    std::mt19937 rng(2024);
    int succeeded = 0, failed = 0;
    for (int iteration = 0; iteration < 2500; ++iteration) {
        // The four seeds take turns, 625 iterations each. The copy keeps the seed itself whole for
        // the next turn.
        std::vector<uint8_t> bytes = seeds[iteration % seeds.size()];
        // One to four bytes are overwritten. A new value may equal the old one, so a few files
        // stay as they were.
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f)
            bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        // About one file in eight is also cut to a random shorter length, down to no bytes at all.
        if (rng() % 8 == 0)
            bytes.resize(rng() % bytes.size());
        const std::string path = Save(bytes, "damaged.tif");
        TiffFile* raw = nullptr;
        // A file refused on opening counts neither as succeeded nor as failed below; those two
        // numbers are about reading.
        if (TiffOpenRead(path.c_str(), &raw) != kImageOk)
            continue;
        TiffFileOwner file(raw);
        int32_t w = 0, h = 0;
        uint8_t text[64];
        int32_t textLength = sizeof text;
        const ImageStatus info = TiffGetImageInfo(file.get(), 0, &w, &h, text, &textLength, nullptr, nullptr);
        // The length reported never passes the buffer, however large a count the damaged entry
        // claims.
        ASSERT_LE(textLength, static_cast<int32_t>(sizeof text));
        RowCollector rows;
        rows.rowBytes = 1;  // only the first byte of each row is kept
        const ImageStatus status = TiffReadImage(file.get(), 0, &RowCollector::Sink, &rows);
        // Statuses are zero or negative, so a positive one would be no status at all.
        EXPECT_LE(status, 0);
        EXPECT_FALSE(rows.outOfOrder);
        if (status == kImageOk) {
            // If the rows could be read, the size must have been available too. It is needed next,
            // since h means nothing after a failed query.
            ASSERT_EQ(info, kImageOk);
            // Success means the full height was delivered, not merely that nothing went wrong on
            // the way.
            EXPECT_EQ(rows.rows.size(), static_cast<size_t>(h));
            ++succeeded;
        } else {
            ++failed;
        }
    }
    // The damage reaches both outcomes.
    EXPECT_GT(succeeded, 100);
    EXPECT_GT(failed, 100);
}

}  // namespace

namespace {

// A chain of `n` directories of one 2 x 2 picture each, directory i having
// NewSubfileType types[i % types.size()]; the last points back at directory
// `loopTo` (from 1; 0: the chain ends).
std::vector<uint8_t> PageChain(int n, const std::vector<uint32_t>& types, int loopTo = 0)
{
    tifftest::TiffBytes b;
    const uint32_t strip = b.Append({1, 2, 3, 4});
    // The size of one directory, 2 + 12 * 5 + 4 = 66 bytes. It must be kept in step with the
    // number of entries below, since the links are computed from it.
    const uint32_t size = 2 + 12 * 5 + 4;
    const auto first = static_cast<uint32_t>(b.bytes().size());
    for (int i = 0; i < n; ++i) {
        // The types repeat along the chain: with {0, 1} the directories alternate between a page
        // and a reduced image.
        const std::vector<TiffEntry> e = {{kTagNewSubfileType, kTiffLong, 1, types[static_cast<size_t>(i) % types.size()]},
                                          {kTagImageWidth, kTiffLong, 1, 2},
                                          {kTagImageLength, kTiffLong, 1, 2},
                                          {kTagBitsPerSample, kTiffShort, 1, 8},
                                          {kTagStripOffsets, kTiffLong, 1, strip}};
        // Directory i, from 0, lies at first + i * 66. For a chain of 3000 with loopTo 1700 the
        // last link is first + 1699 * 66; with loopTo 0 the last link is 0 and ends the chain.
        const uint32_t next = i + 1 < n ? first + (i + 1) * size : (loopTo > 0 ? first + (loopTo - 1) * size : 0);
        b.AppendDirectory(e, next);
    }
    b.SetFirstDirectory(first);
    return b.bytes();
}

}  // namespace

// The type is a set of bits, where 1 marks a reduced image and 4 a mask, and either one rules a
// directory out. Bit 2 does not: of the types 0, 4, 5, 3, 2 just the first and the last are pages,
// since 5 holds both marks and 3 holds the reduced one.
TEST(TiffPages, PagesAreDirectoriesWithoutTheReducedOrMaskBit)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ImageStatus status;
        // The count expected; a failed walk has to report 0 and not the pages met before the loop
        // was found.
        int32_t pages;
    } cases[] = {
        {"three pages", PageChain(3, {0}), kImageOk, 3},
        {"document pages after a first page", PageChain(3, {2, 2, 0}), kImageOk, 3},
        {"each page with its thumbnail", PageChain(6, {0, 1}), kImageOk, 3},
        {"masks and reduced images are no pages", PageChain(5, {0, 4, 5, 3, 2}), kImageOk, 2},
        {"only a reduced image", PageChain(1, {1}), kImageOk, 0},
        {"thousands of pages", PageChain(5000, {0, 2}), kImageOk, 5000},
        {"a chain that loops to its start", PageChain(3, {0}, 1), kImageUnknownFormat, 0},
        {"a long chain that loops to its middle", PageChain(3000, {0}, 1700), kImageUnknownFormat, 0},
        {"a directory that points at itself", PageChain(1, {0}, 1), kImageUnknownFormat, 0},
    };
    for (const Case& c : cases) {
        TiffFile* raw = nullptr;
        // Opening succeeds even for the chains that loop. In this mode the chain is followed only
        // when pages are counted or stepped through, and long chains are welcome, while
        // TiffOpenRead above refuses 33 directories.
        ASSERT_EQ(TiffOpenReadPages(Save(c.bytes).c_str(), &raw), kImageOk) << c.what;
        TiffFileOwner file(raw);
        // Starts at -1, so that a 0 afterwards must have been written by the count.
        int32_t pages = -1;
        EXPECT_EQ(TiffCountPages(file.get(), &pages), c.status) << c.what;
        EXPECT_EQ(pages, c.pages) << c.what;
    }
}

TEST(TiffPages, CursorHoldsEachPagesOwnDirectory)
{
    TiffFile* raw = nullptr;
    // Two rounds of a page, a reduced image and a document page, six directories of which four are
    // pages.
    ASSERT_EQ(TiffOpenReadPages(Save(PageChain(6, {0, 1, 2})).c_str(), &raw), kImageOk);
    TiffFileOwner file(raw);
    TiffPageCursor cursor;
    // Sets the cursor to the start of the chain; it has to come before the first TiffNextPage.
    TiffStartPages(file.get(), &cursor);
    std::vector<uint32_t> types;
    bool found = false;
    // Stops on an error as well as at the end of the chain. An early error would leave the list of
    // types too short, and the comparison below would show it.
    while (TiffNextPage(file.get(), &cursor, &found) == kImageOk && found) {
        // Read inside the loop, because the cursor holds one directory at a time and the next step
        // replaces it.
        types.push_back(TiffGetValue(cursor.directory, kTagNewSubfileType));
        // The page number counts from 1 and skips the directories that are no pages, so it equals
        // the number of types gathered so far.
        EXPECT_EQ(cursor.page, static_cast<int32_t>(types.size()));
    }
    EXPECT_EQ(types, (std::vector<uint32_t>{0, 2, 0, 2}));
    // Counts each directory passed, the two reduced images included, unlike the page number.
    EXPECT_EQ(cursor.directories, 6u);
}
