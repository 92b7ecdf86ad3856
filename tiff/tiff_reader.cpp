// TIFF reader: directory chain (either byte order), image search, image
// info, and the chunk loop for uncompressed, LZW, PackBits, Deflate and
// (new-style) JPEG images stored in strips or tiles, with the colour samples together or in three
// planes. Every value taken from the file is checked against what it indexes
// before it is used: the strip or tile tables must cover the image, every
// chunk must hold all of its rows, and nothing is read outside a table or a
// chunk. Memory holds one row of chunks at a time.
#include "tiff/tiff_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codecs/ccitt/ccitt.h"
#include "codecs/lzw/lzw.h"
#include "base/byte_order.h"
#include "base/mem_block.h"
#include "tiff/tiff_decompress.h"
#include "tiff/tiff_reader_jpeg.h"
#include "tiff/tiff_tag_rules.h"

namespace {

constexpr uint32_t kMaxBufferBytes = 0x7FFFFFFF;
constexpr uint16_t kBigTiffVersion = 43;
// Tiles are multiples of 16 pixels on each side; one tile's decoded bytes
// stay below this, whatever its header says.
constexpr uint32_t kTileMultiple = 16;
constexpr uint64_t kMaxTileBytes = 64u << 20;
constexpr uint32_t kColourPlanes = 3;
constexpr uint32_t kTableChunk = 4096;  // table bytes read at a time
// JPEGTables holds a few quantisation and Huffman tables: well under this.
constexpr uint32_t kMaxJpegTablesBytes = 65536;

// What every row of an image looks like, checked once.
struct ImageShape {
    int32_t width;
    int32_t height;
    int32_t bits;
    uint32_t rowBytes;
    bool separatePlanes;  // each sample in a plane of its own chunks
    uint32_t pixelBits;   // stored bits of one pixel (of one plane's sample for separate planes)
    uint32_t samples;     // samples of one pixel
    bool wordSamples;     // Predictor 2 works on 16-bit samples, not on bytes
    bool planned = false;  // rows as the TIFF stores them (a plan's), not this system's own row model
};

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

bool ReadExactly(void* buffer, uint32_t count, FileHandle handle)
{
    return FileRead(buffer, count, handle) == static_cast<int32_t>(count);
}

// Whether the file holds a byte at `position`; the file then stands at `back`.
bool HoldsByteAt(FileHandle handle, uint64_t position, uint32_t back)
{
    uint8_t probe;
    return position < kSeekFailed && FileSeek(static_cast<uint32_t>(position), handle) == position &&
           ReadExactly(&probe, 1, handle) && FileSeek(back, handle) == back;
}

// True when the three BitsPerSample values of a colour image are all 8.
bool EightBitSamples(TiffFile* file, const TiffDirectory& directory)
{
    const TiffEntry* entry = TiffFindEntry(directory, kTagBitsPerSample);
    uint8_t values[6];
    if (!entry || entry->count != 3 || entry->type != kTiffShort ||
        FileSeek(entry->value, file->handle) != entry->value || !ReadExactly(values, sizeof values, file->handle))
        return false;
    return TiffLoad16(file, values) == 8 && TiffLoad16(file, values + 2) == 8 && TiffLoad16(file, values + 4) == 8;
}

// Size, depth and sample layout of an image. A layout whose rows this reader
// would deliver wrongly is refused here: sample counts that disagree with
// BitsPerSample, separate planes of anything but three 8-bit samples, rows
// too long to address.
ImageStatus CheckImageShape(TiffFile* file, const TiffDirectory& directory, ImageShape* shape)
{
    const auto width = static_cast<int32_t>(TiffGetValue(directory, kTagImageWidth));
    const auto height = static_cast<int32_t>(TiffGetValue(directory, kTagImageLength));
    if (width < 1 || height < 1 || height > kTiffMaxRows)
        return kImageUnknownFormat;
    if (TiffCheckSamples(directory) != kImageOk || TiffCheckChunkTables(directory) != kImageOk)
        return kImageDamaged;
    const int32_t bits = TiffGetBitsPerSample(file, directory);
    if (bits == 0)
        return kImageUnknownFormat;
    const uint32_t samples = TiffFindEntry(directory, kTagBitsPerSample)->count;
    const bool separate = samples > 1 && TiffFindEntry(directory, kTagPlanarConfiguration) &&
                          TiffGetValue(directory, kTagPlanarConfiguration) != kPlanarContig;
    if (separate && (TiffGetValue(directory, kTagPlanarConfiguration) != kPlanarSeparate ||
                     samples != kColourPlanes || !EightBitSamples(file, directory)))
        return kImageUnknownFormat;
    const uint64_t rowBytes = TiffRowBytes(bits, width);
    if (rowBytes > kMaxBufferBytes)
        return kImageUnknownFormat;
    const auto pixelBytes = static_cast<uint32_t>((bits + 7) / 8);
    *shape = {width, height, bits, static_cast<uint32_t>(rowBytes), separate,
              separate ? 8 : 8 * pixelBytes, samples, false};
    return kImageOk;
}

// Reads an ASCII entry of more than 4 characters into the caller's buffer.
ImageStatus ReadText(TiffFile* file, const TiffDirectory& directory, uint16_t tag, uint8_t* buffer,
                     int32_t* length)
{
    if (!buffer || !length)
        return kImageOk;
    const TiffEntry* entry = TiffFindEntry(directory, tag);
    const uint32_t room = *length > 0 ? static_cast<uint32_t>(*length) : 0;
    *length = 0;
    if (!entry || entry->count <= 4)
        return kImageOk;
    if (FileSeek(entry->value, file->handle) != entry->value)
        return kImageReadError;
    const int32_t got = FileRead(buffer, std::min(room, entry->count), file->handle);
    if (got < 0)
        return kImageReadError;
    *length = got;  // a text cut short by the end of the file keeps what was there
    return kImageOk;
}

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
                          ChunkLayout* layout)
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
ImageStatus TileGeometry(const TiffDirectory& directory, const ImageShape& shape, ChunkLayout* layout)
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

// Chunk tables that cover every row of the image, or the reason they do not.
ImageStatus ReadChunkLayout(TiffFile* file, const TiffDirectory& directory, const ImageShape& shape,
                            uint32_t compression, ChunkLayout* layout)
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
    if (!counts && !(needed == 1 && !layout->tiled && compression == kCompressionNone))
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
    if (counts && compression == kCompressionNone && !layout->tiled && layout->planes == 1 && n > 2 &&
        layout->ByteCount(0) != layout->ByteCount(1) && layout->ByteCount(0) != 0 && layout->ByteCount(1) != 0 &&
        static_cast<uint32_t>(shape.height) / n < layout->length)
        return kImageDamaged;
    return kImageOk;
}

// Every TIFF LZW strip opens with a 9-bit Clear code; old-style (bit-reversed)
// LZW and damaged strips do not.
bool StartsWithClear(const uint8_t* strip, uint32_t length)
{
    return length >= 2 && ((strip[0] << 1) | (strip[1] >> 7)) == lzw::kClearCode;
}

// Stored bytes read for a compressed chunk of `rawBytes` decoded bytes: a
// valid LZW stream never needs more (at most 12 bits a byte plus Clear
// codes), nor does PackBits (two bytes for a literal byte at worst) or
// Deflate (5 bytes per stored block of 65535), and bytes past the point where
// the output is full are never decoded.
uint32_t StoredInputLimit(uint32_t rawBytes)
{
    return static_cast<uint32_t>(std::min<uint64_t>(2 * uint64_t{rawBytes} + 4096, kMaxBufferBytes));
}

// Running sums of a row of 1-byte pixels. With SSE2, 16 bytes at a time: the
// sums inside a block take four shifted adds, then the block gets the last
// sum of the block before it, so the chain from block to block is short.
void UndoByteDifferencing(uint8_t* row, uint32_t rowBytes)
{
    uint32_t j = 0;
    uint8_t sum = 0;
#if defined(__SSE2__)
    __m128i carry = _mm_setzero_si128();
    for (; j + 16 <= rowBytes; j += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + j), x);
        __m128i last = _mm_srli_si128(x, 15);  // byte 15 alone, then spread to all 16
        last = _mm_unpacklo_epi8(last, last);
        last = _mm_unpacklo_epi16(last, last);
        carry = _mm_shuffle_epi32(last, 0);
    }
    if (j > 0)
        sum = row[j - 1];
#endif
    for (; j < rowBytes; ++j)
        row[j] = sum = static_cast<uint8_t>(sum + row[j]);
}

// Predictor 2: each byte was stored as its difference to the byte one pixel
// (`distance` bytes) to its left; add them back left to right, modulo 256.
// The running sums of 3-byte pixels stay in registers: going through memory,
// each byte would wait for the store of the one before it.
void UndoHorizontalDifferencing(uint8_t* rows, uint32_t rowCount, uint32_t rowBytes, uint32_t distance)
{
    for (uint32_t r = 0; r < rowCount; ++r) {
        uint8_t* row = rows + static_cast<size_t>(r) * rowBytes;
        if (distance == 1) {
            UndoByteDifferencing(row, rowBytes);
        } else if (distance == 3 && rowBytes % 3 == 0 && rowBytes > 0) {
            uint8_t a = row[0], b = row[1], c = row[2];
            for (uint32_t j = 3; j < rowBytes; j += 3) {
                row[j] = a = static_cast<uint8_t>(a + row[j]);
                row[j + 1] = b = static_cast<uint8_t>(b + row[j + 1]);
                row[j + 2] = c = static_cast<uint8_t>(c + row[j + 2]);
            }
        } else {
            for (uint32_t j = 0; j + distance < rowBytes; ++j)
                row[j + distance] = static_cast<uint8_t>(row[j + distance] + row[j]);
        }
    }
}

// Predictor 2 on 16-bit samples: each sample was stored as its difference
// to the same sample of the pixel to its left, modulo 65536, in the file's
// byte order.
void UndoWordDifferencing(uint8_t* rows, uint32_t rowCount, uint32_t rowBytes, uint32_t samples, bool bigEndian)
{
    const uint32_t words = rowBytes / 2;
    auto load = [&](const uint8_t* p) { return bigEndian ? LoadBe16(p) : LoadLe16(p); };
    auto store = [&](uint8_t* p, uint16_t v) {
        if (bigEndian) {
            p[0] = static_cast<uint8_t>(v >> 8);
            p[1] = static_cast<uint8_t>(v);
        } else {
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
        }
    };
    for (uint32_t r = 0; r < rowCount; ++r) {
        uint8_t* row = rows + static_cast<size_t>(r) * rowBytes;
        for (uint32_t j = samples; j < words; ++j)
            store(row + 2 * j, static_cast<uint16_t>(load(row + 2 * j) + load(row + 2 * (j - samples))));
    }
}

void ReverseBits(uint8_t* bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
        bytes[i] = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    }
}

bool IsCcitt(uint32_t compression)
{
    return compression == kCompressionCcittRle || compression == kCompressionCcittT4 ||
           compression == kCompressionCcittT6;
}

// Stored bytes read for a fax chunk: a row of alternating one-pixel runs
// takes under 8 bits a pixel in any of the schemes, plus an EOL and fill
// bits a row.
uint32_t CcittInputLimit(uint32_t rawBytes)
{
    return static_cast<uint32_t>(std::min<uint64_t>(16 * uint64_t{rawBytes} + 65536, kMaxBufferBytes));
}

// How the stored bits of an image are ordered, beside the compression.
struct SampleOrder {
    bool reversedBits = false;  // FillOrder 2
    bool wordSamples = false;   // Predictor 2 on 16-bit samples
    uint32_t t4Options = 0;
    uint32_t t6Options = 0;
};

// One chunk read and decoded after another, with what they share: the
// stored bytes' buffer and where the file stands once a chunk was read
// whole (chunks stored one after the other need no seek).
struct ChunkReader {
    TiffFile* file;
    const ChunkLayout& layout;
    uint32_t compression;
    uint32_t predictor;
    const MemBlock& jpegTables;  // Compression 7: the JPEGTables stream, when the tag is there
    JpegColour jpegColour;
    const SampleOrder& order;
    MemBlock stored;
    ChunkInflater inflater;
    uint64_t position = UINT64_MAX;
    // A chunk whose bytes do not make its rows: damage when samples are
    // whole bytes; with 6- or 12-bit samples, more likely packed samples.
    ImageStatus shortChunk = kImageDamaged;
    JpegSampling jpegSampling{};  // Compression 7: what its streams' sampling must be

    // Chunk `i`, `rows` rows of the chunk's width, decoded into `out`.
    ImageStatus Read(uint32_t i, uint32_t rows, uint8_t* out)
    {
        const uint32_t rowBytes = layout.RowBytes();
        const uint32_t rawBytes = rows * rowBytes;
        const uint32_t offset = layout.Offset(i);
        if (offset != position && FileSeek(offset, file->handle) != offset)
            return kImageReadError;
        if (compression == kCompressionNone) {
            // An uncompressed chunk holds at least its rows; its first bytes
            // are the rows. Fewer: damage, or packed 6- or 12-bit samples.
            // Other readers read every counted byte: a count running past
            // the file's end is damage, as their read fails.
            if (layout.haveByteCounts && layout.ByteCount(i) < rawBytes)
                return shortChunk;
            if (layout.haveByteCounts && layout.ByteCount(i) > rawBytes &&
                !HoldsByteAt(file->handle, uint64_t{offset} + layout.ByteCount(i) - 1, offset))
                return kImageDamaged;
            if (!ReadExactly(out, rawBytes, file->handle))
                return kImageReadError;
            position = uint64_t{offset} + rawBytes;
            if (order.reversedBits)
                ReverseBits(out, rawBytes);
            return kImageOk;
        }
        const uint32_t limit = IsCcitt(compression) ? CcittInputLimit(rawBytes) : StoredInputLimit(rawBytes);
        const uint32_t length = std::min(layout.ByteCount(i), limit);
        if (length == 0)
            return kImageUnknownFormat;  // no stored byte holds the chunk's rows
        if (layout.haveByteCounts && layout.ByteCount(i) > length) {
            // Only `length` bytes can matter, but other readers read every
            // counted byte: a count that runs past the file's end fails as
            // a larger read would.
            if (!HoldsByteAt(file->handle, uint64_t{offset} + layout.ByteCount(i) - 1, offset))
                return kImageReadError;
        }
        if (stored.size() < length) {
            // A larger buffer only for bytes the file holds: its last byte first.
            if (!HoldsByteAt(file->handle, uint64_t{offset} + length - 1, offset))
                return kImageReadError;
            if (!stored.Allocate(length))
                return kImageMemoryError;
        }
        if (!ReadExactly(stored.data(), length, file->handle))
            return kImageReadError;
        position = uint64_t{offset} + length;
        // FillOrder 2 reverses the bits of every stored byte; the fax
        // decoder reads them in that order itself, JPEG ignores it.
        if (order.reversedBits && !IsCcitt(compression) && compression != kCompressionJpeg)
            ReverseBits(stored.data(), length);
        const ImageStatus status = Decode(stored.data(), length, out, rawBytes);
        if (status != kImageOk)
            return status;
        if (predictor == kPredictorHorizontal && order.wordSamples)
            UndoWordDifferencing(out, rows, rowBytes, layout.pixelBits / 16, file->bigEndian);
        else if (predictor == kPredictorHorizontal)
            UndoHorizontalDifferencing(out, rows, rowBytes, layout.pixelBits / 8);
        return kImageOk;
    }

    ImageStatus Decode(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t rawBytes)
    {
        switch (compression) {
        case kCompressionLzw: {
            if (!StartsWithClear(in, length))
                return kImageUnknownFormat;
            const int32_t decoded =
                LzwDecode(out, static_cast<int32_t>(rawBytes), in, static_cast<int32_t>(length));
            if (decoded < 0)
                return decoded == lzw::kDamaged ? kImageDamaged : kImageMemoryError;
            // Fewer bytes: damaged, or samples packed tighter than delivered.
            return static_cast<uint32_t>(decoded) < rawBytes ? shortChunk : kImageOk;
        }
        case kCompressionPackBits: {
            const ImageStatus status = UnpackBits(in, length, out, rawBytes);
            return status == kImageUnknownFormat ? shortChunk : status;
        }
        case kCompressionJpeg: {
            const JpegChunk chunk{jpegTables.data(), static_cast<uint32_t>(jpegTables.size()),
                                  in, length, layout.width, rawBytes / layout.RowBytes(), layout.pixelBits / 8,
                                  jpegColour, out, jpegSampling};
            return TiffDecodeJpegChunk(chunk);
        }
        case kCompressionCcittRle:
        case kCompressionCcittT4:
        case kCompressionCcittT6: {
            ccitt::Params params;
            params.scheme = compression == kCompressionCcittRle  ? ccitt::Scheme::ModifiedHuffman
                            : compression == kCompressionCcittT4 ? ccitt::Scheme::Group3
                                                                 : ccitt::Scheme::Group4;
            params.width = layout.width;
            params.t4Options = order.t4Options;
            params.t6Options = order.t6Options;
            params.reversedBits = order.reversedBits;
            const int32_t decoded = CcittDecode(params, in, static_cast<int32_t>(length), out,
                                                static_cast<int32_t>(rawBytes / layout.RowBytes()));
            if (decoded == ccitt::kBadParams || decoded == ccitt::kUncompressedMode)
                return kImageUnknownFormat;
            return decoded == ccitt::kOk ? kImageOk : kImageDamaged;
        }
        default: {
            const ImageStatus status = inflater.Inflate(in, length, out, rawBytes);
            return status == kImageUnknownFormat ? shortChunk : status;
        }
        }
    }
};

// Places the first `rows` rows of a decoded chunk at column `x0` of a band
// of whole image rows: pixels as they are, or one colour plane's samples
// into every third byte.
void PlaceChunk(const ImageShape& shape, const ChunkLayout& layout, const uint8_t* chunk, uint32_t rows,
                uint32_t x0, uint32_t plane, uint8_t* band)
{
    const uint32_t pixels = std::min(layout.width, static_cast<uint32_t>(shape.width) - x0);
    // Tiles start at multiples of 16 pixels: always on a whole byte.
    const size_t start = size_t{x0} * layout.pixelBits / 8;
    const size_t bytes = std::min<size_t>(layout.RowBytes(), shape.rowBytes - start);
    // Planes of whole-byte samples: each goes to its place in every pixel.
    const size_t sampleBytes = layout.pixelBits / 8;
    const size_t pixelBytes = sampleBytes * layout.planes;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* from = chunk + size_t{r} * layout.RowBytes();
        uint8_t* to = band + size_t{r} * shape.rowBytes;
        if (layout.planes == 1) {
            std::memcpy(to + start, from, bytes);
        } else if (sampleBytes == 1) {
            uint8_t* sample = to + size_t{x0} * pixelBytes + plane;
            for (uint32_t x = 0; x < pixels; ++x)
                sample[size_t{x} * pixelBytes] = from[x];
        } else {
            uint8_t* sample = to + size_t{x0} * pixelBytes + plane * sampleBytes;
            for (uint32_t x = 0; x < pixels; ++x)
                std::memcpy(sample + size_t{x} * pixelBytes, from + size_t{x} * sampleBytes, sampleBytes);
        }
    }
}

// The JPEGTables stream of a Compression 7 image, when the tag is there.
ImageStatus ReadJpegTables(TiffFile* file, const TiffDirectory& directory, MemBlock* tables)
{
    const TiffEntry* entry = TiffFindEntry(directory, kTagJpegTables);
    if (!entry)
        return kImageOk;
    if ((entry->type != kTiffUndefined && entry->type != kTiffByte) || entry->count < 4 ||
        entry->count > kMaxJpegTablesBytes)
        return kImageUnknownFormat;
    if (!tables->Allocate(entry->count))
        return kImageMemoryError;
    if (!TiffEntryIsExternal(*entry)) {
        StoreLe32(tables->data(), entry->value);
        return kImageOk;
    }
    if (FileSeek(entry->value, file->handle) != entry->value || !ReadExactly(tables->data(), entry->count, file->handle))
        return kImageReadError;
    return kImageOk;
}

// The storage steps shared by every image: compression, predictor, chunk
// tables, then one row of chunks after another, each row handed to `sink`
// as stored (packed rows for depths under 8 bits).
ImageStatus ReadRows(TiffFile* file, const TiffDirectory& directory, const ImageShape& shape, SampleOrder order,
                     TiffRowSink sink, void* context)
{
    ImageStatus status = kImageOk;
    uint32_t compression = TiffGetValue(directory, kTagCompression);
    if (compression == 0)
        compression = kCompressionNone;
    // Old-style JPEG: one stream for the whole image. Compression 7: one
    // stream per strip or tile, whatever old-style tags it also carries (as
    // other readers take it).
    if (compression == kCompressionOldJpeg)
        return TiffReadJpegImage(file, directory, sink, context);
    MemBlock jpegTables;
    if (compression == kCompressionJpeg) {
        // The decoder gives 8-bit gray or three 8-bit samples together, as
        // BlackIsZero gray, or RGB from YCbCr or RGB components.
        const uint32_t photometric = TiffGetValue(directory, kTagPhotometricInterpretation);
        const bool gray = shape.bits == 8 && photometric == kPhotometricBlackIsZero;
        const bool colour = shape.bits == 24 && (photometric == kPhotometricRgb || photometric == kPhotometricYCbCr);
        if (!(gray || colour) || shape.separatePlanes)
            return kImageUnknownFormat;
        status = ReadJpegTables(file, directory, &jpegTables);
        if (status != kImageOk)
            return status;
    }
    const bool deflate = compression == kCompressionDeflate || compression == kCompressionDeflateOld;
    if (compression != kCompressionNone && compression != kCompressionLzw && compression != kCompressionPackBits &&
        compression != kCompressionJpeg && !deflate && !(IsCcitt(compression) && shape.pixelBits == 1))
        return kImageUnknownFormat;
    if (deflate)
        compression = kCompressionDeflate;
    uint32_t predictor = kPredictorNone;
    if ((compression == kCompressionLzw || deflate) && TiffFindEntry(directory, kTagPredictor))
        predictor = TiffGetValue(directory, kTagPredictor);
    if (predictor != kPredictorNone && predictor != kPredictorHorizontal)
        return kImageUnknownFormat;
    // Differencing works on whole bytes or on 16-bit samples.
    if (predictor == kPredictorHorizontal && (shape.pixelBits % 8 != 0 || (order.wordSamples && shape.pixelBits % 16 != 0)))
        return kImageUnknownFormat;

    ChunkLayout layout{};
    status = ReadChunkLayout(file, directory, shape, compression, &layout);
    if (status != kImageOk)
        return status;

    // One row of chunks as whole image rows; strips of samples together
    // decode straight into it, tiles and planes through one chunk's buffer.
    const bool direct = !layout.tiled && layout.planes == 1;
    const uint64_t bandBytes = uint64_t{layout.length} * shape.rowBytes;
    const uint64_t chunkBytes = uint64_t{layout.length} * layout.RowBytes();
    if (bandBytes > kMaxBufferBytes || chunkBytes > kMaxBufferBytes)
        return kImageUnknownFormat;
    MemBlock band;
    MemBlock chunk;
    if (!band.Allocate(static_cast<size_t>(bandBytes)) ||
        (!direct && !chunk.Allocate(static_cast<size_t>(chunkBytes))))
        return kImageMemoryError;
    const bool rgbJpeg = TiffGetValue(directory, kTagPhotometricInterpretation) == kPhotometricRgb;
    ChunkReader reader{file, layout, compression, predictor, jpegTables,
                       rgbJpeg ? JpegColour::Rgb : JpegColour::YCbCr, order, {}, {}};
    if (shape.bits % 8 != 0 && !shape.planned)
        reader.shortChunk = kImageUnknownFormat;
    if (compression == kCompressionJpeg)
        reader.jpegSampling = TiffJpegSampling(directory);
    const auto height = static_cast<uint32_t>(shape.height);
    for (uint32_t d = 0; d < layout.down; ++d) {
        const uint32_t first = d * layout.length;
        const uint32_t n = std::min(height - first, layout.length);
        // A last strip holds only the image's rows; a tile is always whole.
        const uint32_t chunkRows = layout.tiled ? layout.length : n;
        for (uint32_t p = 0; p < layout.planes; ++p)
            for (uint32_t a = 0; a < layout.across; ++a) {
                const uint32_t i = (p * layout.down + d) * layout.across + a;
                status = reader.Read(i, chunkRows, direct ? band.data() : chunk.data());
                if (status != kImageOk)
                    return status;
                if (!direct)
                    PlaceChunk(shape, layout, chunk.data(), n, a * layout.width, p, band.data());
            }
        for (uint32_t r = 0; r < n; ++r)
            sink(context, static_cast<uint16_t>(first + r), band.data() + static_cast<size_t>(r) * shape.rowBytes);
    }
    return kImageOk;
}

}  // namespace

namespace {

// One 12-byte entry of a file into the little-endian model: numbers in a
// big-endian entry are turned round, data bytes held in it keep their order.
TiffEntry EntryFromFile(const uint8_t* p, bool bigEndian)
{
    TiffEntry entry;
    if (!bigEndian) {
        entry = {LoadLe16(p), LoadLe16(p + 2), LoadLe32(p + 4), LoadLe32(p + 8)};
    } else {
        entry = {LoadBe16(p), LoadBe16(p + 2), LoadBe32(p + 4), LoadBe32(p + 8)};
        if (TiffEntryIsExternal(entry))
            return entry;  // a file offset
        const uint32_t size = TiffTypeSize(entry.type);
        if (size == 2)
            entry.value = LoadBe16(p + 8) | (uint32_t{LoadBe16(p + 10)} << 16);
        else if (size != 4)
            entry.value = LoadLe32(p + 8);
    }
    // One SHORT is the number; the two bytes after it are padding.
    if (entry.type == kTiffShort && entry.count == 1)
        entry.value &= 0xFFFF;
    return entry;
}

// MinSampleValue and MaxSampleValue: the reader does not use them, but
// other readers take each as one 16-bit number and refuse the directory
// otherwise: a single unsigned number up to 65535, or SHORT values for at
// least every sample, the samples' all alike. Anything else is damage.
ImageStatus CheckSampleValue(FileHandle handle, const TiffEntry& entry, uint32_t samples)
{
    if (entry.count == 1) {
        const uint32_t value = entry.type == kTiffByte ? entry.value & 0xFF : entry.value;
        const bool unsignedType = entry.type == kTiffByte || entry.type == kTiffShort || entry.type == kTiffLong;
        return unsignedType && value <= 0xFFFF ? kImageOk : kImageDamaged;
    }
    if (entry.type != kTiffShort || entry.count < samples)
        return kImageDamaged;
    // Alike or not whatever the byte order: the stored pairs of bytes are
    // compared. Other readers read every value: all must be in the file.
    std::vector<uint8_t> values(2 * size_t{samples});
    if (!TiffEntryIsExternal(entry)) {
        std::memcpy(values.data(), &entry.value, values.size());  // at most two values, each in its half
    } else if (!HoldsByteAt(handle, uint64_t{entry.value} + 2 * uint64_t{entry.count} - 1, entry.value) ||
               !ReadExactly(values.data(), static_cast<uint32_t>(values.size()), handle)) {
        return kImageReadError;
    }
    for (size_t i = 2; i < values.size(); i += 2)
        if (values[i] != values[0] || values[i + 1] != values[1])
            return kImageDamaged;
    return kImageOk;
}

}  // namespace

ImageStatus TiffReadDirectory(FileHandle handle, TiffDirectory* directory, bool bigEndian)
{
    *directory = TiffDirectory{};
    uint8_t buffer[32 * kTiffEntrySize];
    const int32_t got = FileRead(buffer, 2, handle);
    if (got == 0)
        return kImageOk;  // past the end of the file: an empty last directory
    if (got != 2)
        return kImageReadError;
    directory->entryCount = bigEndian ? LoadBe16(buffer) : LoadLe16(buffer);
    TiffTagsSeen seen;
    uint32_t boundCounts[2] = {};  // SMinSampleValue, SMaxSampleValue
    std::vector<TiffEntry> sampleValues;  // MinSampleValue, MaxSampleValue

    for (uint32_t left = directory->entryCount; left > 0;) {
        const uint32_t chunk = std::min<uint32_t>(left, 32);
        if (!ReadExactly(buffer, chunk * kTiffEntrySize, handle))
            return kImageReadError;
        for (uint32_t i = 0; i < chunk; ++i) {
            const uint8_t* p = buffer + i * kTiffEntrySize;
            const TiffEntry entry = EntryFromFile(p, bigEndian);
            // A tag twice, or a value the tag cannot have, could be read
            // more than one way: damage. Tags may come in any order.
            if (seen.Repeated(entry.tag) || TiffCheckEntry(entry) != kImageOk)
                return kImageDamaged;
            const int row = TiffKnownTagRow(entry.tag);
            if (row >= 0)
                directory->entries[row] = entry;
            if (entry.tag == kTagOrientation)
                directory->orientation = static_cast<uint16_t>(entry.value);
            if (entry.tag == kTagSMinSampleValue || entry.tag == kTagSMaxSampleValue)
                boundCounts[entry.tag - kTagSMinSampleValue] = entry.count;
            if (entry.tag == kTagMinSampleValue || entry.tag == kTagMaxSampleValue)
                sampleValues.push_back(entry);
        }
        left -= chunk;
    }
    if (TiffCheckSampleBounds(*directory, boundCounts[0], boundCounts[1]) != kImageOk)
        return kImageDamaged;
    if (!ReadExactly(buffer, 4, handle))
        return kImageReadError;
    directory->nextOffset = bigEndian ? LoadBe32(buffer) : LoadLe32(buffer);
    // BitsPerSample and SampleFormat: the reader takes the samples' values
    // alone, but other readers read every value the entry holds and refuse
    // the directory when one lies past the end of the file.
    for (const uint16_t tag : {kTagBitsPerSample, kTagSampleFormat}) {
        const TiffEntry* entry = TiffFindEntry(*directory, tag);
        if (entry && TiffEntryIsExternal(*entry) &&
            !HoldsByteAt(handle, uint64_t{entry->value} + uint64_t{TiffTypeSize(entry->type)} * entry->count - 1,
                         entry->value))
            return kImageReadError;
    }
    const TiffEntry* samples = TiffFindEntry(*directory, kTagSamplesPerPixel);
    for (const TiffEntry& entry : sampleValues) {
        const ImageStatus status = CheckSampleValue(handle, entry, samples ? samples->value : 1);
        if (status != kImageOk)
            return status;
    }
    return kImageOk;
}

namespace {

// Opens the file and reads its header.
ImageStatus OpenHeader(const char* path, TiffFileOwner* out)
{
    FileHandle handle;
    if (FileOpenRead(path, &handle) != kImageOk)
        return kImageOpenError;
    TiffFileOwner file(TiffAllocFile());
    if (!file) {
        FileClose(handle);
        return kImageMemoryError;
    }
    file->handle = handle;
    // Header: "II" or "MM", then 42 in that byte order. An empty file has
    // no image; any other header is damage, or BigTIFF (43), which is not
    // read here.
    const int32_t got = FileRead(file->header, kTiffHeaderSize, handle);
    if (got < 0)
        return kImageReadError;
    file->bigEndian = file->header[0] == 'M' && file->header[1] == 'M';
    if (got > 0) {
        const bool mark = file->bigEndian || (file->header[0] == 'I' && file->header[1] == 'I');
        const uint16_t version = TiffLoad16(file.get(), file->header + 2);
        if (mark && version == kBigTiffVersion)
            return kImageUnknownFormat;
        if (!mark || version != kTiffMagic || got < static_cast<int32_t>(kTiffHeaderSize))
            return kImageDamaged;
    }
    *out = std::move(file);
    return kImageOk;
}

}  // namespace

ImageStatus TiffOpenReadPages(const char* path, TiffFile** out)
{
    *out = nullptr;
    TiffFileOwner file;
    const ImageStatus status = OpenHeader(path, &file);
    if (status == kImageOk)
        *out = file.release();
    return status;
}

ImageStatus TiffOpenRead(const char* path, TiffFile** out)
{
    *out = nullptr;
    TiffFileOwner file;
    const ImageStatus opened = OpenHeader(path, &file);
    if (opened != kImageOk)
        return opened;

    for (uint32_t offset = TiffDirectoryOffset(file.get(), 0); offset != 0;) {
        const int32_t k = file->imageCount;
        for (int32_t j = 0; j < k; ++j)
            if (TiffDirectoryOffset(file.get(), j) == offset)
                return kImageUnknownFormat;  // the chain loops back
        if (k == kTiffMaxImages)
            return kImageUnknownFormat;
        if (FileSeek(offset, file->handle) != offset)
            return kImageReadError;
        const ImageStatus status = TiffReadDirectory(file->handle, &file->directories[k], file->bigEndian);
        if (status != kImageOk)
            return status;
        offset = file->directories[k].nextOffset;
        file->imageCount = k + 1;
    }
    *out = file.release();
    return kImageOk;
}

int32_t TiffFindImage(const TiffFile* file, uint32_t subfileType)
{
    for (int32_t k = 0; k < file->imageCount; ++k)
        if (TiffGetValue(file->directories[k], kTagNewSubfileType) == subfileType)
            return k;
    return -1;
}

ImageStatus TiffGetImageInfo(TiffFile* file, uint32_t subfileType, int32_t* width, int32_t* height,
                             uint8_t* description, int32_t* descriptionLength, uint8_t* model,
                             int32_t* modelLength)
{
    const int32_t k = TiffFindImage(file, subfileType);
    if (k < 0)
        return kImageNoImage;
    const TiffDirectory& directory = file->directories[k];
    ImageShape shape;
    ImageStatus status = CheckImageShape(file, directory, &shape);
    if (status != kImageOk)
        return status;
    if (width)
        *width = shape.width;
    if (height)
        *height = shape.height;
    status = ReadText(file, directory, kTagImageDescription, description, descriptionLength);
    if (status != kImageOk)
        return status;
    return ReadText(file, directory, kTagModel, model, modelLength);
}

ImageStatus TiffReadImage(TiffFile* file, uint32_t subfileType, TiffRowSink sink, void* context)
{
    const int32_t k = TiffFindImage(file, subfileType);
    if (k < 0)
        return kImageNoImage;
    const TiffDirectory& directory = file->directories[k];
    ImageShape shape;
    const ImageStatus status = CheckImageShape(file, directory, &shape);
    if (status != kImageOk)
        return status;
    return ReadRows(file, directory, shape, SampleOrder{}, sink, context);
}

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

ImageStatus TiffGetDirectoryTexts(TiffFile* file, const TiffDirectory& directory, uint8_t* description,
                                  int32_t* descriptionLength, uint8_t* model, int32_t* modelLength)
{
    const ImageStatus status = ReadText(file, directory, kTagImageDescription, description, descriptionLength);
    if (status != kImageOk)
        return status;
    return ReadText(file, directory, kTagModel, model, modelLength);
}

namespace {

constexpr uint32_t kMaxPaletteBits = 8;
constexpr uint32_t kSampleFormatUint = 1;
constexpr uint32_t kInkSetCmyk = 1;
constexpr uint32_t kFillOrderReversed = 2;

// The first `wanted` SHORT values of an entry (all when 0), at most `max`,
// from the entry itself or the file.
bool ReadShorts(TiffFile* file, const TiffEntry& entry, uint32_t max, uint16_t* out, uint32_t wanted = 0)
{
    const uint32_t count = wanted == 0 ? entry.count : wanted;
    if (entry.type != kTiffShort || count == 0 || count > entry.count || count > max)
        return false;
    if (!TiffEntryIsExternal(entry)) {
        out[0] = static_cast<uint16_t>(entry.value);
        if (count == 2)
            out[1] = static_cast<uint16_t>(entry.value >> 16);
        return true;
    }
    uint8_t bytes[2 * 3 * 256];
    if (FileSeek(entry.value, file->handle) != entry.value || !ReadExactly(bytes, 2 * count, file->handle))
        return false;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = TiffLoad16(file, bytes + 2 * i);
    return true;
}

// The one value of a per-sample tag (BitsPerSample, SampleFormat): given once
// or once per sample (values beyond the samples unused), every value the
// same. 0 when they differ or cannot be read.
uint32_t SameForEverySample(TiffFile* file, const TiffEntry& entry, uint32_t samples)
{
    constexpr uint32_t kMaxSamples = 8;
    uint16_t values[kMaxSamples];
    const uint32_t count = entry.count == 1 ? 1 : samples;
    if ((entry.count != 1 && entry.count < samples) || !ReadShorts(file, entry, kMaxSamples, values, count))
        return 0;
    for (uint32_t i = 1; i < count; ++i)
        if (values[i] != values[0])
            return 0;
    return values[0];
}

// Palette: the high byte of each of the 2^bits entries of red, then green,
// then blue. The colormap must hold exactly 3 x 2^bits entries.
ImageStatus ReadColormap(TiffFile* file, const TiffDirectory& directory, TiffImagePlan* plan)
{
    const TiffEntry* entry = TiffFindEntry(directory, kTagColorMap);
    const uint32_t colours = 1u << plan->pixels.bits;
    uint16_t map[3 * 256];
    if (!entry || entry->count != 3 * colours || !ReadShorts(file, *entry, 3 * 256, map))
        return kImageUnknownFormat;
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < colours; ++i)
            plan->pixels.colormap[c][i] = static_cast<uint8_t>(map[c * colours + i] >> 8);
    if (plan->form == TiffPixelForm::Gray8)
        for (uint32_t i = 0; i < colours; ++i)
            if (map[i] != map[colours + i] || map[i] != map[2 * colours + i])
                return kImageUnknownFormat;
    return kImageOk;
}

// Samples, depth, photometric interpretation and extra samples of a
// directory that is not JPEG-compressed.
ImageStatus PlanSamples(TiffFile* file, const TiffDirectory& directory, TiffImagePlan* plan)
{
    TiffPixelPlan& pixels = plan->pixels;
    const TiffEntry* bitsEntry = TiffFindEntry(directory, kTagBitsPerSample);
    const uint32_t samples =
        TiffFindEntry(directory, kTagSamplesPerPixel) ? TiffGetValue(directory, kTagSamplesPerPixel) : 1;
    if (samples == 0 || samples > 8)
        return kImageUnknownFormat;
    // Without BitsPerSample a sample is one bit, as TIFF 6.0 defaults it.
    const uint32_t bits = bitsEntry ? SameForEverySample(file, *bitsEntry, samples) : 1;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        return kImageUnknownFormat;
    if (const TiffEntry* format = TiffFindEntry(directory, kTagSampleFormat))
        if (SameForEverySample(file, *format, samples) != kSampleFormatUint)
            return kImageUnknownFormat;  // signed or floating-point samples
    pixels.bits = bits;
    pixels.samples = samples;
    pixels.bigEndian = file->bigEndian;

    const bool hasPhotometric = TiffFindEntry(directory, kTagPhotometricInterpretation) != nullptr;
    // Without Photometric, fax pages are min-is-white, as other readers
    // take them (black is what the fax codes mark); other gray is min-is-black.
    const uint32_t compression = TiffGetValue(directory, kTagCompression);
    const bool fax = compression == kCompressionCcittRle || compression == kCompressionCcittT4 ||
                     compression == kCompressionCcittT6;
    const uint32_t photometric = hasPhotometric ? TiffGetValue(directory, kTagPhotometricInterpretation)
                                 : samples >= 3 ? uint32_t{kPhotometricRgb}
                                 : fax          ? uint32_t{kPhotometricWhiteIsZero}
                                                : uint32_t{kPhotometricBlackIsZero};
    switch (photometric) {
    case kPhotometricWhiteIsZero:
    case kPhotometricBlackIsZero:
        pixels.kind = TiffPixelKind::Gray;
        pixels.minIsWhite = photometric == kPhotometricWhiteIsZero;
        if (bits == 16 && samples != 1)
            return kImageUnknownFormat;
        break;
    case kPhotometricPalette:
        pixels.kind = TiffPixelKind::Palette;
        if (bits > kMaxPaletteBits || samples != 1)
            return kImageUnknownFormat;
        break;
    case kPhotometricRgb:
        pixels.kind = TiffPixelKind::Rgb;
        if (bits < 8)
            return kImageUnknownFormat;
        break;
    case kPhotometricSeparated:
        pixels.kind = TiffPixelKind::Cmyk;
        if (bits != 8 || (TiffFindEntry(directory, kTagInkSet) && TiffGetValue(directory, kTagInkSet) != kInkSetCmyk))
            return kImageUnknownFormat;
        break;
    default:
        return kImageUnknownFormat;
    }
    const uint32_t colours = TiffColourSamples(pixels.kind);
    if (samples < colours)
        return kImageUnknownFormat;
    if (samples > colours) {
        // The first extra sample may be alpha; the others are dropped. An
        // unspecified (or undeclared) first extra sample of an RGB picture
        // shows as associated alpha in other readers: it is taken so.
        uint16_t extra[8] = {};
        const TiffEntry* entry = TiffFindEntry(directory, kTagExtraSamples);
        if (entry && !ReadShorts(file, *entry, 8, extra))
            return kImageUnknownFormat;
        pixels.alpha = extra[0] == 1 ? TiffAlpha::Associated
                       : extra[0] == 2 ? TiffAlpha::Unassociated
                       : pixels.kind == TiffPixelKind::Rgb ? TiffAlpha::Associated
                                                           : TiffAlpha::None;
        // Gray with unassociated alpha: libtiff shows the gray as if it were
        // associated (not premultiplied), another picture than the tag means.
        if (pixels.kind == TiffPixelKind::Gray && pixels.alpha == TiffAlpha::Unassociated)
            return kImageUnknownFormat;
    }
    plan->deep = pixels.kind == TiffPixelKind::Gray && bits == 16;
    plan->pixelBits = bits * samples;
    if (pixels.kind == TiffPixelKind::Palette)
        return ReadColormap(file, directory, plan);
    return kImageOk;
}

// What ReadRows needs of a plan.
ImageShape PlannedShape(const TiffImagePlan& plan)
{
    ImageShape shape{};
    shape.width = plan.width;
    shape.height = plan.height;
    shape.bits = static_cast<int32_t>(plan.pixelBits);
    shape.rowBytes = plan.rowBytes;
    shape.separatePlanes = plan.separatePlanes;
    shape.pixelBits = plan.separatePlanes ? plan.pixels.bits : plan.pixelBits;
    shape.samples = plan.pixels.samples;
    shape.wordSamples = plan.pixels.bits == 16;
    shape.planned = true;
    return shape;
}

// Rows of a plan on their way to the caller's sink.
struct PlannedRows {
    const TiffImagePlan& plan;
    TiffRowSink sink;
    void* context;
    MemBlock out;
    bool notGray = false;
    uint16_t low = 0xFFFF;
    uint16_t high = 0;
};

void NormaliseSink(void* context, uint16_t row, const uint8_t* bytes)
{
    auto& rows = *static_cast<PlannedRows*>(context);
    if (rows.notGray)
        return;
    if (!TiffNormaliseRow(rows.plan.pixels, bytes, static_cast<uint32_t>(rows.plan.width), rows.out.data())) {
        rows.notGray = true;
        return;
    }
    rows.sink(rows.context, row, rows.out.data());
}

void RangeSink(void* context, uint16_t, const uint8_t* bytes)
{
    auto& rows = *static_cast<PlannedRows*>(context);
    TiffWidenRange(rows.plan.pixels, bytes, static_cast<uint32_t>(rows.plan.width), &rows.low, &rows.high);
}

}  // namespace

ImageStatus TiffPlanImage(TiffFile* file, const TiffDirectory& directory, TiffPixelForm form, TiffImagePlan* plan)
{
    *plan = TiffImagePlan{};
    plan->directory = directory;
    plan->form = form;
    plan->pixels.toGray = form == TiffPixelForm::Gray8;
    plan->orientation = directory.orientation;
    const auto width = static_cast<int32_t>(TiffGetValue(directory, kTagImageWidth));
    const auto height = static_cast<int32_t>(TiffGetValue(directory, kTagImageLength));
    if (width < 1 || height < 1 || height > kTiffMaxRows)
        return kImageUnknownFormat;
    plan->width = width;
    plan->height = height;
    if (TiffCheckSamples(directory) != kImageOk || TiffCheckPhotometric(directory) != kImageOk ||
        TiffCheckChunkTables(directory) != kImageOk)
        return kImageDamaged;

    const uint32_t compression = TiffGetValue(directory, kTagCompression);
    if (compression == kCompressionOldJpeg || compression == kCompressionJpeg) {
        // The JPEG paths deliver 8-bit gray or red, green, blue themselves.
        ImageShape shape;
        const ImageStatus status = CheckImageShape(file, directory, &shape);
        if (status != kImageOk)
            return status;
        if (shape.bits != 8 && shape.bits != 24)
            return kImageUnknownFormat;  // 12-bit JPEG among others
        plan->jpeg = true;
        plan->pixels.kind = shape.bits == 8 ? TiffPixelKind::Gray : TiffPixelKind::Rgb;
        plan->pixels.samples = shape.bits == 8 ? 1 : 3;
        plan->pixelBits = static_cast<uint32_t>(shape.bits);
        plan->rowBytes = shape.rowBytes;
        return kImageOk;
    }

    ImageStatus status = PlanSamples(file, directory, plan);
    if (status != kImageOk)
        return status;
    const uint64_t rowBytes = (uint64_t{static_cast<uint32_t>(width)} * plan->pixelBits + 7) / 8;
    if (rowBytes > kMaxBufferBytes)
        return kImageUnknownFormat;
    plan->rowBytes = static_cast<uint32_t>(rowBytes);

    if (TiffFindEntry(directory, kTagPlanarConfiguration) &&
        TiffGetValue(directory, kTagPlanarConfiguration) != kPlanarContig && plan->pixels.samples > 1) {
        // Separate planes of whole-byte samples, extra samples included.
        if (TiffGetValue(directory, kTagPlanarConfiguration) != kPlanarSeparate || plan->pixels.bits % 8 != 0)
            return kImageUnknownFormat;
        plan->separatePlanes = true;
    }
    if (TiffFindEntry(directory, kTagFillOrder)) {
        const uint32_t fillOrder = TiffGetValue(directory, kTagFillOrder);
        if (fillOrder != 1 && fillOrder != kFillOrderReversed)
            return kImageUnknownFormat;
        plan->reversedBits = fillOrder == kFillOrderReversed;
    }
    if (IsCcitt(compression)) {
        if (plan->pixelBits != 1)
            return kImageUnknownFormat;
        plan->t4Options = TiffGetValue(directory, kTagT4Options);
        plan->t6Options = TiffGetValue(directory, kTagT6Options);
    }
    // Differencing is defined here on 8- and 16-bit samples only.
    if (TiffGetValue(directory, kTagPredictor) == kPredictorHorizontal && plan->pixels.bits < 8 &&
        (compression == kCompressionLzw || compression == kCompressionDeflate || compression == kCompressionDeflateOld))
        return kImageUnknownFormat;
    return kImageOk;
}

uint64_t TiffPlanMemoryBound(const TiffImagePlan& plan)
{
    // Codec state beside the buffers (zlib's window, the fax decoder's
    // change lists, a JPEG comment and tables): well under this.
    constexpr uint64_t kCodecState = 1u << 20;
    constexpr uint64_t kJpegBandRows = 16;
    constexpr uint64_t kJpegBandSamples = 4;  // bytes a pixel in the decoder's band, at most
    const TiffDirectory& directory = plan.directory;
    const auto width = uint64_t{static_cast<uint32_t>(plan.width)};
    const auto height = uint64_t{static_cast<uint32_t>(plan.height)};
    const uint64_t rowBytes = std::max<uint64_t>(plan.rowBytes, (width * plan.pixelBits + 7) / 8);
    // A chunk's pixels: one plane's 8-bit samples, or the pixel as stored.
    const uint64_t chunkPixelBits = plan.separatePlanes ? 8 : plan.pixelBits;
    const bool tiled = TiffFindEntry(directory, kTagTileWidth) != nullptr;
    uint64_t chunkWidth = width;
    uint64_t length = height;
    if (tiled) {
        chunkWidth = TiffGetValue(directory, kTagTileWidth);
        length = TiffGetValue(directory, kTagTileLength);
    } else if (const uint32_t rowsPerStrip = TiffGetValue(directory, kTagRowsPerStrip); rowsPerStrip > 0) {
        length = std::min<uint64_t>(rowsPerStrip, height);
    }
    const uint64_t planes = plan.separatePlanes ? kColourPlanes : 1;
    const uint64_t chunks =
        (tiled ? (width + chunkWidth - 1) / std::max<uint64_t>(chunkWidth, 1) : 1) *
        ((height + length - 1) / std::max<uint64_t>(length, 1)) * planes;
    const uint64_t chunkBytes = length * ((chunkWidth * chunkPixelBits + 7) / 8);
    uint32_t compression = TiffGetValue(directory, kTagCompression);
    if (compression == 0)
        compression = kCompressionNone;
    const uint64_t stored = compression == kCompressionNone ? 0
                            : IsCcitt(compression)          ? 16 * chunkBytes + 65536
                                                            : 2 * chunkBytes + 4096;
    // Old-style JPEG is one stream read piece by piece, decoded band by band.
    uint64_t bound = 0;
    if (compression != kCompressionOldJpeg)
        bound += length * rowBytes + (tiled || plan.separatePlanes ? chunkBytes : 0) + stored + 2 * 4 * chunks;
    bound += width * 3;                     // a row in the form delivered
    if (plan.jpeg || compression == kCompressionJpeg || compression == kCompressionOldJpeg)
        bound += kJpegBandRows * kJpegBandSamples * (std::max(width, chunkWidth) + 16) + kMaxJpegTablesBytes;
    return bound + kCodecState;
}

ImageStatus TiffReadPlannedImage(TiffFile* file, TiffImagePlan* plan, TiffRowSink sink, void* context)
{
    const TiffDirectory& directory = plan->directory;
    ImageShape shape;
    SampleOrder order;
    if (plan->jpeg) {
        const ImageStatus status = CheckImageShape(file, directory, &shape);
        if (status != kImageOk)
            return status;
    } else {
        shape = PlannedShape(*plan);
        order.reversedBits = plan->reversedBits;
        order.wordSamples = plan->pixels.bits == 16;
        order.t4Options = plan->t4Options;
        order.t6Options = plan->t6Options;
    }
    auto read = [&](TiffRowSink rowSink, void* rowContext) {
        return ReadRows(file, directory, shape, order, rowSink, rowContext);
    };
    if (TiffRowsPassThrough(plan->pixels))
        return read(sink, context);

    PlannedRows rows{*plan, sink, context, {}};
    if (plan->deep) {
        const ImageStatus status = read(RangeSink, &rows);
        if (status != kImageOk)
            return status;
        plan->pixels.low = rows.low;
        plan->pixels.high = rows.high;
    }
    const size_t outBytes = size_t{static_cast<uint32_t>(plan->width)} * (plan->form == TiffPixelForm::Gray8 ? 1 : 3);
    if (!rows.out.Allocate(outBytes))
        return kImageMemoryError;
    const ImageStatus status = read(NormaliseSink, &rows);
    if (status != kImageOk)
        return status;
    return rows.notGray ? kImageUnknownFormat : kImageOk;
}
