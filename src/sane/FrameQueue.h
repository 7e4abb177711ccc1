#pragma once
// The rows of a scan on their way from the engine's threads to the frontend's sane_read: page
// starts, rows already in the frontend's byte layout, page ends and the job's end, in order.
// Rows are bounded: a producer that would go past the limit waits until the frontend has read
// enough, so a slow reader holds the scanner back instead of growing memory. Markers are never
// held back (they carry no image data).
// Thread contract: thread-safe; one producer at a time (the engine never overlaps a job's calls)
// and one consumer (the frontend's thread).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "engine/ImageRowConsumer.h"

namespace rq::sane {

class FrameQueue {
public:
    enum class Kind { PageStart, Row, PageEnd, JobEnd };
    struct Item {
        Kind kind = Kind::Row;
        RowPageFormat format;       // PageStart
        std::vector<uint8_t> bytes; // Row
        bool complete = false;      // PageEnd
    };

    explicit FrameQueue(size_t rowByteLimit);

    // Producer. A marker (anything but a row) is queued at once.
    void pushMarker(Item item);
    // Queues a row, waiting while the rows held reach the limit. A row is dropped (false) while
    // rows are refused (a cancelled job).
    bool pushRow(std::vector<uint8_t> bytes);

    // Refuses rows from now on and releases a waiting producer (cancel); `false` accepts them again.
    void refuseRows(bool refuse);
    // Consumer: empties the queue and accepts rows again (a new job).
    void reset();

    // Ends the consumer's current wait at once (a cancel from another thread), without an item.
    void wakeConsumer();

    // Consumer. Waits up to `wait` for an item and returns the first one, which stays queued
    // (only the consumer removes items, so the reference holds until pop). nullptr: none came,
    // or wakeConsumer was called.
    Item* front(std::chrono::milliseconds wait);
    void pop();

    size_t heldRowBytes() const;

private:
    const size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable itemQueued_;
    std::condition_variable spaceFreed_;
    std::deque<Item> items_;
    size_t rowBytes_ = 0;
    bool refusing_ = false;
    bool woken_ = false; // wakeConsumer called since the consumer's last wait
};

} // namespace rq::sane
