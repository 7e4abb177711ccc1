/*
 * Lets a cancel from another thread reach the queued jobs by number and the running one through
 * its session and decoder. A cancel and the installing of either part take the same mutex, so
 * whichever comes second sees what the first did.
 */
#include "engine/JobControl.h"

namespace rq {

JobControl::JobControl() = default;
JobControl::~JobControl() = default;

uint64_t JobControl::submit() {
    std::lock_guard lock(mutex_);
    return submitted_.fetch_add(1) + 1;
}

void JobControl::cancelAll() {
    std::lock_guard lock(mutex_);
    // With three jobs submitted this stores 3; the next submit returns 4, which lies above the
    // mark.
    canceledUpTo_ = submitted_.load();
    if (mDevice)
        mDevice->stopGetImageData();
    if (blockJpegDataDecoder)
        blockJpegDataDecoder->cancelDecode();
}

bool JobControl::isCanceled() const {
    const uint64_t last = submitted_.load();
    // Before the first submit both counters are 0, and 0 >= 0 alone would read as cancelled.
    return last != 0 && canceledUpTo_.load() >= last;
}

bool JobControl::canceled(const ScanJob& job) const {
    return canceledUpTo_.load() >= job.number;
}

bool JobControl::stopping(const ScanJob& job) const {
    return canceled(job) || job.stopRequested.load();
}

ScanDevice* JobControl::adoptSession(std::unique_ptr<ScanDevice> session, const ScanJob& job) {
    std::lock_guard lock(mutex_);
    // This destroys the previous job's session, so pointers to it from session() must no longer be
    // in use.
    mDevice = std::move(session);
    if (canceled(job))
        mDevice->stopGetImageData();
    return mDevice.get();
}

ScanDevice* JobControl::session() const {
    std::lock_guard lock(mutex_);
    return mDevice.get();
}

JpegDecoder* JobControl::startDecoder(JpegDecoderTiming timing, const ScanJob& job) {
    std::lock_guard lock(mutex_);
    blockJpegDataDecoder = std::make_unique<JpegDecoder>(timing);
    if (canceled(job))
        blockJpegDataDecoder->cancelDecode();
    return blockJpegDataDecoder.get();
}

JpegDecoder* JobControl::decoder() const {
    std::lock_guard lock(mutex_);
    return blockJpegDataDecoder.get();
}

std::unique_ptr<JpegDecoder> JobControl::takeDecoder() {
    std::lock_guard lock(mutex_);
    return std::move(blockJpegDataDecoder);
}

void JobControl::stopReading() {
    std::lock_guard lock(mutex_);
    if (mDevice)
        mDevice->stopGetImageData();
    if (blockJpegDataDecoder)
        blockJpegDataDecoder->cancelDecode();
}

} // namespace rq
