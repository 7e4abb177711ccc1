#pragma once
// The simulated scanner behind a fake USB device's pipes: bulk-out feeds its data channel,
// bulk-in serves what it queued (a pause in its data shows as one silent read, a hang-up as a
// pipe that stays silent), and the vendor requests 0x70 and 0x71 carry its device-information
// exchange.
// Thread contract: thread-bound (the test's thread).

#include <memory>
#include <vector>

#include "FakeUsbBackend.h"
#include "sim/SimScanner.h"

namespace rq {

class SimUsbFunction : public FakeUsbFunction {
public:
    // scanner must outlive this function.
    explicit SimUsbFunction(SimScanner& scanner);

    void bulkOut(const uint8_t* data, size_t length) override;
    size_t bulkIn(uint8_t* buffer, size_t max) override;
    void controlOut(uint8_t request, const uint8_t* data, size_t length) override;
    size_t controlIn(uint8_t request, uint8_t* buffer, size_t max) override;

    SimConnection& connection() { return *connection_; }

private:
    SimScanner& scanner_;
    std::unique_ptr<SimConnection> connection_;
    std::vector<uint8_t> request_; // the last 0x70 request
};

} // namespace rq
