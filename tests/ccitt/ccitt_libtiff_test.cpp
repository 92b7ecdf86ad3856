// The fax decoder against libtiff's fax codec. Pages are generated here and
// written by libtiff's encoder in every layout (Modified Huffman, Group 3
// 1-D and 2-D with and without byte-aligned EOLs, Group 4, both fill orders);
// each strip must decode to exactly what TIFFReadEncodedStrip gives. Damaged
// strips must be refused, with libtiff's own verdict on each beside ours.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "codecs/ccitt/ccitt.h"
#include "tests/ccitt/ccitt_documents.h"
#include "tests/ccitt/ccitt_libtiff.h"

namespace {

using ccitt_documents::Bytes;
using ccitt_documents::Page;
using ccitt_libtiff::Layout;

const Layout kLayouts[] = {
    {"MH", COMPRESSION_CCITTRLE, 0, FILLORDER_MSB2LSB},
    {"G3 1-D", COMPRESSION_CCITTFAX3, 0, FILLORDER_MSB2LSB},
    {"G3 2-D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FILLORDER_MSB2LSB},
    {"G3 1-D fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, FILLORDER_MSB2LSB},
    {"G3 2-D fill", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, FILLORDER_MSB2LSB},
    {"G4", COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB},
    {"MH lsb", COMPRESSION_CCITTRLE, 0, FILLORDER_LSB2MSB},
    {"G3 1-D lsb", COMPRESSION_CCITTFAX3, 0, FILLORDER_LSB2MSB},
    {"G3 2-D lsb", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FILLORDER_LSB2MSB},
    {"G3 1-D fill lsb", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, FILLORDER_LSB2MSB},
    {"G3 2-D fill lsb", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, FILLORDER_LSB2MSB},
    {"G4 lsb", COMPRESSION_CCITTFAX4, 0, FILLORDER_LSB2MSB},
};

// Random pixels, denser in some rows than others: many short runs and every
// two-dimensional mode.
Page Speckles(uint32_t width, uint32_t height, uint32_t seed)
{
    Page page{width, height, Bytes(((size_t{width} + 7) / 8) * height, 0)};
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t density = rng() % 5 == 0 ? 0 : rng() % 100;
        for (uint32_t x = 0; x < width; ++x)
            if (rng() % 100 < density)
                page.Set(x, y);
    }
    return page;
}

// libtiff's verdict on a strip. Its decoder looks ahead past a strip's last
// code, and in Modified Huffman misreads a last row that ends in the strip's
// final byte (it warns "Premature EOL" and paints the row short, also on the
// strips its own encoder writes). One zero byte after the strip, which no
// decoder takes as data, gives it that look-ahead; ours is given the strip
// as it is.
ccitt_libtiff::Verdict LibtiffDecode(const ccitt::Params& params, Bytes strip, uint32_t rows)
{
    strip.push_back(0);
    return ccitt_libtiff::Decode(params, strip.data(), strip.size(), rows);
}

int32_t OurDecode(const ccitt::Params& params, const Bytes& strip, uint32_t rows, Bytes& out)
{
    out.assign(rows * ccitt::RowBytes(params.width), 0xA5);
    return CcittDecode(params, strip.data(), static_cast<int32_t>(strip.size()), out.data(),
                       static_cast<int32_t>(rows));
}

// ---- valid strips -----------------------------------------------------------------

TEST(CcittLibtiff, EveryLayoutAndWidthDecodesAsLibtiffDoes)
{
    struct Shape {
        uint32_t width, height, rowsPerStrip;
    };
    // Widths of one pixel, less than a byte, a byte, fax widths, an A4
    // scan's at 300 dpi plus one, and one whose blank rows need a chain of
    // 27 make-up codes; strips that end short of their row count.
    const Shape shapes[] = {{1, 40, 16},      {7, 60, 25},      {8, 30, 30}, {1728, 120, 50},
                            {1729, 150, 64}, {2481, 200, 90}, {70001, 5, 2}};
    for (const Shape& shape : shapes) {
        const Page pages[] = {ccitt_documents::Document(shape.width, shape.height * 6, shape.width),
                              Speckles(shape.width, shape.height, shape.width + 1)};
        for (const Page& page : pages) {
            for (const Layout& layout : kLayouts) {
                SCOPED_TRACE(std::string(layout.name) + ", width " + std::to_string(page.width) + ", " +
                             std::to_string(page.height) + " rows");
                auto file = ccitt_libtiff::Write(page, layout, shape.rowsPerStrip);
                ASSERT_EQ(file.complaints.errors, 0) << file.complaints.first;
                const auto strips = ccitt_libtiff::ReadStrips(file);
                ASSERT_EQ(strips.size(), (page.height + shape.rowsPerStrip - 1) / shape.rowsPerStrip);
                const ccitt::Params params = ccitt_libtiff::ParamsOf(layout, page.width);
                uint32_t y = 0;
                for (const auto& strip : strips) {
                    // libtiff's round trip holds, so its decoding is a fair yardstick.
                    const auto libtiff = LibtiffDecode(params, strip.raw, strip.rows);
                    ASSERT_TRUE(libtiff.ok) << libtiff.complaints.first;
                    ASSERT_EQ(libtiff.rows, page.Band(y, strip.rows).bits);
                    Bytes ours;
                    ASSERT_EQ(OurDecode(params, strip.raw, strip.rows, ours), ccitt::kOk) << "strip at row " << y;
                    ASSERT_EQ(ours, libtiff.rows) << "strip at row " << y;
                    y += strip.rows;
                }
            }
        }
    }
}

// ---- damaged strips ---------------------------------------------------------------

// Bytes from a string of '0' and '1' (anything else is ignored), most
// significant bit first, the last byte completed with zero bits.
Bytes Bits(std::string_view text)
{
    Bytes out;
    int n = 0;
    for (char c : text) {
        if (c != '0' && c != '1')
            continue;
        if (n % 8 == 0)
            out.push_back(0);
        if (c == '1')
            out.back() = static_cast<uint8_t>(out.back() | 0x80 >> (n % 8));
        ++n;
    }
    return out;
}

Bytes Reversed(Bytes bytes)
{
    for (auto& b : bytes) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            r = static_cast<uint8_t>(r | ((b >> i & 1) << (7 - i)));
        b = r;
    }
    return bytes;
}

enum class Libtiff { Accepts, Complains };

struct Case {
    const char* name;
    ccitt::Scheme scheme;
    uint32_t options;  // T4Options for Group 3, T6Options for Group 4
    uint32_t rows;
    const char* bits;
    int32_t status;
    Libtiff libtiff;
};

// Codes used, width 8 throughout (T.4 tables): white 8 10011, 5 1100, 3 1000,
// 0 00110101; black 5 0011, 4 011, 0 0000110111; EOL 000000000001; modes V0 1, VR1 011, VR3 0000011,
// VL3 0000010, H 001, P 0001; uncompressed mode 000000001111 (1-D) and
// 0000001111 (2-D).
constexpr ccitt::Scheme MH = ccitt::Scheme::ModifiedHuffman;
constexpr ccitt::Scheme G3 = ccitt::Scheme::Group3;
constexpr ccitt::Scheme G4 = ccitt::Scheme::Group4;
constexpr uint32_t k2D = ccitt::kT4TwoDimensional;
const Case kCases[] = {
    // Sound strips, to show each damaged one below differs by its fault only.
    {"MH two rows", MH, 0, 2, "1000 0011  10011 000", ccitt::kOk, Libtiff::Accepts},
    {"G3 1-D two rows", G3, 0, 2, "000000000001 10011  000000000001 1000 0011", ccitt::kOk, Libtiff::Accepts},
    {"G3 with fill bits before the EOLs", G3, 0, 2, "0000000 000000000001 10011  00000 000000000001 1000 0011",
     ccitt::kOk, Libtiff::Accepts},
    {"G3 2-D rows", G3, k2D, 2, "000000000001 1 1000 0011  000000000001 0 1 1", ccitt::kOk, Libtiff::Accepts},
    {"G4 rows and EOFB", G4, 0, 2, "001 1000 0011  1 1  000000000001 000000000001", ccitt::kOk, Libtiff::Accepts},
    {"G4 without EOFB", G4, 0, 2, "001 1000 0011  1 1", ccitt::kOk, Libtiff::Accepts},

    // Rows whose runs do not end at the width.
    {"MH row running long", MH, 0, 1, "1100 011", ccitt::kBadRowLength, Libtiff::Complains},
    {"G3 row cut short by an EOL", G3, 0, 2, "000000000001 1100  000000000001 10011", ccitt::kBadRowLength,
     Libtiff::Complains},
    {"G3 2-D vertical mode past the width", G3, k2D, 2, "000000000001 1 10011  000000000001 0 011",
     ccitt::kBadRowLength, Libtiff::Complains},
    {"G4 horizontal runs running long", G4, 0, 1, "001 1100 011", ccitt::kBadRowLength, Libtiff::Complains},
    {"G4 change left of the previous one", G4, 0, 2, "001 1000 0011  0000011 0000010", ccitt::kBadRowLength,
     Libtiff::Complains},
    // Pass mode means b2 < a1 <= width: no encoder passes to the row's end.
    // libtiff takes it and paints the rest of the row in a0's colour.
    {"G4 pass mode past the last change", G4, 0, 2, "1  0001", ccitt::kBadCode, Libtiff::Accepts},

    // Empty runs inside a row (white 3 black 0, white 0 black 5). libtiff
    // paints them as nothing but keeps their change for the next row to
    // refer to, where the code has none: the next row means one thing to it
    // and another to a reader that follows T.4, so the strip is refused.
    {"G4 empty runs", G4, 0, 2, "001 1000 0000110111  001 00110101 0011  1 1", ccitt::kBadRowLength,
     Libtiff::Accepts},
    {"G4 empty run, then a row referring past it", G4, 0, 2, "001 1000 0000110111 1  1", ccitt::kBadRowLength,
     Libtiff::Complains},
    {"G3 1-D empty runs", G3, 0, 1, "000000000001 1000 0000110111 00110101 0011", ccitt::kBadRowLength,
     Libtiff::Accepts},
    // Empty runs where a coder must write them: first in a row starting
    // black, second after a first run reaching the end.
    {"G4 row starting black", G4, 0, 1, "001 00110101 0011  1000", ccitt::kOk, Libtiff::Accepts},
    {"G4 first run reaching the end", G4, 0, 1, "001 10011 0000110111", ccitt::kOk, Libtiff::Accepts},
    {"MH row starting black", MH, 0, 1, "00110101 011 1011 0000", ccitt::kOk, Libtiff::Accepts},

    // Codes that match nothing.
    {"MH white code matching nothing", MH, 0, 1, "000000000010", ccitt::kBadCode, Libtiff::Complains},
    {"G4 extension other than uncompressed mode", G4, 0, 1, "0000001000", ccitt::kBadCode, Libtiff::Complains},
    // Fill bits are zeros (T.4); libtiff drops whatever the pad holds.
    {"MH padding bits not zero", MH, 0, 2, "10011 001  10011", ccitt::kBadCode, Libtiff::Accepts},

    // Missing EOLs.
    {"G3 first row without EOL", G3, 0, 2, "10011  000000000001 10011", ccitt::kMissingEol, Libtiff::Complains},
    {"G3 second row without EOL", G3, 0, 2, "000000000001 10011  10011", ccitt::kMissingEol, Libtiff::Complains},
    {"G3 2-D row without EOL", G3, k2D, 2, "000000000001 1 10011  0 1", ccitt::kMissingEol, Libtiff::Complains},

    // Data ending before the last row.
    {"MH one row of two", MH, 0, 2, "10011 000", ccitt::kTruncated, Libtiff::Complains},
    {"G3 one row of two", G3, 0, 2, "000000000001 10011", ccitt::kTruncated, Libtiff::Complains},
    {"G4 EOFB after one row of two", G4, 0, 2, "001 1000 0011  000000000001 000000000001", ccitt::kTruncated,
     Libtiff::Complains},
    {"G4 cut inside a code", G4, 0, 1, "001 1000 00", ccitt::kTruncated, Libtiff::Complains},
    {"empty strip", G4, 0, 1, "", ccitt::kTruncated, Libtiff::Complains},

    // Uncompressed mode, asked for by the data or by the options. libtiff
    // decodes a strip that only allows it in its options and never uses it;
    // such a writer may use it in the next strip, so the picture is refused.
    {"G3 1-D uncompressed mode", G3, 0, 1, "000000000001 000000001111", ccitt::kUncompressedMode,
     Libtiff::Complains},
    {"G4 uncompressed mode", G4, 0, 1, "0000001111", ccitt::kUncompressedMode, Libtiff::Complains},
    {"G3 options allowing uncompressed mode", G3, ccitt::kT4Uncompressed, 1, "000000000001 10011",
     ccitt::kUncompressedMode, Libtiff::Accepts},
    {"G4 options allowing uncompressed mode", G4, ccitt::kT6Uncompressed, 1, "1", ccitt::kUncompressedMode,
     Libtiff::Accepts},
};

TEST(CcittLibtiff, DamagedStripsAreRefusedAndLibtiffAgrees)
{
    for (const Case& c : kCases) {
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", fill order 2" : ""));
            ccitt::Params params;
            params.scheme = c.scheme;
            params.width = 8;
            params.reversedBits = reversed;
            (c.scheme == G4 ? params.t6Options : params.t4Options) = c.options;
            const Bytes strip = reversed ? Reversed(Bits(c.bits)) : Bits(c.bits);
            Bytes ours;
            EXPECT_EQ(OurDecode(params, strip, c.rows, ours), c.status);
            const auto libtiff = LibtiffDecode(params, strip, c.rows);
            EXPECT_EQ(libtiff.ok, c.libtiff == Libtiff::Accepts) << libtiff.complaints.first;
            if (c.status == ccitt::kOk) {
                EXPECT_EQ(ours, libtiff.rows);
            }
        }
    }
}

TEST(CcittLibtiff, ParametersOutsideTheFormatAreRefused)
{
    uint8_t data[4] = {0x80, 0, 0, 0};
    uint8_t out[8] = {};
    ccitt::Params params;
    params.width = 0;
    EXPECT_EQ(CcittDecode(params, data, 4, out, 1), ccitt::kBadParams);
    params.width = 8;
    EXPECT_EQ(CcittDecode(params, data, -1, out, 1), ccitt::kBadParams);
    EXPECT_EQ(CcittDecode(params, data, 4, out, -1), ccitt::kBadParams);
    params.width = (1u << 20) + 1;
    EXPECT_EQ(CcittDecode(params, data, 4, out, 1), ccitt::kBadParams);
    params.width = 8;
    params.scheme = static_cast<ccitt::Scheme>(3);
    EXPECT_EQ(CcittDecode(params, data, 4, out, 1), ccitt::kBadParams);
    // No rows asked: nothing read, nothing written.
    params.scheme = G4;
    EXPECT_EQ(CcittDecode(params, nullptr, 0, nullptr, 0), ccitt::kOk);
}

// Every prefix of a strip is refused as truncated until it holds the last
// row's last code; from there on it decodes to the whole strip.
TEST(CcittLibtiff, CutStripsAreTruncatedUntilTheLastCode)
{
    const Page page = ccitt_documents::Document(203, 60, 7);
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        auto file = ccitt_libtiff::Write(page, layout, page.height);
        const auto strips = ccitt_libtiff::ReadStrips(file);
        ASSERT_EQ(strips.size(), 1u);
        const auto& strip = strips[0];
        const ccitt::Params params = ccitt_libtiff::ParamsOf(layout, page.width);
        const auto libtiff = LibtiffDecode(params, strip.raw, strip.rows);
        ASSERT_TRUE(libtiff.ok) << libtiff.complaints.first;
        bool whole = false;
        for (size_t length = 0; length <= strip.raw.size(); ++length) {
            const Bytes cut(strip.raw.begin(), strip.raw.begin() + static_cast<std::ptrdiff_t>(length));
            Bytes ours;
            const int32_t status = OurDecode(params, cut, strip.rows, ours);
            if (whole || status == ccitt::kOk) {
                whole = true;
                ASSERT_EQ(status, ccitt::kOk) << "length " << length;
                ASSERT_EQ(ours, libtiff.rows) << "length " << length;
            } else {
                ASSERT_EQ(status, ccitt::kTruncated) << "length " << length;
            }
        }
        EXPECT_TRUE(whole);
    }
}

// A flipped bit anywhere in a strip: whenever we accept the result, libtiff
// accepts it too, without complaint, and decodes the same rows.
TEST(CcittLibtiff, FlippedBitsAcceptedOnlyWhereLibtiffAgrees)
{
    const Page page = ccitt_documents::Document(61, 24, 11);
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        auto file = ccitt_libtiff::Write(page, layout, page.height);
        const auto strips = ccitt_libtiff::ReadStrips(file);
        ASSERT_EQ(strips.size(), 1u);
        const auto& strip = strips[0];
        const ccitt::Params params = ccitt_libtiff::ParamsOf(layout, page.width);
        int accepted = 0, refused = 0;
        for (size_t bit = 0; bit < strip.raw.size() * 8; ++bit) {
            Bytes damaged = strip.raw;
            damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ (1u << (bit % 8)));
            Bytes ours;
            if (OurDecode(params, damaged, strip.rows, ours) != ccitt::kOk) {
                ++refused;
                continue;
            }
            ++accepted;
            const auto libtiff = LibtiffDecode(params, damaged, strip.rows);
            ASSERT_TRUE(libtiff.ok) << "bit " << bit << ": " << libtiff.complaints.first;
            ASSERT_EQ(ours, libtiff.rows) << "bit " << bit;
        }
        // Most flips break the code; the strip is long enough for both outcomes.
        EXPECT_GT(refused, accepted);
    }
}

}  // namespace
