// Where the strips or tiles of an image lie: their geometry, and the offset
// and byte-count tables read for exactly the chunks the image's rows need.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/mem_block.h"
#include "tiff/tiff_image_shape.h"

// Where each chunk (strip or tile) of an image lies, for exactly the chunks
// its rows need: plane by plane, chunk rows top to bottom, each left to right.
struct ChunkLayout {
    bool tiled;
    uint32_t width;       // pixels across one chunk: the image's for strips
    uint32_t length;      // rows of one chunk (a last strip may hold fewer)
    uint32_t across;      // chunks side by side
    uint32_t down;        // rows of chunks
    uint32_t planes;      // 1, or the samples of a pixel in separate planes
    uint32_t pixelBits;   // bits of one pixel inside a chunk: rows are packed, each from a whole byte
    bool haveByteCounts;
    MemBlock offsets;     // uint32_t per chunk
    MemBlock byteCounts;

    uint32_t Offset(uint32_t i) const { return Table(offsets, i); }
    uint32_t ByteCount(uint32_t i) const { return Table(byteCounts, i); }
    uint32_t RowBytes() const { return static_cast<uint32_t>((uint64_t{width} * pixelBits + 7) / 8); }

private:
    static uint32_t Table(const MemBlock& block, uint32_t i)
    {
        uint32_t v;
        std::memcpy(&v, block.data() + 4 * size_t{i}, 4);
        return v;
    }
};

// Chunk tables that cover every row of the image, or the reason they do not.
ImageStatus ReadChunkLayout(TiffFile* file, const TiffDirectory& directory, const ImageShape& shape,
                            uint32_t compression, ChunkLayout* layout);
