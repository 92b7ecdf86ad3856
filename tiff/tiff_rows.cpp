// The chunk loop for uncompressed, LZW, PackBits, Deflate, fax and
// (new-style) JPEG images stored in strips or tiles, with the colour samples
// together or in separate planes, and the rows of a plan on their way to the
// caller. Everything about the storage comes from the plan (the tables
// there already cover the image's rows); what is checked here is what only
// the chunks' bytes tell: every chunk must hold all of its rows, and nothing
// is read outside a chunk. Memory holds one row of chunks at a time.
#include "tiff/tiff_rows.h"

#include <algorithm>
#include <cstring>

#include "codecs/ccitt/ccitt.h"
#include "codecs/lzw/lzw.h"
#include "base/byte_order.h"
#include "base/mem_block.h"
#include "tiff/tiff_decompress.h"
#include "tiff/tiff_file_reads.h"
#include "tiff/tiff_image_shape.h"
#include "tiff/tiff_predictor.h"
#include "tiff/tiff_read_window.h"
#include "tiff/tiff_reader_jpeg.h"
#include "tiff/tiff_storage_rules.h"

namespace {

bool IsFax(TiffCodec codec)
{
    return codec == TiffCodec::CcittRle || codec == TiffCodec::CcittT4 || codec == TiffCodec::CcittT6;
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

void ReverseBits(uint8_t* bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
        bytes[i] = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    }
}

// Stored bytes read for a fax chunk: a row of alternating one-pixel runs
// takes under 8 bits a pixel in any of the schemes, plus an EOL and fill
// bits a row.
uint32_t CcittInputLimit(uint32_t rawBytes)
{
    return static_cast<uint32_t>(std::min<uint64_t>(16 * uint64_t{rawBytes} + 65536, kMaxBufferBytes));
}

// One chunk read and decoded after another, with what they share: the
// stored bytes' buffer and where the file stands once a chunk was read
// whole (chunks stored one after the other need no seek).
struct ChunkReader {
    TiffFile* file;
    const TiffStorage& storage;
    const TiffChunkLayout& layout;
    MemBlock stored;
    ChunkReadWindow window;
    ChunkInflater inflater;
    uint64_t position = UINT64_MAX;
    bool keepByteDifferences = false;  // Predictor 2 on bytes left in place

    // Chunk `i`, `rows` rows of the chunk's width, decoded into `out`.
    ImageStatus Read(uint32_t i, uint32_t rows, uint8_t* out)
    {
        const uint32_t rowBytes = layout.RowBytes();
        const uint32_t rawBytes = rows * rowBytes;
        const uint32_t offset = layout.Offset(i);
        const auto seek = [&] { return offset == position || FileSeek(offset, file->handle) == offset; };
        if (storage.codec == TiffCodec::None) {
            if (!seek())
                return kImageReadError;
            // An uncompressed chunk holds at least its rows; its first bytes
            // are the rows. Fewer: damage, or packed 6- or 12-bit samples.
            // Other readers read every counted byte: a count running past
            // the file's end is damage, as their read fails.
            if (layout.haveByteCounts && layout.ByteCount(i) < rawBytes)
                return storage.shortChunk;
            if (layout.haveByteCounts && layout.ByteCount(i) > rawBytes &&
                !HoldsByteAt(file->handle, uint64_t{offset} + layout.ByteCount(i) - 1, offset))
                return kImageDamaged;
            if (!ReadExactly(out, rawBytes, file->handle))
                return kImageReadError;
            position = uint64_t{offset} + rawBytes;
            if (storage.reversedBits)
                ReverseBits(out, rawBytes);
            return kImageOk;
        }
        const uint32_t limit = IsFax(storage.codec) ? CcittInputLimit(rawBytes) : StoredInputLimit(rawBytes);
        const uint32_t length = std::min(layout.ByteCount(i), limit);
        // Chunks of a few KiB come from a window read ahead (bytes whose bits
        // are reversed in place are read on their own).
        const bool windowed = !storage.reversedBits && length <= kReadWindowBytes;
        if (!windowed && !seek())
            return kImageReadError;
        if (length == 0)
            return kImageUnknownFormat;  // no stored byte holds the chunk's rows
        if (layout.haveByteCounts && layout.ByteCount(i) > length) {
            // Only `length` bytes can matter, but other readers read every
            // counted byte: a count that runs past the file's end fails as
            // a larger read would.
            if (!HoldsByteAt(file->handle, uint64_t{offset} + layout.ByteCount(i) - 1, offset))
                return kImageReadError;
            position = offset;
        }
        if (windowed) {
            const uint8_t* in = nullptr;
            const ImageStatus read = window.Bytes(file->handle, offset, length, &position, &in);
            return read == kImageOk ? Decoded(in, length, out, rows, rowBytes, rawBytes) : read;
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
        if (storage.reversedBits && !IsFax(storage.codec) && storage.codec != TiffCodec::Jpeg)
            ReverseBits(stored.data(), length);
        return Decoded(stored.data(), length, out, rows, rowBytes, rawBytes);
    }

    // The chunk's stored bytes decoded into `out`, its differencing undone.
    ImageStatus Decoded(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t rows, uint32_t rowBytes,
                        uint32_t rawBytes)
    {
        const ImageStatus status = Decode(in, length, out, rawBytes);
        if (status != kImageOk)
            return status;
        if (storage.predictor == TiffPredictor::Words)
            UndoWordDifferencing(out, rows, rowBytes, storage.predictorDistance, storage.bigEndian);
        else if (storage.predictor == TiffPredictor::Bytes && !keepByteDifferences)
            UndoHorizontalDifferencing(out, rows, rowBytes, storage.predictorDistance);
        return kImageOk;
    }

    ImageStatus Decode(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t rawBytes)
    {
        switch (storage.codec) {
        case TiffCodec::Lzw: {
            if (!StartsWithClear(in, length))
                return kImageUnknownFormat;
            const int32_t decoded =
                LzwDecode(out, static_cast<int32_t>(rawBytes), in, static_cast<int32_t>(length));
            if (decoded < 0)
                return decoded == lzw::kDamaged ? kImageDamaged : kImageMemoryError;
            // Fewer bytes: damaged, or samples packed tighter than delivered.
            return static_cast<uint32_t>(decoded) < rawBytes ? storage.shortChunk : kImageOk;
        }
        case TiffCodec::PackBits: {
            const ImageStatus status = UnpackBits(in, length, out, rawBytes);
            return status == kImageUnknownFormat ? storage.shortChunk : status;
        }
        case TiffCodec::Jpeg: {
            const MemBlock& tables = storage.jpegTables;
            const JpegChunk chunk{tables.data(), static_cast<uint32_t>(tables.size()),
                                  in, length, layout.width, rawBytes / layout.RowBytes(), layout.pixelBits / 8,
                                  storage.jpegColour, out, storage.jpegSampling};
            return TiffDecodeJpegChunk(chunk);
        }
        case TiffCodec::CcittRle:
        case TiffCodec::CcittT4:
        case TiffCodec::CcittT6: {
            ccitt::Params params;
            params.scheme = storage.codec == TiffCodec::CcittRle  ? ccitt::Scheme::ModifiedHuffman
                            : storage.codec == TiffCodec::CcittT4 ? ccitt::Scheme::Group3
                                                                  : ccitt::Scheme::Group4;
            params.width = layout.width;
            params.t4Options = storage.t4Options;
            params.t6Options = storage.t6Options;
            params.reversedBits = storage.reversedBits;
            const int32_t decoded = CcittDecode(params, in, static_cast<int32_t>(length), out,
                                                static_cast<int32_t>(rawBytes / layout.RowBytes()));
            if (decoded == ccitt::kBadParams || decoded == ccitt::kUncompressedMode)
                return kImageUnknownFormat;
            return decoded == ccitt::kOk ? kImageOk : kImageDamaged;
        }
        case TiffCodec::Deflate: {
            const ImageStatus status = inflater.Inflate(in, length, out, rawBytes);
            return status == kImageUnknownFormat ? storage.shortChunk : status;
        }
        case TiffCodec::None:
        case TiffCodec::OldJpeg:
            break;
        }
        return kImageUnknownFormat;  // not a chunk decoder: the plan never comes here
    }
};

// Places the first `rows` rows of a decoded chunk at column `x0` of a band
// of whole image rows: pixels as they are, or one colour plane's samples
// into every third byte.
void PlaceChunk(const TiffStorage& storage, const TiffChunkLayout& layout, const uint8_t* chunk, uint32_t rows,
                uint32_t x0, uint32_t plane, uint8_t* band)
{
    const uint32_t pixels = std::min(layout.width, storage.width - x0);
    // Tiles start at multiples of 16 pixels: always on a whole byte.
    const size_t start = size_t{x0} * layout.pixelBits / 8;
    const size_t bytes = std::min<size_t>(layout.RowBytes(), storage.rowBytes - start);
    // Planes of whole-byte samples: each goes to its place in every pixel.
    const size_t sampleBytes = layout.pixelBits / 8;
    const size_t pixelBytes = sampleBytes * layout.planes;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* from = chunk + size_t{r} * layout.RowBytes();
        uint8_t* to = band + size_t{r} * storage.rowBytes;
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

}  // namespace

ImageStatus ReadRows(TiffFile* file, const TiffStorage& storage, TiffRowSink sink, void* context,
                     uint32_t* keptDistance)
{
    if (storage.codec == TiffCodec::OldJpeg)
        return TiffDecodeJpegStream(file, storage.jpegStream, sink, context);
    // One row of chunks as whole image rows; strips of samples together
    // decode straight into it, tiles and planes through one chunk's buffer.
    const TiffChunkLayout& layout = storage.chunks;
    const bool direct = !layout.tiled && layout.planes == 1;
    MemBlock band;
    MemBlock chunk;
    if (!band.Allocate(size_t{layout.length} * storage.rowBytes) ||
        (!direct && !chunk.Allocate(size_t{layout.length} * layout.RowBytes())))
        return kImageMemoryError;
    ChunkReader reader{file, storage, layout, {}, {}, {}};
    // Differences are kept only where a chunk's rows are the image's rows.
    reader.keepByteDifferences = keptDistance && direct && storage.predictor == TiffPredictor::Bytes;
    if (keptDistance)
        *keptDistance = reader.keepByteDifferences ? storage.predictorDistance : 0;
    for (uint32_t d = 0; d < layout.down; ++d) {
        const uint32_t first = d * layout.length;
        const uint32_t n = std::min(storage.height - first, layout.length);
        // A last strip holds only the image's rows; a tile is always whole.
        const uint32_t chunkRows = layout.tiled ? layout.length : n;
        for (uint32_t p = 0; p < layout.planes; ++p)
            for (uint32_t a = 0; a < layout.across; ++a) {
                const uint32_t i = (p * layout.down + d) * layout.across + a;
                const ImageStatus status = reader.Read(i, chunkRows, direct ? band.data() : chunk.data());
                if (status != kImageOk)
                    return status;
                if (!direct)
                    PlaceChunk(storage, layout, chunk.data(), n, a * layout.width, p, band.data());
            }
        for (uint32_t r = 0; r < n; ++r)
            sink(context, static_cast<uint16_t>(first + r), band.data() + static_cast<size_t>(r) * storage.rowBytes);
    }
    return kImageOk;
}

namespace {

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

// Reads the image of `subfileType`; with `keptDistance`, as ReadRows keeps
// byte differences.
ImageStatus ReadImage(TiffFile* file, uint32_t subfileType, TiffRowSink sink, void* context, uint32_t* keptDistance)
{
    const TiffDirectory* directory = nullptr;
    ImageShape shape;
    ImageStatus status = FindShapedImage(file, subfileType, &directory, &shape);
    if (status != kImageOk)
        return status;
    TiffStorage storage;
    status = TiffPlanStorage(file, *directory, shape, &storage);
    if (status != kImageOk)
        return status;
    return ReadRows(file, storage, sink, context, keptDistance);
}

}  // namespace

ImageStatus TiffReadImage(TiffFile* file, uint32_t subfileType, TiffRowSink sink, void* context)
{
    return ReadImage(file, subfileType, sink, context, nullptr);
}

ImageStatus TiffReadImageDifferenced(TiffFile* file, uint32_t subfileType, TiffRowSink sink, void* context,
                                     uint32_t* distance)
{
    return ReadImage(file, subfileType, sink, context, distance);
}

ImageStatus TiffReadPlannedImage(TiffFile* file, TiffImagePlan* plan, TiffRowSink sink, void* context)
{
    auto read = [&](TiffRowSink rowSink, void* rowContext) { return ReadRows(file, plan->storage, rowSink, rowContext); };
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
