/*
 * Forwards a fake USB device's bulk transfers to one simulator connection, and answers a
 * device-information query in two control steps: the first stores it, the second hands it to the
 * scanner.
 */
#include "SimUsbFunction.h"

#include <algorithm>

namespace rq {

SimUsbFunction::SimUsbFunction(SimScanner& scanner) : scanner_(scanner), connection_(scanner.connect()) {}

void SimUsbFunction::bulkOut(const uint8_t* data, size_t length) {
    connection_->write(data, length);
}

size_t SimUsbFunction::bulkIn(uint8_t* buffer, size_t max) {
    const size_t n = connection_->read(buffer, max);
    if (n > 0)
        return n;
    // The read that meets a Stall also lifts it, so this read returns 0 and a later one can
    // deliver data.
    if (connection_->hold().kind == SimHoldKind::Stall)
        connection_->releaseHold();
    return 0;
}

void SimUsbFunction::controlOut(uint8_t request, const uint8_t* data, size_t length) {
    if (request == 0x70)
        request_.assign(data, data + length);
}

size_t SimUsbFunction::controlIn(uint8_t request, uint8_t* buffer, size_t max) {
    if (request != 0x71 || request_.empty())
        return 0;
    const auto reply = scanner_.answerDeviceInfo(request_.data(), request_.size(), "usb");
    if (!reply)
        return 0;
    const size_t n = std::min(max, reply->size());
    std::copy_n(reply->begin(), n, buffer);
    return n;
}

} // namespace rq
