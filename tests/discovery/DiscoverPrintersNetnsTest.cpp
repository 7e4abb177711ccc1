// Discovery across network namespaces made by the test: a host namespace that runs discovery and
// scanner namespaces joined to it by veth pairs. Needs root; skipped otherwise.

#include "discovery/DiscoverPrinters.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "NetnsLab.h" // tests/support
#include "device_link/DebugLog.h"

namespace rq {

void PrintTo(const ScannerEntry& entry, std::ostream* out) {
    *out << "{" << entry.url << ", " << entry.modelName << ", " << entry.networkID << "}";
}

namespace {

using netns::Lab;
using netns::Responder;
using netns::ResponderConfig;

#ifdef RQSCAN_SIM_PATH
constexpr const char* kSimPath = RQSCAN_SIM_PATH;
#else
constexpr const char* kSimPath = nullptr;
#endif

// A scanner answering discovery on one address: rqscan-sim when it is built, else the test's
// own responder.
class Scanner {
public:
    Scanner(const std::string& ns, const std::string& address, const std::string& model) {
        const bool v6 = address.find(':') != std::string::npos;
        if (kSimPath != nullptr) {
            sim_ = std::make_unique<netns::SimProcess>(
                kSimPath, ns, std::vector<std::string>{"--address", address, "--model", model});
        } else {
            responder_ = std::make_unique<Responder>(ResponderConfig{.ns = ns,
                                                                     .family = v6 ? AF_INET6 : AF_INET,
                                                                     .groupInterface = "s0",
                                                                     .replyFrom = {address},
                                                                     .modelName = model});
        }
    }
    bool ready() const { return sim_ ? sim_->ready() : responder_->ready(); }

private:
    std::unique_ptr<netns::SimProcess> sim_;
    std::unique_ptr<Responder> responder_;
};

// Short windows: the scanners answer within milliseconds.
constexpr DiscoveryTiming kTiming{std::chrono::milliseconds(500)};

struct Discovery {
    bool entered = false;
    bool returned = false;
    std::vector<ScannerEntry> found;
};

Discovery discoverIn(const std::string& ns, DiscoverPrinters& discovery,
                     const std::vector<std::string>& ids = {"NETC"}) {
    Discovery result;
    result.entered = netns::runIn(ns, [&] { result.returned = discovery.discover(nullptr, ids); });
    result.found = discovery.printerListArray();
    return result;
}

class DiscoverPrintersNetns : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = netns::unavailableReason();
        if (!reason.empty())
            GTEST_SKIP() << "discovery namespace tests skipped: " << reason;
        lab_ = std::make_unique<Lab>();
        host_ = lab_->add("host");
        ASSERT_FALSE(host_.empty());
    }

    // A scanner namespace joined to the host by hostIf <-> s0, with the given addresses on each end.
    std::string scanner(const std::string& role, const std::string& hostIf,
                        const std::vector<std::string>& hostAddresses,
                        const std::vector<std::string>& scannerAddresses) {
        const std::string ns = lab_->add(role);
        EXPECT_FALSE(ns.empty());
        EXPECT_TRUE(lab_->veth(host_, hostIf, ns, "s0"));
        for (const auto& cidr : hostAddresses)
            EXPECT_TRUE(lab_->address(host_, hostIf, cidr)) << cidr;
        for (const auto& cidr : scannerAddresses)
            EXPECT_TRUE(lab_->address(ns, "s0", cidr)) << cidr;
        return ns;
    }

    std::unique_ptr<Lab> lab_;
    std::string host_;
};

// Catches a broken IPv4 broadcast or IPv6 multicast probe, wrong URLs (scope of link-local
// answers, case) or IPv6 entries listed before IPv4 ones.
TEST_F(DiscoverPrintersNetns, FindsScannerByBroadcastAndMulticast) {
    const std::string ns = scanner("scan", "h0", {"10.77.1.1/24", "fe80::1/64", "2001:db8:77::1/64"},
                                   {"10.77.1.5/24", "fe80::5/64", "2001:db8:77::5/64"});
    const Scanner v4(ns, "10.77.1.5", "RQ-7000");
    const Scanner linkLocal(ns, "fe80::5%s0", "RQ-7000");
    ASSERT_TRUE(v4.ready() && linkLocal.ready());
    const Scanner global(ns, "2001:db8:77::5", "RQ-7000 G");
    ASSERT_TRUE(global.ready());

    DiscoverPrinters discovery(kTiming);
    const Discovery result = discoverIn(host_, discovery);
    ASSERT_TRUE(result.entered);
    EXPECT_TRUE(result.returned);
    ASSERT_EQ(result.found.size(), 3u);
    EXPECT_EQ(result.found[0], (ScannerEntry{"10.77.1.5", "RQ-7000", "NETC"}));
    // The two IPv6 answers come in whatever order they arrived.
    const std::vector<ScannerEntry> v6(result.found.begin() + 1, result.found.end());
    EXPECT_THAT(v6, ::testing::UnorderedElementsAre(ScannerEntry{"fe80::5%h0", "RQ-7000", "NETC"},
                                                    ScannerEntry{"2001:db8:77::5", "RQ-7000 G", "NETC"}));
}

// Catches an answer from a device outside the interface's subnet being listed, or one scanner
// answering twice (packet type and stamp of its own) listed twice; and a second discovery that
// appends to the first's list instead of replacing it.
TEST_F(DiscoverPrintersNetns, DropsOtherSubnetAndDuplicates) {
    const std::string ns = scanner("scan", "h0", {"10.77.1.1/24"}, {"10.77.1.5/24", "10.88.0.5/24"});
    {
        Responder v4({.ns = ns,
                      .family = AF_INET,
                      .replyFrom = {"10.88.0.5", "10.77.1.5", "10.77.1.5"},
                      .modelName = "RQ-7000",
                      .packetType = 0x55,
                      .timeStamp = 12345});
        ASSERT_TRUE(v4.ready());
        DiscoverPrinters discovery(kTiming);
        Discovery result = discoverIn(host_, discovery);
        ASSERT_TRUE(result.entered);
        EXPECT_GE(v4.probesSeen(), 1);
        EXPECT_EQ(result.found, (std::vector<ScannerEntry>{{"10.77.1.5", "RQ-7000", "NETC"}}));

        result = discoverIn(host_, discovery, {"NETA"});
        EXPECT_TRUE(result.returned);
        EXPECT_TRUE(result.found.empty()); // nothing answers NETA
    }
}

// Catches interfaces probed one after another in the wrong order, a pass that merges by arrival
// across interfaces, or an interface skipped because its name contains "lo".
TEST_F(DiscoverPrintersNetns, ListsScannersInterfaceByInterface) {
    const std::string first = scanner("scanA", "h0", {"10.77.1.1/24"}, {"10.77.1.5/24"});
    const std::string second = scanner("scanB", "wlo1", {"10.77.2.1/24"}, {"10.77.2.5/24"});
    const Scanner a(first, "10.77.1.5", "A");
    const Scanner b(second, "10.77.2.5", "B");
    ASSERT_TRUE(a.ready() && b.ready());

    DiscoverPrinters discovery(kTiming);
    const Discovery result = discoverIn(host_, discovery);
    ASSERT_TRUE(result.entered);
    EXPECT_EQ(result.found, (std::vector<ScannerEntry>{{"10.77.1.5", "A", "NETC"}, {"10.77.2.5", "B", "NETC"}}));
}

// Catches a failed probe ending the whole discovery or going unlogged: an interface that is down
// has an address but no route for its broadcast, so its send fails; the other is still probed.
TEST_F(DiscoverPrintersNetns, LogsFailedProbeAndGoesOn) {
    const std::string dir = "/tmp/rq_disc_log_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/marker").put('\n');
    setDebugLogPathsForTesting(dir + "/marker", dir + "/log");

    const std::string down = scanner("scanDown", "h0", {"10.77.9.1/24"}, {"10.77.9.5/24"});
    ASSERT_TRUE(netns::runCommand({"ip", "-n", host_, "link", "set", "h0", "down"}));
    const std::string up = scanner("scanUp", "h1", {"10.77.1.1/24"}, {"10.77.1.5/24"});
    const Scanner a(up, "10.77.1.5", "A");
    ASSERT_TRUE(a.ready());

    DiscoverPrinters discovery(kTiming);
    const Discovery result = discoverIn(host_, discovery);
    setDebugLogPathsForTesting("", "");
    std::stringstream log;
    log << std::ifstream(dir + "/log").rdbuf();
    std::filesystem::remove_all(dir);

    ASSERT_TRUE(result.entered);
    EXPECT_TRUE(result.returned);
    EXPECT_EQ(result.found, (std::vector<ScannerEntry>{{"10.77.1.5", "A", "NETC"}}));
    EXPECT_NE(log.str().find("sendto failed IP:10.77.9.255"), std::string::npos) << log.str();
}

// Catches loopback being probed, or a discovery with nothing to probe failing or hanging.
TEST_F(DiscoverPrintersNetns, LoopbackOnlyFindsNothing) {
    Responder onLoopback({.ns = host_, .family = AF_INET, .replyFrom = {"127.0.0.1"}});
    ASSERT_TRUE(onLoopback.ready());
    DiscoverPrinters discovery(kTiming);
    const Discovery result = discoverIn(host_, discovery);
    ASSERT_TRUE(result.entered);
    EXPECT_TRUE(result.returned);
    EXPECT_TRUE(result.found.empty());
    EXPECT_EQ(onLoopback.probesSeen(), 0);
}

} // namespace
} // namespace rq
