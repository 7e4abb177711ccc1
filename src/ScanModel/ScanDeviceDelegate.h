#pragma once
// What a session tells its owner (the scan engine). Both calls arrive on the thread that runs the
// session's operation.

#include <cstdint>

namespace rq {

class ScanDeviceDelegate {
public:
    virtual ~ScanDeviceDelegate() = default;

    // One status code of ScanStatus.h.
    virtual void scanDeviceStatus(int32_t status) = 0;

    // One unit of image data: a raw row (index = row number within the page) or a JPEG block
    // payload (index = block number within the page, or within the side for two-sided streams).
    // data is borrowed for the call only; the receiver copies what it keeps.
    virtual void scanImageRow(uint64_t index, const uint8_t* data, uint64_t length, bool pageEnd) = 0;
};

} // namespace rq
