// The device link has one user at a time: a second user on another thread waits for the first,
// a user asking again on its own thread is refused rather than waiting for itself, and links
// are leased separately.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ScanModel/DeviceLinkLease.h"

namespace rq {
namespace {

using namespace std::chrono_literals;

class NullLink : public DeviceLink {
public:
    int open(const char*, uint16_t, const uint8_t*, int) override { return 0; }
    int64_t control(uint32_t, uint32_t, uint32_t, void*, const void*) override { return 0; }
    int close() override { return 0; }
};

// Catches a lease that lets a second thread in while the link is held, or never lets it in.
TEST(DeviceLinkLease, ASecondUserWaitsUntilTheFirstLetsGo) {
    NullLink link;
    DeviceLinkLease first = DeviceLinkLease::acquire(link, "first");
    ASSERT_TRUE(first);
    std::atomic<bool> inside{false};
    auto second = std::async(std::launch::async, [&] {
        DeviceLinkLease lease = DeviceLinkLease::acquire(link, "second");
        inside = true;
        return lease.held();
    });
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    EXPECT_FALSE(inside);
    first.release();
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(second.get());
    EXPECT_FALSE(DeviceLinkLease::isHeld(link)); // the second lease ended with its thread's call
}

// Catches a nested use that would deadlock, and tryAcquire taking a busy link.
TEST(DeviceLinkLease, RefusesWhatWouldOverlap) {
    NullLink link;
    NullLink other;
    DeviceLinkLease held = DeviceLinkLease::acquire(link, "job");
    ASSERT_TRUE(held);
    EXPECT_FALSE(DeviceLinkLease::acquire(link, "nested probe")); // same thread: refused, no wait
    auto fromOtherThread = std::async(std::launch::async,
                                      [&] { return DeviceLinkLease::tryAcquire(link, "probe").held(); });
    EXPECT_FALSE(fromOtherThread.get());
    EXPECT_TRUE(DeviceLinkLease::tryAcquire(other, "probe")); // another link is its own
    EXPECT_TRUE(DeviceLinkLease::isHeld(link));               // the refusals left the holder alone
    held = DeviceLinkLease();
    EXPECT_FALSE(DeviceLinkLease::isHeld(link));
    EXPECT_TRUE(DeviceLinkLease::tryAcquire(link, "probe"));
}

// Catches waitUntilFree returning while the link is in use (or hanging on its own holder).
TEST(DeviceLinkLease, WaitUntilFreeReturnsWhenTheHolderLetsGo) {
    NullLink link;
    DeviceLinkLease held = DeviceLinkLease::acquire(link, "job");
    DeviceLinkLease::waitUntilFree(link); // the holder's own thread does not wait for itself
    auto waiter = std::async(std::launch::async, [&] { DeviceLinkLease::waitUntilFree(link); });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    held.release();
    EXPECT_EQ(waiter.wait_for(5s), std::future_status::ready);
}

} // namespace
} // namespace rq
