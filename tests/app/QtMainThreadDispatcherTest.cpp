#include <gtest/gtest.h>

#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/QtMainThreadDispatcher.h"

namespace rq {
namespace {

// Catches work run on the worker thread, out of posting order, or a UI-thread call queued behind
// the event loop (a caller waiting for it on the UI thread would hang).
TEST(QtMainThreadDispatcher, RunsOnUiThreadInOrder) {
    QtMainThreadDispatcher dispatcher;
    bool ranDirectly = false;
    dispatcher.dispatchAsync([&] { ranDirectly = true; });
    EXPECT_TRUE(ranDirectly);

    std::vector<int> order;
    std::atomic<bool> wrongThread{false};
    QThread* const ui = QThread::currentThread();
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            dispatcher.dispatchAsync([&, i] {
                if (QThread::currentThread() != ui)
                    wrongThread = true;
                order.push_back(i);
            });
    });
    worker.join();
    EXPECT_TRUE(order.empty()); // nothing ran on the worker
    QTRY_COMPARE(order.size(), size_t(100));
    EXPECT_FALSE(wrongThread);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[size_t(i)], i);
}

// Catches queued work running after its dispatcher (and the window owning it) is gone.
TEST(QtMainThreadDispatcher, WorkQueuedAtDestructionIsDropped) {
    auto dispatcher = std::make_unique<QtMainThreadDispatcher>();
    bool ran = false;
    std::thread worker([&] { dispatcher->dispatchAsync([&] { ran = true; }); });
    worker.join();
    dispatcher.reset();
    QTest::qWait(20);
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace rq
