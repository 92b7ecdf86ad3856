// From quantised DCT coefficients to pixels: dequantisation with the integer
// inverse DCT, and the placing of finished blocks into the band buffer where
// the decoder assembles eight (sixteen for 2x2 sampling) image rows at a
// time. Layouts: grey (one 8x8 block per MCU) and colour with Cb and Cr 1x1
// and Y sampled 2x1 (a 16x8 MCU of blocks Y0, Y1, Cb, Cr), 2x2 (16x16: Y0,
// Y1 above Y2, Y3, then Cb, Cr) or 1x1 (8x8: Y, Cb, Cr), or red, green and
// blue blocks placed as they are; written as blue, green, red bytes. Every
// colour layout converts with the same fixed-point sums, a chroma sample
// serving each pixel it covers.
//
// Everything is 32-bit fixed point. Corrupt streams can push these sums past
// 32 bits; the library is built with -fwrapv so that they wrap as plain
// 32-bit machine arithmetic does, the same way in every path.
#pragma once

#include <cstdint>

namespace jpeg {

// cos(k * pi / 16) * 4096, truncated, for k = 0..7.
inline constexpr int32_t kCos[8] = {4096, 4017, 3784, 3405, 2896, 2275, 1567, 799};

// 65536 * c(u) * c(v) / 4 with c(0) = 1/sqrt(2), else 1, truncated: the
// normalisation of the two transform passes, folded into the dequantiser.
inline constexpr int32_t kScaleBothZero = 8192;   // row and column 0
inline constexpr int32_t kScaleOneZero = 11585;   // exactly one of them 0
inline constexpr int32_t kScaleNoneZero = 16384;  // neither

// The largest dequantised coefficient (coefficient x Q) of a real picture:
// the DCT of 8-bit samples stays within +-1024, and rounding to a multiple
// of Q (at most 255) adds less than 128. Beyond it a block is damage: the
// 16-bit first pass of other decoders' integer transforms may overflow
// there, so no two decoders agree on its pixels.
inline constexpr int32_t kMaxDequantised = 1151;
// kMaxDequantised through each scale, as t = (Q x S x c) >> 12 gives it:
// the largest and smallest t of an allowed coefficient at a position of row
// and column 0, of one of them, of neither.
constexpr int32_t FloorShift12(int64_t v) { return static_cast<int32_t>(v >= 0 ? v / 4096 : -((-v + 4095) / 4096)); }
inline constexpr int32_t kRangeHigh[3] = {FloorShift12(int64_t{kMaxDequantised} * kScaleBothZero),
                                          FloorShift12(int64_t{kMaxDequantised} * kScaleOneZero),
                                          FloorShift12(int64_t{kMaxDequantised} * kScaleNoneZero)};
inline constexpr int32_t kRangeLow[3] = {FloorShift12(-int64_t{kMaxDequantised} * kScaleBothZero),
                                         FloorShift12(-int64_t{kMaxDequantised} * kScaleOneZero),
                                         FloorShift12(-int64_t{kMaxDequantised} * kScaleNoneZero)};
inline constexpr int32_t kLevelShift = 128;
inline constexpr int32_t kPassShift = 12;   // after each transform pass
inline constexpr int32_t kSampleShift = 4;  // after both

// Colour conversion constants, 16-bit fixed point: 1.402, 0.344136, 0.714136,
// 1.772 times 65536.
inline constexpr int32_t kCrToR = 91881;
inline constexpr int32_t kCbToG = -22544;
inline constexpr int32_t kCrToG = -46793;
inline constexpr int32_t kCbToB = 116064;

// The vector colour placements work in 16-bit lanes, on samples clamped to
// -128..127 (a saturating pack to 16 bits, then the clamp, is the plain
// clamp of any 32-bit sample). No product then wraps:
//   (kCbToB * cb) >> 16 = 2 cb + ((kCbToB - 2^17) * cb >> 16)
//   (kCrToR * cr) >> 16 = cr + ((kCrToR - 2^16) * cr >> 16)
//   (kCbToG * cb + kCrToG * cr) >> 16 = ((kCbToG * cb + (kCrToG + 2^16) * cr) >> 16) - cr
// with every constant on the right within 16 bits (pmulhw, pmaddwd), and a
// saturating 16-bit add before the byte pack clamps as the plain code does.
inline constexpr int32_t kCbToBLow = kCbToB - 2 * 65536;
inline constexpr int32_t kCrToRLow = kCrToR - 65536;
inline constexpr int32_t kCrToGLow = kCrToG + 65536;
static_assert(kCbToBLow >= -32768 && kCrToRLow <= 32767 && kCrToGLow <= 32767 && kCbToG >= -32768);

// Band buffer geometry: bytes of one MCU row, rows of a band.
inline constexpr int32_t kGreyMcuBytes = 8;
inline constexpr int32_t kColourMcuBytes = 48;
inline constexpr int32_t kBandRows = 8;
inline constexpr int32_t kBandBlockRows = 16;

}  // namespace jpeg

// Dequantiser of one quantisation table: Q[ZigzagPosition[i]] * S[i] for
// natural index i = 8 * row + column.
struct DequantTable {
    int32_t Values[64];
};

// One row of MCUs: image row r lives in buffer row r mod 8 (r mod 16 with
// 2x2 sampling). The block holds 16 rows.
struct BandBuffer {
    BandBuffer() = default;
    BandBuffer(const BandBuffer&) = delete;
    BandBuffer& operator=(const BandBuffer&) = delete;
    ~BandBuffer();

    uint8_t* Data = nullptr;
    int32_t McusPerRow = 0;  // (width + 7) / 8 grey, (width + mcuPixels - 1) / mcuPixels colour
    int32_t Stride = 0;      // bytes per buffer row: 8 grey, 3 x mcuPixels colour per MCU
};

// Pixels across a colour MCU: 16 when Y is sampled 2 across, else 8.
inline constexpr int32_t kWideMcuPixels = 16;
inline constexpr int32_t kNarrowMcuPixels = 8;

// Sizes and allocates (zero-filled) the band buffer for a frame of `width`
// pixels. Fails for a component count other than 1 or 3, or without memory.
bool AllocateBandBuffer(int32_t width, int32_t components, BandBuffer* band, int32_t mcuPixels = kWideMcuPixels);

// Q: the 64 values of a DQT table, in zigzag order.
void PrepareDequantizer(const uint8_t q[64], DequantTable* dq);

// Coefficients in zigzag order to samples in natural order, centred on 0:
// t = (DQ * coefficient) >> 12, two passes of the direct even/odd 1-D
// transform (each shifted right by 12), then a shift right by 4.
void DequantizeInverseDct(const int32_t coef[64], const DequantTable& dq, int32_t samples[64]);

// Stores block + 128, clamped to 0..255, as the 8x8 pixels of MCU `m`.
void PlaceGreyBlock(const int32_t block[64], uint8_t* band, int32_t m, int32_t stride);

// Converts the MCU's YCbCr to blue, green, red (each chroma sample serving a
// horizontal pair of pixels) and stores its 16x8 pixels. Each Y, Cb and Cr
// sample is clamped to -128..127 before the conversion, as other JPEG
// readers convert the decoded 8-bit samples; so do the placements below.
void PlaceColourMcu(const int32_t y0[64], const int32_t y1[64], const int32_t cb[64], const int32_t cr[64],
                    uint8_t* band, int32_t m, int32_t stride);

// Y sampled 2x2: Y0, Y1 give rows 0-7, Y2, Y3 rows 8-15, each Cb and Cr
// sample serving a 2x2 square of pixels; 16 rows of 16 pixels.
void PlaceColourMcu420(const int32_t* const y[4], const int32_t cb[64], const int32_t cr[64], uint8_t* band,
                       int32_t m, int32_t stride);

// Y, Cb and Cr all 1x1: every pixel has its own chroma; 8x8 pixels.
void PlaceColourMcu444(const int32_t y[64], const int32_t cb[64], const int32_t cr[64], uint8_t* band, int32_t m,
                       int32_t stride);

// Red, green and blue blocks: each sample + 128, clamped; 8x8 pixels.
void PlaceRgbMcu(const int32_t red[64], const int32_t green[64], const int32_t blue[64], uint8_t* band, int32_t m,
                 int32_t stride);

namespace jpeg {

// The same transform as DequantizeInverseDct, regrouped into fewer products
// (exact: integer sums are regrouped, nothing is rounded in between) and
// skipping rows known to be zero. Input: already dequantised values
// t = (DQ * coefficient) >> 12 in natural order; bit j of `rowsInUse` set when
// row j of t may hold non-zero values, bit j + 8 when it may hold any beyond
// column 0, bit j + 16 when it may hold any beyond column 3. Values whose bits
// are clear must be zero.
void InverseDctFast(const int32_t t[64], uint32_t rowsInUse, int32_t samples[64]);

// Whether every dequantised coefficient of the rows in use of t (as
// InverseDctFast takes it) is within kMaxDequantised: t = (Q x S x c) >> 12
// grows strictly with Q x c for each of the three scales S, so the bound on
// Q x c is a bound on t at each position. Exact for every t whose product
// did not wrap, which holds whenever |c| <= 514; larger coefficients are
// checked where they are decoded.
bool DequantisedInRange(const int32_t t[64], uint32_t rowsInUse);

// The *Sse2 functions below may be called only when the processor runs SSE2,
// the *Avx2 ones only when it runs AVX2 (platform::CpuFeatures()); elsewhere
// than x86 they fall back to the plain forms.
// InverseDctFast in SSE2, with the plain constants in 16-bit lanes: it gives
// the same samples whenever every value of t, and every value between the two
// passes, fits in 16 bits, which holds for the blocks of real pictures.
// Returns false, having written nothing, when one does not; the caller then
// uses InverseDctFast.
bool InverseDctSse2(const int32_t t[64], uint32_t rowsInUse, int32_t samples[64]);

// DequantisedInRange in SSE2: the same answer.
bool DequantisedInRangeSse2(const int32_t t[64], uint32_t rowsInUse);

// InverseDctSse2 in AVX2, all eight lanes of a pass at once: the same
// samples, and it declines exactly the blocks InverseDctSse2 declines.
bool InverseDctAvx2(const int32_t t[64], uint32_t rowsInUse, int32_t samples[64]);
// InverseDctAvx2 that also tells, on the loads it makes anyway, what
// DequantisedInRange says of t (whether or not it declines the block; a
// block with row 0 alone in use has only its first value checked, the
// others being 0).
bool InverseDctCheckedAvx2(const int32_t t[64], uint32_t rowsInUse, int32_t samples[64], bool* inRange);

// The colour placements in AVX2, two rows of pixels a vector: the plain
// placement's bytes. Each returns false, having written nothing, only in a
// build without AVX2 code; the caller then uses the SSE2 placement.
bool PlaceColourMcuAvx2(const int32_t y0[64], const int32_t y1[64], const int32_t cb[64], const int32_t cr[64],
                        uint8_t* band, int32_t m, int32_t stride);
bool PlaceColourMcu420Avx2(const int32_t* const y[4], const int32_t cb[64], const int32_t cr[64], uint8_t* band,
                           int32_t m, int32_t stride);
bool PlaceColourMcu444Avx2(const int32_t y[64], const int32_t cb[64], const int32_t cr[64], uint8_t* band, int32_t m,
                           int32_t stride);

// PlaceGreyBlock and the colour placements in SSE2 (saturating packs clamp exactly
// as the plain code does, for any 32-bit value).
void PlaceGreyBlockSse2(const int32_t block[64], uint8_t* band, int32_t m, int32_t stride);
void PlaceColourMcuSse2(const int32_t y0[64], const int32_t y1[64], const int32_t cb[64], const int32_t cr[64],
                        uint8_t* band, int32_t m, int32_t stride);
void PlaceColourMcu420Sse2(const int32_t* const y[4], const int32_t cb[64], const int32_t cr[64], uint8_t* band,
                           int32_t m, int32_t stride);
void PlaceColourMcu444Sse2(const int32_t y[64], const int32_t cb[64], const int32_t cr[64], uint8_t* band, int32_t m,
                           int32_t stride);

}  // namespace jpeg
