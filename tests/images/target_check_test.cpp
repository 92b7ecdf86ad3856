// The judge itself: libtiff's rendering of one picture stored in each of the
// eight orientations TIFF 6.0 defines is the one upright picture.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>

#include "tests/images/target_check.h"
#include "tests/patients/scratch.h"

namespace {

using targetcheck::Raster;

// An upright picture taller than wide whose every pixel differs from the
// others, so that any flip or turn shows.
Raster Upright(int channels)
{
    Raster r{5, 7, channels, {}};
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x)
            for (int c = 0; c < channels; ++c)
                r.bytes.push_back(static_cast<uint8_t>(channels == 1 ? 7 * (y * r.width + x) : 40 * x + 90 * c + 3 * y));
    return r;
}

// Where stored pixel (column c, row r) is seen in a picture of width w and
// height h, by the meaning of each Orientation value: where row 0 and
// column 0 lie.
void Seen(uint16_t orientation, int32_t c, int32_t r, int32_t w, int32_t h, int32_t* x, int32_t* y)
{
    switch (orientation) {
    case 1: *x = c, *y = r; break;                  // top, left
    case 2: *x = w - 1 - c, *y = r; break;          // top, right
    case 3: *x = w - 1 - c, *y = h - 1 - r; break;  // bottom, right
    case 4: *x = c, *y = h - 1 - r; break;          // bottom, left
    case 5: *x = r, *y = c; break;                  // left, top
    case 6: *x = w - 1 - r, *y = c; break;          // right, top
    case 7: *x = w - 1 - r, *y = h - 1 - c; break;  // right, bottom
    default: *x = r, *y = h - 1 - c; break;         // 8: left, bottom
    }
}

// Writes `upright` with libtiff as stored under `orientation`.
void WriteOriented(const std::string& path, const Raster& upright, uint16_t orientation)
{
    const bool turned = orientation >= 5;
    const int32_t sw = turned ? upright.height : upright.width, sh = turned ? upright.width : upright.height;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, sw);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, sh);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, upright.channels);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, upright.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    std::vector<uint8_t> row(static_cast<size_t>(sw) * upright.channels);
    for (int32_t r = 0; r < sh; ++r) {
        for (int32_t c = 0; c < sw; ++c) {
            int32_t x = 0, y = 0;
            Seen(orientation, c, r, upright.width, upright.height, &x, &y);
            std::copy_n(upright.Pixel(x, y), upright.channels, row.begin() + c * upright.channels);
        }
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(r), 0), 1);
    }
    TIFFClose(tif);
}

TEST(RenderingJudge, EveryOrientationRendersTheUprightPicture)
{
    const std::string dir = ScratchDir("rendering_judge");
    for (int channels : {1, 3}) {
        const Raster upright = Upright(channels);
        for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::to_string(channels) + " channel(s), orientation " + std::to_string(orientation));
            const std::string path = dir + "o" + std::to_string(orientation) + ".tif";
            WriteOriented(path, upright, orientation);
            targetcheck::Rendering seen;
            std::string error;
            ASSERT_TRUE(targetcheck::Render(path, 0, &seen, &error)) << error;
            EXPECT_EQ(seen.orientation, orientation);
            EXPECT_EQ(seen.messages, "");
            Raster shown = seen.rgb;
            EXPECT_EQ(targetcheck::GrayOf(seen.rgb, &shown), channels == 1);
            EXPECT_EQ(shown.width, upright.width);
            EXPECT_EQ(shown.height, upright.height);
            EXPECT_EQ(shown.channels, channels);
            EXPECT_EQ(shown.bytes, upright.bytes);
        }
    }
}

}  // namespace
