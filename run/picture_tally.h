// What a run learns of the pictures it hands over, for the analysis: their
// pages, the sources' bytes, an upper bound of the targets' bytes, and the
// most the target volume may have to hold at once when each converted
// source frees its space on that same volume.
#pragma once

#include <cstdint>
#include <vector>

class PictureTally {
public:
    // A picture the run finished: its source's size, the bound of its
    // targets (0 when none stays), its pages, and whether its source goes.
    void Add(uint64_t sourceBytes, uint64_t targetBound, int32_t pages, bool sourceFreed);
    // The end of a folder's walk.
    void EndFolder();
    // How far the run's workers prepare pictures past the folder being
    // finished: folders are queued behind it, a patient's two at once, while
    // fewer than this many pictures wait (images/image_walk.h). 0: none.
    void SetLookahead(int32_t pictures) { lookahead_ = pictures; }

    int32_t Pictures() const { return pictures_; }
    int64_t Pages() const { return pages_; }
    uint64_t SourceBytes() const { return sourceBytes_; }
    uint64_t TargetBound() const { return targetBound_; }
    // The most the targets may need at one time on the sources' volume. The
    // pictures of one folder may all be written before the first of their
    // sources goes (several workers run ahead of the in-order finishing), so
    // a folder counts whole, and so do the folders queued behind it; the
    // sources of the folders before it are gone.
    uint64_t PeakOnSourceVolume() const;

private:
    struct Folder {
        uint64_t bound = 0;  // its targets
        uint64_t freed = 0;  // its sources that go
        int32_t pictures = 0;
    };

    int32_t pictures_ = 0;
    int64_t pages_ = 0;
    uint64_t sourceBytes_ = 0;
    uint64_t targetBound_ = 0;
    std::vector<Folder> folders_;  // walked to their end
    Folder folder_;                // the folder being walked
    int32_t lookahead_ = 0;
};
