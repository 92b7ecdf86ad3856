// Path derivations of the transfer run. The separator is the platform's one
// wherever the Windows program writes a backslash.
#include "patients/transfer_paths.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kSep = platform::kPathSep;

// Characters a Windows file name cannot start with, besides control codes.
bool UsableFolderStart(char c)
{
    if (static_cast<unsigned char>(c) < 0x20)
        return false;
    return std::strchr("<>:\"/\\|?*", c) == nullptr;
}

bool FitsPath(const char* path) { return std::strlen(path) < static_cast<size_t>(platform::kMaxPath); }

}  // namespace

bool FormatPath(PathText& out, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    int length = std::vsnprintf(out, sizeof out, format, args);
    va_end(args);
    if (length < 0 || length >= platform::kMaxPath) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool DeriveSourceBase(const char* sourcePath, PathText& base)
{
    base[0] = '\0';
    if (!FitsPath(sourcePath))
        return false;
    const char* last = std::strrchr(sourcePath, kSep);
    if (!last)
        return true;
    size_t cut = static_cast<size_t>(last - sourcePath) + 1;

    // The folder just before the last separator starts after the previous
    // separator, or at the start of the path when there is none.
    size_t folder = cut - 1;
    while (folder > 0 && sourcePath[folder - 1] != kSep)
        --folder;
    if (std::strncmp(sourcePath + folder, "DATAS", 5) == 0)
        cut = folder;

    std::memcpy(base, sourcePath, cut);
    base[cut] = '\0';
    return true;
}

bool DeriveTargetDirectory(const char* targetPath, PathText& directory)
{
    directory[0] = '\0';
    if (!FitsPath(targetPath))
        return false;
    const char* last = std::strrchr(targetPath, kSep);
    if (!last)
        return true;
    size_t cut = static_cast<size_t>(last - targetPath) + 1;
    std::memcpy(directory, targetPath, cut);
    directory[cut] = '\0';
    return true;
}

void CreateTargetDirectory(const char* directory)
{
    PathText folder;
    size_t length = std::strlen(directory);
    if (length < 2 || length >= sizeof folder)
        return;  // the current folder, or the root
    std::memcpy(folder, directory, length - 1);
    folder[length - 1] = '\0';
    platform::Current().CreateDirectory(folder);
}

PatientFoldersStatus DerivePatientFolders(const char* sourceBase, const char* targetDirectory, const char* numero,
                                          const char* numberText, PatientFolders* folders)
{
    if (!UsableFolderStart(numero[0]))
        return PatientFoldersStatus::UnusableCode;
    bool fits = FormatPath(folders->letterFolder, "%s%c.ZKR", targetDirectory, numero[0]) &&
                FormatPath(folders->imageFolder, "%s%c%s", folders->letterFolder, kSep, numero) &&
                FormatPath(folders->xraySource, "%sXray%c%s", sourceBase, kSep, numberText) &&
                FormatPath(folders->imageSource, "%sImage%c%s", sourceBase, kSep, numberText);
    return fits ? PatientFoldersStatus::Ok : PatientFoldersStatus::TooLong;
}
