#include "ocr/OcrPageTextSource.h"

#include <malloc.h>

#include "device_link/DebugLog.h"
#include "ocr/TextLayer.h"

namespace rq {

OcrPageTextSource::OcrPageTextSource(OcrSettings settings, OcrReports reports)
    : settings_(std::move(settings)),
      reports_(std::move(reports)),
      generation_(1) {
    // Every page passes through buffers of its own size (a 300-dpi A4 grey page is 8.7 MB: the
    // page read back, Tesseract's copy). glibc's default raises its mmap threshold each time such a
    // buffer is freed, after which the next ones come from the heap and stay resident. A fixed
    // threshold of 4 MiB sends them back to the system when freed, while the small and middling
    // buffers Tesseract makes by the thousand keep being reused from the heap: measured on the
    // ten-sheet job, 4 MiB gave the lowest peak (16 MiB and more, or 2 MiB and less, about 10 MiB
    // more) and spares the page faults a low threshold costs.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    worker_ = std::thread([this] { work(); });
}

OcrPageTextSource::~OcrPageTextSource() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ++generation_;
        if (current_ != nullptr)
            current_->cancel();
    }
    wake_.notify_all();
    worker_.join();
}

void OcrPageTextSource::requestPageText(const PageTextRequest& page, Done done) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({page, std::move(done), generation_});
    }
    wake_.notify_all();
}

void OcrPageTextSource::cancelPageText() {
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty() && running_ == 0)
            return;
        ++generation_;
        if (current_ != nullptr)
            current_->cancel();
    }
    wake_.notify_all();
}

void OcrPageTextSource::waitingForPageText(uint64_t page, uint64_t pages) {
    if (reports_.waiting)
        reports_.waiting(page, pages);
}

void OcrPageTextSource::pageKeptWithoutText(uint64_t page, const std::string& why) {
    if (reports_.withoutText)
        reports_.withoutText(page, why);
}

void OcrPageTextSource::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return; // stopping, with every request answered
        Job job = std::move(queue_.front());
        queue_.pop_front();
        PageTextResult result;
        if (job.generation < generation_) {
            result.cancelled = true;
            result.error = "cancelled";
        } else {
            running_ = job.generation;
            lock.unlock();
            result = recognize(job.page);
            lock.lock();
            running_ = 0;
            current_ = nullptr;
            if (!result.recognized && job.generation < generation_)
                result.cancelled = true;
        }
        lock.unlock();
        job.done(std::move(result));
        lock.lock();
    }
}

PageTextResult OcrPageTextSource::recognize(const PageTextRequest& page) {
    PageTextResult result;
    if (!recognizer_ || !recognizerOpen_) {
        // A cancelled recognizer stays cancelled: the next page gets a fresh one.
        recognizer_ = std::make_unique<PageTextRecognizer>();
        recognizerOpen_ = recognizer_->open(settings_, openError_);
        if (!recognizerOpen_)
            writeDebugLog("OCR: cannot open %s: %s", settings_.languages.c_str(), openError_.c_str());
    }
    if (!recognizerOpen_) {
        result.error = openError_;
        recognizer_.reset();
        return result;
    }
    {
        std::lock_guard lock(mutex_);
        if (running_ < generation_) {
            result.error = "cancelled";
            return result;
        }
        current_ = recognizer_.get();
    }
    RecognizedPage words;
    std::string error;
    // The resolution across the page is the one the recognizer scales by; scanners keep both the same.
    const bool ok = recognizer_->recognizeJpegFile(page.path, double(page.xDpi), words, error);
    {
        std::lock_guard lock(mutex_);
        current_ = nullptr;
        if (running_ < generation_)
            recognizerOpen_ = false; // cancelled: replaced before the next page
    }
    if (!ok) {
        writeDebugLog("OCR: page %llu not recognised: %s", static_cast<unsigned long long>(page.pageNumber),
                      error.c_str());
        result.error = error;
        return result;
    }
    result.recognized = true;
    result.content = textLayerContent(words);
    result.fontName = kTextLayerFontName;
    result.fontDictionary = kTextLayerFontDictionary;
    result.uprightRotation = words.uprightRotation;
    return result;
}

} // namespace rq
