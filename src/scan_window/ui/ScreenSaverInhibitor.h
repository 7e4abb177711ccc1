#pragma once
// Keeps the session's screensaver away while a job runs (org.freedesktop.ScreenSaver over the
// session bus), so a long feeder job is not interrupted by a locked screen. Without a bus or a
// screensaver service nothing happens. Calls never wait: the cookie of an Inhibit call that is
// still in flight when the job ends is released as soon as it arrives.
// Thread contract: thread-bound (the UI thread).

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace rq {

class ScreenSaverInhibitor : public QObject {
    Q_OBJECT
public:
    explicit ScreenSaverInhibitor(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);
    // Releases an inhibition that is still held.
    ~ScreenSaverInhibitor() override;

    // Asks for the inhibition (once; a second call while held does nothing).
    void inhibit(const QString& reason);
    // Gives it back.
    void release();

    bool inhibiting() const { return wanted_; }
    // The service's cookie, 0 while none is held.
    quint32 cookie() const { return cookie_; }

private:
    void unInhibit(quint32 cookie);

    QDBusConnection bus_;
    bool wanted_ = false;
    bool pending_ = false;
    quint32 cookie_ = 0;
};

} // namespace rq
