// Exactness of the JPEG building blocks: zigzag order, Huffman code
// assignment and searches, the fixed-point inverse DCT and placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <numbers>
#include <random>

#include "codecs/jpeg/jpeg_huffman.h"
#include "codecs/jpeg/jpeg_idct.h"
#include "codecs/jpeg/jpeg_kernels.h"
#include "platform/cpu_features.h"
#include "tests/jpeg/jpeg_test_support.h"

using namespace jpegtest;

namespace {

// Bits of a string of '0' and '1'; reading past it yields 1 bits and is
// counted as an overrun.
class StringBits {
public:
    explicit StringBits(std::string bits) : bits_(std::move(bits)) {}
    int32_t ReadBit()
    {
        if (pos_ >= bits_.size()) {
            ++overrun_;
            return 1;
        }
        return bits_[pos_++] == '1';
    }
    int32_t ReadBits(int32_t n)
    {
        int32_t v = 0;
        while (n--)
            v = (v << 1) | ReadBit();
        return v;
    }
    size_t pos_ = 0;
    int32_t overrun_ = 0;

private:
    std::string bits_;
};

std::string CodeString(const HuffmanCodeTable& t, int32_t symbol)
{
    std::string s;
    for (int32_t i = t.Length[symbol] - 1; i >= 0; --i)
        s += ((t.Code[symbol] >> i) & 1) ? '1' : '0';
    return s;
}

TEST(JpegZigzag, FollowsTheAntiDiagonalsAlternatingDirection)
{
    int32_t expected[64];
    int32_t position = 0;
    for (int32_t diagonal = 0; diagonal < 15; ++diagonal) {
        for (int32_t i = 0; i <= diagonal; ++i) {
            // Odd diagonals run from the top row down, even ones upwards.
            const int32_t row = diagonal % 2 ? i : diagonal - i;
            const int32_t column = diagonal - row;
            if (row < 8 && column < 8)
                expected[8 * row + column] = position++;
        }
    }
    for (int32_t i = 0; i < 64; ++i)
        EXPECT_EQ(ZigzagPosition[i], expected[i]) << "natural index " << i;
}

TEST(JpegHuffman, TableK3CodesAndDcSearch)
{
    HuffmanCodeTable dc;
    ASSERT_TRUE(BuildHuffmanCodes(TableK3(), jpeg::kDcSlots, &dc));
    EXPECT_EQ(CodeString(dc, 0), "00");
    EXPECT_EQ(CodeString(dc, 1), "010");
    EXPECT_EQ(CodeString(dc, 5), "110");
    EXPECT_EQ(CodeString(dc, 6), "1110");
    EXPECT_EQ(CodeString(dc, 11), "111111110");
    EXPECT_EQ(dc.Length[12], 0);

    HuffmanDecodeTable table;
    BuildDcDecodeTable(TableK3(), &table);
    const struct {
        const char* bits;
        int32_t category;
    } cases[] = {{"00", 0}, {"010", 1}, {"110", 5}, {"111111110", 11}};
    for (const auto& c : cases) {
        StringBits bits(c.bits);
        jpeg::SearchFault fault = jpeg::SearchFault::None;
        EXPECT_EQ(jpeg::SearchSymbol(table, bits, &fault), c.category) << c.bits;
        EXPECT_EQ(bits.pos_, std::strlen(c.bits)) << c.bits;
        EXPECT_EQ(bits.overrun_, 0);
        EXPECT_EQ(fault, jpeg::SearchFault::None);
    }
    // The all-ones code is no DC code: a fault after 16 bits.
    StringBits ones(std::string(20, '1'));
    jpeg::SearchFault fault = jpeg::SearchFault::None;
    EXPECT_EQ(jpeg::SearchSymbol(table, ones, &fault), 0);
    EXPECT_EQ(fault, jpeg::SearchFault::NoCode);
    EXPECT_EQ(ones.pos_, 16u);
}

// Optimised DC tables list the most frequent categories first and leave out
// the unused ones, so code lengths do not follow the symbol order: every
// category's code must still decode to it, and unused codes are faults.
TEST(JpegHuffman, DcSearchTakesCodeLengthsInAnyOrder)
{
    const HuffmanSpec def = MakeSpec({0, 2, 2, 1}, {3, 2, 4, 0, 7});
    HuffmanCodeTable codes;
    ASSERT_TRUE(BuildHuffmanCodes(def, jpeg::kDcSlots, &codes));
    HuffmanDecodeTable table;
    BuildDcDecodeTable(def, &table);
    for (int32_t category : {3, 2, 4, 0, 7}) {
        const std::string code = CodeString(codes, category);
        StringBits bits(code + "0101");
        jpeg::SearchFault fault = jpeg::SearchFault::None;
        EXPECT_EQ(jpeg::SearchSymbol(table, bits, &fault), category) << code;
        EXPECT_EQ(bits.pos_, code.size()) << code;
        EXPECT_EQ(fault, jpeg::SearchFault::None);
    }
    // 00, 01 | 100, 101 | 1100: 1101 and above match no category.
    StringBits unused(std::string("1101") + std::string(12, '0'));
    jpeg::SearchFault fault = jpeg::SearchFault::None;
    jpeg::SearchSymbol(table, unused, &fault);
    EXPECT_EQ(fault, jpeg::SearchFault::NoCode);
}

TEST(JpegHuffman, TableK5CodesAndTheAllOnesCode)
{
    const HuffmanSpec def = TableK5();
    ASSERT_EQ(def.ValueCount, 162);
    HuffmanCodeTable codes;
    ASSERT_TRUE(BuildHuffmanCodes(def, jpeg::kAcSlots, &codes));
    EXPECT_EQ(CodeString(codes, 0x00), "1010");
    EXPECT_EQ(CodeString(codes, 0x01), "00");
    EXPECT_EQ(CodeString(codes, 0xF0), "11111111001");
    EXPECT_EQ(CodeString(codes, 0xFA), "1111111111111110");

    HuffmanDecodeTable table;
    BuildHuffmanDecodeTable(def, codes, &table);
    EXPECT_EQ(table.MaxCode[16], 0xFFFE);
    EXPECT_EQ(table.MaxCode[1], -1);
    EXPECT_EQ(table.MaxCode[13], -1);
    EXPECT_EQ(table.MinCode[2], 0);
    EXPECT_EQ(table.ValPtr[16], 37);
    EXPECT_EQ(table.Values[162], 0);

    const struct {
        const char* bits;
        int32_t symbol;
    } cases[] = {{"1010", 0x00}, {"00", 0x01}, {"11111111001", 0xF0}, {"1111111111111110", 0xFA}};
    for (const auto& c : cases) {
        StringBits bits(c.bits);
        jpeg::SearchFault fault = jpeg::SearchFault::None;
        EXPECT_EQ(jpeg::SearchSymbol(table, bits, &fault), c.symbol) << c.bits;
        EXPECT_EQ(bits.pos_, std::strlen(c.bits)) << c.bits;
        EXPECT_EQ(fault, jpeg::SearchFault::None);
    }
    // The all-ones code is no code: a fault after 16 bits, as in a DC table.
    StringBits ones(std::string(16, '1'));
    jpeg::SearchFault fault = jpeg::SearchFault::None;
    EXPECT_EQ(jpeg::SearchSymbol(table, ones, &fault), jpeg::kEndOfBlock);
    EXPECT_EQ(fault, jpeg::SearchFault::NoCode);
    EXPECT_EQ(ones.pos_, 16u);
}

// A damaged table may list a value twice: each place keeps its own code, as
// libjpeg decodes it, and the codes after it stay where they belong.
TEST(JpegHuffman, AValueListedTwiceKeepsBothCodes)
{
    const HuffmanSpec def = MakeSpec({0, 3}, {5, 5, 6});
    HuffmanCodeTable codes;
    ASSERT_TRUE(BuildHuffmanCodes(def, jpeg::kAcSlots, &codes));
    HuffmanDecodeTable tables[2];
    BuildHuffmanDecodeTable(def, codes, &tables[0]);
    BuildDcDecodeTable(def, &tables[1]);
    for (const HuffmanDecodeTable& table : tables)
        for (const auto& [bits, symbol] : {std::pair{"00", 5}, std::pair{"01", 5}, std::pair{"10", 6}}) {
            StringBits source(bits);
            jpeg::SearchFault fault = jpeg::SearchFault::None;
            EXPECT_EQ(jpeg::SearchSymbol(table, source, &fault), symbol) << bits;
            EXPECT_EQ(fault, jpeg::SearchFault::None) << bits;
        }
}

TEST(JpegHuffman, EmptyLengthStillDoublesTheCode)
{
    HuffmanCodeTable codes;
    ASSERT_TRUE(BuildHuffmanCodes(MakeSpec({1, 0, 1}, {7, 9}), jpeg::kAcSlots, &codes));
    EXPECT_EQ(CodeString(codes, 7), "0");
    EXPECT_EQ(CodeString(codes, 9), "100");
}

TEST(JpegHuffman, RefusesTablesThatDoNotFit)
{
    HuffmanCodeTable codes;
    EXPECT_FALSE(BuildHuffmanCodes(MakeSpec({0, 2}, {3, 16}), jpeg::kDcSlots, &codes));  // DC symbol 16
    EXPECT_TRUE(BuildHuffmanCodes(MakeSpec({0, 2}, {3, 15}), jpeg::kDcSlots, &codes));
    HuffmanSpec counted = MakeSpec({0, 2}, {3, 4});
    counted.ValueCount = 3;  // counts add up to 2
    EXPECT_FALSE(BuildHuffmanCodes(counted, jpeg::kAcSlots, &codes));
    // Over-full: the codes of a length reach its all-ones code.
    EXPECT_FALSE(BuildHuffmanCodes(MakeSpec({2}, {5, 6}), jpeg::kAcSlots, &codes));
    EXPECT_FALSE(BuildHuffmanCodes(MakeSpec({1, 1, 2}, {5, 6, 7, 8}), jpeg::kAcSlots, &codes));
    EXPECT_FALSE(BuildHuffmanCodes(MakeSpec({3}, {5, 6, 7}), jpeg::kAcSlots, &codes));
    EXPECT_TRUE(BuildHuffmanCodes(MakeSpec({1, 1, 1}, {5, 6, 7}), jpeg::kAcSlots, &codes));
}

// An AC code that matches no length is a fault that reads 16 bits at most.
TEST(JpegHuffman, AcSearchFaultsStayInsideTheTable)
{
    HuffmanCodeTable codes;
    HuffmanDecodeTable table;
    const HuffmanSpec twoBits = MakeSpec({0, 1}, {0x11});  // only code 00
    ASSERT_TRUE(BuildHuffmanCodes(twoBits, jpeg::kAcSlots, &codes));
    BuildHuffmanDecodeTable(twoBits, codes, &table);
    StringBits ones(std::string(20, '1'));
    jpeg::SearchFault fault = jpeg::SearchFault::None;
    EXPECT_EQ(jpeg::SearchSymbol(table, ones, &fault), jpeg::kEndOfBlock);
    EXPECT_EQ(fault, jpeg::SearchFault::NoCode);
    EXPECT_EQ(ones.pos_, 16u);
}

// Every lookup entry must be what the plain search gives for that prefix,
// whatever the table, DC or AC. Checked on random tables against the search
// run on random bits.
TEST(JpegHuffman, LookupTablesAgreeWithTheSearches)
{
    std::mt19937 rng(7);
    int32_t checked = 0;
    int32_t entries = 0;
    int32_t beyondPrefix = 0;
    for (int32_t round = 0; round < 150; ++round) {
        std::vector<uint8_t> counts(16, 0);
        std::vector<uint8_t> values;
        const int32_t lengths = 1 + static_cast<int32_t>(rng() % 16);
        for (int32_t i = 0; i < lengths; ++i) {
            const int32_t l = static_cast<int32_t>(rng() % 16);
            const int32_t add = static_cast<int32_t>(rng() % (round % 3 == 0 ? 6 : 3));
            counts[l] = static_cast<uint8_t>(counts[l] + add);
            for (int32_t k = 0; k < add; ++k)
                values.push_back(static_cast<uint8_t>(rng() % (round % 2 ? 16 : 256)));
        }
        if (values.empty() || values.size() > 256)
            continue;
        // The builder assigns values in list order: give it that order.
        const HuffmanSpec def = MakeSpec(counts, values);
        HuffmanCodeTable codes;
        if (!BuildHuffmanCodes(def, jpeg::kAcSlots, &codes))
            continue;  // over-full
        ++checked;
        HuffmanDecodeTable tables[2];
        BuildDcDecodeTable(def, &tables[0]);
        BuildHuffmanDecodeTable(def, codes, &tables[1]);
        jpeg::HuffmanLookup lookups[2];
        // AC tables also as the fast engine builds them, with magnitudes of
        // up to 9 bits.
        const int32_t most = round % 4 == 1 ? 9 : jpeg::kMostMagnitudeBits;
        jpeg::BuildDcLookup(tables[0], jpeg::kMostMagnitudeBits, &lookups[0]);
        jpeg::BuildAcLookup(tables[1], most, &lookups[1]);
        for (int32_t prefix = 0; prefix < (1 << jpeg::kLookupBits); ++prefix) {
            // The prefix, then the bits that follow it: enough for any magnitude.
            std::string bits;
            for (int32_t i = jpeg::kLookupBits - 1; i >= 0; --i)
                bits += (prefix >> i) & 1 ? '1' : '0';
            for (int32_t i = 0; i < 24; ++i)
                bits += rng() & 1 ? '1' : '0';
            uint64_t top = 0;
            for (size_t i = 0; i < bits.size(); ++i)
                top |= uint64_t{bits[i] == '1'} << (63 - i);
            for (int32_t kind = 0; kind < 2; ++kind) {
                const jpeg::LookupEntry& e = lookups[kind].Entry[prefix];
                StringBits source(bits);
                jpeg::SearchFault fault = jpeg::SearchFault::None;
                const int32_t result = jpeg::SearchSymbol(tables[kind], source, &fault);
                const size_t codeLength = source.pos_;
                const int32_t size = kind == 0 ? result : result & 0x0F;
                if (e.totalLength == jpeg::kSlowPath) {
                    // Left to the search only when it faults or needs more
                    // bits, when the magnitude's sign lies beyond the prefix,
                    // or for a magnitude wider than the table takes (a DC
                    // category beyond 15 no accepted table has).
                    EXPECT_TRUE(fault != jpeg::SearchFault::None || codeLength > jpeg::kLookupBits ||
                                (codeLength == jpeg::kLookupBits && size > 0) ||
                                size > (kind == 0 ? jpeg::kMostMagnitudeBits : most))
                        << "round " << round << " prefix " << prefix;
                    continue;
                }
                ++entries;
                EXPECT_EQ(fault, jpeg::SearchFault::None);
                EXPECT_EQ(e.result, result) << "round " << round << " prefix " << prefix;
                const int32_t expected = size ? jpeg::Extend(source.ReadBits(size), size) : 0;
                EXPECT_EQ(e.totalLength, static_cast<int32_t>(source.pos_));
                EXPECT_EQ(jpeg::LookupValue(top, e), expected) << "round " << round << " prefix " << prefix;
                beyondPrefix += e.totalLength > jpeg::kLookupBits;
            }
        }
    }
    // Both kinds of entry: magnitudes within the prefix, and ones it completes.
    EXPECT_GT(beyondPrefix, entries / 20);
    EXPECT_GT(entries - beyondPrefix, entries / 20);
    EXPECT_GT(checked, 40);
}

TEST(JpegIdct, ConstantsComeFromTheirDefinitions)
{
    for (int32_t k = 0; k < 8; ++k)
        EXPECT_EQ(jpeg::kCos[k], static_cast<int32_t>(std::cos(k * std::numbers::pi / 16) * 4096)) << k;
    EXPECT_EQ(jpeg::kScaleBothZero, static_cast<int32_t>(65536 * 0.25 / 2));
    EXPECT_EQ(jpeg::kScaleOneZero, static_cast<int32_t>(65536 * 0.25 / std::sqrt(2.0)));
    EXPECT_EQ(jpeg::kScaleNoneZero, static_cast<int32_t>(65536 * 0.25));

    uint8_t q[64];
    for (int32_t i = 0; i < 64; ++i)
        q[i] = static_cast<uint8_t>(i + 1);  // zigzag order
    DequantTable dq;
    PrepareDequantizer(q, &dq);
    EXPECT_EQ(dq.Values[0], 1 * 8192);
    EXPECT_EQ(dq.Values[1], 2 * 11585);   // row 0, column 1: zigzag 1
    EXPECT_EQ(dq.Values[8], 3 * 11585);   // row 1, column 0: zigzag 2
    EXPECT_EQ(dq.Values[9], 5 * 16384);   // row 1, column 1: zigzag 4
    EXPECT_EQ(dq.Values[63], 64 * 16384);
}

TEST(JpegIdct, DcOnlyBlockIsFlat)
{
    uint8_t q[64];
    std::memset(q, 10, sizeof q);
    DequantTable dq;
    PrepareDequantizer(q, &dq);
    int32_t coef[64] = {58};
    int32_t samples[64];
    DequantizeInverseDct(coef, dq, samples);
    for (int32_t s : samples)
        EXPECT_EQ(s, 72);
    uint8_t band[8 * 16] = {};
    PlaceGreyBlock(samples, band, 1, 16);
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 16; ++c)
            EXPECT_EQ(band[16 * r + c], c < 8 ? 0 : 200) << r << "," << c;
}

// A single coefficient follows the cosine of its frequency: checked against
// a floating-point evaluation of the same fixed-point definition.
TEST(JpegIdct, SingleCoefficientMatchesTheCosineSum)
{
    uint8_t q[64];
    std::memset(q, 1, sizeof q);
    DequantTable dq;
    PrepareDequantizer(q, &dq);
    for (int32_t natural : {1, 8, 9, 18, 63}) {
        int32_t coef[64] = {};
        coef[ZigzagPosition[natural]] = 400;
        int32_t samples[64];
        DequantizeInverseDct(coef, dq, samples);
        const int32_t u = natural % 8;
        const int32_t v = natural / 8;
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                const double cu = u ? 1.0 : std::sqrt(0.5);
                const double cv = v ? 1.0 : std::sqrt(0.5);
                const double exact = 0.25 * cu * cv * 400 * std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
                                     std::cos((2 * y + 1) * v * std::numbers::pi / 16);
                EXPECT_NEAR(samples[8 * y + x], exact, 1.5) << natural << " at " << x << "," << y;
            }
    }
}

// The regrouped transform must give the direct form's samples bit for bit,
// also where 32-bit sums wrap. Random blocks of every sparsity.
TEST(JpegIdct, FastTransformIsExact)
{
    std::mt19937 rng(11);
    const int32_t ranges[] = {4, 64, 2048, 1 << 15};
    for (int32_t round = 0; round < 20000; ++round) {
        uint8_t q[64];
        for (uint8_t& v : q)
            v = static_cast<uint8_t>(round % 5 == 0 ? 255 : 1 + rng() % 40);
        DequantTable dq;
        PrepareDequantizer(q, &dq);
        int32_t coef[64] = {};
        const int32_t range = ranges[round % 4];
        const int32_t count = static_cast<int32_t>(rng() % 12);
        for (int32_t i = 0; i < count; ++i)
            coef[round % 7 == 0 ? rng() % 64 : rng() % 20] = static_cast<int32_t>(rng() % (2 * range)) - range;
        if (round % 3 == 0)
            coef[0] = static_cast<int32_t>(rng() % 4096) - 2048;

        int32_t expected[64];
        DequantizeInverseDct(coef, dq, expected);
        int32_t t[64];
        uint32_t rows = 0;
        for (int32_t i = 0; i < 64; ++i) {
            t[i] = static_cast<int32_t>(static_cast<uint32_t>(dq.Values[i]) *
                                        static_cast<uint32_t>(coef[ZigzagPosition[i]])) >> 12;
            if (coef[ZigzagPosition[i]])
                rows |= (1u << (i / 8)) | (i % 8 ? 0x100u << (i / 8) : 0u) | (i % 8 > 3 ? 0x10000u << (i / 8) : 0u);
        }
        int32_t fast[64];
        jpeg::InverseDctFast(t, rows, fast);
        ASSERT_EQ(0, std::memcmp(expected, fast, sizeof fast)) << "round " << round;
    }
}

namespace {

// Row bits of a block for InverseDctFast and InverseDctSse2, from where its
// non-zero values lie.
uint32_t RowsInUse(const int32_t t[64])
{
    uint32_t rows = 0;
    for (int32_t i = 0; i < 64; ++i)
        if (t[i])
            rows |= (1u << (i / 8)) | (i % 8 ? 0x100u << (i / 8) : 0u) | (i % 8 > 3 ? 0x10000u << (i / 8) : 0u);
    return rows | 1u;  // the decoder always marks row 0
}

}  // namespace

// The SSE2 and AVX2 transforms must give InverseDctFast's samples bit for bit
// whenever they accept a block, accept every block of 12-bit values (any real
// picture's), decline the same blocks, and write nothing when they decline. Blocks: every sparsity and
// range, values at and just past the 16-bit limits, any 32-bit value, and
// DC-only blocks with any first value.
TEST(JpegIdct, VectorTransformsAreExact)
{
    struct Form {
        const char* name;
        bool available;
        bool (*transform)(const int32_t*, uint32_t, int32_t*);
    };
    const Form forms[] = {{"SSE2", platform::CpuFeatures().sse2, jpeg::InverseDctSse2},
                          {"AVX2", platform::CpuFeatures().avx2, jpeg::InverseDctAvx2}};
    int32_t tested = 0;
    for (const Form& form : forms) {
        if (form.available)
            ++tested;
        else
            std::printf("no %s on this processor: its transform is not tested\n", form.name);
    }
    if (tested == 0)
        GTEST_SKIP() << "no vector transform on this processor";
    std::mt19937 rng(23);
    const int32_t extremes[] = {32767, -32768, 32768, -32769, 4095, -4096, 4096, -4097, 1 << 20, INT32_MAX, INT32_MIN, 22000};
    int32_t declined = 0;
    for (int32_t round = 0; round < 60000; ++round) {
        int32_t t[64] = {};
        const int32_t kind = round % 6;
        const int32_t count = kind == 5 ? 0 : 1 + static_cast<int32_t>(rng() % (round % 2 ? 64 : 10));
        for (int32_t i = 0; i < count; ++i) {
            const int32_t at = round % 3 ? static_cast<int32_t>(rng() % 64) : static_cast<int32_t>(rng() % 20);
            switch (kind) {
            case 0:  // a real picture's dequantised values
            case 1:
                t[at] = static_cast<int32_t>(rng() % 8191) - 4095;
                break;
            case 2:  // anything 16 bits hold
                t[at] = static_cast<int32_t>(rng() % 65536) - 32768;
                break;
            case 3:
                t[at] = extremes[rng() % std::size(extremes)];
                break;
            default:
                t[at] = static_cast<int32_t>(rng());
            }
        }
        if (kind == 5)
            t[0] = round % 4 ? static_cast<int32_t>(rng()) : extremes[rng() % std::size(extremes)];
        const uint32_t rows = RowsInUse(t);
        int32_t expected[64];
        jpeg::InverseDctFast(t, rows, expected);
        int32_t acceptedBy = -1;
        for (const Form& form : forms) {
            if (!form.available)
                continue;
            int32_t simd[64];
            std::fill(std::begin(simd), std::end(simd), 0x12345678);
            const bool accepted = form.transform(t, rows, simd);
            if (acceptedBy >= 0) {
                ASSERT_EQ(accepted, acceptedBy == 1) << form.name << ", round " << round;
            }
            acceptedBy = accepted;
            if (accepted) {
                ASSERT_EQ(0, std::memcmp(expected, simd, sizeof simd)) << form.name << ", round " << round;
            } else {
                ASSERT_GE(kind, 2) << form.name << ": 12-bit block declined, round " << round;
                ASSERT_NE(kind, 5) << form.name << ": DC-only block declined, round " << round;
                for (int32_t v : simd)
                    ASSERT_EQ(v, 0x12345678) << form.name << ": written though declined, round " << round;
            }
        }
        declined += acceptedBy == 0;
    }
    EXPECT_GT(declined, 0);  // the out-of-range blocks did reach the fallback
}

// The block check of the fast engine must say what the coefficient bound
// says: some |Q x c| above kMaxDequantised, for blocks dequantised as the
// fast engine does it (t = (DQ x c) >> 12, DQ = Q x scale), at every
// position, quantiser and value, just inside and just past the bound too.
TEST(JpegIdct, BlockRangeCheckIsTheCoefficientBound)
{
    std::mt19937 rng(31);
    const bool sse2 = platform::CpuFeatures().sse2;
    const bool avx2 = platform::CpuFeatures().avx2;
    for (int32_t round = 0; round < 40000; ++round) {
        uint8_t q[64];
        for (uint8_t& v : q)
            v = static_cast<uint8_t>(round % 4 == 0 ? 1 + rng() % 255 : 1 + rng() % 30);
        DequantTable dq;
        PrepareDequantizer(q, &dq);
        int32_t t[64] = {};
        bool outsideAt[64] = {};
        const int32_t count = 1 + static_cast<int32_t>(rng() % (round % 2 ? 64 : 4));
        for (int32_t i = 0; i < count; ++i) {
            const int32_t at = static_cast<int32_t>(rng() % 64);
            const int32_t quant = dq.Values[at] / (at == 0 ? jpeg::kScaleBothZero
                                                    : at < 8 || at % 8 == 0 ? jpeg::kScaleOneZero
                                                                            : jpeg::kScaleNoneZero);
            // At the bound, one past it, or anywhere up to 514 (beyond that
            // the product may wrap; the decoder checks those one by one).
            const int32_t bound = jpeg::kMaxDequantised / quant;
            const int32_t pick = static_cast<int32_t>(rng() % 4);
            int32_t c = pick == 0 ? bound : pick == 1 ? bound + 1 : static_cast<int32_t>(rng() % 515);
            c = std::min(c, 514);
            if (rng() % 2)
                c = -c;
            t[at] = (dq.Values[at] * c) >> jpeg::kPassShift;
            outsideAt[at] = std::abs(quant * c) > jpeg::kMaxDequantised;
        }
        const bool outside = std::find(std::begin(outsideAt), std::end(outsideAt), true) != std::end(outsideAt);
        const uint32_t rows = RowsInUse(t);
        ASSERT_EQ(jpeg::DequantisedInRange(t, rows), !outside) << "round " << round;
        if (sse2) {
            ASSERT_EQ(jpeg::DequantisedInRangeSse2(t, rows), !outside) << "SSE2, round " << round;
        }
        if (avx2) {
            int32_t samples[64];
            bool inRange = !outside;
            jpeg::InverseDctCheckedAvx2(t, rows, samples, &inRange);
            ASSERT_EQ(inRange, !outside) << "AVX2, round " << round;
        }
    }
}

TEST(JpegPlace, ColourPairsAndClamping)
{
    int32_t y0[64] = {}, y1[64] = {}, cb[64] = {}, cr[64] = {};
    // Pair 0 of row 0: y = 127 both, no chroma: white.
    y0[0] = y0[1] = 127;
    // Pair 1 of row 0: y = -128: black.
    y0[2] = y0[3] = -128;
    // Pair 4 of row 0 (Y1 values 0 and 1): strong red chroma, values over 255
    // and under 0. cr = 100: dR = 140 + 128, dG = -72 + 128, dB = 128.
    y1[0] = 0;
    y1[1] = -60;
    cr[4] = 100;
    uint8_t band[8 * 96];
    std::memset(band, 0xAA, sizeof band);
    PlaceColourMcu(y0, y1, cb, cr, band, 1, 96);
    const uint8_t* row0 = band + 48;
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(row0[i], 255) << i;
    for (int32_t i = 6; i < 12; ++i)
        EXPECT_EQ(row0[i], 0) << i;
    const int32_t dR = ((91881 * 100) >> 16) + 128;
    const int32_t dG = ((-46793 * 100) >> 16) + 128;
    EXPECT_EQ(row0[24], 128);  // pixel 8: B, G, R
    EXPECT_EQ(row0[25], dG);
    EXPECT_EQ(row0[26], 255);  // 0 + 268
    EXPECT_EQ(row0[27], 68);   // pixel 9: -60 + 128
    EXPECT_EQ(row0[28], 0);    // dG - 60 = -4
    EXPECT_EQ(row0[29], dR - 60);
    EXPECT_EQ(band[0], 0xAA);  // MCU 0 untouched
    EXPECT_EQ(band[47], 0xAA);

    int32_t grey[64];
    for (int32_t i = 0; i < 64; ++i)
        grey[i] = i % 2 ? 132 : -131;  // 260 and -3 once shifted
    uint8_t greyBand[64];
    PlaceGreyBlock(grey, greyBand, 0, 8);
    EXPECT_EQ(greyBand[0], 0);
    EXPECT_EQ(greyBand[1], 255);
}

// The vector placements (SSE2, and AVX2 where the processor has it) must
// store what the plain one stores and touch nothing outside its MCU: samples
// near the 8-bit range and past it, anywhere in 16 bits (every transform
// output is), around -16384..16383 and just past, and any 32-bit value
// everywhere. All of them clamp each sample to -128..127 first.
TEST(JpegPlace, FastPlacementIsExact)
{
    if (!platform::CpuFeatures().sse2)
        GTEST_SKIP() << "no SSE2 on this processor";
    const bool avx2 = platform::CpuFeatures().avx2;
    if (!avx2)
        std::printf("no AVX2 on this processor: its placement is not tested\n");
    std::mt19937 rng(5);
    const auto pick = [&](std::initializer_list<int32_t> edges, int32_t low, int32_t high) {
        if (rng() % 8 == 0)
            return edges.begin()[rng() % edges.size()];
        return low + static_cast<int32_t>(rng() % static_cast<uint32_t>(high - low + 1));
    };
    for (int32_t round = 0; round < 6000; ++round) {
        int32_t luma[4][64];
        int32_t chroma[2][64];
        const int32_t kind = round % 4;
        for (auto& block : luma)
            for (int32_t& v : block)
                v = kind == 0   ? pick({-350, 350}, -350, 350)
                    : kind == 3 ? static_cast<int32_t>(rng())
                                : pick({-32768, 32767, -32767, 255, -256}, -32768, 32767);
        for (auto& block : chroma)
            for (int32_t& v : block)
                v = kind == 0   ? pick({-350, 350}, -350, 350)
                    : kind == 3 ? static_cast<int32_t>(rng())
                                : pick({-16384, 16383, -16383, 16382}, -16384, 16383);
        if (kind == 2)
            chroma[rng() % 2][rng() % 64] = rng() % 2 ? 16384 : -16385;

        constexpr int32_t kStride = 3 * 48;
        uint8_t plain[16 * kStride];
        uint8_t fast[16 * kStride];
        const auto same = [&](const char* layout) {
            ASSERT_EQ(0, std::memcmp(plain, fast, sizeof fast)) << layout << ", round " << round;
        };
        const int32_t* const y[4] = {luma[0], luma[1], luma[2], luma[3]};
        if (avx2) {
            uint8_t avx[16 * kStride];
            const auto check = [&](const char* layout, const auto& placePlain, const auto& placeAvx2) {
                std::memset(plain, 0x5A, sizeof plain);
                std::memset(avx, 0x5A, sizeof avx);
                placePlain();
                ASSERT_TRUE(placeAvx2()) << layout << ", round " << round;
                ASSERT_EQ(0, std::memcmp(plain, avx, sizeof avx)) << layout << " (AVX2), round " << round;
            };
            check("2x1", [&] { PlaceColourMcu(luma[0], luma[1], chroma[0], chroma[1], plain, 1, kStride); },
                  [&] { return jpeg::PlaceColourMcuAvx2(luma[0], luma[1], chroma[0], chroma[1], avx, 1, kStride); });
            check("1x1", [&] { PlaceColourMcu444(luma[3], chroma[1], chroma[0], plain, 5, kStride); },
                  [&] { return jpeg::PlaceColourMcu444Avx2(luma[3], chroma[1], chroma[0], avx, 5, kStride); });
            check("2x2", [&] { PlaceColourMcu420(y, chroma[0], chroma[1], plain, 1, kStride); },
                  [&] { return jpeg::PlaceColourMcu420Avx2(y, chroma[0], chroma[1], avx, 1, kStride); });
        }
        std::memset(plain, 0x5A, sizeof plain);
        std::memset(fast, 0x5A, sizeof fast);
        PlaceColourMcu(luma[0], luma[1], chroma[0], chroma[1], plain, 1, kStride);
        jpeg::PlaceColourMcuSse2(luma[0], luma[1], chroma[0], chroma[1], fast, 1, kStride);
        same("2x1");
        PlaceGreyBlock(luma[2], plain, 2, kStride);
        jpeg::PlaceGreyBlockSse2(luma[2], fast, 2, kStride);
        same("grey");
        PlaceColourMcu444(luma[3], chroma[1], chroma[0], plain, 5, kStride);
        jpeg::PlaceColourMcu444Sse2(luma[3], chroma[1], chroma[0], fast, 5, kStride);
        same("1x1");
        std::memset(plain, 0x5A, sizeof plain);
        std::memset(fast, 0x5A, sizeof fast);
        PlaceColourMcu420(y, chroma[0], chroma[1], plain, 1, kStride);
        jpeg::PlaceColourMcu420Sse2(y, chroma[0], chroma[1], fast, 1, kStride);
        same("2x2");
    }
}

// Every row of the fast engine's kernel table that this processor runs,
// against the plain forms: the transform against the direct one from the
// coefficients (12-bit, 16-bit and wrapping blocks, so that the vector forms
// decline some and hand them on), its range answer against the coefficient
// bound, and each placement against the plain placement, inside the AVX2
// narrow chroma range and past it.
TEST(JpegKernels, EveryRowGivesThePlainResults)
{
    std::mt19937 rng(41);
    for (const jpeg::JpegKernels& row : jpeg::kKernelTable) {
        const char* name = platform::CpuFeatureName(row.needs);
        if (!platform::CpuFeatures().Has(row.needs)) {
            std::printf("kernel row %s skipped: this processor has no %s\n", name, name);
            continue;
        }
        const int32_t ranges[] = {4, 64, 514, 2048, 1 << 15, 1 << 24};
        for (int32_t round = 0; round < 20000; ++round) {
            uint8_t q[64];
            for (uint8_t& v : q)
                v = static_cast<uint8_t>(round % 5 == 0 ? 1 + rng() % 255 : 1 + rng() % 40);
            DequantTable dq;
            PrepareDequantizer(q, &dq);
            int32_t coef[64] = {};
            const int32_t range = ranges[round % std::size(ranges)];
            const int32_t count = static_cast<int32_t>(rng() % (round % 2 ? 64 : 12));
            for (int32_t i = 0; i < count; ++i)
                coef[round % 7 == 0 ? rng() % 64 : rng() % 20] = static_cast<int32_t>(rng() % (2 * range)) - range;
            int32_t expected[64];
            DequantizeInverseDct(coef, dq, expected);
            int32_t t[64];
            bool outside = false;
            for (int32_t i = 0; i < 64; ++i) {
                const int32_t c = coef[ZigzagPosition[i]];
                t[i] = static_cast<int32_t>(static_cast<uint32_t>(dq.Values[i]) * static_cast<uint32_t>(c)) >> 12;
                outside |= std::abs(int64_t{q[ZigzagPosition[i]]} * c) > jpeg::kMaxDequantised;
            }
            int32_t samples[64];
            std::fill(std::begin(samples), std::end(samples), 0x12345678);
            bool inRange = !outside;
            row.inverseDct(t, RowsInUse(t), samples, &inRange);
            ASSERT_EQ(0, std::memcmp(expected, samples, sizeof samples)) << name << ", round " << round;
            if (range <= 514) {  // beyond, products may wrap: checked where decoded
                ASSERT_EQ(inRange, !outside) << name << ", round " << round;
            }
        }
        for (int32_t round = 0; round < 4000; ++round) {
            int32_t luma[4][64];
            int32_t chroma[2][64];
            const int32_t kind = round % 3;
            for (auto& block : luma)
                for (int32_t& v : block)
                    v = kind == 2 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 65536) - 32768;
            for (auto& block : chroma)
                for (int32_t& v : block)
                    v = kind == 2 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 700) - 350;
            if (kind == 1)  // one chroma value past the narrow range
                chroma[rng() % 2][rng() % 64] = rng() % 2 ? 16384 : -16385;
            const int32_t* const y[4] = {luma[0], luma[1], luma[2], luma[3]};
            constexpr int32_t kStride = 3 * 48;
            uint8_t plain[16 * kStride];
            uint8_t fast[16 * kStride];
            const auto check = [&](const char* layout, const auto& place) {
                std::memset(plain, 0x5A, sizeof plain);
                std::memset(fast, 0x5A, sizeof fast);
                place(jpeg::kKernelTable[0], plain);
                place(row, fast);
                ASSERT_EQ(0, std::memcmp(plain, fast, sizeof fast)) << name << ", " << layout << ", round " << round;
            };
            check("grey", [&](const jpeg::JpegKernels& k, uint8_t* band) { k.placeGrey(luma[2], band, 3, kStride); });
            check("2x1", [&](const jpeg::JpegKernels& k, uint8_t* band) {
                k.placeColour(luma[0], luma[1], chroma[0], chroma[1], band, 1, kStride);
            });
            check("2x2", [&](const jpeg::JpegKernels& k, uint8_t* band) {
                k.place420(y, chroma[0], chroma[1], band, 1, kStride);
            });
            check("1x1", [&](const jpeg::JpegKernels& k, uint8_t* band) {
                k.place444(luma[3], chroma[1], chroma[0], band, 5, kStride);
            });
        }
    }
}

TEST(JpegPlace, BandBufferGeometry)
{
    const struct {
        int32_t width, components, mcus, stride;
    } cases[] = {{1, 1, 1, 8}, {8, 1, 1, 8}, {9, 1, 2, 16}, {17, 3, 2, 96}, {16, 3, 1, 48}, {65535, 3, 4096, 196608}};
    for (const auto& c : cases) {
        BandBuffer band;
        ASSERT_TRUE(AllocateBandBuffer(c.width, c.components, &band));
        EXPECT_EQ(band.McusPerRow, c.mcus) << c.width;
        EXPECT_EQ(band.Stride, c.stride) << c.width;
        EXPECT_EQ(band.Data[16 * band.Stride - 1], 0);
    }
    for (int32_t components : {0, 2, 4, 5}) {
        BandBuffer band;
        EXPECT_FALSE(AllocateBandBuffer(16, components, &band)) << components;
    }
}

}  // namespace
