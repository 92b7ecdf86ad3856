// Rows between the TIFF reader and writer and a DibHandle picture, and the
// size of the reduced copy. Picture memory is bottom-up: row y counted from
// the top lives in memory row height - 1 - y. Colour pictures hold blue,
// green, red; TIFF rows hold red, green, blue.
#pragma once

#include <cstdint>

#include "platform/cpu_features.h"
#include "tiff/tiff_reader.h"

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

// Rows of a picture stored under an Orientation other than 1 (TIFF 6.0:
// where stored row 0 and column 0 lie), placed where they are seen: 2 to 4
// flip the rows or their pixels, 5 to 8 turn each stored row into a column
// of the picture, whose width and height are the stored height and width.
// No copy of the picture is made: a flipped row goes straight to its place;
// turned rows are kept kTurnBlockRows at a time and then written across the
// picture's rows together, so that each picture row is written a run of
// pixels at a time rather than a pixel per stored row.
inline constexpr int32_t kTurnBlockRows = 16;
struct OrientedRows {
    RowCopyContext picture;  // the picture as seen
    uint16_t orientation;    // 2 to 8
    bool colour;             // red, green, blue rows into a 24-bit picture, else gray into 8 bits
    uint8_t* pending;        // 5 to 8: room for kTurnBlockRows stored rows, or the page's rows when fewer
};
// Width and height of the picture a stored one of `width` x `height` is seen as.
void OrientedSize(uint16_t orientation, int32_t width, int32_t height, int32_t* seenWidth, int32_t* seenHeight);
// A TiffRowSink whose context is an OrientedRows.
void OrientedRowSink(void* context, uint16_t row, const uint8_t* bytes);

// Reads a planned page into `picture` as the page is meant to be seen, its
// Orientation undone: the picture's size is OrientedSize of the plan's, gray
// rows go into an 8-bit picture, colour rows (`colour`) into a 24-bit one.
// -5 when there is no memory for the turned rows waiting for their block;
// else the reader's status.
ImageStatus ReadSeenPicture(TiffFile* file, TiffImagePlan* plan, bool colour, RowCopyContext picture);

// Writer callbacks (TiffRowSource). With reduce 1, row r is memory row
// height - 1 - r x factor and the pixels taken are 0, factor, 2 x factor...
// (ReducedSide(width, factor) of them): the top-left pixel of every
// factor x factor block.
void XrayRowSource(void* context, uint16_t row, uint8_t* buffer);
// Blue, green, red pixels out as red, green, blue.
void ImageRowSource(void* context, uint16_t row, uint8_t* buffer);

// Checks of a target read back: whether the file's row `row` (as the reader
// gives it) holds exactly the whole row of the picture it was written from.
bool XrayRowMatches(const RowCopyContext& context, uint16_t row, const uint8_t* bytes);
bool ImageRowMatches(const RowCopyContext& context, uint16_t row, const uint8_t* bytes);
// The same for a gray row stored horizontally differenced at `distance`
// bytes (Predictor 2), its differences still in place.
bool XrayRowDifferencesMatch(const RowCopyContext& context, uint16_t row, const uint8_t* bytes, uint32_t distance);

// Side of the blocks that the reduced copy keeps one pixel of, at least 1:
// about 10 000 pixels remain of a picture up to about a million pixels,
// about 50 000 of one above about five million, and a tenth of each side
// in between. Worked in extended precision, the square root in double.
int32_t ReductionFactor(int32_t width, int32_t height);

// A side of the reduced copy: side div factor, but never 0. A picture far
// thinner than its factor (1 x 24000 has factor 2) keeps its first column or
// row instead of becoming an image of no pixels, which no file can hold.
inline constexpr int32_t ReducedSide(int32_t side, int32_t factor)
{
    return side / factor > 0 ? side / factor : 1;
}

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
