// The scanner's in-use lock across real processes: a forked holder refuses this process with its
// recorded name, and its death (even SIGKILL) frees the scanner.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/FileSystem.h"
#include "platform/ScannerUseLock.h"

namespace rq {
namespace {

namespace fs = std::filesystem;

class ScannerUseLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rq-inuse-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
        setBaseDirectoriesForTesting(root_ + "/cache", root_ + "/data", root_ + "/config");
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        setBaseDirectoriesForTesting("", "", "");
        std::error_code error;
        fs::remove_all(root_, error);
    }
    std::string root_;
};

// Outside text never becomes a path: separators and dots are escaped, long identities are cut
// and still told apart.
TEST_F(ScannerUseLockTest, FileNamesAreSafe) {
    const std::string longA = "usb:" + std::string(500, 'a') + "1";
    const std::string longB = "usb:" + std::string(500, 'a') + "2";
    for (const std::string& identity :
         {std::string("../../etc/passwd"), std::string("/"), std::string(""), std::string("192.168.1.20"), longA}) {
        const std::string name = ScannerUseLock::fileNameFor(identity);
        EXPECT_EQ(name.find('/'), std::string::npos) << identity;
        EXPECT_EQ(name.find(".."), std::string::npos) << identity;
        EXPECT_LT(name.size(), 255u) << identity;
    }
    EXPECT_NE(ScannerUseLock::fileNameFor(longA), ScannerUseLock::fileNameFor(longB));
    EXPECT_NE(ScannerUseLock::fileNameFor("a.b"), ScannerUseLock::fileNameFor("a_2eb"));
    EXPECT_EQ(ScannerUseLock::lockFolder(), root_ + "/rqscan/");
    EXPECT_EQ(fs::status(root_ + "/rqscan").permissions() & fs::perms::all, fs::perms::owner_all);
}

// Another process holding the scanner refuses us and is named; users inside one process share
// the lock; a holder killed outright leaves the scanner free.
TEST_F(ScannerUseLockTest, HeldByAnotherProcessUntilItDies) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ScannerUseLock held = ScannerUseLock::acquire("127.0.0.7", kScannerUserShare);
        const char byte = held.held() ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, 'y');

    const ScannerUseLock refused = ScannerUseLock::acquire("127.0.0.7", kScannerUserCli);
    EXPECT_EQ(refused.outcome(), ScannerUseLock::Outcome::InUse);
    EXPECT_EQ(refused.otherUser(), kScannerUserShare);
    EXPECT_TRUE(isNetworkScannerUser(refused.otherUser()));
    EXPECT_EQ(ScannerUseLock::otherHolder("127.0.0.7"), kScannerUserShare);
    // Another scanner is not affected.
    EXPECT_TRUE(ScannerUseLock::acquire("127.0.0.8", kScannerUserCli).held());

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(ScannerUseLock::otherHolder("127.0.0.7"), "");
    ScannerUseLock mine = ScannerUseLock::acquire("127.0.0.7", kScannerUserCli);
    ASSERT_TRUE(mine.held());
    ScannerUseLock again = ScannerUseLock::acquire("127.0.0.7", kScannerUserCli);
    EXPECT_TRUE(again.held());
    EXPECT_EQ(ScannerUseLock::otherHolder("127.0.0.7"), "");
}

// A runtime folder someone else could read is closed; a link in its place is not followed, and
// the locks go beside the private temporary folder instead.
TEST_F(ScannerUseLockTest, RuntimeFolderIsKeptPrivate) {
    fs::create_directory(root_ + "/rqscan");
    fs::permissions(root_ + "/rqscan", fs::perms::all, fs::perm_options::replace);
    EXPECT_EQ(ScannerUseLock::lockFolder(), root_ + "/rqscan/");
    EXPECT_EQ(fs::status(root_ + "/rqscan").permissions() & fs::perms::all, fs::perms::owner_all);

    const std::string other = root_ + "/other";
    fs::create_directory(other);
    fs::create_symlink("/tmp", other + "/rqscan");
    setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
    EXPECT_EQ(ScannerUseLock::lockFolder(), root_ + "/cache/rqscan/in-use/");
}

} // namespace
} // namespace rq
