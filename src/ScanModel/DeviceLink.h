#pragma once
// The session's view of the device link. The system link forwards to the process-wide
// OpenDriver / DeviceIOControl / CloseDriver; the fuzz target and a few tests put scripted
// replies behind this seam instead, where a real peer cannot produce the exact reply.
// A link has one user at a time; the user holds a DeviceLinkLease (ScanModel/DeviceLinkLease.h)
// while it talks to the link.
// Thread contract: thread-bound (the link's current user), except interruptReads, which any
// thread may call.

#include <cstdint>

namespace rq {

class DeviceLink {
public:
    virtual ~DeviceLink() = default;
    // As OpenDriver: 1 on success, 0 on failure.
    virtual int open(const char* url, uint16_t port, const uint8_t* networkID, int infoOnly) = 0;
    // As DeviceIOControl: a byte count, or 0 or a negative value on failure.
    virtual int64_t control(uint32_t code, uint32_t readLength, uint32_t writeLength, void* readBuffer,
                            const void* writeBuffer) = 0;
    // As CloseDriver.
    virtual int close() = 0;
    // As InterruptDeviceIO: a read waiting on the scanner gives up at once, and so do later ones
    // until resumeReads. Links without a blocking wait need nothing here.
    virtual void interruptReads() {}
    // As ResumeDeviceIO.
    virtual void resumeReads() {}
};

// The process's one real link. It holds no state of its own.
DeviceLink& systemDeviceLink();

} // namespace rq
