// POSIX backend: file descriptors behind the handle type, and Windows name
// rules on top of a case-sensitive file system. Each path component that does
// not exist as written is looked up in its folder without regard to case, so
// "Xray/12/IMG.TIF" finds "xray/12/img.tif".
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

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

// Returns the real on-disk spelling of `path`, matching every component that
// exists only under another case. Components that do not exist are kept as
// written, so a path to a file about to be created resolves too.
std::string Resolve(const char* path)
{
    std::string in(path);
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
            DIR* d = ::opendir(out.empty() ? "." : out.c_str());
            bool found = false;
            if (d) {
                while (dirent* e = ::readdir(d)) {
                    if (::strcasecmp(e->d_name, comp.c_str()) == 0) {
                        candidate = out + (out.empty() || out.back() == '/' ? "" : "/") + e->d_name;
                        found = true;
                        break;
                    }
                }
                ::closedir(d);
            }
            if (!found)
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

bool FillFindData(const FindSearch& s, const char* name, FindData* out)
{
    std::string full = s.folder + "/" + name;
    struct stat st;
    if (::stat(full.c_str(), &st) != 0)
        return false;
    std::memset(out, 0, sizeof *out);
    std::strncpy(out->name, name, sizeof out->name - 1);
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
        if (!WildcardMatch(s->pattern.c_str(), e->d_name) &&
            !ShortExtensionMatch(s->pattern.c_str(), e->d_name))
            continue;
        // Like findfirst with attribute mask 0: ordinary files only.
        if (FillFindData(*s, e->d_name, out) && !out->isDirectory)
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
        int fd = ::open(real.c_str(), flags, 0644);
        if (fd < 0)
            return kInvalidHandle;
        struct stat st;
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            return kInvalidHandle;
        }
        // Share mode 0: nobody else may hold the file while we do.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
        return ::mkdir(Resolve(path).c_str(), 0755) == 0;
    }

    bool Exists(const char* path) override { return ::access(Resolve(path).c_str(), F_OK) == 0; }

    bool Remove(const char* path) override { return ::unlink(Resolve(path).c_str()) == 0; }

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
        return std::fopen(Resolve(path).c_str(), m.c_str());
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

}  // namespace platform
