// TIFF writer: little-endian files of one or more images, each stored in
// strips of about 8 KiB of raw rows, uncompressed or LZW (Predictor 1 or 2),
// with the caller's ImageDescription. Rows are pulled from the caller one at
// a time, top row first, through a TiffRowSource, so memory use is one strip
// whatever the picture's size.
//
// Layout: the 8-byte header (first directory at 8), then per image its
// directory, its value area (entry data that does not fit in the entries, in
// the order BitsPerSample, ImageDescription, strip offsets, strip byte counts,
// XResolution, YResolution) and its strips. Once the strips are written the
// directory and the strip tables are patched in place, and the next image's
// directory is linked from the previous one when it starts.
//
// 12- and 16-bit gray images are written with rows of 2 x width bytes and
// Predictor 2 differences each byte with the byte before it (one sample per
// pixel): this system's own convention, which other TIFF readers do not share
// (they expect packed 12-bit samples and differences of 16-bit numbers), and
// which TiffReadImage does not undo either (it adds bytes two apart). The
// conversion writes only 8-bit gray and 24-bit colour images and must keep
// to them.
#pragma once

#include <cstdint>

#include "base/mem_block.h"
#include "platform/work_pool.h"
#include "tiff/tiff_directory.h"

// Fills `buffer` with the row's bytes: width bytes for 8-bit gray, 3 x width
// in red, green, blue order for 24-bit colour. Row 0 is the top row.
using TiffRowSource = void (*)(void* context, uint16_t row, uint8_t* buffer);

// Creates `path` and writes the header. On failure `*file` is null and
// nothing stays open (a created file remains on disk): -1, -3 or -5.
ImageStatus TiffCreate(const char* path, TiffFile** file);

// Writes one complete image at the end of the file.
//   bits: 8, 12, 16 (gray) or 24 (RGB); width >= 1; 1 <= height <= 65535;
//   description: more than 4 bytes, stored as they are;
//   subfileType: NewSubfileType (0 full image, 1 reduced image);
//   compression: 1 none, 5 LZW; predictor: 1 or 2, used with LZW only.
// -4 (nothing written) for arguments outside that, for a file that already
// holds kTiffMaxImages images, or rows too long to handle; -5 memory; -7 LZW;
// -3 any write, including one that would take the file past 4 GiB.
// LZW strips are made through `executor`, up to two for each thread it has
// free when the image starts, and written in order by the calling thread:
// the file is the same byte for byte whatever the executor. The row source
// must then take calls from several threads at once (rows of different
// strips). Uncompressed strips are made by the calling thread.
ImageStatus TiffWriteImage(TiffFile* file, int32_t width, int32_t height, int32_t bits,
                           const uint8_t* description, int32_t descriptionLength, uint32_t subfileType,
                           uint16_t compression, uint16_t predictor, TiffRowSource source, void* context,
                           platform::Executor& executor = platform::Inline());

// The steps of TiffWriteImage, for tests.

struct TiffImageSpec {
    int32_t width;
    int32_t height;
    int32_t bits;
    const uint8_t* description;
    int32_t descriptionLength;
    uint32_t subfileType;
    uint16_t compression;
    uint16_t predictor;  // 0: no Predictor entry
};

// Rows per strip: about 8 KiB of raw rows, at most 1024 strips, at most height.
uint32_t TiffRowsPerStrip(int32_t height, uint64_t rowBytes);

// The most memory TiffWriteImage takes at one time for an image of this
// shape when up to `threads` threads make its LZW strips (an executor's
// MaxThreads; 1: the writing thread alone): the value area and the buffers
// of the strips made at once, raw and encoded.
uint64_t TiffWriteMemoryBound(int32_t bits, int32_t width, int32_t height, int32_t descriptionLength,
                              int32_t threads);

// The writer's refusal of an image by its shape alone (depth, size, a strip
// too large for its buffers): -4, or 0 when such an image can be written.
// An analysis uses it to foresee the refusal without writing.
ImageStatus TiffCheckImageShape(int32_t bits, int32_t width, int32_t height);

// Builds the directory of an image whose directory goes at file offset
// `offset`, and its value area (*valueLength bytes used) to be written right
// after it. -5 when the value area cannot be allocated.
ImageStatus TiffBuildDirectory(TiffDirectory* directory, uint32_t offset, const TiffImageSpec& def,
                               MemBlock* valueArea, uint32_t* valueLength);
// Links the previous image to the new one, writes the new directory and its
// value area and advances the end offset.
ImageStatus TiffStartImage(TiffFile* file, const TiffImageSpec& def);
// Entry count, entries and next-directory offset at the handle's position.
ImageStatus TiffWriteDirectory(TiffFile* file, const TiffDirectory& directory);
// Pulls, encodes (through `executor`) and writes the strips of directory
// [image count], then patches the strip tables and the directory.
ImageStatus TiffWriteStrips(TiffFile* file, int32_t bits, TiffRowSource source, void* context,
                            platform::Executor& executor);
// Stores the entry's data (little-endian bytes, TiffEntryDataSize of them):
// in the value area on disk when external, in the entry otherwise. -100 when
// the tag is absent.
ImageStatus TiffSetEntryData(TiffFile* file, TiffDirectory* directory, uint16_t tag, const uint8_t* data);
// Writes the directory again at `offset` and returns to the end offset. -100
// for offset 0.
ImageStatus TiffRewriteDirectory(TiffFile* file, const TiffDirectory& directory, uint32_t offset);

inline constexpr ImageStatus kTiffNoEntry = -100;
