#pragma once
// A serial operation queue: operations run one at a time, in the order they were added, on the
// queue's own worker thread. Thread contract: thread-safe.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace rq {

class SerialQueue {
public:
    explicit SerialQueue(std::string name = "rq.serial");
    // Waits for the operations already added, then stops the worker.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void addOperation(std::function<void()> operation);
    // Blocks until every operation added so far has finished. Must not be called from the queue.
    void waitUntilAllOperationsAreFinished();
    // True while called from an operation of this queue.
    bool isCurrent() const;
    const std::string& name() const { return name_; }

private:
    void run();

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> operations_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace rq
