/*
 * Runs the built rqscan binary as a child process and judges it by its exit status, output and
 * signal handling. Each child starts from an environment stripped of display settings, so the
 * result does not depend on the session running the tests. The information cases need nothing
 * more, while the launch test adds the offscreen platform, polls /proc until the SIGTERM handler
 * is in place and only then terminates the child.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>

namespace rq {
namespace {

QProcessEnvironment withoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// Whether process `pid` has installed its SIGTERM handler (bit 15 of SigCgt).
bool catchesSigterm(qint64 pid) {
    // A process that has already gone has no status file, so the open fails and the answer is
    // false.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // The mask is hexadecimal with signal 1 in the lowest bit: for SIGTERM, 15, a value of 4000
    // shifted right by 14 leaves 1.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

struct InfoCase {
    const char* name;
    const char* option;
    const char* expected;
};

class AppInformationTest : public ::testing::TestWithParam<InfoCase> {};

// Catches --help or --version needing a display (they abort in a terminal without one).
TEST_P(AppInformationTest, PrintsAndExitsWithoutDisplay) {
    QProcess rqscan;
    rqscan.setProcessEnvironment(withoutDisplay());
    rqscan.start(QStringLiteral(RQSCAN_BINARY), {QString::fromLatin1(GetParam().option)});
    ASSERT_TRUE(rqscan.waitForFinished(20000));
    EXPECT_EQ(rqscan.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(rqscan.exitCode(), 0) << rqscan.readAllStandardError().toStdString();
    EXPECT_TRUE(rqscan.readAllStandardOutput().contains(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Table, AppInformationTest,
                         ::testing::Values(InfoCase{"Help", "--help", "--version"},
                                           InfoCase{"Version", "--version", "rqscan " RQSCAN_VERSION}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a start-up that fails offscreen, and a quit on SIGTERM that crashes or skips the normal
// shut-down.
TEST(AppLaunch, StartsOffscreenAndQuitsCleanlyOnSigterm) {
    QProcessEnvironment environment = withoutDisplay();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess rqscan;
    rqscan.setProcessEnvironment(environment);
    rqscan.start(QStringLiteral(RQSCAN_BINARY), {});
    ASSERT_TRUE(rqscan.waitForStarted(20000));
    // SIGTERM sent before the handler exists would kill the child by default action and read as
    // CrashExit. Waiting with qWait keeps events running, so QProcess notices an early exit and
    // the loop ends.
    QDeadlineTimer deadline(20000);
    while (!catchesSigterm(rqscan.processId()) && !deadline.hasExpired() && rqscan.state() == QProcess::Running)
        QTest::qWait(10);
    ASSERT_EQ(rqscan.state(), QProcess::Running) << rqscan.readAllStandardError().toStdString();
    QTest::qWait(300); // let it reach its event loop and show the window
    EXPECT_EQ(rqscan.state(), QProcess::Running);

    rqscan.terminate();
    ASSERT_TRUE(rqscan.waitForFinished(20000));
    EXPECT_EQ(rqscan.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(rqscan.exitCode(), 0);
    const QByteArray errors = rqscan.readAllStandardError();
    EXPECT_FALSE(errors.contains("QObject")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("ASSERT")) << errors.toStdString();
}

} // namespace
} // namespace rq
