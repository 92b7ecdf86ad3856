// Decoders of one strip or tile for the TIFF reader's byte-oriented
// compressions: PackBits (32773) and Deflate (8 and 32946, zlib streams,
// inflated by zlib itself). Each fills exactly `outBytes` bytes from
// `inBytes` stored bytes and reads nothing outside either buffer.
#pragma once

#include <cstdint>

#include "base/file_io.h"

// PackBits: a header byte n, then n + 1 literal bytes (0..127), one byte
// repeated 1 - n times (-127..-1), or nothing (-128). 0 once the output is
// full (stored bytes after that point are ignored, as padding); -4 when the
// stored bytes end first or a run or literal would pass the output's end.
ImageStatus UnpackBits(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t outBytes);

// zlib's inflation state for the chunks of one image: taken once, reset
// between chunks (a picture in one-row strips has a thousand of them),
// released with the object.
class ChunkInflater {
public:
    ChunkInflater() = default;
    ~ChunkInflater();
    ChunkInflater(const ChunkInflater&) = delete;
    ChunkInflater& operator=(const ChunkInflater&) = delete;

    // Deflate: one zlib stream that inflates to exactly `outBytes`. -4 when
    // the stream is damaged, ends before the output is full, or holds more
    // bytes than that; -5 when zlib finds no memory for its state.
    ImageStatus Inflate(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t outBytes);

private:
    struct State;
    State* state_ = nullptr;
};

// One chunk with a state of its own.
ImageStatus InflateChunk(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t outBytes);
