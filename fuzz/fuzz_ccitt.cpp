// Fuzz target: the fax strip decoder, judged by libtiff's fax codec. The
// first five bytes give the layout, the rest is the strip:
//   byte 0      bits 0-1 scheme (0 Modified Huffman, 1 Group 3, 2 and 3
//               Group 4), bit 2 T4Options 2-D coding, bit 3 T4Options fill
//               bits, bit 4 fill order 2 (least significant bit first), bit 5
//               uncompressed mode allowed by the options (always refused);
//   bytes 1-2   width - 1, little-endian, below 8192;
//   bytes 3-4   rows - 1, little-endian, below 1024.
// The decoder must give a known status and never touch memory outside the
// output, which is exactly the rows' size. Whenever it accepts a strip,
// libtiff must decode the same strip without error or warning, row for row
// identical (libtiff is given one zero byte after the strip, the look-ahead
// its Modified Huffman decoder needs to read a last row ending in the final
// byte; see tests/ccitt/ccitt_libtiff_test.cpp).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "tests/ccitt/ccitt_libtiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    ccitt::Params params;
    const uint8_t layout = data[0];
    params.scheme = (layout & 3) == 0   ? ccitt::Scheme::ModifiedHuffman
                    : (layout & 3) == 1 ? ccitt::Scheme::Group3
                                        : ccitt::Scheme::Group4;
    if (params.scheme == ccitt::Scheme::Group3)
        params.t4Options = (layout & 4 ? ccitt::kT4TwoDimensional : 0u) | (layout & 8 ? ccitt::kT4FillBits : 0u) |
                           (layout & 32 ? ccitt::kT4Uncompressed : 0u);
    if (params.scheme == ccitt::Scheme::Group4 && (layout & 32))
        params.t6Options = ccitt::kT6Uncompressed;
    params.reversedBits = (layout & 16) != 0;
    params.width = ((data[1] | data[2] << 8) & 0x1FFF) + 1u;
    const auto rows = static_cast<uint32_t>(((data[3] | data[4] << 8) & 0x3FF) + 1);
    const uint8_t* strip = data + 5;
    const auto length = static_cast<int32_t>(size - 5);

    std::vector<uint8_t> out(rows * ccitt::RowBytes(params.width));
    const int32_t status = CcittDecode(params, strip, length, out.data(), static_cast<int32_t>(rows));
    // Every layout here is valid and small: any status but these is a fault.
    if (status != ccitt::kOk && status != ccitt::kUncompressedMode && status != ccitt::kBadCode &&
        status != ccitt::kBadRowLength && status != ccitt::kTruncated && status != ccitt::kMissingEol)
        std::abort();
    if ((params.t4Options & ccitt::kT4Uncompressed) != 0 || params.t6Options != 0) {
        if (status != ccitt::kUncompressedMode)
            std::abort();
        return 0;
    }
    if (status != ccitt::kOk)
        return 0;

    std::vector<uint8_t> padded(strip, strip + length);
    padded.push_back(0);
    const auto libtiff = ccitt_libtiff::Decode(params, padded.data(), padded.size(), rows);
    if (!libtiff.ok || libtiff.rows != out)
        std::abort();
    return 0;
}
