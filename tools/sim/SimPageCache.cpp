/*
 * Keeps page data by key within a byte budget. entries_ holds the data in order of use, index_
 * finds an entry in it, and bytes_ must equal the sum of the stored sizes. The mutex guards all
 * three.
 */
#include "sim/SimPageCache.h"

namespace rq {

SimPageCache::SimPageCache(size_t capacityBytes) : capacity_(capacityBytes) {}

SimPageCache::Data SimPageCache::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) {
        ++misses_;
        return nullptr;
    }
    ++hits_;
    // splice moves the node without invalidating iterators, so index_ stays correct.
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->data;
}

void SimPageCache::insert(const std::string& key, Data data) {
    // Data larger than the whole budget would push out everything, itself included.
    if (!data || data->size() > capacity_)
        return;
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
        bytes_ -= it->second->data->size();
        entries_.erase(it->second);
        index_.erase(it);
    }
    bytes_ += data->size();
    entries_.push_front({key, std::move(data)});
    index_[key] = entries_.begin();
    while (bytes_ > capacity_ && !entries_.empty()) {
        bytes_ -= entries_.back().data->size();
        index_.erase(entries_.back().key);
        entries_.pop_back();
    }
}

size_t SimPageCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

size_t SimPageCache::hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

size_t SimPageCache::misses() const {
    std::lock_guard lock(mutex_);
    return misses_;
}

} // namespace rq
