// Conversion of one source picture file into one target picture file: the
// source TIFF is read into a DibHandle, small radiographs are doubled, and a
// new TIFF is written with the full picture and a reduced copy, each carrying
// the ImageHeaderBlock as its ImageDescription. The source is deleted only
// once the target is complete, forced to disk, closed and read back: its full
// image must decode to exactly the picture written and its reduced image must
// be there at its size (a failure in any of these is a write error, which
// stops the run); a failure leaves the source in place and writes one line
// into the run report.
//
// Radiographs (ConvertXrayFile) are 8-bit gray pictures; colour images
// (ConvertImageFile) are 24-bit pictures, and an 8-bit gray source becomes a
// colour picture of equal red, green and blue. A source whose rows have no
// faithful place in the variant's picture (colour or 12/16-bit in a
// radiograph folder, 16-bit colour, palette or inverted gray) is refused with
// -4 "Format d'image inconnu". For JPEG-compressed sources the TIFF reader
// refuses a stream whose component count disagrees with BitsPerSample.
#pragma once

#include "tiff/file_io.h"

// Results of ConvertXrayFile and ConvertImageFile.
inline constexpr int kConvertDone = 0;     // converted and source deleted, or not a ".tif" file
inline constexpr int kConvertFailed = -1;  // failed and reported; the walk goes on
inline constexpr int kConvertStop = -2;    // write error reported; the run must stop

// Pictures of fewer pixels than this are doubled in width and height.
inline constexpr int64_t kSmallPicturePixels = 8192;

int ConvertXrayFile(const char* source, const char* target);
int ConvertImageFile(const char* source, const char* target);

// The two halves of a conversion, for pictures converted several at once.
// Preparing does all that concerns the picture's own files (reading the
// source, writing, forcing to disk and reading back the target) and may run
// on any thread; finishing does what the run must see in the walk's order
// (the report line, the source handed over) and runs on the run's thread.
// Convert...File is the one followed at once by the other.
struct PreparedPicture {
    enum Stage {
        Skipped,       // not a ".tif" file: left untouched
        SourceFailed,  // `status` is reported against the source
        TargetFailed,  // `status` is reported against the target, which may stand partly written
        Written,       // the target is complete, on disk and read back: the source may go
    };
    Stage stage = Skipped;
    ImageStatus status = kImageOk;
    bool targetCreated = false;  // a target file was made, whole or not
};
// `stripThreads`: threads that may make the target's LZW strips (see
// TiffSetStripThreads), for a picture that has processors to itself.
PreparedPicture PrepareXrayFile(const char* source, const char* target, int32_t stripThreads = 1);
PreparedPicture PrepareImageFile(const char* source, const char* target, int32_t stripThreads = 1);
// Reports or hands the source over; the result of Convert...File.
int FinishPicture(const PreparedPicture& prepared, const char* source, const char* target);
// A prepared picture the run stopped before: its target goes, its source
// stays untouched, as if it had never been started.
void DiscardPicture(const PreparedPicture& prepared, const char* target);

// Writes the status's run-report line about `path`. False after a write
// error (-3), the one status that stops the run.
bool ReportImageStatus(ImageStatus status, const char* path);

// The extension as fnsplit gives it: the file name's last '.' and what
// follows it, or the empty text at the path's end when the name has none.
const char* PathExtension(const char* path);
// The conversion's test for a ".tif" file: the path from the FIRST occurrence
// of its extension text (case-sensitive) to its end must be ".tif" in any
// case. So "x.tiff", which the directory search may find through its short
// name, fails it, and so does "a.tif" in a folder named "scans.tif".
bool HasTifExtension(const char* path);

// The target is complete, forced to disk and closed: forces its folder entry
// to disk too, then hands the picture over by deleting the source (whose
// result, like unlink's, is not looked at). A status other than 0 (-3 when
// the folder cannot be forced to disk) is reported against the target and
// the source stays.
ImageStatus ReleaseSource(const char* source, const char* target);

// Rehearsal: convert and verify everything as usual, but delete no source.
void SetKeepSources(bool keep);

// The read-back of every target is on unless a benchmark measures its cost;
// no front end turns it off.
void SetVerifyTargets(bool verify);
