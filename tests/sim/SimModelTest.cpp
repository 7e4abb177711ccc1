// The simulated scanner's model, driven byte by byte without sockets.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "SimTestSupport.h"
#include "sim/SimJpegEncoder.h"
#include "sim/SimScanner.h"
#include "sim/TestChart.h"

namespace rq {
namespace {

using namespace simtest;
using G = TestChartGeometry;

// Drives one data connection as a client would.
struct Client {
    Client(SimScanner& s) : scanner(s), connection(s.connect()), framing(s.framing()) {}

    std::vector<uint8_t> send(const std::vector<uint8_t>& bytes) {
        connection->write(bytes.data(), bytes.size());
        return drain();
    }
    // Everything queued up to the next hold.
    std::vector<uint8_t> drain() {
        std::vector<uint8_t> out(connection->pendingBytes());
        out.resize(connection->read(out.data(), out.size()));
        return out;
    }
    uint32_t openJob(uint8_t source) {
        if (framing == SimFraming::Base)
            return 0;
        const auto reply = send(getParameterCommand(framing, source));
        EXPECT_EQ(reply.size(), sizeof(SCAN_GETPARAMETER));
        job = parseGetParameterReply(reply.data(), reply.size()).JobIdentify;
        return job;
    }
    SCANNER_STATUS status(uint32_t stamp) {
        const auto reply = send(command(framing, Get_Scanner_Status, stamp));
        EXPECT_EQ(reply.size(), sizeof(SCANNER_STATUS));
        return parseScannerStatus(reply.data(), reply.size());
    }
    // Parameters, then start: what the scanner sends up to the first hold.
    std::vector<uint8_t> scan(const SCAN_SETPARAMETER& p) {
        EXPECT_TRUE(send(command(framing, Set_Scanner_Parameter, job, &p)).empty());
        return send(command(framing, Scanner_Start_Scan, job));
    }
    void pageDone() { send(command(framing, Set_Page_Done, job)); }

    SimScanner& scanner;
    std::unique_ptr<SimConnection> connection;
    SimFraming framing;
    uint32_t job = 0;
};

SimConfig configFor(const char* id) {
    SimConfig config;
    config.networkID = id;
    config.blockSize = 4096;
    return config;
}

bool isDark(const uint8_t* p) {
    return p != nullptr && p[0] < 100;
}

// The side letter's dot at column 4, row 1 is set in "B" and not in "F".
bool showsBack(const Image& image, int dpi) {
    const uint8_t* p = image.at(G::sideMark.x + 4.5 * G::fontDot, G::sideMark.y + 1.5 * G::fontDot, dpi);
    EXPECT_NE(p, nullptr);
    return p != nullptr && !isDark(p);
}

// The first digit's dot at column 1, row 0 is set in "2" and not in "1".
bool showsTwo(const Image& image, int dpi) {
    const uint8_t* p = image.at(G::pageNumber.x + 1.5 * G::fontDot, G::pageNumber.y + 0.5 * G::fontDot, dpi);
    return p != nullptr && !isDark(p);
}

const SCAN_SETPARAMETER kSmallFlatbed = parameters(kPaperSourceFlatbed, 100, 0, 0, 96, 64);
// The whole bed at 50 dpi: small, and every chart feature is in it.
SCAN_SETPARAMETER wholeBed(uint8_t source, uint8_t bpp = 24) {
    return parameters(source, 50, 0, 0, 426, 585, bpp);
}

// ---------------------------------------------------------------------------------------------

struct FramingCase {
    const char* name;
    const char* id;
    std::vector<size_t> commandSizes; // status, [parameter query], set, start, page done, job done
    bool stampEchoed;
};

class SimFramingTest : public ::testing::TestWithParam<FramingCase> {};

// Catches a family framed with the wrong head sizes, a missing stamp echo or job identifier, or
// a page that is not a complete JPEG at the requested size.
TEST_P(SimFramingTest, FlatbedJobIsFramedAsTheFamilyFramesIt) {
    const FramingCase& c = GetParam();
    SimScanner scanner(configFor(c.id));
    ASSERT_TRUE(scanner.ok()) << scanner.error();
    Client client(scanner);

    const SCANNER_STATUS status = client.status(4242);
    EXPECT_EQ(status.RequestStamp, c.stampEchoed ? 4242u : 0u);
    EXPECT_EQ(status.ADFPaperStatus, 1);
    const uint32_t job = client.openJob(kPaperSourceFlatbed);
    if (client.framing != SimFraming::Base) {
        EXPECT_TRUE(job != 0 && job != kJobIdentifyBusy);
    }

    const auto stream = client.scan(kSmallFlatbed);
    size_t consumed = 0;
    const auto blocks = parseBlocks(stream, &consumed);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(consumed, stream.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_TRUE(blocks[i].magicOk());
        EXPECT_EQ(blocks[i].header.LastBlock != 0, i + 1 == blocks.size());
    }
    const Image image = decodeJpeg(joinSide(blocks, 0));
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 96);
    EXPECT_EQ(image.height, 64);
    EXPECT_EQ(image.components, 3);
    EXPECT_EQ(image.xDensity, 100);
    EXPECT_FALSE(image.progressive);
    client.pageDone();
    client.send(command(client.framing, Set_Job_Done, job));

    std::vector<size_t> sizes;
    for (const SimCommand& command : scanner.transcript()) {
        EXPECT_TRUE(command.accepted) << command.describe();
        sizes.push_back(command.raw.size());
    }
    EXPECT_EQ(sizes, c.commandSizes);
    EXPECT_FALSE(scanner.jobOpen());
}

INSTANTIATE_TEST_SUITE_P(Families, SimFramingTest,
                         ::testing::Values(FramingCase{"NETL_base", "NETL", {4, 36, 4, 4, 4}, false},
                                           FramingCase{"NETA_kestrel", "NETA", {8, 4, 40, 8, 8, 8}, true},
                                           FramingCase{"NETB_kestrel", "NETB", {8, 4, 40, 8, 8, 8}, true},
                                           FramingCase{"NETC_tarvo", "NETC", {8, 12, 40, 8, 8, 8}, true},
                                           FramingCase{"unknown_id_kestrel", "QQQQ", {8, 4, 40, 8, 8, 8}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

struct ChartPoint {
    const char* name;
    double x, y; // inches
    SimColour colour;
};

class SimChartTest : public ::testing::TestWithParam<ChartPoint> {
protected:
    static void SetUpTestSuite() {
        SimScanner scanner(configFor("NETC"));
        for (uint8_t bpp : {uint8_t(24), uint8_t(8)}) {
            Client client(scanner);
            client.openJob(kPaperSourceFlatbed);
            Image& image = bpp == 24 ? colour() : grey();
            image = decodeJpeg(joinSide(parseBlocks(client.scan(wholeBed(kPaperSourceFlatbed, bpp))), 0));
        }
    }
    static Image& colour() {
        static Image image;
        return image;
    }
    static Image& grey() {
        static Image image;
        return image;
    }
};

// Catches a chart drawn away from its published geometry, wrong colours, or grey scans that are
// not the luma of the colour ones.
TEST_P(SimChartTest, ScanShowsThePublishedGeometry) {
    const ChartPoint& point = GetParam();
    ASSERT_TRUE(colour().ok && grey().ok);
    ASSERT_EQ(colour().width, 426);
    ASSERT_EQ(grey().components, 1);
    const uint8_t* rgb = colour().at(point.x, point.y, 50);
    const uint8_t* g = grey().at(point.x, point.y, 50);
    ASSERT_TRUE(rgb && g);
    EXPECT_NEAR(rgb[0], point.colour.r, 24);
    EXPECT_NEAR(rgb[1], point.colour.g, 24);
    EXPECT_NEAR(rgb[2], point.colour.b, 24);
    EXPECT_NEAR(g[0], simLuma(point.colour.r, point.colour.g, point.colour.b), 16);
}

SimRectInches centreOf(SimRectInches r) {
    return {r.x + r.width / 2, r.y + r.height / 2, 0, 0};
}
ChartPoint at(const char* name, SimRectInches r, SimColour c) {
    const SimRectInches m = centreOf(r);
    return {name, m.x, m.y, c};
}

INSTANTIATE_TEST_SUITE_P(Points, SimChartTest,
                         ::testing::Values(ChartPoint{"bed_top_left", 0.3, 0.3, G::bedColour},
                                           ChartPoint{"bed_bottom_right", 8.2, 11.4, G::bedColour},
                                           ChartPoint{"document_lower_part", 3.75, 8.5, G::documentColour},
                                           ChartPoint{"document_just_inside_top_left", 1.05, 1.55, G::documentColour},
                                           ChartPoint{"just_outside_document_right", 6.55, 5.0, G::bedColour},
                                           at("orientation_mark", G::orientationMark, G::markColour),
                                           at("grey_step_0", G::greyStepRect(0), {0, 0, 0}),
                                           at("grey_step_8", G::greyStepRect(8), {136, 136, 136}),
                                           at("grey_step_15", G::greyStepRect(15), {255, 255, 255}),
                                           at("patch_red", G::patchRect(0), G::patchColour(0)),
                                           at("patch_blue", G::patchRect(2), G::patchColour(2)),
                                           at("patch_yellow", G::patchRect(5), G::patchColour(5))),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches an area offset applied in the wrong direction or at the wrong resolution.
TEST(SimChart, AreaOffsetPlacesTheCornerOfTheDocument) {
    SimScanner scanner(configFor("NETA"));
    Client client(scanner);
    client.openJob(kPaperSourceFlatbed);
    // 300 dpi from (0.9 in, 1.4 in): the document's corner is 30 pixels in on both axes.
    const auto p = parameters(kPaperSourceFlatbed, 300, 270, 420, 240, 240, 8);
    const Image image = decodeJpeg(joinSide(parseBlocks(client.scan(p)), 0));
    ASSERT_TRUE(image.ok);
    auto px = [&](int x, int y) { return int(image.pixels[size_t(y) * 240 + x]); };
    EXPECT_GT(px(25, 25), 200);   // bed
    EXPECT_GT(px(35, 25), 200);   // above the document
    EXPECT_LT(px(35, 35), 80);    // document
    EXPECT_GT(px(120, 140), 200); // orientation mark: 1.25 to 1.75 in -> 105 to 255, 105 to 255
}

// ---------------------------------------------------------------------------------------------

struct RawCase {
    const char* name;
    uint8_t bpp;
    uint32_t width;
    uint32_t height;
    size_t rowBytes;
};

class SimRawTest : public ::testing::TestWithParam<RawCase> {};

// Catches raw rows of the wrong length or carrying headers.
TEST_P(SimRawTest, RowsHaveExactlyTheRecordsLength) {
    const RawCase& c = GetParam();
    SimScanner scanner(configFor("NETB"));
    Client client(scanner);
    client.openJob(kPaperSourceFlatbed);
    // From the middle of the document's empty lower part.
    const auto data = client.scan(parameters(kPaperSourceFlatbed, 100, 300, 800, c.width, c.height, c.bpp, 0));
    ASSERT_EQ(data.size(), c.rowBytes * c.height);
    EXPECT_NEAR(data.front(), 40, 2);
    EXPECT_NEAR(data.back(), 40, 2);
}

INSTANTIATE_TEST_SUITE_P(Rows, SimRawTest,
                         ::testing::Values(RawCase{"grey_1px", 8, 1, 5, 1}, RawCase{"colour_3px", 24, 3, 4, 9},
                                           RawCase{"grey_wide", 8, 101, 7, 101}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

// Catches sheets that do not run out, a paper status that does not follow them, or feeder pages
// whose content does not say which sheet and side they are.
TEST(SimFeeder, OneSidedSheetsRunOutInOrder) {
    SimConfig config = configFor("NETC");
    config.feederSheets = 2;
    SimScanner scanner(config);
    Client client(scanner);
    client.openJob(kPaperSourceADF);
    const Image first = decodeJpeg(joinSide(parseBlocks(client.scan(wholeBed(kPaperSourceADF))), 0));
    client.pageDone();
    EXPECT_EQ(client.status(1).ADFPaperStatus, 1);
    const Image second = decodeJpeg(joinSide(parseBlocks(client.scan(wholeBed(kPaperSourceADF))), 0));
    client.pageDone();
    EXPECT_EQ(client.status(2).ADFPaperStatus, 0);
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_FALSE(showsTwo(first, 50));
    EXPECT_TRUE(showsTwo(second, 50));
    EXPECT_FALSE(showsBack(first, 50));

    EXPECT_TRUE(client.scan(wholeBed(kPaperSourceADF)).empty()); // no paper: nothing comes
    const auto transcript = scanner.transcript();
    EXPECT_FALSE(transcript.back().accepted);
    EXPECT_EQ(transcript.back().note, "no paper in the feeder");
}

// Catches a two-sided sheet of paper source 3 that skips its back or drops the sheet too early.
TEST(SimFeeder, PagewiseTwoSidedSheetGivesFrontThenBack) {
    SimConfig config = configFor("NETB");
    config.feederSheets = 1;
    SimScanner scanner(config);
    Client client(scanner);
    client.openJob(kPaperSourceARDF);
    const Image front = decodeJpeg(joinSide(parseBlocks(client.scan(wholeBed(kPaperSourceARDF))), 0));
    client.pageDone();
    EXPECT_EQ(client.status(1).ADFPaperStatus, 1); // the back is still to come
    const auto backStream = parseBlocks(client.scan(wholeBed(kPaperSourceARDF)));
    client.pageDone();
    EXPECT_EQ(client.status(2).ADFPaperStatus, 0);
    const Image back = decodeJpeg(joinSide(backStream, 0));
    ASSERT_TRUE(front.ok && back.ok);
    EXPECT_FALSE(showsBack(front, 50));
    EXPECT_TRUE(showsBack(back, 50));
    for (const Block& b : backStream)
        EXPECT_EQ(b.header.Side, 0) << "only interleaved streams mark sides";
}

// Catches a half-scanned sheet taken out of the feeder by a connection that did not scan it, and
// kept in it after the job that scanned it ended.
TEST(SimFeeder, PendingBackSideBelongsToItsJob) {
    SimConfig config = configFor("NETC");
    config.feederSheets = 2;
    SimScanner scanner(config);
    Client client(scanner);
    client.openJob(kPaperSourceARDF);
    ASSERT_FALSE(client.scan(wholeBed(kPaperSourceARDF)).empty());
    client.pageDone();
    {
        Client onlooker(scanner);
        onlooker.status(1);
    }
    EXPECT_EQ(scanner.sheetsLeft(), 2);
    const Image back = decodeJpeg(joinSide(parseBlocks(client.scan(wholeBed(kPaperSourceARDF))), 0));
    ASSERT_TRUE(back.ok);
    EXPECT_TRUE(showsBack(back, 50));
    client.pageDone();
    EXPECT_EQ(scanner.sheetsLeft(), 1);
    ASSERT_FALSE(client.scan(wholeBed(kPaperSourceARDF)).empty()); // front of sheet 2
    client.send(command(client.framing, Set_Job_Done, client.job));
    EXPECT_EQ(scanner.sheetsLeft(), 0); // its back was never asked for: out with the job
}

// Catches an interleaved two-sided stream whose sides are not marked, not interleaved, or whose
// sides do not each end with one last block.
TEST(SimFeeder, InterleavedTwoSidedSheetMarksAndEndsBothSides) {
    SimConfig config = configFor("NETC");
    config.feederSheets = 1;
    config.blockSize = 2048;
    SimScanner scanner(config);
    Client client(scanner);
    client.openJob(kPaperSourceDADF);
    const auto blocks = parseBlocks(client.scan(wholeBed(kPaperSourceDADF)));
    ASSERT_GE(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].header.Side, 0);
    EXPECT_EQ(blocks[1].header.Side, 1);
    int lastFront = 0, lastBack = 0;
    for (const Block& b : blocks) {
        ASSERT_LE(b.header.Side, 1);
        (b.header.Side == 0 ? lastFront : lastBack) += b.header.LastBlock ? 1 : 0;
    }
    EXPECT_EQ(lastFront, 1);
    EXPECT_EQ(lastBack, 1);
    const Image front = decodeJpeg(joinSide(blocks, 0));
    const Image back = decodeJpeg(joinSide(blocks, 1));
    ASSERT_TRUE(front.ok && back.ok);
    EXPECT_FALSE(showsBack(front, 50));
    EXPECT_TRUE(showsBack(back, 50));
    client.pageDone();
    EXPECT_EQ(client.status(1).ADFPaperStatus, 0);
    EXPECT_EQ(scanner.sheetsFed(), 1);
}

// Catches a flatbed that runs out of pages or touches the feeder.
TEST(SimFeeder, FlatbedAlwaysHasAPage) {
    SimConfig config = configFor("NETL");
    config.feederSheets = 0;
    SimScanner scanner(config);
    Client client(scanner);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(parseBlocks(client.scan(kSmallFlatbed)).empty());
        client.pageDone();
    }
    EXPECT_EQ(scanner.sheetsLeft(), 0);
    EXPECT_EQ(client.status(0).ADFPaperStatus, 0);
}

// ---------------------------------------------------------------------------------------------

struct ConditionCase {
    const char* name;
    std::function<void(SimConfig&)> set;
    uint8_t behavior, adfStatus, paper; // SCANNER_STATUS
    uint8_t scannerStatus, errorBits;   // device information
    bool jobBusy, flatbedScans, feederScans;
};

class SimConditionTest : public ::testing::TestWithParam<ConditionCase> {};

// Catches a condition reported in one place but not another (status, device information, job
// opening), or a scanner that scans through it.
TEST_P(SimConditionTest, IsReportedEverywhereAndBlocksWhatItShould) {
    const ConditionCase& c = GetParam();
    SimConfig config = configFor("NETB");
    c.set(config);
    SimScanner scanner(config);
    const sim::DeviceInfo info = scanner.deviceInfo(7);
    EXPECT_EQ(info.ScannerStatus, c.scannerStatus);
    EXPECT_EQ(info.DeviceCurrentStatus, c.errorBits);

    Client client(scanner);
    const SCANNER_STATUS status = client.status(99);
    EXPECT_EQ(status.Behavior, c.behavior);
    EXPECT_EQ(status.ADFStatus, c.adfStatus);
    EXPECT_EQ(status.ADFPaperStatus, c.paper);
    EXPECT_EQ(client.openJob(kPaperSourceFlatbed) == kJobIdentifyBusy, c.jobBusy);
    EXPECT_EQ(!client.scan(kSmallFlatbed).empty(), c.flatbedScans);
    client.send(command(client.framing, Set_Job_Done, client.job));
    client.openJob(kPaperSourceADF);
    EXPECT_EQ(!client.scan(wholeBed(kPaperSourceADF)).empty(), c.feederScans);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, SimConditionTest,
    ::testing::Values(
        ConditionCase{"ready", [](SimConfig&) {}, 0, 0, 1, 0, 0x00, false, true, true},
        ConditionCase{"busy", [](SimConfig& c) { c.faults.busy = true; }, 3, 0, 1, 1, 0x00, true, false, false},
        ConditionCase{"cover_open", [](SimConfig& c) { c.faults.coverOpen = true; }, 0, 4, 1, 0, 0x01, false, false,
                      false},
        ConditionCase{"feeder_fault", [](SimConfig& c) { c.faults.feederFault = true; }, 0, 2, 1, 0, 0x42, false, true,
                      false},
        ConditionCase{"empty_feeder", [](SimConfig& c) { c.feederSheets = 0; }, 0, 0, 0, 0, 0x00, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

enum class Expect { StallThenRest, DropHalfway, JamHalfway, CorruptMiddleHeader, ShortMiddlePayload };

struct StreamFaultCase {
    const char* name;
    std::function<void(SimFaults&)> set;
    Expect expect;
};

class SimStreamFaultTest : public ::testing::TestWithParam<StreamFaultCase> {};

// Catches a fault that strikes the wrong page, at the wrong place, or leaves the stream in a
// state a real scanner would not (data after a jam, a hang-up that is not one).
TEST_P(SimStreamFaultTest, StrikesHalfwayThroughItsPageOnly) {
    const StreamFaultCase& c = GetParam();
    SimConfig config = configFor("NETC");
    config.blockSize = 1000;
    c.set(config.faults);
    SimScanner scanner(config);
    Client client(scanner);
    client.openJob(kPaperSourceADF);
    const auto p = wholeBed(kPaperSourceADF);

    // Page 1 is untouched: every fault here is set for page (or sheet) 2.
    const auto clean = parseBlocks(client.scan(p));
    ASSERT_GE(clean.size(), 8u);
    EXPECT_TRUE(clean.back().header.LastBlock);
    EXPECT_EQ(client.connection->hold().kind, SimHoldKind::None);
    client.pageDone();

    const auto stream = client.scan(p);
    size_t consumed = 0;
    const auto blocks = parseBlocks(stream, &consumed);
    const size_t total = clean.size(); // sheet 2 renders the same size as sheet 1, give or take
    const SimHold hold = client.connection->hold();
    switch (c.expect) {
    case Expect::StallThenRest: {
        EXPECT_EQ(hold.kind, SimHoldKind::Stall);
        EXPECT_DOUBLE_EQ(hold.seconds, 2.5);
        EXPECT_NEAR(double(blocks.size()), double(total) / 2, 1.5);
        client.connection->releaseHold();
        auto all = stream;
        const auto rest = client.drain();
        all.insert(all.end(), rest.begin(), rest.end());
        EXPECT_TRUE(decodeJpeg(joinSide(parseBlocks(all), 0)).ok);
        break;
    }
    case Expect::DropHalfway:
        EXPECT_EQ(hold.kind, SimHoldKind::Drop);
        EXPECT_EQ(consumed, stream.size());
        EXPECT_NEAR(double(blocks.size()), double(total) / 2, 1.5);
        break;
    case Expect::JamHalfway:
        EXPECT_EQ(hold.kind, SimHoldKind::None);
        EXPECT_EQ(consumed, stream.size());
        EXPECT_NEAR(double(blocks.size()), double(total) / 2, 1.5);
        EXPECT_TRUE(scanner.jammed());
        EXPECT_EQ(client.status(5).ADFStatus, kADFStatusPaperJam);
        EXPECT_EQ(scanner.deviceInfo(5).DeviceCurrentStatus, kDeviceErrorPaperJam | kSimHaltedOnJamBit);
        EXPECT_EQ(scanner.sheetsLeft(), 2); // the jammed sheet is still in the feeder
        client.pageDone();
        EXPECT_TRUE(client.scan(p).empty());
        scanner.clearJam();
        EXPECT_EQ(scanner.sheetsLeft(), 1);
        break;
    case Expect::CorruptMiddleHeader:
        ASSERT_EQ(consumed, stream.size());
        for (size_t i = 0; i < blocks.size(); ++i)
            EXPECT_EQ(blocks[i].magicOk(), i != blocks.size() / 2) << i;
        break;
    case Expect::ShortMiddlePayload: {
        EXPECT_EQ(hold.kind, SimHoldKind::None);
        const size_t whole = blocks.size();
        EXPECT_NEAR(double(whole), double(total) / 2, 1.5);
        // One header and half a block's payload follow the complete blocks; then nothing.
        const size_t rest = stream.size() - consumed;
        ASSERT_GE(rest, sizeof(JPEG_BLOCK_HEADER));
        const auto header = parseBlockHeader(stream.data() + consumed, 16);
        EXPECT_EQ(rest - 16, header.BlockLength / 2);
        EXPECT_FALSE(header.LastBlock);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimStreamFaultTest,
    ::testing::Values(
        StreamFaultCase{"stall", [](SimFaults& f) { f.stallPage = 2, f.stallSeconds = 2.5; }, Expect::StallThenRest},
        StreamFaultCase{"drop", [](SimFaults& f) { f.dropPage = 2; }, Expect::DropHalfway},
        StreamFaultCase{"jam", [](SimFaults& f) { f.paperJamSheet = 2; }, Expect::JamHalfway},
        StreamFaultCase{"corrupt_header", [](SimFaults& f) { f.corruptHeaderPage = 2; }, Expect::CorruptMiddleHeader},
        StreamFaultCase{"short_payload", [](SimFaults& f) { f.shortPayloadPage = 2; }, Expect::ShortMiddlePayload}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a wrong-stamp switch that does nothing, or stamps that are not echoed without it.
TEST(SimFaults, WrongStatusStampIsOffByOne) {
    SimConfig config = configFor("NETA");
    SimScanner scanner(config);
    Client client(scanner);
    EXPECT_EQ(client.status(1000).RequestStamp, 1000u);
    SimFaults faults = scanner.faults();
    faults.wrongStatusStamp = true;
    scanner.setFaults(faults);
    EXPECT_EQ(client.status(1000).RequestStamp, 1001u);
}

// ---------------------------------------------------------------------------------------------

struct BadParameterCase {
    const char* name;
    const char* id;
    std::function<void(SCAN_SETPARAMETER&)> spoil;
};

class SimBadParametersTest : public ::testing::TestWithParam<BadParameterCase> {};

// Catches a parameter record the scanner cannot honour being accepted (and a hostile one making
// it allocate without bound); the start that follows must send nothing.
TEST_P(SimBadParametersTest, AreRefusedAndNothingIsScanned) {
    const BadParameterCase& c = GetParam();
    SimScanner scanner(configFor(c.id));
    Client client(scanner);
    client.openJob(kPaperSourceFlatbed);
    SCAN_SETPARAMETER p = kSmallFlatbed;
    c.spoil(p);
    EXPECT_TRUE(client.scan(p).empty());
    const auto transcript = scanner.transcript();
    ASSERT_GE(transcript.size(), 2u);
    EXPECT_FALSE(transcript[transcript.size() - 2].accepted); // the parameters
    EXPECT_FALSE(transcript.back().accepted);                 // the start
}

INSTANTIATE_TEST_SUITE_P(
    Records, SimBadParametersTest,
    ::testing::Values(
        BadParameterCase{"bits_16", "NETC", [](auto& p) { p.BitsPerPixel = 16; }},
        BadParameterCase{"format_2", "NETC", [](auto& p) { p.DataFormat = 2; }},
        BadParameterCase{"resolution_0", "NETC", [](auto& p) { p.XResolution = 0; }},
        BadParameterCase{"resolution_2400", "NETC", [](auto& p) { p.YResolution = 2400; }},
        BadParameterCase{"width_0", "NETC", [](auto& p) { p.WidthPixels = 0; }},
        BadParameterCase{"jpeg_height_70000", "NETC", [](auto& p) { p.HeightPixels = 70000; }},
        BadParameterCase{"area_far_too_large", "NETC", [](auto& p) { p.WidthPixels = 65000, p.HeightPixels = 65000; }},
        BadParameterCase{"raw_area_4g_pixels", "NETC",
                         [](auto& p) { p.DataFormat = 0, p.WidthPixels = 0xFFFFFFFF, p.HeightPixels = 0xFFFFFFFF; }},
        BadParameterCase{"source_9", "NETC", [](auto& p) { p.PaperSource = 9; }},
        BadParameterCase{"interleaved_on_base_family", "NETL", [](auto& p) { p.PaperSource = 4; }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

struct JobRuleCase {
    const char* name;
    // Runs commands after a job was opened on a KESTREL scanner; returns what the last one sent.
    std::function<std::vector<uint8_t>(Client&)> run;
    bool lastAccepted;
    bool sendsData;
};

class SimJobRulesTest : public ::testing::TestWithParam<JobRuleCase> {};

// Catches a scanner that acts on commands of another job or out of order, which would hide a
// client that sends them.
TEST_P(SimJobRulesTest, CommandsOutsideTheirJobOrStateAreIgnored) {
    const JobRuleCase& c = GetParam();
    SimScanner scanner(configFor("NETB"));
    Client client(scanner);
    client.openJob(kPaperSourceFlatbed);
    const auto out = c.run(client);
    EXPECT_EQ(!out.empty(), c.sendsData);
    EXPECT_EQ(scanner.transcript().back().accepted, c.lastAccepted) << scanner.transcript().back().describe();
}

const auto kSetParameters = [](Client& c) { c.send(command(c.framing, Set_Scanner_Parameter, c.job, &kSmallFlatbed)); };

INSTANTIATE_TEST_SUITE_P(
    Rules, SimJobRulesTest,
    ::testing::Values(JobRuleCase{"start_with_another_job",
                                  [](Client& c) {
                                      kSetParameters(c);
                                      return c.send(command(c.framing, Scanner_Start_Scan, c.job + 1));
                                  },
                                  false, false},
                      JobRuleCase{"start_without_parameters",
                                  [](Client& c) { return c.send(command(c.framing, Scanner_Start_Scan, c.job)); },
                                  false, false},
                      JobRuleCase{"second_start_before_page_done",
                                  [](Client& c) {
                                      c.scan(kSmallFlatbed);
                                      return c.send(command(c.framing, Scanner_Start_Scan, c.job));
                                  },
                                  false, false},
                      JobRuleCase{"page_done_without_page",
                                  [](Client& c) {
                                      kSetParameters(c);
                                      return c.send(command(c.framing, Set_Page_Done, c.job));
                                  },
                                  false, false},
                      JobRuleCase{"start_after_job_done",
                                  [](Client& c) {
                                      kSetParameters(c);
                                      c.send(command(c.framing, Set_Job_Done, c.job));
                                      return c.send(command(c.framing, Scanner_Start_Scan, c.job));
                                  },
                                  false, false},
                      JobRuleCase{"job_done_with_zero_after_busy",
                                  [](Client& c) {
                                      c.send(command(c.framing, Set_Job_Done, c.job));
                                      return c.send(command(c.framing, Set_Job_Done, 0));
                                  },
                                  true, false},
                      JobRuleCase{"status_needs_no_job",
                                  [](Client& c) {
                                      c.send(command(c.framing, Set_Job_Done, c.job));
                                      return c.send(command(c.framing, Get_Scanner_Status, 5));
                                  },
                                  true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a cancel that lets the rest of the page go out, or that loses replies queued behind it.
TEST(SimJobs, CancelDropsTheRestOfThePageAndEndsTheJob) {
    SimConfig config = configFor("NETC");
    config.blockSize = 500;
    SimScanner scanner(config);
    Client client(scanner);
    client.openJob(kPaperSourceFlatbed);
    const auto p = wholeBed(kPaperSourceFlatbed);
    client.send(command(client.framing, Set_Scanner_Parameter, client.job, &p));
    client.connection->write(command(client.framing, Scanner_Start_Scan, client.job).data(), 8);
    uint8_t first[100];
    ASSERT_EQ(client.connection->read(first, sizeof first), sizeof first);
    client.connection->write(command(client.framing, Set_Cancel_scan, client.job).data(), 8);
    client.connection->write(command(client.framing, Get_Scanner_Status, 77).data(), 8);
    const auto rest = client.drain();
    ASSERT_EQ(rest.size(), sizeof(SCANNER_STATUS)); // only the status reply
    EXPECT_EQ(parseScannerStatus(rest.data(), rest.size()).RequestStamp, 77u);
    EXPECT_EQ(client.connection->state(), SimConnection::State::Cancelled);
    EXPECT_TRUE(client.send(command(client.framing, Scanner_Start_Scan, client.job)).empty());
    client.send(command(client.framing, Set_Job_Done, client.job));
    EXPECT_TRUE(scanner.transcript().back().accepted);
    EXPECT_FALSE(scanner.jobOpen());
}

// Catches two connections holding jobs at once, or a job that outlives its connection.
TEST(SimJobs, OneJobAtATimeAcrossConnections) {
    SimScanner scanner(configFor("NETC"));
    auto first = std::make_unique<Client>(scanner);
    Client second(scanner);
    EXPECT_NE(first->openJob(kPaperSourceFlatbed), kJobIdentifyBusy);
    EXPECT_EQ(second.openJob(kPaperSourceFlatbed), kJobIdentifyBusy);
    first.reset();
    EXPECT_NE(second.openJob(kPaperSourceFlatbed), kJobIdentifyBusy);
}

// Catches the lenient switch not letting a foreign job identifier through.
TEST(SimJobs, LenientScannerActsOnAnyJobIdentifier) {
    SimConfig config = configFor("NETA");
    config.strictJobIdentify = false;
    SimScanner scanner(config);
    Client client(scanner);
    client.job = 12345; // never opened
    EXPECT_FALSE(client.scan(kSmallFlatbed).empty());
}

// ---------------------------------------------------------------------------------------------

// Catches a parser that loses its place on unknown or malformed commands, on commands split
// across writes, or that keeps a growing input buffer.
TEST(SimInput, MalformedCommandsAreSkippedAndTheStreamResynchronises) {
    SimScanner scanner(configFor("NETC"));
    Client client(scanner);
    std::vector<uint8_t> bytes = command(SimFraming::Tarvo, 99, 1);   // unknown: one 8-byte head
    const auto huge = buildJobCommand(Get_Scanner_Parameter, 100000); // length field far too big
    bytes.insert(bytes.end(), huge.begin(), huge.end());
    const auto status = command(SimFraming::Tarvo, Get_Scanner_Status, 31);
    bytes.insert(bytes.end(), status.begin(), status.end());
    std::vector<uint8_t> out;
    for (uint8_t b : bytes) { // one byte at a time
        const auto got = client.send({b});
        out.insert(out.end(), got.begin(), got.end());
    }
    ASSERT_EQ(out.size(), sizeof(SCANNER_STATUS));
    EXPECT_EQ(parseScannerStatus(out.data(), out.size()).RequestStamp, 31u);
    const auto transcript = scanner.transcript();
    ASSERT_EQ(transcript.size(), 3u);
    EXPECT_FALSE(transcript[0].accepted);
    EXPECT_FALSE(transcript[1].accepted);
    EXPECT_TRUE(transcript[2].accepted);
    EXPECT_EQ(transcript[2].raw, status);
}

// ---------------------------------------------------------------------------------------------

struct InfoCase {
    const char* name;
    std::vector<uint8_t> request;
    bool answered;
};

class SimDeviceInfoTest : public ::testing::TestWithParam<InfoCase> {};

// Catches replies to datagrams that are not requests, or replies that do not echo the stamp or
// carry the scanner's own identity.
TEST_P(SimDeviceInfoTest, AnswersRequestsOnly) {
    const InfoCase& c = GetParam();
    SimConfig config = configFor("NETC");
    config.modelName = "Sim Model 9";
    SimScanner scanner(config);
    const auto reply = scanner.answerDeviceInfo(c.request.data(), c.request.size(), "peer");
    ASSERT_EQ(reply.has_value(), c.answered);
    EXPECT_EQ(scanner.transcript().back().raw, c.request);
    if (!reply)
        return;
    const tagResponseDeviceInfo info = parseDeviceInfoReply(reply->data(), reply->size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.NetworkID), 4), "NETC");
    EXPECT_EQ(info.PacketType, kDeviceInfoReplyType);
    EXPECT_EQ(uint32_t(info.TimeStamp), loadLE32(c.request.data() + 8));
    EXPECT_EQ(info.ScannerType, 0x0F);
    EXPECT_EQ(info.ModelNameLength, 11);
    EXPECT_EQ(modelNameOf(info), "Sim Model 9");
}

std::vector<uint8_t> withByte(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(Requests, SimDeviceInfoTest,
                         ::testing::Values(InfoCase{"request_12", deviceInfoRequest("NETC", 0x01020304), true},
                                           InfoCase{"discovery_probe_80", deviceInfoRequest("NETC", 0, 80), true},
                                           InfoCase{"other_family_id", deviceInfoRequest("NETA", 77), true},
                                           InfoCase{"wrong_packet_type", withByte(deviceInfoRequest("NETC", 5), 4, 32),
                                                    false},
                                           InfoCase{"length_11", deviceInfoRequest("NETC", 5, 11), false},
                                           InfoCase{"length_81", deviceInfoRequest("NETC", 5, 81), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches the silent switch leaving the information channel talking.
TEST(SimFaults, SilentInformationChannelAnswersNothing) {
    SimConfig config = configFor("NETC");
    config.faults.silentUDP = true;
    SimScanner scanner(config);
    const auto request = deviceInfoRequest("NETC", 5);
    EXPECT_FALSE(scanner.answerDeviceInfo(request.data(), request.size()).has_value());
}

// Catches a cache that renders the same page twice or hands out different bytes for it.
TEST(SimCache, SamePageAndParametersComeFromTheCache) {
    SimScanner scanner(configFor("NETC"));
    Client client(scanner);
    client.openJob(kPaperSourceFlatbed);
    const auto first = client.scan(kSmallFlatbed);
    client.pageDone();
    const auto second = client.scan(kSmallFlatbed);
    EXPECT_EQ(first, second);
    EXPECT_EQ(scanner.cache().hits(), 1u);
    EXPECT_EQ(scanner.cache().misses(), 1u);
}

// An image file for the glass: `width` x `height` pixels, left half `left`, right half `right`.
std::string writeImageFile(const std::string& name, uint32_t width, uint32_t height, SimColour left, SimColour right) {
    SimRaster raster;
    raster.width = width;
    raster.height = height;
    raster.channels = 3;
    raster.pixels.resize(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const SimColour c = x < width / 2 ? left : right;
            uint8_t* p = raster.row(y) + size_t(x) * 3;
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    std::vector<uint8_t> jpeg;
    EXPECT_TRUE(SimJpegEncoder::encode(raster, 100, 100, 95, jpeg));
    const std::string path = ::testing::TempDir() + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    std::fwrite(jpeg.data(), 1, jpeg.size(), file);
    std::fclose(file);
    return path;
}

void expectColour(const Image& image, double x, double y, SimColour c) {
    const uint8_t* p = image.at(x, y, 50);
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p[0], c.r, 20) << x << "," << y;
    EXPECT_NEAR(p[1], c.g, 20) << x << "," << y;
    EXPECT_NEAR(p[2], c.b, 20) << x << "," << y;
}

constexpr SimColour kRed{220, 30, 30};
constexpr SimColour kBlue{30, 50, 210};
constexpr SimColour kWhite{255, 255, 255};

// Catches an image file laid at the wrong scale or place, or not laid at all.
TEST(SimGlassFiles, GlassFileLiesInTheTopLeftCornerAtItsResolution) {
    SimConfig config = configFor("NETC");
    config.glassFile = writeImageFile("sim_glass.jpg", 200, 100, kRed, kBlue); // 2 x 1 in at 100 dpi
    config.imageDpi = 100;
    SimScanner scanner(config);
    ASSERT_TRUE(scanner.ok()) << scanner.error();
    Client client(scanner);
    client.openJob(kPaperSourceFlatbed);
    const Image image = decodeJpeg(joinSide(parseBlocks(client.scan(wholeBed(kPaperSourceFlatbed))), 0));
    ASSERT_TRUE(image.ok);
    expectColour(image, 0.5, 0.5, kRed);
    expectColour(image, 1.5, 0.5, kBlue);
    expectColour(image, 2.5, 0.5, kWhite);
    expectColour(image, 0.5, 1.5, kWhite);
}

// Catches sheet files fed out of order, or a back side that is not blank paper.
TEST(SimGlassFiles, SheetFilesFeedInOrderWithBlankBacks) {
    SimConfig config = configFor("NETC");
    config.sheetFiles = {writeImageFile("sim_sheet1.jpg", 200, 200, kRed, kRed),
                         writeImageFile("sim_sheet2.jpg", 200, 200, kBlue, kBlue)};
    config.imageDpi = 100;
    SimScanner scanner(config);
    ASSERT_TRUE(scanner.ok()) << scanner.error();
    EXPECT_EQ(scanner.sheetsLeft(), 2);
    Client client(scanner);
    client.openJob(kPaperSourceDADF);
    const auto first = parseBlocks(client.scan(wholeBed(kPaperSourceDADF)));
    client.pageDone();
    const auto second = parseBlocks(client.scan(wholeBed(kPaperSourceDADF)));
    expectColour(decodeJpeg(joinSide(first, 0)), 1.0, 1.0, kRed);
    expectColour(decodeJpeg(joinSide(first, 1)), 1.0, 1.0, kWhite);
    expectColour(decodeJpeg(joinSide(second, 0)), 1.0, 1.0, kBlue);
}

// Catches an unreadable image file accepted silently.
TEST(SimGlassFiles, MissingImageFileIsAnError) {
    SimConfig config = configFor("NETC");
    config.glassFile = "/nonexistent/page.png";
    SimScanner scanner(config);
    EXPECT_FALSE(scanner.ok());
    EXPECT_NE(scanner.error().find("/nonexistent/page.png"), std::string::npos);
}

} // namespace
} // namespace rq
