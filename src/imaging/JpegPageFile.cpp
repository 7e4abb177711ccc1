#include "imaging/JpegPageFile.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "imaging/JpegTurner.h"

namespace rq {

namespace {

struct ReadTrap {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void leaveOnError(j_common_ptr cinfo) {
    ReadTrap* trap = reinterpret_cast<ReadTrap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    longjmp(trap->jump, 1);
}

void ignoreMessage(j_common_ptr) {}

// libjpeg calls that may fail run in these small functions, which hold no C++ object across the
// jump.
__attribute__((noinline)) bool guardedHeader(jpeg_decompress_struct* cinfo, ReadTrap* trap, FILE* file) {
    if (setjmp(trap->jump))
        return false;
    jpeg_stdio_src(cinfo, file);
    jpeg_read_header(cinfo, TRUE);
    return true;
}

__attribute__((noinline)) bool guardedStart(jpeg_decompress_struct* cinfo, ReadTrap* trap, unsigned denominator) {
    if (setjmp(trap->jump))
        return false;
    cinfo->scale_num = 1;
    cinfo->scale_denom = denominator;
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
    explicit Reader(const std::string& path) : file(std::fopen(path.c_str(), "rbe")) {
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
    if (c.image_width == 0 || c.image_height == 0 ||
        uint64_t(c.image_width) * uint64_t(c.image_height) > JpegTurner::kMaxPixels) {
        facts.error = path + ": the JPEG image's size is out of range";
        return facts;
    }
    if (c.num_components != 1 && c.num_components != 3) {
        facts.error = path + ": a JPEG of " + std::to_string(c.num_components) + " components is no page";
        return facts;
    }
    facts.ok = true;
    facts.width = c.image_width;
    facts.height = c.image_height;
    facts.components = uint32_t(c.num_components);
    if (c.density_unit == 1) {
        facts.xDpi = c.X_density;
        facts.yDpi = c.Y_density;
    } else if (c.density_unit == 2) {
        facts.xDpi = uint32_t(c.X_density * 2.54 + 0.5);
        facts.yDpi = uint32_t(c.Y_density * 2.54 + 0.5);
    }
    return facts;
}

} // namespace

JpegPageFacts readJpegPageFacts(const std::string& path) {
    Reader reader(path);
    return checkedHeader(reader, path);
}

JpegThumbnail decodeJpegThumbnail(const std::string& path, int quarterTurns, uint32_t minLongerSide) {
    JpegThumbnail thumbnail;
    Reader reader(path);
    const JpegPageFacts facts = checkedHeader(reader, path);
    if (!facts.ok) {
        thumbnail.error = facts.error;
        return thumbnail;
    }
    const uint32_t longer = std::max(facts.width, facts.height);
    unsigned denominator = 8;
    while (denominator > 1 && longer / denominator < minLongerSide)
        denominator /= 2;
    if (!guardedStart(&reader.cinfo, &reader.trap, denominator)) {
        thumbnail.error = path + ": " + reader.trap.message;
        return thumbnail;
    }
    const uint32_t width = reader.cinfo.output_width;
    const uint32_t height = reader.cinfo.output_height;
    std::vector<uint8_t> decoded(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        if (!guardedRow(&reader.cinfo, &reader.trap, decoded.data() + size_t(y) * width * 3)) {
            thumbnail.error = path + ": the JPEG data are damaged (" + reader.trap.message + ")";
            return thumbnail;
        }
    }

    const int turns = ((quarterTurns % 4) + 4) % 4;
    const bool across = turns % 2 == 1;
    thumbnail.width = across ? height : width;
    thumbnail.height = across ? width : height;
    thumbnail.rgb.resize(decoded.size());
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t tx = x;
            uint32_t ty = y;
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
            std::memcpy(&thumbnail.rgb[(size_t(ty) * thumbnail.width + tx) * 3], &decoded[(size_t(y) * width + x) * 3],
                        3);
        }
    }
    thumbnail.ok = true;
    return thumbnail;
}

} // namespace rq
