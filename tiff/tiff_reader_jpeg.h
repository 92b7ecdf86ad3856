// JPEG-compressed images of the TIFF reader. TiffReadJpegImage takes
// Compression 6: a complete
// interchange-format stream located by JPEGInterchangeFormat and
// JPEGInterchangeFormatLength. TiffDecodeJpegChunk takes one strip or tile of
// Compression 7: its own stream, abbreviated when the tables are in the
// JPEGTables tag. TiffReadImage has
// already found the directory and checked its width, height and bit depth;
// this function decodes the stream and hands every row, top first, to the
// sink: width bytes for a gray stream, 3 x width bytes in red, green, blue
// order for a colour one.
//
// Results: 0 when every row was delivered from a stream decoded without
// error; -4 when the stream tags are missing, the depth is neither 8-bit gray
// nor 24-bit colour, the frame's width, height or component count disagrees
// with the directory (no row delivered); -8 when the decoder met damage
// (cut off, corrupt data, a marker out of place); otherwise the decoder's own
// status (-1, -108, -110, -111).
#pragma once

#include "codecs/jpeg/jpeg_decoder.h"
#include "tiff/tiff_reader.h"

ImageStatus TiffReadJpegImage(TiffFile* file, const TiffDirectory& directory, TiffRowSink sink,
                              void* context);

// Old-style JPEG (Compression 6) in two steps: where the stream lies and
// the frame it must hold, from the directory (-4 when JPEGInterchangeFormat
// or its length is 0, or the depth and photometric interpretation are not
// 8-bit BlackIsZero gray or 24-bit RGB or YCbCr colour); then its rows.
ImageStatus TiffPlanJpegStream(TiffFile* file, const TiffDirectory& directory, TiffJpegStream* stream);
ImageStatus TiffDecodeJpegStream(TiffFile* file, const TiffJpegStream& stream, TiffRowSink sink, void* context);

// The sampling factors a Compression 7 stream's first component must have
// (JpegSampling, tiff/tiff_storage.h).
JpegSampling TiffJpegSampling(const TiffDirectory& directory);

// One Compression 7 strip or tile and where its pixels go.
struct JpegChunk {
    const uint8_t* tables;  // the JPEGTables stream (SOI, tables, EOI), or null
    uint32_t tablesLength;
    const uint8_t* data;  // the chunk's stream, from its SOI
    uint32_t length;
    uint32_t width;       // pixels across the chunk: its frame's width
    uint32_t rows;        // rows of the chunk: its frame's height
    uint32_t components;  // 1 gray, 3 colour
    JpegColour colour;    // YCbCr, or RGB stored as it is (PhotometricInterpretation RGB)
    uint8_t* out;         // rows x width x components bytes: gray, or red, green, blue
    JpegSampling sampling;  // what TiffJpegSampling gives
};

// Decodes the tables stream without its EOI followed by the chunk's stream
// without its SOI, as one stream, so that an abbreviated chunk finds its
// tables. 0 when every row was delivered from a stream decoded without
// error; -4 when the tables or the chunk do not open or close as streams do
// or the frame has another size or component count; -8 when the stream is
// damaged (a failed segment, a damaged or short scan).
ImageStatus TiffDecodeJpegChunk(const JpegChunk& chunk);
