// The ImageHeaderBlock: the fixed-size block stored as the ImageDescription
// of every image of a target picture. It carries a marker naming the kind of
// picture, the source file's date as eight digits, and either the source's
// own description or, without one, its Model text split over two places.
#pragma once

#include <cstdint>

// Where things go in the block of one kind of picture.
struct ImageHeaderLayout {
    int32_t size;
    uint16_t marker;          // stored little-endian at offset 0
    int32_t dateOffset;       // eight ASCII digits YYYYMMDD, no terminator
    int32_t modelHeadOffset;  // the Model text's first two bytes
    int32_t modelRestOffset;  // the Model text from its third byte on
};

inline constexpr ImageHeaderLayout kXrayHeaderLayout{335, 0x5406, 2, 266, 10};
inline constexpr ImageHeaderLayout kImageHeaderLayout{289, 0x5403, 16, 24, 32};

// The Model text is read into a buffer of this size.
inline constexpr int32_t kModelBufferSize = 100;

struct ImageHeaderBlock {
    uint8_t bytes[kXrayHeaderLayout.size];  // the larger of the two sizes
    int32_t size;                           // bytes in use: the layout's size
};

// Fills `block` for `layout`. The description (at most layout.size bytes are
// used) goes to the start of the block; when there is none (length 0) the
// Model text is split over its two places. Then the marker and the date are
// written over whatever lies there. Lengths below 0 count as 0.
void BuildImageHeaderBlock(const ImageHeaderLayout& layout, const uint8_t* description, int32_t descriptionLength,
                           const uint8_t* model, int32_t modelLength, uint16_t dosDate, ImageHeaderBlock* block);

// The eight digits YYYYMMDD of a DOS date word ((year - 1980) << 9 | month << 5
// | day), written without a terminator.
void DosDateDigits(uint16_t dosDate, char digits[8]);
