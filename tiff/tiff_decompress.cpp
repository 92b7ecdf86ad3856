// PackBits and Deflate strips and tiles of the TIFF reader.
#include "tiff/tiff_decompress.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace {

constexpr int8_t kPackBitsNoOp = -128;

}  // namespace

ImageStatus UnpackBits(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t outBytes)
{
    uint32_t i = 0;
    uint32_t o = 0;
    while (o < outBytes) {
        if (i >= inBytes)
            return kImageUnknownFormat;
        const auto n = static_cast<int8_t>(in[i++]);
        if (n >= 0) {
            const uint32_t count = static_cast<uint32_t>(n) + 1;
            if (inBytes - i < count || outBytes - o < count)
                return kImageUnknownFormat;
            std::memcpy(out + o, in + i, count);
            i += count;
            o += count;
        } else if (n != kPackBitsNoOp) {
            const uint32_t count = 1 - static_cast<int32_t>(n);
            if (i >= inBytes || outBytes - o < count)
                return kImageUnknownFormat;
            std::memset(out + o, in[i++], count);
            o += count;
        }
    }
    return kImageOk;
}

struct ChunkInflater::State {
    z_stream stream{};
};

ChunkInflater::~ChunkInflater()
{
    if (state_) {
        inflateEnd(&state_->stream);
        delete state_;
    }
}

ImageStatus ChunkInflater::Inflate(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t outBytes)
{
    if (!state_) {
        auto* state = new (std::nothrow) State;
        if (!state)
            return kImageMemoryError;
        if (inflateInit(&state->stream) != Z_OK) {
            delete state;
            return kImageMemoryError;
        }
        state_ = state;
    } else if (inflateReset(&state_->stream) != Z_OK) {
        return kImageMemoryError;
    }
    z_stream& z = state_->stream;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = inBytes;
    z.next_out = out;
    z.avail_out = outBytes;
    int result = inflate(&z, Z_FINISH);
    if (result == Z_STREAM_END)
        return z.avail_out == 0 ? kImageOk : kImageUnknownFormat;  // ended early
    if (z.avail_out != 0)
        return kImageUnknownFormat;  // damaged, or the stored bytes ran out
    // The output is full but the stream has not ended yet: what is left must
    // be its end alone (the checksum), not one more byte.
    uint8_t spare = 0;
    z.next_out = &spare;
    z.avail_out = 1;
    result = inflate(&z, Z_FINISH);
    return result == Z_STREAM_END && z.avail_out == 1 ? kImageOk : kImageUnknownFormat;
}

ImageStatus InflateChunk(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t outBytes)
{
    ChunkInflater inflater;
    return inflater.Inflate(in, inBytes, out, outBytes);
}
