// The walk over one patient's source picture folder: every "*.tif" file is
// converted into the patient's target image folder (R... for radiographs,
// S... for colour images) and counted in the run's picture counters.
#pragma once

#include "run/run.h"

// Both return 0 when the folder was walked to its end (also when it does not
// exist or holds no picture), -1 when a write error or the run's stop
// request must stop the run.
// The walk is the run's thread for its length (see Run::Attach).
// Folders are given without a trailing separator.
int WalkXrayFolder(Run& run, const char* sourceFolder, const char* targetFolder);
int WalkImageFolder(Run& run, const char* sourceFolder, const char* targetFolder);
