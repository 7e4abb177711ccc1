#pragma once
// Turns a JPEG image by quarter turns without recompressing it: its DCT blocks are moved, not
// decoded and encoded again, so a turned page looks exactly as it did, only turned.
//
// Edge strips: a JPEG image is stored in blocks (MCUs) of 8 or 16 pixels, and a width or height
// that is no multiple of the block leaves a partial block on the right and bottom edges. Turning
// would move that strip to the left or top edge, which JPEG cannot express, so it is dropped, as
// `jpegtran -trim` does: a turned image loses at most 15 pixel columns or rows (at 300 dpi, less
// than 1.3 mm of the page's margin) and every pixel it keeps is the original's. Half a turn drops
// both strips; a page whose size is a multiple of the block loses nothing.
//
// Markers (JFIF density, comments) are kept. Only images of at most kMaxPixels are turned, and
// only when the file is long enough for the size its header claims: the blocks of the whole image
// are held in memory while they are moved.
// Thread contract: reentrant.

#include <cstdint>
#include <string>
#include <vector>

namespace rq {

struct TurnedJpeg {
    std::vector<uint8_t> bytes; // the turned file; empty when it failed
    std::string error;          // then: why
};

class JpegTurner {
public:
    // Twice the largest page the scanners make (legal paper at 600 dpi).
    static constexpr uint64_t kMaxPixels = 90'000'000;
    // Files larger than this are refused before they are read.
    static constexpr uint64_t kMaxFileBytes = 256ull << 20;

    // `quarterTurns` clockwise quarter turns; any integer, taken modulo 4 (-1 is a quarter turn
    // anticlockwise). 0 returns the bytes as they are, once they have been checked to be a JPEG.
    static TurnedJpeg turn(const uint8_t* data, size_t size, int quarterTurns);
    static TurnedJpeg turn(const std::vector<uint8_t>& jpeg, int quarterTurns) {
        return turn(jpeg.data(), jpeg.size(), quarterTurns);
    }
    // The same for a file on disk.
    static TurnedJpeg turnFile(const std::string& path, int quarterTurns);
};

} // namespace rq
