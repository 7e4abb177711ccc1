#pragma once
// The shared scanner: one engine, one network job at a time, and the pages of that job kept in
// the server's private cache folder until the client fetches them (or goes quiet for too long).
// What the HTTP side asks of it are the eSCL operations, each returning an HTTP status.
//
// Job states (EsclJobState; one job holds the scanner from its POST until its pages are fetched,
// it is cancelled, or it expires):
//
//   Pending --first page starts--> Processing --engine done, pages all fetched--> Completed
//   Pending/Processing --DELETE--> Canceled (engine cancelled, pages deleted)
//   Pending/Processing --failure--> Aborted (pages already finished can still be fetched)
//   any unfinished state --client quiet for jobKeep--> Aborted ("JobTimedOut"; engine cancelled)
//
// Another process on this computer (the desktop app, the command line) scanning with the scanner
// turns a POST away with 503 and makes ScannerStatus say Processing; its in-use lock
// (platform/ScannerUseLock.h) says so, read per request from the lock file, never the scanner.
//
// Thread contract: thread-safe. HTTP threads call the operations (nextDocument may block until
// the page is there); the engine calls the delegate on its job thread; a housekeeping thread
// expires jobs.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/ImageScanDevice.h"
#include "engine/ImageScanDeviceDelegate.h"
#include "platform/MainThread.h"
#include "platform/ScannerUseLock.h"
#include "platform/UserDefaults.h"
#include "share/EsclCapabilities.h"
#include "share/EsclStatus.h"
#include "share/ShareTimings.h"

namespace rq::share {

// Jobs whose outcome ScannerStatus still lists.
inline constexpr size_t kJobHistory = 8;

struct PostResult {
    int httpStatus = 500;
    std::string jobId;   // 201
    std::string message; // why not (plain text)
};

struct DocumentResult {
    int httpStatus = 500;
    int fd = -1; // 200: an open descriptor of the document, already unlinked; the caller owns it
    uint64_t size = 0;
    DocumentFormat format = DocumentFormat::Jpeg;
};

class ShareScanner : public ImageScanDeviceDelegate {
public:
    // `cacheFolder` is the server's private folder (made 0700 by the caller), ending in '/'.
    ShareScanner(std::string url, std::string networkID, EsclCapabilities caps, std::string cacheFolder,
                 ShareTimings timings);
    // Cancels a job under way and waits for the engine.
    ~ShareScanner() override;
    ShareScanner(const ShareScanner&) = delete;
    ShareScanner& operator=(const ShareScanner&) = delete;

    const EsclCapabilities& capabilities() const { return caps_; }

    PostResult startJob(const EsclScanSettings& settings);
    // Waits while the job's next page is being scanned (up to timings.documentWait).
    DocumentResult nextDocument(const std::string& jobId);
    // 200 with the document, 404 for an unknown job.
    int scanImageInfo(const std::string& jobId, EsclImageInfo& out);
    // 200 when the job was cancelled (or had ended), 404 for an unknown job.
    int cancelJob(const std::string& jobId);
    EsclStatusInfo status();

    // ImageScanDeviceDelegate (the engine's job thread).
    void imageScanPreviewData(uint64_t, const uint8_t*, uint64_t) override {}
    void imageScanStatus(int32_t status) override;
    void imageScanProgress(uint64_t) override {}
    void imageScanFileSaved(const std::string& path) override;
    void imageScanPageIncomplete(uint64_t page, uint64_t rows, const std::string& path) override;

private:
    using Clock = std::chrono::steady_clock;
    struct Job {
        std::string id;
        std::string folder; // its pages, under the cache folder
        EsclJobRequest request;
        EsclJobState state = EsclJobState::Pending;
        std::string reason;
        Clock::time_point created;
        Clock::time_point lastActivity;
        std::deque<std::string> documents; // finished, not yet fetched
        uint64_t pagesStarted = 0;
        uint64_t fetched = 0;
        int32_t failure = 0; // the engine's first failure code
        bool engineEnded = false;
        bool cancelled = false;
        int waiters = 0; // NextDocument requests waiting for a page
        // The scanner's in-use lock, held while the job holds the scanner, so the desktop app and
        // the command line stay off it meanwhile.
        ScannerUseLock use;
    };
    // Status codes reach the delegate on the thread that posted them.
    class InlineDispatcher : public MainThreadDispatcher {
    public:
        void dispatchAsync(std::function<void()> work) override { work(); }
    };

    // Holds the scanner: running, or holding pages nobody fetched yet.
    static bool holdsScanner(const Job& job);
    std::shared_ptr<Job> findJob(const std::string& id); // under mutex_
    void finishJob(Job& job);                            // under mutex_: the state once nothing is left
    void dropDocuments(Job& job);                        // under mutex_
    void watchEngine(std::shared_ptr<Job> job);
    void housekeeping();
    EsclJobInfo infoOf(const Job& job, Clock::time_point now) const;

    const std::string url_;
    const EsclCapabilities caps_;
    const std::string cacheFolder_;
    const ShareTimings timings_;
    InlineDispatcher dispatcher_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<ImageScanDevice> engine_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<Job> current_;             // the job that holds or last held the scanner
    std::deque<std::shared_ptr<Job>> history_; // newest first, current_ included
    AdfState adf_ = AdfState::None;
    bool stopping_ = false;
    std::thread watcher_; // waits for the engine's job to end
    std::thread housekeeper_;
};

// A fresh random job id (a UUID).
std::string newJobId();
// A job id as clients send it back: a UUID we could have made.
bool isJobId(const std::string& text);

} // namespace rq::share
