#include "device_link/DebugLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace rq {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void touch(const fs::path& path) {
    std::ofstream(path).put('x');
}

// 2026-01-02 09:05:03 UTC plus the microseconds under test.
long gFixedMicroseconds = 0;
bool fixedClock(long long& seconds, long& microseconds) {
    seconds = 1767344703; // 2026-01-02T09:05:03Z
    microseconds = gFixedMicroseconds;
    return true;
}
bool failingClock(long long&, long&) {
    return false;
}

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rq-debuglog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        marker = dir / "KLVDebug";
        log = dir / "KLVLog.log";
        setDebugLogPathsForTesting(marker, log);
    }
    void TearDown() override {
        setDebugLogClockForTesting(nullptr);
        setDebugLogPathsForTesting("", "");
        fs::remove_all(dir);
    }
    std::string prefixFor(const char* micros) const {
        return std::string("01/02/2026 09:05:03.") + micros + " (" + std::to_string(getpid()) + ") ";
    }

    fs::path dir, marker, log;
};

struct PrefixCase {
    const char* name;
    long microseconds;
    const char* shown;
};

class DebugLogPrefix : public DebugLogTest, public ::testing::WithParamInterface<PrefixCase> {};

// Catches a wrong field order, width or padding in the line prefix.
TEST_P(DebugLogPrefix, LineIsPrefixMessageAndLineFeed) {
    setenv("TZ", "UTC", 1);
    tzset();
    touch(marker);
    gFixedMicroseconds = GetParam().microseconds;
    setDebugLogClockForTesting(fixedClock);
    writeDebugLog("value %d and %s", 7, "text");
    EXPECT_EQ(readFile(log), prefixFor(GetParam().shown) + "value 7 and text\n");
}

INSTANTIATE_TEST_SUITE_P(Microseconds, DebugLogPrefix,
                         ::testing::Values(PrefixCase{"FortyTwo", 42, "0042"}, PrefixCase{"Five", 5, "0005"},
                                           PrefixCase{"SixDigits", 123456, "123456"}, PrefixCase{"Zero", 0, "0000"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a writer that swallows the message's own line feed or forgets its own.
TEST_F(DebugLogTest, MessageEndingInLineFeedIsFollowedByAnEmptyLine) {
    setenv("TZ", "UTC", 1);
    tzset();
    touch(marker);
    gFixedMicroseconds = 42;
    setDebugLogClockForTesting(fixedClock);
    writeDebugLog("Network: Close Server\n");
    writeDebugLog("next");
    EXPECT_EQ(readFile(log), prefixFor("0042") + "Network: Close Server\n\n" + prefixFor("0042") + "next\n");
}

// Catches a failed clock reading that drops the message along with the prefix.
TEST_F(DebugLogTest, FailedClockLeavesOutOnlyThePrefix) {
    touch(marker);
    setDebugLogClockForTesting(failingClock);
    writeDebugLog("bare %s", "message");
    EXPECT_EQ(readFile(log), "bare message\n");
}

// Catches logging that creates files while it is switched off.
TEST_F(DebugLogTest, WithoutMarkerNothingIsCreated) {
    writeDebugLog("not written");
    DebugStart();
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(fs::is_empty(dir));
}

// Catches a marker looked up once at start instead of before every line.
TEST_F(DebugLogTest, MarkerSwitchesLoggingOnAndOffWhileRunning) {
    writeDebugLog("before");
    touch(marker);
    writeDebugLog("during");
    fs::remove(marker);
    writeDebugLog("after");
    const std::string content = readFile(log);
    EXPECT_EQ(content.find("before"), std::string::npos);
    EXPECT_NE(content.find("during\n"), std::string::npos);
    EXPECT_EQ(content.find("after"), std::string::npos);
}

// Catches a fallback that reports the error on every line, or that returns to the marker.
TEST_F(DebugLogTest, UnopenableLogFallsBackToStandardErrorOnce) {
    fs::create_directory(log);
    touch(marker);
    ::testing::internal::CaptureStderr();
    writeDebugLog("first");
    writeDebugLog("second");
    fs::remove(marker); // no longer consulted once on standard error
    writeDebugLog("third");
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string warning = "DEBUG: Unable to open debug log for writing, switching to stderr";
    const size_t at = err.find(warning);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(err.find(warning, at + 1), std::string::npos);
    for (const char* line : {"first\n", "second\n", "third\n"})
        EXPECT_NE(err.find(line), std::string::npos) << line;
}

// Catches a log that follows a link planted at its name in a shared folder.
TEST_F(DebugLogTest, SymlinkAtLogPathIsNotFollowed) {
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, log);
    touch(marker);
    ::testing::internal::CaptureStderr();
    writeDebugLog("must not reach the victim");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(victim), "keep");
}

// Catches a log that blocks on a FIFO planted at its name (with the lock held, every thread that
// logs would freeze): the line goes to the standard-error fallback instead.
TEST_F(DebugLogTest, FifoAtLogPathNeitherBlocksNorIsWritten) {
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    touch(marker);
    ::testing::internal::CaptureStderr();
    auto writer = std::async(std::launch::async, [] { writeDebugLog("into the fifo?"); });
    const bool returned = writer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) {
        // Free the blocked writer with a reader so the test ends instead of hanging.
        const int reader = open(log.c_str(), O_RDONLY | O_NONBLOCK);
        writer.wait();
        if (reader >= 0)
            close(reader);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(returned) << "writeDebugLog blocked on a FIFO";
    EXPECT_NE(err.find("into the fifo?\n"), std::string::npos);
}

// Catches a log that widens the mode of an existing file or creates a world-writable one.
TEST_F(DebugLogTest, ModesAreNeverWidened) {
    const mode_t oldMask = umask(022);
    touch(marker);
    writeDebugLog("created");
    struct stat info {};
    ASSERT_EQ(stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    ASSERT_EQ(chmod(log.c_str(), 0600), 0);
    writeDebugLog("appended");
    ASSERT_EQ(stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(readFile(log).find("appended\n"), std::string::npos);
    umask(oldMask);
}

// Catches lines from several threads interleaving inside one another.
TEST_F(DebugLogTest, LinesFromManyThreadsStayWhole) {
    touch(marker);
    constexpr int kThreads = 4, kLines = 100;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                writeDebugLog("thread %d line %d %s", t, i, std::string(200, char('a' + t)).c_str());
        });
    for (auto& writer : writers)
        writer.join();
    std::istringstream lines(readFile(log));
    const std::regex whole(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{4,6} \(\d+\) thread (\d) line \d+ ([a-d])\2{199})");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
    EXPECT_EQ(count, kThreads * kLines);
}

} // namespace
} // namespace rq
