// The dispatch's pure parts: how a URL is told apart and read, and the link's network ID.

#include "device_link/DeviceIODispatch.h"
#include "device_link/device_io.h"

#include <gtest/gtest.h>

#include <string>

namespace rq {
namespace {

struct UrlCase {
    const char* name;
    const char* url;
    bool usb;
    std::optional<USBAddress> parsed;
};

class USBURLs : public ::testing::TestWithParam<UrlCase> {};

// Catches a URL read as the wrong transport, fields not cut to 16 bits, or a short URL accepted.
TEST_P(USBURLs, AreReadFieldByField) {
    const UrlCase& c = GetParam();
    EXPECT_EQ(isUSBURL(c.url), c.usb);
    const std::optional<USBAddress> parsed = parseUSBURL(c.url);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->vendorID, c.parsed->vendorID);
        EXPECT_EQ(parsed->productID, c.parsed->productID);
        EXPECT_EQ(parsed->locationID, c.parsed->locationID);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, USBURLs,
    ::testing::Values(UrlCase{"ThreeFields", "1208,1234,336592896", true, USBAddress{1208, 1234, 336592896}},
                      UrlCase{"IDsCutTo16Bits", "70000,65537,4294967295", true, USBAddress{4464, 1, 4294967295u}},
                      UrlCase{"EmptyFieldsAreZero", ",,", true, USBAddress{0, 0, 0}},
                      UrlCase{"ExtraTextAfterThirdField", "4660,22136,1,9", true, USBAddress{4660, 22136, 1}},
                      UrlCase{"TwoFields", "1208,1234", true, std::nullopt},
                      UrlCase{"TrailingComma", "1208,", true, std::nullopt},
                      UrlCase{"IPv4", "192.168.1.20", false, std::nullopt},
                      UrlCase{"IPv6WithScope", "fe80::1%eth0", false, std::nullopt},
                      UrlCase{"Null", nullptr, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches an open that dials a transport, or replaces the network ID, for a malformed USB URL.
TEST(OpenDriverRejects, USBURLWithFewerThanThreeFields) {
    setNetworkID(networkIDFromText("NETC").data());
    EXPECT_EQ(OpenDriver("1208,1234", kScannerPort, networkIDFromText("NETL").data(), 0), 0);
    EXPECT_EQ(networkIDText(currentNetworkID()), "NETC");
}

// Catches a null pointer that clears the ID, or an ID that is not copied.
TEST(NetworkIDOfTheLink, IsReplacedOnlyByARealID) {
    setNetworkID(networkIDFromText("NETA").data());
    EXPECT_EQ(networkIDText(currentNetworkID()), "NETA");
    setNetworkID(nullptr);
    EXPECT_EQ(networkIDText(currentNetworkID()), "NETA");
    setNetworkID(networkIDFromText("NETC").data());
}

// Catches an unknown operation code that reaches a transport.
TEST(NetworkOperations, WithoutAnOperationReturnZero) {
    char buffer[4] = {};
    for (uint32_t code : {2u, 7u, 99u, 0xFFFFFFFFu})
        EXPECT_EQ(NETDeviceIOControl(code, 0, 4, 4, buffer, "abcd"), 0) << code;
}

} // namespace
} // namespace rq
