// One user of a scanner at a time across processes: rqscan-share and rqscan-cli, both real
// processes on one rqscan-sim, each turned away while the other has the scanner, and a holder
// killed outright never leaves it locked.

#include <gtest/gtest.h>

#include "ShareLab.h"

namespace rq::sharetest {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> cliScan(const ShareLab& lab, const std::string& out) {
    return {RQSCAN_CLI_PATH, "scan", lab.address, "--resolution", "100", "--output", out};
}

// The command line scanning (its page stalls on the scanner): ScannerStatus says Processing, a
// client's job is refused with 503 and Retry-After. Killing the command line frees the scanner
// for the client at once.
TEST(ShareInUse, CommandLineHoldsTheScanner) {
    ShareLab lab;
    ASSERT_TRUE(lab.start({"--stall-page", "1", "--stall-seconds", "60"}));
    ASSERT_TRUE(lab.waitForStatus("<pwg:State>Idle</pwg:State>"));

    ChildProcess cli(cliScan(lab, lab.home.makeFolder("out")), lab.home.environment(), lab.home.root(), "cli");
    ASSERT_TRUE(cli.waitForText("Scanning page 1", true, 30s)) << cli.err();
    EXPECT_TRUE(lab.waitForStatus("<pwg:State>Processing</pwg:State>"));

    const HttpAnswer refused = lab.post(settingsFor("Platen", "RGB24", 100));
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_FALSE(refused.header("Retry-After").empty());
    EXPECT_NE(refused.body.find("rqscan-cli"), std::string::npos) << refused.body;

    cli.signal(SIGKILL);
    cli.wait(10s);
    EXPECT_TRUE(lab.waitForStatus("<pwg:State>Idle</pwg:State>", 10s));
    const HttpAnswer accepted = lab.post(settingsFor("Platen", "RGB24", 100));
    EXPECT_EQ(accepted.status, 201) << accepted.body;
    if (accepted.status == 201)
        lab.remove(ShareLab::jobPathOf(accepted));
}

// Another command line scanning: the second is refused as busy and told which program has the
// scanner.
TEST(ShareInUse, SecondCommandLineIsToldWhoHasTheScanner) {
    ShareLab lab;
    ASSERT_TRUE(lab.start({"--stall-page", "1", "--stall-seconds", "60"}));
    const std::string out = lab.home.makeFolder("out");
    ChildProcess first(cliScan(lab, out), lab.home.environment(), lab.home.root(), "cli-first");
    ASSERT_TRUE(first.waitForText("Scanning page 1", true, 30s)) << first.err();
    ChildProcess second(cliScan(lab, out), lab.home.environment(), lab.home.root(), "cli-second");
    EXPECT_EQ(second.wait(30s), 9) << second.err();
    EXPECT_NE(second.err().find("in use by rqscan-cli on this computer"), std::string::npos) << second.err();
}

// A client's job holding the scanner: the command line refuses at once, naming a network client,
// with its own exit status. Once the job is deleted the command line scans again.
TEST(ShareInUse, NetworkClientHoldsTheScanner) {
    ShareLab lab;
    ASSERT_TRUE(lab.start({"--stall-page", "1", "--stall-seconds", "60"}));
    const HttpAnswer posted = lab.post(settingsFor("Platen", "RGB24", 100));
    ASSERT_EQ(posted.status, 201) << posted.body;
    ASSERT_TRUE(lab.waitForStatus("<pwg:JobState>Processing</pwg:JobState>"));

    const std::string out = lab.home.makeFolder("out");
    ChildProcess refused(cliScan(lab, out), lab.home.environment(), lab.home.root(), "cli-refused");
    EXPECT_EQ(refused.wait(30s), 13) << refused.err();
    EXPECT_NE(refused.err().find("in use by a network client"), std::string::npos) << refused.err();
    EXPECT_EQ(refused.out(), "");

    EXPECT_EQ(lab.remove(ShareLab::jobPathOf(posted)).status, 200);
    ASSERT_TRUE(lab.waitForStatus("<pwg:State>Idle</pwg:State>", 20s));
    // The scanner stalls only its first page: this one comes through.
    ChildProcess scanned(cliScan(lab, out), lab.home.environment(), lab.home.root(), "cli-scanned");
    EXPECT_EQ(scanned.wait(60s), 0) << scanned.err();
}

// The server killed in the middle of a client's job leaves the scanner free for the command line.
TEST(ShareInUse, KilledServerFreesTheScanner) {
    ShareLab lab;
    ASSERT_TRUE(lab.start({"--stall-page", "1", "--stall-seconds", "60"}));
    ASSERT_EQ(lab.post(settingsFor("Platen", "RGB24", 100)).status, 201);
    ASSERT_TRUE(lab.waitForStatus("<pwg:JobState>Processing</pwg:JobState>"));
    lab.share->signal(SIGKILL);
    lab.share->wait(10s);
    // The scanner itself still waits on the dead server's page: a fresh one stands in for the
    // scanner giving that job up, so only the lock could refuse the command line.
    lab.sim.reset();
    lab.sim = std::make_unique<SimProcess>(lab.address, std::vector<std::string>{}, lab.home.root());
    ASSERT_TRUE(lab.sim->ready());

    ChildProcess cli(cliScan(lab, lab.home.makeFolder("out")), lab.home.environment(), lab.home.root(), "cli");
    EXPECT_EQ(cli.wait(60s), 0) << cli.err();
    EXPECT_EQ(cli.err().find("network client"), std::string::npos) << cli.err();
}

} // namespace
} // namespace rq::sharetest
