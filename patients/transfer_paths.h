// The paths a transfer run derives from the operator's two paths. Every text
// fits the system's path limit (259 characters and the terminator); a
// derivation that would go past it reports failure instead of cutting.
#pragma once

#include "platform/platform.h"

using PathText = char[platform::kMaxPath];

// printf into a path buffer; false (and an empty text) when it does not fit.
bool FormatPath(PathText& out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The source file's folder with its trailing separator, one level higher when
// that folder's name begins with "DATAS" (case-sensitive): the picture folders
// Xray and Image hang under it. A path without separator gives the empty text
// (the current folder).
bool DeriveSourceBase(const char* sourcePath, PathText& base);

// The target file's folder with a trailing separator; empty for a path
// without separator (the current folder).
bool DeriveTargetDirectory(const char* targetPath, PathText& directory);

// Creates the last level of the target directory; an existing one is normal.
void CreateTargetDirectory(const char* directory);

struct PatientFolders {
    PathText letterFolder;  // {target dir}{first character of the code}.ZKR
    PathText imageFolder;   // letter folder, separator, patient code
    PathText xraySource;    // {source base}Xray{sep}{number text}
    PathText imageSource;   // {source base}Image{sep}{number text}
};

enum class PatientFoldersStatus {
    Ok,
    UnusableCode,  // the code is empty or starts with a character no folder name may hold
    TooLong,       // one of the four paths would pass the limit
};

PatientFoldersStatus DerivePatientFolders(const char* sourceBase, const char* targetDirectory, const char* numero,
                                          const char* numberText, PatientFolders* folders);
