#pragma once
// Turns the rows of each scanned page into an output file in the private temporary folder and
// tells its delegate when a file is complete: every page is compressed to a JPEG file while its
// rows arrive; a TIFF page is then made from that JPEG, and a PDF page is appended to the job's
// document as soon as it ends (the page JPEG is then deleted). The document is closed and handed
// over when the job ends. One writer per real scan job.
// Thread contract: thread-safe. Lines come from the decoder's thread, page and job operations
// from the job thread; one lock makes them exclude each other. The delegate is called on the
// thread that ended the page or the job, with the lock released.
//
// Page states:  closed --pageStart--> open --pageStop--> closed ... --jobEnd/discardJob--> ended
//               open --libjpeg refuses a line--> failed --pageStop (lost)--> closed
//               open/failed --abandonPage--> closed (nothing kept)
// A line that arrives while no page is open, past the page height or after the job is dropped.
//
// Files: page names come from mkostemps, so they never collide; the PDF is named by the
// "FILENUMBER" counter, or by mkostemps when the counter cannot be used or its name is taken. A
// file is handed over to the delegate, which owns it from then on, or deleted here. Nothing the
// writer does not hand over stays in the temporary folder. The PDF stays open until it is handed
// over, so the pages already in it survive their folder being removed or filling up.
//
// Searchable PDF (a page text source set): a finished page's JPEG stays on disk and goes to the
// source; pages enter the document in order as their text arrives (on the source's thread), so
// later pages wait behind an earlier one as files, not in memory. jobEnd waits for the pages still
// in recognition; a page whose text fails is added without it and named to the source as a
// warning. discardJob and the destructor cancel the recognition and wait for it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/JpegPdfDocument.h"
#include "imaging/PageTextSource.h"

namespace rq {

class UserDefaults;

inline constexpr int32_t kOutputFormatJPEG = 0;
inline constexpr int32_t kOutputFormatPDF = 1;
inline constexpr int32_t kOutputFormatTIFF = 2;

// A finished file in the temporary folder, as the writer hands it over.
struct FinishedFile {
    FinishedFile() = default;
    FinishedFile(std::string path_, int32_t format_, int fd_ = -1, uint64_t length_ = 0, std::string tail_ = {})
        : path(std::move(path_)),
          format(format_),
          fd(fd_),
          length(length_),
          tail(std::move(tail_)) {}

    std::string path; // its temporary name (which may be gone if the folder was removed)
    // What the file holds: kOutputFormatJPEG also for a TIFF page that could not be converted
    // and is handed over as its JPEG.
    int32_t format = kOutputFormatJPEG;
    // When set (>= 0), the file open for reading, valid during the call only: read its content
    // from here rather than from `path`. Its first `length` bytes are the file's, followed by
    // `tail` (a PDF whose closing part could not be written to a full temporary folder).
    int fd = -1;
    uint64_t length = 0;
    std::string tail;
    uint64_t pages = 1; // pages the file holds (a PDF's)
};

class ImageFormatConverterDelegate {
public:
    virtual ~ImageFormatConverterDelegate() = default;
    // A temporary file is complete and now belongs to the receiver (which deletes it when done).
    virtual void formatConvertCompeleted(const FinishedFile& file) = 0;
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
    // jobEnd of a searchable PDF: pages (numbers in the job) that waited for their text and then
    // could not be added, with the errno that lost each.
    std::vector<std::pair<uint64_t, int>> lostPages;

    bool lost() const { return outcome == Outcome::lost; }
};

class ImageFormatConverter {
public:
    // A page of width x height pixels at widthDPI x heightDPI with `channels` components (0 counts
    // as 1; 1 is grey, 3 colour), written as `convert2Format` (0 JPEG, 1 PDF, 2 TIFF). The
    // "FILENUMBER" counter lives in `defaults` (borrowed; none: the user's defaults).
    ImageFormatConverter(uint32_t width, uint32_t widthDPI, uint32_t height, uint32_t heightDPI, uint32_t channels,
                         int32_t convert2Format, UserDefaults* defaults = nullptr);
    // Releases everything without posting and deletes what was not handed over (call jobEnd first).
    ~ImageFormatConverter();
    ImageFormatConverter(const ImageFormatConverter&) = delete;
    ImageFormatConverter& operator=(const ImageFormatConverter&) = delete;

    // Not owned; must outlive the writer or be cleared first.
    void setDelegate(ImageFormatConverterDelegate* delegate);
    // Adds a text layer to every PDF page (ignored for other formats); borrowed, must outlive the
    // writer. Set before the first page.
    void setPageTextSource(PageTextSource* source);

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
    // Closes and posts the PDF when it has pages (a page still open is dropped), then releases
    // the compressor. A second call, or one after discardJob, does nothing.
    WriteResult jobEnd();
    // Ends the job without writing anything more: the open page and the PDF are deleted.
    void discardJob();

    // A page is open (also one whose lines libjpeg refused, until pageStop).
    bool isStart() const;
    // Records the calling thread as the page's line-writing thread.
    void attachThread();

    // The stored "FILENUMBER" (1 to 999), 1 when none is stored.
    int64_t fileNumber();
    // Returns the current file number n and stores (n mod 999) + 1, atomically; no value when
    // the counter cannot be stored (then nothing is counted).
    std::optional<int64_t> incrementFileNumber();
    // Creates a new empty temporary file "<temporary folder>scan<6 characters>.<extension>" that
    // did not exist before and returns its path; empty when none could be created.
    std::string generateTempFilePathWithType(const std::string& extension);
    // Appends a page JPEG of this job's size to the PDF (made on the first page); the JPEG is
    // left where it is. Returns 0 or the errno that lost the page; EINVAL after the job ended.
    int addJpg2PDFFile(const std::string& path);

    // Deletes this writer's files (page JPEGs and TIFFs, PDFs) in the temporary folder that were
    // last changed longer ago than `age`: leftovers of a process that did not end its jobs.
    // Folders inside it are never entered: the collected document's pages live in one.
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
    // An open file descriptor, closed when it goes unless released.
    class Descriptor {
    public:
        explicit Descriptor(int fd = -1) : fd_(fd) {}
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        int get() const { return fd_; }
        int release() { return std::exchange(fd_, -1); }

    private:
        int fd_;
    };
    // What to hand over once the lock is released; owns `fd` until then.
    struct Completed {
        FinishedFile file;
        bool closeFd = false;
    };
    enum class PageState { closed, open, failed };
    // A finished page waiting for its text before it can enter the document.
    struct PendingPage {
        std::string path;
        int fd = -1; // the page read back through this, owned
        uint64_t number = 0;
        bool arrived = false;
        PageTextResult text;
    };

    // Recognition's answer for a page (source's thread).
    void textArrived(uint64_t number, PageTextResult text);
    // Adds the pages at the head of the queue whose text has arrived.
    void addArrivedPagesLocked();
    // Stops the recognition of this job's pages and waits for the last answer; the pages waiting
    // are deleted.
    void cancelTextLocked(std::unique_lock<std::mutex>& lock);

    bool createTempFile(const std::string& extension, std::string* path, int* fd, int* error);
    void failPageLocked(const char* why, int error);
    void dropPageLocked();
    WriteResult stopPageLocked(Completed* completed);
    // A finished file to hand over, read through `fd` (taken) when it is open.
    static Completed handOver(const std::string& path, int32_t format, Descriptor& fd);
    Completed convertToTIFFLocked(const std::string& jpegPath, Descriptor& jpeg, WriteResult* result);
    // Appends a page JPEG (read through `fd` when >= 0) to the PDF, made on the first page.
    int addPdfPageLocked(const std::string& jpegPath, int fd, const PageTextResult* text = nullptr);
    int openPdfLocked();
    WriteResult finishPdfLocked(Completed* completed);
    void dropPdfLocked();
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
    // The job's document, open from its first page until it is handed over or dropped.
    std::unique_ptr<JpegPdfDocument> pdf_;
    int pdfFd_ = -1;
    std::string pdfPath_;
    std::vector<uint8_t> paddedRow_;
    std::thread::id mProcessingThread;
    uint64_t pageCounter_ = 0;
    uint64_t linesWritten_ = 0;
    PageState pageState_ = PageState::closed;
    int pageError_ = 0;      // why the page failed
    int pageStartError_ = 0; // why the last pageStart failed
    bool ended_ = false;

    PageTextSource* textSource_ = nullptr;
    std::deque<PendingPage> pendingText_;
    std::vector<PageTextRequest> toRequest_; // sent once the lock is released
    size_t outstanding_ = 0;                 // requests whose answer has not come back
    bool dropArrivals_ = false;              // the job is being discarded: answers add nothing
    std::condition_variable textCondition_;
    std::vector<std::pair<uint64_t, std::string>> withoutText_; // pages added without text, and why
    std::vector<std::pair<uint64_t, int>> lostPending_;
};

} // namespace rq
