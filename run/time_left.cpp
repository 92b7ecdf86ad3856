// The run's elapsed time and the estimate of its time left.
#include "run/time_left.h"

#include <cstdio>

#include "run/run.h"

namespace {

// What a picture costs beyond its bytes, and a patient block, in bytes'
// worth: rough figures of a run on a desktop disk (a picture's opening,
// forcing and read-back against some 50 MB a second of conversion; a patient
// without pictures a few tenths of a millisecond). Only their ratios matter.
constexpr double kPictureCost = 256.0 * 1024;
constexpr double kBlockCost = 8.0 * 1024;
// Too early, an estimate misleads.
constexpr double kEstimateAfterPart = 0.01;

double Units(const RunWork& w)
{
    return static_cast<double>(w.bytes) + kPictureCost * static_cast<double>(w.pictures) +
           kBlockCost * static_cast<double>(w.blocks);
}

std::string Format(const char* format, long long a, long long b = 0, long long c = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

}  // namespace

int64_t EstimateSecondsLeft(double elapsed, const RunWork& done, const RunWork& all)
{
    // Work the census did not see (pictures added since, or counted twice
    // by a resumed run) is never more than all of it.
    const double total = Units(all), part = total > 0 ? Units(done) / total : 0.0;
    if (elapsed < kEstimateAfterSeconds || part < kEstimateAfterPart || part >= 1.0)
        return -1;
    return static_cast<int64_t>(elapsed * (1.0 - part) / part + 0.5);
}

RunWork WorkDone(const Run& run)
{
    return {static_cast<int64_t>(run.ImagesConverted) + run.ImagesFailed, run.SourceBytesDone, run.BlocksDone};
}

RunWork WorkInAll(const Run& run) { return {run.PicturesInAll, run.BytesInAll, run.BlockCount}; }

double RunElapsed(const Run& run) { return run.Clock() - run.StartedAt; }

std::string TimeLeftText(const Run& run)
{
    if (!run.CensusTaken)
        return std::string();
    const int64_t left = EstimateSecondsLeft(RunElapsed(run), WorkDone(run), WorkInAll(run));
    return left < 0 ? std::string() : "Temps restant estim\xE9 : " + FrenchEstimate(static_cast<uint64_t>(left));
}

std::string FrenchDuration(uint64_t seconds)
{
    const long long h = static_cast<long long>(seconds / 3600), m = static_cast<long long>(seconds / 60 % 60),
                    s = static_cast<long long>(seconds % 60);
    if (h > 0)
        return Format("%lld h %02lld min %02lld s", h, m, s);
    if (m > 0)
        return Format("%lld min %02lld s", m, s);
    return Format("%lld s", s);
}

std::string FrenchEstimate(uint64_t seconds)
{
    const uint64_t minutes = (seconds + 30) / 60;
    if (minutes == 0)
        return "moins d'une minute";
    if (minutes < 60)
        return Format("%lld min", static_cast<long long>(minutes));
    return Format("%lld h %02lld min", static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
}
