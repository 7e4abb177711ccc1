// Discovery probes reaching the simulated scanner across a veth pair between two network
// namespaces made by the test: IPv4 broadcast and the IPv6 group FF12::fb88:1. Needs root;
// skipped otherwise. No traffic leaves the namespaces.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "NetnsLab.h"      // tests/support
#include "OutputReaders.h" // tests/support
#include "SimTestSupport.h"
#include "sim/SimServer.h"

namespace rq {
namespace {

using namespace simtest;

// Two namespaces joined by a veth pair: the scanner's side 10.77.0.1/24 and fd77::1/64, the
// client's side 10.77.0.2/24, 10.78.0.2/24 (another subnet on the same link) and fd77::2/64.
class SimDiscoveryNetns : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = netns::unavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
        lab_ = std::make_unique<netns::Lab>();
        scannerNs_ = lab_->add("scanner");
        clientNs_ = lab_->add("client");
        const bool ok = !scannerNs_.empty() && !clientNs_.empty() &&
                        lab_->veth(scannerNs_, scannerIf_, clientNs_, clientIf_) &&
                        lab_->address(scannerNs_, scannerIf_, "10.77.0.1/24") &&
                        lab_->address(scannerNs_, scannerIf_, "fd77::1/64") &&
                        lab_->address(clientNs_, clientIf_, "10.77.0.2/24") &&
                        lab_->address(clientNs_, clientIf_, "10.78.0.2/24") &&
                        lab_->address(clientNs_, clientIf_, "fd77::2/64");
        if (!ok)
            GTEST_SKIP() << "cannot make network namespaces here";
        // IPv6 comes up on a veth a moment after the link: wait for the multicast routes.
        for (int i = 0; i < 50; ++i) {
            if (hasMulticastRoute(clientNs_, clientIf_) && hasMulticastRoute(scannerNs_, scannerIf_))
                break;
            ::usleep(100000);
        }
        ready_ = true;
    }

    void TearDown() override { lab_.reset(); }

    static bool hasMulticastRoute(const std::string& ns, const std::string& ifname) {
        return test::runCommand("ip -n " + ns + " -6 route show table local").output.find("ff00::/8 dev " + ifname) !=
               std::string::npos;
    }

    // Runs `work` on a thread inside the namespace; threads it starts stay there.
    static void inNamespace(const std::string& ns, const std::function<void()>& work) {
        ASSERT_TRUE(netns::runIn(ns, work));
    }

    std::unique_ptr<netns::Lab> lab_;
    std::string scannerNs_, clientNs_;
    const std::string scannerIf_ = "vS", clientIf_ = "vC";
    bool ready_ = false;
};

struct Answer {
    bool received = false;
    std::string from;
    std::vector<uint8_t> bytes;
};

// One probe from a socket bound to `source`, to `destination`; waits up to 1.5 s for an answer.
Answer probe(int family, const std::string& source, const std::string& destination, unsigned interfaceIndex) {
    Answer answer;
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_storage local{}, to{};
    socklen_t length;
    if (family == AF_INET) {
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        auto& l = reinterpret_cast<sockaddr_in&>(local);
        l.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &l.sin_addr);
        auto& t = reinterpret_cast<sockaddr_in&>(to);
        t.sin_family = AF_INET;
        t.sin_port = htons(53550);
        inet_pton(AF_INET, destination.c_str(), &t.sin_addr);
        length = sizeof(sockaddr_in);
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &interfaceIndex, sizeof interfaceIndex);
        auto& l = reinterpret_cast<sockaddr_in6&>(local);
        l.sin6_family = AF_INET6;
        inet_pton(AF_INET6, source.c_str(), &l.sin6_addr);
        auto& t = reinterpret_cast<sockaddr_in6&>(to);
        t.sin6_family = AF_INET6;
        t.sin6_port = htons(53550);
        t.sin6_scope_id = interfaceIndex;
        inet_pton(AF_INET6, destination.c_str(), &t.sin6_addr);
        length = sizeof(sockaddr_in6);
    }
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), length), 0) << source;
    const auto request = deviceInfoRequest("NETC", 0, 80); // a discovery probe: no time stamp
    EXPECT_EQ(::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), length), 80)
        << destination << ": " << std::strerror(errno);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1500) == 1) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        uint8_t buffer[256];
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n > 0) {
            answer.received = true;
            answer.bytes.assign(buffer, buffer + n);
            char text[INET6_ADDRSTRLEN] = "";
            if (from.ss_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(from).sin_addr, text, sizeof text);
            else
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(from).sin6_addr, text, sizeof text);
            answer.from = text;
        }
    }
    ::close(fd);
    return answer;
}

// Catches a scanner that misses broadcast or multicast probes, answers from another address
// than the one it is bound to, or answers senders from another subnet.
TEST_F(SimDiscoveryNetns, AnswersProbesOnItsSubnetFromItsOwnAddress) {
    if (!ready_)
        return;
    SimConfig config;
    config.networkID = "NETC";
    config.modelName = "Netns Scanner";
    SimScanner scanner(config);
    std::mutex logMutex;
    std::string log;
    auto options = [&](const char* address) {
        SimServerOptions o;
        o.address = address;
        o.port = 53550;
        o.log = [&](const std::string& line) {
            std::lock_guard lock(logMutex);
            log += line + "\n";
        };
        return o;
    };
    SimServer v4(scanner, options("10.77.0.1"));
    SimServer v6(scanner, options("fd77::1"));
    inNamespace(scannerNs_, [&] {
        ASSERT_TRUE(v4.start()) << v4.error();
        ASSERT_TRUE(v6.start()) << v6.error();
    });
    ASSERT_TRUE(v4.running() && v6.running());

    Answer broadcast, offSubnet, multicast;
    inNamespace(clientNs_, [&] {
        broadcast = probe(AF_INET, "10.77.0.2", "10.77.0.255", 0);
        offSubnet = probe(AF_INET, "10.78.0.2", "10.77.0.255", 0);
        multicast = probe(AF_INET6, "::", "ff12::fb88:1", if_nametoindex(clientIf_.c_str()));
    });
    v4.stop();
    v6.stop();

    ASSERT_TRUE(broadcast.received);
    EXPECT_EQ(broadcast.from, "10.77.0.1");
    ASSERT_EQ(broadcast.bytes.size(), 80u);
    EXPECT_EQ(modelNameOf(parseDeviceInfoReply(broadcast.bytes.data(), 80)), "Netns Scanner");
    EXPECT_FALSE(offSubnet.received);
    EXPECT_NE(log.find("ignored probe from 10.78.0.2"), std::string::npos) << log;
    ASSERT_TRUE(multicast.received);
    EXPECT_EQ(multicast.from, "fd77::1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(multicast.bytes.data()), 4), "NETC");
}

} // namespace
} // namespace rq

namespace rq {
namespace {

// Catches a link-local binding ("%iface" scope) that cannot join the group or answer over it.
TEST_F(SimDiscoveryNetns, LinkLocalBindingAnswersMulticastProbes) {
    if (!ready_)
        return;
    // The lab makes no automatic link-local addresses: both ends get one here.
    ASSERT_TRUE(lab_->address(scannerNs_, scannerIf_, "fe80::77:1/64"));
    ASSERT_TRUE(lab_->address(clientNs_, clientIf_, "fe80::77:2/64"));
    SimConfig config;
    config.networkID = "NETB";
    SimScanner scanner(config);
    SimServerOptions options;
    options.address = "fe80::77:1%" + scannerIf_;
    SimServer server(scanner, options);
    inNamespace(scannerNs_, [&] { ASSERT_TRUE(server.start()) << server.error(); });
    ASSERT_TRUE(server.running());
    Answer multicast;
    inNamespace(clientNs_,
                [&] { multicast = probe(AF_INET6, "::", "ff12::fb88:1", if_nametoindex(clientIf_.c_str())); });
    server.stop();
    ASSERT_TRUE(multicast.received);
    EXPECT_EQ(multicast.from, "fe80::77:1");
    EXPECT_EQ(multicast.bytes[3], 'B');
}

} // namespace
} // namespace rq
