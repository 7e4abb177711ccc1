/*
 * Hands scan items from a producer thread to a consumer thread through one deque guarded by one
 * mutex. Two condition variables split the waiting: the producer sleeps until space is freed, the
 * consumer until an item is queued, and changes are signalled after the lock is released.
 * rowBytes_ must equal the bytes of the queued rows, so pushing, popping and resetting update it
 * together with items_.
 */
#include "sane/FrameQueue.h"

#include <utility>

namespace rq::sane {

FrameQueue::FrameQueue(size_t rowByteLimit) : limit_(rowByteLimit) {}

void FrameQueue::pushMarker(Item item) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    itemQueued_.notify_all();
}

bool FrameQueue::pushRow(std::vector<uint8_t> bytes) {
    // Taken now because `bytes` is moved into the item before rowBytes_ is updated.
    const size_t size = bytes.size();
    {
        std::unique_lock lock(mutex_);
        // A row larger than the whole limit still goes through once the queue is empty.
        spaceFreed_.wait(lock, [&] { return refusing_ || rowBytes_ == 0 || rowBytes_ + size <= limit_; });
        if (refusing_)
            return false;
        Item item;
        item.kind = Kind::Row;
        item.bytes = std::move(bytes);
        items_.push_back(std::move(item));
        rowBytes_ += size;
    }
    itemQueued_.notify_all();
    return true;
}

void FrameQueue::refuseRows(bool refuse) {
    {
        std::lock_guard lock(mutex_);
        // Rows already queued stay: the consumer may be reading one; it skips them itself.
        refusing_ = refuse;
    }
    spaceFreed_.notify_all();
}

void FrameQueue::reset() {
    {
        std::lock_guard lock(mutex_);
        items_.clear();
        rowBytes_ = 0;
        refusing_ = false;
    }
    spaceFreed_.notify_all();
}

void FrameQueue::wakeConsumer() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    itemQueued_.notify_all();
}

FrameQueue::Item* FrameQueue::front(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    itemQueued_.wait_for(lock, wait, [&] { return !items_.empty() || woken_; });
    // A wake is used up here even when an item is waiting: this call returns nullptr and the item
    // stays for the next one.
    const bool woken = std::exchange(woken_, false);
    if (items_.empty() || woken)
        return nullptr;
    return &items_.front();
}

void FrameQueue::pop() {
    {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            return;
        if (items_.front().kind == Kind::Row)
            rowBytes_ -= items_.front().bytes.size();
        items_.pop_front();
    }
    spaceFreed_.notify_all();
}

size_t FrameQueue::heldRowBytes() const {
    std::lock_guard lock(mutex_);
    return rowBytes_;
}

} // namespace rq::sane
