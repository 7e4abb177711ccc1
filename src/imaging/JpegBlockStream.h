#pragma once
// One page's JPEG stream as it arrives from the scanner in blocks, and the libjpeg data source
// that reads it: the session's thread stores blocks, the decoder's thread hands them to libjpeg
// and waits for the next one. Every page has its own stream, so a page that broke off can never
// read blocks that belong to the next page.
// Thread contract: thread-safe (storeBlock, seal and cancel from any thread; the source callbacks
// only on the one decoding thread).
//
// States:  open --seal()--> sealed --drained--> ended
//            \--cancel() / no block within blockWaitLimit--> broken off
//          any --finish()--> closed (blocks freed, later blocks dropped)

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include <jpeglib.h>

namespace rq {

// A page is at most this many blocks; a block index beyond is dropped.
inline constexpr uint64_t kJpegBlockCapacity = 768;

// The compressed page is held until the page ends; no scanner page comes near this.
inline constexpr uint64_t kMaxJpegPageBytes = 256ull << 20;

// Time-outs of the block source; tests shrink them, production keeps the defaults.
struct JpegDecoderTiming {
    // How often a waiting source looks again even without being woken.
    std::chrono::milliseconds blockPollInterval{50};
    // A stream that brings no new block for this long is ended by the decoder itself.
    std::chrono::milliseconds blockWaitLimit{std::chrono::seconds(60)};
};

// The queue of the current page's blocks.
struct rqx_data {
    std::array<std::unique_ptr<uint8_t[]>, kJpegBlockCapacity> blockPtrArray;
    std::array<uint64_t, kJpegBlockCapacity> blockSizeArray{};
    uint64_t blockCount = 0;  // index of the last stored block + 1
    uint64_t blockOffset = 0; // blocks already handed to libjpeg
};

// Releases every stored block and empties the queue.
void rqx_data_free(rqx_data& data);

class JpegBlockStream;

// libjpeg's source manager comes first, so the decompressor's src pointer is also ours.
struct rqx_source_mgr {
    jpeg_source_mgr jpegSrcMgr;
    JpegBlockStream* stream;
};

class JpegBlockStream {
public:
    enum class Store { stored, beyondCapacity, outOfOrder, empty, overBudget, closed };
    enum class End { none, drained, brokeOff, canceled };

    explicit JpegBlockStream(JpegDecoderTiming timing = {}, uint64_t maxPageBytes = kMaxJpegPageBytes);
    JpegBlockStream(const JpegBlockStream&) = delete;
    JpegBlockStream& operator=(const JpegBlockStream&) = delete;

    // Copies one block into the queue at `index`. Indices must rise (gaps are skipped when read);
    // a repeated or lower index, an index of kJpegBlockCapacity or more, an empty block or one
    // that would take the page past its byte budget is dropped. A page over budget breaks off.
    Store storeBlock(uint64_t index, const uint8_t* data, uint64_t length);
    // No further block will come: once the stored ones are read the stream ends at once. A stream
    // left unfinished (the next page began before this one's last block) then counts as broken off.
    void seal(bool complete = true);
    // Ends the stream as soon as the source looks again; the page stays cancelled.
    void cancel();
    bool isCanceled() const;
    // Why the source stopped handing out blocks (none while it still does).
    End end() const;
    // True when the stream ended before its sender finished it (time-out or cancel).
    bool brokeOff() const;

    // Points the decompressor at this stream's source manager.
    void attach(j_decompress_ptr cinfo);
    // Frees every block and closes the stream: later blocks are dropped.
    void finish();

    uint64_t storedBytes() const;

private:
    static void init_source(j_decompress_ptr cinfo);
    static boolean fill_input_buffer(j_decompress_ptr cinfo);
    static void skip_input_data(j_decompress_ptr cinfo, long num_bytes);
    static void term_source(j_decompress_ptr cinfo);

    boolean fillInputBuffer();
    void endOfData(End why);

    const JpegDecoderTiming timing_;
    const uint64_t maxPageBytes_;
    rqx_source_mgr mSourceMgr{};

    mutable std::mutex mutex_;
    std::condition_variable blockArrived_;
    rqx_data rqxData;
    uint64_t storedBytes_ = 0;
    bool sealed_ = false;
    bool sealedComplete_ = true;
    bool closed_ = false;
    bool isCanceled_ = false;
    End end_ = End::none;
};

} // namespace rq
