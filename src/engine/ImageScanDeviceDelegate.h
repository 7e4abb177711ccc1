#pragma once
// What the scan engine tells its owner (the window, or the command line).

#include <cstdint>
#include <string>

namespace rq {

// Something the job could not save where it should have: which page (or the PDF), the folder
// that failed and why, and where it was kept instead, if anywhere.
struct ScanSavingProblem {
    enum class What {
        page,     // a page: lost, or kept elsewhere when keptPath is set
        document, // the job's PDF (of the pages finished before the failure)
        nextPage, // a folder can no longer take pages: the job stops before the next page
    };
    What what = What::page;
    uint64_t page = 0;    // the page concerned (page, nextPage) as the window counts pages, or
                          // the last page the PDF holds (document: pages 1 to `page`)
    std::string folder;   // the folder that failed
    std::string reason;   // the system's words for why ("No space left on device")
    std::string keptPath; // where the page or PDF was kept instead (the rescue folder); empty: lost
};

// Thread rule for every call: it may arrive on any thread the engine uses (its job or decoder thread, or wherever its dispatcher runs work), so the receiver moves what it needs to its own thread.
class ImageScanDeviceDelegate {
public:
    virtual ~ImageScanDeviceDelegate() = default;

    // One colour-matched preview row at the requested size (row < the request's height), on the
    // decoder's thread; data is valid only during the call.
    virtual void imageScanPreviewData(uint64_t row, const uint8_t* data, uint64_t length) = 0;

    // A status code of ScanModel/ScanStatus.h, always on the main thread (through the engine's
    // dispatcher), in the order the job posted them.
    virtual void imageScanStatus(int32_t status) = 0;

    // Percent 0 to 100, never the same value twice in a row, on the job or decoder thread: the
    // receiver moves it to its main thread itself.
    virtual void imageScanProgress(uint64_t percent) = 0;

    // A finished file now under its final name in the user's folder, on the main thread, before
    // the status code of the page or job it ended. The window has no use for it; the command line
    // prints it.
    virtual void imageScanFileSaved(const std::string& path) { (void)path; }

    // A page the scanner stopped sending part way was kept: rows from `rows` on are white. `path`
    // is the saved file that holds it (the page's own file, or the job's PDF). On the main thread,
    // after imageScanFileSaved of that file. The window shows nothing for it.
    virtual void imageScanPageIncomplete(uint64_t page, uint64_t rows, const std::string& path) {
        (void)page;
        (void)rows;
        (void)path;
    }

    // A page or the PDF could not be saved in its folder (and was lost, or kept in the rescue
    // folder), or a folder stopped taking pages. On the main thread, before the status code that
    // reports the failure (when one follows: a later one of the same job is not repeated).
    virtual void imageScanSavingProblem(const ScanSavingProblem& problem) { (void)problem; }
};

} // namespace rq
