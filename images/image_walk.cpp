// The walk over one source picture folder: lists "*.tif", shows each name in
// the frame's caption, converts each file and counts it once, as converted or
// as failed; a write error, or a stop asked for on the run, ends the walk and
// asks the run to stop.
//
// With several workers, the pictures of the folder are prepared (read,
// written, forced to disk, read back) several at once on worker threads,
// and finished one by one in the folder's order on the run's thread: the
// caption, the report line, the source handed over and the counters come
// exactly as one worker gives them. A box a worker asks for (a memory
// diagnostic) is shown by the run's thread while it waits for a picture or
// once it has finished one. A write error stops the walk at that
// picture as it would with one worker: the pictures prepared after it are
// discarded (their targets go, their sources stay), and no other is started.
// Once fewer pictures are left than there are workers, the workers left over
// help make each remaining picture's compressed strips.
//
// A picture whose source could not be opened while other pictures were being
// prepared is tried again alone, the workers held back, before it is
// finished: another name of the same file (a hard link) may have held it.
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
#include <map>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "images/image_convert.h"
#include "run/run_journal.h"
#include "platform/platform.h"

namespace {

constexpr size_t kCaptionSize = 128;

using PathText = char[platform::kMaxPath];

struct WalkVariant {
    char targetPrefix;
    PreparedPicture (*prepare)(const RunOptions& options, const char* source, const char* target,
                               int32_t stripThreads, int32_t maxPages);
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
void Prepare(const WalkVariant& variant, const RunOptions& options, std::vector<Picture>& pictures, size_t i,
             int32_t stripThreads)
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
    p.prepared = variant.prepare(options, p.source, p.target, stripThreads, p.maxPages);
}

// Threads for the strips of picture i of `count`: with fewer pictures left
// (this one and those after it) than workers, the workers share them out,
// rounded up so that none stays idle; a few threads more than processors
// while the other pictures end cost little.
int32_t StripThreads(int workers, size_t count, size_t i)
{
    const size_t left = count - i;
    return left >= static_cast<size_t>(workers) ? 1 : static_cast<int32_t>((workers + left - 1) / left);
}

void ShowCaption(RunWindow& window, const char* folderName, const Picture& p)
{
    char caption[kCaptionSize];
    if (std::snprintf(caption, sizeof caption, "%s   %7s", folderName, p.name.c_str()) < 0)
        caption[0] = '\0';  // a longer caption is cut at the buffer's end
    window.SetCaption(caption);
}

// Finishes the picture and counts it; false when the run must stop.
bool Finish(Run& run, const Picture& p)
{
    int result;
    if (!p.tooLong.empty()) {
        ReportImageStatus(run.Report, kImageOpenError, p.tooLong.c_str());
        result = kConvertFailed;
    } else if (p.handedOver) {
        result = FinishResumedPicture(run, *p.handedOver, p.target, p.sourceLeft);
    } else {
        result = FinishPicture(run, p.prepared, p.source, p.target);
    }
    if (result < 0)
        ++run.ImagesFailed;
    else
        ++run.ImagesConverted;
    const PreparedPicture& prepared = p.prepared;
    if (p.tooLong.empty() && prepared.stage != PreparedPicture::Skipped) {
        const bool handedOver = prepared.stage == PreparedPicture::Written && result == kConvertDone;
        run.Pictures.Add(prepared.sourceBytes, handedOver ? prepared.targetBound : 0, prepared.pages,
                         handedOver && !run.Options.keepSources);
    }
    // A box a worker asked for meanwhile comes after the picture it met.
    run.ShowQueuedBoxes();
    return result != kConvertStop;
}

// The pictures of a folder shared by the workers and the run's thread.
// The workers are made for the folder and end with it; the run's one pool
// across folders would take their place here, the in-order finishing below
// staying as it is.
class Batch {
public:
    Batch(const WalkVariant& variant, ::Run& run, std::vector<Picture>& pictures)
        : variant_(variant), run_(run), pictures_(pictures), done_(pictures.size())
    {
    }

    // Worker: prepares the next picture nobody took, until none is left or
    // the run stops.
    static void Work(void* self)
    {
        auto& batch = *static_cast<Batch*>(self);
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(batch.mutex_);
                batch.changed_.wait(lock, [&] { return !batch.held_ || batch.halt_; });
                if (batch.halt_ || batch.run_.StopRequested || batch.next_ >= batch.pictures_.size())
                    break;
                i = batch.next_++;
                ++batch.busy_;
            }
            // A picture that waits for an earlier one is prepared when its turn comes.
            if (batch.pictures_[i].owner < 0)
                batch.PrepareShared(i);
            std::lock_guard<std::mutex> lock(batch.mutex_);
            batch.done_[i] = true;
            --batch.busy_;
            batch.changed_.notify_all();
        }
        std::lock_guard<std::mutex> lock(batch.mutex_);
        --batch.working_;
        batch.changed_.notify_all();
    }

    // Run's thread: finishes the pictures in order; -1 when the run must stop.
    int Run(int workers, const char* folderName)
    {
        // A box queued by a worker wakes the run's thread if it waits.
        run_.SetBoxQueuedHook([this] {
            std::lock_guard<std::mutex> lock(mutex_);
            changed_.notify_all();
        });
        std::vector<std::unique_ptr<platform::Thread>> threads;
        working_ = workers;
        for (int w = 0; w < workers; ++w) {
            threads.push_back(std::make_unique<platform::Thread>());
            if (!threads.back()->Start(Work, this)) {
                std::lock_guard<std::mutex> lock(mutex_);
                --working_;
            }
        }
        int outcome = 0;
        size_t i = 0;
        for (; i < pictures_.size(); ++i) {
            bool prepared;
            {
                // Pictures are taken in order: one not prepared once no
                // worker is left was never taken.
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    changed_.wait(lock, [&] { return done_[i] || working_ == 0 || run_.BoxesQueued(); });
                    if (!run_.BoxesQueued())
                        break;
                    lock.unlock();
                    run_.ShowQueuedBoxes();
                    lock.lock();
                }
                prepared = done_[i];
            }
            if (!prepared && run_.StopRequested) {
                outcome = -1;  // never started: the run was asked to stop
                break;
            }
            ShowCaption(run_.Window(), folderName, pictures_[i]);
            if (!prepared || pictures_[i].owner >= 0)
                PrepareShared(i);  // no worker could be started, or it waited for its turn
            else if (NotOpened(pictures_[i].prepared))
                PrepareAlone(i);
            if (!Finish(run_, pictures_[i])) {
                outcome = -1;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            halt_ = true;
            changed_.notify_all();
        }
        for (auto& t : threads)
            t->Join();
        run_.SetBoxQueuedHook(nullptr);
        run_.ShowQueuedBoxes();
        // What was prepared past a stop never happened.
        for (size_t k = i + 1; k < pictures_.size(); ++k)
            if (done_[k])
                DiscardPicture(pictures_[k].prepared, pictures_[k].target);
        return outcome;
    }

private:
    static bool NotOpened(const PreparedPicture& p)
    {
        return p.stage == PreparedPicture::SourceFailed && p.status == kImageOpenError;
    }

    void PrepareShared(size_t i)
    {
        Prepare(variant_, run_.Options, pictures_, i, StripThreads(run_.Options.workers, pictures_.size(), i));
    }

    // Prepares picture i again while no other is being prepared.
    void PrepareAlone(size_t i)
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            held_ = true;
            changed_.wait(lock, [&] { return busy_ == 0; });
        }
        PrepareShared(i);
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

    const WalkVariant& variant_;
    ::Run& run_;
    std::vector<Picture>& pictures_;
    // Guarded by mutex_:
    std::vector<char> done_;
    size_t next_ = 0;    // the next picture no worker took
    int busy_ = 0;       // pictures being prepared
    bool held_ = false;  // workers take no picture while set
    bool halt_ = false;
    int working_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};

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

// The names of the folder's ordinary files that are not hidden, in the
// search's order; empty when the folder does not exist.
std::vector<std::string> FolderFiles(const char* sourceFolder)
{
    std::vector<std::string> names;
    platform::Backend& os = platform::Current();
    PathText pattern;
    if (!FormatPath(pattern, "%s%c*", sourceFolder, platform::kPathSep))
        return names;
    platform::FindData found;
    platform::FindSearch* search = os.FindFirst(pattern, &found);
    if (!search)
        return names;
    do {
        if (!platform::IsHiddenName(found.name))
            names.emplace_back(found.name);
    } while (os.FindNext(search, &found));
    os.FindClose(search);
    return names;
}

// Names the files of the folder that stay in it without being pictures:
// those the search for pictures did not give, and those it gave that the
// conversion left untouched.
void ReportLeftoverFiles(Run& run, const char* sourceFolder, const std::vector<std::string>& files,
                         const std::vector<Picture>& pictures)
{
    std::map<std::string, bool> taken;  // name -> left untouched
    for (const Picture& p : pictures)
        taken[p.name] = p.tooLong.empty() && !p.handedOver && p.prepared.stage == PreparedPicture::Skipped;
    for (const std::string& name : files) {
        const auto found = taken.find(name);
        if (found == taken.end() || found->second)
            run.Report.Printf("%s%c%s : fichier laiss\xE9 en place (pas une image TIFF)\n", sourceFolder,
                              platform::kPathSep, name.c_str());
    }
}

int WalkPictures(Run& run, const char* folderName, const WalkVariant& variant, std::vector<Picture>& pictures)
{
    const int workers = std::min<int>(run.Options.workers, static_cast<int>(pictures.size()));
    if (workers > 1)
        return Batch(variant, run, pictures).Run(workers, folderName);
    for (size_t i = 0; i < pictures.size(); ++i) {
        Picture& p = pictures[i];
        // A stop asked for between two pictures ends the walk as a write
        // error does, without a report line: the run then stops.
        if (run.StopRequested)
            return -1;
        ShowCaption(run.Window(), folderName, p);
        Prepare(variant, run.Options, pictures, i, StripThreads(run.Options.workers, pictures.size(), i));
        if (!Finish(run, p))
            return -1;
    }
    return 0;
}

int WalkFolder(Run& run, const char* sourceFolder, const char* targetFolder, const WalkVariant& variant)
{
    platform::Backend& os = platform::Current();
    PathText pattern;
    if (!FormatPath(pattern, "%s%c*.tif", sourceFolder, platform::kPathSep)) {
        if (os.Exists(sourceFolder))
            ReportImageStatus(run.Report, kImageOpenError, (std::string(sourceFolder) + platform::kPathSep + "*.tif").c_str());
        return 0;
    }
    const char* folderName = LastName(sourceFolder);

    // The folder's files first: the searches do not see the conversions.
    std::vector<std::string> names;
    platform::FindData found;
    if (platform::FindSearch* search = os.FindFirst(pattern, &found)) {
        do
            names.push_back(found.name);
        while (os.FindNext(search, &found));
        os.FindClose(search);
    }
    std::vector<Picture> pictures = ListPictures(run, sourceFolder, names);
    const std::vector<std::string> files = FolderFiles(sourceFolder);
    if (pictures.empty() && files.empty())
        return 0;
    for (Picture& p : pictures)
        BuildPaths(variant, sourceFolder, targetFolder, p);
    LinkPageNames(pictures);
    if (run.Journal && !pictures.empty()) {
        names.clear();
        for (const Picture& p : pictures)
            names.push_back(p.name);
        run.Journal->BeginFolder(sourceFolder, names);
    }

    Run::Attach attached(run);
    const int outcome = WalkPictures(run, folderName, variant, pictures);
    run.Pictures.EndFolder();
    if (outcome == 0)
        ReportLeftoverFiles(run, sourceFolder, files, pictures);
    return outcome;
}

}  // namespace

int WalkXrayFolder(Run& run, const char* sourceFolder, const char* targetFolder)
{
    return WalkFolder(run, sourceFolder, targetFolder, WalkVariant{'R', PrepareXrayFile});
}

int WalkImageFolder(Run& run, const char* sourceFolder, const char* targetFolder)
{
    return WalkFolder(run, sourceFolder, targetFolder, WalkVariant{'S', PrepareImageFile});
}
