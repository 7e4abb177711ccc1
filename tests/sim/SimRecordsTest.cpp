// The simulated scanner's reading of the wire against byte fixtures written from the protocol
// tables: no client code is linked, so these bytes are the only reference.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/SimRecords.h"
#include "sim/SimScanner.h"

namespace rq {
namespace {

using namespace sim;

std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    unsigned value = 0;
    int consumed = 0;
    for (const char* p = text.c_str(); std::sscanf(p, " %2x%n", &value, &consumed) == 1; p += consumed)
        bytes.push_back(uint8_t(value));
    return bytes;
}

template <size_t N>
std::vector<uint8_t> bytesOf(const std::array<uint8_t, N>& array) {
    return {array.begin(), array.end()};
}

// Catches a field read from or written to the wrong offset, width or byte order.
TEST(SimRecords, ParameterRecordAtItsOffsets) {
    const std::vector<uint8_t> record = hex("02 01 02 00  2c 01 00 00  58 02 00 00  f0 09 00 00  b8 0d 00 00"
                                            "0c 00 00 00  18 00 00 00  18 00 01 00");
    ASSERT_EQ(record.size(), kScanParametersSize);
    const ScanParameters p = parseScanParameters(record.data());
    EXPECT_EQ(p.PaperSource, 2);
    EXPECT_EQ(p.ScanMode, 1);
    EXPECT_EQ(p.ColorMode, 2);
    EXPECT_EQ(p.XResolution, 300u);
    EXPECT_EQ(p.YResolution, 600u);
    EXPECT_EQ(p.WidthPixels, 2544u);
    EXPECT_EQ(p.HeightPixels, 3512u);
    EXPECT_EQ(p.XPosition, 12u);
    EXPECT_EQ(p.YPosition, 24u);
    EXPECT_EQ(p.BitsPerPixel, 24);
    EXPECT_EQ(p.RGBSequence, 0);
    EXPECT_EQ(p.DataFormat, 1);
    EXPECT_EQ(bytesOf(encodeScanParameters(p)), record);
}

// Catches a raw row size computed in another width or rounded up.
TEST(SimRecords, RawRowBytes) {
    ScanParameters grey;
    grey.BitsPerPixel = 8;
    grey.WidthPixels = 1;
    EXPECT_EQ(rawRowBytes(grey), 1u);
    ScanParameters colour;
    colour.BitsPerPixel = 24;
    colour.WidthPixels = 3;
    EXPECT_EQ(rawRowBytes(colour), 9u);
    colour.WidthPixels = 0x0AAAAAAB; // 24 x this wraps in 32 bits, as the row formula does
    EXPECT_EQ(rawRowBytes(colour), uint32_t(24u * 0x0AAAAAABu) / 8);
}

// Catches replies whose fields land on the wrong bytes.
TEST(SimRecords, RepliesAtTheirOffsets) {
    ScannerStatus status;
    status.Behavior = kBehaviorBusy;
    status.ADFPaperStatus = 1;
    status.ADFStatus = kADFStatusCoverOpen;
    status.RequestStamp = 0x11223344;
    EXPECT_EQ(bytesOf(encodeScannerStatus(status)), hex("00 00 00 03  00 00 01 04  44 33 22 11"));

    std::vector<uint8_t> job(32, 0);
    for (uint8_t b : {0x07, 0x00, 0x00, 0x00})
        job.push_back(b);
    EXPECT_EQ(bytesOf(encodeJobReply(7)), job);
    EXPECT_EQ(bytesOf(encodeJobReply(kJobIdentifyBusy)).back(), 0xFF);

    EXPECT_EQ(bytesOf(encodeBlockHeader(0x1234, true, 1)), hex("54 57 41 49 4e 4a 50 47  34 12 00 00  01 01 00 00"));
    EXPECT_EQ(bytesOf(encodeBlockHeader(5, false, 0)), hex("54 57 41 49 4e 4a 50 47  05 00 00 00  00 00 00 00"));
}

// Catches a device-information exchange read or written off its table, or a long model name
// that loses its terminating NUL.
TEST(SimRecords, DeviceInformationAtItsOffsets) {
    const DeviceInfoRequest request = parseDeviceInfoRequest(hex("4e 45 54 43  10 00 00 00  78 56 34 12").data());
    EXPECT_EQ(networkIDText(request.networkID), "NETC");
    EXPECT_EQ(request.PacketType, kDeviceInfoRequestType);
    EXPECT_EQ(request.TimeStamp, 0x12345678u);

    DeviceInfo info;
    info.networkID = networkIDFromText("NETB");
    info.PacketType = kDeviceInfoReplyType;
    info.ScannerStatus = 1;
    info.TimeStamp = 0x01020304;
    info.ScannerType = 0x0F;
    info.DeviceCurrentStatus = kDeviceErrorPaperJam;
    info.ModelName = "RQ-1";
    std::vector<uint8_t> expected = hex("4e 45 54 42  20 01 00 00  04 03 02 01  0f 04 00 04  52 51 2d 31");
    expected.resize(kDeviceInfoReplySize, 0);
    EXPECT_EQ(bytesOf(encodeDeviceInfo(info)), expected);

    info.ModelName = std::string(70, 'M');
    const auto longName = encodeDeviceInfo(info);
    EXPECT_EQ(longName[15], 63);
    EXPECT_EQ(longName[16 + 62], 'M');
    EXPECT_EQ(longName[79], 0);
}

struct FramingCase {
    const char* name;
    const char* family;
    // Hex commands written in order; the transcript's last command is checked.
    std::vector<std::string> commands;
    const char* expectedName;
    bool expectedSecondWord;
    int expectedPaperSource;
    bool accepted;
};

class SimWireFraming : public ::testing::TestWithParam<FramingCase> {};

// Catches the simulator framing a family's commands other than the tables do: the code alone
// (base), the code and the job identifier (newer families), and the TARVO parameter query.
TEST_P(SimWireFraming, CommandsAreReadAsTheTablesFrameThem) {
    const FramingCase& c = GetParam();
    SimConfig config;
    config.networkID = c.family;
    config.strictJobIdentify = true;
    SimScanner scanner(config);
    ASSERT_TRUE(scanner.ok()) << scanner.error();
    auto connection = scanner.connect();
    for (const std::string& text : c.commands) {
        const std::vector<uint8_t> bytes = hex(text);
        connection->write(bytes.data(), bytes.size());
        std::vector<uint8_t> out(connection->pendingBytes());
        connection->read(out.data(), out.size());
    }
    const std::vector<SimCommand> transcript = scanner.transcript();
    ASSERT_EQ(transcript.size(), c.commands.size());
    const SimCommand& last = transcript.back();
    EXPECT_EQ(last.name(), c.expectedName) << last.describe();
    EXPECT_EQ(last.hasSecondWord, c.expectedSecondWord) << last.describe();
    EXPECT_EQ(last.paperSource, c.expectedPaperSource) << last.describe();
    EXPECT_EQ(last.accepted, c.accepted) << last.describe();
}

// The simulator hands out its first job as 0x101.
const std::string kParameters300 = "01 01 02 00 2c 01 00 00 2c 01 00 00 0c 00 00 00 08 00 00 00 "
                                   "00 00 00 00 00 00 00 00 18 00 01 00";

INSTANTIATE_TEST_SUITE_P(
    Families, SimWireFraming,
    ::testing::Values(
        FramingCase{"TarvoParameterQueryCarriesThePaperSource",
                    "NETC",
                    {"02 00 00 00 04 00 00 00 04 00 00 00"},
                    "Get_Scanner_Parameter",
                    false,
                    4,
                    true},
        FramingCase{
            "KestrelParameterQueryIsTheCodeAlone", "NETB", {"02 00 00 00"}, "Get_Scanner_Parameter", false, 0, true},
        FramingCase{"KestrelStartCarriesTheJob",
                    "NETB",
                    {"02 00 00 00", "03 00 00 00 01 01 00 00 " + kParameters300, "04 00 00 00 01 01 00 00"},
                    "Scanner_Start_Scan",
                    true,
                    0,
                    true},
        FramingCase{"KestrelStartWithAnotherJobIsRefused",
                    "NETB",
                    {"02 00 00 00", "03 00 00 00 01 01 00 00 " + kParameters300, "04 00 00 00 07 00 00 00"},
                    "Scanner_Start_Scan",
                    true,
                    0,
                    false},
        FramingCase{"BaseParametersFollowTheCode",
                    "NETL",
                    {"03 00 00 00 " + kParameters300, "04 00 00 00"},
                    "Scanner_Start_Scan",
                    false,
                    0,
                    true},
        FramingCase{
            "StatusQueryCarriesItsStamp", "NETA", {"01 00 00 00 2a 00 00 00"}, "Get_Scanner_Status", true, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a status reply or a parameter record the model takes from the wrong bytes end to end:
// the stamp sent at bytes 4 to 7 comes back at bytes 8 to 11 (the feeder's paper at byte 6), and the raw area given at bytes
// 12 to 19 of the record is the one scanned.
TEST(SimRecords, ModelEchoesTheStampAndScansTheAreaItWasGiven) {
    auto exchange = [](SimConnection& connection, const std::string& text) {
        const std::vector<uint8_t> bytes = hex(text);
        connection.write(bytes.data(), bytes.size());
        std::vector<uint8_t> reply(connection.pendingBytes());
        reply.resize(connection.read(reply.data(), reply.size()));
        return reply;
    };
    SimConfig kestrel;
    kestrel.networkID = "NETA";
    kestrel.feederSheets = 2; // paper in the feeder: byte 6
    SimScanner stamped(kestrel);
    ASSERT_TRUE(stamped.ok()) << stamped.error();
    EXPECT_EQ(exchange(*stamped.connect(), "01 00 00 00 2a 00 00 00"), hex("00 00 00 00 00 00 01 00 2a 00 00 00"));

    SimConfig base;
    base.networkID = "NETL";
    SimScanner scanner(base);
    ASSERT_TRUE(scanner.ok()) << scanner.error();
    auto connection = scanner.connect();
    // Raw grey rows of 8 pixels, 4 rows: exactly 32 bytes come back.
    EXPECT_TRUE(exchange(*connection, "03 00 00 00  01 01 01 00  2c 01 00 00  2c 01 00 00  08 00 00 00"
                                      "04 00 00 00  00 00 00 00  00 00 00 00  08 00 00 00")
                    .empty());
    EXPECT_EQ(exchange(*connection, "04 00 00 00").size(), 32u);
    const std::vector<SimCommand> transcript = scanner.transcript();
    ASSERT_EQ(transcript.size(), 2u);
    ASSERT_TRUE(transcript[0].parameters.has_value()) << transcript[0].describe();
    EXPECT_EQ(transcript[0].parameters->WidthPixels, 8u);
    EXPECT_EQ(transcript[0].parameters->HeightPixels, 4u);
    EXPECT_EQ(transcript[0].parameters->BitsPerPixel, 8);
    EXPECT_EQ(transcript[0].parameters->DataFormat, 0);
    EXPECT_TRUE(transcript[1].accepted) << transcript[1].describe();
}

} // namespace
} // namespace rq
