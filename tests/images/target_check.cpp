// Expected targets from libtiff's decoding of the sources, and the check of a
// target through libtiff and tiffdump.
#include "tests/images/target_check.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace targetcheck {
namespace {

// Targets hold zero bytes in their ImageDescription, which libtiff warns
// about on every read; the checks here look at those bytes through tiffdump.
const bool kQuietLibtiff = (TIFFSetWarningHandler(nullptr), true);

// Any other layout (tiles, separate planes, JPEG in strips or tiles) through
// libtiff's RGBA interface, which decodes JPEG with libjpeg into RGB.
bool ReadAnyLayout(TIFF* tif, uint32_t width, uint32_t height, uint16_t samples, std::vector<uint8_t>* out)
{
    std::vector<uint32_t> rgba(size_t{width} * height);
    if (TIFFReadRGBAImageOriented(tif, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0) != 1)
        return false;
    out->clear();
    for (uint32_t p : rgba) {
        out->push_back(static_cast<uint8_t>(TIFFGetR(p)));
        if (samples == 3)
            out->insert(out->end(), {static_cast<uint8_t>(TIFFGetG(p)), static_cast<uint8_t>(TIFFGetB(p))});
    }
    return true;
}

// Halves the output coordinates in integers, so each pixel becomes a 2 x 2 block: output columns 0
// and 1 both read column 0, columns 2 and 3 read column 1.
Raster Doubled(const Raster& in)
{
    Raster out{2 * in.width, 2 * in.height, in.channels, {}};
    out.bytes.resize(static_cast<size_t>(out.width) * out.height * out.channels);
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x)
            std::copy_n(in.Pixel(x / 2, y / 2), in.channels, out.bytes.begin() + (static_cast<long>(y) * out.width + x) * out.channels);
    return out;
}

// Takes each byte as a whole pixel, so the input must have one channel; Expect checks that before
// calling.
Raster Coloured(const Raster& in)
{
    Raster out{in.width, in.height, 3, {}};
    for (uint8_t g : in.bytes)
        out.bytes.insert(out.bytes.end(), {g, g, g});
    return out;
}

// Keeps the top-left pixel of each f x f block and drops what is left over on the right and below:
// a width of 25 with f = 10 gives columns 0 and 10, and columns 20 to 24 are lost. A side shorter
// than f reads index 0 only, which is still inside the picture. f must be at least 1, which Factor
// guarantees.
Raster Reduced(const Raster& in, int32_t f)
{
    // At least one column and one row, however thin the picture.
    Raster out{std::max(1, in.width / f), std::max(1, in.height / f), in.channels, {}};
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x) {
            const uint8_t* p = in.Pixel(x * f, y * f);
            out.bytes.insert(out.bytes.end(), p, p + in.channels);
        }
    return out;
}

}  // namespace

bool WriteOriented(const std::string& path, const std::vector<OrientedPage>& pages, std::string* error)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
        *error = "libtiff cannot create " + path;
        return false;
    }
    bool ok = true;
    for (const OrientedPage& page : pages) {
        const Raster& up = page.upright;
        // Orientations 5 to 8 exchange rows and columns, so the stored size is the upright size
        // swapped: 5 x 7 upright is stored 7 wide and 5 high.
        const bool turned = page.orientation >= 5;
        const int32_t sw = turned ? up.height : up.width, sh = turned ? up.width : up.height;
        const bool bilevel = page.bits == 1;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, sw);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, sh);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, up.channels);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     bilevel ? PHOTOMETRIC_MINISWHITE : up.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        const uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
        if (up.channels == 4)
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alpha);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
        // Predictor belongs to the codec: libtiff knows the tag only once a compression that uses
        // it has been set, so this has to stay behind the Compression field.
        if (page.predictor != 1)
            TIFFSetField(tif, TIFFTAG_PREDICTOR, page.predictor);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip);
        const size_t sampleBytes = page.bits == 16 ? 2 : 1;
        std::vector<uint8_t> row(bilevel ? (static_cast<size_t>(sw) + 7) / 8
                                         : static_cast<size_t>(sw) * up.channels * sampleBytes);
        for (int32_t r = 0; ok && r < sh; ++r) {
            // The buffer serves every row of the page and bilevel pixels are only ORed in, so
            // without this the black bits of the row before would remain.
            std::fill(row.begin(), row.end(), 0);
            for (int32_t c = 0; c < sw; ++c) {
                int32_t x = 0, y = 0;
                SeenAt(page.orientation, c, r, up.width, up.height, &x, &y);
                // Under min-is-white a set bit is black, and the leftmost pixel is the highest
                // bit: column 10 sets 0x80 >> 2 = 0x20 in byte 1.
                if (bilevel && up.Pixel(x, y)[0] < 128)
                    row[static_cast<size_t>(c) / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
                else if (sampleBytes == 1 && !bilevel)
                    std::copy_n(up.Pixel(x, y), up.channels, row.begin() + c * up.channels);
                for (int k = 0; sampleBytes == 2 && k < up.channels; ++k) {
                    const auto v = static_cast<uint16_t>(500 + 200 * up.Pixel(x, y)[k]);  // libtiff takes the machine's order
                    std::memcpy(&row[(static_cast<size_t>(c) * up.channels + k) * 2], &v, 2);
                }
            }
            ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(r), 0) == 1;
        }
        ok = ok && TIFFWriteDirectory(tif) == 1;
    }
    TIFFClose(tif);
    if (!ok)
        *error = "libtiff cannot write " + path;
    return ok;
}

bool ReadSource(const std::string& path, Source* source, std::string* error)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        *error = "libtiff cannot open " + path;
        return false;
    }
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    char* text = nullptr;
    // The terminator is added back so that the length counts it: an absent text has length 0, a
    // present one without characters length 1. libtiff owns the buffer behind text, hence the
    // copies.
    source->description = TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) ? std::string(text) + '\0' : "";
    source->model = TIFFGetField(tif, TIFFTAG_MODEL, &text) ? std::string(text) + '\0' : "";
    uint16_t photometric = samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    uint16_t extraCount = 0, *extra = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    const bool plain = bits == 8 && (samples == 1 || samples == 3) &&
                       (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB ||
                        photometric == PHOTOMETRIC_YCBCR);
    bool ok = true;
    source->raster = {static_cast<int32_t>(w), static_cast<int32_t>(h), samples, {}};
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // The order of the branches matters: orientation comes first, then depth and extra samples, so
    // a 16-bit or alpha picture reaches ReadByRule only when stored top-left, and a turned one
    // fails here. Render is given the path and this directory's number, not the open handle.
    if (orientation != ORIENTATION_TOPLEFT) {
        // Stored flipped or turned: as libtiff shows it, which for layouts
        // without a rule of their own is its pixels.
        Rendering shown;
        std::string unused;
        ok = bits != 16 && extraCount == 0 && Render(path, TIFFCurrentDirectory(tif), &shown, &unused);
        source->raster = shown.rgb;
    } else if (bits == 16 || extraCount > 0) {
        ok = ReadByRule(tif, w, h, bits, samples, photometric, &source->raster);
    } else if (!plain) {
        // Bilevel, 2/4-bit, min-is-white, palettes, CMYK: libtiff's RGBA rendering.
        source->raster.channels = 3;
        ok = ReadAnyLayout(tif, w, h, 3, &source->raster.bytes);
    } else if (TIFFIsTiled(tif) || planar == PLANARCONFIG_SEPARATE || compression == COMPRESSION_JPEG) {
        ok = ReadAnyLayout(tif, w, h, samples, &source->raster.bytes);
    } else {
        ok = ReadRows(tif, size_t{w} * samples, h, &source->raster.bytes);
    }
    // Works in place. Expect later takes channels == 1 as the sign of a gray picture, so an RGB
    // rendering of a gray source has to be brought to one channel here.
    GrayOf(source->raster, &source->raster);  // colour of gray pixels only goes into a radiograph as gray
    TIFFClose(tif);
    if (!ok)
        *error = "libtiff cannot decode " + path +
                 (orientation != ORIENTATION_TOPLEFT ? " as shown (16-bit and alpha pictures are not turned here)" : "");
    return ok;
}

// Lays down zeros, then the description or else parts of the Model, then the two leading bytes and
// the date, so these last two overwrite whatever text fell on their places. Text lengths count the
// terminator, so more than 4 means at least four characters. Each replacement puts in as many
// bytes as it takes out (given a year of four digits), which keeps the block at 335 or 289 bytes.
std::string ExpectedBlock(bool radiograph, const Source& source, int year, int month, int day)
{
    const size_t size = radiograph ? 335 : 289;
    std::string block(size, '\0');
    if (source.description.size() > 4) {
        block.replace(0, std::min(size, source.description.size()), source.description, 0, size);
    } else if (source.model.size() > 4) {
        const std::string model = source.model.substr(0, 100);
        // The first two bytes of the Model are stored apart from the rest. For a radiograph they
        // go to 266 and 267 and the remainder starts at 10; after the cut to 100 bytes it is at
        // most 98 long and ends at 107, clear of them.
        block.replace(radiograph ? 266 : 24, 2, model.substr(0, 2));
        block.replace(radiograph ? 10 : 32, model.size() - 2, model.substr(2));
    }
    block.replace(0, 2, radiograph ? "\x06\x54" : "\x03\x54");
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d%02d%02d", year, month, day);
    block.replace(radiograph ? 2 : 16, 8, digits);
    return block;
}

// p is the pixel count of the picture reduced by ten. Below 10000 the factor aims at about 10000
// reduced pixels, up to 50000 it is ten, and above that it aims at about 50000. 1000 x 800 gives p
// = 8000 and sqrt(80) = 8.94, so 9; 2000 x 1500 gives p = 30000, so 10; 4000 x 3000 gives p =
// 120000 and sqrt(240) = 15.49, so 15.
int32_t Factor(int32_t width, int32_t height)
{
    const int64_t p = int64_t{width / 10} * (height / 10);
    const double area = static_cast<double>(width) * height;
    const double f = p < 10000 ? std::floor(std::sqrt(area / 10000) + 0.5)
                     : p <= 50000 ? 10
                                  : std::floor(std::sqrt(area / 50000) + 0.5);
    return f < 1 ? 1 : static_cast<int32_t>(f);
}

ExpectedTarget Expect(bool radiograph, const Source& source, const std::string& block)
{
    Raster main = source.raster;
    if (!radiograph && main.channels == 1)
        main = Coloured(main);
    // Doubling comes before the factor is taken, so the factor fits the enlarged picture: 90 x 90
    // has 8100 pixels, becomes 180 x 180 and gets factor 2 from sqrt(3.24) + 0.5 = 2.3.
    if (radiograph && int64_t{main.width} * main.height < 8192)
        main = Doubled(main);
    const int32_t f = Factor(main.width, main.height);
    ExpectedTarget expected{radiograph, block, {main}};
    // A colour target holds a second image even at factor 1, where it repeats the full picture.
    if (!radiograph || f > 1)
        expected.images.push_back(Reduced(main, f));
    return expected;
}

// A text as tiffdump prints it: printable ASCII as it is, control letters,
// \0 for zero and \ooo for other bytes. Printed texts are compared, since
// "\0" followed by digits cannot always be told from an octal escape.
std::string TiffdumpText(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        const std::string letters = "tbrnv", codes = "\t\b\r\n\v";
        char octal[8];
        if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else if (c != 0 && codes.find(static_cast<char>(c)) != std::string::npos)
            out += std::string("\\") + letters[codes.find(static_cast<char>(c))];
        else if (c == 0)
            out += "\\0";
        else {
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        }
    }
    return out;
}

std::vector<DumpedDirectory> Dump(const std::string& path, std::string* error)
{
    const std::string out = path + ".dump";
    // The -m option raises tiffdump's limit on printed values, which would otherwise cut the long
    // ImageDescription short. Its messages go into the same file, where lines that match neither
    // pattern below are passed over.
    const std::string command = std::string("\"") + TKX_TIFFDUMP + "\" -m 100000 \"" + path + "\" >\"" + out + "\" 2>&1";
    std::vector<DumpedDirectory> dirs;
    if (std::system(command.c_str()) != 0) {
        *error = "tiffdump failed on " + path;
        return dirs;
    }
    std::ifstream in(out, std::ios::binary);
    // Matches lines such as ImageWidth (256) SHORT (3) 1<640>: tag number, type name, type number,
    // count and values. The last group runs to the final > of the line, so a text may hold that
    // character itself.
    const std::regex entry(R"(^\S+ \((\d+)\) (\S+) \((\d+)\) (\d+)<(.*)>$)");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (line.rfind("Directory ", 0) == 0)
            dirs.emplace_back();
        else if (!dirs.empty() && std::regex_match(line, m, entry))
            dirs.back()[static_cast<uint16_t>(std::stoul(m[1]))] = {
                m[2], static_cast<uint32_t>(std::stoul(m[4])), m[5]};
    }
    in.close();
    std::remove(out.c_str());
    return dirs;
}

void CheckTarget(const std::string& path, const ExpectedTarget& expected, const std::string& what, double minPsnr)
{
    SCOPED_TRACE(what);
    std::string error;
    const std::vector<DumpedDirectory> dirs = Dump(path, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(dirs.size(), expected.images.size());
    const bool r = expected.radiograph;
    for (size_t k = 0; k < dirs.size(); ++k) {
        SCOPED_TRACE("image " + std::to_string(k));
        const Raster& image = expected.images[k];
        const DumpedDirectory& d = dirs[k];
        const int64_t rowBytes = int64_t{image.width} * (r ? 1 : 3);
        // A strip takes as many whole rows as fit in 8192 bytes, or more where the picture would
        // otherwise need over 1024 strips, but no more rows than the picture has. A colour picture
        // 1000 wide has rows of 3000 bytes, so 2 rows a strip at height 800 and 5 at height 5000,
        // which makes 1000 strips.
        const int64_t rows = std::min<int64_t>(image.height, std::max<int64_t>((image.height + 1023) / 1024, 8192 / rowBytes));
        const int64_t strips = (image.height + rows - 1) / rows;
        // LZW (5) is expected for the full picture when the target is colour or a reduced image
        // follows; the reduced image and a lone radiograph are uncompressed (1).
        const int compression = k == 0 && (!r || dirs.size() == 2) ? 5 : 1;

        std::map<uint16_t, std::string> want = {
            {254, std::to_string(k)},
            {256, std::to_string(image.width)},
            {257, std::to_string(image.height)},
            {258, r ? "8" : "8 8 8"},
            {259, std::to_string(compression)},
            {262, r ? "1" : "2"},
            {270, TiffdumpText(expected.block)},
            {277, r ? "1" : "3"},
            {278, std::to_string(rows)},
            {282, "96"},
            {283, "96"},
            {284, "1"},
            {296, "2"},
        };
        if (compression == 5)
            want[317] = r ? "2" : "1";
        // StripOffsets (273) and StripByteCounts (279) depend on where the strips were placed and
        // how far they were packed, so only their counts are checked, further down.
        for (const auto& [tag, entry] : d)
            if (tag != 273 && tag != 279) {
                EXPECT_EQ(want.count(tag), 1u) << "unexpected tag " << tag;
            }
        for (const auto& [tag, values] : want) {
            ASSERT_EQ(d.count(tag), 1u) << "missing tag " << tag;
            EXPECT_EQ(d.at(tag).values, values) << "tag " << tag;
        }
        // The printed text is ambiguous where digits follow a zero byte, so the stored byte count
        // is compared as well.
        EXPECT_EQ(d.at(270).count, expected.block.size());
        ASSERT_EQ(d.count(273), 1u);
        ASSERT_EQ(d.count(279), 1u);
        EXPECT_EQ(d.at(273).count, strips);
        EXPECT_EQ(d.at(279).count, strips);
    }

    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    for (size_t k = 0; k < expected.images.size(); ++k) {
        const Raster& image = expected.images[k];
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(TIFFSetDirectory(tif, static_cast<tdir_t>(k)));
        ASSERT_TRUE(ReadRows(tif, static_cast<size_t>(image.width) * image.channels, static_cast<uint32_t>(image.height), &pixels))
            << "image " << k;
        if (minPsnr > 0) {
            const double psnr = Psnr({image.width, image.height, image.channels, pixels}, image);
            std::printf("%-28s image %zu %4dx%-4d x%d  %.2f dB\n", what.c_str(), k, image.width, image.height,
                        image.channels, psnr);
            EXPECT_GE(psnr, minPsnr) << "image " << k;
        } else if (pixels != image.bytes) {
            // Dividing the byte index by the channels gives the pixel, and the width then splits
            // that into x and y: byte 305 of a colour picture 100 wide is pixel 101, at x 1, y 1.
            const size_t at = static_cast<size_t>(std::mismatch(pixels.begin(), pixels.end(), image.bytes.begin()).first - pixels.begin());
            const size_t pixel = at / static_cast<size_t>(image.channels);
            ADD_FAILURE() << "image " << k << " differs first at x " << pixel % static_cast<size_t>(image.width) << ", y "
                          << pixel / static_cast<size_t>(image.width);
        }
    }
    TIFFClose(tif);
}

}  // namespace targetcheck
