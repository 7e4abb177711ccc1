// The preview canvas driven like a user would: presses, drags and releases on the real
// PreviewView, clicks on the unit button and rulers, checking the box and the events 0, 1 and 2
// the window would receive; the placeholder file, preview rows from another thread, and autocrop
// as a command.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "preview/PreviewGeometry.h"
#include "preview/ui/FlippedRulerView.h"
#include "preview/ui/PreviewView.h"
#include "preview/ui/Previewer.h"
#include "preview/ui/TopLeftIconView.h"

namespace rq {
namespace {

// The window's side: counts the events it receives through registered callbacks.
struct Window : QObject {
    int sizeChanged = 0;
    int unitChanged = 0;
    int moved = 0;
    void onSizeChanged() { ++sizeChanged; }
    void onUnitChanged() { ++unitChanged; }
};

class PreviewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DEFAULT_WIDTH_INCHES = 8.5;
        DEFAULT_HEIGHT_INCHES = 11.693;
        previewer.registerSender(&window, &Window::onSizeChanged, Previewer::kSelectedBoxChangedEvent);
        previewer.registerSender(&window, &Window::onUnitChanged, Previewer::kUnitChangedEvent);
        previewer.registerSender(&window, std::function<void()>([this] { ++window.moved; }),
                                 Previewer::kSelectedBoxMovedEvent);
        previewer.setPreviewImageTrackingArea();
        previewer.show();
        canvas = previewer.previewImageView();
    }

    void send(QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, p, canvas->mapToGlobal(p), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(canvas, &event);
    }
    void press(QPointF p) { send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
    void dragTo(QPointF p) { send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
    void release(QPointF p) { send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
    void hover(QPointF p) { send(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }

    Window window;
    Previewer previewer;
    PreviewView* canvas = nullptr;
};

void expectRect(QRectF got, QRectF want, double tolerance = 1e-6) {
    EXPECT_NEAR(got.x(), want.x(), tolerance);
    EXPECT_NEAR(got.y(), want.y(), tolerance);
    EXPECT_NEAR(got.width(), want.width(), tolerance);
    EXPECT_NEAR(got.height(), want.height(), tolerance);
}

// Catches a layout that gives the canvas or the rulers another size, which every conversion
// depends on.
TEST_F(PreviewerTest, LaysOutRulersButtonAndCanvas) {
    EXPECT_EQ(previewer.size(), QSize(352, 478));
    EXPECT_EQ(canvas->geometry(), QRect(16, 16, 336, 462));
    EXPECT_EQ(previewer.hRulerView()->geometry(), QRect(16, 0, 336, 16));
    EXPECT_EQ(previewer.vRulerView()->geometry(), QRect(0, 16, 16, 462));
    EXPECT_EQ(previewer.topLeftView()->geometry(), QRect(0, 0, 16, 16));
}

// Catches the inch conversions of the window's paper sizes: the full bed gives {0, 0, 335, 462},
// read back as about 8.47 x 11.693 inches and the fractions (0, 0, ~1, 1).
TEST_F(PreviewerTest, InchSizesBecomeBoxesAndBack) {
    previewer.createSelectedBoxWithInchSize(QSizeF(8.5, 11.693), QPointF(0, 0));
    expectRect(previewer.getSelectedBoxRect(), QRectF(0, 0, 335, 462), 1e-9);
    const QSizeF inches = previewer.getSelectedBoxINCHSize();
    EXPECT_NEAR(inches.width(), 8.47, 0.005);
    EXPECT_NEAR(inches.height(), 11.693, 1e-9);
    double fromX = -1, fromY = -1, toX = -1, toY = -1;
    previewer.getSelectedBoxInProportionFromX(fromX, fromY, toX, toY);
    EXPECT_EQ(fromX, 0);
    EXPECT_EQ(fromY, 0);
    EXPECT_NEAR(toX, 335.0 / 336, 1e-12);
    EXPECT_EQ(toY, 1);

    previewer.createSelectedBoxHorizontalCenterWithInchSize(QSizeF(4.25, 5.8465));
    expectRect(previewer.getSelectedBoxRect(), QRectF(84, 0, 167, 231), 1e-9);
    previewer.updateSelectedBoxSizeWithInchSize(QSizeF(2.125, 11.693));
    expectRect(previewer.getSelectedBoxRect(), QRectF(84, 0, 83, 462), 1e-9);
    EXPECT_EQ(window.sizeChanged + window.moved, 0); // the window's own changes are not reported back

    previewer.resetPreviewerSize(8.5, 14.0);
    EXPECT_EQ(previewer.getDefaultHeightInInches(), double(14.0f));
    EXPECT_EQ(bedInchesAsReported(11.693), 11.692999839782715);
}

// Catches the mouse rules of the canvas: the first hover makes the minimum box without a report,
// a click outside the box replaces it by the minimum box and reports 0, a drag from outside
// starts a new box silently and then shapes it (0), a drag of the centre reports a move (2).
TEST_F(PreviewerTest, MouseShapesTheBoxAndReportsToTheWindow) {
    const double M = 21.6 * 462 / 841.896;
    hover(QPointF(200, 200));
    expectRect(previewer.getSelectedBoxRect(), QRectF(0, 0, M, M));
    EXPECT_EQ(canvas->mouseStatus(), 2);
    EXPECT_EQ(window.sizeChanged + window.moved, 0);

    previewer.createSelectedBoxWithRect(QRectF(72, 72, 144, 144)); // bed points
    const QRectF made = previewer.getSelectedBoxRect();
    expectRect(made, QRectF(72 * 336.0 / 612, 72 * 336.0 / 612, 144 * 336.0 / 612 - 1, 144 * 336.0 / 612));

    press(QPointF(300, 400));
    EXPECT_EQ(canvas->mouseStatus(), 1);
    release(QPointF(300, 400));
    expectRect(previewer.getSelectedBoxRect(), QRectF(0, 0, M, M));
    EXPECT_EQ(window.sizeChanged, 1);
    EXPECT_EQ(canvas->mouseStatus(), 0);

    press(QPointF(100, 100));
    dragTo(QPointF(100, 100));
    EXPECT_EQ(window.sizeChanged, 1) << "the first drag step only starts the box";
    dragTo(QPointF(200, 250));
    dragTo(QPointF(220, 300));
    EXPECT_EQ(canvas->mouseStatus(), 3);
    release(QPointF(220, 300));
    expectRect(previewer.getSelectedBoxRect(), QRectF(99, 100, 123, 200));
    EXPECT_EQ(window.sizeChanged, 4); // two drag steps and the release

    const QRectF before = previewer.getSelectedBoxRect();
    const QPointF centre = before.center();
    press(centre);
    dragTo(centre + QPointF(10, 5));
    release(centre + QPointF(10, 5));
    expectRect(previewer.getSelectedBoxRect(), before.translated(10, 5));
    EXPECT_EQ(window.sizeChanged, 4);
    EXPECT_EQ(window.moved, 2); // the drag step and the release

    // Event code 3 changes nothing; a new pair for event 2 replaces the old one.
    previewer.registerSender(&window, std::function<void()>([] { FAIL(); }), 3);
    int replaced = 0;
    previewer.registerSender(&window, std::function<void()>([&] { ++replaced; }), 2);
    press(centre + QPointF(10, 5));
    dragTo(centre);
    release(centre);
    EXPECT_EQ(replaced, 2);
    EXPECT_EQ(window.moved, 2);
}

// Catches a feeder canvas whose box still follows the mouse.
TEST_F(PreviewerTest, WithoutMouseResponseTheBoxStays) {
    previewer.createSelectedBoxWithInchSize(QSizeF(4, 4), QPointF(50, 50));
    previewer.setIsSelectedBoxRespondToMouse(false);
    const QRectF before = previewer.getSelectedBoxRect();
    for (QPointF start : {before.center(), QPointF(5, 5), before.bottomRight() - QPointF(1, 1)}) {
        press(start);
        dragTo(QPointF(300, 400));
        release(QPointF(300, 400));
    }
    EXPECT_EQ(previewer.getSelectedBoxRect(), before);
    EXPECT_EQ(window.sizeChanged + window.moved, 0);
}

// Catches a wrong unit cycle, a unit change not reported (or reported when the window set it),
// the corner title, and an unknown name not falling back to inches.
TEST_F(PreviewerTest, UnitCyclesByButtonAndRulers) {
    previewer.changeUnitTo("Inches");
    EXPECT_EQ(previewer.getCurrentUnitIndex(), 0u);
    EXPECT_EQ(previewer.topLeftView()->text(), "I");
    EXPECT_EQ(window.unitChanged, 0);

    QTest::mouseClick(previewer.topLeftView(), Qt::LeftButton);
    EXPECT_EQ(previewer.getCurrentUnitIndex(), 1u);
    EXPECT_EQ(previewer.topLeftView()->text(), "C");
    EXPECT_EQ(previewer.hRulerView()->measurementUnits(), "Centimeters");
    EXPECT_EQ(window.unitChanged, 1);

    QTest::mousePress(previewer.vRulerView(), Qt::LeftButton, {}, QPoint(8, 100));
    EXPECT_EQ(previewer.getCurrentUnitIndex(), 2u);
    EXPECT_EQ(previewer.vRulerView()->measurementUnits(), "Points");
    QTest::mousePress(previewer.hRulerView(), Qt::LeftButton, {}, QPoint(100, 8));
    EXPECT_EQ(previewer.getCurrentUnitIndex(), 0u);
    EXPECT_EQ(window.unitChanged, 3);

    previewer.changeUnitTo("Points");
    EXPECT_EQ(previewer.getCurrentUnitIndex(), 2u);
    EXPECT_EQ(previewer.topLeftView()->text(), "P");
    previewer.changeUnitTo("Furlongs");
    EXPECT_EQ(previewer.topLeftView()->getClickCount(), 6u);
    EXPECT_EQ(previewer.getCurrentUnitIndex(), 0u);
    EXPECT_EQ(window.unitChanged, 3);

    previewer.adjustRullerForDPI(600);
    EXPECT_EQ(previewer.vRulerView()->currentDpi(), 600u);
    previewer.changeUnitTo("Points");
    EXPECT_EQ(previewer.hRulerView()->currentScale().labels.back(), 9000);
}

// Catches ruler markers that do not follow the pointer over the canvas.
TEST_F(PreviewerTest, RulerMarkersFollowThePointer) {
    hover(QPointF(120, 200));
    EXPECT_EQ(previewer.hRulerView()->vernierLoc(), 120);
    EXPECT_EQ(previewer.vRulerView()->vernierLoc(), 200);
    EXPECT_EQ(previewer.xRulerLoc(), 120);
}

std::string writeFile(const QTemporaryDir& dir, const char* name, size_t size) {
    const std::string path = (dir.path() + "/" + name).toStdString();
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(i * 7 % 251);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(size));
    return path;
}

// Catches a placeholder read past the end of a short file, or shown from a file of another size.
TEST_F(PreviewerTest, PlaceholderOnlyFromAFileOfItsSize) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        size_t size;
        bool shown;
    };
    for (const Case& c : {Case{"exact", 745875, true}, Case{"short", 745874, false}, Case{"long", 745876, false},
                          Case{"empty", 0, false}}) {
        Previewer fresh;
        fresh.setPreviewTmpPath(QString::fromStdString(writeFile(dir, c.name, c.size)));
        fresh.restImage();
        EXPECT_EQ(!fresh.previewImageView()->image().isNull(), c.shown) << c.name;
        EXPECT_EQ(fresh.imageBuffer().hasImage(), c.shown) << c.name;
        if (c.shown) {
            // 425 x 585 scaled down to the canvas's height.
            EXPECT_EQ(fresh.previewImageView()->image().height(), 462);
            EXPECT_EQ(fresh.previewImageView()->image().width(), 336);
        }
    }
    Previewer missing;
    missing.setPreviewTmpPath(dir.path() + "/none");
    missing.restImage();
    EXPECT_TRUE(missing.previewImageView()->image().isNull());
}

std::vector<uint8_t> documentImage(int w, int h, int r0, int r1, int c0, int c1) {
    std::vector<uint8_t> pixels(size_t(w) * h * 3, 255);
    for (int r = r0; r <= r1; ++r)
        std::fill(pixels.begin() + (size_t(r) * w + c0) * 3, pixels.begin() + (size_t(r) * w + c1 + 1) * 3, 0);
    return pixels;
}

// Catches a preview shown at the wrong size, autocrop that misses the document or does not tell
// the window, and a "fit to document" command offered before a complete preview, on the feeder
// or during a job.
TEST_F(PreviewerTest, PreviewThenFitToDocument) {
    QAction* fit = previewer.fitToDocumentAction();
    EXPECT_FALSE(fit->isEnabled());
    previewer.clearImage();
    const uint64_t job = previewer.drawImageWidth(638, 877);
    previewer.setImageColorMode(1);
    const std::vector<uint8_t> pixels = documentImage(638, 877, 100, 400, 50, 300);
    for (uint64_t row = 0; row < 877; ++row)
        previewer.appendImage(pixels.data() + row * 638 * 3, 638 * 3, 1, false, {job, row});
    EXPECT_FALSE(fit->isEnabled());
    previewer.updateImageRepBufferAndBufferAll();
    previewer.updatePreviewImage();
    EXPECT_EQ(canvas->image().size(), QSize(336, 462));
    EXPECT_TRUE(fit->isEnabled());

    fit->trigger();
    expectRect(previewer.getSelectedBoxRect(), QRectF(26.33, 52.18, 130.66, 159.17), 0.01);
    EXPECT_EQ(window.sizeChanged, 1);

    previewer.setIsJobRunning(true);
    EXPECT_FALSE(fit->isEnabled());
    previewer.setIsJobRunning(false);
    previewer.setIsSelectedBoxRespondToMouse(false);
    EXPECT_FALSE(fit->isEnabled());
    previewer.setIsSelectedBoxRespondToMouse(true);
    EXPECT_TRUE(fit->isEnabled());
    previewer.clearImage();
    EXPECT_FALSE(fit->isEnabled());
    previewer.autocrop(); // nothing to look at: nothing happens
    EXPECT_EQ(window.sizeChanged, 1);
}

// Catches unlocked rows: the decoder's thread appends (and asks for redraws) while the UI
// thread clears, prepares and switches the mode, as Cancel or a feeder switch do mid-preview.
// Runs under ThreadSanitizer in the sanitizer build; rows of a cleared preview never show.
TEST_F(PreviewerTest, RowsFromTheDecoderThreadWhileTheWindowClears) {
    std::atomic<uint64_t> job{previewer.drawImageWidth(638, 877)};
    std::atomic<bool> stop{false};
    std::thread decoder([&] {
        std::vector<uint8_t> row(638 * 3, 0);
        uint64_t r = 0;
        while (!stop.load()) {
            previewer.appendImage(row.data(), uint32_t(row.size()), 1, r % 50 == 0, {job.load(), r % 877});
            ++r;
            std::this_thread::yield(); // a decoder has work between rows; a spinning one starves the lock
        }
    });
    for (int i = 0; i < 200; ++i) {
        switch (i % 3) {
        case 0: previewer.clearImage(); break;
        case 1: job = previewer.drawImageWidth(638, 877); break;
        case 2: previewer.setImageColorMode(i % 4 == 0 ? 0 : 2); break;
        }
        QApplication::processEvents();
    }
    previewer.clearImage();
    stop = true;
    decoder.join();
    QApplication::processEvents();
    EXPECT_FALSE(previewer.imageBuffer().hasImage());
    EXPECT_TRUE(canvas->image().isNull());
}

} // namespace
} // namespace rq
