#pragma once
// A PDF of page JPEGs that stay on disk until the document is written: each page is one image
// embedded as it is (DCTDecode) at its resolution, read from its file in small pieces while the
// PDF is written, so memory does not grow with the pages. The document opens at its last page.
// Thread contract: reentrant.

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
};

// Writes the document to `fd` (an empty file opened for writing; not closed here). Returns 0, or
// the errno of the call that failed (EIO when a page file changed while it was copied).
int writeJpegPdf(int fd, const std::vector<JpegPdfPage>& pages);

} // namespace rq
