// Generated bilevel pages for the fax decoder's tests, benchmark and fuzz
// seeds: what a scanned letter holds. Blank margins, a letterhead rule, rows
// of text (glyphs of a small random font, in words and lines of varying
// length), a ruled table, a signature-like scrawl and a halftoned picture
// area (ordered dither of a smooth shading plus noise, the hardest part for
// a run-length code). Any size works, from one pixel wide; everything drawn
// is clipped to the page. Deterministic for a given seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace ccitt_documents {

using Bytes = std::vector<uint8_t>;

// Rows packed 1 bit per pixel, most significant bit first, 1 for black,
// padding bits 0: the layout of a decoded strip.
struct Page {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes bits;

    size_t RowBytes() const { return (size_t{width} + 7) / 8; }
    uint8_t* Row(uint32_t y) { return bits.data() + y * RowBytes(); }
    const uint8_t* Row(uint32_t y) const { return bits.data() + y * RowBytes(); }

    void Set(int64_t x, int64_t y)
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        Row(static_cast<uint32_t>(y))[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    void Fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
    {
        for (int64_t y = std::max<int64_t>(y0, 0); y < std::min<int64_t>(y1, height); ++y)
            for (int64_t x = std::max<int64_t>(x0, 0); x < std::min<int64_t>(x1, width); ++x)
                Set(x, y);
    }
    // Rows [first, first + count) as their own page.
    Page Band(uint32_t first, uint32_t count) const
    {
        Page band{width, count, {}};
        band.bits.assign(bits.begin() + first * RowBytes(), bits.begin() + (first + count) * RowBytes());
        return band;
    }
};

// A glyph of the random font: a few strokes (stems, bars, diagonals, bowls)
// in a cell of `size` x `size * 4 / 3` pixels.
struct Glyph {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> ink;  // w * h, 1 for black
};

inline std::vector<Glyph> Font(int size, std::mt19937& rng)
{
    std::vector<Glyph> font(48);
    const int stroke = std::max(1, size / 7);
    for (Glyph& g : font) {
        g.w = std::max(2, size - static_cast<int>(rng() % std::max(1, size / 3)));
        g.h = size * 4 / 3;
        g.ink.assign(static_cast<size_t>(g.w * g.h), 0);
        auto dot = [&](int x, int y) {
            for (int dy = 0; dy < stroke; ++dy)
                for (int dx = 0; dx < stroke; ++dx)
                    if (x + dx >= 0 && x + dx < g.w && y + dy >= 0 && y + dy < g.h)
                        g.ink[static_cast<size_t>((y + dy) * g.w + x + dx)] = 1;
        };
        const int top = g.h / 4 * static_cast<int>(rng() % 2);  // ascender or x-height
        const int strokes = 2 + static_cast<int>(rng() % 3);
        for (int s = 0; s < strokes; ++s) {
            switch (rng() % 4) {
            case 0: {  // stem
                const int x = static_cast<int>(rng() % static_cast<uint32_t>(g.w));
                for (int y = top; y < g.h; ++y)
                    dot(x, y);
                break;
            }
            case 1: {  // bar
                const int y = top + static_cast<int>(rng() % static_cast<uint32_t>(g.h - top));
                for (int x = 0; x < g.w; ++x)
                    dot(x, y);
                break;
            }
            case 2:  // diagonal
                for (int y = top; y < g.h; ++y)
                    dot((y - top) * g.w / std::max(1, g.h - top), y);
                break;
            default: {  // bowl
                const double cx = g.w / 2.0, cy = (top + g.h) / 2.0;
                const double rx = g.w / 2.0 - 1, ry = (g.h - top) / 2.0 - 1;
                for (int a = 0; a < 64; ++a)
                    dot(static_cast<int>(cx + rx * std::cos(a * 0.0982)), static_cast<int>(cy + ry * std::sin(a * 0.0982)));
                break;
            }
            }
        }
    }
    return font;
}

// `halftone` false leaves the picture area blank: a letter of text only.
inline Page Document(uint32_t width, uint32_t height, uint32_t seed, bool halftone = true)
{
    Page page{width, height, Bytes(((size_t{width} + 7) / 8) * height, 0)};
    std::mt19937 rng(seed);
    const int64_t w = width, h = height;
    const int64_t left = w / 12, right = w - w / 12, top = h / 16, bottom = h - h / 16;
    const int glyph = static_cast<int>(std::clamp<int64_t>(w / 100, 3, 40));
    const std::vector<Glyph> font = Font(glyph, rng);

    // Letterhead: a bold rule and a thin one.
    page.Fill(left, top, right, top + std::max<int64_t>(2, h / 400));
    page.Fill(left, top + h / 200 + 3, right, top + h / 200 + 4);

    // The regions of the page body, top to bottom: text, table, picture, text, signature.
    const int64_t lineHeight = glyph * 2;
    auto text = [&](int64_t y0, int64_t y1, int64_t x0, int64_t x1) {
        for (int64_t y = y0; y + glyph * 4 / 3 < y1; y += lineHeight) {
            int64_t x = x0 + (rng() % 5 == 0 ? glyph * 3 : 0);  // indented paragraph start
            const int64_t end = x1 - static_cast<int64_t>(rng() % static_cast<uint32_t>(std::max<int64_t>(1, (x1 - x0) / 3)));
            while (x < end) {
                const int letters = 1 + static_cast<int>(rng() % 9);
                for (int k = 0; k < letters && x < end; ++k) {
                    const Glyph& g = font[rng() % font.size()];
                    for (int gy = 0; gy < g.h; ++gy)
                        for (int gx = 0; gx < g.w; ++gx)
                            if (g.ink[static_cast<size_t>(gy * g.w + gx)])
                                page.Set(x + gx, y + gy);
                    x += g.w + std::max(1, glyph / 6);
                }
                x += glyph;  // space between words
            }
            if (rng() % 7 == 0)
                y += lineHeight;  // a blank line between paragraphs
        }
    };
    const int64_t body = top + h / 50;
    const int64_t span = bottom - body;
    text(body, body + span * 3 / 10, left, right);

    // A ruled table of 4 columns.
    const int64_t t0 = body + span * 3 / 10, t1 = body + span * 45 / 100;
    for (int64_t y = t0; y <= t1; y += std::max<int64_t>(3, (t1 - t0) / 6))
        page.Fill(left, y, right, y + 2);
    for (int c = 0; c <= 4; ++c) {
        const int64_t x = left + (right - left - 2) * c / 4;
        page.Fill(x, t0, x + 2, t1 + 2);
    }

    // A halftoned picture: 4x4 ordered dither of a shaded disc plus noise.
    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const int64_t p0 = body + span * 48 / 100, p1 = body + span * 68 / 100;
    const int64_t px0 = left, px1 = left + (right - left) / 2;
    for (int64_t y = p0; y < (halftone ? p1 : p0); ++y)
        for (int64_t x = px0; x < px1; ++x) {
            const double u = (x - px0) / double(std::max<int64_t>(1, px1 - px0)) - 0.5;
            const double v = (y - p0) / double(std::max<int64_t>(1, p1 - p0)) - 0.5;
            double level = 0.15 + 0.8 * std::max(0.0, 1.0 - 2.2 * std::sqrt(u * u + v * v)) + (rng() % 100) / 500.0;
            if (level * 16 > kBayer[y & 3][x & 3])
                page.Set(x, y);
        }
    text(p0, p1, px1 + glyph, right);  // the caption beside it

    text(body + span * 70 / 100, body + span * 88 / 100, left, right);

    // Signature: a wandering thick line.
    double sx = static_cast<double>(right - (right - left) / 3), sy = static_cast<double>(body + span * 93 / 100);
    for (int k = 0; k < 4 * glyph * 20; ++k) {
        sx += std::cos(k * 0.05) * 0.8 + 0.3;
        sy += std::sin(k * 0.13) * 0.9;
        page.Fill(static_cast<int64_t>(sx), static_cast<int64_t>(sy), static_cast<int64_t>(sx) + 3,
                  static_cast<int64_t>(sy) + 3);
    }
    return page;
}

}  // namespace ccitt_documents
