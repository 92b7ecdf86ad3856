// The status codes of the table layer, and the positioned file access that
// the table, memo and index files share. All of it goes through the platform
// seam, so tests can make any read or write fail.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace xbase {

enum class Status : int32_t {
    Ok = 0,
    OpenError,      // a file cannot be created or opened
    ReadError,      // a read failed or came back short
    WriteError,     // a write failed; the open table accepts nothing more
    BadDefinition,  // field or tag definition refused at creation
    BadExpression,  // key or filter expression outside the supported subset
    BadFile,        // a file on disk is not what this layer writes
    Full,           // a record number or size beyond what the format holds
    NotOpen,
};

// One open file with reads and writes at absolute positions. Closed by the
// destructor if the owner did not close it.
class BlockFile {
public:
    BlockFile() = default;
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;
    ~BlockFile() { Close(); }

    Status Create(const char* path);  // created or truncated
    Status Open(const char* path);    // existing file, read and write
    bool IsOpen() const { return handle_ != platform::kInvalidHandle; }

    // Exactly `count` bytes at `position`, or ReadError.
    Status ReadAt(uint32_t position, void* buffer, uint32_t count);
    Status WriteAt(uint32_t position, const void* buffer, uint32_t count);
    // The file's length in bytes, found by probing reads: the seam has no
    // size query.
    Status Size(uint32_t* size);
    Status Close();

private:
    platform::FileHandle handle_ = platform::kInvalidHandle;
};

// Little- and big-endian integers in file images.
inline void PutLe16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v)
{
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}
inline void PutBe16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBe32(uint8_t* p, uint32_t v)
{
    PutBe16(p, v >> 16);
    PutBe16(p + 2, v);
}
inline uint32_t GetLe16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
inline uint32_t GetLe32(const uint8_t* p) { return GetLe16(p) | (GetLe16(p + 2) << 16); }
inline uint32_t GetBe16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t GetBe32(const uint8_t* p) { return (GetBe16(p) << 16) | GetBe16(p + 2); }

}  // namespace xbase
