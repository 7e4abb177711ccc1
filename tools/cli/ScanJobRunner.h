#pragma once
// Runs one scan or preview job on the engine from the command line's main thread, as the window
// does: status codes, progress and finished files arrive through the engine's delegate, each
// file's path is printed as it is saved, and an interrupt cancels the job the way the Cancel
// button does.
// Thread contract: thread-bound (the main thread, which drains the dispatcher); the delegate
// calls from the engine's threads only post work to it or fill the preview image under a lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "engine/ImageScanDevice.h"
#include "engine/ImageScanDeviceDelegate.h"
#include "platform/MainThread.h"

namespace rq::cli {

class ScanJobRunner : public ImageScanDeviceDelegate {
public:
    // `interrupts` counts SIGINTs; the first cancels the job.
    ScanJobRunner(RunLoopDispatcher& dispatcher, ImageScanDevice& engine, Console& console,
                  const std::atomic<int>& interrupts);
    ~ScanJobRunner() override;

    // A real scan; returns the exit status. Paths go to stdout as files are finished.
    int runScan(const std::string& url, const ImageScanInfo& request);
    // A preview of the whole glass written to pngPath ("-": stdout; an existing file only when
    // `replace`); returns the exit status.
    int runPreview(const std::string& url, const std::string& pngPath, bool replace = false);

    const std::vector<std::string>& files() const { return files_; }
    // Whether finished files' paths go to stdout (on by default); off when the caller prints
    // what they became.
    void setListPaths(bool list) { listPaths_ = list; }
    // The job's end waits for text recognition (a searchable PDF): an interrupt now cuts it short.
    void noteRecognisingText() { recognisingText_ = true; }

    void imageScanPreviewData(uint64_t row, const uint8_t* data, uint64_t length) override;
    void imageScanStatus(int32_t status) override;
    void imageScanProgress(uint64_t percent) override;
    void imageScanFileSaved(const std::string& path) override;
    void imageScanPageIncomplete(uint64_t page, uint64_t rows, const std::string& path) override;
    void imageScanSavingProblem(const ScanSavingProblem& problem) override;

private:
    // Submits the job and drains the dispatcher until it has ended; returns the exit status the
    // codes and the interrupt call for (0 when neither).
    int runJob(const std::string& url, const ImageScanInfo& request);
    void printPendingPath();

    RunLoopDispatcher& dispatcher_;
    ImageScanDevice& engine_;
    Console& console_;
    const std::atomic<int>& interrupts_;

    std::string url_; // the job's scanner
    bool flatbed_ = true;
    int32_t pageCounter_ = 0;
    uint64_t lastPercent_ = 0;
    std::chrono::steady_clock::time_point lastActivity_{}; // the last status code or progress step
    bool pageRunning_ = false;                             // a page started and has not ended
    int failureExit_ = 0;
    // A flatbed scanner with its cover open refuses to start, and the job ends only when the
    // link gives the page up: the failure is told then, after the wait has been announced.
    std::string failureAtEnd_;
    bool cancelled_ = false;          // the user interrupted
    bool cancelAcknowledged_ = false; // the engine cancelled the job (-9)
    bool recognisingText_ = false;    // the job's end waited for text recognition
    std::vector<std::string> files_;
    // The last saved file's path, printed once the engine can no longer report it incomplete
    // (at the next saved file or the job's end): stdout lists only complete pages.
    std::string pendingPath_;
    bool listPaths_ = true;
    int32_t pagesDone_ = 0; // pages the scanner finished (code 4) in this job

    std::mutex previewMutex_;
    std::vector<uint8_t> preview_;
    uint64_t previewWidth_ = 0;
    uint64_t previewHeight_ = 0;
    uint64_t previewRows_ = 0;
};

} // namespace rq::cli
