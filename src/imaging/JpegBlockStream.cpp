/*
 * Feeds libjpeg from a queue of JPEG blocks that another thread fills. storeBlock copies a block
 * in and wakes the reader; libjpeg calls fill_input_buffer when its buffer runs dry, which hands
 * over the next stored block or waits for one. When the stream has ended, was cancelled or stays
 * silent too long, libjpeg gets an end-of-image marker instead, and end_ records why. mutex_
 * guards the queue and the state flags, and attach must come before libjpeg reads the header.
 */
#include "imaging/JpegBlockStream.h"

#include <cstring>

#include "device_link/DebugLog.h"

namespace rq {

namespace {

// Handed to libjpeg when there is nothing more to read: it then finishes the image itself.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

JpegBlockStream& streamOf(j_decompress_ptr cinfo) {
    return *reinterpret_cast<rqx_source_mgr*>(cinfo->src)->stream;
}

} // namespace

void rqx_data_free(rqx_data& data) {
    for (uint64_t i = 0; i < kJpegBlockCapacity; ++i) {
        data.blockPtrArray[i].reset();
        data.blockSizeArray[i] = 0;
    }
    data.blockCount = 0;
    data.blockOffset = 0;
}

JpegBlockStream::JpegBlockStream(JpegDecoderTiming timing, uint64_t maxPageBytes)
    : timing_(timing),
      maxPageBytes_(maxPageBytes) {
    // libjpeg calls these plain function pointers with its cinfo, and the stream pointer leads
    // back to this object, which must therefore stay where it was built.
    mSourceMgr.jpegSrcMgr.init_source = &JpegBlockStream::init_source;
    mSourceMgr.jpegSrcMgr.fill_input_buffer = &JpegBlockStream::fill_input_buffer;
    mSourceMgr.jpegSrcMgr.skip_input_data = &JpegBlockStream::skip_input_data;
    mSourceMgr.jpegSrcMgr.resync_to_restart = jpeg_resync_to_restart;
    mSourceMgr.jpegSrcMgr.term_source = &JpegBlockStream::term_source;
    mSourceMgr.stream = this;
}

JpegBlockStream::Store JpegBlockStream::storeBlock(uint64_t index, const uint8_t* data, uint64_t length) {
    if (index >= kJpegBlockCapacity) {
        writeDebugLog("JpegBlockStream: block %llu beyond the queue's %llu, dropped",
                      static_cast<unsigned long long>(index), static_cast<unsigned long long>(kJpegBlockCapacity));
        return Store::beyondCapacity;
    }
    if (data == nullptr || length == 0)
        return Store::empty;
    std::unique_lock lock(mutex_);
    if (closed_ || end_ != End::none) {
        writeDebugLog("JpegBlockStream: block %llu after the stream ended, dropped",
                      static_cast<unsigned long long>(index));
        return Store::closed;
    }
    // A block already read by libjpeg must never be replaced under it.
    if (index < rqxData.blockCount) {
        writeDebugLog("JpegBlockStream: block %llu repeated or out of order (have %llu), dropped",
                      static_cast<unsigned long long>(index), static_cast<unsigned long long>(rqxData.blockCount));
        return Store::outOfOrder;
    }
    // Subtracting avoids the overflow a sum could have; storedBytes_ cannot pass the limit, as it
    // grows only by lengths that fitted. With a limit of 100 and 90 stored, 10 bytes fit and 11
    // break the page off.
    if (length > maxPageBytes_ - storedBytes_) {
        writeDebugLog("JpegBlockStream: page past %llu bytes, broken off",
                      static_cast<unsigned long long>(maxPageBytes_));
        isCanceled_ = true;
        lock.unlock();
        blockArrived_.notify_all();
        return Store::overBudget;
    }
    auto copy = std::make_unique_for_overwrite<uint8_t[]>(length);
    std::memcpy(copy.get(), data, length);
    rqxData.blockPtrArray[index] = std::move(copy);
    rqxData.blockSizeArray[index] = length;
    // Storing 0 and then 2 makes the count 3 and leaves slot 1 empty; a late block 1 is then
    // refused.
    rqxData.blockCount = index + 1;
    storedBytes_ += length;
    lock.unlock();
    blockArrived_.notify_all();
    return Store::stored;
}

void JpegBlockStream::seal(bool complete) {
    {
        std::lock_guard lock(mutex_);
        // The first call decides: a page sealed as complete stays so when the next page's start
        // seals it again with false.
        if (!sealed_)
            sealedComplete_ = complete;
        sealed_ = true;
    }
    blockArrived_.notify_all();
}

void JpegBlockStream::cancel() {
    {
        std::lock_guard lock(mutex_);
        // Bytes libjpeg already holds can still be decoded; the flag takes effect at the next
        // refill.
        isCanceled_ = true;
    }
    blockArrived_.notify_all();
}

bool JpegBlockStream::isCanceled() const {
    std::lock_guard lock(mutex_);
    return isCanceled_;
}

JpegBlockStream::End JpegBlockStream::end() const {
    std::lock_guard lock(mutex_);
    return end_;
}

bool JpegBlockStream::brokeOff() const {
    std::lock_guard lock(mutex_);
    return isCanceled_ || end_ == End::brokeOff || end_ == End::canceled;
}

uint64_t JpegBlockStream::storedBytes() const {
    std::lock_guard lock(mutex_);
    return storedBytes_;
}

void JpegBlockStream::attach(j_decompress_ptr cinfo) {
    cinfo->src = &mSourceMgr.jpegSrcMgr;
}

void JpegBlockStream::finish() {
    std::lock_guard lock(mutex_);
    // libjpeg's read pointer may lead into a block freed here, so it is cleared below. Decoding
    // must be over by now.
    rqx_data_free(rqxData);
    closed_ = true;
    mSourceMgr.jpegSrcMgr.next_input_byte = nullptr;
    mSourceMgr.jpegSrcMgr.bytes_in_buffer = 0;
}

void JpegBlockStream::init_source(j_decompress_ptr cinfo) {
    writeDebugLog("Enter in %s", "init_source");
    JpegBlockStream& self = streamOf(cinfo);
    std::lock_guard lock(self.mutex_);
    self.mSourceMgr.jpegSrcMgr.next_input_byte = nullptr;
    // Zero bytes make libjpeg's first read call fill_input_buffer.
    self.mSourceMgr.jpegSrcMgr.bytes_in_buffer = 0;
    self.rqxData.blockOffset = 0;
}

boolean JpegBlockStream::fill_input_buffer(j_decompress_ptr cinfo) {
    return streamOf(cinfo).fillInputBuffer();
}

// Called with mutex_ held.
void JpegBlockStream::endOfData(End why) {
    // drained does not overwrite an earlier brokeOff or canceled, but those two do replace
    // drained.
    if (end_ == End::none || why != End::drained)
        end_ = why;
    mSourceMgr.jpegSrcMgr.next_input_byte = kEndOfImage;
    mSourceMgr.jpegSrcMgr.bytes_in_buffer = sizeof kEndOfImage;
}

// Returns TRUE on every path, because FALSE would tell libjpeg to suspend. The order of the checks
// matters: cancelling wins over queued blocks, queued blocks are read before a seal ends the
// stream, and the time limit starts anew with each call.
boolean JpegBlockStream::fillInputBuffer() {
    std::unique_lock lock(mutex_);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (isCanceled_) {
            endOfData(End::canceled);
            return TRUE;
        }
        if (end_ == End::brokeOff || end_ == End::canceled || closed_) {
            endOfData(end_ == End::none ? End::drained : end_);
            return TRUE;
        }
        // A lost block leaves a hole; libjpeg must never get an empty buffer.
        while (rqxData.blockOffset < rqxData.blockCount && !rqxData.blockPtrArray[rqxData.blockOffset])
            ++rqxData.blockOffset;
        if (rqxData.blockOffset < rqxData.blockCount) {
            // The queue keeps owning the block, since libjpeg reads it in place; it is freed by
            // finish or term_source.
            const uint64_t i = rqxData.blockOffset++;
            mSourceMgr.jpegSrcMgr.next_input_byte = rqxData.blockPtrArray[i].get();
            mSourceMgr.jpegSrcMgr.bytes_in_buffer = rqxData.blockSizeArray[i];
            return TRUE;
        }
        if (sealed_) {
            endOfData(sealedComplete_ ? End::drained : End::brokeOff);
            return TRUE;
        }
        if (std::chrono::steady_clock::now() - start >= timing_.blockWaitLimit) {
            writeDebugLog("JpegBlockStream: no block for %lld ms, stream ended",
                          static_cast<long long>(timing_.blockWaitLimit.count()));
            endOfData(End::brokeOff);
            return TRUE;
        }
        // Woken at once by a new block; the poll interval is only the safety net.
        blockArrived_.wait_for(lock, timing_.blockPollInterval);
    }
}

void JpegBlockStream::skip_input_data(j_decompress_ptr cinfo, long num_bytes) {
    writeDebugLog("Enter in %s", "skip_input_data");
    jpeg_source_mgr* src = cinfo->src;
    if (num_bytes <= 0)
        return;
    auto remaining = static_cast<unsigned long>(num_bytes);
    // Markers may reach across blocks. At the end of the data the source hands out the two-byte
    // end marker again and again, so this loop always ends.
    while (remaining > src->bytes_in_buffer) {
        // Skipping 500 with 200 buffered and a next block of 400 leaves 300 to skip, then 100
        // bytes to read. mutex_ is not held here, as fill_input_buffer locks it.
        remaining -= src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
        fill_input_buffer(cinfo);
        if (src->next_input_byte == kEndOfImage)
            return; // leave the end marker for libjpeg to find
    }
    src->next_input_byte += remaining;
    src->bytes_in_buffer -= remaining;
}

void JpegBlockStream::term_source(j_decompress_ptr cinfo) {
    writeDebugLog("Enter in %s", "term_source");
    JpegBlockStream& self = streamOf(cinfo);
    std::lock_guard lock(self.mutex_);
    // libjpeg calls this from jpeg_finish_decompress but not when decoding is aborted; finish does
    // the same cleanup without libjpeg's help.
    rqx_data_free(self.rqxData);
    self.closed_ = true;
    self.mSourceMgr.jpegSrcMgr.next_input_byte = nullptr;
    self.mSourceMgr.jpegSrcMgr.bytes_in_buffer = 0;
}

} // namespace rq
