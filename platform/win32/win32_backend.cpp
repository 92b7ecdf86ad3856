// Win32 backend: kernel file handles behind the handle type, the system's own
// directory search (which already matches names without regard to case and
// through their short 8.3 names), DOS dates from the last-write time in local
// time, the local calendar date, and the request that keeps the system awake.
#include "platform/platform.h"

#include <windows.h>

#include <cstring>
#include <string>

// <windows.h> maps these names to their ANSI entry points; the backend's
// members of the same names must keep theirs.
#undef CreateDirectory

namespace platform {

class FindSearch {
public:
    HANDLE handle = INVALID_HANDLE_VALUE;
};

namespace {

HANDLE ToHandle(FileHandle h) { return reinterpret_cast<HANDLE>(h); }

// Attribute mask 0 of findfirst: ordinary files only, no folders, no hidden
// or system files.
constexpr DWORD kNotOrdinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

void FillFindData(const WIN32_FIND_DATAA& w, FindData* out)
{
    std::memset(out, 0, sizeof *out);
    // A file name has at most 255 characters; the rest of the field stays zero.
    std::memcpy(out->name, w.cFileName, strnlen(w.cFileName, sizeof out->name - 1));
    FILETIME local;
    WORD date = 0, time = 0;
    if (FileTimeToLocalFileTime(&w.ftLastWriteTime, &local))
        FileTimeToDosDateTime(&local, &date, &time);
    out->dosDate = date;
    out->dosTime = time;
    out->size = w.nFileSizeLow;
    out->isDirectory = (w.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Advances to the next ordinary file, starting with the entry in `w`.
bool SkipToOrdinary(HANDLE search, WIN32_FIND_DATAA* w)
{
    while (w->dwFileAttributes & kNotOrdinary) {
        if (!FindNextFileA(search, w))
            return false;
    }
    return true;
}

class Win32Backend final : public Backend {
public:
    FileHandle Open(const char* path, OpenMode mode) override
    {
        // Readers share with readers and let any name go (FILE_SHARE_DELETE:
        // a worker reading one name of a hard-linked file must not keep the
        // run from deleting another name). A writer lets others read only
        // through handles that share writing, which ours never do: so a file
        // being read cannot be opened for writing, and one being written
        // cannot be opened by this program at all.
        DWORD access = GENERIC_READ | GENERIC_WRITE;
        DWORD share = FILE_SHARE_READ;
        DWORD disposition = OPEN_EXISTING;
        switch (mode) {
        case OpenMode::ReadExisting:
            access = GENERIC_READ;
            share = FILE_SHARE_READ | FILE_SHARE_DELETE;
            break;
        case OpenMode::CreateReadWrite: disposition = CREATE_ALWAYS; break;
        case OpenMode::ReadWriteExisting: break;
        }
        HANDLE h = CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        return h == INVALID_HANDLE_VALUE ? kInvalidHandle : reinterpret_cast<FileHandle>(h);
    }

    bool FileIdentity(const char* path, FileId* out) override
    {
        // Attributes only, every kind of sharing granted: this look never
        // meets another handle's share mode, nor keeps anyone out.
        HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        BY_HANDLE_FILE_INFORMATION info;
        const bool ok = GetFileInformationByHandle(h, &info) != 0;
        CloseHandle(h);
        if (!ok)
            return false;
        out->volume = info.dwVolumeSerialNumber;
        out->index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
        return true;
    }

    bool Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) override
    {
        DWORD n = 0;
        BOOL ok = ReadFile(ToHandle(h), buffer, count, &n, nullptr);
        *done = n;
        return ok != 0;
    }

    bool Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) override
    {
        DWORD n = 0;
        BOOL ok = WriteFile(ToHandle(h), buffer, count, &n, nullptr);
        *done = n;
        return ok != 0;
    }

    uint32_t Seek(FileHandle h, uint32_t position) override
    {
        // A zero high word makes the low word unsigned, so every position up
        // to 4 GiB - 1 is reachable; without it the low word would be taken
        // as a signed distance and stop at 2 GiB.
        LONG high = 0;
        SetLastError(NO_ERROR);
        DWORD r = SetFilePointer(ToHandle(h), static_cast<LONG>(position), &high, FILE_BEGIN);
        if (r == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
            return 0xFFFFFFFFu;
        return high == 0 ? static_cast<uint32_t>(r) : 0xFFFFFFFFu;
    }

    bool Close(FileHandle h) override { return CloseHandle(ToHandle(h)) != 0; }

    bool Sync(FileHandle h) override { return FlushFileBuffers(ToHandle(h)) != 0; }

    // NTFS and FAT record a folder's entries with the file operations
    // themselves; there is nothing to flush separately.
    bool SyncDirectory(const char*) override { return true; }

    bool CreateDirectory(const char* path) override { return CreateDirectoryA(path, nullptr) != 0; }
    bool RemoveEmptyDirectory(const char* path) override { return RemoveDirectoryA(path) != 0; }

    bool Exists(const char* path) override { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

    bool Remove(const char* path) override { return RemoveFile(path) == RemoveResult::Removed; }

    // As "del /f": a read-only file loses its attribute and goes; one that
    // still cannot go gets its attribute back.
    RemoveResult RemoveFile(const char* path) override
    {
        if (DeleteFileA(path))
            return RemoveResult::Removed;
        DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesA(path);
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY &&
            SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY)) {
            if (DeleteFileA(path))
                return RemoveResult::Removed;
            error = GetLastError();
            SetFileAttributesA(path, attributes);
        }
        switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return RemoveResult::Missing;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return RemoveResult::Denied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return RemoveResult::InUse;
        default:
            return RemoveResult::Failed;
        }
    }

    // MOVEFILE_WRITE_THROUGH returns once the new name is on disk.
    bool Rename(const char* from, const char* to) override
    {
        return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }

    FindSearch* FindFirst(const char* pattern, FindData* out) override
    {
        WIN32_FIND_DATAA w;
        HANDLE h = FindFirstFileA(pattern, &w);
        if (h == INVALID_HANDLE_VALUE)
            return nullptr;
        if (!SkipToOrdinary(h, &w)) {
            ::FindClose(h);
            return nullptr;
        }
        FillFindData(w, out);
        auto* s = new FindSearch;
        s->handle = h;
        return s;
    }

    bool FindNext(FindSearch* search, FindData* out) override
    {
        WIN32_FIND_DATAA w;
        if (!FindNextFileA(search->handle, &w) || !SkipToOrdinary(search->handle, &w))
            return false;
        FillFindData(w, out);
        return true;
    }

    void FindClose(FindSearch* search) override
    {
        if (!search)
            return;
        ::FindClose(search->handle);
        delete search;
    }

    bool ListFolders(const char* folder, std::vector<std::string>* names) override
    {
        names->clear();
        const std::string pattern = std::string(folder) + "\\*";
        WIN32_FIND_DATAA w;
        HANDLE h = FindFirstFileA(pattern.c_str(), &w);
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError() == ERROR_FILE_NOT_FOUND;
        do {
            const DWORD attributes = w.dwFileAttributes;
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
                (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) ||
                std::strcmp(w.cFileName, ".") == 0 || std::strcmp(w.cFileName, "..") == 0)
                continue;
            names->emplace_back(w.cFileName);
        } while (FindNextFileA(h, &w));
        ::FindClose(h);
        return true;
    }

    bool Volume(const char* path, VolumeInfo* out) override
    {
        char root[MAX_PATH];
        ULARGE_INTEGER available;
        if (!GetVolumePathNameA(path, root, MAX_PATH) ||
            !GetDiskFreeSpaceExA(path, &available, nullptr, nullptr))
            return false;
        out->freeBytes = available.QuadPart;
        out->volume = root;
        // "c:\" and "C:\" are one drive.
        for (char& c : out->volume)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return true;
    }

    std::FILE* OpenStream(const char* path, const char* mode) override
    {
        // Streams never translate line ends, as on the POSIX backend: a 't'
        // becomes 'b' and callers write their own CR LF.
        std::string m;
        for (const char* c = mode; *c; ++c)
            if (*c != 't' && *c != 'b')
                m += *c;
        m += 'b';
        return std::fopen(path, m.c_str());
    }

    Date Today() override
    {
        SYSTEMTIME st;
        GetLocalTime(&st);
        return Date{st.wYear, st.wMonth, st.wDay};
    }

    void KeepSystemAwake(bool awake) override
    {
        // ES_CONTINUOUS keeps the state until the next call with it; the
        // display may still go dark, only sleep is held off.
        SetThreadExecutionState(awake ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
    }
};

}  // namespace

Backend& SystemBackend()
{
    static Win32Backend backend;
    return backend;
}

// The C runtime hands the arguments over in the ANSI code page already.
bool IsHiddenName(const char*) { return false; }

bool CommandLinePath(const char* argument, std::string* path)
{
    *path = argument;
    return true;
}

}  // namespace platform
