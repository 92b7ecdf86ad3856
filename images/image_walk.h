// The walk over one patient's source picture folder: every "*.tif" file is
// converted into the patient's target image folder (R... for radiographs,
// S... for colour images) and counted in the run's picture counters; a file
// the search finds whose own name is not a ".tif" or ".tiff" one is left in
// place and named in the report, not counted.
#pragma once

#include <functional>
#include <memory>

#include "run/run.h"

// Both return 0 when the folder was walked to its end (also when it does not
// exist or holds no picture), -1 when a write error or the run's stop
// request must stop the run.
// The walk is the run's thread for its length (see Run::Attach).
// Folders are given without a trailing separator.
int WalkXrayFolder(Run& run, const char* sourceFolder, const char* targetFolder);
int WalkImageFolder(Run& run, const char* sourceFolder, const char* targetFolder);

// For its lifetime, the run has its workers (Options.workers threads, when
// more than one) and its queue of pictures across folders and patients:
// the folders of the patients after the one being transferred may be
// queued, and their pictures are prepared while the pictures before them
// are finished, in the walk's order, by the walks above.
class PicturePipeline {
public:
    explicit PicturePipeline(Run& run);
    // Drops what is still queued.
    ~PicturePipeline();
    PicturePipeline(const PicturePipeline&) = delete;
    PicturePipeline& operator=(const PicturePipeline&) = delete;

    // Pictures queued ahead beyond which nothing more is worth queuing: a
    // few per worker. 0 without workers.
    size_t Window() const;
    // Called by a walk, on the run's thread, whenever fewer pictures than
    // the window are queued: the owner queues the next patients' folders.
    void SetRefill(std::function<void()> refill);
    // Drops what is queued and not finished: the pictures prepared go as if
    // never started (their targets are removed, their sources stay).
    void Drop();

private:
    Run& run_;
    std::unique_ptr<platform::WorkPool> workers_;
    std::unique_ptr<PictureQueue> queue_;
};

// Queues a patient's two source folders (radiographs, colour pictures) and
// their target folder, which exists, behind what is queued. False when
// nothing was queued: the run has no workers, or one of the folders (or a
// target folder with the same kind of pictures) is queued already, and
// must be walked first: its files are seen as that walk leaves them.
bool QueuePictureFolders(Run& run, const char* xraySource, const char* imageSource, const char* targetFolder);
// The pictures queued and not finished.
size_t QueuedPictures(const Run& run);
