#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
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
#include "platform/TerminalText.h"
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

// Catches text from a scanner that could drive a terminal or forge lines and fields, and
// printable text (accents, symbols) mangled on the way.
TEST(TerminalText, ControlCharactersBecomeVisible) {
    struct Case {
        std::string raw, shown;
    };
    const Case cases[] = {
        {"Desk 9", "Desk 9"},
        {"Caf\xC3\xA9 \xE2\x9C\x93", "Caf\xC3\xA9 \xE2\x9C\x93"},
        {"\x1B]0;owned\x07\x1B[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
        {"A\nB\tC\rD", "A\\x0AB\\x09C\\x0DD"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7F", "\\x7F"},
        {"\xC2\x9B"
         "31m",
         "\\xC2\\x9B31m"}, // CSI as a C1 code point
        {"\x9B"
         "31m",
         "\\x9B31m"},                                          // a lone 8-bit CSI byte
        {"\xC0\xAF\xED\xA0\x80", "\\xC0\\xAF\\xED\\xA0\\x80"}, // overlong, surrogate
        {"\xE2\x9C", "\\xE2\\x9C"},                            // cut short
    };
    for (const Case& c : cases)
        EXPECT_EQ(printableText(c.raw), c.shown) << c.shown;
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

// Catches a defaults file that cannot be used being read as empty and then replaced by one
// holding only the new key (losing the remembered scanner), a read without bound (a huge file, a
// link to /dev/zero) and a FIFO that hangs the reader.
TEST(UserDefaults, UnusableFileIsNeverReplacedAndNeverHangs) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        const char* problem;
    };
    const Case cases[] = {
        {"oversized",
         [](const std::string& path) {
             std::ofstream(path) << "deviceInfo=kept\n";
             ASSERT_EQ(truncate(path.c_str(), off_t(UserDefaults::kMaxFileBytes) + 1), 0);
         },
         "larger than 1 MiB"},
        {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        {"dev-zero", [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
         "not a regular file"},
        {"folder", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, "not a regular file"},
        {"lock-unusable",
         [](const std::string& path) {
             std::ofstream(path) << "deviceInfo=kept\n";
             ASSERT_EQ(mkdir((path + ".lock").c_str(), 0700), 0);
         },
         "cannot open the lock file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.path() + "/defaults";
        c.plant(path);
        struct stat before {};
        lstat(path.c_str(), &before);
        UserDefaults defaults(path);
        if (std::string(c.name) != "lock-unusable") {
            EXPECT_FALSE(defaults.stringForKey("deviceInfo").has_value());
            ASSERT_TRUE(defaults.problem().has_value());
            EXPECT_NE(defaults.problem()->find(c.problem), std::string::npos) << *defaults.problem();
        }
        EXPECT_FALSE(defaults.setInteger("FILENUMBER", 7));
        EXPECT_NE(defaults.lastError().find(c.problem), std::string::npos) << defaults.lastError();
        struct stat after {};
        lstat(path.c_str(), &after);
        EXPECT_EQ(before.st_ino, after.st_ino) << "the file was replaced";
        EXPECT_FALSE(fileExists(path + ".new"));
    }
}

// Catches an unreadable defaults file (left root-owned by an earlier sudo run) read as empty and
// overwritten with only the new key. Root reads everything, so the reader drops to nobody.
TEST(UserDefaults, UnreadableFileFailsTheUpdate) {
    TempDir dir;
    const std::string path = dir.path() + "/defaults";
    std::ofstream(path) << "deviceInfo=remembered\n";
    chmod(path.c_str(), 0600);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
        ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    } else {
        chmod(path.c_str(), 0);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        UserDefaults defaults(path);
        const bool failed = !defaults.setInteger("FILENUMBER", 2) &&
                            defaults.lastError().find("cannot be read") != std::string::npos &&
                            defaults.problem().has_value();
        _exit(failed ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    chmod(path.c_str(), 0600);
    EXPECT_EQ(UserDefaults(path).stringForKey("deviceInfo"), "remembered");
    EXPECT_FALSE(UserDefaults(path).integerForKey("FILENUMBER").has_value());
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
