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

#include <jpeglib.h>
#include <hpdf.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "device_link/DebugLog.h"
#include "platform/FileSystem.h"
#include "platform/UserDefaults.h"

namespace rq {

namespace {

constexpr int64_t kLastFileNumber = 999;
// Names are drawn at random; a folder this full of leftovers is not worth searching further.
constexpr int kTempNameAttempts = 1000;

struct JpegEncodeTrap {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

[[noreturn]] void leaveOnEncodeError(j_common_ptr cinfo) {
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

void onPdfError(HPDF_STATUS error_no, HPDF_STATUS detail_no, void*) {
    std::fprintf(stderr, "ERROR: error_no=%04X, detail_no=%u\n", static_cast<unsigned>(error_no),
                 static_cast<unsigned>(detail_no));
    writeDebugLog("ERROR: error_no=%04X, detail_no=%u", static_cast<unsigned>(error_no),
                  static_cast<unsigned>(detail_no));
}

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

HPDF_Doc doc(void* pdf) {
    return static_cast<HPDF_Doc>(pdf);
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
    if (setjmp(trap->jump))
        return false;
    jpeg_create_compress(cinfo);
    return true;
}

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
    jpeg_start_compress(cinfo, TRUE);
    return true;
}

__attribute__((noinline)) bool guardedWriteRow(jpeg_compress_struct* cinfo, JpegEncodeTrap* trap, JSAMPROW row) {
    if (setjmp(trap->jump))
        return false;
    return jpeg_write_scanlines(cinfo, &row, 1) == 1;
}

__attribute__((noinline)) bool guardedFinish(jpeg_compress_struct* cinfo, JpegEncodeTrap* trap) {
    if (setjmp(trap->jump))
        return false;
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

ImageFormatConverter::ImageFormatConverter(uint32_t width, uint32_t widthDPI, uint32_t height,
                                           uint32_t heightDPI, uint32_t channels, int32_t convert2Format,
                                           UserDefaults* defaults)
    : width_(width), height_(height), components_(channels == 0 ? 1 : channels), xDensity_(widthDPI),
      yDensity_(heightDPI), mDestFormat(convert2Format), defaults_(defaults) {
    if (defaults_ == nullptr) {
        ownDefaults_ = std::make_unique<UserDefaults>();
        defaults_ = ownDefaults_.get();
    }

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
            c.density_unit = 1; // dots per inch
            c.X_density = static_cast<UINT16>(std::min<uint32_t>(widthDPI, 65535));
            c.Y_density = static_cast<UINT16>(std::min<uint32_t>(heightDPI, 65535));
            mJpegCompress = std::move(compression);
        } else {
            jpeg_destroy_compress(&c);
        }
    }
    if (!mJpegCompress)
        writeDebugLog("ImageFormatConverter: cannot set up the JPEG compressor");

    HPDF_Doc pdf = HPDF_New(onPdfError, nullptr);
    if (pdf == nullptr) {
        std::fprintf(stderr, "error: cannot create PdfDoc object\n");
        writeDebugLog("error: cannot create PdfDoc object");
    } else {
        HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
        pdfDoc = pdf;
    }
}

ImageFormatConverter::~ImageFormatConverter() {
    std::lock_guard lock(mutex_);
    if (!ended_ && !pdfPageFiles_.empty())
        writeDebugLog("ImageFormatConverter: destroyed with %zu PDF pages unsaved", pdfPageFiles_.size());
    releaseLocked();
}

void ImageFormatConverter::setDelegate(ImageFormatConverterDelegate* delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

bool ImageFormatConverter::createTempFile(const std::string& extension, std::string* path, int* fd) {
    const std::string folder = temporaryDirectory();
    if (folder.empty()) {
        writeDebugLog("ImageFormatConverter: no private temporary folder");
        return false;
    }
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "scan%03d.", std::rand());
        std::string candidate = folder + name + extension;
        // O_EXCL: a leftover file or another process's page is never written into.
        const int opened = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (opened >= 0) {
            *path = std::move(candidate);
            *fd = opened;
            return true;
        }
        if (errno != EEXIST) {
            writeDebugLog("ImageFormatConverter: cannot create %s: %s", candidate.c_str(), std::strerror(errno));
            return false;
        }
    }
    writeDebugLog("ImageFormatConverter: no free temporary name in %s", folder.c_str());
    return false;
}

std::string ImageFormatConverter::generateTempFilePathWithType(const std::string& extension) {
    std::string path;
    int fd = -1;
    if (!createTempFile(extension, &path, &fd))
        return {};
    close(fd);
    return path;
}

bool ImageFormatConverter::pageStart() {
    std::lock_guard lock(mutex_);
    if (ended_ || !mJpegCompress) {
        writeDebugLog("ImageFormatConverter: pageStart after the job ended, refused");
        return false;
    }
    if (mIsStart) {
        writeDebugLog("ImageFormatConverter: pageStart while a page is open, refused");
        return false;
    }
    std::string path;
    int fd = -1;
    if (!createTempFile("jpg", &path, &fd))
        return false;
    std::FILE* file = fdopen(fd, "wb+");
    if (file == nullptr) {
        close(fd);
        return false;
    }
    if (!guardedStart(&mJpegCompress->cinfo, &mJpegCompress->trap, file)) {
        jpeg_abort_compress(&mJpegCompress->cinfo);
        std::fclose(file);
        writeDebugLog("ImageFormatConverter: cannot start compressing %s", path.c_str());
        return false;
    }
    mDestFileHandle = file;
    mDestFilePath = path;
    pageJpegPath_ = std::move(path);
    linesWritten_ = 0;
    mIsStart = true;
    return true;
}

bool ImageFormatConverter::writeImageLine(uint64_t, const uint8_t* data, uint64_t length) {
    std::lock_guard lock(mutex_);
    mProcessingThread = std::this_thread::get_id();
    if (!mIsStart || data == nullptr || linesWritten_ >= height_)
        return true;
    const uint64_t rowBytes = static_cast<uint64_t>(width_) * components_;
    const uint8_t* row = data;
    // libjpeg takes a whole row whatever the caller says; never read past a short one.
    if (length < rowBytes) {
        paddedRow_.assign(rowBytes, 0);
        std::memcpy(paddedRow_.data(), data, length);
        row = paddedRow_.data();
    }
    // libjpeg only reads the row; its API just is not const.
    if (!guardedWriteRow(&mJpegCompress->cinfo, &mJpegCompress->trap, const_cast<JSAMPROW>(row))) {
        abandonPageLocked("cannot write a line");
        return true;
    }
    ++linesWritten_;
    return true;
}

void ImageFormatConverter::abandonPageLocked(const char* why) {
    writeDebugLog("ImageFormatConverter: page %s abandoned: %s", pageJpegPath_.c_str(), why);
    if (mJpegCompress)
        jpeg_abort_compress(&mJpegCompress->cinfo);
    if (mDestFileHandle != nullptr)
        std::fclose(mDestFileHandle);
    mDestFileHandle = nullptr;
    mIsStart = false;
}

void ImageFormatConverter::pageStop() {
    Completed completed;
    {
        std::lock_guard lock(mutex_);
        completed = stopPageLocked();
    }
    post(completed);
}

ImageFormatConverter::Completed ImageFormatConverter::stopPageLocked() {
    if (!mIsStart) {
        writeDebugLog("ImageFormatConverter: pageStop without an open page");
        return {};
    }
    if (linesWritten_ == 0) {
        abandonPageLocked("no line arrived");
        return {};
    }
    if (linesWritten_ < height_) {
        // libjpeg cannot finish a page with rows missing; white rows keep what did arrive.
        writeDebugLog("ImageFormatConverter: page ended after %llu of %u lines, rest left white",
                      static_cast<unsigned long long>(linesWritten_), height_);
        paddedRow_.assign(static_cast<size_t>(width_) * components_, 0xFF);
        while (mIsStart && linesWritten_ < height_) {
            if (!guardedWriteRow(&mJpegCompress->cinfo, &mJpegCompress->trap, paddedRow_.data())) {
                abandonPageLocked("cannot write a line");
                return {};
            }
            ++linesWritten_;
        }
    }
    mIsStart = false;
    const bool finished = guardedFinish(&mJpegCompress->cinfo, &mJpegCompress->trap);
    const bool closed = std::fclose(mDestFileHandle) == 0;
    mDestFileHandle = nullptr;
    if (!finished || !closed) {
        jpeg_abort_compress(&mJpegCompress->cinfo);
        writeDebugLog("ImageFormatConverter: page %s not finished", pageJpegPath_.c_str());
        return {};
    }

    Completed completed;
    switch (mDestFormat) {
    case kOutputFormatTIFF:
        completed = convertToTIFFLocked(pageJpegPath_);
        break;
    case kOutputFormatPDF:
        addJpg2PDFFileLocked(pageJpegPath_);
        break;
    default:
        completed = {pageJpegPath_, mDestFormat};
        break;
    }
    ++pageCounter_;
    return completed;
}

ImageFormatConverter::Completed ImageFormatConverter::convertToTIFFLocked(const std::string& jpegPath) {
    cv::Mat image;
    try {
        image = cv::imread(jpegPath, cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
        writeDebugLog("ImageFormatConverter: reading %s back failed: %s", jpegPath.c_str(), e.what());
    }
    // Without a TIFF the page JPEG is the only copy of the page: hand it over rather than lose it.
    if (image.empty()) {
        writeDebugLog("ImageFormatConverter: %s cannot be read back, page handed over as JPEG", jpegPath.c_str());
        mDestFilePath = jpegPath;
        return {jpegPath, kOutputFormatJPEG};
    }
    const std::string tiffPath = generateTempFilePathWithType("tiff");
    bool written = false;
    if (!tiffPath.empty()) {
        const std::vector<int> parameters{cv::IMWRITE_TIFF_RESUNIT, 2, // inch
                                          cv::IMWRITE_TIFF_XDPI, static_cast<int>(xDensity_),
                                          cv::IMWRITE_TIFF_YDPI, static_cast<int>(yDensity_)};
        try {
            written = cv::imwrite(tiffPath, image, parameters);
        } catch (const cv::Exception& e) {
            writeDebugLog("ImageFormatConverter: writing %s failed: %s", tiffPath.c_str(), e.what());
        }
    }
    if (!written) {
        writeDebugLog("ImageFormatConverter: no TIFF for %s, page handed over as JPEG", jpegPath.c_str());
        if (!tiffPath.empty())
            removeFile(tiffPath); // our own partial file, never handed over
        mDestFilePath = jpegPath;
        return {jpegPath, kOutputFormatJPEG};
    }
    removeFile(jpegPath);
    mDestFilePath = tiffPath;
    return {tiffPath, kOutputFormatTIFF};
}

bool ImageFormatConverter::addJpg2PDFFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    return addJpg2PDFFileLocked(path);
}

bool ImageFormatConverter::addJpg2PDFFileLocked(const std::string& path) {
    HPDF_Doc pdf = doc(pdfDoc);
    if (pdf == nullptr)
        return false;
    HPDF_Image image = HPDF_LoadJpegImageFromFile(pdf, path.c_str());
    if (image == nullptr) {
        writeDebugLog("ImageFormatConverter: %s left out of the PDF", path.c_str());
        HPDF_ResetError(pdf);
        return false;
    }
    HPDF_Page page = HPDF_AddPage(pdf);
    if (page == nullptr) {
        HPDF_ResetError(pdf);
        return false;
    }
    // A density of 0 says nothing; take the PDF's own 72 per inch.
    const HPDF_REAL xScale = 72.0f / static_cast<HPDF_REAL>(xDensity_ == 0 ? 72 : xDensity_);
    const HPDF_REAL yScale = 72.0f / static_cast<HPDF_REAL>(yDensity_ == 0 ? 72 : yDensity_);
    const HPDF_REAL imageWidth = static_cast<HPDF_REAL>(HPDF_Image_GetWidth(image));
    const HPDF_REAL imageHeight = static_cast<HPDF_REAL>(HPDF_Image_GetHeight(image));
    HPDF_Page_Concat(page, xScale, 0, 0, yScale, 0, 0);
    HPDF_Page_SetWidth(page, imageWidth * xScale);
    HPDF_Page_SetHeight(page, imageHeight * yScale);
    // Each page replaces the open action, so the document opens at its last page.
    HPDF_Destination destination = HPDF_Page_CreateDestination(page);
    if (destination != nullptr) {
        HPDF_Destination_SetXYZ(destination, 0, HPDF_Page_GetHeight(page), 1);
        HPDF_SetOpenAction(pdf, destination);
    }
    HPDF_Page_DrawImage(page, image, 0, 0, imageWidth, imageHeight);
    if (HPDF_GetError(pdf) != HPDF_OK)
        HPDF_ResetError(pdf);
    pdfPageFiles_.push_back(path);
    return true;
}

void ImageFormatConverter::jobEnd() {
    Completed completed;
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            writeDebugLog("ImageFormatConverter: jobEnd after the job ended, nothing to do");
            return;
        }
        if (mIsStart)
            abandonPageLocked("job ended with the page open");
        if (mDestFormat == kOutputFormatPDF)
            completed = savePDFLocked();
        releaseLocked();
        ended_ = true;
    }
    post(completed);
}

ImageFormatConverter::Completed ImageFormatConverter::savePDFLocked() {
    HPDF_Doc pdf = doc(pdfDoc);
    if (pdf == nullptr || pageCounter_ == 0 || pdfPageFiles_.empty())
        return {};
    const std::string folder = temporaryDirectory();
    if (folder.empty())
        return {};
    // The file number names the PDF; a number whose file is still there is skipped, not overwritten.
    std::string path;
    for (int64_t attempt = 0; attempt < kLastFileNumber && path.empty(); ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "scan%03lld.pdf", static_cast<long long>(incrementFileNumber()));
        const std::string candidate = folder + name;
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            close(fd);
            path = candidate;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (path.empty()) {
        writeDebugLog("ImageFormatConverter: no file for the PDF in %s", folder.c_str());
        return {};
    }
    if (HPDF_SaveToFile(pdf, path.c_str()) != HPDF_OK) {
        // The page JPEGs stay: they are all that is left of the pages.
        writeDebugLog("ImageFormatConverter: saving %s failed, page files kept", path.c_str());
        HPDF_ResetError(pdf);
        removeFile(path);
        return {};
    }
    for (const std::string& page : pdfPageFiles_)
        removeFile(page);
    pdfPageFiles_.clear();
    pageCounter_ = 0;
    mDestFilePath = path;
    return {path, kOutputFormatPDF};
}

void ImageFormatConverter::releaseLocked() {
    if (mDestFileHandle != nullptr) {
        std::fclose(mDestFileHandle);
        mDestFileHandle = nullptr;
    }
    mIsStart = false;
    if (mJpegCompress) {
        jpeg_destroy_compress(&mJpegCompress->cinfo);
        mJpegCompress.reset();
    }
    if (pdfDoc != nullptr) {
        HPDF_Free(doc(pdfDoc));
        pdfDoc = nullptr;
    }
}

void ImageFormatConverter::post(const Completed& completed) {
    if (completed.path.empty())
        return;
    ImageFormatConverterDelegate* delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
    }
    if (delegate != nullptr)
        delegate->formatConvertCompeleted(completed.path, completed.format);
}

void ImageFormatConverter::postCompleted() {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        path = mDestFilePath;
    }
    post({path, mDestFormat});
}

bool ImageFormatConverter::isStart() const {
    std::lock_guard lock(mutex_);
    return mIsStart;
}

void ImageFormatConverter::attachThread() {
    std::lock_guard lock(mutex_);
    mProcessingThread = std::this_thread::get_id();
}

int64_t ImageFormatConverter::fileNumber() {
    return storedFileNumber(defaults_->stringForKey(kFileNumberKey)).value_or(1);
}

int64_t ImageFormatConverter::incrementFileNumber() {
    int64_t number = 1;
    defaults_->update(kFileNumberKey, [&number](std::optional<std::string> stored) -> std::optional<std::string> {
        number = storedFileNumber(stored).value_or(1);
        return std::to_string(number % kLastFileNumber + 1);
    });
    writeDebugLog("file number: %d", static_cast<int>(number));
    return number;
}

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
