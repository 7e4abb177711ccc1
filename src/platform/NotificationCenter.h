#pragma once
// In-process notifications: post a named notification with a sender and user information;
// observers of that name are called synchronously on the posting thread, in the order they were
// added. Thread contract: thread-safe.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rq {

// The chosen scanner entry travels under this name.
inline constexpr const char* kScannerURLIsSettedNotification = "SCANNERURLISSETTED";

struct Notification {
    std::string name;
    const void* sender = nullptr; // borrowed for the duration of the call
    std::map<std::string, std::string> userInfo;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using Token = uint64_t;

    // The process's centre: the selection dialogs post on it and the main window observes it.
    static NotificationCenter& defaultCenter();

    Token addObserver(const std::string& name, Observer observer);
    void removeObserver(Token token);
    void post(const Notification& notification);

private:
    struct Entry {
        Token token;
        std::string name;
        Observer observer;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    Token nextToken_ = 1;
};

} // namespace rq
