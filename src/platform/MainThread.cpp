/*
 * Carries work from posting threads to the one that drains the queue. dispatchAsync appends under
 * the mutex and wakes waiters; runPending takes the whole queue and runs it unlocked, so work may
 * itself post more.
 */
#include "platform/MainThread.h"

namespace rq {

void RunLoopDispatcher::dispatchAsync(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    ready_.notify_all();
}

size_t RunLoopDispatcher::runPending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Work posted during the batch lands in the emptied queue and waits for the next call.
        batch.swap(queue_);
    }
    for (auto& work : batch)
        work();
    return batch.size();
}

size_t RunLoopDispatcher::runFor(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [this] { return !queue_.empty(); });
    }
    return runPending();
}

bool RunLoopDispatcher::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        std::unique_lock lock(mutex_);
        // The condition may change without a post, so waits are cut to 50 ms before it is tested
        // again.
        ready_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)),
                          [this] { return !queue_.empty(); });
    }
}

} // namespace rq
