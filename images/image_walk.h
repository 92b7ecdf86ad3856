// The walk over one patient's source picture folder: every "*.tif" file is
// converted into the patient's target image folder (R... for radiographs,
// S... for colour images) and counted in the window's picture counters.
#pragma once

#include "run/run_window.h"

// Both return 0 when the folder was walked to its end (also when it does not
// exist or holds no picture), -1 when a write error or the window's stop
// request must stop the run.
// Folders are given without a trailing separator.
int WalkXrayFolder(RunWindow& window, const char* sourceFolder, const char* targetFolder);
int WalkImageFolder(RunWindow& window, const char* sourceFolder, const char* targetFolder);
