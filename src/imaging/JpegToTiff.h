#pragma once
// Turns a page JPEG into a TIFF page: the JPEG is read back row by row with libjpeg and written
// in strips with libtiff as it is read, so a page is never held whole. Every page becomes an
// 8-bit RGB TIFF (grey pages too), LZW with the horizontal predictor, resolution in inches.
// Thread contract: reentrant.

#include <cstdint>
#include <string>

namespace rq {

enum class JpegToTiffResult {
    written,     // the TIFF is complete
    unreadable,  // the JPEG could not be read back (nothing written)
    writeFailed, // the TIFF could not be written completely (the caller removes it)
};

// Writes the page in `jpegPath` to `tiffPath` (an existing empty file, rewritten). `error`
// receives the errno of a failed write when one is known, else 0.
JpegToTiffResult convertJpegToTiff(const std::string& jpegPath, const std::string& tiffPath, uint32_t xDpi,
                                   uint32_t yDpi, int* error = nullptr);

} // namespace rq
