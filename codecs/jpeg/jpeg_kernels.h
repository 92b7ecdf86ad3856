// The fast engine's kernels, one row per instruction set: the inverse DCT
// (with the check of the dequantised block against the coefficient bound)
// and the block placements. Every row gives the plain row's results for
// every input; a vector form that declines a block hands it to the form
// below it inside its own row, so the engine never falls back by hand.
#pragma once

#include <cstdint>

#include "platform/cpu_features.h"

namespace jpeg {

struct JpegKernels {
    platform::CpuFeature needs;
    // InverseDctFast of t, and in *inRange what DequantisedInRange says of t.
    void (*inverseDct)(const int32_t t[64], uint32_t rowsInUse, int32_t samples[64], bool* inRange);
    void (*placeGrey)(const int32_t block[64], uint8_t* band, int32_t m, int32_t stride);
    void (*placeColour)(const int32_t y0[64], const int32_t y1[64], const int32_t cb[64], const int32_t cr[64],
                        uint8_t* band, int32_t m, int32_t stride);
    void (*place420)(const int32_t* const y[4], const int32_t cb[64], const int32_t cr[64], uint8_t* band,
                     int32_t m, int32_t stride);
    void (*place444)(const int32_t y[64], const int32_t cb[64], const int32_t cr[64], uint8_t* band, int32_t m,
                     int32_t stride);
};

// Plain, SSE2, AVX2, in that order: each row needs more of the processor.
inline constexpr int32_t kKernelRows = 3;
extern const JpegKernels kKernelTable[kKernelRows];

// The last row of the table the processor runs.
const JpegKernels& ChosenKernels();

}  // namespace jpeg
