#pragma once
// Turns the rows of each scanned page into an output file in the private temporary folder and
// tells its delegate when a file is complete: every page is compressed to a JPEG file while its
// rows arrive; a TIFF page is then made from that JPEG, and a PDF document is written from the
// page JPEGs (which wait on disk until then) when the job ends. One writer per real scan job.
// Thread contract: thread-safe. Lines come from the decoder's thread, page and job operations
// from the job thread; one lock makes them exclude each other. The delegate is called on the
// thread that ended the page or the job, with the lock released.
//
// Page states:  closed --pageStart--> open --pageStop--> closed ... --jobEnd/discardJob--> ended
//               open --libjpeg refuses a line--> failed --pageStop (lost)--> closed
//               open/failed --abandonPage--> closed (nothing kept)
// A line that arrives while no page is open, past the page height or after the job is dropped.
//
// Files: temporary names come from mkstemps, so they never collide; a file is handed over to the
// delegate, which owns it from then on, or deleted here. Nothing the writer does not hand over
// stays in the temporary folder.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/JpegPdfDocument.h"

namespace rq {

class UserDefaults;

inline constexpr int32_t kOutputFormatJPEG = 0;
inline constexpr int32_t kOutputFormatPDF = 1;
inline constexpr int32_t kOutputFormatTIFF = 2;

class ImageFormatConverterDelegate {
public:
    virtual ~ImageFormatConverterDelegate() = default;
    // A temporary file is complete and now belongs to the receiver (which deletes it when done).
    // `format` is what the file holds: kOutputFormatJPEG also for a TIFF page that could not be
    // converted and is handed over as its JPEG.
    virtual void formatConvertCompeleted(const std::string& path, int32_t format) = 0;
};

// What became of a page, or of the job's PDF.
struct WriteResult {
    enum class Outcome {
        nothing, // there was nothing to finish
        written, // handed over (a JPEG or TIFF page, the PDF) or added to the PDF
        lost,    // could not be written; nothing of it is left on disk
    };
    Outcome outcome = Outcome::nothing;
    int error = 0;     // lost: errno of the call that failed, 0 when no system call did
    uint64_t rows = 0; // a page: the lines that arrived (the rest of a short page is white)

    bool lost() const { return outcome == Outcome::lost; }
};

class ImageFormatConverter {
public:
    // A page of width x height pixels at widthDPI x heightDPI with `channels` components (0 counts
    // as 1; 1 is grey, 3 colour), written as `convert2Format` (0 JPEG, 1 PDF, 2 TIFF). The
    // "FILENUMBER" counter lives in `defaults` (borrowed; none: the user's defaults).
    ImageFormatConverter(uint32_t width, uint32_t widthDPI, uint32_t height, uint32_t heightDPI,
                         uint32_t channels, int32_t convert2Format, UserDefaults* defaults = nullptr);
    // Releases everything without posting and deletes what was not handed over (call jobEnd first).
    ~ImageFormatConverter();
    ImageFormatConverter(const ImageFormatConverter&) = delete;
    ImageFormatConverter& operator=(const ImageFormatConverter&) = delete;

    // Not owned; must outlive the writer or be cleared first.
    void setDelegate(ImageFormatConverterDelegate* delegate);

    // Opens a new temporary page JPEG and starts compressing; false when the file cannot be
    // created (pageStartError() then tells why), the job has ended or a page is already open.
    bool pageStart();
    // errno of the last pageStart that could not create or start its file; 0 when none did.
    int pageStartError() const;
    // Writes one row of width x components bytes (a shorter row is padded with zeros); always true.
    bool writeImageLine(uint64_t row, const uint8_t* data, uint64_t length);
    // Finishes the open page: posts a JPEG page, converts and posts a TIFF page, or adds the page
    // to the PDF. A page that got some but not all of its lines is completed with white rows, so
    // what the scanner sent is kept. A page without lines, or one libjpeg could not write, is
    // lost: its file is deleted and the result says so.
    WriteResult pageStop();
    // Drops the open page (a cancelled one): its file is deleted, nothing is posted.
    void abandonPage();
    // Writes and posts the PDF when it has pages (a page still open is dropped), then releases
    // the compressor. A PDF that cannot be written is lost with its page files. A second call,
    // or one after discardJob, does nothing.
    WriteResult jobEnd();
    // Ends the job without writing anything more: the open page and the PDF's pages are deleted.
    void discardJob();

    // A page is open (also one whose lines libjpeg refused, until pageStop).
    bool isStart() const;
    // Records the calling thread as the page's line-writing thread.
    void attachThread();

    // The stored "FILENUMBER" (1 to 999), 1 when none is stored.
    int64_t fileNumber();
    // Returns the current file number n and stores (n mod 999) + 1, atomically.
    int64_t incrementFileNumber();
    // Creates a new empty temporary file "<temporary folder>scan<6 characters>.<extension>" that
    // did not exist before and returns its path; empty when none could be created.
    std::string generateTempFilePathWithType(const std::string& extension);
    // Adds a page JPEG of this job's size to the PDF; it stays on disk until the PDF is written,
    // and is deleted with it. False after the job has ended.
    bool addJpg2PDFFile(const std::string& path);

    // Deletes this writer's files (page JPEGs and TIFFs, PDFs) in the temporary folder that were
    // last changed longer ago than `age`: leftovers of a process that did not end its jobs.
    // Returns how many were deleted.
    static int removeStaleTemporaryFiles(std::chrono::seconds age = std::chrono::hours(24));
    // Tells the delegate about the last completed file.
    void postCompleted();

    // The file being written or last completed.
    std::string destFilePath() const;
    // Pages finished in this job (reset when the PDF is saved).
    uint64_t pageCounter() const;
    // The thread that last wrote a line or attached itself.
    std::thread::id processingThread() const;

private:
    struct Compression;
    struct Completed {
        std::string path;
        int32_t format = -1;
    };
    enum class PageState { closed, open, failed };

    bool createTempFile(const std::string& extension, std::string* path, int* fd, int* error);
    void failPageLocked(const char* why, int error);
    void dropPageLocked();
    WriteResult stopPageLocked(Completed* completed);
    Completed convertToTIFFLocked(const std::string& jpegPath, WriteResult* result);
    WriteResult savePDFLocked(Completed* completed);
    void deletePdfPagesLocked();
    void releaseLocked();
    void post(const Completed& completed);

    const uint32_t width_;
    const uint32_t height_;
    const uint32_t components_;
    const uint32_t xDensity_;
    const uint32_t yDensity_;
    const int32_t mDestFormat;

    std::unique_ptr<UserDefaults> ownDefaults_;
    UserDefaults* defaults_;

    mutable std::mutex mutex_;
    ImageFormatConverterDelegate* delegate_ = nullptr;
    std::unique_ptr<Compression> mJpegCompress; // none once the job has ended
    std::FILE* mDestFileHandle = nullptr;
    std::string mDestFilePath;
    std::string pageJpegPath_;
    std::vector<JpegPdfPage> pdfPages_; // page JPEGs waiting on disk for the PDF
    std::vector<uint8_t> paddedRow_;
    std::thread::id mProcessingThread;
    uint64_t pageCounter_ = 0;
    uint64_t linesWritten_ = 0;
    PageState pageState_ = PageState::closed;
    int pageError_ = 0;      // why the page failed
    int pageStartError_ = 0; // why the last pageStart failed
    bool ended_ = false;
};

} // namespace rq
