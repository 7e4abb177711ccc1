/*
 * Gives USB tests a scripted backend, short waits and a private debug log. SetUp saves the global
 * timings, shrinks them, points the log into a fresh temporary folder and installs the backend;
 * TearDown undoes this in an order that keeps the fake in place until the driver is closed. Tests
 * add devices through addScanner and reach the function behind the pipes through scripted.
 */
#pragma once
// A test with the scripted USB host installed, every USB wait shrunk, and the diagnostic log
// switched on into a private folder (so every log line's format runs under the sanitizers).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FakeUsbBackend.h"
#include "device_link/DebugLog.h"
#include "device_link/DeviceInfoRecords.h"
#include "device_link/UsbTransport.h"
#include "device_link/device_io.h"

namespace rq::testing {

inline constexpr uint16_t kTestVendor = 0x1234;
inline constexpr uint16_t kTestProduct = 0x5678;
inline constexpr uint32_t kTestLocation = 0x01200000;

// An 80-byte device-information reply as a scanner sends it.
inline std::vector<uint8_t> deviceInfoReply(const std::string& model, uint8_t deviceStatus = 0) {
    tagResponseDeviceInfo r{};
    std::memcpy(r.NetworkID, "NETC", 4);
    r.PacketType = kDeviceInfoReplyType;
    r.DeviceCurrentStatus = deviceStatus;
    // A name longer than the field is cut to its size, so the copy below stays inside ModelName.
    // The rest of the zeroed record stays 0.
    r.ModelNameLength = uint8_t(std::min<size_t>(model.size(), sizeof r.ModelName));
    std::memcpy(r.ModelName, model.data(), r.ModelNameLength);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(bytes, bytes + sizeof r);
}

class UsbTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace std::chrono_literals;
        saved_ = usbTimings();
        UsbTimings& t = usbTimings();
        t.seizeRetryPause = 30ms;
        t.writeNoDataTimeout = t.writeCompletionTimeout = 50;
        t.packetNoDataTimeout = t.packetCompletionTimeout = 5;
        t.readLimit = 150ms;
        t.probePollPause = 1ms;
        t.statusNoDataTimeout = t.statusCompletionTimeout = 20;
        t.drainNoDataTimeout = 5;
        t.drainCompletionTimeout = 8;
        t.statusEmptyPacketLimit = 50ms;
        t.drainEmptyPacketLimit = 20ms;
        t.controlTimeout = 50;
        t.interruptTimeout = 5;
        t.deviceInfoPollPause = 1ms;

        char pattern[] = "/tmp/rq-usbtest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The temporary stream closes at the end of this statement, so the marker is on disk
        // before its path is handed to the log.
        std::ofstream(dir_ / "marker").put('x');
        setDebugLogPathsForTesting(dir_ / "marker", dir_ / "log");
        setUsbBackendForTesting(&backend);
    }
    void TearDown() override {
        backend.failOperation(0);
        // Closed while the fake backend is still installed and the short timings still hold, so
        // closing runs under the test's conditions.
        USBCloseDriver();
        setUsbBackendForTesting(nullptr);
        usbTimings() = saved_;
        setDebugLogPathsForTesting("", "");
        std::filesystem::remove_all(dir_);
    }

    std::string log() const {
        std::ifstream in(dir_ / "log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A scanner on kTestLocation with a scripted function behind its pipes.
    std::shared_ptr<FakeUsbDevice> addScanner(uint32_t location = kTestLocation, uint16_t packet = 512) {
        auto device = makeScannerDevice(kTestVendor, kTestProduct, location, packet);
        device->function = std::make_shared<ScriptedUsbFunction>();
        backend.devices.push_back(device);
        return device;
    }
    static ScriptedUsbFunction& scripted(const std::shared_ptr<FakeUsbDevice>& device) {
        // The unchecked cast holds for devices whose function is a ScriptedUsbFunction, as
        // addScanner makes them.
        return static_cast<ScriptedUsbFunction&>(*device->function);
    }

    FakeUsbBackend backend;

private:
    UsbTimings saved_;
    std::filesystem::path dir_;
};

} // namespace rq::testing
