// Dequantisation, the integer inverse DCT (direct form and regrouped form),
// the band buffer and block placement with colour conversion.
#include "codecs/jpeg/jpeg_idct.h"

#include "codecs/jpeg/jpeg_huffman.h"
#include "tiff/file_io.h"

using jpeg::kCos;

namespace {

constexpr int32_t kPassShift = 12;
constexpr int32_t kSampleShift = 4;

// Colour conversion constants, 16-bit fixed point: 1.402, 0.344136, 0.714136,
// 1.772 times 65536.
constexpr int32_t kCrToR = 91881;
constexpr int32_t kCbToG = -22544;
constexpr int32_t kCrToG = -46793;
constexpr int32_t kCbToB = 116064;

constexpr int32_t kGreyMcuBytes = 8;
constexpr int32_t kColourMcuBytes = 48;
constexpr int32_t kBandRows = 8;
constexpr int32_t kBandBlockRows = 16;

inline uint8_t Clamp255(int32_t v)
{
    return static_cast<uint8_t>(v <= 0 ? 0 : v > 255 ? 255 : v);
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

bool AllocateBandBuffer(int32_t width, int32_t components, BandBuffer* band)
{
    if (components == 1) {
        band->McusPerRow = (width + 7) / 8;
        band->Stride = band->McusPerRow * kGreyMcuBytes;
    } else if (components == 3) {
        band->McusPerRow = (width + 15) / 16;
        band->Stride = band->McusPerRow * kColourMcuBytes;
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

void PlaceGreyBlock(const int32_t block[64], uint8_t* band, int32_t m, int32_t stride)
{
    for (int32_t r = 0; r < kBandRows; ++r) {
        uint8_t* out = band + r * stride + m * kGreyMcuBytes;
        for (int32_t c = 0; c < 8; ++c)
            out[c] = Clamp255(block[8 * r + c] + jpeg::kLevelShift);
    }
}

void PlaceColourMcu(const int32_t y0[64], const int32_t y1[64], const int32_t cb[64], const int32_t cr[64],
                    uint8_t* band, int32_t m, int32_t stride)
{
    for (int32_t r = 0; r < kBandRows; ++r) {
        uint8_t* out = band + r * stride + m * kColourMcuBytes;
        for (int32_t p = 0; p < 8; ++p) {
            const int32_t* y = p < 4 ? y0 + 8 * r + 2 * p : y1 + 8 * r + 2 * p - 8;
            const int32_t blue = cb[8 * r + p];
            const int32_t red = cr[8 * r + p];
            const int32_t dR = ((kCrToR * red) >> 16) + jpeg::kLevelShift;
            const int32_t dG = ((kCbToG * blue + kCrToG * red) >> 16) + jpeg::kLevelShift;
            const int32_t dB = ((kCbToB * blue) >> 16) + jpeg::kLevelShift;
            for (int32_t i = 0; i < 2; ++i) {
                uint8_t* pixel = out + 3 * (2 * p + i);
                pixel[0] = Clamp255(y[i] + dB);
                pixel[1] = Clamp255(y[i] + dG);
                pixel[2] = Clamp255(y[i] + dR);
            }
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

// The eight unshifted outputs a0 + b0, ..., a0 - b0 of q[0..7].
inline void Transform(const int32_t* q, int32_t* v)
{
    const int32_t p0 = q[0] * kCos[0];
    const int32_t p4 = q[4] * kCos[4];
    const int32_t e0 = p0 + p4;
    const int32_t e1 = p0 - p4;
    const int32_t shared = (q[2] + q[6]) * kEvenShared;
    const int32_t e2 = shared + q[2] * kEvenQ2;  // C2 q2 + C6 q6
    const int32_t e3 = shared - q[6] * kEvenQ6;  // C6 q2 - C2 q6
    const int32_t a0 = e0 + e2;
    const int32_t a1 = e1 + e3;
    const int32_t a2 = e1 - e3;
    const int32_t a3 = e0 - e2;

    const int32_t s5 = (q[7] + q[3] + q[5] + q[1]) * kOddShared;
    const int32_t z1 = (q[7] + q[1]) * -kOdd71;
    const int32_t z2 = (q[5] + q[3]) * -kOdd53;
    const int32_t z3 = (q[7] + q[3]) * -kOdd73 + s5;
    const int32_t z4 = (q[5] + q[1]) * -kOdd51 + s5;
    const int32_t b0 = q[1] * kOddQ1 + z1 + z4;
    const int32_t b1 = q[3] * kOddQ3 + z2 + z3;
    const int32_t b2 = q[5] * kOddQ5 + z2 + z4;
    const int32_t b3 = q[7] * kOddQ7 + z1 + z3;

    v[0] = a0 + b0;
    v[1] = a1 + b1;
    v[2] = a2 + b2;
    v[3] = a3 + b3;
    v[4] = a3 - b3;
    v[5] = a2 - b2;
    v[6] = a1 - b1;
    v[7] = a0 - b0;
}

}  // namespace

void InverseDctFast(const int32_t t[64], uint32_t rowsInUse, int32_t samples[64])
{
    // Pass 1 over the rows of t, skipping zero rows and spreading rows that
    // hold only their first value. When t has only row 0 in use, every row of
    // `work` holds only its first value and pass 2 gives eight equal samples.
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
            Transform(q, v);
            for (int32_t x = 0; x < 8; ++x)
                work[8 * x + j] = v[x] >> kPassShift;
        }
    }
    constexpr int32_t kBothShifts = kPassShift + kSampleShift;  // (v >> 12) >> 4
    if ((rowsInUse & 0xFFu) <= 1u) {
        for (int32_t x = 0; x < 8; ++x) {
            const int32_t value = (work[8 * x] * kCos[0]) >> kBothShifts;
            for (int32_t y = 0; y < 8; ++y)
                samples[8 * y + x] = value;
        }
        return;
    }
    for (int32_t x = 0; x < 8; ++x) {
        int32_t v[8];
        Transform(work + 8 * x, v);
        for (int32_t y = 0; y < 8; ++y)
            samples[8 * y + x] = v[y] >> kBothShifts;
    }
}

}  // namespace jpeg
