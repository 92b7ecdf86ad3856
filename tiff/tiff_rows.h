// The rows of an image read as its storage plan says: one row of strips or
// tiles after another, each chunk through the plan's one decoder, its
// predictor undone, its rows handed on as stored (packed rows for depths
// under 8 bits). Nothing is taken from the tags here.
#pragma once

#include "tiff/tiff_reader.h"

// With `keptDistance`, byte differences (Predictor 2 on 8-bit samples) stay
// in the rows of strips of one plane and *keptDistance is set to their
// distance in bytes before any row goes out; 0 when the rows arrive undone.
ImageStatus ReadRows(TiffFile* file, const TiffStorage& storage, TiffRowSink sink, void* context,
                     uint32_t* keptDistance = nullptr);
