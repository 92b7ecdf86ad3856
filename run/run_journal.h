// The resume journal: a text file beside the run's target (its path plus
// ".reprise") that lets a run cut short by a kill or a power cut be taken up
// again with the same source and target, ending in the files of one
// uninterrupted run.
//
// One record a line, each ending with the CRC-32 of its text and a line end
// (CR LF as written; LF alone is read too). Fields are separated by tabs;
// a tab, CR, LF or backslash inside a field is written \t, \r, \n or \\.
//   TKXREPRISE <version> <source> <target> <format>   the header, made atomically
//   DOSSIER <folder> <name>...                        a source folder's pictures in walk order
//   IMAGE <source> <pages> <report line>...           a picture handed over
// An IMAGE record is forced to disk before its source is deleted; the
// DOSSIER record of its folder is written just before the first IMAGE record
// of that folder and goes to disk with it. A last line without its line end
// is a record that never became durable (its source is still there): it is
// dropped. Anything else that is not as written refuses the resume.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

inline constexpr int kJournalVersion = 1;
inline constexpr char kJournalSuffix[] = ".reprise";

// The run a journal belongs to, as the operator named it.
struct JournalRun {
    std::string source;  // the CLIENTS.DAT path
    std::string target;  // the target file path; the journal lies beside it
    int targetFormat = 0;
};

// The pictures of one source folder in the order the walk found them, so
// that a resumed walk goes through them (gone or not) in the same order.
struct JournalFolder {
    std::string folder;
    std::vector<std::string> names;
};

// A picture whose targets are complete, on disk and read back, and whose
// source is deleted right after the record is durable.
struct JournalPicture {
    std::string source;
    int32_t pages = 0;
    // The lines its finishing writes into the report, each with its "\n"
    // (a 16-bit picture stretched to 8 bits); usually none.
    std::vector<std::string> reportLines;
};

// What an accepted journal holds.
struct JournalContents {
    JournalRun run;
    std::vector<JournalFolder> folders;
    std::vector<JournalPicture> pictures;  // in the order they were handed over
    uint32_t tornBytes = 0;                // an unfinished last line, dropped

    // Null when the journal does not hold that folder or picture.
    const JournalFolder* Folder(const std::string& folder) const;
    const JournalPicture* Picture(const std::string& source) const;

    // The folders a resumed run has walked: a folder walked a second time
    // (patients sharing a number) is seen as it is on disk.
    std::set<std::string> walkedFolders;

    std::map<std::string, size_t> folderIndex;
    std::map<std::string, size_t> pictureIndex;
};

enum class JournalStatus {
    Ok,
    Missing,          // no journal beside the target
    CannotOpen,       // there, but cannot be opened or read
    NotAJournal,      // does not start with the journal's magic word
    TruncatedHeader,  // ends before its header line does
    DamagedHeader,    // header of a bad form or checksum
    NewerVersion,     // written by a later version of the program
    OtherSource,      // the journal of a run from another source file
    OtherTarget,      // ... to another target file
    OtherFormat,      // ... in another target format
    DamagedRecord,    // a complete line of a bad form or checksum
    WriteError,       // cannot be created, written, forced to disk or removed
};

class RunJournal {
public:
    RunJournal() = default;
    ~RunJournal();  // closes the file and leaves it where it is
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // The journal's path for a target path.
    static std::string PathFor(const std::string& target);

    // Reads the journal of run.target and checks it without changing
    // anything on disk. A journal that belongs to another run is refused.
    static JournalStatus Read(const JournalRun& run, JournalContents* contents, int* failedLine);

    // Makes a new journal holding the header only: written under a temporary
    // name, forced to disk, renamed over any older file, and the folder
    // entry forced to disk. Open for appending afterwards.
    JournalStatus Create(const JournalRun& run);

    // Reads and checks the journal of run.target as Read does; once it is
    // accepted, its complete lines are made the whole journal again (a torn
    // last line goes, atomically as in Create) and it is open for appending.
    JournalStatus Resume(const JournalRun& run, JournalContents* contents);

    // Notes the listing of the folder being walked. It is written just
    // before the first picture of the folder handed over, if any, and only
    // once for a folder in the journal's life.
    void BeginFolder(const std::string& folder, const std::vector<std::string>& names);

    // Appends the picture's record (after the pending folder listing) and
    // forces it to disk; the source may be deleted once this returns Ok.
    JournalStatus Append(const JournalPicture& picture);

    // The same in two steps, for records made durable together: Stage only
    // encodes (nothing reaches the file), Flush writes what was staged and
    // forces it to disk with one flush. No source of a staged picture may
    // go before Flush returns Ok. After a failed flush the journal is
    // closed (the run stops on the write error) and later flushes fail.
    void Stage(const JournalPicture& picture);
    JournalStatus Flush();

    // The run completed: closes and deletes the journal, and forces the
    // folder entry to disk.
    JournalStatus Remove();

    // Closes the journal and leaves it for a later resume (a run that
    // stops before its end).
    void Close();

    bool IsOpen() const { return handle_ != platform::kInvalidHandle; }
    // The line (from 1) that a DamagedRecord or DamagedHeader concerns.
    int FailedLine() const { return failedLine_; }
    const std::string& Path() const { return path_; }

private:
    // Starts afresh for `run`: its path, nothing staged or written yet.
    void Reset(const JournalRun& run);
    JournalStatus WriteWhole(const std::string& bytes);

    std::string path_;
    platform::FileHandle handle_ = platform::kInvalidHandle;
    uint32_t size_ = 0;  // bytes of the journal; appends go there
    int failedLine_ = 0;
    std::string pendingFolder_;  // the encoded DOSSIER line not yet staged
    std::string pendingFolderPath_;
    std::string staged_;  // encoded lines not yet written
    std::vector<std::string> stagedFolders_;
    std::set<std::string> writtenFolders_;
};

// What a resumed walk does with each picture of a folder.
enum class ResumeStep {
    Convert,        // not handed over before: converted as in any run
    Replay,         // handed over and its source deleted: only its report lines and count
    ReleaseSource,  // handed over, killed before its source went: the source goes, then as Replay
};

struct ResumeEntry {
    std::string name;
    ResumeStep step = ResumeStep::Convert;
    const JournalPicture* record = nullptr;  // for Replay and ReleaseSource
};

// The pictures of `folder` in the order the first run walked them: the
// folder's recorded listing when the journal holds one (each name gone from
// the disk and handed over is replayed there; one gone without a record,
// which the program never does, is left out), then any name `found` now that
// the listing lacks, in the order found. Without a recorded listing nothing
// of the folder was handed over: `found` as it is, to convert. Sources are
// the folder, the platform's separator and the name.
std::vector<ResumeEntry> ResumeListing(const JournalContents& contents, const std::string& folder,
                                       const std::vector<std::string>& found);

// The operator's message about a journal that cannot be used or kept, in
// Windows-1252: `journal` is its path, `line` the line a damage concerns,
// `contents` what was read of it (for the other run's paths).
std::string JournalStatusMessage(JournalStatus status, const std::string& journal, int line,
                                 const JournalContents& contents);

// CRC-32 (the ISO-HDLC one of zip and PNG) of `size` bytes.
uint32_t JournalCrc32(const void* data, size_t size);
