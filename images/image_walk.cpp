// The walk over one source picture folder: lists "*.tif", shows each name in
// the frame's caption, converts each file and counts it once, as converted or
// as failed (a file the conversion leaves untouched as not a TIFF file is
// counted as neither); a write error, or a stop asked for on the run, ends
// the walk and asks the run to stop.
//
// With several workers, pictures are prepared (read, written, forced to
// disk, read back) several at once on the run's workers, and finished in the
// walk's order on the run's thread: the caption, the report line, the source
// handed over and the counters come exactly as one worker gives them. The
// pictures found ready together are handed over as one batch, sharing the
// flush of their folder and of the journal (images/hand_over.h); a picture
// is never held back for one that is not ready. The folders of the next
// patients may be queued while a folder is walked (see PicturePipeline), so
// that the workers go on with their pictures across folders; a folder is
// listed once no folder queued before it can change it. A box a worker asks
// for (a memory diagnostic) is shown by the run's thread while it waits for
// a picture or once it has finished one. A write error or a stop ends the
// walk at that picture as it would with one worker: the pictures prepared
// after it are discarded (their targets go, their sources stay, but for
// those whose records went into a journal write that failed: their targets
// stay for a resumed run), and no other is started. A worker with no
// picture to take helps make the strips of the pictures being written.
//
// Names of one file (hard links), in one folder or in several, are
// pictures like any other: a source is opened shared for reading, so two
// workers may read one file under two names at once, and a name may be
// deleted while a worker reads another.
//
// Every other ordinary file of the folder (hidden and system files aside),
// and every file the conversion leaves untouched as not a TIFF file, is
// named in the report once the folder's walk has ended, without being
// counted: the technician sees what stays behind.
//
// Texts longer than their buffers: the caption is cut to its 127 characters
// (it is only a progress display); a file whose source or target path would
// pass the 259-character limit is not converted, but counted as failed and
// reported with its whole path as a file that cannot be opened, and its
// source stays.
#include "images/image_walk.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "images/hand_over.h"
#include "images/image_convert.h"
#include "run/run_journal.h"
#include "platform/platform.h"
#include "platform/work_pool.h"

namespace {

constexpr size_t kCaptionSize = 128;

using PathText = char[platform::kMaxPath];

struct WalkVariant {
    char targetPrefix;
    PreparedPicture (*prepare)(const RunOptions& options, const char* source, const char* target,
                               platform::Executor& strips, int32_t maxPages, platform::MemoryBudget* budget);
};

struct FolderToWalk {
    const char* source;
    const char* target;
    const WalkVariant* variant;
};

// printf into a path buffer; false when the text does not fit.
template <typename... Args>
bool FormatPath(PathText& out, const char* format, Args... args)
{
    const int length = std::snprintf(out, sizeof out, format, args...);
    return length >= 0 && static_cast<size_t>(length) < sizeof out;
}

const char* LastName(const char* folder)
{
    const char* sep = std::strrchr(folder, platform::kPathSep);
    return sep ? sep + 1 : folder;
}

// One found file: its paths, and once prepared, what its finishing needs.
struct Picture {
    std::string name;
    PathText source;
    PathText target;
    std::string tooLong;  // the path that did not fit, reported instead of converting
    PreparedPicture prepared;
    // Page names: a picture named like page `ownerPage` of an earlier
    // picture `owner` ("fmx-2.tif" after "fmx.tif") is prepared only once
    // that one is finished, and fails if it had that many pages; a picture
    // named like a page of a later one limits that one's pages instead.
    int owner = -1;
    int32_t ownerPage = 0;
    int32_t maxPages = kAnyPageCount;
    // Handed over by the interrupted run being resumed: not converted again.
    const JournalPicture* handedOver = nullptr;
    bool sourceLeft = false;  // ... and killed before its source went
    // Guarded by the queue's lock once queued: whether it is prepared, and
    // whether a worker is to prepare it (else the run's thread does, in its turn).
    bool ready = false;
    bool byWorker = false;
    // Dropped after its record went into a journal write that failed: the
    // record may be on disk, so its targets stay for a resumed run.
    bool recordMayStand = false;
};

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// For a name "stem-k.ext" with k >= 2 written without leading zero, the
// name "stem.ext" whose page k it would be, and k; else false.
bool PageNameOf(const std::string& name, std::string* base, int32_t* page)
{
    const size_t dot = std::strlen(PathExtension(name.c_str()));
    const size_t stemEnd = name.size() - dot;
    const size_t dash = name.rfind('-', stemEnd);
    if (dash == std::string::npos || dash + 1 >= stemEnd || stemEnd - dash - 1 > 9 || name[dash + 1] == '0')
        return false;
    int32_t k = 0;
    for (size_t i = dash + 1; i < stemEnd; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        k = k * 10 + (name[i] - '0');
    }
    if (k < 2)
        return false;
    *base = name.substr(0, dash) + name.substr(stemEnd);
    *page = k;
    return true;
}

// Links the pictures whose target names could meet a page's target name.
// Names are compared without regard to case, as the Windows file system does.
void LinkPageNames(std::vector<Picture>& pictures)
{
    std::map<std::string, int> byName;
    for (size_t i = 0; i < pictures.size(); ++i)
        byName.emplace(Lower(pictures[i].name), static_cast<int>(i));
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::string base;
        int32_t page = 0;
        if (!PageNameOf(pictures[i].name, &base, &page))
            continue;
        const auto found = byName.find(Lower(base));
        if (found == byName.end())
            continue;
        const auto j = static_cast<size_t>(found->second);
        if (j < i) {
            pictures[i].owner = found->second;
            pictures[i].ownerPage = page;
        } else {
            pictures[j].maxPages = std::min(pictures[j].maxPages, page - 1);
        }
    }
}

void BuildPaths(const WalkVariant& variant, const char* sourceFolder, const char* targetFolder, Picture& p)
{
    const char sep = platform::kPathSep;
    if (!FormatPath(p.source, "%s%c%s", sourceFolder, sep, p.name.c_str()))
        p.tooLong = std::string(sourceFolder) + sep + p.name;
    else if (!FormatPath(p.target, "%s%c%c%s", targetFolder, sep, variant.targetPrefix, p.name.c_str()))
        p.tooLong = std::string(targetFolder) + sep + variant.targetPrefix + p.name;
}

// Prepares picture i; one named like a page of an earlier picture only once
// that one is finished.
void Prepare(const WalkVariant& variant, Run& run, std::vector<Picture>& pictures, size_t i,
             platform::Executor& strips)
{
    Picture& p = pictures[i];
    if (!p.tooLong.empty())
        return;
    if (p.handedOver) {
        // Its pages still name the targets that later pictures' names meet.
        p.prepared = PreparedPicture{};
        p.prepared.pages = p.handedOver->pages;
        return;
    }
    if (p.owner >= 0 && pictures[static_cast<size_t>(p.owner)].prepared.pages >= p.ownerPage) {
        p.prepared = PreparedPicture{};
        p.prepared.stage = PreparedPicture::NameTaken;
        return;
    }
    p.prepared = variant.prepare(run.Options, p.source, p.target, strips, p.maxPages, &run.Memory);
}

void ShowCaption(RunWindow& window, const char* folderName, const Picture& p)
{
    char caption[kCaptionSize];
    if (std::snprintf(caption, sizeof caption, "%s   %7s", folderName, p.name.c_str()) < 0)
        caption[0] = '\0';  // a longer caption is cut at the buffer's end
    window.SetCaption(caption);
}

// A file the search gave that the conversion left untouched, not being a
// TIFF file by its name.
bool LeftUntouched(const Picture& p)
{
    return p.tooLong.empty() && !p.handedOver && p.prepared.stage == PreparedPicture::Skipped;
}

constexpr size_t kNoPlace = static_cast<size_t>(-1);

// Adds the picture to the batch it is handed over with; its place there, or
// kNoPlace for one whose path did not fit (nothing to hand over).
size_t AddTo(HandOverBatch& batch, const Picture& p)
{
    if (!p.tooLong.empty())
        return kNoPlace;
    if (p.handedOver)
        return batch.AddResumed(*p.handedOver, p.target, p.sourceLeft);
    return batch.AddPrepared(p.prepared, p.source, p.target);
}

// Finishes the picture, once its batch is durable, and counts it unless it
// was left untouched; false when the run must stop.
bool Finish(Run& run, const Picture& p, HandOverBatch& batch, size_t place)
{
    const int32_t sourcesLeft = run.SourcesLeft;  // a source that could not go frees no space
    int result;
    if (place == kNoPlace) {
        ReportImageStatus(run.Report, kImageOpenError, p.tooLong.c_str());
        result = kConvertFailed;
    } else {
        result = batch.Finish(place);
    }
    if (result < 0)
        ++run.ImagesFailed;
    else if (!LeftUntouched(p))
        ++run.ImagesConverted;
    const PreparedPicture& prepared = p.prepared;
    if (p.tooLong.empty() && prepared.stage != PreparedPicture::Skipped) {
        const bool handedOver = prepared.stage == PreparedPicture::Written && result == kConvertDone;
        run.Pictures.Add(prepared.sourceBytes, handedOver ? prepared.targetBound : 0, prepared.pages,
                         handedOver && !run.Options.keepSources && run.SourcesLeft == sourcesLeft);
        run.SourceBytesDone += prepared.sourceBytes;
    }
    // A box a worker asked for meanwhile comes after the picture it met.
    run.ShowQueuedBoxes();
    return result != kConvertStop;
}

// The pictures of a folder in the walk's order. A resumed run walks a folder
// the first time as the interrupted run did, through its recorded listing;
// a folder walked again (patients sharing a number) is seen as it is.
std::vector<Picture> ListPictures(Run& run, const char* sourceFolder, const std::vector<std::string>& names)
{
    std::vector<Picture> pictures;
    if (run.Resumed && run.Resumed->walkedFolders.insert(sourceFolder).second) {
        for (const ResumeEntry& entry : ResumeListing(*run.Resumed, sourceFolder, names)) {
            pictures.emplace_back();
            pictures.back().name = entry.name;
            if (entry.step != ResumeStep::Convert) {
                pictures.back().handedOver = entry.record;
                pictures.back().sourceLeft = entry.step == ResumeStep::ReleaseSource;
            }
        }
        return pictures;
    }
    for (const std::string& name : names) {
        pictures.emplace_back();
        pictures.back().name = name;
    }
    return pictures;
}

// The names a directory search gives, in its order, hidden ones left out
// unless `hiddenToo`; empty when nothing matches.
std::vector<std::string> SearchNames(const char* pattern, bool hiddenToo)
{
    std::vector<std::string> names;
    platform::Backend& os = platform::Current();
    platform::FindData found;
    platform::FindSearch* search = os.FindFirst(pattern, &found);
    if (!search)
        return names;
    do {
        if (hiddenToo || !platform::IsHiddenName(found.name))
            names.emplace_back(found.name);
    } while (os.FindNext(search, &found));
    os.FindClose(search);
    return names;
}

// The names of the folder's ordinary files that are not hidden, in the
// search's order; empty when the folder does not exist.
std::vector<std::string> FolderFiles(const char* sourceFolder)
{
    PathText pattern;
    if (!FormatPath(pattern, "%s%c*", sourceFolder, platform::kPathSep))
        return {};
    return SearchNames(pattern, false);
}

// Names the files of the folder that stay in it without being pictures:
// those the search for pictures did not give, and those it gave that the
// conversion left untouched.
void ReportLeftoverFiles(Run& run, const char* sourceFolder, const std::vector<std::string>& files,
                         const std::vector<Picture>& pictures)
{
    std::map<std::string, bool> taken;  // name -> left untouched
    for (const Picture& p : pictures)
        taken[p.name] = LeftUntouched(p);
    for (const std::string& name : files) {
        const auto found = taken.find(name);
        if (found == taken.end() || found->second)
            run.Report.Printf("%s%c%s : fichier laiss\xE9 en place (pas une image TIFF)\n", sourceFolder,
                              platform::kPathSep, name.c_str());
    }
}

}  // namespace

// The run's pictures in the walk's order, folder after folder: queued on the
// run's thread, prepared by the workers in the order queued (or by the run's
// thread when no worker is to), finished in order on the run's thread, in
// batches of the pictures ready together.
class PictureQueue {
public:
    PictureQueue(::Run& run, platform::WorkPool* workers)
        : run_(run), strips_(workers ? static_cast<platform::Executor&>(*workers) : platform::Inline()),
          tasks_(workers, false)
    {
        // A box queued by a worker wakes the run's thread if it waits.
        run_.SetBoxQueuedHook([this] {
            std::lock_guard<std::mutex> lock(mutex_);
            changed_.notify_all();
        });
    }
    ~PictureQueue()
    {
        Drop();
        run_.SetBoxQueuedHook(nullptr);
        run_.ShowQueuedBoxes();
    }
    PictureQueue(const PictureQueue&) = delete;
    PictureQueue& operator=(const PictureQueue&) = delete;

    bool HasWorkers() const { return tasks_.HasWorkers(); }
    size_t Window() const { return static_cast<size_t>(4 * tasks_.Workers()); }
    size_t Pending() const { return pending_; }
    void SetRefill(std::function<void()> refill) { refill_ = std::move(refill); }

    // Queues the folders behind the others; false when one of them, or its
    // target folder for the same kind of pictures, is queued already.
    bool Add(std::initializer_list<FolderToWalk> folders)
    {
        for (const FolderToWalk& f : folders)
            if (sourceKeys_.count(KeyOf('\0', f.source)) ||
                targetKeys_.count(KeyOf(f.variant->targetPrefix, f.target)))
                return false;
        for (const FolderToWalk& f : folders)
            Queue(f);
        return true;
    }

    // Finishes the folder at the head of the queue, queuing it first when it
    // is not there; -1 when the run must stop.
    int Walk(const FolderToWalk& folder)
    {
        if (folders_.empty() || folders_.front()->sourceKey != Lower(folder.source) ||
            folders_.front()->variant != folder.variant) {
            Drop();  // walked out of the queued order: what was queued ahead is made again
            Queue(folder);
        }
        QueuedFolder& f = *folders_.front();
        int outcome = 0;
        if (f.patternTooLong) {
            if (platform::Current().Exists(f.source.c_str()))
                ReportImageStatus(run_.Report, kImageOpenError,
                                  (f.source + platform::kPathSep + "*.tif").c_str());
        } else if (!f.pictures.empty() || !f.files.empty()) {
            if (run_.Journal && !f.pictures.empty()) {
                std::vector<std::string> names;
                for (const Picture& p : f.pictures)
                    names.push_back(p.name);
                run_.Journal->BeginFolder(f.source.c_str(), names);
            }
            outcome = FinishPictures(f);
            run_.Pictures.EndFolder();
            if (outcome == 0)
                ReportLeftoverFiles(run_, f.source.c_str(), f.files, f.pictures);
        }
        if (outcome == 0)
            PopFront();
        return outcome;
    }

    // What is queued and not finished goes: the workers take nothing more,
    // and what they prepared is discarded. The queue is empty and usable again.
    void Drop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            halt_ = true;
            changed_.notify_all();
        }
        run_.Memory.Stop();  // a worker waiting for memory gives its picture up
        tasks_.Wait();
        run_.Memory.Resume();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            halt_ = false;  // no task of the dropped pictures is left
        }
        for (const auto& f : folders_) {
            for (size_t i = f->finished; i < f->pictures.size(); ++i)
                if (f->pictures[i].ready && !f->pictures[i].recordMayStand)
                    DiscardPicture(f->pictures[i].prepared, f->pictures[i].target);
            // A folder queued again later is listed from the record again.
            if (f->recordedListing && f->finished == 0)
                run_.Resumed->walkedFolders.erase(f->source);
        }
        folders_.clear();
        sourceKeys_.clear();
        targetKeys_.clear();
        pending_ = 0;
    }

private:
    struct QueuedFolder {
        std::string source;
        std::string sourceKey;  // lower-cased
        uint64_t sourceHash;    // KeyOf the source, and of the target for the kind
        uint64_t targetHash;
        const WalkVariant* variant;
        bool patternTooLong = false;
        std::vector<std::string> files;  // the folder's ordinary files, for the leftover lines
        std::vector<Picture> pictures;   // never resized once queued: the workers hold their places
        size_t finished = 0;
        bool recordedListing = false;  // listed as the interrupted run being resumed walked it
    };

    // A folder's key, for the pictures of one kind: the hash of `prefix` and
    // the lower-cased path. Two folders that meet on it only wait for each
    // other: the later one is queued in its turn.
    static uint64_t KeyOf(char prefix, const char* path)
    {
        const char start[2] = {prefix, '\0'};
        return platform::FoldedHash(path, platform::FoldedHash(start));
    }

    void PopFront()
    {
        const QueuedFolder& f = *folders_.front();
        sourceKeys_.erase(sourceKeys_.find(f.sourceHash));
        targetKeys_.erase(targetKeys_.find(f.targetHash));
        folders_.pop_front();
    }

    void Queue(const FolderToWalk& folder)
    {
        auto f = std::make_unique<QueuedFolder>();
        f->source = folder.source;
        f->sourceKey = Lower(folder.source);
        f->sourceHash = KeyOf('\0', folder.source);
        f->targetHash = KeyOf(folder.variant->targetPrefix, folder.target);
        f->variant = folder.variant;
        sourceKeys_.insert(f->sourceHash);
        targetKeys_.insert(f->targetHash);
        PathText pattern;
        f->patternTooLong = !FormatPath(pattern, "%s%c*.tif", folder.source, platform::kPathSep);
        if (!f->patternTooLong) {
            // The folder's files first: the searches do not see the conversions.
            f->recordedListing = run_.Resumed && !run_.Resumed->walkedFolders.count(folder.source);
            f->pictures = ListPictures(run_, folder.source, SearchNames(pattern, true));
            f->files = FolderFiles(folder.source);
            for (Picture& p : f->pictures)
                BuildPaths(*folder.variant, folder.source, folder.target, p);
            LinkPageNames(f->pictures);
        }
        QueuedFolder* queued = f.get();
        folders_.push_back(std::move(f));
        pending_ += queued->pictures.size();
        // A picture that waits for an earlier one is prepared when its turn comes.
        for (size_t i = 0; i < queued->pictures.size(); ++i) {
            Picture& p = queued->pictures[i];
            if (p.owner < 0 && p.tooLong.empty() && !p.handedOver) {
                std::lock_guard<std::mutex> lock(mutex_);
                p.byWorker = tasks_.Add([this, queued, i] { Work(*queued, i); });
            }
        }
    }

    // Worker: prepares the picture unless the queue is being dropped or the
    // run stops.
    void Work(QueuedFolder& f, size_t i)
    {
        Picture& p = f.pictures[i];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (halt_ || run_.StopRequested) {
                p.byWorker = false;  // never started: the run's thread sees it
                changed_.notify_all();
                return;
            }
        }
        Prepare(*f.variant, run_, f.pictures, i, strips_);
        std::lock_guard<std::mutex> lock(mutex_);
        p.ready = true;
        changed_.notify_all();
    }

    // Run's thread: finishes the folder's pictures in order, in batches
    // that share their flushes; -1 when the run must stop.
    int FinishPictures(QueuedFolder& f)
    {
        const char* folderName = LastName(f.source.c_str());
        while (f.finished < f.pictures.size()) {
            Picture& p = f.pictures[f.finished];
            // A stop asked for between two pictures ends the walk as a write
            // error does, without a report line: what was prepared goes.
            if (run_.StopRequested)
                return -1;
            if (refill_ && pending_ < Window())
                refill_();
            bool mine = false;
            {
                // Shows the boxes the workers ask for while it waits.
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    changed_.wait(lock, [&] { return p.ready || !p.byWorker || run_.BoxesQueued(); });
                    if (!run_.BoxesQueued())
                        break;
                    lock.unlock();
                    run_.ShowQueuedBoxes();
                    lock.lock();
                }
                if (run_.StopRequested)
                    return -1;
                mine = !p.ready;  // no worker is to prepare it: this thread does
            }
            ShowCaption(run_.Window(), folderName, p);
            if (mine)
                Prepare(*f.variant, run_, f.pictures, f.finished, strips_);
            p.ready = true;
            // The pictures after it that are ready already join its batch,
            // each with its caption: none is waited for. The batch ends at a
            // stop (the picture whose caption saw it is the last finished,
            // as alone), at a box to show, and at a picture that stops the run.
            size_t end = f.finished + 1;
            while (end < f.pictures.size() && !run_.StopRequested && !run_.BoxesQueued() &&
                   !StopsWalk(f.pictures[end - 1]) && TakeReady(f, end)) {
                ShowCaption(run_.Window(), folderName, f.pictures[end]);
                ++end;
            }
            if (!HandOver(f, end))
                return -1;
        }
        return 0;
    }

    // A picture whose own finishing stops the run.
    static bool StopsWalk(const Picture& p)
    {
        return p.tooLong.empty() && !p.handedOver && StopsTheRun(p.prepared);
    }

    // Run's thread: true when picture i is prepared, or is one whose
    // preparing takes nothing (a picture handed over by the interrupted
    // run, or one whose path does not fit), which this thread then does.
    bool TakeReady(QueuedFolder& f, size_t i)
    {
        Picture& p = f.pictures[i];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (p.ready)
                return true;
            if (p.byWorker || (!p.handedOver && p.tooLong.empty()))
                return false;
        }
        Prepare(*f.variant, run_, f.pictures, i, strips_);
        p.ready = true;
        return true;
    }

    // Run's thread: hands the pictures from the next one to finish up to
    // `end` over together, then finishes and counts each in order; false
    // when the run must stop.
    bool HandOver(QueuedFolder& f, size_t end)
    {
        HandOverBatch batch(run_);
        std::vector<size_t> places;
        for (size_t i = f.finished; i < end; ++i)
            places.push_back(AddTo(batch, f.pictures[i]));
        batch.MakeDurable();
        for (size_t k = 0; k < places.size(); ++k) {
            const bool goOn = Finish(run_, f.pictures[f.finished], batch, places[k]);
            --pending_;
            ++f.finished;
            if (!goOn) {
                // The rest of the batch is dropped with the others.
                for (size_t j = k + 1; j < places.size(); ++j)
                    f.pictures[f.finished + j - k - 1].recordMayStand =
                        places[j] != kNoPlace && batch.RecordMayStand(places[j]);
                return false;
            }
        }
        return true;
    }

    ::Run& run_;
    platform::Executor& strips_;  // the workers, or the inline executor without them
    platform::TaskGroup tasks_;
    std::deque<std::unique_ptr<QueuedFolder>> folders_;  // run's thread
    // The queued folders' keys, so that a folder is checked against the
    // queue at one look whatever its length; run's thread.
    std::unordered_multiset<uint64_t> sourceKeys_;
    std::unordered_multiset<uint64_t> targetKeys_;
    size_t pending_ = 0;                                  // run's thread
    std::function<void()> refill_;
    // Guarded by mutex_ (with the pictures' ready and byWorker):
    bool halt_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

namespace {

const WalkVariant kXrayWalk{'R', PrepareXrayFile};
const WalkVariant kImageWalk{'S', PrepareImageFile};

int WalkFolder(Run& run, const char* sourceFolder, const char* targetFolder, const WalkVariant& variant)
{
    Run::Attach attached(run);
    const FolderToWalk folder{sourceFolder, targetFolder, &variant};
    if (run.Queue)
        return run.Queue->Walk(folder);
    PicturePipeline pipeline(run);  // a folder walked on its own
    return run.Queue->Walk(folder);
}

}  // namespace

int WalkXrayFolder(Run& run, const char* sourceFolder, const char* targetFolder)
{
    return WalkFolder(run, sourceFolder, targetFolder, kXrayWalk);
}

int WalkImageFolder(Run& run, const char* sourceFolder, const char* targetFolder)
{
    return WalkFolder(run, sourceFolder, targetFolder, kImageWalk);
}

PicturePipeline::PicturePipeline(Run& run) : run_(run)
{
    platform::MemoryLimits limits = platform::LimitsFromFacts(platform::ProcessMemory());
    if (run.Options.memoryBudget > 0)
        limits.budget = run.Options.memoryBudget;
    if (run.Options.memoryLimit > 0)
        limits.limit = run.Options.memoryLimit;
    run.Memory.SetLimits(limits);
    if (run.Options.workers > 1)
        workers_ = std::make_unique<platform::WorkPool>(run.Options.workers);
    queue_ = std::make_unique<PictureQueue>(run, workers_.get());
    run.Queue = queue_.get();
}

PicturePipeline::~PicturePipeline()
{
    queue_.reset();
    run_.Queue = nullptr;
}

size_t PicturePipeline::Window() const { return queue_->Window(); }

void PicturePipeline::SetRefill(std::function<void()> refill) { queue_->SetRefill(std::move(refill)); }

void PicturePipeline::Drop() { queue_->Drop(); }

bool QueuePictureFolders(Run& run, const char* xraySource, const char* imageSource, const char* targetFolder)
{
    if (!run.Queue || !run.Queue->HasWorkers())
        return false;
    return run.Queue->Add({FolderToWalk{xraySource, targetFolder, &kXrayWalk},
                           FolderToWalk{imageSource, targetFolder, &kImageWalk}});
}

size_t QueuedPictures(const Run& run) { return run.Queue ? run.Queue->Pending() : 0; }
