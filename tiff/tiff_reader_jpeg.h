// JPEG-compressed images of the TIFF reader: Compression 6 (and 7 when it
// carries the same tags) with a complete interchange-format stream located by
// JPEGInterchangeFormat and JPEGInterchangeFormatLength. TiffReadImage has
// already found the directory and checked its width, height and bit depth;
// this function decodes the stream and hands every row, top first, to the
// sink: width bytes for a gray stream, 3 x width bytes in red, green, blue
// order for a colour one.
//
// Results: 0 when every row was delivered from a stream decoded without
// error; -4 when the stream tags are missing, the depth is neither 8-bit gray
// nor 24-bit colour, the frame's width, height or component count disagrees
// with the directory (no row delivered), or the scan ended early (cut off,
// corrupt); otherwise the decoder's own status (-1, -108, -110, -111).
#pragma once

#include "tiff/tiff_reader.h"

ImageStatus TiffReadJpegImage(TiffFile* file, const TiffDirectory& directory, TiffRowSink sink,
                              void* context);
