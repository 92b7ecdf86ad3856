// Nearest-neighbour resampler. The index tables follow Bresenham's line:
// integer additions only, error terms that stay within 16 bits as long as
// both counts are at most kResampleMaxSide.
#include "raster/resample.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

bool CountInRange(int32_t count)
{
    return count >= 1 && count <= kResampleMaxSide;
}

// Maps one axis: shrink when the result is smaller, stretch otherwise.
bool BuildAxisTable(int16_t* table, int32_t result, int32_t source)
{
    return result < source ? BuildShrinkTable(table, result, source)
                           : BuildStretchTable(table, source, result);
}

struct DibUnlocker {
    void operator()(DibBlock* dib) const { DibUnlock(dib); }
};
using LockedDib = std::unique_ptr<DibBlock, DibUnlocker>;

struct DibFreer {
    void operator()(DibBlock* dib) const { DibFree(dib); }
};
using OwnedDib = std::unique_ptr<DibBlock, DibFreer>;

}  // namespace

// Bresenham over the destination: table[j] is the source index nearest to
// j * (n - 1) / (m - 1), halves going up.
bool BuildStretchTable(int16_t* table, int32_t n, int32_t m)
{
    if (!CountInRange(n) || !CountInRange(m) || m < n)
        return false;
    const int32_t a = n - 1;
    const int32_t b = m - 1;
    int32_t e = 2 * a - b;
    int32_t s = 0;
    table[0] = 0;
    for (int32_t j = 1; j <= b; ++j) {
        if (e >= 0) {
            ++s;
            e += 2 * (a - b);
        } else {
            e += 2 * a;
        }
        table[j] = static_cast<int16_t>(s);
    }
    return true;
}

// Bresenham over the source: table[i] is the first source index at which the
// line from (0, 0) to (n - 1, m - 1) reaches destination index i.
bool BuildShrinkTable(int16_t* table, int32_t m, int32_t n)
{
    if (!CountInRange(n) || !CountInRange(m) || m >= n)
        return false;
    const int32_t a = m - 1;
    const int32_t b = n - 1;
    int32_t e = 2 * a - b;
    int32_t filled = 1;
    table[0] = 0;
    for (int32_t s = 1; s <= b; ++s) {
        if (e >= 0) {
            e += 2 * (a - b);
            if (filled < m)  // the line climbs exactly m - 1 times
                table[filled++] = static_cast<int16_t>(s);
        } else {
            e += 2 * a;
        }
    }
    return true;
}

DibHandle DibResize(DibHandle dib, int32_t newWidth, int32_t newHeight)
{
    int32_t w = 0;
    int32_t h = 0;
    if (!DibGetSize(dib, &w, &h))
        return nullptr;
    if (!CountInRange(w) || !CountInRange(h) || !CountInRange(newWidth) || !CountInRange(newHeight))
        return nullptr;
    const int32_t bitCount = DibGetBitCount(dib);
    const int32_t srcStride = DibGetStride(dib);
    const int32_t p = bitCount / 8;

    OwnedDib result(DibCreate(newWidth, newHeight, bitCount));
    if (!result)
        return nullptr;
    const uint8_t* src = DibLockBits(dib);
    LockedDib srcLock(dib);
    uint8_t* dst = DibLockBits(result.get());
    LockedDib dstLock(result.get());
    const int32_t dstStride = DibGetStride(result.get());

    if (newWidth == w && newHeight == h) {
        for (int32_t i = 0; i < h; ++i)
            std::memcpy(dst + static_cast<size_t>(i) * dstStride, src + static_cast<size_t>(i) * srcStride,
                        static_cast<size_t>(p) * w);
    } else {
        std::unique_ptr<int16_t[]> xTable(new (std::nothrow) int16_t[newWidth]);
        std::unique_ptr<int16_t[]> yTable(new (std::nothrow) int16_t[newHeight]);
        if (!xTable || !yTable)
            return nullptr;
        BuildAxisTable(xTable.get(), newWidth, w);
        BuildAxisTable(yTable.get(), newHeight, h);
        for (int32_t i = 0; i < newHeight; ++i) {
            const uint8_t* srcRow = src + static_cast<size_t>(yTable[i]) * srcStride;
            uint8_t* out = dst + static_cast<size_t>(i) * dstStride;
            for (int32_t j = 0; j < newWidth; ++j, out += p)
                std::memcpy(out, srcRow + static_cast<size_t>(xTable[j]) * p, p);
        }
    }
    dstLock.reset();
    return result.release();
}
