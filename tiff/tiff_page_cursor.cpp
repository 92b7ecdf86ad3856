// The page cursor: a file's directory chain walked one directory at a time,
// stopping at each page.
#include "tiff/tiff_reader.h"

#include <algorithm>

#include "tiff/tiff_tag_rules.h"

namespace {

// Whether other readers can open a file whose first directory this is, as
// they open any file by reading its first directory: it needs a size,
// chunk tables of one kind, and an entry for each strip or tile they count.
bool OpensAsFirstDirectory(const TiffDirectory& d)
{
    const uint32_t width = TiffGetValue(d, kTagImageWidth);
    const uint32_t height = TiffGetValue(d, kTagImageLength);
    if (width == 0 || height == 0 || TiffCheckChunkTables(d) != kImageOk)
        return false;
    const bool tiled = TiffFindEntry(d, kTagTileWidth) != nullptr;
    const TiffEntry* offsets = TiffFindEntry(d, tiled ? kTagTileOffsets : kTagStripOffsets);
    if (!offsets)
        return false;
    const uint64_t planes = TiffGetValue(d, kTagPlanarConfiguration) == kPlanarSeparate &&
                                    TiffFindEntry(d, kTagSamplesPerPixel)
                                ? TiffGetValue(d, kTagSamplesPerPixel)
                                : 1;
    uint64_t chunks = planes;
    if (tiled) {
        const uint64_t side = TiffGetValue(d, kTagTileWidth), length = TiffGetValue(d, kTagTileLength);
        if (side == 0 || length == 0)
            return false;
        chunks *= (width + side - 1) / side * ((height + length - 1) / length);
    } else {
        const TiffEntry* rows = TiffFindEntry(d, kTagRowsPerStrip);
        const uint64_t perStrip = rows && rows->value != 0 ? std::min(rows->value, height) : height;
        chunks *= (height + perStrip - 1) / perStrip;
    }
    const TiffEntry* counts = TiffFindEntry(d, tiled ? kTagTileByteCounts : kTagStripByteCounts);
    return offsets->count >= chunks && (!counts || counts->count >= chunks);
}

}  // namespace

void TiffStartPages(const TiffFile* file, TiffPageCursor* cursor)
{
    *cursor = TiffPageCursor{};
    cursor->next = TiffDirectoryOffset(file, 0);
    cursor->mark = cursor->next;
}

ImageStatus TiffNextPage(TiffFile* file, TiffPageCursor* cursor, bool* found)
{
    *found = false;
    constexpr uint32_t kNotAPage = 1u << 0 | 1u << 2;  // reduced image, transparency mask
    while (cursor->next != 0) {
        if (cursor->directories == kTiffMaxDirectories)
            return kImageUnknownFormat;
        const uint32_t offset = cursor->next;
        if (FileSeek(offset, file->handle) != offset)
            return kImageReadError;
        const ImageStatus status = TiffReadDirectory(file->handle, &cursor->directory, file->bigEndian);
        if (status != kImageOk)
            return status;
        ++cursor->directories;
        cursor->next = cursor->directory.nextOffset;
        // Brent's loop detection: `mark` moves to the latest offset each time
        // the number of steps since it reaches a power of two; a chain that
        // loops comes back to it within twice its length, with no memory of
        // the offsets in between.
        if (cursor->next != 0 && cursor->next == cursor->mark)
            return kImageUnknownFormat;
        if (cursor->span == cursor->power) {
            cursor->mark = cursor->next;
            cursor->power *= 2;
            cursor->span = 0;
        }
        ++cursor->span;
        const bool page = (TiffGetValue(cursor->directory, kTagNewSubfileType) & kNotAPage) == 0;
        // A file whose first directory is a reduced image or mask that other
        // readers cannot open is damage: they cannot open the file.
        if (!page && cursor->directories == 1 && !OpensAsFirstDirectory(cursor->directory))
            return kImageDamaged;
        if (page) {
            ++cursor->page;
            *found = true;
            return kImageOk;
        }
    }
    return kImageOk;
}

ImageStatus TiffCountPages(TiffFile* file, int32_t* pages)
{
    *pages = 0;
    TiffPageCursor cursor;
    TiffStartPages(file, &cursor);
    for (;;) {
        bool found = false;
        const ImageStatus status = TiffNextPage(file, &cursor, &found);
        if (status != kImageOk)
            return status;
        if (!found)
            break;
    }
    *pages = cursor.page;
    return kImageOk;
}
