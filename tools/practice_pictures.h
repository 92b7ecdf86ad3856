// Sample pictures of a practice, written with libtiff: radiographs under
// Xray/<number> and colour pictures under Image/<number>, in layouts the
// transfer reads (uncompressed, LZW, PackBits or Deflate, with or without
// Predictor 2, one strip, many strips or libtiff's default strips of about
// 8 KiB, the directory before or after the strips), with known file
// dates and description/Model variants, a few pictures that must fail, and a
// file with the four-letter extension "tiff". A benchmark practice holds
// realistic pictures instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/practice_patients.h"
#include "tools/practice_pixels.h"

enum class PictureFolder : uint8_t { Xray, Image };

enum class PictureStorage : uint8_t {
    None,
    Lzw,           // LZW without Predictor
    LzwPredictor,  // LZW with horizontal differencing (Predictor 2)
    PackBits,
    DeflatePredictor,  // Deflate (zlib) with Predictor 2
    // JPEG-compressed pictures are lossy, so they are made apart, in
    // tools/practice_jpeg.*, and checked against libjpeg-turbo instead.
};

// What the transfer is meant to do with a picture of a walked folder.
enum class PictureOutcome : uint8_t {
    Converted,  // target written, source deleted
    Untouched,  // not a ".tif" file: left alone, counted as converted
    Fails,      // reported with `failure`, source kept
};

struct PictureDate {
    int year, month, day;
};

struct PictureSpec {
    std::string name;  // file name in the patient's folder (Windows-1252)
    PictureFolder folder;
    int32_t width, height;
    PicturePixels pixels;
    PictureStorage storage;
    int32_t rowsPerStrip;  // 0: one strip holding the whole picture; kDefaultStrips: libtiff's choice
    bool directoryFirst;   // directory written before the strips
    std::string description;  // empty: no ImageDescription
    std::string model;        // empty: no Model
    PictureDate date;         // file modification date (local noon)
    bool truncated;           // the file is cut in the middle of its last strip
    bool empty;               // a file of 0 bytes
    uint32_t seed;            // varies the pixels
    PictureOutcome outcome;
    int32_t failure;          // the status reported when outcome is Fails
    uint16_t orientation;     // TIFF Orientation stored with the pixels as they are; 0: none
};

// rowsPerStrip of a picture in libtiff's default strips (about 8 KiB each).
inline constexpr int32_t kDefaultStrips = -1;

struct PlacedPicture {
    int32_t patientNumber;
    PictureSpec def;
};

struct PictureOptions {
    bool samples = true;  // the sample catalogue and a picture for every other patient
    int benchXray = 0;    // realistic radiographs: 2000 x 1500, LZW with Predictor 2
    int benchImage = 0;   // realistic colour pictures: 1600 x 1200, LZW
    // Storage of the realistic pictures: LZW as above (Lzw), or libtiff's
    // default strips uncompressed (None), with PackBits or with Deflate and
    // Predictor 2.
    PictureStorage benchStorage = PictureStorage::Lzw;
};

// The sample catalogue: every layout, size band, text variant and failure.
std::vector<PictureSpec> SamplePictures();

// Places the pictures. `ordinary` patients in use share the catalogue (two
// pictures of a folder at a time) and the benchmark pictures; every other
// patient of `ordinary` and every patient of `others` gets one plain
// radiograph, converted or not depending on whether the run walks its folder.
std::vector<PlacedPicture> PlanPictures(const std::vector<SourcePatient>& ordinary,
                                        const std::vector<SourcePatient>& others, const PictureOptions& options);

// Path of a placed picture under the practice's TAVROW folder.
std::string PicturePath(const std::string& tavrowRoot, const PlacedPicture& picture);

// Writes one picture file with libtiff and sets its date. False with a
// message in `error` when libtiff or the file system fails.
bool WritePicture(const std::string& path, const PictureSpec& def, std::string* error);
// Sets a file's modification date to local noon of `date`.
bool SetPictureDate(const std::string& path, const PictureDate& date);
// Writes every placed picture, creating the folders.
bool WritePictures(const std::string& tavrowRoot, const std::vector<PlacedPicture>& plan, std::string* error);
