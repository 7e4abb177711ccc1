#pragma once
// The application object of the desktop app: a QApplication with one application-wide hook that
// sees every left mouse press before it is dispatched (the main window commits a typed paper size
// with it, whichever control the press ends up on).
//
// Thread contract: thread-bound (the UI thread).

#include <QApplication>
#include <QPointer>

#include <functional>

namespace rq {

class RQApplication : public QApplication {
    Q_OBJECT
public:
    // The event code of a left mouse press, the only code the hook takes.
    static constexpr quint64 kLeftMouseDownEvent = 1;

    RQApplication(int& argc, char** argv);
    ~RQApplication() override;

    // The running application object, or null when it is not an RQApplication.
    static RQApplication* instance();

    // For code 1 stores the sender and the callback, replacing an earlier pair; any other code is
    // ignored. The callback runs only while `sender` is alive.
    void registerSender(QObject* sender, std::function<void()> callback, quint64 eventCode);
    void removeAllCallbacks();

    // When false, user input (mouse, keys, wheel, touch) is dropped instead of dispatched. Other
    // events (timers, paints, deferred deletes) always pass, so the program keeps running.
    void setIsResponseEvent(bool isResponseEvent);
    bool isResponseEvent() const;

    bool notify(QObject* receiver, QEvent* event) override;

private:
    bool isResponseEvent_ = true;
    QPointer<QObject> globalMouseDownCallbackSender_;
    std::function<void()> globalMouseDownCallback_;
    int windowDispatchDepth_ = 0;
};

} // namespace rq
