// Nearest-neighbour resampling of a whole DibHandle through two index tables
// built with Bresenham's line algorithm: every result pixel is a copy of one
// source pixel, nothing is blended. Doubling is exact pixel replication.
#pragma once

#include <cstdint>

#include "raster/dib.h"

// The 16-bit tables and counters index at most this many pixels per side.
inline constexpr int32_t kResampleMaxSide = 16384;

// A new picture of newWidth x newHeight with the source's bit count; the source
// is left untouched. Null when the source is null, a side of either picture is
// below 1 or above kResampleMaxSide, or memory runs out.
DibHandle DibResize(DibHandle dib, int32_t newWidth, int32_t newHeight);

// Fills table[0..m-1] with the source index each of m destination entries
// copies, for m < n (shrink) or m >= n (stretch). False, and nothing written,
// when the counts are outside 1..kResampleMaxSide or in the wrong order.
bool BuildShrinkTable(int16_t* table, int32_t m, int32_t n);
bool BuildStretchTable(int16_t* table, int32_t n, int32_t m);
