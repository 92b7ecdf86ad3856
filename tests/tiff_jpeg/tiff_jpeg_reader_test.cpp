// The TIFF reader's JPEG path on hand-made files around small streams: rows
// exactly as our decoder delivers them (colour turned from blue, green, red
// into red, green, blue), frames that disagree with the directory refused
// before any row, damaged scans failing the image, the decoder's own
// statuses passed through, and reads kept within JPEGInterchangeFormatLength.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>

#include "tests/jpeg/jpeg_test_support.h"
#include "tests/tiff/tiff_test_util.h"
#include "tiff/tiff_reader.h"

using namespace jpegtest;
using namespace tifftest;

namespace {

constexpr int32_t kWidth = 37;
constexpr int32_t kHeight = 19;

// A stream of random blocks over the standard tables: 8x8 blocks for gray,
// 16x8 MCUs of four blocks for colour.
Bytes MakeStream(bool colour, uint32_t seed, int32_t width = kWidth, int32_t height = kHeight)
{
    std::mt19937 rng(seed);
    const std::vector<Component> frame = colour ? ColourFrame() : GreyFrame();
    const int32_t blocks = colour ? ((width + 15) / 16) * ((height + 7) / 8) * 4 : ((width + 7) / 8) * ((height + 7) / 8);
    ScanWriter scan(TableK3(), TableK5());
    for (int32_t i = 0; i < blocks; ++i) {
        const int32_t dc = static_cast<int32_t>(rng() % 61) - 30;
        const int32_t run = static_cast<int32_t>(rng() % 3);
        const int32_t ac = 1 + static_cast<int32_t>(rng() % 10);  // never 0, which has no code
        scan.Block(dc, {{run, rng() % 2 ? ac : -ac}, {4, 3}});
    }
    return StreamBuilder()
        .Soi()
        .Dqt(0, 6)
        .StandardTables()
        .Sof0(width, height, frame)
        .Sos(ScanOf(frame))
        .Raw(scan.Finish())
        .Eoi()
        .bytes();
}

// Offset of the first entropy-coded byte of a stream built above.
size_t ScanStart(const Bytes& s)
{
    for (size_t i = 2; i + 3 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == 0xDA)
            return i + 2 + ((size_t{s[i + 2]} << 8) | s[i + 3]);
    return s.size();
}

// What the reader must deliver: our decoder's rows, colour ones reversed
// pixel by pixel into red, green, blue.
std::vector<Bytes> ExpectedRows(const Bytes& stream)
{
    const Decoded d = Decode(stream);
    EXPECT_EQ(d.status, kJpegOk);
    EXPECT_EQ(d.error, JpegError::None);
    std::vector<Bytes> rows = d.rows;
    if (d.components == 3)
        for (Bytes& row : rows)
            for (size_t x = 0; x + 2 < row.size(); x += 3)
                std::swap(row[x], row[x + 2]);
    return rows;
}

struct Wrapped {
    Bytes stream;
    bool colour;  // BitsPerSample 8,8,8 with SamplesPerPixel 3, else 8 and 1
    // Changes the entries or the file bytes before the directory goes in.
    std::function<void(TiffBytes&, std::vector<TiffEntry>&, uint32_t streamAt)> edit;
    // Above 0: the stream goes after the directory, and the file ends after
    // this many of its bytes.
    size_t fileEndsAfter = 0;
};

// An old-style JPEG file: header, the stream, then the directory.
Bytes WrapStream(const Wrapped& w)
{
    TiffBytes t;
    const uint32_t bits = w.colour ? t.AppendShorts({8, 8, 8}) : 8;
    const bool streamLast = w.fileEndsAfter > 0;
    uint32_t at = streamLast ? 0 : t.Append(w.stream);
    const auto length = static_cast<uint32_t>(w.stream.size());
    std::vector<TiffEntry> e = {
        {kTagImageWidth, kTiffLong, 1, kWidth},
        {kTagImageLength, kTiffLong, 1, kHeight},
        {kTagBitsPerSample, kTiffShort, w.colour ? 3u : 1u, bits},
        {kTagCompression, kTiffShort, 1, kCompressionOldJpeg},
        {kTagPhotometricInterpretation, kTiffShort, 1, w.colour ? 6u : 1u},
        {kTagStripOffsets, kTiffLong, 1, at},
        {kTagSamplesPerPixel, kTiffShort, 1, w.colour ? 3u : 1u},
        {kTagRowsPerStrip, kTiffLong, 1, kHeight},
        {kTagStripByteCounts, kTiffLong, 1, length},
        {kTagJpegProc, kTiffShort, 1, 1},
        {kTagJpegInterchangeFormat, kTiffLong, 1, at},
        {kTagJpegInterchangeFormatLength, kTiffLong, 1, length},
    };
    if (w.edit)
        w.edit(t, e, at);
    if (streamLast) {
        at = static_cast<uint32_t>(t.bytes().size() + 2 + kTiffEntrySize * e.size() + 4);
        SetTag(e, kTagStripOffsets, kTiffLong, 1, at);
        SetTag(e, kTagJpegInterchangeFormat, kTiffLong, 1, at);
    }
    t.SetFirstDirectory(t.AppendDirectory(e));
    if (streamLast)
        t.Append(Bytes(w.stream.begin(), w.stream.begin() + static_cast<std::ptrdiff_t>(w.fileEndsAfter)));
    return t.bytes();
}

ImageStatus ReadFile(const Bytes& file, bool colour, RowCollector* rows)
{
    const std::string path = ScratchPath("jpeg.tif");
    WriteBytes(path, file);
    return ReadWholeImage(path, colour ? 3 * kWidth : kWidth, rows);
}

TEST(TiffJpegReader, RowsAreOurDecodersInRedGreenBlueOrder)
{
    for (bool colour : {false, true}) {
        const Bytes stream = MakeStream(colour, colour ? 5 : 6);
        RowCollector rows;
        ASSERT_EQ(ReadFile(WrapStream({stream, colour, {}}), colour, &rows), kImageOk) << colour;
        EXPECT_FALSE(rows.outOfOrder);
        EXPECT_EQ(rows.rows, ExpectedRows(stream)) << (colour ? "colour" : "gray");
    }
    // The swap is the reader's: a colour row is not what the decoder handed over.
    const Bytes stream = MakeStream(true, 5);
    EXPECT_NE(ExpectedRows(stream), Decode(stream).rows);
}

// Whatever the frame says that the directory does not, the sink gets no row:
// its rows would be shorter than the frame's, or fewer.
TEST(TiffJpegReader, FrameThatDisagreesWithTheDirectoryIsRefusedBeforeAnyRow)
{
    const auto set = [](uint16_t tag, uint32_t value) {
        return [=](TiffBytes&, std::vector<TiffEntry>& e, uint32_t) { SetTag(e, tag, kTiffLong, 1, value); };
    };
    const struct {
        const char* what;
        Wrapped file;
    } cases[] = {
        {"frame wider than ImageWidth", {MakeStream(true, 1, kWidth + 1), true, {}}},
        {"frame narrower than ImageWidth", {MakeStream(false, 1, kWidth - 1), false, {}}},
        {"frame taller than ImageLength", {MakeStream(true, 1), true, set(kTagImageLength, kHeight - 1)}},
        {"frame shorter than ImageLength",
         {MakeStream(false, 1), false, [](TiffBytes&, std::vector<TiffEntry>& e, uint32_t) {
              SetTag(e, kTagImageLength, kTiffLong, 1, kHeight + 1);
              SetTag(e, kTagRowsPerStrip, kTiffLong, 1, kHeight + 1);  // one strip, as before
          }}},
        {"colour stream, 8-bit gray directory", {MakeStream(true, 1), false, {}}},
        {"gray stream, 24-bit colour directory", {MakeStream(false, 1), true, {}}},
        {"16-bit gray directory",
         {MakeStream(false, 1), false,
          [](TiffBytes&, std::vector<TiffEntry>& e, uint32_t) { SetTag(e, kTagBitsPerSample, kTiffShort, 1, 16); }}},
    };
    for (const auto& c : cases) {
        RowCollector rows;
        EXPECT_EQ(ReadFile(WrapStream(c.file), c.file.colour, &rows), kImageUnknownFormat) << c.what;
        EXPECT_TRUE(rows.rows.empty()) << c.what;
    }
}

// The decoder ends these scans early and still says 0; the reader fails the
// image so that the conversion keeps the source.
TEST(TiffJpegReader, DamagedScanFailsTheImage)
{
    const Bytes stream = MakeStream(true, 2);
    const size_t scan = ScanStart(stream);
    const auto cut = [](size_t keep) {
        return [=](TiffBytes&, std::vector<TiffEntry>& e, uint32_t) {
            SetTag(e, kTagJpegInterchangeFormatLength, kTiffLong, 1, static_cast<uint32_t>(keep));
        };
    };
    Bytes marker = stream;
    marker.insert(marker.begin() + static_cast<std::ptrdiff_t>(scan + 10), {0xFF, 0xD0});
    Bytes noCategory = StreamBuilder().Raw(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(scan)))
                           .Raw({0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00})
                           .Eoi()
                           .bytes();
    Bytes badScanHeader = stream;
    badScanHeader[scan - 9] = 9;  // the first component selector: no such frame component
    const Bytes noScan = StreamBuilder()
                             .Raw(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(scan) - 14))
                             .Eoi()
                             .bytes();
    // Compression 7 with the old-style tags: the stream's sampling must be
    // what YCbCrSubSampling says.
    const auto newStyle = [](uint32_t across, uint32_t down) {
        return [=](TiffBytes&, std::vector<TiffEntry>& e, uint32_t) {
            SetTag(e, kTagCompression, kTiffShort, 1, kCompressionJpeg);
            SetTag(e, kTagYCbCrSubSampling, kTiffShort, 2, across | (down << 16));
        };
    };
    const struct {
        const char* what;
        Wrapped file;
    } cases[] = {
        {"stream length ends in the scan", {stream, true, cut(scan + 40)}},
        {"file ends in the scan", {stream, true, {}, scan + 40}},
        {"marker inside the scan", {marker, true, {}}},
        {"DC code of no category", {noCategory, true, {}}},
        {"scan header naming no frame component", {badScanHeader, true, {}}},
        {"no scan after the frame", {noScan, true, {}}},
        {"Compression 7 stream sampled 2 by 1 under YCbCrSubSampling 2 by 2", {stream, true, newStyle(2, 2)}},
        {"old-style strips of 10 rows, not whole rows of MCUs",
         {MakeStream(false, 1), false, [](TiffBytes&, std::vector<TiffEntry>& e, uint32_t) {
              SetTag(e, kTagRowsPerStrip, kTiffLong, 1, 10);
          }}},
        {"old-style tiles of no rows",
         {MakeStream(false, 1), false, [](TiffBytes&, std::vector<TiffEntry>& e, uint32_t at) {
              const uint32_t length =
                  std::find_if(e.begin(), e.end(), [](const TiffEntry& t) { return t.tag == kTagStripByteCounts; })
                      ->value;
              for (const uint16_t tag : {kTagStripOffsets, kTagStripByteCounts, kTagRowsPerStrip})
                  DropTag(e, tag);
              SetTag(e, kTagTileWidth, kTiffLong, 1, 48);
              SetTag(e, kTagTileLength, kTiffLong, 1, 0);
              SetTag(e, kTagTileOffsets, kTiffLong, 1, at);
              SetTag(e, kTagTileByteCounts, kTiffLong, 1, length);
          }}},
        // Other readers decode such a picture strip by strip.
        {"old-style strips of 8 rows, one strip in the table for three",
         {MakeStream(false, 1), false, [](TiffBytes&, std::vector<TiffEntry>& e, uint32_t) {
              SetTag(e, kTagRowsPerStrip, kTiffLong, 1, 8);
          }}},
        {"gray picture without its photometric interpretation",
         {MakeStream(false, 1), false, [](TiffBytes&, std::vector<TiffEntry>& e, uint32_t) {
              e.erase(std::remove_if(e.begin(), e.end(),
                                     [](const TiffEntry& t) { return t.tag == kTagPhotometricInterpretation; }),
                      e.end());
          }}},
    };
    for (const auto& c : cases) {
        RowCollector rows;
        EXPECT_EQ(ReadFile(WrapStream(c.file), c.file.colour, &rows), kImageDamaged) << c.what;
    }
    // The same stream whole converts: the faults above are what fails.
    RowCollector rows;
    EXPECT_EQ(ReadFile(WrapStream({stream, true, {}, stream.size()}), true, &rows), kImageOk);
    RowCollector sampled;
    EXPECT_EQ(ReadFile(WrapStream({stream, true, newStyle(2, 1)}), true, &sampled), kImageOk);
    // Other readers take a Compression 7 picture from its strips whatever
    // the old-style tags say: a strip that is no stream is refused though
    // the tags point at a whole one, and a strip counted past the file's
    // end is a read error.
    RowCollector elsewhere;
    EXPECT_EQ(ReadFile(WrapStream({stream, true,
                                   [&](TiffBytes& b, std::vector<TiffEntry>& e, uint32_t at) {
                                       newStyle(2, 1)(b, e, at);
                                       SetTag(e, kTagStripOffsets, kTiffLong, 1, 0);
                                   }}),
                       true, &elsewhere),
              kImageUnknownFormat);
    RowCollector past;
    EXPECT_EQ(ReadFile(WrapStream({stream, true,
                                   [&](TiffBytes& b, std::vector<TiffEntry>& e, uint32_t at) {
                                       newStyle(2, 1)(b, e, at);
                                       SetTag(e, kTagStripByteCounts, kTiffLong, 1, 0xFFFFF000u);
                                   }}),
                       true, &past),
              kImageReadError);
}

TEST(TiffJpegReader, DecoderStatusesPassThrough)
{
    const std::vector<Component> frame = GreyFrame();
    const struct {
        const char* what;
        Bytes stream;
        ImageStatus status;
    } cases[] = {
        {"no SOI", Bytes{0x00, 0xD8, 0xFF, 0xD9}, kJpegNoSoi},
        {"arithmetic coding", StreamBuilder().Soi().Segment(0xCC, {0, 0x10}).bytes(), kJpegBadTables},
        {"progressive frame", StreamBuilder().Soi().Segment(0xC2, {8, 0, kHeight, 0, kWidth, 1, 1, 0x11, 0}).bytes(),
         kJpegBadFrame},
        {"two components",
         StreamBuilder().Soi().Dqt(0, 6).StandardTables().Sof0(kWidth, kHeight, {{1, 0x11, 0}, {2, 0x11, 0}}).bytes(),
         kJpegFailed},
    };
    for (const auto& c : cases) {
        RowCollector rows;
        EXPECT_EQ(ReadFile(WrapStream({c.stream, false, {}}), false, &rows), c.status) << c.what;
        EXPECT_TRUE(rows.rows.empty()) << c.what;
    }
}

// The stream tags locate the stream; a zero position or length is no stream,
// and bytes after the given length are never read.
TEST(TiffJpegReader, StreamIsReadOnlyWhereItsTagsSay)
{
    const Bytes stream = MakeStream(false, 3);
    const auto set = [](uint16_t tag, uint32_t value) {
        return [=](TiffBytes&, std::vector<TiffEntry>& e, uint32_t) { SetTag(e, tag, kTiffLong, 1, value); };
    };
    RowCollector rows;
    EXPECT_EQ(ReadFile(WrapStream({stream, false, set(kTagJpegInterchangeFormat, 0)}), false, &rows),
              kImageUnknownFormat);
    EXPECT_EQ(ReadFile(WrapStream({stream, false, set(kTagJpegInterchangeFormatLength, 0)}), false, &rows),
              kImageUnknownFormat);

    // The stream behind leading garbage and the strip tags pointing at the
    // garbage: only JPEGInterchangeFormat counts. Bytes after its length are
    // not read: a length that stops short of EOI is a stream cut short.
    const Bytes garbage(100, 0xFF);
    const auto located = [&](uint32_t length) {
        return Wrapped{garbage, false, [=](TiffBytes& t, std::vector<TiffEntry>& e, uint32_t garbageAt) {
                           const uint32_t at = t.Append(stream);
                           t.Append({0x12, 0x34});
                           SetTag(e, kTagStripOffsets, kTiffLong, 1, garbageAt);
                           SetTag(e, kTagJpegInterchangeFormat, kTiffLong, 1, at);
                           SetTag(e, kTagJpegInterchangeFormatLength, kTiffLong, 1, length);
                       }};
    };
    RowCollector good;
    ASSERT_EQ(ReadFile(WrapStream(located(static_cast<uint32_t>(stream.size()))), false, &good), kImageOk);
    EXPECT_EQ(good.rows, ExpectedRows(stream));
    RowCollector cut;
    EXPECT_EQ(ReadFile(WrapStream(located(static_cast<uint32_t>(stream.size() - 2))), false, &cut), kImageDamaged);
}

}  // namespace

namespace {

// A gray strip's abbreviated stream: frame, scan and EOI, no tables.
Bytes AbbreviatedStrip(int32_t rows, uint32_t seed, int32_t frameRows = 0)
{
    const Bytes whole = MakeStream(false, seed, kWidth, frameRows ? frameRows : rows);
    const Bytes tables = StreamBuilder().Soi().Dqt(0, 6).StandardTables().bytes();
    Bytes strip = StreamBuilder().Soi().bytes();
    strip.insert(strip.end(), whole.begin() + static_cast<std::ptrdiff_t>(tables.size()), whole.end());
    return strip;
}

// A Compression 7 gray file of two strips (rows 0-11, 12-18) with the given
// JPEGTables bytes (none when empty).
Bytes NewStyleFile(const std::vector<Bytes>& strips, const Bytes& tables, uint32_t tablesCount = 0,
                   uint32_t photometric = 1)
{
    TiffBytes t;
    std::vector<uint32_t> offsets, counts;
    for (const Bytes& s : strips) {
        offsets.push_back(t.Append(s));
        counts.push_back(static_cast<uint32_t>(s.size()));
    }
    std::vector<TiffEntry> e = {
        {kTagImageWidth, kTiffLong, 1, kWidth},
        {kTagImageLength, kTiffLong, 1, kHeight},
        {kTagBitsPerSample, kTiffShort, 1, 8},
        {kTagCompression, kTiffShort, 1, kCompressionJpeg},
        {kTagPhotometricInterpretation, kTiffShort, 1, photometric},
        {kTagStripOffsets, kTiffLong, 2, t.AppendLongs(offsets)},
        {kTagSamplesPerPixel, kTiffShort, 1, 1},
        {kTagRowsPerStrip, kTiffLong, 1, 12},
        {kTagStripByteCounts, kTiffLong, 2, t.AppendLongs(counts)},
    };
    if (!tables.empty())
        e.push_back({kTagJpegTables, kTiffUndefined, tablesCount ? tablesCount : static_cast<uint32_t>(tables.size()),
                     t.Append(tables)});
    t.SetFirstDirectory(t.AppendDirectory(e));
    return t.bytes();
}

}  // namespace

// Compression 7: each strip its own stream, abbreviated behind JPEGTables or
// complete; rows as our decoder gives each strip's complete stream. Tables
// that do not parse, and strips that disagree with their rows, fail.
TEST(TiffJpegReader, NewStyleStripsBehindTheirTables)
{
    const Bytes tables = StreamBuilder().Soi().Dqt(0, 6).StandardTables().Eoi().bytes();
    const Bytes top = AbbreviatedStrip(12, 1), bottom = AbbreviatedStrip(7, 2);
    std::vector<Bytes> expected = ExpectedRows(MakeStream(false, 1, kWidth, 12));
    for (const Bytes& row : ExpectedRows(MakeStream(false, 2, kWidth, 7)))
        expected.push_back(row);
    {
        RowCollector rows;
        ASSERT_EQ(ReadFile(NewStyleFile({top, bottom}, tables), false, &rows), kImageOk);
        EXPECT_FALSE(rows.outOfOrder);
        EXPECT_EQ(rows.rows, expected);
        RowCollector complete;
        ASSERT_EQ(ReadFile(NewStyleFile({MakeStream(false, 1, kWidth, 12), MakeStream(false, 2, kWidth, 7)}, {}),
                           false, &complete),
                  kImageOk);
        EXPECT_EQ(complete.rows, expected);
    }
    Bytes noEoi = tables;
    noEoi.resize(noEoi.size() - 2);
    Bytes badDqt = StreamBuilder().Soi().Dqt(5, 6).StandardTables().Eoi().bytes();
    Bytes cut = bottom;
    cut.resize(cut.size() / 2);
    const struct {
        const char* what;
        Bytes file;
        ImageStatus status;
    } cases[] = {
        {"no JPEGTables for abbreviated strips", NewStyleFile({top, bottom}, {}), kImageDamaged},
        {"JPEGTables without SOI", NewStyleFile({top, bottom}, Bytes(tables.begin() + 2, tables.end())),
         kImageUnknownFormat},
        {"JPEGTables without EOI", NewStyleFile({top, bottom}, noEoi), kImageUnknownFormat},
        {"JPEGTables with a table id out of range", NewStyleFile({top, bottom}, badDqt), kImageDamaged},
        {"JPEGTables claiming 100000 bytes", NewStyleFile({top, bottom}, tables, 100000), kImageUnknownFormat},
        {"strip frame taller than its rows", NewStyleFile({top, AbbreviatedStrip(7, 2, 8)}, tables),
         kImageUnknownFormat},
        {"strip cut in its scan", NewStyleFile({top, cut}, tables), kImageDamaged},
        {"gray stored WhiteIsZero", NewStyleFile({top, bottom}, tables, 0, 0), kImageUnknownFormat},
        {"strip not opening with SOI", NewStyleFile({top, Bytes(bottom.begin() + 2, bottom.end())}, tables),
         kImageUnknownFormat},
    };
    for (const auto& c : cases) {
        RowCollector rows;
        EXPECT_EQ(ReadFile(c.file, false, &rows), c.status) << c.what;
        EXPECT_LE(rows.rows.size(), 12u) << c.what;  // at most the first strip's rows
    }
}
