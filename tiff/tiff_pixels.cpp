// Stored pixels into 8-bit gray or 24-bit colour, one row at a time. The
// plain per-pixel loop serves every layout; the common ones (8-bit gray and
// colour as stored) never come here (TiffRowsPassThrough).
#include "tiff/tiff_pixels.h"

#include <cstring>

namespace {

constexpr uint32_t kMax8 = 255;
constexpr uint32_t kMax16 = 65535;

// Sample `i` of a row packed from the most significant bit, or of 8 or 16
// bits in the file's byte order.
uint32_t Sample(const TiffPixelPlan& plan, const uint8_t* row, uint32_t i)
{
    switch (plan.bits) {
    case 8:
        return row[i];
    case 16: {
        const uint8_t* p = row + 2 * size_t{i};
        return plan.bigEndian ? (uint32_t{p[0]} << 8 | p[1]) : (uint32_t{p[1]} << 8 | p[0]);
    }
    default: {
        const size_t bit = size_t{i} * plan.bits;
        const uint32_t shift = 8 - plan.bits - static_cast<uint32_t>(bit % 8);
        return (row[bit / 8] >> shift) & ((1u << plan.bits) - 1);
    }
    }
}

// 16-bit gray after the min-is-white inversion.
uint32_t Deep(const TiffPixelPlan& plan, uint32_t v)
{
    return plan.minIsWhite ? kMax16 - v : v;
}

// A colour or alpha sample as 8 bits.
uint32_t To8(const TiffPixelPlan& plan, uint32_t v)
{
    if (plan.bits == 16)
        return (v * kMax8 + kMax16 / 2) / kMax16;
    return v * kMax8 / ((1u << plan.bits) - 1);  // 255, 85, 17 or 1 times v: exact
}

// 16-bit gray stretched from the image's own range.
uint32_t Stretch(const TiffPixelPlan& plan, uint32_t v)
{
    if (plan.high <= plan.low)
        return v >> 8;
    const uint64_t span = plan.high - plan.low;
    const uint64_t offset = v - plan.low;  // the range holds every value of the image
    return static_cast<uint32_t>((2 * offset * kMax8 + span) / (2 * span));
}

uint32_t Composite(TiffAlpha alpha, uint32_t c, uint32_t a)
{
    switch (alpha) {
    case TiffAlpha::Unassociated:
        // Premultiplied with rounding first, as libtiff's RGBA reader does.
        return (c * a + kMax8 / 2) / kMax8 + kMax8 - a;
    case TiffAlpha::Associated: {
        const uint32_t v = c + kMax8 - a;
        return v > kMax8 ? kMax8 : v;
    }
    case TiffAlpha::None:
        break;
    }
    return c;
}

}  // namespace

uint32_t TiffColourSamples(TiffPixelKind kind)
{
    switch (kind) {
    case TiffPixelKind::Rgb:
        return 3;
    case TiffPixelKind::Cmyk:
        return 4;
    case TiffPixelKind::Gray:
    case TiffPixelKind::Palette:
        break;
    }
    return 1;
}

bool TiffRowsPassThrough(const TiffPixelPlan& plan)
{
    if (plan.bits != 8)
        return false;
    if (plan.kind == TiffPixelKind::Gray)
        return plan.toGray && !plan.minIsWhite && plan.samples == 1;
    return plan.kind == TiffPixelKind::Rgb && !plan.toGray && plan.samples == 3;
}

bool TiffNormaliseRow(const TiffPixelPlan& plan, const uint8_t* row, uint32_t width, uint8_t* out)
{
    const uint32_t colours = TiffColourSamples(plan.kind);
    const bool hasAlpha = plan.alpha != TiffAlpha::None && plan.samples > colours;
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t first = x * plan.samples;
        const uint32_t a = hasAlpha ? To8(plan, Sample(plan, row, first + colours)) : kMax8;
        uint32_t r, g, b;
        switch (plan.kind) {
        case TiffPixelKind::Gray: {
            const uint32_t v = Sample(plan, row, first);
            r = plan.bits == 16 ? Stretch(plan, Deep(plan, v)) : To8(plan, v);
            if (plan.minIsWhite && plan.bits != 16)
                r = kMax8 - r;
            r = g = b = Composite(plan.alpha, r, a);
            break;
        }
        case TiffPixelKind::Palette: {
            const uint32_t index = Sample(plan, row, first);
            r = plan.colormap[0][index];
            g = plan.colormap[1][index];
            b = plan.colormap[2][index];
            break;
        }
        case TiffPixelKind::Rgb:
            r = Composite(plan.alpha, To8(plan, Sample(plan, row, first)), a);
            g = Composite(plan.alpha, To8(plan, Sample(plan, row, first + 1)), a);
            b = Composite(plan.alpha, To8(plan, Sample(plan, row, first + 2)), a);
            break;
        case TiffPixelKind::Cmyk: {
            const uint32_t k = kMax8 - Sample(plan, row, first + 3);
            r = Composite(plan.alpha, (kMax8 - Sample(plan, row, first)) * k / kMax8, a);
            g = Composite(plan.alpha, (kMax8 - Sample(plan, row, first + 1)) * k / kMax8, a);
            b = Composite(plan.alpha, (kMax8 - Sample(plan, row, first + 2)) * k / kMax8, a);
            break;
        }
        default:
            return false;
        }
        if (plan.toGray) {
            if (r != g || g != b)
                return false;
            out[x] = static_cast<uint8_t>(r);
        } else {
            out[3 * size_t{x}] = static_cast<uint8_t>(r);
            out[3 * size_t{x} + 1] = static_cast<uint8_t>(g);
            out[3 * size_t{x} + 2] = static_cast<uint8_t>(b);
        }
    }
    return true;
}

void TiffWidenRange(const TiffPixelPlan& plan, const uint8_t* row, uint32_t width, uint16_t* low, uint16_t* high)
{
    uint32_t lo = *low, hi = *high;
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t v = Deep(plan, Sample(plan, row, x * plan.samples));
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    *low = static_cast<uint16_t>(lo);
    *high = static_cast<uint16_t>(hi);
}
