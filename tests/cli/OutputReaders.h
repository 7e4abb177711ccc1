#pragma once
// Reads the CLI's output files back with independent readers: libjpeg for JPEG, tiffinfo for
// TIFF, pdfinfo and qpdf for PDF.

#include <string>

namespace rq::clitest {

struct ImageShape {
    bool ok = false;
    int width = 0;
    int height = 0;
    int components = 0;
};

// Decodes the whole JPEG file with libjpeg.
ImageShape readJpeg(const std::string& path);
// Output of a command run through the shell (test paths only), with its exit status.
std::string runCommand(const std::string& command, int* exitStatus = nullptr);
// Page count that pdfinfo reports; -1 when pdfinfo refuses the file or qpdf --check fails.
int pdfPageCount(const std::string& path);

} // namespace rq::clitest
