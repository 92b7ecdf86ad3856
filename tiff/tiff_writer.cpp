// TIFF writer: one forward pass per image (directory, value area, strips),
// then the strip tables, the directory and the previous image's link are
// patched in place.
#include "tiff/tiff_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/lzw/lzw.h"
#include "platform/work_pool.h"
#include "base/byte_order.h"
#include "tiff/tiff_predictor.h"

namespace {

constexpr uint32_t kStripTargetBytes = 8192;
constexpr uint32_t kValueAreaSlack = 1024;
constexpr uint32_t kResolutionNumerator = 768;  // 768 / 8 = 96 pixels per inch
constexpr uint32_t kResolutionDenominator = 8;
constexpr uint32_t kMaxBufferBytes = 0x7FFFFFFF;

bool WriteExactly(const void* buffer, uint32_t count, FileHandle handle)
{
    return FileWrite(buffer, count, handle) == static_cast<int32_t>(count);
}

bool SeekTo(uint32_t position, FileHandle handle)
{
    return FileSeek(position, handle) == position;
}

// Appends entry data to the value area and gives the offset it starts at.
class ValueAreaWriter {
public:
    explicit ValueAreaWriter(uint8_t* area) : area_(area) {}
    uint32_t Append(const void* bytes, uint32_t count)
    {
        std::memcpy(area_ + cursor_, bytes, count);
        return Reserve(count);
    }
    // Room left zero, filled once the strips are known.
    uint32_t Reserve(uint32_t count)
    {
        const uint32_t at = cursor_;
        cursor_ += count;
        return at;
    }
    uint32_t Used() const { return cursor_; }

private:
    uint8_t* area_;
    uint32_t cursor_ = 0;
};

uint32_t StripCount(int32_t height, uint32_t rowsPerStrip)
{
    return (static_cast<uint32_t>(height) + rowsPerStrip - 1) / rowsPerStrip;
}

// -4 for anything the writer does not produce; nothing is written then.
ImageStatus CheckImageSpec(const TiffFile* file, const TiffImageSpec& def)
{
    if (TiffCheckImageShape(def.bits, def.width, def.height) != kImageOk)
        return kImageUnknownFormat;
    if (def.compression != kCompressionNone && def.compression != kCompressionLzw)
        return kImageUnknownFormat;
    if (def.compression == kCompressionLzw && def.predictor != kPredictorNone &&
        def.predictor != kPredictorHorizontal)
        return kImageUnknownFormat;
    if (!def.description || def.descriptionLength <= 4)
        return kImageUnknownFormat;
    if (file->imageCount >= kTiffMaxImages)
        return kImageUnknownFormat;
    return kImageOk;
}

}  // namespace

ImageStatus TiffCheckImageShape(int32_t bits, int32_t width, int32_t height)
{
    if (bits != 8 && bits != 12 && bits != 16 && bits != 24)
        return kImageUnknownFormat;
    if (width < 1 || height < 1 || height > kTiffMaxRows)
        return kImageUnknownFormat;
    // The LZW output of a strip must stay addressable with 32-bit counts.
    const uint64_t rowBytes = TiffRowBytes(bits, width);
    const uint64_t stripBytes = uint64_t{TiffRowsPerStrip(height, rowBytes)} * rowBytes;
    if (rowBytes > kMaxBufferBytes || 2 * stripBytes > kMaxBufferBytes)
        return kImageUnknownFormat;
    return kImageOk;
}

uint32_t TiffRowsPerStrip(int32_t height, uint64_t rowBytes)
{
    const auto h = static_cast<uint64_t>(height);
    const uint64_t rows = std::max<uint64_t>((h + 1023) / 1024, kStripTargetBytes / std::max<uint64_t>(rowBytes, 1));
    return static_cast<uint32_t>(std::min(rows, h));
}

ImageStatus TiffCreate(const char* path, TiffFile** out)
{
    *out = nullptr;
    FileHandle handle;
    if (FileCreate(path, &handle) != kImageOk)
        return kImageOpenError;
    TiffFileOwner file;
    if (TiffAdoptHandle(handle, &file) != kImageOk)
        return kImageMemoryError;
    file->header[0] = file->header[1] = 0x49;  // "II": little-endian
    StoreLe16(file->header + 2, kTiffMagic);
    StoreLe32(file->header + 4, kTiffHeaderSize);
    if (!WriteExactly(file->header, kTiffHeaderSize, handle))
        return kImageWriteError;
    file->endOffset = kTiffHeaderSize;
    *out = file.release();
    return kImageOk;
}

ImageStatus TiffBuildDirectory(TiffDirectory* directory, uint32_t offset, const TiffImageSpec& def,
                               MemBlock* valueArea, uint32_t* valueLength)
{
    *directory = TiffDirectory{};
    const bool rgb = def.bits == 24;
    const uint64_t rowBytes = TiffRowBytes(def.bits, def.width);
    const uint32_t rowsPerStrip = TiffRowsPerStrip(def.height, rowBytes);
    const uint32_t strips = StripCount(def.height, rowsPerStrip);
    const auto descriptionLength = static_cast<uint32_t>(def.descriptionLength);
    if (!valueArea->Allocate(size_t{strips} * 8 + descriptionLength + kValueAreaSlack))
        return kImageMemoryError;
    ValueAreaWriter values(valueArea->data());

    TiffSetEntry(directory, kTagNewSubfileType, 1, def.subfileType);
    TiffSetEntry(directory, kTagImageWidth, 1, static_cast<uint32_t>(def.width));
    TiffSetEntry(directory, kTagImageLength, 1, static_cast<uint32_t>(def.height));
    if (rgb) {
        uint8_t bitsPerSample[6];
        for (int i = 0; i < 3; ++i)
            StoreLe16(bitsPerSample + 2 * i, 8);
        TiffSetEntry(directory, kTagBitsPerSample, 3, values.Append(bitsPerSample, sizeof bitsPerSample));
    } else {
        TiffSetEntry(directory, kTagBitsPerSample, 1, static_cast<uint32_t>(def.bits));
    }
    TiffSetEntry(directory, kTagCompression, 1, def.compression);
    TiffSetEntry(directory, kTagPhotometricInterpretation, 1, rgb ? kPhotometricRgb : kPhotometricBlackIsZero);
    TiffSetEntry(directory, kTagImageDescription, descriptionLength,
                 values.Append(def.description, descriptionLength));
    const uint32_t offsetsValue = strips == 1 ? 0 : values.Reserve(strips * 4);
    TiffSetEntry(directory, kTagStripOffsets, strips, offsetsValue);
    TiffSetEntry(directory, kTagSamplesPerPixel, 1, rgb ? 3 : 1);
    TiffSetEntry(directory, kTagRowsPerStrip, 1, rowsPerStrip);
    const uint32_t countsValue = strips == 1 ? 0 : values.Reserve(strips * 4);
    TiffSetEntry(directory, kTagStripByteCounts, strips, countsValue);
    uint8_t resolution[8];
    StoreLe32(resolution, kResolutionNumerator);
    StoreLe32(resolution + 4, kResolutionDenominator);
    TiffSetEntry(directory, kTagXResolution, 1, values.Append(resolution, sizeof resolution));
    TiffSetEntry(directory, kTagYResolution, 1, values.Append(resolution, sizeof resolution));
    TiffSetEntry(directory, kTagPlanarConfiguration, 1, kPlanarContig);
    TiffSetEntry(directory, kTagResolutionUnit, 1, kResolutionUnitInch);
    if (def.predictor != 0)
        TiffSetEntry(directory, kTagPredictor, 1, def.predictor);

    // The value area follows the directory: turn area positions into offsets.
    const uint32_t areaOffset = offset + TiffDirectorySize(*directory);
    for (TiffEntry& entry : directory->entries)
        if (entry.tag != 0 && TiffEntryIsExternal(entry))
            entry.value += areaOffset;
    if (strips == 1)
        TiffFindEntry(*directory, kTagStripOffsets)->value = areaOffset + values.Used();
    *valueLength = values.Used();
    return kImageOk;
}

ImageStatus TiffWriteDirectory(TiffFile* file, const TiffDirectory& directory)
{
    uint8_t bytes[2 + kTiffMaxEntries * kTiffEntrySize + 4];
    const uint32_t count = directory.entryCount;
    StoreLe16(bytes, static_cast<uint16_t>(count));
    uint8_t* p = bytes + 2;
    for (uint32_t i = 0; i < count; ++i, p += kTiffEntrySize) {
        const TiffEntry& e = directory.entries[i];
        StoreLe16(p, e.tag);
        StoreLe16(p + 2, e.type);
        StoreLe32(p + 4, e.count);
        StoreLe32(p + 8, e.value);
    }
    StoreLe32(p, directory.nextOffset);
    return WriteExactly(bytes, TiffDirectorySize(directory), file->handle) ? kImageOk : kImageWriteError;
}

ImageStatus TiffStartImage(TiffFile* file, const TiffImageSpec& def)
{
    const int32_t k = file->imageCount;
    const FileHandle handle = file->handle;
    if (k > 0) {
        // Link: the previous directory's next-directory offset, just after its entries.
        TiffDirectory& previous = file->directories[k - 1];
        previous.nextOffset = file->endOffset;
        const uint32_t linkAt = TiffDirectoryOffset(file, k - 1) + 2 + kTiffEntrySize * previous.entryCount;
        uint8_t link[4];
        StoreLe32(link, file->endOffset);
        if (!SeekTo(linkAt, handle) || !WriteExactly(link, 4, handle) || !SeekTo(file->endOffset, handle))
            return kImageWriteError;
    }
    TiffDirectory& directory = file->directories[k];
    MemBlock valueArea;
    uint32_t valueLength = 0;
    ImageStatus status = TiffBuildDirectory(&directory, file->endOffset, def, &valueArea, &valueLength);
    if (status != kImageOk)
        return status;
    const uint64_t end = uint64_t{file->endOffset} + TiffDirectorySize(directory) + valueLength;
    if (end > 0xFFFFFFFFu)
        return kImageWriteError;  // file positions are 32-bit
    status = TiffWriteDirectory(file, directory);
    if (status != kImageOk)
        return status;
    file->endOffset += TiffDirectorySize(directory);
    if (!WriteExactly(valueArea.data(), valueLength, handle))
        return kImageWriteError;
    file->endOffset += valueLength;
    return kImageOk;
}

ImageStatus TiffSetEntryData(TiffFile* file, TiffDirectory* directory, uint16_t tag, const uint8_t* data)
{
    TiffEntry* entry = TiffFindEntry(*directory, tag);
    if (!entry)
        return kTiffNoEntry;
    const uint32_t size = TiffEntryDataSize(*entry);
    if (TiffEntryIsExternal(*entry)) {
        if (!SeekTo(entry->value, file->handle) || !WriteExactly(data, size, file->handle))
            return kImageWriteError;
        return kImageOk;
    }
    uint8_t value[4] = {};
    std::memcpy(value, data, size);
    entry->value = LoadLe32(value);
    return kImageOk;
}

ImageStatus TiffRewriteDirectory(TiffFile* file, const TiffDirectory& directory, uint32_t offset)
{
    if (offset == 0)
        return kTiffNoEntry;
    if (!SeekTo(offset, file->handle))
        return kImageWriteError;
    const ImageStatus status = TiffWriteDirectory(file, directory);
    if (status != kImageOk)
        return status;
    return SeekTo(file->endOffset, file->handle) ? kImageOk : kImageWriteError;
}

namespace {

// What the strips of one image are made of.
struct StripPlan {
    uint32_t height;
    uint32_t rowsPerStrip;
    uint32_t rowBytes;
    uint32_t samples;
    uint32_t predictor;
    TiffRowSource source;
    void* context;

    uint32_t Count() const { return (height + rowsPerStrip - 1) / rowsPerStrip; }
    uint32_t StripBytes() const { return rowsPerStrip * rowBytes; }

    // Pulls strip s's rows into `raw`, differenced for the predictor, and
    // gives their length.
    uint32_t Fill(uint32_t s, uint8_t* raw) const
    {
        const uint32_t first = s * rowsPerStrip;
        const uint32_t n = std::min(height - first, rowsPerStrip);
        for (uint32_t i = 0; i < n; ++i)
            source(context, static_cast<uint16_t>(first + i), raw + static_cast<size_t>(i) * rowBytes);
        if (predictor == kPredictorHorizontal)
            ApplyHorizontalDifferencing(raw, n, rowBytes, samples);
        return n * rowBytes;
    }
};

// The strip tables as they go into the file, and the writing of one strip.
struct StripTables {
    uint8_t offsets[4 * kTiffMaxStrips];
    uint8_t counts[4 * kTiffMaxStrips];

    bool Write(TiffFile* file, uint32_t s, const uint8_t* strip, uint32_t length)
    {
        if (uint64_t{file->endOffset} + length > 0xFFFFFFFFu || !WriteExactly(strip, length, file->handle))
            return false;
        StoreLe32(offsets + 4 * s, file->endOffset);
        StoreLe32(counts + 4 * s, length);
        file->endOffset += length;
        return true;
    }
};

// The strips an image holds in memory at once when up to `threads` threads
// make them: two a thread, so that each finds one to make while the
// calling thread writes; one when the writing thread alone makes them.
constexpr uint32_t kStripsPerThread = 2;
uint32_t StripsAtOnce(int32_t threads)
{
    return threads > 1 ? static_cast<uint32_t>(threads) * kStripsPerThread : 1;
}

// The places of the strips in memory at once, raw and encoded, one after
// the other; strip s goes to place s mod places.
struct StripPlaces {
    uint32_t places = 0;
    size_t rawBytes = 0;
    size_t encodedBytes = 0;  // 0: the strips are stored raw
    MemBlock raw;
    MemBlock encoded;
    int32_t lengths[kTiffMaxStrips] = {};  // per place: the stored length, negative when LZW failed

    // Room for `wanted` strips, or as many fewer as memory allows down to
    // one: fewer threads then share the strips, and none is refused.
    bool Allocate(const StripPlan& plan, bool lzw, uint32_t wanted)
    {
        rawBytes = plan.StripBytes();
        encodedBytes = lzw ? static_cast<size_t>(lzw::EncodeBound(static_cast<int32_t>(rawBytes))) : 0;
        for (places = wanted; places > 0; places /= 2) {
            const uint64_t rawTotal = uint64_t{places} * rawBytes;
            const uint64_t encodedTotal = uint64_t{places} * encodedBytes;
            if (rawTotal <= kMaxBufferBytes && encodedTotal <= kMaxBufferBytes &&
                raw.Allocate(static_cast<size_t>(rawTotal)) &&
                (!lzw || encoded.Allocate(static_cast<size_t>(encodedTotal))))
                return true;
            raw.Reset();
        }
        return false;
    }

    void Make(const StripPlan& plan, uint32_t s)
    {
        const uint32_t p = s % places;
        uint8_t* rows = raw.data() + p * rawBytes;
        const uint32_t length = plan.Fill(s, rows);
        lengths[p] = encodedBytes ? LzwEncode(Stored(p), rows, static_cast<int32_t>(length))
                                  : static_cast<int32_t>(length);
    }
    uint8_t* Stored(uint32_t p) const
    {
        return encodedBytes ? encoded.data() + p * encodedBytes : raw.data() + p * rawBytes;
    }
    ImageStatus Write(TiffFile* file, StripTables* tables, uint32_t s) const
    {
        const uint32_t p = s % places;
        if (lengths[p] < 0)
            return kImageLzwError;
        return tables->Write(file, s, Stored(p), static_cast<uint32_t>(lengths[p])) ? kImageOk : kImageWriteError;
    }
};

// LZW strips are made by the executor, as many at once as it had threads
// free when the image started, and written in order by the calling thread,
// so the file is the same byte for byte whoever made them. Uncompressed
// strips are only rows copied: the calling thread makes them one by one.
ImageStatus WriteStrips(TiffFile* file, const StripPlan& plan, uint32_t compression, platform::Executor& executor,
                        StripTables* tables)
{
    const bool lzw = compression == kCompressionLzw;
    const uint32_t count = plan.Count();
    StripPlaces places;
    if (!places.Allocate(plan, lzw, std::min(count, StripsAtOnce(lzw ? executor.FreeThreads() : 1))))
        return kImageMemoryError;
    ImageStatus status = kImageOk;
    executor.RunInOrder(
        count, places.places, [&](uint32_t s) { places.Make(plan, s); },
        [&](uint32_t s) {
            status = places.Write(file, tables, s);
            return status == kImageOk;
        });
    return status;
}

}  // namespace

ImageStatus TiffWriteStrips(TiffFile* file, int32_t bits, TiffRowSource source, void* context,
                            platform::Executor& executor)
{
    TiffDirectory& directory = file->directories[file->imageCount];
    const auto width = static_cast<int32_t>(TiffGetValue(directory, kTagImageWidth));
    const uint32_t compression = TiffGetValue(directory, kTagCompression);
    const StripPlan plan{TiffGetValue(directory, kTagImageLength),
                         TiffGetValue(directory, kTagRowsPerStrip),
                         static_cast<uint32_t>(TiffRowBytes(bits, width)),
                         TiffGetValue(directory, kTagSamplesPerPixel),
                         compression == kCompressionLzw ? TiffGetValue(directory, kTagPredictor) : 0,
                         source,
                         context};
    StripTables tables;
    const ImageStatus written = WriteStrips(file, plan, compression, executor, &tables);
    if (written != kImageOk)
        return written;

    ImageStatus status = TiffSetEntryData(file, &directory, kTagStripOffsets, tables.offsets);
    if (status == kImageOk)
        status = TiffSetEntryData(file, &directory, kTagStripByteCounts, tables.counts);
    if (status == kImageOk)
        status = TiffRewriteDirectory(file, directory, TiffDirectoryOffset(file, file->imageCount));
    return status;
}

uint64_t TiffWriteMemoryBound(int32_t bits, int32_t width, int32_t height, int32_t descriptionLength,
                              int32_t threads)
{
    const uint64_t rowBytes = std::max<uint64_t>(TiffRowBytes(bits, width), 1);
    const uint64_t rowsPerStrip = std::max<uint32_t>(TiffRowsPerStrip(height, rowBytes), 1);
    const uint64_t stripBytes = rowsPerStrip * rowBytes;
    const uint64_t strips = (static_cast<uint64_t>(std::max(height, 1)) + rowsPerStrip - 1) / rowsPerStrip;
    const uint64_t valueArea = strips * 8 + static_cast<uint64_t>(std::max(descriptionLength, 0)) + 1024;
    const uint64_t atOnce = std::min<uint64_t>(StripsAtOnce(threads), strips);
    const uint64_t encoded = std::max<uint64_t>(2 * stripBytes, 10);
    return valueArea + atOnce * (stripBytes + encoded);
}

ImageStatus TiffWriteImage(TiffFile* file, int32_t width, int32_t height, int32_t bits,
                           const uint8_t* description, int32_t descriptionLength, uint32_t subfileType,
                           uint16_t compression, uint16_t predictor, TiffRowSource source, void* context,
                           platform::Executor& executor)
{
    const TiffImageSpec def{width,       height,      bits,
                             description, descriptionLength, subfileType,
                             compression, compression == kCompressionLzw ? predictor : uint16_t{0}};
    ImageStatus status = CheckImageSpec(file, def);
    if (status == kImageOk)
        status = TiffStartImage(file, def);
    if (status == kImageOk)
        status = TiffWriteStrips(file, bits, source, context, executor);
    if (status == kImageOk)
        ++file->imageCount;
    return status;
}
