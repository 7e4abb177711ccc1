#include "sane/SaneScanner.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "device_link/DebugLog.h"
#include "device_link/DeviceInfoRecords.h"
#include "platform/Locale.h"
#include "platform/ScannerUseLock.h"

namespace rq::sane {

using namespace std::chrono_literals;

namespace {

SANE_Parameters parametersForPage(const RowPageFormat& page, const RowTone& tone) {
    SANE_Parameters p{};
    p.format = page.channels == 3 ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    p.last_frame = SANE_TRUE;
    p.depth = tone.lineart() ? 1 : 8;
    p.pixels_per_line = SANE_Int(page.widthPixels);
    p.lines = SANE_Int(page.heightPixels);
    p.bytes_per_line = SANE_Int(tone.bytesPerLine(page.widthPixels, page.channels));
    return p;
}

} // namespace

SaneScanner::SaneScanner(const ScannerDescription& scanner, const ImageScanDeviceTiming& timing)
    : scanner_(scanner),
      options_(scanner, usesMetricSystem() ? Paper::A4 : Paper::Letter) {
    ImageScanDeviceServices services;
    services.rowConsumer = this;
    services.scannerUser = kScannerUserSane;
    engine_ = std::make_unique<ImageScanDevice>(dispatcher_, timing, services);
    engine_->setDelegate(this);
    engine_->setNetworkID(backendNetworkID());
    if (pipe2(cancelPipe_, O_CLOEXEC) != 0) {
        writeDebugLog("rqscan backend: no cancel pipe: %s", std::strerror(errno));
        return;
    }
    // A signal handler's write must never block.
    fcntl(cancelPipe_[1], F_SETFL, fcntl(cancelPipe_[1], F_GETFL) | O_NONBLOCK);
    try {
        watcher_ = std::thread([this] { cancelWatcher(); });
    } catch (const std::exception&) {
        return;
    }
    ok_ = true;
}

SaneScanner::~SaneScanner() {
    if (ok_ && jobRunning_) {
        cancelRequested_ = true;
        performCancel();
        drainJob();
    }
    closing_ = true;
    if (watcher_.joinable()) {
        const char wake = 'q';
        while (write(cancelPipe_[1], &wake, 1) < 0 && errno == EINTR) {
        }
        watcher_.join();
    }
    engine_->setDelegate(nullptr);
    engine_.reset();
    for (int fd : cancelPipe_)
        if (fd >= 0)
            close(fd);
}

// ---------------------------------------------------------------------------------------------
// Cancel

void SaneScanner::cancel() {
    cancelRequested_ = true;
    const char wake = 'c';
    // Best effort from a signal handler: a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = write(cancelPipe_[1], &wake, 1);
}

void SaneScanner::cancelWatcher() {
    pollfd fd{cancelPipe_[0], POLLIN, 0};
    while (!closing_) {
        if (poll(&fd, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        char buffer[64];
        if (::read(cancelPipe_[0], buffer, sizeof buffer) <= 0 || closing_)
            continue;
        if (cancelRequested_) {
            // A sane_read waiting for rows returns at once, before the engine has heard anything.
            queue_.wakeConsumer();
            performCancel();
        }
    }
}

void SaneScanner::performCancel() {
    std::lock_guard lock(mutex_);
    // A feeder held before its next sheet ends without feeding it.
    frameAsked_.notify_all();
    if (!jobRunning_)
        return;
    // A flatbed page read to its end leaves a job that is only closing: nothing to cancel.
    if (jobSource_ == Source::Flatbed && framesDone_ > 0)
        return;
    writeDebugLog("rqscan backend: cancelling the scan");
    queue_.refuseRows(true);
    engine_->cancelScan();
}

// ---------------------------------------------------------------------------------------------
// Options and parameters

const SANE_Option_Descriptor* SaneScanner::optionDescriptor(SANE_Int option) const {
    return options_.descriptor(option);
}

SANE_Status SaneScanner::controlOption(SANE_Int option, SANE_Action action, void* value, SANE_Int* info) {
    if (option == kOptionCoverOpen && action == SANE_ACTION_GET_VALUE)
        readSensors();
    return options_.control(option, action, value, info);
}

void SaneScanner::readSensors() {
    {
        // The link is the job's while one runs: the sensors keep what they read last.
        std::lock_guard lock(mutex_);
        if (jobRunning_)
            return;
    }
    ImageScanDevice::checkScannerInfo(scanner_.url, [&](int32_t, int32_t, int32_t errorCode, uint32_t) {
        options_.setCoverOpen((errorCode & kDeviceErrorCoverOpen) != 0);
    });
}

SANE_Status SaneScanner::parameters(SANE_Parameters* out) {
    if (out == nullptr)
        return SANE_STATUS_INVAL;
    if (inFrame_) {
        *out = frame_;
        return SANE_STATUS_GOOD;
    }
    ScanSettings settings;
    options_.settings(settings);
    *out = settings.parameters;
    return SANE_STATUS_GOOD;
}

SANE_Status SaneScanner::setIOMode(SANE_Bool nonBlocking) {
    if (!inFrame_)
        return SANE_STATUS_INVAL;
    nonBlocking_ = nonBlocking == SANE_TRUE;
    return SANE_STATUS_GOOD;
}

SANE_Status SaneScanner::selectFd(SANE_Int* fd) {
    (void)fd;
    return SANE_STATUS_UNSUPPORTED;
}

// ---------------------------------------------------------------------------------------------
// Frames (frontend thread)

void SaneScanner::drainJob() {
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (!jobRunning_)
                break;
        }
        FrameQueue::Item* item = queue_.front(100ms);
        if (item == nullptr)
            continue;
        const bool end = item->kind == FrameQueue::Kind::JobEnd;
        queue_.pop();
        if (end) {
            std::lock_guard lock(mutex_);
            jobRunning_ = false;
        }
    }
    rowOffset_ = 0;
    inFrame_ = false;
}

FrameQueue::Item* SaneScanner::nextItem(bool block) {
    if (!block)
        return cancelRequested() ? nullptr : queue_.front(0ms);
    while (!cancelRequested()) {
        if (FrameQueue::Item* item = queue_.front(50ms))
            return item;
    }
    return nullptr;
}

SANE_Status SaneScanner::jobEndedStatus() {
    std::lock_guard lock(mutex_);
    jobRunning_ = false;
    if (failure_ != SANE_STATUS_GOOD)
        return failure_;
    // A feeder that ran empty after its pages; anything else ended without saying why.
    return jobSource_ != Source::Flatbed && framesDone_ > 0 ? SANE_STATUS_NO_DOCS : SANE_STATUS_IO_ERROR;
}

SANE_Status SaneScanner::start() {
    if (!ok_)
        return SANE_STATUS_IO_ERROR;
    if (inFrame_) {
        // The last frame was not read to its end: that job is given up.
        cancelRequested_ = true;
        performCancel();
    }
    bool running = false;
    {
        std::lock_guard lock(mutex_);
        running = jobRunning_;
    }
    // A flatbed job ends with its page; a cancelled job or one of another source is closed first
    // (cancelled here as well: the helper thread may not have got to it yet).
    const bool otherSource = jobSource_ != options_.source();
    if (running && (cancelRequested() || jobSource_ == Source::Flatbed || otherSource)) {
        if (cancelRequested() || otherSource)
            performCancel();
        drainJob();
    }
    cancelRequested_ = false;
    inFrame_ = false;

    {
        std::lock_guard lock(mutex_);
        running = jobRunning_;
    }
    if (!running) {
        ScanSettings settings;
        if (!options_.settings(settings))
            return SANE_STATUS_INVAL; // an empty scan area
        queue_.reset();
        rowOffset_ = 0;
        // Read by the engine's threads only once the job is submitted below.
        tone_ = settings.tone;
        engine_->setLandScapePaperSize(settings.landscape);
        // Submitted under the lock, so a cancel sees either no job or this one submitted.
        std::lock_guard lock(mutex_);
        failure_ = SANE_STATUS_GOOD;
        framesDone_ = 0;
        framesAsked_ = 1;
        pagesStarted_ = 0;
        jobSource_ = options_.source();
        jobRunning_ = true;
        writeDebugLog("rqscan backend: starting a scan: source %d, colour mode %d, %lu dpi, %lu x %lu pixels",
                      int(settings.info.paperSource), int(settings.info.colorMode),
                      static_cast<unsigned long>(settings.info.xResolution),
                      static_cast<unsigned long>(settings.info.widthPixels),
                      static_cast<unsigned long>(settings.info.heightPixels));
        engine_->doScanImageWithURL(scanner_.url, settings.info, {});
    } else {
        // The next page of the running feeder job: its sheet may be fed now.
        std::lock_guard lock(mutex_);
        ++framesAsked_;
        frameAsked_.notify_all();
    }

    while (FrameQueue::Item* item = nextItem(true)) {
        switch (item->kind) {
        case FrameQueue::Kind::PageStart:
            frame_ = parametersForPage(item->format, tone_);
            queue_.pop();
            inFrame_ = true;
            rowOffset_ = 0;
            return SANE_STATUS_GOOD;
        case FrameQueue::Kind::JobEnd: queue_.pop(); return jobEndedStatus();
        default:
            // What is left of a page nobody read.
            queue_.pop();
            rowOffset_ = 0;
            break;
        }
    }
    return SANE_STATUS_CANCELLED;
}

SANE_Status SaneScanner::read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length) {
    if (length == nullptr)
        return SANE_STATUS_INVAL;
    *length = 0;
    if (data == nullptr || maxLength < 0)
        return SANE_STATUS_INVAL;
    if (cancelRequested()) {
        inFrame_ = false;
        return SANE_STATUS_CANCELLED;
    }
    if (!inFrame_)
        return SANE_STATUS_EOF;
    SANE_Int filled = 0;
    while (filled < maxLength) {
        // Blocks only until the first bytes: what is there goes to the frontend at once.
        FrameQueue::Item* item = nextItem(filled == 0 && !nonBlocking_);
        if (item == nullptr) {
            if (cancelRequested()) {
                inFrame_ = false;
                return SANE_STATUS_CANCELLED;
            }
            break;
        }
        if (item->kind == FrameQueue::Kind::Row) {
            const size_t n = std::min(item->bytes.size() - rowOffset_, size_t(maxLength - filled));
            std::memcpy(data + filled, item->bytes.data() + rowOffset_, n);
            rowOffset_ += n;
            filled += SANE_Int(n);
            if (rowOffset_ == item->bytes.size()) {
                queue_.pop();
                rowOffset_ = 0;
            }
            continue;
        }
        if (filled > 0)
            break; // the frame's end comes with the next call
        inFrame_ = false;
        if (item->kind == FrameQueue::Kind::PageEnd && item->complete) {
            queue_.pop();
            std::lock_guard lock(mutex_);
            ++framesDone_;
            return SANE_STATUS_EOF;
        }
        // The page broke off: the job's failure says why. The job's end stays queued for
        // sane_start.
        if (item->kind == FrameQueue::Kind::PageEnd)
            queue_.pop();
        std::lock_guard lock(mutex_);
        return failure_ != SANE_STATUS_GOOD ? failure_ : SANE_STATUS_IO_ERROR;
    }
    *length = filled;
    return SANE_STATUS_GOOD;
}

// ---------------------------------------------------------------------------------------------
// The engine's side

void SaneScanner::imageScanStatus(int32_t status) {
    if (status >= 0)
        return;
    writeDebugLog("rqscan backend: scan status %d", status);
    std::lock_guard lock(mutex_);
    if (failure_ == SANE_STATUS_GOOD)
        failure_ = saneStatusForScanStatus(status);
}

void SaneScanner::rowPageStart(const RowPageFormat& format) {
    {
        std::lock_guard lock(mutex_);
        ++pagesStarted_;
    }
    page_ = format;
    pageOpen_ = true;
    pageRows_ = 0;
    pageBytesPerLine_ = uint64_t(parametersForPage(format, tone_).bytes_per_line);
    FrameQueue::Item item;
    item.kind = FrameQueue::Kind::PageStart;
    item.format = format;
    queue_.pushMarker(std::move(item));
}

void SaneScanner::rowPageLine(uint64_t row, const uint8_t* data, uint64_t length) {
    (void)row;
    if (!pageOpen_ || pageRows_ >= page_.heightPixels || data == nullptr)
        return;
    std::vector<uint8_t> bytes;
    tone_.apply(data, size_t(length), size_t(page_.widthPixels), size_t(page_.channels), bytes);
    ++pageRows_;
    queue_.pushRow(std::move(bytes));
}

void SaneScanner::rowPageEnd(bool complete) {
    if (!pageOpen_)
        return;
    pageOpen_ = false;
    if (complete) {
        // A frame has exactly the lines its parameters promised: rows the scanner left out are
        // paper white.
        const std::vector<uint8_t> white(pageBytesPerLine_, tone_.lineart() ? 0x00 : 0xFF);
        for (; pageRows_ < page_.heightPixels; ++pageRows_)
            if (!queue_.pushRow(white))
                break;
    }
    FrameQueue::Item item;
    item.kind = FrameQueue::Kind::PageEnd;
    item.complete = complete;
    queue_.pushMarker(std::move(item));
}

bool SaneScanner::rowNextSheet() {
    std::unique_lock lock(mutex_);
    frameAsked_.wait(lock, [&] { return cancelRequested() || closing_ || framesAsked_ > pagesStarted_; });
    return !cancelRequested() && !closing_;
}

void SaneScanner::rowJobEnd() {
    pageOpen_ = false;
    FrameQueue::Item item;
    item.kind = FrameQueue::Kind::JobEnd;
    queue_.pushMarker(std::move(item));
}

} // namespace rq::sane
