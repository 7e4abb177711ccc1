/*
 * Forwards the session's link calls to the process-wide driver functions through one shared
 * object.
 */
#include "ScanModel/DeviceLink.h"

#include "device_link/device_io.h"

namespace rq {

namespace {

class SystemDeviceLink final : public DeviceLink {
public:
    int open(const char* url, uint16_t port, const uint8_t* networkID, int infoOnly) override {
        return OpenDriver(url, port, networkID, infoOnly);
    }
    int64_t control(uint32_t code, uint32_t readLength, uint32_t writeLength, void* readBuffer,
                    const void* writeBuffer) override {
        return DeviceIOControl(code, 0, readLength, writeLength, readBuffer, writeBuffer);
    }
    int close() override { return CloseDriver(); }
    void interruptReads() override { InterruptDeviceIO(); }
    void resumeReads() override { ResumeDeviceIO(); }
};

} // namespace

DeviceLink& systemDeviceLink() {
    // Built on first use, which C++ makes thread-safe. Each caller gets the same address, and the
    // lease list tells links apart by address.
    static SystemDeviceLink link;
    return link;
}

} // namespace rq
