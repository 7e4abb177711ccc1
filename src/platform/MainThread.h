#pragma once
// Asynchronous dispatch of work to the main thread, in posting order. The desktop app backs it
// with the Qt event loop; the command line and the tests use RunLoopDispatcher.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace rq {

// Thread contract: dispatchAsync is thread-safe.
class MainThreadDispatcher {
public:
    virtual ~MainThreadDispatcher() = default;
    // Queues work for the main thread and returns at once.
    virtual void dispatchAsync(std::function<void()> work) = 0;
};

// A dispatcher drained by whoever owns the main loop. Thread contract: thread-safe; the drain
// functions are thread-bound to the loop's thread.
class RunLoopDispatcher : public MainThreadDispatcher {
public:
    void dispatchAsync(std::function<void()> work) override;
    // Runs everything queued so far; returns how many items ran.
    size_t runPending();
    // Waits up to `timeout` for work, runs what is queued, and returns how many items ran.
    size_t runFor(std::chrono::milliseconds timeout);
    // Runs queued work until `done` holds or `timeout` passes; returns whether `done` held.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

} // namespace rq
