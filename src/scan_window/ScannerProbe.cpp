#include "scan_window/ScannerProbe.h"

#include <atomic>

namespace rq {

ScannerProbe::ScannerProbe(std::function<void()> waitForLink, ProbeFunction probe)
    : waitForLink_(std::move(waitForLink)),
      probe_(std::move(probe)) {}

ScannerProbe::~ScannerProbe() {
    // A newer request makes queued ones skip their probe; the running one ends by itself.
    latest_->fetch_add(1);
    queue_.waitUntilAllOperationsAreFinished();
}

uint64_t ScannerProbe::probe(const std::string& url, Answer answer) {
    const uint64_t request = latest_->fetch_add(1) + 1;
    queue_.addOperation([this, url, request, answer = std::move(answer)] {
        // A request overtaken while it waited is not worth a probe of its own.
        if (latest_->load() != request)
            return;
        if (waitForLink_)
            waitForLink_();
        if (latest_->load() != request)
            return;
        std::optional<int32_t> type;
        probe_(url, [&type](int32_t scannerType) { type = scannerType; });
        answer(request, type);
    });
    return request;
}

uint64_t ScannerProbe::latestRequest() const {
    return latest_->load();
}

} // namespace rq
