#pragma once
// A page as text recognition reads it: 8-bit grey rows, top first, no padding.

#include <cstdint>
#include <string>
#include <vector>

namespace rq {

struct GreyPage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    const uint8_t* row(int y) const { return pixels.data() + size_t(y) * size_t(width); }
};

// The largest side a page file may have (a 600-dpi legal page is 5100 x 8400): a hostile file
// cannot make the reader allocate more.
inline constexpr int kGreyPageMaxSide = 20000;

// Decodes a page JPEG (grey or colour) into grey rows with libjpeg. False with a message naming
// the file when it cannot be read, is not a JPEG, is cut short or is too large.
bool readGreyJpeg(const std::string& path, GreyPage& page, std::string& error);

} // namespace rq
