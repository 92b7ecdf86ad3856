// The page cursor: a file's directory chain walked one directory at a time,
// stopping at each page.
#include "tiff/tiff_reader.h"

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
        // Other readers open a file by reading its first directory, page or
        // not, and cannot open it when that directory has no size or does
        // not locate its pixels: a file whose first directory is such a
        // reduced image or mask is damage.
        const TiffDirectory& read = cursor->directory;
        if (!page && cursor->directories == 1 &&
            ((!TiffFindEntry(read, kTagStripOffsets) && !TiffFindEntry(read, kTagTileOffsets)) ||
             TiffGetValue(read, kTagImageWidth) == 0 || TiffGetValue(read, kTagImageLength) == 0))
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
