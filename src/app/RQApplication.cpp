#include "app/RQApplication.h"

#include <QEvent>
#include <QMouseEvent>

namespace rq {
namespace {

bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut: return true;
    default: return false;
    }
}

} // namespace

RQApplication::RQApplication(int& argc, char** argv) : QApplication(argc, argv) {}

RQApplication::~RQApplication() {
    removeAllCallbacks();
}

RQApplication* RQApplication::instance() {
    return qobject_cast<RQApplication*>(QCoreApplication::instance());
}

void RQApplication::registerSender(QObject* sender, std::function<void()> callback, quint64 eventCode) {
    if (eventCode != kLeftMouseDownEvent)
        return;
    globalMouseDownCallbackSender_ = sender;
    globalMouseDownCallback_ = std::move(callback);
}

void RQApplication::removeAllCallbacks() {
    globalMouseDownCallbackSender_ = nullptr;
    globalMouseDownCallback_ = nullptr;
}

void RQApplication::setIsResponseEvent(bool isResponseEvent) {
    isResponseEvent_ = isResponseEvent;
}

bool RQApplication::isResponseEvent() const {
    return isResponseEvent_;
}

bool RQApplication::notify(QObject* receiver, QEvent* event) {
    if (!isResponseEvent_ && isUserInput(event->type()))
        return true;
    if (event->type() != QEvent::MouseButtonPress || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return QApplication::notify(receiver, event);

    // A press from the window system reaches the window first and is then passed on to the widget
    // under it; the hook runs once, at the first of these. A press sent straight to a widget
    // (synthesised by code or a test) runs it there.
    const bool atWindow = receiver->isWindowType();
    if ((atWindow || windowDispatchDepth_ == 0) && globalMouseDownCallbackSender_ && globalMouseDownCallback_) {
        const auto callback = globalMouseDownCallback_; // the callback may register another one
        callback();
    }
    if (!atWindow)
        return QApplication::notify(receiver, event);
    ++windowDispatchDepth_;
    const bool result = QApplication::notify(receiver, event);
    --windowDispatchDepth_;
    return result;
}

} // namespace rq
