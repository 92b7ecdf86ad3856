// The LZW codec in its plain form: the yardstick for the fast LzwDecode and
// LzwEncode, which must match it byte for byte and result for result on every
// input. Built into tkx_lzw_reference, used by tests and benchmarks only.
#pragma once

#include "codecs/lzw/lzw.h"

int32_t LzwDecodeReference(uint8_t* output, int32_t outputCapacity, const uint8_t* input, int32_t inputLength);
int32_t LzwEncodeReference(uint8_t* output, const uint8_t* input, int32_t inputLength);
