// Bounded reads of an open file shared by the reader's parts: a read that
// must return every byte asked for, and a probe that the file holds a byte
// before memory is taken for what lies up to it.
#pragma once

#include <cstdint>

#include "base/file_io.h"

inline bool ReadExactly(void* buffer, uint32_t count, FileHandle handle)
{
    return FileRead(buffer, count, handle) == static_cast<int32_t>(count);
}

// Whether the file holds a byte at `position`; the file then stands at `back`.
inline bool HoldsByteAt(FileHandle handle, uint64_t position, uint32_t back)
{
    uint8_t probe;
    return position < kSeekFailed && FileSeek(static_cast<uint32_t>(position), handle) == position &&
           ReadExactly(&probe, 1, handle) && FileSeek(back, handle) == back;
}
