/*
 * Encodes an RGB buffer as a PNG on stdout or in a file. writePng checks the buffer, opens the
 * target and words the errors, while writeRows makes the libpng calls and leaves the stream open
 * for its caller.
 */
#include "cli/PngWriter.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace rq::cli {
namespace {

// libpng leaves through longjmp on errors: nothing in here owns a C++ object with a destructor.
bool writeRows(std::FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // setjmp returns 0 at first; an error in a later libpng call comes back here with a nonzero
    // value, and both structs are freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // 75 dpi, the preview's resolution, in pixels per metre.
    png_set_pHYs(png, info, 2953, 2953, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // The size_t cast keeps the offset from wrapping at 32 bits; row 2 of a 640-pixel-wide image
    // starts at byte 3840.
    for (uint32_t row = 0; row < height; ++row)
        png_write_row(png, const_cast<png_bytep>(rgb + size_t(row) * width * 3));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool writePng(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, bool replace,
              std::string& error) {
    // Checked before opening, so a short buffer leaves an existing file untouched; 640 by 480
    // needs 921600 bytes.
    if (rgb.size() < size_t(width) * height * 3) {
        error = "internal error: image buffer too small";
        return false;
    }
    if (path == "-") {
        if (!writeRows(stdout, rgb.data(), width, height) || std::fflush(stdout) != 0) {
            error = "cannot write the PNG to stdout";
            return false;
        }
        return true;
    }
    // "x": never over a file that appeared since it was checked.
    std::FILE* file = std::fopen(path.c_str(), replace ? "wb" : "wbx");
    if (file == nullptr) {
        error = errno == EEXIST ? path + " exists; give --force to replace it"
                                : "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = writeRows(file, rgb.data(), width, height);
    // Closing writes out the last buffered bytes, so a full disk may show only here; it must
    // happen even after writeRows has failed.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write " + path;
        std::remove(path.c_str());
        return false;
    }
    return true;
}

} // namespace rq::cli
