#pragma once
// The main-thread dispatcher of the desktop app, on the Qt event loop: work posted from any
// thread runs on the UI thread in posting order; work posted on the UI thread runs at once (the UI
// thread never waits for itself). Work still queued when the dispatcher is destroyed is dropped.
//
// Thread contract: thread-safe (construct and destroy it on the UI thread).

#include <QObject>

#include "platform/MainThread.h"

namespace rq {

class QtMainThreadDispatcher : public MainThreadDispatcher {
public:
    QtMainThreadDispatcher();
    ~QtMainThreadDispatcher() override;
    QtMainThreadDispatcher(const QtMainThreadDispatcher&) = delete;
    QtMainThreadDispatcher& operator=(const QtMainThreadDispatcher&) = delete;

    void dispatchAsync(std::function<void()> work) override;

private:
    QObject* const context_; // lives on the UI thread; queued work is dropped with it
};

} // namespace rq
