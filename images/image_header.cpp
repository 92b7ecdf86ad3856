// ImageHeaderBlock layout: marker, date digits, description or Model text.
#include "images/image_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kModelHeadBytes = 2;
constexpr int32_t kDateDigits = 8;

// Every text lands inside the block whatever its length.
constexpr bool FitsInBlock(const ImageHeaderLayout& l)
{
    return l.size <= kXrayHeaderLayout.size && l.dateOffset + kDateDigits <= l.size &&
           l.modelHeadOffset + kModelHeadBytes <= l.size &&
           l.modelRestOffset + kModelBufferSize - kModelHeadBytes <= l.size;
}
static_assert(FitsInBlock(kXrayHeaderLayout) && FitsInBlock(kImageHeaderLayout));

}  // namespace

void DosDateDigits(uint16_t dosDate, char digits[8])
{
    const long year = (dosDate >> 9) + 1980L;
    const long month = (dosDate >> 5) & 15;
    const long day = dosDate & 31;
    // Year 1980..2107, month 0..15, day 0..31: always eight digits.
    char text[kDateDigits + 1];
    std::snprintf(text, sizeof text, "%04ld%02ld%02ld", year, month, day);
    std::memcpy(digits, text, kDateDigits);
}

void BuildImageHeaderBlock(const ImageHeaderLayout& layout, const uint8_t* description, int32_t descriptionLength,
                           const uint8_t* model, int32_t modelLength, uint16_t dosDate, ImageHeaderBlock* block)
{
    std::memset(block->bytes, 0, sizeof block->bytes);
    block->size = layout.size;
    descriptionLength = std::clamp(descriptionLength, 0, layout.size);
    modelLength = std::clamp(modelLength, 0, kModelBufferSize);
    if (descriptionLength > 0) {
        std::memcpy(block->bytes, description, static_cast<size_t>(descriptionLength));
    } else if (modelLength > 0) {
        // A Model text cut to a single byte by the end of its file still has
        // its head; the rest is then empty.
        const int32_t head = std::min(modelLength, kModelHeadBytes);
        std::memcpy(block->bytes + layout.modelHeadOffset, model, static_cast<size_t>(head));
        std::memcpy(block->bytes + layout.modelRestOffset, model + head, static_cast<size_t>(modelLength - head));
    }
    block->bytes[0] = static_cast<uint8_t>(layout.marker & 0xFF);
    block->bytes[1] = static_cast<uint8_t>(layout.marker >> 8);
    DosDateDigits(dosDate, reinterpret_cast<char*>(block->bytes + layout.dateOffset));
}
