#pragma once
// What a cancel from another thread reaches: the job numbers, and the running job's session and
// decoder. Jobs are numbered as they are submitted; a cancel cancels every number up to the last
// one submitted, so a job submitted after it runs normally.
//
// Thread contract: thread-safe.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ScanModel/ScanDevice.h"
#include "engine/ScanJob.h"
#include "imaging/JpegDecoder.h"

namespace rq {

class JobControl {
public:
    JobControl();
    ~JobControl();
    JobControl(const JobControl&) = delete;
    JobControl& operator=(const JobControl&) = delete;

    // The number of a job being submitted (from 1). A new number clears isCanceled for this job
    // without touching the ones before it.
    uint64_t submit();
    // Cancels every job submitted so far and stops the running one's reading and decoding.
    void cancelAll();
    // True when the last job submitted has been cancelled.
    bool isCanceled() const;
    bool canceled(const ScanJob& job) const;
    // Cancelled, or stopping because a page or the PDF was lost.
    bool stopping(const ScanJob& job) const;

    // The engine is going: jobs still queued do nothing.
    void shutDown() { shuttingDown_ = true; }
    bool shuttingDown() const { return shuttingDown_.load(); }

    // Keeps `session` as the running job's (until the next job's replaces it) and returns it. A
    // cancel that came before has not reached this session yet: it is stopped at once.
    ScanDevice* adoptSession(std::unique_ptr<ScanDevice> session, const ScanJob& job);
    ScanDevice* session() const;
    // Gives the running job a new decoder (cancelled at once when the job is) and returns it.
    JpegDecoder* startDecoder(JpegDecoderTiming timing, const ScanJob& job);
    JpegDecoder* decoder() const;
    // Takes the decoder away at the job's end; a cancel no longer reaches it.
    std::unique_ptr<JpegDecoder> takeDecoder();
    // The session stops reading the page and the decoder stops decoding it.
    void stopReading();

private:
    std::atomic<uint64_t> submitted_{0};
    std::atomic<uint64_t> canceledUpTo_{0};
    std::atomic<bool> shuttingDown_{false};

    mutable std::mutex mutex_; // guards the two below, and orders cancels against submissions
    std::unique_ptr<ScanDevice> mDevice;
    std::unique_ptr<JpegDecoder> blockJpegDataDecoder;
};

} // namespace rq
