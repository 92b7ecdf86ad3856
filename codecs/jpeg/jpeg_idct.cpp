// Dequantisation, the integer inverse DCT (direct form and regrouped form),
// the band buffer and block placement with colour conversion.
#include "codecs/jpeg/jpeg_idct.h"

#include <algorithm>
#include <cstring>

#include "codecs/jpeg/jpeg_huffman.h"
#include "base/file_io.h"

using jpeg::kBandBlockRows;
using jpeg::kBandRows;
using jpeg::kCbToB;
using jpeg::kCbToG;
using jpeg::kColourMcuBytes;
using jpeg::kCos;
using jpeg::kCrToG;
using jpeg::kCrToR;
using jpeg::kGreyMcuBytes;
using jpeg::kPassShift;
using jpeg::kSampleShift;

namespace {

inline uint8_t Clamp255(int32_t v)
{
    return static_cast<uint8_t>(v <= 0 ? 0 : v > 255 ? 255 : v);
}

// What one Cb, Cr pair adds to the luma of the pixels it serves, level
// shift included.
struct ChromaOffsets {
    int32_t red, green, blue;
};

inline ChromaOffsets ChromaOffsetsOf(int32_t blue, int32_t red)
{
    return {((kCrToR * red) >> 16) + jpeg::kLevelShift, ((kCbToG * blue + kCrToG * red) >> 16) + jpeg::kLevelShift,
            ((kCbToB * blue) >> 16) + jpeg::kLevelShift};
}

// A Y, Cb or Cr sample (centred on 0) clamped to the 8-bit range. The
// colour conversion takes each component's samples so: they are the
// picture's decoded samples, which other JPEG readers convert. Converting
// the inverse transform's values beyond that range would show other
// colours wherever a component overshoots, in highlights and deep shadows.
inline int32_t ClampSample(int32_t v)
{
    return std::clamp(v, -jpeg::kLevelShift, jpeg::kLevelShift - 1);
}

// One row of 16 pixels with Y sampled two across: luma from two block rows
// (pairs 0-3, then 4-7), each chroma sample serving a horizontal pair.
void PlaceColourRow(const int32_t* lumaLeft, const int32_t* lumaRight, const int32_t* cb, const int32_t* cr,
                    uint8_t* out)
{
    int32_t luma[16];
    for (int32_t x = 0; x < 8; ++x) {
        luma[x] = ClampSample(lumaLeft[x]);
        luma[x + 8] = ClampSample(lumaRight[x]);
    }
    ChromaOffsets d[8];
    for (int32_t p = 0; p < 8; ++p)
        d[p] = ChromaOffsetsOf(ClampSample(cb[p]), ClampSample(cr[p]));
    for (int32_t x = 0; x < 16; ++x) {
        const ChromaOffsets& o = d[x / 2];
        out[3 * x] = Clamp255(luma[x] + o.blue);
        out[3 * x + 1] = Clamp255(luma[x] + o.green);
        out[3 * x + 2] = Clamp255(luma[x] + o.red);
    }
}

// One pass of the direct transform: row j of `in` (q0..q7) gives the eight
// outputs written down column j of `out`, each shifted right by 12.
void InverseDctPass(const int32_t* in, int32_t* out)
{
    for (int32_t j = 0; j < 8; ++j) {
        const int32_t* q = in + 8 * j;
        const int32_t a0 = kCos[0] * q[0] + kCos[2] * q[2] + kCos[4] * q[4] + kCos[6] * q[6];
        const int32_t a1 = kCos[0] * q[0] + kCos[6] * q[2] - kCos[4] * q[4] - kCos[2] * q[6];
        const int32_t a2 = kCos[0] * q[0] - kCos[6] * q[2] - kCos[4] * q[4] + kCos[2] * q[6];
        const int32_t a3 = kCos[0] * q[0] - kCos[2] * q[2] + kCos[4] * q[4] - kCos[6] * q[6];
        const int32_t b0 = kCos[1] * q[1] + kCos[3] * q[3] + kCos[5] * q[5] + kCos[7] * q[7];
        const int32_t b1 = kCos[3] * q[1] - kCos[7] * q[3] - kCos[1] * q[5] - kCos[5] * q[7];
        const int32_t b2 = kCos[5] * q[1] - kCos[1] * q[3] + kCos[7] * q[5] + kCos[3] * q[7];
        const int32_t b3 = kCos[7] * q[1] - kCos[5] * q[3] + kCos[3] * q[5] - kCos[1] * q[7];
        const int32_t values[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
        for (int32_t x = 0; x < 8; ++x)
            out[8 * x + j] = values[x] >> kPassShift;
    }
}

}  // namespace

BandBuffer::~BandBuffer()
{
    if (Data)
        MemFree(Data);
}

bool AllocateBandBuffer(int32_t width, int32_t components, BandBuffer* band, int32_t mcuPixels)
{
    if (components == 1) {
        band->McusPerRow = (width + 7) / 8;
        band->Stride = band->McusPerRow * kGreyMcuBytes;
    } else if (components == 3) {
        band->McusPerRow = (width + mcuPixels - 1) / mcuPixels;
        band->Stride = band->McusPerRow * 3 * mcuPixels;
    } else {
        return false;
    }
    band->Data = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(kBandBlockRows) * band->Stride));
    return band->Data != nullptr;
}

void PrepareDequantizer(const uint8_t q[64], DequantTable* dq)
{
    for (int32_t i = 0; i < 64; ++i) {
        const bool rowZero = i / 8 == 0;
        const bool columnZero = i % 8 == 0;
        const int32_t scale = rowZero && columnZero  ? jpeg::kScaleBothZero
                              : rowZero || columnZero ? jpeg::kScaleOneZero
                                                      : jpeg::kScaleNoneZero;
        dq->Values[i] = q[ZigzagPosition[i]] * scale;
    }
}

void DequantizeInverseDct(const int32_t coef[64], const DequantTable& dq, int32_t samples[64])
{
    int32_t t[64];
    int32_t work[64];
    for (int32_t i = 0; i < 64; ++i)
        t[i] = (dq.Values[i] * coef[ZigzagPosition[i]]) >> kPassShift;
    InverseDctPass(t, work);
    InverseDctPass(work, t);
    for (int32_t i = 0; i < 64; ++i)
        samples[i] = t[i] >> kSampleShift;
}

// Rows are copied to locals first: the byte stores below could otherwise
// alias the blocks, forcing a reload after every store.
void PlaceGreyBlock(const int32_t block[64], uint8_t* band, int32_t m, int32_t stride)
{
    for (int32_t r = 0; r < kBandRows; ++r) {
        int32_t row[8];
        std::memcpy(row, block + 8 * r, sizeof row);
        uint8_t* out = band + r * stride + m * kGreyMcuBytes;
        for (int32_t c = 0; c < 8; ++c)
            out[c] = Clamp255(row[c] + jpeg::kLevelShift);
    }
}

void PlaceColourMcu(const int32_t y0[64], const int32_t y1[64], const int32_t cb[64], const int32_t cr[64],
                    uint8_t* band, int32_t m, int32_t stride)
{
    for (int32_t r = 0; r < kBandRows; ++r)
        PlaceColourRow(y0 + 8 * r, y1 + 8 * r, cb + 8 * r, cr + 8 * r, band + r * stride + m * kColourMcuBytes);
}

void PlaceColourMcu420(const int32_t* const y[4], const int32_t cb[64], const int32_t cr[64], uint8_t* band,
                       int32_t m, int32_t stride)
{
    for (int32_t r = 0; r < kBandBlockRows; ++r) {
        const int32_t top = r < kBandRows ? 0 : 2;  // Y0, Y1 above; Y2, Y3 below
        const int32_t lumaRow = 8 * (r % kBandRows);
        const int32_t chromaRow = 8 * (r / 2);
        PlaceColourRow(y[top] + lumaRow, y[top + 1] + lumaRow, cb + chromaRow, cr + chromaRow,
                       band + r * stride + m * kColourMcuBytes);
    }
}

void PlaceColourMcu444(const int32_t y[64], const int32_t cb[64], const int32_t cr[64], uint8_t* band, int32_t m,
                       int32_t stride)
{
    for (int32_t r = 0; r < kBandRows; ++r) {
        uint8_t* out = band + r * stride + m * 3 * kNarrowMcuPixels;
        for (int32_t x = 0; x < 8; ++x) {
            const int32_t i = 8 * r + x;
            const ChromaOffsets d = ChromaOffsetsOf(ClampSample(cb[i]), ClampSample(cr[i]));
            const int32_t luma = ClampSample(y[i]);
            out[3 * x] = Clamp255(luma + d.blue);
            out[3 * x + 1] = Clamp255(luma + d.green);
            out[3 * x + 2] = Clamp255(luma + d.red);
        }
    }
}

void PlaceRgbMcu(const int32_t red[64], const int32_t green[64], const int32_t blue[64], uint8_t* band, int32_t m,
                 int32_t stride)
{
    for (int32_t r = 0; r < kBandRows; ++r) {
        uint8_t* out = band + r * stride + m * 3 * kNarrowMcuPixels;
        for (int32_t x = 0; x < 8; ++x) {
            const int32_t i = 8 * r + x;
            out[3 * x] = Clamp255(blue[i] + jpeg::kLevelShift);
            out[3 * x + 1] = Clamp255(green[i] + jpeg::kLevelShift);
            out[3 * x + 2] = Clamp255(red[i] + jpeg::kLevelShift);
        }
    }
}

namespace jpeg {
namespace {

// Products of the regrouped transform. Even part: C2 q2 + C6 q6 and
// C6 q2 - C2 q6 share (q2 + q6) C6. Odd part: the four sums of products of
// q1, q3, q5, q7 share the pairwise sums below; each constant is an exact
// integer combination of the C_k, so every output equals the direct form.
constexpr int32_t kEvenShared = kCos[6];
constexpr int32_t kEvenQ2 = kCos[2] - kCos[6];
constexpr int32_t kEvenQ6 = kCos[2] + kCos[6];
constexpr int32_t kOddShared = kCos[3];
constexpr int32_t kOddQ7 = -kCos[1] + kCos[3] + kCos[5] - kCos[7];
constexpr int32_t kOddQ5 = kCos[1] + kCos[3] - kCos[5] + kCos[7];
constexpr int32_t kOddQ3 = kCos[1] + kCos[3] + kCos[5] - kCos[7];
constexpr int32_t kOddQ1 = kCos[1] + kCos[3] - kCos[5] - kCos[7];
constexpr int32_t kOdd71 = kCos[3] - kCos[7];
constexpr int32_t kOdd53 = kCos[1] + kCos[3];
constexpr int32_t kOdd73 = kCos[3] + kCos[5];
constexpr int32_t kOdd51 = kCos[3] - kCos[5];

// The eight unshifted outputs a0 + b0, ..., a0 - b0 of q[0..7]; with
// kLowHalf, q[4..7] are known to be zero and left out.
template <bool kLowHalf>
inline void Transform(const int32_t* q, int32_t* v)
{
    int32_t a0, a1, a2, a3, b0, b1, b2, b3;
    const int32_t p0 = q[0] * kCos[0];
    if constexpr (kLowHalf) {
        const int32_t c2 = q[2] * kCos[2];
        const int32_t c6 = q[2] * kCos[6];
        a0 = p0 + c2;
        a1 = p0 + c6;
        a2 = p0 - c6;
        a3 = p0 - c2;
        b0 = kCos[1] * q[1] + kCos[3] * q[3];
        b1 = kCos[3] * q[1] - kCos[7] * q[3];
        b2 = kCos[5] * q[1] - kCos[1] * q[3];
        b3 = kCos[7] * q[1] - kCos[5] * q[3];
    } else {
        const int32_t p4 = q[4] * kCos[4];
        const int32_t e0 = p0 + p4;
        const int32_t e1 = p0 - p4;
        const int32_t shared = (q[2] + q[6]) * kEvenShared;
        const int32_t e2 = shared + q[2] * kEvenQ2;  // C2 q2 + C6 q6
        const int32_t e3 = shared - q[6] * kEvenQ6;  // C6 q2 - C2 q6
        a0 = e0 + e2;
        a1 = e1 + e3;
        a2 = e1 - e3;
        a3 = e0 - e2;

        const int32_t s5 = (q[7] + q[3] + q[5] + q[1]) * kOddShared;
        const int32_t z1 = (q[7] + q[1]) * -kOdd71;
        const int32_t z2 = (q[5] + q[3]) * -kOdd53;
        const int32_t z3 = (q[7] + q[3]) * -kOdd73 + s5;
        const int32_t z4 = (q[5] + q[1]) * -kOdd51 + s5;
        b0 = q[1] * kOddQ1 + z1 + z4;
        b1 = q[3] * kOddQ3 + z2 + z3;
        b2 = q[5] * kOddQ5 + z2 + z4;
        b3 = q[7] * kOddQ7 + z1 + z3;
    }
    v[0] = a0 + b0;
    v[1] = a1 + b1;
    v[2] = a2 + b2;
    v[3] = a3 + b3;
    v[4] = a3 - b3;
    v[5] = a2 - b2;
    v[6] = a1 - b1;
    v[7] = a0 - b0;
}

template <bool kLowHalf>
void SecondPass(const int32_t* work, int32_t* samples)
{
    constexpr int32_t kBothShifts = kPassShift + kSampleShift;  // (v >> 12) >> 4
    for (int32_t x = 0; x < 8; ++x) {
        int32_t v[8];
        Transform<kLowHalf>(work + 8 * x, v);
        for (int32_t y = 0; y < 8; ++y)
            samples[8 * y + x] = v[y] >> kBothShifts;
    }
}

}  // namespace

void InverseDctFast(const int32_t t[64], uint32_t rowsInUse, int32_t samples[64])
{
    // Pass 1 over the rows of t, skipping zero rows, spreading rows that hold
    // only their first value, and leaving out columns 4-7 when they are zero.
    int32_t work[64];
    for (int32_t j = 0; j < 8; ++j) {
        const int32_t* q = t + 8 * j;
        if (!(rowsInUse & (1u << j))) {
            for (int32_t x = 0; x < 8; ++x)
                work[8 * x + j] = 0;
        } else if (!(rowsInUse & (0x100u << j))) {
            const int32_t dc = (q[0] * kCos[0]) >> kPassShift;
            for (int32_t x = 0; x < 8; ++x)
                work[8 * x + j] = dc;
        } else {
            int32_t v[8];
            if (rowsInUse & (0x10000u << j))
                Transform<false>(q, v);
            else
                Transform<true>(q, v);
            for (int32_t x = 0; x < 8; ++x)
                work[8 * x + j] = v[x] >> kPassShift;
        }
    }
    // Pass 2. When only row 0 of t is in use, each row of `work` holds only
    // its first value and gives eight equal samples; when rows 4-7 are zero,
    // so are the last four values of every row of `work`.
    const uint32_t rows = rowsInUse & 0xFFu;
    if (rows <= 1u) {
        for (int32_t x = 0; x < 8; ++x) {
            const int32_t value = (work[8 * x] * kCos[0]) >> (kPassShift + kSampleShift);
            for (int32_t y = 0; y < 8; ++y)
                samples[8 * y + x] = value;
        }
    } else if (rows < 0x10u) {
        SecondPass<true>(work, samples);
    } else {
        SecondPass<false>(work, samples);
    }
}

bool DequantisedInRange(const int32_t t[64], uint32_t rowsInUse)
{
    for (int32_t row = 0; row < 8; ++row) {
        if (!(rowsInUse & (1u << row)))
            continue;
        for (int32_t column = 0; column < 8; ++column) {
            const int32_t scale = (row != 0) + (column != 0);  // kRange* order: both 0, one 0, neither
            const int32_t v = t[8 * row + column];
            if (v < kRangeLow[scale] || v > kRangeHigh[scale])
                return false;
        }
    }
    return true;
}

}  // namespace jpeg
