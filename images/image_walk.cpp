// The walk over one source picture folder: lists "*.tif", shows each name in
// the frame's caption, converts each file and counts it once, as converted or
// as failed; a write error, or a stop asked for through the window, ends the
// walk and asks the run to stop.
//
// Texts longer than their buffers: the caption is cut to its 127 characters
// (it is only a progress display); a file whose source or target path would
// pass the 259-character limit is not converted, but counted as failed and
// reported with its whole path as a file that cannot be opened, and its
// source stays.
#include "images/image_walk.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "images/image_convert.h"
#include "platform/platform.h"

namespace {

constexpr size_t kCaptionSize = 128;

using PathText = char[platform::kMaxPath];

struct WalkVariant {
    char targetPrefix;
    int (*convert)(const char* source, const char* target);
};

// printf into a path buffer; false when the text does not fit.
template <typename... Args>
bool FormatPath(PathText& out, const char* format, Args... args)
{
    const int length = std::snprintf(out, sizeof out, format, args...);
    return length >= 0 && static_cast<size_t>(length) < sizeof out;
}

const char* LastName(const char* folder)
{
    const char* sep = std::strrchr(folder, platform::kPathSep);
    return sep ? sep + 1 : folder;
}

// Converts one found file; the result of the conversion, or -1 after
// reporting a path too long to build.
int ConvertFound(const WalkVariant& variant, const char* sourceFolder, const char* targetFolder, const char* name)
{
    PathText source;
    PathText target;
    const char sep = platform::kPathSep;
    if (!FormatPath(source, "%s%c%s", sourceFolder, sep, name)) {
        ReportImageStatus(kImageOpenError, (std::string(sourceFolder) + sep + name).c_str());
        return kConvertFailed;
    }
    if (!FormatPath(target, "%s%c%c%s", targetFolder, sep, variant.targetPrefix, name)) {
        ReportImageStatus(kImageOpenError, (std::string(targetFolder) + sep + variant.targetPrefix + name).c_str());
        return kConvertFailed;
    }
    return variant.convert(source, target);
}

int WalkFolder(RunWindow& window, const char* sourceFolder, const char* targetFolder, const WalkVariant& variant)
{
    platform::Backend& os = platform::Current();
    PathText pattern;
    if (!FormatPath(pattern, "%s%c*.tif", sourceFolder, platform::kPathSep)) {
        if (os.Exists(sourceFolder))
            ReportImageStatus(kImageOpenError, (std::string(sourceFolder) + platform::kPathSep + "*.tif").c_str());
        return 0;
    }
    const char* folderName = LastName(sourceFolder);

    platform::FindData found;
    platform::FindSearch* search = os.FindFirst(pattern, &found);
    if (!search)
        return 0;
    int outcome = 0;
    do {
        // A stop asked for between two pictures ends the walk as a write
        // error does, without a report line: the run then stops.
        if (window.StopRequested) {
            outcome = -1;
            break;
        }
        char caption[kCaptionSize];
        if (std::snprintf(caption, sizeof caption, "%s   %7s", folderName, found.name) < 0)
            caption[0] = '\0';  // a longer caption is cut at the buffer's end
        window.SetCaption(caption);

        const int result = ConvertFound(variant, sourceFolder, targetFolder, found.name);
        if (result < 0)
            ++window.ImagesFailed;
        else
            ++window.ImagesConverted;
        if (result == kConvertStop) {
            outcome = -1;
            break;
        }
    } while (os.FindNext(search, &found));
    os.FindClose(search);
    return outcome;
}

}  // namespace

int WalkXrayFolder(RunWindow& window, const char* sourceFolder, const char* targetFolder)
{
    return WalkFolder(window, sourceFolder, targetFolder, WalkVariant{'R', ConvertXrayFile});
}

int WalkImageFolder(RunWindow& window, const char* sourceFolder, const char* targetFolder)
{
    return WalkFolder(window, sourceFolder, targetFolder, WalkVariant{'S', ConvertImageFile});
}
