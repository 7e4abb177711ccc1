// OpenDriver / DeviceIOControl / CloseDriver over the network transport, against loopback peers.

#include "device_link/NetworkTransport.h"
#include "device_link/device_io.h"

#include <gtest/gtest.h>

#include "LoopbackPeers.h"
#include "ShortLinkTimings.h" // tests/support
#include "device_link/DebugLog.h"

namespace rq {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::TcpPeer;
using testing::UdpResponder;

// Each case waits out a silent or short peer, so the limits are tighter than a scan's.
NetworkTimings dispatchTimings() {
    NetworkTimings t = test::shortNetworkTimings();
    t.readIdleLimit = 300ms;
    t.statusWait = 200ms;
    t.infoQueryTimeout = 300ms;
    t.checkIPv4ReplyWait = 50ms;
    t.checkPort = testing::unusedUdpPort();
    return t;
}

class NetDispatchTest : public ::testing::Test {
protected:
    void SetUp() override { setNetworkID(networkIDFromText("NETC").data()); }
    void TearDown() override {
        CloseDriver();
        NETCloseDriver();
        setNetworkID(networkIDFromText("NETC").data());
    }
    test::ShortNetworkTimings timings_{dispatchTimings()};
};

enum class Peer { Silent, Sends3, Sends8, Sends12, Closes };

struct OperationCase {
    const char* name;
    uint32_t code;
    uint32_t readLength;
    Peer peer;
    int64_t expected;
};

class NetworkOperation : public NetDispatchTest, public ::testing::WithParamInterface<OperationCase> {};

// Catches a result mapping that leaks a partial count or hides a failure.
TEST_P(NetworkOperation, MapsTheTransportResult) {
    const OperationCase& c = GetParam();
    TcpPeer peer("127.77.9.1");
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(OpenDriver("127.77.9.1", peer.port(), nullptr, 0), 1);
    ASSERT_TRUE(peer.accept());
    switch (c.peer) {
    case Peer::Silent: break;
    case Peer::Sends3: peer.send("abc"); break;
    case Peer::Sends8: peer.send("abcdefgh"); break;
    case Peer::Sends12: peer.send("abcdefghijkl"); break;
    case Peer::Closes: peer.closeConnection(); break;
    }
    char buffer[16] = {};
    EXPECT_EQ(DeviceIOControl(c.code, 0, c.readLength, 4, buffer, "wxyz"), c.expected);
    if (c.code == CM_WRITE_DATA_TO_SCANNER) {
        EXPECT_EQ(peer.receive(4), "wxyz");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, NetworkOperation,
    ::testing::Values(OperationCase{"WriteReturnsCount", CM_WRITE_DATA_TO_SCANNER, 0, Peer::Silent, 4},
                      OperationCase{"ReadFull", CM_READ_DATA_FROM_SCANNER, 8, Peer::Sends8, 8},
                      OperationCase{"ReadPartialIsZero", CM_READ_DATA_FROM_SCANNER, 8, Peer::Sends3, 0},
                      OperationCase{"ReadZeroLength", CM_READ_DATA_FROM_SCANNER, 0, Peer::Sends8, 0},
                      OperationCase{"AvailableFull", CM_READ_AVAILABLE_DATA, 8, Peer::Sends8, 8},
                      OperationCase{"AvailablePartialIsZero", CM_READ_AVAILABLE_DATA, 8, Peer::Sends3, 0},
                      OperationCase{"StatusFull", CM_READ_STATUS, 12, Peer::Sends12, 12},
                      OperationCase{"StatusTimeOut", CM_READ_STATUS, 12, Peer::Silent, -1},
                      OperationCase{"StatusPeerClosed", CM_READ_STATUS, 12, Peer::Closes, 0},
                      OperationCase{"Drain", CM_CLEAR_GARBAGE_DATA, 0, Peer::Sends12, 0},
                      OperationCase{"CodeTwo", 2, 8, Peer::Sends8, 0},
                      OperationCase{"CodeSeven", 7, 8, Peer::Sends8, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches an info-only flag read beyond its low byte, or a close that leaves a socket open.
TEST_F(NetDispatchTest, InfoOnlyFlagChoosesTheChannel) {
    TcpPeer peer("127.77.9.2");
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(OpenDriver("127.77.9.2", peer.port(), nullptr, 0x100), 1); // low byte 0: data channel
    EXPECT_GE(currentScanSock(), 0);
    EXPECT_EQ(currentScanReverseSock(), -1);
    EXPECT_EQ(CloseDriver(), 0);
    EXPECT_EQ(currentScanSock(), -1);

    UdpResponder scanner("127.77.9.2", 0, Answer{});
    ASSERT_TRUE(scanner.ok());
    ASSERT_EQ(OpenDriver("127.77.9.2", scanner.port(), networkIDFromText("NETB").data(), 0x101), 1);
    EXPECT_EQ(currentScanSock(), -1);
    EXPECT_NE(currentScanReverseSock(), -1);
    EXPECT_EQ(networkIDText(currentNetworkID()), "NETB");

    const tagRequestDeviceInfo request = makeDeviceInfoRequest(currentNetworkID(), 5);
    uint8_t reply[80] = {};
    EXPECT_EQ(DeviceIOControl(CM_GET_DEVICE_INFO, 0, sizeof reply, sizeof request, reply, &request), 80);
    EXPECT_EQ(modelNameOf(parseDeviceInfoReply(reply, sizeof reply)), testing::kScannerModel);
    CloseDriver();
    EXPECT_EQ(currentScanReverseSock(), -1);
}

// Catches an open failure reported as success, and a null ID that wipes the current one.
TEST_F(NetDispatchTest, FailedNetworkOpenKeepsTheIDAndReportsZero) {
    setNetworkID(networkIDFromText("NETA").data());
    const int closedPort = testing::boundSocket("127.77.9.3", 0, SOCK_STREAM);
    ASSERT_GE(closedPort, 0);
    EXPECT_EQ(OpenDriver("127.77.9.3", testing::boundPort(closedPort), nullptr, 0), 0);
    EXPECT_EQ(networkIDText(currentNetworkID()), "NETA");
    close(closedPort);
}

// Catches a USB URL dispatched to the network transport (and the reverse after it).
TEST_F(NetDispatchTest, CommaRoutesToUSBUntilTheNextOpen) {
    OpenDriver("1208,1234,1", kScannerPort, nullptr, 0);
    EXPECT_EQ(CloseDriver(), 1); // the USB close reports 1 with nothing open; the network one 0
    TcpPeer peer("127.77.9.4");
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(OpenDriver("127.77.9.4", peer.port(), nullptr, 0), 1);
    EXPECT_EQ(CloseDriver(), 0);
}

} // namespace
} // namespace rq
