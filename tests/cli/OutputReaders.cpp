/*
 * Reads the CLI's output back by decoding JPEG files with libjpeg and by running command-line
 * tools through the shell. readJpeg owns the file and the row buffer and lends both to decode,
 * which turns libjpeg errors into a false result. pdfPageCount chains two runCommand calls and
 * gives up at the first that fails.
 */
#include "OutputReaders.h"

#include <sys/wait.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace rq::clitest {
namespace {

struct ErrorManager {
    // Must stay the first member, because onError casts the pointer to it back to the whole
    // ErrorManager.
    jpeg_error_mgr base;
    jmp_buf jump;
};

// libjpeg's error_exit must not return, and the default one ends the process; the jump makes
// decode return false instead.
void onError(j_common_ptr info) {
    longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// No C++ object with a destructor lives across the longjmp.
bool decode(std::FILE* file, ImageShape* shape, unsigned char* row, size_t rowCapacity) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // With the caller's 1,048,576 bytes and three components, a width of 349,525 needs 1,048,575
    // bytes and fits; one more pixel is refused.
    if (size_t(info.output_width) * info.output_components > rowCapacity) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&info, rows, 1);
    }
    shape->width = int(info.output_width);
    shape->height = int(info.output_height);
    shape->components = info.output_components;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

ImageShape readJpeg(const std::string& path) {
    ImageShape shape;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return shape;
    std::vector<unsigned char> row(1 << 20);
    shape.ok = decode(file, &shape, row.data(), row.size());
    std::fclose(file);
    return shape;
}

std::string runCommand(const std::string& command, int* exitStatus) {
    std::string output;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = pclose(pipe);
    if (exitStatus != nullptr)
        *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

int pdfPageCount(const std::string& path) {
    int status = -1;
    runCommand("qpdf --check '" + path + "'", &status);
    if (status != 0)
        return -1;
    const std::string info = runCommand("pdfinfo '" + path + "'", &status);
    if (status != 0)
        return -1;
    const size_t at = info.find("Pages:");
    if (at == std::string::npos)
        return -1;
    // Skips the six characters of "Pages:"; atoi passes over the blanks before the number.
    return std::atoi(info.c_str() + at + 6);
}

} // namespace rq::clitest
