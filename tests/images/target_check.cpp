// Expected targets from libtiff's decoding of the sources, and the check of a
// target through libtiff and tiffdump.
#include "tests/images/target_check.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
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

// Rows of one directory of an open file, strip by strip, as libtiff decodes them.
bool ReadRows(TIFF* tif, size_t rowBytes, uint32_t height, std::vector<uint8_t>* out)
{
    out->assign(rowBytes * height, 0);
    const tmsize_t stripSize = TIFFStripSize(tif);
    std::vector<uint8_t> strip(static_cast<size_t>(stripSize));
    uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::min(rowsPerStrip, height);
    for (uint32_t s = 0, first = 0; first < height; ++s, first += rowsPerStrip) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), stripSize);
        const size_t want = rowBytes * std::min(rowsPerStrip, height - first);
        if (got < 0 || static_cast<size_t>(got) < want)
            return false;
        std::copy(strip.begin(), strip.begin() + static_cast<long>(want), out->begin() + static_cast<long>(rowBytes * first));
    }
    return true;
}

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

// A raster of three channels whose pixels are all gray as one channel.
void GrayWhenItCan(Raster* r)
{
    if (r->channels != 3)
        return;
    std::vector<uint8_t> gray;
    for (size_t i = 0; i < r->bytes.size(); i += 3) {
        if (r->bytes[i] != r->bytes[i + 1] || r->bytes[i] != r->bytes[i + 2])
            return;
        gray.push_back(r->bytes[i]);
    }
    r->channels = 1;
    r->bytes = std::move(gray);
}

// Layouts whose rule is not libtiff's RGBA rendering, worked out by the rule
// from the samples libtiff decodes: 16-bit gray stretched from its own
// range, 16-bit colour rounded to 8 bits, alpha composited over white.
bool ReadByRule(TIFF* tif, uint32_t w, uint32_t h, uint16_t bits, uint16_t samples, uint16_t photometric,
                Raster* out)
{
    std::vector<uint8_t> raw;
    if (!ReadRows(tif, (size_t{w} * samples * bits + 7) / 8, h, &raw))
        return false;
    // libtiff hands 16-bit samples in the machine's byte order.
    auto sample = [&](size_t i) -> uint32_t {
        if (bits == 8)
            return raw[i];
        uint16_t v;
        std::memcpy(&v, &raw[2 * i], 2);
        return v;
    };
    uint16_t extraCount = 0, *extra = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    const uint16_t colours = static_cast<uint16_t>(samples - extraCount);
    // libtiff's RGBA reading shows an unspecified first extra sample of an
    // RGB picture as associated alpha, and premultiplies unassociated alpha
    // in RGB only: gray shows it as associated.
    const uint16_t alpha = extraCount == 0                                       ? 0
                           : extra[0] == EXTRASAMPLE_UNSPECIFIED && colours == 3 ? EXTRASAMPLE_ASSOCALPHA
                           : extra[0] == EXTRASAMPLE_UNASSALPHA && colours == 1  ? EXTRASAMPLE_ASSOCALPHA
                                                                                 : extra[0];
    out->width = static_cast<int32_t>(w);
    out->height = static_cast<int32_t>(h);
    out->channels = colours == 1 ? 1 : 3;
    out->bytes.clear();
    if (bits == 16 && colours == 1) {
        uint32_t lo = 65535, hi = 0;
        for (size_t i = 0; i < size_t{w} * h; ++i) {
            const uint32_t v = photometric == PHOTOMETRIC_MINISWHITE ? 65535 - sample(i) : sample(i);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        for (size_t i = 0; i < size_t{w} * h; ++i) {
            const uint32_t v = photometric == PHOTOMETRIC_MINISWHITE ? 65535 - sample(i) : sample(i);
            const double scaled = hi == lo ? v >> 8 : std::floor((v - lo) * 255.0 / (hi - lo) + 0.5);
            out->bytes.push_back(static_cast<uint8_t>(scaled));
        }
        return true;
    }
    auto to8 = [&](uint32_t v) { return bits == 8 ? v : static_cast<uint32_t>(std::floor(v * 255.0 / 65535 + 0.5)); };
    for (size_t p = 0; p < size_t{w} * h; ++p) {
        const uint32_t a = extraCount > 0 ? to8(sample(p * samples + colours)) : 255;
        for (uint16_t c = 0; c < colours; ++c) {
            uint32_t v = to8(sample(p * samples + c));
            if (photometric == PHOTOMETRIC_MINISWHITE)
                v = 255 - v;
            if (alpha == EXTRASAMPLE_UNASSALPHA)
                v = (v * a + 127) / 255 + 255 - a;  // libtiff premultiplies it so
            else if (alpha == EXTRASAMPLE_ASSOCALPHA)
                v = std::min<uint32_t>(255, v + 255 - a);
            out->bytes.push_back(static_cast<uint8_t>(v));
        }
    }
    return true;
}

Raster Doubled(const Raster& in)
{
    Raster out{2 * in.width, 2 * in.height, in.channels, {}};
    out.bytes.resize(static_cast<size_t>(out.width) * out.height * out.channels);
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x)
            std::copy_n(in.Pixel(x / 2, y / 2), in.channels, out.bytes.begin() + (static_cast<long>(y) * out.width + x) * out.channels);
    return out;
}

Raster Coloured(const Raster& in)
{
    Raster out{in.width, in.height, 3, {}};
    for (uint8_t g : in.bytes)
        out.bytes.insert(out.bytes.end(), {g, g, g});
    return out;
}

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

// libtiff's messages about one open file, kept instead of printed.
int KeepMessage(TIFF*, void* messages, const char* module, const char* format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    auto* kept = static_cast<std::string*>(messages);
    *kept += std::string(module ? module : "") + ": " + text + "\n";
    return 1;
}

// Where stored pixel (column c, row r) is seen in a picture of width w and
// height h, by the meaning of each Orientation value: where row 0 and
// column 0 lie.
void SeenAt(uint16_t orientation, int32_t c, int32_t r, int32_t w, int32_t h, int32_t* x, int32_t* y)
{
    switch (orientation) {
    case 2: *x = w - 1 - c, *y = r; break;          // top, right
    case 3: *x = w - 1 - c, *y = h - 1 - r; break;  // bottom, right
    case 4: *x = c, *y = h - 1 - r; break;          // bottom, left
    case 5: *x = r, *y = c; break;                  // left, top
    case 6: *x = w - 1 - r, *y = c; break;          // right, top
    case 7: *x = w - 1 - r, *y = h - 1 - c; break;  // right, bottom
    case 8: *x = r, *y = h - 1 - c; break;          // left, bottom
    default: *x = c, *y = r; break;                 // 1: top, left
    }
}

// The picture Orientation 5 to 8 defines, from libtiff's rendering of it
// (rows and columns flipped as for 1 to 4): 5 and 7 come out transposed,
// 6 and 8 transposed and turned by 180 degrees.
Raster Turned(const Raster& in, uint16_t orientation)
{
    Raster out{in.height, in.width, in.channels, {}};
    out.bytes.resize(in.bytes.size());
    const bool half = orientation == 6 || orientation == 8;
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x) {
            const int32_t sx = half ? in.width - 1 - y : y, sy = half ? in.height - 1 - x : x;
            std::copy_n(in.Pixel(sx, sy), in.channels,
                        out.bytes.begin() + (static_cast<long>(y) * out.width + x) * out.channels);
        }
    return out;
}

}  // namespace

bool Render(const std::string& path, int directory, Rendering* rendering, std::string* error)
{
    *rendering = {};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepMessage, &rendering->messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, KeepMessage, &rendering->messages);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        *error = "libtiff cannot open " + path + ": " + rendering->messages;
        return false;
    }
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> abgr;
    bool ok = TIFFSetDirectory(tif, static_cast<tdir_t>(directory)) && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) &&
              TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (ok) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &rendering->orientation);
        abgr.resize(size_t{w} * h);
        ok = TIFFReadRGBAImageOriented(tif, w, h, abgr.data(), ORIENTATION_TOPLEFT, 0) == 1;
    }
    TIFFClose(tif);
    if (!ok) {
        *error = "libtiff cannot render " + path + " directory " + std::to_string(directory) + ": " +
                 rendering->messages;
        return false;
    }
    // libtiff hands colour premultiplied by alpha (unassociated alpha
    // included): over white each channel gains 255 - alpha.
    Raster& rgb = rendering->rgb;
    rgb = {static_cast<int32_t>(w), static_cast<int32_t>(h), 3, {}};
    rgb.bytes.reserve(abgr.size() * 3);
    for (uint32_t p : abgr) {
        const uint32_t white = 255 - TIFFGetA(p);
        for (uint32_t c : {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)})
            rgb.bytes.push_back(static_cast<uint8_t>(std::min<uint32_t>(255, c + white)));
    }
    if (rendering->orientation >= ORIENTATION_LEFTTOP && rendering->orientation <= ORIENTATION_LEFTBOT)
        rgb = Turned(rgb, rendering->orientation);
    return true;
}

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
        if (page.predictor != 1)
            TIFFSetField(tif, TIFFTAG_PREDICTOR, page.predictor);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip);
        const size_t sampleBytes = page.bits == 16 ? 2 : 1;
        std::vector<uint8_t> row(bilevel ? (static_cast<size_t>(sw) + 7) / 8
                                         : static_cast<size_t>(sw) * up.channels * sampleBytes);
        for (int32_t r = 0; ok && r < sh; ++r) {
            std::fill(row.begin(), row.end(), 0);
            for (int32_t c = 0; c < sw; ++c) {
                int32_t x = 0, y = 0;
                SeenAt(page.orientation, c, r, up.width, up.height, &x, &y);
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

bool GrayOf(const Raster& rgb, Raster* gray)
{
    Raster copy = rgb;
    GrayWhenItCan(&copy);
    if (copy.channels != 1)
        return false;
    *gray = std::move(copy);
    return true;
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
    GrayWhenItCan(&source->raster);  // colour of gray pixels only goes into a radiograph as gray
    TIFFClose(tif);
    if (!ok)
        *error = "libtiff cannot decode " + path +
                 (orientation != ORIENTATION_TOPLEFT ? " as shown (16-bit and alpha pictures are not turned here)" : "");
    return ok;
}

std::string ExpectedBlock(bool radiograph, const Source& source, int year, int month, int day)
{
    const size_t size = radiograph ? 335 : 289;
    std::string block(size, '\0');
    if (source.description.size() > 4) {
        block.replace(0, std::min(size, source.description.size()), source.description, 0, size);
    } else if (source.model.size() > 4) {
        const std::string model = source.model.substr(0, 100);
        block.replace(radiograph ? 266 : 24, 2, model.substr(0, 2));
        block.replace(radiograph ? 10 : 32, model.size() - 2, model.substr(2));
    }
    block.replace(0, 2, radiograph ? "\x06\x54" : "\x03\x54");
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d%02d%02d", year, month, day);
    block.replace(radiograph ? 2 : 16, 8, digits);
    return block;
}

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
    if (radiograph && int64_t{main.width} * main.height < 8192)
        main = Doubled(main);
    const int32_t f = Factor(main.width, main.height);
    ExpectedTarget expected{radiograph, block, {main}};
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
    const std::string command = std::string("\"") + TKX_TIFFDUMP + "\" -m 100000 \"" + path + "\" >\"" + out + "\" 2>&1";
    std::vector<DumpedDirectory> dirs;
    if (std::system(command.c_str()) != 0) {
        *error = "tiffdump failed on " + path;
        return dirs;
    }
    std::ifstream in(out, std::ios::binary);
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

double Psnr(const Raster& a, const Raster& b)
{
    if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.bytes.size() != b.bytes.size() ||
        a.bytes.empty())
        return 0;
    double squares = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i)
        squares += (a.bytes[i] - b.bytes[i]) * double(a.bytes[i] - b.bytes[i]);
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.bytes.size()) / squares);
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
        const int64_t rows = std::min<int64_t>(image.height, std::max<int64_t>((image.height + 1023) / 1024, 8192 / rowBytes));
        const int64_t strips = (image.height + rows - 1) / rows;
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
        for (const auto& [tag, entry] : d)
            if (tag != 273 && tag != 279) {
                EXPECT_EQ(want.count(tag), 1u) << "unexpected tag " << tag;
            }
        for (const auto& [tag, values] : want) {
            ASSERT_EQ(d.count(tag), 1u) << "missing tag " << tag;
            EXPECT_EQ(d.at(tag).values, values) << "tag " << tag;
        }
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
            const size_t at = static_cast<size_t>(std::mismatch(pixels.begin(), pixels.end(), image.bytes.begin()).first - pixels.begin());
            const size_t pixel = at / static_cast<size_t>(image.channels);
            ADD_FAILURE() << "image " << k << " differs first at x " << pixel % static_cast<size_t>(image.width) << ", y "
                          << pixel / static_cast<size_t>(image.width);
        }
    }
    TIFFClose(tif);
}

}  // namespace targetcheck
