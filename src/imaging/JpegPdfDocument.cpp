/*
 * Builds a PDF with one JPEG per page, written into an open file descriptor, with the JPEG bytes
 * copied unchanged. addPage appends a page's objects, syncs them and only then records the page in
 * length_, pages_ and offsets_; finish adds the catalogue, page tree, cross-reference table and
 * trailer made by closingBytes. length_ marks the end of the last complete page, so a failed write
 * in either method is undone by cutting the file back to it. After a successful finish no page can
 * be added.
 */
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

// Objects: 1 catalogue, 2 page tree, 3 the opening view, then per page: page, contents, image,
// and the text layer's contents when it has one.
constexpr size_t kFirstPageObject = 4;

// Appends to a file at a known offset through a small buffer, and keeps the first error.
class PdfOutput {
public:
    // The descriptor is borrowed and never closed here. Nothing is written on destruction, so the
    // user must call flush before reading error().
    PdfOutput(int fd, uint64_t offset) : fd_(fd), offset_(offset), written_(offset) {}

    // Cuts its output at 511 bytes, so strings of unknown length go through bytes() instead.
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
        // Counts bytes still in the buffer too, so offset() is an object's true place in the file
        // before anything is flushed. After an error it runs on, but the page is dropped then.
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

    // pwrite may take only part of the buffer, so it repeats from where it stopped. Writing at
    // explicit offsets leaves the descriptor's own position alone.
    void flush() {
        for (size_t done = 0; done < used_ && error_ == 0;) {
            const ssize_t put = ::pwrite(fd_, buffer_ + done, used_ - done, off_t(written_));
            if (put < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes sets no errno and could repeat forever, so it counts as EIO.
            if (put <= 0) {
                error_ = put < 0 ? errno : EIO;
            } else {
                done += size_t(put);
                written_ += uint64_t(put);
            }
        }
        used_ = 0;
    }

    // For errors that arise outside the writing, such as reading the JPEG or syncing; an earlier
    // error wins.
    void fail(int error) {
        if (error_ == 0)
            error_ = error;
    }
    int error() const { return error_; }
    uint64_t offset() const { return offset_; }

private:
    int fd_;
    int error_ = 0;
    uint64_t offset_;  // where the next byte goes
    uint64_t written_; // where the buffer starts
    size_t used_ = 0;
    uint8_t buffer_[1 << 16];
};

// Points with four decimals at most, without trailing zeros ("612", "595.2756").
std::string points(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string s = text;
    // The decimal point stops the stripping, so 600 goes from "600.0000" to "600." and then to
    // "600", keeping its own zeros.
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

// A PDF point is 1/72 inch: 4960 pixels at 600 dpi are 595.2 points. An unknown density of 0
// counts as 72, one point a pixel.
double toPoints(uint32_t pixels, uint32_t dpi) {
    return double(pixels) * 72.0 / double(dpi == 0 ? 72 : dpi);
}

// Copies the file's bytes into the stream; they must be exactly `expected`.
void copyInto(PdfOutput& out, int in, uint64_t expected) {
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
        // The stream's /Length was written before the copy, so a file that grew or shrank since
        // fstat would make it false. Such a page fails with EIO.
        copied += uint64_t(got);
        if (copied > expected)
            break;
        out.bytes(chunk, size_t(got));
    }
    if (copied != expected)
        out.fail(EIO);
}

// The binary comment marks the file as binary for tools that guess.
constexpr char kHeader[] = "%PDF-1.3\n%\xE2\xE3\xCF\xD3\n";

} // namespace

// The index in offsets_ is the object number. Slot 0 is no object and 1 to 3 are filled by
// closingBytes, so the first page becomes object 4.
JpegPdfDocument::JpegPdfDocument(int fd) : fd_(fd), offsets_(kFirstPageObject, 0) {}

int JpegPdfDocument::writeAt(uint64_t offset, const std::string& bytes) {
    PdfOutput out(fd_, offset);
    out.bytes(bytes.data(), bytes.size());
    out.flush();
    return out.error();
}

int JpegPdfDocument::addPage(const JpegPdfPage& page) {
    if (finished_)
        return EINVAL;
    if (length_ == 0) {
        if (const int error = writeAt(0, kHeader); error != 0) {
            (void)ftruncate(fd_, 0);
            return error;
        }
        // Leaves out the string's terminating zero, which is not written to the file.
        length_ = sizeof kHeader - 1;
    }
    // The duplicate lets the close below leave page.fd open, but both share one file position, so
    // the seek to 0 also moves the caller's. By path, a symbolic link as the last component is
    // refused.
    const int in = page.fd >= 0 ? ::dup(page.fd) : ::open(page.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat info {};
    if (in < 0 || fstat(in, &info) != 0 || !S_ISREG(info.st_mode) || lseek(in, 0, SEEK_SET) != 0) {
        const int error = in < 0 ? errno : EIO;
        if (in >= 0)
            ::close(in);
        return error;
    }

    // A text layer without a font name is left out entirely, since its contents could not refer to
    // a font.
    const bool hasText = !page.textLayer.empty() && !page.textFontName.empty();
    // Numbers follow on from the last recorded object: a first page with text takes 4 to 7, and
    // the next one starts at 8.
    const size_t pageId = offsets_.size(), contentsId = pageId + 1, imageId = pageId + 2, textId = pageId + 3;
    const double width = toPoints(page.width, page.xDpi);
    const double height = toPoints(page.height, page.yDpi);
    std::vector<uint64_t> offsets(hasText ? 4 : 3, 0);
    // /Rotate must be a multiple of 90 and is brought into 0 to 270: -90 becomes 270, and 100
    // becomes 90.
    const int rotation = ((page.rotation % 360) + 360) % 360 / 90 * 90;

    PdfOutput out(fd_, length_);
    // Taken right before the object's first byte, because the cross-reference table must point
    // exactly there; the other objects do the same.
    offsets[0] = out.offset();
    std::string contents = std::to_string(contentsId) + " 0 R";
    std::string font;
    if (hasText) {
        // With two content streams /Contents becomes an array, drawn in order: the image first,
        // then the text.
        contents = "[" + contents + " " + std::to_string(textId) + " 0 R]";
        font = " /Font << /" + page.textFontName + " " + page.textFontDictionary + " >>";
    }
    out.text("%zu 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %s %s]", pageId, points(width).c_str(),
             points(height).c_str());
    if (rotation != 0)
        out.text(" /Rotate %d", rotation);
    out.text(" /Resources << /ProcSet [/PDF%s /ImageB /ImageC] /XObject << /Im1 %zu 0 R >>", hasText ? " /Text" : "",
             imageId);
    out.bytes(font.data(), font.size());
    out.text(" >> /Contents ");
    out.bytes(contents.data(), contents.size());
    out.text(" >>\nendobj\n");

    char drawing[160];
    // An image fills a unit square in PDF, so this matrix stretches it over the whole MediaBox.
    // The drawing is formatted first because its length stands before it in the stream dictionary.
    const int drawingLength = std::snprintf(drawing, sizeof drawing, "q\n%s 0 0 %s 0 0 cm\n/Im1 Do\nQ\n",
                                            points(width).c_str(), points(height).c_str());
    offsets[1] = out.offset();
    out.text("%zu 0 obj\n<< /Length %d >>\nstream\n", contentsId, drawingLength);
    out.bytes(drawing, size_t(drawingLength));
    out.text("\nendstream\nendobj\n");

    offsets[2] = out.offset();
    // DCTDecode lets the viewer decode the JPEG itself, so the width, height and component count
    // passed in must match the file.
    out.text("%zu 0 obj\n<< /Type /XObject /Subtype /Image /Width %u /Height %u /ColorSpace %s "
             "/BitsPerComponent 8 /Filter /DCTDecode /Length %lld >>\nstream\n",
             imageId, page.width, page.height, page.components == 1 ? "/DeviceGray" : "/DeviceRGB",
             static_cast<long long>(info.st_size));
    copyInto(out, in, uint64_t(info.st_size));
    ::close(in);
    out.text("\nendstream\nendobj\n");
    if (hasText) {
        offsets[3] = out.offset();
        out.text("%zu 0 obj\n<< /Length %zu >>\nstream\n", textId, page.textLayer.size());
        out.bytes(page.textLayer.data(), page.textLayer.size());
        out.text("\nendstream\nendobj\n");
    }
    // The buffer must be emptied before the sync, or the page's tail would miss it.
    out.flush();
    // Each page reaches the disk as it ends, so delivering the document later only has its
    // closing part left to sync.
    if (out.error() == 0 && fdatasync(fd_) != 0 && errno != EINVAL)
        out.fail(errno);
    if (out.error() != 0) {
        // Cut the broken page off: the pages before it stay a valid prefix.
        (void)ftruncate(fd_, off_t(length_));
        return out.error();
    }
    // The page counts from here on. A failure before this point leaves the fields as they were, so
    // the next page reuses the same object numbers and offset.
    length_ = out.offset();
    pages_.push_back(pageId);
    offsets_.insert(offsets_.end(), offsets.begin(), offsets.end());
    lastHeightPoints_ = height;
    return 0;
}

// Only builds the bytes as they would stand at length_; finish does the writing. Every offset is
// therefore length_ plus what has been collected so far.
std::string JpegPdfDocument::closingBytes() const {
    std::string closing;
    char line[160];
    auto add = [&](const char* format, auto... values) {
        const int n = std::snprintf(line, sizeof line, format, values...);
        if (n > 0)
            closing.append(line, std::min<size_t>(size_t(n), sizeof line - 1));
    };
    const size_t count = pages_.size();
    // Slot 0 is not an object: one page without text gives 7 slots and 6 objects.
    const size_t objectCount = offsets_.size() - 1;
    // A copy, so the closing objects' offsets stay out of offsets_ and a retry after a failed
    // finish starts clean.
    std::vector<uint64_t> offsets = offsets_;
    const uint64_t start = length_;
    offsets[1] = start + closing.size();
    add("1 0 obj\n<< /Type /Catalog /Pages 2 0 R /OpenAction 3 0 R >>\nendobj\n");
    offsets[2] = start + closing.size();
    closing += "2 0 obj\n<< /Type /Pages /Kids [";
    for (size_t i = 0; i < count; ++i)
        add(i == 0 ? "%zu 0 R" : " %zu 0 R", pages_[i]);
    add("] /Count %zu >>\nendobj\n", count);
    // The document opens at the top of its last page.
    offsets[3] = start + closing.size();
    // PDF's y axis points up, so the page height is its top edge; the final 1 is the zoom. No
    // pages is possible when the header was written but the first page failed; null then keeps the
    // catalogue's reference valid.
    if (count > 0)
        add("3 0 obj\n[%zu 0 R /XYZ 0 %s 1]\nendobj\n", pages_.back(), points(lastHeightPoints_).c_str());
    else
        add("3 0 obj\nnull\nendobj\n");

    const uint64_t xref = start + closing.size();
    // Each table entry must be exactly 20 bytes, hence the space before the line end. Object 0
    // heads the list of free entries.
    add("xref\n0 %zu\n0000000000 65535 f \n", objectCount + 1);
    for (size_t id = 1; id <= objectCount; ++id)
        add("%010llu 00000 n \n", static_cast<unsigned long long>(offsets[id]));
    add("trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%llu\n%%%%EOF\n", objectCount + 1,
        static_cast<unsigned long long>(xref));
    return closing;
}

int JpegPdfDocument::finish() {
    // A repeated call after success does nothing and reports success.
    if (finished_)
        return 0;
    if (length_ == 0)
        return EINVAL; // not even a header: nothing to close
    const std::string closing = closingBytes();
    int error = writeAt(length_, closing);
    // Removes anything the file still held beyond the new end, so the trailer is really last.
    if (error == 0 && ftruncate(fd_, off_t(length_ + closing.size())) != 0)
        error = errno;
    // EINVAL means that the descriptor does not support syncing, which is not taken as a failed
    // write.
    if (error == 0 && fsync(fd_) != 0 && errno != EINVAL)
        error = errno;
    // Drops the half-written closing part. finished_ stays false, so finish can be tried again or
    // more pages added.
    if (error != 0) {
        (void)ftruncate(fd_, off_t(length_));
        return error;
    }
    finished_ = true;
    closingLength_ = closing.size();
    return 0;
}

} // namespace rq
