// The USB probe against the scripted USB host, every wait shrunk.

#include "discovery/UsbProbe.h"

#include <gtest/gtest.h>

#include "UsbTestFixture.h"

namespace rq {
namespace {

using testing::deviceInfoReply;
using testing::kTestLocation;
using testing::kTestProduct;
using testing::kTestVendor;

// One attached device as a probe case describes it.
struct Attached {
    uint16_t productID = kTestProduct;
    uint32_t locationID = kTestLocation;
    const char* model = "RQ-1"; // null: the device never answers
    int heldByOtherClient = 0;
};

struct ProbeCase {
    const char* name;
    std::vector<Attached> attached;
    std::vector<ScannerEntry> expected;
    int expectedOpens; // seize attempts over all devices
};

class UsbProbeTest : public testing::UsbTestFixture, public ::testing::WithParamInterface<ProbeCase> {};
class UsbProbeFixture : public testing::UsbTestFixture {};

std::string url(uint32_t location) {
    return std::to_string(kTestVendor) + "," + std::to_string(kTestProduct) + "," + std::to_string(location);
}

// Catches a probe that lists devices that did not answer, merges devices of one model on
// different ports, opens devices of other models, or leaves a link open behind it.
TEST_P(UsbProbeTest, ListsAnsweringDevicesOfTheModel) {
    const ProbeCase& c = GetParam();
    std::vector<std::shared_ptr<FakeUsbDevice>> devices;
    for (const Attached& a : c.attached) {
        auto device = makeScannerDevice(kTestVendor, a.productID, a.locationID);
        auto function = std::make_shared<ScriptedUsbFunction>();
        if (a.model != nullptr)
            function->deviceInfoReply = deviceInfoReply(a.model);
        device->function = function;
        device->heldByOtherClient = a.heldByOtherClient;
        backend.devices.push_back(device);
        devices.push_back(device);
    }
    const NetworkID id = networkIDFromText("NETC");
    EXPECT_EQ(probeUSB(kTestVendor, kTestProduct, id.data()), c.expected);
    int opens = 0;
    for (const auto& device : devices) {
        opens += device->seizeAttempts;
        EXPECT_EQ(device->openInterface, -1);
    }
    EXPECT_EQ(opens, c.expectedOpens);
    EXPECT_EQ(currentUSBSpecRef(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbProbeTest,
    ::testing::Values(ProbeCase{"nothing_attached", {}, {}, 0},
                      ProbeCase{"other_model_only", {{kTestProduct + 1}}, {}, 0},
                      ProbeCase{"one_scanner", {{}}, {{url(kTestLocation), "RQ-1", ""}}, 1},
                      ProbeCase{"two_scanners_on_two_ports",
                                {{kTestProduct, 0x01200000, "RQ-1"}, {kTestProduct, 0x01300000, "RQ-2"}},
                                {{url(0x01200000), "RQ-1", ""}, {url(0x01300000), "RQ-2", ""}},
                                2},
                      ProbeCase{"silent_scanner_not_listed", {{kTestProduct, kTestLocation, nullptr}}, {}, 1},
                      ProbeCase{"scanner_that_cannot_be_opened", {{kTestProduct, kTestLocation, "RQ-1", 2}}, {}, 2},
                      ProbeCase{"empty_model_name_not_listed", {{kTestProduct, kTestLocation, ""}}, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a probe that carries on after the enumeration failed to start.
TEST_F(UsbProbeFixture, ProbeWithFailedEnumerationIsEmpty) {
    backend.devices.push_back(makeScannerDevice(kTestVendor, kTestProduct, kTestLocation));
    backend.enumerationFails = true;
    EXPECT_TRUE(probeUSB(kTestVendor, kTestProduct, nullptr).empty());
    EXPECT_EQ(backend.devices[0]->seizeAttempts, 0);
}

// Catches a request without the caller's network ID, packet type 16 or a time stamp.
TEST_F(UsbProbeFixture, ProbeRequestCarriesTheNetworkID) {
    auto device = addScanner();
    scripted(device).deviceInfoReply = deviceInfoReply("RQ-1");
    const NetworkID id = networkIDFromText("NETB");
    ASSERT_EQ(probeUSB(kTestVendor, kTestProduct, id.data()).size(), 1u);
    const auto& request = scripted(device).lastRequest;
    ASSERT_EQ(request.size(), 12u);
    EXPECT_EQ(std::string(request.begin(), request.begin() + 4), "NETB");
    EXPECT_EQ(request[4], kDeviceInfoRequestType);
    EXPECT_NE(loadLE32(request.data() + 8), 0u);
}

// Catches the dialog's list missing a network ID's entries, entries without the ID that
// answered, or other models' devices probed.
TEST_F(UsbProbeFixture, SelectionListAsksUnderEachNetworkIDInTurn) {
    auto device = makeScannerDevice(kSupportedUSBVendorID, kSupportedUSBProductID, kTestLocation);
    auto function = std::make_shared<ScriptedUsbFunction>();
    function->deviceInfoReply = deviceInfoReply("RQ-1");
    device->function = function;
    backend.devices.push_back(device);
    backend.devices.push_back(makeScannerDevice(kTestVendor, kTestProduct, kTestLocation + 1));
    const std::string url = std::to_string(kSupportedUSBVendorID) + "," + std::to_string(kSupportedUSBProductID) + "," +
                            std::to_string(kTestLocation);
    EXPECT_EQ(probeSupportedUSBScanners({"NETC", "NETB"}),
              (std::vector<ScannerEntry>{{url, "RQ-1", "NETC"}, {url, "RQ-1", "NETB"}}));
    EXPECT_EQ(std::string(function->lastRequest.begin(), function->lastRequest.begin() + 4), "NETB");
    EXPECT_EQ(backend.devices[1]->seizeAttempts, 0);
}

} // namespace
} // namespace rq
