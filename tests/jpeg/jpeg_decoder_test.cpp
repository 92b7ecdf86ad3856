// JpegDecode on small streams built here: statuses, callback order, band and
// row delivery, the scan's error rules, and the fast engine against the
// reference engine on valid and corrupt streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "codecs/jpeg/jpeg_decoder.h"
#include "codecs/jpeg/jpeg_idct.h"
#include "tests/jpeg/jpeg_test_support.h"

using namespace jpegtest;

namespace {

// The index matters as well as the contents: tests that fill byEngine[e] from kEngines[e] get the
// reference result in slot 0 and the fast one in slot 1, and then compare the two.
constexpr JpegEngine kEngines[] = {JpegEngine::Reference, JpegEngine::Fast};

// SOI, quantisation table 0 of all 8s (a DC coefficient c then gives samples
// of c), K.3 and K.5 as tables 0.
StreamBuilder Prefix()
{
    StreamBuilder b;
    b.Soi().Dqt(0, 8).StandardTables();
    return b;
}

// A grey picture whose blocks carry only DC differences.
Bytes GreyStream(int32_t width, int32_t height, const std::vector<int32_t>& dcDifferences)
{
    // One difference is needed per 8x8 block, in raster order, so a 16x10 picture takes 2 * 2 = 4.
    // The writer uses the same K.3 and K.5 tables that Prefix() declares as tables 0; if the two
    // part ways, the scan no longer decodes to the intended values.
    ScanWriter scan(TableK3(), TableK5());
    for (int32_t d : dcDifferences)
        scan.Block(d);
    return Prefix().Sof0(width, height, GreyFrame()).Sos(ScanOf(GreyFrame())).Raw(scan.Finish()).Eoi().bytes();
}

Bytes Concat(Bytes a, const Bytes& b)
{
    // The first argument is a copy, so it can grow in place, and calls can be nested to join three
    // pieces.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Repeat(uint8_t value, size_t count)
{
    // Parentheses pick the constructor taking a count and a value; braces would ask for a list of
    // two elements.
    return Bytes(count, value);
}

// Grey pixels of block `m` (8 columns) in row `r`.
Bytes BlockRow(const Decoded& d, int32_t r, int32_t m)
{
    // A missing row throws through at(), but the columns are not checked: the row must hold at
    // least 8 * m + 8 bytes. One byte is taken per pixel, which does not fit colour rows.
    const Bytes& row = d.rows.at(static_cast<size_t>(r));
    return Bytes(row.begin() + 8 * m, row.begin() + 8 * m + 8);
}

// The status depends on how far decoding got, not just on the fault. A bad DQT gives
// kJpegBadTables before the frame header but kJpegFailed after it, once the header callback has
// run. A malformed scan header still ends with kJpegOk and BadScanHeader, while a well-formed scan
// that needs undefined tables or leaves out components of the frame ends with kJpegFailed and
// BadScanLayout.
TEST(JpegDecode, StatusesForStreamsItCannotDecode)
{
    // A valid stream up to and including SOF0. Cases either append to it or cut it: 30 bytes end
    // inside the DQT segment, and dropping the last 4 bytes ends inside the frame header.
    const Bytes frame = Prefix().Sof0(8, 8, GreyFrame()).bytes();
    // Entropy-coded data of one block. Its content does not matter to the cases that use it, since
    // each of them is refused at the scan header or the scan layout, before a row is delivered.
    const Bytes block = [] {
        ScanWriter w(TableK3(), TableK5());
        w.Block(0);
        return w.Finish();
    }();
    const auto withScan = [&](const Bytes& head, const std::vector<ScanEntry>& scan) {
        return StreamBuilder().Raw(head).Sos(scan).Raw(block).Eoi().bytes();
    };
    // A count is a single byte, so 257 codes must be spread over two lengths: 255 of 16 bits and 2
    // of 15 bits. Those take 255 + 2 * 2 = 259 of the 65536 possible 16-bit patterns, so the table
    // is not over-full and the number of values alone is what gets it refused.
    std::vector<uint8_t> counts257(16, 0);
    counts257[15] = 255;
    counts257[14] = 2;
    // Class 1 makes this an AC table, so the limit on DC symbols plays no part.
    Bytes dht257{0x10};
    dht257.insert(dht257.end(), counts257.begin(), counts257.end());
    // Appends 257 zero symbols, so that the segment length agrees with the counts and cannot be
    // the reason for the refusal.
    dht257.resize(dht257.size() + 257);
    // Two codes of two bits leave code space free, so symbol 16 is the one thing wrong with this
    // table.
    HuffmanSpec dc16 = MakeSpec({0, 2}, {0, 16});
    // The middle number packs the sampling factors, horizontal in the high four bits and vertical
    // in the low four: 0x12 is 1x2 and 0x21 is 2x1. The last number selects the quantisation
    // table.
    const std::vector<Component> grey22 = {{1, 0x22, 0}};
    const std::vector<Component> colourY12 = {{1, 0x12, 0}, {2, 0x11, 0}, {3, 0x11, 0}};
    const std::vector<Component> colourCb21 = {{1, 0x22, 0}, {2, 0x21, 0}, {3, 0x11, 0}};
    const std::vector<Component> colour = ColourFrame();

    // Segment() counts the two length bytes itself, so a payload of 3 bytes makes the DRI of
    // length 5. Two cases put zero bytes after a segment that is too short, so that the input does
    // not end there: the DQT holds 98 bytes, one table of 65 and 33 of a second, and the 32 values
    // it lacks could be read from the 40 zeros that follow. The expected BadSegment shows that the
    // segment's own length is the limit.
    const struct Case {
        const char* name;
        Bytes stream;
        int32_t status;
        JpegError error;
        bool header;
    } cases[] = {
        {"EOI at the start", {0xFF, 0xD9}, kJpegNoSoi, JpegError::None, false},
        {"first byte not FF", {0x00, 0xD8}, kJpegNoSoi, JpegError::None, false},
        {"empty stream", {}, kJpegNoSoi, JpegError::InputEnded, false},
        {"SOF2 after SOI", StreamBuilder().Soi().Segment(0xC2, {8, 0, 8, 0, 8, 1, 1, 0x11, 0}).bytes(), kJpegBadFrame,
         JpegError::BadFrame, false},
        {"SOF0 precision 12", StreamBuilder().Soi().Segment(0xC0, {12, 0, 8, 0, 8, 1, 1, 0x11, 0}).bytes(),
         kJpegBadFrame, JpegError::BadFrame, false},
        {"SOF0 length not 8 + 3 Nf", StreamBuilder().Soi().Segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0}).bytes(),
         kJpegBadFrame, JpegError::BadFrame, false},
        {"EOI where the frame is due", StreamBuilder().Soi().Eoi().bytes(), kJpegBadFrame, JpegError::BadFrame, false},
        {"DQT precision 1", StreamBuilder().Soi().Segment(0xDB, Concat({0x10}, Repeat(1, 128))).bytes(),
         kJpegBadTables, JpegError::BadSegment, false},
        {"DQT identifier 2", StreamBuilder().Soi().Dqt(2, 1).bytes(), kJpegBadTables, JpegError::BadSegment, false},
        {"DQT length not a whole number of tables",
         StreamBuilder().Soi().Segment(0xDB, Concat({0x00}, Repeat(1, 97))).Raw(Repeat(0, 40)).bytes(),
         kJpegBadTables, JpegError::BadSegment, false},
        {"DAC", StreamBuilder().Soi().Segment(0xCC, {0x00, 0x10}).bytes(), kJpegBadTables,
         JpegError::ArithmeticCoding, false},
        {"DHT identifier 2", StreamBuilder().Soi().Dht(0x02, TableK3()).bytes(), kJpegBadTables,
         JpegError::BadSegment, false},
        {"DHT class 2", StreamBuilder().Soi().Dht(0x20, TableK3()).bytes(), kJpegBadTables, JpegError::BadSegment,
         false},
        {"DHT of 257 values", StreamBuilder().Soi().Segment(0xC4, dht257).bytes(), kJpegBadTables,
         JpegError::BadSegment, false},
        {"DC symbol 16", StreamBuilder().Soi().Dht(0x00, dc16).bytes(), kJpegBadTables, JpegError::BadSegment, false},
        {"DHT over-full: two one-bit codes",
         StreamBuilder().Soi().Dht(0x10, MakeSpec({2}, {0x00, 0x01})).bytes(), kJpegBadTables,
         JpegError::BadSegment, false},
        {"DHT one byte longer than its table",
         StreamBuilder().Soi().Segment(0xC4, Concat(Concat({0x00}, Repeat(0, 15)), {1, 5, 0})).bytes(),
         kJpegBadTables, JpegError::BadSegment, false},
        {"DHT whose values run past its end",
         StreamBuilder().Soi().Segment(0xC4, Concat(Concat({0x00}, Repeat(0, 15)), {3, 5})).Raw(Repeat(0, 8)).bytes(),
         kJpegBadTables, JpegError::BadSegment, false},
        {"COM length 1", StreamBuilder().Soi().Raw({0xFF, 0xFE, 0x00, 0x01}).bytes(), kJpegBadTables,
         JpegError::BadSegment, false},
        {"APP1 length 0", StreamBuilder().Soi().Raw({0xFF, 0xE1, 0x00, 0x00}).bytes(), kJpegBadTables,
         JpegError::BadSegment, false},
        {"DRI length 5", StreamBuilder().Soi().Segment(0xDD, {0, 1, 0}).bytes(), kJpegBadTables,
         JpegError::BadSegment, false},
        {"input ends among the tables", Bytes(frame.begin(), frame.begin() + 30), kJpegBadTables,
         JpegError::InputEnded, false},
        {"input ends in the frame header", Bytes(frame.begin(), frame.end() - 4), kJpegBadFrame,
         JpegError::InputEnded, false},
        {"two components", Prefix().Sof0(8, 8, {{1, 0x11, 0}, {2, 0x11, 0}}).Eoi().bytes(), kJpegFailed,
         JpegError::None, false},
        {"five components",
         Prefix().Sof0(8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}, {5, 0x11, 0}}).Eoi().bytes(),
         kJpegFailed, JpegError::None, false},
        {"grey sampled 2x2", Prefix().Sof0(8, 8, grey22).Eoi().bytes(), kJpegBadFrame, JpegError::BadFrame, false},
        {"colour with Y sampled 1x2", Prefix().Sof0(8, 8, colourY12).Eoi().bytes(), kJpegBadFrame,
         JpegError::BadFrame, false},
        {"colour with Cb sampled 2x1", Prefix().Sof0(8, 8, colourCb21).Eoi().bytes(), kJpegBadFrame,
         JpegError::BadFrame, false},
        {"EOI instead of SOS", StreamBuilder().Raw(frame).Eoi().bytes(), kJpegOk, JpegError::None, true},
        {"DQT failing after the frame", StreamBuilder().Raw(frame).Dqt(3, 1).bytes(), kJpegFailed,
         JpegError::BadSegment, true},
        {"DAC after the frame", StreamBuilder().Raw(frame).Segment(0xCC, {0x00, 0x10}).bytes(), kJpegFailed,
         JpegError::ArithmeticCoding, true},
        {"scan selector names no component", withScan(frame, {{9, 0x00}}), kJpegOk, JpegError::BadScanHeader, true},
        {"scan of no component", withScan(frame, {}), kJpegOk, JpegError::BadScanHeader, true},
        {"scan naming the frame's components out of order",
         withScan(Prefix().Sof0(16, 8, ColourFrame()).bytes(), {{1, 0x00}, {3, 0x11}, {2, 0x11}}), kJpegOk,
         JpegError::BadScanHeader, true},
        {"scan of coefficients 0 to 5 only",
         StreamBuilder().Raw(frame).Segment(0xDA, {1, 1, 0x00, 0, 5, 0}).Raw(block).Eoi().bytes(), kJpegOk,
         JpegError::BadScanHeader, true},
        {"scan with successive approximation",
         StreamBuilder().Raw(frame).Segment(0xDA, {1, 1, 0x00, 0, 63, 0x10}).Raw(block).Eoi().bytes(), kJpegOk,
         JpegError::BadScanHeader, true},
        {"scan length too long", StreamBuilder().Raw(frame).Segment(0xDA, {1, 1, 0, 0, 63, 0, 0}).bytes(), kJpegOk,
         JpegError::BadScanHeader, true},
        {"AC table 1 never defined", withScan(frame, {{1, 0x01}}), kJpegFailed, JpegError::BadScanLayout, true},
        {"DC table 3", withScan(frame, {{1, 0x30}}), kJpegFailed, JpegError::BadScanLayout, true},
        {"Huffman tables never defined",
         withScan(StreamBuilder().Soi().Dqt(0, 8).Sof0(8, 8, GreyFrame()).bytes(), {{1, 0x00}}), kJpegFailed,
         JpegError::BadScanLayout, true},
        {"quantisation table never defined",
         withScan(StreamBuilder().Soi().StandardTables().Sof0(8, 8, GreyFrame()).bytes(), {{1, 0x00}}), kJpegFailed,
         JpegError::BadScanLayout, true},
        {"quantisation selector 2", withScan(Prefix().Sof0(8, 8, {{1, 0x11, 2}}).bytes(), {{1, 0x00}}), kJpegFailed,
         JpegError::BadScanLayout, true},
        {"colour scan of Y alone", withScan(Prefix().Sof0(16, 8, colour).bytes(), {{1, 0x00}}), kJpegFailed,
         JpegError::BadScanLayout, true},
        {"colour scan naming Y twice",
         withScan(Prefix().Sof0(16, 8, colour).bytes(), {{1, 0x00}, {1, 0x00}, {2, 0x00}}), kJpegOk,
         JpegError::BadScanHeader, true},
    };
    for (const Case& c : cases) {
        for (JpegEngine engine : kEngines) {
            // Both engines run each case, as the statuses and errors belong to the decoder's
            // contract and not to one engine.
            const Decoded d = Decode(c.stream, {.engine = engine});
            EXPECT_EQ(d.status, c.status) << c.name;
            EXPECT_EQ(d.error, c.error) << c.name;
            // A width of -1 means that the header callback did not run.
            EXPECT_EQ(d.width != -1, c.header) << c.name;
            EXPECT_TRUE(d.rows.empty()) << c.name;
            // Must stop the test on failure, because the check of the last but one event below
            // indexes size() - 2.
            ASSERT_GE(d.events.size(), 2u);
            EXPECT_EQ(d.events.front(), "begin");
            // Once the input has begun, both ends are called in this order whatever the outcome. A
            // failing begin is the exception, tested separately below.
            EXPECT_EQ(d.events[d.events.size() - 2], "endInput") << c.name;
            EXPECT_EQ(d.events.back(), "endOutput") << c.name;
        }
    }
}

TEST(JpegDecode, SoiCheckReadsOneByteWhenTheFirstIsNotFf)
{
    // With one byte per read, the second byte is fetched only after an FF.
    EXPECT_EQ(Decode({0x12, 0xD8}, {.chunk = 1}).reads, 1);
    // D9 is not the second byte of SOI, so decoding stops after these two reads.
    EXPECT_EQ(Decode({0xFF, 0xD9}, {.chunk = 1}).reads, 2);
}

TEST(JpegDecode, FailedBeginInputCallsNothingElse)
{
    // The stream itself is valid, so the failure can come only from the refused begin. Neither
    // endInput nor endOutput may follow it.
    const Decoded d = Decode(GreyStream(8, 8, {0}), {.failBegin = true});
    EXPECT_EQ(d.status, kJpegFailed);
    EXPECT_EQ(d.events, std::vector<std::string>{"begin"});
}

// Height 10: the first band delivers rows 0-7, the second (MCUs covering
// rows 8-15) rows 8 and 9. One byte per read shows that the second band's
// data is read between rows 7 and 8, and the EOI after the last row.
TEST(JpegDecode, DeliversRowsBandByBand)
{
    // DC coefficients 4, 8, 12, 16 with quantiser 8: samples 4 to 16.
    const Bytes stream = GreyStream(16, 10, {4, 4, 4, 4});
    for (JpegEngine engine : kEngines) {
        const Decoded d = Decode(stream, {.engine = engine, .chunk = 1});
        ASSERT_EQ(d.status, kJpegOk);
        EXPECT_EQ(d.error, JpegError::None);
        EXPECT_EQ(d.width, 16);
        EXPECT_EQ(d.height, 10);
        EXPECT_EQ(d.components, 1);
        // Stops the test if rows are missing, since BlockRow would throw on them.
        ASSERT_EQ(d.rows.size(), 10u);
        for (int32_t r = 0; r < 10; ++r) {
            // The DC prediction carries on from one band to the next: the four differences of 4
            // add up to 4 and 8 in the first band and 12 and 16 in the second. Row 9 therefore
            // expects 128 + 8 + 4 = 140 in its left block and 144 in its right one.
            const int32_t band = r / 8;
            EXPECT_EQ(BlockRow(d, r, 0), Repeat(static_cast<uint8_t>(128 + 8 * band + 4), 8)) << r;
            EXPECT_EQ(BlockRow(d, r, 1), Repeat(static_cast<uint8_t>(128 + 8 * band + 8), 8)) << r;
        }
        // Finds the first event of that name, or the end of the list if there is none.
        const auto at = [&](const std::string& e) { return std::find(d.events.begin(), d.events.end(), e); };
        EXPECT_LT(at("header"), at("row 0"));
        // The search covers the events between the two rows and returns its end, row 8, when it
        // meets no read there.
        EXPECT_NE(std::find(at("row 7"), at("row 8"), "read"), at("row 8"));
        const std::vector<std::string> tail(at("row 8"), d.events.end());
        // The two reads are the bytes FF and D9 of EOI. None falls between rows 8 and 9, as one
        // band yields both, and nothing follows row 9 although the band's blocks reach down to row
        // 15.
        EXPECT_EQ(tail, (std::vector<std::string>{"row 8", "row 9", "read", "read", "endInput", "endOutput"}));
    }
}

// A DC table as optimising encoders write it: categories by frequency, some
// missing, so code lengths fall in symbol order. Every difference decodes.
TEST(JpegDecode, OptimisedDcTableDecodesEveryCategory)
{
    // The first list counts the codes of 1, 2, 3 and 4 bits. Codes are given out in order, so
    // category 3 gets 00, 2 gets 01, 4 gets 100, 0 gets 101 and 7 gets 1100. A decoder that took
    // codes to grow longer with the symbol would misread this table.
    const HuffmanSpec dc = MakeSpec({0, 2, 2, 1}, {3, 2, 4, 0, 7});
    // Together these use all five categories: 5 is in category 3, 2 in 2, -9 in 4, 0 in 0, and 100
    // and -100 in 7.
    const std::vector<int32_t> differences = {5, 2, -9, 0, 100, -100};
    ScanWriter scan(dc, TableK5());
    for (int32_t d : differences)
        scan.Block(d);
    const Bytes stream = StreamBuilder()
                             .Soi()
                             .Dqt(0, 8)
                             .Dht(0x00, dc)
                             .Dht(0x10, TableK5())
                             .Sof0(48, 8, GreyFrame())
                             .Sos(ScanOf(GreyFrame()))
                             .Raw(scan.Finish())
                             .Eoi()
                             .bytes();
    for (JpegEngine engine : kEngines) {
        const Decoded d = Decode(stream, {.engine = engine});
        ASSERT_EQ(d.status, kJpegOk);
        EXPECT_EQ(d.error, JpegError::None);
        ASSERT_EQ(d.rows.size(), 8u);
        // Differences add up along the row to 5, 7, -2, -2, 98 and -2, so the samples are 133,
        // 135, 126, 126, 226 and 126. They stay within 0 to 255, so clamping cannot hide a wrong
        // sum.
        int32_t dcValue = 0;
        for (int32_t m = 0; m < 6; ++m) {
            dcValue += differences[static_cast<size_t>(m)];
            EXPECT_EQ(BlockRow(d, 7, m), Repeat(static_cast<uint8_t>(128 + dcValue), 8)) << m;
        }
    }
}

TEST(JpegDecode, RefusedRowEndsTheScan)
{
    for (JpegEngine engine : kEngines) {
        // The picture has two bands, so both the rest of the first band and the whole second one
        // are still due when row 0 is refused.
        const Decoded d = Decode(GreyStream(8, 16, {1, 1}), {.engine = engine, .refuseRow = 0});
        EXPECT_EQ(d.status, kJpegOk);
        EXPECT_EQ(d.error, JpegError::RowRefused);
        // With row 0 directly before endInput, neither another row nor another read came after the
        // refusal. The status stays kJpegOk, and the error alone tells of it.
        const std::vector<std::string> tail(d.events.end() - 3, d.events.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"row 0", "endInput", "endOutput"}));
    }
}

// A scan cut after its second block (by the end of the input, or by a
// restart marker): the third block is finished with what follows (padding,
// then zero bytes or the data after the marker), no further block is
// decoded, and every later MCU repeats the third; all rows are delivered.
TEST(JpegDecode, ScanErrorsRepeatTheLastBlocks)
{
    // AC coefficients are given as pairs of a zero run and a value. {0, 3} sets coefficient 1, and
    // {2, -5} skips two more and sets coefficient 4.
    ScanWriter first(TableK3(), TableK5());
    first.Block(4, {{0, 3}, {2, -5}});
    first.Block(4, {{5, 7}});
    // The frame needs 4 * 2 = 8 blocks but the scan holds two, so the data gives out in the middle
    // of the first band.
    const Bytes head = Prefix().Sof0(32, 16, GreyFrame()).Sos(ScanOf(GreyFrame())).Raw(first.Finish()).bytes();
    // The six blocks the picture still lacks. Data for them is there after the marker, yet the
    // decoder must not go on to decode them all.
    ScanWriter rest(TableK3(), TableK5());
    for (int32_t i = 0; i < 6; ++i)
        rest.Block(3, {{1, -2}});
    const struct {
        const char* name;
        Bytes stream;
        // The source can report its end either by a failing read or by a successful read of 0
        // bytes, and both must lead to the same result.
        bool readZero;
        JpegError error;
    } cases[] = {
        {"read fails", head, false, JpegError::InputEnded},
        {"read gives 0 bytes", head, true, JpegError::InputEnded},
        {"RST0 in the scan", StreamBuilder().Raw(head).Raw({0xFF, 0xD0}).Raw(rest.Finish()).bytes(), false,
         JpegError::MarkerInScan},
    };
    for (const auto& c : cases) {
        Decoded byEngine[2];
        for (int32_t e = 0; e < 2; ++e) {
            const Decoded d = Decode(c.stream, {.engine = kEngines[e], .readZeroAtEnd = c.readZero});
            EXPECT_EQ(d.status, kJpegOk) << c.name;
            EXPECT_EQ(d.error, c.error) << c.name;
            ASSERT_EQ(d.rows.size(), 16u) << c.name;
            for (int32_t r = 0; r < 16; ++r)
                for (int32_t m = 0; m < 4; ++m) {
                    // Blocks 0 to 2 of the first band were decoded and are skipped. Everything
                    // else must equal block 2 at the same line within its band: row 11 of MCU 0,
                    // for example, equals row 3 of MCU 2.
                    if (r < 8 && m < 3)
                        continue;
                    EXPECT_EQ(BlockRow(d, r, m), BlockRow(d, r % 8, 2)) << c.name << " row " << r << " MCU " << m;
                }
            // Makes the comparison above mean something: if blocks 1 and 2 looked alike, repeating
            // the wrong one would go unnoticed.
            EXPECT_NE(BlockRow(d, 0, 1), BlockRow(d, 0, 2)) << c.name;
            byEngine[e] = d;
        }
        EXPECT_EQ(byEngine[0], byEngine[1]) << c.name;
    }
}

// A grey 24x8 picture with a restart interval of one MCU: each interval is
// one block whose DC difference, 8, is counted from 0 again (samples 136), so a followed
// restart gives three equal blocks; a marker out of turn, bytes before it or
// no marker at all are recorded as damage.
TEST(JpegDecode, RestartIntervalsResetTheDcPrediction)
{
    // Each interval comes from a writer of its own, so its DC prediction starts from 0 and its
    // bits are padded to a whole byte, as a restart marker requires.
    auto interval = [] {
        ScanWriter w(TableK3(), TableK5());
        w.Block(8);
        return w.Finish();
    };
    // Takes what stands between neighbouring intervals, so two entries give the three blocks of
    // the 24-pixel width. An empty entry joins two intervals with no marker.
    auto stream = [&](const std::vector<Bytes>& between) {
        StreamBuilder b = Prefix();
        // The DRI payload is a 16-bit number with the high byte first, here an interval of one
        // MCU.
        b.Segment(0xDD, {0, 1}).Sof0(24, 8, GreyFrame()).Sos(ScanOf(GreyFrame())).Raw(interval());
        for (const Bytes& marker : between)
            b.Raw(marker).Raw(interval());
        return b.Eoi().bytes();
    };
    // The markers are numbered from RST0 at the first interval's end. That is why RST1 followed by
    // RST2 is damage although the two are in sequence with each other.
    const struct {
        const char* name;
        std::vector<Bytes> between;
        JpegError error;
    } cases[] = {
        {"RST0, RST1", {{0xFF, 0xD0}, {0xFF, 0xD1}}, JpegError::None},
        {"fill bytes before a marker", {{0xFF, 0xFF, 0xD0}, {0xFF, 0xD1}}, JpegError::None},
        {"RST1 first", {{0xFF, 0xD1}, {0xFF, 0xD2}}, JpegError::MarkerInScan},
        {"a byte before RST0", {{0x00, 0xFF, 0xD0}, {0xFF, 0xD1}}, JpegError::MarkerInScan},
        {"no marker", {{}, {}}, JpegError::MarkerInScan},
    };
    for (const auto& c : cases) {
        Decoded byEngine[2];
        for (int32_t e = 0; e < 2; ++e) {
            const Decoded d = Decode(stream(c.between), {.engine = kEngines[e]});
            EXPECT_EQ(d.status, kJpegOk) << c.name;
            EXPECT_EQ(d.error, c.error) << c.name;
            ASSERT_EQ(d.rows.size(), 8u) << c.name;
            // Pixels are fixed only for undamaged streams; for the others the engines need only
            // agree with each other. If the prediction were not reset, the third block would show
            // 128 + 24 = 152 instead of 136.
            if (c.error == JpegError::None) {
                EXPECT_EQ(BlockRow(d, 0, 0), Repeat(128 + 8, 8)) << c.name;
                EXPECT_EQ(BlockRow(d, 0, 2), Repeat(128 + 8, 8)) << c.name;
            }
            byEngine[e] = d;
        }
        EXPECT_EQ(byEngine[0], byEngine[1]) << c.name;
    }
}

// Damage around and inside a valid grey scan of two blocks (quantiser 8,
// so the largest coefficient of a real picture is 1151 / 8 = 143): what
// follows the last MCU must be EOI (fill bytes and restart markers before
// it aside), a byte where a marker is due is damage before the frame too,
// and so is a dequantised coefficient beyond the range of real pictures.
TEST(JpegDecode, RecordsDamageAroundAndInsideTheScan)
{
    struct Block {
        int32_t dc;
        std::vector<std::pair<int32_t, int32_t>> ac;
    };
    // The trailer takes the place of EOI, so each case decides how the stream ends. The bytes in
    // beforeFrame go straight after SOI, where the marker of the first table segment is due.
    const auto stream = [](const std::vector<Block>& blocks, const Bytes& trailer, const Bytes& beforeFrame = {}) {
        ScanWriter w(TableK3(), TableK5());
        for (const Block& b : blocks)
            w.Block(b.dc, b.ac);
        return StreamBuilder()
            .Soi()
            .Raw(beforeFrame)
            .Dqt(0, 8)
            .StandardTables()
            .Sof0(16, 8, GreyFrame())
            .Sos(ScanOf(GreyFrame()))
            .Raw(w.Finish())
            .Raw(trailer)
            .bytes();
    };
    // Reaches the limit with both signs and at both ends of the block: DC 143, coefficient 1 at
    // -143, then DC 143 - 286 = -143 and, after a run of 62 zeros, coefficient 63 at 143.
    // Dequantised, 143 * 8 = 1144 is still within 1151, whereas the 144 used in the cases below
    // gives 1152.
    const std::vector<Block> valid = {{143, {{0, -143}}}, {-286, {{62, 143}}}};
    const Bytes eoi = {0xFF, 0xD9};
    // The range applies to the DC value after prediction, not to the difference: 100 followed by
    // 50 gives 150 * 8 = 1200, which is too large although each difference is small. Damage found
    // after the header leaves the status at kJpegOk, while the stray byte before the tables ends
    // decoding with kJpegBadTables.
    const struct {
        const char* name;
        Bytes stream;
        int32_t status;
        JpegError error;
    } cases[] = {
        {"EOI", stream(valid, eoi), kJpegOk, JpegError::None},
        {"fill bytes before EOI", stream(valid, {0xFF, 0xFF, 0xFF, 0xD9}), kJpegOk, JpegError::None},
        {"a restart marker before EOI", stream(valid, {0xFF, 0xD0, 0xFF, 0xD9}), kJpegOk, JpegError::None},
        {"no EOI", stream(valid, {}), kJpegOk, JpegError::InputEnded},
        {"a byte before EOI", stream(valid, {0x00, 0xFF, 0xD9}), kJpegOk, JpegError::ExtraneousBytes},
        {"a stuffed FF before EOI", stream(valid, {0xFF, 0x00, 0xFF, 0xD9}), kJpegOk, JpegError::ExtraneousBytes},
        {"a byte after a restart marker", stream(valid, {0xFF, 0xD0, 0x12, 0xFF, 0xD9}), kJpegOk,
         JpegError::ExtraneousBytes},
        {"another scan", stream(valid, {0xFF, 0xDA, 0x00, 0x08}), kJpegOk, JpegError::NoEndOfImage},
        {"a byte before a table segment", stream(valid, eoi, {0x00}), kJpegBadTables, JpegError::ExtraneousBytes},
        {"DC beyond the range", stream({{144, {}}, {0, {}}}, eoi), kJpegOk, JpegError::CoefficientRange},
        {"DC prediction carried beyond the range", stream({{100, {}}, {50, {}}}, eoi), kJpegOk,
         JpegError::CoefficientRange},
        {"AC beyond the range", stream({{0, {{5, -144}}}, {0, {}}}, eoi), kJpegOk, JpegError::CoefficientRange},
    };
    for (const auto& c : cases) {
        Decoded byEngine[2];
        for (int32_t e = 0; e < 2; ++e) {
            const Decoded d = Decode(c.stream, {.engine = kEngines[e]});
            EXPECT_EQ(d.status, c.status) << c.name;
            EXPECT_EQ(d.error, c.error) << c.name;
            byEngine[e] = d;
        }
        EXPECT_EQ(byEngine[0], byEngine[1]) << c.name;
    }
}

// One colour MCU: Y0, Y1 with quantisation table 0, Cb and Cr with table 1
// and Huffman tables 1, from one DQT and one DHT segment placed between the
// frame header and the scan. Component identifiers 0, 1, 2 work as 1, 2, 3.
TEST(JpegDecode, ColourMcuWithTablesAfterTheFrame)
{
    // Table 0 of 8s, table 1 of 16s: a chroma DC coefficient c gives 2c.
    Bytes dqt{0x00};
    // Each table is an identifier byte and 64 values, so the first ends at byte 65 and the second
    // at byte 130.
    dqt.resize(65, 8);
    dqt.push_back(0x01);
    dqt.resize(130, 16);
    Bytes dht;
    // The high four bits give the class, 0 for DC and 1 for AC, and the low four the identifier.
    // Tables 0 and 1 get the same content, which lets one ScanWriter code the luma and the chroma
    // blocks.
    for (uint8_t classAndId : {0x00, 0x10, 0x01, 0x11}) {
        const HuffmanSpec def = classAndId & 0x10 ? TableK5() : TableK3();
        dht.push_back(classAndId);
        dht.insert(dht.end(), def.Counts, def.Counts + 16);
        dht.insert(dht.end(), def.Values, def.Values + def.ValueCount);
    }
    // Prediction is kept per component: Y1 adds its 16 to Y0 and reaches 32, while Cb and Cr each
    // start from 0. With quantiser 16, Cb becomes -20 * 16 / 8 = -40 and Cr 30 * 16 / 8 = 60.
    ScanWriter scan(TableK3(), TableK5());
    scan.Block(16);   // Y0: 16
    scan.Block(16);   // Y1: 32
    scan.Block(-20);  // Cb: -40
    scan.Block(30);   // Cr: 60
    const Bytes data = scan.Finish();

    int32_t y0[64], y1[64], cb[64], cr[64];
    std::fill_n(y0, 64, 16);
    std::fill_n(y1, 64, 32);
    std::fill_n(cb, 64, -40);
    std::fill_n(cr, 64, 60);
    uint8_t expected[8 * 48];
    // The expected pixels come from PlaceColourMcu, so this test covers tables, prediction,
    // component order and cropping, but not the colour arithmetic itself. The buffer holds the
    // full MCU, 8 rows of 16 pixels at 3 bytes.
    PlaceColourMcu(y0, y1, cb, cr, expected, 0, 48);

    for (uint8_t firstId : {0, 1}) {
        const std::vector<Component> frame = {{firstId, 0x21, 0},
                                              {static_cast<uint8_t>(firstId + 1), 0x11, 1},
                                              {static_cast<uint8_t>(firstId + 2), 0x11, 1}};
        const std::vector<ScanEntry> entries = {{firstId, 0x00},
                                                {static_cast<uint8_t>(firstId + 1), 0x11},
                                                {static_cast<uint8_t>(firstId + 2), 0x11}};
        // The frame header selects quantisation tables 0 and 1 before either is defined. This must
        // be accepted, since the tables are needed only when the scan starts.
        const Bytes stream = StreamBuilder()
                                 .Soi()
                                 .Sof0(13, 7, frame)
                                 .Segment(0xDB, dqt)
                                 .Segment(0xC4, dht)
                                 .Sos(entries)
                                 .Raw(data)
                                 .Eoi()
                                 .bytes();
        for (JpegEngine engine : kEngines) {
            const Decoded d = Decode(stream, {.engine = engine});
            ASSERT_EQ(d.status, kJpegOk) << int{firstId};
            EXPECT_EQ(d.error, JpegError::None);
            EXPECT_EQ(d.components, 3);
            ASSERT_EQ(d.rows.size(), 7u);
            // The picture is smaller than its MCU: 7 of the 8 rows are delivered, each cut to 13 *
            // 3 = 39 of the 48 bytes.
            for (int32_t r = 0; r < 7; ++r)
                EXPECT_EQ(d.rows[r], Bytes(expected + 48 * r, expected + 48 * r + 39)) << r;
        }
    }
    // The chroma offsets really differ per channel (blue-green-red order).
    EXPECT_NE(expected[0], expected[2]);
}

TEST(JpegDecode, CommentBeforeTheFrameReachesHeader)
{
    const auto com = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    const Bytes scan = [] {
        ScanWriter w(TableK3(), TableK5());
        w.Block(0);
        return w.Finish();
    }();
    // The flag is separate from the text because an empty comment still counts as one. The last
    // comment before the frame wins, one after the frame comes too late for the header, and an
    // APP1 segment is not a comment.
    const struct {
        Bytes stream;
        bool hasComment;
        std::string comment;
    } cases[] = {
        {Prefix().Segment(0xFE, com("first")).Segment(0xFE, com("second")).Sof0(8, 8, GreyFrame())
             .Segment(0xFE, com("late")).Sos(ScanOf(GreyFrame())).Raw(scan).bytes(),
         true, "second"},
        {Prefix().Segment(0xFE, {}).Sof0(8, 8, GreyFrame()).Sos(ScanOf(GreyFrame())).Raw(scan).bytes(), true, ""},
        {Prefix().Sof0(8, 8, GreyFrame()).Segment(0xFE, com("late")).Sos(ScanOf(GreyFrame())).Raw(scan).bytes(),
         false, ""},
        {Prefix().Segment(0xE1, com("Exif data")).Sof0(8, 8, GreyFrame()).Sos(ScanOf(GreyFrame())).Raw(scan).bytes(),
         false, ""},
    };
    for (const auto& c : cases) {
        // These streams stop after the scan data with no EOI, so the status and the rows are
        // checked here but not the error.
        const Decoded d = Decode(c.stream);
        EXPECT_EQ(d.status, kJpegOk);
        EXPECT_EQ(d.rows.size(), 8u);
        EXPECT_EQ(d.hadComment, c.hasComment);
        EXPECT_EQ(d.comment, c.comment);
    }
}

// Each decode starts without tables: a stream that relies on the previous
// stream's tables is refused.
TEST(JpegDecode, TablesDoNotCarryOver)
{
    // Has to run first: it loads tables 0 of each kind, which the second stream would find and use
    // if they outlived the call.
    EXPECT_EQ(Decode(GreyStream(8, 8, {58})).status, kJpegOk);
    const Bytes bare = StreamBuilder().Soi().Sof0(8, 8, GreyFrame()).Sos(ScanOf(GreyFrame())).Raw({0}).bytes();
    const Decoded d = Decode(bare);
    EXPECT_EQ(d.status, kJpegFailed);
    EXPECT_EQ(d.error, JpegError::BadScanLayout);
}

// Content of the blocks that the stream generator below draws: mostly small
// values, sometimes the largest categories, long runs and ZRL codes.
std::vector<std::pair<int32_t, int32_t>> RandomAc(std::mt19937& rng)
{
    std::vector<std::pair<int32_t, int32_t>> pairs;
    // Index in scan order of the last coefficient placed, starting at the DC.
    int32_t k = 0;
    const int32_t wanted = static_cast<int32_t>(rng() % 20);
    for (int32_t i = 0; i < wanted; ++i) {
        // One run in eight may reach 39. A run above 15 does not fit a single code and needs ZRL
        // codes before it.
        const int32_t run = rng() % 8 == 0 ? static_cast<int32_t>(rng() % 40) : static_cast<int32_t>(rng() % 3);
        // 1023 is the largest value of AC category 10, the highest that baseline coding has.
        const int32_t limit = rng() % 10 == 0 ? 1023 : 40;
        int32_t value = static_cast<int32_t>(rng() % (2 * limit + 1)) - limit;
        // Zero is not a codable value, since size 0 stands for the end of the block or for ZRL.
        if (value == 0)
            value = 1;
        // The new coefficient would land at k + run + 1, and 63 is the last place. From k = 60, a
        // run of 2 still fits, while a run of 3 would land at 64.
        if (k + run + 1 > 63) {
            // Now and then a run that goes past the block's end.
            if (rng() % 32 == 0)
                pairs.emplace_back(run, value);
            // Ends the list in either case, so a pair that overruns the block is its last one.
            break;
        }
        pairs.emplace_back(run, value);
        k += run + 1;
    }
    return pairs;
}

HuffmanSpec RandomSpec(std::mt19937& rng, int32_t symbolLimit)
{
    // Index i counts the codes of i + 1 bits. At most 10 draws add up to 4 codes each, so a count
    // stays at 40 or below and cannot overflow its byte.
    std::vector<uint8_t> counts(16, 0);
    std::vector<uint8_t> values;
    const int32_t used = 1 + static_cast<int32_t>(rng() % 10);
    for (int32_t i = 0; i < used; ++i) {
        // Nothing checks that the codes fit: many short ones give an over-full table, which is
        // refused as in the status test above, and the engines are then compared on that refusal.
        // Values may also repeat, giving one symbol several codes.
        const int32_t length = static_cast<int32_t>(rng() % 16);
        const int32_t add = 1 + static_cast<int32_t>(rng() % 4);
        counts[length] = static_cast<uint8_t>(counts[length] + add);
        for (int32_t k = 0; k < add; ++k)
            values.push_back(static_cast<uint8_t>(rng() % symbolLimit));
    }
    return MakeSpec(counts, values);
}

// Corrupts a stream in one of several ways, mostly within the scan.
Bytes Corrupt(Bytes s, size_t scanStart, std::mt19937& rng)
{
    // Needs at least two bytes of scan data. This also keeps the divisors below from being zero.
    if (s.size() <= scanStart + 1)
        return s;
    const size_t span = s.size() - scanStart;
    // Lies between scanStart and the last byte, so cutting here leaves the headers whole.
    const size_t at = scanStart + rng() % span;
    switch (rng() % 6) {
    case 0:  // cut short
        s.resize(at);
        break;
    case 1:  // flipped bits
        for (int32_t i = 0; i < 3; ++i)
            s[scanStart + rng() % span] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
    case 2:  // a marker in the scan
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), {0xFF, static_cast<uint8_t>(0xD0 + rng() % 8)});
        break;
    case 3:  // a run of FF bytes
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), 5, 0xFF);
        break;
    case 4:  // random bytes anywhere after SOI
        for (int32_t i = 0; i < 4; ++i)
            s[2 + rng() % (s.size() - 2)] = static_cast<uint8_t>(rng());
        break;
    default:  // random scan data
        for (size_t i = at; i < s.size(); ++i)
            s[i] = static_cast<uint8_t>(rng());
        break;
    }
    return s;
}

// The fast engine must make the same calls with the same rows and end with
// the same status and error as the reference engine: on valid streams of many
// shapes, on corrupt ones, on random Huffman tables (over-full, lengths out
// of symbol order) and with every read size.
TEST(JpegDecode, FastEngineMatchesReference)
{
    // The seed is fixed, so a failing round comes back when the same build is run again and its
    // number can be used to find it.
    std::mt19937 rng(2024);
    int32_t compared = 0;
    int32_t withErrors = 0;
    std::set<JpegError> errorsMet;
    for (int32_t round = 0; round < 1500; ++round) {
        const bool colour = round % 2;
        const std::vector<Component> frame = colour ? ColourFrame() : GreyFrame();
        const int32_t width = 1 + static_cast<int32_t>(rng() % 50);
        const int32_t height = 1 + static_cast<int32_t>(rng() % 30);
        // Despite its name this counts blocks. A colour MCU covers 16x8 pixels with four blocks,
        // Y0, Y1, Cb and Cr, and a grey one covers 8x8 with one. A 17x9 picture takes 2 * 2 * 4 =
        // 16 blocks in colour and 3 * 2 = 6 in grey.
        const int32_t mcus = colour ? ((width + 15) / 16) * ((height + 7) / 8) * 4 : ((width + 7) / 8) * ((height + 7) / 8);

        StreamBuilder b;
        // A quantiser of 255 in every ninth round pushes even small coefficients out of range: 5 *
        // 255 = 1275 is already above 1151.
        b.Soi().Dqt(0, static_cast<uint8_t>(round % 9 == 0 ? 255 : 1 + rng() % 60));
        Bytes data;
        const bool randomTables = round % 5 == 4;
        if (randomTables) {
            b.Dht(0x00, RandomSpec(rng, 16)).Dht(0x10, RandomSpec(rng, 256));
            // Random tables may lack the symbols a ScanWriter needs, so the scan is plain random
            // bytes instead of coded blocks.
            data.resize(20 + rng() % 400);
            for (uint8_t& v : data)
                v = static_cast<uint8_t>(rng());
        } else {
            b.StandardTables();
            ScanWriter w(TableK3(), TableK5());
            // One difference in eight spans -2047 to 2047, up to the largest baseline DC category,
            // 11. The others stay within 20 of zero.
            for (int32_t i = 0; i < mcus; ++i)
                w.Block(rng() % 8 == 0 ? static_cast<int32_t>(rng() % 4095) - 2047 : static_cast<int32_t>(rng() % 41) - 20,
                        RandomAc(rng));
            data = w.Finish();
        }
        b.Sof0(width, height, frame).Sos(ScanOf(frame));
        // Taken before the scan data is added, so it marks the first byte after the scan header,
        // where Corrupt may begin.
        const size_t scanStart = b.bytes().size();
        b.Raw(data);
        Bytes stream = b.bytes();
        // Two rounds in three are damaged. The divisors 2, 3, 4, 5 and 9 used on the round number
        // let colour, damage, small reads, random tables and the large quantiser meet in many
        // combinations.
        if (round % 3 != 0)
            stream = Corrupt(stream, scanStart, rng);

        // Reads of 1 to 7 bytes make the input run dry in the middle of codes, stuffed bytes and
        // markers, where an engine that looks ahead could behave differently.
        const int32_t chunk = round % 4 == 0 ? 1 + static_cast<int32_t>(rng() % 7) : 1024;
        const Decoded reference = Decode(stream, {.engine = JpegEngine::Reference, .chunk = chunk});
        const Decoded fast = Decode(stream, {.engine = JpegEngine::Fast, .chunk = chunk});
        ASSERT_EQ(reference.status, fast.status) << "round " << round;
        ASSERT_EQ(reference.error, fast.error) << "round " << round;
        // The events include the reads, so the fast engine must also fetch input at the same
        // points between rows, not just deliver the same pixels.
        ASSERT_EQ(reference.events, fast.events) << "round " << round;
        // Compared as a plain truth value so that a mismatch does not print whole pictures.
        ASSERT_TRUE(reference.rows == fast.rows) << "round " << round;
        ++compared;
        withErrors += reference.error != JpegError::None;
        errorsMet.insert(reference.error);
    }
    // The corruptions must actually reach the scan's error paths.
    EXPECT_GT(withErrors, 300);
    // Guards the generator: if a change to it stops producing one of these errors, the engines
    // would no longer be compared on that path, and the test fails here instead of passing
    // quietly.
    for (JpegError e : {JpegError::InputEnded, JpegError::MarkerInScan, JpegError::NoDcCode, JpegError::NoAcCode,
                        JpegError::RunPastBlock, JpegError::CoefficientRange,
                        JpegError::ExtraneousBytes})
        EXPECT_TRUE(errorsMet.count(e)) << "no stream ended with error " << static_cast<int32_t>(e);
    std::printf("compared %d streams, %d of them with a recorded error\n", compared, withErrors);
}

}  // namespace
