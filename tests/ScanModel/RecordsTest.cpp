// Wire records byte by byte: what the scanner receives and how its replies are read.

#include "ScanModel/ProtocolRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace rq {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the record's own memory, padding included, so a comparison with a literal byte list
// checks field order, field widths and byte order all at once. Record must be a plain struct
// without pointers for those bytes to mean anything.
template <typename Record>
Bytes bytesOf(const Record& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof record);
}

// Value-initialization zeroes the reserved bytes, which the byte comparison also covers. XPosition
// has three different non-zero bytes, so a swapped order cannot pass: 0x010203 has to appear as 03
// 02 01 00.
SCAN_SETPARAMETER sampleParameters() {
    SCAN_SETPARAMETER p{};
    p.PaperSource = kPaperSourceADF;
    p.ScanMode = 1;
    p.ColorMode = 2;
    p.XResolution = 300;
    p.YResolution = 300;
    p.WidthPixels = 2544;
    p.HeightPixels = 3504;
    p.XPosition = 0x010203;
    p.YPosition = 16;
    p.BitsPerPixel = 24;
    p.DataFormat = 1;
    return p;
}

// Written out by hand instead of derived from the struct, so that a layout change fails the test.
// It holds 32 bytes: four single bytes, six 32-bit values and four closing bytes. A 4-byte command
// in front makes 36, and a job identifier as well makes 40.
const Bytes kSampleParameterBytes = {
    0x02, 0x01, 0x02, 0x00, // source, mode, colour, reserved
    0x2C, 0x01, 0x00, 0x00, // XResolution 300
    0x2C, 0x01, 0x00, 0x00, // YResolution 300
    0xF0, 0x09, 0x00, 0x00, // WidthPixels 2544
    0xB0, 0x0D, 0x00, 0x00, // HeightPixels 3504
    0x03, 0x02, 0x01, 0x00, // XPosition
    0x10, 0x00, 0x00, 0x00, // YPosition 16
    0x18, 0x00, 0x01, 0x00, // bits, RGB sequence, JPEG, reserved
};

// The first argument is taken by value, so appending to it leaves the caller's bytes alone.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The command is already built when the parameter list is evaluated; the test body only compares.
// The name becomes the test's suffix, so it must be unique within the suite and hold only
// characters that gtest accepts in a test name.
struct CommandCase {
    const char* name;
    Bytes built;
    Bytes expected;
};

class CommandBytes : public ::testing::TestWithParam<CommandCase> {};

// Catches a wrong byte order, prefix or record placement in what goes on the wire.
TEST_P(CommandBytes, MatchTheWire) {
    EXPECT_EQ(GetParam().built, GetParam().expected);
}

// The command number fills the first four bytes, low byte first, and a job identifier or status
// stamp the next four: job 0x0A0B0C0D goes out as 0D 0C 0B 0A. The Tarvo request has 4 in that
// second place, which equals the number of bytes after it. The device-information request has no
// command number: it starts with the network ID, padded with zeros when the text is short, and
// ends with the stamp.
INSTANTIATE_TEST_SUITE_P(
    Framing, CommandBytes,
    ::testing::Values(
        CommandCase{"BaseStart", buildCommand(Scanner_Start_Scan), {4, 0, 0, 0}},
        CommandCase{"KestrelStart", buildJobCommand(Scanner_Start_Scan, 7), {4, 0, 0, 0, 7, 0, 0, 0}},
        CommandCase{"PageDoneJob", buildJobCommand(Set_Page_Done, 0x0A0B0C0D), {30, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A}},
        CommandCase{"CancelBase", buildCommand(Set_Cancel_scan), {12, 0, 0, 0}},
        CommandCase{"JobDoneJob", buildJobCommand(Set_Job_Done, 1), {13, 0, 0, 0, 1, 0, 0, 0}},
        CommandCase{
            "StatusWithStamp", buildJobCommand(Get_Scanner_Status, 0x65000001), {1, 0, 0, 0, 0x01, 0x00, 0x00, 0x65}},
        CommandCase{"SetParameterBase36", buildCommand(Set_Scanner_Parameter, sampleParameters()),
                    concat({3, 0, 0, 0}, kSampleParameterBytes)},
        CommandCase{"SetParameterJob40", buildJobCommand(Set_Scanner_Parameter, 0x1234, sampleParameters()),
                    concat({3, 0, 0, 0, 0x34, 0x12, 0, 0}, kSampleParameterBytes)},
        CommandCase{"TarvoGetParameter",
                    bytesOf(makeTarvoGetParameterRequest(kPaperSourceARDF)),
                    {2, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0}},
        CommandCase{"DeviceInfoRequest",
                    bytesOf(makeDeviceInfoRequest(networkIDFromText("NETC"), 0x01020304)),
                    {'N', 'E', 'T', 'C', 16, 0, 0, 0, 4, 3, 2, 1}},
        CommandCase{"DeviceInfoRequestShortID",
                    bytesOf(makeDeviceInfoRequest(networkIDFromText("NE"), 0)),
                    {'N', 'E', 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a parser that reads past a short reply or leaves garbage where bytes are missing.
TEST(RecordReplies, ShortRepliesAreZeroFilled) {
    // Behavior is byte 3, so it arrives. Bytes 6 and 7 and the stamp at 8 to 11 do not, and must
    // read as zero, which for ADFStatus equals kADFStatusReady.
    const uint8_t status[5] = {9, 9, 9, kBehaviorBusy, 9};
    const SCANNER_STATUS s = parseScannerStatus(status, sizeof status);
    EXPECT_EQ(s.Behavior, kBehaviorBusy);
    EXPECT_EQ(s.ADFPaperStatus, 0);
    EXPECT_EQ(s.ADFStatus, kADFStatusReady);
    // The cast hands gtest a temporary copy, so its reference parameter never binds to the
    // record's own field; the other 32-bit fields here are read the same way.
    EXPECT_EQ(uint32_t(s.RequestStamp), 0u);

    // A null buffer gives an all-zero record even though the length claims 12 bytes.
    const SCANNER_STATUS none = parseScannerStatus(nullptr, 12);
    EXPECT_EQ(bytesOf(none), Bytes(12, 0));

    // The job identifier is the last four bytes of the 36. All four set to FF mean busy; with only
    // 34 received, the two missing high bytes become zero and the value is 0x0000FFFF, which no
    // longer equals the busy mark.
    Bytes reply(36, 0);
    std::memset(reply.data() + 32, 0xFF, 4);
    EXPECT_EQ(uint32_t(parseGetParameterReply(reply.data(), reply.size()).JobIdentify), kJobIdentifyBusy);
    EXPECT_EQ(uint32_t(parseGetParameterReply(reply.data(), 34).JobIdentify), 0x0000FFFFu);

    // Six bytes end just after ScannerStatus. The type at byte 12 and the name from byte 16 are
    // missing, so the type is 0 and the name empty.
    const uint8_t info[6] = {'N', 'E', 'T', 'L', kDeviceInfoReplyType, 1};
    const tagResponseDeviceInfo d = parseDeviceInfoReply(info, sizeof info);
    EXPECT_EQ(d.PacketType, kDeviceInfoReplyType);
    EXPECT_EQ(d.ScannerStatus, 1);
    EXPECT_EQ(d.ScannerType, 0);
    EXPECT_EQ(modelNameOf(d), "");
}

// Catches fields read at the wrong offset or in the wrong byte order.
TEST(RecordReplies, FieldsSitAtTheirOffsets) {
    // Neighbouring bytes 6 and 7 differ, so reading one in place of the other fails.
    const uint8_t status[12] = {0, 0, 0, 3, 0, 0, 1, 4, 0x78, 0x56, 0x34, 0x12};
    const SCANNER_STATUS s = parseScannerStatus(status, sizeof status);
    EXPECT_EQ(s.Behavior, 3);
    EXPECT_EQ(s.ADFPaperStatus, 1);
    EXPECT_EQ(s.ADFStatus, kADFStatusCoverOpen);
    EXPECT_EQ(uint32_t(s.RequestStamp), 0x12345678u);

    // The size is 16 bytes of fields plus the 64-byte name. The scanner type is a set of bits, so
    // flatbed and DADF together read as 0x09.
    Bytes info(80, 0);
    std::memcpy(info.data(), "NETB", 4);
    info[4] = 0x20;
    info[8] = 0xEF, info[9] = 0xBE, info[10] = 0xAD, info[11] = 0xDE;
    info[12] = kScannerTypeFlatbed | kScannerTypeDADF;
    info[13] = kDeviceErrorPaperJam;
    info[15] = 5;
    std::memcpy(info.data() + 16, "MX-10", 5);
    const tagResponseDeviceInfo d = parseDeviceInfoReply(info.data(), info.size());
    EXPECT_EQ(uint32_t(d.TimeStamp), 0xDEADBEEFu);
    EXPECT_EQ(d.ScannerType, 0x09);
    EXPECT_EQ(d.DeviceCurrentStatus, kDeviceErrorPaperJam);
    EXPECT_EQ(d.ModelNameLength, 5);
    EXPECT_EQ(modelNameOf(d), "MX-10");
}

// Catches a model-name reader that runs past the 64-byte field when the scanner omits the NUL.
TEST(RecordReplies, ModelNameStopsAtTheFieldEnd) {
    // The fill also sets the length byte at 15 to 'A', which is 65, one more than the field holds.
    // Neither a NUL nor that length can end the name at 64, so the field's size has to.
    Bytes info(80, 'A');
    EXPECT_EQ(modelNameOf(parseDeviceInfoReply(info.data(), info.size())), std::string(64, 'A'));
}

// The text read back differs from the input when the input is too long: "NETLX" is stored as N, E,
// T, L and comes back as "NETL".
struct NetworkIDCase {
    const char* name;
    const char* text;
    NetworkID bytes;
    const char* backToText;
};

class NetworkIDs : public ::testing::TestWithParam<NetworkIDCase> {};

// Catches an ID helper that overruns four bytes or leaves stale bytes behind a short text.
TEST_P(NetworkIDs, KeepFourBytes) {
    // The two directions are checked apart, so an error in one cannot be cancelled out by the
    // other.
    EXPECT_EQ(networkIDFromText(GetParam().text), GetParam().bytes);
    EXPECT_EQ(networkIDText(GetParam().bytes), GetParam().backToText);
}

INSTANTIATE_TEST_SUITE_P(Texts, NetworkIDs,
                         ::testing::Values(NetworkIDCase{"Exact", "NETC", {'N', 'E', 'T', 'C'}, "NETC"},
                                           NetworkIDCase{"Longer", "NETLX", {'N', 'E', 'T', 'L'}, "NETL"},
                                           NetworkIDCase{"Shorter", "NE", {'N', 'E', 0, 0}, "NE"},
                                           NetworkIDCase{"Empty", "", {0, 0, 0, 0}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RowCase {
    const char* name;
    uint8_t bitsPerPixel;
    uint32_t widthPixels;
    uint32_t rowBytes;
};

class RawRows : public ::testing::TestWithParam<RowCase> {};

// Catches row sizes computed in another width or rounded the wrong way.
TEST_P(RawRows, SizeFromBitsAndWidth) {
    // The row size must follow from these two fields alone; the rest of the record stays zero.
    SCAN_SETPARAMETER p{};
    p.BitsPerPixel = GetParam().bitsPerPixel;
    p.WidthPixels = GetParam().widthPixels;
    EXPECT_EQ(rawRowBytes(p), GetParam().rowBytes);
}

// Bits times width, divided by 8 with the remainder dropped: 24 x 2544 = 61056 bits give 7632
// bytes, and 7 bits give 0. In the wrapping case the product is 4294967304, of which 32 bits keep
// 8, so the row is 1 byte.
INSTANTIATE_TEST_SUITE_P(Rows, RawRows,
                         ::testing::Values(RowCase{"OnePixelGrey", 8, 1, 1}, RowCase{"ThreePixelColour", 24, 3, 9},
                                           RowCase{"A4Colour300", 24, 2544, 7632}, RowCase{"RoundsDown", 1, 7, 0},
                                           // 24 x 0x0AAAAAAB wraps in 32 bits before the division.
                                           RowCase{"Wraps32Bits", 24, 0x0AAAAAABu, uint32_t(24u * 0x0AAAAAABu) / 8u}),
                         [](const auto& info) { return std::string(info.param.name); });

// The buffer is a full 16 bytes in each case; received is how many of them the parser and the
// check are told arrived.
struct HeaderCase {
    const char* name;
    Bytes bytes;
    size_t received;
    bool valid;
};

class BlockHeaders : public ::testing::TestWithParam<HeaderCase> {};

// The magic is copied as exactly eight bytes, so a caller must pass at least eight characters. The
// last two bytes are filled with non-zero values, so a flag read from there by mistake would show.
Bytes header(const char* magic, uint32_t length, uint8_t last, uint8_t side) {
    Bytes h(16, 0);
    std::memcpy(h.data(), magic, 8);
    storeLE32(h.data() + 8, length);
    h[12] = last;
    h[13] = side;
    h[14] = 0xAA;
    h[15] = 0xBB;
    return h;
}

// Catches a header accepted with a short read or a wrong magic.
TEST_P(BlockHeaders, Validity) {
    // The same count goes to both calls. At 15 bytes the magic, length and flags are all present,
    // yet the header must be refused, so the count itself has to be checked and not just the
    // magic.
    const HeaderCase& c = GetParam();
    const JPEG_BLOCK_HEADER h = parseBlockHeader(c.bytes.data(), c.received);
    EXPECT_EQ(isValidBlockHeader(h, c.received), c.valid);
}

// WrongMagic differs only in its eighth character, so a comparison that stops early would let it
// through.
INSTANTIATE_TEST_SUITE_P(Headers, BlockHeaders,
                         ::testing::Values(HeaderCase{"Good", header("TWAINJPG", 4096, 0, 0), 16, true},
                                           HeaderCase{"ShortRead", header("TWAINJPG", 4096, 0, 0), 15, false},
                                           HeaderCase{"NothingRead", header("TWAINJPG", 4096, 0, 0), 0, false},
                                           HeaderCase{"WrongMagic", header("TWAINJPX", 4096, 0, 0), 16, false},
                                           HeaderCase{"LowerCaseMagic", header("twainjpg", 4096, 0, 0), 16, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches block fields read at the wrong offset or in the wrong byte order.
TEST(BlockHeaderFields, LengthLastAndSide) {
    // The length is stored as 45 23 01 00, so a reversed or shifted read gives another number.
    const Bytes bytes = header("TWAINJPG", 0x00012345, 1, 1);
    const JPEG_BLOCK_HEADER h = parseBlockHeader(bytes.data(), bytes.size());
    EXPECT_EQ(uint32_t(h.BlockLength), 0x00012345u);
    EXPECT_EQ(h.LastBlock, 1);
    EXPECT_EQ(h.Side, 1);
}

} // namespace
} // namespace rq
