/*
 * Talks to the notification server with asynchronous D-Bus calls and tracks the ids it hands back.
 * A delivery sends Notify, and its reply sets deliveredId_ and adds the id to shown_; close and
 * the server's closed signal take ids out again. While a reply is outstanding the id is unknown,
 * so pending_ and closeWhenDelivered_ carry a withdrawal over until it arrives. Clicks come back
 * as ActionInvoked and are emitted as Qt signals after the notification is withdrawn.
 */
#include "app/UserNotifications.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace rq {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

UserNotifications* UserNotifications::shared() {
    // The application owns the instance, so the QPointer turns null when it is deleted instead of
    // dangling.
    static QPointer<UserNotifications> instance;
    if (!instance)
        instance = new UserNotifications(QDBusConnection::sessionBus(), QCoreApplication::instance());
    return instance;
}

UserNotifications::UserNotifications(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {
    available_ = bus_.isConnected();
    if (!available_)
        return;
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(quint32, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(quint32, quint32)));
    // Servers that take markup in the body would read "<" and "&" from a scanner name as markup.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    // Until this reply comes, or if it is an error, bodyMarkup_ stays true and deliver escapes the
    // body.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QStringList> reply = *w;
        if (reply.isValid())
            bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
        w->deleteLater();
    });
}

UserNotifications::~UserNotifications() = default;

void UserNotifications::deliver(const QString& title, const QString& body, const QList<Action>& actions) {
    if (!available_)
        return;
    QDBusMessage message = call(QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(RQSCAN_APP_ID));
    const QString appName = QCoreApplication::applicationName();
    // Pairs of key and label; "default" is the click on the notification itself.
    QStringList actionList{QStringLiteral("default"), QString()};
    for (const Action& action : actions) {
        // The "default" pair is already in the list, and onActionInvoked ignores an empty key.
        if (action.key.isEmpty() || action.key == QStringLiteral("default"))
            continue;
        actionList << action.key << action.label;
    }
    // deliveredId_ goes out as the id to replace, where 0 asks for a new notification; the final
    // -1 leaves the timeout to the server.
    message << appName << deliveredId_ << QString() << title << (bodyMarkup_ ? body.toHtmlEscaped() : body)
            << actionList << hints << qint32(-1);

    if (pending_) {
        // The id of the previous one is not known yet; it is closed when it arrives.
        pending_->disconnect(this);
        connect(pending_, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<quint32> reply = *w;
            if (reply.isValid())
                close(reply.value());
            w->deleteLater();
        });
        pending_ = nullptr;
    }
    // A new delivery cancels a withdrawal requested during the previous call, whose notification
    // the handler above closes anyway.
    closeWhenDelivered_ = false;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    pending_ = watcher;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<quint32> reply = *w;
        if (pending_ == w)
            pending_ = nullptr;
        w->deleteLater();
        if (!reply.isValid())
            return;
        const quint32 id = reply.value();
        // Withdrawn before its id was known: it is closed without ever entering shown_, so a click
        // on it emits nothing.
        if (closeWhenDelivered_) {
            closeWhenDelivered_ = false;
            close(id);
            return;
        }
        // With deliveredId_ 7, a reply of 7 means it was replaced in place; a reply of 9 closes 7
        // before 9 takes over.
        if (deliveredId_ != 0 && deliveredId_ != id)
            close(deliveredId_);
        deliveredId_ = id;
        if (!shown_.contains(id))
            shown_.append(id);
    });
}

void UserNotifications::removeDelivered() {
    if (pending_)
        closeWhenDelivered_ = true;
    if (deliveredId_ != 0)
        close(deliveredId_);
}

void UserNotifications::removeAll() {
    if (pending_)
        closeWhenDelivered_ = true;
    // Iterates over a copy, because close removes ids from shown_.
    const QList<quint32> ids = shown_;
    for (quint32 id : ids)
        close(id);
    // This runs at quit too, when the closes could still sit in the connection's queue. A round
    // trip to the bus daemon (not to the notification server, which may be slow or, in a test,
    // on this very thread) returns after everything sent before it has gone out.
    if (available_ && !ids.isEmpty())
        bus_.interface()->isServiceRegistered(kService);
}

void UserNotifications::close(quint32 id) {
    if (!available_ || id == 0)
        return;
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << id;
    // Doesn't wait for a reply; the id is forgotten here at once, so a later NotificationClosed
    // for it changes nothing.
    bus_.call(message, QDBus::NoBlock);
    shown_.removeAll(id);
    if (deliveredId_ == id)
        deliveredId_ = 0;
}

void UserNotifications::onActionInvoked(quint32 id, const QString& actionKey) {
    // The server's signal can also concern other programs' notifications, so only ids delivered
    // here count.
    if (!shown_.contains(id) || actionKey.isEmpty())
        return;
    // Withdrawn before emitting, so a slot that calls deliver starts from a deliveredId_ of 0
    // instead of replacing the clicked one.
    close(id);
    if (actionKey == QStringLiteral("default"))
        emit activated();
    else
        emit actionInvoked(actionKey);
}

// Clears deliveredId_ whatever the reason, so the next Notify doesn't ask to replace a
// notification that is gone.
void UserNotifications::onNotificationClosed(quint32 id, quint32) {
    shown_.removeAll(id);
    if (deliveredId_ == id)
        deliveredId_ = 0;
}

} // namespace rq
