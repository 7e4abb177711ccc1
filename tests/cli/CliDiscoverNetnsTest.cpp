// `rqscan-cli discover` broadcasts on every interface, so it only ever runs inside network
// namespaces made here: the CLI in one, rqscan-sim in the other, joined by a veth pair.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "CliProcess.h"
#include "NetnsLab.h"      // tests/support
#include "OutputReaders.h" // tests/support

namespace rq::clitest {
namespace {

using namespace std::chrono_literals;

// Catches discover finding nothing across a real link, or printing anything but
// URL <tab> model <tab> network ID.
TEST(CliDiscover, FindsTheScannerInTheOtherNamespace) {
    if (const std::string reason = netns::unavailableReason(); !reason.empty())
        GTEST_SKIP() << reason;
    const std::string ip = test::runCommand("command -v ip").output;
    const std::string ipPath = ip.substr(0, ip.find('\n'));
    netns::Lab lab;
    const std::string cliNs = lab.add("cli"), scannerNs = lab.add("scanner");
    ASSERT_FALSE(cliNs.empty() || scannerNs.empty());
    ASSERT_TRUE(lab.veth(cliNs, "rqc", scannerNs, "rqs"));
    ASSERT_TRUE(lab.address(cliNs, "rqc", "10.231.7.1/24") && lab.address(scannerNs, "rqs", "10.231.7.2/24"));
    TestHome home;
    ChildProcess sim(
        {ipPath, "netns", "exec", scannerNs, RQSCAN_SIM_PATH, "--address", "10.231.7.2", "--model", "Netns Scanner"},
        {}, home.root(), "sim");
    ASSERT_TRUE(sim.started());
    std::vector<std::string> env = home.environment();
    // Wait until the scanner answers across the link (bounded).
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
        ChildProcess info({ipPath, "netns", "exec", cliNs, RQSCAN_CLI_PATH, "info", "10.231.7.2"}, env, home.root(),
                          "info");
        answered = info.wait(10s) == 0;
        if (!answered)
            std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(answered);

    ChildProcess discover({ipPath, "netns", "exec", cliNs, RQSCAN_CLI_PATH, "discover"}, env, home.root(), "discover");
    ASSERT_EQ(discover.wait(60s), 0) << discover.err();
    EXPECT_EQ(discover.out(), "10.231.7.2\tNetns Scanner\tNETC\n") << discover.err();
    sim.signal(SIGINT);
    sim.wait(5s);

    // A model name with escapes and a forged line: one line, fields intact, nothing raw.
    ChildProcess rogue({ipPath, "netns", "exec", scannerNs, RQSCAN_SIM_PATH, "--address", "10.231.7.2", "--model",
                        "Evil\x1B[2J\n6.6.6.6\tFake\tNETC"},
                       {}, home.root(), "rogue");
    ASSERT_TRUE(rogue.started());
    std::string printed;
    for (int attempt = 0; attempt < 20 && printed.empty(); ++attempt) {
        ChildProcess again({ipPath, "netns", "exec", cliNs, RQSCAN_CLI_PATH, "discover"}, env, home.root(),
                           "discover2");
        ASSERT_EQ(again.wait(60s), 0) << again.err();
        printed = again.out();
    }
    EXPECT_EQ(printed, "10.231.7.2\tEvil\\x1B[2J\\x0A6.6.6.6\\x09Fake\\x09NETC\tNETC\n");
    rogue.signal(SIGINT);
    rogue.wait(5s);

    // A scanner of another family answers only under its own network ID.
    ChildProcess other({ipPath, "netns", "exec", scannerNs, RQSCAN_SIM_PATH, "--address", "10.231.7.2", "--family",
                        "NETA", "--model", "Kestrel"},
                       {}, home.root(), "neta");
    ASSERT_TRUE(other.started());
    printed.clear();
    for (int attempt = 0; attempt < 20 && printed.empty(); ++attempt) {
        ChildProcess again({ipPath, "netns", "exec", cliNs, RQSCAN_CLI_PATH, "discover", "--network-id", "NETA"}, env,
                           home.root(), "discover3");
        ASSERT_EQ(again.wait(60s), 0) << again.err();
        printed = again.out();
    }
    EXPECT_EQ(printed, "10.231.7.2\tKestrel\tNETA\n");
    other.signal(SIGINT);
    other.wait(5s);
}

} // namespace
} // namespace rq::clitest
