// How far a stream's colours depend on the way chroma is upsampled. This
// decoder repeats each Cb and Cr sample over the pixels it covers; libjpeg,
// and so libtiff's reading of JPEG pictures, interpolates between
// neighbouring samples by default ("fancy" upsampling: 3/4 of the nearest
// sample and 1/4 of the next, across and down, edges repeated). On real
// pictures the two differ by little; where chroma changes sharply from one
// sample to the next (a damaged quantisation table amplifying its high
// frequencies, for one) they show different pictures; the TIFF reader then
// refuses the picture rather than show it one way.
//
// The measure: the squared difference, in red, green and blue, between the
// two upsamplings of every pixel, with libjpeg's interpolation and rounding
// on chroma clamped to 0..255 as libjpeg clamps it; the colour conversion
// is taken as linear (its clamping can only bring the two closer).
// Horizontal 2x1 and 2x2 sampling only (1x1 has nothing to interpolate).
#pragma once

#include <cstdint>

#include "base/mem_block.h"

namespace jpeg {

// Psnr() of two upsamplings that agree.
inline constexpr double kUpsamplingAgree = 99.0;

class ChromaSpread {
public:
    // For a frame of `width` x `height` pixels whose MCUs each hold one Cb
    // and one Cr block, `mcusPerRow` of them a row; `vertical` when chroma
    // is sampled 2x2 (else 2x1). False without memory.
    bool Start(int32_t width, int32_t height, int32_t mcusPerRow, bool vertical);
    // The chroma blocks (samples centred on 0, natural order) of MCU `m` of
    // the row being decoded.
    void TakeMcu(int32_t m, const int32_t cb[64], const int32_t cr[64]);
    // After the last MCU of a row, and once more after the last row.
    void EndMcuRow();
    void Finish();
    // The two upsamplings' peak signal-to-noise ratio over the pixels
    // measured, in dB (99 when they agree).
    double Psnr() const;

private:
    static constexpr int32_t kLines = 8;  // chroma lines of an MCU row
    uint8_t* Line(int32_t buffer, int32_t component, int32_t line) const;
    // Chroma lines `count` of the held row, with the lines above and below it.
    void Measure(int32_t buffer, int32_t count, int32_t firstLine, const uint8_t* const above[2],
                 const uint8_t* const below[2]);
    void MeasureRow(const uint8_t* const in[2], const uint8_t* const neighbour[2]);

    MemBlock lines_;      // two MCU rows of Cb and Cr lines, then one line of each above them
    MemBlock diffs_;      // one pixel row of Cb and Cr, interpolated minus repeated, and column sums
    int32_t* diff_ = nullptr;
    int32_t* sums_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t chromaWidth_ = 0;   // chroma samples a line that pixels use
    int32_t chromaLines_ = 0;   // chroma lines that pixels use
    int32_t stride_ = 0;        // bytes of one held line
    bool vertical_ = false;
    int32_t current_ = 0;       // buffer being filled
    int32_t rowsDone_ = 0;      // MCU rows ended
    int64_t cbSquared_ = 0;     // sums over the pixels of db^2, dr^2 and db x dr
    int64_t crSquared_ = 0;
    int64_t product_ = 0;
    int64_t measured_ = 0;      // pixel samples measured
};

}  // namespace jpeg
