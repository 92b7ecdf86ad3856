// Dequantisation, the integer inverse DCT (direct form and regrouped form),
// the band buffer and block placement with colour conversion.
#include "codecs/jpeg/jpeg_idct.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// One row of 16 pixels with Y sampled two across: luma from two block rows
// (pairs 0-3, then 4-7), each chroma sample serving a horizontal pair.
void PlaceColourRow(const int32_t* lumaLeft, const int32_t* lumaRight, const int32_t* cb, const int32_t* cr,
                    uint8_t* out)
{
    int32_t luma[16];
    std::memcpy(luma, lumaLeft, 8 * sizeof luma[0]);
    std::memcpy(luma + 8, lumaRight, 8 * sizeof luma[0]);
    ChromaOffsets d[8];
    for (int32_t p = 0; p < 8; ++p)
        d[p] = ChromaOffsetsOf(cb[p], cr[p]);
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
            const ChromaOffsets d = ChromaOffsetsOf(cb[i], cr[i]);
            out[3 * x] = Clamp255(y[i] + d.blue);
            out[3 * x + 1] = Clamp255(y[i] + d.green);
            out[3 * x + 2] = Clamp255(y[i] + d.red);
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

#if defined(__SSE2__)

namespace {

// Low 32 bits of the lane products, as scalar multiplication wraps.
inline __m128i MultiplyLow(__m128i a, __m128i constant)
{
    const __m128i even = _mm_mul_epu32(a, constant);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), constant);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __m128i Load4(const int32_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Sixteen 32-bit values clamped to 0..255: signed saturation to 16 bits,
// then unsigned saturation to 8 bits, gives the plain clamp for every input.
inline __m128i ClampToBytes(__m128i a, __m128i b, __m128i c, __m128i d)
{
    return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

}  // namespace

void PlaceGreyBlockFast(const int32_t block[64], uint8_t* band, int32_t m, int32_t stride)
{
    const __m128i shift = _mm_set1_epi32(kLevelShift);
    for (int32_t r = 0; r < kBandRows; r += 2) {
        const int32_t* row = block + 8 * r;
        const __m128i bytes =
            ClampToBytes(_mm_add_epi32(Load4(row), shift), _mm_add_epi32(Load4(row + 4), shift),
                         _mm_add_epi32(Load4(row + 8), shift), _mm_add_epi32(Load4(row + 12), shift));
        uint8_t* out = band + r * stride + m * kGreyMcuBytes;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + stride), _mm_srli_si128(bytes, 8));
    }
}

void PlaceColourMcuFast(const int32_t y0[64], const int32_t y1[64], const int32_t cb[64], const int32_t cr[64],
                        uint8_t* band, int32_t m, int32_t stride)
{
    const __m128i crToR = _mm_set1_epi32(kCrToR);
    const __m128i cbToG = _mm_set1_epi32(kCbToG);
    const __m128i crToG = _mm_set1_epi32(kCrToG);
    const __m128i cbToB = _mm_set1_epi32(kCbToB);
    const __m128i shift = _mm_set1_epi32(kLevelShift);
    const __m128i zero = _mm_setzero_si128();
    for (int32_t r = 0; r < kBandRows; ++r) {
        // Offsets of pairs 0-3 and 4-7, then each repeated for both pixels.
        __m128i offsets[3][4];  // blue, green, red; pixels 0-3, 4-7, 8-11, 12-15
        for (int32_t half = 0; half < 2; ++half) {
            const __m128i blue = Load4(cb + 8 * r + 4 * half);
            const __m128i red = Load4(cr + 8 * r + 4 * half);
            const __m128i dB = _mm_add_epi32(_mm_srai_epi32(MultiplyLow(blue, cbToB), 16), shift);
            const __m128i dG = _mm_add_epi32(
                _mm_srai_epi32(_mm_add_epi32(MultiplyLow(blue, cbToG), MultiplyLow(red, crToG)), 16), shift);
            const __m128i dR = _mm_add_epi32(_mm_srai_epi32(MultiplyLow(red, crToR), 16), shift);
            const __m128i pairs[3] = {dB, dG, dR};
            for (int32_t ch = 0; ch < 3; ++ch) {
                offsets[ch][2 * half] = _mm_unpacklo_epi32(pairs[ch], pairs[ch]);
                offsets[ch][2 * half + 1] = _mm_unpackhi_epi32(pairs[ch], pairs[ch]);
            }
        }
        const __m128i luma[4] = {Load4(y0 + 8 * r), Load4(y0 + 8 * r + 4), Load4(y1 + 8 * r), Load4(y1 + 8 * r + 4)};
        __m128i channel[3];
        for (int32_t ch = 0; ch < 3; ++ch)
            channel[ch] = ClampToBytes(_mm_add_epi32(luma[0], offsets[ch][0]), _mm_add_epi32(luma[1], offsets[ch][1]),
                                       _mm_add_epi32(luma[2], offsets[ch][2]), _mm_add_epi32(luma[3], offsets[ch][3]));
        // Interleave into blue, green, red, 0 per pixel, then keep 3 bytes
        // of each: overlapping 4-byte stores in pixel order, the last pixel
        // byte by byte so that nothing past the MCU's 48 bytes is written.
        const __m128i blueGreenLow = _mm_unpacklo_epi8(channel[0], channel[1]);
        const __m128i blueGreenHigh = _mm_unpackhi_epi8(channel[0], channel[1]);
        const __m128i redLow = _mm_unpacklo_epi8(channel[2], zero);
        const __m128i redHigh = _mm_unpackhi_epi8(channel[2], zero);
        alignas(16) uint8_t pixels[64];
        _mm_store_si128(reinterpret_cast<__m128i*>(pixels), _mm_unpacklo_epi16(blueGreenLow, redLow));
        _mm_store_si128(reinterpret_cast<__m128i*>(pixels + 16), _mm_unpackhi_epi16(blueGreenLow, redLow));
        _mm_store_si128(reinterpret_cast<__m128i*>(pixels + 32), _mm_unpacklo_epi16(blueGreenHigh, redHigh));
        _mm_store_si128(reinterpret_cast<__m128i*>(pixels + 48), _mm_unpackhi_epi16(blueGreenHigh, redHigh));
        uint8_t* out = band + r * stride + m * kColourMcuBytes;
        for (int32_t x = 0; x < 15; ++x)
            std::memcpy(out + 3 * x, pixels + 4 * x, 4);
        std::memcpy(out + 45, pixels + 60, 3);
    }
}

#else

void PlaceGreyBlockFast(const int32_t block[64], uint8_t* band, int32_t m, int32_t stride)
{
    PlaceGreyBlock(block, band, m, stride);
}

void PlaceColourMcuFast(const int32_t y0[64], const int32_t y1[64], const int32_t cb[64], const int32_t cr[64],
                        uint8_t* band, int32_t m, int32_t stride)
{
    PlaceColourMcu(y0, y1, cb, cr, band, m, stride);
}

#endif

}  // namespace jpeg
