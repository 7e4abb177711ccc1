#pragma once
// One scanner a frontend has opened: its options, an engine of its own whose real scans hand
// their rows to this object (never to files), and the frame queue between the engine's threads
// and sane_read.
//
// Frames: each page the engine starts is a frame. A flatbed sane_start runs a job of one page; a
// feeder's first sane_start runs a job that goes on until the feeder is empty, and each later
// sane_start takes its next page (SANE_STATUS_NO_DOCS once the job has ended without a failure).
// The feeder takes a sheet only once the frontend has asked for a frame beyond the pages started
// (rowNextSheet), so a frontend that stops after a page, however late, loses no sheet: the job
// ends without feeding it and the next scan starts with it.
//
// Thread contract: thread-bound to the frontend's thread, except cancel(), which any thread and
// a signal handler may call (it only sets a flag and writes to a pipe; a helper thread of this
// object does the rest). The engine calls the ImageRowConsumer and ImageScanDeviceDelegate
// operations on its job and decoder threads; it orders the ImageRowConsumer calls one after the
// other (ImageRowConsumer.h), so the page state below takes no lock.

#include <sane/sane.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/ImageRowConsumer.h"
#include "engine/ImageScanDevice.h"
#include "engine/ImageScanDeviceDelegate.h"
#include "engine/ImageScanDeviceTiming.h"
#include "platform/MainThread.h"
#include "sane/FrameQueue.h"
#include "sane/SaneDevices.h"
#include "sane/SaneOptions.h"

namespace rq::sane {

// Row bytes held between the engine and a slow frontend.
inline constexpr size_t kFrameQueueBytes = size_t(4) << 20;

class SaneScanner : public ImageRowConsumer, public ImageScanDeviceDelegate {
public:
    SaneScanner(const ScannerDescription& scanner, const ImageScanDeviceTiming& timing);
    // Cancels a job under way (the scanner hears it) and waits for it to end.
    ~SaneScanner() override;
    SaneScanner(const SaneScanner&) = delete;
    SaneScanner& operator=(const SaneScanner&) = delete;

    // False when the helper thread or its pipe could not be made.
    bool ok() const { return ok_; }

    const SANE_Option_Descriptor* optionDescriptor(SANE_Int option) const;
    SANE_Status controlOption(SANE_Int option, SANE_Action action, void* value, SANE_Int* info);
    SANE_Status parameters(SANE_Parameters* out);
    SANE_Status start();
    SANE_Status read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length);
    // Async-signal-safe.
    void cancel();
    SANE_Status setIOMode(SANE_Bool nonBlocking);
    SANE_Status selectFd(SANE_Int* fd);

    // ImageRowConsumer (engine threads).
    void rowPageStart(const RowPageFormat& format) override;
    void rowPageLine(uint64_t row, const uint8_t* data, uint64_t length) override;
    void rowPageEnd(bool complete) override;
    bool rowNextSheet() override;
    void rowJobEnd() override;
    // ImageScanDeviceDelegate (engine threads: the dispatcher runs status codes where they are posted).
    void imageScanPreviewData(uint64_t, const uint8_t*, uint64_t) override {}
    void imageScanStatus(int32_t status) override;
    void imageScanProgress(uint64_t) override {}

private:
    // Status codes go to the delegate on the thread that posted them, in order, before the row
    // consumer hears of the same event.
    class InlineDispatcher : public MainThreadDispatcher {
    public:
        void dispatchAsync(std::function<void()> work) override { work(); }
    };

    // Asks the scanner for its sensors when no job holds the link.
    void readSensors();
    void cancelWatcher();
    void performCancel();
    // Waits until the job under way has ended, dropping what it still sends.
    void drainJob();
    // Waits for the next queued item; nullptr when cancelled or (non-blocking) none is there.
    FrameQueue::Item* nextItem(bool block);
    SANE_Status jobEndedStatus();
    bool cancelRequested() const { return cancelRequested_.load(); }

    const ScannerDescription scanner_;
    SaneOptions options_;
    InlineDispatcher dispatcher_;
    FrameQueue queue_{kFrameQueueBytes};
    std::unique_ptr<ImageScanDevice> engine_;

    // Frontend side (and performCancel, under mutex_).
    mutable std::mutex mutex_;
    bool jobRunning_ = false; // submitted, its end not yet taken from the queue
    Source jobSource_ = Source::Flatbed;
    uint64_t framesDone_ = 0; // frames of the running job read to their end
    bool inFrame_ = false;
    SANE_Parameters frame_{};
    size_t rowOffset_ = 0; // bytes of the queue's first row already read
    bool nonBlocking_ = false;
    SANE_Status failure_ = SANE_STATUS_GOOD; // the job's first failure
    // Frames the frontend asked for in the running job (its sane_start calls) and pages the
    // engine started in it; the feeder waits in rowNextSheet until the first is the larger.
    uint64_t framesAsked_ = 0;
    uint64_t pagesStarted_ = 0;
    std::condition_variable frameAsked_; // with mutex_: a frame asked for, a cancel, the close

    // Engine side: the page under way (job and decoder threads, ordered by the engine). Rows
    // after the page's end are dropped.
    RowTone tone_; // set before a job is submitted, read by its threads
    RowPageFormat page_;
    bool pageOpen_ = false;
    uint64_t pageRows_ = 0;
    uint64_t pageBytesPerLine_ = 0;

    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> closing_{false};
    int cancelPipe_[2] = {-1, -1};
    std::thread watcher_;
    bool ok_ = false;
};

} // namespace rq::sane
