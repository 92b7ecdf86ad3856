// Row callbacks between TIFF rows and the bottom-up picture, the checks of
// rows read back, and the reduction factor of the three size bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "images/image_rows.h"

namespace {

TEST(ReductionFactorTest, Bands)
{
    struct Case {
        int32_t width, height, factor;
    } cases[] = {
        {200, 100, 1},    {300, 300, 3},     {640, 480, 6},     {1000, 800, 9},
        {1200, 1000, 10}, {3000, 2000, 11},  {1, 1, 1},         {50, 40, 1},
        {150, 150, 2},    // sqrt 1.5: halves go up
        {250, 250, 3},    // sqrt 2.5
        {999, 1009, 10},  // (99 x 100) below the middle band: sqrt 100.8
        {1000, 1000, 10}, {2500, 2000, 10},  // the middle band's two ends
        {2510, 2000, 10},  // above it: sqrt 100.4
        {2205, 2500, 11},  // sqrt 10.5 exactly in the upper band
        {3500, 2000, 12},  {65535, 65535, 293},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReductionFactor(c.width, c.height), c.factor) << c.width << " x " << c.height;
}

// A 3 x 4 picture of distinct bytes, bottom-up with padded rows.
struct Picture {
    int32_t width, height, bytesPerPixel, stride;
    std::vector<uint8_t> memory;

    Picture(int32_t w, int32_t h, int32_t bpp) : width(w), height(h), bytesPerPixel(bpp), stride((w * bpp + 3) & ~3), memory(static_cast<size_t>(stride * h), 0xEE) {}
    RowCopyContext Context(int32_t reduce = 0, int32_t factor = 1) { return {width, height, stride, memory.data(), reduce, factor}; }
    uint8_t* Top(int32_t y) { return memory.data() + static_cast<size_t>((height - 1 - y) * stride); }
};

TEST(RowCallbackTest, SinksFillTheRowCountedFromTheTopInPictureOrder)
{
    Picture gray(3, 4, 1);
    RowCopyContext g = gray.Context();
    const uint8_t row[] = {1, 2, 3};
    XrayRowSink(&g, 0, row);
    EXPECT_EQ(std::vector<uint8_t>(gray.Top(0), gray.Top(0) + 4), (std::vector<uint8_t>{1, 2, 3, 0xEE}));
    EXPECT_EQ(gray.memory[(3 * gray.stride)], 1) << "the top row is the last in memory";

    Picture colour(2, 3, 3);
    RowCopyContext c = colour.Context();
    const uint8_t rgb[] = {10, 20, 30, 40, 50, 60};
    ImageRowSink(&c, 1, rgb);
    EXPECT_EQ(std::vector<uint8_t>(colour.Top(1), colour.Top(1) + 8),
              (std::vector<uint8_t>{30, 20, 10, 60, 50, 40, 0xEE, 0xEE}));
    GrayToImageRowSink(&c, 2, row);
    EXPECT_EQ(std::vector<uint8_t>(colour.Top(2), colour.Top(2) + 6), (std::vector<uint8_t>{1, 1, 1, 2, 2, 2}));
}

// The oriented sink, which writes turned rows a block at a time, against
// the placement of every pixel by itself: stored pixel (column c, row r)
// seen at (x, y) by the meaning of each Orientation value, across sizes
// around the block's height; padding bytes stay untouched.
TEST(RowCallbackTest, OrientedRowsLandWhereEachPixelIsSeen)
{
    for (int32_t bpp : {1, 3})
        for (uint16_t o = 2; o <= 8; ++o)
            for (int32_t sw : {1, 2, 5, 17})
                for (int32_t sh : {1, 3, 15, 16, 17, 33}) {
                    int32_t w = 0, h = 0;
                    OrientedSize(o, sw, sh, &w, &h);
                    Picture fast(w, h, bpp), plain(w, h, bpp);
                    std::vector<uint8_t> pending(static_cast<size_t>(std::min(kTurnBlockRows, sh) * sw * bpp));
                    OrientedRows rows{fast.Context(), o, bpp == 3, pending.data()};
                    for (int32_t r = 0; r < sh; ++r) {
                        std::vector<uint8_t> row;
                        for (int32_t c = 0; c < sw; ++c) {
                            int32_t x = 0, y = 0;
                            switch (o) {
                            case 2: x = w - 1 - c, y = r; break;
                            case 3: x = w - 1 - c, y = h - 1 - r; break;
                            case 4: x = c, y = h - 1 - r; break;
                            case 5: x = r, y = c; break;
                            case 6: x = w - 1 - r, y = c; break;
                            case 7: x = w - 1 - r, y = h - 1 - c; break;
                            default: x = r, y = h - 1 - c; break;
                            }
                            for (int32_t k = 0; k < bpp; ++k) {
                                row.push_back(static_cast<uint8_t>(r * 31 + c * 7 + k));
                                plain.Top(y)[x * bpp + bpp - 1 - k] = row.back();  // red, green, blue stored reversed
                            }
                        }
                        OrientedRowSink(&rows, static_cast<uint16_t>(r), row.data());
                    }
                    ASSERT_EQ(fast.memory, plain.memory)
                        << "orientation " << o << ", " << sw << " x " << sh << " stored, " << bpp << " byte(s)";
                }
}

TEST(RowCallbackTest, RowsPastSigned16BitsLandInsideTallPictures)
{
    Picture tall(1, 40000, 1);
    RowCopyContext c = tall.Context();
    const uint8_t a = 0xA1, b = 0xB2;
    XrayRowSink(&c, 39999, &a);
    XrayRowSink(&c, 32768, &b);
    EXPECT_EQ(tall.memory[0], 0xA1);
    EXPECT_EQ(tall.memory[static_cast<size_t>(39999 - 32768) * 4], 0xB2);
}

TEST(RowCallbackTest, SourcesGiveWholeRowsOrTheTopLeftPixelOfEachBlock)
{
    Picture gray(7, 7, 1);
    Picture colour(7, 7, 3);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 7; ++x) {
            gray.Top(y)[x] = static_cast<uint8_t>(10 * y + x);
            for (int k = 0; k < 3; ++k)
                colour.Top(y)[3 * x + k] = static_cast<uint8_t>(100 * k + 10 * y + x);  // blue, green, red
        }

    std::vector<uint8_t> out(21, 0);
    RowCopyContext whole = gray.Context();
    XrayRowSource(&whole, 2, out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7), (std::vector<uint8_t>{20, 21, 22, 23, 24, 25, 26}));
    RowCopyContext reduced = gray.Context(1, 3);
    std::fill(out.begin(), out.end(), 0);
    XrayRowSource(&reduced, 1, out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3), (std::vector<uint8_t>{30, 33, 0}))
        << "7 div 3 = 2 pixels, from picture row 3";

    RowCopyContext cwhole = colour.Context();
    ImageRowSource(&cwhole, 0, out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6), (std::vector<uint8_t>{200, 100, 0, 201, 101, 1}));
    RowCopyContext creduced = colour.Context(1, 3);
    std::fill(out.begin(), out.end(), 0);
    ImageRowSource(&creduced, 1, out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7), (std::vector<uint8_t>{230, 130, 30, 233, 133, 33, 0}));
}

// Each row width up to a few shuffle steps and a tail, whole rows both ways:
// every pixel's red and blue change places, and nothing past the row (the
// padding of the picture, the end of the file row) is written.
TEST(RowCallbackTest, ColourRowsSwapEveryPixelAndNothingPastTheRow)
{
    for (int32_t width = 1; width <= 40; ++width) {
        SCOPED_TRACE(width);
        Picture colour(width, 2, 3);
        RowCopyContext c = colour.Context();
        std::vector<uint8_t> rgb(static_cast<size_t>(3 * width) + 16, 0xEE);
        for (int32_t i = 0; i < 3 * width; ++i)
            rgb[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
        ImageRowSink(&c, 1, rgb.data());
        for (int32_t x = 0; x < width; ++x)
            for (int32_t k = 0; k < 3; ++k)
                ASSERT_EQ(colour.Top(1)[3 * x + k], 3 * x + (2 - k) + 1) << "pixel " << x << " byte " << k;
        for (int32_t i = 3 * width; i < colour.stride; ++i)
            ASSERT_EQ(colour.Top(1)[i], 0xEE) << "padding byte " << i;
        ASSERT_EQ(colour.Top(0)[0], 0xEE) << "the row above";

        std::vector<uint8_t> out(rgb.size(), 0xCC);
        ImageRowSource(&c, 1, out.data());
        for (int32_t i = 0; i < 3 * width; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i)], i + 1) << "byte " << i;
        for (size_t i = static_cast<size_t>(3 * width); i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xCC) << "past the row, byte " << i;
    }
}

// Each row width up to a few shuffle steps and a tail: a file row made from
// the picture matches, and so does no row with any one byte changed, nor a
// row of the picture's neighbour.
TEST(RowCallbackTest, ReadBackChecksSeeEveryByteOfTheRow)
{
    for (int32_t width = 1; width <= 40; ++width) {
        SCOPED_TRACE(width);
        Picture gray(width, 3, 1);
        Picture colour(width, 3, 3);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t i = 0; i < 3 * width; ++i) {
                colour.Top(y)[i] = static_cast<uint8_t>(7 * i + 50 * y + 1);
                if (i < width)
                    gray.Top(y)[i] = static_cast<uint8_t>(5 * i + 60 * y + 2);
            }
        RowCopyContext g = gray.Context();
        RowCopyContext c = colour.Context();
        std::vector<uint8_t> grayRow(static_cast<size_t>(width)), rgbRow(static_cast<size_t>(3 * width));
        XrayRowSource(&g, 1, grayRow.data());
        ImageRowSource(&c, 1, rgbRow.data());
        EXPECT_TRUE(XrayRowMatches(g, 1, grayRow.data()));
        EXPECT_TRUE(ImageRowMatches(c, 1, rgbRow.data()));
        EXPECT_FALSE(XrayRowMatches(g, 0, grayRow.data()));
        EXPECT_FALSE(ImageRowMatches(c, 2, rgbRow.data()));
        for (size_t i = 0; i < rgbRow.size(); ++i) {
            rgbRow[i] ^= 0x10;
            EXPECT_FALSE(ImageRowMatches(c, 1, rgbRow.data())) << "byte " << i;
            rgbRow[i] ^= 0x10;
            if (i < grayRow.size()) {
                grayRow[i] ^= 0x01;
                EXPECT_FALSE(XrayRowMatches(g, 1, grayRow.data())) << "byte " << i;
                grayRow[i] ^= 0x01;
            }
        }
        // The row stored with Predictor 2 at one, two or three bytes: each
        // byte less the one `distance` to its left, the first ones as they are.
        for (const uint32_t distance : {1u, 2u, 3u}) {
            std::vector<uint8_t> stored = grayRow;
            for (size_t i = distance; i < stored.size(); ++i)
                stored[i] = static_cast<uint8_t>(grayRow[i] - grayRow[i - distance]);
            EXPECT_TRUE(XrayRowDifferencesMatch(g, 1, stored.data(), distance)) << distance;
            EXPECT_FALSE(XrayRowDifferencesMatch(g, 0, stored.data(), distance)) << distance;
            EXPECT_EQ(XrayRowDifferencesMatch(g, 1, grayRow.data(), distance), width <= static_cast<int32_t>(distance))
                << distance;
            for (size_t i = 0; i < stored.size(); ++i) {
                stored[i] ^= 0x80;
                EXPECT_FALSE(XrayRowDifferencesMatch(g, 1, stored.data(), distance)) << distance << " byte " << i;
                stored[i] ^= 0x80;
            }
        }
    }
}

// Every row of the swap table the processor runs gives the byte-by-byte swap
// and comparison, at lengths around the vector steps (the plain tail), and
// writes nothing past the last pixel.
TEST(PixelSwapKernelsTest, EveryRowIsTheByteSwap)
{
    std::mt19937 rng(11);
    for (const PixelSwapKernels& row : kPixelSwapTable) {
        const char* name = platform::CpuFeatureName(row.needs);
        if (!platform::CpuFeatures().Has(row.needs)) {
            std::printf("row %s skipped: this processor has no %s\n", name, name);
            continue;
        }
        for (int32_t count = 0; count <= 41; ++count) {
            std::vector<uint8_t> in(3 * count + 16), out(3 * count + 16, 0xA5), swapped(3 * count);
            for (uint8_t& b : in)
                b = static_cast<uint8_t>(rng());
            for (int32_t x = 0; x < count; ++x) {
                swapped[3 * x] = in[3 * x + 2];
                swapped[3 * x + 1] = in[3 * x + 1];
                swapped[3 * x + 2] = in[3 * x];
            }
            row.swap(out.data(), in.data(), count);
            ASSERT_TRUE(std::equal(swapped.begin(), swapped.end(), out.begin())) << name << ", " << count;
            for (size_t i = swapped.size(); i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xA5) << name << ": written past the row, " << count;
            EXPECT_TRUE(row.swappedEqual(in.data(), swapped.data(), count)) << name << ", " << count;
            // One byte off anywhere in the row is seen.
            for (int32_t at = 0; at < 3 * count; ++at) {
                swapped[at] ^= 0x10;
                ASSERT_FALSE(row.swappedEqual(in.data(), swapped.data(), count)) << name << ", " << count << " at " << at;
                swapped[at] ^= 0x10;
            }
        }
    }
}

}  // namespace
