// Conversion of one source picture file into one target picture file per
// page: each page of the source TIFF is read into a DibHandle, small
// radiographs are doubled, and a new TIFF is written with the full picture
// and a reduced copy, each carrying the ImageHeaderBlock as its
// ImageDescription. Page 1 goes to the target name the walk gives, page k >= 2
// to that name with "-k" before its extension (Rfmx.tif, Rfmx-2.tif, ...).
// The source is deleted only once every page's target is complete, forced to
// disk, closed and read back: its full image must decode to exactly the
// picture written and its reduced image must be there at its size (a failure
// in any of these is a write error, which stops the run). A failure leaves
// the source in place, removes the targets of the file's other pages and
// writes one line into the run report, naming the page when the file has
// several.
//
// Radiographs (ConvertXrayFile) are 8-bit gray pictures; colour images
// (ConvertImageFile) are 24-bit pictures. The reader plans each page for the
// variant's form (tiff/tiff_pixels.h has the rules); a page with no faithful
// place in it (true colour or a colour palette in a radiograph folder, float
// or signed samples, other depths, 12-bit JPEG) is refused with -4 "Format
// d'image inconnu". A 16-bit gray page stretched to 8 bits is converted and
// noted in the report.
#pragma once

#include <string>
#include <vector>

#include "platform/work_pool.h"
#include "platform/memory_budget.h"
#include "platform/platform.h"
#include "run/run.h"
#include "run/run_journal.h"
#include "base/file_io.h"

struct TiffImagePlan;

// Results of ConvertXrayFile and ConvertImageFile.
inline constexpr int kConvertDone = 0;     // converted and source deleted, or not a ".tif"/".tiff" file (not counted)
inline constexpr int kConvertFailed = -1;  // failed and reported; the walk goes on
inline constexpr int kConvertStop = -2;    // write error reported; the run must stop

// Pictures of fewer pixels than this are doubled in width and height.
inline constexpr int64_t kSmallPicturePixels = 8192;

// Both report into the run's report and follow its options.
int ConvertXrayFile(Run& run, const char* source, const char* target);
int ConvertImageFile(Run& run, const char* source, const char* target);

// The two halves of a conversion, for pictures converted several at once.
// Preparing does all that concerns the picture's own files (reading the
// source, writing, forcing to disk and reading back the target) and may run
// on any thread; finishing does what the run must see in the walk's order
// (the report line, the source handed over) and runs on the run's thread.
// Preparing reads the run's options alone: it writes no report line and no
// counter.
// Convert...File is the one followed at once by the other.
struct PreparedPicture {
    enum Stage {
        Skipped,       // not a ".tif" file: left untouched
        SourceFailed,  // `status` is reported against the source
        TargetFailed,  // `status` is reported against the failed page's target, which may stand partly written
        NameTaken,     // a page's target name belongs to another picture: nothing written
        TooLarge,      // a page needs more memory than the process could hold (`memoryBound`): not read
        Written,       // every page's target is complete, on disk and read back: the source may go
    };
    Stage stage = Skipped;
    ImageStatus status = kImageOk;
    bool targetCreated = false;  // the failed page's target file was made, whole or not
    int32_t pages = 0;           // pages of the source, once counted
    int32_t failedPage = 0;      // the page a failure concerns, from 1; 0: the file as a whole
    int32_t pagesWritten = 0;    // pages whose targets stand complete
    bool deep = false;           // a 16-bit gray page was stretched to 8 bits
    uint64_t sourceBytes = 0;    // the source file's size, once found
    uint64_t targetBound = 0;    // upper bound of the bytes of the pages' targets (see TargetFileBound)
    uint64_t memoryBound = 0;    // the most memory one of its pages takes (see PageMemoryBound)
};
// With the run's dryRun option, preparing reads and decodes every page
// through the same reader and checks, and foresees the writer's refusals of
// a page's shape, but creates, writes and removes nothing: a picture that
// would be written ends Written with no target made, and finishing hands no
// source over.
// No limit on the pages of a source.
inline constexpr int32_t kAnyPageCount = 0x7FFFFFFF;
// `strips`: what makes the target's LZW strips (see TiffWriteImage): the
// run's workers, or the preparing thread alone.
// `maxPages`: a source with more pages fails with NameTaken before anything
// is written (page maxPages + 1's name is another picture's target).
// `budget`: each page is read only once its PageMemoryBound is admitted
// there, and fails as TooLarge when the budget's limit cannot hold it; null:
// no budget.
PreparedPicture PrepareXrayFile(const RunOptions& options, const char* source, const char* target,
                                platform::Executor& strips = platform::Inline(), int32_t maxPages = kAnyPageCount,
                                platform::MemoryBudget* budget = nullptr);
PreparedPicture PrepareImageFile(const RunOptions& options, const char* source, const char* target,
                                 platform::Executor& strips = platform::Inline(), int32_t maxPages = kAnyPageCount,
                                 platform::MemoryBudget* budget = nullptr);
// Reports or hands the source over; the result of Convert...File. When the
// run keeps a journal, the picture's record is made durable there between
// its targets' folder entry and the source's deletion. Pictures finished
// together share those flushes (images/hand_over.h); these two finish one.
int FinishPicture(Run& run, const PreparedPicture& prepared, const char* source, const char* target);
// A picture the interrupted run being resumed handed over: its targets
// stand. Its source goes when it is still there (that run stopped between
// the record and the deletion), and its report lines are written again.
int FinishResumedPicture(Run& run, const JournalPicture& record, const char* target, bool sourceLeft);
// Finishes a picture that was not written (every stage but Written): its
// report line, and the result as FinishPicture's.
int FinishUnwritten(Run& run, const PreparedPicture& prepared, const char* source, const char* target);
// A picture whose finishing stops the run (a write error): no picture after
// it is handed over.
bool StopsTheRun(const PreparedPicture& prepared);
// The report lines of a picture handed over, each with its "\n": a 16-bit
// picture stretched to 8 bits is noted; usually none.
std::vector<std::string> HandOverLines(const PreparedPicture& prepared, const char* source);
void WriteHandOverLines(RunReport& report, const JournalPicture& record);
// A prepared picture the run stopped before: its targets go, its source
// stays untouched, as if it had never been started.
void DiscardPicture(const PreparedPicture& prepared, const char* target);

// Upper bound of the bytes of one page's target file, from the picture as
// written (after the doubling of small radiographs): the header, each
// image's directory and values, the full image (LZW output at its worst: a
// 12-bit code per input byte plus Clear codes, or the raw rows when a
// radiograph is stored uncompressed) and the raw reduced image.
uint64_t TargetFileBound(int32_t width, int32_t height, bool colour, int32_t descriptionLength);

// The most memory converting one planned page takes at one time: the
// picture in memory (and its doubled copy for a small radiograph), with the
// largest of the reader's buffers, the writer's when up to `writerThreads`
// threads make its strips (an executor's MaxThreads), and those of the
// reading back of the target.
uint64_t PageMemoryBound(const TiffImagePlan& plan, bool colour, bool enlargeSmall, int32_t writerThreads);

// Target path of page `page` (from 1) of a source whose page 1 goes to
// `target`: "-page" before the extension of the name. False when the path
// would pass the path limit.
bool PageTargetPath(const char* target, int32_t page, char (&out)[platform::kMaxPath]);

// The report line of a picture that is not converted because converting
// one of its pages takes `bound` bytes of memory, more than the `limit` the
// process can hold.
void ReportTooLarge(RunReport& report, const char* what, uint64_t bound, uint64_t limit);

// The report line of a picture that is not converted because one of its
// target names is another picture's: `what` is the source, with its page.
void ReportNameTaken(RunReport& report, const char* what, const char* target);

// Writes the status's run-report line about `path`. False after a write
// error (-3), the one status that stops the run.
bool ReportImageStatus(RunReport& report, ImageStatus status, const char* path);

// The extension as fnsplit gives it: the file name's last '.' and what
// follows it, or the empty text at the path's end when the name has none.
const char* PathExtension(const char* path);
// The conversion's test for a TIFF file: the extension of the file's own
// name is ".tif" or ".tiff" in any case, whatever the folders' names hold
// ("a.tif" in a folder named "scans.tif" is one).
bool HasTifExtension(const char* path);

// Hands a picture over once its targets and its folder entries are on disk
// and its record, when the run keeps a journal, is durable: deletes the
// source, unless the run keeps its sources (a rehearsal). A source that
// cannot be deleted stays, named in the report with the reason and counted
// in the run's SourcesLeft; the picture is still converted, its targets
// being safe, and the journal, which keeps its record, has a resumed run
// try again.
void ReleaseSource(Run& run, const char* source);

