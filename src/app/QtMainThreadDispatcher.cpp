/*
 * Binds each callable to a context object, whose thread decides between running it in place and
 * queueing it.
 */
#include "app/QtMainThreadDispatcher.h"

#include <QMetaObject>
#include <QThread>

namespace rq {

QtMainThreadDispatcher::QtMainThreadDispatcher() : context_(new QObject) {}

QtMainThreadDispatcher::~QtMainThreadDispatcher() {
    delete context_;
}

void QtMainThreadDispatcher::dispatchAsync(std::function<void()> work) {
    // Calling an empty std::function would throw std::bad_function_call.
    if (!work)
        return;
    if (QThread::currentThread() == context_->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

} // namespace rq
