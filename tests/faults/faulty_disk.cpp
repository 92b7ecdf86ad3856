/*
 * Puts itself between the platform layer and the real system backend, so that disk faults can be
 * produced on demand while real files are still written. Paths that begin with the target
 * directory are charged against a byte budget: handle writes and stream writes both go through
 * Take, which works from the tracked sizes and the running total and says how much still fits.
 * Other calls forward to the inner backend and may refuse before it or turn its success into a
 * failure after it. Several also append to an event list, whose order shows what was done when.
 */
#include "tests/faults/faulty_disk.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace faults {

namespace {

// A stream on a target file: each write asks the disk for room first.
struct StreamCookie {
    FaultyDisk* disk;
    std::string path;
    std::FILE* real;
    // Offset of the next byte to write; Take needs it to tell growth from overwriting.
    uint64_t position;
};

ssize_t StreamWrite(void* cookie, const char* buffer, size_t size)
{
    auto* c = static_cast<StreamCookie*>(cookie);
    const uint32_t room = c->disk->Take(c->path, c->position, static_cast<uint32_t>(size));
    const size_t written = std::fwrite(buffer, 1, room, c->real);
    c->position += written;
    if (written < size) {
        errno = ENOSPC;
        return written > 0 ? static_cast<ssize_t>(written) : -1;
    }
    return static_cast<ssize_t>(written);
}

// Closes the real file and frees the cookie, which belongs to the stream from the moment
// fopencookie succeeds.
int StreamClose(void* cookie)
{
    auto* c = static_cast<StreamCookie*>(cookie);
    const int result = std::fclose(c->real);
    delete c;
    return result;
}

}  // namespace

FaultyDisk::FaultyDisk(std::string targetDirectory)
    : ForwardingBackend(platform::SystemBackend()), target_(std::move(targetDirectory))
{
    // From here platform calls reach this object, so it must outlive their use of it; the
    // destructor takes it out again.
    platform::SetBackend(this);
}

FaultyDisk::~FaultyDisk() { platform::SetBackend(nullptr); }

// A plain text prefix test: paths must be spelled the same way as the target directory to match.
bool FaultyDisk::IsTarget(const std::string& path) const { return path.compare(0, target_.size(), target_) == 0; }

// Returns how many of count bytes may be written at position, and books the growth at once. Only
// bytes past the tracked end of the file cost space. With capacity 100, 90 used and a 40-byte
// file, 20 bytes at position 40 would end at 60; allowedEnd becomes 40 + 10 = 50, so room is 10
// and the total reaches 100. A negative capacity means no limit.
uint32_t FaultyDisk::Take(const std::string& path, uint64_t position, uint32_t count)
{
    // Streams (the run's thread) write while workers write their pictures.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!IsTarget(path))
        return count;
    int64_t& size = sizes_[path];
    const auto end = static_cast<int64_t>(position + count);
    int64_t allowedEnd = end;
    if (capacity >= 0 && used_ + std::max<int64_t>(0, end - size) > capacity)
        allowedEnd = size + (capacity - used_);
    // The clamp gives 0 when position already lies beyond the allowed end.
    const auto room = static_cast<uint32_t>(std::clamp<int64_t>(allowedEnd - static_cast<int64_t>(position), 0, count));
    const int64_t growth = std::max<int64_t>(0, static_cast<int64_t>(position + room) - size);
    if (growth > 0) {
        // Stores the total as it was before this growth, so it must come before the addition.
        growths_.push_back({path, used_, growth});
        used_ += growth;
        size += growth;
    }
    return room;
}

platform::FileHandle FaultyDisk::Open(const char* path, platform::OpenMode mode)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const bool create = mode == platform::OpenMode::CreateReadWrite;
    const bool target = IsTarget(path);
    // Refuses new files in subfolders only: with target "out/", "out/a" can be created but
    // "out/pics/a" cannot. Opening existing files is not affected.
    if (create && target && readOnlyPictureFolders &&
        std::string(path).find(platform::kPathSep, target_.size()) != std::string::npos)
        return platform::kInvalidHandle;
    const platform::FileHandle h = inner_.Open(path, mode);
    if (h == platform::kInvalidHandle)
        return h;
    open_[h] = OpenFile{path, 0};
    if (target) {
        if (create) {
            // Creating empties the file, so its old bytes go back to the budget; a path not seen
            // before yields 0 here.
            used_ -= sizes_[path];
            sizes_[path] = 0;
            events_.push_back({Event::Create, path});
            if (onCreate)
                onCreate(path);
        } else if (!sizes_.count(path)) {
            std::error_code ec;
            // A file that was there before is charged at its real size when first opened; later
            // opens use the tracked size.
            sizes_[path] = static_cast<int64_t>(std::filesystem::file_size(path, ec));
            used_ += sizes_[path];
        }
    }
    return h;
}

bool FaultyDisk::Read(platform::FileHandle h, void* buffer, uint32_t count, uint32_t* done)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    *done = 0;
    const OpenFile& f = open_[h];
    if (std::find(unreadable.begin(), unreadable.end(), f.path) != unreadable.end())
        return false;
    // Fails the whole read if it would pass the offset: with failFromOffset 100, 50 bytes from 50
    // succeed and 51 fail.
    if (!failingSource.empty() && f.path == failingSource && f.position + count > failFromOffset)
        return false;
    const bool ok = inner_.Read(h, buffer, count, done);
    open_[h].position += *done;
    return ok;
}

bool FaultyDisk::Write(platform::FileHandle h, const void* buffer, uint32_t count, uint32_t* done)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    *done = 0;
    OpenFile& f = open_[h];
    // The part that fits is really written and reported in done, yet the call returns false, as on
    // a disk that fills up midway.
    const uint32_t room = Take(f.path, f.position, count);
    bool ok = inner_.Write(h, buffer, room, done);
    f.position += *done;
    if (ok && room < count) {
        events_.push_back({Event::WriteFailed, f.path});
        ok = false;
    }
    return ok;
}

uint32_t FaultyDisk::Seek(platform::FileHandle h, uint32_t position)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const uint32_t at = inner_.Seek(h, position);
    // On this value the tracked position stays unchanged; otherwise it must follow the real one,
    // or Take and Read would judge the wrong range.
    if (at != 0xFFFFFFFFu)
        open_[h].position = at;
    return at;
}

bool FaultyDisk::Close(platform::FileHandle h)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Copied, since the erase below destroys the entry.
    const std::string path = open_[h].path;
    open_.erase(h);
    bool ok = inner_.Close(h);
    // The real close has already happened, so the handle is released even when failure is
    // reported.
    if (ok && IsTarget(path) && !failClosesOf.empty() && path.find(failClosesOf) != std::string::npos)
        ok = false;
    if (IsTarget(path))
        events_.push_back({ok ? Event::Close : Event::CloseFailed, path});
    return ok;
}

bool FaultyDisk::Sync(platform::FileHandle h)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string path = open_[h].path;
    bool ok = inner_.Sync(h);
    if (ok && IsTarget(path) && !failSyncsOf.empty() && path.find(failSyncsOf) != std::string::npos)
        ok = syncsBeforeFailing-- > 0;
    events_.push_back({ok ? Event::Sync : Event::SyncFailed, path});
    return ok;
}

bool FaultyDisk::SyncDirectory(const char* path)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Recorded before the call, so the event appears whatever the result.
    events_.push_back({Event::SyncDirectory, path});
    return inner_.SyncDirectory(path);
}

bool FaultyDisk::CreateDirectory(const char* path)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (readOnlyPictureFolders && IsTarget(path))
        return false;
    return inner_.CreateDirectory(path);
}

bool FaultyDisk::Remove(const char* path)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const bool ok = inner_.Remove(path);
    if (ok) {
        events_.push_back({Event::Remove, path});
        if (IsTarget(path)) {
            // Frees the file's bytes for later writes; an untracked file gives back 0.
            used_ -= sizes_[path];
            sizes_.erase(path);
        }
    }
    return ok;
}

void FaultyDisk::Found(const std::string& pattern, const platform::FindData& found)
{
    std::string folder(pattern);
    folder.erase(folder.rfind(platform::kPathSep) + 1);
    const std::string path = folder + found.name;
    if (onFound)
        onFound(path);
}

platform::FindSearch* FaultyDisk::FindFirst(const char* pattern, platform::FindData* out)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    events_.push_back({Event::Search, pattern});
    platform::FindSearch* search = inner_.FindFirst(pattern, out);
    if (search) {
        // Kept because FindNext receives only the search pointer, not the pattern.
        searches_[search] = pattern;
        Found(pattern, *out);
    }
    return search;
}

bool FaultyDisk::FindNext(platform::FindSearch* search, platform::FindData* out)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const bool found = inner_.FindNext(search, out);
    if (found)
        Found(searches_[search], *out);
    return found;
}

void FaultyDisk::FindClose(platform::FindSearch* search)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    searches_.erase(search);
    inner_.FindClose(search);
}

std::FILE* FaultyDisk::OpenStream(const char* path, const char* mode)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::FILE* real = inner_.OpenStream(path, mode);
    if (!real || !IsTarget(path))
        return real;
    // Unbuffered, so fwrite in StreamWrite reports what the file really took. The returned stream
    // has its own buffer, so lack of room may only show at a flush or close.
    std::setvbuf(real, nullptr, _IONBF, 0);
    used_ -= sizes_[path];
    sizes_[path] = 0;
    auto* cookie = new StreamCookie{this, path, real, 0};
    std::FILE* stream = fopencookie(cookie, mode, cookie_io_functions_t{nullptr, StreamWrite, nullptr, StreamClose});
    // Without a stream StreamClose will not run, so both resources are released here.
    if (!stream) {
        std::fclose(real);
        delete cookie;
    }
    return stream;
}

}  // namespace faults
