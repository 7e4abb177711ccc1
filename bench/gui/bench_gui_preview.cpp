// The desktop app's preview and memory, offscreen, with the program's own waits (nothing shrunk).
//
// preview_press_to_image_ms: the Preview button clicked on the main window until the complete
//   preview is on the canvas (progress 100 taken in and the canvas repainted), against rqscan-sim
//   running as its own process on a loopback address; the median of the runs.
// preview_block_to_rows_ms: during a preview from rqscan-sim (its own process, throttled to a
//   real scanner's pace), from the first rows the engine decodes out of the first block of image
//   data it received until the canvas has painted them; the median of the runs.
// gui_rss_mib: resident memory of `rqscan --demo` (the app's own start-up, run by this program in
//   a new process) once the window is shown and the demo scanner's probe has answered.
// gui_rss_growth_10_previews_mib: in that process, resident memory after ten more previews in a
//   row minus the memory after a first one (which makes the canvas's buffers): what each preview
//   leaves behind.

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "GuiBenchSupport.h"
#include "app/DesktopApp.h"
#include "app/RQApplication.h"
#include "preview/ui/PreviewView.h"
#include "preview/ui/Previewer.h"
#include "scan_window/ui/EngineBridge.h"
#include "scan_window/ui/ScanCommands.h"
#include "scan_window/ui/ScanWindowController.h"
#include "settings/UserConfigCoreData.h"

namespace {

using rq::bench::Child;
using rq::bench::PrivateHome;
using rq::bench::SimProcess;

constexpr int kPreviewRuns = 5;
constexpr int kRepeatedPreviews = 10;
constexpr const char* kChildVariable = "RQSCAN_BENCH_RSS_CHILD";

double ownResidentMiB() {
    return rq::bench::residentMiB(getpid());
}

// One preview through the Preview button, to the end of its job; false when it failed.
bool previewOnce(rq::ScanWindowController& window) {
    QPushButton* button = window.findChild<QPushButton*>(QStringLiteral("previewButton"));
    if (button == nullptr || !QTest::qWaitFor([&] { return button->isEnabled(); }, 15000))
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return QTest::qWaitFor([&] { return !window.commands().isJobInFlight() && button->isEnabled(); }, 30000) &&
           window.commands().errorAlert() == nullptr;
}

// The child: `rqscan --demo`, then previews through its window; prints "name value" lines.
int rssChild(int argc, char** argv) {
    return rq::runDesktopApp(argc, argv, [](QWidget* shown) {
        auto* window = qobject_cast<rq::ScanWindowController*>(shown);
        if (window == nullptr || !QTest::qWaitForWindowExposed(window) ||
            !QTest::qWaitFor([&] { return !window->commands().isProbingScanner(); }, 15000)) {
            std::fprintf(stderr, "the window or the demo scanner did not come up\n");
            QCoreApplication::exit(1);
            return;
        }
        QTest::qWait(500); // start-up's own late work
        std::printf("started %.2f\n", ownResidentMiB());
        if (!previewOnce(*window)) {
            QCoreApplication::exit(1);
            return;
        }
        const double afterFirst = ownResidentMiB();
        for (int i = 0; i < kRepeatedPreviews; ++i)
            if (!previewOnce(*window)) {
                std::fprintf(stderr, "preview %d failed\n", i + 2);
                QCoreApplication::exit(1);
                return;
            }
        std::printf("growth %.2f\n", ownResidentMiB() - afterFirst);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
}

bool memoryFigures(const char* self) {
    PrivateHome home;
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    const QString output = home.path("child.out");
    Child process({QString::fromLocal8Bit(self), QStringLiteral("--demo")}, environment, output);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (process.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int status = process.stop(SIGTERM, std::chrono::seconds(10));
    QFile file(output);
    file.open(QIODevice::ReadOnly);
    const QByteArray text = file.readAll();
    std::optional<double> started, growth;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2 && words[0] == "started")
            started = words[1].toDouble();
        if (words.size() == 2 && words[0] == "growth")
            growth = words[1].toDouble();
    }
    if (status != 0 || !started || !growth) {
        std::fprintf(stderr, "the --demo run failed (status %d): %s\n", status, text.constData());
        return false;
    }
    std::printf("gui_rss_mib = %.1f MiB\n", *started);
    std::printf("gui_rss_growth_10_previews_mib = %.2f MiB\n", *growth);
    return true;
}

bool pressToImage() {
    PrivateHome home;
    SimProcess sim;
    if (!sim.start(QStringLiteral(RQSCAN_SIM_PATH), home.environment())) {
        std::fprintf(stderr, "rqscan-sim did not come up\n");
        return false;
    }
    rq::UserConfigCoreData store(home.path("data").toStdString() + "/UserConfigCoreData.sqlite");
    rq::ScanWindowController window(store);
    window.show();
    // The scanner for this window only (choosing it in the dialog would also remember it).
    window.commands().setDeviceInfo(rq::ScannerEntry{sim.address(), "rqscan-sim", "NETC"});
    if (!QTest::qWaitForWindowExposed(&window) ||
        !QTest::qWaitFor([&] { return !window.commands().isProbingScanner(); }, 15000)) {
        std::fprintf(stderr, "the window did not come up with the simulator's capabilities\n");
        return false;
    }
    auto* button = window.findChild<QPushButton*>(QStringLiteral("previewButton"));
    if (button == nullptr)
        return false;
    std::vector<double> runs;
    for (int run = 0; run < kPreviewRuns; ++run) {
        if (!QTest::qWaitFor([&] { return button->isEnabled(); }, 15000))
            return false;
        QEventLoop loop;
        bool complete = false;
        // Connected after the window's own handler, so it runs once the window took the image in.
        const QMetaObject::Connection watch = QObject::connect(
            window.engineBridge(), &rq::EngineBridge::progressReported, &loop, [&](quint64 percent) {
                if (percent >= 100 && !complete) {
                    complete = true;
                    loop.quit();
                }
            });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        const double start = rq::bench::monotonicMs();
        QTest::mouseClick(button, Qt::LeftButton);
        if (!complete)
            loop.exec();
        QCoreApplication::processEvents(); // the repaint of the canvas
        const double shown = rq::bench::monotonicMs();
        QObject::disconnect(watch);
        const rq::PreviewImageBuffer& image = window.previewer()->imageBuffer();
        const bool whole = image.hasImage() && image.isComplete() && image.height() == 877;
        if (!complete || !whole || !QTest::qWaitFor([&] { return !window.commands().isJobInFlight(); }, 30000) ||
            window.commands().errorAlert() != nullptr) {
            std::fprintf(stderr, "preview run %d did not complete\n", run);
            return false;
        }
        runs.push_back(shown - start);
    }
    std::printf("preview_press_to_image_ms = %.0f ms\n", rq::bench::median(runs));
    return true;
}

// The window against a simulator at a real scanner's pace: 64 KiB blocks at 200 kB/s, so the
// first block is in about a third of a second after the page starts.
bool blockToRows() {
    PrivateHome home;
    SimProcess sim;
    if (!sim.start(QStringLiteral(RQSCAN_SIM_PATH), home.environment(),
                   {QStringLiteral("--throttle"), QStringLiteral("200000")})) {
        std::fprintf(stderr, "rqscan-sim did not come up\n");
        return false;
    }
    rq::UserConfigCoreData store(home.path("data").toStdString() + "/UserConfigCoreData.sqlite");
    rq::ScanWindowController window(store);
    window.resize(1280, 800);
    window.show();
    window.commands().setDeviceInfo(rq::ScannerEntry{sim.address(), "rqscan-sim", "NETC"});
    if (!QTest::qWaitForWindowExposed(&window) ||
        !QTest::qWaitFor([&] { return !window.commands().isProbingScanner(); }, 15000)) {
        std::fprintf(stderr, "the window did not come up with the simulator's capabilities\n");
        return false;
    }
    auto* button = window.findChild<QPushButton*>(QStringLiteral("previewButton"));
    QWidget* canvas = window.previewer()->previewImageView();
    if (button == nullptr)
        return false;

    // The first decoded row of each run, stamped on the decoder's thread in front of the window's sink.
    std::atomic<double> firstRowAt{0};
    const rq::EngineBridge::PreviewRowSink shown = window.engineBridge()->previewRowSink();
    window.engineBridge()->setPreviewRowSink([&firstRowAt, shown](uint64_t row, const uint8_t* data, uint64_t length) {
        double none = 0;
        firstRowAt.compare_exchange_strong(none, rq::bench::monotonicMs());
        shown(row, data, length);
    });
    // The first paint of the canvas once it holds the preview's rows.
    struct PaintWatch : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                onPaint();
            return false;
        }
    } watch;
    double paintedAt = 0;
    watch.onPaint = [&] {
        const auto* view = static_cast<rq::PreviewView*>(canvas);
        if (paintedAt == 0 && firstRowAt.load() != 0 && view->sourceSize() == QSize(638, 877))
            paintedAt = rq::bench::monotonicMs();
    };
    canvas->installEventFilter(&watch);

    std::vector<double> runs;
    for (int run = 0; run < kPreviewRuns; ++run) {
        if (!QTest::qWaitFor([&] { return button->isEnabled(); }, 15000))
            return false;
        firstRowAt = 0;
        paintedAt = 0;
        window.previewer()->clearImage();
        QTest::mouseClick(button, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return paintedAt != 0; }, 30000) ||
            !QTest::qWaitFor([&] { return !window.commands().isJobInFlight(); }, 60000) ||
            window.commands().errorAlert() != nullptr) {
            std::fprintf(stderr, "preview run %d showed no rows\n", run);
            return false;
        }
        runs.push_back(paintedAt - firstRowAt.load());
    }
    canvas->removeEventFilter(&watch);
    std::printf("preview_block_to_rows_ms = %.1f ms\n", rq::bench::median(runs));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        return rssChild(argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const PrivateHome own;
    own.useInThisProcess();
    rq::RQApplication app(argc, argv);
    bool ok = pressToImage();
    std::fflush(stdout);
    ok = blockToRows() && ok;
    std::fflush(stdout);
    ok = memoryFigures(argv[0]) && ok;
    return ok ? 0 : 1;
}
