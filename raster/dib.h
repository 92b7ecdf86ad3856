// DibHandle: the in-memory picture shared by the TIFF reader, the conversion
// and the writer. One zero-filled block laid out as a packed Windows bitmap:
// the 40-byte BITMAPINFOHEADER, a 256-entry gray colour table for 8-bit
// pictures only, then the pixel rows, each padded to a multiple of 4 bytes
// and stored bottom-up (memory row 0 is the bottom line of the picture).
// Only 8-bit gray and 24-bit blue-green-red pictures exist.
#pragma once

#include <cstddef>
#include <cstdint>

struct DibBlock;
// Null means "no picture".
using DibHandle = DibBlock*;

inline constexpr uint32_t kDibHeaderSize = 40;
inline constexpr uint32_t kDibGrayTableSize = 256 * 4;

// A new black picture, or null for a bit count other than 8 or 24, a negative
// size, a block that would not fit in 2 GiB, or exhausted memory.
DibHandle DibCreate(int32_t width, int32_t height, int32_t bitCount);
// Releases the picture whatever its lock count; null is ignored.
void DibFree(DibHandle dib);

// Address of the first pixel byte (memory row 0, column 0), locking the block
// once; every successful call is balanced by one DibUnlock. Null for null.
uint8_t* DibLockBits(DibHandle dib);
// Releases one lock; a picture that is not locked is left as it is.
void DibUnlock(DibHandle dib);
// Locks currently held: lets callers and tests check that locks balance.
int32_t DibLockCount(DibHandle dib);

// Header queries; they need no lock of the caller.
uint16_t DibGetBitCount(DibHandle dib);                            // 0 for null
bool DibGetSize(DibHandle dib, int32_t* width, int32_t* height);   // outputs may be null
int32_t DibGetStride(DibHandle dib);                               // 0 for null

// The whole block as laid out above (header first) and its size in bytes.
const uint8_t* DibGetBlock(DibHandle dib, size_t* size);

// Row stride of a picture: bytes per pixel times width, rounded up to 4.
inline constexpr int64_t DibStride(int64_t width, int32_t bitCount)
{
    return ((bitCount / 8) * width + 3) & ~int64_t{3};
}
