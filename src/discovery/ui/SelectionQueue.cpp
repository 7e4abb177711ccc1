/*
 * Runs work on one serial background queue and posts each result back to the thread this object
 * lives on. The cancel flag is read twice, before the work and again before its continuation.
 */
#include "discovery/ui/SelectionQueue.h"

#include <QCoreApplication>
#include <QPointer>

namespace rq {

SelectionQueue::SelectionQueue(QObject* parent) : QObject(parent) {}

SelectionQueue::~SelectionQueue() {
    // Nothing is posted once destruction has begun: the application object may be going away too.
    std::lock_guard lock(closingLock_);
    closing_ = true;
}

SelectionQueue& SelectionQueue::shared() {
    // The pointer clears itself when the application object deletes the queue, so a later
    // application object gets a new one.
    static QPointer<SelectionQueue> queue;
    if (!queue)
        queue = new SelectionQueue(QCoreApplication::instance());
    return *queue;
}

void SelectionQueue::run(QObject* context, std::shared_ptr<const std::atomic<bool>> cancelled,
                         std::function<Continuation()> work) {
    QPointer<QObject> guard(context);
    queue_.addOperation([this, guard, cancelled, work = std::move(work)] {
        if (cancelled && cancelled->load())
            return;
        Continuation then = work();
        if (!then)
            return;
        // Held across the post, so the destructor cannot get past its own lock between the check
        // and invokeMethod.
        std::lock_guard lock(closingLock_);
        if (closing_)
            return;
        QMetaObject::invokeMethod(
            this,
            [guard, cancelled, then = std::move(then)] {
                if (guard && !(cancelled && cancelled->load()))
                    then();
            },
            Qt::QueuedConnection);
    });
}

void SelectionQueue::waitUntilAllOperationsAreFinished() {
    queue_.waitUntilAllOperationsAreFinished();
}

} // namespace rq
