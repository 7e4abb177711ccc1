// The USB variants of the link's functions against the scripted USB host, every wait shrunk.

#include <gtest/gtest.h>

#include <cstring>

#include "UsbTestFixture.h"
#include "device_link/UsbTransport.h"
#include "device_link/device_io.h"

namespace rq {
namespace {

using testing::deviceInfoReply;
using testing::kTestLocation;
using testing::kTestProduct;
using testing::kTestVendor;
using testing::UsbTestFixture;

class UsbDispatchTest : public UsbTestFixture {
protected:
    bool openTestScanner() { return USBOpenDriver(kTestVendor, kTestProduct, kTestLocation) == 1; }
};

template <typename Param>
class UsbDispatchTableTest : public UsbDispatchTest, public ::testing::WithParamInterface<Param> {};

// Catches an operation touching a record that is not there.
TEST_F(UsbDispatchTest, EveryCodeWithoutAnOpenLinkReturnsZero) {
    uint8_t buffer[80] = {1};
    for (uint32_t code = 0; code <= 8; ++code)
        EXPECT_EQ(USBDeviceIOControl(code, 0, sizeof buffer, 12, buffer, buffer), 0) << "code " << code;
    EXPECT_EQ(USBCloseDriver(), 1);
}

// Catches an open that replaces the open device, or a failed open that leaves a link behind so
// that a later open cannot try again.
TEST_F(UsbDispatchTest, OpenKeepsTheFirstDeviceAndRetriesAfterFailure) {
    auto first = addScanner();
    auto second = addScanner(kTestLocation + 0x100000);
    first->heldByOtherClient = 2;
    EXPECT_FALSE(openTestScanner());
    EXPECT_EQ(currentUSBSpecRef(), nullptr);
    EXPECT_EQ(first->openInterface, -1);

    ASSERT_TRUE(openTestScanner()); // nobody holds it any more
    EXPECT_EQ(first->openInterface, 1);
    EXPECT_EQ(USBOpenDriver(kTestVendor, kTestProduct, kTestLocation + 0x100000), 1);
    EXPECT_EQ(second->seizeAttempts, 0);
    EXPECT_EQ(USBCloseDriver(), 1);
    EXPECT_EQ(currentUSBSpecRef(), nullptr);
    EXPECT_EQ(first->openInterface, -1);
    EXPECT_EQ(USBCloseDriver(), 1);
}

// Catches an open without the drain, so stale bytes of an earlier session would reach the next.
TEST_F(UsbDispatchTest, OpenDrainsStaleBytes) {
    auto device = addScanner();
    scripted(device).queueBulkIn(std::vector<uint8_t>(700, 0xEE));
    ASSERT_TRUE(openTestScanner());
    EXPECT_EQ(scripted(device).bulkInLeft(), 0u);
    EXPECT_EQ(currentUSBSpecRef()->bufferedCount, 0u);
    EXPECT_NE(log().find("OpenDevice return code is 00000000"), std::string::npos);
}

// Catches transfer results that are not the byte counts the callers check, and failures
// reported as counts.
TEST_F(UsbDispatchTest, TransferCodesReturnByteCounts) {
    auto device = addScanner();
    ASSERT_TRUE(openTestScanner());
    auto& function = scripted(device);
    const uint8_t command[8] = {1, 0, 0, 0, 9, 9, 9, 9};
    EXPECT_EQ(USBDeviceIOControl(CM_WRITE_DATA_TO_SCANNER, 0, 0, 8, nullptr, command), 8);
    EXPECT_EQ(function.bulkOutBytes.size(), 8u);

    function.queueBulkIn(std::vector<uint8_t>(48, 7));
    uint8_t reply[36] = {};
    EXPECT_EQ(USBDeviceIOControl(CM_READ_DATA_FROM_SCANNER, 0, 36, 0, reply, nullptr), 36);
    EXPECT_EQ(reply[35], 7);
    function.queueBulkIn(std::vector<uint8_t>(12, 8));
    EXPECT_EQ(USBDeviceIOControl(CM_READ_STATUS, 0, 12, 0, reply, nullptr), 12);
    EXPECT_EQ(reply[11], 7); // the 12 bytes left behind come first
    // A status read goes to the pipe first; when that times out it fails, buffered bytes or not.
    EXPECT_EQ(USBDeviceIOControl(CM_READ_STATUS, 0, 12, 0, reply, nullptr), 0);
    EXPECT_EQ(currentUSBSpecRef()->bufferedCount, 0u);

    function.interruptBytes = {5, 6};
    EXPECT_EQ(USBDeviceIOControl(CM_READ_AVAILABLE_DATA, 0, 8, 0, reply, nullptr), 2);
    EXPECT_EQ(USBDeviceIOControl(CM_READ_AVAILABLE_DATA, 0, 8, 0, reply, nullptr), 0);

    function.queueBulkIn(std::vector<uint8_t>(10, 1));
    EXPECT_EQ(USBDeviceIOControl(CM_CLEAR_GARBAGE_DATA, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(function.bulkInLeft(), 0u);
    EXPECT_EQ(USBDeviceIOControl(2, 0, 8, 8, reply, command), 0);
    EXPECT_EQ(USBDeviceIOControl(7, 0, 8, 8, reply, command), 0);

    device->pipeStatus = kUsbPipeStalled;
    EXPECT_EQ(USBDeviceIOControl(CM_WRITE_DATA_TO_SCANNER, 0, 0, 8, nullptr, command), 0);
}

struct ExchangeCase {
    const char* name;
    bool answers;
    int answerAfterPolls;
    uint32_t readLength;
    int expectedPolls; // 0x71 requests
};

using UsbDeviceInfoExchangeTest = UsbDispatchTableTest<ExchangeCase>;

// Catches the exchange giving up before the device answers, polling on after it answered,
// returning anything but 0, or reading past a reply buffer shorter than a reply.
TEST_P(UsbDeviceInfoExchangeTest, PollsUntilTheReplyArrives) {
    const ExchangeCase& c = GetParam();
    auto device = addScanner();
    auto& function = scripted(device);
    if (c.answers)
        function.deviceInfoReply = deviceInfoReply("RQ-1");
    function.answerAfterPolls = c.answerAfterPolls;
    ASSERT_TRUE(openTestScanner());
    device->controlRequests.clear();

    const tagRequestDeviceInfo request = makeDeviceInfoRequest(networkIDFromText("NETC"), 0x01020304);
    // Exactly readLength bytes, so the sanitizer sees any read past the caller's buffer.
    std::vector<uint8_t> reply(c.readLength, 0);
    EXPECT_EQ(USBDeviceIOControl(CM_GET_DEVICE_INFO, 0, c.readLength, sizeof request, reply.data(), &request), 0);

    ASSERT_EQ(device->controlRequests.size(), 1u + c.expectedPolls);
    EXPECT_EQ(device->controlRequests[0].bmRequestType, 0x40);
    EXPECT_EQ(device->controlRequests[0].bRequest, 0x70);
    EXPECT_EQ(device->controlRequests[0].wLength, sizeof request);
    EXPECT_EQ(function.lastRequest.size(), sizeof request);
    EXPECT_EQ(device->controlRequests[1].bRequest, 0x71);
    EXPECT_EQ(device->controlRequests[1].wLength, c.readLength);
    if (c.answers && c.readLength >= 80) {
        const auto r = parseDeviceInfoReply(reply.data(), reply.size());
        EXPECT_EQ(modelNameOf(r), "RQ-1");
        EXPECT_EQ(uint32_t(r.TimeStamp), 0x01020304u);
    }
    if (!c.answers) {
        EXPECT_EQ(reply, std::vector<uint8_t>(c.readLength, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbDeviceInfoExchangeTest,
                         ::testing::Values(ExchangeCase{"answers_at_once", true, 0, 80, 1},
                                           ExchangeCase{"answers_at_the_fourth_poll", true, 3, 80, 4},
                                           ExchangeCase{"never_answers", false, 0, 80, 200},
                                           ExchangeCase{"reply_buffer_of_4_bytes", true, 0, 4, 1},
                                           ExchangeCase{"reply_buffer_of_11_bytes_sees_no_stamp", true, 0, 11, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a close during a transfer freeing the record the transfer still uses, or leaving a
// link that the next open reports open but that cannot read.
TEST_F(UsbDispatchTest, CloseDuringATransferKeepsAUsableLinkUntilItEnds) {
    auto device = addScanner();
    ASSERT_TRUE(openTestScanner());
    scripted(device).queueBulkIn(std::vector<uint8_t>(64, 3));
    int closeResult = -1;
    device->onBulkIn = [&] {
        if (closeResult == -1)
            closeResult = USBCloseDriver();
    };
    uint8_t out[64];
    EXPECT_EQ(USBDeviceIOControl(CM_READ_DATA_FROM_SCANNER, 0, 64, 0, out, nullptr), 64);
    EXPECT_EQ(closeResult, 0);
    ASSERT_NE(currentUSBSpecRef(), nullptr);
    device->onBulkIn = nullptr;

    ASSERT_TRUE(openTestScanner());
    scripted(device).queueBulkIn(std::vector<uint8_t>(64, 4));
    EXPECT_EQ(USBDeviceIOControl(CM_READ_DATA_FROM_SCANNER, 0, 64, 0, out, nullptr), 64);
    EXPECT_EQ(out[63], 4);
    EXPECT_EQ(USBCloseDriver(), 1);
    EXPECT_EQ(currentUSBSpecRef(), nullptr);
    EXPECT_EQ(device->openInterface, -1);
}

// Catches a failure at any point of open, transfer or close that leaks the record, leaves the
// interface claimed, or leaves a link open after the close.
TEST_F(UsbDispatchTest, EveryFailurePointLeavesNoLinkBehind) {
    for (int n = 1;; ++n) {
        ASSERT_LT(n, 400) << "the session never succeeded";
        backend.devices.clear();
        auto device = addScanner();
        auto& function = scripted(device);
        function.deviceInfoReply = deviceInfoReply("RQ-1");
        backend.failOperation(n);

        bool ok = openTestScanner();
        const uint8_t command[4] = {1, 0, 0, 0};
        ok = ok && USBDeviceIOControl(CM_WRITE_DATA_TO_SCANNER, 0, 0, 4, nullptr, command) == 4;
        function.queueBulkIn(std::vector<uint8_t>(12, 9));
        uint8_t status[12] = {};
        ok = ok && USBDeviceIOControl(CM_READ_STATUS, 0, 12, 0, status, nullptr) == 12;
        const tagRequestDeviceInfo request = makeDeviceInfoRequest(networkIDFromText("NETC"), 77);
        uint8_t reply[80] = {};
        USBDeviceIOControl(CM_GET_DEVICE_INFO, 0, 80, 12, reply, &request);
        ok = ok && reply[15] == 4;
        const int closed = USBCloseDriver();
        const bool injected = backend.operations() >= n;
        backend.failOperation(0);

        EXPECT_EQ(currentUSBSpecRef(), nullptr) << "failure at operation " << n;
        EXPECT_EQ(device->openInterface, -1) << "failure at operation " << n;
        if (!injected) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(closed, 1);
            break;
        }
    }
}

} // namespace
} // namespace rq
