// drag_step_p95_ms: one step of a drag that shapes the selection on the main window's canvas,
// with a preview image in place: the mouse move reaches the canvas, the window takes the new size
// into its width and height fields and marks the panel state for its store (a real SQLite file,
// written at most every few hundred milliseconds and at the drag's end, which the benchmark checks),
// and the canvas and fields are repainted. Each step is timed on the wall clock from the move to
// the end of the repaint; the figure is the 95th percentile (the median is printed too).

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "GuiBenchSupport.h"
#include "app/RQApplication.h"
#include "preview/ui/PreviewView.h"
#include "preview/ui/Previewer.h"
#include "scan_window/ui/ScanWindowController.h"
#include "scan_window/ui/SettingsPanel.h"
#include "settings/UserConfigCoreData.h"

namespace {

constexpr int kWarmSteps = 20;
constexpr int kSteps = 400;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = size_t(std::ceil(p * double(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// A complete 75-dpi preview of the glass, as the engine delivers it, shown on the canvas.
void showPreview(rq::Previewer& canvas) {
    constexpr int kWidth = 638, kHeight = 877;
    const uint64_t stamp = canvas.drawImageWidth(kWidth, kHeight);
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    for (uint64_t y = 0; y < kHeight; ++y) {
        for (size_t x = 0; x < size_t(kWidth); ++x) {
            row[x * 3] = uint8_t(x + y);
            row[x * 3 + 1] = uint8_t(x * 3);
            row[x * 3 + 2] = uint8_t(y * 5);
        }
        canvas.appendImage(row.data(), uint32_t(row.size()), 1, false, {stamp, y});
    }
    canvas.updateImageRepBufferAndBufferAll();
    canvas.updatePreviewImage();
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const rq::bench::PrivateHome home;
    home.useInThisProcess();
    rq::RQApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    rq::UserConfigCoreData store(folder.filePath(QStringLiteral("UserConfigCoreData.sqlite")).toStdString());
    rq::ScanWindowController window(store);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) || window.previewer() == nullptr) {
        std::fprintf(stderr, "the window did not show its canvas\n");
        return 1;
    }
    showPreview(*window.previewer());
    QCoreApplication::processEvents();

    // A business card at the top left as the selection; a drag that starts outside it, near the
    // bottom right of the glass, draws a new box and shapes it by its corner, back and forth, so
    // every step changes the size.
    auto* paperSize = window.findChild<QComboBox*>(QStringLiteral("paperSizePopUp"));
    const int businessCard = paperSize != nullptr ? paperSize->findData(QVariant::fromValue(qint64(9))) : -1;
    if (businessCard < 0)
        return 1;
    paperSize->setCurrentIndex(businessCard);
    emit paperSize->activated(businessCard);
    rq::PreviewView* canvas = window.previewer()->previewImageView();
    // The drag is planned in canvas points; the view's pixels follow the window's size.
    const auto view = [canvas](QPoint p) {
        return QPoint(qRound(p.x() * canvas->scaleX()), qRound(p.y() * canvas->scaleY()));
    };
    auto* width = window.findChild<QLineEdit*>(QStringLiteral("widthTextField"));
    if (width == nullptr)
        return 1;
    const QPoint anchor(320, 440);
    QTest::mousePress(canvas, Qt::LeftButton, {}, view(anchor));
    QTest::mouseMove(canvas, view(anchor - QPoint(1, 1)));
    std::vector<double> steps;
    int unchanged = 0;
    for (int step = 0; step < kWarmSteps + kSteps; ++step) {
        const int phase = step % 80; // out for 40 steps, back for 40
        const int along = phase < 40 ? phase : 80 - phase;
        const QPoint to(anchor.x() - 60 - along * 3, anchor.y() - 80 - along * 4);
        const QString before = width->text();
        const auto start = std::chrono::steady_clock::now();
        QTest::mouseMove(canvas, view(to));
        QCoreApplication::processEvents(); // the repaint the step asked for
        const auto end = std::chrono::steady_clock::now();
        if (width->text() == before)
            ++unchanged;
        if (step >= kWarmSteps)
            steps.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, view(anchor - QPoint(100, 100)));
    if (unchanged > 0) {
        std::fprintf(stderr, "%d drag steps left the width field unchanged\n", unchanged);
        return 1;
    }
    // The drag's end reaches the store within the panel's record interval: the file, read by a
    // second store, then holds the last step's size.
    const auto lastStepStored = [&] {
        rq::UserConfigCoreData reader(store.storePath());
        const rq::UISetting& saved = reader.uiSettingInPaperSource(1);
        return std::abs(saved.width - window.panel().paperSizeInch().width) <= 1e-9 &&
               std::abs(saved.height - window.panel().paperSizeInch().height) <= 1e-9;
    };
    if (!QTest::qWaitFor(lastStepStored, 2000)) {
        std::fprintf(stderr, "the store does not hold the last drag step's size\n");
        return 1;
    }
    std::printf("drag_step_median_ms = %.2f ms\n", percentile(steps, 0.5));
    std::printf("drag_step_p95_ms = %.2f ms\n", percentile(steps, 0.95));
    return 0;
}
