// The preview canvas's drawing: a complete 638 x 877 preview rebuilt into all three forms and
// painted once (preview_rebuild_ms), and one paint of the canvas with its box and rulers into an
// image (canvas_paint_ms), and one repaint of the canvas widget grown to 1920 x 1080 with the
// preview scaled anew to the grown canvas (canvas_resize_paint_ms). Offscreen; time is the
// thread's CPU time, best of several passes.

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "preview/ui/PreviewView.h"
#include "preview/ui/Previewer.h"

namespace {

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

template <typename Step>
double bestMilliseconds(int passes, Step step) {
    step(); // warm caches, fonts and the glyph cache
    double best = 1e9;
    for (int pass = 0; pass < passes; ++pass) {
        const double start = threadSeconds();
        step();
        best = std::min(best, threadSeconds() - start);
    }
    return best * 1e3;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    constexpr int kWidth = 638, kHeight = 877;
    std::vector<uint8_t> page(size_t(kWidth) * kHeight * 3);
    std::mt19937 rng(15);
    for (uint8_t& b : page)
        b = uint8_t(rng());

    rq::Previewer previewer;
    previewer.setPreviewImageTrackingArea();
    previewer.changeUnitTo("Centimeters");
    const uint64_t job = previewer.drawImageWidth(kWidth, kHeight);
    for (uint64_t row = 0; row < kHeight; ++row)
        previewer.appendImage(page.data() + row * kWidth * 3, kWidth * 3, 1, false, {job, row});
    previewer.createSelectedBoxWithInchSize(QSizeF(5, 7), QPointF(40, 60));

    QImage canvas(336, 462, QImage::Format_RGB32);
    const double rebuild = bestMilliseconds(20, [&] {
        previewer.updateImageRepBufferAndBufferAll();
        previewer.updatePreviewImage();
        QPainter painter(&canvas);
        previewer.previewImageView()->render(painter);
    });

    QImage whole(previewer.size(), QImage::Format_RGB32);
    const double paint = bestMilliseconds(50, [&] { previewer.render(&whole); });

    // Each pass a new size (one pixel apart), so the canvas scales the preview again.
    previewer.show();
    QImage large(1920, 1080, QImage::Format_RGB32);
    bool taller = false;
    const double resizePaint = bestMilliseconds(20, [&] {
        taller = !taller;
        previewer.resize(1920, taller ? 1080 : 1079);
        previewer.render(&large);
    });

    std::printf("preview_rebuild_ms = %.2f ms\n", rebuild);
    std::printf("canvas_paint_ms = %.2f ms\n", paint);
    std::printf("canvas_resize_paint_ms = %.2f ms\n", resizePaint);
    if (previewer.previewImageView()->height() < 1000) {
        std::fprintf(stderr, "the canvas did not grow (%d pixels high)\n", previewer.previewImageView()->height());
        return 1;
    }
    return 0;
}
