/*
 * Queues one decode operation per page, unless decoding was cancelled, and passes it the blocks as
 * they arrive. Block 0 seals the page before, creates a new JpegBlockStream and queues its
 * operation; later blocks go to that stream, and the end block seals it and waits for the queue to
 * finish. mutex_ guards the current stream, the in-flight list and the counters, and is released
 * before waiting because finishedPage takes it.
 */
#include "imaging/JpegDecoder.h"

#include <algorithm>
#include <utility>

#include "device_link/DebugLog.h"

namespace rq {

JpegDecoder::JpegDecoder(JpegDecoderTiming timing, JpegStreamLimits limits)
    : timing_(timing),
      limits_(limits),
      decoderQueue_("rq.jpeg-decoder") {}

JpegDecoder::~JpegDecoder() {
    // Queued operations use this object, so they must end before its members go.
    abandonPages();
}

void JpegDecoder::decodeBlockData(uint64_t index, const uint8_t* data, uint64_t length, bool end,
                                  JpegRowHandler block) {
    decodeBlockData(index, data, length, end, 1, std::move(block));
}

void JpegDecoder::decodeBlockData(uint64_t index, const uint8_t* data, uint64_t length, bool end, uint64_t scale,
                                  JpegRowHandler block) {
    std::shared_ptr<JpegBlockStream> stream;
    {
        std::lock_guard lock(mutex_);
        if (index == 0) {
            // Nothing more can come for the previous page.
            if (current_)
                current_->seal(false);
            current_.reset();
            if (!isCanceled_.load()) {
                current_ = std::make_shared<JpegBlockStream>(timing_, limits_.maxPageBytes);
                inFlight_.push_back(current_);
                ++pagesStarted_;
                // The handler of block 0 serves the whole page; handlers passed with later blocks
                // are not used. The captured page keeps the stream alive after current_ is reset.
                decoderQueue_.addOperation([this, page = current_, scale, handler = std::move(block)] {
                    finishedPage(page, decodeJpegPage(*page, scale, limits_, handler));
                });
            } else {
                writeDebugLog("JpegDecoder: page not started, decoding was cancelled");
            }
        }
        stream = current_;
    }
    // Blocks of a page that has no decode operation are never read; they are not kept.
    if (stream) {
        if (data != nullptr)
            stream->storeBlock(index, data, length);
        if (end)
            stream->seal();
    } else if (data != nullptr) {
        writeDebugLog("JpegDecoder: block %llu of a page that is not being decoded, dropped",
                      static_cast<unsigned long long>(index));
    }
    if (end)
        decoderQueue_.waitUntilAllOperationsAreFinished();
    // A cancel holds back one page start: if the next call is block 0, no stream is made and the
    // page's later blocks are dropped.
    isCanceled_.store(false);
}

void JpegDecoder::cancelDecode() {
    // Set before locking: a page start then either sees the flag or has already made current_,
    // which is cancelled below.
    isCanceled_.store(true);
    std::lock_guard lock(mutex_);
    if (current_)
        current_->cancel();
}

void JpegDecoder::endPage() {
    {
        std::lock_guard lock(mutex_);
        if (current_)
            current_->seal(false);
        current_.reset();
    }
    decoderQueue_.waitUntilAllOperationsAreFinished();
}

void JpegDecoder::abandonPages() {
    {
        std::lock_guard lock(mutex_);
        // current_ alone is not enough: pages sealed earlier may still be queued or decoding.
        for (const auto& page : inFlight_)
            page->cancel();
        current_.reset();
    }
    decoderQueue_.waitUntilAllOperationsAreFinished();
}

JpegPageOutcome JpegDecoder::lastPageOutcome() const {
    std::lock_guard lock(mutex_);
    return lastOutcome_;
}

uint64_t JpegDecoder::pagesStarted() const {
    std::lock_guard lock(mutex_);
    return pagesStarted_;
}

uint64_t JpegDecoder::pagesFinished() const {
    std::lock_guard lock(mutex_);
    return pagesFinished_;
}

void JpegDecoder::finishedPage(const std::shared_ptr<JpegBlockStream>& stream, JpegPageOutcome outcome) {
    if (outcome != JpegPageOutcome::decoded)
        writeDebugLog("JpegDecoder: page %s", describeJpegPageOutcome(outcome));
    std::lock_guard lock(mutex_);
    lastOutcome_ = outcome;
    ++pagesFinished_;
    // The operation still holds its own reference, so the stream outlives this erase.
    std::erase(inFlight_, stream);
}

} // namespace rq
