#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Dates.h"
#include "platform/FileSystem.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Resources.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"

namespace rq {
namespace {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/rqscan-platform-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Catches operations run out of order or concurrently, and a wait that returns early.
TEST(SerialQueue, RunsOperationsOneAtATimeInOrder) {
    SerialQueue queue("test");
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    for (int i = 0; i < 50; ++i) {
        queue.addOperation([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    queue.waitUntilAllOperationsAreFinished();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    EXPECT_FALSE(overlapped);
}

// Catches a dispatcher that runs work on the posting thread or out of posting order.
TEST(RunLoopDispatcher, RunsPostedWorkInOrderOnTheLoopThread) {
    RunLoopDispatcher loop;
    std::vector<int> seen;
    const auto loopThread = std::this_thread::get_id();
    bool wrongThread = false;
    std::thread poster([&] {
        for (int i = 0; i < 10; ++i)
            loop.dispatchAsync([&, i] {
                wrongThread |= std::this_thread::get_id() != loopThread;
                seen.push_back(i);
            });
    });
    poster.join();
    EXPECT_TRUE(loop.runUntil([&] { return seen.size() == 10; }, std::chrono::seconds(2)));
    EXPECT_FALSE(wrongThread);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
}

// Catches values that do not survive the file (line feeds, '=', backslashes, Unicode) and a
// missing key that reads as something.
TEST(UserDefaults, RoundTripsAnyTextAndReportsMissingKeys) {
    TempDir dir;
    UserDefaults defaults(dir.path() + "/defaults");
    const std::string awkward = "a=b\\c\nd\re \xC3\xA9\xE2\x9C\x93";
    EXPECT_FALSE(defaults.stringForKey("deviceInfo").has_value());
    ASSERT_TRUE(defaults.setString("deviceInfo", awkward));
    ASSERT_TRUE(defaults.setInteger("FILENUMBER", 41));
    UserDefaults reopened(dir.path() + "/defaults");
    EXPECT_EQ(reopened.stringForKey("deviceInfo"), awkward);
    EXPECT_EQ(reopened.integerForKey("FILENUMBER"), 41);
    ASSERT_TRUE(reopened.removeObjectForKey("deviceInfo"));
    EXPECT_FALSE(defaults.stringForKey("deviceInfo").has_value());
    EXPECT_EQ(defaults.integerForKey("FILENUMBER"), 41);
}

// Catches a lost update when two processes bump the same counter at once.
TEST(UserDefaults, UpdateIsAtomicAcrossProcesses) {
    TempDir dir;
    const std::string path = dir.path() + "/defaults";
    auto bump = [&](int times) {
        UserDefaults defaults(path);
        for (int i = 0; i < times; ++i)
            defaults.update("FILENUMBER", [](std::optional<std::string> value) {
                return std::optional<std::string>(std::to_string(value ? std::stoi(*value) + 1 : 1));
            });
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bump(100);
        _exit(0);
    }
    bump(100);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(UserDefaults(path).integerForKey("FILENUMBER"), 200);
}

// Catches a temporary folder that others can read or that follows a planted link.
TEST(FileSystem, TemporaryFolderIsPrivateAndRefusesALink) {
    TempDir dir;
    setBaseDirectoriesForTesting(dir.path() + "/cache", dir.path() + "/data", dir.path() + "/config");
    const std::string tmp = temporaryDirectory();
    ASSERT_FALSE(tmp.empty());
    EXPECT_EQ(tmp.back(), '/');
    struct stat info {};
    ASSERT_EQ(stat(tmp.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link planted in place of the folder is refused, not followed.
    TempDir other;
    setBaseDirectoriesForTesting(other.path() + "/cache", "", "");
    ASSERT_TRUE(createDirectory(other.path() + "/cache/rqscan", 0700));
    ASSERT_EQ(symlink(dir.path().c_str(), (other.path() + "/cache/rqscan/tmp").c_str()), 0);
    EXPECT_EQ(temporaryDirectory(), "");
    setBaseDirectoriesForTesting("", "", "");
}

// Catches a copy that overwrites an existing file or leaves a partial one behind.
TEST(FileSystem, CopyNeverOverwrites) {
    TempDir dir;
    const std::string from = dir.path() + "/a", to = dir.path() + "/b";
    std::ofstream(from) << "page";
    std::ofstream(to) << "kept";
    EXPECT_FALSE(copyFile(from, to));
    std::string content;
    std::getline(std::ifstream(to), content);
    EXPECT_EQ(content, "kept");
    EXPECT_TRUE(copyFile(from, dir.path() + "/c"));
    EXPECT_FALSE(copyFile(dir.path() + "/missing", dir.path() + "/d"));
    EXPECT_FALSE(fileExists(dir.path() + "/d"));
    EXPECT_TRUE(freeSpace(dir.path()).value_or(0) > 0);
    EXPECT_FALSE(freeSpace(dir.path() + "/nowhere").has_value());
}

// Catches a resource lookup that can be steered out of the data folder.
TEST(Resources, FindsShippedFilesAndRefusesPathsOutsideTheFolder) {
    TempDir dir;
    std::ofstream(dir.path() + "/table.txt") << "1\n";
    setResourceDirectoryForTesting(dir.path());
    EXPECT_EQ(pathForResource("table", "txt"), dir.path() + "/table.txt");
    EXPECT_EQ(readResource("table", "txt")->size(), 2u);
    EXPECT_EQ(pathForResource("../table", "txt"), "");
    EXPECT_EQ(pathForResource("missing", "txt"), "");
    EXPECT_FALSE(readResource("table", "txt", 1).has_value()); // over the size bound
    setResourceDirectoryForTesting("");
}

// Catches a time stamp in UTC or with the wrong pattern.
TEST(Dates, FormatsLocalTimeAsYearMonthDayUnderscoreTime) {
    setenv("TZ", "CET-1", 1); // a POSIX rule: needs no time-zone database
    tzset();
    EXPECT_EQ(formatScanTimestamp(1767225600 + 3600 * 9 + 5 * 60 + 3), "20260101_100503");
    unsetenv("TZ");
    tzset();
}

// Catches observers called for other names, or removed observers still called.
TEST(NotificationCenter, CallsObserversOfTheNameUntilRemoved) {
    NotificationCenter center;
    int calls = 0;
    std::string url;
    const auto token = center.addObserver(kScannerURLIsSettedNotification, [&](const Notification& n) {
        ++calls;
        url = n.userInfo.at("URLKEY");
    });
    center.post({"OTHER", nullptr, {}});
    center.post({kScannerURLIsSettedNotification, nullptr, {{"URLKEY", "127.0.0.1"}}});
    center.removeObserver(token);
    center.post({kScannerURLIsSettedNotification, nullptr, {{"URLKEY", "x"}}});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(url, "127.0.0.1");
}

} // namespace
} // namespace rq
