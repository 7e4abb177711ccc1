#pragma once
// User notifications of the desktop (freedesktop notifications over the D-Bus session bus): the
// main window posts one for an error while the app is in the background. Each delivery replaces
// the previous notification; activating it withdraws it. Without a session bus or a notification
// server every operation silently does nothing.
//
// Thread contract: thread-bound (the UI thread).

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

class QDBusPendingCallWatcher;

namespace rq {

class UserNotifications : public QObject {
    Q_OBJECT
public:
    // The app's one instance, on the session bus (created on first use, owned by the application).
    static UserNotifications* shared();

    explicit UserNotifications(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~UserNotifications() override;

    // A button on a notification: the key it reports, the label it shows.
    struct Action {
        QString key;
        QString label;
    };

    // Shows a notification with the default sound, replacing the one delivered before. `title`
    // and `body` are plain text; `actions` are offered as buttons besides the click on the
    // notification itself.
    void deliver(const QString& title, const QString& body, const QList<Action>& actions = {});
    // Withdraws the notification delivered last, if it is still shown.
    void removeDelivered();
    // Withdraws every notification this object has delivered.
    void removeAll();

    // The server's id of the notification delivered last; 0 when none is shown (or not yet known).
    quint32 deliveredId() const { return deliveredId_; }

signals:
    // The user clicked the notification (it has been withdrawn already).
    void activated();
    // The user pressed one of the notification's actions (it has been withdrawn already).
    void actionInvoked(const QString& key);

private slots:
    void onActionInvoked(quint32 id, const QString& actionKey);
    void onNotificationClosed(quint32 id, quint32 reason);

private:
    void close(quint32 id);

    QDBusConnection bus_;
    bool available_ = false;
    bool bodyMarkup_ = true; // until the server says otherwise, assume markup and escape
    quint32 deliveredId_ = 0;
    QList<quint32> shown_;                       // every id delivered and not yet closed
    QDBusPendingCallWatcher* pending_ = nullptr; // the Notify call whose id has not arrived yet
    bool closeWhenDelivered_ = false;
};

} // namespace rq
