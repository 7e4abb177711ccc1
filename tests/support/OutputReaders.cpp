/*
 * Decodes JPEG, TIFF and PNM files into Picture values, reads TIFF tags, and inspects PDF files
 * through external programs. The PDF functions quote the path with shellQuoted, start the tool
 * with runCommand and judge it by its exit status. Page images come out as files in a temporary
 * folder, which go through the same JPEG path as any other file. Failure is told in the result and
 * not by an exception of its own: ok stays false, a page count is -1, or the list of pages is
 * empty. Callers should therefore look at that before using sizes or pixels.
 */
#include "OutputReaders.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <jpeglib.h>
#include <tiffio.h>

namespace rq::test {

namespace fs = std::filesystem;

// The weights add up to 1000 and the added 500 rounds to nearest, so the result fits a byte: white
// gives 255500 / 1000 = 255, pure red 76745 / 1000 = 76.
uint8_t Picture::luma(int x, int y) const {
    const uint8_t* p = row(y) + size_t(x) * size_t(channels);
    return channels == 3 ? uint8_t((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u) : p[0];
}

namespace {

// The manager must stay the first member: libjpeg hands back only a pointer to it, which
// jpegErrorExit casts to the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg's own handler ends the process, and a replacement must not return to the library, so
// this jumps back to the setjmp in decodeJpeg.
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Takes the place of libjpeg's printing to stderr, so a damaged file shows only as a failed read.
void jpegQuiet(j_common_ptr) {}

// No C++ object with a destructor lives across the jump; the pixels go into a vector sized
// from the header before any row is read.
__attribute__((noinline)) bool decodeJpeg(std::FILE* file, jpeg_decompress_struct* cinfo, JpegError* error,
                                          Picture* picture, bool headerOnly) {
    // Zero on the direct call; a libjpeg error further down returns here a second time with 1.
    // Clean-up is left to readJpegFile, which owns both the file and the decompressor.
    if (setjmp(error->jump))
        return false;
    jpeg_stdio_src(cinfo, file);
    jpeg_read_header(cinfo, TRUE);
    picture->densityUnit = cinfo->density_unit;
    picture->xDpi = cinfo->X_density;
    picture->yDpi = cinfo->Y_density;
    if (headerOnly) {
        picture->width = int(cinfo->image_width);
        picture->height = int(cinfo->image_height);
        picture->channels = cinfo->num_components;
        return true;
    }
    jpeg_start_decompress(cinfo);
    picture->width = int(cinfo->output_width);
    picture->height = int(cinfo->output_height);
    picture->channels = cinfo->output_components;
    picture->pixels.resize(size_t(picture->width) * size_t(picture->height) * size_t(picture->channels));
    while (cinfo->output_scanline < cinfo->output_height) {
        // output_scanline counts the rows already delivered and libjpeg advances it, so it is also
        // the index of the row to fill next.
        JSAMPROW row = picture->pixels.data() +
                       size_t(cinfo->output_scanline) * size_t(picture->width) * size_t(picture->channels);
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

} // namespace

Picture readJpegFile(const std::string& path, bool headerOnly) {
    Picture picture;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return picture;
    jpeg_decompress_struct cinfo{};
    JpegError error{};
    // jpeg_std_error fills in the whole table of handlers, so the two replacements must come after
    // it.
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.output_message = jpegQuiet;
    jpeg_create_decompress(&cinfo);
    picture.ok = decodeJpeg(file, &cinfo, &error, &picture, headerOnly);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    // Size and density may already be set from the header when decoding fails; only the pixels are
    // dropped.
    if (!picture.ok)
        picture.pixels.clear();
    return picture;
}

Picture readTiffFile(const std::string& path) {
    Picture picture;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr)
        return picture;
    uint32_t width = 0, height = 0;
    float xResolution = 0, yResolution = 0;
    uint16_t unit = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xResolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yResolution);
    TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    std::vector<uint32_t> raster(size_t(width) * height);
    // The orientation argument asks for the top row first, as Picture needs; libtiff's plain RGBA
    // call puts the origin at the bottom left.
    if (width > 0 && height > 0 &&
        TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        picture.ok = true;
        picture.width = int(width);
        picture.height = int(height);
        picture.channels = 3;
        picture.densityUnit = unit;
        picture.xDpi = xResolution;
        picture.yDpi = yResolution;
        picture.pixels.resize(raster.size() * 3);
        // Each raster element packs one pixel into 32 bits; alpha is dropped. Element 2 fills
        // bytes 6, 7 and 8.
        for (size_t i = 0; i < raster.size(); ++i) {
            picture.pixels[i * 3] = uint8_t(TIFFGetR(raster[i]));
            picture.pixels[i * 3 + 1] = uint8_t(TIFFGetG(raster[i]));
            picture.pixels[i * 3 + 2] = uint8_t(TIFFGetB(raster[i]));
        }
    }
    TIFFClose(tiff);
    return picture;
}

TiffTags readTiffTags(const std::string& path) {
    TiffTags tags;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr)
        return tags;
    // These six tags are required: the chain stops at the first one missing, and the fields after
    // it keep their zeros.
    tags.ok = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &tags.width) == 1 &&
              TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &tags.height) == 1 &&
              TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &tags.samples) == 1 &&
              TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &tags.resolutionUnit) == 1 &&
              TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &tags.xResolution) == 1 &&
              TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &tags.yResolution) == 1;
    // The tags from here on do not affect ok.
    TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &tags.rowsPerStrip);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &tags.bitsPerSample);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &tags.compression);
    TIFFGetField(tiff, TIFFTAG_PREDICTOR, &tags.predictor);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &tags.photometric);
    TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &tags.sampleFormat);
    TIFFClose(tiff);
    return tags;
}

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n;
    // Output is read to its end before pclose waits, so a command that prints a lot cannot block
    // on a full pipe.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1; a program the shell cannot find
    // gives 127.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. Empty text becomes '', still one
// argument.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string pdfFromObjects(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so it points at its number. The
        // header is 15 bytes long, which makes 15 the first offset.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The count includes the free entry for object 0, so two objects give "0 3".
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[32];
        // Cross-reference entries must be exactly 20 bytes, hence the padding and the space before
        // the newline: offset 15 is written as 0000000015.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// qpdf also exits with a non-zero status when it has only warnings.
int qpdfCheck(const std::string& path) {
    return runCommand("qpdf --check " + shellQuoted(path)).exitStatus;
}

int pdfPageCount(const std::string& path) {
    const CommandResult info = runCommand("pdfinfo " + shellQuoted(path));
    if (info.exitStatus != 0)
        return -1;
    // Stays -1 if pdfinfo succeeds but prints no page line. The blank in the sscanf format matches
    // the run of spaces before the number.
    int pages = -1;
    const size_t at = info.output.find("Pages:");
    if (at != std::string::npos)
        std::sscanf(info.output.c_str() + at, "Pages: %d", &pages);
    return pages;
}

int soundPdfPageCount(const std::string& path) {
    return qpdfCheck(path) == 0 ? pdfPageCount(path) : -1;
}

std::vector<Picture> readPdfPages(const std::string& path) {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/rq-pdf-pages-XXXXXX";
    std::vector<Picture> pages;
    if (mkdtemp(pattern) == nullptr)
        return pages;
    const std::string folder = pattern;
    if (runCommand("pdfimages -j " + shellQuoted(path) + " " + shellQuoted(folder + "/page")).exitStatus == 0) {
        std::vector<std::string> images;
        for (const auto& entry : fs::directory_iterator(folder))
            images.push_back(entry.path().string());
        // Directory iteration has no set order; the numbers pdfimages puts in the names restore
        // it.
        std::sort(images.begin(), images.end());
        for (const std::string& image : images)
            pages.push_back(readJpegFile(image));
    }
    // With an error code, a failed removal does not throw and the pages already read are still
    // returned.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return pages;
}

Picture readPnmFile(const std::string& path) {
    Picture p;
    std::ifstream in(path, std::ios::binary);
    // Header tokens, skipping the comment lines scanimage writes between them.
    auto token = [&in]() {
        std::string text;
        while (in >> text && text[0] == '#') {
            std::string rest;
            std::getline(in, rest);
        }
        return text;
    };
    const std::string magic = token();
    p.width = std::atoi(token().c_str());
    p.height = std::atoi(token().c_str());
    // P4 has no maximum value in its header; asking for one would eat into the pixel data.
    const int maxValue = magic == "P4" ? 1 : std::atoi(token().c_str());
    // Exactly one whitespace byte separates header and pixels. Skipping more could swallow pixel
    // bytes that happen to look like whitespace.
    in.get();
    if (!in || (magic != "P4" && magic != "P5" && magic != "P6") || maxValue != (magic == "P4" ? 1 : 255))
        return p;
    p.channels = magic == "P6" ? 3 : 1;
    p.pixels.resize(size_t(p.width) * p.height * p.channels);
    if (magic == "P4") {
        // P4 rows are padded to whole bytes: 10 pixels take 2 bytes, and pixel 9 is bit 0x40 of
        // the second.
        const size_t rowBytes = (size_t(p.width) + 7) / 8;
        std::vector<uint8_t> row(rowBytes);
        for (int y = 0; y < p.height; ++y) {
            if (!in.read(reinterpret_cast<char*>(row.data()), std::streamsize(rowBytes)))
                return p;
            for (int x = 0; x < p.width; ++x)
                p.pixels[size_t(y) * p.width + x] = (row[x / 8] & (0x80 >> (x % 8))) ? 0 : 255; // 1 is black
        }
    } else if (!in.read(reinterpret_cast<char*>(p.pixels.data()), std::streamsize(p.pixels.size()))) {
        return p;
    }
    // Set last, so a file that ends before its pixels do leaves ok false, although the size and
    // the buffer are already filled in.
    p.ok = true;
    return p;
}

} // namespace rq::test
