/*
 * Hands closures from callers to a single worker thread through a deque guarded by one mutex.
 * Adding wakes the worker, which takes one closure, runs it with the mutex released and signals
 * waiters once nothing is left. Destruction raises a stop flag that the worker obeys only after
 * draining the deque.
 */
#include "platform/SerialQueue.h"

#include <pthread.h>

namespace rq {

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
    worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void SerialQueue::addOperation(std::function<void()> operation) {
    {
        std::lock_guard lock(mutex_);
        operations_.push_back(std::move(operation));
    }
    wake_.notify_one();
}

// Operations added during the wait delay the return too, since it needs an empty deque.
void SerialQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return operations_.empty() && !running_; });
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == worker_.get_id();
}

void SerialQueue::run() {
    // Thread names are cut to 15 characters by the kernel.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !operations_.empty(); });
        if (operations_.empty()) {
            if (stopping_)
                return;
            continue;
        }
        auto operation = std::move(operations_.front());
        operations_.pop_front();
        running_ = true;
        // Unlocked so that the operation can itself add work without deadlocking.
        lock.unlock();
        operation();
        lock.lock();
        running_ = false;
        if (operations_.empty())
            idle_.notify_all();
    }
}

} // namespace rq
