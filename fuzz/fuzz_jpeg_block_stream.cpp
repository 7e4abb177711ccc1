// The JPEG block stream, fed through the decoder's own source manager in block sizes drawn from
// the input, decoded with a pixel cap. Input: scale byte, two seed bytes for the block sizes, then
// the stream.

#include <cstddef>
#include <cstdint>

#include "imaging/JpegBlockStream.h"
#include "imaging/JpegPageDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const uint64_t scale = uint64_t{1} << (data[0] % 4);
    uint32_t seed = (static_cast<uint32_t>(data[1]) << 8) | data[2];
    data += 3;
    size -= 3;

    rq::JpegDecoderTiming timing;
    timing.blockPollInterval = std::chrono::milliseconds(1);
    timing.blockWaitLimit = std::chrono::milliseconds(1);
    rq::JpegStreamLimits limits;
    limits.maxWidth = 1024; // keeps a case at about a million pixels
    limits.maxHeight = 1024;
    rq::JpegBlockStream stream(timing, limits.maxPageBytes);

    uint64_t index = 0;
    for (size_t at = 0; at < size;) {
        seed = seed * 1103515245u + 12345u;
        const size_t length = 1 + (seed >> 16) % 4096;
        const size_t take = length < size - at ? length : size - at;
        stream.storeBlock(index++, data + at, take);
        at += take;
    }
    stream.seal();

    volatile uint64_t sum = 0;
    rq::decodeJpegPage(stream, scale, limits, [&](uint64_t, const uint8_t* row, uint64_t length, uint64_t) {
        // Touch every byte, so a row shorter than it claims shows up under the sanitizers.
        uint64_t s = 0;
        for (uint64_t i = 0; i < length; ++i)
            s += row[i];
        sum = sum + s;
    });
    return 0;
}
