// TIFF reader: directory chain, image search, image info, and the strip loop
// for uncompressed and LZW images. Every value taken from the file is checked
// against what it indexes before it is used: the strip tables must cover the
// image, every strip must hold all of its rows, and nothing is read outside a
// table or a strip.
#include "tiff/tiff_reader.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codecs/lzw/lzw.h"
#include "tiff/little_endian.h"
#include "tiff/mem_block.h"
#include "tiff/tiff_reader_jpeg.h"

namespace {

constexpr uint32_t kMaxBufferBytes = 0x7FFFFFFF;

// What every row of an image looks like, checked once.
struct ImageShape {
    int32_t width;
    int32_t height;
    int32_t bits;
    uint32_t rowBytes;
};

// Where each strip of an image lies, for exactly the strips its rows need.
struct StripLayout {
    uint32_t rowsPerStrip;
    uint32_t stripCount;
    bool haveByteCounts;
    uint32_t offsets[kTiffMaxStrips];
    uint32_t byteCounts[kTiffMaxStrips];
};

bool ReadExactly(void* buffer, uint32_t count, FileHandle handle)
{
    return FileRead(buffer, count, handle) == static_cast<int32_t>(count);
}

// Size, depth and sample layout of an image. A layout whose rows this reader
// would deliver wrongly is refused here: sample counts that disagree with
// BitsPerSample, separate colour planes, rows too long to address.
ImageStatus CheckImageShape(TiffFile* file, const TiffDirectory& directory, ImageShape* shape)
{
    const auto width = static_cast<int32_t>(TiffGetValue(directory, kTagImageWidth));
    const auto height = static_cast<int32_t>(TiffGetValue(directory, kTagImageLength));
    if (width < 1 || height < 1 || height > kTiffMaxRows)
        return kImageUnknownFormat;
    const int32_t bits = TiffGetBitsPerSample(file, directory);
    if (bits == 0)
        return kImageUnknownFormat;
    const uint32_t samples = TiffFindEntry(directory, kTagBitsPerSample)->count;
    if (TiffFindEntry(directory, kTagSamplesPerPixel) && TiffGetValue(directory, kTagSamplesPerPixel) != samples)
        return kImageUnknownFormat;
    if (samples > 1 && TiffFindEntry(directory, kTagPlanarConfiguration) &&
        TiffGetValue(directory, kTagPlanarConfiguration) != kPlanarContig)
        return kImageUnknownFormat;
    const uint64_t rowBytes = TiffRowBytes(bits, width);
    if (rowBytes > kMaxBufferBytes)
        return kImageUnknownFormat;
    *shape = {width, height, bits, static_cast<uint32_t>(rowBytes)};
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

// The first `needed` values of a StripOffsets or StripByteCounts entry, in
// the entry's own type (SHORT or LONG), from the entry itself when they fit
// in it, else from the table its value points at.
ImageStatus ReadStripTable(TiffFile* file, const TiffEntry& entry, uint32_t needed, uint32_t* out)
{
    if (entry.type != kTiffShort && entry.type != kTiffLong)
        return kImageUnknownFormat;
    const uint32_t size = TiffTypeSize(entry.type);
    uint8_t table[kTiffMaxStrips * 4];
    if (TiffEntryIsExternal(entry)) {
        if (entry.value == 0 || FileSeek(entry.value, file->handle) != entry.value)
            return kImageUnknownFormat;
        if (!ReadExactly(table, needed * size, file->handle))
            return kImageReadError;
    } else {
        StoreLe32(table, entry.value);
    }
    for (uint32_t i = 0; i < needed; ++i)
        out[i] = size == 2 ? LoadLe16(table + 2 * i) : LoadLe32(table + 4 * i);
    return kImageOk;
}

// Strip tables that cover every row of the image, or the reason they do not.
ImageStatus ReadStripLayout(TiffFile* file, const TiffDirectory& directory, const ImageShape& shape,
                            uint32_t compression, StripLayout* layout)
{
    const TiffEntry* offsets = TiffFindEntry(directory, kTagStripOffsets);
    if (!offsets || offsets->count == 0 || offsets->count > kTiffMaxStrips)
        return kImageUnknownFormat;
    const auto height = static_cast<uint32_t>(shape.height);
    uint32_t rowsPerStrip = TiffGetValue(directory, kTagRowsPerStrip);
    if (rowsPerStrip == 0) {
        // Without RowsPerStrip a single strip holds the whole image.
        if (offsets->count != 1)
            return kImageUnknownFormat;
        rowsPerStrip = height;
    }
    rowsPerStrip = std::min(rowsPerStrip, height);
    const uint32_t needed = (height + rowsPerStrip - 1) / rowsPerStrip;
    if (needed > offsets->count)
        return kImageUnknownFormat;
    const TiffEntry* counts = TiffFindEntry(directory, kTagStripByteCounts);
    if (!counts && !(offsets->count == 1 && compression == kCompressionNone))
        return kImageUnknownFormat;
    if (counts && counts->count < needed)
        return kImageUnknownFormat;

    layout->rowsPerStrip = rowsPerStrip;
    layout->stripCount = needed;
    layout->haveByteCounts = counts != nullptr;
    ImageStatus status = ReadStripTable(file, *offsets, needed, layout->offsets);
    if (status == kImageOk && counts)
        status = ReadStripTable(file, *counts, needed, layout->byteCounts);
    return status;
}

// Every TIFF LZW strip opens with a 9-bit Clear code; old-style (bit-reversed)
// LZW and damaged strips do not.
bool StartsWithClear(const uint8_t* strip, uint32_t length)
{
    return length >= 2 && ((strip[0] << 1) | (strip[1] >> 7)) == lzw::kClearCode;
}

// Stored bytes read for an LZW strip of `rawBytes` decoded bytes: a valid code
// stream never needs more (at most 12 bits a byte plus Clear codes), and bytes
// past the point where the output is full are never decoded.
uint32_t LzwInputLimit(uint32_t rawBytes)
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

}  // namespace

ImageStatus TiffReadDirectory(FileHandle handle, TiffDirectory* directory)
{
    *directory = TiffDirectory{};
    uint8_t buffer[32 * kTiffEntrySize];
    const int32_t got = FileRead(buffer, 2, handle);
    if (got == 0)
        return kImageOk;  // past the end of the file: an empty last directory
    if (got != 2)
        return kImageReadError;
    directory->entryCount = LoadLe16(buffer);

    for (uint32_t left = directory->entryCount; left > 0;) {
        const uint32_t chunk = std::min<uint32_t>(left, 32);
        if (!ReadExactly(buffer, chunk * kTiffEntrySize, handle))
            return kImageReadError;
        for (uint32_t i = 0; i < chunk; ++i) {
            const uint8_t* p = buffer + i * kTiffEntrySize;
            const TiffEntry entry{LoadLe16(p), LoadLe16(p + 2), LoadLe32(p + 4), LoadLe32(p + 8)};
            const int row = TiffKnownTagRow(entry.tag);
            if (row >= 0)
                directory->entries[row] = entry;  // a repeated tag replaces the earlier one
        }
        left -= chunk;
    }
    if (!ReadExactly(buffer, 4, handle))
        return kImageReadError;
    directory->nextOffset = LoadLe32(buffer);
    return kImageOk;
}

ImageStatus TiffOpenRead(const char* path, TiffFile** out)
{
    *out = nullptr;
    FileHandle handle;
    if (FileOpenRead(path, &handle) != kImageOk)
        return kImageOpenError;
    TiffFileOwner file(TiffAllocFile());
    if (!file) {
        FileClose(handle);
        return kImageMemoryError;
    }
    file->handle = handle;
    // Header: byte order and 42 are not examined; a file shorter than the
    // header reads as zeros, so an empty file has no image.
    if (FileRead(file->header, kTiffHeaderSize, handle) < 0)
        return kImageReadError;

    for (uint32_t offset = TiffDirectoryOffset(file.get(), 0); offset != 0;) {
        const int32_t k = file->imageCount;
        for (int32_t j = 0; j < k; ++j)
            if (TiffDirectoryOffset(file.get(), j) == offset)
                return kImageUnknownFormat;  // the chain loops back
        if (k == kTiffMaxImages)
            return kImageUnknownFormat;
        if (FileSeek(offset, handle) != offset)
            return kImageReadError;
        const ImageStatus status = TiffReadDirectory(handle, &file->directories[k]);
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
    ImageStatus status = CheckImageShape(file, directory, &shape);
    if (status != kImageOk)
        return status;

    uint32_t compression = TiffGetValue(directory, kTagCompression);
    if (compression == 0)
        compression = kCompressionNone;
    if (compression == kCompressionOldJpeg || compression == kCompressionJpeg)
        return TiffReadJpegImage(file, directory, sink, context);
    if (compression != kCompressionNone && compression != kCompressionLzw)
        return kImageUnknownFormat;
    uint32_t predictor = kPredictorNone;
    if (compression == kCompressionLzw && TiffFindEntry(directory, kTagPredictor))
        predictor = TiffGetValue(directory, kTagPredictor);
    if (predictor != kPredictorNone && predictor != kPredictorHorizontal)
        return kImageUnknownFormat;

    StripLayout layout;
    status = ReadStripLayout(file, directory, shape, compression, &layout);
    if (status != kImageOk)
        return status;
    const uint64_t stripBytes = uint64_t{layout.rowsPerStrip} * shape.rowBytes;
    if (stripBytes > kMaxBufferBytes)
        return kImageUnknownFormat;

    // One strip of rows (as stored, or as decoded), plus the stored LZW strip.
    MemBlock rows;
    MemBlock stored;
    if (!rows.Allocate(static_cast<size_t>(stripBytes)))
        return kImageMemoryError;
    const FileHandle handle = file->handle;
    const auto height = static_cast<uint32_t>(shape.height);
    // Where the file stands once a strip was read whole: strips stored one
    // after the other need no seek.
    uint64_t position = UINT64_MAX;
    for (uint32_t s = 0; s < layout.stripCount; ++s) {
        const uint32_t first = s * layout.rowsPerStrip;
        const uint32_t n = std::min(height - first, layout.rowsPerStrip);
        const uint32_t rawBytes = n * shape.rowBytes;
        if (layout.offsets[s] != position && FileSeek(layout.offsets[s], handle) != layout.offsets[s])
            return kImageReadError;
        if (compression == kCompressionNone) {
            // A strip that holds fewer bytes than its rows is not laid out
            // as this reader delivers rows (packed 6- or 12-bit samples).
            if (layout.haveByteCounts && layout.byteCounts[s] < rawBytes)
                return kImageUnknownFormat;
            if (!ReadExactly(rows.data(), rawBytes, handle))
                return kImageReadError;
            position = uint64_t{layout.offsets[s]} + rawBytes;
        } else {
            const uint32_t length = std::min(layout.byteCounts[s], LzwInputLimit(rawBytes));
            if (length < 2)
                return kImageUnknownFormat;
            if (stored.size() < length && !stored.Allocate(length))
                return kImageMemoryError;
            if (!ReadExactly(stored.data(), length, handle))
                return kImageReadError;
            position = uint64_t{layout.offsets[s]} + length;
            if (!StartsWithClear(stored.data(), length))
                return kImageUnknownFormat;
            const int32_t decoded = LzwDecode(rows.data(), static_cast<int32_t>(rawBytes), stored.data(),
                                              static_cast<int32_t>(length));
            if (decoded < 0)
                return kImageMemoryError;
            if (static_cast<uint32_t>(decoded) < rawBytes)
                return kImageUnknownFormat;  // damaged, or samples packed tighter than delivered
            if (predictor == kPredictorHorizontal)
                UndoHorizontalDifferencing(rows.data(), n, shape.rowBytes, (shape.bits + 7) / 8);
        }
        for (uint32_t i = 0; i < n; ++i)
            sink(context, static_cast<uint16_t>(first + i), rows.data() + static_cast<size_t>(i) * shape.rowBytes);
    }
    return kImageOk;
}
