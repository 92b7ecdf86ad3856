// The spread between repeated and interpolated chroma of one stream. Two MCU
// rows of chroma lines are held: a row is measured once the next one gives
// the line below its last (2x2 sampling), or as soon as it ends (2x1).
#include "codecs/jpeg/jpeg_chroma.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace jpeg {
namespace {

constexpr int32_t kComponents = 2;  // Cb, Cr
constexpr int32_t kBuffers = 2;
constexpr int32_t kBlockSide = 8;
constexpr int32_t kCentre = 128;
constexpr double kPeak = 255.0;
// The colour conversion's weights of Cb and Cr (JFIF).
constexpr double kCrToR = 1.402, kCbToG = -0.344136, kCrToG = -0.714136, kCbToB = 1.772;

uint8_t Clamp(int32_t v)
{
    return static_cast<uint8_t>(std::clamp(v + kCentre, 0, 255));
}

}  // namespace

uint8_t* ChromaSpread::Line(int32_t buffer, int32_t component, int32_t line) const
{
    return lines_.data() + static_cast<size_t>((buffer * kComponents + component) * kLines + line) * stride_;
}

bool ChromaSpread::Start(int32_t width, int32_t height, int32_t mcusPerRow, bool vertical)
{
    width_ = width;
    height_ = height;
    vertical_ = vertical;
    chromaWidth_ = (width + 1) / 2;
    chromaLines_ = vertical ? (height + 1) / 2 : height;
    stride_ = mcusPerRow * kBlockSide;
    current_ = 0;
    rowsDone_ = 0;
    cbSquared_ = crSquared_ = product_ = 0;
    measured_ = 0;
    // The lines above the held row follow the two buffers.
    const size_t lineCount = size_t{kBuffers} * kComponents * kLines + kComponents;
    if (!lines_.Allocate(lineCount * static_cast<size_t>(stride_)) ||
        !diffs_.Allocate((size_t{kComponents} * 2 + 1) * static_cast<size_t>(stride_) * sizeof(int32_t)))
        return false;
    diff_ = reinterpret_cast<int32_t*>(diffs_.data());
    sums_ = diff_ + size_t{kComponents} * 2 * static_cast<size_t>(stride_);
    return true;
}

void ChromaSpread::TakeMcu(int32_t m, const int32_t cb[64], const int32_t cr[64])
{
    for (int32_t r = 0; r < kLines; ++r) {
        uint8_t* b = Line(current_, 0, r) + m * kBlockSide;
        uint8_t* c = Line(current_, 1, r) + m * kBlockSide;
        for (int32_t x = 0; x < kBlockSide; ++x) {
            b[x] = Clamp(cb[r * kBlockSide + x]);
            c[x] = Clamp(cr[r * kBlockSide + x]);
        }
    }
}

void ChromaSpread::MeasureRow(const uint8_t* const in[2], const uint8_t* const neighbour[2])
{
    // Per component, the interpolated value of each pixel minus the
    // repeated one; the sums of their squares and of their product give the
    // colour difference once the row is done.
    const int32_t n = chromaWidth_;
    int32_t* diff[2] = {diff_, diff_ + 2 * stride_};
    for (int32_t c = 0; c < kComponents; ++c) {
        const uint8_t* s = in[c];
        int32_t* d = diff[c];
        // Column sums: 4 x the sample (2x1), or 3 x the nearest line + the
        // other line (2x2); then each pixel is (3 x nearest sum + next sum
        // + rounding) / 16, the edge samples their own neighbours. libjpeg
        // rounds the left and right pixel by 1 and 2 quarters (2x1), by 8
        // and 7 sixteenths (2x2).
        int32_t* sums = sums_;
        const uint8_t* t = neighbour ? neighbour[c] : nullptr;
        const int32_t roundLeft = t ? 8 : 4, roundRight = t ? 7 : 8;
        for (int32_t i = 0; i < n; ++i)
            sums[i] = t ? 3 * s[i] + t[i] : 4 * s[i];
        for (int32_t i = 0; i < n; ++i) {
            const int32_t v = sums[i], left = sums[i > 0 ? i - 1 : 0], right = sums[i + 1 < n ? i + 1 : n - 1];
            d[2 * i] = ((3 * v + left + roundLeft) >> 4) - s[i];
            d[2 * i + 1] = ((3 * v + right + roundRight) >> 4) - s[i];
        }
    }
    // In blocks whose 32-bit sums cannot overflow (each term at most 255^2).
    constexpr int32_t kBlock = 16384;
    int64_t bb = 0, rr = 0, br = 0;
    for (int32_t x0 = 0; x0 < width_; x0 += kBlock) {
        const int32_t x1 = std::min(width_, x0 + kBlock);
        int32_t blockBb = 0, blockRr = 0, blockBr = 0;
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t b = diff[0][x], r = diff[1][x];
            blockBb += b * b;
            blockRr += r * r;
            blockBr += b * r;
        }
        bb += blockBb;
        rr += blockRr;
        br += blockBr;
    }
    cbSquared_ += bb;
    crSquared_ += rr;
    product_ += br;
    measured_ += 3 * int64_t{width_};
}

void ChromaSpread::Measure(int32_t buffer, int32_t count, int32_t firstLine, const uint8_t* const above[2],
                           const uint8_t* const below[2])
{
    for (int32_t j = 0; j < count; ++j) {
        const uint8_t* in[2] = {Line(buffer, 0, j), Line(buffer, 1, j)};
        if (!vertical_) {
            MeasureRow(in, nullptr);
            continue;
        }
        // Pixel rows 2 x line (with the line above) and 2 x line + 1 (below).
        const uint8_t* up[2];
        const uint8_t* down[2];
        for (int32_t c = 0; c < kComponents; ++c) {
            up[c] = j > 0 ? Line(buffer, c, j - 1) : above[c];
            down[c] = j + 1 < count ? Line(buffer, c, j + 1) : below ? below[c] : in[c];
        }
        MeasureRow(in, up);
        if (2 * (firstLine + j) + 1 < height_)
            MeasureRow(in, down);
    }
}

void ChromaSpread::EndMcuRow()
{
    const int32_t firstLine = rowsDone_ * kLines;
    uint8_t* above[2] = {Line(kBuffers, 0, 0), Line(kBuffers, 0, 0) + stride_};
    if (!vertical_) {
        Measure(current_, std::min(kLines, chromaLines_ - firstLine), firstLine, nullptr, nullptr);
    } else if (rowsDone_ == 0) {
        // The first line is its own line above, as libjpeg repeats it.
        for (int32_t c = 0; c < kComponents; ++c)
            std::memcpy(above[c], Line(current_, c, 0), static_cast<size_t>(stride_));
    } else {
        const int32_t held = 1 - current_;
        const uint8_t* below[2] = {Line(current_, 0, 0), Line(current_, 1, 0)};
        Measure(held, kLines, firstLine - kLines, above, below);
        for (int32_t c = 0; c < kComponents; ++c)
            std::memcpy(above[c], Line(held, c, kLines - 1), static_cast<size_t>(stride_));
    }
    current_ = 1 - current_;
    ++rowsDone_;
}

void ChromaSpread::Finish()
{
    if (!vertical_ || rowsDone_ == 0)
        return;
    const int32_t firstLine = (rowsDone_ - 1) * kLines;
    const uint8_t* above[2] = {Line(kBuffers, 0, 0), Line(kBuffers, 0, 0) + stride_};
    Measure(1 - current_, std::min(kLines, chromaLines_ - firstLine), firstLine, above, nullptr);
}

double ChromaSpread::Psnr() const
{
    // Red, green and blue differ by kCrToR dr, kCbToG db + kCrToG dr and
    // kCbToB db: the sum of their squares from the three sums.
    const double squared = (kCrToR * kCrToR + kCrToG * kCrToG) * static_cast<double>(crSquared_) +
                           (kCbToG * kCbToG + kCbToB * kCbToB) * static_cast<double>(cbSquared_) +
                           2 * kCbToG * kCrToG * static_cast<double>(product_);
    if (measured_ == 0 || squared <= 0)
        return kUpsamplingAgree;
    return 10 * std::log10(kPeak * kPeak * static_cast<double>(measured_) / squared);
}

}  // namespace jpeg
