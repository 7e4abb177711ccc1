#pragma once
// Encoded (or raw) page data kept for reuse, so a page asked for again with the same parameters
// streams at once. Least recently used entries go first once the byte budget is spent; data still
// being sent stays alive through its shared pointer. Thread contract: thread-safe.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace rq {

class SimPageCache {
public:
    using Data = std::shared_ptr<const std::vector<uint8_t>>;

    explicit SimPageCache(size_t capacityBytes);

    Data find(const std::string& key);
    void insert(const std::string& key, Data data);
    size_t bytes() const;
    size_t hits() const;
    size_t misses() const;

private:
    struct Entry {
        std::string key;
        Data data;
    };
    mutable std::mutex mutex_;
    std::list<Entry> entries_; // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    size_t capacity_;
    size_t bytes_ = 0;
    size_t hits_ = 0;
    size_t misses_ = 0;
};

} // namespace rq
