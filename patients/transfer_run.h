// The transfer run: from the operator's two paths and target format to the
// final message box, through the source patient file, the target writer, the
// patients' picture folders and the run report.
#pragma once

#include "run/run.h"

inline constexpr int kTargetDbf = 0;
inline constexpr int kTargetVexa = 1;  // any value other than 0

// Asked when the target is one an interrupted run left with its journal and
// the run was not started to resume it: "Oui" takes that run up.
inline constexpr char kResumeQuestion[] =
    "Un transfert interrompu vers cette destination a \xE9t\xE9 trouv\xE9. Le reprendre ?";

enum class TransferOutcome {
    Refused,      // stopped before the first patient; only the target directory was made
    Completed,
    Interrupted,  // stopped on a bad patient number or a write error; the target is closed properly
};

// The two picture folder walks the run calls for every patient: run,
// source folder, patient image folder; a negative result stops the run.
using PictureWalk = int (*)(Run& run, const char* sourceFolder, const char* targetFolder);
struct PictureWalks {
    PictureWalk xray;
    PictureWalk image;
    // Queues a patient's folders (radiographs, colour pictures, the made
    // image folder) ahead of their walks; false when they are not queued.
    // Null: every folder is walked when its patient comes.
    bool (*queue)(Run& run, const char* xraySource, const char* imageSource, const char* targetFolder) = nullptr;
};

// Runs the whole transfer with the picture walks of images/, showing itself
// through the run's window and keeping its progress on the run. The calling
// thread is the run's thread until it returns.
TransferOutcome TransferRun(Run& run, const char* source, const char* target, int targetFormat);
// The same run with other walks (tests observe the folders handed to them).
TransferOutcome TransferRun(Run& run, const char* source, const char* target, int targetFormat,
                            const PictureWalks& walks);
