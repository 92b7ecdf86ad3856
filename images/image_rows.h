// Rows between the TIFF reader and writer and a DibHandle picture, and the
// size of the reduced copy. Picture memory is bottom-up: row y counted from
// the top lives in memory row height - 1 - y. Colour pictures hold blue,
// green, red; TIFF rows hold red, green, blue.
#pragma once

#include <cstdint>

#include "platform/cpu_features.h"

// What the row callbacks need to find a row of the locked picture.
struct RowCopyContext {
    int32_t width;   // pixels per row of the whole picture
    int32_t height;  // rows of the whole picture
    int32_t stride;  // bytes per picture row (multiple of 4)
    uint8_t* pixels;  // memory row 0, the bottom line
    int32_t reduce;  // 0: whole rows; 1: the reduced picture
    int32_t factor;  // reduction factor, used when reduce is 1
};

// Reader callbacks (TiffRowSink): row r of the file into memory row
// height - 1 - r. Row numbers are taken as unsigned, so every row of a
// picture of up to 65535 rows lands inside it.
// 8-bit gray rows into an 8-bit picture.
void XrayRowSink(void* context, uint16_t row, const uint8_t* bytes);
// Red, green, blue rows into a 24-bit picture.
void ImageRowSink(void* context, uint16_t row, const uint8_t* bytes);
// 8-bit gray rows into a 24-bit picture: each gray byte becomes three equal ones.
void GrayToImageRowSink(void* context, uint16_t row, const uint8_t* bytes);

// Writer callbacks (TiffRowSource). With reduce 1, row r is memory row
// height - 1 - r x factor and the pixels taken are 0, factor, 2 x factor...
// (width div factor of them): the top-left pixel of every factor x factor block.
void XrayRowSource(void* context, uint16_t row, uint8_t* buffer);
// Blue, green, red pixels out as red, green, blue.
void ImageRowSource(void* context, uint16_t row, uint8_t* buffer);

// Checks of a target read back: whether the file's row `row` (as the reader
// gives it) holds exactly the whole row of the picture it was written from.
bool XrayRowMatches(const RowCopyContext& context, uint16_t row, const uint8_t* bytes);
bool ImageRowMatches(const RowCopyContext& context, uint16_t row, const uint8_t* bytes);

// Side of the blocks that the reduced copy keeps one pixel of, at least 1:
// about 10 000 pixels remain of a picture up to about a million pixels,
// about 50 000 of one above about five million, and a tenth of each side
// in between. Worked in extended precision, the square root in double.
int32_t ReductionFactor(int32_t width, int32_t height);

// The colour rows' byte swap (red, green, blue to blue, green, red and back)
// and its comparison, one row of kernels per instruction set, each giving the
// plain row's result; the rows callbacks use the last one the processor runs.
struct PixelSwapKernels {
    platform::CpuFeature needs;
    // Writes `count` pixels of `in` to `out` with their first and third bytes swapped.
    void (*swap)(uint8_t* out, const uint8_t* in, int32_t count);
    // Whether `count` pixels of `rgb` are those of `bgr` with that swap.
    bool (*swappedEqual)(const uint8_t* rgb, const uint8_t* bgr, int32_t count);
};
inline constexpr int32_t kPixelSwapRows = 2;  // plain, SSSE3
extern const PixelSwapKernels kPixelSwapTable[kPixelSwapRows];
