/*
 * Decodes a JPEG with libjpeg and stores it as an LZW-compressed RGB TIFF with libtiff, one strip
 * of rows in memory at a time. convertJpegToTiff opens both sides, sets the tags, then alternates
 * between filling the strip and writing it, and writes the directory last. A fatal libjpeg error
 * jumps back into whichever guarded function is running, which returns false. Read trouble and
 * write trouble stay apart until the end, because they give different results.
 */
#include "imaging/JpegToTiff.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "device_link/DebugLog.h"

namespace rq {

namespace {

// Strips of about 8 KiB, as our TIFF files have always had.
constexpr uint32_t kStripBytes = 1u << 13;

// `pub` must stay the first member: libjpeg knows only its address, and the handler casts that
// address back to the whole trap.
struct JpegReadTrap {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so the message is logged and control leaves
// through the jump buffer that the running guarded function has set.
[[noreturn]] void leaveOnReadError(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    writeDebugLog("libjpeg (TIFF page): %s", message);
    longjmp(reinterpret_cast<JpegReadTrap*>(cinfo->err)->jump, 1);
}

// Stands in for libjpeg's own output_message, which would print warnings to stderr.
void ignoreJpegMessage(j_common_ptr) {}

// libjpeg calls that may fail run in these small functions, which hold no C++ object across the jump.
__attribute__((noinline)) bool guardedOpen(jpeg_decompress_struct* cinfo, JpegReadTrap* trap, FILE* file) {
    // Each guarded function sets the jump buffer anew, since a buffer is valid only while the
    // function that called setjmp is still running.
    if (setjmp(trap->jump))
        return false;
    jpeg_stdio_src(cinfo, file);
    jpeg_read_header(cinfo, TRUE);
    cinfo->out_color_space = JCS_RGB; // grey pages become colour TIFFs, as they always have
    jpeg_start_decompress(cinfo);
    return true;
}

__attribute__((noinline)) bool guardedReadRow(jpeg_decompress_struct* cinfo, JpegReadTrap* trap, JSAMPROW row) {
    if (setjmp(trap->jump))
        return false;
    return jpeg_read_scanlines(cinfo, &row, 1) == 1;
}

int logTiffMessage(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    char message[512];
    std::vsnprintf(message, sizeof message, format, arguments);
    writeDebugLog("libtiff %s: %s: %s", static_cast<const char*>(user), module ? module : "", message);
    return 1; // handled: libtiff prints nothing itself
}

struct TiffCloser {
    void operator()(TIFF* tiff) const {
        if (tiff != nullptr)
            TIFFClose(tiff);
    }
};

// The handlers belong to this one TIFF handle instead of the whole process, so conversions on
// several threads share no handler settings.
TIFF* openTiff(const std::string& path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return nullptr;
    // libtiff keeps these pointers for as long as the handle lives and passes them to
    // logTiffMessage as `user`, hence the static storage.
    static char errorKind[] = "error";
    static char warningKind[] = "warning";
    TIFFOpenOptionsSetErrorHandlerExtR(options, logTiffMessage, errorKind);
    TIFFOpenOptionsSetWarningHandlerExtR(options, logTiffMessage, warningKind);
    TIFF* tiff = TIFFOpenExt(path.c_str(), "w", options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

} // namespace

JpegToTiffResult convertJpegToTiff(const std::string& jpegPath, const std::string& tiffPath, uint32_t xDpi,
                                   uint32_t yDpi, int* error) {
    if (error != nullptr)
        *error = 0;
    FILE* file = std::fopen(jpegPath.c_str(), "rbe");
    if (file == nullptr)
        return JpegToTiffResult::unreadable;
    // Plain data only across the jumps.
    auto cinfo = std::make_unique<jpeg_decompress_struct>();
    auto trap = std::make_unique<JpegReadTrap>();
    cinfo->err = jpeg_std_error(&trap->pub);
    trap->pub.error_exit = leaveOnReadError;
    trap->pub.output_message = ignoreJpegMessage;
    jpeg_create_decompress(cinfo.get());
    // Every return from here on goes through this, so the decompressor and the file are released
    // exactly once. Destroying the decompressor is allowed in any state, also halfway through an
    // image.
    auto finish = [&](JpegToTiffResult result) {
        jpeg_destroy_decompress(cinfo.get());
        std::fclose(file);
        return result;
    };
    // The strip arithmetic below counts three bytes per pixel, so no other component count may
    // pass.
    if (!guardedOpen(cinfo.get(), trap.get(), file) || cinfo->output_components != 3)
        return finish(JpegToTiffResult::unreadable);

    const uint32_t width = cinfo->output_width;
    const uint32_t height = cinfo->output_height;
    const tmsize_t rowBytes = tmsize_t(width) * 3;
    std::unique_ptr<TIFF, TiffCloser> tiff(openTiff(tiffPath));
    if (!tiff) {
        // Taken before finish() runs, because fclose may change errno.
        if (error != nullptr)
            *error = errno;
        return finish(JpegToTiffResult::writeFailed);
    }
    // At least one row and at most the whole image: 1000 pixels make 3000-byte rows, so 8192 /
    // 3000 gives 2 rows; 5100 pixels make 15300-byte rows, so the quotient 0 is raised to 1. The
    // upper bound is kept at 1 or more because std::clamp needs its bounds in order.
    const uint32_t rowsPerStrip = std::clamp<uint32_t>(kStripBytes / uint32_t(std::max<tmsize_t>(rowBytes, 1)), 1,
                                                       std::max<uint32_t>(height, 1));
    TIFF* t = tiff.get();
    // The chain stops at the first refused tag, and then no strip is written. The compression has
    // to come before the predictor, a tag libtiff knows only once the LZW codec is chosen.
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3) &&
              TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
              TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) &&
              TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
              TIFFSetField(t, TIFFTAG_XRESOLUTION, double(xDpi)) && TIFFSetField(t, TIFFTAG_YRESOLUTION, double(yDpi));

    // One strip of rows at a time: the page is never held whole.
    std::vector<uint8_t> strip(size_t(rowBytes) * rowsPerStrip);
    bool unreadable = false;
    for (uint32_t first = 0; ok && first < height; first += rowsPerStrip) {
        // The last strip may be shorter: 100 rows in strips of 30 start at 0, 30, 60 and 90, and
        // the last holds 10.
        const uint32_t rows = std::min(rowsPerStrip, height - first);
        for (uint32_t r = 0; r < rows; ++r) {
            if (!guardedReadRow(cinfo.get(), trap.get(), strip.data() + size_t(r) * size_t(rowBytes))) {
                unreadable = true;
                break;
            }
        }
        if (unreadable)
            break;
        // Cleared so that an errno left by an earlier call is not reported as the cause of this
        // write's failure.
        errno = 0;
        ok = TIFFWriteEncodedStrip(t, first / rowsPerStrip, strip.data(), rowBytes * rows) >= 0;
        if (!ok && error != nullptr)
            *error = errno;
    }
    if (ok && !unreadable) {
        errno = 0;
        // The directory holds the tags and the strip positions, so it can be written only after
        // the last strip.
        ok = TIFFWriteDirectory(t) == 1 && TIFFFlush(t) == 1;
        if (!ok && error != nullptr)
            *error = errno;
    }
    // Closes the TIFF before the caller learns the result; `*error` is already set, so an errno
    // changed here does no harm.
    tiff.reset();
    if (unreadable)
        return finish(JpegToTiffResult::unreadable);
    return finish(ok ? JpegToTiffResult::written : JpegToTiffResult::writeFailed);
}

} // namespace rq
