// The page strip, offscreen, with the program's own waits (nothing shrunk).
//
// page_strip_add_ms: with "Collect pages into one document" on, scans from rqscan-sim (its own
//   process on a loopback address) at 300 dpi, the window's other settings as they start; from the engine's report that
//   the page's last rows are in (progress 100, taken on the engine's thread as it is sent, right
//   after the last block was decoded) until the strip has painted that page's thumbnail (the
//   page written, copied into the document and decoded small on the strip's worker); the median
//   of five scans.
// document_rss_200_pages_mib: the program's resident memory with 200 collected 300-dpi colour
//   pages in the strip, every thumbnail shown (the scanned page added again as a scan adds it).

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "GuiBenchSupport.h"
#include "app/RQApplication.h"
#include "engine/CollectedDocument.h"
#include "scan_window/ui/EngineBridge.h"
#include "scan_window/ui/OutputFileControls.h"
#include "scan_window/ui/PageStrip.h"
#include "scan_window/ui/ScanCommands.h"
#include "scan_window/ui/ScanWindowController.h"
#include "settings/UserConfigCoreData.h"

namespace {

constexpr int kRuns = 5;
constexpr int kDocumentPages = 200;

bool stripAdd() {
    rq::bench::PrivateHome home;
    rq::bench::SimProcess sim;
    if (!sim.start(QStringLiteral(RQSCAN_SIM_PATH), home.environment())) {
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
    window.files().collectPagesButton()->setChecked(true);
    // 300 dpi, chosen as a user does (the popup's activated signal follows).
    auto* dpi = window.findChild<QComboBox*>(QStringLiteral("dpiPopUp"));
    const int dpiIndex = dpi != nullptr ? dpi->findData(QVariant::fromValue(qlonglong(300))) : -1;
    if (dpiIndex < 0) {
        std::fprintf(stderr, "no 300-dpi choice\n");
        return false;
    }
    dpi->setCurrentIndex(dpiIndex);
    emit dpi->activated(dpiIndex);
    auto* button = window.findChild<QPushButton*>(QStringLiteral("scanButton"));
    auto* list = window.findChild<QListWidget*>(QStringLiteral("pageStripList"));
    if (button == nullptr || list == nullptr)
        return false;

    std::atomic<double> lastRowsAt{0};
    // Direct: stamped on the engine's thread as the report leaves, not when the window takes it.
    QObject::connect(
        window.engineBridge(), &rq::EngineBridge::progressReported, window.engineBridge(),
        [&lastRowsAt](quint64 percent) {
            if (percent >= 100)
                lastRowsAt = rq::bench::monotonicMs();
        },
        Qt::DirectConnection);
    // The first paint of the list once the newest page shows its picture.
    struct PaintWatch : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                onPaint();
            return false;
        }
    } watch;
    int expected = 0;
    double paintedAt = 0;
    watch.onPaint = [&] {
        if (paintedAt == 0 && list->count() == expected && expected > 0 && !list->item(expected - 1)->icon().isNull())
            paintedAt = rq::bench::monotonicMs();
    };
    list->viewport()->installEventFilter(&watch);

    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
        if (!QTest::qWaitFor([&] { return button->isEnabled(); }, 15000))
            return false;
        lastRowsAt = 0;
        paintedAt = 0;
        expected = run + 1;
        QTest::mouseClick(button, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return paintedAt != 0; }, 60000) || lastRowsAt.load() == 0 ||
            !QTest::qWaitFor([&] { return !window.commands().isJobInFlight(); }, 60000) ||
            window.commands().errorAlert() != nullptr) {
            std::fprintf(stderr, "scan %d showed no thumbnail\n", run);
            return false;
        }
        runs.push_back(paintedAt - lastRowsAt.load());
    }
    list->viewport()->removeEventFilter(&watch);
    std::printf("page_strip_add_ms = %.1f ms\n", rq::bench::median(runs));
    std::fflush(stdout);

    // The strip grown to 200 pages: the last 300-dpi page scanned, added again as a scan adds it.
    std::string scanned;
    for (const auto& entry : std::filesystem::directory_iterator(rq::CollectedDocument::defaultFolder()))
        if (entry.path().extension() == ".jpg")
            scanned = entry.path().string();
    const std::string copy = home.path("cache").toStdString() + "/page.jpg";
    std::error_code error;
    if (scanned.empty() || !std::filesystem::copy_file(scanned, copy, error)) {
        std::fprintf(stderr, "no scanned page to add again\n");
        return false;
    }
    int shown = 0;
    QObject::connect(&window.pageStrip(), qOverload<>(&rq::PageStrip::thumbnailShown), &window, [&shown] { ++shown; });
    for (int page = list->count(); page < kDocumentPages; ++page) {
        if (const std::string why = window.pageStrip().addPage(copy); !why.empty()) {
            std::fprintf(stderr, "page %d not added: %s\n", page + 1, why.c_str());
            return false;
        }
    }
    const int added = kDocumentPages - kRuns;
    if (!QTest::qWaitFor([&] { return shown >= added; }, 120000) ||
        int(window.pageStrip().pageCount()) != kDocumentPages) {
        std::fprintf(stderr, "the strip did not show %d pages\n", kDocumentPages);
        return false;
    }
    QTest::qWait(200);
    std::printf("document_rss_200_pages_mib = %.1f MiB\n", rq::bench::residentMiB(getpid()));
    window.pageStrip().clearPages();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const rq::bench::PrivateHome own;
    own.useInThisProcess();
    rq::RQApplication app(argc, argv);
    const bool ok = stripAdd();
    std::fflush(stdout);
    return ok ? 0 : 1;
}
