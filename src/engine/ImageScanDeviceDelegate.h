#pragma once
// What the scan engine tells its owner (the window, or the command line).

#include <cstdint>

namespace rq {

class ImageScanDeviceDelegate {
public:
    virtual ~ImageScanDeviceDelegate() = default;

    // One colour-matched preview row at the requested size (row < the request's height), on the
    // decoder's thread; data is valid only during the call.
    virtual void imageScanPreviewData(uint64_t row, const uint8_t* data, uint64_t length) = 0;

    // A status code of ScanModel/ScanStatus.h, always on the main thread (through the engine's
    // dispatcher), in the order the job posted them.
    virtual void imageScanStatus(int32_t status) = 0;

    // Percent 0 to 100, never the same value twice in a row, on the job or decoder thread: the
    // receiver moves it to its main thread itself.
    virtual void imageScanProgress(uint64_t percent) = 0;
};

} // namespace rq
