// Chunks served from a window of the file read ahead.
#include "tiff/tiff_read_window.h"

// Serves a chunk from bytes already held, else refills the window from the chunk's offset; only a
// refill touches `*position`.
ImageStatus ChunkReadWindow::Bytes(FileHandle handle, uint32_t offset, uint32_t length, uint64_t* position,
                                   const uint8_t** bytes)
{
    if (held_ > 0 && offset >= start_ && uint64_t{offset} + length <= start_ + held_) {
        *bytes = window_.data() + (offset - start_);
        return kImageOk;
    }
    if (!window_.data() && !window_.Allocate(kReadWindowBytes))
        return kImageMemoryError;
    // Emptied first: after a failed seek or read, window_ may no longer match start_, so nothing
    // may be served.
    held_ = 0;
    if (offset != *position && FileSeek(offset, handle) != offset) {
        *position = UINT64_MAX;
        return kImageReadError;
    }
    const int32_t got = FileRead(window_.data(), kReadWindowBytes, handle);
    *position = got < 0 ? UINT64_MAX : uint64_t{offset} + static_cast<uint32_t>(got);
    // Near the file's end a short read is normal and succeeds if it covers `length`.
    if (got < 0 || static_cast<uint32_t>(got) < length)
        return kImageReadError;
    start_ = offset;
    held_ = static_cast<uint32_t>(got);
    *bytes = window_.data();
    return kImageOk;
}
