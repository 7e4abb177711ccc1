#pragma once
// Test pictures and an independent libjpeg reader for the decoder and writer tests.

#include <cstdint>
#include <string>
#include <vector>

namespace rq::test {

struct TestImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 3;
    std::vector<uint8_t> pixels; // rows top to bottom
};

// Gradients with a little noise: every row differs, and JPEG keeps the rows apart.
TestImage makeTestImage(uint32_t width, uint32_t height, int components, uint32_t seed = 1);

enum class JpegLayout { baseline, progressive, separateScans };
std::vector<uint8_t> encodeJpeg(const TestImage& image, int quality = 90, JpegLayout layout = JpegLayout::baseline);

struct DecodedJpeg {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
    int densityUnit = 0;
    unsigned xDensity = 0;
    unsigned yDensity = 0;
    std::vector<std::vector<uint8_t>> rows;
};

// libjpeg on the whole buffer, at 1/scale (the decoder's DCT scaling); without rows when
// headerOnly. Files are read with tests/support/OutputReaders.h.
DecodedJpeg decodeJpeg(const std::vector<uint8_t>& bytes, unsigned scale = 1, bool headerOnly = false);

// Rewrites the frame header's height and width (for streams that claim a size they are not).
void patchJpegSize(std::vector<uint8_t>& bytes, uint16_t width, uint16_t height);

} // namespace rq::test
