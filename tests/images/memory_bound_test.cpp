// The memory bound a conversion is admitted with, against what it really
// takes: the C library's allocator is wrapped here to follow the bytes in use
// (every block, whichever thread asks), and each picture, written by libtiff
// in a layout that weighs on a different buffer (one strip as large as the
// picture, tiles, separate planes, JPEG, 16-bit, fax, a doubled radiograph),
// is converted with and without workers making its strips: the most in use
// at one time, above what was in use before, stays within the bound.
#include <gtest/gtest.h>
#include <malloc.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "images/image_convert.h"
#include "platform/work_pool.h"
#include "tests/patients/scratch.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
// A sanitizer brings its own malloc, which a second definition here would displace. Clang
// announces it through __has_feature, GCC through the macros tested next.
#define TKX_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TKX_SANITIZED_ALLOCATOR 1
#endif

#if !defined(TKX_SANITIZED_ALLOCATOR) && defined(__GLIBC__)
// The wrappers rest on glibc's __libc_ entry points, so with another C library the test skips
// itself.
#define TKX_WRAPS_MALLOC 1

namespace {
// Allocations happen before main, so these counters must be ready without any start-up code; a
// constant initial value gives that.
std::atomic<int64_t> g_inUse{0};
std::atomic<int64_t> g_peak{0};

// Runs inside malloc and free on whichever thread calls them, so it must not allocate itself: that
// would recurse.
void Count(int64_t bytes)
{
    // fetch_add returns the total before the change; adding `bytes` gives the total this very call
    // produced, even when other threads count at the same time.
    const int64_t now = g_inUse.fetch_add(bytes) + bytes;
    // A failed exchange reloads `peak`, so the loop ends once this thread has stored its total or
    // another has stored one at least as high.
    for (int64_t peak = g_peak.load(); now > peak && !g_peak.compare_exchange_weak(peak, now);)
        ;
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);

void* malloc(size_t size)
{
    // Calling the inner name avoids coming back into this wrapper. The usable size is counted, not
    // the requested one, because free can learn only the former and both sides must cancel out.
    void* p = __libc_malloc(size);
    if (p)
        Count(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}
void* calloc(size_t count, size_t size)
{
    void* p = __libc_calloc(count, size);
    if (p)
        Count(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}
void* realloc(void* old, size_t size)
{
    // The old size has to be read first, as the block may be gone once realloc returns.
    const auto before = static_cast<int64_t>(old ? malloc_usable_size(old) : 0);
    void* p = __libc_realloc(old, size);
    // A failed realloc leaves the old block in use, so nothing is counted. Null for size 0 means
    // the old block was freed, and its size is taken off.
    if (p || size == 0)
        Count((p ? static_cast<int64_t>(malloc_usable_size(p)) : 0) - before);
    return p;
}
void free(void* p)
{
    // The size is read and taken off while the block still belongs to the caller; after the
    // release another thread may own it.
    if (p)
        Count(-static_cast<int64_t>(malloc_usable_size(p)));
    __libc_free(p);
}
}
#endif

namespace {

struct Layout {
    const char* name;
    bool radiograph;
    uint32_t width, height;
    uint16_t samples, bits, photometric, compression, planar;
    uint32_t rowsPerStrip;  // 0: one strip
    uint32_t tile;          // a side of square tiles; 0: strips
};

uint8_t Sample(uint32_t x, uint32_t y, uint32_t s)
{
    // The remainder term makes neighbours jump: for s = 0 and y = 0, x = 1 gives 1 + 63 = 64 and x
    // = 2 gives 2 + 27 = 29.
    return static_cast<uint8_t>((x * (s + 1) + y * 3 + ((x * 7 + y * 13) % 11) * 9) & 0xFF);
}

// A photograph's smooth colours: JPEG chroma that sharp edges would make
// readers show differently leaves the picture in place.
uint8_t SmoothSample(uint32_t x, uint32_t y, uint32_t s)
{
    // Values stay within 64 to 191 and move by one every 12 columns or 8 rows, apart from the
    // wrap: x = 24, y = 8, s = 1 gives 64 + 43 = 107.
    return static_cast<uint8_t>(64 + (x / 12 + y / 8 + s * 40) % 128);
}

// Writes the picture with libtiff; false when libtiff refuses.
[[maybe_unused]] bool WriteLayout(const std::string& path, const Layout& l)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
    if (l.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        // This setting belongs to the JPEG codec, so it is known only once the compression is set.
        // It lets the rows be handed over as RGB, which libtiff turns into YCbCr.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    }
    const bool separate = l.planar == PLANARCONFIG_SEPARATE;
    const auto sample = l.compression == COMPRESSION_JPEG ? SmoothSample : Sample;
    // Separate planes are written one after another with one sample per pixel; otherwise a single
    // pass carries all samples interleaved.
    const uint32_t planes = separate ? l.samples : 1;
    const uint32_t pixelSamples = separate ? 1 : l.samples;
    bool ok = true;
    if (l.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
        std::vector<uint8_t> tile(TIFFTileSize(tif));
        for (uint32_t p = 0; p < planes; ++p)
            for (uint32_t y0 = 0; y0 < l.height; y0 += l.tile)
                for (uint32_t x0 = 0; x0 < l.width; x0 += l.tile) {
                    // Edge tiles are filled whole, past the picture's border: at 1500 pixels wide
                    // with tiles of 256, the last column of tiles starts at 1280 and runs to 1535.
                    for (uint32_t y = 0; y < l.tile; ++y)
                        for (uint32_t x = 0; x < l.tile * pixelSamples; ++x)
                            tile[y * l.tile * pixelSamples + x] = sample(x0 + x / pixelSamples, y0 + y, p + x % pixelSamples);
                    ok = ok && TIFFWriteTile(tif, tile.data(), x0, y0, 0, static_cast<uint16_t>(p)) >= 0;
                }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip ? l.rowsPerStrip : l.height);
        std::vector<uint8_t> row(TIFFScanlineSize(tif));
        for (uint32_t p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < l.height; ++y) {
                // The index counts bytes, so a 16-bit sample is made of two pattern bytes. For one
                // bit, every fifth byte is 0x0F, shifting each 8 rows: bytes 0, 5, 10 in rows 0 to
                // 7, then 4, 9, 14.
                for (size_t i = 0; i < row.size(); ++i)
                    row[i] = l.bits == 1 ? static_cast<uint8_t>((i + y / 8) % 5 == 0 ? 0x0F : 0)
                                         : sample(static_cast<uint32_t>(i / pixelSamples), y,
                                                  p + static_cast<uint32_t>(i % pixelSamples));
                ok = ok && TIFFWriteScanline(tif, row.data(), y, static_cast<uint16_t>(p)) >= 0;
            }
    }
    // Closing writes the directory, so the file can be read only from here on.
    TIFFClose(tif);
    return ok;
}

TEST(MemoryBound, EveryLayoutTakesNoMoreThanItsBound)
{
#ifndef TKX_WRAPS_MALLOC
    // WriteLayout has no caller in this branch, hence its maybe_unused.
    GTEST_SKIP() << "the allocator is the sanitizer's here";
#else
    const Layout layouts[] = {
        {"colour, one strip", false, 1500, 1000, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0, 0},
        {"colour, LZW strips", false, 1500, 1000, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 8, 0},
        {"colour, LZW one strip", false, 1500, 1000, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0, 0},
        {"colour, tiles", false, 1500, 1000, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 0, 256},
        {"colour, planes", false, 1500, 1000, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, PLANARCONFIG_SEPARATE, 0, 0},
        {"colour, JPEG", false, 1504, 1008, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, PLANARCONFIG_CONTIG, 1008, 0},
        {"radiograph, one strip", true, 2000, 1500, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0, 0},
        {"radiograph, 16 bits", true, 1200, 1000, 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0, 0},
        {"radiograph, fax", true, 2048, 1500, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, PLANARCONFIG_CONTIG, 0, 0},
        {"radiograph, doubled", true, 60, 100, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0, 0},
    };
    const std::string dir = ScratchDir("memory_bound");
    // Made before any baseline is read, so what its construction allocates is not charged to a
    // picture.
    platform::WorkPool pool(4);
    for (const Layout& l : layouts) {
        for (platform::Executor* strips : {static_cast<platform::Executor*>(&platform::Inline()), static_cast<platform::Executor*>(&pool)}) {
            const bool helped = strips == &pool;
            SCOPED_TRACE(std::string(l.name) + (helped ? ", with workers" : ", alone"));
            const std::string source = dir + "source.tif", target = dir + "target.tif";
            // Each layout runs twice on the same names; without this, the target of the run before
            // could satisfy the existence check.
            std::filesystem::remove(target);
            ASSERT_TRUE(WriteLayout(source, l));
            RunOptions options;
            options.keepSources = true;
            // The baseline is read after the source is written, and the peak is brought down to
            // it, so neither WriteLayout's buffers nor an earlier picture's peak counts.
            const int64_t before = g_inUse.load();
            g_peak = before;
            const PreparedPicture prepared =
                l.radiograph ? PrepareXrayFile(options, source.c_str(), target.c_str(), *strips)
                             : PrepareImageFile(options, source.c_str(), target.c_str(), *strips);
            // Read before the assertions, whose own allocations could raise the peak.
            const int64_t taken = g_peak.load() - before;
            ASSERT_EQ(prepared.stage, PreparedPicture::Written) << prepared.status;
            ASSERT_TRUE(std::filesystem::exists(target));
            // Going over the bound is recorded and the remaining layouts still run, whereas the
            // assertions above end the test.
            EXPECT_LE(taken, static_cast<int64_t>(prepared.memoryBound));
            // The last figure is the share of the bound used: 6,000,000 taken of 8,000,000 prints
            // 0.75, and anything above 1 fails.
            std::printf("%-24s %-14s taken %9lld bound %9llu (%.2f)\n", l.name, helped ? "with workers" : "alone",
                        static_cast<long long>(taken), static_cast<unsigned long long>(prepared.memoryBound),
                        static_cast<double>(taken) / static_cast<double>(prepared.memoryBound));
        }
    }
#endif
}

}  // namespace
