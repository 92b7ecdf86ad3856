// Pixels of the sample practice's pictures: smooth shapes with a little
// noise, in every stored row layout the generator writes. Shared by the
// generator and the benchmarks, which measure codecs on the same pictures.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "tools/practice_hash.h"

enum class PicturePixels : uint8_t {
    Gray8,
    Rgb24,
    Gray16,  // no place in either picture: refused
    Gray4,   // a depth the reader does not take
};

// Smooth shapes with a little noise, like a scanned film: varied enough that
// LZW and the predictor have real work, regular enough that they gain.
class PixelPattern {
public:
    PixelPattern(int32_t width, int32_t height, uint32_t seed) : width_(width), height_(height), seed_(seed)
    {
        columns_.resize(static_cast<size_t>(width));
        for (int32_t x = 0; x < width; ++x)
            columns_[static_cast<size_t>(x)] = std::sin((x + static_cast<double>(seed % 97)) * 0.013);
    }

    // Level 0..255 of sample `channel` at (x, y).
    uint8_t Level(int32_t x, int32_t y, int channel) const
    {
        const double wave = columns_[static_cast<size_t>(x)] * std::cos(y * 0.011 + channel * 1.7);
        const double dx = (x - 0.45 * width_) / (0.25 * width_ + 1);
        const double dy = (y - 0.5 * height_) / (0.3 * height_ + 1);
        const double tooth = dx * dx + dy * dy < 1.0 ? 45.0 : 0.0;
        const uint32_t h = Mix(static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                               (seed_ + static_cast<uint32_t>(channel)) * 83492791u);
        const double v = 100.0 + 55.0 * wave + tooth + channel * 20.0 + static_cast<int>(h % 9) - 4;
        return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }

    // One stored row of the given pixel layout.
    void Row(PicturePixels pixels, int32_t y, uint8_t* out) const
    {
        for (int32_t x = 0; x < width_; ++x) {
            switch (pixels) {
            case PicturePixels::Gray8:
                out[x] = Level(x, y, 0);
                break;
            case PicturePixels::Rgb24:
                for (int c = 0; c < 3; ++c)
                    out[3 * x + c] = Level(x, y, c);
                break;
            case PicturePixels::Gray16: {
                const uint16_t v = static_cast<uint16_t>(Level(x, y, 0) * 257 + (x & 0xFF));
                out[2 * x] = static_cast<uint8_t>(v);  // little-endian file
                out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                break;
            }
            case PicturePixels::Gray4: {
                const uint8_t v = static_cast<uint8_t>(Level(x, y, 0) >> 4);
                if (x % 2 == 0)
                    out[x / 2] = static_cast<uint8_t>(v << 4);
                else
                    out[x / 2] |= v;
                break;
            }
            }
        }
    }

private:
    int32_t width_, height_;
    uint32_t seed_;
    std::vector<double> columns_;
};
