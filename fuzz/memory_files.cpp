/*
 * Answers the platform seam's file calls from maps in memory. An open handle holds only a path, a
 * position and its sharing mode, and reads and writes look the bytes up by that path, so the path
 * must stay in the map while a handle names it; Remove and Rename refuse otherwise. A second map
 * gives files an identity number that survives rewriting. The object must outlive the code that
 * uses the seam, which is handed a pointer to it.
 */
#include "fuzz/memory_files.h"

#include <algorithm>
#include <cstring>

namespace fuzz {

namespace {

// A file may not grow past this: the harnesses' inputs are small, and a
// writer running away shows up as a failed write instead of exhausted memory.
constexpr size_t kMaxFileSize = size_t{256} << 20;

// The separator is dropped and a bare name gives the empty folder: with '/' as separator,
// "a/b.tif" gives "a" and "b.tif" gives "".
std::string FolderOf(const std::string& path)
{
    size_t sep = path.rfind(platform::kPathSep);
    return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

}  // namespace

MemoryFiles::MemoryFiles() { platform::SetBackend(this); }

MemoryFiles::~MemoryFiles() { platform::SetBackend(nullptr); }

void MemoryFiles::Put(const std::string& path, const uint8_t* data, size_t size)
{
    files_[path].assign(data, data + size);
    // try_emplace keeps the number of a file already there, so new bytes do not change its
    // identity. The counter advances even then, leaving gaps; the numbers only have to differ.
    serials_.try_emplace(path, nextSerial_++);
}

// The pointer leads into the map: later writes show through it, and it dangles once the file is
// removed or renamed.
const std::vector<uint8_t>* MemoryFiles::Get(const std::string& path) const
{
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second;
}

platform::FileHandle MemoryFiles::Open(const char* path, platform::OpenMode mode)
{
    // Shared as the system shares it: readers together, a writer alone.
    for (const auto& [h, open] : handles_)
        if (open.path == path && (open.writes || mode != platform::OpenMode::ReadExisting))
            return platform::kInvalidHandle;
    auto it = files_.find(path);
    switch (mode) {
    case platform::OpenMode::ReadExisting:
    case platform::OpenMode::ReadWriteExisting:
        if (it == files_.end())
            return platform::kInvalidHandle;
        break;
    // Reached only when no handle has the path open, so truncating takes no bytes from under a
    // reader.
    case platform::OpenMode::CreateReadWrite:
        files_[path].clear();
        serials_.try_emplace(path, nextSerial_++);
        break;
    }
    // Handle numbers are not reused, so one kept after Close is refused instead of reaching
    // another file.
    platform::FileHandle h = nextHandle_++;
    handles_[h] = OpenFile{path, 0, mode != platform::OpenMode::ReadExisting};
    return h;
}

bool MemoryFiles::Read(platform::FileHandle h, void* buffer, uint32_t count, uint32_t* done)
{
    *done = 0;
    auto it = handles_.find(h);
    if (it == handles_.end())
        return false;
    const std::vector<uint8_t>& bytes = files_[it->second.path];
    uint32_t position = it->second.position;
    // Reading at or past the end succeeds with zero bytes. In a 10-byte file at position 8, a
    // request for 4 yields 2.
    if (position < bytes.size()) {
        *done = static_cast<uint32_t>(std::min<size_t>(count, bytes.size() - position));
        std::memcpy(buffer, bytes.data() + position, *done);
        it->second.position += *done;
    }
    return true;
}

bool MemoryFiles::Write(platform::FileHandle h, const void* buffer, uint32_t count, uint32_t* done)
{
    *done = 0;
    auto it = handles_.find(h);
    if (it == handles_.end())
        return false;
    std::vector<uint8_t>& bytes = files_[it->second.path];
    size_t end = size_t{it->second.position} + count;
    // A refused write leaves bytes and position as they were. Passing this test also keeps the end
    // within 32 bits for the cast below.
    if (end > kMaxFileSize)
        return false;
    // Seek does not check against the size, so a write may start past the end; resize fills the
    // gap with zeros. Writing 3 bytes at 5 in a 2-byte file gives 8 bytes, with 2 to 4 zero.
    if (bytes.size() < end)
        bytes.resize(end);
    if (count > 0)
        std::memcpy(bytes.data() + it->second.position, buffer, count);
    it->second.position = static_cast<uint32_t>(end);
    *done = count;
    return true;
}

uint32_t MemoryFiles::Seek(platform::FileHandle h, uint32_t position)
{
    auto it = handles_.find(h);
    if (it == handles_.end())
        return 0xFFFFFFFFu;
    it->second.position = position;
    return position;
}

bool MemoryFiles::Close(platform::FileHandle h) { return handles_.erase(h) == 1; }

bool MemoryFiles::Sync(platform::FileHandle h) { return handles_.count(h) == 1; }

bool MemoryFiles::SyncDirectory(const char*) { return true; }

bool MemoryFiles::CreateDirectory(const char*) { return true; }

bool MemoryFiles::Exists(const char* path) { return files_.count(path) == 1; }

bool MemoryFiles::FileIdentity(const char* path, platform::FileId* out)
{
    // One name a file: the number given to the file when it was made.
    if (files_.count(path) == 0)
        return false;
    *out = platform::FileId{0, serials_[path]};
    return true;
}

bool MemoryFiles::Remove(const char* path)
{
    // An open file is not deleted here (the harnesses never ask).
    for (const auto& [h, open] : handles_)
        if (open.path == path)
            return false;
    // The identity goes with the file, so one made later under this path gets a new number.
    serials_.erase(path);
    return files_.erase(path) == 1;
}

bool MemoryFiles::Rename(const char* from, const char* to)
{
    auto it = files_.find(from);
    if (it == files_.end())
        return false;
    for (const auto& [h, open] : handles_)
        if (open.path == from || open.path == to)
            return false;
    // The bytes are moved out first because erasing the entry destroys the vector. An existing
    // target is then replaced, content and identity both.
    std::vector<uint8_t> bytes = std::move(it->second);
    files_.erase(it);
    files_[to] = std::move(bytes);
    serials_[to] = serials_[from];
    serials_.erase(from);
    return true;
}

bool MemoryFiles::NextMatch(Search* search, platform::FindData* out)
{
    // The search resumes by path, not by a kept iterator, so files may be removed between calls.
    // Starting from the empty string, it visits paths in sorted order.
    for (auto it = files_.upper_bound(search->last); it != files_.end(); ++it) {
        const std::string& path = it->first;
        if (FolderOf(path) != search->folder)
            continue;
        std::string name = path.substr(search->folder.empty() ? 0 : search->folder.size() + 1);
        // A name that would not fit with its terminator is passed over, not cut short.
        if (!platform::WildcardMatch(search->pattern.c_str(), name.c_str()) || name.size() >= sizeof out->name)
            continue;
        *out = platform::FindData{};
        std::memcpy(out->name, name.c_str(), name.size() + 1);
        out->dosDate = platform::MakeDosDate(2001, 3, 5);
        out->dosTime = platform::MakeDosTime(12, 0, 0);
        out->size = static_cast<uint32_t>(it->second.size());
        search->last = path;
        return true;
    }
    return false;
}

platform::FindSearch* MemoryFiles::FindFirst(const char* pattern, platform::FindData* out)
{
    std::string full(pattern);
    size_t sep = full.rfind(platform::kPathSep);
    auto* search = new Search{FolderOf(full), full.substr(sep == std::string::npos ? 0 : sep + 1), ""};
    // On success the caller owns the search and must end it with FindClose; without a match it is
    // freed here.
    if (!NextMatch(search, out)) {
        delete search;
        return nullptr;
    }
    // The seam's search type is opaque: this backend's searches are its own.
    return reinterpret_cast<platform::FindSearch*>(search);
}

bool MemoryFiles::FindNext(platform::FindSearch* search, platform::FindData* out)
{
    return NextMatch(reinterpret_cast<Search*>(search), out);
}

void MemoryFiles::FindClose(platform::FindSearch* search) { delete reinterpret_cast<Search*>(search); }

std::FILE* MemoryFiles::OpenStream(const char*, const char*) { return nullptr; }

platform::Date MemoryFiles::Today() { return platform::Date{2026, 1, 15}; }

}  // namespace fuzz
