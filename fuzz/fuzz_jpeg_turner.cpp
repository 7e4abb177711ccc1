// The lossless JPEG turner on arbitrary bytes, as it reads page files from disk. Input: one byte
// for the number of quarter turns, then the file.

#include <cstddef>
#include <cstdint>

#include "imaging/JpegTurner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const rq::TurnedJpeg turned = rq::JpegTurner::turn(data + 1, size - 1, data[0] % 4);
    if (turned.error.empty() && turned.bytes.empty())
        __builtin_trap(); // success without a file
    return 0;
}
