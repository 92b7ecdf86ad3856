// What libtiff shows of a picture, the judge of every conversion: its RGBA
// rendering oriented to top-left and composited over white, and the few
// layouts whose rule is worked out from the samples libtiff decodes instead.
// Shared by the tests and the differential fuzz target; no test framework.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace targetcheck {

// Rows top first: 1 byte a pixel for gray, 3 (red, green, blue) for colour.
struct Raster {
    int32_t width = 0, height = 0, channels = 0;
    std::vector<uint8_t> bytes;

    const uint8_t* Pixel(int32_t x, int32_t y) const
    {
        return bytes.data() + (static_cast<size_t>(y) * width + x) * channels;
    }
};

// What libtiff shows of one directory of a file: its RGBA rendering oriented
// to top-left (TIFFReadRGBAImageOriented), composited over white, as 8-bit
// red, green, blue rows top first. libtiff's reader only flips rows and
// columns: for Orientation 5 to 8 (row 0 down the left or right side) the
// rendering is turned into the picture the tag defines, width and height
// swapped. `messages` holds libtiff's warnings and errors, one a line.
struct Rendering {
    Raster rgb;
    uint16_t orientation = 1;  // as libtiff read it
    std::string messages;
};
bool Render(const std::string& path, int directory, Rendering* rendering, std::string* error);
// The same of directory `directory` of a file already open (read again only
// when it is not the current one), whose messages go wherever its opener
// sent them; `rendering->messages` is left alone.
bool RenderDirectory(TIFF* tif, int directory, Rendering* rendering, std::string* error);

// The gray picture of an RGB raster whose pixels all have red = green =
// blue, as a radiograph takes it; false when a pixel is coloured.
bool GrayOf(const Raster& rgb, Raster* gray);

// Where stored pixel (column c, row r) of a picture stored `w` x `h` under
// `orientation` is seen, by the meaning of each Orientation value (TIFF 6.0:
// where row 0 and column 0 lie).
void SeenAt(uint16_t orientation, int32_t c, int32_t r, int32_t w, int32_t h, int32_t* x, int32_t* y);

// Rows of the current directory of an open file, strip by strip, as libtiff
// decodes them; false for a tiled file or a strip that decodes short.
bool ReadRows(TIFF* tif, size_t rowBytes, uint32_t height, std::vector<uint8_t>* out);

// Layouts whose rule is not libtiff's RGBA rendering, worked out by the rule
// from the samples libtiff decodes from strips, rows as stored: 16-bit gray
// stretched from its own range, 16-bit colour rounded to 8 bits, alpha
// composited over white.
bool ReadByRule(TIFF* tif, uint32_t w, uint32_t h, uint16_t bits, uint16_t samples, uint16_t photometric,
                Raster* out);

// Peak signal-to-noise ratio of two rasters of one size, in dB (99 when
// equal, 0 when their sizes differ).
double Psnr(const Raster& a, const Raster& b);

}  // namespace targetcheck
