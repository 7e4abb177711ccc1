// Crash safety: a process that commits in a loop is killed at random moments; after each kill the
// file must be sound and hold every commit that had returned.

#include "settings/UserConfigCoreData.h"

#include "StoreTestSupport.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace rq::test {
namespace {

using Names = std::vector<std::string>;

std::string configName(int64_t i) {
    return "c" + std::to_string(i);
}

// The child: per round one new configuration and one file-setting change, each its own commit;
// the round number goes to the pipe once both returned. It runs until killed (bounded anyway).
[[noreturn]] void commitUntilKilled(const std::string& path, int reportFd) {
    UserConfigCoreData store(path);
    auto start = static_cast<int64_t>(store.getConfigurationInPaperSource(1).size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int64_t i = start; i < start + 100000 && std::chrono::steady_clock::now() < deadline; ++i) {
        UserConfig& config = store.createUserConfigInPaperSource(1, configName(i), 2, 100, 3, 0, 0, 0, 0, 0);
        if (store.context().hasChanges())
            _exit(3);
        // Two records in one transaction: the file holds both changes or neither.
        config.width = static_cast<double>(i + 1);
        FileSetting& setting = store.fileSetting();
        setting.prefix = std::to_string(i);
        if (!store.setFileSetting(setting))
            _exit(4);
        if (write(reportFd, &i, sizeof i) != static_cast<ssize_t>(sizeof i))
            _exit(5);
    }
    _exit(0);
}

// Catches: a commit that returned but did not reach the file, a torn transaction, or a file
// that cannot be opened again after a crash.
TEST(CrashSafety, EveryReturnedCommitSurvivesSigkill) {
    TempFolder folder;
    const std::string path = folder.file(UserConfigCoreData::kStoreFileName);
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> roundsFirst(0, 3);
    std::uniform_int_distribution<int> delayUs(0, 3000);
    int64_t lastReported = -1;
    int killedMidway = 0;

    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            commitUntilKilled(path, fds[1]);
        }
        close(fds[1]);
        // Let a random number of rounds return first (bounded in time), then a random moment
        // inside the next ones, so kills land while commits are under way.
        int64_t reported = 0;
        for (int rounds = roundsFirst(random); rounds > 0; --rounds) {
            pollfd ready{fds[0], POLLIN, 0};
            if (poll(&ready, 1, 2000) != 1 ||
                read(fds[0], &reported, sizeof reported) != static_cast<ssize_t>(sizeof reported))
                break;
            lastReported = std::max(lastReported, reported);
        }
        usleep(static_cast<useconds_t>(delayUs(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "child ended by itself with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        while (read(fds[0], &reported, sizeof reported) == static_cast<ssize_t>(sizeof reported))
            lastReported = std::max(lastReported, reported);
        close(fds[0]);

        if (!std::filesystem::exists(path))
            continue; // killed before the file was made
        ASSERT_EQ(rawQuery(path, "PRAGMA integrity_check"), Names{"ok"});
        UserConfigCoreData store(path);
        ASSERT_TRUE(store.context().isPersistent());
        const auto configs = store.getConfigurationInPaperSource(1);
        const auto count = static_cast<int64_t>(configs.size());
        ASSERT_GT(count, lastReported) << "a returned commit is missing";
        for (int64_t i = 0; i < count; ++i)
            ASSERT_EQ(configs[i]->name, configName(i)) << "commits kept in order, none torn";
        // The file setting names a round whose configuration is in the file, and no earlier
        // round than the last one reported; that round's second commit is there whole.
        const auto prefix = rawQuery(path, "SELECT prefix FROM FileSetting");
        if (!prefix.empty() && prefix.front() != "Scan") {
            const int64_t round = std::stoll(prefix.front());
            ASSERT_LT(round, count);
            EXPECT_GE(round, lastReported);
            EXPECT_EQ(configs[round]->width, static_cast<double>(round + 1)) << "torn commit";
            if (round + 1 < count) {
                EXPECT_EQ(configs[round + 1]->width, 0.0) << "torn commit";
            }
        } else {
            EXPECT_EQ(lastReported, -1);
        }
        killedMidway += count > 0 ? 1 : 0;
    }
    EXPECT_GT(lastReported, 0) << "the child never got to commit: the test proved nothing";
    EXPECT_GT(killedMidway, 10);
}

} // namespace
} // namespace rq::test
