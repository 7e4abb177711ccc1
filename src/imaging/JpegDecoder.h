#pragma once
// Decodes JPEG pages while their blocks are still arriving: the session hands in one block at a
// time, a decode operation per page runs libjpeg on the decoder's own serial queue, and a row
// handler receives every decoded row on that queue. One decoder serves every page of one job.
// Thread contract: thread-safe (decodeBlockData from the session's thread, cancelDecode from any).
//
// Page states:  idle --block 0--> decoding --block with end--> caller waits --> idle
//                        \--cancelDecode / no block for a minute--> broken off --> idle
// Block 0 of the next page ends the previous page's stream: its operation reads what it has,
// then stops, and never sees a block of the new page.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/JpegBlockStream.h"
#include "imaging/JpegPageDecoding.h"
#include "platform/SerialQueue.h"

namespace rq {

class JpegDecoder {
public:
    explicit JpegDecoder(JpegDecoderTiming timing = {}, JpegStreamLimits limits = {});
    // Ends every page still being decoded and waits for it: no row is delivered afterwards.
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // One block of the current page, in order, index 0 first for every page. Index 0 starts the
    // page's decode operation at 1/scale of the size (unless cancelled), with `block` as its row
    // handler; with `end` set the call returns only when the page has been decoded. The bytes are
    // copied. A block index of kJpegBlockCapacity or more is dropped.
    void decodeBlockData(uint64_t index, const uint8_t* data, uint64_t length, bool end, uint64_t scale,
                         JpegRowHandler block);
    // The same at full size.
    void decodeBlockData(uint64_t index, const uint8_t* data, uint64_t length, bool end, JpegRowHandler block);

    // Stops the page being decoded: its source ends and no further row is delivered. Until the
    // next decodeBlockData call returns, a page starting there is not decoded either.
    void cancelDecode();

    // Ends the page receiving blocks after the blocks it already has (no more will come) and
    // waits until it has been decoded: rows that arrived before a break reach the row handler.
    // Not from a row handler.
    void endPage();

    // Stops every page still being decoded and waits until their operations have ended; after it
    // returns no row handler given so far is called again. The job calls it before it ends, so
    // rows of a page that broke off never reach a later job. Not from a row handler.
    void abandonPages();

    // How the last finished page ended (decoded before any page finished).
    JpegPageOutcome lastPageOutcome() const;
    // Pages whose decode operation was started.
    uint64_t pagesStarted() const;
    // Pages whose decode operation has ended.
    uint64_t pagesFinished() const;

private:
    void finishedPage(const std::shared_ptr<JpegBlockStream>& stream, JpegPageOutcome outcome);

    const JpegDecoderTiming timing_;
    const JpegStreamLimits limits_;
    std::atomic<bool> isCanceled_{false};

    mutable std::mutex mutex_;
    std::shared_ptr<JpegBlockStream> current_;               // the page receiving blocks
    std::vector<std::shared_ptr<JpegBlockStream>> inFlight_; // queued or decoding
    JpegPageOutcome lastOutcome_ = JpegPageOutcome::decoded;
    uint64_t pagesStarted_ = 0;
    uint64_t pagesFinished_ = 0;

    SerialQueue decoderQueue_; // last: its operations use the fields above
};

} // namespace rq
