// Stored chunk bytes read ahead in large pieces. A picture's strips lie one
// after the other and hold a few KiB each; reading each with a call of its
// own costs more in system calls than decoding some of them. The window
// reads kReadWindowBytes at a time and serves the chunks that lie inside it.
#pragma once

#include <cstdint>

#include "base/file_io.h"
#include "base/mem_block.h"

inline constexpr uint32_t kReadWindowBytes = 128u << 10;

class ChunkReadWindow {
public:
    // The `length` bytes at `offset` (0 < length <= kReadWindowBytes), from
    // the window when it holds them, else read into it from `offset` on with
    // the bytes that follow them. `*position` is where the file stands,
    // UINT64_MAX when unknown; a seek is made only when it is not `offset`.
    // -2 when the file does not hold them all or a read or seek fails, -5
    // without memory for the window. The bytes stay valid until the next call.
    ImageStatus Bytes(FileHandle handle, uint32_t offset, uint32_t length, uint64_t* position,
                      const uint8_t** bytes);

private:
    MemBlock window_;
    uint64_t start_ = 0;  // file offset of the window's first byte
    uint32_t held_ = 0;   // bytes of the file in the window
};
