#pragma once
// What the engine tells its delegate, and on which thread. Status codes, saved files, saving
// problems and incomplete pages are queued for the main thread through the dispatcher, in the
// order they were posted; progress and preview rows are called at once on the calling (job or
// decoder) thread. Queued reports hold the delegate slot, not the engine, so a report still in
// the dispatcher's queue after the engine is gone finds the slot empty and is dropped.
//
// Thread contract: thread-safe.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ImageScanDeviceDelegate.h"
#include "platform/MainThread.h"

namespace rq {

// The delegate, and the calls to it under way: clearing it waits for them.
class DelegateSlot {
public:
    void set(ImageScanDeviceDelegate* delegate);
    ImageScanDeviceDelegate* get() const;
    // Calls f(delegate) when one is set; set() waits until it has returned.
    template <typename F>
    void call(F&& f);

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    ImageScanDeviceDelegate* delegate_ = nullptr;
    std::vector<std::thread::id> callers_; // threads inside a call
};

class EngineReports {
public:
    // The dispatcher must outlive the reports.
    explicit EngineReports(MainThreadDispatcher& dispatcher) : dispatcher_(dispatcher) {}

    // Setting waits until a delegate call under way on another thread has returned.
    void setDelegate(ImageScanDeviceDelegate* delegate) { slot_->set(delegate); }
    ImageScanDeviceDelegate* delegate() const { return slot_->get(); }

    // Queued for the main thread.
    void status(int32_t status);
    void fileSaved(const std::string& path);
    void savingProblem(ScanSavingProblem problem);
    void pageIncomplete(uint64_t page, uint64_t rows, const std::string& path);

    // On the calling thread.
    void progress(uint64_t percent);
    // Calls f(delegate) now when a delegate is set (a preview row, with its side effects).
    template <typename F>
    void now(F&& f) {
        slot_->call(std::forward<F>(f));
    }

private:
    MainThreadDispatcher& dispatcher_;
    std::shared_ptr<DelegateSlot> slot_ = std::make_shared<DelegateSlot>();
};

template <typename F>
void DelegateSlot::call(F&& f) {
    ImageScanDeviceDelegate* delegate = nullptr;
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard lock(mutex_);
        if (delegate_ == nullptr)
            return;
        delegate = delegate_;
        callers_.push_back(self);
    }
    f(*delegate);
    {
        std::lock_guard lock(mutex_);
        callers_.erase(std::find(callers_.begin(), callers_.end(), self));
    }
    idle_.notify_all();
}

} // namespace rq
