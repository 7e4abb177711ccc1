// The USB transport against the scripted USB host, with every wait shrunk.

#include "device_link/UsbTransport.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <numeric>

#include "UsbTestFixture.h"

namespace rq {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::deviceInfoReply;
using testing::kTestLocation;
using testing::kTestProduct;
using testing::kTestVendor;
using testing::UsbTestFixture;

std::vector<uint8_t> pattern(size_t n, uint8_t start = 0) {
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

class UsbTransportTest : public UsbTestFixture {
protected:
    // IOUSBInit and IOUSBOpen on the test scanner; the record is open and idle.
    std::unique_ptr<USBDeviceRecord> open() {
        std::unique_ptr<USBDeviceRecord> record;
        EXPECT_EQ(IOUSBInit(record, kTestVendor, kTestProduct, kTestLocation), kUsbSuccess);
        if (record != nullptr) {
            EXPECT_EQ(IOUSBOpen(record.get()), kUsbSuccess);
        }
        return record;
    }
    static void closeAndTerminate(std::unique_ptr<USBDeviceRecord>& record) {
        EXPECT_EQ(IOUSBClose(record.get()), kUsbSuccess);
        EXPECT_EQ(IOUSBTerminate(record), kUsbSuccess);
        EXPECT_EQ(record, nullptr);
    }
};

template <typename Param>
class UsbTransportTableTest : public UsbTransportTest, public ::testing::WithParamInterface<Param> {};

// --- matching -------------------------------------------------------------------------------

struct MatchCase {
    const char* name;
    std::vector<uint8_t> interfaceNumbers; // of the attached scanner
    uint32_t locationAsked;
    uint32_t expected;
};

using UsbMatchTest = UsbTransportTableTest<MatchCase>;

// Catches taking the first interface with the right IDs (interface 0) instead of interface 1,
// or matching a device on another port.
TEST_P(UsbMatchTest, FindsInterfaceOneAtTheLocation) {
    const MatchCase& c = GetParam();
    auto device = addScanner();
    std::vector<FakeUsbInterfaceSpec> interfaces;
    for (uint8_t n : c.interfaceNumbers)
        for (const auto& iface : device->interfaces)
            if (iface.number == n)
                interfaces.push_back(iface);
    device->interfaces = interfaces;

    std::unique_ptr<USBDeviceRecord> record;
    EXPECT_EQ(IOUSBInit(record, kTestVendor, kTestProduct, c.locationAsked), c.expected);
    EXPECT_EQ(record != nullptr, c.expected == kUsbSuccess);
    if (record == nullptr)
        return;
    EXPECT_EQ(record->m_State, kUsbStateFound);
    ASSERT_EQ(IOUSBOpen(record.get()), kUsbSuccess);
    EXPECT_EQ(device->lastOpenedInterface, 1);
    EXPECT_EQ(record->bulkInPipe, 1);
    EXPECT_EQ(record->bulkOutPipe, 2);
    EXPECT_EQ(record->interruptInPipe, 3);
    EXPECT_NE(log().find("Get the target device \n"), std::string::npos);
    closeAndTerminate(record);
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbMatchTest,
                         ::testing::Values(MatchCase{"interfaces_0_and_1", {0, 1}, kTestLocation, kUsbSuccess},
                                           MatchCase{"interface_1_listed_first", {1, 0}, kTestLocation, kUsbSuccess},
                                           MatchCase{"only_interface_0", {0}, kTestLocation, kUsbNoDevice},
                                           MatchCase{"other_location", {0, 1}, kTestLocation + 0x10000, kUsbNoDevice}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a failed enumeration leaving a half-made record behind.
TEST_F(UsbTransportTest, EnumerationFailureFindsNoDevice) {
    addScanner();
    backend.enumerationFails = true;
    std::unique_ptr<USBDeviceRecord> record;
    EXPECT_EQ(IOUSBInit(record, kTestVendor, kTestProduct, kTestLocation), kUsbNoDevice);
    EXPECT_EQ(record, nullptr);
}

// --- open -----------------------------------------------------------------------------------

struct SeizeCase {
    const char* name;
    int heldByOtherClient;
    uint32_t expected;
    int32_t state;
    int attempts;
};

using UsbSeizeTest = UsbTransportTableTest<SeizeCase>;

// Catches giving up on a device another client holds without the one retry a second later,
// or retrying without end.
TEST_P(UsbSeizeTest, RetriesOnceAfterThePause) {
    const SeizeCase& c = GetParam();
    auto device = addScanner();
    device->heldByOtherClient = c.heldByOtherClient;
    std::unique_ptr<USBDeviceRecord> record;
    ASSERT_EQ(IOUSBInit(record, kTestVendor, kTestProduct, kTestLocation), kUsbSuccess);
    const auto start = Clock::now();
    EXPECT_EQ(IOUSBOpen(record.get()), c.expected);
    EXPECT_EQ(record->m_State, c.state);
    EXPECT_EQ(device->seizeAttempts, c.attempts);
    if (c.attempts > 1) {
        EXPECT_GE(Clock::now() - start, usbTimings().seizeRetryPause);
    }
    if (c.expected != kUsbSuccess) {
        EXPECT_EQ(device->openInterface, -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbSeizeTest,
                         ::testing::Values(SeizeCase{"free", 0, kUsbSuccess, kUsbStateIdle, 1},
                                           SeizeCase{"held_once", 1, kUsbSuccess, kUsbStateIdle, 2},
                                           SeizeCase{"held_twice", 2, kUsbExclusiveAccess, kUsbStateOpenFailed, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches an interface without a bulk-in pipe being taken as open.
TEST_F(UsbTransportTest, OpenWithoutBulkInFails) {
    auto device = addScanner();
    device->interfaces[1].endpoints = {{0x02, kUsbBulk, 512}};
    std::unique_ptr<USBDeviceRecord> record;
    ASSERT_EQ(IOUSBInit(record, kTestVendor, kTestProduct, kTestLocation), kUsbSuccess);
    EXPECT_EQ(IOUSBOpen(record.get()), kUsbError);
    EXPECT_EQ(record->m_State, kUsbStateOpenFailed);
    EXPECT_EQ(record->interface, nullptr);
    EXPECT_EQ(device->openInterface, -1);
    EXPECT_EQ(IOUSBOpen(record.get()), kUsbBadArgument); // nothing left to open
}

// Catches a second open in state 2 re-seizing the interface, or an open after a failure going on.
TEST_F(UsbTransportTest, OpenChecksTheState) {
    auto device = addScanner();
    auto record = open();
    EXPECT_EQ(IOUSBOpen(record.get()), kUsbSuccess);
    EXPECT_EQ(device->seizeAttempts, 1);
    record->m_State = kUsbStateOpenFailed;
    EXPECT_EQ(IOUSBOpen(record.get()), kUsbNotReady);
    record->m_State = kUsbStateIdle;
    closeAndTerminate(record);
}

// --- reads ----------------------------------------------------------------------------------

// Catches handing out a whole packet for a short request, losing the rest of the packet, or
// serving the buffered bytes without first reading the pipe once.
TEST_F(UsbTransportTest, ShortReadsShareOnePacket) {
    auto device = addScanner();
    scripted(device).queueBulkIn(pattern(512));
    scripted(device).deviceInfoReply = deviceInfoReply("M");
    auto record = open();
    device->bulkInReads = 0;

    std::vector<uint8_t> first(12), second(500);
    uint32_t length = 12;
    ASSERT_EQ(IOUSBRead(record.get(), first.data(), length), kUsbSuccess);
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(first, pattern(12));
    EXPECT_EQ(record->bufferedCount, 500u);

    device->controlRequests.clear();
    length = 500;
    ASSERT_EQ(IOUSBRead(record.get(), second.data(), length), kUsbSuccess);
    EXPECT_EQ(length, 500u);
    EXPECT_EQ(second, pattern(500, 12));
    EXPECT_EQ(record->bufferedCount, 0u);
    EXPECT_EQ(device->bulkInReads, 2);             // the second read still went to the pipe ...
    ASSERT_GE(device->controlRequests.size(), 2u); // ... and its time-out ran the probe
    EXPECT_EQ(device->controlRequests[0].bmRequestType, 0x40);
    EXPECT_EQ(device->controlRequests[0].bRequest, 0x70);
    EXPECT_EQ(device->controlRequests[0].wLength, 12);
    EXPECT_EQ(device->controlRequests[1].bmRequestType, 0xC0);
    EXPECT_EQ(device->controlRequests[1].bRequest, 0x71);
    EXPECT_EQ(device->controlRequests[1].wLength, 80);
    EXPECT_EQ(record->m_State, kUsbStateIdle);
    closeAndTerminate(record);
}

// Catches a read spanning several packets stopping early or copying the wrong bytes.
TEST_F(UsbTransportTest, LongReadGathersPackets) {
    auto device = addScanner(kTestLocation, 64);
    scripted(device).queueBulkIn(pattern(1024));
    auto record = open();
    std::vector<uint8_t> out(1000);
    uint32_t length = 1000;
    ASSERT_EQ(IOUSBRead(record.get(), out.data(), length), kUsbSuccess);
    EXPECT_EQ(out, pattern(1000));
    EXPECT_EQ(record->bufferedCount, 24u); // 16 packets of 64
    closeAndTerminate(record);
}

struct ProbeCase {
    const char* name;
    uint8_t deviceStatus;
    bool echoStamp;
    bool readSucceeds;
};

using UsbProbeTest = UsbTransportTableTest<ProbeCase>;

// Catches the stalled-read probe ignoring a device in trouble (status 1 or bit 0x04), ending a
// read for a healthy one, or trusting a reply that does not echo the probe's stamp.
TEST_P(UsbProbeTest, StallIsAnsweredByTheProbe) {
    const ProbeCase& c = GetParam();
    auto device = addScanner();
    auto& function = scripted(device);
    function.queueBulkIn(pattern(12));
    function.deviceInfoReply = deviceInfoReply("M", c.deviceStatus);
    function.echoStamp = c.echoStamp;
    auto record = open();
    device->bulkInScript = {FakeBulkIn::Stall};
    device->stallClears = 0;
    device->controlRequests.clear();

    std::vector<uint8_t> out(12);
    uint32_t length = 12;
    EXPECT_EQ(IOUSBRead(record.get(), out.data(), length), c.readSucceeds ? kUsbSuccess : kUsbError);
    EXPECT_EQ(length, c.readSucceeds ? 12u : 0u);
    EXPECT_EQ(device->bulkInReads, c.readSucceeds ? 2 : 1);
    EXPECT_GE(device->stallClears, 2);
    // One request out, then polls until the stamp matched (or all of them).
    EXPECT_EQ(device->controlRequests.size(), c.echoStamp ? 2u : 1u + usbTimings().probePolls);
    EXPECT_EQ(record->bufferedCount, 0u);
    EXPECT_EQ(record->m_State, kUsbStateIdle);
    closeAndTerminate(record);
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbProbeTest,
                         ::testing::Values(ProbeCase{"healthy", 0x00, true, true},
                                           ProbeCase{"feeder_fault_bit_only", 0x02, true, true},
                                           ProbeCase{"status_1", 0x01, true, false},
                                           ProbeCase{"jam_bit_0x04", 0x04, true, false},
                                           ProbeCase{"jam_bit_with_others", 0x86, true, false},
                                           ProbeCase{"status_1_stamp_not_echoed", 0x01, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a read that waits for ever on a silent device, or returns a partial length, or keeps
// stale bytes in the staging buffer after failing.
TEST_F(UsbTransportTest, SilentDeviceEndsAtTheReadLimit) {
    auto device = addScanner();
    scripted(device).queueBulkIn(pattern(100));
    scripted(device).deviceInfoReply = deviceInfoReply("M");
    auto record = open();
    std::vector<uint8_t> out(200);
    uint32_t length = 200;
    const auto start = Clock::now();
    EXPECT_EQ(IOUSBRead(record.get(), out.data(), length), kUsbError);
    const auto took = Clock::now() - start;
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(record->bufferedCount, 0u);
    EXPECT_GE(took, usbTimings().readLimit);
    EXPECT_LT(took, usbTimings().readLimit + 2s);
    EXPECT_NE(log().find("Failure to read data with error code e0004051!"), std::string::npos);
    closeAndTerminate(record);
}

// Catches the status read running the probe, using the data read's short time-outs, or having
// the data read's overall limit.
TEST_F(UsbTransportTest, StatusReadUsesItsOwnTimeoutsAndNoProbe) {
    auto device = addScanner();
    scripted(device).queueBulkIn(pattern(8));
    auto record = open();
    device->bulkInTimeouts.clear();
    device->controlRequests.clear();

    std::vector<uint8_t> out(8);
    uint32_t length = 8;
    ASSERT_EQ(IOUSBReadStatus(record.get(), out.data(), length), kUsbSuccess);
    EXPECT_EQ(out, pattern(8));
    length = 8;
    EXPECT_EQ(IOUSBReadStatus(record.get(), out.data(), length), kUsbError);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(device->controlRequests.empty());
    for (uint32_t timeout : device->bulkInTimeouts)
        EXPECT_EQ(timeout, usbTimings().statusCompletionTimeout);
    closeAndTerminate(record);
}

struct EmptyPacketCase {
    const char* name;
    bool statusRead; // else the drain
};

using UsbEmptyPacketTest = UsbTransportTableTest<EmptyPacketCase>;

// Catches a status read or a drain that spins for ever on a device answering every read with a
// zero-length packet.
TEST_P(UsbEmptyPacketTest, EndsAsOnASilentPipe) {
    auto device = addScanner();
    auto record = open();
    device->emptyPackets = std::numeric_limits<int64_t>::max();
    uint32_t length = 12;
    auto operation = std::async(std::launch::async, [&] {
        std::vector<uint8_t> out(12);
        return GetParam().statusRead ? IOUSBReadStatus(record.get(), out.data(), length)
                                     : clearUSBGagbageData(record.get());
    });
    const bool ended = operation.wait_for(5s) == std::future_status::ready;
    device->emptyPackets = 0; // lets a spinning operation end so the test can report it
    const uint32_t rc = operation.get();
    EXPECT_TRUE(ended) << "spun on empty packets";
    if (GetParam().statusRead) {
        EXPECT_EQ(rc, kUsbError);
        EXPECT_EQ(length, 0u);
    } else {
        EXPECT_EQ(rc, kUsbTimeout);
    }
    EXPECT_EQ(record->m_State, kUsbStateIdle);
    closeAndTerminate(record);
}

INSTANTIATE_TEST_SUITE_P(Operations, UsbEmptyPacketTest,
                         ::testing::Values(EmptyPacketCase{"status_read", true}, EmptyPacketCase{"drain", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FitCase {
    const char* name;
    uint32_t wanted;
    bool fits;
};

using UsbStagingFitTest = UsbTransportTableTest<FitCase>;

// Catches a request larger than the staging buffer (with one more packet) writing past the
// buffer instead of failing with length 0 before touching the pipe.
TEST_P(UsbStagingFitTest, OversizedRequestFailsCleanly) {
    const FitCase& c = GetParam();
    auto device = addScanner();
    auto record = open();
    if (c.fits)
        scripted(device).queueBulkIn(pattern(c.wanted));
    const int readsBefore = device->bulkInReads;
    std::vector<uint8_t> out(c.fits ? c.wanted : 16);
    uint32_t length = c.wanted;
    EXPECT_EQ(IOUSBRead(record.get(), out.data(), length), c.fits ? kUsbSuccess : kUsbError);
    EXPECT_EQ(length, c.fits ? c.wanted : 0u);
    if (!c.fits) {
        EXPECT_EQ(device->bulkInReads, readsBefore);
    }
    EXPECT_EQ(record->bufferedCount, 0u);
    closeAndTerminate(record);
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbStagingFitTest,
                         ::testing::Values(FitCase{"largest_that_fits", kUsbStagingSize - 511, true},
                                           FitCase{"one_byte_too_many", kUsbStagingSize - 510, false},
                                           FitCase{"whole_buffer", kUsbStagingSize, false},
                                           FitCase{"largest_uint32", 0xFFFFFFFFu, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a failed pipe operation being reported as a read, or leaving the record busy.
TEST_F(UsbTransportTest, EveryFailurePointOfAReadFailsCleanly) {
    for (int n = 1;; ++n) {
        ASSERT_LT(n, 50) << "the read never succeeded";
        backend.devices.clear();
        auto device = addScanner();
        scripted(device).queueBulkIn(pattern(100));
        scripted(device).deviceInfoReply = deviceInfoReply("M");
        auto record = open();
        backend.failOperation(n);
        std::vector<uint8_t> out(100);
        uint32_t length = 100;
        const uint32_t rc = IOUSBRead(record.get(), out.data(), length);
        const bool injected = backend.operations() >= n;
        backend.failOperation(0);
        EXPECT_EQ(record->m_State, kUsbStateIdle) << "failure at operation " << n;
        if (rc == kUsbSuccess) {
            EXPECT_EQ(out, pattern(100)) << "failure at operation " << n;
        } else {
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(record->bufferedCount, 0u);
        }
        closeAndTerminate(record);
        if (!injected) {
            EXPECT_EQ(rc, kUsbSuccess);
            break;
        }
    }
}

// --- write, interrupt read, control ---------------------------------------------------------

// Catches a write that reports success when the pipe is unusable or the transfer failed.
TEST_F(UsbTransportTest, WriteReachesTheDeviceOrFails) {
    auto device = addScanner();
    auto record = open();
    const auto command = pattern(16, 0x40);
    uint32_t length = 16;
    ASSERT_EQ(IOUSBWrite(record.get(), command.data(), length), kUsbSuccess);
    EXPECT_EQ(scripted(device).bulkOutBytes, command);
    EXPECT_EQ(length, 16u);

    device->pipeStatus = kUsbPipeStalled;
    EXPECT_EQ(IOUSBWrite(record.get(), command.data(), length), kUsbError);
    device->pipeStatus = kUsbSuccess;
    backend.failOperation(2); // the transfer, after the status
    EXPECT_EQ(IOUSBWrite(record.get(), command.data(), length), kUsbError);
    EXPECT_EQ(record->m_State, kUsbStateIdle);
    closeAndTerminate(record);
}

// Catches the interrupt read reading the control pipe when the interface has no interrupt pipe.
TEST_F(UsbTransportTest, InterruptReadNeedsItsPipe) {
    auto device = addScanner();
    scripted(device).interruptBytes = {1, 2, 3};
    auto record = open();
    uint8_t out[8] = {};
    uint32_t length = sizeof out;
    ASSERT_EQ(IOUSBIntRead(record.get(), out, length), kUsbSuccess);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(out[2], 3);
    record->interruptInPipe = 0;
    length = sizeof out;
    EXPECT_EQ(IOUSBIntRead(record.get(), out, length), kUsbError);
    EXPECT_EQ(length, 0u);
    closeAndTerminate(record);
}

// Catches a control request longer than a setup packet can carry being cut silently.
TEST_F(UsbTransportTest, ControlRequestLongerThanSetupPacketIsRefused) {
    addScanner();
    auto record = open();
    std::vector<uint8_t> big(0x10000);
    EXPECT_EQ(ControlIO(record.get(), 0x40, 0x70, 0, 0, big.data(), uint32_t(big.size())), kUsbBadArgument);
    EXPECT_EQ(ControlIO(record.get(), 0x40, 0x70, 0, 0, big.data(), 12), kUsbSuccess);
    closeAndTerminate(record);
}

// --- drain ----------------------------------------------------------------------------------

struct DrainCase {
    const char* name;
    size_t pendingBytes;
    std::deque<FakeBulkIn> script;
    int reads;
    uint32_t result;
};

using UsbDrainTest = UsbTransportTableTest<DrainCase>;

// Catches a drain that stops before the pipe is quiet, runs on after a time-out, or never ends on
// a pipe that keeps stalling.
TEST_P(UsbDrainTest, ReadsUntilQuiet) {
    const DrainCase& c = GetParam();
    auto device = addScanner(kTestLocation, 64);
    auto record = open();
    scripted(device).queueBulkIn(pattern(c.pendingBytes));
    device->bulkInScript = c.script;
    device->bulkInReads = 0;
    device->bulkInTimeouts.clear();
    EXPECT_EQ(clearUSBGagbageData(record.get()), c.result);
    EXPECT_EQ(device->bulkInReads, c.reads);
    EXPECT_TRUE(scripted(device).bulkInLeft() == 0 || !c.script.empty());
    EXPECT_EQ(device->bulkInTimeouts.back(), usbTimings().drainCompletionTimeout);
    EXPECT_EQ(record->m_State, kUsbStateIdle);
    closeAndTerminate(record);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbDrainTest,
    ::testing::Values(DrainCase{"silent_pipe", 0, {}, 1, kUsbTransactionTimeout},
                      DrainCase{"three_packets_then_quiet", 150, {}, 4, kUsbTransactionTimeout},
                      DrainCase{"stalls_stop_at_the_eleventh", 0, std::deque<FakeBulkIn>(12, FakeBulkIn::Stall), 11,
                                kUsbPipeStalled},
                      DrainCase{"stall_then_quiet", 64, {FakeBulkIn::Stall}, 3, kUsbTransactionTimeout}),
    [](const auto& info) { return std::string(info.param.name); });

// --- states, close, terminate ---------------------------------------------------------------

// Catches an operation that runs on a record that is not open and idle.
TEST_F(UsbTransportTest, OperationsRefuseARecordThatIsNotOpen) {
    addScanner();
    std::unique_ptr<USBDeviceRecord> record;
    ASSERT_EQ(IOUSBInit(record, kTestVendor, kTestProduct, kTestLocation), kUsbSuccess);
    uint8_t buffer[16] = {};
    uint32_t length = 16;
    EXPECT_EQ(IOUSBRead(record.get(), buffer, length), kUsbNotReady);
    EXPECT_EQ(length, 0u);
    length = 16;
    EXPECT_EQ(IOUSBReadStatus(record.get(), buffer, length), kUsbNotReady);
    length = 16;
    EXPECT_EQ(IOUSBIntRead(record.get(), buffer, length), kUsbNotReady);
    length = 16;
    EXPECT_EQ(IOUSBWrite(record.get(), buffer, length), kUsbNotReady);
    EXPECT_EQ(ControlIO(record.get(), 0x40, 0x70, 0, 0, buffer, 12), kUsbNotReady);
    EXPECT_EQ(clearUSBGagbageData(record.get()), kUsbNotReady);
    EXPECT_EQ(IOUSBClear(record.get()), kUsbNotReady);
    EXPECT_EQ(IOUSBClose(record.get()), kUsbNotOpen);
    EXPECT_EQ(record->m_State, kUsbStateFound);
    EXPECT_EQ(IOUSBRead(nullptr, buffer, length), kUsbBadArgument);
    EXPECT_EQ(IOUSBClose(nullptr), kUsbBadArgument);
    EXPECT_EQ(IOUSBTerminate(record), kUsbSuccess);
}

// Catches a close that leaves the device's endpoints halted or the interface claimed.
TEST_F(UsbTransportTest, CloseClearsBothBulkEndpoints) {
    auto device = addScanner();
    auto record = open();
    device->controlRequests.clear();
    EXPECT_EQ(IOUSBClear(record.get()), kUsbSuccess);
    EXPECT_EQ(IOUSBClose(record.get()), kUsbSuccess);
    ASSERT_EQ(device->controlRequests.size(), 2u);
    EXPECT_EQ(device->controlRequests[0].bmRequestType, 0x02);
    EXPECT_EQ(device->controlRequests[0].bRequest, 1);
    EXPECT_EQ(device->controlRequests[0].wIndex, 0x81);
    EXPECT_EQ(device->controlRequests[1].wIndex, 0x02);
    EXPECT_EQ(device->hostStallClears, 2);
    EXPECT_EQ(device->openInterface, -1);
    EXPECT_EQ(record->staging, nullptr);
    EXPECT_EQ(record->m_State, kUsbStateFound);
    EXPECT_EQ(IOUSBClose(record.get()), kUsbNotOpen);
    EXPECT_EQ(IOUSBTerminate(record), kUsbSuccess);
}

// Catches a close during a transfer pulling the staging buffer from under the running read
// (a use after free), closing the interface the read still uses, or leaving the record unusable.
TEST_F(UsbTransportTest, CloseDuringATransferIsRefusedAndChangesNothing) {
    auto device = addScanner();
    scripted(device).queueBulkIn(pattern(600));
    auto record = open();
    USBDeviceRecord* raw = record.get();
    uint32_t closeResult = 0;
    bool closed = false;
    device->onBulkIn = [&] {
        if (!closed)
            closeResult = IOUSBClose(raw), closed = true;
    };
    std::vector<uint8_t> out(600);
    uint32_t length = 600;
    EXPECT_EQ(IOUSBRead(raw, out.data(), length), kUsbSuccess);
    EXPECT_EQ(closeResult, kUsbBusy);
    EXPECT_EQ(length, 600u);
    EXPECT_EQ(out, pattern(600));
    EXPECT_NE(raw->staging, nullptr);
    EXPECT_EQ(raw->m_State, kUsbStateIdle);
    EXPECT_EQ(device->openInterface, 1);
    EXPECT_EQ(IOUSBTerminate(record), kUsbNotReady);
    device->onBulkIn = nullptr;
    closeAndTerminate(record);
}

// Catches a close of a record whose open failed reporting success, or keeping its buffer.
TEST_F(UsbTransportTest, CloseAfterAFailedOpenIsBusyAndFreesTheBuffer) {
    auto device = addScanner();
    device->heldByOtherClient = 2;
    std::unique_ptr<USBDeviceRecord> record;
    ASSERT_EQ(IOUSBInit(record, kTestVendor, kTestProduct, kTestLocation), kUsbSuccess);
    ASSERT_EQ(IOUSBOpen(record.get()), kUsbExclusiveAccess);
    EXPECT_NE(record->staging, nullptr);
    EXPECT_EQ(IOUSBClose(record.get()), kUsbBusy);
    EXPECT_EQ(record->staging, nullptr);
    EXPECT_EQ(IOUSBTerminate(record), kUsbNotReady);
    EXPECT_NE(record, nullptr);
}

// Catches a location ID that cannot tell two ports apart or loses the bus number.
TEST(UsbLocationID, BusByteThenOneDigitPerPort) {
    const uint8_t ports[] = {2, 3, 1};
    EXPECT_EQ(makeLocationID(1, ports, 0), 0x01000000u);
    EXPECT_EQ(makeLocationID(1, ports, 1), 0x01200000u);
    EXPECT_EQ(makeLocationID(3, ports, 3), 0x03231000u);
    EXPECT_NE(makeLocationID(1, ports, 2), makeLocationID(1, ports + 1, 2));
    const uint8_t deep[] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(makeLocationID(0xFF, deep, 7), 0xFF123456u);
    const uint8_t wide[] = {20};
    EXPECT_EQ(makeLocationID(1, wide, 1), 0x01F00000u);
    EXPECT_EQ(makeLocationID(1, nullptr, 3), 0x01000000u);
}

} // namespace
} // namespace rq
