// The libusb backend on emulated USB devices: umockdev puts two scanners into a private sysfs
// and answers the usbdevfs requests of one of them from a script, so enumeration, location IDs,
// interface matching, claiming and bulk and control transfers run through libusb unchanged.
// Runs under umockdev-wrapper (its preload library redirects /sys and /dev); skipped without it.

#include <umockdev.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "device_link/UsbBackend.h"
#include "device_link/UsbTransport.h"

namespace rq {
namespace {

// Device descriptor (vendor 0x1234, product 0x5678, one configuration) and the configuration:
// interface 0 with bulk-in 0x84, interface 1 with bulk-in 0x81, bulk-out 0x02 (512-byte packets)
// and interrupt-in 0x83.
constexpr const char* kDescriptors = "120100020000004034127856000100000001"
                                     "09023700020100803209040000010000000007058402000200"
                                     "090401000300000000070581020002000705020200020007058303080000";

std::string deviceText(const char* path, int devnum) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "P: %s\nN: bus/usb/001/%03d\nE: DEVNAME=/dev/bus/usb/001/%03d\nE: DEVTYPE=usb_device\n"
                  "E: SUBSYSTEM=usb\nE: BUSNUM=001\nE: DEVNUM=%03d\nA: busnum=1\nA: devnum=%d\nA: speed=480\n"
                  "A: bConfigurationValue=1\nA: idVendor=1234\nA: idProduct=5678\nH: descriptors=%s\n",
                  path, devnum, devnum, devnum, devnum, kDescriptors);
    return text;
}

// What the scanner on port 2 does, in order: take a 4-byte command, send a 12-byte reply in one
// packet, and take the two CLEAR_FEATURE(ENDPOINT_HALT) requests of the close.
constexpr const char* kScript = "@DEV /dev/bus/usb/001/002 (usbdevfs)\n"
                                "USBDEVFS_REAPURBNDELAY 0 3 2 0 0 4 4 0 01000000\n"
                                "USBDEVFS_REAPURBNDELAY 0 3 129 0 0 512 12 0 0102030405060708090A0B0C\n"
                                "USBDEVFS_REAPURBNDELAY 0 2 0 0 0 8 0 0 0201000081000000\n"
                                "USBDEVFS_REAPURBNDELAY 0 2 0 0 0 8 0 0 0201000002000000\n";

bool underUmockdev() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

// One testbed for the suite: the libusb context lives as long as the process and keeps the
// devices it enumerated first.
class LibusbUmockdevTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!underUmockdev())
            return;
        testbed_ = umockdev_testbed_new();
        GError* error = nullptr;
        ready_ = umockdev_testbed_add_from_string(
                     testbed_, deviceText("/devices/pci0000:00/0000:00:14.0/usb1/1-2", 2).c_str(), &error) &&
                 umockdev_testbed_add_from_string(
                     testbed_, deviceText("/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3", 3).c_str(), &error);
        char dir[] = "/tmp/rq-umockdev-XXXXXX";
        if (!ready_ || mkdtemp(dir) == nullptr)
            return;
        dir_ = dir;
        std::ofstream(dir_ / "scanner.ioctl") << kScript;
        ready_ = umockdev_testbed_load_ioctl(testbed_, "/dev/bus/usb/001/002", (dir_ / "scanner.ioctl").c_str(),
                                             &error);
    }
    static void TearDownTestSuite() {
        if (testbed_ != nullptr)
            g_object_unref(testbed_);
        testbed_ = nullptr;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    void SetUp() override {
        if (!underUmockdev())
            GTEST_SKIP() << "needs umockdev-wrapper";
        ASSERT_TRUE(ready_) << "the umockdev testbed could not be set up";
    }

    static inline UMockdevTestbed* testbed_ = nullptr;
    static inline bool ready_ = false;
    static inline std::filesystem::path dir_;
};

// Catches a location ID that ignores the port path (two scanners on one bus would look the same)
// and an enumeration that misses devices behind a hub.
TEST_F(LibusbUmockdevTest, EnumeratesWithLocationFromThePortPath) {
    std::vector<UsbDeviceInfo> devices;
    ASSERT_TRUE(libusbBackend().enumerateDevices(devices));
    std::vector<uint32_t> locations;
    for (const auto& d : devices) {
        if (d.vendorID == 0x1234 && d.productID == 0x5678)
            locations.push_back(d.locationID);
    }
    std::sort(locations.begin(), locations.end());
    EXPECT_EQ(locations, (std::vector<uint32_t>{0x01200000, 0x01230000}));
}

// Catches a libusb backend that opens the wrong interface, cannot claim it, loses packet bytes
// on the way to the staging buffer, or sends the close's endpoint requests wrongly.
TEST_F(LibusbUmockdevTest, OpenWriteReadCloseThroughLibusb) {
    std::unique_ptr<USBDeviceRecord> record;
    ASSERT_EQ(IOUSBInit(record, 0x1234, 0x5678, 0x01200000), kUsbSuccess);
    EXPECT_EQ(record->interface->interfaceNumber(), 1);
    ASSERT_EQ(IOUSBOpen(record.get()), kUsbSuccess);
    EXPECT_EQ(record->bulkInPipe, 1);
    EXPECT_EQ(record->bulkOutPipe, 2);
    EXPECT_EQ(record->interruptInPipe, 3);
    UsbPipeProperties in;
    ASSERT_EQ(record->interface->getPipeProperties(record->bulkInPipe, in), kUsbSuccess);
    EXPECT_EQ(in.maxPacketSize, 512);

    const uint8_t command[4] = {1, 0, 0, 0};
    uint32_t length = sizeof command;
    ASSERT_EQ(IOUSBWrite(record.get(), command, length), kUsbSuccess);
    uint8_t reply[12] = {};
    length = sizeof reply;
    ASSERT_EQ(IOUSBRead(record.get(), reply, length), kUsbSuccess);
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(reply[0], 0x01);
    EXPECT_EQ(reply[11], 0x0C);

    EXPECT_EQ(IOUSBClose(record.get()), kUsbSuccess);
    EXPECT_EQ(IOUSBTerminate(record), kUsbSuccess);
}

} // namespace
} // namespace rq
