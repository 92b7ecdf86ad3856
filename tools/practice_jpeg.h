// JPEG-compressed sample pictures: baseline streams made by libjpeg-turbo
// (colour with 2x1, 2x2 or 1x1 luminance sampling, gray; standard or
// optimised Huffman tables; with or without restart markers) from generated
// pixels, wrapped into old-style JPEG TIFF files
// (Compression 6, JPEGInterchangeFormat and JPEGInterchangeFormatLength
// locating the whole stream). A few are damaged or disagree with their
// directory, so that the transfer must keep them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/practice_patients.h"
#include "tools/practice_pictures.h"

enum class JpegFault : uint8_t {
    None,
    CutInScan,           // the stored stream, and its length tag, stop in the middle of the scan
    WiderThanDirectory,  // the frame is 8 pixels wider than ImageWidth
};

struct JpegPictureSpec {
    std::string name;  // file name in the patient's folder
    PictureFolder folder;
    int32_t width, height;
    bool colour;    // 3 components, Y sampled lumaH x lumaV; else 1 gray component
    int quality;    // libjpeg-turbo quality, 1..100
    bool optimize;  // Huffman tables built from the picture's statistics
    JpegFault fault;
    std::string description;  // empty: no ImageDescription
    PictureDate date;         // file modification date (local noon)
    uint32_t seed;            // varies the pixels
    int32_t failure;          // status the transfer reports, 0 when it converts the picture
    int lumaH = 2, lumaV = 1;  // colour: Y sampling, Cb and Cr 1x1
    int restartRows = 0;       // rows of MCUs between restart markers, 0: none
};

// The JPEG sample catalogue.
std::vector<JpegPictureSpec> JpegSamplePictures();

// The generated picture: rows top first, 3 bytes (red, green, blue) or 1 a pixel.
std::vector<uint8_t> JpegSourcePixels(const JpegPictureSpec& def);
// libjpeg-turbo's baseline stream of the picture (integer DCT). False with a
// message in `error` when the library fails.
bool EncodeJpegStream(const JpegPictureSpec& def, std::vector<uint8_t>* stream, std::string* error);
// The TIFF file around a stream, its faults applied: little-endian header,
// the stream, the directory's values, then the directory.
std::vector<uint8_t> WrapJpegStream(const JpegPictureSpec& def, const std::vector<uint8_t>& stream);

// Writes one picture file and sets its date.
bool WriteJpegPicture(const std::string& path, const JpegPictureSpec& def, std::string* error);
// Path of a JPEG picture of patient `number` under the practice's TAVROW folder.
std::string JpegPicturePath(const std::string& tavrowRoot, int32_t number, const JpegPictureSpec& def);
// Places the catalogue on the in-use patients of `patients`, one picture a
// patient in turn, and writes it, creating the folders. The placement, for
// the caller to check the run: patient number and picture.
struct PlacedJpegPicture {
    int32_t patientNumber;
    JpegPictureSpec def;
};
std::vector<PlacedJpegPicture> PlanJpegPictures(const std::vector<SourcePatient>& patients);
bool WriteJpegPictures(const std::string& tavrowRoot, const std::vector<PlacedJpegPicture>& plan,
                       std::string* error);
