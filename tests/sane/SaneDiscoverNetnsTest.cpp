// The backend's "discover" broadcasts on every interface, so it only ever runs inside network
// namespaces made here: scanimage in one, rqscan-sim in the other, joined by a veth pair.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "CliProcess.h"    // tests/cli
#include "NetnsLab.h"      // tests/support
#include "OutputReaders.h" // tests/support

namespace rq::sanetest {
namespace {

using namespace std::chrono_literals;
using clitest::ChildProcess;
using clitest::TestHome;

// Catches a discover line that searches nothing, or a scanner found but listed under the wrong
// name, model or type.
TEST(SaneDiscover, ScanimageListsTheScannerInTheOtherNamespace) {
    if (const std::string reason = netns::unavailableReason(); !reason.empty())
        GTEST_SKIP() << reason;
    const std::string ip = test::runCommand("command -v ip").output;
    const std::string ipPath = ip.substr(0, ip.find('\n'));
    netns::Lab lab;
    const std::string frontendNs = lab.add("frontend"), scannerNs = lab.add("scanner");
    ASSERT_FALSE(frontendNs.empty() || scannerNs.empty());
    ASSERT_TRUE(lab.veth(frontendNs, "rqf", scannerNs, "rqs"));
    ASSERT_TRUE(lab.address(frontendNs, "rqf", "10.231.9.1/24") && lab.address(scannerNs, "rqs", "10.231.9.2/24"));
    TestHome home;
    const std::string config = home.makeFolder("sane.d");
    std::ofstream(config + "/dll.conf") << "rqscan\n";
    std::ofstream(config + "/rqscan.conf") << "discover\n";
    ChildProcess sim(
        {ipPath, "netns", "exec", scannerNs, RQSCAN_SIM_PATH, "--address", "10.231.9.2", "--model", "Netns Scanner"},
        {}, home.root(), "sim");
    ASSERT_TRUE(sim.started());
    std::vector<std::string> env = home.environment();
    env.push_back("SANE_CONFIG_DIR=" + config);
    env.push_back("LD_LIBRARY_PATH=" RQSCAN_SANE_TEST_DIR);
    std::string listed;
    // The simulator takes a moment to listen; each search is bounded.
    for (int attempt = 0; attempt < 10 && listed.find("10.231.9.2") == std::string::npos; ++attempt) {
        ChildProcess list({ipPath, "netns", "exec", frontendNs, RQSCAN_SCANIMAGE_PATH, "-L"}, env, home.root(),
                          "list" + std::to_string(attempt));
        ASSERT_EQ(list.wait(60s), 0) << list.err();
        listed = list.out();
    }
    EXPECT_EQ(listed, "device `rqscan:10.231.9.2' is a RQ Netns Scanner flatbed scanner\n");
    sim.signal(SIGINT);
    sim.wait(5s);
}

} // namespace
} // namespace rq::sanetest
