// The simulated scanner on real loopback sockets, driven by the tests' own small client. Each
// test binds its own 127.0.0.x address and port 0, so tests never collide.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SimTestSupport.h"
#include "sim/SimServer.h"

namespace rq {
namespace {

using namespace simtest;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

SimConfig smallBlocks(const char* id, uint32_t blockSize = 2000) {
    SimConfig config;
    config.networkID = id;
    config.blockSize = blockSize;
    return config;
}

SimServerOptions on(const char* address) {
    SimServerOptions options;
    options.address = address;
    options.port = 0;
    return options;
}

// Reads one page of blocks; stops early when the connection breaks or goes quiet.
std::vector<Block> readPage(TestClient& client, int timeoutMs = 5000) {
    std::vector<Block> blocks;
    for (;;) {
        const auto head = client.read(16, timeoutMs);
        if (head.size() != 16)
            return blocks;
        Block block;
        block.header = parseBlockHeader(head.data(), head.size());
        block.payload = client.read(block.header.BlockLength, timeoutMs);
        if (block.payload.size() != block.header.BlockLength)
            return blocks;
        blocks.push_back(std::move(block));
        if (blocks.back().header.LastBlock)
            return blocks;
    }
}

// Opens a TARVO or KESTREL job and starts a page of the given parameters.
uint32_t startPage(TestClient& client, SimFraming framing, const SCAN_SETPARAMETER& p) {
    EXPECT_TRUE(client.send(getParameterCommand(framing, p.PaperSource)));
    const auto reply = client.read(36);
    const uint32_t job = parseGetParameterReply(reply.data(), reply.size()).JobIdentify;
    EXPECT_TRUE(client.send(command(framing, Set_Scanner_Parameter, job, &p)));
    EXPECT_TRUE(client.send(command(framing, Scanner_Start_Scan, job)));
    return job;
}

const SCAN_SETPARAMETER kPage = parameters(kPaperSourceFlatbed, 100, 0, 0, 600, 800);

// Catches a server that does not answer device information over UDP, answers from another
// address than its own, or answers datagrams that are not requests.
TEST(SimServer, AnswersDeviceInformationFromItsOwnAddress) {
    SimScanner scanner(smallBlocks("NETA"));
    SimServer server(scanner, on("127.0.0.21"));
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_NE(server.port(), 0);

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    inet_pton(AF_INET, "127.0.0.21", &to.sin_addr);
    for (const auto& request : {deviceInfoRequest("NETC", 1, 13), deviceInfoRequest("NETC", 123456, 12)})
        ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    uint8_t reply[256];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    ASSERT_EQ(n, 80); // the 13-byte datagram got nothing, the request its reply
    EXPECT_EQ(from.sin_addr.s_addr, to.sin_addr.s_addr);
    EXPECT_EQ(ntohs(from.sin_port), server.port());
    const auto info = parseDeviceInfoReply(reply, size_t(n));
    EXPECT_EQ(uint32_t(info.TimeStamp), 123456u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.NetworkID), 4), "NETA");
    EXPECT_EQ(::poll(&p, 1, 200), 0);
    ::close(fd);
}

// Catches a TCP path that alters bytes in either direction: the transcript must hold exactly
// what was sent and the page must decode at the requested size.
TEST(SimServer, CarriesAWholeJobOverTcp) {
    SimScanner scanner(smallBlocks("NETB"));
    SimServer server(scanner, on("127.0.0.22"));
    ASSERT_TRUE(server.start()) << server.error();
    TestClient client;
    ASSERT_TRUE(client.connect("127.0.0.22", server.port()));
    const uint32_t job = startPage(client, SimFraming::Kestrel, kPage);
    const auto blocks = readPage(client);
    ASSERT_FALSE(blocks.empty());
    ASSERT_TRUE(blocks.back().header.LastBlock);
    const Image image = decodeJpeg(joinSide(blocks, 0));
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 600);
    EXPECT_EQ(image.height, 800);
    ASSERT_TRUE(client.send(command(SimFraming::Kestrel, Set_Page_Done, job)));
    ASSERT_TRUE(client.send(command(SimFraming::Kestrel, Set_Job_Done, job)));
    client.close();
    // Wait for the server to see the last command.
    for (int i = 0; i < 100 && scanner.jobOpen(); ++i)
        ::usleep(10000);
    const auto transcript = scanner.transcript();
    ASSERT_EQ(transcript.size(), 5u);
    EXPECT_EQ(transcript[1].raw, command(SimFraming::Kestrel, Set_Scanner_Parameter, job, &kPage));
    EXPECT_EQ(transcript[4].raw, command(SimFraming::Kestrel, Set_Job_Done, job));
}

// Catches a hang-up fault that leaves the connection open.
TEST(SimServer, DropFaultClosesTheConnectionHalfway) {
    SimConfig config = smallBlocks("NETC");
    config.faults.dropPage = 1;
    SimScanner scanner(config);
    SimServer server(scanner, on("127.0.0.23"));
    ASSERT_TRUE(server.start()) << server.error();
    TestClient client;
    ASSERT_TRUE(client.connect("127.0.0.23", server.port()));
    startPage(client, SimFraming::Tarvo, kPage);
    const auto blocks = readPage(client, 2000);
    EXPECT_FALSE(blocks.empty());
    EXPECT_FALSE(blocks.back().header.LastBlock);
    EXPECT_TRUE(client.closedByPeer(2000));
}

// Catches a stall that does not pause, or a server that stops reading commands while it stalls
// (a cancel must still stop the page at once).
TEST(SimServer, StallPausesDataButNotCommands) {
    SimConfig config = smallBlocks("NETC");
    config.faults.stallPage = 1;
    config.faults.stallSeconds = 0.6;
    config.faults.dropPage = 0;
    SimScanner scanner(config);
    SimServer server(scanner, on("127.0.0.24"));
    ASSERT_TRUE(server.start()) << server.error();

    TestClient client;
    ASSERT_TRUE(client.connect("127.0.0.24", server.port()));
    auto start = Clock::now();
    const uint32_t job = startPage(client, SimFraming::Tarvo, kPage);
    auto blocks = readPage(client, 5000);
    EXPECT_TRUE(!blocks.empty() && blocks.back().header.LastBlock);
    EXPECT_GE(secondsSince(start), 0.55);

    // Second page: the stall fault is for page 1 only, so set it for page 2 and cancel inside it.
    SimFaults faults = scanner.faults();
    faults.stallPage = 2;
    faults.stallSeconds = 3;
    scanner.setFaults(faults);
    ASSERT_TRUE(client.send(command(SimFraming::Tarvo, Set_Page_Done, job)));
    ASSERT_TRUE(client.send(command(SimFraming::Tarvo, Scanner_Start_Scan, job)));
    blocks = readPage(client, 300); // the first half, then the stall
    EXPECT_FALSE(blocks.empty());
    start = Clock::now();
    ASSERT_TRUE(client.send(command(SimFraming::Tarvo, Set_Cancel_scan, job)));
    ASSERT_TRUE(client.send(command(SimFraming::Tarvo, Get_Scanner_Status, 4711)));
    const auto status = client.read(12, 2000);
    ASSERT_EQ(status.size(), 12u);
    EXPECT_EQ(parseScannerStatus(status.data(), 12).RequestStamp, 4711u);
    EXPECT_LT(secondsSince(start), 2.0);
}

// Catches a throttle that does not limit the data rate.
TEST(SimServer, ThrottleLimitsTheDataRate) {
    SimConfig config = smallBlocks("NETB");
    config.faults.throttleBytesPerSecond = 100000;
    SimScanner scanner(config);
    SimServer server(scanner, on("127.0.0.25"));
    ASSERT_TRUE(server.start()) << server.error();
    TestClient client;
    ASSERT_TRUE(client.connect("127.0.0.25", server.port()));
    const auto start = Clock::now();
    startPage(client, SimFraming::Kestrel, kPage);
    const auto blocks = readPage(client, 10000);
    ASSERT_TRUE(!blocks.empty() && blocks.back().header.LastBlock);
    size_t bytes = 0;
    for (const Block& b : blocks)
        bytes += 16 + b.payload.size();
    ASSERT_GT(bytes, 20000u);
    // The bucket lets a twentieth of a second's worth through at once.
    EXPECT_GE(secondsSince(start), double(bytes - 5000) / 100000 - 0.05);
}

// Catches a server that cannot serve IPv6, or serves the two protocols on different ports.
TEST(SimServer, ServesIPv6Loopback) {
    SimScanner scanner(smallBlocks("NETL"));
    SimServer server(scanner, on("::1"));
    if (!server.start())
        GTEST_SKIP() << "no IPv6 loopback here: " << server.error();
    const auto reply = udpQuery("::1", server.port(), deviceInfoRequest("NETC", 9));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->size(), 80u);
    TestClient client;
    ASSERT_TRUE(client.connect("::1", server.port()));
    ASSERT_TRUE(client.send(command(SimFraming::Base, Get_Scanner_Status)));
    EXPECT_EQ(client.read(12).size(), 12u);
}

// Catches a stop() that hangs on an open connection or leaves it open.
TEST(SimServer, StopCutsOpenConnections) {
    SimScanner scanner(smallBlocks("NETC"));
    SimServer server(scanner, on("127.0.0.26"));
    ASSERT_TRUE(server.start()) << server.error();
    TestClient client;
    ASSERT_TRUE(client.connect("127.0.0.26", server.port()));
    ASSERT_TRUE(client.send(command(SimFraming::Tarvo, Get_Scanner_Status, 1)));
    ASSERT_EQ(client.read(12).size(), 12u);
    const auto start = Clock::now();
    server.stop();
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_FALSE(server.running());
    EXPECT_TRUE(client.closedByPeer(2000));
    EXPECT_FALSE(udpQuery("127.0.0.26", server.port(), deviceInfoRequest("NETC", 1), 200).has_value());
}

// Catches servers on different addresses getting in each other's way on one port, and bad
// addresses being accepted.
TEST(SimServer, BindsPerAddress) {
    SimScanner first(smallBlocks("NETA"));
    SimScanner second(smallBlocks("NETB"));
    SimServer a(first, on("127.0.0.27"));
    ASSERT_TRUE(a.start()) << a.error();
    SimServerOptions options = on("127.0.0.28");
    options.port = a.port();
    SimServer b(second, options);
    ASSERT_TRUE(b.start()) << b.error();
    const auto fromA = udpQuery("127.0.0.27", a.port(), deviceInfoRequest("NETC", 1));
    const auto fromB = udpQuery("127.0.0.28", a.port(), deviceInfoRequest("NETC", 1));
    ASSERT_TRUE(fromA && fromB);
    EXPECT_EQ((*fromA)[3], 'A');
    EXPECT_EQ((*fromB)[3], 'B');

    for (const char* bad : {"127.0.0.300", "::zz", "fe80::1%nosuchif0"}) {
        SimServer broken(first, on(bad));
        EXPECT_FALSE(broken.start()) << bad;
        EXPECT_FALSE(broken.error().empty());
    }
}

} // namespace
} // namespace rq

#ifdef RQSCAN_SIM_EXECUTABLE
#include <csignal>
#include <sys/wait.h>

namespace rq {
namespace {

// Runs rqscan-sim with `args`; its standard output and error come through `outFd`.
pid_t spawnSim(const std::vector<std::string>& args, int& outFd) {
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv{const_cast<char*>(RQSCAN_SIM_EXECUTABLE)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    outFd = fds[0];
    return pid;
}

// Reads what arrives until `until` shows up, the stream ends or the wait runs out.
std::string readOutput(int fd, const std::string& until, int timeoutMs) {
    std::string out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.find(until) == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
    }
    return out;
}

// Exit status of the child, or -1 when it did not end within the wait (it is then killed).
int waitExit(pid_t pid, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(20000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Catches an executable that does not serve, does not log commands, ignores SIGTERM or loses
// the transcript it was asked to print.
TEST(SimExecutable, ServesUntilSigtermAndPrintsTheTranscript) {
    int out = -1;
    const pid_t pid = spawnSim({"--address", "127.0.0.31", "--port", "0", "--family", "NETA", "--transcript"}, out);
    ASSERT_GT(pid, 0);
    std::string log = readOutput(out, "framing", 5000);
    const size_t at = log.find(" port ");
    ASSERT_NE(at, std::string::npos) << log;
    const uint16_t port = uint16_t(std::stoi(log.substr(at + 6)));
    const auto reply = udpQuery("127.0.0.31", port, deviceInfoRequest("NETC", 0x11223344));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)[3], 'A');
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 5000), 0);
    log += readOutput(out, "\x01", 1000); // everything up to the end
    ::close(out);
    EXPECT_NE(log.find("DeviceInfo 12 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("signal SIGTERM"), std::string::npos) << log;
    EXPECT_NE(log.find("4e 45 54 43 10 00 00 00 44 33 22 11"), std::string::npos) << log;
}

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* says;
};

class SimExecutableOptions : public ::testing::TestWithParam<OptionCase> {};

// Catches options that are not documented, or bad values that are taken instead of refused.
TEST_P(SimExecutableOptions, AreDocumentedAndChecked) {
    const OptionCase& c = GetParam();
    int out = -1;
    const pid_t pid = spawnSim(c.args, out);
    ASSERT_GT(pid, 0);
    // Both waits end as soon as the program does; they are long only for a loaded machine.
    const std::string text = readOutput(out, "\x01", 15000);
    ::close(out);
    EXPECT_EQ(waitExit(pid, 15000), c.exitCode);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Options, SimExecutableOptions,
    ::testing::Values(OptionCase{"help", {"--help"}, 0, "--short-payload-page K"},
                      OptionCase{"help_names_throttle", {"--help"}, 0, "--throttle BPS"},
                      OptionCase{"bad_port", {"--port", "70000"}, 2, "bad value for --port"},
                      OptionCase{"bad_quality", {"--quality", "0"}, 2, "bad value for --quality"},
                      OptionCase{"unknown_option", {"--frobnicate"}, 2, "Usage:"},
                      OptionCase{
                          "missing_glass_file", {"--glass", "/nonexistent.png", "--port", "0"}, 1, "cannot read image"},
                      OptionCase{"bad_address", {"--address", "300.1.1.1", "--port", "0"}, 1, "not an IPv4 address"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rq
#endif
