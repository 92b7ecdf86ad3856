// A small integer hash for the sample-practice generator: varied but
// reproducible choices per patient, picture and pixel.
#pragma once

#include <cstdint>

inline uint32_t Mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}
