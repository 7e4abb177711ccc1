#pragma once
// A scripted USB host for tests: devices with interfaces and endpoints of chosen packet sizes,
// a function behind their pipes (a scripted one, or the simulated scanner), and faults on
// command: stalls and time-outs on bulk-in, a device held by another program, and a fail counter
// that makes the Nth backend operation fail, so a test can walk every failure point once.
// A silent pipe waits out the transfer's completion time-out, so tests shrink the timings.
// Thread contract: thread-bound (the test's thread), except where a hook says otherwise.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_link/UsbBackend.h"

namespace rq {

// What sits behind a fake device's pipes.
class FakeUsbFunction {
public:
    virtual ~FakeUsbFunction() = default;
    virtual void bulkOut(const uint8_t* data, size_t length) { (void)data, (void)length; }
    // Up to max bytes that are ready now; 0 leaves the pipe silent for the transfer's time-out.
    virtual size_t bulkIn(uint8_t* buffer, size_t max) { return (void)buffer, (void)max, 0; }
    virtual size_t interruptIn(uint8_t* buffer, size_t max) { return (void)buffer, (void)max, 0; }
    // Vendor control requests (0x70 out, 0x71 in). controlIn returns the bytes it filled.
    virtual void controlOut(uint8_t request, const uint8_t* data, size_t length) {
        (void)request, (void)data, (void)length;
    }
    virtual size_t controlIn(uint8_t request, uint8_t* buffer, size_t max) {
        return (void)request, (void)buffer, (void)max, 0;
    }
};

// A function fed by the test: queued bulk-in bytes (served a packet at a time), the bulk-out
// bytes it got, and a fixed device-information reply whose time stamp echoes the last request.
class ScriptedUsbFunction : public FakeUsbFunction {
public:
    // Replaces what bulk-in serves from now on.
    void queueBulkIn(std::vector<uint8_t> bytes) {
        bulkInBytes_ = std::move(bytes);
        bulkInOffset_ = 0;
    }
    size_t bulkInLeft() const { return bulkInBytes_.size() - bulkInOffset_; }
    std::vector<uint8_t> bulkOutBytes; // everything written
    std::vector<uint8_t> interruptBytes;
    // The 0x71 reply; its bytes 8-11 are replaced by the stamp of the last 0x70 request when
    // echoStamp is set. answerAfterPolls: this many 0x71 polls see zeros first.
    std::vector<uint8_t> deviceInfoReply;
    bool echoStamp = true;
    int answerAfterPolls = 0;
    int polls = 0;
    std::vector<uint8_t> lastRequest;

    void bulkOut(const uint8_t* data, size_t length) override;
    size_t bulkIn(uint8_t* buffer, size_t max) override;
    size_t interruptIn(uint8_t* buffer, size_t max) override;
    void controlOut(uint8_t request, const uint8_t* data, size_t length) override;
    size_t controlIn(uint8_t request, uint8_t* buffer, size_t max) override;

private:
    std::vector<uint8_t> bulkInBytes_;
    size_t bulkInOffset_ = 0;
};

struct FakeUsbEndpoint {
    uint8_t address = 0; // with 0x80 for IN
    uint8_t transferType = kUsbBulk;
    uint16_t maxPacketSize = 512;
};

struct FakeUsbInterfaceSpec {
    uint8_t number = 1;
    std::vector<FakeUsbEndpoint> endpoints;
};

// What happens to one bulk-in read before the function is asked.
enum class FakeBulkIn { Stall, Timeout, Silent };

struct FakeUsbDevice {
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    uint32_t locationID = 0;
    std::vector<FakeUsbInterfaceSpec> interfaces; // default: interface 0 and 1, see makeScannerDevice
    std::shared_ptr<FakeUsbFunction> function = std::make_shared<FakeUsbFunction>();

    // Script.
    int heldByOtherClient = 0;           // this many seize attempts report exclusive access
    std::deque<FakeBulkIn> bulkInScript; // consumed one per bulk-in read
    std::function<void()> onBulkIn;      // runs inside every bulk-in read (e.g. a close)
    // This many bulk-in reads succeed with no bytes (zero-length packets). Atomic: a test may end
    // the stream from its own thread while a read runs on another.
    std::atomic<int64_t> emptyPackets{0};
    uint32_t pipeStatus = kUsbSuccess; // what getPipeStatus reports

    // Record.
    int seizeAttempts = 0;
    int openInterface = -1; // the interface currently open, -1 none
    int lastOpenedInterface = -1;
    int closes = 0;
    int bulkInReads = 0;
    int stallClears = 0; // both-ends clears
    int hostStallClears = 0;
    std::vector<UsbDeviceRequest> controlRequests; // pData not kept
    std::vector<uint32_t> bulkInTimeouts;          // completion time-out of each bulk-in read
};

// A device with the scanner's layout: interface 0 (one bulk-in only) and interface 1 with
// bulk-in 0x81, bulk-out 0x02 and interrupt-in 0x83, bulk packets of packetSize bytes.
std::shared_ptr<FakeUsbDevice> makeScannerDevice(uint16_t vendorID, uint16_t productID, uint32_t locationID,
                                                 uint16_t packetSize = 512);

class FakeUsbBackend : public UsbBackend {
public:
    std::vector<std::shared_ptr<FakeUsbDevice>> devices;
    bool enumerationFails = false;

    // The Nth operation from now (1 = the next one) fails; 0 switches this off.
    void failOperation(int n) {
        failAt_ = n;
        operations_ = 0;
    }
    int operations() const { return operations_; }
    // Counts one operation; true when it is the one to fail.
    bool countAndFail() { return ++operations_ == failAt_; }

    bool enumerateDevices(std::vector<UsbDeviceInfo>& out) override;
    bool enumerateInterfaces(std::vector<std::unique_ptr<UsbInterface>>& out) override;

private:
    int failAt_ = 0;
    int operations_ = 0;
};

// Installs a backend for the test's lifetime and puts libusb back afterwards.
class ScopedUsbBackend {
public:
    explicit ScopedUsbBackend(UsbBackend& backend) { setUsbBackendForTesting(&backend); }
    ~ScopedUsbBackend() { setUsbBackendForTesting(nullptr); }
    ScopedUsbBackend(const ScopedUsbBackend&) = delete;
    ScopedUsbBackend& operator=(const ScopedUsbBackend&) = delete;
};

} // namespace rq
