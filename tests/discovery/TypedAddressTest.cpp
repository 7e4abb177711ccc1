// The typed address of the selection dialog: which texts pass and what they become, the
// interfaces a link-local search tries, and the query sequence against UDP stand-ins on loopback.

#include "discovery/TypedAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <thread>

#include "device_link/DeviceInfoRecords.h"

namespace rq {
namespace {

using namespace std::chrono_literals;

struct ParseCase {
    const char* name;
    const char* typed;
    bool valid;
    const char* address = "";
    const char* interfaceName = "";

    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class TypedAddressParseTest : public ::testing::TestWithParam<ParseCase> {};

// Catches the typed text used instead of the parser's reading (octal, shortened and trailing
// words), IPv6 with a missing or unknown interface accepted, and NULs cutting the text short.
TEST_P(TypedAddressParseTest, ReadsAsTheClassicParsersDo) {
    const ParseCase& c = GetParam();
    const auto parsed = parseTypedAddress(std::string_view(c.typed, std::strlen(c.typed)));
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!c.valid)
        return;
    EXPECT_EQ(parsed->address, c.address);
    EXPECT_EQ(parsed->interfaceName, c.interfaceName);
    EXPECT_EQ(parsed->isIPv6, std::strchr(c.typed, ':') != nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedAddressParseTest,
                         ::testing::Values(ParseCase{"dotted", "192.168.1.20", true, "192.168.1.20"},
                                           ParseCase{"octal_part", "192.168.1.020", true, "192.168.1.16"},
                                           ParseCase{"octal_loopback", "127.0.0.010", true, "127.0.0.8"},
                                           ParseCase{"shortened", "10.1", true, "10.0.0.1"},
                                           ParseCase{"hexadecimal", "0x7f.1", true, "127.0.0.1"},
                                           ParseCase{"trailing_words_dropped", "1.2.3.4 ,5", true, "1.2.3.4"},
                                           ParseCase{"ipv6", "2001:db8::5", true, "2001:db8::5"},
                                           ParseCase{"ipv6_capitals_kept", "FE80::1", true, "FE80::1"},
                                           ParseCase{"ipv6_existing_interface", "fe80::1%lo", true, "fe80::1", "lo"},
                                           ParseCase{"ipv6_unknown_interface", "fe80::1%nosuchif0", false},
                                           ParseCase{"ipv6_empty_interface", "fe80::1%", false},
                                           ParseCase{"ipv6_comma", "fe80::1%lo,1", false},
                                           ParseCase{"ipv6_garbage", "fe80::1::2", false},
                                           ParseCase{"ipv4_with_interface", "10.0.0.1%lo", false},
                                           ParseCase{"part_too_large", "300.1.2.3", false},
                                           ParseCase{"host_name", "scanner.local", false},
                                           ParseCase{"empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a NUL ending the text early so "1.2.3.4\0junk" passes as 1.2.3.4.
TEST(TypedAddressParse, EmbeddedNulIsRefused) {
    EXPECT_FALSE(parseTypedAddress(std::string_view("1.2.3.4\0x", 9)).has_value());
}

TEST(TypedAddressParse, LinkLocalSearchOnlyForLowerCaseFe80WithoutInterface) {
    EXPECT_TRUE(needsLinkLocalSearch(*parseTypedAddress("fe80::1")));
    EXPECT_FALSE(needsLinkLocalSearch(*parseTypedAddress("FE80::1")));
    EXPECT_FALSE(needsLinkLocalSearch(*parseTypedAddress("fe80::1%lo")));
    EXPECT_FALSE(needsLinkLocalSearch(*parseTypedAddress("2001:db8::1")));
}

// A hand-built interface list (getifaddrs's shape).
class InterfaceList {
public:
    void add(const char* name, int family, unsigned flags) {
        auto& item = items_.emplace_back();
        item.name = name;
        item.address.ss_family = sa_family_t(family);
        item.entry.ifa_name = item.name.data();
        item.entry.ifa_flags = flags;
        item.entry.ifa_addr = family == AF_UNSPEC ? nullptr : reinterpret_cast<sockaddr*>(&item.address);
    }
    const ifaddrs* head() {
        for (size_t i = 0; i < items_.size(); ++i)
            items_[i].entry.ifa_next = i + 1 < items_.size() ? &items_[i + 1].entry : nullptr;
        return items_.empty() ? nullptr : &items_.front().entry;
    }

private:
    struct Item {
        std::string name;
        sockaddr_storage address{};
        ifaddrs entry{};
    };
    std::deque<Item> items_;
};

// Catches loopback told by a name containing "lo" (skipping "wlo1"), IPv4-only interfaces tried,
// an interface tried once per address, and entries without an address dereferenced.
TEST(LinkLocalSearchInterfaces, NonLoopbackInterfacesWithANonIPv4EntryEachOnce) {
    InterfaceList list;
    list.add("lo", AF_INET6, IFF_LOOPBACK | IFF_UP);
    list.add("wlo1", AF_PACKET, IFF_UP);
    list.add("wlo1", AF_INET6, IFF_UP);
    list.add("eth0", AF_INET, IFF_UP);
    list.add("tun0", AF_UNSPEC, IFF_UP);
    list.add("eth1", AF_INET, IFF_UP);
    list.add("eth1", AF_INET6, IFF_UP);
    list.add("eth1", AF_INET6, IFF_UP);
    EXPECT_EQ(linkLocalSearchInterfaces(list.head()), (std::vector<std::string>{"wlo1", "eth1"}));
    EXPECT_TRUE(linkLocalSearchInterfaces(nullptr).empty());
}

// A scanner stand-in: answers each device-information request on addr:port with `model` (empty:
// a reply whose name length is 0), or stays silent.
class Responder {
public:
    Responder(const char* address, std::string model, bool silent = false) : model_(std::move(model)), silent_(silent) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t length = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Responder() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }
    int requests() const { return requests_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            uint8_t request[80];
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 5)
                continue;
            ++requests_;
            if (silent_)
                continue;
            uint8_t reply[80] = {};
            std::memcpy(reply, request, 4);
            reply[4] = kDeviceInfoReplyType;
            reply[15] = uint8_t(model_.size());
            std::memcpy(reply + 16, model_.data(), std::min<size_t>(model_.size(), 64));
            sendto(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }
    std::string model_;
    bool silent_;
    int fd_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

TypedAddressQueryOptions shortQuery(uint16_t port) {
    TypedAddressQueryOptions options;
    options.query.port = port;
    options.query.receiveTimeout = 150ms;
    return options;
}

// Catches the typed text used as the URL, a missing network ID, an empty model name taken as a
// scanner, and the next network ID not tried after a silent one.
TEST(QueryTypedAddress, AnswersNamesTheScannerByItsCanonicalAddress) {
    Responder scanner("127.0.0.1", "RQ Model 7");
    ASSERT_TRUE(scanner.bound());
    const auto found = queryTypedAddress(*parseTypedAddress("127.1"), {"NETC"}, shortQuery(scanner.port()));
    ASSERT_EQ(found.outcome, TypedAddressQueryResult::Outcome::Found);
    EXPECT_EQ(found.entry, (ScannerEntry{"127.0.0.1", "RQ Model 7", "NETC"}));

    Responder nameless("127.0.0.1", "");
    const auto empty = queryTypedAddress(*parseTypedAddress("127.0.0.1"), {"NETC", "NETA"},
                                         shortQuery(nameless.port()));
    EXPECT_EQ(empty.outcome, TypedAddressQueryResult::Outcome::NotFound);
    EXPECT_EQ(nameless.requests(), 2); // each network ID asked in turn
}

// Catches a link-local query that skips the interface list or ignores its failure. (Asking each
// interface in turn needs link-local addresses, which only a test namespace has.)
TEST(QueryTypedAddress, LinkLocalSearchReadsTheInterfacesAndReportsAMissingList) {
    auto options = shortQuery(9);
    int listed = 0;
    options.interfaces = [&] {
        ++listed;
        return std::optional<std::vector<std::string>>(std::vector<std::string>{});
    };
    EXPECT_EQ(queryTypedAddress(*parseTypedAddress("fe80::1"), {"NETC"}, options).outcome,
              TypedAddressQueryResult::Outcome::NotFound);
    EXPECT_EQ(listed, 1);

    options.interfaces = [] { return std::optional<std::vector<std::string>>(); };
    EXPECT_EQ(queryTypedAddress(*parseTypedAddress("fe80::1"), {"NETC"}, options).outcome,
              TypedAddressQueryResult::Outcome::NoInterfaceList);
}

// Catches a query that keeps asking after it was given up.
TEST(QueryTypedAddress, CancelledQueryAsksNothingMore) {
    Responder silent("127.0.0.1", "", true);
    auto options = shortQuery(silent.port());
    std::atomic<bool> cancelled{true};
    options.cancelled = &cancelled;
    EXPECT_EQ(queryTypedAddress(*parseTypedAddress("127.0.0.1"), {"NETC", "NETA"}, options).outcome,
              TypedAddressQueryResult::Outcome::Cancelled);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(silent.requests(), 0);
}

} // namespace
} // namespace rq
