// The kernel table of the fast engine and its choice by the processor.
#include "codecs/jpeg/jpeg_kernels.h"

#include "codecs/jpeg/jpeg_idct.h"

namespace jpeg {
namespace {

// Keeps the table's inverseDct contract in two independent passes over t: the check alone sets
// *inRange, the transform alone fills samples.
void InverseDctPlain(const int32_t t[64], uint32_t rowsInUse, int32_t samples[64], bool* inRange)
{
    *inRange = DequantisedInRange(t, rowsInUse);
    InverseDctFast(t, rowsInUse, samples);
}

void InverseDctSse2Row(const int32_t t[64], uint32_t rowsInUse, int32_t samples[64], bool* inRange)
{
    *inRange = DequantisedInRangeSse2(t, rowsInUse);
    // A declined block goes to the plain transform, and *inRange stands, since the check above
    // does not depend on which transform runs.
    if (!InverseDctSse2(t, rowsInUse, samples))
        InverseDctFast(t, rowsInUse, samples);
}

void InverseDctAvx2Row(const int32_t t[64], uint32_t rowsInUse, int32_t samples[64], bool* inRange)
{
    // Check and transform share one call here. The fallback writes only samples, so *inRange has
    // to be set by this call even when it returns false.
    if (!InverseDctCheckedAvx2(t, rowsInUse, samples, inRange))
        InverseDctFast(t, rowsInUse, samples);
}

void PlaceColourAvx2Row(const int32_t y0[64], const int32_t y1[64], const int32_t cb[64], const int32_t cr[64],
                        uint8_t* band, int32_t m, int32_t stride)
{
    if (!PlaceColourMcuAvx2(y0, y1, cb, cr, band, m, stride))
        PlaceColourMcuSse2(y0, y1, cb, cr, band, m, stride);
}

void Place420Avx2Row(const int32_t* const y[4], const int32_t cb[64], const int32_t cr[64], uint8_t* band,
                     int32_t m, int32_t stride)
{
    if (!PlaceColourMcu420Avx2(y, cb, cr, band, m, stride))
        PlaceColourMcu420Sse2(y, cb, cr, band, m, stride);
}

void Place444Avx2Row(const int32_t y[64], const int32_t cb[64], const int32_t cr[64], uint8_t* band, int32_t m,
                     int32_t stride)
{
    if (!PlaceColourMcu444Avx2(y, cb, cr, band, m, stride))
        PlaceColourMcu444Sse2(y, cb, cr, band, m, stride);
}

}  // namespace

// Order matters, as ChosenKernels keeps the last row that fits. The AVX2 row also calls SSE2
// forms, relying on AVX2 processors having SSE2.
const JpegKernels kKernelTable[kKernelRows] = {
    {platform::CpuFeature::None, InverseDctPlain, PlaceGreyBlock, PlaceColourMcu, PlaceColourMcu420,
     PlaceColourMcu444},
    {platform::CpuFeature::Sse2, InverseDctSse2Row, PlaceGreyBlockSse2, PlaceColourMcuSse2, PlaceColourMcu420Sse2,
     PlaceColourMcu444Sse2},
    {platform::CpuFeature::Avx2, InverseDctAvx2Row, PlaceGreyBlockSse2, PlaceColourAvx2Row, Place420Avx2Row,
     Place444Avx2Row},
};

const JpegKernels& ChosenKernels()
{
    // Chosen once, on the first call. The spelled-out return type makes this refer to the table's
    // row rather than to a copy.
    static const JpegKernels& chosen = [] () -> const JpegKernels& {
        const platform::CpuFeatureSet& cpu = platform::CpuFeatures();
        int32_t row = 0;
        // No early exit: with SSE2 but no AVX2, row goes from 0 to 1 and stays there.
        for (int32_t i = 0; i < kKernelRows; ++i)
            if (cpu.Has(kKernelTable[i].needs))
                row = i;
        return kKernelTable[row];
    }();
    return chosen;
}

}  // namespace jpeg
