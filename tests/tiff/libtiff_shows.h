// What libtiff shows of a file's first image, for the tests that judge the
// reader by it.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tifftest {

// libtiff's RGBA rendering (oriented to top-left) of any 8-bit gray or RGB
// layout: gray (its red) or red, green, blue bytes, top row first.
inline std::vector<uint8_t> LibtiffShows(const std::string& path, uint32_t samples)
{
    TIFF* in = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(in, nullptr);
    if (!in)
        return {};
    uint32_t w = 0, h = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> rgba(size_t{w} * h);
    const int ok = TIFFReadRGBAImageOriented(in, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(in);
    EXPECT_EQ(ok, 1);
    std::vector<uint8_t> out;
    for (uint32_t p : rgba) {
        out.push_back(static_cast<uint8_t>(TIFFGetR(p)));
        if (samples == 3) {
            out.push_back(static_cast<uint8_t>(TIFFGetG(p)));
            out.push_back(static_cast<uint8_t>(TIFFGetB(p)));
        }
    }
    return out;
}

}  // namespace tifftest
