// Generated strips for the LZW tests and benchmarks: radiograph-like gray
// rows after horizontal differencing, the sample practice's pictures, noise,
// runs, and code streams built code by code. Deterministic: every generator
// takes its own seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tools/practice_pixels.h"

namespace lzw_samples {

using Bytes = std::vector<uint8_t>;

// Writes codes of any width most significant bit first, as a TIFF LZW strip
// packs them; the last byte is completed with zero bits.
class CodeWriter {
public:
    void Put(uint32_t code, int width)
    {
        for (int b = width - 1; b >= 0; --b) {
            if (bits_ % 8 == 0)
                bytes_.push_back(0);
            if (code >> b & 1)
                bytes_.back() = static_cast<uint8_t>(bytes_.back() | 0x80 >> (bits_ % 8));
            ++bits_;
        }
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    int64_t bits_ = 0;
};

inline Bytes Noise(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// Runs of random length (1..max_run) of a few byte values.
inline Bytes Runs(size_t size, uint32_t seed, uint32_t max_run = 300, uint32_t values = 4)
{
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const auto value = static_cast<uint8_t>(rng() % values * 37);
        out.insert(out.end(), 1 + rng() % max_run, value);
    }
    out.resize(size);
    return out;
}

// A sequence in which no two neighbouring bytes repeat an earlier pair, so
// that LZW finds no string longer than one byte: every input byte but the
// last becomes its own code. Blocks 0, d, 2d, ... 255d (mod 256) for odd
// steps d hold each pair of difference d once, the pair joining a block to
// the next included; the first 32768 bytes are free of repeats.
inline Bytes DistinctPairs(size_t size)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        const size_t step = 2 * (i / 256 % 128) + 1;
        out[i] = static_cast<uint8_t>(i % 256 * step);
    }
    return out;
}

// An 8-bit gray radiograph: smooth shading (a bright jaw-like arch over a
// darker background, a vignette) plus sensor noise of a few levels.
inline Bytes Radiograph(int width, int height, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = (x - width / 2.0) / width;
            const double v = (y - height / 2.0) / height;
            const double arch = std::exp(-std::pow((v + 0.6 * u * u - 0.1) * 9.0, 2));
            const double teeth = 0.5 + 0.5 * std::cos(u * 60.0);
            double value = 60 + 120 * arch * (0.6 + 0.4 * teeth) - 40 * (u * u + v * v);
            const int noise = static_cast<int>(rng() % 5) + static_cast<int>(rng() % 5) - 4;
            value += noise;
            out[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
        }
    }
    return out;
}

// Horizontal differencing of one-sample 8-bit rows (TIFF predictor 2), as the
// TIFF writer applies it before LZW.
inline void Difference(Bytes& pixels, int width)
{
    for (size_t row = 0; row + width <= pixels.size(); row += width)
        for (int x = width - 1; x > 0; --x)
            pixels[row + x] = static_cast<uint8_t>(pixels[row + x] - pixels[row + x - 1]);
}

// A differenced radiograph cut into strips of whole rows of at most
// `strip_bytes` bytes, as the TIFF writer sizes them (8 KiB: 4 rows of 2000).
inline std::vector<Bytes> RadiographStrips(int width, int height, int strip_bytes, uint32_t seed)
{
    Bytes image = Radiograph(width, height, seed);
    Difference(image, width);
    const size_t rows_per_strip = strip_bytes / width > 0 ? strip_bytes / width : 1;
    const size_t strip_size = rows_per_strip * width;
    std::vector<Bytes> strips;
    for (size_t at = 0; at < image.size(); at += strip_size)
        strips.emplace_back(image.begin() + at, image.begin() + std::min(image.size(), at + strip_size));
    return strips;
}

// Rows of a sample-practice picture (tools/practice_pixels.h), each byte
// differenced against the same sample one pixel back when `predictor` is set,
// as the TIFF writer stores them before LZW.
inline Bytes PracticeRows(int width, int height, PicturePixels pixels, bool predictor, uint32_t seed)
{
    const size_t samples = pixels == PicturePixels::Rgb24 ? 3 : 1;
    const size_t rowBytes = static_cast<size_t>(width) * samples;
    const PixelPattern pattern(width, height, seed);
    Bytes rows(rowBytes * height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = rows.data() + rowBytes * y;
        pattern.Row(pixels, y, row);
        for (size_t j = rowBytes; predictor && j-- > samples;)
            row[j] = static_cast<uint8_t>(row[j] - row[j - samples]);
    }
    return rows;
}

}  // namespace lzw_samples
