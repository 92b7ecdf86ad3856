// JPEG-compressed images of the TIFF reader (Compression 6 with a complete
// interchange-format stream, Compression 7). TiffReadImage has already found
// the directory and checked its width, height and bit depth; this function
// decodes the stream and hands every row, top first, to the sink: width bytes
// for a gray stream, 3 x width bytes in red, green, blue order for a colour one.
#pragma once

#include "tiff/tiff_reader.h"

ImageStatus TiffReadJpegImage(TiffFile* file, const TiffDirectory& directory, TiffRowSink sink,
                              void* context);
