// libtiff's rendering of a picture and the rules worked out from its samples.
#include "tests/images/libtiff_rendering.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace targetcheck {
namespace {

// libtiff's messages about one open file, kept instead of printed.
int KeepMessage(TIFF*, void* messages, const char* module, const char* format, va_list args)
{
    // A message longer than 1023 characters is cut to fit, since vsnprintf stops at the array's
    // size and still ends the text with a zero.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    // The pointer is the string Render registered with the handlers, so that string must stay
    // alive and in place until the file is closed.
    auto* kept = static_cast<std::string*>(messages);
    *kept += std::string(module ? module : "") + ": " + text + "\n";
    // A nonzero return tells libtiff the message is dealt with; zero would pass it on to the
    // global handler, which prints by default.
    return 1;
}

// A raster of three channels whose pixels are all gray as one channel.
void GrayWhenItCan(Raster* r)
{
    if (r->channels != 3)
        return;
    // The gray bytes gather apart from the raster, so one coloured pixel, even the last, leaves
    // the raster as it came.
    std::vector<uint8_t> gray;
    for (size_t i = 0; i < r->bytes.size(); i += 3) {
        if (r->bytes[i] != r->bytes[i + 1] || r->bytes[i] != r->bytes[i + 2])
            return;
        gray.push_back(r->bytes[i]);
    }
    r->channels = 1;
    r->bytes = std::move(gray);
}

// The picture Orientation 5 to 8 defines, from libtiff's rendering of it
// (rows and columns flipped as for 1 to 4): 5 and 7 come out transposed,
// 6 and 8 transposed and turned by 180 degrees.
Raster Turned(const Raster& in, uint16_t orientation)
{
    // Width and height change places: a 3 x 2 input gives a 2 x 3 output.
    Raster out{in.height, in.width, in.channels, {}};
    out.bytes.resize(in.bytes.size());
    const bool half = orientation == 6 || orientation == 8;
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x) {
            // Output rows run along input columns. With a 3 x 2 input and `half` set, output pixel
            // (0, 0) comes from input (2, 1) and output (1, 2) from input (0, 0); without it,
            // output (1, 2) comes from input (2, 1).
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
    // Both handlers write to the same string, so warnings and errors stay in the order libtiff
    // raised them.
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepMessage, &rendering->messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, KeepMessage, &rendering->messages);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", options);
    // The open handle has its own copy of the handler settings, so the options can go at once,
    // whether or not the open succeeded.
    TIFFOpenOptionsFree(options);
    if (!tif) {
        *error = "libtiff cannot open " + path + ": " + rendering->messages;
        return false;
    }
    const bool ok = RenderDirectory(tif, directory, rendering, error);
    TIFFClose(tif);
    if (!ok)
        *error = "libtiff cannot render " + path + " directory " + std::to_string(directory) + ": " +
                 rendering->messages;
    return ok;
}

bool RenderDirectory(TIFF* tif, int directory, Rendering* rendering, std::string* error)
{
    // Picture and orientation are reset first, so a Rendering used for several directories never
    // shows the previous one after a failure.
    rendering->rgb = {};
    rendering->orientation = ORIENTATION_TOPLEFT;
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> abgr;
    // libtiff reads a directory again, and repeats what it said of it, each
    // time it is set: the current one is kept.
    const bool current = TIFFCurrentDirectory(tif) == static_cast<tdir_t>(directory);
    bool ok = (current || TIFFSetDirectory(tif, static_cast<tdir_t>(directory))) &&
              TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (ok) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &rendering->orientation);
        // Widening to size_t before multiplying keeps the pixel count of a large picture from
        // wrapping at 32 bits.
        abgr.resize(size_t{w} * h);
        // The final 0 asks libtiff to carry on after a decoding error instead of stopping at the
        // first one.
        ok = TIFFReadRGBAImageOriented(tif, w, h, abgr.data(), ORIENTATION_TOPLEFT, 0) == 1;
    }
    if (!ok) {
        *error = "libtiff cannot render directory " + std::to_string(directory);
        return false;
    }
    // libtiff hands colour premultiplied by alpha (unassociated alpha
    // included): over white each channel gains 255 - alpha.
    Raster& rgb = rendering->rgb;
    rgb = {static_cast<int32_t>(w), static_cast<int32_t>(h), 3, {}};
    rgb.bytes.reserve(abgr.size() * 3);
    for (uint32_t p : abgr) {
        // A fully transparent pixel (0, 0, 0, alpha 0) gains 255 and becomes white; premultiplied
        // half-transparent red (128, 0, 0, alpha 128) gains 127 and becomes (255, 127, 127). The
        // clamp below stops a colour larger than its alpha from wrapping round to dark.
        const uint32_t white = 255 - TIFFGetA(p);
        for (uint32_t c : {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)})
            rgb.bytes.push_back(static_cast<uint8_t>(std::min<uint32_t>(255, c + white)));
    }
    if (rendering->orientation >= ORIENTATION_LEFTTOP && rendering->orientation <= ORIENTATION_LEFTBOT)
        rgb = Turned(rgb, rendering->orientation);
    return true;
}

bool GrayOf(const Raster& rgb, Raster* gray)
{
    // The work is done on a copy, so `rgb` is untouched and `gray` is written only on success. A
    // raster that already has one channel passes through as it is.
    Raster copy = rgb;
    GrayWhenItCan(&copy);
    if (copy.channels != 1)
        return false;
    *gray = std::move(copy);
    return true;
}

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
    // Values outside 1 to 8 land here too and are taken as top, left.
    default: *x = c, *y = r; break;                 // 1: top, left
    }
}

bool ReadRows(TIFF* tif, size_t rowBytes, uint32_t height, std::vector<uint8_t>* out)
{
    out->assign(rowBytes * height, 0);
    const tmsize_t stripSize = TIFFStripSize(tif);
    std::vector<uint8_t> strip(static_cast<size_t>(stripSize));
    uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A file without RowsPerStrip gets the default of 2^32 - 1, meaning one strip. Cutting it to
    // the height keeps `first` from overflowing in the loop.
    rowsPerStrip = std::min(rowsPerStrip, height);
    for (uint32_t s = 0, first = 0; first < height; ++s, first += rowsPerStrip) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), stripSize);
        // The last strip may hold fewer rows: with 100 rows in strips of 64, the second one needs
        // only 36.
        const size_t want = rowBytes * std::min(rowsPerStrip, height - first);
        if (got < 0 || static_cast<size_t>(got) < want)
            return false;
        std::copy(strip.begin(), strip.begin() + static_cast<long>(want), out->begin() + static_cast<long>(rowBytes * first));
    }
    return true;
}

bool ReadByRule(TIFF* tif, uint32_t w, uint32_t h, uint16_t bits, uint16_t samples, uint16_t photometric,
                Raster* out)
{
    std::vector<uint8_t> raw;
    // Rows are rounded up to whole bytes. At 8 or 16 bits this adds no padding, which is why
    // `sample` can index straight through the rows.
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
    // When the tag is absent the count stays 0, and every sample counts as a colour.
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
        // The limits start at opposite ends, so the first value replaces both.
        uint32_t lo = 65535, hi = 0;
        for (size_t i = 0; i < size_t{w} * h; ++i) {
            // Min-is-white is inverted before the range is taken; the second pass must invert in
            // the same way for `v - lo` to stay within it.
            const uint32_t v = photometric == PHOTOMETRIC_MINISWHITE ? 65535 - sample(i) : sample(i);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        for (size_t i = 0; i < size_t{w} * h; ++i) {
            const uint32_t v = photometric == PHOTOMETRIC_MINISWHITE ? 65535 - sample(i) : sample(i);
            // With a range of 1000 to 3000, the value 2000 gives 127.5 and rounds to 128. A flat
            // picture has no range to divide by, so it keeps its high byte.
            const double scaled = hi == lo ? v >> 8 : std::floor((v - lo) * 255.0 / (hi - lo) + 0.5);
            out->bytes.push_back(static_cast<uint8_t>(scaled));
        }
        return true;
    }
    auto to8 = [&](uint32_t v) { return bits == 8 ? v : static_cast<uint32_t>(std::floor(v * 255.0 / 65535 + 0.5)); };
    for (size_t p = 0; p < size_t{w} * h; ++p) {
        // The first extra sample follows directly after the colours of its pixel.
        const uint32_t a = extraCount > 0 ? to8(sample(p * samples + colours)) : 255;
        for (uint16_t c = 0; c < colours; ++c) {
            uint32_t v = to8(sample(p * samples + c));
            if (photometric == PHOTOMETRIC_MINISWHITE)
                v = 255 - v;
            // For v = 200 and a = 128, unassociated alpha gives 100 + 127 = 227, while associated
            // alpha adds 127 to 200 and is held at 255. With other alpha kinds the colour stays as
            // it is.
            if (alpha == EXTRASAMPLE_UNASSALPHA)
                v = (v * a + 127) / 255 + 255 - a;  // libtiff premultiplies it so
            else if (alpha == EXTRASAMPLE_ASSOCALPHA)
                v = std::min<uint32_t>(255, v + 255 - a);
            out->bytes.push_back(static_cast<uint8_t>(v));
        }
    }
    return true;
}

double Psnr(const Raster& a, const Raster& b)
{
    // Two empty rasters also give 0, which keeps the mean below from being taken over no samples.
    if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.bytes.size() != b.bytes.size() ||
        a.bytes.empty())
        return 0;
    double squares = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i)
        squares += (a.bytes[i] - b.bytes[i]) * double(a.bytes[i] - b.bytes[i]);
    // Equal rasters get a fixed 99 because the ratio would divide by zero. When every sample is
    // off by one, the result is 10 * log10(65025), about 48.1 dB.
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.bytes.size()) / squares);
}

}  // namespace targetcheck
