// libFuzzer target: the fast codec against the plain reference form. The
// first two bytes pick the output capacity, the rest is the code stream; the
// same bytes are also encoded by both encoders and decoded back.
#include <cstdlib>
#include <vector>

#include "codecs/lzw/lzw.h"
#include "codecs/lzw/lzw_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    const int32_t capacity = (data[0] << 8 | data[1]) * 4;
    const uint8_t* in = data + 2;
    const auto length = static_cast<int32_t>(size - 2);

    std::vector<uint8_t> fast(capacity, 0x5A), reference(capacity, 0x5A);
    const int32_t r1 = LzwDecode(fast.data(), capacity, in, length);
    const int32_t r2 = LzwDecodeReference(reference.data(), capacity, in, length);
    if (r1 != r2 || fast != reference)
        std::abort();

    const auto bound = static_cast<size_t>(lzw::EncodeBound(length));
    std::vector<uint8_t> e1(bound, 0x5A), e2(bound, 0x5A);
    const int32_t n1 = LzwEncode(e1.data(), in, length);
    const int32_t n2 = LzwEncodeReference(e2.data(), in, length);
    if (n1 != n2 || e1 != e2)
        std::abort();
    std::vector<uint8_t> back(in, in + length);
    std::vector<uint8_t> decoded(length);
    if (LzwDecode(decoded.data(), length, e1.data(), n1) != length || decoded != back)
        std::abort();
    return 0;
}
