// The network transport against scanner stand-ins on loopback, with every wait shrunk.

#include "device_link/NetworkTransport.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "LoopbackPeers.h"
#include "ShortLinkTimings.h" // tests/support
#include "device_link/DebugLog.h"

namespace rq {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Answer;
using testing::TcpPeer;
using testing::UdpResponder;
namespace fs = std::filesystem;

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The suite measures the waits themselves, so it sets each one it measures.
NetworkTimings transportTimings() {
    NetworkTimings t = test::shortNetworkTimings();
    t.connectWait = 1000ms;
    t.sendTimeout = 1000ms;
    t.readWait = 50ms;
    t.readIdleLimit = 400ms;
    t.readErrorPause = 20ms;
    t.statusWait = 300ms;
    t.drainWait = 100ms;
    t.drainQuietLimit = 300ms;
    t.drainErrorPause = 20ms;
    t.drainLimit = 1500ms;
    t.infoQueryTimeout = 300ms;
    t.checkIPv4ReplyWait = 150ms;
    t.checkIPv6Pause = 30ms;
    t.checkIPv6Window = 200ms;
    t.checkIPv6ReceiveTimeout = 50ms;
    // The information query puts back the socket's own time-out afterwards, checked against the
    // system's value.
    t.udpReceiveTimeout = NetworkTimings{}.udpReceiveTimeout;
    t.udpReceiveTimeoutIPv6 = NetworkTimings{}.udpReceiveTimeoutIPv6;
    // Checks go to a free port unless a test answers them; 53550 may belong to a simulator.
    t.checkPort = testing::unusedUdpPort();
    return t;
}

class NetworkTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rq-nettest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ / "marker").put('x');
        setDebugLogPathsForTesting(dir_ / "marker", dir_ / "log");
    }
    void TearDown() override {
        CloseTCPConnect();
        CloseUDPConnect();
        setDebugLogPathsForTesting("", "");
        fs::remove_all(dir_);
    }

    std::string logText() const {
        std::ifstream in(dir_ / "log");
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // Connects the transport to a fresh peer on address and accepts the connection there.
    void connectTo(TcpPeer& peer, const std::string& url) {
        ASSERT_TRUE(peer.ok());
        ASSERT_TRUE(InitTCPConnect(url.c_str(), peer.port()));
        ASSERT_TRUE(peer.accept());
    }

    test::ShortNetworkTimings timings_{transportTimings()};
    fs::path dir_;
};

// Catches a shrunk test value left in the defaults that production runs with.
TEST(NetworkTimingsDefaults, AreTheSystemsValues) {
    const NetworkTimings t;
    EXPECT_EQ(t.connectWait, 5s);
    EXPECT_EQ(t.sendTimeout, 120s);
    EXPECT_EQ(t.readWait, 2s);
    EXPECT_EQ(t.readIdleLimit, 90'999'999'999ns);
    EXPECT_EQ(t.readErrorPause, 1s);
    EXPECT_EQ(t.statusWait, 120s);
    EXPECT_EQ(t.drainWait, 2s);
    EXPECT_EQ(t.drainQuietLimit, 2'999'999'999ns);
    EXPECT_EQ(t.drainErrorPause, 1s);
    EXPECT_EQ(t.drainLimit, 5s);
    EXPECT_EQ(t.udpReceiveTimeout, 120s);
    EXPECT_EQ(t.udpReceiveTimeoutIPv6, 1s);
    EXPECT_EQ(t.infoQueryTimeout, 5s);
    EXPECT_EQ(t.checkIPv4ReplyWait, 10s);
    EXPECT_EQ(t.checkIPv6Pause, 1s);
    EXPECT_EQ(t.checkIPv6Window, 3s);
    EXPECT_EQ(t.checkIPv6ReceiveTimeout, 1s);
    EXPECT_EQ(t.checkPort, 53550);
    EXPECT_EQ(kMaxSendsPerWrite, 40);
}

// Catches a read that returns after the first piece or lets the idle clock run across pieces.
TEST_F(NetworkTransportTest, ReadCollectsPiecesWhileEachRestartsTheIdleClock) {
    // A piece that lands during a reachability check is seen when the check ends: keep the
    // check short so each piece is taken well within the idle limit.
    networkTimings().checkIPv4ReplyWait = 50ms;
    TcpPeer peer("127.77.1.1");
    connectTo(peer, "127.77.1.1");
    std::thread sender([&] {
        for (const char* piece : {"ab", "cdef", "gh", "ij"}) {
            std::this_thread::sleep_for(200ms); // 800 ms in all, twice the 400-ms idle limit
            peer.send(piece);
        }
    });
    char buffer[10] = {};
    const int64_t got = TCPRead(buffer, sizeof buffer);
    sender.join();
    EXPECT_EQ(got, 10);
    EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
    EXPECT_NE(logText().find("TCPRead: require  10 byte\n"), std::string::npos);
    EXPECT_NE(logText().find("TCPRead: recv 4 byte a time\n"), std::string::npos);
}

// Catches a read that returns a partial count, or never gives up, when the scanner goes quiet.
TEST_F(NetworkTransportTest, IdleLimitDiscardsWhatArrivedAndReturnsZero) {
    TcpPeer peer("127.77.1.2");
    connectTo(peer, "127.77.1.2");
    peer.send("12345");
    char buffer[10] = {};
    const auto start = Clock::now();
    EXPECT_EQ(TCPRead(buffer, sizeof buffer), 0);
    EXPECT_GE(since(start), 400ms);
    EXPECT_LT(since(start), 2000ms);
    EXPECT_NE(logText().find("TCPRead: Success to Get 0 byte\n"), std::string::npos);
}

struct CheckCase {
    const char* name;
    Answer answer;
    int64_t expected;
    int host = 1; // last byte of the scanner's loopback address (IPv4 cases)
};

class ReachabilityCheckIPv4 : public NetworkTransportTest, public ::testing::WithParamInterface<CheckCase> {};

// Catches a wrong trouble mask, a missing time-stamp check, or a check that trusts any sender.
TEST_P(ReachabilityCheckIPv4, DecidesWhetherAStalledReadEndsInError) {
    const std::string address = "127.77.2." + std::to_string(GetParam().host);
    UdpResponder scanner(address, 0, GetParam().answer);
    ASSERT_TRUE(scanner.ok());
    networkTimings().checkPort = scanner.port();
    TcpPeer peer(address);
    connectTo(peer, address);
    char buffer[4];
    const auto start = Clock::now();
    EXPECT_EQ(TCPRead(buffer, sizeof buffer), GetParam().expected);
    EXPECT_GE(scanner.requests(), 1);
    if (GetParam().expected == -1) {
        EXPECT_LT(since(start), 400ms); // ends at the first answer, not at the idle limit
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ReachabilityCheckIPv4,
                         ::testing::Values(CheckCase{"PaperJam", Answer{.status = 0x04}, -1, 1},
                                           CheckCase{"FeederFault", Answer{.status = 0x02}, -1, 2},
                                           CheckCase{"CoverOpenOnly", Answer{.status = 0x01}, 0, 3},
                                           CheckCase{"IPv6BitsOnly", Answer{.status = 0x60}, 0, 4},
                                           CheckCase{"StaleTimeStamp", Answer{.status = 0x04, .stampDelta = 7}, 0, 5},
                                           CheckCase{"StrangerClaimsJam", Answer{.status = 0x04, .fromStranger = true},
                                                     0, 6},
                                           CheckCase{"SilentScanner", Answer{.silent = true}, 0, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Reader { Data, Status };
enum class PeerDoes { Nothing, Closes, SendsTwoPieces };

struct ReadEndCase {
    const char* name;
    Reader reader;
    PeerDoes peer;
    uint32_t length;
    int64_t expected;
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds below;
};

class ReadEnds : public NetworkTransportTest, public ::testing::WithParamInterface<ReadEndCase> {};

// Catches a status read that waits on a closed connection or miscounts its time-out.
TEST_P(ReadEnds, WithTheRightResultInTime) {
    const ReadEndCase& c = GetParam();
    TcpPeer peer("127.77.3.1");
    connectTo(peer, "127.77.3.1");
    if (c.peer == PeerDoes::Closes)
        peer.closeConnection();
    std::thread sender;
    if (c.peer == PeerDoes::SendsTwoPieces)
        sender = std::thread([&] {
            peer.send(std::string(5, 's'));
            std::this_thread::sleep_for(100ms);
            peer.send(std::string(7, 't'));
        });
    char buffer[12] = {};
    const auto start = Clock::now();
    const int64_t got = c.reader == Reader::Status ? TCPReadStatus(buffer, c.length) : TCPRead(buffer, c.length);
    const auto elapsed = since(start);
    if (sender.joinable())
        sender.join();
    EXPECT_EQ(got, c.expected);
    EXPECT_GE(elapsed, c.atLeast);
    EXPECT_LT(elapsed, c.below);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadEnds,
    ::testing::Values(ReadEndCase{"StatusTimesOut", Reader::Status, PeerDoes::Nothing, 12, -1, 300ms, 1500ms},
                      ReadEndCase{"StatusPeerCloses", Reader::Status, PeerDoes::Closes, 12, 0, 0ms, 200ms},
                      ReadEndCase{"StatusInTwoPieces", Reader::Status, PeerDoes::SendsTwoPieces, 12, 12, 0ms, 1000ms},
                      ReadEndCase{"StatusZeroLength", Reader::Status, PeerDoes::Nothing, 0, 0, 0ms, 200ms},
                      ReadEndCase{"DataPeerCloses", Reader::Data, PeerDoes::Closes, 12, 0, 0ms, 300ms},
                      ReadEndCase{"DataZeroLength", Reader::Data, PeerDoes::Nothing, 0, 0, 0ms, 200ms}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a status time-out that is not logged as the scanner's tools expect.
TEST_F(NetworkTransportTest, StatusTimeOutIsLogged) {
    TcpPeer peer("127.77.3.2");
    connectTo(peer, "127.77.3.2");
    char buffer[12];
    ASSERT_EQ(TCPReadStatus(buffer, sizeof buffer), -1);
    EXPECT_NE(logText().find("Read Time Out!\n"), std::string::npos);
    EXPECT_NE(logText().find("TCPRead: Success to Get -1 byte\n"), std::string::npos);
}

// Catches a drain that stops at the first quiet wait or runs on without bound.
TEST_F(NetworkTransportTest, DrainOfASilentConnectionEndsAfterTheQuietTime) {
    TcpPeer peer("127.77.4.1");
    connectTo(peer, "127.77.4.1");
    const auto start = Clock::now();
    EXPECT_EQ(ClearGarbageData(), 0);
    EXPECT_GE(since(start), 300ms);
    EXPECT_LT(since(start), 1000ms);
}

// Catches a drain that ends while data keeps coming and leaves garbage for the next read.
TEST_F(NetworkTransportTest, DrainOfAChattyConnectionLastsUntilItIsQuiet) {
    TcpPeer peer("127.77.4.2");
    connectTo(peer, "127.77.4.2");
    std::thread chatter([&] {
        for (int i = 0; i < 20; ++i) { // 800 ms of garbage
            peer.send(std::string(1500, 'g'));
            std::this_thread::sleep_for(40ms);
        }
    });
    const auto start = Clock::now();
    EXPECT_EQ(ClearGarbageData(), 0);
    const auto elapsed = since(start);
    chatter.join();
    EXPECT_GE(elapsed, 800ms);
    EXPECT_LT(elapsed, 2500ms);
    peer.send("FRESH");
    char buffer[5];
    ASSERT_EQ(TCPRead(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "FRESH");
}

// Catches a drain that a scanner trickling data for ever holds for ever (a cancel then never ends).
TEST_F(NetworkTransportTest, DrainOfAnEndlessTrickleEndsAtItsLimit) {
    TcpPeer peer("127.77.4.3");
    connectTo(peer, "127.77.4.3");
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            peer.send("g");
            std::this_thread::sleep_for(50ms);
        }
    });
    const auto start = Clock::now();
    EXPECT_EQ(ClearGarbageData(), 0);
    const auto elapsed = since(start);
    stop = true;
    trickle.join();
    EXPECT_GE(elapsed, 1500ms);
    EXPECT_LT(elapsed, 3000ms);
}

// Catches a read on a silent scanner that a cancel from another thread cannot end (it then lasts
// until the idle limit or the status wait), an interrupt that outlives the resume, and an
// interrupt that stops the writes and the drain the cancel sequence still needs.
TEST_F(NetworkTransportTest, InterruptEndsAWaitingReadUntilResumed) {
    networkTimings().readIdleLimit = 60s;
    networkTimings().statusWait = 60s;
    TcpPeer peer("127.77.3.3");
    connectTo(peer, "127.77.3.3");
    for (const Reader reader : {Reader::Data, Reader::Status}) {
        SCOPED_TRACE(reader == Reader::Data ? "data" : "status");
        std::thread canceller([] {
            std::this_thread::sleep_for(200ms);
            InterruptTCPRead();
        });
        char buffer[12] = {};
        const auto start = Clock::now();
        const int64_t got = reader == Reader::Data ? TCPRead(buffer, sizeof buffer)
                                                   : TCPReadStatus(buffer, sizeof buffer);
        const auto elapsed = since(start);
        canceller.join();
        EXPECT_LE(got, 0);
        EXPECT_LT(elapsed, 2000ms);
        // Still interrupted: the next read fails at once even with data waiting.
        peer.send("xy");
        EXPECT_EQ(TCPRead(buffer, 2), 0);
        EXPECT_EQ(TCPWrite("cancel", 6), 6);
        EXPECT_EQ(ClearGarbageData(), 0);
        ResumeTCPRead();
        peer.send("ok");
        ASSERT_EQ(TCPRead(buffer, 2), 2);
        EXPECT_EQ(std::string(buffer, 2), "ok");
    }
}

// Catches a write that keeps sending without bound to a scanner that barely reads.
TEST_F(NetworkTransportTest, WriteGivesUpAfterFortySends) {
    networkTimings().sendTimeout = 80ms;
    TcpPeer peer("127.77.5.1", 4096);
    connectTo(peer, "127.77.5.1");
    const int tiny = 4096;
    setsockopt(currentScanSock(), SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny);
    std::atomic<bool> stop{false};
    std::atomic<size_t> drained{0};
    // Takes at most 16 KiB every 5 ms: each send gets some bytes out, none gets them all.
    std::thread slowReader([&] {
        char chunk[16384];
        while (!stop) {
            const ssize_t got = recv(peer.connection(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0)
                drained += size_t(got);
            std::this_thread::sleep_for(5ms);
        }
    });
    const std::string payload(16 << 20, 'w');
    const auto start = Clock::now();
    const int64_t written = TCPWrite(payload.data(), uint32_t(payload.size()));
    const auto elapsed = since(start);
    stop = true;
    slowReader.join();
    EXPECT_EQ(written, 0);
    EXPECT_GT(drained.load(), 0u);
    // Every one of the 40 sends made some progress and then ran into the 80-ms send time-out; a
    // write that gave up at the first stalled send would end far sooner.
    EXPECT_GE(elapsed, 38 * 80ms);
    EXPECT_LT(elapsed, 8000ms);
    EXPECT_NE(logText().find("Failure to TCPWrite!\n"), std::string::npos);
}

// Catches a write that reports success before every byte is out.
TEST_F(NetworkTransportTest, WriteToAReadingPeerSendsEverything) {
    TcpPeer peer("127.77.5.2");
    connectTo(peer, "127.77.5.2");
    const std::string payload(1 << 20, 'p');
    std::string received;
    std::thread reader([&] { received = peer.receive(payload.size()); });
    EXPECT_EQ(TCPWrite(payload.data(), uint32_t(payload.size())), int64_t(payload.size()));
    reader.join();
    EXPECT_EQ(received, payload);
    EXPECT_NE(logText().find("TCPWrite: Success to Write 1048576 byte\n"), std::string::npos);
}

// Catches a write on a closed link that touches descriptor 0 or reports success.
TEST_F(NetworkTransportTest, WriteAndReadsWithoutConnectionFail) {
    CloseTCPConnect();
    char buffer[4] = {};
    EXPECT_EQ(TCPWrite("abcd", 4), 0);
    EXPECT_EQ(TCPRead(buffer, 4), 0);
    EXPECT_EQ(TCPReadStatus(buffer, 4), 0);
    EXPECT_EQ(TCPRead(nullptr, 4), 0);
    EXPECT_EQ(ClearGarbageData(), 0);
}

struct ConnectFailCase {
    const char* name;
    const char* url; // null: the transport gets a null URL
    bool useClosedPort;
    const char* logLine;
};

class ConnectFails : public NetworkTransportTest, public ::testing::WithParamInterface<ConnectFailCase> {};

// Catches a failed connect that leaves a socket behind, waits long, or dials this machine.
TEST_P(ConnectFails, QuicklyAndLeavesNoSocket) {
    uint16_t port = kScannerPort;
    int closedPort = -1;
    if (GetParam().useClosedPort) {
        closedPort = testing::boundSocket(GetParam().url, 0, SOCK_STREAM); // bound, never listening
        ASSERT_GE(closedPort, 0);
        port = testing::boundPort(closedPort);
    }
    const auto start = Clock::now();
    EXPECT_FALSE(InitTCPConnect(GetParam().url, port));
    EXPECT_LT(since(start), 1000ms);
    EXPECT_EQ(currentScanSock(), -1);
    EXPECT_NE(logText().find(GetParam().logLine), std::string::npos) << logText();
    if (closedPort >= 0)
        close(closedPort);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFails,
    ::testing::Values(ConnectFailCase{"NothingListens", "127.77.6.1", true, "Connect failure!...\n"},
                      ConnectFailCase{"NothingListensIPv6", "::1", true, "Connect failure!...\n"},
                      ConnectFailCase{"NullURL", nullptr, false, "ERROR:IPv4 and IPv6 address are all empty!\n"},
                      ConnectFailCase{"HostName", "scanner.example", false, "Fail to get IPv4 address!\n"},
                      ConnectFailCase{"BadIPv6", "fe80::zz%lo", false, "Fail to get IPv6 address!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a connect that waits past its limit, or keeps its socket, when the scanner never answers.
TEST_F(NetworkTransportTest, ConnectGivesUpAfterTheConnectWait) {
    networkTimings().connectWait = 300ms;
    // A listener whose accept queue is full drops further connection requests unanswered.
    const int listener = testing::boundSocket("127.77.6.4", 0, SOCK_STREAM);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 0), 0);
    const uint16_t port = testing::boundPort(listener);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        socklen_t length = 0;
        const sockaddr_storage address = testing::makeAddress("127.77.6.4", port, length);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    EXPECT_FALSE(InitTCPConnect("127.77.6.4", port));
    EXPECT_GE(since(start), 300ms);
    EXPECT_LT(since(start), 1500ms);
    EXPECT_EQ(currentScanSock(), -1);
    EXPECT_NE(logText().find("Timeout or error() "), std::string::npos);
    for (int fd : fillers)
        close(fd);
    close(listener);
}

// Catches log lines that print the address or port in another byte order than the tools expect.
TEST_F(NetworkTransportTest, ConnectLogsAddressAndPortAsStored) {
    InitTCPConnect("127.1.2.3", kScannerPort); // whether anything listens there does not matter
    const std::string log = logText();
    EXPECT_NE(log.find("stAddress.sin_addr.s_addr is 0x0302017f\n"), std::string::npos) << log;
    const uint16_t wirePort = htons(kScannerPort);
    EXPECT_NE(log.find("stAddress.sin_port is " + std::to_string(wirePort) + "\n"), std::string::npos);
    EXPECT_NE(log.find("struct stAddress is 0x\n"), std::string::npos);
}

// Catches descriptor 0 taken for "no socket": a process started with standard input closed gets
// its first socket on 0, which must connect, carry data and be closed again.
TEST_F(NetworkTransportTest, SocketsOnDescriptorZeroWork) {
    TcpPeer peer("127.77.6.9");
    ASSERT_TRUE(peer.ok());
    UdpResponder scanner("127.77.7.9", 0, Answer{});
    ASSERT_TRUE(scanner.ok());
    const int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    close(0);
    struct RestoreInput {
        int saved;
        ~RestoreInput() {
            dup2(saved, 0);
            close(saved);
        }
    } restore{savedInput};

    ASSERT_TRUE(InitTCPConnect("127.77.6.9", peer.port()));
    ASSERT_EQ(currentScanSock(), 0);
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(TCPWrite("ping", 4), 4);
    EXPECT_EQ(peer.receive(4), "ping");
    CloseTCPConnect();
    EXPECT_EQ(currentScanSock(), -1);
    EXPECT_EQ(fcntl(0, F_GETFD), -1) << "the socket on descriptor 0 was left open";

    ASSERT_TRUE(InitUDPConnect("127.77.7.9", scanner.port()));
    ASSERT_EQ(currentScanReverseSock(), 0);
    const tagRequestDeviceInfo request = makeDeviceInfoRequest(networkIDFromText("NETB"), 5);
    uint8_t reply[80] = {};
    EXPECT_EQ(GetScannerInfoWithUDP(&request, sizeof request, reply, sizeof reply), 80);
    CloseUDPConnect();
    EXPECT_EQ(currentScanReverseSock(), -1);
    EXPECT_EQ(fcntl(0, F_GETFD), -1) << "the UDP socket on descriptor 0 was left open";
}

struct QueryCase {
    const char* name;
    Answer answer;
    int64_t expected;
    const char* model;
};

class InformationQuery : public NetworkTransportTest, public ::testing::WithParamInterface<QueryCase> {};

// Catches a query that accepts a stranger's datagram, misses the time-out or keeps stale bytes.
TEST_P(InformationQuery, AcceptsOnlyTheScannersReply) {
    UdpResponder scanner("127.77.7.1", 0, GetParam().answer);
    ASSERT_TRUE(scanner.ok());
    ASSERT_TRUE(InitUDPConnect("127.77.7.1", scanner.port()));
    const tagRequestDeviceInfo request = makeDeviceInfoRequest(networkIDFromText("NETB"), 12345);
    uint8_t reply[80];
    std::memset(reply, 0xEE, sizeof reply);
    const auto start = Clock::now();
    EXPECT_EQ(GetScannerInfoWithUDP(&request, sizeof request, reply, sizeof reply), GetParam().expected);
    EXPECT_LT(since(start), 1000ms);
    const tagResponseDeviceInfo parsed = parseDeviceInfoReply(reply, sizeof reply);
    EXPECT_EQ(modelNameOf(parsed), GetParam().model);
    if (GetParam().expected == 80) {
        EXPECT_EQ(networkIDText(
                      NetworkID{parsed.NetworkID[0], parsed.NetworkID[1], parsed.NetworkID[2], parsed.NetworkID[3]}),
                  "NETB");
        EXPECT_EQ(uint32_t(parsed.TimeStamp), 12345u);
    } else {
        EXPECT_EQ(parsed.PacketType, 0); // zeroed, not left over from the stranger
    }
    // Outside the query the socket waits 120 s again.
    timeval timeout{};
    socklen_t length = sizeof timeout;
    ASSERT_EQ(getsockopt(currentScanReverseSock(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &length), 0);
    EXPECT_EQ(timeout.tv_sec, 120);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, InformationQuery,
    ::testing::Values(QueryCase{"ScannerAnswers", Answer{}, 80, testing::kScannerModel},
                      QueryCase{"NoAnswer", Answer{.silent = true}, 0, ""},
                      QueryCase{"StrangerOnly", Answer{.fromStranger = true}, 0, ""},
                      QueryCase{"ScannerAddressOtherPort", Answer{.fromOtherPort = true}, 80, testing::kImpostorModel},
                      QueryCase{"StrangerThenScanner", Answer{.fromStranger = true, .thenFromScanner = true}, 80,
                                testing::kScannerModel}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a query on a closed socket that sends anyway or reports "no reply".
TEST_F(NetworkTransportTest, QueryWithoutSocketIsAnError) {
    CloseUDPConnect();
    const tagRequestDeviceInfo request = makeDeviceInfoRequest(networkIDFromText("NETC"), 1);
    uint8_t reply[80];
    EXPECT_EQ(GetScannerInfoWithUDP(&request, sizeof request, reply, sizeof reply), -1);
    EXPECT_FALSE(InitUDPConnect("not-an-address", kScannerPort));
    EXPECT_EQ(currentScanReverseSock(), -1);
}

struct IPv6Case {
    const char* name;
    const char* url;
};

class IPv6Connect : public NetworkTransportTest, public ::testing::WithParamInterface<IPv6Case> {};

// Catches a scope suffix that breaks parsing or connecting.
TEST_P(IPv6Connect, CarriesDataBothWays) {
    TcpPeer peer("::1");
    connectTo(peer, GetParam().url);
    EXPECT_EQ(TCPWrite("ping", 4), 4);
    EXPECT_EQ(peer.receive(4), "ping");
    peer.send("pong");
    char buffer[4];
    EXPECT_EQ(TCPRead(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "pong");
    EXPECT_NE(logText().find("IPV6 connection!\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Urls, IPv6Connect,
                         ::testing::Values(IPv6Case{"NoScope", "::1"}, IPv6Case{"ScopeLo", "::1%lo"}),
                         [](const auto& info) { return std::string(info.param.name); });

class ReachabilityCheckIPv6 : public NetworkTransportTest, public ::testing::WithParamInterface<CheckCase> {};

// Catches the IPv6 check using the IPv4 mask (or the reverse).
TEST_P(ReachabilityCheckIPv6, UsesItsOwnTroubleMask) {
    UdpResponder scanner("::1", 0, GetParam().answer);
    ASSERT_TRUE(scanner.ok());
    networkTimings().checkPort = scanner.port();
    TcpPeer peer("::1");
    connectTo(peer, "::1%lo");
    char buffer[4];
    EXPECT_EQ(TCPRead(buffer, sizeof buffer), GetParam().expected);
    EXPECT_GE(scanner.requests(), 3); // three sends per check
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReachabilityCheckIPv6,
    ::testing::Values(CheckCase{"Bit5", Answer{.status = 0x20}, -1}, CheckCase{"Bit6", Answer{.status = 0x40}, -1},
                      CheckCase{"PaperJamBitIgnored", Answer{.status = 0x04}, 0},
                      // The IPv6 check does not compare the time echo.
                      CheckCase{"StaleStampStillCounts", Answer{.status = 0x40, .stampDelta = 9}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches an IPv6 query that drops the scope or rejects the scanner's own reply.
TEST_F(NetworkTransportTest, IPv6QueryWithScope) {
    UdpResponder scanner("::1", 0, Answer{});
    ASSERT_TRUE(scanner.ok());
    const std::string url = "::1%lo";
    ASSERT_TRUE(InitUDPConnect(url.c_str(), scanner.port()));
    const tagRequestDeviceInfo request = makeDeviceInfoRequest(networkIDFromText("NETC"), 99);
    uint8_t reply[80] = {};
    EXPECT_EQ(GetScannerInfoWithUDP(&request, sizeof request, reply, sizeof reply), 80);
    EXPECT_EQ(modelNameOf(parseDeviceInfoReply(reply, sizeof reply)), testing::kScannerModel);
}

} // namespace
} // namespace rq
