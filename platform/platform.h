// The operating-system seam. Everything the core needs from the system goes
// through here: file handles, directories, the directory search with DOS dates,
// today's date, buffered streams and the owner-less diagnostic message box.
// The POSIX backend gives Windows file-name semantics: path components and
// search patterns match without regard to case, and an open file is shared
// as on Windows (see OpenMode).
//
// Tests replace the backend (SetBackend) to inject faults or record calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace platform {

#ifdef _WIN32
inline constexpr char kPathSep = '\\';
#else
inline constexpr char kPathSep = '/';
#endif

// Windows paths are at most 259 characters plus the terminating zero.
inline constexpr int kMaxPath = 260;

using FileHandle = intptr_t;
inline constexpr FileHandle kInvalidHandle = -1;

// How a file is shared while open, per file and not per name (all names of a
// hard-linked file alike): a file open for reading may be opened for reading
// again, and any of its names may be deleted meanwhile, the open handle still
// reading it; a file open for writing cannot be opened again, not even for
// reading, and a file open at all cannot be opened for writing. So a run's
// journal is its own while it is open, and no target can be created over a
// source being read.
enum class OpenMode {
    ReadExisting,       // read only, the file must exist
    CreateReadWrite,    // read and write, created or truncated
    ReadWriteExisting,  // read and write, the file must exist and is kept
};

// What tells one file from another, whatever its names: two names with the
// same identity are one file (hard links).
struct FileId {
    uint64_t volume = 0;  // the volume's serial number, or the device
    uint64_t index = 0;   // the file's number on it
    bool operator==(const FileId&) const = default;
};

// One directory-search hit, as the C runtime's findfirst/findnext give it.
struct FindData {
    char name[256];      // file name only, no folder
    uint16_t dosDate;    // ((year - 1980) << 9) | (month << 5) | day
    uint16_t dosTime;    // (hour << 11) | (minute << 5) | (second / 2)
    uint32_t size;
    bool isDirectory;
};

struct Date {
    int year;   // e.g. 2026
    int month;  // 1..12
    int day;    // 1..31
};

// The volume (drive, file system) a path lies on.
struct VolumeInfo {
    uint64_t freeBytes = 0;  // what this user may still write there
    std::string volume;      // names the volume: equal texts, the same volume
};

// What became of a file's deletion.
enum class RemoveResult {
    Removed,
    Missing,  // there was no such file
    Denied,   // the system refused it: a protected file, or no right to it or its folder
    InUse,    // another program holds the file open
    Failed,   // any other reason, or one the system does not tell
};

class FindSearch;

class Backend {
public:
    virtual ~Backend() = default;

    virtual FileHandle Open(const char* path, OpenMode mode) = 0;
    virtual bool Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) = 0;
    virtual bool Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) = 0;
    // Absolute seek; returns the new position or 0xFFFFFFFF on failure.
    virtual uint32_t Seek(FileHandle h, uint32_t position) = 0;
    virtual bool Close(FileHandle h) = 0;
    // Forces the file's bytes to stable storage.
    virtual bool Sync(FileHandle h) = 0;
    // Forces a folder's entries (new, renamed or deleted files) to stable storage.
    virtual bool SyncDirectory(const char* path) = 0;

    // Creates one directory level; false when it exists or cannot be made.
    virtual bool CreateDirectory(const char* path) = 0;
    // Removes an empty directory; false when it is not empty or cannot go.
    virtual bool RemoveEmptyDirectory(const char* /*path*/) { return false; }
    // True when a file or folder of that name exists (access mode 0).
    virtual bool Exists(const char* path) = 0;
    virtual bool Remove(const char* path) = 0;
    // Deletes a file whatever its read-only attribute, as "del /f" does, and
    // says why it stays when it does. The system backends do this in Remove
    // too; this default, for backends that only know Remove, tells no reason.
    virtual RemoveResult RemoveFile(const char* path)
    {
        if (Remove(path))
            return RemoveResult::Removed;
        return Exists(path) ? RemoveResult::Failed : RemoveResult::Missing;
    }
    // Gives a file a new name, replacing any file of that name, in one step:
    // the file is found under one name or the other whatever happens. Both
    // names are in the same folder or at least on the same volume.
    virtual bool Rename(const char* from, const char* to) = 0;

    // Directory search over "folder<sep>pattern" with '*' and '?' wildcards.
    // Returns null when nothing matches; FindNext returns false at the end.
    virtual FindSearch* FindFirst(const char* pattern, FindData* out) = 0;
    virtual bool FindNext(FindSearch* search, FindData* out) = 0;
    virtual void FindClose(FindSearch* search) = 0;

    // The names of the folders directly inside `folder`, without "." and
    // ".." nor hidden or system ones; false when it cannot be read.
    virtual bool ListFolders(const char* /*folder*/, std::vector<std::string>* /*names*/) { return false; }
    // The volume holding `path`, an existing file or folder; false when the
    // system does not tell.
    virtual bool Volume(const char* /*path*/, VolumeInfo* /*out*/) { return false; }
    // The identity of the existing file `path`, looked up without opening it
    // for anything that would keep others out; false when it is not there.
    virtual bool FileIdentity(const char* path, FileId* out) = 0;

    // C runtime streams ("wt", "wb", "rb" ...) on a path with the backend's name rules.
    virtual std::FILE* OpenStream(const char* path, const char* mode) = 0;

    virtual Date Today() = 0;

    // Asks the system not to sleep (awake true) until the request is given
    // back (awake false). The request belongs to the calling thread and ends
    // with it. Nothing where the system takes no such request.
    virtual void KeepSystemAwake(bool /*awake*/) {}
};

// The backend of the machine the program runs on.
Backend& SystemBackend();
// The backend in force; SetBackend(nullptr) goes back to the system one.
Backend& Current();
void SetBackend(Backend* backend);

// Convenience calls on the current backend.
inline Backend& Os() { return Current(); }

// Today's date, from the current backend unless a test fixed it.
Date Today();
void SetTodayForTests(const Date* date);  // null restores the real date

// A path given on the command line, in the program's Windows-1252 form:
// POSIX systems hand it over in UTF-8, Windows in its ANSI code page. False
// when the code page cannot hold it.
bool CommandLinePath(const char* argument, std::string* path);

// Owner-less message box of the memory diagnostics: the running front end
// decides where it goes (a real box on Windows, a printed line in a console);
// during a run, the run takes it to its own thread (run/run.h).
using MessageSink = void (*)(const char* text, const char* caption);
// Returns the sink it replaces (null: the default printed line).
MessageSink SetOwnerlessMessageSink(MessageSink sink);
void OwnerlessMessageBox(const char* text, const char* caption);

// A backend that forwards every call to another one; tests derive from it and
// override only the calls they want to fail or observe.
class ForwardingBackend : public Backend {
public:
    explicit ForwardingBackend(Backend& inner) : inner_(inner) {}
    FileHandle Open(const char* p, OpenMode m) override { return inner_.Open(p, m); }
    bool Read(FileHandle h, void* b, uint32_t c, uint32_t* d) override { return inner_.Read(h, b, c, d); }
    bool Write(FileHandle h, const void* b, uint32_t c, uint32_t* d) override { return inner_.Write(h, b, c, d); }
    uint32_t Seek(FileHandle h, uint32_t p) override { return inner_.Seek(h, p); }
    bool Close(FileHandle h) override { return inner_.Close(h); }
    bool Sync(FileHandle h) override { return inner_.Sync(h); }
    bool SyncDirectory(const char* p) override { return inner_.SyncDirectory(p); }
    bool CreateDirectory(const char* p) override { return inner_.CreateDirectory(p); }
    bool RemoveEmptyDirectory(const char* p) override { return inner_.RemoveEmptyDirectory(p); }
    bool Exists(const char* p) override { return inner_.Exists(p); }
    bool Remove(const char* p) override { return inner_.Remove(p); }
    bool Rename(const char* f, const char* t) override { return inner_.Rename(f, t); }
    FindSearch* FindFirst(const char* p, FindData* o) override { return inner_.FindFirst(p, o); }
    bool FindNext(FindSearch* s, FindData* o) override { return inner_.FindNext(s, o); }
    void FindClose(FindSearch* s) override { inner_.FindClose(s); }
    bool ListFolders(const char* f, std::vector<std::string>* n) override { return inner_.ListFolders(f, n); }
    bool Volume(const char* p, VolumeInfo* o) override { return inner_.Volume(p, o); }
    bool FileIdentity(const char* p, FileId* o) override { return inner_.FileIdentity(p, o); }
    std::FILE* OpenStream(const char* p, const char* m) override { return inner_.OpenStream(p, m); }
    Date Today() override { return inner_.Today(); }
    void KeepSystemAwake(bool awake) override { inner_.KeepSystemAwake(awake); }

protected:
    Backend& inner_;
};

// Keeps the system from sleeping for as long as it lives, on the thread that
// made it, through the backend in force when it was made (whatever the end
// of the work it guards: its destructor gives the request back).
class KeepAwake {
public:
    KeepAwake() : backend_(Current()) { backend_.KeepSystemAwake(true); }
    ~KeepAwake() { backend_.KeepSystemAwake(false); }
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

private:
    Backend& backend_;
};

// The run's worker threads (platform/work_pool.h).
class WorkPool;

// A thread of the program: a Win32 thread on Windows, std::thread elsewhere.
// Destroying a started thread waits for it.
class Thread {
public:
    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs body(context) on a new thread; false when none can be made.
    bool Start(void (*body)(void*), void* context);
    // Waits for the thread to end; nothing when none was started.
    void Join();

    struct Handle;  // the backend's own

private:
    std::unique_ptr<Handle> handle_;
};

// The processors the process may run on (its affinity, not the machine's
// count), at least 1.
int ProcessorCount();

// What the system tells of the memory the process may use, 0 where it does
// not tell. A 32-bit process is bound by its address space (2 GiB, or 4 GiB
// for a large-address-aware program on 64-bit Windows) whatever the
// machine's memory; a 64-bit one by the machine's physical memory.
struct MemoryFacts {
    bool narrowAddresses = false;  // 32-bit addresses: the address space is the limit
    uint64_t addressSpace = 0;     // the process's user address space
    uint64_t addressSpaceFree = 0; // what of it is not taken yet
    uint64_t physical = 0;         // the machine's physical memory
};
MemoryFacts ProcessMemory();

// Ctrl+C and its kin (SIGINT and SIGTERM; the Windows console's control
// events): the first one sets `*stop` and lets the program end its work
// safely; a second one ends the program at once, as it would without this.
void StopOnInterrupt(std::atomic<bool>* stop);

// The console front end's view of its streams: true when `stream` is a
// terminal; UseUtf8Console makes a Windows console show UTF-8 output.
bool IsTerminal(std::FILE* stream);
void UseUtf8Console();

// A name hidden by its form alone: on POSIX systems one that begins with
// '.'; on Windows none (hidden files carry an attribute instead, and the
// directory search leaves them out).
bool IsHiddenName(const char* name);

#ifndef _WIN32
// How many times the backend has read a folder's names to match a path
// without regard to case, since the program started: what its name rules
// cost, for tests and benchmarks.
uint64_t FolderReads();
#endif

// Matches a file name against a pattern with '*' and '?', ignoring ASCII case,
// the way the Windows directory search does for 8-bit names.
bool WildcardMatch(const char* pattern, const char* name);

// FNV-1a over the ASCII-lower-cased bytes of `text`, going on from `hash`
// (from the start by default): names that differ only by case hash alike.
inline constexpr uint64_t kFoldedHashStart = 1469598103934665603ull;
uint64_t FoldedHash(const char* text, uint64_t hash = kFoldedHashStart);

// DOS date and time words from broken-down local time.
uint16_t MakeDosDate(int year, int month, int day);
uint16_t MakeDosTime(int hour, int minute, int second);

}  // namespace platform
