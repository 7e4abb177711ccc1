/*
 * Keeps a mutex-guarded list of observers and calls those registered under a posted notification's
 * name. The token from addObserver is what removeObserver needs to find an entry again.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace rq {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Observer observer) {
    std::lock_guard lock(mutex_);
    // Tokens count up from 1.
    const Token token = nextToken_++;
    entries_.push_back({token, name, std::move(observer)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    // An unknown token removes nothing.
    std::erase_if(entries_, [token](const Entry& entry) { return entry.token == token; });
}

void NotificationCenter::post(const Notification& notification) {
    // Observers run without the lock held, so they may add or remove observers themselves.
    std::vector<Observer> matching;
    {
        // Copies are taken here, so an observer removed after this point still gets this
        // notification.
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.name == notification.name)
                matching.push_back(entry.observer);
    }
    for (const auto& observer : matching)
        observer(notification);
}

} // namespace rq
