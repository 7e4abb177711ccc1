#pragma once
// The bookkeeping every stored record carries: which working set owns it, its row in the store
// file and whether it was deleted. Only the working set (UserConfigContext) touches it.
// Thread contract: thread-bound (the thread that uses the store).

#include <cstdint>

namespace rq {

class UserConfigContext;

class ManagedObject {
public:
    // A record stands for one row: a copy would be a second object for the same row.
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;
    virtual ~ManagedObject() = default;

    // Deleted records stay valid objects for the store's life but belong to no list any more.
    bool isDeleted() const { return deleted_; }

protected:
    ManagedObject() = default;

private:
    friend class UserConfigContext;
    const UserConfigContext* context_ = nullptr;
    int64_t objectID_ = 0; // row id in the file; 0 until the record has been committed
    bool deleted_ = false;
};

} // namespace rq
