// Fuzz target: the JPEG decoder on arbitrary streams, through its callbacks.
// The fast engine reads the stream in full 1024-byte pieces, the reference
// engine in pieces of varying size; both must make the same calls with the
// same rows and end with the same status and error. Each row must come once,
// in order, inside the frame, with all its bytes readable.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/jpeg/jpeg_decoder.h"

namespace {

// Frames larger than this are refused from the header callback, as a caller
// short of memory would: decoding them whole would only be slow.
constexpr int64_t kMaxPixels = int64_t{1} << 20;

struct Run {
    const uint8_t* data;
    size_t size;
    size_t position = 0;
    bool varyPieces = false;
    uint32_t pieceState = 0;
    int32_t width = -1, height = -1, components = -1;
    bool sawComment = false;
    int32_t nextRow = 0;
    int32_t begins = 0, endInputs = 0, endOutputs = 0;
    std::vector<uint8_t> rows = {};
};

int32_t Begin(void* context)
{
    ++static_cast<Run*>(context)->begins;
    return 0;
}

int32_t Read(void* context, uint8_t* buffer, int32_t capacity)
{
    auto* run = static_cast<Run*>(context);
    if (capacity != 1024)
        std::abort();
    if (run->position >= run->size)
        return -1;
    size_t piece = static_cast<size_t>(capacity);
    if (run->varyPieces) {
        run->pieceState = run->pieceState * 1103515245u + 12345u;
        piece = 1 + (run->pieceState >> 16) % static_cast<uint32_t>(capacity);
    }
    piece = std::min(piece, run->size - run->position);
    std::memcpy(buffer, run->data + run->position, piece);
    run->position += piece;
    return static_cast<int32_t>(piece);
}

int32_t EndInput(void* context)
{
    ++static_cast<Run*>(context)->endInputs;
    return 0;
}

int32_t EndOutput(void* context)
{
    ++static_cast<Run*>(context)->endOutputs;
    return 0;
}

int32_t Header(void* context, int32_t width, int32_t height, int32_t components, const char* comment)
{
    auto* run = static_cast<Run*>(context);
    if (run->width != -1 || (components != 1 && components != 3) || width < 0 || height < 0)
        std::abort();  // a second header, or a frame the decoder does not place
    run->width = width;
    run->height = height;
    run->components = components;
    run->sawComment = comment != nullptr;
    if (comment)
        (void)std::strlen(comment);
    return int64_t{width} * height > kMaxPixels ? -1 : 0;
}

int32_t PutRow(void* context, int32_t row, uint8_t* bytes)
{
    auto* run = static_cast<Run*>(context);
    if (run->width < 0 || row != run->nextRow || row >= run->height)
        std::abort();
    ++run->nextRow;
    run->rows.insert(run->rows.end(), bytes, bytes + size_t(run->width) * size_t(run->components));
    return 0;
}

void Decode(Run* run, JpegEngine engine, int32_t* status, JpegError* error)
{
    const JpegCallbacks callbacks{run, Begin, Read, EndInput, Header, PutRow, EndOutput};
    *status = JpegDecodeWith(callbacks, engine, error);
    if (run->begins != 1 || run->endInputs != 1 || run->endOutputs != 1)
        std::abort();
    // A scan delivers every row unless the caller refused one; without a scan
    // there is none.
    if (*status == kJpegOk && *error != JpegError::RowRefused && run->nextRow != 0 &&
        run->nextRow != run->height)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Run fast{data, size};
    int32_t fastStatus;
    JpegError fastError;
    Decode(&fast, JpegEngine::Fast, &fastStatus, &fastError);

    Run plain{data, size, 0, true, static_cast<uint32_t>(size)};
    int32_t plainStatus;
    JpegError plainError;
    Decode(&plain, JpegEngine::Reference, &plainStatus, &plainError);

    if (fastStatus != plainStatus || fastError != plainError || fast.width != plain.width ||
        fast.height != plain.height || fast.components != plain.components ||
        fast.sawComment != plain.sawComment || fast.nextRow != plain.nextRow || fast.rows != plain.rows)
        std::abort();
    return 0;
}
