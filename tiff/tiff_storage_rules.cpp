// The storage rules of the plan, one table row each, in the order they run.
#include "tiff/tiff_storage_rules.h"

#include <algorithm>
#include <iterator>

#include "base/byte_order.h"
#include "tiff/tiff_chunk_tables.h"
#include "tiff/tiff_file_reads.h"
#include "tiff/tiff_reader_jpeg.h"

namespace {

// What the rules look at and what they fill.
struct StoragePass {
    TiffFile* file;
    const TiffDirectory& directory;
    const ImageShape& shape;
    TiffStorage& storage;
    uint32_t compression;  // 0 counted as 1
};

bool IsDeflate(uint32_t compression)
{
    return compression == kCompressionDeflate || compression == kCompressionDeflateOld;
}

// Compression 6: one stream for the whole image, where the tags say.
ImageStatus OldJpegStream(StoragePass& pass)
{
    if (pass.compression != kCompressionOldJpeg)
        return kImageOk;
    pass.storage.codec = TiffCodec::OldJpeg;
    return TiffPlanJpegStream(pass.file, pass.directory, &pass.storage.jpegStream);
}

// Compression 7: the decoder gives 8-bit gray or three 8-bit samples
// together, as BlackIsZero gray, or RGB from YCbCr or RGB components.
ImageStatus JpegComponents(StoragePass& pass)
{
    if (pass.compression != kCompressionJpeg)
        return kImageOk;
    const uint32_t photometric = TiffGetValue(pass.directory, kTagPhotometricInterpretation);
    const bool gray = pass.shape.bits == 8 && photometric == kPhotometricBlackIsZero;
    const bool colour =
        pass.shape.bits == 24 && (photometric == kPhotometricRgb || photometric == kPhotometricYCbCr);
    if (!(gray || colour) || pass.shape.separatePlanes)
        return kImageUnknownFormat;
    pass.storage.jpegColour = photometric == kPhotometricRgb ? JpegColour::Rgb : JpegColour::YCbCr;
    pass.storage.jpegSampling = TiffJpegSampling(pass.directory);
    return kImageOk;
}

// Compression 7: the JPEGTables stream of abbreviated chunks, when the tag
// is there.
ImageStatus JpegTables(StoragePass& pass)
{
    const TiffEntry* entry = TiffFindEntry(pass.directory, kTagJpegTables);
    if (pass.compression != kCompressionJpeg || !entry)
        return kImageOk;
    if ((entry->type != kTiffUndefined && entry->type != kTiffByte) || entry->count < 4 ||
        entry->count > kMaxJpegTablesBytes)
        return kImageUnknownFormat;
    MemBlock& tables = pass.storage.jpegTables;
    if (!tables.Allocate(entry->count))
        return kImageMemoryError;
    if (!TiffEntryIsExternal(*entry)) {
        StoreLe32(tables.data(), entry->value);
        return kImageOk;
    }
    const FileHandle handle = pass.file->handle;
    if (FileSeek(entry->value, handle) != entry->value || !ReadExactly(tables.data(), entry->count, handle))
        return kImageReadError;
    return kImageOk;
}

// The compressions read here and the decoder of each.
constexpr struct {
    uint32_t compression;
    TiffCodec codec;
} kCodecs[] = {
    {kCompressionNone, TiffCodec::None},         {kCompressionLzw, TiffCodec::Lzw},
    {kCompressionPackBits, TiffCodec::PackBits}, {kCompressionJpeg, TiffCodec::Jpeg},
    {kCompressionDeflate, TiffCodec::Deflate},   {kCompressionDeflateOld, TiffCodec::Deflate},
    {kCompressionCcittRle, TiffCodec::CcittRle}, {kCompressionCcittT4, TiffCodec::CcittT4},
    {kCompressionCcittT6, TiffCodec::CcittT6},
};

// The one decoder of the chunks; fax schemes take bilevel pictures only.
ImageStatus Codec(StoragePass& pass)
{
    const auto* known = std::find_if(std::begin(kCodecs), std::end(kCodecs),
                                     [&](const auto& row) { return row.compression == pass.compression; });
    if (known == std::end(kCodecs) || (IsCcitt(pass.compression) && pass.shape.pixelBits != 1))
        return kImageUnknownFormat;
    pass.storage.codec = known->codec;
    return kImageOk;
}

// Predictor 2 with LZW and Deflate only, on whole bytes or on 16-bit
// samples; other values name schemes (floating point) not read here.
ImageStatus Predictor(StoragePass& pass)
{
    uint32_t predictor = kPredictorNone;
    if ((pass.compression == kCompressionLzw || IsDeflate(pass.compression)) &&
        TiffFindEntry(pass.directory, kTagPredictor))
        predictor = TiffGetValue(pass.directory, kTagPredictor);
    if (predictor != kPredictorNone && predictor != kPredictorHorizontal)
        return kImageUnknownFormat;
    const uint32_t pixelBits = pass.shape.pixelBits;
    if (predictor == kPredictorHorizontal && (pixelBits % 8 != 0 || (pass.shape.wordSamples && pixelBits % 16 != 0)))
        return kImageUnknownFormat;
    if (predictor == kPredictorHorizontal) {
        pass.storage.predictor = pass.shape.wordSamples ? TiffPredictor::Words : TiffPredictor::Bytes;
        pass.storage.predictorDistance = pass.shape.wordSamples ? pixelBits / 16 : pixelBits / 8;
    }
    return kImageOk;
}

// Strips or tiles, and tables that locate every chunk the rows need (see
// ReadChunkLayout for the tables other readers read another way).
ImageStatus ChunkTables(StoragePass& pass)
{
    return ReadChunkLayout(pass.file, pass.directory, pass.shape, pass.storage.codec, &pass.storage.chunks);
}

// An uncompressed tile holds exactly its rows: libtiff refuses one of any
// other byte count ("Invalid tile byte count"), though it reads an
// uncompressed strip that holds more.
ImageStatus UncompressedTiles(StoragePass& pass)
{
    const TiffChunkLayout& layout = pass.storage.chunks;
    if (pass.storage.codec != TiffCodec::None || !layout.tiled || !layout.haveByteCounts)
        return kImageOk;
    const uint64_t tileBytes = uint64_t{layout.length} * layout.RowBytes();
    const uint32_t tiles = layout.across * layout.down * layout.planes;
    for (uint32_t i = 0; i < tiles; ++i)
        if (layout.ByteCount(i) != tileBytes)
            return kImageDamaged;
    return kImageOk;
}

// One row of chunks as whole image rows, and one chunk, must be
// addressable.
ImageStatus Band(StoragePass& pass)
{
    const TiffChunkLayout& layout = pass.storage.chunks;
    const uint64_t bandBytes = uint64_t{layout.length} * pass.shape.rowBytes;
    const uint64_t chunkBytes = uint64_t{layout.length} * layout.RowBytes();
    return bandBytes > kMaxBufferBytes || chunkBytes > kMaxBufferBytes ? kImageUnknownFormat : kImageOk;
}

struct StorageRule {
    // The disagreement with other readers the rule prevents, as in the
    // plan's rules (tiff_plan.cpp).
    const char* prevents;
    bool chunked;  // runs for images stored in chunks only (all but Compression 6)
    ImageStatus (*apply)(StoragePass&);
};

// In this order: the first refusal is the image's status.
constexpr StorageRule kStorageRules[] = {
    {"old-style JPEG without its stream, or of a depth the decoder does not give: no rows other readers "
     "would show",
     false, OldJpegStream},
    {"JPEG components other than BlackIsZero gray or RGB or YCbCr colour together: the decoder gives other rows",
     true, JpegComponents},
    {"JPEGTables of another type or size than a tables stream: no tables other readers would find", true,
     JpegTables},
    {"a compression not read here, or fax of a picture that is not bilevel: no decoder gives its rows", true,
     Codec},
    {"a Predictor other than 1 or 2, or differencing across parts of samples: other readers undo it otherwise",
     true, Predictor},
    {"chunk tables that miss rows, or that other readers read another way: another picture, or none", true,
     ChunkTables},
    {"uncompressed tiles of another byte count than the tile's: libtiff shows no picture", true,
     UncompressedTiles},
    {"a band of rows or a chunk too large to address: no reader here holds it", true, Band},
};

}  // namespace

bool IsCcitt(uint32_t compression)
{
    return compression == kCompressionCcittRle || compression == kCompressionCcittT4 ||
           compression == kCompressionCcittT6;
}

ImageStatus TiffPlanStorage(TiffFile* file, const TiffDirectory& directory, const ImageShape& shape,
                            TiffStorage* storage, const char** refusedBy)
{
    uint32_t compression = TiffGetValue(directory, kTagCompression);
    if (compression == 0)
        compression = kCompressionNone;
    storage->width = static_cast<uint32_t>(shape.width);
    storage->height = static_cast<uint32_t>(shape.height);
    storage->rowBytes = shape.rowBytes;
    storage->bigEndian = file->bigEndian;
    // With 6- or 12-bit samples in this system's own row model, a chunk
    // too short for its rows more likely holds packed samples.
    if (shape.bits % 8 != 0 && !shape.planned)
        storage->shortChunk = kImageUnknownFormat;
    StoragePass pass{file, directory, shape, *storage, compression};
    for (const StorageRule& rule : kStorageRules) {
        if (rule.chunked && compression == kCompressionOldJpeg)
            continue;
        const ImageStatus status = rule.apply(pass);
        if (status != kImageOk) {
            if (refusedBy)
                *refusedBy = rule.prevents;
            return status;
        }
    }
    return kImageOk;
}
