/*
 * Reads the header facts of a JPEG file and makes a small, turned RGB picture of it. Both entry
 * points open a Reader and pass it through checkedHeader; the thumbnail then continues with the
 * same decompressor, picks a DCT scale, decodes all rows into memory, averages them down if needed
 * and turns the result. libjpeg's fatal errors jump back into small guarded functions, and the
 * callers turn them into an error text with ok left false.
 */
#include "imaging/JpegPageFile.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "imaging/JpegTurner.h"

namespace rq {

namespace {

struct ReadTrap {
    // Must stay first, because leaveOnError casts the manager's address to the whole trap.
    jpeg_error_mgr pub;
    jmp_buf jump;
    // Filled before the jump and read after it by the callers for their error text; empty while no
    // fatal error has happened.
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void leaveOnError(j_common_ptr cinfo) {
    ReadTrap* trap = reinterpret_cast<ReadTrap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    longjmp(trap->jump, 1);
}

// Drops libjpeg's warnings: damage that libjpeg can decode past does not fail the picture.
void ignoreMessage(j_common_ptr) {}

// libjpeg calls that may fail run in these small functions, which hold no C++ object across the
// jump.
__attribute__((noinline)) bool guardedHeader(jpeg_decompress_struct* cinfo, ReadTrap* trap, FILE* file) {
    if (setjmp(trap->jump))
        return false;
    jpeg_stdio_src(cinfo, file);
    // The result needs no look: a stdio source never suspends, and TRUE makes a file without an
    // image a fatal error.
    jpeg_read_header(cinfo, TRUE);
    return true;
}

__attribute__((noinline)) bool guardedStart(jpeg_decompress_struct* cinfo, ReadTrap* trap, unsigned denominator) {
    if (setjmp(trap->jump))
        return false;
    // These settings must come between header and start: reading the header resets them to
    // defaults, and the start fixes them.
    cinfo->scale_num = 1;
    cinfo->scale_denom = denominator;
    // Grey pages are expanded to RGB as well, so the row buffers can count on 3 bytes a pixel.
    cinfo->out_color_space = JCS_RGB;
    cinfo->dct_method = JDCT_IFAST;
    jpeg_start_decompress(cinfo);
    return true;
}

__attribute__((noinline)) bool guardedRow(jpeg_decompress_struct* cinfo, ReadTrap* trap, JSAMPROW row) {
    if (setjmp(trap->jump))
        return false;
    return jpeg_read_scanlines(cinfo, &row, 1) == 1;
}

// An open decompressor on a file, released on every path out.
struct Reader {
    jpeg_decompress_struct cinfo{};
    ReadTrap trap{};
    FILE* file = nullptr;
    // A failed open leaves file null for checkedHeader to report. The decompressor is created
    // either way, so the destructor can destroy it unconditionally.
    explicit Reader(const std::string& path) : file(std::fopen(path.c_str(), "rbe")) {
        // cinfo points into this object's own trap, so a Reader has to stay where it was built.
        cinfo.err = jpeg_std_error(&trap.pub);
        trap.pub.error_exit = leaveOnError;
        trap.pub.output_message = ignoreMessage;
        jpeg_create_decompress(&cinfo);
    }
    ~Reader() {
        jpeg_destroy_decompress(&cinfo);
        if (file != nullptr)
            std::fclose(file);
    }
};

// Has to come first on a new Reader: it rules out a null file before libjpeg reads from it, and
// leaves the decompressor ready for guardedStart.
JpegPageFacts checkedHeader(Reader& reader, const std::string& path) {
    JpegPageFacts facts;
    if (reader.file == nullptr) {
        facts.error = path + ": " + std::strerror(errno);
        return facts;
    }
    if (!guardedHeader(&reader.cinfo, &reader.trap, reader.file)) {
        facts.error = path + ": not a readable JPEG (" + reader.trap.message + ")";
        return facts;
    }
    const jpeg_decompress_struct& c = reader.cinfo;
    // Checked before the thumbnail sizes its buffer from these numbers.
    if (c.image_width == 0 || c.image_height == 0 ||
        uint64_t(c.image_width) * uint64_t(c.image_height) > JpegTurner::kMaxPixels) {
        facts.error = path + ": the JPEG image's size is out of range";
        return facts;
    }
    // Four-component images are left out; libjpeg has no conversion from them to the RGB that
    // guardedStart asks for.
    if (c.num_components != 1 && c.num_components != 3) {
        facts.error = path + ": a JPEG of " + std::to_string(c.num_components) + " components is no page";
        return facts;
    }
    facts.ok = true;
    facts.width = c.image_width;
    facts.height = c.image_height;
    facts.components = uint32_t(c.num_components);
    // Unit 1 is dots per inch and 2 is dots per centimetre: 118 x 2.54 = 299.72 becomes 300.
    // Otherwise the densities only give a pixel shape, so the dpi stay 0.
    if (c.density_unit == 1) {
        facts.xDpi = c.X_density;
        facts.yDpi = c.Y_density;
    } else if (c.density_unit == 2) {
        facts.xDpi = uint32_t(c.X_density * 2.54 + 0.5);
        facts.yDpi = uint32_t(c.Y_density * 2.54 + 0.5);
    }
    return facts;
}

// Each target pixel is the mean of the source pixels it covers (every source pixel counts once).
std::vector<uint8_t> averagedDown(const std::vector<uint8_t>& source, uint32_t sourceWidth, uint32_t sourceHeight,
                                  uint32_t width, uint32_t height) {
    std::vector<uint8_t> target(size_t(width) * height * 3);
    for (uint32_t ty = 0; ty < height; ++ty) {
        const uint32_t y0 = uint32_t(uint64_t(ty) * sourceHeight / height);
        // Neighbouring ranges meet without gap or overlap: 5 source rows on 2 target rows give
        // rows 0-1 and 2-4. The max keeps at least one row in each range.
        const uint32_t y1 = std::max(y0 + 1, uint32_t(uint64_t(ty + 1) * sourceHeight / height));
        for (uint32_t tx = 0; tx < width; ++tx) {
            const uint32_t x0 = uint32_t(uint64_t(tx) * sourceWidth / width);
            const uint32_t x1 = std::max(x0 + 1, uint32_t(uint64_t(tx + 1) * sourceWidth / width));
            uint32_t sums[3] = {0, 0, 0};
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c)
                        sums[c] += source[(size_t(y) * sourceWidth + x) * 3 + c];
            // Half the count is added to round to nearest: a sum of 10 over 4 pixels gives (10 +
            // 2) / 4 = 3.
            const uint32_t count = (y1 - y0) * (x1 - x0);
            for (int c = 0; c < 3; ++c)
                target[(size_t(ty) * width + tx) * 3 + c] = uint8_t((sums[c] + count / 2) / count);
        }
    }
    return target;
}

} // namespace

JpegPageFacts readJpegPageFacts(const std::string& path) {
    Reader reader(path);
    return checkedHeader(reader, path);
}

JpegThumbnail decodeJpegThumbnail(const std::string& path, int quarterTurns, uint32_t maxLongerSide) {
    JpegThumbnail thumbnail;
    Reader reader(path);
    const JpegPageFacts facts = checkedHeader(reader, path);
    if (!facts.ok) {
        thumbnail.error = facts.error;
        return thumbnail;
    }
    const uint32_t longer = std::max(facts.width, facts.height);
    unsigned denominator = 8;
    // Halves the denominator until the longer side reaches the limit. For 7016 pixels and a limit
    // of 1000, 1/8 gives 877, too small, and 1/4 gives 1754, so 4 is used. A limit of 0 keeps 8.
    while (denominator > 1 && longer / denominator < maxLongerSide)
        denominator /= 2;
    if (!guardedStart(&reader.cinfo, &reader.trap, denominator)) {
        thumbnail.error = path + ": " + reader.trap.message;
        return thumbnail;
    }
    const uint32_t decodedWidth = reader.cinfo.output_width;
    const uint32_t decodedHeight = reader.cinfo.output_height;
    std::vector<uint8_t> decoded(size_t(decodedWidth) * decodedHeight * 3);
    for (uint32_t y = 0; y < decodedHeight; ++y) {
        // One unreadable row gives up the whole picture; rgb is still empty at this point.
        if (!guardedRow(&reader.cinfo, &reader.trap, decoded.data() + size_t(y) * decodedWidth * 3)) {
            thumbnail.error = path + ": the JPEG data are damaged (" + reader.trap.message + ")";
            return thumbnail;
        }
    }

    uint32_t width = decodedWidth;
    uint32_t height = decodedHeight;
    // Only ever shrinks. A decoded 1240 x 1754 with a limit of 1000 has the factor 1.754 and
    // becomes 707 x 1000.
    if (maxLongerSide != 0 && std::max(width, height) > maxLongerSide) {
        const double factor = double(std::max(width, height)) / maxLongerSide;
        // A very narrow page could round to 0 pixels, so each side is kept at 1 or more.
        width = std::max(1u, uint32_t(std::lround(width / factor)));
        height = std::max(1u, uint32_t(std::lround(height / factor)));
        decoded = averagedDown(decoded, decodedWidth, decodedHeight, width, height);
    }

    // Brings any count, negative too, into 0 to 3: -1 becomes 3, one turn anticlockwise.
    const int turns = ((quarterTurns % 4) + 4) % 4;
    const bool across = turns % 2 == 1;
    thumbnail.width = across ? height : width;
    thumbnail.height = across ? width : height;
    thumbnail.rgb.resize(decoded.size());
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t tx = x;
            uint32_t ty = y;
            // A clockwise turn sends the top left pixel to the top right: in a picture 3 wide and
            // 2 high, (0, 0) goes to (1, 0) of a target 2 wide and 3 high.
            if (turns == 1) {
                tx = height - 1 - y;
                ty = x;
            } else if (turns == 2) {
                tx = width - 1 - x;
                ty = height - 1 - y;
            } else if (turns == 3) {
                tx = y;
                ty = width - 1 - x;
            }
            // The target is indexed with the turned width, the source with the width before the
            // turn.
            std::memcpy(&thumbnail.rgb[(size_t(ty) * thumbnail.width + tx) * 3], &decoded[(size_t(y) * width + x) * 3],
                        3);
        }
    }
    thumbnail.ok = true;
    return thumbnail;
}

} // namespace rq
