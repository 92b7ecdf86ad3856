// How an image's pixels are stored, as its plan decided once from the
// directory: the codec, the predictor, the bit order, the chunk layout with
// its tables, and for old-style JPEG where its one stream lies. Reading the
// rows takes everything from here and nothing from the tags.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/file_io.h"
#include "base/mem_block.h"
#include "codecs/jpeg/jpeg_decoder.h"

// The one decoder the rows go through.
enum class TiffCodec : uint8_t {
    None,
    Lzw,
    PackBits,
    Deflate,   // Compression 8 and 32946
    Jpeg,      // Compression 7: a stream per strip or tile
    OldJpeg,   // Compression 6: one stream for the image
    CcittRle,  // Modified Huffman
    CcittT4,
    CcittT6,
};

// Predictor 2 undone on bytes (at a distance of one pixel's bytes) or on
// 16-bit samples (at a distance of one pixel's samples).
enum class TiffPredictor : uint8_t { None, Bytes, Words };

// The sampling factors a Compression 7 stream's first component must have,
// as other readers hold it to them: YCbCrSubSampling's for YCbCr pictures,
// 1 by 1 for the others; 0 by 0 when a YCbCr picture has no such tag (they
// take the stream's own then). Its other components must be 1 by 1.
struct JpegSampling {
    uint8_t horizontal;
    uint8_t vertical;
};

// Where the one stream of an old-style JPEG image lies, and the frame it
// must hold.
struct TiffJpegStream {
    uint32_t start = 0;   // file position of the stream
    uint32_t length = 0;  // its bytes
    int32_t width = 0;
    int32_t height = 0;
    int32_t components = 0;  // 1 gray, 3 colour
};

// Where each chunk (strip or tile) of an image lies, for exactly the chunks
// its rows need: plane by plane, chunk rows top to bottom, each left to right.
struct TiffChunkLayout {
    bool tiled = false;
    uint32_t width = 0;      // pixels across one chunk: the image's for strips
    uint32_t length = 0;     // rows of one chunk (a last strip may hold fewer)
    uint32_t across = 0;     // chunks side by side
    uint32_t down = 0;       // rows of chunks
    uint32_t planes = 1;     // 1, or the samples of a pixel in separate planes
    uint32_t pixelBits = 0;  // bits of one pixel inside a chunk: rows are packed, each from a whole byte
    bool haveByteCounts = false;
    MemBlock offsets;  // uint32_t per chunk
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

struct TiffStorage {
    // The image's rows as stored, whole: what the chunks are placed into.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowBytes = 0;
    TiffCodec codec = TiffCodec::None;
    TiffPredictor predictor = TiffPredictor::None;
    uint32_t predictorDistance = 0;  // bytes, or 16-bit samples, of one pixel in a chunk
    bool bigEndian = false;          // byte order of 16-bit samples
    bool reversedBits = false;       // FillOrder 2
    uint32_t t4Options = 0;
    uint32_t t6Options = 0;
    // A chunk whose bytes do not make its rows: damage when samples are
    // whole bytes; with 6- or 12-bit samples, more likely packed samples.
    ImageStatus shortChunk = kImageDamaged;
    // Compression 7: the JPEGTables stream (empty without the tag), how the
    // components are stored, the sampling the streams must have.
    MemBlock jpegTables;
    JpegColour jpegColour = JpegColour::YCbCr;
    JpegSampling jpegSampling{};
    TiffJpegStream jpegStream;  // Compression 6
    TiffChunkLayout chunks;     // every codec but Compression 6
};
