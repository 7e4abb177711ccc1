/*
 * Decodes a JPEG into one buffer of grey rows with libjpeg. readGreyJpeg owns the file, the
 * decompressor and the page, while decodeGrey reads and decodes under setjmp and reports 0, -1
 * (damaged) or -2 (refused for its size). Cleanup is therefore the same however decoding ends.
 */
#include "ocr/GreyPage.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace rq {

namespace {

// `pub` comes first because the handlers cast libjpeg's error pointer back to this struct.
struct JpegTrap {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int warnings;
};

[[noreturn]] void leaveJpeg(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<JpegTrap*>(cinfo->err)->jump, 1);
}

// A corrupt-data warning means the page is damaged; it is counted and the page refused.
void countWarning(j_common_ptr cinfo, int level) {
    // libjpeg passes -1 for corrupt data and 0 or more for trace messages.
    if (level < 0)
        ++reinterpret_cast<JpegTrap*>(cinfo->err)->warnings;
}

// Holds no C++ object across the jump; `pixels` is sized once the header is known.
__attribute__((noinline)) int decodeGrey(FILE* file, jpeg_decompress_struct* cinfo, JpegTrap* trap,
                                         std::vector<uint8_t>* pixels, int* width, int* height) {
    if (setjmp(trap->jump))
        return -1;
    jpeg_stdio_src(cinfo, file);
    jpeg_read_header(cinfo, TRUE);
    // Checked before anything is sized from the header; the largest accepted page takes 20000 x
    // 20000 = 400 million bytes.
    if (cinfo->image_width == 0 || cinfo->image_height == 0 || cinfo->image_width > kGreyPageMaxSide ||
        cinfo->image_height > kGreyPageMaxSide)
        return -2;
    cinfo->out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(cinfo);
    *width = int(cinfo->output_width);
    *height = int(cinfo->output_height);
    pixels->resize(size_t(*width) * size_t(*height));
    // A truncated file does not stop this loop: libjpeg supplies an end marker with a warning and
    // fills the missing rows, so the warning count is what refuses the page.
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = pixels->data() + size_t(cinfo->output_scanline) * size_t(*width);
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    return trap->warnings == 0 ? 0 : -1;
}

} // namespace

bool readGreyJpeg(const std::string& path, GreyPage& page, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot open the page " + path;
        return false;
    }
    jpeg_decompress_struct cinfo{};
    JpegTrap trap{};
    cinfo.err = jpeg_std_error(&trap.pub);
    trap.pub.error_exit = leaveJpeg;
    trap.pub.emit_message = countWarning;
    jpeg_create_decompress(&cinfo);
    page = GreyPage{};
    const int result = decodeGrey(file, &cinfo, &trap, &page.pixels, &page.width, &page.height);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    if (result == 0)
        return true;
    error = result == -2 ? "the page " + path + " is too large to read"
                         : "the page " + path + " is not a readable JPEG file";
    // Drops rows decoded before the failure, so the caller gets an empty page with its error.
    page = GreyPage{};
    return false;
}

} // namespace rq
