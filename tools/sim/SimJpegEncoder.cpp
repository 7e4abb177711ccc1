/*
 * Compresses a raster to JPEG in memory through libjpeg. encode() checks the raster and limits the
 * quality, encodeToMemory() does the libjpeg work, and errors come back by longjmp as a plain
 * false. The compressed bytes pass through a malloc'd buffer, which encode() copies into `out` and
 * frees.
 */
#include "sim/SimJpegEncoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>

namespace rq {

namespace {

// base must stay first, because errorExit() casts its address back to ErrorManager.
struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

void errorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void quietMessage(j_common_ptr) {}

// Holds no C++ object with a destructor across the jump: the result goes into a malloc'd
// buffer that the caller copies and frees.
bool encodeToMemory(const SimRaster& raster, uint32_t xDpi, uint32_t yDpi, int quality, unsigned char** buffer,
                    unsigned long* size) {
    jpeg_compress_struct cinfo;
    ErrorManager error;
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = errorExit;
    error.base.output_message = quietMessage;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = raster.width;
    cinfo.image_height = raster.height;
    cinfo.input_components = int(raster.channels);
    cinfo.in_color_space = raster.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.density_unit = 1; // dots per inch
    // The JFIF density fields have 16 bits, so a larger value is capped at 65535 instead of
    // wrapping.
    cinfo.X_density = UINT16(xDpi > 65535 ? 65535 : xDpi);
    cinfo.Y_density = UINT16(yDpi > 65535 ? 65535 : yDpi);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is not const, but compression only reads the rows.
        JSAMPROW row = const_cast<JSAMPROW>(raster.row(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

bool SimJpegEncoder::encode(const SimRaster& raster, uint32_t xDpi, uint32_t yDpi, int quality,
                            std::vector<uint8_t>& out) {
    out.clear();
    // The pixel count must match exactly, since the encoder walks the rows by width and channels
    // without checking the vector's end.
    if (raster.width == 0 || raster.height == 0 || (raster.channels != 1 && raster.channels != 3) ||
        raster.pixels.size() != size_t(raster.width) * raster.height * raster.channels)
        return false;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = encodeToMemory(raster, xDpi, yDpi, quality < 1 ? 1 : quality > 100 ? 100 : quality, &buffer, &size);
    if (ok && buffer != nullptr)
        out.assign(buffer, buffer + size);
    std::free(buffer);
    return ok && !out.empty();
}

} // namespace rq
