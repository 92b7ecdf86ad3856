// An in-memory file system behind the platform seam, for the fuzz targets:
// files are byte vectors keyed by their exact path, so a harness can hand
// arbitrary bytes to the code under test as a file and look at what it wrote
// without touching the disk. Only what the harnesses reach is modelled:
// handles with a position, the directory search over one folder, removal.
// Streams are refused (the run report then drops its lines).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fuzz {

class MemoryFiles : public platform::Backend {
public:
    // Installs itself as the current backend for its lifetime.
    MemoryFiles();
    ~MemoryFiles() override;
    MemoryFiles(const MemoryFiles&) = delete;
    MemoryFiles& operator=(const MemoryFiles&) = delete;

    void Put(const std::string& path, const uint8_t* data, size_t size);
    // Null when there is no such file.
    const std::vector<uint8_t>* Get(const std::string& path) const;
    // Handles still open: the code under test must close what it opened.
    size_t OpenHandles() const { return handles_.size(); }

    platform::FileHandle Open(const char* path, platform::OpenMode mode) override;
    bool Read(platform::FileHandle h, void* buffer, uint32_t count, uint32_t* done) override;
    bool Write(platform::FileHandle h, const void* buffer, uint32_t count, uint32_t* done) override;
    uint32_t Seek(platform::FileHandle h, uint32_t position) override;
    bool Close(platform::FileHandle h) override;
    bool Sync(platform::FileHandle h) override;
    bool SyncDirectory(const char* path) override;
    bool CreateDirectory(const char* path) override;
    bool Exists(const char* path) override;
    bool FileIdentity(const char* path, platform::FileId* out) override;
    bool Remove(const char* path) override;
    bool Rename(const char* from, const char* to) override;
    platform::FindSearch* FindFirst(const char* pattern, platform::FindData* out) override;
    bool FindNext(platform::FindSearch* search, platform::FindData* out) override;
    void FindClose(platform::FindSearch* search) override;
    std::FILE* OpenStream(const char* path, const char* mode) override;
    platform::Date Today() override;

private:
    struct OpenFile {
        std::string path;
        uint32_t position;
        bool writes;
    };
    struct Search {
        std::string folder;
        std::string pattern;
        std::string last;  // name handed out last; the next one sorts after it
    };
    bool NextMatch(Search* search, platform::FindData* out);

    std::map<std::string, std::vector<uint8_t>> files_;
    std::map<std::string, uint64_t> serials_;  // each file's identity
    uint64_t nextSerial_ = 1;
    std::map<platform::FileHandle, OpenFile> handles_;
    platform::FileHandle nextHandle_ = 3;
};

}  // namespace fuzz
