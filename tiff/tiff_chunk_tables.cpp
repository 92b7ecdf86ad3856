// Strip and tile geometry, and the chunk tables read from the file.
#include "tiff/tiff_chunk_tables.h"

#include <algorithm>

#include "base/byte_order.h"
#include "tiff/tiff_file_reads.h"

namespace {

// Tiles are multiples of 16 pixels on each side; one tile's decoded bytes
// stay below this, whatever its header says.
constexpr uint32_t kTileMultiple = 16;
constexpr uint64_t kMaxTileBytes = 64u << 20;
constexpr uint32_t kTableChunk = 4096;  // table bytes read at a time

// The first `needed` values of an offsets or byte-counts entry, in the
// entry's own type (SHORT or LONG) and the file's byte order, from the entry
// itself when they fit in it, else from the table its value points at. The
// table's last byte is read first: memory is taken only for a table the
// file holds, whatever count the entry claims.
ImageStatus ReadChunkTable(TiffFile* file, const TiffEntry& entry, uint32_t needed, MemBlock* out)
{
    if (entry.type != kTiffShort && entry.type != kTiffLong)
        return kImageUnknownFormat;
    const uint32_t size = TiffTypeSize(entry.type);
    const uint64_t tableBytes = uint64_t{needed} * size;
    const FileHandle handle = file->handle;
    const bool external = TiffEntryIsExternal(entry);
    if (external) {
        if (entry.value == 0)
            return kImageUnknownFormat;
        const uint64_t last = entry.value + tableBytes - 1;
        uint8_t probe;
        if (last >= kSeekFailed || FileSeek(static_cast<uint32_t>(last), handle) != last ||
            !ReadExactly(&probe, 1, handle))
            return kImageReadError;
    }
    if (!out->Allocate(4 * size_t{needed}))
        return kImageMemoryError;
    uint8_t table[kTableChunk];
    if (!external) {
        StoreLe32(table, entry.value);  // inline values are kept in the little-endian model
        for (uint32_t i = 0; i < needed; ++i) {
            const uint32_t v = size == 2 ? LoadLe16(table + 2 * i) : LoadLe32(table + 4 * i);
            std::memcpy(out->data() + 4 * i, &v, 4);
        }
        return kImageOk;
    }
    if (FileSeek(entry.value, handle) != entry.value)
        return kImageReadError;
    const uint32_t perChunk = kTableChunk / size;
    for (uint32_t first = 0; first < needed; first += perChunk) {
        const uint32_t n = std::min(perChunk, needed - first);
        if (!ReadExactly(table, n * size, handle))
            return kImageReadError;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t v = size == 2 ? TiffLoad16(file, table + 2 * i) : TiffLoad32(file, table + 4 * i);
            std::memcpy(out->data() + 4 * size_t{first + i}, &v, 4);
        }
    }
    return kImageOk;
}

// Strip geometry: rows per strip, and strips enough for the image's height.
ImageStatus StripGeometry(const TiffDirectory& directory, const ImageShape& shape, const TiffEntry& offsets,
                          TiffChunkLayout* layout)
{
    const auto height = static_cast<uint32_t>(shape.height);
    uint32_t rowsPerStrip = TiffGetValue(directory, kTagRowsPerStrip);
    if (rowsPerStrip == 0) {
        // Without RowsPerStrip a single strip (per plane) holds the whole image.
        if (offsets.count != layout->planes)
            return kImageUnknownFormat;
        rowsPerStrip = height;
    }
    layout->width = static_cast<uint32_t>(shape.width);
    layout->length = std::min(rowsPerStrip, height);
    layout->across = 1;
    layout->down = (height + layout->length - 1) / layout->length;
    return kImageOk;
}

// Tile geometry: sides that are multiples of 16, tiles enough to cover the
// image, one tile's bytes bounded.
ImageStatus TileGeometry(const TiffDirectory& directory, const ImageShape& shape, TiffChunkLayout* layout)
{
    const uint32_t width = TiffGetValue(directory, kTagTileWidth);
    const uint32_t length = TiffGetValue(directory, kTagTileLength);
    if (width == 0 || length == 0 || width % kTileMultiple != 0 || length % kTileMultiple != 0)
        return kImageUnknownFormat;
    if (uint64_t{width} * length * layout->pixelBits / 8 > kMaxTileBytes ||
        uint64_t{length} * shape.rowBytes > kMaxBufferBytes)
        return kImageUnknownFormat;
    layout->width = width;
    layout->length = length;
    layout->across = static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(shape.width)} + width - 1) / width);
    layout->down = (static_cast<uint32_t>(shape.height) + length - 1) / length;
    return kImageOk;
}

}  // namespace

// Chunk tables that cover every row of the image, or the reason they do not.
ImageStatus ReadChunkLayout(TiffFile* file, const TiffDirectory& directory, const ImageShape& shape,
                            TiffCodec codec, TiffChunkLayout* layout)
{
    layout->tiled = TiffFindEntry(directory, kTagTileWidth) != nullptr;
    layout->planes = shape.separatePlanes ? shape.samples : 1;
    layout->pixelBits = shape.pixelBits;
    const TiffEntry* offsets = TiffFindEntry(directory, layout->tiled ? kTagTileOffsets : kTagStripOffsets);
    const TiffEntry* counts = TiffFindEntry(directory, layout->tiled ? kTagTileByteCounts : kTagStripByteCounts);
    if (!offsets || offsets->count == 0)
        return kImageUnknownFormat;
    const ImageStatus status =
        layout->tiled ? TileGeometry(directory, shape, layout) : StripGeometry(directory, shape, *offsets, layout);
    if (status != kImageOk)
        return status;
    const uint64_t needed = uint64_t{layout->across} * layout->down * layout->planes;
    if (needed > offsets->count)
        return kImageUnknownFormat;
    // Only one uncompressed strip may go without its byte count: its rows say it.
    if (!counts && !(needed == 1 && !layout->tiled && codec == TiffCodec::None))
        return kImageUnknownFormat;
    if (counts && counts->count < needed)
        return kImageUnknownFormat;
    layout->haveByteCounts = counts != nullptr;
    const auto n = static_cast<uint32_t>(needed);
    ImageStatus read = ReadChunkTable(file, *offsets, n, &layout->offsets);
    if (read == kImageOk && counts)
        read = ReadChunkTable(file, *counts, n, &layout->byteCounts);
    if (read != kImageOk)
        return read;
    // Other readers take the byte counts of three or more uncompressed
    // strips of one plane as wrong when the first two differ (both set), and
    // read height / strips rows of each instead: fewer than a strip holds
    // make another picture.
    if (counts && codec == TiffCodec::None && !layout->tiled && layout->planes == 1 && n > 2 &&
        layout->ByteCount(0) != layout->ByteCount(1) && layout->ByteCount(0) != 0 && layout->ByteCount(1) != 0 &&
        static_cast<uint32_t>(shape.height) / n < layout->length)
        return kImageDamaged;
    return kImageOk;
}
