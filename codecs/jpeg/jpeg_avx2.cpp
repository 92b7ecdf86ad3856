// The AVX2 forms of the fast engine's inverse DCT and of the narrow colour
// placements. The transform gives
// the bytes of InverseDctFast for every block it accepts, and accepts the
// same blocks as InverseDctSse2; the placements give the plain placements'
// bytes.
//
// As in jpeg_sse2.cpp, the function carries a target attribute rather than
// the file being built with -mavx2, and the kernel table offers it only once
// the processor probe found AVX2 (processor and operating system both).
//
// One pass handles all eight lanes at once: each lane's eight 16-bit inputs
// are put in the order 0, 4, 2, 6, 1, 3, 5, 7, so that its four 32-bit words
// are the pairs (q0, q4), (q2, q6), (q1, q3), (q5, q7) that _mm256_madd_epi16
// multiplies by pairs of constants; a 4x4 transpose of those words in each
// half gathers one pair of every lane per register. Lanes are rows of t in
// the first pass and rows of the intermediate block in the second, whose
// outputs are then the rows of the samples: no transpose back.
#include "codecs/jpeg/jpeg_idct.h"

#if defined(__i386__) || defined(__x86_64__)
#define TKX_JPEG_X86 1
#include <immintrin.h>
#endif

#include <cstdint>

namespace jpeg {

#if defined(TKX_JPEG_X86)

namespace {

#define TKX_AVX2 __attribute__((target("avx2")))

constexpr int32_t kBothShifts = kPassShift + kSampleShift;  // (v >> 12) >> 4

TKX_AVX2 inline __m256i Pair(int32_t first, int32_t second)
{
    return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(second) << 16) |
                                                  (static_cast<uint32_t>(first) & 0xFFFFu)));
}

// Lane rows 0-7 as eight vectors of 32-bit values (values within 16 bits) to
// q[0..3]: the pairs (q0, q4), (q2, q6), (q1, q3), (q5, q7) of lanes 0-7.
TKX_AVX2 inline void GatherPairs(const __m256i row[8], __m256i q[4])
{
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                           0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    __m256i y[4];  // rows i and i + 4, reordered, in the two halves
    for (int32_t i = 0; i < 4; ++i) {
        const __m256i packed = _mm256_packs_epi32(row[i], row[i + 4]);
        y[i] = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)), order);
    }
    const __m256i t0 = _mm256_unpacklo_epi32(y[0], y[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(y[0], y[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(y[2], y[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(y[2], y[3]);
    q[0] = _mm256_unpacklo_epi64(t0, t2);
    q[1] = _mm256_unpackhi_epi64(t0, t2);
    q[2] = _mm256_unpacklo_epi64(t1, t3);
    q[3] = _mm256_unpackhi_epi64(t1, t3);
}

// The direct 1-D transform on eight lanes, unshifted outputs 0-7. Each
// product is exact (16-bit inputs, constants below 2^13) and the sums wrap
// as the plain ones do.
TKX_AVX2 inline void Transform8(const __m256i q[4], __m256i out[8])
{
    const __m256i e0 = _mm256_madd_epi16(q[0], Pair(kCos[0], kCos[4]));
    const __m256i e1 = _mm256_madd_epi16(q[0], Pair(kCos[0], -kCos[4]));
    const __m256i a0 = _mm256_add_epi32(e0, _mm256_madd_epi16(q[1], Pair(kCos[2], kCos[6])));
    const __m256i a1 = _mm256_add_epi32(e1, _mm256_madd_epi16(q[1], Pair(kCos[6], -kCos[2])));
    const __m256i a2 = _mm256_add_epi32(e1, _mm256_madd_epi16(q[1], Pair(-kCos[6], kCos[2])));
    const __m256i a3 = _mm256_add_epi32(e0, _mm256_madd_epi16(q[1], Pair(-kCos[2], -kCos[6])));
    const __m256i b0 = _mm256_add_epi32(_mm256_madd_epi16(q[2], Pair(kCos[1], kCos[3])),
                                        _mm256_madd_epi16(q[3], Pair(kCos[5], kCos[7])));
    const __m256i b1 = _mm256_add_epi32(_mm256_madd_epi16(q[2], Pair(kCos[3], -kCos[7])),
                                        _mm256_madd_epi16(q[3], Pair(-kCos[1], -kCos[5])));
    const __m256i b2 = _mm256_add_epi32(_mm256_madd_epi16(q[2], Pair(kCos[5], -kCos[1])),
                                        _mm256_madd_epi16(q[3], Pair(kCos[7], kCos[3])));
    const __m256i b3 = _mm256_add_epi32(_mm256_madd_epi16(q[2], Pair(kCos[7], -kCos[5])),
                                        _mm256_madd_epi16(q[3], Pair(kCos[3], -kCos[1])));
    out[0] = _mm256_add_epi32(a0, b0);
    out[1] = _mm256_add_epi32(a1, b1);
    out[2] = _mm256_add_epi32(a2, b2);
    out[3] = _mm256_add_epi32(a3, b3);
    out[4] = _mm256_sub_epi32(a3, b3);
    out[5] = _mm256_sub_epi32(a2, b2);
    out[6] = _mm256_sub_epi32(a1, b1);
    out[7] = _mm256_sub_epi32(a0, b0);
}

// Adds 2^(n-1) to each lane and ORs them into `any`; the bits of `any` from
// n up stay clear (FitsBits) exactly when every value lies within
// -2^(n-1)..2^(n-1)-1.
template <int32_t kBits>
TKX_AVX2 inline __m256i OrBiased(__m256i any, __m256i v)
{
    return _mm256_or_si256(any, _mm256_add_epi32(v, _mm256_set1_epi32(1 << (kBits - 1))));
}

template <int32_t kBits>
TKX_AVX2 inline bool FitsBits(__m256i any)
{
    return _mm256_testz_si256(any, _mm256_set1_epi32(static_cast<int32_t>(~0u << kBits))) != 0;
}


TKX_AVX2 inline __m256i Load8(const int32_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Two rows of eight 32-bit samples as 16-bit lanes (saturating, exact for
// 16-bit values): `first` in the low half, `second` in the high half.
TKX_AVX2 inline __m256i Rows16(const int32_t* first, const int32_t* second)
{
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(Load8(first), Load8(second)), _MM_SHUFFLE(3, 1, 2, 0));
}

// The same, each sample clamped to -128..127 (the saturating pack keeps
// every value beyond that range beyond it).
TKX_AVX2 inline __m256i Samples16(const int32_t* first, const int32_t* second)
{
    return _mm256_max_epi16(_mm256_min_epi16(Rows16(first, second), _mm256_set1_epi16(kLevelShift - 1)),
                            _mm256_set1_epi16(-kLevelShift));
}

// Blue, green and red offsets (level shift included) of two rows of eight
// Cb, Cr samples (rows r and r + 1 of the blocks), in 16-bit lanes.
TKX_AVX2 inline void Offsets16(const int32_t* cbRows, const int32_t* crRows, __m256i out[3])
{
    const __m256i cb = Samples16(cbRows, cbRows + 8);
    const __m256i cr = Samples16(crRows, crRows + 8);
    const __m256i shift = _mm256_set1_epi16(kLevelShift);
    out[0] = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(cb, cb), _mm256_mulhi_epi16(cb, _mm256_set1_epi16(kCbToBLow))), shift);
    const __m256i green = Pair(kCbToG, kCrToGLow);
    const __m256i low = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(cb, cr), green), 16);
    const __m256i high = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(cb, cr), green), 16);
    out[1] = _mm256_add_epi16(_mm256_sub_epi16(_mm256_packs_epi32(low, high), cr), shift);
    out[2] = _mm256_add_epi16(_mm256_add_epi16(cr, _mm256_mulhi_epi16(cr, _mm256_set1_epi16(kCrToRLow))), shift);
}

// The eight offsets of one half of `v` (0: low, 1: high), each repeated for
// the two pixels it serves, across all sixteen lanes.
TKX_AVX2 inline __m256i Doubled(__m256i v, int32_t half)
{
    const __m256i quarters = half == 0 ? _mm256_permute4x64_epi64(v, _MM_SHUFFLE(1, 1, 0, 0))
                                       : _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 3, 2, 2));
    return _mm256_unpacklo_epi16(quarters, quarters);
}

// Byte shuffles that interleave eight blue, green and red bytes into 24
// bytes of pixels: the first 16 from "head", the last 8 from "tail"; in each
// half, the blue-green vector holds blue in bytes 0-7 and green in 8-15, the
// red one red in bytes 0-7.
struct BgrShuffle {
    alignas(32) int8_t headBlueGreen[32];
    alignas(32) int8_t headRed[32];
    alignas(32) int8_t tailBlueGreen[32];
    alignas(32) int8_t tailRed[32];
};

constexpr BgrShuffle kBgrShuffle = [] {
    BgrShuffle s{};
    for (int32_t half = 0; half < 2; ++half) {
        for (int32_t i = 0; i < 16; ++i) {
            const auto fill = [&](int32_t out, int8_t* blueGreen, int8_t* red) {
                const int32_t pixel = out / 3;
                const int32_t channel = out % 3;
                blueGreen[16 * half + i] = static_cast<int8_t>(out >= 24 || channel == 2 ? -128 : pixel + 8 * channel);
                red[16 * half + i] = static_cast<int8_t>(out >= 24 || channel != 2 ? -128 : pixel);
            };
            fill(i, s.headBlueGreen, s.headRed);
            fill(16 + i, s.tailBlueGreen, s.tailRed);
        }
    }
    return s;
}();

TKX_AVX2 inline __m256i LoadShuffle(const int8_t* p)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// Sixteen pixels from 16-bit blue, green and red lanes, clamped to bytes:
// the low half's eight pixels to `first`, the high half's to `second`, 24
// bytes each and nothing outside them.
TKX_AVX2 inline void StoreBgr(const __m256i channel[3], uint8_t* first, uint8_t* second)
{
    const __m256i blueGreen = _mm256_packus_epi16(channel[0], channel[1]);
    const __m256i red = _mm256_packus_epi16(channel[2], channel[2]);
    const __m256i head = _mm256_or_si256(_mm256_shuffle_epi8(blueGreen, LoadShuffle(kBgrShuffle.headBlueGreen)),
                                         _mm256_shuffle_epi8(red, LoadShuffle(kBgrShuffle.headRed)));
    const __m256i tail = _mm256_or_si256(_mm256_shuffle_epi8(blueGreen, LoadShuffle(kBgrShuffle.tailBlueGreen)),
                                         _mm256_shuffle_epi8(red, LoadShuffle(kBgrShuffle.tailRed)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first), _mm256_castsi256_si128(head));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(first + 16), _mm256_castsi256_si128(tail));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second), _mm256_extracti128_si256(head, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(second + 16), _mm256_extracti128_si256(tail, 1));
}

// One row of sixteen pixels: luma from two block rows, each chroma offset
// serving two pixels.
TKX_AVX2 inline void PlaceWideRow(const int32_t* lumaLeft, const int32_t* lumaRight, const __m256i offsets[3],
                                  int32_t half, uint8_t* out)
{
    const __m256i luma = Samples16(lumaLeft, lumaRight);
    __m256i channel[3];
    for (int32_t ch = 0; ch < 3; ++ch)
        channel[ch] = _mm256_adds_epi16(luma, Doubled(offsets[ch], half));
    StoreBgr(channel, out, out + 24);
}

}  // namespace

TKX_AVX2 bool InverseDctCheckedAvx2(const int32_t t[64], uint32_t rowsInUse, int32_t samples[64], bool* inRange)
{
    if (rowsInUse == 1u) {
        *inRange = t[0] >= kRangeLow[0] && t[0] <= kRangeHigh[0];
        // Only the first value: the plain passes give 64 equal samples.
        const int32_t dc = (t[0] * kCos[0]) >> kPassShift;
        const __m256i value = _mm256_set1_epi32((dc * kCos[0]) >> kBothShifts);
        for (int32_t i = 0; i < 64; i += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + i), value);
        return true;
    }
    // The same limits as the SSE2 form: every value of t within 16 bits, and
    // every value between the passes, which holds whenever t is within 13.
    // The coefficient range (DequantisedInRange) is checked on the same
    // loads: row 0 has the bounds of row 0, the other rows those of the rest.
    __m256i rows[8];
    __m256i narrowAny = _mm256_setzero_si256();
    __m256i wideAny = _mm256_setzero_si256();
    const __m256i high0 = _mm256_setr_epi32(kRangeHigh[0], kRangeHigh[1], kRangeHigh[1], kRangeHigh[1],
                                            kRangeHigh[1], kRangeHigh[1], kRangeHigh[1], kRangeHigh[1]);
    const __m256i low0 = _mm256_setr_epi32(kRangeLow[0], kRangeLow[1], kRangeLow[1], kRangeLow[1], kRangeLow[1],
                                           kRangeLow[1], kRangeLow[1], kRangeLow[1]);
    const __m256i high = _mm256_setr_epi32(kRangeHigh[1], kRangeHigh[2], kRangeHigh[2], kRangeHigh[2],
                                           kRangeHigh[2], kRangeHigh[2], kRangeHigh[2], kRangeHigh[2]);
    const __m256i low = _mm256_setr_epi32(kRangeLow[1], kRangeLow[2], kRangeLow[2], kRangeLow[2], kRangeLow[2],
                                          kRangeLow[2], kRangeLow[2], kRangeLow[2]);
    __m256i outside = _mm256_setzero_si256();
    for (int32_t j = 0; j < 8; ++j) {
        rows[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 8 * j));
        narrowAny = OrBiased<13>(narrowAny, rows[j]);
        wideAny = OrBiased<16>(wideAny, rows[j]);
        outside = _mm256_or_si256(outside, _mm256_or_si256(_mm256_cmpgt_epi32(rows[j], j == 0 ? high0 : high),
                                                           _mm256_cmpgt_epi32(j == 0 ? low0 : low, rows[j])));
    }
    *inRange = _mm256_testz_si256(outside, outside) != 0;
    const bool narrow = FitsBits<13>(narrowAny);
    if (!narrow && !FitsBits<16>(wideAny))
        return false;
    // Pass 1: lane j is row j of t; output x is row x of the intermediate block.
    __m256i q[4];
    __m256i out[8];
    GatherPairs(rows, q);
    Transform8(q, out);
    for (int32_t x = 0; x < 8; ++x)
        rows[x] = _mm256_srai_epi32(out[x], kPassShift);
    if (!narrow) {
        __m256i any = _mm256_setzero_si256();
        for (int32_t x = 0; x < 8; ++x)
            any = OrBiased<16>(any, rows[x]);
        if (!FitsBits<16>(any))
            return false;
    }
    // Pass 2: lane x is row x of the intermediate block; output y is row y of
    // the samples.
    GatherPairs(rows, q);
    Transform8(q, out);
    for (int32_t y = 0; y < 8; ++y)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + 8 * y), _mm256_srai_epi32(out[y], kBothShifts));
    return true;
}

TKX_AVX2 bool InverseDctAvx2(const int32_t t[64], uint32_t rowsInUse, int32_t samples[64])
{
    bool inRange;
    return InverseDctCheckedAvx2(t, rowsInUse, samples, &inRange);
}

TKX_AVX2 bool PlaceColourMcuAvx2(const int32_t y0[64], const int32_t y1[64], const int32_t cb[64],
                                 const int32_t cr[64], uint8_t* band, int32_t m, int32_t stride)
{
    for (int32_t r = 0; r < kBandRows; r += 2) {
        __m256i offsets[3];
        Offsets16(cb + 8 * r, cr + 8 * r, offsets);
        for (int32_t half = 0; half < 2; ++half) {
            const int32_t row = r + half;
            PlaceWideRow(y0 + 8 * row, y1 + 8 * row, offsets, half, band + row * stride + m * kColourMcuBytes);
        }
    }
    return true;
}

TKX_AVX2 bool PlaceColourMcu420Avx2(const int32_t* const y[4], const int32_t cb[64], const int32_t cr[64],
                                    uint8_t* band, int32_t m, int32_t stride)
{
    // Chroma rows c and c + 1 serve image rows 2c to 2c + 3.
    for (int32_t c = 0; c < kBandRows; c += 2) {
        __m256i offsets[3];
        Offsets16(cb + 8 * c, cr + 8 * c, offsets);
        for (int32_t r = 2 * c; r < 2 * c + 4; ++r) {
            const int32_t top = r < kBandRows ? 0 : 2;  // Y0, Y1 above; Y2, Y3 below
            const int32_t lumaRow = 8 * (r % kBandRows);
            PlaceWideRow(y[top] + lumaRow, y[top + 1] + lumaRow, offsets, (r - 2 * c) / 2,
                         band + r * stride + m * kColourMcuBytes);
        }
    }
    return true;
}

TKX_AVX2 bool PlaceColourMcu444Avx2(const int32_t y[64], const int32_t cb[64], const int32_t cr[64],
                                    uint8_t* band, int32_t m, int32_t stride)
{
    // Two rows of eight pixels a vector, each pixel with its own chroma.
    for (int32_t r = 0; r < kBandRows; r += 2) {
        __m256i offsets[3];
        Offsets16(cb + 8 * r, cr + 8 * r, offsets);
        const __m256i luma = Samples16(y + 8 * r, y + 8 * r + 8);
        __m256i channel[3];
        for (int32_t ch = 0; ch < 3; ++ch)
            channel[ch] = _mm256_adds_epi16(luma, offsets[ch]);
        uint8_t* out = band + r * stride + m * 3 * kNarrowMcuPixels;
        StoreBgr(channel, out, out + stride);
    }
    return true;
}

#else

bool InverseDctAvx2(const int32_t*, uint32_t, int32_t*)
{
    return false;
}

bool InverseDctCheckedAvx2(const int32_t* t, uint32_t rowsInUse, int32_t*, bool* inRange)
{
    *inRange = DequantisedInRange(t, rowsInUse);
    return false;
}

bool PlaceColourMcuAvx2(const int32_t*, const int32_t*, const int32_t*, const int32_t*, uint8_t*, int32_t, int32_t)
{
    return false;
}

bool PlaceColourMcu420Avx2(const int32_t* const*, const int32_t*, const int32_t*, uint8_t*, int32_t, int32_t)
{
    return false;
}

bool PlaceColourMcu444Avx2(const int32_t*, const int32_t*, const int32_t*, uint8_t*, int32_t, int32_t)
{
    return false;
}

#endif

}  // namespace jpeg
