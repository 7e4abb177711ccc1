/*
 * Turns PNG, JPEG and TIFF files into 8-bit grey or RGB pixels and samples them into the raster a
 * scan request asks for, with generated chart pages where no file was given. load() fills glass_,
 * sheets_, backs_ and imageDpi_; key() and render() only read them. Those two choose the content
 * of a page by the same rules, so a change to the choice in one must be made in the other, or a
 * cache built on the keys returns the wrong page. The decoders share one contract: fill the image,
 * or return false with a message.
 */
#include "sim/SimGlass.h"

#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace rq {

// Rows lie top first with no padding, so rgb holds cols * rows * channels bytes. ptr() and
// renderImage() depend on this layout.
struct SimGlass::Image {
    std::string path;
    int cols = 0;
    int rows = 0;
    int channels = 3;         // 3: R G B; 1: grey (grey files stay grey: a third of the memory)
    std::vector<uint8_t> rgb; // 8-bit, `channels` bytes per pixel

    // y must lie in 0 to rows - 1, as nothing checks it here. In an RGB image of 100 columns, row
    // 2 starts at byte 2 * 100 * 3 = 600.
    const uint8_t* ptr(int y) const { return rgb.data() + size_t(y) * size_t(cols) * size_t(channels); }
};

SimGlass::SimGlass() = default;
SimGlass::~SimGlass() = default;

namespace {

// Larger than any glass at 1200 dpi; keeps a hostile file from taking all memory.
constexpr int kMaxImageSide = 16384;

// Takes 64-bit values so that the readers can pass a header's unsigned sizes before narrowing them
// to int. The largest RGB image it lets through needs 16384 * 16384 * 3 = 805,306,368 bytes.
bool sizeAllowed(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide;
}

bool readPng(const std::string& path, SimGlass::Image& image, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        error = "cannot read image " + path + ": " + png.message;
        return false;
    }
    if (!sizeAllowed(png.width, png.height)) {
        // The header read left libpng state behind, and png_image_finish_read(), which would
        // release it, is not reached on this path.
        png_image_free(&png);
        error = "image too large: " + path;
        return false;
    }
    // Only the colour flag counts, so grey with alpha or with 16 bits also ends up as one byte per
    // pixel.
    const bool grey = (png.format & PNG_FORMAT_FLAG_COLOR) == 0;
    png.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    image.channels = grey ? 1 : 3;
    image.cols = int(png.width);
    image.rows = int(png.height);
    // PNG_IMAGE_SIZE works from png.format, so the format must be settled before the buffer is
    // sized.
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    const png_color white{255, 255, 255}; // transparent parts lie on white paper
    // A row stride of 0 asks for tightly packed rows, top first, which is the layout ptr()
    // expects. The background colour is needed because the chosen formats have no alpha channel.
    if (!png_image_finish_read(&png, &white, image.rgb.data(), 0, nullptr)) {
        error = "cannot read image " + path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

// pub must stay the first member: libjpeg knows only its address, and leaveJpeg() casts that
// address back to the whole trap.
struct JpegTrap {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg expects error_exit not to return, and its default one ends the process. This one goes
// back to the setjmp in decodeJpeg() instead.
[[noreturn]] void leaveJpeg(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<JpegTrap*>(cinfo->err)->jump, 1);
}

// Holds no C++ object across the jump; the rows go straight into `rgb`, sized after the header.
__attribute__((noinline)) int decodeJpeg(FILE* file, jpeg_decompress_struct* cinfo, JpegTrap* trap,
                                         std::vector<uint8_t>* rgb, int* cols, int* rows) {
    // setjmp gives 0 on the first pass and 1 when leaveJpeg() jumps here, so it has to precede the
    // libjpeg calls below. The result -1 stands for a file that cannot be decoded, -2 for a
    // refused size.
    if (setjmp(trap->jump))
        return -1;
    jpeg_stdio_src(cinfo, file);
    jpeg_read_header(cinfo, TRUE);
    if (!sizeAllowed(cinfo->image_width, cinfo->image_height))
        return -2;
    // Grey JPEGs are expanded to RGB as well, which agrees with the default of 3 channels in Image
    // and the factor 3 below.
    cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    *cols = int(cinfo->output_width);
    *rows = int(cinfo->output_height);
    // The output size is final only after jpeg_start_decompress(), so the buffer cannot be sized
    // earlier.
    rgb->resize(size_t(*cols) * size_t(*rows) * 3);
    while (cinfo->output_scanline < cinfo->output_height) {
        // jpeg_read_scanlines() advances output_scanline, so the target row is worked out afresh
        // on each pass.
        JSAMPROW row = rgb->data() + size_t(cinfo->output_scanline) * size_t(*cols) * 3;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    return 0;
}

// Owns the file and the decompressor, while decodeJpeg() only borrows them. Success, a refused
// size and an error jump therefore all pass through the same clean-up.
bool readJpeg(const std::string& path, SimGlass::Image& image, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot read image " + path;
        return false;
    }
    jpeg_decompress_struct cinfo{};
    JpegTrap trap{};
    // The error manager must be in place before jpeg_create_decompress(), which can already report
    // errors. jpeg_std_error() fills in every handler, so error_exit is replaced after it.
    cinfo.err = jpeg_std_error(&trap.pub);
    trap.pub.error_exit = leaveJpeg;
    jpeg_create_decompress(&cinfo);
    const int result = decodeJpeg(file, &cinfo, &trap, &image.rgb, &image.cols, &image.rows);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    if (result == -2)
        error = "image too large: " + path;
    else if (result != 0)
        error = "cannot read image " + path;
    return result == 0;
}

int ignoreTiffMessage(TIFF*, void*, const char*, const char*, va_list) {
    return 1; // handled: the error message names the file instead
}

// Lets libtiff convert whatever layout it supports to 32-bit RGBA, then keeps R, G and B. A TIFF
// therefore has 3 channels here even when it is grey.
bool readTiff(const std::string& path, SimGlass::Image& image, std::string& error) {
    TIFF* tiff = nullptr;
    // The handlers belong to this one open file, so libtiff's global handlers stay as they are. If
    // the options cannot be allocated, tiff stays null and the file is reported as unreadable.
    if (TIFFOpenOptions* options = TIFFOpenOptionsAlloc()) {
        TIFFOpenOptionsSetErrorHandlerExtR(options, ignoreTiffMessage, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreTiffMessage, nullptr);
        tiff = TIFFOpenExt(path.c_str(), "r", options);
        TIFFOpenOptionsFree(options);
    }
    uint32_t width = 0, height = 0;
    if (tiff == nullptr || TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1) {
        if (tiff != nullptr)
            TIFFClose(tiff);
        error = "cannot read image " + path;
        return false;
    }
    if (!sizeAllowed(width, height)) {
        TIFFClose(tiff);
        error = "image too large: " + path;
        return false;
    }
    std::vector<uint32_t> raster(size_t(width) * height);
    // ptr() needs the top row first, whereas libtiff's plain RGBA call puts the origin at the
    // bottom left. The last argument, 0, lets libtiff carry on after a decoding error where it
    // can.
    const bool read = TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
    TIFFClose(tiff);
    if (!read) {
        error = "cannot read image " + path;
        return false;
    }
    image.cols = int(width);
    image.rows = int(height);
    image.rgb.resize(raster.size() * 3);
    for (size_t i = 0; i < raster.size(); ++i) {
        image.rgb[i * 3] = uint8_t(TIFFGetR(raster[i]));
        image.rgb[i * 3 + 1] = uint8_t(TIFFGetG(raster[i]));
        image.rgb[i * 3 + 2] = uint8_t(TIFFGetB(raster[i]));
    }
    return true;
}

// PNG, JPEG or TIFF, told apart by their first bytes.
std::unique_ptr<SimGlass::Image> loadImage(const std::string& path, std::string& error) {
    uint8_t magic[8] = {};
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        const size_t got = std::fread(magic, 1, sizeof magic, file);
        std::fclose(file);
        // The longest signature compared below has 4 bytes, so a shorter file cannot be told
        // apart.
        if (got < 4) {
            error = "cannot read image " + path;
            return nullptr;
        }
    } else {
        error = "cannot read image " + path;
        return nullptr;
    }
    auto image = std::make_unique<SimGlass::Image>();
    image->path = path;
    bool ok = false;
    // memcmp is needed because the TIFF signatures contain a zero byte, at which a string
    // comparison would stop.
    if (std::memcmp(magic, "\x89PNG", 4) == 0)
        ok = readPng(path, *image, error);
    else if (magic[0] == 0xFF && magic[1] == 0xD8)
        ok = readJpeg(path, *image, error);
    else if (std::memcmp(magic, "II*\0", 4) == 0 || std::memcmp(magic, "MM\0*", 4) == 0)
        ok = readTiff(path, *image, error);
    else
        error = "cannot read image " + path + ": not a PNG, JPEG or TIFF file";
    return ok ? std::move(image) : nullptr;
}

} // namespace

bool SimGlass::load(const std::string& glassFile, const std::vector<std::string>& sheetFiles, double imageDpi,
                    std::string& error, const std::vector<std::string>& sheetBackFiles) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    // Nothing has been reset yet, so a bad resolution keeps the earlier content.
    if (!(imageDpi >= 1 && imageDpi <= 4800)) {
        error = "image resolution out of range";
        return false;
    }
    imageDpi_ = imageDpi;
    glass_.reset();
    sheets_.clear();
    backs_.clear();
    // Lives for one call and is keyed by the path as written, so two spellings of one file load it
    // twice.
    std::map<std::string, std::shared_ptr<const Image>> loaded;
    auto load = [&](const std::string& file) -> std::shared_ptr<const Image> {
        if (auto found = loaded.find(file); found != loaded.end())
            return found->second;
        std::shared_ptr<const Image> image = loadImage(file, error);
        if (image)
            loaded.emplace(file, image);
        return image;
    };
    if (!glassFile.empty()) {
        glass_ = load(glassFile);
        if (!glass_)
            return false;
    }
    for (const std::string& file : sheetFiles) {
        auto image = load(file);
        if (!image)
            return false;
        sheets_.push_back(std::move(image));
    }
    // Back files beyond the number of sheets are ignored. An empty name still adds a null entry,
    // which keeps backs_[i] in step with sheets_[i].
    for (size_t i = 0; i < sheetBackFiles.size() && i < sheetFiles.size(); ++i) {
        auto image = sheetBackFiles[i].empty() ? nullptr : load(sheetBackFiles[i]);
        if (!image && !sheetBackFiles[i].empty())
            return false;
        backs_.push_back(std::move(image));
    }
    return true;
}

std::string SimGlass::key(const SimPageRef& page) const {
    const char* side = page.side == SimSide::Front ? "front" : "back";
    // Without a glass file the flatbed shares its key with the front of feeder chart page 1, as
    // render() draws the same chart for both.
    if (page.flatbed)
        return glass_ ? "glass:" + glass_->path : std::string("chart:1:front");
    if (sheets_.empty())
        return "chart:" + std::to_string(page.sheet) + ":" + side;
    // With 3 files, sheet 5 gives (5 - 1) % 3 = 1, the second file. A sheet number of 0 or less
    // gives the first.
    const size_t index = size_t(page.sheet > 0 ? page.sheet - 1 : 0) % sheets_.size();
    if (page.side == SimSide::Back)
        return index < backs_.size() && backs_[index] ? "sheet-back:" + backs_[index]->path : "blank";
    return "sheet:" + std::to_string(index) + ":" + sheets_[index]->path;
}

SimRaster SimGlass::render(const SimPageRef& page, const SimScanArea& area) const {
    if (page.flatbed) {
        if (glass_)
            return renderImage(*glass_, area);
        return TestChart::render(1, SimSide::Front, area);
    }
    if (sheets_.empty())
        return TestChart::render(page.sheet, page.side, area);
    const size_t index = size_t(page.sheet > 0 ? page.sheet - 1 : 0) % sheets_.size();
    if (page.side == SimSide::Back && index < backs_.size() && backs_[index])
        return renderImage(*backs_[index], area);
    // No back file covers this sheet, so the paper is plain white in the requested size, which
    // matches the single key "blank".
    if (page.side == SimSide::Back) {
        SimRaster blank;
        blank.width = area.width;
        blank.height = area.height;
        blank.channels = area.channels == 3 ? 3 : 1;
        blank.pixels.assign(size_t(blank.width) * blank.height * blank.channels, 255);
        return blank;
    }
    return renderImage(*sheets_[index], area);
}

// The image lies in the bed's top-left corner at imageDpi_; each pixel takes the image pixel
// under its centre, white off the image.
SimRaster SimGlass::renderImage(const Image& image, const SimScanArea& area) const {
    SimRaster raster;
    raster.width = area.width;
    raster.height = area.height;
    raster.channels = area.channels == 3 ? 3 : 1;
    raster.pixels.assign(size_t(raster.width) * raster.height * raster.channels, 255);
    // A resolution of 0 cannot be divided by, so the answer is a white page of the requested size.
    if (area.xResolution == 0 || area.yResolution == 0 || raster.pixels.empty())
        return raster;
    // The source column depends on x alone, so it is worked out once here instead of again in each
    // row; -1 marks a column off the image.
    std::vector<int> sourceX(raster.width);
    for (uint32_t x = 0; x < raster.width; ++x) {
        // For a 600 dpi scan of a 300 dpi image from position 0, x = 0, 1 and 2 give 0.25, 0.75
        // and 1.25, hence columns 0, 0 and 1. Converting the position to double first keeps the
        // sum from wrapping at 32 bits.
        const double inches = (double(area.xPosition) + x + 0.5) / area.xResolution;
        const double sx = std::floor(inches * imageDpi_);
        sourceX[x] = sx < image.cols ? int(sx) : -1;
    }
    for (uint32_t y = 0; y < raster.height; ++y) {
        const double inches = (double(area.yPosition) + y + 0.5) / area.yResolution;
        const double sy = std::floor(inches * imageDpi_);
        // sy never falls as y grows, so the remaining rows are off the image too and keep their
        // white fill.
        if (sy >= image.rows)
            break;
        const uint8_t* source = image.ptr(int(sy));
        uint8_t* out = raster.row(y);
        for (uint32_t x = 0; x < raster.width; ++x) {
            if (sourceX[x] < 0)
                continue;
            if (image.channels == 1) {
                const uint8_t grey = source[sourceX[x]];
                for (uint32_t c = 0; c < raster.channels; ++c)
                    out[size_t(x) * raster.channels + c] = grey;
                continue;
            }
            const uint8_t* s = source + size_t(sourceX[x]) * 3;
            if (raster.channels == 3) {
                out[size_t(x) * 3] = s[0];
                out[size_t(x) * 3 + 1] = s[1];
                out[size_t(x) * 3 + 2] = s[2];
            } else {
                // The raster is grey here, so it has one byte per pixel and x alone is the offset.
                out[x] = simLuma(s[0], s[1], s[2]);
            }
        }
    }
    return raster;
}

} // namespace rq
