// Screenshots of the canvas rendered offscreen to PNG files under the build tree (screenshots/):
// the placeholder, a preview of the simulator's chart with a selection, and each ruler unit.
// They are for a person to look at; the test checks that each was written and reads back with
// the canvas's size and the selection's shading where it belongs.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

#include <fstream>
#include <vector>

#include "platform/Resources.h"
#include "preview/PlaceholderImage.h"
#include "preview/PreviewGeometry.h"
#include "preview/ui/PreviewView.h"
#include "preview/ui/Previewer.h"
#include "sim/TestChart.h"

namespace rq {
namespace {

QString screenshotPath(const char* name) {
    QDir().mkpath(QStringLiteral(RQSCAN_SCREENSHOT_DIR));
    return QStringLiteral(RQSCAN_SCREENSHOT_DIR "/") + QString::fromLatin1(name) + ".png";
}

QImage saveAndReadBack(Previewer& previewer, const char* name) {
    const QString path = screenshotPath(name);
    EXPECT_TRUE(previewer.grab().save(path)) << path.toStdString();
    return QImage(path);
}

int luma(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y));
}

// A chart preview as the engine delivers it: 638 x 877 at 75 dpi over the whole glass.
void loadChartPreview(Previewer& previewer) {
    SimScanArea area;
    area.xResolution = area.yResolution = 75;
    area.width = 638;
    area.height = 877;
    area.channels = 3;
    const SimRaster chart = TestChart::render(1, SimSide::Front, area);
    previewer.clearImage();
    const uint64_t job = previewer.drawImageWidth(638, 877);
    previewer.setImageColorMode(2);
    for (uint32_t row = 0; row < chart.height; ++row)
        previewer.appendImage(chart.row(row), 638 * 3, 1, false, {job, row});
    previewer.updateImageRepBufferAndBufferAll();
    previewer.updatePreviewImage();
}

TEST(PreviewerScreenshotTest, CanvasRendersOffscreen) {
    DEFAULT_WIDTH_INCHES = 8.5;
    DEFAULT_HEIGHT_INCHES = 11.693;
    QTemporaryDir dir;
    {
        Previewer previewer;
        // The shipped placeholder when the data folder has one, else a stand-in of its size.
        if (pathForResource(kPlaceholderResource, "").empty()) {
            std::vector<char> bytes(kPlaceholderBytes);
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = char(200 + (i / 3 / 425) * 40 / 585);
            const QString path = dir.path() + "/preview_img";
            std::ofstream(path.toStdString(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
            previewer.setPreviewTmpPath(path);
        }
        previewer.changeUnitTo("Inches");
        previewer.restImage();
        previewer.show();
        const QImage shot = saveAndReadBack(previewer, "preview_placeholder");
        ASSERT_EQ(shot.size(), QSize(352, 478));
    }

    Previewer previewer;
    previewer.setPreviewImageTrackingArea();
    previewer.changeUnitTo("Inches");
    previewer.adjustRullerForDPI(300);
    loadChartPreview(previewer);
    previewer.autocrop();
    previewer.show();
    const QImage selection = saveAndReadBack(previewer, "preview_selection");
    ASSERT_EQ(selection.size(), QSize(352, 478));
    // White bed outside the document is shaded; the dark document inside is not lighter than it.
    const QRectF box = previewer.getSelectedBoxRect().translated(16, 16);
    EXPECT_LT(luma(selection, 16 + 330, 16 + 455), 240);
    EXPECT_GT(luma(selection, 16 + 330, 16 + 455), 180);
    EXPECT_LT(luma(selection, int(box.center().x()), int(box.bottom()) - 5), 120);

    for (const char* unit : {"Inches", "Centimeters", "Points"}) {
        previewer.changeUnitTo(unit);
        const QImage shot = saveAndReadBack(previewer, (std::string("preview_rulers_") + unit).c_str());
        ASSERT_EQ(shot.size(), QSize(352, 478));
        // The first major tick of each ruler is black, across the whole thickness.
        EXPECT_LT(luma(shot, 16, 8), 100) << unit;
        EXPECT_LT(luma(shot, 8, 16), 100) << unit;
    }
}

} // namespace
} // namespace rq
