// `rqscan --demo` as a user starts it: the simulated scanner in the process, chosen for this run
// only; the real window, driven like a user, scans the flatbed to PDF; closing the window ends
// the program with status 0 and the remembered scanner is as it was. This program has its own
// main: the application object is the program's, made and destroyed inside the run.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "EngineTestSupport.h"
#include "app/DesktopApp.h"
#include "discovery/ScannerEntry.h"
#include "platform/UserDefaults.h"
#include "scan_window/ui/OutputFileControls.h"
#include "scan_window/ui/ScanCommands.h"
#include "scan_window/ui/ScanWindowController.h"

namespace fs = std::filesystem;

namespace {

std::string gHome;

template <typename T>
T* control(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr)
        ADD_FAILURE() << "no control " << name;
    return found;
}

void choose(QComboBox* popup, qlonglong tag) {
    const int index = popup->findData(QVariant::fromValue(tag));
    ASSERT_GE(index, 0) << "no item with tag " << tag;
    popup->setCurrentIndex(index);
    emit popup->activated(index);
}

// Catches --demo touching the remembered scanner, a window that cannot scan through the demo
// scanner, or a program that does not end cleanly when its window closes.
TEST(DesktopDemo, ScansTheFlatbedToPdfAndQuits) {
    const rq::ScannerEntry kept{"127.0.0.9", "Kept Scanner", "NETC"};
    ASSERT_TRUE(rq::rememberScannerEntry(*std::make_unique<rq::UserDefaults>(), kept));
    const std::string out = gHome + "/out";
    fs::create_directories(out);

    std::string args[] = {"rqscan", "--demo"};
    char* argv[] = {args[0].data(), args[1].data(), nullptr};
    bool drove = false;
    const int status = rq::runDesktopApp(2, argv, [&](QWidget* mainWindow) {
        auto* window = qobject_cast<rq::ScanWindowController*>(mainWindow);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        const auto finish = [&] { window->close(); };
        ASSERT_TRUE(window->commands().deviceInfo().has_value());
        EXPECT_NE(window->commands().deviceInfo()->url, kept.url);
        if (!QTest::qWaitFor([&] { return !window->commands().isProbingScanner(); }, 20000)) {
            ADD_FAILURE() << "the demo scanner did not answer";
            return finish();
        }
        control<QLineEdit>(window, "fileDirTextField")->setText(QString::fromStdString(out));
        window->files().setFileDir(QString::fromStdString(out));
        choose(control<QComboBox>(window, "dpiPopUp"), 100);
        choose(control<QComboBox>(window, "fileExtPopUP"), 1);
        QTest::mouseClick(control<QPushButton>(window, "scanButton"), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->commands().isJobInFlight(); }, 60000));
        QTest::qWait(50);
        for (QMessageBox* box : window->findChildren<QMessageBox*>())
            EXPECT_FALSE(box->isVisible()) << box->informativeText().toStdString();
        drove = true;
        finish();
    });

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(drove);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(out))
        files.push_back(entry.path().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]).extension(), ".pdf");
    const int qpdfExit = rq::test::qpdfCheck(files[0]);
    const auto pages = rq::enginetest::readPdfPages(files[0]);
    EXPECT_EQ(qpdfExit, 0);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].ok);
    EXPECT_EQ(rq::rememberedScannerEntry(rq::UserDefaults()), std::optional<rq::ScannerEntry>(kept));
}

// Catches an Exit button that presses and leaves the program running.
TEST(DesktopDemo, ExitEndsTheProgram) {
    std::string args[] = {"rqscan", "--demo"};
    char* argv[] = {args[0].data(), args[1].data(), nullptr};
    bool forced = false;
    const int status = rq::runDesktopApp(2, argv, [&](QWidget* mainWindow) {
        auto* window = qobject_cast<rq::ScanWindowController*>(mainWindow);
        ASSERT_NE(window, nullptr);
        // Bounded: a run that Exit did not end is ended here and reported.
        QTimer::singleShot(10000, window, [&forced, window] {
            forced = true;
            window->close();
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->commands().isProbingScanner(); }, 20000));
        QPushButton* exit = control<QPushButton>(window, "exitButton");
        ASSERT_TRUE(exit->isEnabled());
        QTest::mouseClick(exit, Qt::LeftButton);
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(forced) << "Exit left the program running";
}

} // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/rq-desktop-demo-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 2;
    gHome = pattern;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string path = gHome + "/" + name;
        fs::create_directories(path);
        ::setenv(name, path.c_str(), 1);
    }
    ::chmod((gHome + "/XDG_RUNTIME_DIR").c_str(), 0700);
    ::setenv("HOME", gHome.c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (gHome + "/out").c_str(), 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    fs::remove_all(gHome, ignored);
    return result;
}
