#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "scan_window/ScannerProbe.h"

namespace rq {
namespace {

using namespace std::chrono_literals;

// Catches a probe that uses the link while the engine's job still holds it, and an answer for a
// scanner the user has since replaced being taken as the current one.
TEST(ScannerProbe, WaitsForTheLinkAndOnlyTheLatestCounts) {
    std::mutex mutex;
    std::condition_variable changed;
    bool linkFree = false;
    std::vector<std::string> probed;
    std::vector<std::pair<uint64_t, std::optional<int32_t>>> answers;

    {
        ScannerProbe probe(
            [&] {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return linkFree; });
            },
            [&](const std::string& url, const std::function<void(int32_t)>& answered) {
                {
                    std::lock_guard lock(mutex);
                    probed.push_back(url);
                }
                if (url == "silent")
                    return false;
                answered(url == "flatbed" ? 1 : 15);
                return true;
            });

        const uint64_t first = probe.probe("first", [&](uint64_t r, std::optional<int32_t> t) {
            std::lock_guard lock(mutex);
            answers.emplace_back(r, t);
        });
        const uint64_t second = probe.probe("flatbed", [&](uint64_t r, std::optional<int32_t> t) {
            std::lock_guard lock(mutex);
            answers.emplace_back(r, t);
            changed.notify_all();
        });
        EXPECT_LT(first, second);
        EXPECT_FALSE(probe.isLatest(first));
        std::this_thread::sleep_for(20ms);
        {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(probed.empty()) << "probed while the link was busy";
            linkFree = true;
        }
        changed.notify_all();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !answers.empty() && answers.back().first == second; }));
        EXPECT_TRUE(probe.isLatest(second));
    }
    // The overtaken request may have been probed before the newer one arrived, but its answer is
    // told apart by its number; the latest one carries the flatbed's type.
    EXPECT_EQ(answers.back().second, std::optional<int32_t>(1));
    EXPECT_EQ(probed.back(), "flatbed");
}

// Catches a silent scanner's missing answer reported as a valid type.
TEST(ScannerProbe, SilentScannerGivesNoType) {
    std::atomic<bool> done{false};
    std::optional<int32_t> type = 7;
    {
        ScannerProbe probe({}, [](const std::string&, const std::function<void(int32_t)>&) { return false; });
        probe.probe("silent", [&](uint64_t, std::optional<int32_t> t) {
            type = t;
            done = true;
        });
        for (int i = 0; i < 500 && !done; ++i)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(done);
    EXPECT_FALSE(type);
}

} // namespace
} // namespace rq
