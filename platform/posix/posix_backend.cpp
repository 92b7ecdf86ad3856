// POSIX backend: file descriptors behind the handle type, and Windows name
// rules on top of a case-sensitive file system. Each path component that does
// not exist as written is looked up in its folder without regard to case, so
// "Xray/12/IMG.TIF" finds "xray/12/img.tif". Names are UTF-8 on the system
// side and Windows-1252 on the program's side.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <list>
#include <unordered_map>
#include <unordered_set>
#include <cctype>
#include <strings.h>

#include "platform/cp1252_utf8.h"

namespace platform {

class FindSearch {
public:
    DIR* dir = nullptr;
    std::string folder;
    std::string pattern;
};

namespace {

bool LExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Which names the folders searched without regard to case hold, kept while
// the folder's stamp (its identity and change time) says they are current.
// A run creates thousands of patient folders side by side; without this each
// creation would read the whole letter folder again. Only a hash of each
// lower-cased name is kept (8 bytes a name); a hit reads the folder once more
// for the real spelling. Our own changes update the set in place, and a folder
// we make is known empty from the start, so neither it nor its parent is read
// because of it. A change that fails leaves the folder as it was, and its set
// with it.
class FolderCache {
public:
    bool Find(const std::string& folder, const std::string& name, std::string* real)
    {
        Listing* l = Current(folder);
        if (!l || !l->names.count(Hash(name)))
            return false;
        return Spelling(folder, name, real);
    }

    bool IsCurrent(const std::string& folder)
    {
        Listing* l = Lookup(folder);
        return l && Stamp(folder) == l->stamp;
    }

    // After a change of `name` in `folder` that succeeded: a set that was
    // current before the change is updated, any other one dropped.
    void Changed(const std::string& folder, const std::string& name, bool wasCurrent, bool added)
    {
        Listing* l = Lookup(folder);
        if (!l)
            return;
        if (!wasCurrent) {
            Forget(folder);
            return;
        }
        if (added)
            l->names.insert(Hash(name));
        else
            l->names.erase(Hash(name));  // a case twin would keep the hash; a lookup then reads the folder and misses
        l->stamp = Stamp(folder);
    }

    // `folder` has just been made here: it holds nothing but "." and "..".
    void Made(const std::string& folder)
    {
        FolderStamp now = Stamp(folder);
        if (now.sec < 0)
            return;
        Listing& l = Slot(folder);
        l.stamp = now;
        l.names = {Hash("."), Hash("..")};
    }

    // `folder` has gone.
    void Forget(const std::string& folder)
    {
        auto found = listings_.find(folder);
        if (found == listings_.end())
            return;
        recent_.erase(found->second.use);
        listings_.erase(found);
    }

    // Folders read for their names since the program started.
    uint64_t Reads() const { return reads_; }

private:
    struct FolderStamp {
        dev_t dev = 0;
        ino_t ino = 0;
        long sec = -1;
        long nsec = -1;
        bool operator==(const FolderStamp&) const = default;
    };
    struct Listing {
        FolderStamp stamp;
        std::unordered_set<uint64_t> names;
        std::list<std::string>::iterator use;  // its place in recent_
    };

    static uint64_t Hash(const std::string& s) { return FoldedHash(s.c_str()); }

    bool Spelling(const std::string& folder, const std::string& name, std::string* real)
    {
        DIR* d = ::opendir(folder.c_str());
        if (!d)
            return false;
        ++reads_;
        bool found = false;
        while (dirent* e = ::readdir(d)) {
            if (::strcasecmp(e->d_name, name.c_str()) == 0) {
                *real = e->d_name;
                found = true;
                break;
            }
        }
        ::closedir(d);
        return found;
    }

    static FolderStamp Stamp(const std::string& folder)
    {
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0)
            return {};
        return {st.st_dev, st.st_ino, static_cast<long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
    }

    Listing* Lookup(const std::string& folder)
    {
        auto found = listings_.find(folder);
        if (found == listings_.end())
            return nullptr;
        recent_.splice(recent_.begin(), recent_, found->second.use);
        return &found->second;
    }

    // The folder's listing, made empty when there was none; the least
    // recently used one goes when the cache is full.
    Listing& Slot(const std::string& folder)
    {
        if (Listing* l = Lookup(folder))
            return *l;
        if (listings_.size() >= kListings) {
            const std::string oldest = recent_.back();
            Forget(oldest);
        }
        recent_.push_front(folder);
        Listing& l = listings_[folder];
        l.use = recent_.begin();
        return l;
    }

    Listing* Current(const std::string& folder)
    {
        FolderStamp now = Stamp(folder);
        if (now.sec < 0)
            return nullptr;
        Listing* l = Lookup(folder);
        if (l && l->stamp == now)
            return l;
        DIR* d = ::opendir(folder.c_str());
        if (!d) {
            Forget(folder);
            return nullptr;
        }
        ++reads_;
        l = &Slot(folder);
        l->stamp = now;
        l->names.clear();
        while (dirent* e = ::readdir(d))
            l->names.insert(Hash(e->d_name));
        ::closedir(d);
        return l;
    }

    // The 26 letter folders, the source folders, and the patient folders of
    // every patient the run's workers may be busy with or have read ahead.
    static constexpr size_t kListings = 2048;
    std::unordered_map<std::string, Listing> listings_;
    std::list<std::string> recent_;  // most recently used first
    uint64_t reads_ = 0;
};

FolderCache g_folders;
// Pictures are converted on several threads at once: the cache is theirs in
// turn. A change holds it from before to after, so that the listing it
// updates is the one it saw.
std::mutex g_foldersMutex;

// Splits a resolved path into its folder and its name.
void SplitEntry(const std::string& real, std::string* folder, std::string* name)
{
    size_t slash = real.rfind('/');
    *folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : real.substr(0, slash));
    *name = slash == std::string::npos ? real : real.substr(slash + 1);
}

// What a change does to its entry.
enum class Entry { Added, FolderMade, Removed, FolderRemoved };

// Runs `change` on the resolved `path` and keeps the listing of its folder
// current (and that of the folder it makes or removes).
template <typename Change>
bool ChangeEntry(const std::string& real, Entry entry, Change change)
{
    std::string folder, name;
    SplitEntry(real, &folder, &name);
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    bool wasCurrent = g_folders.IsCurrent(folder);
    bool ok = change();
    if (!ok)
        return false;
    g_folders.Changed(folder, name, wasCurrent, entry == Entry::Added || entry == Entry::FolderMade);
    if (entry == Entry::FolderMade)
        g_folders.Made(real);
    else if (entry == Entry::FolderRemoved)
        g_folders.Forget(real);
    return true;
}

// Returns the real on-disk spelling (UTF-8) of `path` (Windows-1252),
// matching every component that exists only under another case. Components
// that do not exist are kept as written, so a path to a file about to be
// created resolves too.
std::string Resolve(const char* path)
{
    std::string in = Cp1252ToUtf8(path);
    if (in.empty() || LExists(in))
        return in;
    std::string out;
    size_t pos = 0;
    if (in[0] == '/') {
        out = "/";
        pos = 1;
    }
    bool missing = false;
    while (pos <= in.size()) {
        size_t next = in.find('/', pos);
        if (next == std::string::npos)
            next = in.size();
        std::string comp = in.substr(pos, next - pos);
        pos = next + 1;
        if (comp.empty())
            continue;
        std::string candidate = out + (out.empty() || out.back() == '/' ? "" : "/") + comp;
        if (!missing && !LExists(candidate) && comp != "." && comp != "..") {
            std::string real;
            std::lock_guard<std::mutex> lock(g_foldersMutex);
            if (g_folders.Find(out.empty() ? "." : out, comp, &real))
                candidate = out + (out.empty() || out.back() == '/' ? "" : "/") + real;
            else
                missing = true;
        }
        out = candidate;
    }
    return out;
}

// "*.tif" also matches "x.tiff" on Windows through the file's short 8.3 name,
// whose extension is the first three characters of the long one.
bool ShortExtensionMatch(const char* pattern, const char* name)
{
    const char* pdot = std::strrchr(pattern, '.');
    const char* ndot = std::strrchr(name, '.');
    if (!pdot || !ndot || std::strlen(pdot + 1) != 3 || std::strlen(ndot + 1) <= 3)
        return false;
    if (std::strpbrk(pdot + 1, "*?"))
        return false;
    std::string shortName(name, static_cast<size_t>(ndot - name) + 4);
    return WildcardMatch(pattern, shortName.c_str());
}

// `name` is the entry's Windows-1252 name, `systemName` its name on disk.
bool FillFindData(const FindSearch& s, const std::string& name, const char* systemName, FindData* out)
{
    std::string full = s.folder + "/" + systemName;
    struct stat st;
    if (::stat(full.c_str(), &st) != 0)
        return false;
    std::memset(out, 0, sizeof *out);
    std::strncpy(out->name, name.c_str(), sizeof out->name - 1);
    struct tm tmv;
    time_t t = st.st_mtime;
    ::localtime_r(&t, &tmv);
    int year = tmv.tm_year + 1900;
    if (year < 1980)
        year = 1980;
    out->dosDate = MakeDosDate(year, tmv.tm_mon + 1, tmv.tm_mday);
    out->dosTime = MakeDosTime(tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    out->size = static_cast<uint32_t>(st.st_size);
    out->isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool NextMatch(FindSearch* s, FindData* out)
{
    while (dirent* e = ::readdir(s->dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        // A name the code page cannot hold comes back with '?' in place of
        // what it lacks, as the Windows search gives it: opening it fails, so
        // the file is reported and stays where it is.
        std::string name;
        Utf8ToCp1252(e->d_name, &name, '?');
        if (!WildcardMatch(s->pattern.c_str(), name.c_str()) && !ShortExtensionMatch(s->pattern.c_str(), name.c_str()))
            continue;
        // Like findfirst with attribute mask 0: ordinary files only.
        if (FillFindData(*s, name, e->d_name, out) && !out->isDirectory)
            return true;
    }
    return false;
}

class PosixBackend final : public Backend {
public:
    FileHandle Open(const char* path, OpenMode mode) override
    {
        std::string real = Resolve(path);
        int flags = O_CLOEXEC;
        switch (mode) {
        case OpenMode::ReadExisting: flags |= O_RDONLY; break;
        case OpenMode::CreateReadWrite: flags |= O_RDWR | O_CREAT; break;
        case OpenMode::ReadWriteExisting: flags |= O_RDWR; break;
        }
        int fd = -1;
        ChangeEntry(real, Entry::Added, [&] { return (fd = ::open(real.c_str(), flags, 0644)) >= 0; });
        if (fd < 0)
            return kInvalidHandle;
        struct stat st;
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            return kInvalidHandle;
        }
        // The Windows share modes (OpenMode), on the file itself, which every
        // name of it shares: readers together, a writer alone. Deleting a
        // name never waits for a lock here.
        if (::flock(fd, (mode == OpenMode::ReadExisting ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
            ::close(fd);
            return kInvalidHandle;
        }
        if (mode == OpenMode::CreateReadWrite && ::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return kInvalidHandle;
        }
        return fd;
    }

    bool Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) override
    {
        *done = 0;
        auto* p = static_cast<char*>(buffer);
        while (*done < count) {
            ssize_t n = ::read(static_cast<int>(h), p + *done, count - *done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (n == 0)
                break;
            *done += static_cast<uint32_t>(n);
        }
        return true;
    }

    bool Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) override
    {
        *done = 0;
        auto* p = static_cast<const char*>(buffer);
        while (*done < count) {
            ssize_t n = ::write(static_cast<int>(h), p + *done, count - *done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            *done += static_cast<uint32_t>(n);
        }
        return true;
    }

    uint32_t Seek(FileHandle h, uint32_t position) override
    {
        off_t r = ::lseek(static_cast<int>(h), static_cast<off_t>(position), SEEK_SET);
        return r < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
    }

    bool Close(FileHandle h) override { return ::close(static_cast<int>(h)) == 0; }

    bool Sync(FileHandle h) override { return ::fsync(static_cast<int>(h)) == 0; }

    bool SyncDirectory(const char* path) override
    {
        int fd = ::open(Resolve(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool ok = ::fsync(fd) == 0;
        ::close(fd);
        return ok;
    }

    bool CreateDirectory(const char* path) override
    {
        std::string real = Resolve(path);
        return ChangeEntry(real, Entry::FolderMade, [&] { return ::mkdir(real.c_str(), 0755) == 0; });
    }

    bool RemoveEmptyDirectory(const char* path) override
    {
        std::string real = Resolve(path);
        return ChangeEntry(real, Entry::FolderRemoved, [&] { return ::rmdir(real.c_str()) == 0; });
    }

    bool Exists(const char* path) override { return ::access(Resolve(path).c_str(), F_OK) == 0; }

    bool Remove(const char* path) override { return RemoveFile(path) == RemoveResult::Removed; }

    // Deleting a name does not depend on the file's own mode (a read-only
    // file goes), only on its folder's; an immutable file stays.
    RemoveResult RemoveFile(const char* path) override
    {
        std::string real = Resolve(path);
        int error = 0;
        ChangeEntry(real, Entry::Removed, [&] {
            const bool removed = ::unlink(real.c_str()) == 0;
            error = removed ? 0 : errno;
            return removed;
        });
        switch (error) {
        case 0:
            return RemoveResult::Removed;
        case ENOENT:
        case ENOTDIR:
            return RemoveResult::Missing;
        case EPERM:
        case EACCES:
        case EROFS:
            return RemoveResult::Denied;
        case EBUSY:
        case ETXTBSY:
            return RemoveResult::InUse;
        default:
            return RemoveResult::Failed;
        }
    }

    bool Rename(const char* from, const char* to) override
    {
        std::string realFrom = Resolve(from);
        std::string realTo = Resolve(to);
        std::string fromFolder, fromName, toFolder, toName;
        SplitEntry(realFrom, &fromFolder, &fromName);
        SplitEntry(realTo, &toFolder, &toName);
        // Both folders' listings change under one hold of the cache.
        std::lock_guard<std::mutex> lock(g_foldersMutex);
        bool fromCurrent = g_folders.IsCurrent(fromFolder);
        bool toCurrent = fromFolder == toFolder ? fromCurrent : g_folders.IsCurrent(toFolder);
        if (::rename(realFrom.c_str(), realTo.c_str()) != 0)
            return false;
        g_folders.Changed(fromFolder, fromName, fromCurrent, false);
        // In one folder the first update already took the new stamp.
        g_folders.Changed(toFolder, toName, toCurrent, true);
        g_folders.Forget(realFrom);  // a folder renamed is found again under its new name
        return true;
    }

    FindSearch* FindFirst(const char* pattern, FindData* out) override
    {
        std::string full(pattern);
        size_t slash = full.rfind('/');
        auto* s = new FindSearch;
        s->folder = slash == std::string::npos ? "." : Resolve(full.substr(0, slash).c_str());
        s->pattern = slash == std::string::npos ? full : full.substr(slash + 1);
        s->dir = ::opendir(s->folder.c_str());
        if (!s->dir || !NextMatch(s, out)) {
            FindClose(s);
            return nullptr;
        }
        return s;
    }

    bool FindNext(FindSearch* search, FindData* out) override { return NextMatch(search, out); }

    void FindClose(FindSearch* search) override
    {
        if (!search)
            return;
        if (search->dir)
            ::closedir(search->dir);
        delete search;
    }

    std::FILE* OpenStream(const char* path, const char* mode) override
    {
        // Text mode does not exist here; callers write their own line ends.
        std::string m;
        for (const char* c = mode; *c; ++c)
            if (*c != 't')
                m += *c;
        const std::string real = Resolve(path);
        if (m.find_first_of("wa") == std::string::npos)
            return std::fopen(real.c_str(), m.c_str());
        std::FILE* f = nullptr;
        ChangeEntry(real, Entry::Added, [&] { return (f = std::fopen(real.c_str(), m.c_str())) != nullptr; });
        return f;
    }

    bool ListFolders(const char* folder, std::vector<std::string>* names) override
    {
        names->clear();
        const std::string real = Resolve(folder);
        DIR* dir = ::opendir(real.c_str());
        if (!dir)
            return false;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.')  // ".", ".." and hidden folders
                continue;
            struct stat st;
            if (::stat((real + "/" + e->d_name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            std::string name;
            Utf8ToCp1252(e->d_name, &name, '?');
            names->push_back(name);
        }
        ::closedir(dir);
        return true;
    }

    bool Volume(const char* path, VolumeInfo* out) override
    {
        const std::string real = Resolve(path);
        struct stat st;
        struct statvfs vfs;
        if (::stat(real.c_str(), &st) != 0 || ::statvfs(real.c_str(), &vfs) != 0)
            return false;
        out->freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        out->volume = std::to_string(static_cast<unsigned long long>(st.st_dev));
        return true;
    }

    bool FileIdentity(const char* path, FileId* out) override
    {
        struct stat st;
        if (::stat(Resolve(path).c_str(), &st) != 0)
            return false;
        out->volume = static_cast<uint64_t>(st.st_dev);
        out->index = static_cast<uint64_t>(st.st_ino);
        return true;
    }

    Date Today() override
    {
        time_t t = ::time(nullptr);
        struct tm tmv;
        ::localtime_r(&t, &tmv);
        return Date{tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday};
    }
};

}  // namespace

Backend& SystemBackend()
{
    static PosixBackend backend;
    return backend;
}

bool CommandLinePath(const char* argument, std::string* path) { return Utf8ToCp1252(argument, path); }

bool IsHiddenName(const char* name) { return name[0] == '.'; }

uint64_t FolderReads()
{
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    return g_folders.Reads();
}

}  // namespace platform
