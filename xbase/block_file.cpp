#include "xbase/block_file.h"

namespace xbase {

namespace {

Status OpenWith(const char* path, platform::OpenMode mode, platform::FileHandle* handle)
{
    *handle = platform::Current().Open(path, mode);
    return *handle == platform::kInvalidHandle ? Status::OpenError : Status::Ok;
}

}  // namespace

Status BlockFile::Create(const char* path)
{
    Close();
    return OpenWith(path, platform::OpenMode::CreateReadWrite, &handle_);
}

Status BlockFile::Open(const char* path)
{
    Close();
    return OpenWith(path, platform::OpenMode::ReadWriteExisting, &handle_);
}

Status BlockFile::ReadAt(uint32_t position, void* buffer, uint32_t count)
{
    uint32_t done = 0;
    platform::Backend& os = platform::Current();
    if (!IsOpen() || os.Seek(handle_, position) != position || !os.Read(handle_, buffer, count, &done) ||
        done != count)
        return Status::ReadError;
    return Status::Ok;
}

Status BlockFile::WriteAt(uint32_t position, const void* buffer, uint32_t count)
{
    uint32_t done = 0;
    platform::Backend& os = platform::Current();
    if (!IsOpen() || os.Seek(handle_, position) != position || !os.Write(handle_, buffer, count, &done) ||
        done != count)
        return Status::WriteError;
    return Status::Ok;
}

Status BlockFile::Size(uint32_t* size)
{
    // The smallest position holding no byte, by bisection over 32 bits.
    platform::Backend& os = platform::Current();
    uint64_t lo = 0, hi = 0xFFFFFFFFu;  // a byte exists below lo; none at hi
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo) / 2;
        uint8_t byte;
        uint32_t done = 0;
        auto at = static_cast<uint32_t>(mid);
        if (os.Seek(handle_, at) != at || !os.Read(handle_, &byte, 1, &done))
            return Status::ReadError;
        if (done == 1)
            lo = mid + 1;
        else
            hi = mid;
    }
    *size = static_cast<uint32_t>(lo);
    return Status::Ok;
}

Status BlockFile::Close()
{
    if (!IsOpen())
        return Status::Ok;
    bool ok = platform::Current().Close(handle_);
    handle_ = platform::kInvalidHandle;
    return ok ? Status::Ok : Status::WriteError;
}

}  // namespace xbase
