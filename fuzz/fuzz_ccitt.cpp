// Fuzz target: the fax strip decoder, judged by libtiff's fax codec. The
// first five bytes give the layout, the rest is the strip:
//   byte 0      bits 0-1 scheme (0 Modified Huffman, 1 Group 3, 2 and 3
//               Group 4), bit 2 T4Options 2-D coding, bit 3 T4Options fill
//               bits, bit 4 fill order 2 (least significant bit first), bit 5
//               uncompressed mode allowed by the options (always refused),
//               bit 6 the rest is a string of code choices, not of bits;
//   bytes 1-2   width - 1, little-endian, below 8192;
//   bytes 3-4   rows - 1, little-endian, below 1024.
// Code choices make plausible streams far likelier than random bits: each
// byte below 128 is a mode code (V0 often, VR1-3, VL1-3, pass, horizontal),
// an EOL, a 1-D or 2-D tag bit, or zero bits up to the next byte boundary;
// each byte from 128 a white (128-191) or black (192-255) run code, the
// shared make-up codes included. The codes come from the decoder's tables;
// what the stream means is libtiff's to say.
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
#include "codecs/ccitt/ccitt_tables.h"
#include "tests/ccitt/ccitt_libtiff.h"

namespace {

using namespace ccitt::tables;

class BitString {
public:
    void Put(const char* bits)
    {
        for (; *bits; ++bits) {
            if (count_ % 8 == 0)
                bytes_.push_back(0);
            if (*bits == '1')
                bytes_.back() = static_cast<uint8_t>(bytes_.back() | 0x80 >> (count_ % 8));
            ++count_;
        }
    }
    void Align() { count_ = (count_ + 7) / 8 * 8; }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

std::vector<uint8_t> FromCodeChoices(const uint8_t* choices, size_t count, bool reversed)
{
    static const char* const kModes[] = {"1", "1", "1", "1", "011", "000011", "0000011", "010", "000010",
                                         "0000010", "0001", "001", "000000000001", "1", "0"};
    constexpr size_t kWhite = std::size(kWhiteCodes), kBlack = std::size(kBlackCodes);
    constexpr size_t kShared = std::size(kSharedCodes);
    BitString out;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = choices[i];
        if (c < 128) {
            const size_t mode = c % (std::size(kModes) + 1);
            if (mode == std::size(kModes))
                out.Align();
            else
                out.Put(kModes[mode]);
        } else if (c < 192) {
            const size_t k = (c - 128u) % (kWhite + kShared);
            out.Put(k < kWhite ? kWhiteCodes[k].bits : kSharedCodes[k - kWhite].bits);
        } else {
            const size_t k = (c - 192u) % (kBlack + kShared);
            out.Put(k < kBlack ? kBlackCodes[k].bits : kSharedCodes[k - kBlack].bits);
        }
    }
    if (reversed)
        for (auto& b : out.bytes()) {
            uint8_t r = 0;
            for (int k = 0; k < 8; ++k)
                r = static_cast<uint8_t>(r | ((b >> k & 1) << (7 - k)));
            b = r;
        }
    return std::move(out.bytes());
}

}  // namespace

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
    std::vector<uint8_t> coded;
    const uint8_t* strip = data + 5;
    auto length = static_cast<int32_t>(size - 5);
    if (layout & 64) {
        coded = FromCodeChoices(data + 5, size - 5, params.reversedBits);
        strip = coded.data();
        length = static_cast<int32_t>(coded.size());
    }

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
