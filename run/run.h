// The run: one object owning what a transfer shares between its parts (the
// operator's options, the stop request, the report, the counters and the
// progress) and the window it shows itself through. A front end builds it,
// hands it to the transfer run, and reads the progress from it.
//
// Only the run's own thread writes the report, the counters and the
// captions. Worker threads prepare pictures and read the options; a box they
// ask for (a memory diagnostic) is queued and shown by the run's thread at
// its next point of progress, never from the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/memory_budget.h"
#include "platform/platform.h"
#include "run/picture_tally.h"
#include "run/run_report.h"
#include "run/run_window.h"

struct RunOptions {
    bool keepSources = false;    // rehearsal: convert and verify everything, delete no source
    bool verifyTargets = true;   // read back every target; only a benchmark turns it off
    int workers = 1;             // pictures converted at once (on as many threads)
    bool dryRun = false;         // analysis: read and decode everything, write and delete nothing
    bool resume = false;         // take up the interrupted run whose journal lies beside the target
    // The memory budget of the pictures converted at once and the most one
    // picture may take (see platform/memory_budget.h); 0: drawn from the
    // system. Tests and measurements set smaller ones.
    uint64_t memoryBudget = 0;
    uint64_t memoryLimit = 0;
    // How the operator takes the run up again, as the front end asks for it,
    // completing "relancez ..." in the messages (Windows-1252).
    const char* resumeHow = kResumeByQuestion;

    static constexpr const char kResumeByQuestion[] =
        "le transfert vers la m\xEAme destination et r\xE9pondez Oui \xE0 la question de reprise";
    static constexpr const char kResumeByOption[] = "la m\xEAme commande avec --resume";
};

class RunJournal;
struct JournalContents;
class PictureQueue;

class Run {
public:
    explicit Run(RunWindow& window, const RunOptions& options = {});
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    RunWindow& Window() const { return window_; }

    // Set before the run starts; read by every thread during it.
    RunOptions Options;

    // Set to stop the run safely, from any thread: the picture being
    // converted is finished, no other one is started, and the run closes its
    // target, writes the report's summary and ends as interrupted.
    std::atomic<bool> StopRequested{false};

    // echecs.txt (in memory for an analysis); written by the run's thread only.
    RunReport Report;
    // The pictures finished, their pages and sizes; run's thread only.
    PictureTally Pictures;

    // Written by the run's thread, read by the front end from any thread.
    std::atomic<int32_t> ImagesConverted{0};
    std::atomic<int32_t> ImagesFailed{0};
    // Pictures converted whose source could not be deleted (counted among
    // the converted ones).
    std::atomic<int32_t> SourcesLeft{0};
    // How far the run is through the source file: patients transferred and
    // announced by its header, blocks read and held.
    std::atomic<int32_t> PatientsDone{0};
    std::atomic<int32_t> PatientsInFile{0};
    std::atomic<uint32_t> BlocksDone{0};
    std::atomic<uint32_t> BlockCount{0};
    // The source bytes of the pictures finished so far, and the pictures and
    // bytes of the whole run once its census is taken (what the source's
    // picture folders still hold, plus what was done before): the estimate
    // of the time left weighs one against the other (run/time_left.h).
    std::atomic<uint64_t> SourceBytesDone{0};
    std::atomic<bool> CensusTaken{false};
    std::atomic<int32_t> PicturesInAll{0};
    std::atomic<uint64_t> BytesInAll{0};

    // Seconds on a steady clock (tests put a fake one in before the run),
    // and the moment on it the run started its work, set by the run.
    std::function<double()> Clock = SteadySeconds;
    std::atomic<double> StartedAt{0};
    static double SteadySeconds();

    // The journal of a run that deletes sources, kept by the transfer run
    // for its length; null for a rehearsal. Written on the run's thread.
    RunJournal* Journal = nullptr;
    // What the interrupted run being resumed handed over; null unless resuming.
    JournalContents* Resumed = nullptr;

    // What the pictures being converted may take of memory together, set
    // up with the run's workers (images/image_walk.h); read by every thread.
    platform::MemoryBudget Memory;

    // The pictures queued ahead of their folders' walks, with the run's
    // workers (images/image_walk.h); set for the run's length by the one
    // who runs it. Run's thread.
    PictureQueue* Queue = nullptr;

    // A box asked for outside the window's own calls (the memory
    // diagnostics): shown at once on the run's thread, queued from any other
    // thread. Titles get the OK button alone.
    void AskBox(const char* text, const char* title);
    // Run's thread, at a point of progress: shows the queued boxes in the
    // order they were asked for.
    void ShowQueuedBoxes();
    bool BoxesQueued() const { return queued_.load(); }
    // Called on the asking thread after a box was queued, so that a run's
    // thread waiting for something else wakes up to show it; empty for none.
    void SetBoxQueuedHook(std::function<void()> hook);

    // For its lifetime, makes the calling thread the run's thread and routes
    // the owner-less boxes (platform::OwnerlessMessageBox) to this run. A
    // scope inside another of the same run does nothing; boxes still queued
    // when the outer one ends are shown then.
    class Attach {
    public:
        explicit Attach(Run& run);
        ~Attach();
        Attach(const Attach&) = delete;
        Attach& operator=(const Attach&) = delete;

    private:
        Run& run_;
        bool outer_;
        Run* previousRun_;
        platform::MessageSink previousSink_;
    };

private:
    static void RouteOwnerlessBox(const char* text, const char* title);

    struct QueuedBox {
        std::string text;
        std::string title;
    };

    RunWindow& window_;
    std::mutex boxMutex_;
    std::vector<QueuedBox> boxes_;  // guarded by boxMutex_
    std::function<void()> boxQueuedHook_;  // guarded by boxMutex_
    std::atomic<bool> queued_{false};
};
