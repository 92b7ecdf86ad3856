// Working state of one JPEG decode (library-internal): the byte input over
// the read callback, the scan's bit reader, the tables and the frame and scan
// descriptions. One object per JpegDecode call, so decodes are independent.
#pragma once

#include <cstdint>
#include <cstring>

#include "codecs/jpeg/jpeg_chroma.h"
#include "codecs/jpeg/jpeg_decoder.h"
#include "codecs/jpeg/jpeg_huffman.h"
#include "codecs/jpeg/jpeg_idct.h"

namespace jpeg {

inline constexpr int32_t kInputChunk = 1024;
inline constexpr int32_t kMaxComponents = 4;
inline constexpr int32_t kTableSlots = 2;  // Huffman and quantisation ids 0 and 1
inline constexpr uint8_t kMarkerPrefix = 0xFF;
inline constexpr uint8_t kStuffedZero = 0x00;

// The error code: the first error recorded is kept; any error stops work.
struct ErrorSlot {
    JpegError value = JpegError::None;
    void Record(JpegError e)
    {
        if (value == JpegError::None)
            value = e;
    }
    bool Any() const { return value != JpegError::None; }
};

// Bytes pulled through the read callback in chunks of 1024. When read fails
// the input has ended: an error is recorded once, read is not called again
// and every further byte is 0. A read of 0 bytes counts as a failure; a count
// above the capacity is capped.
class ByteInput {
public:
    ByteInput(const JpegCallbacks& callbacks, ErrorSlot* error) : callbacks_(callbacks), error_(error) {}

    uint8_t Read() { return pos_ < fill_ || Fill() ? buffer_[pos_++] : 0; }
    uint8_t Peek() { return pos_ < fill_ || Fill() ? buffer_[pos_] : 0; }
    int32_t ReadWord()
    {
        const int32_t high = Read();
        return (high << 8) | Read();
    }
    void Skip(int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            Read();
    }

    // For the bit reader's refill, which takes bytes already buffered only.
    const uint8_t* buffer() const { return buffer_; }
    int32_t& pos() { return pos_; }
    int32_t fill() const { return fill_; }
    bool ended() const { return ended_; }
    // Where the buffered bytes from the position on first hold an FF (or
    // end): the bytes before it can be taken as they are. Found once for the
    // bytes up to each FF.
    int32_t PlainEnd()
    {
        if (plainEnd_ < pos_) {
            const void* ff = std::memchr(buffer_ + pos_, kMarkerPrefix, static_cast<size_t>(fill_ - pos_));
            plainEnd_ = ff ? static_cast<int32_t>(static_cast<const uint8_t*>(ff) - buffer_) : fill_;
        }
        return plainEnd_;
    }

private:
    bool Fill();

    const JpegCallbacks& callbacks_;
    ErrorSlot* error_;
    uint8_t buffer_[kInputChunk];
    int32_t pos_ = 0;
    int32_t fill_ = 0;
    int32_t plainEnd_ = -1;  // when not below pos_, the first FF at or after it, or fill_
    bool ended_ = false;
};

// The scan's bits, most significant first. ReadBits/ReadBit take a byte at a
// time, only when the bits held do not suffice: FF 00 is a stuffed FF, and FF
// followed by anything else is a marker inside the scan, which records an
// error (the FF stays in the data, the byte after it is dropped). Refill, for
// the fast engine, appends bytes already in the input buffer but stops before
// any FF not followed by 00 there, so markers and the end of the input are
// met by ReadBits at exactly the bit where the plain reader meets them, and
// read is called at the same moments. The fast engine appends whole bytes
// from the input buffer itself under the same rule (LocalBits).
class BitReader {
public:
    BitReader(ByteInput& input, ErrorSlot* error) : input_(input), error_(error) {}

    int32_t ReadBits(int32_t n)  // 1..16
    {
        while (count_ < n)
            AppendByte();
        count_ -= n;
        return static_cast<int32_t>((bits_ >> count_) & ((1u << n) - 1));
    }
    int32_t ReadBit() { return ReadBits(1); }

    // Up to 63 bits held.
    void Refill()
    {
        if (count_ <= kMostBitsHeld - 8)
            RefillBytes();
    }
    int32_t Held() const { return count_; }
    // Drops every held bit: at a restart marker the bits left are padding.
    void Discard()
    {
        bits_ = 0;
        count_ = 0;
    }
    // Next `n` held bits without consuming them; n <= Held().
    uint32_t Peek(int32_t n) const { return static_cast<uint32_t>(bits_ >> (count_ - n)) & ((1u << n) - 1); }
    void Skip(int32_t n) { count_ -= n; }

    // The held bits, for a caller that keeps them in registers for a while.
    void Save(uint64_t* bits, int32_t* count) const
    {
        *bits = bits_;
        *count = count_;
    }
    void Restore(uint64_t bits, int32_t count)
    {
        bits_ = bits;
        count_ = count;
    }

    static constexpr int32_t kMostBitsHeld = 63;

private:
    void RefillBytes();  // byte by byte, stopping at a marker or the buffer's end
    void AppendByte()
    {
        const uint8_t byte = input_.Read();
        if (byte == kMarkerPrefix && input_.Read() != kStuffedZero)
            error_->Record(JpegError::MarkerInScan);
        bits_ = (bits_ << 8) | byte;
        count_ += 8;
    }

    ByteInput& input_;
    ErrorSlot* error_;
    uint64_t bits_ = 0;
    int32_t count_ = 0;
};

struct FrameComponent {
    uint8_t id;
    uint8_t h;      // horizontal sampling factor
    uint8_t v;      // vertical sampling factor
    uint8_t quant;  // quantisation table selector
};

struct ScanComponent {
    uint8_t dcTable;
    uint8_t acTable;
    uint8_t frameIndex;  // the frame component the selector names
};

// A MemAlloc block holding the comment text, zero-terminated.
class CommentText {
public:
    CommentText() = default;
    CommentText(const CommentText&) = delete;
    CommentText& operator=(const CommentText&) = delete;
    ~CommentText() { Reset(); }

    void Reset();
    bool Allocate(int32_t length);  // length + 1 zero bytes
    char* text() const { return text_; }

private:
    char* text_ = nullptr;
};

// How the blocks of one MCU make its pixels: grey 8x8; colour with Y
// sampled 2x1 (16x8), 2x2 (16x16) or 1x1 (8x8) and Cb, Cr 1x1; or three
// components 1x1 that are red, green and blue themselves.
enum class McuLayout : uint8_t { Grey, H2V1, H2V2, H1V1, Rgb };

struct Decoder {
    Decoder(const JpegCallbacks& cb, JpegColour colourOfStream)
        : callbacks(cb), colour(colourOfStream), input(cb, &error), bits(input, &error)
    {
    }

    const JpegCallbacks& callbacks;
    JpegColour colour;
    ErrorSlot error;
    ByteInput input;
    BitReader bits;

    HuffmanDecodeTable dc[kTableSlots];
    HuffmanDecodeTable ac[kTableSlots];
    DequantTable dq[kTableSlots];
    bool dcDefined[kTableSlots] = {};
    bool acDefined[kTableSlots] = {};
    bool dqDefined[kTableSlots] = {};

    int32_t width = 0;
    int32_t height = 0;
    int32_t frameCount = 0;
    FrameComponent frame[kMaxComponents] = {};
    int32_t scanCount = 0;
    ScanComponent scan[kMaxComponents] = {};
    McuLayout layout = McuLayout::Grey;
    int32_t mcuCounter = 0;
    int32_t dcPredictor[kMaxComponents] = {};
    int32_t restartInterval = 0;  // MCUs between restart markers, 0: none
    int32_t restartsSeen = 0;

    BandBuffer band;
    CommentText comment;
    // Asked for, and chroma subsampled: how far interpolating decoders
    // would show it apart.
    bool measureChroma = false;
    ChromaSpread chroma;

    // Per quantisation table, the largest |coefficient| at each zigzag
    // position whose dequantised value (coefficient x Q) stays within
    // kMaxDequantised.
    int32_t dqLimits[kTableSlots][64] = {};

    // Sample blocks of the last MCU, natural order; they start at 0 and keep
    // their values when decoding stops, so later MCUs repeat them.
    int32_t y0[64] = {};
    int32_t y1[64] = {};
    int32_t y2[64] = {};  // the lower two Y blocks of a 2x2-sampled MCU
    int32_t y3[64] = {};
    int32_t cb[64] = {};
    int32_t cr[64] = {};
};

// Decodes the scan whose header has been read: every band of MCUs, and its
// rows handed to putRow.
void DecodeScan(Decoder& d, JpegEngine engine);

}  // namespace jpeg
