// File primitives over the platform seam, and the memory primitives over the
// C heap: zero-filled blocks with the diagnostic boxes of the original
// movable-memory layer.
#include "base/file_io.h"

#include <cstdlib>

ImageStatus FileCreate(const char* path, FileHandle* handle)
{
    *handle = platform::Current().Open(path, platform::OpenMode::CreateReadWrite);
    return *handle == kInvalidFileHandle ? kImageOpenError : kImageOk;
}

ImageStatus FileOpenRead(const char* path, FileHandle* handle)
{
    *handle = platform::Current().Open(path, platform::OpenMode::ReadExisting);
    return *handle == kInvalidFileHandle ? kImageOpenError : kImageOk;
}

ImageStatus FileClose(FileHandle handle)
{
    return platform::Current().Close(handle) ? kImageOk : kImageCloseError;
}

int32_t FileRead(void* buffer, uint32_t count, FileHandle handle)
{
    uint32_t done = 0;
    if (!platform::Current().Read(handle, buffer, count, &done))
        return kImageReadError;
    return static_cast<int32_t>(done);
}

int32_t FileWrite(const void* buffer, uint32_t count, FileHandle handle)
{
    uint32_t done = 0;
    if (!platform::Current().Write(handle, buffer, count, &done))
        return kImageWriteError;
    return static_cast<int32_t>(done);
}

uint32_t FileSeek(uint32_t position, FileHandle handle)
{
    return platform::Current().Seek(handle, position);
}

void* MemAlloc(size_t size)
{
    void* p = std::calloc(size ? size : 1, 1);
    if (!p)
        platform::OwnerlessMessageBox("Erreur Allocation", "GlobalAlloc");
    return p;
}

void MemFree(void* address)
{
    if (!address) {
        platform::OwnerlessMessageBox("Erreur Handle", "GlobalHandle");
        return;
    }
    std::free(address);
}

const char* ImageStatusReportFormat(ImageStatus status)
{
    switch (status) {
    case kImageOk:
    case kImageCloseError:
        return nullptr;
    case kImageOpenError:
        return "%s : Impossible d'ouvrir le fichier\n";
    case kImageReadError:
        return "%s : Erreur en lecture\n";
    case kImageWriteError:
        return "%s : Erreur en \xE9" "criture\n";
    case kImageUnknownFormat:
        return "%s : Format d'image inconnu\n";
    case kImageMemoryError:
        return "%s : Erreur d'allocation de m\xE9moire\n";
    case kImageNoImage:
        return "%s : Pas d'image dans le fichier\n";
    case kImageLzwError:
        return "%s : Probl\xE8me lors de la d\xE9" "compression LZW\n";
    case kImageDamaged:
        return "%s : Image endommag\xE9" "e\n";
    default:
        return "%s : Erreur non r\xE9" "f\xE9renc\xE9" "e n\xB0%d\n";
    }
}
