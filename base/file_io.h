// File and memory primitives of the image side, and the ImageStatus codes.
// All file work of the TIFF reader and writer and of the source patient file
// goes through these calls; they return counts or negative ImageStatus codes
// and never throw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

using ImageStatus = int32_t;
using FileHandle = platform::FileHandle;

inline constexpr FileHandle kInvalidFileHandle = platform::kInvalidHandle;

enum : ImageStatus {
    kImageOk = 0,
    kImageOpenError = -1,
    kImageReadError = -2,
    kImageWriteError = -3,  // the only code that stops a run
    kImageUnknownFormat = -4,
    kImageMemoryError = -5,
    kImageNoImage = -6,
    kImageLzwError = -7,
    // The picture's data is damaged or its directory is ambiguous (a tag twice,
    // a value outside its range): read no further, keep the source.
    kImageDamaged = -8,
    kImageCloseError = -10,
};

inline constexpr uint32_t kSeekFailed = 0xFFFFFFFFu;

// Creates or truncates `path` for reading and writing, kept to this handle
// (platform::OpenMode tells how files are shared).
ImageStatus FileCreate(const char* path, FileHandle* handle);
// Opens an existing file read only, shared with other readers.
ImageStatus FileOpenRead(const char* path, FileHandle* handle);
ImageStatus FileClose(FileHandle handle);
// Bytes read (0 at end of file) or -2.
int32_t FileRead(void* buffer, uint32_t count, FileHandle handle);
// Bytes written or -3.
int32_t FileWrite(const void* buffer, uint32_t count, FileHandle handle);
// New absolute position, or kSeekFailed.
uint32_t FileSeek(uint32_t position, FileHandle handle);

// Zero-filled block, or null after the "GlobalAlloc" diagnostic box.
void* MemAlloc(size_t size);
// Releases a block from MemAlloc; a null address shows the "GlobalHandle" box.
void MemFree(void* address);

// printf format of the run-report line for a status: "%s" takes the path and,
// for codes outside the table, "%d" then takes the code. Null for 0 and -10.
const char* ImageStatusReportFormat(ImageStatus status);
