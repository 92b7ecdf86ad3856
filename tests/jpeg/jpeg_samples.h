// Generated pictures for the JPEG tests and benchmarks: radiograph-like
// scenes (smooth gradients, a few sharp-edged shapes, fine noise), grey or
// RGB, whose colour channels differ so that chroma carries detail.
// Deterministic for a given seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace jpeg_samples {

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;  // 1 grey, 3 red-green-blue
    std::vector<uint8_t> pixels;
};

inline Picture MakePicture(int32_t width, int32_t height, int32_t channels, uint32_t seed)
{
    Picture p{width, height, channels, std::vector<uint8_t>(static_cast<size_t>(width) * height * channels)};
    std::mt19937 rng(seed);
    const double cx = width * 0.4;
    const double cy = height * 0.6;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < channels; ++c) {
                double v = 40 + 150.0 * x / std::max(1, width - 1) + 30 * std::sin(y * 0.2 + c);
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < width * height / 16.0)
                    v += 60 - 40 * c;
                if ((x / 5 + y / 7) % 9 == 0)
                    v = 250 - 100 * c;
                v += static_cast<double>(rng() % 13) - 6;
                p.pixels[(static_cast<size_t>(y) * width + x) * channels + c] =
                    static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
    return p;
}

}  // namespace jpeg_samples
