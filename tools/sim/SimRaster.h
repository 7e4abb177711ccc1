#pragma once
// An image as the scanner's sensor delivers it for one request: rows top first, 1 byte (grey) or
// 3 bytes (RGB) per pixel, no padding.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rq {

// The part of the bed a parameter record asks for, in pixels at its resolutions.
struct SimScanArea {
    uint32_t xResolution = 0;
    uint32_t yResolution = 0;
    uint32_t xPosition = 0;
    uint32_t yPosition = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 1; // 1 grey, 3 colour

    bool operator==(const SimScanArea&) const = default;
};

struct SimRaster {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 1;
    std::vector<uint8_t> pixels;

    uint8_t* row(uint32_t y) { return pixels.data() + size_t(y) * width * channels; }
    const uint8_t* row(uint32_t y) const { return pixels.data() + size_t(y) * width * channels; }
};

// Grey value of an RGB colour, as a grey scan of it would read.
inline uint8_t simLuma(uint8_t r, uint8_t g, uint8_t b) {
    return uint8_t((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

} // namespace rq
