// The preview canvas at the sizes a window gives it: the box and every conversion stay in the
// canvas's own 336 x 462 points while the view, the rulers and the mouse scale; and preview rows
// from the decoder's thread reach the screen while they arrive.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "preview/PreviewGeometry.h"
#include "preview/ui/FlippedRulerView.h"
#include "preview/ui/PreviewView.h"
#include "preview/ui/Previewer.h"

namespace rq {
namespace {

// A shown previewer of one size, driven in canvas points mapped to the view's pixels.
struct SizedPreviewer {
    explicit SizedPreviewer(QSize size) {
        DEFAULT_WIDTH_INCHES = 8.5;
        DEFAULT_HEIGHT_INCHES = 11.693;
        previewer.setPreviewImageTrackingArea();
        previewer.show();
        previewer.resize(size);
        QApplication::processEvents();
        canvas = previewer.previewImageView();
    }
    QPointF view(QPointF canvasPoint) const {
        return {canvasPoint.x() * canvas->width() / kCanvasWidth, canvasPoint.y() * canvas->height() / kCanvasHeight};
    }
    void send(QEvent::Type type, QPointF canvasPoint, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF p = view(canvasPoint);
        QMouseEvent event(type, p, canvas->mapToGlobal(p), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(canvas, &event);
    }
    void drag(QPointF from, QPointF to) {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int step = 0; step <= 4; ++step)
            send(QEvent::MouseMove, from + (to - from) * (step / 4.0), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    // What a user does with the box: a first hover, a new box dragged from outside, the box moved,
    // its lower right corner and its left side dragged. The box after each step.
    std::vector<QRectF> userSession() {
        std::vector<QRectF> boxes;
        send(QEvent::MouseMove, {200.5, 200.5}, Qt::NoButton, Qt::NoButton);
        boxes.push_back(previewer.getSelectedBoxRect());
        drag({100.5, 100.5}, {220.5, 300.5});
        boxes.push_back(previewer.getSelectedBoxRect());
        QRectF box = boxes.back();
        drag(box.center(), box.center() + QPointF(10.25, 5.75));
        boxes.push_back(previewer.getSelectedBoxRect());
        box = boxes.back();
        drag(box.bottomRight() - QPointF(1.5, 1.5), {290.5, 400.5});
        boxes.push_back(previewer.getSelectedBoxRect());
        box = boxes.back();
        drag({box.left() + 1.5, box.center().y()}, {40.5, box.center().y()});
        boxes.push_back(previewer.getSelectedBoxRect());
        return boxes;
    }
    Previewer previewer;
    PreviewView* canvas = nullptr;
};

void expectSameRect(QRectF got, QRectF want, const char* what) {
    EXPECT_NEAR(got.x(), want.x(), 1e-6) << what;
    EXPECT_NEAR(got.y(), want.y(), 1e-6) << what;
    EXPECT_NEAR(got.width(), want.width(), 1e-6) << what;
    EXPECT_NEAR(got.height(), want.height(), 1e-6) << what;
}

struct SizeCase {
    const char* name;
    QSize previewer;
    QSize canvas; // the view, in pixels
};

class CanvasAtSize : public ::testing::TestWithParam<SizeCase> {};

// Catches a canvas that does not grow with its widget, loses the bed's aspect, rulers that do not
// follow it, or mouse positions taken as canvas points (the box then lands at twice its place).
TEST_P(CanvasAtSize, SameBoxForTheSameDragAndScaledRulers) {
    std::vector<QRectF> atOwnSize;
    {
        SizedPreviewer own(Previewer::kMinimumSize);
        atOwnSize = own.userSession();
    }
    SizedPreviewer sized(GetParam().previewer);
    EXPECT_EQ(sized.canvas->size(), GetParam().canvas);
    EXPECT_EQ(sized.previewer.hRulerView()->width(), sized.canvas->width());
    EXPECT_EQ(sized.previewer.vRulerView()->height(), sized.canvas->height());
    EXPECT_EQ(sized.previewer.hRulerView()->geometry().bottom() + 1, sized.canvas->y());
    EXPECT_EQ(sized.previewer.vRulerView()->geometry().right() + 1, sized.canvas->x());
    // The rulers' ticks stretch with the canvas: the same labels, the spacing scaled.
    const RulerScale scaled = sized.previewer.hRulerView()->currentScale();
    EXPECT_EQ(scaled.labels, SizedPreviewer(Previewer::kMinimumSize).previewer.hRulerView()->currentScale().labels);

    const std::vector<QRectF> boxes = sized.userSession();
    ASSERT_EQ(boxes.size(), atOwnSize.size());
    const char* steps[] = {"first hover", "new box", "moved", "corner dragged", "side dragged"};
    for (size_t i = 0; i < boxes.size(); ++i)
        expectSameRect(boxes[i], atOwnSize[i], steps[i]);
    // The session really changed the box at each step.
    EXPECT_NE(atOwnSize[2], atOwnSize[1]);
    EXPECT_NE(atOwnSize[3].size(), atOwnSize[2].size());
    EXPECT_NE(atOwnSize[4].left(), atOwnSize[3].left());

    // What the window reads stays in the canvas's frame: the full bed is the whole canvas.
    sized.previewer.createSelectedBoxWithInchSize(QSizeF(8.5, 11.693), QPointF(0, 0));
    expectSameRect(sized.previewer.getSelectedBoxRect(), QRectF(0, 0, 335, 462), "full bed");
    EXPECT_NEAR(sized.previewer.getSelectedBoxINCHSize().height(), 11.693, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Table, CanvasAtSize,
                         ::testing::Values(SizeCase{"OwnSize", {352, 478}, {336, 462}},
                                           SizeCase{"Double", {688, 940}, {672, 924}},
                                           SizeCase{"WideWindowTallLimit", {1200, 940}, {672, 924}},
                                           SizeCase{"TallWindowWideLimit", {520, 1000}, {504, 693}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a stored box drawn at its canvas points on a grown view (outline and shade in the
// upper left quarter), or handles that need the same view pixels at any size.
TEST(CanvasResize, StoredBoxShowsAtTheScaledPlace) {
    SizedPreviewer sized(Previewer::kMinimumSize);
    sized.previewer.createSelectedBoxWithRect(QRectF(144, 216, 288, 288)); // bed points
    const QRectF box = sized.previewer.getSelectedBoxRect();
    sized.previewer.resize(688, 940);
    QApplication::processEvents();
    EXPECT_EQ(sized.previewer.getSelectedBoxRect(), box) << "a resize leaves the stored box alone";

    const QImage shot = sized.canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(672, 924));
    auto grey = [&](QPointF canvasPoint) { return qGray(shot.pixel(sized.view(canvasPoint).toPoint())); };
    const int plain = qGray(QColor(0xF6, 0xF6, 0xF6).rgb());
    for (QPointF inside : {box.center(), box.topLeft() + QPointF(4, 4), box.bottomRight() - QPointF(4, 4)})
        EXPECT_EQ(grey(inside), plain) << "inside the box at " << inside.x() << ", " << inside.y();
    for (QPointF outside : {box.topLeft() - QPointF(4, 4), box.bottomRight() + QPointF(4, 4),
                            QPointF(box.center().x(), box.bottom() + 4)})
        EXPECT_LT(grey(outside), plain - 20) << "shaded at " << outside.x() << ", " << outside.y();

    // About 6 view pixels inside an edge grab it at double size; 10 pixels in are the box's middle.
    const QPointF rightEdge(box.right(), box.center().y());
    sized.send(QEvent::MouseMove, rightEdge - QPointF(5.0 / sized.canvas->width() * kCanvasWidth, 0), Qt::NoButton,
               Qt::NoButton);
    EXPECT_EQ(sized.canvas->cursor().shape(), Qt::SizeHorCursor);
    sized.send(QEvent::MouseMove, rightEdge - QPointF(10.0 / sized.canvas->width() * kCanvasWidth, 0), Qt::NoButton,
               Qt::NoButton);
    EXPECT_EQ(sized.canvas->cursor().shape(), Qt::OpenHandCursor);
}

// Catches handles that only the box's inner strips catch (3 canvas points: 3 screen pixels on
// the smallest canvas): a press 5 pixels outside an edge takes the edge, 9 pixels out starts a
// new box.
TEST(CanvasResize, HandlesAreGrabbedAFewPixelsOutsideTheBox) {
    SizedPreviewer sized(Previewer::kMinimumSize);
    sized.previewer.createSelectedBoxWithRect(QRectF(144, 216, 288, 288)); // bed points
    const QRectF box = sized.previewer.getSelectedBoxRect();
    const double pixel = kCanvasWidth / sized.canvas->width(); // canvas points per view pixel
    const QPointF rightEdge(box.right(), box.center().y());
    sized.send(QEvent::MouseMove, rightEdge + QPointF(9 * pixel, 0), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(sized.canvas->cursor().shape(), Qt::CrossCursor);
    sized.send(QEvent::MouseMove, rightEdge + QPointF(5 * pixel, 0), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(sized.canvas->cursor().shape(), Qt::SizeHorCursor);

    sized.drag(rightEdge + QPointF(5 * pixel, 0), rightEdge + QPointF(40, 0));
    const QRectF after = sized.previewer.getSelectedBoxRect();
    EXPECT_NEAR(after.left(), box.left(), 1) << "the same box, its right edge moved";
    EXPECT_GT(after.width(), box.width() + 30);
}

// Catches preview rows that stay invisible until the preview ends, or a repaint per row (the
// canvas then falls behind the scanner).
TEST(CanvasResize, RowsFromTheDecoderShowWhileTheyArrive) {
    SizedPreviewer sized(QSize(688, 940));
    int paints = 0;
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } counter(&paints);
    sized.canvas->installEventFilter(&counter);

    const uint64_t job = sized.previewer.drawImageWidth(638, 877);
    sized.previewer.setImageColorMode(2);
    std::atomic<int> written{0};
    std::thread decoder([&] {
        const std::vector<uint8_t> black(638 * 3, 0);
        // Half the glass over about 300 ms, in the small blocks a decoder hands on.
        for (int row = 0; row < 438; ++row) {
            sized.previewer.appendImage(black.data(), uint32_t(black.size()), 1, true, {job, uint64_t(row)});
            written = row + 1;
            if (row % 8 == 7)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    QElapsedTimer clock;
    clock.start();
    bool seenMidway = false;
    while (written < 438) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!seenMidway && written > 100 && written < 300 && paints > 1) {
            const QImage shot = sized.canvas->grab().toImage();
            seenMidway = qGray(shot.pixel(100, 10)) < 40;
        }
    }
    decoder.join();
    QTest::qWait(60);
    // The repaints of the whole run, rows and the one look midway included (not the look below).
    sized.canvas->removeEventFilter(&counter);
    const qint64 elapsed = clock.elapsed();
    EXPECT_TRUE(seenMidway) << "rows were on the canvas while the rest were still coming";
    EXPECT_FALSE(sized.previewer.imageBuffer().isComplete());
    const QImage shot = sized.canvas->grab().toImage();
    EXPECT_LT(qGray(shot.pixel(300, 400)), 40) << "the rows written, up to the middle";
    EXPECT_GT(qGray(shot.pixel(300, 500)), 200) << "white below them";
    EXPECT_LE(paints, elapsed / Previewer::kRowRepaintIntervalMs + 4) << "in " << elapsed << " ms";
}

} // namespace
} // namespace rq
