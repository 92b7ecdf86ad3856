// A backend over the real one that makes the file system fail the way disks
// and files do, for whole transfer runs:
// - a target disk of limited size: every file under the target directory,
//   handles and streams alike, takes space as it grows, and a write that
//   does not fit writes what fits and fails, as on a full disk;
// - a read-only target: files and folders under the target's picture folders
//   cannot be created;
// - hooks on the source side: a file found by the directory search can be
//   removed, locked or made unreadable before the run opens it, and reads of
//   the source patient file can fail from a given block on;
// - target pictures whose close or forcing to disk fails, as a late write
//   error does.
// Every growth of a target file, every creation, sync, close and removal is
// logged, so a test can place a fault on a chosen write and check the order
// of events. Streams are wrapped with glibc's fopencookie: native builds only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace faults {

struct Growth {
    std::string path;
    int64_t usedBefore;  // target space in use before this write
    int64_t bytes;       // by how much the write made its file grow
};

struct Event {
    enum Kind { Search, Create, WriteFailed, Sync, SyncFailed, Close, CloseFailed, SyncDirectory, Remove } kind;
    std::string path;
};

class FaultyDisk : public platform::ForwardingBackend {
public:
    explicit FaultyDisk(std::string targetDirectory);
    ~FaultyDisk() override;
    FaultyDisk(const FaultyDisk&) = delete;
    FaultyDisk& operator=(const FaultyDisk&) = delete;

    // Space of the target disk in bytes; negative: unlimited.
    int64_t capacity = -1;
    // Files and folders below the target directory (the table, the VEXA file
    // and the report stay possible) cannot be created.
    bool readOnlyPictureFolders = false;
    // Called with the path of each file the directory search finds.
    std::function<void(const std::string& path)> onFound;
    // Called with the path of each target file made, on the thread making it.
    std::function<void(const std::string& path)> onCreate;
    // Reads of handles on these paths fail.
    std::vector<std::string> unreadable;
    // Reads of `failingSource` fail from this byte offset on.
    std::string failingSource;
    uint32_t failFromOffset = 0;
    // Closes of target files whose name contains this text fail (after the
    // close itself, as a deferred write error shows up).
    std::string failClosesOf;
    // Forcing to disk target files whose name contains this text fails,
    // once that many of them have been forced to disk.
    std::string failSyncsOf;
    int syncsBeforeFailing = 0;

    const std::vector<Growth>& growths() const { return growths_; }
    const std::vector<Event>& events() const { return events_; }
    bool IsTarget(const std::string& path) const;

    platform::FileHandle Open(const char* path, platform::OpenMode mode) override;
    bool Read(platform::FileHandle h, void* buffer, uint32_t count, uint32_t* done) override;
    bool Write(platform::FileHandle h, const void* buffer, uint32_t count, uint32_t* done) override;
    uint32_t Seek(platform::FileHandle h, uint32_t position) override;
    bool Close(platform::FileHandle h) override;
    bool Sync(platform::FileHandle h) override;
    bool SyncDirectory(const char* path) override;
    bool CreateDirectory(const char* path) override;
    bool Remove(const char* path) override;
    platform::FindSearch* FindFirst(const char* pattern, platform::FindData* out) override;
    bool FindNext(platform::FindSearch* search, platform::FindData* out) override;
    void FindClose(platform::FindSearch* search) override;
    std::FILE* OpenStream(const char* path, const char* mode) override;

    // Bytes of `count` at `position` of `path` that the disk takes; logs the growth.
    uint32_t Take(const std::string& path, uint64_t position, uint32_t count);

private:
    struct OpenFile {
        std::string path;
        uint64_t position;
    };
    void Found(const std::string& pattern, const platform::FindData& found);

    std::string target_;
    std::map<platform::FileHandle, OpenFile> open_;
    std::map<std::string, int64_t> sizes_;  // target files
    std::map<platform::FindSearch*, std::string> searches_;
    int64_t used_ = 0;
    std::vector<Growth> growths_;
    std::vector<Event> events_;
    // Pictures are prepared on several threads at once: every call holds it.
    std::recursive_mutex mutex_;
};

}  // namespace faults
