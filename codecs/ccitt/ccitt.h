// Fax (CCITT) strip decoder for bilevel TIFF pictures: Modified Huffman
// (Compression 2), Group 3 one- and two-dimensional (Compression 3, T.4) and
// Group 4 (Compression 4, T.6). One call decodes one whole strip or tile; no
// state survives between calls, so the codec is re-entrant. Uncompressed mode
// is refused. Decoding only: the product never writes fax pictures.
#pragma once

#include <cstdint>

namespace ccitt {

enum class Scheme : uint8_t {
    ModifiedHuffman,  // Compression 2: 1-D rows, each byte-aligned, no EOLs
    Group3,           // Compression 3: EOL-led rows, 1-D or 2-D by T4Options
    Group4,           // Compression 4: 2-D rows, the row above the first is white
};

// T4Options bits.
inline constexpr uint32_t kT4TwoDimensional = 1u << 0;
inline constexpr uint32_t kT4Uncompressed = 1u << 1;
inline constexpr uint32_t kT4FillBits = 1u << 2;
// T6Options bits.
inline constexpr uint32_t kT6Uncompressed = 1u << 1;

struct Params {
    Scheme scheme = Scheme::Group4;
    uint32_t width = 0;         // pixels per row (ImageWidth), at least 1
    uint32_t t4Options = 0;     // Group3 only
    uint32_t t6Options = 0;     // Group4 only
    bool reversedBits = false;  // FillOrder 2: least significant bit first in each byte
};

// What went wrong; every error is negative.
enum Status : int32_t {
    kOk = 0,
    kBadParams = -1,        // width 0 or above 2^20, negative length or rows, unknown scheme
    kUncompressedMode = -2, // the options or the data ask for uncompressed mode
    kBadCode = -3,          // bits matching no code expected there, a pass mode to the row's end,
                            // or Modified Huffman padding bits that are not zero
    kBadRowLength = -4,     // a row's runs do not end exactly at the width: a run past it, a
                            // change at or left of the previous one, an EOL inside the row
    kTruncated = -5,        // the data ends before the last row
    kMissingEol = -6,       // Group 3: a row not led by an EOL
    kNoMemory = -7,         // the working rows (about 8 bytes a pixel of width) could not be allocated
};

// Bytes of one decoded row.
constexpr int64_t RowBytes(uint32_t width)
{
    return (int64_t{width} + 7) / 8;
}

}  // namespace ccitt

// Decodes `rows` rows of one strip or tile of `inputLength` bytes into
// `output`, which must hold rows * ccitt::RowBytes(width) bytes: rows packed 1
// bit per pixel, most significant bit first, padding bits 0, a bit 1 for each
// pixel the code calls black (the layout libtiff's TIFFReadEncodedStrip gives,
// whatever the Photometric tag says: reading 1 as black, min-is-white, or as
// white is the caller's business, as with any bilevel picture). Returns
// ccitt::kOk or a negative ccitt::Status. A damaged row is an error, never
// padding; what is tolerated after the last row is listed in ccitt_decoder.cpp.
// On error the content of `output` is unspecified. Never reads or writes out
// of bounds.
int32_t CcittDecode(const ccitt::Params& params, const uint8_t* input, int32_t inputLength, uint8_t* output,
                    int32_t rows);
