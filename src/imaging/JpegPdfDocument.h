#pragma once
// A PDF of page JPEGs written as the pages end: each page is one image embedded as it is
// (DCTDecode) at its resolution, copied from its file in small pieces and appended to the
// document at once, so neither memory nor the temporary folder grows with the pages. The
// document opens at its last page.
//
// The file always holds a valid prefix: the header and the pages added so far. A page whose
// append fails is cut off again, so the pages before it stay whole. The closing part (page tree,
// catalogue, cross-reference table, trailer) is made in memory by closingBytes(); finish()
// appends it, and when that fails (a full disk) whoever delivers the document can append those
// bytes to a copy of the first completeLength() bytes instead.
// Thread contract: thread-bound (the caller serialises its calls).

#include <cstdint>
#include <string>
#include <vector>

namespace rq {

struct JpegPdfPage {
    std::string path;        // the page JPEG
    uint32_t width = 0;      // pixels
    uint32_t height = 0;     // pixels
    uint32_t components = 3; // 1 grey, 3 colour
    uint32_t xDpi = 72;      // 0 counts as 72
    uint32_t yDpi = 72;
    int fd = -1; // when >= 0, the page is read from here (from its start) rather than from `path`
    // An invisible text layer drawn after the image (none when empty), in the image's space, and
    // the font resource it uses.
    std::string textLayer;
    std::string textFontName;
    std::string textFontDictionary;
    int rotation = 0; // the page's /Rotate (0, 90, 180, 270); the image data stay as scanned
};

class JpegPdfDocument {
public:
    // Writes into `fd`, an empty file open for reading and writing; the descriptor stays the
    // caller's (never closed here).
    explicit JpegPdfDocument(int fd);
    JpegPdfDocument(const JpegPdfDocument&) = delete;
    JpegPdfDocument& operator=(const JpegPdfDocument&) = delete;

    // Appends one page and flushes it to the disk. Returns 0, or the errno of the call that
    // failed (EIO when the page file changed while it was copied); the document then ends after
    // the pages added before. Refused (EINVAL) after finish().
    int addPage(const JpegPdfPage& page);
    size_t pageCount() const { return pages_.size(); }

    // Bytes of the file that belong to the document: the header and every page added.
    uint64_t completeLength() const { return length_; }
    // The document's closing part for the pages added so far, to follow completeLength() bytes.
    std::string closingBytes() const;
    // Writes the closing part after the last page, cuts the file there and syncs it. Returns 0 or
    // the errno of the call that failed (the file then still ends at completeLength()).
    int finish();
    bool finished() const { return finished_; }
    // Bytes of the file: completeLength(), and once finished its closing part too.
    uint64_t fileLength() const { return length_ + closingLength_; }

private:
    int writeAt(uint64_t offset, const std::string& bytes);

    int fd_;
    uint64_t length_ = 0;
    uint64_t closingLength_ = 0;
    bool finished_ = false;
    // Byte offset of every object by number (index 0 unused); a page has 3 objects, 4 with text.
    std::vector<uint64_t> offsets_;
    std::vector<size_t> pages_; // each page's object number
    double lastHeightPoints_ = 0;
};

} // namespace rq
