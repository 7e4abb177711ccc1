#pragma once
// The one set of independent readers for the files the system writes: libjpeg for JPEG, libtiff
// for TIFF, poppler (pdfinfo, pdfimages) and qpdf for PDF. Tests read every output back with
// these, never with the writer that made it.

#include <cstdint>
#include <string>
#include <vector>

namespace rq::test {

// A decoded picture: rows top first, `channels` bytes per pixel.
struct Picture {
    bool ok = false;
    int width = 0;
    int height = 0;
    int channels = 0;
    int densityUnit = 0; // JPEG: 1 dots per inch; TIFF: 2 inch (RESUNIT_INCH)
    double xDpi = 0;
    double yDpi = 0;
    std::vector<uint8_t> pixels;

    const uint8_t* row(int y) const { return pixels.data() + size_t(y) * size_t(width) * size_t(channels); }
    // Brightness of a pixel, (299 R + 587 G + 114 B) / 1000 rounded, or the grey value.
    uint8_t luma(int x, int y) const;
};

// The whole JPEG file decoded with libjpeg as it is (1 or 3 channels); only the header when
// headerOnly (no pixels).
Picture readJpegFile(const std::string& path, bool headerOnly = false);

// The first page of a TIFF file with libtiff, as 3 channels.
Picture readTiffFile(const std::string& path);
// A binary PNM file as scanimage writes it: P6 colour, P5 grey, P4 one bit a pixel (1 is black,
// read as 0; 0 as 255), comment lines between the header tokens skipped.
Picture readPnmFile(const std::string& path);
// The tags the system's TIFF pages carry.
struct TiffTags {
    bool ok = false;
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t samples = 0, bitsPerSample = 0, compression = 0, predictor = 0, photometric = 0, sampleFormat = 0,
             resolutionUnit = 0;
    float xResolution = 0, yResolution = 0;
};
TiffTags readTiffTags(const std::string& path);

// A command run through the shell (test paths only): its exit status and what it printed on
// stdout and stderr.
struct CommandResult {
    int exitStatus = -1;
    std::string output;
};
CommandResult runCommand(const std::string& command);
inline CommandResult run(const std::string& command) {
    return runCommand(command);
}
// The text in single quotes for the shell.
std::string shellQuoted(const std::string& text);
inline std::string quoted(const std::string& text) {
    return shellQuoted(text);
}

// A whole PDF file made of these objects (numbered from 1, the first the catalogue), with its
// cross-reference table and trailer: the tests' own PDFs, written as any small program would.
std::string pdfFromObjects(const std::vector<std::string>& objects);
// qpdf --check's exit status (0 for a sound file).
int qpdfCheck(const std::string& path);
// Pages as pdfinfo counts them; -1 when pdfinfo refuses the file.
int pdfPageCount(const std::string& path);
// The same, and -1 as well when qpdf --check finds the file unsound.
int soundPdfPageCount(const std::string& path);
// Every page's image, extracted with pdfimages as the JPEG it is and decoded with libjpeg.
std::vector<Picture> readPdfPages(const std::string& path);

} // namespace rq::test
