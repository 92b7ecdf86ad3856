// TIFF LZW strip codec (Compression 5): 9- to 12-bit codes packed most
// significant bit first, Clear and End codes, the code width growing one code
// before the table reaches the next power of two ("early change"), and a table
// reset after code 4093. One call handles one whole strip; no state survives
// between calls, so the codec is re-entrant.
#pragma once

#include <cstdint>

namespace lzw {

inline constexpr int32_t kClearCode = 256;
inline constexpr int32_t kEndCode = 257;
inline constexpr int32_t kFirstFreeCode = 258;
inline constexpr int32_t kTableSize = 4096;  // codes 0..4095
inline constexpr int32_t kMinWidth = 9;
inline constexpr int32_t kMaxWidth = 12;
// The encoder empties its table right after giving out this code.
inline constexpr int32_t kLastEncoderCode = 4093;
// LzwDecode's result for a code stream that no encoder writes: a code above
// the next free table index, a code of 258 or more right after a Clear, or a
// code other than Clear and End once the table is full.
inline constexpr int32_t kDamaged = -2;

// Width a decoder switches to once `code` has been read or `code` is the next
// free table index: 10 bits from 511, 11 from 1023, 12 from 2047.
constexpr int32_t WidthFor(int32_t code)
{
    return code >= 2047 ? 12 : code >= 1023 ? 11 : code >= 511 ? 10 : 9;
}

// Output bytes the encoder may touch for `inputLength` input bytes: the
// encoded strip plus the two bytes after it that its bit writer clears.
constexpr int64_t EncodeBound(int32_t inputLength)
{
    return inputLength >= 5 ? 2 * int64_t{inputLength} : 10;
}

}  // namespace lzw

// Decodes one LZW strip of `inputLength` bytes into `output`. Returns the
// number of bytes written when the End code is met or the input runs out, or
// `outputCapacity` when the output filled up first (as many bytes as fit are
// written, no error), or lzw::kDamaged as soon as a code refers to a table
// entry not yet defined (the bytes written until then stay). Bytes of
// `output` past the returned count, up to `outputCapacity`, may have been used
// as scratch. No input makes it read or write out of bounds. It allocates
// nothing, so it never fails for want of memory.
int32_t LzwDecode(uint8_t* output, int32_t outputCapacity, const uint8_t* input, int32_t inputLength);

// Encodes `inputLength` raw bytes as one LZW strip into `output`, which must
// hold lzw::EncodeBound(inputLength) bytes (the larger of twice the input and
// 10): the strip plus the two bytes after it, which may be set to zero.
// Returns the strip's length in bytes. An empty input gives a strip of Clear
// and End only. A negative result would mean that dictionary memory could not
// be obtained; this encoder allocates nothing (its dictionary, about 80 KiB,
// lives on the stack), so it never returns one.
int32_t LzwEncode(uint8_t* output, const uint8_t* input, int32_t inputLength);
