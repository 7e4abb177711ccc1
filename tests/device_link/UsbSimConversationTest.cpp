// A whole scan conversation over USB: the simulated scanner behind the scripted USB host, driven
// through OpenDriver("vid,pid,loc") and DeviceIOControl as a session drives it. The page is read
// back with libjpeg, independently of the project's decoder.

#include <gtest/gtest.h>

#include <string>

#include "SimTestSupport.h"
#include "SimUsbFunction.h"
#include "UsbTestFixture.h"
#include "device_link/device_io.h"

namespace rq {
namespace {

using testing::kTestLocation;
using testing::kTestProduct;
using testing::kTestVendor;
using testing::UsbTestFixture;

class UsbSimConversationTest : public UsbTestFixture {
protected:
    std::string url() const {
        return std::to_string(kTestVendor) + "," + std::to_string(kTestProduct) + "," + std::to_string(kTestLocation);
    }

    bool write(const std::vector<uint8_t>& bytes) {
        return DeviceIOControl(CM_WRITE_DATA_TO_SCANNER, 0, 0, uint32_t(bytes.size()), nullptr, bytes.data()) ==
               int64_t(bytes.size());
    }
    std::vector<uint8_t> read(uint32_t length, uint32_t code = CM_READ_DATA_FROM_SCANNER) {
        std::vector<uint8_t> bytes(length);
        if (DeviceIOControl(code, 0, length, 0, bytes.data(), nullptr) != int64_t(length))
            bytes.clear();
        return bytes;
    }
};

// Catches any break between the session's calls and the scanner over USB: the device
// information over the vendor requests, framing of commands on bulk-out, status and parameter
// replies and the JPEG block stream through the staging buffer.
TEST_F(UsbSimConversationTest, FlatbedPageOverUsb) {
    SimConfig config;
    config.blockSize = 700; // several blocks, none a multiple of the packet size
    SimScanner scanner(config);
    ASSERT_TRUE(scanner.ok()) << scanner.error();
    auto device = makeScannerDevice(kTestVendor, kTestProduct, kTestLocation, 512);
    device->function = std::make_shared<SimUsbFunction>(scanner);
    backend.devices.push_back(device);
    // The device's function holds a connection to the scanner: close the link and drop the
    // function before the scanner goes, however the test ends.
    struct Unplug {
        std::shared_ptr<FakeUsbDevice> device;
        ~Unplug() {
            CloseDriver();
            device->function.reset();
        }
    } unplug{device};

    const NetworkID id = networkIDFromText("NETC");
    ASSERT_EQ(OpenDriver(url().c_str(), kScannerPort, id.data(), 0), 1);
    EXPECT_EQ(device->lastOpenedInterface, 1);

    const tagRequestDeviceInfo request = makeDeviceInfoRequest(id, 4242);
    uint8_t replyBytes[80] = {};
    EXPECT_EQ(DeviceIOControl(CM_GET_DEVICE_INFO, 0, 80, 12, replyBytes, &request), 0);
    const auto info = parseDeviceInfoReply(replyBytes, sizeof replyBytes);
    EXPECT_EQ(modelNameOf(info), config.modelName);
    EXPECT_EQ(uint32_t(info.TimeStamp), 4242u);

    const SimFraming framing = SimFraming::Tarvo;
    ASSERT_TRUE(write(simtest::command(framing, Get_Scanner_Status, 777)));
    const auto statusBytes = read(12, CM_READ_STATUS);
    ASSERT_EQ(statusBytes.size(), 12u);
    EXPECT_EQ(uint32_t(parseScannerStatus(statusBytes.data(), 12).RequestStamp), 777u);

    ASSERT_TRUE(write(simtest::getParameterCommand(framing, kPaperSourceFlatbed)));
    const auto parameterBytes = read(36);
    ASSERT_EQ(parameterBytes.size(), 36u);
    const uint32_t job = parseGetParameterReply(parameterBytes.data(), 36).JobIdentify;
    ASSERT_NE(job, 0u);
    ASSERT_NE(job, kJobIdentifyBusy);

    const int dpi = 75, width = 150, height = 120;
    const SCAN_SETPARAMETER parameters = simtest::parameters(kPaperSourceFlatbed, dpi, 0, 0, width, height);
    ASSERT_TRUE(write(simtest::command(framing, Set_Scanner_Parameter, job, &parameters)));
    ASSERT_TRUE(write(simtest::command(framing, Scanner_Start_Scan, job)));

    std::vector<simtest::Block> blocks;
    for (int i = 0; i < 1000; ++i) { // bounded: a page of this size is a few blocks
        const auto headerBytes = read(16);
        ASSERT_EQ(headerBytes.size(), 16u) << "block " << i;
        const JPEG_BLOCK_HEADER header = parseBlockHeader(headerBytes.data(), 16);
        ASSERT_TRUE(isValidBlockHeader(header, 16)) << "block " << i;
        simtest::Block block{header, read(header.BlockLength)};
        ASSERT_EQ(block.payload.size(), uint32_t(header.BlockLength)) << "block " << i;
        blocks.push_back(block);
        if (header.LastBlock != 0)
            break;
    }
    ASSERT_GT(blocks.size(), 1u);
    ASSERT_NE(blocks.back().header.LastBlock, 0);
    const simtest::Image page = simtest::decodeJpeg(simtest::joinSide(blocks, blocks.front().header.Side));
    ASSERT_TRUE(page.ok);
    EXPECT_EQ(page.width, width);
    EXPECT_EQ(page.height, height);

    ASSERT_TRUE(write(simtest::command(framing, Set_Page_Done, job)));
    ASSERT_TRUE(write(simtest::command(framing, Set_Job_Done, job)));
    EXPECT_EQ(CloseDriver(), 1);
    EXPECT_EQ(device->openInterface, -1);
    EXPECT_FALSE(scanner.jobOpen());
}

} // namespace
} // namespace rq
