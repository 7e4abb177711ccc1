/*
 * Makes repeatable noisy gradient pictures, compresses them to JPEG in memory with libjpeg, and
 * decodes JPEG bytes back into separate rows. Encoder and decoder both install an error manager
 * that jumps back into the calling function, so a fatal libjpeg error becomes an empty vector or
 * ok = false instead of ending the process. A patching helper edits the size in an already encoded
 * stream without touching the picture data.
 */
#include "JpegTestImages.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include <jpeglib.h>

namespace rq::test {

namespace {

struct Trap {
    // Must stay the first member: libjpeg hands back only a pointer to this part, and leave()
    // casts it to the whole Trap.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default one exits the process.
void leave(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<Trap*>(cinfo->err)->jump, 1);
}

void quiet(j_common_ptr) {}

} // namespace

TestImage makeTestImage(uint32_t width, uint32_t height, int components, uint32_t seed) {
    TestImage image{width, height, components, {}};
    image.pixels.resize(static_cast<size_t>(width) * height * components);
    std::minstd_rand random(seed);
    size_t i = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                // For x = 10, y = 20, c = 1 the base is 20 + 60 + 60 = 140, and noise of -4 to 4
                // gives 136 to 144.
                const int base = static_cast<int>((x * (c + 1) + y * 3 + c * 60) % 256);
                const int noise = static_cast<int>(random() % 9) - 4;
                image.pixels[i++] = static_cast<uint8_t>(std::clamp(base + noise, 0, 255));
            }
    return image;
}

std::vector<uint8_t> encodeJpeg(const TestImage& image, int quality, JpegLayout layout) {
    jpeg_compress_struct cinfo{};
    Trap trap{};
    cinfo.err = jpeg_std_error(&trap.pub);
    trap.pub.error_exit = leave;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(buffer);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = image.components;
    // Set before jpeg_set_defaults, which derives the file's colour space from it.
    cinfo.in_color_space = image.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    static jpeg_scan_info separate[3];
    if (layout == JpegLayout::progressive)
        jpeg_simple_progression(&cinfo);
    // One full-range scan (coefficients 0 to 63) per component. This follows jpeg_set_defaults,
    // which clears any scan script.
    if (layout == JpegLayout::separateScans && image.components == 3) {
        for (int c = 0; c < 3; ++c)
            separate[c] = jpeg_scan_info{1, {c, 0, 0, 0}, 0, 63, 0, 0};
        cinfo.scan_info = separate;
        cinfo.num_scans = 3;
    }
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(image.width) * image.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&image.pixels[cinfo.next_scanline * stride]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Copied only after jpeg_finish_compress, which stores the final buffer and size.
    std::vector<uint8_t> out(buffer, buffer + size);
    free(buffer);
    return out;
}

DecodedJpeg decodeJpeg(const std::vector<uint8_t>& bytes, unsigned scale, bool headerOnly) {
    DecodedJpeg result;
    jpeg_decompress_struct cinfo{};
    Trap trap{};
    cinfo.err = jpeg_std_error(&trap.pub);
    trap.pub.error_exit = leave;
    trap.pub.output_message = quiet;
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&cinfo);
        result.ok = false;
        return result;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    result.width = cinfo.image_width;
    result.height = cinfo.image_height;
    result.components = cinfo.num_components;
    result.densityUnit = cinfo.density_unit;
    result.xDensity = cinfo.X_density;
    result.yDensity = cinfo.Y_density;
    if (!headerOnly) {
        // jpeg_read_header resets the scale, so it is set between that call and
        // jpeg_start_decompress. Sizes round up: width 203 at scale 2 gives 102.
        cinfo.scale_num = 1;
        cinfo.scale_denom = scale;
        jpeg_start_decompress(&cinfo);
        result.width = cinfo.output_width;
        result.height = cinfo.output_height;
        result.components = cinfo.output_components;
        std::vector<uint8_t> row(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW p = row.data();
            jpeg_read_scanlines(&cinfo, &p, 1);
            result.rows.push_back(row);
        }
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    // Damage that libjpeg only warns about still ends here with ok = true.
    result.ok = true;
    return result;
}

void patchJpegSize(std::vector<uint8_t>& bytes, uint16_t width, uint16_t height) {
    // Starts after the two-byte start marker; the bound keeps i + 8 inside the buffer.
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC1 || bytes[i + 1] == 0xC2)) {
            // Marker, length and precision take five bytes, then come height and width, high byte
            // first: 65000 is stored as FD E8.
            bytes[i + 5] = static_cast<uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<uint8_t>(height);
            bytes[i + 7] = static_cast<uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<uint8_t>(width);
            return;
        }
    }
}

} // namespace rq::test
