#pragma once
// Turns the rows of each scanned page into an output file in the private temporary folder and
// tells its delegate when a file is complete: every page is compressed to a JPEG file while its
// rows arrive; a TIFF page is then made from that JPEG, and a PDF document collects the page
// JPEGs and is saved when the job ends. One writer per real scan job.
// Thread contract: thread-safe. Lines come from the decoder's thread, page and job operations
// from the job thread; one lock makes them exclude each other. The delegate is called on the
// thread that ended the page or the job, with the lock released.
//
// States:  page closed --pageStart--> page open --pageStop--> page closed ... --jobEnd--> ended
//          page open --libjpeg error--> page closed (the page is abandoned, nothing posted)
// A line that arrives while no page is open, past the page height or after jobEnd is dropped.
//
// Temporary files are created exclusively (a name that exists is skipped, never truncated) and
// stay in the temporary folder once handed over: the receiver deletes them after copying.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rq {

class UserDefaults;

inline constexpr int32_t kOutputFormatJPEG = 0;
inline constexpr int32_t kOutputFormatPDF = 1;
inline constexpr int32_t kOutputFormatTIFF = 2;

class ImageFormatConverterDelegate {
public:
    virtual ~ImageFormatConverterDelegate() = default;
    // A temporary file is complete. `format` is what the file holds: kOutputFormatJPEG also for a
    // TIFF page that could not be converted and is handed over as its JPEG.
    virtual void formatConvertCompeleted(const std::string& path, int32_t format) = 0;
};

class ImageFormatConverter {
public:
    // A page of width x height pixels at widthDPI x heightDPI with `channels` components (0 counts
    // as 1; 1 is grey, 3 colour), written as `convert2Format` (0 JPEG, 1 PDF, 2 TIFF). The
    // "FILENUMBER" counter lives in `defaults` (borrowed; none: the user's defaults).
    ImageFormatConverter(uint32_t width, uint32_t widthDPI, uint32_t height, uint32_t heightDPI,
                         uint32_t channels, int32_t convert2Format, UserDefaults* defaults = nullptr);
    // Releases everything without posting; an unsaved PDF is lost (call jobEnd first).
    ~ImageFormatConverter();
    ImageFormatConverter(const ImageFormatConverter&) = delete;
    ImageFormatConverter& operator=(const ImageFormatConverter&) = delete;

    // Not owned; must outlive the writer or be cleared first.
    void setDelegate(ImageFormatConverterDelegate* delegate);

    // Opens a new temporary page JPEG and starts compressing; false when the file cannot be
    // created, the job has ended or a page is already open.
    bool pageStart();
    // Writes one row of width x components bytes (a shorter row is padded with zeros); always true.
    bool writeImageLine(uint64_t row, const uint8_t* data, uint64_t length);
    // Finishes the open page: posts a JPEG page, converts and posts a TIFF page, or adds the page
    // to the PDF. A page that got some but not all of its lines is completed with white rows, so
    // what the scanner sent is kept; a page without lines is dropped.
    void pageStop();
    // Saves and posts the PDF (when it has pages) and releases the compressor and the document.
    // A second call does nothing.
    void jobEnd();

    bool isStart() const;
    // Records the calling thread as the page's line-writing thread.
    void attachThread();

    // The stored "FILENUMBER" (1 to 999), 1 when none is stored.
    int64_t fileNumber();
    // Returns the current file number n and stores (n mod 999) + 1, atomically.
    int64_t incrementFileNumber();
    // Creates a new empty temporary file "<temporary folder>scan<number>.<extension>" that did not
    // exist before and returns its path; empty when none could be created.
    std::string generateTempFilePathWithType(const std::string& extension);
    // Adds a page JPEG to the PDF document; false when there is no document or the JPEG cannot
    // be loaded (the page is then left out).
    bool addJpg2PDFFile(const std::string& path);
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

    bool createTempFile(const std::string& extension, std::string* path, int* fd);
    bool addJpg2PDFFileLocked(const std::string& path);
    void abandonPageLocked(const char* why);
    Completed stopPageLocked();
    Completed convertToTIFFLocked(const std::string& jpegPath);
    Completed savePDFLocked();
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
    void* pdfDoc = nullptr;                     // HPDF_Doc; none without a document
    std::FILE* mDestFileHandle = nullptr;
    std::string mDestFilePath;
    std::string pageJpegPath_;
    std::vector<std::string> pdfPageFiles_; // page JPEGs inside the document
    std::vector<uint8_t> paddedRow_;
    std::thread::id mProcessingThread;
    uint64_t pageCounter_ = 0;
    uint64_t linesWritten_ = 0;
    bool mIsStart = false;
    bool ended_ = false;
};

} // namespace rq
