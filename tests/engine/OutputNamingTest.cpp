// Output naming: stamps, collisions and the checks of folder and prefix.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ScanModel/ScanStatus.h"
#include "engine/OutputNaming.h"
#include "platform/Dates.h"

namespace rq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

class Naming : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rq-naming-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(folder_, fs::perms::owner_all, ignored);
        fs::remove_all(folder_, ignored);
    }
    void touch(const std::string& name) { std::ofstream(folder_ + "/" + name) << "x"; }
    std::string stamp(TimePoint t) { return formatScanTimestamp(std::chrono::system_clock::to_time_t(t)); }

    std::string folder_;
    TimePoint now_ = std::chrono::system_clock::from_time_t(1704164645); // 2024-01-02 03:04:05 UTC
    OutputNaming naming_{[this] { return now_; }};
};

// Catches two scans in one second getting the same stamp, and a stamp that is not moved on
// from a remembered one.
TEST_F(Naming, NamesWithinOneSecondAreOneSecondApart) {
    const auto first = naming_.makeName(folder_, std::string("scan"), 0);
    now_ += 300ms;
    const auto second = naming_.makeName(folder_, std::string("scan"), 0);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->path(), folder_ + "/scan_" + stamp(now_ - 300ms) + ".jpg");
    EXPECT_EQ(second->path(), folder_ + "/scan_" + stamp(now_ - 300ms + 1s) + ".jpg");
    // A second later than the moved stamp no longer collides.
    now_ += 5s;
    EXPECT_EQ(naming_.makeName(folder_, std::string("scan"), 2)->path(), folder_ + "/scan_" + stamp(now_) + ".tiff");
}

// Catches overwriting an existing file, or skipping a free suffix.
TEST_F(Naming, TakesTheFirstFreeSuffix) {
    const std::string base = "scan_" + stamp(now_);
    touch(base + ".jpg");
    touch(base + "_1.jpg");
    const auto name = naming_.makeName(folder_, std::string("scan"), 0);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->path(), folder_ + "/" + base + "_2.jpg");
    EXPECT_EQ(name->suffix, 2);
}

// Catches a wrong extension for a file type, including values no window sends.
TEST(NamingExtension, FollowsTheFileType) {
    EXPECT_STREQ(OutputNaming::extensionForFormat(0), ".jpg");
    EXPECT_STREQ(OutputNaming::extensionForFormat(1), ".pdf");
    EXPECT_STREQ(OutputNaming::extensionForFormat(2), ".tiff");
    EXPECT_STREQ(OutputNaming::extensionForFormat(7), ".jpg");
    EXPECT_STREQ(OutputNaming::extensionForFormat(-1), ".jpg");
}

struct OutputCheckCase {
    const char* name;
    const char* folder; // relative to the test folder; "" means an empty folder text, null none
    const char* prefix;
    int32_t expected;
};

class OutputCheck : public Naming, public ::testing::WithParamInterface<OutputCheckCase> {};

// Catches writing into a missing or unusable folder, and prefixes that would write outside the
// chosen folder or put control characters into file names.
TEST_P(OutputCheck, RefusesWhatCannotBeWrittenSafely) {
    const OutputCheckCase& c = GetParam();
    fs::create_directories(folder_ + "/ok");
    touch("file");
    std::optional<std::string> folder;
    if (c.folder != nullptr)
        folder = std::string(c.folder).empty() ? std::string() : folder_ + "/" + c.folder;
    const std::optional<std::string> prefix = c.prefix ? std::optional<std::string>(c.prefix) : std::nullopt;
    EXPECT_EQ(OutputNaming::checkOutput(folder, prefix), c.expected);
    EXPECT_EQ(naming_.makeName(folder, prefix, 0).has_value(), c.expected == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputCheck,
    ::testing::Values(OutputCheckCase{"Writable", "ok", "scan", 0}, OutputCheckCase{"NoPrefixGiven", "ok", nullptr, 0},
                      OutputCheckCase{"DotsInsideAName", "ok", "scan.v2", 0},
                      OutputCheckCase{"Missing", "missing", "scan", kScanStatusInvalidOutputPath},
                      OutputCheckCase{"EmptyText", "", "scan", kScanStatusInvalidOutputPath},
                      OutputCheckCase{"NoFolder", nullptr, "scan", kScanStatusInvalidOutputPath},
                      OutputCheckCase{"AFileNotAFolder", "file", "scan", kScanStatusInvalidOutputPath},
                      OutputCheckCase{"PrefixWithSlash", "ok", "../escape", kScanStatusInvalidOutputPath},
                      OutputCheckCase{"PrefixIntoSubfolder", "ok", "sub/scan", kScanStatusInvalidOutputPath},
                      OutputCheckCase{"PrefixDotDot", "ok", "..", kScanStatusInvalidOutputPath},
                      OutputCheckCase{"PrefixNewline", "ok", "scan\nfake", kScanStatusInvalidOutputPath},
                      OutputCheckCase{"PrefixEscape", "ok", "scan\x1b[2J", kScanStatusInvalidOutputPath},
                      OutputCheckCase{"PrefixDelete", "ok", "scan\x7f", kScanStatusInvalidOutputPath}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a read-only folder taken for writable. Root may write anywhere, so the check runs in a
// child that gives up root first.
TEST_F(Naming, RefusesAReadOnlyFolder) {
    fs::create_directories(folder_ + "/readonly");
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(folder_ + "/readonly", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        const int32_t code = OutputNaming::checkOutput(folder_ + "/readonly", std::string("scan"));
        _exit(code == kScanStatusInvalidOutputPath ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace rq
