#pragma once
// The one rule of the device link: it has one user at a time. A user (an engine job from its
// probe to its disconnect; a device-information probe) holds a lease on the link for as long as
// it talks to it. Everything that uses the link takes a lease here; nothing else carries the rule.
//
// A second user on another thread waits until the first lets go (logged, with both names). A
// user that asks again on the thread that already holds the link is refused and logged: waiting
// would be waiting for itself. The link's own interface (DeviceLink; OpenDriver, DeviceIOControl,
// CloseDriver) is unchanged. Leases are kept per link object, so the scripted links of tests do
// not wait for one another; the system link is one object for the whole process.
//
// Thread contract: thread-safe.
//
// States of one link:
//
//   free --acquire / tryAcquire--> held --the lease ends--> free
//   held --acquire on another thread--> (waits) --> held by the new user
//   held --acquire on the holder's thread, or tryAcquire--> refused (logged); still held

#include <string>

#include "ScanModel/DeviceLink.h"

namespace rq {

class DeviceLinkLease {
public:
    DeviceLinkLease() = default; // holds nothing
    ~DeviceLinkLease();
    DeviceLinkLease(DeviceLinkLease&& other) noexcept;
    DeviceLinkLease& operator=(DeviceLinkLease&& other) noexcept;
    DeviceLinkLease(const DeviceLinkLease&) = delete;
    DeviceLinkLease& operator=(const DeviceLinkLease&) = delete;

    // Waits until `link` is free and holds it for `user` (a name for the log). An empty lease
    // when this thread holds the link already.
    [[nodiscard]] static DeviceLinkLease acquire(DeviceLink& link, const char* user);
    // Holds `link` only when it is free at once; otherwise an empty lease, logged.
    [[nodiscard]] static DeviceLinkLease tryAcquire(DeviceLink& link, const char* user);
    // Blocks until nobody holds `link` (returns at once when this thread holds it).
    static void waitUntilFree(DeviceLink& link);
    // True while some thread holds `link`.
    static bool isHeld(DeviceLink& link);

    // True when this lease holds its link.
    bool held() const { return link_ != nullptr; }
    explicit operator bool() const { return held(); }
    // Lets go of the link before the lease ends.
    void release();

private:
    explicit DeviceLinkLease(DeviceLink* link) : link_(link) {}
    DeviceLink* link_ = nullptr;
};

} // namespace rq
