// TIFF reader: the header and directory chain of either byte order, each
// directory checked entry by entry as it is read, the image search, the
// image info and the texts.
#include "tiff/tiff_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "tiff/tiff_file_reads.h"
#include "tiff/tiff_image_shape.h"
#include "tiff/tiff_tag_rules.h"

namespace {

constexpr uint16_t kBigTiffVersion = 43;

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
    // BitsPerSample, SampleFormat and ExtraSamples, and the strip tables of
    // an old-style JPEG page (read where JPEGInterchangeFormat says, not
    // through its strips): the reader takes the values it needs alone, but
    // other readers read every value the entry holds and refuse the
    // directory when one lies past the end of the file.
    const bool streamOnly = TiffGetValue(*directory, kTagCompression) == kCompressionOldJpeg;
    for (const uint16_t tag :
         {kTagBitsPerSample, kTagSampleFormat, kTagExtraSamples, kTagStripOffsets, kTagStripByteCounts}) {
        if (!streamOnly && (tag == kTagStripOffsets || tag == kTagStripByteCounts))
            continue;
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
    TiffFileOwner file;
    if (TiffAdoptHandle(handle, &file) != kImageOk)
        return kImageMemoryError;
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
    const TiffDirectory* found = nullptr;
    ImageShape shape;
    ImageStatus status = FindShapedImage(file, subfileType, &found, &shape);
    if (status != kImageOk)
        return status;
    const TiffDirectory& directory = *found;
    if (width)
        *width = shape.width;
    if (height)
        *height = shape.height;
    status = ReadText(file, directory, kTagImageDescription, description, descriptionLength);
    if (status != kImageOk)
        return status;
    return ReadText(file, directory, kTagModel, model, modelLength);
}

ImageStatus TiffGetDirectoryTexts(TiffFile* file, const TiffDirectory& directory, uint8_t* description,
                                  int32_t* descriptionLength, uint8_t* model, int32_t* modelLength)
{
    const ImageStatus status = ReadText(file, directory, kTagImageDescription, description, descriptionLength);
    if (status != kImageOk)
        return status;
    return ReadText(file, directory, kTagModel, model, modelLength);
}
