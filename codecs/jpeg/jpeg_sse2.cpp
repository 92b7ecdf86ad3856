// The SSE2 forms of the fast engine's inverse DCT and block placement. Every function here gives the bytes
// of its plain counterpart (jpeg_idct.cpp) for every input.
//
// The 32-bit x86 build does not assume SSE2: these functions carry a target
// attribute instead of the file being built with -msse2, so that no inline
// function of a shared header is compiled here with SSE2 instructions, and
// the kernel table (jpeg_kernels.cpp) offers them only once the processor
// probe (platform/cpu_features.h) found SSE2.
#include "codecs/jpeg/jpeg_idct.h"

#if defined(__i386__) || defined(__x86_64__)
#define TKX_JPEG_X86 1
#include <emmintrin.h>
#endif

#include <cstring>

namespace jpeg {

#if defined(TKX_JPEG_X86)

namespace {

#define TKX_SSE2 __attribute__((target("sse2")))

constexpr int32_t kBothShifts = kPassShift + kSampleShift;  // (v >> 12) >> 4

// A pair of 16-bit constants for _mm_madd_epi16: lanes hold (first, second).
TKX_SSE2 inline __m128i Pair(int32_t first, int32_t second)
{
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(second) << 16) |
                                               (static_cast<uint32_t>(first) & 0xFFFFu)));
}

// 8x8 transpose of 16-bit values: rows in, columns out.
TKX_SSE2 inline void Transpose(__m128i r[8])
{
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
    const __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
    const __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
    const __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0.
TKX_SSE2 inline void Outputs(__m128i a0, __m128i a1, __m128i a2, __m128i a3, __m128i b0, __m128i b1, __m128i b2,
                             __m128i b3, __m128i out[8])
{
    out[0] = _mm_add_epi32(a0, b0);
    out[1] = _mm_add_epi32(a1, b1);
    out[2] = _mm_add_epi32(a2, b2);
    out[3] = _mm_add_epi32(a3, b3);
    out[4] = _mm_sub_epi32(a3, b3);
    out[5] = _mm_sub_epi32(a2, b2);
    out[6] = _mm_sub_epi32(a1, b1);
    out[7] = _mm_sub_epi32(a0, b0);
}

// The direct 1-D transform on four lanes: q04, q26, q13, q57 hold the
// interleaved pairs (q0, q4), (q2, q6), (q1, q3), (q5, q7) of each lane; the
// eight unshifted outputs a0 + b0, ..., a0 - b0. Each product is exact (16-bit
// inputs, constants below 2^13) and the sums wrap as the plain ones do.
TKX_SSE2 inline void Transform4(__m128i q04, __m128i q26, __m128i q13, __m128i q57, __m128i out[8])
{
    const __m128i e0 = _mm_madd_epi16(q04, Pair(kCos[0], kCos[4]));
    const __m128i e1 = _mm_madd_epi16(q04, Pair(kCos[0], -kCos[4]));
    const __m128i a0 = _mm_add_epi32(e0, _mm_madd_epi16(q26, Pair(kCos[2], kCos[6])));
    const __m128i a1 = _mm_add_epi32(e1, _mm_madd_epi16(q26, Pair(kCos[6], -kCos[2])));
    const __m128i a2 = _mm_add_epi32(e1, _mm_madd_epi16(q26, Pair(-kCos[6], kCos[2])));
    const __m128i a3 = _mm_add_epi32(e0, _mm_madd_epi16(q26, Pair(-kCos[2], -kCos[6])));
    const __m128i b0 = _mm_add_epi32(_mm_madd_epi16(q13, Pair(kCos[1], kCos[3])),
                                     _mm_madd_epi16(q57, Pair(kCos[5], kCos[7])));
    const __m128i b1 = _mm_add_epi32(_mm_madd_epi16(q13, Pair(kCos[3], -kCos[7])),
                                     _mm_madd_epi16(q57, Pair(-kCos[1], -kCos[5])));
    const __m128i b2 = _mm_add_epi32(_mm_madd_epi16(q13, Pair(kCos[5], -kCos[1])),
                                     _mm_madd_epi16(q57, Pair(kCos[7], kCos[3])));
    const __m128i b3 = _mm_add_epi32(_mm_madd_epi16(q13, Pair(kCos[7], -kCos[5])),
                                     _mm_madd_epi16(q57, Pair(kCos[3], -kCos[1])));
    Outputs(a0, a1, a2, a3, b0, b1, b2, b3, out);
}

// The same with inputs 4-7 zero: q02 and q13 hold the pairs (q0, q2) and
// (q1, q3); the plain sums without their zero products.
TKX_SSE2 inline void Transform4Low(__m128i q02, __m128i q13, __m128i out[8])
{
    const __m128i a0 = _mm_madd_epi16(q02, Pair(kCos[0], kCos[2]));
    const __m128i a1 = _mm_madd_epi16(q02, Pair(kCos[0], kCos[6]));
    const __m128i a2 = _mm_madd_epi16(q02, Pair(kCos[0], -kCos[6]));
    const __m128i a3 = _mm_madd_epi16(q02, Pair(kCos[0], -kCos[2]));
    const __m128i b0 = _mm_madd_epi16(q13, Pair(kCos[1], kCos[3]));
    const __m128i b1 = _mm_madd_epi16(q13, Pair(kCos[3], -kCos[7]));
    const __m128i b2 = _mm_madd_epi16(q13, Pair(kCos[5], -kCos[1]));
    const __m128i b3 = _mm_madd_epi16(q13, Pair(kCos[7], -kCos[5]));
    Outputs(a0, a1, a2, a3, b0, b1, b2, b3, out);
}

// One pass over eight lanes: c[k] holds input k (16-bit) of every lane;
// low[x] and high[x] receive output x of lanes 0-3 and 4-7, unshifted. With
// lowInputs, inputs 4-7 are zero in every lane; with lowLanes, lanes 4-7 are
// zero throughout and so are their outputs.
TKX_SSE2 inline void Pass(const __m128i c[8], bool lowInputs, bool lowLanes, __m128i low[8], __m128i high[8])
{
    if (lowInputs) {
        Transform4Low(_mm_unpacklo_epi16(c[0], c[2]), _mm_unpacklo_epi16(c[1], c[3]), low);
        if (!lowLanes)
            Transform4Low(_mm_unpackhi_epi16(c[0], c[2]), _mm_unpackhi_epi16(c[1], c[3]), high);
    } else {
        Transform4(_mm_unpacklo_epi16(c[0], c[4]), _mm_unpacklo_epi16(c[2], c[6]),
                   _mm_unpacklo_epi16(c[1], c[3]), _mm_unpacklo_epi16(c[5], c[7]), low);
        if (!lowLanes)
            Transform4(_mm_unpackhi_epi16(c[0], c[4]), _mm_unpackhi_epi16(c[2], c[6]),
                       _mm_unpackhi_epi16(c[1], c[3]), _mm_unpackhi_epi16(c[5], c[7]), high);
    }
    if (lowLanes)
        for (int32_t x = 0; x < 8; ++x)
            high[x] = _mm_setzero_si128();
}

// Adds 2^(n-1) to each 32-bit lane and ORs them into `any`; the bits of
// `any` from n up stay clear (FitsBits) exactly when every value lies within
// -2^(n-1)..2^(n-1)-1.
template <int32_t kBits>
TKX_SSE2 inline __m128i OrBiased(__m128i any, __m128i v)
{
    return _mm_or_si128(any, _mm_add_epi32(v, _mm_set1_epi32(1 << (kBits - 1))));
}

template <int32_t kBits>
TKX_SSE2 inline bool FitsBits(__m128i any)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(any, kBits), _mm_setzero_si128())) == 0xFFFF;
}

TKX_SSE2 inline __m128i Load4(const int32_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

TKX_SSE2 inline void Store4(int32_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Sixteen 32-bit values clamped to 0..255: signed saturation to 16 bits,
// then unsigned saturation to 8 bits, gives the plain clamp for every input.
TKX_SSE2 inline __m128i ClampToBytes(__m128i a, __m128i b, __m128i c, __m128i d)
{
    return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

// Sixteen pixels from their blue, green and red bytes: pixels 0-7 to
// `first`, 8-15 to `second`, 3 bytes each. The pixels are interleaved as
// blue, green, red, 0 and stored 4 bytes at a time in pixel order, the last
// of each eight with 3 bytes, so that nothing past them is written.
TKX_SSE2 inline void StoreBgr(const __m128i channel[3], uint8_t* first, uint8_t* second)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i blueGreenLow = _mm_unpacklo_epi8(channel[0], channel[1]);
    const __m128i blueGreenHigh = _mm_unpackhi_epi8(channel[0], channel[1]);
    const __m128i redLow = _mm_unpacklo_epi8(channel[2], zero);
    const __m128i redHigh = _mm_unpackhi_epi8(channel[2], zero);
    alignas(16) uint8_t pixels[64];
    _mm_store_si128(reinterpret_cast<__m128i*>(pixels), _mm_unpacklo_epi16(blueGreenLow, redLow));
    _mm_store_si128(reinterpret_cast<__m128i*>(pixels + 16), _mm_unpackhi_epi16(blueGreenLow, redLow));
    _mm_store_si128(reinterpret_cast<__m128i*>(pixels + 32), _mm_unpacklo_epi16(blueGreenHigh, redHigh));
    _mm_store_si128(reinterpret_cast<__m128i*>(pixels + 48), _mm_unpackhi_epi16(blueGreenHigh, redHigh));
    for (int32_t x = 0; x < 7; ++x) {
        std::memcpy(first + 3 * x, pixels + 4 * x, 4);
        std::memcpy(second + 3 * x, pixels + 32 + 4 * x, 4);
    }
    std::memcpy(first + 21, pixels + 28, 3);
    std::memcpy(second + 21, pixels + 60, 3);
}

}  // namespace

TKX_SSE2 bool InverseDctSse2(const int32_t t[64], uint32_t rowsInUse, int32_t samples[64])
{
    if (rowsInUse == 1u) {
        // Only the first value: the plain passes give 64 equal samples.
        const int32_t dc = (t[0] * kCos[0]) >> kPassShift;
        const __m128i value = _mm_set1_epi32((dc * kCos[0]) >> kBothShifts);
        for (int32_t i = 0; i < 64; i += 4)
            Store4(samples + i, value);
        return true;
    }
    // Pass 1 needs every value of t within 16 bits. Within 13 bits, as in
    // real pictures, the values between the passes fit in 16 bits too: each
    // is a sum of products by the eight constants, whose magnitudes add up to
    // 22839, shifted right by 12, so at most 4096 * 22839 >> 12.
    __m128i rows[8];
    __m128i any = _mm_setzero_si128();
    for (int32_t j = 0; j < 8; ++j) {
        const __m128i left = Load4(t + 8 * j);
        const __m128i right = Load4(t + 8 * j + 4);
        any = OrBiased<13>(OrBiased<13>(any, left), right);
        rows[j] = _mm_packs_epi32(left, right);
    }
    const bool narrow = FitsBits<13>(any);
    if (!narrow) {
        any = _mm_setzero_si128();
        for (int32_t i = 0; i < 64; i += 4)
            any = OrBiased<16>(any, Load4(t + i));
        if (!FitsBits<16>(any))
            return false;
    }
    // Pass 1: lane j is row j of t; output x of the lanes is row x of the
    // intermediate block, as the plain pass writes it down column j.
    // Rows 4-7 of t zero: so are lanes 4-7 of pass 1 and inputs 4-7 of pass
    // 2. Columns 4-7 of t zero: so are inputs 4-7 of pass 1.
    const bool lowRows = (rowsInUse & 0xF0u) == 0;
    const bool lowColumns = (rowsInUse & 0xFF0000u) == 0;
    Transpose(rows);
    __m128i low[8], high[8];
    Pass(rows, lowColumns, lowRows, low, high);
    any = _mm_setzero_si128();
    for (int32_t x = 0; x < 8; ++x) {
        const __m128i left = _mm_srai_epi32(low[x], kPassShift);
        const __m128i right = _mm_srai_epi32(high[x], kPassShift);
        if (!narrow)
            any = OrBiased<16>(OrBiased<16>(any, left), right);
        rows[x] = _mm_packs_epi32(left, right);
    }
    if (!FitsBits<16>(any))
        return false;
    // Pass 2: lane x is row x of the intermediate block; output y of the
    // lanes is row y of the samples.
    Transpose(rows);
    Pass(rows, lowRows, false, low, high);
    for (int32_t y = 0; y < 8; ++y) {
        Store4(samples + 8 * y, _mm_srai_epi32(low[y], kBothShifts));
        Store4(samples + 8 * y + 4, _mm_srai_epi32(high[y], kBothShifts));
    }
    return true;
}

TKX_SSE2 void PlaceGreyBlockSse2(const int32_t block[64], uint8_t* band, int32_t m, int32_t stride)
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

namespace {

// Colour placement in 16-bit lanes, eight pixels a vector (see the
// constants in jpeg_idct.h).

// Eight 32-bit samples as 16-bit lanes, each clamped to -128..127 (the
// saturating pack keeps every value beyond that range beyond it).
TKX_SSE2 inline __m128i Load8(const int32_t* p)
{
    const __m128i packed = _mm_packs_epi32(Load4(p), Load4(p + 4));
    return _mm_max_epi16(_mm_min_epi16(packed, _mm_set1_epi16(kLevelShift - 1)), _mm_set1_epi16(-kLevelShift));
}

// Blue, green and red offsets (level shift included) of eight Cb, Cr
// samples, in 16-bit lanes.
TKX_SSE2 inline void Offsets8(const int32_t* cbRow, const int32_t* crRow, __m128i out[3])
{
    const __m128i cb = Load8(cbRow);
    const __m128i cr = Load8(crRow);
    const __m128i shift = _mm_set1_epi16(kLevelShift);
    out[0] = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(cb, cb), _mm_mulhi_epi16(cb, _mm_set1_epi16(kCbToBLow))),
                           shift);
    const __m128i green = Pair(kCbToG, kCrToGLow);
    const __m128i low = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb, cr), green), 16);
    const __m128i high = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cb, cr), green), 16);
    out[1] = _mm_add_epi16(_mm_sub_epi16(_mm_packs_epi32(low, high), cr), shift);
    out[2] = _mm_add_epi16(_mm_add_epi16(cr, _mm_mulhi_epi16(cr, _mm_set1_epi16(kCrToRLow))), shift);
}

// Sixteen pixels, luma in two vectors of eight, offsets per pixel in two.
TKX_SSE2 inline void PlaceNarrow16(__m128i lumaFirst, __m128i lumaSecond, const __m128i first[3],
                                   const __m128i second[3], uint8_t* outFirst, uint8_t* outSecond)
{
    __m128i channel[3];
    for (int32_t ch = 0; ch < 3; ++ch)
        channel[ch] = _mm_packus_epi16(_mm_adds_epi16(lumaFirst, first[ch]), _mm_adds_epi16(lumaSecond, second[ch]));
    StoreBgr(channel, outFirst, outSecond);
}

// A chroma row's offsets, each repeated for the two pixels it serves:
// left[ch] covers pixels 0-7, right[ch] pixels 8-15.
TKX_SSE2 inline void PairOffsets8(const int32_t* cb, const int32_t* cr, __m128i left[3], __m128i right[3])
{
    __m128i offsets[3];
    Offsets8(cb, cr, offsets);
    for (int32_t ch = 0; ch < 3; ++ch) {
        left[ch] = _mm_unpacklo_epi16(offsets[ch], offsets[ch]);
        right[ch] = _mm_unpackhi_epi16(offsets[ch], offsets[ch]);
    }
}

}  // namespace

TKX_SSE2 void PlaceColourMcuSse2(const int32_t y0[64], const int32_t y1[64], const int32_t cb[64],
                                 const int32_t cr[64], uint8_t* band, int32_t m, int32_t stride)
{
    for (int32_t r = 0; r < kBandRows; ++r) {
        __m128i left[3], right[3];
        PairOffsets8(cb + 8 * r, cr + 8 * r, left, right);
        uint8_t* out = band + r * stride + m * kColourMcuBytes;
        PlaceNarrow16(Load8(y0 + 8 * r), Load8(y1 + 8 * r), left, right, out, out + 24);
    }
}

TKX_SSE2 void PlaceColourMcu420Sse2(const int32_t* const y[4], const int32_t cb[64], const int32_t cr[64],
                                    uint8_t* band, int32_t m, int32_t stride)
{
    for (int32_t c = 0; c < kBandRows; ++c) {
        __m128i left[3], right[3];
        PairOffsets8(cb + 8 * c, cr + 8 * c, left, right);
        for (int32_t r = 2 * c; r < 2 * c + 2; ++r) {
            const int32_t top = r < kBandRows ? 0 : 2;
            const int32_t lumaRow = 8 * (r % kBandRows);
            uint8_t* out = band + r * stride + m * kColourMcuBytes;
            PlaceNarrow16(Load8(y[top] + lumaRow), Load8(y[top + 1] + lumaRow), left, right, out, out + 24);
        }
    }
}

TKX_SSE2 void PlaceColourMcu444Sse2(const int32_t y[64], const int32_t cb[64], const int32_t cr[64],
                                    uint8_t* band, int32_t m, int32_t stride)
{
    for (int32_t r = 0; r < kBandRows; r += 2) {
        __m128i first[3], second[3];
        Offsets8(cb + 8 * r, cr + 8 * r, first);
        Offsets8(cb + 8 * r + 8, cr + 8 * r + 8, second);
        uint8_t* out = band + r * stride + m * 3 * kNarrowMcuPixels;
        PlaceNarrow16(Load8(y + 8 * r), Load8(y + 8 * r + 8), first, second, out, out + stride);
    }
}

TKX_SSE2 bool DequantisedInRangeSse2(const int32_t t[64], uint32_t)
{
    // Rows not in use are zero, so all eight are checked, without a branch.
    // Each row is packed to 16 bits with saturation, which keeps every value
    // beyond the bounds beyond them. Row 0 has the scales of row 0, the
    // other rows those of the rest; column 0 differs from columns 1 to 7.
    const __m128i high0 = _mm_setr_epi16(kRangeHigh[0], kRangeHigh[1], kRangeHigh[1], kRangeHigh[1], kRangeHigh[1],
                                         kRangeHigh[1], kRangeHigh[1], kRangeHigh[1]);
    const __m128i low0 = _mm_setr_epi16(kRangeLow[0], kRangeLow[1], kRangeLow[1], kRangeLow[1], kRangeLow[1],
                                        kRangeLow[1], kRangeLow[1], kRangeLow[1]);
    const __m128i high = _mm_setr_epi16(kRangeHigh[1], kRangeHigh[2], kRangeHigh[2], kRangeHigh[2], kRangeHigh[2],
                                        kRangeHigh[2], kRangeHigh[2], kRangeHigh[2]);
    const __m128i low = _mm_setr_epi16(kRangeLow[1], kRangeLow[2], kRangeLow[2], kRangeLow[2], kRangeLow[2],
                                       kRangeLow[2], kRangeLow[2], kRangeLow[2]);
    const auto* rows = reinterpret_cast<const __m128i*>(t);
    __m128i v = _mm_packs_epi32(_mm_loadu_si128(rows), _mm_loadu_si128(rows + 1));
    __m128i outside = _mm_or_si128(_mm_cmpgt_epi16(v, high0), _mm_cmplt_epi16(v, low0));
    for (int32_t row = 1; row < 8; ++row) {
        v = _mm_packs_epi32(_mm_loadu_si128(rows + 2 * row), _mm_loadu_si128(rows + 2 * row + 1));
        outside = _mm_or_si128(outside, _mm_or_si128(_mm_cmpgt_epi16(v, high), _mm_cmplt_epi16(v, low)));
    }
    return _mm_movemask_epi8(outside) == 0;
}

#else

bool DequantisedInRangeSse2(const int32_t t[64], uint32_t rowsInUse)
{
    return DequantisedInRange(t, rowsInUse);
}

bool InverseDctSse2(const int32_t*, uint32_t, int32_t*)
{
    return false;
}

void PlaceGreyBlockSse2(const int32_t block[64], uint8_t* band, int32_t m, int32_t stride)
{
    PlaceGreyBlock(block, band, m, stride);
}

void PlaceColourMcuSse2(const int32_t y0[64], const int32_t y1[64], const int32_t cb[64], const int32_t cr[64],
                        uint8_t* band, int32_t m, int32_t stride)
{
    PlaceColourMcu(y0, y1, cb, cr, band, m, stride);
}

void PlaceColourMcu420Sse2(const int32_t* const y[4], const int32_t cb[64], const int32_t cr[64], uint8_t* band,
                           int32_t m, int32_t stride)
{
    PlaceColourMcu420(y, cb, cr, band, m, stride);
}

void PlaceColourMcu444Sse2(const int32_t y[64], const int32_t cb[64], const int32_t cr[64], uint8_t* band, int32_t m,
                           int32_t stride)
{
    PlaceColourMcu444(y, cb, cr, band, m, stride);
}

#endif

}  // namespace jpeg
