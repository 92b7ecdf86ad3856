// Row callbacks of the conversion and the reduction factor.
#include "images/image_rows.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/mem_block.h"
#include "platform/cpu_features.h"
#include "tiff/tiff_predictor.h"
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define TKX_X86_SHUFFLE 1
#endif

namespace {

// The product and its scaling are meant in the x87 80-bit format, which both
// g++/clang++ on x86-64 and MinGW i686 give long double.
static_assert(LDBL_MANT_DIG == 64, "long double must be the 80-bit extended format");

// Bands of ReductionFactor, on (width div 10) x (height div 10).
constexpr int64_t kSmallBandEnd = 10000;
constexpr int64_t kMiddleBandEnd = 50000;
constexpr int32_t kMiddleBandFactor = 10;
constexpr long double kSmallBandScale = 0.0001L;  // keeps about 10 000 pixels
constexpr long double kLargeBandScale = 0.00002L;  // keeps about 50 000 pixels

const RowCopyContext& Context(void* context) { return *static_cast<const RowCopyContext*>(context); }

// Memory row holding picture row y counted from the top.
uint8_t* PictureRow(const RowCopyContext& c, int64_t y)
{
    return c.pixels + (c.height - 1 - y) * static_cast<int64_t>(c.stride);
}

// Whether `count` pixels of red, green, blue hold the same colours as
// `count` pixels of blue, green, red.
bool SwappedPixelsEqualPlain(const uint8_t* rgb, const uint8_t* bgr, int32_t count)
{
    uint32_t diff = 0;
    for (int32_t x = 0; x < count; ++x, rgb += 3, bgr += 3)
        diff |= static_cast<uint32_t>((rgb[0] ^ bgr[2]) | (rgb[1] ^ bgr[1]) | (rgb[2] ^ bgr[0]));
    return diff == 0;
}

#ifdef TKX_X86_SHUFFLE
// Four pixels a step: one byte shuffle turns 12 bytes of red, green, blue
// into blue, green, red. Each step loads 16 bytes, so the steps end 6 pixels
// before the end of the row and the plain loop does the rest.
__attribute__((target("ssse3"))) bool SwappedPixelsEqualSsse3(const uint8_t* rgb, const uint8_t* bgr,
                                                               int32_t count)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    const __m128i lastFour = _mm_setr_epi32(0, 0, 0, -1);  // bytes of the next pixels, not compared
    __m128i same = _mm_set1_epi8(-1);
    int32_t x = 0;
    for (; x + 6 <= count; x += 4, rgb += 12, bgr += 12) {
        const __m128i swapped = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb)), order);
        const __m128i equal = _mm_cmpeq_epi8(swapped, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr)));
        same = _mm_and_si128(same, _mm_or_si128(equal, lastFour));
    }
    return _mm_movemask_epi8(same) == 0xFFFF && SwappedPixelsEqualPlain(rgb, bgr, count - x);
}
#endif

void SwapPixelsPlain(uint8_t* out, const uint8_t* in, int32_t count)
{
    for (int32_t x = 0; x < count; ++x, out += 3, in += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

#ifdef TKX_X86_SHUFFLE
// Four pixels a step, as in SwappedPixelsEqualSsse3; each step also stores
// 16 bytes, the last 4 of which the next step writes again, so the steps end
// 6 pixels before the end of the row and nothing past it is written.
__attribute__((target("ssse3"))) void SwapPixelsSsse3(uint8_t* out, const uint8_t* in, int32_t count)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    int32_t x = 0;
    for (; x + 6 <= count; x += 4, in += 12, out += 12)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), order));
    SwapPixelsPlain(out, in, count - x);
}
#endif

}  // namespace

const PixelSwapKernels kPixelSwapTable[kPixelSwapRows] = {
    {platform::CpuFeature::None, SwapPixelsPlain, SwappedPixelsEqualPlain},
#ifdef TKX_X86_SHUFFLE
    {platform::CpuFeature::Ssse3, SwapPixelsSsse3, SwappedPixelsEqualSsse3},
#else
    {platform::CpuFeature::Ssse3, SwapPixelsPlain, SwappedPixelsEqualPlain},
#endif
};

namespace {

const PixelSwapKernels& Swap()
{
    static const PixelSwapKernels& chosen = []() -> const PixelSwapKernels& {
        int32_t row = 0;
        for (int32_t i = 0; i < kPixelSwapRows; ++i)
            if (platform::CpuFeatures().Has(kPixelSwapTable[i].needs))
                row = i;
        return kPixelSwapTable[row];
    }();
    return chosen;
}

void SwapPixels(uint8_t* out, const uint8_t* in, int32_t count) { Swap().swap(out, in, count); }

bool SwappedPixelsEqual(const uint8_t* rgb, const uint8_t* bgr, int32_t count)
{
    return Swap().swappedEqual(rgb, bgr, count);
}

}  // namespace

void XrayRowSink(void* context, uint16_t row, const uint8_t* bytes)
{
    const RowCopyContext& c = Context(context);
    std::memcpy(PictureRow(c, row), bytes, static_cast<size_t>(c.width));
}

void ImageRowSink(void* context, uint16_t row, const uint8_t* bytes)
{
    const RowCopyContext& c = Context(context);
    SwapPixels(PictureRow(c, row), bytes, c.width);
}

void GrayToImageRowSink(void* context, uint16_t row, const uint8_t* bytes)
{
    const RowCopyContext& c = Context(context);
    uint8_t* out = PictureRow(c, row);
    for (int32_t x = 0; x < c.width; ++x, out += 3)
        out[0] = out[1] = out[2] = bytes[x];
}

void OrientedSize(uint16_t orientation, int32_t width, int32_t height, int32_t* seenWidth, int32_t* seenHeight)
{
    const bool turned = orientation >= 5;
    *seenWidth = turned ? height : width;
    *seenHeight = turned ? width : height;
}

void OrientedRowSink(void* context, uint16_t row, const uint8_t* bytes)
{
    const auto& rows = *static_cast<const OrientedRows*>(context);
    const RowCopyContext& c = rows.picture;
    const int32_t pixel = rows.colour ? 3 : 1;
    // Colour rows are red, green, blue; the picture holds blue, green, red.
    auto put = [&](uint8_t* out, const uint8_t* in) {
        out[0] = in[pixel - 1];
        if (rows.colour) {
            out[1] = in[1];
            out[2] = in[0];
        }
    };
    const uint16_t o = rows.orientation;
    if (o <= 4) {
        // Row 0 at the top (2) or the bottom (3, 4); column 0 on the right (2, 3).
        uint8_t* out = PictureRow(c, o == 2 ? row : c.height - 1 - int64_t{row});
        if (o == 4 && rows.colour)
            SwapPixels(out, bytes, c.width);
        else if (o == 4)
            std::memcpy(out, bytes, static_cast<size_t>(c.width));
        else
            for (int32_t x = c.width - 1; x >= 0; --x, bytes += pixel)
                put(out + static_cast<std::ptrdiff_t>(x) * pixel, bytes);
        return;
    }
    // Row 0 down the left side (5, 8) or the right (6, 7); column 0 at the
    // top (5, 6) or the bottom (7, 8). Stored row r is the picture's column
    // r or width - 1 - r, its pixel s the picture's row s or height - 1 - s.
    // Rows come in ascending order, each once: a block is written when its
    // last row, or the picture's, has come.
    const size_t rowBytes = static_cast<size_t>(c.height) * pixel;
    const int32_t slot = row % kTurnBlockRows;
    std::memcpy(rows.pending + slot * rowBytes, bytes, rowBytes);
    if (slot != kTurnBlockRows - 1 && row != c.width - 1)
        return;
    const int32_t first = row - slot, count = slot + 1;
    const bool leftSide = o == 5 || o == 8;
    const bool fromTop = o == 5 || o == 6;
    const int32_t left = leftSide ? first : c.width - 1 - row;  // the block's leftmost picture column
    for (int32_t s = 0; s < c.height; ++s) {
        uint8_t* out = PictureRow(c, fromTop ? s : c.height - 1 - s) + static_cast<std::ptrdiff_t>(left) * pixel;
        const uint8_t* in = rows.pending + static_cast<size_t>(s) * pixel;
        for (int32_t j = 0; j < count; ++j)  // picture column left + j: stored row first + j, or row - j
            put(out + static_cast<std::ptrdiff_t>(j) * pixel, in + (leftSide ? j : count - 1 - j) * rowBytes);
    }
}

ImageStatus ReadSeenPicture(TiffFile* file, TiffImagePlan* plan, bool colour, RowCopyContext picture)
{
    if (plan->orientation == 1)
        return TiffReadPlannedImage(file, plan, colour ? ImageRowSink : XrayRowSink, &picture);
    // Turned rows waiting for their block: never more rows than the page
    // has, so never more memory than the picture.
    MemBlock pending;
    const auto blockRows = static_cast<uint32_t>(std::min(kTurnBlockRows, plan->height));
    if (plan->orientation >= 5 &&
        !pending.Allocate(size_t{blockRows} * static_cast<uint32_t>(plan->width) * (colour ? 3 : 1)))
        return kImageMemoryError;
    OrientedRows oriented{picture, plan->orientation, colour, pending.data()};
    return TiffReadPlannedImage(file, plan, OrientedRowSink, &oriented);
}

void XrayRowSource(void* context, uint16_t row, uint8_t* buffer)
{
    const RowCopyContext& c = Context(context);
    if (c.reduce == 0) {
        std::memcpy(buffer, PictureRow(c, row), static_cast<size_t>(c.width));
        return;
    }
    const uint8_t* in = PictureRow(c, int64_t{row} * c.factor);
    const int32_t count = ReducedSide(c.width, c.factor);
    for (int32_t x = 0; x < count; ++x, in += c.factor)
        buffer[x] = *in;
}

void ImageRowSource(void* context, uint16_t row, uint8_t* buffer)
{
    const RowCopyContext& c = Context(context);
    if (c.reduce == 0) {
        SwapPixels(buffer, PictureRow(c, row), c.width);
        return;
    }
    const int32_t step = c.factor;
    const int32_t count = ReducedSide(c.width, step);
    const uint8_t* in = PictureRow(c, int64_t{row} * step);
    const std::ptrdiff_t advance = 3 * static_cast<std::ptrdiff_t>(step);
    for (int32_t x = 0; x < count; ++x, in += advance, buffer += 3) {
        buffer[0] = in[2];
        buffer[1] = in[1];
        buffer[2] = in[0];
    }
}

bool XrayRowMatches(const RowCopyContext& context, uint16_t row, const uint8_t* bytes)
{
    return std::memcmp(bytes, PictureRow(context, row), static_cast<size_t>(context.width)) == 0;
}

bool ImageRowMatches(const RowCopyContext& context, uint16_t row, const uint8_t* bytes)
{
    return SwappedPixelsEqual(bytes, PictureRow(context, row), context.width);
}

bool XrayRowDifferencesMatch(const RowCopyContext& context, uint16_t row, const uint8_t* bytes, uint32_t distance)
{
    return IsHorizontalDifferencing(bytes, PictureRow(context, row), static_cast<uint32_t>(context.width), distance);
}

int32_t ReductionFactor(int32_t width, int32_t height)
{
    const int64_t p = int64_t{width / 10} * (height / 10);
    long double scaled;
    if (p < kSmallBandEnd)
        scaled = static_cast<long double>(width) * height * kSmallBandScale;
    else if (p <= kMiddleBandEnd)
        return kMiddleBandFactor;
    else
        scaled = static_cast<long double>(width) * height * kLargeBandScale;
    const double root = std::sqrt(static_cast<double>(scaled));
    const double factor = std::floor(root + 0.5);
    return factor >= 1.0 ? static_cast<int32_t>(factor) : 1;  // also for sizes below 1
}
