// Directory model operations shared by the reader and the writer.
#include "tiff/tiff_directory.h"

#include <new>

#include "base/byte_order.h"

TiffFile* TiffAllocFile()
{
    void* block = MemAlloc(sizeof(TiffFile));
    if (!block)
        return nullptr;
    auto* file = new (block) TiffFile{};
    file->handle = kInvalidFileHandle;
    return file;
}

ImageStatus TiffAdoptHandle(FileHandle handle, TiffFileOwner* out)
{
    out->reset(TiffAllocFile());
    if (!*out) {
        FileClose(handle);
        return kImageMemoryError;
    }
    (*out)->handle = handle;
    return kImageOk;
}

ImageStatus TiffClose(TiffFile* file)
{
    if (!file)
        return kImageOk;
    ImageStatus status = kImageOk;
    if (file->handle != kInvalidFileHandle)
        status = FileClose(file->handle);
    MemFree(file);
    return status;
}

uint16_t TiffLoad16(const TiffFile* file, const uint8_t* p)
{
    return file->bigEndian ? LoadBe16(p) : LoadLe16(p);
}

uint32_t TiffLoad32(const TiffFile* file, const uint8_t* p)
{
    return file->bigEndian ? LoadBe32(p) : LoadLe32(p);
}

uint32_t TiffDirectoryOffset(const TiffFile* file, int32_t k)
{
    if (k == 0)
        return TiffLoad32(file, file->header + 4);
    if (k >= 1 && k <= file->imageCount && k <= kTiffMaxImages)
        return file->directories[k - 1].nextOffset;
    return 0;
}

uint32_t TiffTypeSize(int type)
{
    switch (type) {
    case kTiffByte:
    case kTiffAscii:
    case kTiffUndefined:
        return 1;
    case kTiffShort:
        return 2;
    case kTiffLong:
        return 4;
    case kTiffRational:
        return 8;
    default:
        return 0;
    }
}

uint32_t TiffEntryDataSize(const TiffEntry& entry)
{
    const uint64_t size = uint64_t{TiffTypeSize(entry.type)} * entry.count;
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

bool TiffEntryIsExternal(const TiffEntry& entry)
{
    return TiffEntryDataSize(entry) > 4;
}

uint32_t TiffDirectorySize(const TiffDirectory& directory)
{
    return uint32_t{directory.entryCount} * kTiffEntrySize + 6;
}

const TiffEntry* TiffFindEntry(const TiffDirectory& directory, uint16_t tag)
{
    for (const TiffEntry& entry : directory.entries)
        if (entry.tag == tag)
            return &entry;
    return nullptr;
}

TiffEntry* TiffFindEntry(TiffDirectory& directory, uint16_t tag)
{
    return const_cast<TiffEntry*>(TiffFindEntry(static_cast<const TiffDirectory&>(directory), tag));
}

uint32_t TiffGetValue(const TiffDirectory& directory, uint16_t tag)
{
    const TiffEntry* entry = TiffFindEntry(directory, tag);
    return entry ? entry->value : 0;
}

bool TiffSetEntry(TiffDirectory* directory, uint16_t tag, uint32_t count, uint32_t value)
{
    const int row = TiffKnownTagRow(tag);
    const TiffEntry entry{tag, row >= 0 ? TiffKnownTags[row].type : uint16_t{kTiffLong}, count, value};
    TiffEntry* slots = directory->entries;
    for (int i = 0; i < kTiffMaxEntries; ++i) {
        if (slots[i].tag == tag) {
            slots[i] = entry;
            return true;
        }
        if (slots[i].tag == 0 || slots[i].tag > tag) {
            // A new tag: the last slot must be free to make room for it.
            if (slots[kTiffMaxEntries - 1].tag != 0)
                return false;
            for (int j = kTiffMaxEntries - 1; j > i; --j)
                slots[j] = slots[j - 1];
            slots[i] = entry;
            ++directory->entryCount;
            return true;
        }
    }
    return false;
}

int32_t TiffGetBitsPerSample(TiffFile* file, const TiffDirectory& directory)
{
    const TiffEntry* entry = TiffFindEntry(directory, kTagBitsPerSample);
    if (!entry)
        return 0;
    if (entry->count == 1) {
        const uint32_t bits = entry->value;
        return bits == 16 || bits == 12 || bits == 8 || bits == 6 ? static_cast<int32_t>(bits) : 0;
    }
    // Three samples: the three SHORTs lie at the value's offset.
    if (entry->count != 3 || entry->type != kTiffShort)
        return 0;
    uint8_t values[6];
    if (FileSeek(entry->value, file->handle) != entry->value ||
        FileRead(values, sizeof values, file->handle) != static_cast<int32_t>(sizeof values))
        return 0;
    const uint32_t sum = uint32_t{TiffLoad16(file, values)} + TiffLoad16(file, values + 2) + TiffLoad16(file, values + 4);
    return sum == 16 || sum == 24 ? static_cast<int32_t>(sum) : 0;
}
