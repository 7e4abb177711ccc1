#pragma once
// The background queue the selection dialogs share: the USB probe, address queries and searches
// run on it one at a time, and what each finds comes back to the UI thread as a continuation that
// runs only while the dialog that asked still exists and has not given the work up. The work
// itself never waits for the UI thread, so closing a dialog or quitting while it runs cannot
// deadlock: the continuation is simply dropped.
// Thread contract: thread-safe; continuations run on the thread the queue object lives on.

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/SerialQueue.h"

namespace rq {

class SelectionQueue : public QObject {
    Q_OBJECT
public:
    explicit SelectionQueue(QObject* parent = nullptr);
    // Stops handing out continuations, then waits for the operation that is running (bounded by
    // its time-outs; queued operations of cancelled dialogs are skipped).
    ~SelectionQueue() override;

    // The application's queue, owned by the application object.
    static SelectionQueue& shared();

    using Continuation = std::function<void()>;
    // Runs `work` on the queue unless `cancelled` is set by then; the continuation it returns
    // (may be empty) runs on the UI thread unless `context` is gone or `cancelled` set meanwhile.
    void run(QObject* context, std::shared_ptr<const std::atomic<bool>> cancelled, std::function<Continuation()> work);

    // Blocks until every operation added so far has finished (tests; never from the queue).
    void waitUntilAllOperationsAreFinished();

private:
    std::mutex closingLock_;
    bool closing_ = false;
    SerialQueue queue_{"rq.selection"}; // last: destroyed first, while the rest still stands
};

} // namespace rq
