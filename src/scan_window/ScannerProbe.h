#pragma once
// Asks a scanner for its capabilities off the UI thread: the device-information probe runs on
// the probe's own serial queue, after the engine's jobs have ended (the device link has one user
// at a time, and a job may still be closing its link when its end was reported). Each request
// carries a number; only the answer to the latest request counts, so a slow answer for a scanner
// the user has since replaced is told apart from the current one.
// Thread contract: thread-safe; answers come on the probe's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/SerialQueue.h"

namespace rq {

class ScannerProbe {
public:
    // (request number, the scanner's type byte or none when it gave no valid answer)
    using Answer = std::function<void(uint64_t request, std::optional<int32_t> scannerType)>;
    // Probes a URL and calls back with the type when the scanner answered validly.
    using ProbeFunction =
        std::function<bool(const std::string& url, const std::function<void(int32_t scannerType)>& answered)>;

    // waitForLink blocks until the device link is free (DeviceLinkLease::waitUntilFree); probe
    // is the device-information probe (the engine's checkScannerInfo).
    ScannerProbe(std::function<void()> waitForLink, ProbeFunction probe);
    // Waits for a probe that is running (at most the link's information time-out).
    ~ScannerProbe();
    ScannerProbe(const ScannerProbe&) = delete;
    ScannerProbe& operator=(const ScannerProbe&) = delete;

    // Queues a probe of url; returns its request number.
    uint64_t probe(const std::string& url, Answer answer);
    // The number of the latest request (0 before the first).
    uint64_t latestRequest() const;
    // Whether an answer belongs to the latest request.
    bool isLatest(uint64_t request) const { return request == latestRequest(); }

private:
    std::function<void()> waitForLink_;
    ProbeFunction probe_;
    std::shared_ptr<std::atomic<uint64_t>> latest_ = std::make_shared<std::atomic<uint64_t>>(0);
    SerialQueue queue_{"rq.window.probe"}; // last: its operations use the fields above
};

} // namespace rq
