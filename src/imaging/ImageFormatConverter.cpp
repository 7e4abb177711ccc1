/*
 * Compresses the rows of each scanned page into a JPEG in the temporary folder, then delivers it
 * as JPEG or TIFF, or adds it to one PDF that is delivered when the job ends. The calls run
 * pageStart, writeImageLine for the rows, pageStop or abandonPage, and finally jobEnd or
 * discardJob. With a text source, PDF pages wait in a queue until their text arrives. mutex_
 * guards the shared state: methods ending in Locked expect it held, while the delegate and the
 * text source are called with it released.
 */
#include "imaging/ImageFormatConverter.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include <dirent.h>
#include <sys/stat.h>

#include <jpeglib.h>

#include "device_link/DebugLog.h"
#include "imaging/JpegToTiff.h"
#include "platform/FileSystem.h"
#include "platform/UserDefaults.h"

namespace rq {

namespace {

constexpr int64_t kLastFileNumber = 999;
// The six characters mkstemps fills in after "scan".
constexpr const char* kTempNameTemplate = "scanXXXXXX.";

// pub must stay the first member: libjpeg knows only its address, and leaveOnEncodeError casts
// that back to the whole record.
struct JpegEncodeTrap {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int error; // errno when libjpeg gave up (a failed write leaves it set)
};

// Takes the place of libjpeg's own handler, which would end the process. It jumps back into the
// guarded function that last called setjmp, so a libjpeg call that can fail must be made from one
// of those. errno is saved first because the logging below may change it.
[[noreturn]] void leaveOnEncodeError(j_common_ptr cinfo) {
    reinterpret_cast<JpegEncodeTrap*>(cinfo->err)->error = errno;
    writeDebugLog("Enter in error_exit when encode");
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    writeDebugLog("libjpeg: %s", message);
    longjmp(reinterpret_cast<JpegEncodeTrap*>(cinfo->err)->jump, 1);
}

void logEncodeMessage(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    writeDebugLog("libjpeg: %s", message);
}

// The whole text has to be a number: "12" gives 12, while "", "12x", "0" and "1000" give nothing.
std::optional<int64_t> storedFileNumber(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    // A value outside 1 to 999 was not written by this program: start again at 1.
    if (ec != std::errc() || ptr != end || value < 1 || value > kLastFileNumber)
        return std::nullopt;
    return value;
}

// A name this writer gives its temporary files: "scan" + 6 characters + ".jpg" or ".tiff" for
// pages, "scan" + digits + ".pdf" for documents (or + 6 characters when the counter was not used).
bool isWriterFileName(const std::string& name) {
    auto endsWith = [&](const std::string& suffix) {
        return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (name.rfind("scan", 0) != 0)
        return false;
    if (endsWith(".pdf")) {
        // The prefix and this suffix cannot overlap, so the name has at least 8 characters and the
        // subtraction does not wrap.
        const std::string digits = name.substr(4, name.size() - 8);
        if (name.size() == 14)
            return true;
        return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    }
    // The lengths are 4 + 6 + 4 = 14 for ".jpg" and 4 + 6 + 5 = 15 for ".tiff".
    return (endsWith(".jpg") && name.size() == 14) || (endsWith(".tiff") && name.size() == 15);
}

} // namespace

// Plain data only: nothing here has a destructor, so a longjmp may leave any of it behind.
struct ImageFormatConverter::Compression {
    jpeg_compress_struct cinfo;
    JpegEncodeTrap trap;
};

namespace {

// Each libjpeg call that may fail runs inside one of these small functions, which hold no C++
// object across the jump.
__attribute__((noinline)) bool guardedCreate(jpeg_compress_struct* cinfo, JpegEncodeTrap* trap) {
    // setjmp returns 0 when called directly and 1 when the error handler jumps back. The function
    // must still be running at that moment, and keeping it out of line keeps its callers' locals
    // clear of the jump.
    if (setjmp(trap->jump))
        return false;
    jpeg_create_compress(cinfo);
    return true;
}

// Needs in_color_space and input_components set beforehand, because libjpeg derives its defaults
// from them.
__attribute__((noinline)) bool guardedSetDefaults(jpeg_compress_struct* cinfo, JpegEncodeTrap* trap) {
    if (setjmp(trap->jump))
        return false;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, 75, TRUE);
    return true;
}

__attribute__((noinline)) bool guardedStart(jpeg_compress_struct* cinfo, JpegEncodeTrap* trap, FILE* file) {
    if (setjmp(trap->jump))
        return false;
    jpeg_stdio_dest(cinfo, file);
    // TRUE writes the full set of tables, so each page is a complete JPEG although one compressor
    // serves them all.
    jpeg_start_compress(cinfo, TRUE);
    return true;
}

__attribute__((noinline)) bool guardedWriteRow(jpeg_compress_struct* cinfo, JpegEncodeTrap* trap, JSAMPROW row) {
    if (setjmp(trap->jump))
        return false;
    // Any count but 1 is treated as a failed row, even if libjpeg raised no error.
    return jpeg_write_scanlines(cinfo, &row, 1) == 1;
}

// libjpeg raises an error here when fewer rows than image_height were written, so stopPageLocked
// fills up a short page first.
__attribute__((noinline)) bool guardedFinish(jpeg_compress_struct* cinfo, JpegEncodeTrap* trap) {
    if (setjmp(trap->jump))
        return false;
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

// Sets up one compressor that is reused for all pages of the job. If that fails, mJpegCompress
// stays empty, the object still exists and pageStart refuses each page. A channel count of 0 is
// taken as 1, and any count other than 1 is declared as RGB.
ImageFormatConverter::ImageFormatConverter(uint32_t width, uint32_t widthDPI, uint32_t height, uint32_t heightDPI,
                                           uint32_t channels, int32_t convert2Format, UserDefaults* defaults)
    : width_(width),
      height_(height),
      components_(channels == 0 ? 1 : channels),
      xDensity_(widthDPI),
      yDensity_(heightDPI),
      mDestFormat(convert2Format),
      defaults_(defaults) {
    if (defaults_ == nullptr) {
        ownDefaults_ = std::make_unique<UserDefaults>();
        defaults_ = ownDefaults_.get();
    }

    // cinfo.err points into this same record, so it must not move in memory; handing over the
    // unique_ptr leaves its address as it is.
    auto compression = std::make_unique<Compression>();
    compression->cinfo.err = jpeg_std_error(&compression->trap.pub);
    compression->trap.pub.error_exit = leaveOnEncodeError;
    compression->trap.pub.output_message = logEncodeMessage;
    if (guardedCreate(&compression->cinfo, &compression->trap)) {
        jpeg_compress_struct& c = compression->cinfo;
        c.image_width = width_;
        c.image_height = height_;
        c.input_components = static_cast<int>(components_);
        c.in_color_space = components_ == 1 ? JCS_GRAYSCALE : JCS_RGB;
        if (guardedSetDefaults(&c, &compression->trap)) {
            // The density follows the defaults because they would overwrite it. The fields are 16
            // bits wide, so a larger value is pinned at 65535 instead of wrapping.
            c.density_unit = 1; // dots per inch
            c.X_density = static_cast<UINT16>(std::min<uint32_t>(widthDPI, 65535));
            c.Y_density = static_cast<UINT16>(std::min<uint32_t>(heightDPI, 65535));
            mJpegCompress = std::move(compression);
        } else {
            // The record has no destructor, so libjpeg's memory must be freed by hand before it
            // goes.
            jpeg_destroy_compress(&c);
        }
    }
    if (!mJpegCompress)
        writeDebugLog("ImageFormatConverter: cannot set up the JPEG compressor");
}

ImageFormatConverter::Descriptor::~Descriptor() {
    if (fd_ >= 0)
        close(fd_);
}

// Delivers nothing: an open page, queued pages and an unfinished PDF are deleted. Outstanding text
// requests are settled first, because their callbacks hold a pointer to this object.
ImageFormatConverter::~ImageFormatConverter() {
    std::unique_lock lock(mutex_);
    cancelTextLocked(lock);
    if (!ended_ && pdf_)
        writeDebugLog("ImageFormatConverter: destroyed with %zu PDF pages unsaved", pdf_->pageCount());
    dropPageLocked();
    dropPdfLocked();
    releaseLocked();
}

void ImageFormatConverter::setDelegate(ImageFormatConverterDelegate* delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

// Only PDF output can carry text, so for other formats the source is ignored and textSource_ keeps
// its value. Without a source, pages enter the document directly in pageStop.
void ImageFormatConverter::setPageTextSource(PageTextSource* source) {
    std::lock_guard lock(mutex_);
    if (mDestFormat == kOutputFormatPDF)
        textSource_ = source;
}

// Takes the answer for one page, on whatever thread the source uses. The first answer for a page
// counts; a later one finds it arrived or gone.
void ImageFormatConverter::textArrived(uint64_t number, PageTextResult text) {
    std::lock_guard lock(mutex_);
    for (PendingPage& page : pendingText_)
        if (page.number == number && !page.arrived) {
            page.arrived = true;
            page.text = std::move(text);
            break;
        }
    // Once cancelling has begun, an answer is only counted, and cancelTextLocked removes the
    // page's file.
    if (!dropArrivals_)
        addArrivedPagesLocked();
    // The count falls after the page work, with the mutex still held, so a destructor waiting for
    // 0 cannot go on while this call is still using the queue or the document.
    --outstanding_;
    textCondition_.notify_all();
}

// Adds pages strictly from the front, so the document keeps scan order. If page 2's text comes
// before page 1's, nothing is added yet; when page 1's arrives, both go in, 1 then 2.
void ImageFormatConverter::addArrivedPagesLocked() {
    while (!pendingText_.empty() && pendingText_.front().arrived) {
        PendingPage& page = pendingText_.front();
        if (!page.text.recognized) {
            writeDebugLog("ImageFormatConverter: page %llu added without text: %s",
                          static_cast<unsigned long long>(page.number), page.text.error.c_str());
            // A cancelled page is not put on the list that jobEnd reports to the source.
            if (!page.text.cancelled)
                withoutText_.emplace_back(page.number, page.text.error);
        }
        const int error = addPdfPageLocked(page.path, page.fd, page.text.recognized ? &page.text : nullptr);
        if (error != 0) {
            writeDebugLog("ImageFormatConverter: page %s could not be added to the PDF: %s", page.path.c_str(),
                          std::strerror(error));
            // pageStop has already reported this page as written, so the loss is kept here until
            // jobEnd returns it in lostPages.
            lostPending_.emplace_back(page.number, error);
        } else {
            mDestFilePath = pdfPath_;
        }
        if (page.fd >= 0)
            close(page.fd);
        // The JPEG goes whether or not the page was added; neither path tries it again.
        removeFile(page.path);
        pendingText_.pop_front();
    }
}

// Enters and returns with the lock held but gives it up in between, so callers must recheck any
// state they read before. Answers need the mutex to get in, and holding it while waiting for them
// would block both sides.
void ImageFormatConverter::cancelTextLocked(std::unique_lock<std::mutex>& lock) {
    if (outstanding_ > 0) {
        // Set before the lock is released, so that answers arriving during the cancel do not add
        // pages to the document.
        dropArrivals_ = true;
        PageTextSource* source = textSource_;
        lock.unlock();
        source->cancelPageText();
        lock.lock();
        // Waits until each request has been answered, cancelled ones included; a source that never
        // answers would hold this thread here.
        textCondition_.wait(lock, [this] { return outstanding_ == 0; });
    }
    // No callback is left that could reach these entries, so their descriptors and files can go.
    for (PendingPage& page : pendingText_) {
        if (page.fd >= 0)
            close(page.fd);
        removeFile(page.path);
    }
    pendingText_.clear();
}

// On success the caller owns the open descriptor and the new file; on failure only *error is set.
// The folder is joined without a separator, so temporaryDirectory has to end in a slash. The
// suffix length given to mkostemps counts the dot: "jpg" gives 4.
bool ImageFormatConverter::createTempFile(const std::string& extension, std::string* path, int* fd, int* error) {
    const std::string folder = temporaryDirectory();
    if (folder.empty()) {
        writeDebugLog("ImageFormatConverter: no private temporary folder");
        *error = ENOENT;
        return false;
    }
    std::string name = folder + kTempNameTemplate + extension;
    // mkstemps makes a name nobody has, exclusively: a leftover or another process's file is
    // never written into, and old leftovers are never tried first.
    const int opened = mkostemps(name.data(), static_cast<int>(extension.size() + 1), O_CLOEXEC);
    if (opened < 0) {
        *error = errno;
        writeDebugLog("ImageFormatConverter: cannot create a file in %s: %s", folder.c_str(), std::strerror(errno));
        return false;
    }
    registerOwnFile(name);
    *path = std::move(name);
    *fd = opened;
    return true;
}

// The empty file is left on disk, which keeps the name taken until the caller writes to it. An
// empty string means none could be created.
std::string ImageFormatConverter::generateTempFilePathWithType(const std::string& extension) {
    std::string path;
    int fd = -1;
    int error = 0;
    if (!createTempFile(extension, &path, &fd, &error))
        return {};
    close(fd);
    return path;
}

// Returns how many files were removed. Only regular files of this user with a name this writer
// produces are considered, so other content of the folder stays.
int ImageFormatConverter::removeStaleTemporaryFiles(std::chrono::seconds age) {
    const std::string folder = temporaryDirectory();
    if (folder.empty())
        return 0;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr)
        return 0;
    const time_t now = time(nullptr);
    int removed = 0;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (!isWriterFileName(name))
            continue;
        struct stat info {};
        const std::string path = folder + name;
        // lstat looks at a symbolic link itself, which is then skipped as not being a regular
        // file.
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
            continue;
        // The age must be exceeded: with 3600 seconds, a file 3600 seconds old stays and one of
        // 3601 goes. A time in the future gives a negative age and stays too.
        if (now - info.st_mtime <= static_cast<time_t>(age.count()))
            continue;
        if (unlink(path.c_str()) == 0) {
            ++removed;
            writeDebugLog("ImageFormatConverter: removed stale %s", path.c_str());
        }
    }
    closedir(directory);
    return removed;
}

// Opens a new file and starts the compressor on it; the page counts as open only if both worked. A
// refusal leaves pageStartError_ at 0, while a failing system call stores its errno there.
bool ImageFormatConverter::pageStart() {
    std::lock_guard lock(mutex_);
    pageStartError_ = 0;
    if (ended_ || !mJpegCompress) {
        writeDebugLog("ImageFormatConverter: pageStart after the job ended, refused");
        return false;
    }
    if (pageState_ != PageState::closed) {
        writeDebugLog("ImageFormatConverter: pageStart while a page is open, refused");
        return false;
    }
    std::string path;
    int fd = -1;
    if (!createTempFile("jpg", &path, &fd, &pageStartError_))
        return false;
    std::FILE* file = fdopen(fd, "wb+");
    if (file == nullptr) {
        pageStartError_ = errno;
        // fdopen takes over the descriptor only on success, so here it must still be closed
        // directly.
        close(fd);
        removeFile(path);
        return false;
    }
    if (!guardedStart(&mJpegCompress->cinfo, &mJpegCompress->trap, file)) {
        pageStartError_ = mJpegCompress->trap.error;
        // Returns the compressor to its idle state so that a later pageStart can use it again.
        jpeg_abort_compress(&mJpegCompress->cinfo);
        std::fclose(file);
        removeFile(path);
        writeDebugLog("ImageFormatConverter: cannot start compressing %s", path.c_str());
        return false;
    }
    // The members change only once nothing can fail any more, so a failed start leaves the record
    // of the previous file intact.
    mDestFileHandle = file;
    mDestFilePath = path;
    pageJpegPath_ = std::move(path);
    linesWritten_ = 0;
    pageError_ = 0;
    pageState_ = PageState::open;
    return true;
}

int ImageFormatConverter::pageStartError() const {
    std::lock_guard lock(mutex_);
    return pageStartError_;
}

// Returns true in each case, even when the row could not be written; the loss shows in pageStop's
// result. Rows are taken in order of arrival, the number passed first is ignored, and rows beyond
// height_ are dropped.
bool ImageFormatConverter::writeImageLine(uint64_t, const uint8_t* data, uint64_t length) {
    std::lock_guard lock(mutex_);
    mProcessingThread = std::this_thread::get_id();
    if (pageState_ != PageState::open || data == nullptr || linesWritten_ >= height_)
        return true;
    // Widened to 64 bits before multiplying, because the product of two 32-bit values may not fit
    // in 32.
    const uint64_t rowBytes = static_cast<uint64_t>(width_) * components_;
    const uint8_t* row = data;
    // libjpeg takes a whole row whatever the caller says; never read past a short one.
    if (length < rowBytes) {
        // The missing end of a short row becomes 0, which is black, unlike the white used for rows
        // that never came.
        paddedRow_.assign(rowBytes, 0);
        std::memcpy(paddedRow_.data(), data, length);
        row = paddedRow_.data();
    }
    // Cleared so that a failure without a libjpeg error reports 0 and not the errno of an earlier
    // one.
    mJpegCompress->trap.error = 0;
    // libjpeg only reads the row; its API just is not const.
    if (!guardedWriteRow(&mJpegCompress->cinfo, &mJpegCompress->trap, const_cast<JSAMPROW>(row))) {
        failPageLocked("cannot write a line", mJpegCompress->trap.error);
        return true;
    }
    ++linesWritten_;
    return true;
}

// The page cannot be completed: its file goes at once, and pageStop reports it lost.
void ImageFormatConverter::failPageLocked(const char* why, int error) {
    writeDebugLog("ImageFormatConverter: page %s lost: %s", pageJpegPath_.c_str(), why);
    dropPageLocked();
    // Must follow dropPageLocked, which sets the state to closed. While it is failed, further rows
    // are ignored and pageStart refuses, until pageStop or abandonPage closes the page.
    pageState_ = PageState::failed;
    pageError_ = error;
}

// Works in each page state: the abort is only for an open page, and a failed page has already lost
// its file and handle. The compressor itself survives for the next page.
void ImageFormatConverter::dropPageLocked() {
    if (pageState_ == PageState::open && mJpegCompress)
        jpeg_abort_compress(&mJpegCompress->cinfo);
    if (mDestFileHandle != nullptr) {
        std::fclose(mDestFileHandle);
        mDestFileHandle = nullptr;
        removeFile(pageJpegPath_);
    }
    pageState_ = PageState::closed;
}

// Finishes the page under the lock, then sends text requests and calls the delegate without it,
// since either may call back into this object and the mutex cannot be taken twice. For a PDF with
// a text source, written means that the page is queued; a later failure appears in jobEnd's
// lostPages.
WriteResult ImageFormatConverter::pageStop() {
    Completed completed;
    WriteResult result;
    std::vector<PageTextRequest> requests;
    PageTextSource* source = nullptr;
    {
        std::lock_guard lock(mutex_);
        result = stopPageLocked(&completed);
        // Taking the list out under the lock ensures that each request is sent once.
        requests.swap(toRequest_);
        source = textSource_;
    }
    for (const PageTextRequest& request : requests)
        source->requestPageText(request, [this, number = request.pageNumber](PageTextResult text) {
            textArrived(number, std::move(text));
        });
    post(completed);
    return result;
}

// Ends an open or failed page without a result and without raising pageCounter_, so the next page
// takes its number.
void ImageFormatConverter::abandonPage() {
    std::lock_guard lock(mutex_);
    if (pageState_ != PageState::closed)
        writeDebugLog("ImageFormatConverter: page %s dropped", pageJpegPath_.c_str());
    dropPageLocked();
}

// Leaves the page state closed on each return, so the next pageStart is possible whatever happened
// to this page.
WriteResult ImageFormatConverter::stopPageLocked(Completed* completed) {
    WriteResult result;
    // Taken before any filling, so it counts only rows that arrived: with 3000 of 3300, rows is
    // 3000 and the 300 white ones are left out.
    result.rows = linesWritten_;
    if (pageState_ == PageState::closed) {
        writeDebugLog("ImageFormatConverter: pageStop without an open page");
        return result;
    }
    result.outcome = WriteResult::Outcome::lost;
    if (pageState_ == PageState::failed) {
        result.error = pageError_;
        pageState_ = PageState::closed;
        return result;
    }
    // A page without a single row is lost; it is not delivered as a blank sheet.
    if (linesWritten_ == 0) {
        writeDebugLog("ImageFormatConverter: page %s lost: no line arrived", pageJpegPath_.c_str());
        dropPageLocked();
        return result;
    }
    if (linesWritten_ < height_) {
        // libjpeg cannot finish a page with rows missing; white rows keep what did arrive.
        writeDebugLog("ImageFormatConverter: page ended after %llu of %u lines, rest left white",
                      static_cast<unsigned long long>(linesWritten_), height_);
        paddedRow_.assign(static_cast<size_t>(width_) * components_, 0xFF);
        for (uint64_t line = linesWritten_; line < height_; ++line) {
            mJpegCompress->trap.error = 0;
            if (!guardedWriteRow(&mJpegCompress->cinfo, &mJpegCompress->trap, paddedRow_.data())) {
                failPageLocked("cannot write a line", mJpegCompress->trap.error);
                result.error = pageError_;
                pageState_ = PageState::closed;
                return result;
            }
        }
    }
    mJpegCompress->trap.error = 0;
    const bool finished = guardedFinish(&mJpegCompress->cinfo, &mJpegCompress->trap);
    int error = mJpegCompress->trap.error;
    // The page is flushed to disk before anyone copies it; a full disk shows here at the latest.
    bool flushed = finished && std::fflush(mDestFileHandle) == 0;
    if (finished && !flushed)
        error = errno;
    // The page is read back through its own descriptor, so it survives its folder being removed
    // before it is handed over.
    Descriptor page(flushed ? fcntl(fileno(mDestFileHandle), F_DUPFD_CLOEXEC, 0) : -1);
    // fclose stands first in the condition so that it also runs for a page that has already
    // failed. Its own error counts only if everything before it went well, so the first cause is
    // the one reported.
    if (std::fclose(mDestFileHandle) != 0 && flushed) {
        flushed = false;
        error = errno;
    }
    // Cleared at once, or dropPageLocked or releaseLocked would close the same handle again.
    mDestFileHandle = nullptr;
    pageState_ = PageState::closed;
    if (!finished || !flushed) {
        if (!finished)
            jpeg_abort_compress(&mJpegCompress->cinfo);
        removeFile(pageJpegPath_);
        writeDebugLog("ImageFormatConverter: page %s lost: not finished", pageJpegPath_.c_str());
        result.error = error;
        return result;
    }

    result.outcome = WriteResult::Outcome::written;
    switch (mDestFormat) {
    case kOutputFormatTIFF: *completed = convertToTIFFLocked(pageJpegPath_, page, &result); break;
    case kOutputFormatPDF: {
        if (textSource_ != nullptr) {
            // The page waits on disk for its text; its descriptor keeps it readable whatever
            // happens to the folder.
            PendingPage pending;
            pending.path = pageJpegPath_;
            pending.fd = page.release();
            // Page numbers start at 1 and match the value pageCounter_ reaches at the end of this
            // method.
            pending.number = pageCounter_ + 1;
            pendingText_.push_back(std::move(pending));
            toRequest_.push_back({pageJpegPath_, width_, height_, xDensity_, yDensity_, pageCounter_ + 1});
            // Counted before pageStop sends the request, so a cancel in between already waits for
            // its answer.
            ++outstanding_;
            break;
        }
        // The page's JPEG was only needed until it is in the document.
        const int error = addPdfPageLocked(pageJpegPath_, page.get());
        // addPdfPageLocked was only lent the descriptor; page closes it on leaving this block.
        removeFile(pageJpegPath_);
        if (error != 0) {
            writeDebugLog("ImageFormatConverter: page %s could not be added to the PDF: %s", pageJpegPath_.c_str(),
                          std::strerror(error));
            result.outcome = WriteResult::Outcome::lost;
            result.error = error;
            return result;
        }
        mDestFilePath = pdfPath_;
        break;
    }
    default: *completed = handOver(pageJpegPath_, mDestFormat, page); break;
    }
    // Reached only by pages that were delivered or queued; a lost page leaves its number to the
    // next one.
    ++pageCounter_;
    return result;
}

// Describes a finished file for the delegate. If the descriptor is missing or its size cannot be
// read, the record carries the path alone and the descriptor stays with the caller. Otherwise
// ownership moves into the record, and closeFd makes post close it. A page JPEG's descriptor
// shares its position with the handle that wrote it, so it need not stand at the start.
ImageFormatConverter::Completed ImageFormatConverter::handOver(const std::string& path, int32_t format,
                                                               Descriptor& fd) {
    Completed completed{{path, format}};
    struct stat info {};
    if (fd.get() >= 0 && fstat(fd.get(), &info) == 0) {
        completed.file.fd = fd.release();
        completed.file.length = uint64_t(info.st_size);
        completed.closeFd = true;
    }
    return completed;
}

// Both outcomes deliver a file, so the page stays written even if the conversion fails; the format
// in the returned record tells the receiver which kind it got.
ImageFormatConverter::Completed ImageFormatConverter::convertToTIFFLocked(const std::string& jpegPath, Descriptor& jpeg,
                                                                          WriteResult* result) {
    std::string tiffPath;
    int fd = -1;
    int error = 0;
    JpegToTiffResult converted = JpegToTiffResult::writeFailed;
    if (createTempFile("tiff", &tiffPath, &fd, &error)) {
        // Only the reserved name is needed, since the converter is given the path.
        close(fd);
        converted = convertJpegToTiff(jpegPath, tiffPath, xDensity_, yDensity_, &error);
    }
    if (converted == JpegToTiffResult::written) {
        removeFile(jpegPath);
        mDestFilePath = tiffPath;
        // Opened afresh for reading; if that fails, the descriptor is -1 and the TIFF is handed
        // over by path alone.
        Descriptor tiff(open(tiffPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        return handOver(tiffPath, kOutputFormatTIFF, tiff);
    }
    // Without a TIFF the page JPEG is the only copy of the page: hand it over rather than lose it.
    writeDebugLog("ImageFormatConverter: no TIFF for %s (%s), page handed over as JPEG", jpegPath.c_str(),
                  converted == JpegToTiffResult::unreadable ? "cannot be read back" : std::strerror(error));
    // The path is empty when no temporary file could be created at all.
    if (!tiffPath.empty())
        removeFile(tiffPath); // our own partial file, never handed over
    (void)result;
    mDestFilePath = jpegPath;
    return handOver(jpegPath, kOutputFormatJPEG, jpeg);
}

// Adds a JPEG from elsewhere and leaves the file in place. It is described with this converter's
// width, height, channels and resolution, so the image has to match them. Returns 0 or an errno
// value, EINVAL once the job has ended.
int ImageFormatConverter::addJpg2PDFFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (ended_)
        return EINVAL;
    const int error = addPdfPageLocked(path, -1);
    if (error == 0)
        ++pageCounter_;
    return error;
}

// Creates the document's file and returns 0, or an errno value with the members unchanged, in
// which case the next page tries again.
int ImageFormatConverter::openPdfLocked() {
    const std::string folder = temporaryDirectory();
    if (folder.empty())
        return errno != 0 ? errno : ENOENT;
    // The file number names the PDF. When it cannot be counted or its name is taken (a leftover
    // of another run), a unique name does as well: the name is never worth a page.
    std::string path;
    int fd = -1;
    if (const std::optional<int64_t> number = incrementFileNumber()) {
        char name[32];
        // Number 7 gives "scan007.pdf".
        std::snprintf(name, sizeof name, "scan%03lld.pdf", static_cast<long long>(*number));
        path = folder + name;
        // O_EXCL makes the call fail if the name exists, so a document left by another run is not
        // overwritten.
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            writeDebugLog("ImageFormatConverter: cannot create %s: %s", path.c_str(), std::strerror(errno));
    }
    if (fd < 0) {
        path = folder + kTempNameTemplate + "pdf";
        // The 4 is the length of ".pdf", which mkostemps must leave alone behind the six
        // characters.
        fd = mkostemps(path.data(), 4, O_CLOEXEC);
        if (fd < 0) {
            // Saved before logging, which may change errno.
            const int error = errno;
            writeDebugLog("ImageFormatConverter: cannot create a PDF in %s: %s", folder.c_str(), std::strerror(error));
            return error;
        }
    }
    registerOwnFile(path);
    pdfFd_ = fd;
    pdfPath_ = std::move(path);
    // The document writes through pdfFd_ but this class closes it, in dropPdfLocked or by passing
    // it on in finishPdfLocked.
    pdf_ = std::make_unique<JpegPdfDocument>(pdfFd_);
    return 0;
}

// The file is created with the first page, so a job without pages leaves none behind. fd is only
// lent, and -1 means there is just the path. Without text the page gets neither a text layer nor a
// rotation.
int ImageFormatConverter::addPdfPageLocked(const std::string& jpegPath, int fd, const PageTextResult* text) {
    if (!pdf_)
        if (const int error = openPdfLocked(); error != 0)
            return error;
    JpegPdfPage page;
    page.path = jpegPath;
    page.width = width_;
    page.height = height_;
    page.components = components_;
    page.xDpi = xDensity_;
    page.yDpi = yDensity_;
    page.fd = fd;
    if (text != nullptr) {
        page.textLayer = text->content;
        page.textFontName = text->fontName;
        page.textFontDictionary = text->fontDictionary;
        page.rotation = text->uprightRotation;
    }
    return pdf_->addPage(page);
}

// Waits for the pages still in recognition, closes the PDF if that is the output, and shuts the
// converter for good. A second call returns an empty result. Pages kept without text are reported
// before the document is posted.
WriteResult ImageFormatConverter::jobEnd() {
    Completed completed;
    WriteResult result;
    std::vector<std::pair<uint64_t, std::string>> withoutText;
    PageTextSource* source = nullptr;
    {
        std::unique_lock lock(mutex_);
        if (ended_) {
            writeDebugLog("ImageFormatConverter: jobEnd after the job ended, nothing to do");
            return result;
        }
        if (pageState_ != PageState::closed) {
            writeDebugLog("ImageFormatConverter: job ended with page %s open, dropped", pageJpegPath_.c_str());
            dropPageLocked();
        }
        // Only the pages still in recognition are waited for; the user is told which one.
        source = textSource_;
        uint64_t shown = 0;
        // Each answer removes pages from the front of the queue. With pages 4 and 5 waiting, the
        // source is told (4, 5) and, after 4 has arrived, (5, 5).
        while (!pendingText_.empty()) {
            const uint64_t page = pendingText_.front().number, pages = pendingText_.back().number;
            if (page != shown) {
                shown = page;
                lock.unlock();
                source->waitingForPageText(page, pages);
                lock.lock();
                // The lock was open during the call, so the queue may have changed; it must be
                // looked at again before waiting, or a wake-up could be missed.
                continue;
            }
            // Needs no condition of its own, because the loop checks the queue after each wake-up.
            textCondition_.wait(lock);
        }
        withoutText.swap(withoutText_);
        if (mDestFormat == kOutputFormatPDF)
            result = finishPdfLocked(&completed);
        // Comes after finishPdfLocked, whose result would otherwise replace the list.
        result.lostPages.swap(lostPending_);
        releaseLocked();
        // Set before the lock opens, so calls made while the document is being delivered already
        // find the job ended.
        ended_ = true;
    }
    for (const auto& [page, why] : withoutText)
        source->pageKeptWithoutText(page, why);
    post(completed);
    return result;
}

// Ends the job without delivering anything and deletes its open page, queued pages and document.
void ImageFormatConverter::discardJob() {
    std::unique_lock lock(mutex_);
    if (ended_)
        return;
    cancelTextLocked(lock);
    // cancelTextLocked gave up the lock for a while, and another thread may have ended the job in
    // that time.
    if (ended_)
        return;
    dropPageLocked();
    dropPdfLocked();
    releaseLocked();
    ended_ = true;
}

// Closes the document and moves its file into the completed record. Having no pages is not an
// error: the file, if there is one, is deleted and the outcome keeps its default.
WriteResult ImageFormatConverter::finishPdfLocked(Completed* completed) {
    WriteResult result;
    if (!pdf_ || pdf_->pageCount() == 0) {
        dropPdfLocked();
        return result;
    }
    FinishedFile file;
    file.path = pdfPath_;
    file.format = kOutputFormatPDF;
    file.fd = pdfFd_;
    // A full (or vanished) temporary folder cannot take the closing part: it travels with the
    // file instead, and the pages already written are delivered all the same.
    if (const int error = pdf_->finish(); error != 0) {
        writeDebugLog("ImageFormatConverter: the PDF's end could not be written to %s (%s); it is added on delivery",
                      pdfPath_.c_str(), std::strerror(error));
        file.tail = pdf_->closingBytes();
    }
    // Length and page count must be read before the document is reset below.
    file.length = pdf_->fileLength();
    file.pages = pdf_->pageCount();
    writeDebugLog("ImageFormatConverter: PDF %s holds %zu pages", pdfPath_.c_str(), pdf_->pageCount());
    pdf_.reset();
    // The descriptor now belongs to the record; clearing it here keeps dropPdfLocked from closing
    // it as well.
    pdfFd_ = -1;
    pdfPath_.clear();
    // After a delivered PDF pageCounter() therefore reads 0, while the other formats keep their
    // count.
    pageCounter_ = 0;
    mDestFilePath = file.path;
    *completed = {std::move(file), true};
    result.outcome = WriteResult::Outcome::written;
    return result;
}

// The document goes before the descriptor it writes through. Without an open descriptor no file is
// removed, so calling this again, or after a delivery, does nothing.
void ImageFormatConverter::dropPdfLocked() {
    pdf_.reset();
    if (pdfFd_ >= 0) {
        close(pdfFd_);
        pdfFd_ = -1;
        removeFile(pdfPath_);
    }
    pdfPath_.clear();
}

// Final for this object: without a compressor pageStart refuses. It closes an open page file but
// does not delete it, so callers drop the page first.
void ImageFormatConverter::releaseLocked() {
    if (mDestFileHandle != nullptr) {
        std::fclose(mDestFileHandle);
        mDestFileHandle = nullptr;
    }
    pageState_ = PageState::closed;
    if (mJpegCompress) {
        jpeg_destroy_compress(&mJpegCompress->cinfo);
        mJpegCompress.reset();
    }
}

// An empty path means there is nothing to deliver, as for a lost page or one that went into the
// PDF. Must be called without the lock, which it takes itself to read the delegate.
void ImageFormatConverter::post(const Completed& completed) {
    if (completed.file.path.empty())
        return;
    ImageFormatConverterDelegate* delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
    }
    if (delegate != nullptr)
        delegate->formatConvertCompeleted(completed.file);
    else
        removeFile(completed.file.path); // nobody to hand it to
    // Closed as soon as the delegate returns, so a receiver that needs the descriptor longer has
    // to duplicate it during the call.
    if (completed.closeFd && completed.file.fd >= 0)
        close(completed.file.fd);
}

// Posts the file last recorded in mDestFilePath by path alone, without descriptor or length.
void ImageFormatConverter::postCompleted() {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        path = mDestFilePath;
    }
    post({{path, mDestFormat}});
}

// Also true for a page that has failed, until pageStop or abandonPage closes it.
bool ImageFormatConverter::isStart() const {
    std::lock_guard lock(mutex_);
    return pageState_ != PageState::closed;
}

// writeImageLine records its thread in the same member, so the latest caller of either one counts.
void ImageFormatConverter::attachThread() {
    std::lock_guard lock(mutex_);
    mProcessingThread = std::this_thread::get_id();
}

// Shows the number the next PDF would use, without advancing it; 1 when nothing usable is stored.
int64_t ImageFormatConverter::fileNumber() {
    return storedFileNumber(defaults_->stringForKey(kFileNumberKey)).value_or(1);
}

// Returns the stored number and stores its successor: 7 returns 7 and stores 8, 999 returns 999
// and stores 999 % 999 + 1 = 1, and no usable value returns 1 and stores 2.
std::optional<int64_t> ImageFormatConverter::incrementFileNumber() {
    int64_t number = 1;
    const bool stored = defaults_->update(kFileNumberKey,
                                          [&number](std::optional<std::string> value) -> std::optional<std::string> {
                                              number = storedFileNumber(value).value_or(1);
                                              return std::to_string(number % kLastFileNumber + 1);
                                          });
    writeDebugLog("file number: %d", static_cast<int>(number));
    if (!stored) {
        writeDebugLog("ImageFormatConverter: the file number could not be stored: %s", defaults_->lastError().c_str());
        // An unstored number would come up again for the next document, so none is given and
        // openPdfLocked uses a unique name.
        return std::nullopt;
    }
    return number;
}

// Returns a copy made under the lock, since another thread may replace the path at any time.
std::string ImageFormatConverter::destFilePath() const {
    std::lock_guard lock(mutex_);
    return mDestFilePath;
}

uint64_t ImageFormatConverter::pageCounter() const {
    std::lock_guard lock(mutex_);
    return pageCounter_;
}

std::thread::id ImageFormatConverter::processingThread() const {
    std::lock_guard lock(mutex_);
    return mProcessingThread;
}

} // namespace rq
