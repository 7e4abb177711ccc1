#pragma once
// Encodes a rendered page as the scanner sends it: one baseline JPEG stream, grey or RGB, with
// the scan resolution as its density. Thread contract: reentrant.

#include <cstdint>
#include <vector>

#include "sim/SimRaster.h"

namespace rq {

class SimJpegEncoder {
public:
    // False (and `out` empty) when libjpeg refuses the image, e.g. a side beyond 65500 pixels.
    static bool encode(const SimRaster& raster, uint32_t xDpi, uint32_t yDpi, int quality, std::vector<uint8_t>& out);
};

} // namespace rq
