// The window's desktop services on a private session bus (the test runs inside dbus-run-session):
// a recording notification server and screensaver see the error notification, its withdrawal,
// the saved-files notification and its Open Folder, and the screensaver held for exactly the
// length of a job.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <vector>

#include "CommandsTestSupport.h"
#include "app/Localized.h"
#include "app/UserNotifications.h"
#include "scan_window/ui/ScreenSaverInhibitor.h"

namespace rq::test {

// What the servers were asked, in order ("Notify <body>", "Close", "Inhibit", "UnInhibit").
class BusLog {
public:
    void add(const QString& line) {
        QMutexLocker lock(&mutex_);
        lines_.push_back(line);
    }
    std::vector<QString> lines() const {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& line : lines())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

private:
    mutable QMutex mutex_;
    std::vector<QString> lines_;
};

class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationServer(BusLog& log) : log_(log) {}

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int) {
        log_.add(QStringLiteral("Notify ") + summary + QStringLiteral(": ") + body);
        // The buttons besides the click on the notification itself, as "key=label".
        for (qsizetype i = 0; i + 1 < actions.size(); i += 2)
            if (actions[i] != QStringLiteral("default"))
                log_.add(QStringLiteral("Action %1 %2=%3").arg(next_ + 1).arg(actions[i], actions[i + 1]));
        return ++next_;
    }
    void CloseNotification(uint id) { log_.add(QStringLiteral("Close %1").arg(id)); }

private:
    BusLog& log_;
    uint next_ = 0;
};

class ScreenSaverServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit ScreenSaverServer(BusLog& log) : log_(log) {}

public slots:
    uint Inhibit(const QString&, const QString&) {
        log_.add(QStringLiteral("Inhibit"));
        return 4242;
    }
    void UnInhibit(uint cookie) { log_.add(QStringLiteral("UnInhibit %1").arg(cookie)); }

private:
    BusLog& log_;
};

// The servers live on a thread of their own, so a blocking call of the app is answered.
class Servers {
public:
    Servers() {
        thread_.start();
        bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("rq-test-servers")));
        notifications_.moveToThread(&thread_);
        screenSaver_.moveToThread(&thread_);
        ok_ = bus_->isConnected() &&
              bus_->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications_,
                                   QDBusConnection::ExportAllSlots) &&
              bus_->registerService(QStringLiteral("org.freedesktop.Notifications")) &&
              bus_->registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver_,
                                   QDBusConnection::ExportAllSlots) &&
              bus_->registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
    }
    ~Servers() {
        bus_->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus_->unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        bus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("rq-test-servers"));
        thread_.quit();
        thread_.wait();
    }
    bool ok() const { return ok_; }
    // The user presses a button of notification `id`.
    void pressAction(uint id, const QString& key) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << key;
        bus_->send(signal);
    }
    BusLog log;

private:
    QThread thread_;
    std::unique_ptr<QDBusConnection> bus_;
    NotificationServer notifications_{log};
    ScreenSaverServer screenSaver_{log};
    bool ok_ = false;
};

namespace {

bool privateBus() {
    // dbus-run-session gives the test a bus of its own; never talk to the user's.
    return qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") && QDBusConnection::sessionBus().isConnected();
}

// Catches an inhibition that outlives its job (the screen would never sleep again) or one whose
// cookie arrives after the job ended and is never given back.
TEST(CommandsBus, ScreenSaverHeldForTheJobOnly) {
    if (!privateBus())
        GTEST_SKIP() << "needs dbus-run-session";
    Servers servers;
    ASSERT_TRUE(servers.ok());
    {
        ScreenSaverInhibitor inhibitor;
        inhibitor.inhibit("test");
        inhibitor.release(); // before the cookie came back
        ASSERT_TRUE(QTest::qWaitFor([&] { return servers.log.count("UnInhibit 4242") == 1; }, 5000));
        inhibitor.inhibit("test");
        ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.cookie() == 4242; }, 5000));
        inhibitor.inhibit("test"); // held already: no second call
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return servers.log.count("UnInhibit") == 2; }, 5000));
    EXPECT_EQ(servers.log.count("Inhibit"), 2);
}

// Catches an error in the background that no notification reports, a notification left behind
// once the user is back, and the screensaver held after a failed job.
TEST(CommandsBus, ErrorInTheBackgroundNotifiesAndIsWithdrawn) {
    if (!privateBus())
        GTEST_SKIP() << "needs dbus-run-session";
    Servers servers;
    ASSERT_TRUE(servers.ok());
    CommandsLab lab;
    networkTimings().infoQueryTimeout = std::chrono::milliseconds(1000);
    SimAtAddress sim;
    ASSERT_TRUE(sim.start(20, SimConfig{}));
    ASSERT_TRUE(lab.choose(sim.entry()));
    // The scanner stops answering: the job's own probe waits a second, then fails.
    SimFaults faults = sim.scanner().faults();
    faults.silentUDP = true;
    sim.scanner().setFaults(faults);

    QTest::mouseClick(lab.button("scanButton"), Qt::LeftButton);
    QTest::qWait(100);
    QApplication::setActiveWindow(nullptr); // the user went to another application
    ASSERT_TRUE(lab.waitUntilIdle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return servers.log.count("Notify") == 1; }, 5000));
    bool found = false;
    for (const QString& line : servers.log.lines())
        found = found || (line.startsWith("Notify") && line.endsWith(localized("IDS_MSG_SCANNER_NOT_READY")));
    EXPECT_TRUE(found);
    EXPECT_TRUE(QTest::qWaitFor([&] { return servers.log.count("UnInhibit") == 1; }, 5000))
        << "the screensaver is given back when the job fails";

    lab.window().activateWindow();
    QApplication::setActiveWindow(&lab.window());
    EXPECT_TRUE(QTest::qWaitFor([&] { return servers.log.count("Close") == 1; }, 5000));
    EXPECT_NE(lab.visibleAlert(), nullptr) << "the alert stays in the window";
}

// Records the addresses the desktop would open (the file manager, for a folder).
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// Catches a scan that ends while the user is in another application without a word from the
// desktop, and a notification whose Open Folder does not open the folder the pages went to (or
// stays up after it was used).
TEST(CommandsBus, ScanSavedInTheBackgroundNotifiesWithOpenFolder) {
    if (!privateBus())
        GTEST_SKIP() << "needs dbus-run-session";
    Servers servers;
    ASSERT_TRUE(servers.ok());
    CommandsLab lab;
    SimAtAddress sim;
    ASSERT_TRUE(sim.start(21, SimConfig{}));
    ASSERT_TRUE(lab.choose(sim.entry()));
    lab.setResolution(100);

    QTest::mouseClick(lab.button("scanButton"), Qt::LeftButton);
    QApplication::setActiveWindow(nullptr); // the user went to another application
    ASSERT_TRUE(lab.waitUntilIdle());
    ASSERT_EQ(lab.outputFiles().size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return servers.log.count("Notify") == 1; }, 5000));
    const QString saved = lab.fixture->control<QLabel>("savedStatusLabel")->text();
    EXPECT_TRUE(saved.startsWith("Saved 1 page to ")) << saved.toStdString();
    const std::vector<QString> lines = servers.log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Notify RQ Scan: " + saved), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Action 1 open-folder=Open Folder"), lines.end());

    OpenedUrls opened;
    servers.pressAction(1, QStringLiteral("open-folder"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.urls.isEmpty(); }, 5000));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(lab.out))});
    EXPECT_TRUE(QTest::qWaitFor([&] { return servers.log.count("Close 1") == 1; }, 5000));
}

} // namespace
} // namespace rq::test

#include "CommandsBusTest.moc"
