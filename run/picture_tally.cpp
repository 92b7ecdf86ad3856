// The analysis's tally of pictures and of the space their targets need.
#include "run/picture_tally.h"

#include <algorithm>

void PictureTally::Add(uint64_t sourceBytes, uint64_t targetBound, int32_t pages, bool sourceFreed)
{
    ++pictures_;
    pages_ += pages;
    sourceBytes_ += sourceBytes;
    targetBound_ += targetBound;
    folder_.bound += targetBound;
    if (sourceFreed)
        folder_.freed += sourceBytes;
    ++folder_.pictures;
}

void PictureTally::EndFolder()
{
    folders_.push_back(folder_);
    folder_ = Folder{};
}

uint64_t PictureTally::PeakOnSourceVolume() const
{
    std::vector<Folder> folders = folders_;
    if (folder_.pictures > 0)
        folders.push_back(folder_);
    uint64_t peak = 0;
    int64_t settled = 0;  // targets less freed sources of the folders finished
    for (size_t f = 0; f < folders.size(); ++f) {
        int64_t now = settled + static_cast<int64_t>(folders[f].bound);
        // The folders queued behind it while fewer pictures than the
        // lookahead waited, and the other folder of the last patient queued.
        int32_t queued = 0;
        size_t g = f + 1;
        for (; g < folders.size() && queued < lookahead_; ++g) {
            now += static_cast<int64_t>(folders[g].bound);
            queued += folders[g].pictures;
        }
        if (lookahead_ > 0 && g < folders.size())
            now += static_cast<int64_t>(folders[g].bound);
        peak = std::max<uint64_t>(peak, static_cast<uint64_t>(std::max<int64_t>(now, 0)));
        settled += static_cast<int64_t>(folders[f].bound) - static_cast<int64_t>(folders[f].freed);
    }
    return peak;
}
