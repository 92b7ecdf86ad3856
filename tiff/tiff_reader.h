// TIFF reader: opens a TIFF file of either byte order, reads its whole
// directory chain, picks an image by its subfile type, reports its size and
// texts, and streams its rows, top row first, to the caller's TiffRowSink one
// row of strips or tiles at a time (the image is never held whole).
//
// Storage read here: Compression 1, 5 (LZW), 32773 (PackBits), 8 and 32946
// (Deflate), LZW and Deflate with Predictor 1 or 2, in any number of strips
// or in tiles, colour samples together or (three 8-bit samples) in separate
// planes; JPEG (7) in strips or tiles, abbreviated behind JPEGTables or not,
// 8-bit gray or colour (YCbCr, or RGB as stored); old-style JPEG (6, and 7
// with its tags) goes to TiffReadJpegImage. Pixel depths 6, 8, 12
// and 16 with one sample, 16 or 24 with three; each row is delivered as
// ((bits + 7) / 8) x width bytes exactly as stored after decoding. That row
// model is this system's own for 6-, 12- and 16-bit images: other TIFF
// writers pack 6- and 12-bit samples (such strips hold too few bytes and are
// refused with -4) and difference 16-bit samples as numbers, whereas this
// reader undoes Predictor 2 byte by byte at a distance of one pixel's bytes.
// The conversion must only rely on 8-bit gray and 24-bit colour rows.
#pragma once

#include <cstdint>

#include "tiff/tiff_directory.h"

// Receives one row: `row` counts from 0 for the top row, the bytes are valid
// only during the call.
using TiffRowSink = void (*)(void* context, uint16_t row, const uint8_t* bytes);

// Opens `path` and reads every directory of its chain. On failure `*file` is
// null and nothing stays open: -1 open, -2 read, -4 a chain longer than
// kTiffMaxImages or one that comes back to a directory already read, or
// BigTIFF, -5 memory, -8 a header other than "II" or "MM" and 42, or a
// directory the reader refuses (see TiffReadDirectory).
ImageStatus TiffOpenRead(const char* path, TiffFile** file);

// Reads one directory at the handle's position into read layout. A position
// at or past the end of the file gives an empty directory ending the chain;
// a directory cut short by the end of the file gives -2. Entries of a
// big-endian file are turned into the little-endian model. A tag present
// twice, or an entry that breaks its tag's rule (tiff_tag_rules.h: type,
// count, range), gives -8: such a directory could be read more than one way.
ImageStatus TiffReadDirectory(FileHandle handle, TiffDirectory* directory, bool bigEndian = false);

// Index of the first directory whose NewSubfileType (0 when absent) equals
// `subfileType`, or -1.
int32_t TiffFindImage(const TiffFile* file, uint32_t subfileType);

// Size and texts of the image of `subfileType`. Every output may be null; a
// text is read only when both its buffer and its length are given, and its
// length is in: the buffer's size, out: the bytes stored (0 when the tag is
// absent or holds 4 characters or fewer). Raw bytes, no terminating zero.
ImageStatus TiffGetImageInfo(TiffFile* file, uint32_t subfileType, int32_t* width, int32_t* height,
                             uint8_t* description, int32_t* descriptionLength, uint8_t* model,
                             int32_t* modelLength);

// Hands every row of the image of `subfileType` to `sink`, in ascending order,
// each once. Rows delivered before a failure stay where the sink put them.
ImageStatus TiffReadImage(TiffFile* file, uint32_t subfileType, TiffRowSink sink, void* context);
