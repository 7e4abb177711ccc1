#include "imaging/JpegPdfDocument.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rq {

namespace {

// Buffered output that knows its offset (for the cross-reference table) and keeps the first error.
class PdfOutput {
public:
    explicit PdfOutput(int fd) : fd_(fd) {}

    void text(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[512];
        va_list arguments;
        va_start(arguments, format);
        const int length = std::vsnprintf(line, sizeof line, format, arguments);
        va_end(arguments);
        if (length > 0)
            bytes(line, std::min<size_t>(size_t(length), sizeof line - 1));
    }

    void bytes(const void* data, size_t length) {
        const auto* p = static_cast<const uint8_t*>(data);
        offset_ += length;
        while (length > 0 && error_ == 0) {
            const size_t room = sizeof buffer_ - used_;
            const size_t take = length < room ? length : room;
            std::memcpy(buffer_ + used_, p, take);
            used_ += take;
            p += take;
            length -= take;
            if (used_ == sizeof buffer_)
                flush();
        }
    }

    void flush() {
        for (size_t done = 0; done < used_ && error_ == 0;) {
            const ssize_t put = ::write(fd_, buffer_ + done, used_ - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                error_ = put < 0 ? errno : EIO;
            else
                done += size_t(put);
        }
        used_ = 0;
    }

    void fail(int error) {
        if (error_ == 0)
            error_ = error;
    }
    int error() const { return error_; }
    uint64_t offset() const { return offset_; }

private:
    int fd_;
    int error_ = 0;
    uint64_t offset_ = 0;
    size_t used_ = 0;
    uint8_t buffer_[1 << 16];
};

// Points with four decimals at most, without trailing zeros ("612", "595.2756").
std::string points(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

// Copies the file's bytes into the stream; they must be exactly `expected`.
void copyFile(PdfOutput& out, int in, uint64_t expected) {
    uint8_t chunk[1 << 16];
    uint64_t copied = 0;
    for (;;) {
        const ssize_t got = ::read(in, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            out.fail(errno);
            return;
        }
        if (got == 0)
            break;
        copied += uint64_t(got);
        if (copied > expected)
            break;
        out.bytes(chunk, size_t(got));
    }
    if (copied != expected)
        out.fail(EIO);
}

} // namespace

int writeJpegPdf(int fd, const std::vector<JpegPdfPage>& pages) {
    if (pages.empty())
        return EINVAL;
    PdfOutput out(fd);
    // Objects: 1 catalogue, 2 page tree, 3 the opening view, then per page: page, contents, image.
    const size_t objectCount = 3 + 3 * pages.size();
    std::vector<uint64_t> offsets(objectCount + 1, 0);
    auto pageObject = [](size_t i) { return 4 + 3 * i; };

    out.text("%%PDF-1.3\n%%\xE2\xE3\xCF\xD3\n");

    const JpegPdfPage& last = pages.back();
    const double lastHeight = double(last.height) * 72.0 / double(last.yDpi == 0 ? 72 : last.yDpi);
    offsets[1] = out.offset();
    out.text("1 0 obj\n<< /Type /Catalog /Pages 2 0 R /OpenAction 3 0 R >>\nendobj\n");

    offsets[2] = out.offset();
    out.text("2 0 obj\n<< /Type /Pages /Kids [");
    for (size_t i = 0; i < pages.size(); ++i)
        out.text(i == 0 ? "%zu 0 R" : " %zu 0 R", pageObject(i));
    out.text("] /Count %zu >>\nendobj\n", pages.size());

    // The document opens at the top of its last page.
    offsets[3] = out.offset();
    out.text("3 0 obj\n[%zu 0 R /XYZ 0 %s 1]\nendobj\n", pageObject(pages.size() - 1), points(lastHeight).c_str());

    for (size_t i = 0; i < pages.size() && out.error() == 0; ++i) {
        const JpegPdfPage& page = pages[i];
        const size_t pageId = pageObject(i), contentsId = pageId + 1, imageId = pageId + 2;
        const double width = double(page.width) * 72.0 / double(page.xDpi == 0 ? 72 : page.xDpi);
        const double height = double(page.height) * 72.0 / double(page.yDpi == 0 ? 72 : page.yDpi);

        offsets[pageId] = out.offset();
        out.text("%zu 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %s %s] /Resources << /ProcSet [/PDF "
                 "/ImageB /ImageC] /XObject << /Im1 %zu 0 R >> >> /Contents %zu 0 R >>\nendobj\n",
                 pageId, points(width).c_str(), points(height).c_str(), imageId, contentsId);

        char drawing[160];
        const int drawingLength = std::snprintf(drawing, sizeof drawing, "q\n%s 0 0 %s 0 0 cm\n/Im1 Do\nQ\n",
                                                points(width).c_str(), points(height).c_str());
        offsets[contentsId] = out.offset();
        out.text("%zu 0 obj\n<< /Length %d >>\nstream\n", contentsId, drawingLength);
        out.bytes(drawing, size_t(drawingLength));
        out.text("\nendstream\nendobj\n");

        const int in = ::open(page.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat info {};
        if (in < 0 || fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
            out.fail(in < 0 ? errno : EIO);
            if (in >= 0)
                ::close(in);
            break;
        }
        offsets[imageId] = out.offset();
        out.text("%zu 0 obj\n<< /Type /XObject /Subtype /Image /Width %u /Height %u /ColorSpace %s "
                 "/BitsPerComponent 8 /Filter /DCTDecode /Length %lld >>\nstream\n",
                 imageId, page.width, page.height, page.components == 1 ? "/DeviceGray" : "/DeviceRGB",
                 static_cast<long long>(info.st_size));
        copyFile(out, in, uint64_t(info.st_size));
        ::close(in);
        out.text("\nendstream\nendobj\n");
    }

    const uint64_t xref = out.offset();
    out.text("xref\n0 %zu\n0000000000 65535 f \n", objectCount + 1);
    for (size_t id = 1; id <= objectCount; ++id)
        out.text("%010llu 00000 n \n", static_cast<unsigned long long>(offsets[id]));
    out.text("trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%llu\n%%%%EOF\n", objectCount + 1,
             static_cast<unsigned long long>(xref));
    out.flush();
    return out.error();
}

} // namespace rq
