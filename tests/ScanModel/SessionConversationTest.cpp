// The session against rqscan-sim's model on loopback through the real network link: the sim's
// transcript gives the exact bytes each family sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "FakeDeviceLink.h"
#include "ScanModel/ScanDeviceFamily.h"
#include "ScanModel/TARVOScanDevice.h"
#include "ShortLinkTimings.h" // tests/support
#include "device_link/NetworkTransport.h"
#include "device_link/device_io.h"
#include "sim/SimScanner.h"
#include "sim/SimServer.h"

namespace rq {
namespace {

using namespace std::chrono_literals;
using test::RecordingDelegate;
using Events = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

constexpr ScanDeviceTiming kNoPauses{0ms, 0ms, 0ms};

template <typename Record>
Bytes bytesOf(const Record& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof record);
}

Bytes le(uint32_t a) {
    return Bytes{uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24)};
}
Bytes le(uint32_t a, uint32_t b) {
    Bytes out = le(a);
    const Bytes second = le(b);
    out.insert(out.end(), second.begin(), second.end());
    return out;
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

SCAN_SETPARAMETER smallArea(uint8_t source) {
    SCAN_SETPARAMETER p{};
    p.PaperSource = source;
    p.ScanMode = 1;
    p.ColorMode = 2;
    p.XResolution = 300;
    p.YResolution = 300;
    p.WidthPixels = 240;
    p.HeightPixels = 160;
    p.XPosition = 300;
    p.YPosition = 300;
    p.BitsPerPixel = 24;
    p.DataFormat = 1;
    return p;
}

// Pages here are small and the fault cases wait out a silent scanner.
NetworkTimings sessionTimings() {
    NetworkTimings t = test::shortNetworkTimings();
    t.readIdleLimit = 400ms;
    t.infoQueryTimeout = 1000ms;
    return t;
}

// A simulated scanner on its own loopback address, with the link's waits shrunk.
class SimSession : public ::testing::Test {
protected:
    void TearDown() override {
        server_.reset();
        CloseDriver();
        setNetworkID(networkIDFromText("NETC").data());
    }

    bool startSim(const std::string& address, SimConfig config) {
        address_ = address;
        config.blockSize = 1500;
        scanner_ = std::make_unique<SimScanner>(std::move(config));
        SimServerOptions options;
        options.address = address;
        options.discovery = false;
        server_ = std::make_unique<SimServer>(*scanner_, options);
        return server_->start();
    }

    // The engine's probe: a base session with "NETC" asks for device information.
    NetworkID probe() {
        ScanDevice probeSession("NETC", kNoPauses);
        NetworkID id{};
        if (probeSession.connect(address_, true))
            probeSession.checkScannerInfo(
                address_, [&](const tagResponseDeviceInfo& r) { std::memcpy(id.data(), r.NetworkID, 4); });
        probeSession.disconnect();
        return id;
    }

    std::unique_ptr<ScanDevice> makeSession(uint8_t paperSource) {
        auto session = makeScanDevice(scanDeviceFamilyFor(probe()), "NETC", paperSource, kNoPauses);
        session->setDelegate(&delegate_);
        return session;
    }

    // The commands the scanner has taken in so far; waits up to 2 s for at least `atLeast`, as
    // the sim's thread may still be reading the last ones.
    std::vector<Bytes> dataCommands(size_t atLeast = 0) const {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        std::vector<Bytes> out = takenIn();
        while (out.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            out = takenIn();
        }
        return out;
    }
    std::vector<Bytes> takenIn() const {
        std::vector<Bytes> out;
        for (const SimCommand& c : scanner_->transcript())
            if (c.channel == SimChannel::Data)
                out.push_back(c.raw);
        return out;
    }

    test::ShortNetworkTimings timings_{sessionTimings()};
    std::string address_;
    std::unique_ptr<SimScanner> scanner_;
    std::unique_ptr<SimServer> server_;
    RecordingDelegate delegate_;
};

struct ConversationCase {
    const char* name;
    const char* scannerID;
    uint8_t paperSource;
    const char* address;
    ScanDeviceFamily family;
};

class SessionConversation : public SimSession, public ::testing::WithParamInterface<ConversationCase> {};

// Catches a family framed wrongly on a real connection, a job identifier not carried, or a page
// whose blocks do not add up to one JPEG stream per side.
TEST_P(SessionConversation, OnePageInTheFamilysFraming) {
    const ConversationCase& c = GetParam();
    SimConfig config;
    config.networkID = c.scannerID;
    ASSERT_TRUE(startSim(c.address, config));
    auto session = makeSession(c.paperSource);
    ASSERT_EQ(scanDeviceFamilyFor(probe()), c.family);

    ASSERT_TRUE(session->connect(c.address, false));
    session->getScanStatus();
    const uint32_t job = session->getScannerParameter().JobIdentify;
    ASSERT_NE(job, 0u);
    const SCAN_SETPARAMETER parameters = smallArea(c.paperSource);
    ASSERT_TRUE(session->setScanParameter(parameters));
    ASSERT_TRUE(session->startScan());
    ASSERT_TRUE(session->getImageData());
    ASSERT_TRUE(session->pageScanDone());
    ASSERT_TRUE(session->jobScanDone());
    session->disconnect();

    // What went over the wire.
    std::vector<Bytes> sent = dataCommands(c.family == ScanDeviceFamily::Base ? 5 : 6);
    std::vector<Bytes> expected;
    if (c.family == ScanDeviceFamily::Base) {
        EXPECT_EQ(job, 1234u);
        expected = {le(1), le(3) + bytesOf(parameters), le(4), le(30), le(13)};
    } else {
        ASSERT_GE(sent.size(), 1u);
        ASSERT_EQ(sent[0].size(), 8u);
        const uint32_t stamp = loadLE32(sent[0].data() + 4);
        const Bytes query = c.family == ScanDeviceFamily::TARVO ? le(2, 4) + Bytes{c.paperSource, 0, 0, 0} : le(2);
        expected = {le(1, stamp), query, le(3, job) + bytesOf(parameters), le(4, job), le(30, job), le(13, job)};
    }
    EXPECT_EQ(sent, expected);

    // What the delegate saw: connected, page start, the front blocks (then 4, 3 and the back
    // blocks for a two-sided sheet), page end, job end; each side one JPEG stream.
    const Events& e = delegate_.events;
    ASSERT_GE(e.size(), 5u);
    EXPECT_EQ(e.front(), "S1");
    EXPECT_EQ(e[e.size() - 2], "S4");
    EXPECT_EQ(e.back(), "S5");
    std::vector<Bytes> sides(1);
    uint64_t expectedIndex = 0;
    size_t unit = 0;
    for (const std::string& event : e) {
        if (event == "S3" && !sides.back().empty()) {
            sides.emplace_back();
            expectedIndex = 0;
        }
        if (event[0] != 'U')
            continue;
        EXPECT_EQ(std::stoull(event.substr(1)), expectedIndex++) << event;
        const Bytes& payload = delegate_.units[unit++];
        sides.back().insert(sides.back().end(), payload.begin(), payload.end());
        EXPECT_EQ(event.back() == 'E',
                  sides.back().size() >= 2 && sides.back().end()[-2] == 0xFF && sides.back().end()[-1] == 0xD9)
            << event;
    }
    ASSERT_EQ(sides.size(), c.paperSource == 4 ? 2u : 1u);
    for (const Bytes& side : sides) {
        ASSERT_GE(side.size(), 4u);
        EXPECT_EQ(side[0], 0xFF);
        EXPECT_EQ(side[1], 0xD8);
    }
    if (c.paperSource == 4) {
        const auto four = std::find(e.begin(), e.end(), "S4");
        ASSERT_NE(four, e.end());
        EXPECT_EQ(*(four + 1), "S3");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, SessionConversation,
    ::testing::Values(ConversationCase{"BaseFlatbed", "NETL", 1, "127.88.1.1", ScanDeviceFamily::Base},
                      ConversationCase{"KestrelFlatbed", "NETA", 1, "127.88.1.2", ScanDeviceFamily::KESTREL},
                      ConversationCase{"KestrelFeeder", "NETB", 2, "127.88.1.3", ScanDeviceFamily::KESTREL},
                      ConversationCase{"UnknownIDSpeaksKestrel", "NETZ", 1, "127.88.1.4", ScanDeviceFamily::KESTREL},
                      ConversationCase{"TarvoFlatbed", "NETC", 1, "127.88.1.5", ScanDeviceFamily::TARVO},
                      ConversationCase{"TarvoTwoSidedInterleaved", "NETC", 4, "127.88.1.6", ScanDeviceFamily::TARVO}),
    [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    const char* scannerID;
    uint8_t paperSource;
    const char* address;
    SimFaults faults;
    bool expectedResult;
    Events expectedDuringRead;
};

SimFaults corruptHeader() {
    SimFaults f;
    f.corruptHeaderPage = 1;
    return f;
}
SimFaults shortPayload() {
    SimFaults f;
    f.shortPayloadPage = 1;
    return f;
}
SimFaults dropped() {
    SimFaults f;
    f.dropPage = 1;
    return f;
}

class SessionFault : public SimSession, public ::testing::WithParamInterface<FaultCase> {};

// Catches a broken page that is reported as success, or reported where the session must stay
// silent (the engine decides), over a real connection.
TEST_P(SessionFault, BrokenPageData) {
    const FaultCase& c = GetParam();
    SimConfig config;
    config.networkID = c.scannerID;
    config.faults = c.faults;
    ASSERT_TRUE(startSim(c.address, config));
    auto session = makeSession(c.paperSource);
    ASSERT_TRUE(session->connect(c.address, false));
    ASSERT_NE(uint32_t(session->getScannerParameter().JobIdentify), 0u);
    ASSERT_TRUE(session->setScanParameter(smallArea(c.paperSource)));
    ASSERT_TRUE(session->startScan());
    delegate_.events.clear();
    EXPECT_EQ(session->getImageData(), c.expectedResult);
    Events statuses;
    for (const std::string& e : delegate_.events)
        if (e[0] == 'S')
            statuses.push_back(e);
    EXPECT_EQ(statuses, c.expectedDuringRead);
    session->jobScanDone();
    session->disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SessionFault,
    ::testing::Values(
        FaultCase{"BadMagicEndsPageSilently", "NETA", 1, "127.88.2.1", corruptHeader(), false, {}},
        FaultCase{"ShortPayloadEndsPageSilently", "NETC", 1, "127.88.2.2", shortPayload(), false, {}},
        FaultCase{
            "ShortTwoSidedPayloadPostsTimeout", "NETC", 4, "127.88.2.3", shortPayload(), false, {"S-3", "S4", "S3"}},
        FaultCase{"DroppedConnectionEndsPage", "NETL", 1, "127.88.2.4", dropped(), false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a stale status reply accepted by a job-aware family, or rejected by the base family.
TEST_F(SimSession, WrongStatusStampIgnoredOnlyByJobAwareFamilies) {
    for (const char* id : {"NETL", "NETC"}) {
        SimConfig config;
        config.networkID = id;
        config.feederSheets = 0; // the base family then reports an empty feeder
        config.faults.wrongStatusStamp = true;
        ASSERT_TRUE(startSim(std::string(id) == "NETL" ? "127.88.3.1" : "127.88.3.2", config));
        delegate_.events.clear();
        auto session = makeSession(2);
        ASSERT_TRUE(session->connect(address_, false));
        delegate_.events.clear();
        session->getScanStatus();
        session->disconnect();
        EXPECT_EQ(delegate_.events, std::string(id) == "NETL" ? Events{"S-7"} : Events{}) << id;
        server_.reset();
    }
}

// Catches a busy scanner whose job identifier is used, or whose busy state is not posted.
TEST_F(SimSession, BusyScannerOpensNoJob) {
    SimConfig config;
    config.networkID = "NETB";
    config.faults.busy = true;
    ASSERT_TRUE(startSim("127.88.3.3", config));
    auto session = makeSession(1);
    ASSERT_TRUE(session->connect(address_, false));
    delegate_.events.clear();
    EXPECT_EQ(uint32_t(session->getScannerParameter().JobIdentify), 0u);
    session->jobScanDone();
    session->disconnect();
    EXPECT_EQ(delegate_.events, (Events{"S-8", "S5"}));
    const std::vector<Bytes> sent = dataCommands(2);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), le(13, 0));
}

// Catches device-information errors read the base family's way by a job-aware family.
TEST_F(SimSession, DeviceInformationFromTheScanner) {
    SimConfig config;
    config.networkID = "NETA";
    config.faults.coverOpen = true;
    ASSERT_TRUE(startSim("127.88.3.4", config));
    KESTRELScanDevice session("NETA", kNoPauses);
    session.setDelegate(&delegate_);
    ASSERT_TRUE(session.connect(address_, true));
    const tagResponseDeviceInfo reply = session.checkScannerInfo(address_);
    session.disconnect();
    EXPECT_EQ(reply.PacketType, 32);
    EXPECT_EQ(networkIDText(NetworkID{reply.NetworkID[0], reply.NetworkID[1], reply.NetworkID[2], reply.NetworkID[3]}),
              "NETA");
    EXPECT_EQ(delegate_.events, (Events{"S1", "S-5"}));
}

// Catches raw rows framed or numbered wrongly over a real connection.
TEST_F(SimSession, RawRowsFromTheScanner) {
    SimConfig config;
    config.networkID = "NETL";
    ASSERT_TRUE(startSim("127.88.3.6", config));
    auto session = makeSession(1);
    ASSERT_TRUE(session->connect(address_, false));
    SCAN_SETPARAMETER parameters = smallArea(1);
    parameters.DataFormat = 0;
    parameters.WidthPixels = 7; // 21-byte rows: no alignment to lean on
    parameters.HeightPixels = 5;
    ASSERT_TRUE(session->setScanParameter(parameters));
    ASSERT_TRUE(session->startScan());
    delegate_.events.clear();
    EXPECT_TRUE(session->getImageData());
    EXPECT_EQ(delegate_.events, (Events{"U0/21", "U1/21", "U2/21", "U3/21", "U4/21E"}));
    session->jobScanDone();
    session->disconnect();
}

// Catches a probe that fails against a silent address instead of reporting no reply.
TEST_F(SimSession, SilentScannerGivesNoReply) {
    SimConfig config;
    config.faults.silentUDP = true;
    ASSERT_TRUE(startSim("127.88.3.5", config));
    EXPECT_EQ(probe(), NetworkID{});
}

} // namespace
} // namespace rq
