// TEMPORARY: stands in for the picture walk until the conversion is built.
// It finds no picture: pictures stay in the source folders and nothing is
// counted.
#include "images/image_walk.h"

int WalkXrayFolder(RunWindow&, const char*, const char*) { return 0; }

int WalkImageFolder(RunWindow&, const char*, const char*) { return 0; }
