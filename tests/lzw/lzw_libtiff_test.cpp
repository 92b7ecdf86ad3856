// Interoperability with libtiff's LZW codec through real TIFF files: strips
// that libtiff compresses decode with ours, and strips we compress decode with
// libtiff. Strips under 10000 bytes, where libtiff never restarts its table
// on a falling compression ratio, must even be byte-identical.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "codecs/lzw/lzw.h"
#include "tests/lzw/lzw_samples.h"

namespace {

using lzw_samples::Bytes;

struct Shape {
    uint32_t width;
    uint32_t rows;
};

// Every shape is one strip of width x rows bytes.
constexpr Shape kShapes[] = {{1, 1}, {7, 1}, {100, 3}, {2000, 4}, {4800, 2}, {4999, 2}, {2000, 50}, {1000, 300}};

struct Kind {
    const char* name;
    Bytes (*make)(size_t size, uint32_t seed);
};

const Kind kKinds[] = {
    {"noise", lzw_samples::Noise},
    {"runs", [](size_t size, uint32_t seed) { return lzw_samples::Runs(size, seed); }},
    {"distinct pairs", [](size_t size, uint32_t) { return lzw_samples::DistinctPairs(size); }},
    {"radiograph rows",
     [](size_t size, uint32_t seed) {
         Bytes b = lzw_samples::Radiograph(500, static_cast<int>(size / 500 + 1), seed);
         lzw_samples::Difference(b, 500);
         b.resize(size);
         return b;
     }},
    {"practice radiograph rows",
     [](size_t size, uint32_t seed) {
         Bytes b = lzw_samples::PracticeRows(2000, static_cast<int>(size / 2000 + 1), PicturePixels::Gray8, true, seed);
         b.resize(size);
         return b;
     }},
    {"practice colour rows",
     [](size_t size, uint32_t seed) {
         Bytes b = lzw_samples::PracticeRows(1600, static_cast<int>(size / 4800 + 1), PicturePixels::Rgb24, false, seed);
         b.resize(size);
         return b;
     }},
};

std::string TempPath(const char* tag)
{
    return ::testing::TempDir() + "lzw_libtiff_" + tag + ".tif";
}

TIFF* CreateStripFile(const std::string& path, Shape shape)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return nullptr;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, shape.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, shape.rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, shape.rows);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    return tif;
}

// libtiff compresses the strip; returns the strip as stored.
Bytes LibtiffEncode(const Bytes& data, Shape shape)
{
    const std::string path = TempPath("encode");
    TIFF* tif = CreateStripFile(path, shape);
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return {};
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(data.data()), static_cast<tmsize_t>(data.size())),
              static_cast<tmsize_t>(data.size()));
    TIFFClose(tif);

    tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return {};
    Bytes raw(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
    EXPECT_EQ(TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size())),
              static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);
    std::remove(path.c_str());
    return raw;
}

// Stores our strip as is; libtiff decompresses it.
Bytes LibtiffDecode(const Bytes& stream, Shape shape)
{
    const std::string path = TempPath("decode");
    TIFF* tif = CreateStripFile(path, shape);
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return {};
    EXPECT_EQ(TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(stream.data()), static_cast<tmsize_t>(stream.size())),
              static_cast<tmsize_t>(stream.size()));
    TIFFClose(tif);

    tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return {};
    Bytes data(static_cast<size_t>(shape.width) * shape.rows);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size())),
              static_cast<tmsize_t>(data.size()));
    TIFFClose(tif);
    std::remove(path.c_str());
    return data;
}

// Stores a strip as is and lets libtiff decompress it quietly: true, with
// the bytes, when it reads the whole strip without an error.
bool LibtiffDecodes(const Bytes& stream, Shape shape, Bytes* data)
{
    const std::string path = TempPath("damaged");
    TIFF* tif = CreateStripFile(path, shape);
    if (!tif)
        return false;
    TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(stream.data()), static_cast<tmsize_t>(stream.size()));
    TIFFClose(tif);
    bool ok = false;
    tif = TIFFOpen(path.c_str(), "r");
    if (tif) {
        data->assign(static_cast<size_t>(shape.width) * shape.rows, 0);
        ok = TIFFReadEncodedStrip(tif, 0, data->data(), static_cast<tmsize_t>(data->size())) ==
             static_cast<tmsize_t>(data->size());
        TIFFClose(tif);
    }
    std::remove(path.c_str());
    return ok;
}

Bytes OurEncode(const Bytes& data)
{
    const auto length = static_cast<int32_t>(data.size());
    Bytes out(static_cast<size_t>(lzw::EncodeBound(length)));
    const int32_t r = LzwEncode(out.data(), data.data(), length);
    EXPECT_GT(r, 0);
    out.resize(r < 0 ? 0 : r);
    return out;
}

TEST(LzwLibtiff, LibtiffStripsDecodeWithOurs)
{
    for (const Kind& kind : kKinds) {
        for (const Shape shape : kShapes) {
            const size_t size = static_cast<size_t>(shape.width) * shape.rows;
            const Bytes data = kind.make(size, shape.width);
            const Bytes stream = LibtiffEncode(data, shape);
            Bytes out(size, 0);
            EXPECT_EQ(LzwDecode(out.data(), static_cast<int32_t>(size), stream.data(),
                                static_cast<int32_t>(stream.size())),
                      static_cast<int32_t>(size))
                << kind.name << " " << size;
            EXPECT_TRUE(out == data) << kind.name << " " << size;
        }
    }
}

TEST(LzwLibtiff, OurStripsDecodeWithLibtiff)
{
    for (const Kind& kind : kKinds) {
        for (const Shape shape : kShapes) {
            const size_t size = static_cast<size_t>(shape.width) * shape.rows;
            const Bytes data = kind.make(size, shape.width + 1);
            EXPECT_TRUE(LibtiffDecode(OurEncode(data), shape) == data) << kind.name << " " << size;
        }
    }
}

TEST(LzwLibtiff, ShortStripsMatchLibtiffByteForByte)
{
    for (const Kind& kind : kKinds) {
        for (const Shape shape : kShapes) {
            const size_t size = static_cast<size_t>(shape.width) * shape.rows;
            if (size >= 10000)
                continue;
            const Bytes data = kind.make(size, shape.rows);
            EXPECT_TRUE(OurEncode(data) == LibtiffEncode(data, shape)) << kind.name << " " << size;
        }
    }
}

// Damaged strips: whenever ours decodes a strip whole, without damage,
// libtiff must read the same bytes from it without an error; libtiff's
// "code not yet in table" must be damage for ours too.
TEST(LzwLibtiff, DamagedStripsDecodeOnlyWhereLibtiffReadsTheSameBytes)
{
    const TIFFErrorHandler error = TIFFSetErrorHandler(nullptr);
    const TIFFErrorHandler warning = TIFFSetWarningHandler(nullptr);
    std::mt19937 rng(25);
    int refusedByBoth = 0;
    int readByBoth = 0;
    for (const Kind& kind : kKinds) {
        for (const Shape shape : {Shape{100, 3}, Shape{2000, 4}, Shape{1000, 30}}) {
            const size_t size = static_cast<size_t>(shape.width) * shape.rows;
            const Bytes stream = OurEncode(kind.make(size, shape.rows));
            for (int i = 0; i < 40; ++i) {
                Bytes damaged = stream;
                const size_t at = 2 + rng() % (damaged.size() - 2);  // the leading Clear stays
                if (i % 2 == 0) {
                    damaged[at] ^= static_cast<uint8_t>(1u << rng() % 8);
                } else {
                    for (size_t j = at; j < std::min(damaged.size(), at + 1 + rng() % 40); ++j)
                        damaged[j] = static_cast<uint8_t>(rng());
                }
                Bytes ours(size, 0);
                const bool oursReads = LzwDecode(ours.data(), static_cast<int32_t>(size), damaged.data(),
                                                 static_cast<int32_t>(damaged.size())) ==
                                       static_cast<int32_t>(size);
                Bytes theirs;
                const bool libtiffReads = LibtiffDecodes(damaged, shape, &theirs);
                if (oursReads) {
                    EXPECT_TRUE(libtiffReads && theirs == ours) << kind.name << " " << size << " case " << i;
                    readByBoth += libtiffReads;
                } else {
                    refusedByBoth += !libtiffReads;
                }
            }
        }
    }
    TIFFSetErrorHandler(error);
    TIFFSetWarningHandler(warning);
    // Both kinds of outcome were met.
    EXPECT_GT(refusedByBoth, 100);
    EXPECT_GT(readByBoth, 0);
}

}  // namespace
