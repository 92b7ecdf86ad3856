// DibHandle block layout, queries, row addressing and lock balance.
#include <gtest/gtest.h>

#include <cstring>

#include "raster/dib.h"
#include "base/byte_order.h"

namespace {

struct LayoutCase {
    int32_t width, height, bits;
    size_t blockSize;
    size_t pixelOffset;
    int32_t stride;
};

TEST(Dib, CreateLaysOutHeaderTableAndBlackRows)
{
    const LayoutCase cases[] = {
        {3, 2, 8, 1072, 1064, 4},
        {3, 2, 24, 64, 40, 12},
        {4, 1, 8, 1068, 1064, 4},
        {1, 3, 24, 52, 40, 4},
        {0, 5, 8, 1064, 1064, 0},  // no pixel bytes, still a valid picture
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        DibHandle dib = DibCreate(c.width, c.height, c.bits);
        ASSERT_NE(dib, nullptr);
        size_t size = 0;
        const uint8_t* block = DibGetBlock(dib, &size);
        EXPECT_EQ(size, c.blockSize);
        EXPECT_EQ(LoadLe32(block + 0), 40u);
        EXPECT_EQ(LoadLe32(block + 4), static_cast<uint32_t>(c.width));
        EXPECT_EQ(LoadLe32(block + 8), static_cast<uint32_t>(c.height));
        EXPECT_EQ(LoadLe16(block + 12), 1u);
        EXPECT_EQ(LoadLe16(block + 14), static_cast<uint32_t>(c.bits));
        EXPECT_EQ(LoadLe32(block + 16), 0u);
        EXPECT_EQ(LoadLe32(block + 20), static_cast<uint32_t>(c.stride * c.height));
        for (size_t off = 24; off < 40; ++off)
            EXPECT_EQ(block[off], 0) << off;
        if (c.bits == 8) {
            for (int i = 0; i < 256; ++i) {
                const uint8_t* q = block + 40 + 4 * i;
                ASSERT_TRUE(q[0] == i && q[1] == i && q[2] == i && q[3] == 0) << i;
            }
        }
        uint8_t* pixels = DibLockBits(dib);
        EXPECT_EQ(static_cast<size_t>(pixels - block), c.pixelOffset);
        for (size_t off = c.pixelOffset; off < size; ++off)
            ASSERT_EQ(block[off], 0) << off;
        DibUnlock(dib);
        EXPECT_EQ(DibGetStride(dib), c.stride);
        EXPECT_EQ(DibGetBitCount(dib), c.bits);
        int32_t w = -1, h = -1;
        EXPECT_TRUE(DibGetSize(dib, &w, &h));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_TRUE(DibGetSize(dib, nullptr, nullptr));
        DibFree(dib);
    }
}

TEST(Dib, RefusesOtherBitCountsNegativeAndOversizedPictures)
{
    EXPECT_EQ(DibCreate(100, 100, 16), nullptr);
    EXPECT_EQ(DibCreate(100, 100, 32), nullptr);
    EXPECT_EQ(DibCreate(-1, 10, 8), nullptr);
    EXPECT_EQ(DibCreate(10, -1, 24), nullptr);
    // 3 * 2^31 bytes a row would wrap a 32-bit stride.
    EXPECT_EQ(DibCreate(0x7FFFFFFF, 1, 24), nullptr);
    EXPECT_EQ(DibCreate(65536, 65536, 8), nullptr);
}

TEST(Dib, NullHandleIsHarmless)
{
    EXPECT_EQ(DibLockBits(nullptr), nullptr);
    EXPECT_EQ(DibGetBitCount(nullptr), 0);
    EXPECT_EQ(DibGetStride(nullptr), 0);
    int32_t w = 7;
    EXPECT_FALSE(DibGetSize(nullptr, &w, nullptr));
    EXPECT_EQ(w, 7);
    DibUnlock(nullptr);
    DibFree(nullptr);
}

TEST(Dib, TopLineLivesInLastMemoryRowAndLocksBalance)
{
    DibHandle dib = DibCreate(5, 4, 8);
    ASSERT_NE(dib, nullptr);
    uint8_t* pixels = DibLockBits(dib);
    const int32_t stride = DibGetStride(dib);
    // Picture line y counted from the top is memory row height - 1 - y.
    std::memset(pixels + (4 - 1 - 0) * stride, 0xAB, 5);
    EXPECT_EQ(DibLockCount(dib), 1);
    EXPECT_EQ(DibGetBitCount(dib), 8);  // queries need no extra lock
    DibUnlock(dib);
    EXPECT_EQ(DibLockCount(dib), 0);
    DibUnlock(dib);  // an unbalanced unlock does not go negative
    EXPECT_EQ(DibLockCount(dib), 0);

    size_t size = 0;
    const uint8_t* block = DibGetBlock(dib, &size);
    EXPECT_EQ(block[size - stride], 0xAB);
    EXPECT_EQ(block[size - stride + 4], 0xAB);
    EXPECT_EQ(block[size - stride + 5], 0);  // padding stays 0
    EXPECT_EQ(block[1064], 0);               // bottom line untouched
    DibFree(dib);
}

}  // namespace
