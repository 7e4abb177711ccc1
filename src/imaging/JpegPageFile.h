#pragma once
// What the system needs to know of a finished page JPEG on disk without decoding it whole: its
// header facts, and a small picture of it decoded with libjpeg's DCT scaling (at 1/8 the decoder
// touches an eighth of the rows and columns, and only the small picture is held).
// Thread contract: reentrant.

#include <cstdint>
#include <string>
#include <vector>

namespace rq {

struct JpegPageFacts {
    bool ok = false;
    std::string error;  // when not ok
    uint32_t width = 0; // pixels
    uint32_t height = 0;
    uint32_t components = 0; // 1 grey, 3 colour
    uint32_t xDpi = 0;       // 0 when the file names no density in dots per inch or centimetre
    uint32_t yDpi = 0;
};

// Reads the header of the JPEG in `path`. Refuses sizes beyond JpegTurner::kMaxPixels and
// component counts other than 1 and 3.
JpegPageFacts readJpegPageFacts(const std::string& path);

struct JpegThumbnail {
    bool ok = false;
    std::string error;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb; // rows top first, 3 bytes a pixel
};

// A small picture of the page, turned by `quarterTurns` clockwise quarter turns as the page will
// be saved. Without `maxLongerSide` it is the page at 1/8 of its size; with it, the page fits in
// that many pixels along its longer side: decoded at the smallest DCT scale (1/8 to 1/1) that
// still reaches the size, then averaged down to it. A picture is never larger than the page.
JpegThumbnail decodeJpegThumbnail(const std::string& path, int quarterTurns, uint32_t maxLongerSide = 0);

} // namespace rq
