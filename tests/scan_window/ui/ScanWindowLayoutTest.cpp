// The main window's size and place: the canvas takes the room the panel leaves, the window opens
// where it was closed (or at a size that fits a small laptop screen), and the two-sided row never
// resizes it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "ScanWindowTestSupport.h"
#include "platform/UserDefaults.h"
#include "preview/ui/Previewer.h"
#include "scan_window/ui/WindowPlacement.h"

namespace rq::test {
namespace {

// Each test starts without a kept place (the tests share one private defaults file).
class ScanWindowLayout : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults().removeObjectForKey(kWindowPlacementKey); }
    void TearDown() override { UserDefaults().removeObjectForKey(kWindowPlacementKey); }
};

// Catches a place or size not kept across a start, or kept only while the window is open.
TEST_F(ScanWindowLayout, PlaceAndSizeKeptAcrossARestart) {
    WindowFixture fixture;
    fixture.window->show();
    fixture.window->move(40, 30);
    fixture.window->resize(fixture.window->minimumSizeHint().expandedTo(QSize(760, 560)));
    QApplication::processEvents();
    const QRect closedAt(fixture.window->pos(), fixture.window->size());
    EXPECT_TRUE(fixture.window->close());

    fixture.reopen();
    fixture.window->show();
    QApplication::processEvents();
    EXPECT_EQ(QRect(fixture.window->pos(), fixture.window->size()), closedAt);

    // A window destroyed without a close (the session ends) keeps its place too.
    fixture.window->move(10, 12);
    QApplication::processEvents();
    fixture.reopen();
    EXPECT_EQ(fixture.window->pos(), QPoint(10, 12));
}

// Catches garbage or a place off every screen restored (the window then opens where nobody sees
// it) or crashing the start; each opens at the first size, as without a kept place.
TEST_F(ScanWindowLayout, UnusableKeptPlaceIsIgnored) {
    QSize firstSize;
    {
        WindowFixture fresh;
        firstSize = fresh.window->size();
    }
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const std::string offScreen =
        QStringLiteral("%1,%2,700,500,0").arg(screen.right() + 500).arg(screen.bottom() + 500).toStdString();
    for (const std::string& kept :
         {std::string("garbage"), std::string("1,2,3"), std::string("10,10,-5,400,0"), std::string("10,10,700,500,7"),
          std::string("99999999,0,700,500,0"), std::string("10,10,700,500,0,1"), std::string(""), offScreen}) {
        ASSERT_TRUE(UserDefaults().setString(kWindowPlacementKey, kept));
        WindowFixture fixture;
        EXPECT_EQ(fixture.window->size(), firstSize) << kept;
        EXPECT_NE(fixture.window->pos(), QPoint(screen.right() + 500, screen.bottom() + 500)) << kept;
    }
    EXPECT_EQ(WindowPlacement::parse(QStringLiteral("-20,15,900,640,1")),
              (WindowPlacementValue{QRect(-20, 15, 900, 640), true}));
}

// Catches a first size, or a smallest size, that does not fit a 1366 x 768 screen with its
// panel and title bar, and a canvas that does not take the room the panel leaves.
TEST_F(ScanWindowLayout, FitsASmallLaptopScreenAndTheCanvasFillsTheRoom) {
    static_assert(WindowPlacement::kFirstSize.width() <= 1366 && WindowPlacement::kFirstSize.height() <= 768 - 90);
    WindowFixture fixture;
    ScanWindowController& window = *fixture.window;
    const QSize smallest = window.minimumSizeHint();
    EXPECT_LE(smallest.width(), WindowPlacement::kFirstSize.width());
    EXPECT_LE(smallest.height(), WindowPlacement::kFirstSize.height());

    window.show();
    window.resize(smallest);
    QApplication::processEvents();
    const QSize canvasAtSmallest = window.previewer()->previewImageView()->size();
    window.resize(smallest + QSize(300, 250));
    QApplication::processEvents();
    const QSize canvas = window.previewer()->previewImageView()->size();
    EXPECT_GT(canvas.height(), canvasAtSmallest.height() + 200) << "the canvas grows with the window";
    EXPECT_NEAR(double(canvas.width()) / canvas.height(), 336.0 / 462, 0.01) << "at the bed's aspect";
}

// Catches a window that grows when the feeder's two-sided row appears and shrinks when it goes.
TEST_F(ScanWindowLayout, TwoSidedRowKeepsTheWindowSize) {
    WindowFixture fixture;
    ScanWindowController& window = *fixture.window;
    window.panel().state().capabilities.adf = true;
    window.panel().state().capabilities.ardf = true;
    window.panel().fillPaperSourcePopup();
    window.show();
    window.resize(window.minimumSizeHint());
    QApplication::processEvents();
    const QSize before = window.size();

    choose(fixture.popup("paperSourcePopUp"), 2);
    QApplication::processEvents();
    ASSERT_TRUE(fixture.control<QCheckBox>("duplexButton")->isVisibleTo(&window));
    EXPECT_EQ(window.size(), before) << "with the two-sided row";
    choose(fixture.popup("paperSourcePopUp"), 1);
    QApplication::processEvents();
    EXPECT_FALSE(fixture.control<QCheckBox>("duplexButton")->isVisibleTo(&window));
    EXPECT_EQ(window.size(), before) << "without it again";
}

} // namespace
} // namespace rq::test
