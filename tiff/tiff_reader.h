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
#include "tiff/tiff_pixels.h"
#include "tiff/tiff_storage.h"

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

// TiffReadImage for a check of the rows against known ones: rows stored
// horizontally differenced on whole bytes (Predictor 2, 8-bit samples, in
// strips) arrive with their differences in place, cheaper to compare than to
// undo; `*distance` says so (their distance in bytes, 0 for rows as
// TiffReadImage gives them) before the first row reaches the sink.
ImageStatus TiffReadImageDifferenced(TiffFile* file, uint32_t subfileType, TiffRowSink sink, void* context,
                                     uint32_t* distance);

// ---- Pages, and images planned once for the conversion ----

// A file opened for its pages: the header only; its directories are read one
// at a time by the page cursor, so a chain of any length costs one directory
// of memory. Statuses as TiffOpenRead's, without the chain's.
ImageStatus TiffOpenReadPages(const char* path, TiffFile** file);

// A page is a directory whose NewSubfileType has neither bit 0 (reduced
// image) nor bit 2 (transparency mask); bit 1 (page of a document) is a page
// like 0. The cursor walks the chain and stops at each page.
struct TiffPageCursor {
    uint32_t next = 0;         // offset of the next directory to read, 0 at the end
    uint32_t directories = 0;  // directories read so far
    uint32_t mark = 0;         // loop detection (Brent's): an offset met earlier
    uint32_t span = 1;         // directories since `mark`, and the length it waits for
    uint32_t power = 1;
    int32_t page = 0;          // number of the page held, from 1
    TiffDirectory directory{};
};
// A chain of more directories than this is refused: a page count in the
// thousands is read, a file made of directories pointing at the same
// picture is not worth a run.
inline constexpr uint32_t kTiffMaxDirectories = 65536;

void TiffStartPages(const TiffFile* file, TiffPageCursor* cursor);
// Reads on to the next page. *found is false at the end of the chain. -2 a
// directory cut short, -4 a chain that loops or passes kTiffMaxDirectories.
ImageStatus TiffNextPage(TiffFile* file, TiffPageCursor* cursor, bool* found);
// Walks the whole chain once: the number of pages, or why the chain is
// refused.
ImageStatus TiffCountPages(TiffFile* file, int32_t* pages);

// The two forms rows are delivered in to the conversion.
enum class TiffPixelForm : uint8_t { Gray8, Rgb24 };

// What the reader does with one image, decided once from its directory by
// TiffPlanImage's one validation pass: size, the pixel form delivered with
// the rule that makes it (tiff/tiff_pixels.h), orientation, and how the
// pixels are stored (codec, predictor, bit order, chunk layout and tables:
// tiff/tiff_storage.h). Reading the rows derives nothing from the tags.
struct TiffImagePlan {
    TiffDirectory directory{};
    int32_t width = 0;
    int32_t height = 0;
    TiffPixelForm form = TiffPixelForm::Gray8;
    bool jpeg = false;       // rows come from a JPEG decoder as 8-bit gray or colour
    bool deep = false;       // 16-bit gray: stretched from the image's own range, two passes
    bool separatePlanes = false;
    uint32_t pixelBits = 0;  // stored bits of one pixel
    // Where stored row 0 and column 0 lie (TIFF Orientation, 1 to 8); the
    // rows are delivered as stored, the caller places them.
    uint16_t orientation = 1;
    TiffPixelPlan pixels;
    TiffStorage storage;
    // The rule of the validation pass that refused the image (its name),
    // null when the plan was made.
    const char* refusedBy = nullptr;
};

// Plans `directory` for delivery in `form`, in one validation pass: a table
// of rules (tiff_plan.cpp, then the storage rules of tiff_storage_rules.cpp)
// run in order, each deciding its part of the plan or refusing the image
// for the disagreement with other readers it names (plan->refusedBy). -8
// for samples, photometric or chunk tags that other readers read another
// way; -4 for a layout that has no faithful place in that form: colour for
// gray with a colormap that is not all gray, float or signed samples,
// depths other than those of tiff/tiff_pixels.h, 12-bit JPEG, and storage
// the reader does not take; -2 and -5 for chunk or JPEG tables that cannot
// be read or held (they are read here, once). Colour planned for gray is
// refused later, at its first pixel that is not gray.
ImageStatus TiffPlanImage(TiffFile* file, const TiffDirectory& directory, TiffPixelForm form, TiffImagePlan* plan);

// Hands every row of the planned image to `sink` in the plan's form (width
// bytes of gray or 3 x width bytes of red, green, blue), top row first. A
// 16-bit gray image is read twice: once for its range, once for its rows.
// -4 when a colour row planned for gray holds a pixel that is not gray.
ImageStatus TiffReadPlannedImage(TiffFile* file, TiffImagePlan* plan, TiffRowSink sink, void* context);

// The most memory TiffReadPlannedImage takes at one time for the plan, at
// its worst: one row of chunks as whole image rows, one chunk's decoded and
// stored bytes at the largest it reads, the chunk tables, the row handed on
// and the codecs' working state. The caller's picture is not in it.
uint64_t TiffPlanMemoryBound(const TiffImagePlan& plan);

// The ImageDescription and Model texts of a directory, as TiffGetImageInfo
// reads them.
ImageStatus TiffGetDirectoryTexts(TiffFile* file, const TiffDirectory& directory, uint8_t* description,
                                  int32_t* descriptionLength, uint8_t* model, int32_t* modelLength);
