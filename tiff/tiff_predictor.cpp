// Predictor 2 (horizontal differencing), applied by the writer and undone
// by the reader.
#include "tiff/tiff_predictor.h"

#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/byte_order.h"

namespace {

// Running sums of a row of 1-byte pixels. With SSE2, 16 bytes at a time: the
// sums inside a block take four shifted adds, then the block gets the sum of
// every block before it. That sum grows by each block's own last sum, spread
// to all 16 bytes off the chain, so the chain from block to block is one add.
void UndoByteDifferencing(uint8_t* row, uint32_t rowBytes)
{
    uint32_t j = 0;
    uint8_t sum = 0;
#if defined(__SSE2__)
    __m128i carry = _mm_setzero_si128();
    for (; j + 16 <= rowBytes; j += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + j), _mm_add_epi8(x, carry));
        __m128i last = _mm_srli_si128(x, 15);  // byte 15 alone, then spread to all 16
        last = _mm_unpacklo_epi8(last, last);
        last = _mm_unpacklo_epi16(last, last);
        carry = _mm_add_epi8(carry, _mm_shuffle_epi32(last, 0));
    }
    if (j > 0)
        sum = row[j - 1];
#endif
    for (; j < rowBytes; ++j)
        row[j] = sum = static_cast<uint8_t>(sum + row[j]);
}

}  // namespace

// Predictor 2: from the right, each byte becomes its difference to the byte
// one pixel (`distance` bytes) to its left; the first pixel stays as it is.
void ApplyHorizontalDifferencing(uint8_t* rows, uint32_t rowCount, uint32_t rowBytes, uint32_t distance)
{
    for (uint32_t r = 0; r < rowCount; ++r) {
        uint8_t* row = rows + static_cast<size_t>(r) * rowBytes;
        for (uint32_t j = rowBytes; j-- > distance;)
            row[j] = static_cast<uint8_t>(row[j] - row[j - distance]);
    }
}

// The running sums of 3-byte pixels stay in registers: going through memory,
// each byte would wait for the store of the one before it.
void UndoHorizontalDifferencing(uint8_t* rows, uint32_t rowCount, uint32_t rowBytes, uint32_t distance)
{
    for (uint32_t r = 0; r < rowCount; ++r) {
        uint8_t* row = rows + static_cast<size_t>(r) * rowBytes;
        if (distance == 1) {
            UndoByteDifferencing(row, rowBytes);
        } else if (distance == 3 && rowBytes % 3 == 0 && rowBytes > 0) {
            uint8_t a = row[0], b = row[1], c = row[2];
            for (uint32_t j = 3; j < rowBytes; j += 3) {
                row[j] = a = static_cast<uint8_t>(a + row[j]);
                row[j + 1] = b = static_cast<uint8_t>(b + row[j + 1]);
                row[j + 2] = c = static_cast<uint8_t>(c + row[j + 2]);
            }
        } else {
            for (uint32_t j = 0; j + distance < rowBytes; ++j)
                row[j + distance] = static_cast<uint8_t>(row[j + distance] + row[j]);
        }
    }
}

bool IsHorizontalDifferencing(const uint8_t* stored, const uint8_t* row, uint32_t rowBytes, uint32_t distance)
{
    uint32_t j = 0;
    uint32_t differ = 0;
    for (; j < distance && j < rowBytes; ++j)
        differ |= static_cast<uint32_t>(stored[j] ^ row[j]);
#if defined(__SSE2__)
    // 16 differences at a time; none waits for another.
    const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i bits = _mm_setzero_si128();
    for (; j + 16 <= rowBytes; j += 16)
        bits = _mm_or_si128(bits, _mm_xor_si128(load(stored + j), _mm_sub_epi8(load(row + j), load(row + j - distance))));
    differ |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bits, _mm_setzero_si128())) ^ 0xFFFF);
#endif
    for (; j < rowBytes; ++j)
        differ |= static_cast<uint32_t>(stored[j] ^ static_cast<uint8_t>(row[j] - row[j - distance]));
    return differ == 0;
}

// Predictor 2 on 16-bit samples: each sample was stored as its difference
// to the same sample of the pixel to its left, modulo 65536, in the file's
// byte order.
void UndoWordDifferencing(uint8_t* rows, uint32_t rowCount, uint32_t rowBytes, uint32_t samples, bool bigEndian)
{
    const uint32_t words = rowBytes / 2;
    auto load = [&](const uint8_t* p) { return bigEndian ? LoadBe16(p) : LoadLe16(p); };
    auto store = [&](uint8_t* p, uint16_t v) {
        if (bigEndian) {
            p[0] = static_cast<uint8_t>(v >> 8);
            p[1] = static_cast<uint8_t>(v);
        } else {
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
        }
    };
    for (uint32_t r = 0; r < rowCount; ++r) {
        uint8_t* row = rows + static_cast<size_t>(r) * rowBytes;
        for (uint32_t j = samples; j < words; ++j)
            store(row + 2 * j, static_cast<uint16_t>(load(row + 2 * j) + load(row + 2 * (j - samples))));
    }
}
