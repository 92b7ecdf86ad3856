// Predictor 2 (horizontal differencing): the writer's differencing and the
// reader's undoing of it, on bytes at a distance of one pixel's bytes, and
// (reader) on 16-bit samples.
#pragma once

#include <cstdint>

// Predictor 2: from the right, each byte becomes its difference to the byte
// one pixel (`distance` bytes) to its left; the first pixel stays as it is.
void ApplyHorizontalDifferencing(uint8_t* rows, uint32_t rowCount, uint32_t rowBytes, uint32_t distance);

// Predictor 2: each byte was stored as its difference to the byte one pixel
// (`distance` bytes) to its left; add them back left to right, modulo 256.
void UndoHorizontalDifferencing(uint8_t* rows, uint32_t rowCount, uint32_t rowBytes, uint32_t distance);

// Whether `stored` holds `row` (`rowBytes` bytes) differenced as
// ApplyHorizontalDifferencing makes it: a check of known rows against
// differenced ones without undoing the differences, each byte on its own.
bool IsHorizontalDifferencing(const uint8_t* stored, const uint8_t* row, uint32_t rowBytes, uint32_t distance);

// Predictor 2 on 16-bit samples: each sample was stored as its difference
// to the same sample of the pixel to its left, modulo 65536, in the file's
// byte order.
void UndoWordDifferencing(uint8_t* rows, uint32_t rowCount, uint32_t rowBytes, uint32_t samples, bool bigEndian);
