// DibHandle as an owned, zero-filled block with a lock count; the block's
// bytes are exactly those of a packed Windows bitmap (see dib.h).
#include "raster/dib.h"

#include <cstdlib>
#include <new>

#include "base/byte_order.h"

struct DibBlock {
    uint8_t* bytes;
    size_t size;
    int32_t locks;
};

namespace {

// BITMAPINFOHEADER field offsets.
constexpr size_t kBiSize = 0;
constexpr size_t kBiWidth = 4;
constexpr size_t kBiHeight = 8;
constexpr size_t kBiPlanes = 12;
constexpr size_t kBiBitCount = 14;
constexpr size_t kBiSizeImage = 20;

// Largest block handed out: what a 32-bit process could ever allocate.
constexpr int64_t kMaxBlock = 0x7FFFFFFF;

int32_t HeaderInt(const DibBlock* dib, size_t offset)
{
    return static_cast<int32_t>(LoadLe32(dib->bytes + offset));
}

}  // namespace

DibHandle DibCreate(int32_t width, int32_t height, int32_t bitCount)
{
    if (bitCount != 8 && bitCount != 24)
        return nullptr;
    if (width < 0 || height < 0)
        return nullptr;
    const int64_t header = kDibHeaderSize + (bitCount == 8 ? kDibGrayTableSize : 0);
    const int64_t imageSize = DibStride(width, bitCount) * height;
    if (header + imageSize > kMaxBlock)
        return nullptr;

    auto* dib = new (std::nothrow) DibBlock{};
    if (!dib)
        return nullptr;
    dib->size = static_cast<size_t>(header + imageSize);
    dib->bytes = static_cast<uint8_t*>(std::calloc(dib->size, 1));
    if (!dib->bytes) {
        delete dib;
        return nullptr;
    }
    uint8_t* b = dib->bytes;
    StoreLe32(b + kBiSize, kDibHeaderSize);
    StoreLe32(b + kBiWidth, static_cast<uint32_t>(width));
    StoreLe32(b + kBiHeight, static_cast<uint32_t>(height));
    StoreLe16(b + kBiPlanes, 1);
    StoreLe16(b + kBiBitCount, static_cast<uint16_t>(bitCount));
    StoreLe32(b + kBiSizeImage, static_cast<uint32_t>(imageSize));
    // Compression, resolutions and colour counts stay 0.
    if (bitCount == 8) {
        uint8_t* rgbQuad = b + kDibHeaderSize;
        for (int i = 0; i < 256; ++i, rgbQuad += 4)
            rgbQuad[0] = rgbQuad[1] = rgbQuad[2] = static_cast<uint8_t>(i);
    }
    return dib;
}

void DibFree(DibHandle dib)
{
    if (!dib)
        return;
    std::free(dib->bytes);
    delete dib;
}

uint8_t* DibLockBits(DibHandle dib)
{
    if (!dib)
        return nullptr;
    ++dib->locks;
    size_t offset = LoadLe32(dib->bytes + kBiSize);
    if (DibGetBitCount(dib) == 8)
        offset += kDibGrayTableSize;
    return dib->bytes + offset;
}

void DibUnlock(DibHandle dib)
{
    if (dib && dib->locks > 0)
        --dib->locks;
}

int32_t DibLockCount(DibHandle dib)
{
    return dib ? dib->locks : 0;
}

uint16_t DibGetBitCount(DibHandle dib)
{
    return dib ? LoadLe16(dib->bytes + kBiBitCount) : 0;
}

bool DibGetSize(DibHandle dib, int32_t* width, int32_t* height)
{
    if (!dib)
        return false;
    if (width)
        *width = HeaderInt(dib, kBiWidth);
    if (height)
        *height = HeaderInt(dib, kBiHeight);
    return true;
}

int32_t DibGetStride(DibHandle dib)
{
    if (!dib)
        return 0;
    return static_cast<int32_t>(DibStride(HeaderInt(dib, kBiWidth), DibGetBitCount(dib)));
}

const uint8_t* DibGetBlock(DibHandle dib, size_t* size)
{
    if (size)
        *size = dib ? dib->size : 0;
    return dib ? dib->bytes : nullptr;
}
