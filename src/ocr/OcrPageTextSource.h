#pragma once
// The text layers of a searchable PDF job, recognised on one worker thread of its own, one page
// at a time, while the scan goes on: each page is read back grey from its JPEG file when its turn
// comes, so pages waiting cost no memory. Tesseract is opened once, on the worker, for every page
// to come (again after a cancel, which stops it for good).
// Thread contract: thread-safe (see PageTextSource); the reports go to `reports`, called on the
// thread that reports (the writer's job thread).
//
// Worker:  idle --page queued--> recognising --answer sent--> idle ... --destructor--> stopped

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "imaging/PageTextSource.h"
#include "ocr/PageTextRecognizer.h"

namespace rq {

struct OcrReports {
    std::function<void(uint64_t page, uint64_t pages)> waiting; // the job's end waits for this page
    std::function<void(uint64_t page, const std::string& why)> withoutText;
};

class OcrPageTextSource : public PageTextSource {
public:
    // The languages must have passed checkOcrLanguages; a failure to open them later fails each page.
    explicit OcrPageTextSource(OcrSettings settings, OcrReports reports = {});
    // Cancels what is queued, answers it and joins the worker.
    ~OcrPageTextSource() override;
    OcrPageTextSource(const OcrPageTextSource&) = delete;
    OcrPageTextSource& operator=(const OcrPageTextSource&) = delete;

    void requestPageText(const PageTextRequest& page, Done done) override;
    void cancelPageText() override;
    void waitingForPageText(uint64_t page, uint64_t pages) override;
    void pageKeptWithoutText(uint64_t page, const std::string& why) override;

private:
    struct Job {
        PageTextRequest page;
        Done done;
        uint64_t generation = 0;
    };
    void work();
    PageTextResult recognize(const PageTextRequest& page);

    const OcrSettings settings_;
    const OcrReports reports_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    uint64_t generation_ = 0; // a request older than this was cancelled
    uint64_t running_ = 0;    // generation of the page in recognition; 0: none
    bool stopping_ = false;
    // Only the worker uses it; replaced after a cancel, which stops a recognizer for good.
    std::unique_ptr<PageTextRecognizer> recognizer_;
    bool recognizerOpen_ = false;
    std::string openError_;
    PageTextRecognizer* current_ = nullptr; // what cancel stops, under mutex_
    std::thread worker_;
};

} // namespace rq
