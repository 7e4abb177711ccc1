#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>

#include <vector>

#include "app/UserNotifications.h"

namespace rq {
namespace {

// A notification server that records what it is asked, on its own connection to the private
// session bus that dbus-run-session gives the test.
class RecordingNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        QString appName;
        quint32 replacesId;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    std::vector<Notification> notified;
    std::vector<quint32> closed;
    quint32 nextId = 1;
    bool honourReplaces = true; // some servers give every notification a new id

public slots:
    quint32 Notify(const QString& appName, quint32 replacesId, const QString&, const QString& summary,
                   const QString& body, const QStringList& actions, const QVariantMap& hints, qint32) {
        notified.push_back({appName, replacesId, summary, body, actions, hints});
        return replacesId != 0 && honourReplaces ? replacesId : nextId++;
    }
    void CloseNotification(quint32 id) { closed.push_back(id); }
    QStringList GetCapabilities() {
        return {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
    }
};

constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kService[] = "org.freedesktop.Notifications";

class UserNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || !QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run under dbus-run-session)";
        bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("recording-server"));
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(QString::fromLatin1(kPath), &server, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QString::fromLatin1(kService)));
    }
    void TearDown() override {
        if (bus.isConnected()) {
            bus.unregisterService(QString::fromLatin1(kService));
            bus.unregisterObject(QString::fromLatin1(kPath));
            QDBusConnection::disconnectFromBus(QStringLiteral("recording-server"));
        }
    }
    void emitSignal(const char* name, QList<QVariant> arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kService),
                                                         QString::fromLatin1(name));
        signal.setArguments(arguments);
        bus.send(signal);
    }

    RecordingNotificationServer server;
    QDBusConnection bus{QString()};
};

// Catches a second error stacking a second notification, markup in a message being read as
// markup, and a withdrawn notification staying up.
TEST_F(UserNotificationsTest, DeliverReplacesAndRemoves) {
    UserNotifications notifications;
    notifications.deliver(QStringLiteral("RQ Scan"), QStringLiteral("Paper jam in <b>Office & Co</b>"));
    QTRY_COMPARE(notifications.deliveredId(), 1u);
    ASSERT_EQ(server.notified.size(), 1u);
    EXPECT_EQ(server.notified[0].summary, QStringLiteral("RQ Scan"));
    EXPECT_EQ(server.notified[0].body, QStringLiteral("Paper jam in &lt;b&gt;Office &amp; Co&lt;/b&gt;"));
    EXPECT_EQ(server.notified[0].replacesId, 0u);
    EXPECT_TRUE(server.notified[0].actions.contains(QStringLiteral("default")));
    EXPECT_TRUE(server.notified[0].hints.contains(QStringLiteral("sound-name")));

    notifications.deliver(QStringLiteral("RQ Scan"), QStringLiteral("Cover open"));
    QTRY_COMPARE(server.notified.size(), size_t(2));
    EXPECT_EQ(server.notified[1].replacesId, 1u);

    notifications.removeDelivered();
    QTRY_COMPARE(server.closed.size(), size_t(1));
    EXPECT_EQ(server.closed[0], 1u);
    EXPECT_EQ(notifications.deliveredId(), 0u);
}

// Catches a click on the notification leaving it up, or a click on another app's notification
// being taken for ours.
TEST_F(UserNotificationsTest, ActivationWithdrawsOurNotificationOnly) {
    UserNotifications notifications;
    QSignalSpy activated(&notifications, &UserNotifications::activated);
    notifications.deliver(QStringLiteral("RQ Scan"), QStringLiteral("Paper jam"));
    QTRY_COMPARE(notifications.deliveredId(), 1u);

    emitSignal("ActionInvoked", {quint32(99), QStringLiteral("default")});
    emitSignal("ActionInvoked", {quint32(1), QStringLiteral("default")});
    QTRY_COMPARE(activated.count(), 1);
    QTRY_COMPARE(server.closed.size(), size_t(1));
    EXPECT_EQ(server.closed[0], 1u);
}

// Catches notifications staying behind after quit, including one whose id had not come back yet.
TEST_F(UserNotificationsTest, RemoveAllWithdrawsEverything) {
    UserNotifications notifications;
    notifications.deliver(QStringLiteral("RQ Scan"), QStringLiteral("one"));
    QTRY_COMPARE(notifications.deliveredId(), 1u);
    server.nextId = 5;
    server.honourReplaces = false;
    notifications.deliver(QStringLiteral("RQ Scan"), QStringLiteral("two"));
    notifications.removeAll(); // the reply to the second is still under way
    QTRY_COMPARE(server.closed.size(), size_t(2));
    EXPECT_EQ(server.closed, (std::vector<quint32>{1, 5}));
    QTest::qWait(50);
    EXPECT_EQ(server.closed.size(), 2u) << "nothing closed twice";
}

// Catches a crash or a hang without a session bus.
TEST(UserNotificationsWithoutBus, SilentlyDoesNothing) {
    UserNotifications notifications(QDBusConnection(QStringLiteral("not connected")));
    notifications.deliver(QStringLiteral("t"), QStringLiteral("b"));
    notifications.removeDelivered();
    notifications.removeAll();
    EXPECT_EQ(notifications.deliveredId(), 0u);
}

} // namespace
} // namespace rq

#include "UserNotificationsTest.moc"
