/*
 * Checks the decisions of discovery without opening a socket: whether a reply is listed, how the
 * replies of several probes become one list, and which destination an interface is probed at.
 * Replies and addresses are built in memory by small helpers, which the value tables and the tests
 * share. A table row goes through its parameterised test, which calls the function under test and
 * compares the outcome with the values in the row. The tests share no mutable state, so their
 * order does not matter.
 */
#include "discovery/DiscoveryAnswer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/DiscoveryProbe.h"

namespace rq {
namespace {

// A reply datagram: network ID, packet type, time stamp and model name bytes as given (not
// NUL-terminated when it fills the field), cut or padded to `length`.
std::vector<uint8_t> answer(const char* id, const std::string& model, uint8_t packetType = 32, uint32_t timeStamp = 0,
                            size_t length = 80) {
    // Allocating at least 80 bytes keeps the fixed-offset writes below in bounds even when the
    // caller asks for 3 or 16 bytes. The cut to the requested length has to come last.
    std::vector<uint8_t> bytes(std::max<size_t>(length, 80), 0);
    // Copies at most four bytes and no terminating NUL, so a shorter ID would leave zeros in the
    // rest of the field.
    std::memcpy(bytes.data(), id, std::min<size_t>(std::strlen(id), 4));
    bytes[4] = packetType;
    std::memcpy(bytes.data() + 8, &timeStamp, 4);
    // Holds the full name size even when the datagram is later cut, so some rows carry a size that
    // disagrees with the bytes present: "RQ-7000" cut at 19 bytes says 7 but has 3.
    bytes[15] = static_cast<uint8_t>(model.size());
    std::memcpy(bytes.data() + 16, model.data(), std::min<size_t>(model.size(), 64));
    for (size_t i = 80; i < bytes.size(); ++i)
        bytes[i] = 'J'; // bytes a longer datagram carries past the record
    // For a length of 19 this leaves the 16 bytes before the name plus "RQ-". For 300 it changes
    // nothing, as the buffer already has that size.
    bytes.resize(length);
    return bytes;
}

// The result is in network byte order, the form in which ProbedInterface is given its address and
// netmask here.
uint32_t ipv4(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

// A colon in the text selects IPv6. The length returned through the parameter is that of the
// chosen family's structure, not of the storage. The scope ID stays 0 for IPv6, so the "%en1"
// expected for a link-local sender has to come from the interface name and not from the sender
// address.
sockaddr_storage senderOf(const char* text, socklen_t& length) {
    sockaddr_storage storage{};
    if (std::strchr(text, ':') != nullptr) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &v6->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        inet_pton(AF_INET, text, &v4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    return storage;
}

// Its 64 bytes occupy offsets 16 to 79. The rows using it expect 63 characters back, so the last
// byte of the field is not taken as part of the name.
const std::string kLongModel(64, 'M'); // fills ModelName without a NUL

// One reply and the verdict expected for it. The name becomes part of the test's name, so it must
// be unique in the table and use letters, digits and underscores.
struct AnswerCase {
    const char* name;
    std::vector<uint8_t> datagram;
    const char* sender;
    int passFamily;
    const char* interfaceName;
    AnswerVerdict verdict;
    std::string address = {}; // when accepted
    std::string model = {};   // when accepted
};

class DiscoveryAnswerCheck : public ::testing::TestWithParam<AnswerCase> {};

// Catches a check that lists what it must drop (foreign IDs, other subnets, nameless answers),
// drops what it must list (any packet type or stamp, short but valid datagrams), builds a wrong
// URL (case, link-local scope) or reads past a short or unterminated datagram.
TEST_P(DiscoveryAnswerCheck, GivesVerdictAndEntry) {
    const AnswerCase& c = GetParam();
    socklen_t length = 0;
    const sockaddr_storage sender = senderOf(c.sender, length);
    ProbedInterface through{c.interfaceName, c.passFamily, ipv4("192.168.1.10"), ipv4("255.255.255.0")};
    // An exact-size copy, so a read past the end shows under the address sanitiser.
    const std::vector<uint8_t> datagram(c.datagram);
    const auto check = checkDiscoveryAnswer(datagram, sender, length, through, networkIDFromText("NETC"));
    // Comparing the names makes a failure print readable verdicts, but it tells two verdicts apart
    // only if their names differ.
    EXPECT_STREQ(answerVerdictName(check.verdict), answerVerdictName(c.verdict));
    if (c.verdict == AnswerVerdict::Accepted) {
        EXPECT_EQ(check.scanner.address, c.address);
        EXPECT_EQ(check.scanner.modelName, c.model);
    }
}

using V = AnswerVerdict;
// The short rows fix which verdict wins. Three bytes of "NETC" with no name give WrongNetworkID,
// so the ID is judged before the name. A 16-byte datagram has a whole ID but no name bytes and
// gives EmptyModelName, although its size byte says 2.
INSTANTIATE_TEST_SUITE_P(
    Answers, DiscoveryAnswerCheck,
    ::testing::Values(
        AnswerCase{"ipv4_same_subnet", answer("NETC", "RQ-7000"), "192.168.1.77", AF_INET, "eth0", V::Accepted,
                   "192.168.1.77", "RQ-7000"},
        AnswerCase{"ipv4_other_subnet", answer("NETC", "RQ-7000"), "192.168.2.77", AF_INET, "eth0", V::OtherSubnet},
        AnswerCase{"wrong_network_id", answer("NETA", "RQ-7000"), "192.168.1.77", AF_INET, "eth0", V::WrongNetworkID},
        AnswerCase{"empty_model_name", answer("NETC", ""), "192.168.1.77", AF_INET, "eth0", V::EmptyModelName},
        AnswerCase{"any_packet_type_and_stamp", answer("NETC", "X", 0xEE, 0xDEADBEEF), "192.168.1.77", AF_INET, "eth0",
                   V::Accepted, "192.168.1.77", "X"},
        AnswerCase{"request_echo_type", answer("NETC", "X", 16), "192.168.1.1", AF_INET, "eth0", V::Accepted,
                   "192.168.1.1", "X"},
        AnswerCase{"empty_datagram", {}, "192.168.1.77", AF_INET, "eth0", V::WrongNetworkID},
        AnswerCase{"id_cut_short", answer("NETC", "", 32, 0, 3), "192.168.1.77", AF_INET, "eth0", V::WrongNetworkID},
        AnswerCase{"header_only", answer("NETC", "RQ", 32, 0, 16), "192.168.1.77", AF_INET, "eth0", V::EmptyModelName},
        AnswerCase{"name_cut_by_datagram_end", answer("NETC", "RQ-7000", 32, 0, 19), "192.168.1.77", AF_INET, "eth0",
                   V::Accepted, "192.168.1.77", "RQ-"},
        AnswerCase{"name_without_nul", answer("NETC", kLongModel), "192.168.1.77", AF_INET, "eth0", V::Accepted,
                   "192.168.1.77", std::string(63, 'M')},
        AnswerCase{"longer_datagram", answer("NETC", kLongModel, 32, 0, 300), "192.168.1.77", AF_INET, "eth0",
                   V::Accepted, "192.168.1.77", std::string(63, 'M')},
        AnswerCase{"link_local_gets_scope", answer("NETC", "RQ"), "FE80::1", AF_INET6, "en1", V::Accepted,
                   "fe80::1%en1", "RQ"},
        AnswerCase{"global_ipv6_lower_case", answer("NETC", "RQ"), "2001:DB8::A", AF_INET6, "en1", V::Accepted,
                   "2001:db8::a", "RQ"},
        AnswerCase{"ipv4_sender_in_ipv6_pass", answer("NETC", "RQ"), "192.168.1.77", AF_INET6, "en1", V::WrongFamily},
        AnswerCase{"ipv6_sender_in_ipv4_pass", answer("NETC", "RQ"), "fe80::1", AF_INET, "eth0", V::WrongFamily}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a sender address whose length is shorter than its family's, read past its end.
TEST(DiscoveryAnswer, TruncatedSenderAddressIsDropped) {
    // Filled in because senderOf needs it, but the call below passes the smaller IPv4 size
    // instead. The sender's family agrees with the pass, which leaves the short length as the
    // reason for WrongFamily.
    socklen_t length = 0;
    const sockaddr_storage sender = senderOf("fe80::1", length);
    const auto datagram = answer("NETC", "RQ");
    const auto check = checkDiscoveryAnswer(datagram, sender, sizeof(sockaddr_in), {"en1", AF_INET6},
                                            networkIDFromText("NETC"));
    EXPECT_EQ(check.verdict, AnswerVerdict::WrongFamily);
}

// The outer list of perProbe has one element per probe, in probe order, and the inner list holds
// that probe's answers in order of arrival.
struct MergeCase {
    const char* name;
    std::vector<std::vector<DiscoveredScanner>> perProbe;
    std::vector<DiscoveredScanner> expected;
};

class PassMerge : public ::testing::TestWithParam<MergeCase> {};

// Catches a merge that reorders (interface by interface, each in arrival order) or lists one
// address twice, or keeps a later model name over the first.
TEST_P(PassMerge, KeepsFirstAnswerPerAddressInProbeOrder) {
    EXPECT_EQ(mergePassAnswers(GetParam().perProbe), GetParam().expected);
}

// Duplicates are judged on the whole address text, scope included. In the two-interface row
// fe80::5%h0 and fe80::5%h1 both stay, while the second 2001:db8::5 is dropped along with its
// model name "Other".
INSTANTIATE_TEST_SUITE_P(
    Passes, PassMerge,
    ::testing::Values(MergeCase{"nothing", {}, {}}, MergeCase{"silent_probes", {{}, {}}, {}},
                      MergeCase{"probe_order_then_arrival",
                                {{{"10.0.0.9", "B"}, {"10.0.0.3", "A"}}, {{"10.0.1.2", "C"}}},
                                {{"10.0.0.9", "B"}, {"10.0.0.3", "A"}, {"10.0.1.2", "C"}}},
                      MergeCase{"same_address_on_two_interfaces",
                                {{{"fe80::5%h0", "A"}, {"2001:db8::5", "A"}},
                                 {{"2001:db8::5", "Other"}, {"fe80::5%h1", "A"}}},
                                {{"fe80::5%h0", "A"}, {"2001:db8::5", "A"}, {"fe80::5%h1", "A"}}},
                      MergeCase{"twice_in_one_probe", {{{"10.0.0.9", "B"}, {"10.0.0.9", "B2"}}}, {{"10.0.0.9", "B"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One interface entry as the system would report it, the family of the pass looking at it, and the
// destination expected.
struct InterfaceCase {
    const char* name;
    const char* ifname;
    unsigned flags;
    const char* address;
    const char* netmask;   // nullptr: none
    const char* broadcast; // nullptr: none
    int passFamily;
    const char* destination; // nullptr: skipped
};

class InterfaceSelection : public ::testing::TestWithParam<InterfaceCase> {};

// Catches probing loopback or the wrong family, probing an IPv4 address without its broadcast
// address, or skipping real interfaces whose name merely contains "lo" (wlo1, vlan10).
TEST_P(InterfaceSelection, ChoosesProbeDestination) {
    const InterfaceCase& c = GetParam();
    // Needed for the calls to senderOf and then ignored, since an ifaddrs entry carries no address
    // lengths.
    socklen_t length = 0;
    sockaddr_storage address = senderOf(c.address, length);
    sockaddr_storage netmask{}, broadcast{};
    if (c.netmask != nullptr)
        netmask = senderOf(c.netmask, length);
    if (c.broadcast != nullptr)
        broadcast = senderOf(c.broadcast, length);
    ifaddrs entry{};
    // ifa_name is a pointer to non-const char, so the name needs a writable copy that outlives the
    // entry.
    std::string name = c.ifname;
    entry.ifa_name = name.data();
    entry.ifa_flags = c.flags;
    entry.ifa_addr = reinterpret_cast<sockaddr*>(&address);
    entry.ifa_netmask = c.netmask != nullptr ? reinterpret_cast<sockaddr*>(&netmask) : nullptr;
    entry.ifa_broadaddr = c.broadcast != nullptr ? reinterpret_cast<sockaddr*>(&broadcast) : nullptr;
    const auto target = probeTargetOf(entry, c.passFamily);
    // Returning here keeps the skipped rows away from the dereferences below.
    if (c.destination == nullptr) {
        EXPECT_FALSE(target.has_value());
        return;
    }
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->destination, c.destination);
    EXPECT_EQ(target->through.name, c.ifname);
    EXPECT_EQ(target->through.family, c.passFamily);
    // The IPv6 row that is probed has no netmask, and ipv4() must not be given a null pointer.
    if (c.passFamily == AF_INET) {
        EXPECT_EQ(target->through.address, ipv4(c.address));
        EXPECT_EQ(target->through.netmask, ipv4(c.netmask));
    }
}

constexpr unsigned kUp = IFF_UP | IFF_BROADCAST | IFF_MULTICAST;
// Destinations are compared as exact text, so the upper case in "FF12::fb88:1" matters. That group
// is expected whatever the interface's own address is, while an IPv4 row expects the broadcast
// address of its entry.
INSTANTIATE_TEST_SUITE_P(
    Entries, InterfaceSelection,
    ::testing::Values(
        InterfaceCase{"ipv4_broadcast", "eth0", kUp, "10.1.2.3", "255.255.255.0", "10.1.2.255", AF_INET, "10.1.2.255"},
        InterfaceCase{"wireless_named_wlo1", "wlo1", kUp, "10.1.2.3", "255.255.0.0", "10.1.255.255", AF_INET,
                      "10.1.255.255"},
        InterfaceCase{"vlan_named", "vlan10", kUp, "fe80::2", nullptr, nullptr, AF_INET6, "FF12::fb88:1"},
        InterfaceCase{"loopback_ipv4", "lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0", nullptr, AF_INET,
                      nullptr},
        InterfaceCase{"loopback_ipv6", "lo", IFF_UP | IFF_LOOPBACK, "::1", nullptr, nullptr, AF_INET6, nullptr},
        InterfaceCase{"ipv4_without_broadcast", "tun0", IFF_UP, "10.8.0.2", "255.255.255.0", nullptr, AF_INET, nullptr},
        InterfaceCase{"ipv4_without_netmask", "eth0", kUp, "10.1.2.3", nullptr, "10.1.2.255", AF_INET, nullptr},
        InterfaceCase{"ipv6_in_ipv4_pass", "eth0", kUp, "2001:db8::2", nullptr, nullptr, AF_INET, nullptr},
        InterfaceCase{"ipv4_in_ipv6_pass", "eth0", kUp, "10.1.2.3", "255.255.255.0", "10.1.2.255", AF_INET6, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches an entry without an address (interfaces that have none) being dereferenced.
TEST(InterfaceSelection, EntryWithoutAddressIsSkipped) {
    // Zero-initialised, so ifa_addr is null, as getifaddrs may report for an interface. Both
    // passes have to cope with it.
    ifaddrs entry{};
    std::string name = "eth0";
    entry.ifa_name = name.data();
    EXPECT_FALSE(probeTargetOf(entry, AF_INET).has_value());
    EXPECT_FALSE(probeTargetOf(entry, AF_INET6).has_value());
}

} // namespace
} // namespace rq
