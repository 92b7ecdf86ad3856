// The analysis's tally of pictures and of the space their targets need.
#include "run/picture_tally.h"

#include <algorithm>

void PictureTally::Add(uint64_t sourceBytes, uint64_t targetBound, int32_t pages, bool sourceFreed)
{
    ++pictures_;
    pages_ += pages;
    sourceBytes_ += sourceBytes;
    targetBound_ += targetBound;
    folderBound_ += targetBound;
    if (sourceFreed)
        folderFreed_ += sourceBytes;
    const int64_t now = settled_ + static_cast<int64_t>(folderBound_);
    peak_ = std::max<uint64_t>(peak_, static_cast<uint64_t>(std::max<int64_t>(now, 0)));
}

void PictureTally::EndFolder()
{
    settled_ += static_cast<int64_t>(folderBound_) - static_cast<int64_t>(folderFreed_);
    folderBound_ = 0;
    folderFreed_ = 0;
}
