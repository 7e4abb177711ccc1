/*
 * Passes engine events to the delegate through one shared slot. A queued report looks the delegate
 * up only when it runs, so it reaches whichever delegate is set then, not the one set when it was
 * posted; progress goes straight to the slot on the calling thread. The slot notes the threads
 * inside a call, and set() waits on that list.
 */
#include "engine/EngineReports.h"

namespace rq {

void DelegateSlot::set(ImageScanDeviceDelegate* delegate) {
    std::unique_lock lock(mutex_);
    delegate_ = delegate;
    // A call under way on this very thread (a delegate clearing itself) is not waited for.
    const std::thread::id self = std::this_thread::get_id();
    // The wait releases mutex_, which a finishing call needs to take its thread out of callers_.
    // As delegate_ is already replaced, calls that start meanwhile get the new one.
    idle_.wait(lock, [&] {
        return std::all_of(callers_.begin(), callers_.end(), [&](std::thread::id id) { return id == self; });
    });
}

ImageScanDeviceDelegate* DelegateSlot::get() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void EngineReports::status(int32_t status) {
    dispatcher_.dispatchAsync([slot = slot_, status] {
        slot->call([status](ImageScanDeviceDelegate& delegate) { delegate.imageScanStatus(status); });
    });
}

void EngineReports::fileSaved(const std::string& path) {
    dispatcher_.dispatchAsync([slot = slot_, path] {
        slot->call([&](ImageScanDeviceDelegate& delegate) { delegate.imageScanFileSaved(path); });
    });
}

void EngineReports::savingProblem(ScanSavingProblem problem) {
    dispatcher_.dispatchAsync([slot = slot_, problem = std::move(problem)] {
        slot->call([&](ImageScanDeviceDelegate& delegate) { delegate.imageScanSavingProblem(problem); });
    });
}

void EngineReports::pageIncomplete(uint64_t page, uint64_t rows, const std::string& path) {
    dispatcher_.dispatchAsync([slot = slot_, page, rows, path] {
        slot->call([&](ImageScanDeviceDelegate& delegate) { delegate.imageScanPageIncomplete(page, rows, path); });
    });
}

void EngineReports::progress(uint64_t percent) {
    slot_->call([percent](ImageScanDeviceDelegate& delegate) { delegate.imageScanProgress(percent); });
}

} // namespace rq
