/*
 * Turns a wish to keep the screensaver away into asynchronous D-Bus calls. wanted_ holds what the
 * caller asked for last, pending_ marks an Inhibit call in flight, and cookie_ is the number the
 * service gave back. The reply handler compares the answer with wanted_, so the two may change in
 * either order.
 */
#include "scan_window/ui/ScreenSaverInhibitor.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace rq {

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
    if (cookie_ != 0)
        unInhibit(cookie_);
}

void ScreenSaverInhibitor::inhibit(const QString& reason) {
    if (wanted_)
        return;
    wanted_ = true;
    // After a release and a new inhibit during one flight, wanted_ is true again and pending_
    // still set: no second call goes out, and the first reply's cookie is kept.
    if (!bus_.isConnected() || pending_ || cookie_ != 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QCoreApplication::applicationName() << reason;
    pending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        pending_ = false;
        QDBusPendingReply<quint32> reply = *w;
        if (reply.isError())
            return; // no screensaver service: nothing to hold
        if (wanted_)
            cookie_ = reply.value();
        else
            unInhibit(reply.value()); // the job ended while the call was in flight
    });
}

void ScreenSaverInhibitor::release() {
    if (!wanted_)
        return;
    wanted_ = false;
    // A zero cookie may mean the reply is still under way; its handler then sees wanted_ false and
    // gives the cookie back.
    if (cookie_ != 0) {
        unInhibit(cookie_);
        cookie_ = 0;
    }
}

void ScreenSaverInhibitor::unInhibit(quint32 cookie) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << cookie;
    bus_.asyncCall(call);
}

} // namespace rq
