// The address query: its answer check and model-name copy from tables, and the UDP exchange
// against a scanner stand-in on loopback with the wait shrunk.

#include "discovery/AddressQuery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device_link/DeviceInfoRecords.h"

namespace rq {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

sockaddr_storage address(const char* text, uint16_t port, uint32_t scope = 0) {
    sockaddr_storage s{};
    if (std::strchr(text, ':') != nullptr) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_scope_id = scope;
        inet_pton(AF_INET6, text, &a.sin6_addr);
        std::memcpy(&s, &a, sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, text, &a.sin_addr);
        std::memcpy(&s, &a, sizeof a);
    }
    return s;
}

std::vector<uint8_t> reply(uint8_t nameLength, const std::string& name, size_t size = 80) {
    std::vector<uint8_t> bytes(80, 0);
    std::memcpy(bytes.data(), "NETC", 4);
    bytes[4] = kDeviceInfoReplyType;
    bytes[15] = nameLength;
    std::memcpy(bytes.data() + 16, name.data(), std::min<size_t>(name.size(), 64));
    bytes.resize(size);
    return bytes;
}

struct SenderCase {
    const char* name;
    sockaddr_storage asked;
    sockaddr_storage from;
    socklen_t fromLength;
    bool accepted;
};

class ReplyFromAskedTest : public ::testing::TestWithParam<SenderCase> {};

// Catches answers accepted from another host or another family (a spoofed model name), an answer
// refused for coming from another port of the host asked, an IPv4-mapped address not taken as
// its IPv4 address, or a truncated sender address read as a match.
TEST_P(ReplyFromAskedTest, OnlyTheAddressAskedAnswers) {
    const SenderCase& c = GetParam();
    EXPECT_EQ(isReplyFromAsked(c.asked, c.from, c.fromLength), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyFromAskedTest,
    ::testing::Values(
        SenderCase{"same_ipv4", address("10.0.0.5", 53550), address("10.0.0.5", 53550), sizeof(sockaddr_in), true},
        SenderCase{"other_ipv4_host", address("10.0.0.5", 53550), address("10.0.0.6", 53550), sizeof(sockaddr_in),
                   false},
        SenderCase{"other_port", address("10.0.0.5", 53550), address("10.0.0.5", 40001), sizeof(sockaddr_in), true},
        SenderCase{"short_sender", address("10.0.0.5", 53550), address("10.0.0.5", 53550), 4, false},
        SenderCase{"ipv6_for_ipv4", address("10.0.0.5", 53550), address("::1", 53550), sizeof(sockaddr_in6), false},
        SenderCase{"same_ipv6", address("fe80::1", 53550, 2), address("fe80::1", 53550, 2), sizeof(sockaddr_in6), true},
        SenderCase{"ipv6_other_scope", address("fe80::1", 53550, 2), address("fe80::1", 53550, 3), sizeof(sockaddr_in6),
                   false},
        SenderCase{"ipv6_unscoped_ask", address("2001:db8::1", 53550), address("2001:db8::1", 53550, 3),
                   sizeof(sockaddr_in6), true},
        SenderCase{"other_ipv6_host", address("2001:db8::1", 53550), address("2001:db8::2", 53550),
                   sizeof(sockaddr_in6), false},
        SenderCase{"ipv6_other_port", address("fe80::1", 53550, 2), address("fe80::1", 40001, 2), sizeof(sockaddr_in6),
                   true},
        SenderCase{"mapped_sender_for_ipv4", address("10.0.0.5", 53550), address("::ffff:10.0.0.5", 40001),
                   sizeof(sockaddr_in6), true},
        SenderCase{"mapped_ask_ipv4_sender", address("::ffff:10.0.0.5", 53550), address("10.0.0.5", 53550),
                   sizeof(sockaddr_in), true},
        SenderCase{"mapped_other_host", address("10.0.0.5", 53550), address("::ffff:10.0.0.6", 53550),
                   sizeof(sockaddr_in6), false},
        SenderCase{"short_ipv6_sender", address("::1", 53550), address("::1", 53550), sizeof(sockaddr_in), false}),
    [](const auto& info) { return std::string(info.param.name); });

struct CopyCase {
    const char* name;
    std::vector<uint8_t> reply;
    size_t outSize;
    int result;
    std::string copied;
};

class CopyModelNameTest : public ::testing::TestWithParam<CopyCase> {};

// Catches a copy past the output buffer or past the 64-byte field (a length byte above 64), a
// copy without its terminating NUL, or a short reply read past its end.
TEST_P(CopyModelNameTest, BoundedByOutputAndField) {
    const CopyCase& c = GetParam();
    std::vector<char> out(c.outSize + 1, '#'); // one guard byte after what the query may use
    EXPECT_EQ(copyModelName(c.reply.data(), c.reply.size(), out.data(), c.outSize), c.result);
    if (c.outSize > 0) {
        EXPECT_EQ(std::string(out.data()), c.copied);
    }
    EXPECT_EQ(out[c.outSize], '#');
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyModelNameTest,
                         ::testing::Values(CopyCase{"fits", reply(4, "RQ-1"), 64, 4, "RQ-1"},
                                           CopyCase{"length_byte_zero", reply(0, "RQ-1"), 64, 0, ""},
                                           CopyCase{"cut_to_output", reply(4, "RQ-1"), 3, 4, "RQ"},
                                           CopyCase{"no_output", reply(4, "RQ-1"), 0, 4, ""},
                                           CopyCase{"length_byte_above_field", reply(200, std::string(64, 'M')), 100,
                                                    200, std::string(64, 'M')},
                                           CopyCase{"length_longer_than_text", reply(10, "AB"), 64, 10, "AB"},
                                           CopyCase{"reply_of_15_bytes", reply(4, "RQ-1", 15), 64, 0, ""},
                                           CopyCase{"reply_of_18_bytes", reply(4, "RQ-1", 18), 64, 4, "RQ"}),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<uint8_t> withByte(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// Which socket of the stand-in sends a datagram: the one the query was sent to, another one on
// the same address (scanners answer from another port), or one on another loopback address.
enum class Sender { Asked, OtherPort, OtherHost };

struct Datagram {
    Sender sender;
    std::vector<uint8_t> bytes;
};

// A scanner stand-in on a loopback address: receives the first request on one UDP socket and
// sends its datagrams in order, each from the socket named, within a bounded wait.
class UdpAnswerer {
public:
    UdpAnswerer(const char* text, std::vector<Datagram> datagrams) : datagrams_(std::move(datagrams)) {
        fd_ = boundSocket(text);
        otherPort_ = boundSocket(text);
        // Only IPv4 has a second loopback address; IPv6 cases do not use this sender.
        otherHost_ = boundSocket(std::strchr(text, ':') != nullptr ? "::1" : "127.0.0.2");
        if (fd_ < 0 || otherPort_ < 0 || otherHost_ < 0)
            return;
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
        port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                  : reinterpret_cast<sockaddr_in&>(bound).sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~UdpAnswerer() {
        if (thread_.joinable())
            thread_.join();
        for (const int fd : {fd_, otherPort_, otherHost_})
            if (fd >= 0)
                close(fd);
    }
    uint16_t port() const { return port_; }
    const std::vector<uint8_t>& request() const { return request_; }

private:
    static int boundSocket(const char* text) {
        const sockaddr_storage a = address(text, 0);
        const socklen_t length = a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        const int fd = socket(a.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&a), length) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void serve() {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, 3000) != 1)
            return;
        uint8_t buffer[256];
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            return;
        request_.assign(buffer, buffer + n);
        for (const Datagram& d : datagrams_) {
            const int fd = d.sender == Sender::Asked ? fd_ : d.sender == Sender::OtherPort ? otherPort_ : otherHost_;
            sendto(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            std::this_thread::sleep_for(10ms); // in order, so a refused datagram is read first
        }
    }

    std::vector<Datagram> datagrams_;
    int fd_ = -1;
    int otherPort_ = -1;
    int otherHost_ = -1;
    uint16_t port_ = 0;
    std::vector<uint8_t> request_;
    std::thread thread_;
};

struct QueryCase {
    const char* name;
    const char* address;
    std::vector<Datagram> datagrams; // empty: the stand-in stays silent
    int result;
    std::string model;
};

class AddressQueryTest : public ::testing::TestWithParam<QueryCase> {};

// Catches a query that refuses the scanner's answer from another port than the one asked, takes
// another host's datagram or one that is not a device-information reply as the answer, refuses a
// scanner of another family (it answers under its own network ID), or waits beyond its time-out
// when nobody answers.
TEST_P(AddressQueryTest, AsksOneAddress) {
    const QueryCase& c = GetParam();
    UdpAnswerer scanner(c.address, c.datagrams);
    ASSERT_NE(scanner.port(), 0);
    const AddressQueryOptions options{scanner.port(), 400ms};
    const NetworkID id = networkIDFromText("NETC");
    char model[64] = "x";
    const auto start = Clock::now();
    EXPECT_EQ(getModelName(c.address, nullptr, id.data(), model, sizeof model, options), c.result);
    const auto took = Clock::now() - start;
    EXPECT_EQ(std::string(model), c.model);
    if (c.result < 0) {
        EXPECT_GE(took, options.receiveTimeout);
    }
    EXPECT_LT(took, options.receiveTimeout + 1s);
}

const std::vector<uint8_t> kEvil = reply(5, "EVIL!");

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressQueryTest,
    ::testing::Values(
        QueryCase{"ipv4_answers", "127.0.0.1", {{Sender::Asked, reply(4, "RQ-1")}}, 4, "RQ-1"},
        QueryCase{"ipv6_answers", "::1", {{Sender::Asked, reply(4, "RQ-6")}}, 4, "RQ-6"},
        QueryCase{"ipv4_answers_from_other_port", "127.0.0.1", {{Sender::OtherPort, reply(4, "RQ-1")}}, 4, "RQ-1"},
        QueryCase{"ipv6_answers_from_other_port", "::1", {{Sender::OtherPort, reply(4, "RQ-6")}}, 4, "RQ-6"},
        QueryCase{"other_host_first_then_scanner",
                  "127.0.0.1",
                  {{Sender::OtherHost, kEvil}, {Sender::OtherPort, reply(4, "RQ-1")}},
                  4,
                  "RQ-1"},
        QueryCase{"only_other_host_answers", "127.0.0.1", {{Sender::OtherHost, kEvil}}, -1, ""},
        QueryCase{"not_a_reply_first_then_reply",
                  "127.0.0.1",
                  {{Sender::Asked, withByte(kEvil, 4, kDeviceInfoRequestType)}, // a request
                   {Sender::OtherPort, withByte(kEvil, 4, 0)},
                   {Sender::Asked, reply(5, "EVIL!", 4)}, // too short for a packet type
                   {Sender::OtherPort, reply(4, "RQ-1")}},
                  4,
                  "RQ-1"},
        QueryCase{
            "other_family_answers", "127.0.0.1", {{Sender::Asked, withByte(reply(4, "RQ-A"), 3, 'A')}}, 4, "RQ-A"},
        QueryCase{"no_model_name", "127.0.0.1", {{Sender::Asked, reply(0, "")}}, 0, ""},
        QueryCase{"nothing_answers", "127.0.0.1", {}, -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches the request going out without the network ID or packet type, or with other bytes set.
TEST(AddressQueryRequest, CarriesNetworkIDAndPacketTypeOnly) {
    UdpAnswerer scanner("127.0.0.1", {{Sender::Asked, reply(1, "R")}});
    const NetworkID id = networkIDFromText("NETB");
    getModelName("127.0.0.1", nullptr, id.data(), nullptr, 0, {scanner.port(), 400ms});
    std::vector<uint8_t> expected(80, 0);
    std::memcpy(expected.data(), "NETB", 4);
    expected[4] = kDeviceInfoRequestType;
    EXPECT_EQ(scanner.request(), expected);
}

// Catches text that does not parse being sent to the unspecified address (this machine).
TEST(AddressQueryRequest, UnparsableAddressFailsAtOnce) {
    char model[8] = "x";
    const auto start = Clock::now();
    EXPECT_EQ(getModelName("scanner.local", nullptr, nullptr, model, sizeof model, {kScannerPort, 2s}), -1);
    EXPECT_EQ(getModelName("fe80::zz%lo", nullptr, nullptr, model, sizeof model, {kScannerPort, 2s}), -1);
    EXPECT_EQ(getModelName(nullptr, nullptr, nullptr, model, sizeof model, {kScannerPort, 2s}), -1);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(std::string(model), "");
}

} // namespace
} // namespace rq
