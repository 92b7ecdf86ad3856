// What a converted picture must look like, worked out from libtiff's reading
// of the SOURCE, and the check of a target file through libtiff: the library
// for the pixels, tiffdump for every directory entry as stored (the
// ImageDescription block included, which holds zero bytes).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/images/libtiff_rendering.h"

namespace targetcheck {

// A source as libtiff decodes it, oriented as libtiff shows it (see Render in
// tests/images/libtiff_rendering.h):
// its pixels (8-bit gray or 8-bit RGB only),
// its ImageDescription and Model as stored (terminator included), empty when
// absent.
struct Source {
    Raster raster;
    std::string description, model;
};
bool ReadSource(const std::string& path, Source* source, std::string* error);

// The ImageHeaderBlock a source must yield, from its texts and its date.
std::string ExpectedBlock(bool radiograph, const Source& source, int year, int month, int day);

// The reduction factor by its definition, in double precision.
int32_t Factor(int32_t width, int32_t height);

// The images a target must hold: the full picture (doubled when it is a small
// radiograph, colour when the target is a colour picture) and the reduced one
// keeping the top-left pixel of each block (at least one column and one row);
// none for a radiograph of factor 1.
struct ExpectedTarget {
    bool radiograph;
    std::string block;
    std::vector<Raster> images;
};
ExpectedTarget Expect(bool radiograph, const Source& source, const std::string& block);

// tiffdump's entries of every directory of a file: tag -> values as printed
// (numbers separated by blanks, texts with tiffdump's escapes).
struct DumpedEntry {
    std::string type;
    uint32_t count;
    std::string values;
};
using DumpedDirectory = std::map<uint16_t, DumpedEntry>;
// A text as tiffdump prints it (its escapes are compared, not undone: "\0"
// followed by digits cannot always be told from an octal escape).
std::string TiffdumpText(const std::string& bytes);
std::vector<DumpedDirectory> Dump(const std::string& path, std::string* error);

// Checks a target file against what it must hold; gtest failures name `what`.
// With `minPsnr` above 0 the pixels need only come within that many decibels
// of the expected ones (a JPEG source decoded by two decoders), else exactly.
void CheckTarget(const std::string& path, const ExpectedTarget& expected, const std::string& what,
                 double minPsnr = 0);

// One page written by libtiff, stored under `orientation` so that it is
// seen as `upright` (TIFF 6.0: where stored row 0 and column 0 lie): gray,
// red, green, blue, or those and an unassociated alpha (4 channels); 8-bit,
// 16-bit (each value v stored as 500 + 200 v), or with `bits` 1 bilevel,
// min-is-white as fax pictures are (upright pixels below 128 black).
// `compression` and `predictor` are TIFF's values; rows go in strips of
// `rowsPerStrip`.
struct OrientedPage {
    Raster upright;
    uint16_t orientation = 1;
    uint16_t compression = 1;
    uint16_t predictor = 1;
    uint16_t bits = 8;
    uint32_t rowsPerStrip = 16;
};
bool WriteOriented(const std::string& path, const std::vector<OrientedPage>& pages, std::string* error);

}  // namespace targetcheck
