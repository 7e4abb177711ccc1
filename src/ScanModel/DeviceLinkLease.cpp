/*
 * Keeps one process-wide list of the links in use, guarded by a mutex, and hands out leases
 * against it. Taking a lease adds a record of link, thread and user name; releasing it removes the
 * record and wakes the waiting threads. The lease object itself carries only the link pointer, and
 * null means it holds nothing.
 */
#include "ScanModel/DeviceLinkLease.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "device_link/DebugLog.h"

namespace rq {

namespace {

struct Holder {
    DeviceLink* link;
    std::thread::id thread;
    std::string user;
};

// The links held right now. A handful at most (one per link object), so a list will do.
struct Leases {
    std::mutex mutex;
    std::condition_variable released;
    std::vector<Holder> holders;

    // Call with the mutex held; the iterator is good only until the list changes or the lock is
    // let go.
    std::vector<Holder>::iterator find(DeviceLink* link) {
        return std::find_if(holders.begin(), holders.end(), [link](const Holder& h) { return h.link == link; });
    }
};

Leases& leases() {
    // Never destroyed: an engine in a static may end its job after this file's statics are gone.
    static Leases* instance = new Leases;
    return *instance;
}

} // namespace

DeviceLinkLease DeviceLinkLease::acquire(DeviceLink& link, const char* user) {
    Leases& l = leases();
    std::unique_lock lock(l.mutex);
    auto holder = l.find(&link);
    if (holder != l.holders.end()) {
        if (holder->thread == std::this_thread::get_id()) {
            writeDebugLog("device link: %s refused, this thread already uses the link for %s", user,
                          holder->user.c_str());
            return DeviceLinkLease();
        }
        writeDebugLog("device link: %s waits, the link is in use by %s", user, holder->user.c_str());
        // The wait gives up the mutex, so the holder found above may be gone afterwards; the
        // condition searches the list afresh each time.
        l.released.wait(lock, [&] { return l.find(&link) == l.holders.end(); });
    }
    l.holders.push_back(Holder{&link, std::this_thread::get_id(), user != nullptr ? user : "?"});
    return DeviceLinkLease(&link);
}

DeviceLinkLease DeviceLinkLease::tryAcquire(DeviceLink& link, const char* user) {
    Leases& l = leases();
    std::lock_guard lock(l.mutex);
    if (auto holder = l.find(&link); holder != l.holders.end()) {
        writeDebugLog("device link: %s refused, the link is in use by %s", user, holder->user.c_str());
        return DeviceLinkLease();
    }
    // Search and insertion happen under one lock, so two threads cannot both find the link free.
    l.holders.push_back(Holder{&link, std::this_thread::get_id(), user != nullptr ? user : "?"});
    return DeviceLinkLease(&link);
}

void DeviceLinkLease::waitUntilFree(DeviceLink& link) {
    Leases& l = leases();
    std::unique_lock lock(l.mutex);
    l.released.wait(lock, [&] {
        auto holder = l.find(&link);
        return holder == l.holders.end() || holder->thread == std::this_thread::get_id();
    });
}

bool DeviceLinkLease::isHeld(DeviceLink& link) {
    Leases& l = leases();
    std::lock_guard lock(l.mutex);
    return l.find(&link) != l.holders.end();
}

void DeviceLinkLease::release() {
    if (link_ == nullptr)
        return;
    Leases& l = leases();
    {
        std::lock_guard lock(l.mutex);
        // The record is found by link, not by thread, so a lease moved to another thread can still
        // be released there.
        if (auto holder = l.find(link_); holder != l.holders.end())
            l.holders.erase(holder);
    }
    link_ = nullptr;
    // Waiters for all links share this condition variable, so waking just one could pick a thread
    // whose link is still held.
    l.released.notify_all();
}

DeviceLinkLease::~DeviceLinkLease() {
    release();
}

DeviceLinkLease::DeviceLinkLease(DeviceLinkLease&& other) noexcept : link_(other.link_) {
    other.link_ = nullptr;
}

DeviceLinkLease& DeviceLinkLease::operator=(DeviceLinkLease&& other) noexcept {
    if (this != &other) {
        // The link held so far is let go before the new one is taken over, or its record would
        // stay in the list.
        release();
        link_ = other.link_;
        other.link_ = nullptr;
    }
    return *this;
}

} // namespace rq
