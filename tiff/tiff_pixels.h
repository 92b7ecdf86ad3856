// Stored pixels into the two forms the conversion takes: 8-bit gray or
// 24-bit red, green, blue. Each rule is exact except where it says how it
// rounds:
// - gray of 1, 2, 4 or 8 bits: v x 255 / (2^bits - 1), exact; min-is-white
//   is inverted (255 - that);
// - 16-bit gray: the image's own lowest value L and highest H stretched to
//   0..255, round((v - L) x 255 / (H - L)), halves rounded up; an image of
//   one value gives v >> 8; min-is-white is inverted first (65535 - v);
// - palettes: each colormap entry's high byte;
// - 16-bit colour: round(v x 255 / 65535), halves rounded up;
// - CMYK (8-bit, InkSet 1): r = (255 - c)(255 - k) / 255, likewise g with m
//   and b with y, truncated as libtiff's RGBA reader does;
// - alpha (the first extra sample): unassociated is premultiplied, then
//   composited over white: (c x a + 127) / 255 truncated, + 255 - a, as
//   libtiff's RGBA reader premultiplies it; associated gives
//   c + 255 - a, at most 255; unspecified extra samples are dropped, but
//   an RGB picture's first, which other readers show as associated alpha;
//   gray with unassociated alpha is refused (libtiff shows it unpremultiplied).
// Colour delivered as gray must have red = green = blue on every pixel.
#pragma once

#include <cstdint>

enum class TiffPixelKind : uint8_t { Gray, Palette, Rgb, Cmyk };

enum class TiffAlpha : uint8_t { None, Associated, Unassociated };

struct TiffPixelPlan {
    TiffPixelKind kind = TiffPixelKind::Gray;
    uint32_t bits = 8;      // per sample: 1, 2, 4, 8 or 16
    uint32_t samples = 1;   // stored per pixel, extra samples included
    bool minIsWhite = false;
    bool bigEndian = false;  // byte order of 16-bit samples
    TiffAlpha alpha = TiffAlpha::None;  // the sample right after the colour ones
    bool toGray = true;      // delivered as 8-bit gray, else as red, green, blue
    uint16_t low = 0;        // 16-bit gray: the range stretched to 0..255
    uint16_t high = 0;
    uint8_t colormap[3][256] = {};  // palettes: red, green and blue of each index
};

// Samples of the colour (not the extra samples) of one pixel.
uint32_t TiffColourSamples(TiffPixelKind kind);

// True when a stored row is delivered as it is: 8-bit gray, min-is-black,
// without extra samples, as gray; or 8-bit red, green, blue without extra
// samples as colour.
bool TiffRowsPassThrough(const TiffPixelPlan& plan);

// One stored row of `width` pixels into `out` (width or 3 x width bytes).
// False when a pixel of a colour row delivered as gray is not gray.
bool TiffNormaliseRow(const TiffPixelPlan& plan, const uint8_t* row, uint32_t width, uint8_t* out);

// 16-bit gray: widens [*low, *high] by the samples of one stored row, after
// the min-is-white inversion. Start with *low = 65535, *high = 0.
void TiffWidenRange(const TiffPixelPlan& plan, const uint8_t* row, uint32_t width, uint16_t* low, uint16_t* high);
