#pragma once
// One data-channel conversation with the simulated scanner, independent of any transport: the
// transport feeds it what the client wrote and sends what it queues. A TCP connection and a
// fake USB device's bulk pipes drive it the same way.
//
// Job states (the newer families open a job with Get_Scanner_Parameter; the base family has no
// job identifiers and starts, and stays, with a job open):
//
//   Idle --Get_Scanner_Parameter--> JobOpen --Set_Scanner_Parameter--> Ready
//   Ready --Scanner_Start_Scan--> InPage --Set_Page_Done--> Ready
//   JobOpen | Ready | InPage --Set_Cancel_scan--> Cancelled   (queued page data is dropped)
//   any --Set_Job_Done--> Idle (JobOpen for the base family)
//
// Commands that do not fit the state, or carry another job's identifier, are ignored and
// noted in the transcript, as a scanner would ignore them.
//
// The outgoing queue holds bytes and holds: a stall (the transport pauses for some seconds but
// keeps reading commands) or a hang-up (the transport closes the connection).
//
// Thread contract: thread-bound (the thread serving this connection).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "sim/SimConfig.h"
#include "sim/SimRecords.h"
#include "sim/SimTranscript.h"

namespace rq {

class SimScanner;

enum class SimHoldKind { None, Stall, Drop };

struct SimHold {
    SimHoldKind kind = SimHoldKind::None;
    double seconds = 0;
};

class SimConnection {
public:
    enum class State { Idle, JobOpen, Ready, InPage, Cancelled };

    ~SimConnection();
    SimConnection(const SimConnection&) = delete;
    SimConnection& operator=(const SimConnection&) = delete;

    uint64_t id() const { return id_; }
    State state() const { return state_; }
    uint32_t jobIdentify() const { return jobId_; }

    // Bytes the client wrote; complete commands are acted on at once, a partial one waits.
    void write(const uint8_t* data, size_t length);

    // The bytes to send now, in order, up to the next hold: fills at most maxSpans spans and
    // returns how many. The spans stay valid until the next call of a non-const operation.
    size_t pending(std::span<const uint8_t>* spans, size_t maxSpans);
    // Total bytes before the next hold.
    size_t pendingBytes();
    // The transport sent this many bytes of what pending() offered.
    void consume(size_t bytes);
    // pending() + copy + consume(), for transports that read into their own buffers.
    size_t read(uint8_t* buffer, size_t length);

    // Replies (not page data) queued and not yet sent. A transport stops reading commands while
    // this is high, so a client that writes without reading cannot grow the queue without bound.
    size_t queuedReplies() const { return queuedReplies_; }
    static constexpr size_t kMaxQueuedReplies = 1024;

    // What stands at the head of the queue once the bytes before it are sent.
    SimHold hold();
    // The transport has served the stall at the head (waited its seconds): go on.
    void releaseHold();

private:
    friend class SimScanner;
    SimConnection(SimScanner& scanner, uint64_t id);

    enum class SegmentKind { Bytes, Stall, Drop, Jam };
    struct Segment {
        SegmentKind kind = SegmentKind::Bytes;
        std::shared_ptr<const std::vector<uint8_t>> data;
        size_t offset = 0;
        size_t length = 0;
        double seconds = 0;
        bool pageData = false;
    };
    struct PageSide {
        std::shared_ptr<const std::vector<uint8_t>> data;
        uint8_t side = 0;
    };

    size_t commandLength(const uint8_t* data, size_t available) const;
    void handle(const uint8_t* data, size_t length);
    bool checkJob(SimCommand& command);
    void onStatus(SimCommand& command);
    void onGetParameter(SimCommand& command);
    void onSetParameter(SimCommand& command, const uint8_t* record);
    void onStart(SimCommand& command);
    void onCancel(SimCommand& command);
    void onJobDone(SimCommand& command);
    void onPageDone(SimCommand& command);
    bool validParameters(const sim::ScanParameters& p, std::string& why) const;

    void queueReply(std::vector<uint8_t> bytes);
    void queuePage(const std::vector<PageSide>& sides, bool jpeg, uint32_t rowBytes, int pageNumber, bool jam,
                   const SimFaults& faults);
    void dropPageData();
    void settle();
    void popFront();

    SimScanner& scanner_;
    const uint64_t id_;
    const SimFraming framing_;
    State state_;
    uint32_t jobId_ = 0;
    bool hasParameters_ = false;
    sim::ScanParameters parameters_{};
    std::vector<uint8_t> input_;
    size_t inputOffset_ = 0;
    std::deque<Segment> queue_;
    size_t queuedReplies_ = 0;
};

} // namespace rq
