// Bresenham index tables and whole-picture resampling.
#include <gtest/gtest.h>

#include <vector>

#include "raster/resample.h"

namespace {

std::vector<int> Table(bool shrink, int32_t from, int32_t to)
{
    std::vector<int16_t> t(to, -1);
    const bool ok = shrink ? BuildShrinkTable(t.data(), to, from) : BuildStretchTable(t.data(), from, to);
    EXPECT_TRUE(ok);
    return std::vector<int>(t.begin(), t.end());
}

// The closed forms the Bresenham walks must agree with.
int StretchRef(int j, int n, int m)
{
    return m == 1 ? 0 : (2 * j * (n - 1) + (m - 1)) / (2 * (m - 1));
}
int ShrinkRef(int i, int m, int n)
{
    if (i == 0 || m == 1)
        return 0;
    const int num = (2 * i - 1) * (n - 1);
    const int den = 2 * (m - 1);
    return (num + den - 1) / den;
}

TEST(ResampleTables, KnownTables)
{
    EXPECT_EQ(Table(false, 3, 7), (std::vector<int>{0, 0, 1, 1, 1, 2, 2}));
    EXPECT_EQ(Table(false, 4, 8), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(Table(false, 1, 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(Table(true, 7, 3), (std::vector<int>{0, 2, 5}));
    EXPECT_EQ(Table(true, 10, 5), (std::vector<int>{0, 2, 4, 6, 8}));
    EXPECT_EQ(Table(true, 3, 2), (std::vector<int>{0, 1}));
    EXPECT_EQ(Table(true, 9, 1), (std::vector<int>{0}));
}

TEST(ResampleTables, MatchClosedFormsOverManySizes)
{
    for (int n = 1; n <= 60; ++n) {
        for (int m = 1; m <= 60; ++m) {
            std::vector<int16_t> t(m, -1);
            if (m < n) {
                ASSERT_TRUE(BuildShrinkTable(t.data(), m, n));
                for (int i = 0; i < m; ++i)
                    ASSERT_EQ(t[i], ShrinkRef(i, m, n)) << n << "->" << m << " @" << i;
            } else {
                ASSERT_TRUE(BuildStretchTable(t.data(), n, m));
                for (int j = 0; j < m; ++j)
                    ASSERT_EQ(t[j], StretchRef(j, n, m)) << n << "->" << m << " @" << j;
            }
        }
    }
    // Largest sides: the error terms still fit and the ends are exact.
    std::vector<int16_t> t(kResampleMaxSide);
    ASSERT_TRUE(BuildStretchTable(t.data(), 2, kResampleMaxSide));
    EXPECT_EQ(t[kResampleMaxSide - 1], 1);
    ASSERT_TRUE(BuildShrinkTable(t.data(), kResampleMaxSide - 1, kResampleMaxSide));
    EXPECT_EQ(t[kResampleMaxSide - 2], kResampleMaxSide - 1);
}

TEST(ResampleTables, RefuseCountsOutsideTheirRange)
{
    int16_t t[4] = {9, 9, 9, 9};
    EXPECT_FALSE(BuildStretchTable(t, 0, 4));
    EXPECT_FALSE(BuildStretchTable(t, 4, 3));
    EXPECT_FALSE(BuildShrinkTable(t, 3, 3));
    EXPECT_FALSE(BuildShrinkTable(t, 0, 3));
    EXPECT_FALSE(BuildStretchTable(t, 1, kResampleMaxSide + 1));
    EXPECT_EQ(t[0], 9);
}

std::vector<std::vector<int>> MemoryRows(DibHandle dib)
{
    int32_t w = 0, h = 0;
    DibGetSize(dib, &w, &h);
    const int32_t p = DibGetBitCount(dib) / 8;
    const int32_t stride = DibGetStride(dib);
    const uint8_t* px = DibLockBits(dib);
    std::vector<std::vector<int>> rows;
    for (int32_t y = 0; y < h; ++y)
        rows.emplace_back(px + y * stride, px + y * stride + w * p);
    DibUnlock(dib);
    return rows;
}

DibHandle MakeDib(int32_t w, int32_t h, int32_t bits, const std::vector<std::vector<int>>& rows)
{
    DibHandle dib = DibCreate(w, h, bits);
    uint8_t* px = DibLockBits(dib);
    const int32_t stride = DibGetStride(dib);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            px[y * stride + x] = static_cast<uint8_t>(rows[y][x]);
    DibUnlock(dib);
    return dib;
}

TEST(DibResize, DoublingReplicatesEachPixelAsTwoByTwoBlock)
{
    DibHandle src = MakeDib(3, 2, 8, {{1, 2, 3}, {4, 5, 6}});
    DibHandle big = DibResize(src, 6, 4);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(MemoryRows(big), (std::vector<std::vector<int>>{
                                   {1, 1, 2, 2, 3, 3}, {1, 1, 2, 2, 3, 3}, {4, 4, 5, 5, 6, 6}, {4, 4, 5, 5, 6, 6}}));
    EXPECT_EQ(MemoryRows(src), (std::vector<std::vector<int>>{{1, 2, 3}, {4, 5, 6}}));  // source untouched
    EXPECT_EQ(DibLockCount(src), 0);
    EXPECT_EQ(DibLockCount(big), 0);
    DibFree(big);
    DibFree(src);
}

TEST(DibResize, ColourPixelsMoveAsWholeTriplesAndSameSizeCopies)
{
    DibHandle src = MakeDib(2, 1, 24, {{10, 20, 30, 40, 50, 60}});
    DibHandle wide = DibResize(src, 4, 1);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(MemoryRows(wide),
              (std::vector<std::vector<int>>{{10, 20, 30, 10, 20, 30, 40, 50, 60, 40, 50, 60}}));
    DibHandle narrow = DibResize(wide, 1, 1);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(MemoryRows(narrow), (std::vector<std::vector<int>>{{10, 20, 30}}));
    DibHandle same = DibResize(src, 2, 1);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(MemoryRows(same), MemoryRows(src));
    for (DibHandle d : {src, wide, narrow, same})
        DibFree(d);
}

TEST(DibResize, RefusesNullEmptyAndOversizedPictures)
{
    DibHandle src = MakeDib(3, 2, 8, {});
    EXPECT_EQ(DibResize(nullptr, 4, 4), nullptr);
    EXPECT_EQ(DibResize(src, 0, 4), nullptr);
    EXPECT_EQ(DibResize(src, kResampleMaxSide + 1, 4), nullptr);
    EXPECT_EQ(DibResize(src, 4, kResampleMaxSide + 1), nullptr);
    EXPECT_EQ(DibLockCount(src), 0);
    DibHandle empty = DibCreate(0, 3, 8);
    EXPECT_EQ(DibResize(empty, 2, 2), nullptr);
    DibHandle tall = DibCreate(1, kResampleMaxSide + 1, 8);
    ASSERT_NE(tall, nullptr);
    EXPECT_EQ(DibResize(tall, 2, 2), nullptr);
    DibHandle ok = DibResize(src, kResampleMaxSide, 1);
    EXPECT_NE(ok, nullptr);
    for (DibHandle d : {src, empty, tall, ok})
        DibFree(d);
}

}  // namespace
