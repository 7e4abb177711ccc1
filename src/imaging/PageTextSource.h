#pragma once
// Where a PDF writer gets the invisible text layer of a finished page (text recognition lives in
// a higher layer, so the writer only knows this interface). The writer hands over the page's
// JPEG file as it ends; the text comes back later, from another thread, while the scan goes on.
// Thread contract: thread-safe. `done` is called exactly once for every request, never from
// inside requestPageText or cancelPageText, on a thread of the source's own.

#include <cstdint>
#include <functional>
#include <string>

namespace rq {

struct PageTextRequest {
    std::string path; // the finished page JPEG; it stays on disk until `done` has been called
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t xDpi = 0;
    uint32_t yDpi = 0;
    uint64_t pageNumber = 0; // in the job, from 1
};

struct PageTextResult {
    bool recognized = false; // false: the page is kept without text
    bool cancelled = false;  // not recognised because the work was cancelled (no warning due)
    std::string content;     // content-stream bytes of the text layer, drawn over the image; may be empty
    std::string fontName;    // the font resource the content uses, without '/'
    std::string fontDictionary;
    int uprightRotation = 0; // 0, 90, 180 or 270: the page's /Rotate
    std::string error;       // why it was not recognised
};

class PageTextSource {
public:
    using Done = std::function<void(PageTextResult result)>;
    virtual ~PageTextSource() = default;

    // Queues one page; pages are recognised in the order they are requested.
    virtual void requestPageText(const PageTextRequest& page, Done done) = 0;
    // Every page requested so far ends soon, unrecognised and marked cancelled; later requests
    // are recognised as usual.
    virtual void cancelPageText() = 0;

    // Reports to the user, on the caller's thread (the writer's job thread). The job's end waits
    // for page `page` of `pages`.
    virtual void waitingForPageText(uint64_t /*page*/, uint64_t /*pages*/) {}
    // A page OCR could not read went into the document without text.
    virtual void pageKeptWithoutText(uint64_t /*page*/, const std::string& /*why*/) {}
};

} // namespace rq
