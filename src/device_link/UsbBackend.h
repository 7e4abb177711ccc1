#pragma once
// The USB host operations the USB transport and the USB probe need, and nothing more: enumerate
// devices and their interfaces, open an interface for exclusive use, read pipe properties, move
// data over bulk, interrupt and control transfers, and clear stalls. libusb drives real devices;
// tests put a scripted fake behind the same interface. Every operation returns one of the
// kUsb... result codes below; no operation throws.
//
// Pipes are numbered as the transport counts them: 0 is the default control pipe, 1 to n the
// interface's endpoints in descriptor order.

#include <cstdint>
#include <memory>
#include <vector>

namespace rq {

// Result codes of the USB host operations and the transport (32-bit, zero is success).
inline constexpr uint32_t kUsbSuccess = 0;
inline constexpr uint32_t kUsbBadArgument = 0xE00002C2;
inline constexpr uint32_t kUsbNotReady = 0xE0000001; // the device record is in the wrong state
inline constexpr uint32_t kUsbNoDevice = 0xE00002C0;
inline constexpr uint32_t kUsbNoMemory = 0xE00002BD;
inline constexpr uint32_t kUsbError = 0xE00002BC;
inline constexpr uint32_t kUsbNotOpen = 0xE00002CD;
inline constexpr uint32_t kUsbBusy = 0xE00002D5;
inline constexpr uint32_t kUsbExclusiveAccess = 0xE00002C5;
inline constexpr uint32_t kUsbPipeStalled = 0xE000404F;
inline constexpr uint32_t kUsbTransactionTimeout = 0xE0004051;
inline constexpr uint32_t kUsbTimeout = 0xE00002D6;
inline constexpr uint32_t kUsbOverrun = 0xE00002E8;

// USB transfer types and the pipe directions the transport searches with.
inline constexpr uint8_t kUsbControl = 0;
inline constexpr uint8_t kUsbIsochronous = 1;
inline constexpr uint8_t kUsbBulk = 2;
inline constexpr uint8_t kUsbInterrupt = 3;
inline constexpr uint8_t kUsbOut = 0;
inline constexpr uint8_t kUsbIn = 1;
inline constexpr uint8_t kUsbAnyDirection = 3;

struct UsbPipeProperties {
    uint8_t direction = kUsbOut; // kUsbOut, kUsbIn (kUsbAnyDirection for the control pipe)
    uint8_t endpointNumber = 0;  // without the direction bit
    uint8_t transferType = kUsbControl;
    uint16_t maxPacketSize = 0;
};

// One control transfer on the default pipe (standard USB setup packet fields).
struct UsbDeviceRequest {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    void* pData = nullptr;
    uint32_t wLenDone = 0; // bytes moved, set by the transfer
};

// A location ID: the bus number in the top byte, then one hex digit per port of the port path.
// Ports past the sixth, and port numbers above 15, do not fit and are cut (to 15).
uint32_t makeLocationID(uint8_t bus, const uint8_t* ports, int portCount);

struct UsbDeviceInfo {
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    uint32_t locationID = 0;
};

// One interface of one device, found by enumeration. Opening it makes it usable; destroying it
// closes it first when it is still open.
// Thread contract: thread-bound (to the thread that owns the device link).
class UsbInterface {
public:
    virtual ~UsbInterface() = default;

    virtual uint16_t vendorID() const = 0;
    virtual uint16_t productID() const = 0;
    virtual uint32_t locationID() const = 0;
    virtual uint8_t interfaceNumber() const = 0;

    // Opens the device and claims the interface even when a kernel driver holds it (the driver is
    // detached and given back on close). kUsbExclusiveAccess when another program holds it.
    virtual uint32_t openSeize() = 0;
    virtual uint32_t close() = 0;

    // Number of endpoints, not counting the default control pipe.
    virtual uint32_t numEndpoints(uint8_t& count) = 0;
    virtual uint32_t getPipeProperties(uint8_t pipe, UsbPipeProperties& properties) = 0;
    // Zero when the pipe is usable.
    virtual uint32_t getPipeStatus(uint8_t pipe) = 0;

    // Bulk transfers with a no-data and a completion time-out in milliseconds. size is the buffer
    // size on entry and the bytes moved on return.
    virtual uint32_t readPipeTO(uint8_t pipe, void* buffer, uint32_t& size, uint32_t noDataTimeout,
                                uint32_t completionTimeout) = 0;
    virtual uint32_t writePipeTO(uint8_t pipe, const void* buffer, uint32_t size, uint32_t noDataTimeout,
                                 uint32_t completionTimeout) = 0;
    // Interrupt-pipe read; size as for readPipeTO. timeout in milliseconds.
    virtual uint32_t readPipe(uint8_t pipe, void* buffer, uint32_t& size, uint32_t timeout) = 0;

    // A control transfer on the default pipe; timeout in milliseconds.
    virtual uint32_t controlRequest(UsbDeviceRequest& request, uint32_t timeout) = 0;

    // Clear a stall on the host side only, or on the host and on the device endpoint.
    virtual uint32_t clearPipeStall(uint8_t pipe) = 0;
    virtual uint32_t clearPipeStallBothEnds(uint8_t pipe) = 0;
};

// Thread contract: thread-bound (to the thread that owns the device link).
class UsbBackend {
public:
    virtual ~UsbBackend() = default;

    // Every USB device of the system, in the system's order. False when enumeration cannot start.
    virtual bool enumerateDevices(std::vector<UsbDeviceInfo>& devices) = 0;
    // Every interface of every device, each unopened and owned by the caller.
    virtual bool enumerateInterfaces(std::vector<std::unique_ptr<UsbInterface>>& interfaces) = 0;
};

// The backend in use: libusb unless a test has set another one. Process-global like the link.
UsbBackend& usbBackend();
// Tests only: use backend (borrowed; it must outlive its use), or null to go back to libusb.
void setUsbBackendForTesting(UsbBackend* backend);

// The libusb backend (created on first use, lives as long as the process).
UsbBackend& libusbBackend();

} // namespace rq
