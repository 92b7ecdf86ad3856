// Fuzz target: the LZW strip decoder, and the encoder on the same bytes. The
// first two bytes give the output capacity, the rest is the strip. The fast
// codec must match the plain reference form result for result (damage
// included), decoded byte for decoded byte and encoded byte for encoded byte, and a strip made by the
// encoder must decode back to its input. The encoder also gets the strip
// tiled to 12000 bytes, each copy shifted by its number, so that short inputs
// reach the table reset too. Output areas are exactly their capacity, so any
// write past them is seen by the address sanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codecs/lzw/lzw.h"
#include "codecs/lzw/lzw_reference.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

std::unique_ptr<uint8_t[]> Filled(size_t size)
{
    std::unique_ptr<uint8_t[]> area(new uint8_t[size]);
    std::memset(area.get(), kUntouched, size);
    return area;
}

// Both encoders on `strip`; aborts unless they agree on every byte of the
// area and the strip decodes back.
void CheckEncoder(const uint8_t* strip, int32_t length)
{
    const auto bound = static_cast<size_t>(lzw::EncodeBound(length));
    auto encoded = Filled(bound);
    auto encodedPlain = Filled(bound);
    const int32_t encodedLength = LzwEncode(encoded.get(), strip, length);
    if (encodedLength < 0 || static_cast<size_t>(encodedLength) > bound ||
        encodedLength != LzwEncodeReference(encodedPlain.get(), strip, length) ||
        std::memcmp(encoded.get(), encodedPlain.get(), bound) != 0)
        std::abort();
    auto back = Filled(static_cast<size_t>(length));
    if (LzwDecode(back.get(), length, encoded.get(), encodedLength) != length ||
        std::memcmp(back.get(), strip, static_cast<size_t>(length)) != 0)
        std::abort();
}

constexpr int32_t kTiledLength = 12000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int32_t capacity = data[0] | (data[1] << 8);
    const uint8_t* strip = data + 2;
    const auto length = static_cast<int32_t>(size - 2);

    auto fast = Filled(static_cast<size_t>(capacity));
    auto plain = Filled(static_cast<size_t>(capacity));
    const int32_t decoded = LzwDecode(fast.get(), capacity, strip, length);
    if ((decoded < 0 && decoded != lzw::kDamaged) || decoded > capacity ||
        decoded != LzwDecodeReference(plain.get(), capacity, strip, length) ||
        (decoded > 0 && std::memcmp(fast.get(), plain.get(), static_cast<size_t>(decoded)) != 0))
        std::abort();

    CheckEncoder(strip, length);
    if (length > 0 && length < kTiledLength) {
        auto tiled = Filled(kTiledLength);
        for (int32_t i = 0; i < kTiledLength; ++i)
            tiled[i] = static_cast<uint8_t>(strip[i % length] + i / length);
        CheckEncoder(tiled.get(), kTiledLength);
    }
    return 0;
}
