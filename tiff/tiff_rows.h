// The rows of an image read as its storage plan says: one row of strips or
// tiles after another, each chunk through the plan's one decoder, its
// predictor undone, its rows handed on as stored (packed rows for depths
// under 8 bits). Nothing is taken from the tags here.
#pragma once

#include "tiff/tiff_reader.h"

ImageStatus ReadRows(TiffFile* file, const TiffStorage& storage, TiffRowSink sink, void* context);
