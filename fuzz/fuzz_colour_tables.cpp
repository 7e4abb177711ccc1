// The colour and tone table loaders fed arbitrary bytes, followed by lookups through whatever they
// accepted. The input is also padded to a complete table, so garbage grids get looked up too.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/ColorMatch.h"
#include "imaging/GrayGammaTable.h"

namespace {

void lookups(const rq::ColorMatchTable& table, const uint8_t* data, size_t size) {
    // Every section and edge of the cube, then pixels taken from the input itself.
    static const uint8_t edges[] = {0, 0, 0, 255, 255, 255, 247, 248, 255, 7, 8, 254, 255, 0, 248};
    uint8_t out[sizeof edges];
    rq::ColorMatch(&table, edges, out, sizeof edges / 3);
    std::vector<uint8_t> pixels(data, data + size - size % 3);
    rq::ColorMatch(&table, pixels.data(), pixels.data(), pixels.size() / 3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static rq::ColorMatchTable table;
    static bool initialised = false;
    if (!initialised) {
        rq::InitColorMatch(&table);
        initialised = true;
    }
    if (rq::LoadCMFromBuffer(&table, data, size))
        lookups(table, data, size);

    std::vector<uint8_t> padded(data, data + size);
    if (padded.size() < rq::kColorTableMinFileBytes)
        padded.resize(rq::kColorTableMinFileBytes, 0xFF);
    if (rq::LoadCMFromBuffer(&table, padded.data(), padded.size()))
        lookups(table, data, size);
    rq::DestroyColorMatch(&table);

    uint8_t tone[rq::kGrayGammaTableSize];
    rq::LoadGrayGammaTableFromBuffer(tone, reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> row(data, data + size);
    rq::applyGrayGammaTable(tone, row.data(), row.data(), row.size());
    return 0;
}
