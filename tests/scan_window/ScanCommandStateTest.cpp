#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan_window/ScanCommandState.h"

namespace rq {
namespace {

// Catches Preview left enabled on the feeder, controls free while a job runs, or Scan pressed
// while the window still waits for the scanner's capabilities.
TEST(ScanCommandState, ControlStates) {
    struct Case {
        bool running, probing, flatbed;
        ControlStates expected; // scan, preview, exit, selectScanner
    };
    const Case cases[] = {
        {false, false, true, {true, true, true, true}},
        {false, false, false, {true, false, true, true}},
        {true, false, true, {false, false, false, false}},
        {false, true, true, {false, false, true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(controlStates(c.running, c.probing, c.flatbed), c.expected) << c.running << c.probing << c.flatbed;
}

// Catches a bit read from the wrong place (type 3 is flatbed and feeder, the "NETL" answer).
TEST(ScanCommandState, CapabilitiesAndTitle) {
    EXPECT_EQ(capabilitiesOfScannerType(3), (ScannerCapabilities{true, true, false, false}));
    EXPECT_EQ(capabilitiesOfScannerType(0x0F), (ScannerCapabilities{true, true, true, true}));
    EXPECT_EQ(capabilitiesOfScannerType(0x81), (ScannerCapabilities{true, false, false, false}));
    EXPECT_EQ(windowTitleForScanner("RQ Scan", "1234,5678,17", "Model X"), "RQ Scan-USB,Model X");
    EXPECT_EQ(windowTitleForScanner("RQ Scan", "fe80::1%eth0", "Model X"), "RQ Scan-fe80::1%eth0,Model X");
    EXPECT_EQ(scannerLineForScanner("1234,5678,17", "Model X"), "Model X (USB)");
    EXPECT_EQ(scannerLineForScanner("10.0.0.5", "Model X"), "Model X (10.0.0.5)");
    EXPECT_EQ(scannerLineForScanner("10.0.0.5", ""), "10.0.0.5");
}

struct Step {
    int32_t code;
    bool release, close;
    const char* key;
    int32_t counter;
};

// Runs a job through codes and checks each reaction: catches the page counter of a feeder not
// advancing, -9 closing the sheet early, and a failure followed by the job's end closing twice
// (which would dismiss the failure's alert).
void runJob(bool flatbed, const std::vector<Step>& steps) {
    ScanCommandState state;
    state.jobStarted(false);
    for (const Step& s : steps) {
        const StatusReaction r = state.status(s.code, flatbed);
        SCOPED_TRACE(s.code);
        EXPECT_EQ(r.releaseControls, s.release);
        EXPECT_EQ(r.closeProgress, s.close);
        EXPECT_STREQ(r.messageKey, s.key);
        EXPECT_EQ(state.pageCounter(), s.counter);
    }
    EXPECT_FALSE(state.jobsInFlight());
}

TEST(ScanCommandState, FeederPagesCount) {
    runJob(false, {{1, false, false, nullptr, 0},
                   {3, false, false, nullptr, 1},
                   {4, false, false, nullptr, 1},
                   {3, false, false, nullptr, 2},
                   {3, false, false, nullptr, 3},
                   {5, true, true, nullptr, 3}});
}

TEST(ScanCommandState, FlatbedAlwaysPageOne) {
    runJob(true, {{3, false, false, nullptr, 1}, {3, false, false, nullptr, 1}, {5, true, true, nullptr, 1}});
}

TEST(ScanCommandState, CancelWaitsForTheEnd) {
    runJob(true, {{3, false, false, nullptr, 1}, {-9, false, false, nullptr, 1}, {5, true, true, nullptr, 1}});
}

TEST(ScanCommandState, FailureThenEndClosesOnce) {
    runJob(false,
           {{3, false, false, nullptr, 1}, {-6, true, true, "IDS_MSG_FEEDER_FAULT", 1}, {5, false, false, nullptr, 1}});
    // Two failures from one status reply: both show (the second replaces the first), one close.
    runJob(false, {{-7, true, true, "IDS_MSG_PAPER_EMPTY", 0},
                   {-4, true, false, "IDS_MSG_PAPER_JAM", 0},
                   {5, false, false, nullptr, 0}});
    // A job that never reached the scanner ends with -2 alone.
    runJob(true, {{-2, true, true, "IDS_MSG_SCANNER_NOT_READY", 0}});
}

// Catches the old job's end closing the progress of a job started after its failure, and a job
// that never reached the scanner (-2, no 5 follows) keeping the window busy.
TEST(ScanCommandState, NextJobWhileTheFailedOneCloses) {
    ScanCommandState state;
    state.jobStarted(false);
    EXPECT_TRUE(state.status(-4, false).closeProgress);
    EXPECT_FALSE(state.jobRunning());
    state.jobStarted(true);
    EXPECT_TRUE(state.jobRunning());
    const StatusReaction oldEnd = state.status(5, true);
    EXPECT_FALSE(oldEnd.closeProgress);
    EXPECT_FALSE(oldEnd.releaseControls);
    EXPECT_TRUE(state.jobRunning());
    EXPECT_TRUE(state.status(3, true).pageStarted);
    EXPECT_TRUE(state.status(5, true).closeProgress);
    EXPECT_FALSE(state.jobsInFlight());

    state.jobStarted(false);
    const StatusReaction unreachable = state.status(-2, true);
    EXPECT_TRUE(unreachable.closeProgress);
    EXPECT_STREQ(unreachable.messageKey, "IDS_MSG_SCANNER_NOT_READY");
    EXPECT_FALSE(state.jobsInFlight());
    EXPECT_FALSE(state.status(5, true).closeProgress) << "a stray end after the job is gone";
}

TEST(ScanCommandState, PreviewCompleteOnlyForPreviews) {
    ScanCommandState state;
    state.jobStarted(true);
    EXPECT_FALSE(state.previewComplete(99));
    EXPECT_TRUE(state.previewComplete(100));
    state.status(5, true);
    state.jobStarted(false);
    EXPECT_FALSE(state.previewComplete(100));
}

} // namespace
} // namespace rq
