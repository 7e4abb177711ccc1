// The window's scan and preview commands driven like a user would, against the simulated scanner.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CommandsTestSupport.h"
#include "EngineTestSupport.h"
#include "ScanModel/ScanStatus.h"
#include "app/Localized.h"
#include "discovery/ui/ListScanner.h"
#include "discovery/ui/SearchScanner.h" // ListScanner holds a QPointer to it
#include "platform/FileSystem.h"
#include "platform/UserDefaults.h"
#include "preview/SelectedBox.h"
#include "preview/ui/PreviewView.h"
#include "preview/ui/Previewer.h"
#include "scan_window/StatusMessages.h"
#include "scan_window/ui/EngineBridge.h"
#include "scan_window/ui/WindowPlacement.h"

namespace rq::test {
namespace {

using enginetest::Picture;

// Records the addresses the desktop would open (the file manager, for a folder).
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// Every status code and progress text the window saw, in order.
struct Reports {
    std::vector<int> statuses;
    std::vector<QString> progressTexts;

    void attach(CommandsLab& lab) {
        QObject::connect(lab.window().engineBridge(), &EngineBridge::statusReported, &lab.window(),
                         [this, &lab](int status) {
                             statuses.push_back(status);
                             if (status == 3)
                                 progressTexts.push_back(lab.progress()->textField()->text());
                         });
    }
};

bool contains(const std::vector<int>& codes, int code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

void expectControlsBack(CommandsLab& lab) {
    EXPECT_FALSE(lab.progressOpen());
    EXPECT_TRUE(lab.button("scanButton")->isEnabled());
    EXPECT_TRUE(lab.button("exitButton")->isEnabled());
}

struct FormatCase {
    const char* name;
    int fileType; // 0 JPEG, 1 PDF, 2 TIFF
};

class ScanToFormat : public ::testing::TestWithParam<FormatCase> {};

// Catches a scan that never reaches the user's folder, a file no other reader can open, or a
// progress sheet left up after the job.
TEST_P(ScanToFormat, FileReadsBack) {
    CommandsLab lab;
    SimAtAddress sim;
    ASSERT_TRUE(sim.start(1, SimConfig{}));
    ASSERT_TRUE(lab.choose(sim.entry()));
    lab.setResolution(100);
    lab.setFileType(GetParam().fileType);
    Reports reports;
    reports.attach(lab);

    QTest::mouseClick(lab.button("scanButton"), Qt::LeftButton);
    EXPECT_TRUE(lab.progressOpen());
    EXPECT_EQ(lab.progress()->windowTitle(), "RQ Scan");
    EXPECT_FALSE(lab.button("scanButton")->isEnabled());
    EXPECT_FALSE(lab.button("exitButton")->isEnabled()) << "Exit waits for the job";
    ASSERT_TRUE(lab.waitUntilIdle());

    expectControlsBack(lab);
    EXPECT_EQ(lab.visibleAlert(), nullptr) << lab.alertText();
    EXPECT_EQ(reports.progressTexts, std::vector<QString>{localizedFormat("IDS_PROGRESSDLG_INFO", {"1"})});
    const std::vector<std::string> files = lab.outputFiles();
    ASSERT_EQ(files.size(), 1u);
    Picture page;
    switch (GetParam().fileType) {
    case 0: page = enginetest::readJpegFile(files[0]); break;
    case 2: page = enginetest::readTiffFile(files[0]); break;
    default: {
        const int qpdfExit = rq::test::qpdfCheck(files[0]);
        const std::vector<Picture> pages = enginetest::readPdfPages(files[0]);
        EXPECT_EQ(qpdfExit, 0);
        ASSERT_EQ(pages.size(), 1u);
        page = pages[0];
    }
    }
    ASSERT_TRUE(page.ok) << files[0];
    // The status line says what was saved where, and Open Folder opens that folder.
    const QString where = QString::fromStdString(savedLocationText(files, homeDirectory()));
    EXPECT_EQ(lab.fixture->control<QLabel>("savedStatusLabel")->text(), "Saved 1 page to " + where);
    EXPECT_TRUE(where.endsWith(QString::fromStdString(std::filesystem::path(files[0]).filename().string())));
    OpenedUrls opened;
    QPushButton* openFolder = lab.button("openFolderButton");
    ASSERT_TRUE(openFolder->isVisible());
    QTest::mouseClick(openFolder, Qt::LeftButton);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(lab.out))});
    EXPECT_NEAR(page.xDpi, 100, 0.5);
    EXPECT_GT(page.width, 700);
    EXPECT_LT(enginetest::mismatch(page, enginetest::expectedChart(1, SimSide::Front, 0, 0, 100, page.width,
                                                                   page.height, page.channels, false)),
              0.05);
}

INSTANTIATE_TEST_SUITE_P(Formats, ScanToFormat,
                         ::testing::Values(FormatCase{"Jpeg", 0}, FormatCase{"Pdf", 1}, FormatCase{"Tiff", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches the page counter of a feeder job standing still (or restarting at 1 on every page).
TEST(ScanCommands, FeederCountsPages) {
    CommandsLab lab;
    SimAtAddress sim;
    ASSERT_TRUE(sim.start(2, SimConfig{}));
    ASSERT_TRUE(lab.choose(sim.entry()));
    lab.setPaperSource(2);
    lab.setResolution(100);
    lab.setFileType(1);
    EXPECT_FALSE(lab.button("previewButton")->isEnabled()) << "Preview is for the flatbed only";
    Reports reports;
    reports.attach(lab);

    QTest::mouseClick(lab.button("scanButton"), Qt::LeftButton);
    ASSERT_TRUE(lab.waitUntilIdle());

    EXPECT_EQ(reports.progressTexts, (std::vector<QString>{localizedFormat("IDS_PROGRESSDLG_INFO", {"1"}),
                                                           localizedFormat("IDS_PROGRESSDLG_INFO", {"2"}),
                                                           localizedFormat("IDS_PROGRESSDLG_INFO", {"3"})}));
    EXPECT_EQ(lab.visibleAlert(), nullptr) << "the feeder running empty after pages is no failure";
    expectControlsBack(lab);
    const std::vector<std::string> files = lab.outputFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(enginetest::pdfPageCount(files[0]), 3);
}

// Catches a preview that never shows (progress 100 not rebuilding the canvas) or shows rows out
// of place.
TEST(ScanCommands, PreviewShowsTheGlass) {
    CommandsLab lab;
    SimAtAddress sim;
    ASSERT_TRUE(sim.start(3, SimConfig{}));
    ASSERT_TRUE(lab.choose(sim.entry()));
    Previewer* canvas = lab.window().previewer();
    ASSERT_NE(canvas, nullptr);

    QTest::mouseClick(lab.button("previewButton"), Qt::LeftButton);
    ASSERT_TRUE(lab.waitUntilIdle());
    expectControlsBack(lab);
    EXPECT_TRUE(lab.button("previewButton")->isEnabled());
    EXPECT_TRUE(lab.outputFiles().empty()) << "a preview writes no file";

    Picture shown;
    ASSERT_TRUE(canvas->imageBuffer().visitRaw([&](const BitmapRep& rep) {
        shown.ok = true;
        shown.width = int(rep.width);
        shown.height = int(rep.height);
        shown.channels = 3;
        for (int y = 0; y < shown.height; ++y)
            shown.pixels.insert(shown.pixels.end(), rep.bitmapData + size_t(y) * rep.bytesPerRow,
                                rep.bitmapData + size_t(y) * rep.bytesPerRow + size_t(shown.width) * 3);
    }));
    EXPECT_TRUE(canvas->imageBuffer().isComplete());
    EXPECT_EQ(shown.width, 638);
    EXPECT_EQ(shown.height, 877);
    EXPECT_LT(enginetest::mismatch(shown, enginetest::expectedChart(1, SimSide::Front, 0, 0, 75, 638, 877, 3, false)),
              0.03);

    QTest::mouseClick(lab.button("clearPreviewButton"), Qt::LeftButton);
    EXPECT_FALSE(canvas->imageBuffer().hasImage());
}

// Catches preview rows that reach the canvas only when the whole preview is in (a blank canvas
// for as long as the scanner sends), against a scanner at a real one's pace.
TEST(ScanCommands, PreviewRowsShowWhileTheScannerSendsThem) {
    CommandsLab lab;
    SimAtAddress sim;
    SimConfig config;
    config.blockSize = 8192;
    config.faults.throttleBytesPerSecond = 120000;
    ASSERT_TRUE(sim.start(12, config));
    ASSERT_TRUE(lab.choose(sim.entry()));
    PreviewView* canvas = lab.window().previewer()->previewImageView();

    QTest::mouseClick(lab.button("previewButton"), Qt::LeftButton);
    // The chart's dark page in preview rows 200 to 280 on the canvas as the user sees it (inside
    // the box's outline), while the preview still runs.
    auto chartShown = [&] {
        const QImage shot = canvas->grab().toImage();
        int dark = 0;
        for (int y = 200 * shot.height() / 877; y < 280 * shot.height() / 877; y += 3)
            for (int x = 10; x < shot.width() - 10; x += 3)
                dark += qGray(shot.pixel(x, y)) < 120;
        return dark > 100;
    };
    bool seenWhileRunning = false;
    while (lab.window().commands().isJobInFlight() && !seenWhileRunning) {
        QTest::qWait(20);
        const PreviewImageBuffer& buffer = lab.window().previewer()->imageBuffer();
        seenWhileRunning = buffer.rowPointer() > 300 && !buffer.isComplete() && chartShown();
    }
    EXPECT_TRUE(seenWhileRunning);
    ASSERT_TRUE(lab.waitUntilIdle());
    EXPECT_TRUE(chartShown());
}

// A window capture whose canvas area holds the test chart: dark marks on a light bed.
void expectChartIn(const QImage& shot, const QRect& area) {
    int dark = 0, light = 0;
    for (int y = area.top(); y < area.bottom(); y += 4)
        for (int x = area.left(); x < area.right(); x += 4) {
            const int g = qGray(shot.pixel(x, y));
            dark += g < 90;
            light += g > 200;
        }
    const int probes = (area.width() / 4) * (area.height() / 4);
    EXPECT_GT(dark, probes / 50) << "the preview area is not empty";
    EXPECT_GT(light, probes / 10);
}

// The README's picture of the window: a preview of the simulator's glass with an area dragged
// out on it (build/screenshots/main_window.png). Catches a window that renders without the
// preview, or with the selection's outline and shading somewhere other than the box.
TEST(ScanCommands, ScreenshotOfAPreviewWithASelection) {
    CommandsLab lab;
    SimAtAddress sim;
    ASSERT_TRUE(sim.start(11, SimConfig{}));
    ASSERT_TRUE(lab.choose(sim.entry()));
    ScanWindowController& window = lab.window();
    window.resize(WindowPlacement::kFirstSize.expandedTo(window.minimumSizeHint())); // as the app first opens
    QTest::mouseClick(lab.button("previewButton"), Qt::LeftButton);
    ASSERT_TRUE(lab.waitUntilIdle());
    ASSERT_TRUE(window.previewer()->imageBuffer().isComplete());
    QTest::qWait(50);
    const QImage plain = window.grab().toImage().convertToFormat(QImage::Format_RGB32);

    PreviewView* canvas = window.previewer()->previewImageView();
    // The paper size's box covers the bed: its corners are dragged in.
    const QRectF whole = window.previewer()->getSelectedBoxRect();
    dragOnCanvas(canvas, whole.bottomRight() - QPointF(1, 1), QPointF(262, 330));
    dragOnCanvas(canvas, whole.topLeft() + QPointF(1, 1), QPointF(70, 92));
    const QRectF box = window.previewer()->getSelectedBoxRect();
    ASSERT_GT(box.width(), 150);
    ASSERT_GT(box.height(), 200);
    EXPECT_NE(lab.fixture->field("widthTextField")->text(), QString()) << "the size fields follow the box";
    QTest::qWait(50);

    const QString folder = QStringLiteral(RQSCAN_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString path = folder + "/main_window.png";
    ASSERT_TRUE(window.grab().save(path)) << path.toStdString();
    const QImage shot = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), plain.size());
    ASSERT_GE(shot.width(), 900);

    // The canvas as the window shows it holds the chart: dark marks on a light bed.
    const QRect area(canvas->mapTo(&window, QPoint(0, 0)), canvas->size());
    expectChartIn(plain, area);

    // Inside the box nothing changed; outside it the bed is shaded; along its edges the outline.
    const QPoint origin = canvas->mapTo(&window, QPoint(0, 0));
    auto at = [&](double x, double y) { return origin + QPoint(int(x * canvas->scaleX()), int(y * canvas->scaleY())); };
    const QPoint inside = at(box.center().x(), box.center().y());
    EXPECT_EQ(shot.pixel(inside), plain.pixel(inside));
    const QPoint outside = at(box.right() + 30, box.bottom() + 40);
    ASSERT_TRUE(area.contains(outside));
    EXPECT_LT(qGray(shot.pixel(outside)), qGray(plain.pixel(outside))) << "the bed outside the box is shaded";
    // An outline pixel is neither the preview as it was nor the preview shaded.
    auto outlineNear = [&](double x, double y) {
        for (int dy = -1; dy <= 1; ++dy) {
            const QPoint p = at(x, y + dy);
            const int was = qGray(plain.pixel(p));
            const int now = qGray(shot.pixel(p));
            const int shaded = int(was * (1 - SelectedBox::kShadeAlpha));
            if (std::abs(now - was) > 25 && std::abs(now - shaded) > 25)
                return true;
        }
        return false;
    };
    int outlined = 0, strayAbove = 0;
    for (int i = 1; i < 10; ++i) {
        const double x = box.left() + box.width() * i / 10;
        outlined += outlineNear(x, box.top());
        strayAbove += outlineNear(x, box.top() - 8);
    }
    EXPECT_GE(outlined, 8) << "the outline runs along the box's top edge";
    EXPECT_EQ(strayAbove, 0) << "and not above it";
}

// The README's picture of the window in German, with a preview of the simulator's glass
// (build/screenshots/main_window_de.png). Catches a window that keeps English texts when the
// user's language is German, or that draws the preview differently under it.
TEST(ScanCommands, ScreenshotInGerman) {
    ASSERT_TRUE(installTranslations(QLocale(QLocale::German, QLocale::Germany)));
    struct BackToEnglish {
        ~BackToEnglish() { installTranslations(QLocale(QLocale::English)); }
    } backToEnglish;
    CommandsLab lab;
    SimAtAddress sim;
    ASSERT_TRUE(sim.start(14, SimConfig{}));
    ASSERT_TRUE(lab.choose(sim.entry()));
    ScanWindowController& window = lab.window();
    window.resize(WindowPlacement::kFirstSize.expandedTo(window.minimumSizeHint())); // as the app first opens
    QTest::mouseClick(lab.button("previewButton"), Qt::LeftButton);
    ASSERT_TRUE(lab.waitUntilIdle());
    ASSERT_TRUE(window.previewer()->imageBuffer().isComplete());
    QTest::qWait(50);

    EXPECT_EQ(lab.button("previewButton")->text().remove(u'&'), QStringLiteral("Vorschau"));
    EXPECT_EQ(lab.button("scanButton")->text().remove(u'&'), QStringLiteral("Scannen"));
    const QString folder = QStringLiteral(RQSCAN_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString path = folder + "/main_window_de.png";
    ASSERT_TRUE(window.grab().save(path)) << path.toStdString();
    const QImage shot = QImage(path).convertToFormat(QImage::Format_RGB32);
    PreviewView* canvas = window.previewer()->previewImageView();
    expectChartIn(shot, QRect(canvas->mapTo(&window, QPoint(0, 0)), canvas->size()));
}

// Catches Cancel that leaves the button live, keeps the preview, closes the sheet before the
// job has ended, or reads the cancel acknowledgement (-9) as a failure.
TEST(ScanCommands, CancelMidPage) {
    CommandsLab lab;
    SimAtAddress sim;
    SimConfig config;
    config.faults.stallPage = 1;
    config.faults.stallSeconds = 30;
    ASSERT_TRUE(sim.start(4, config));
    ASSERT_TRUE(lab.choose(sim.entry()));
    lab.setResolution(100);
    Reports reports;
    reports.attach(lab);

    QTest::mouseClick(lab.button("scanButton"), Qt::LeftButton);
    QPushButton* cancel = lab.progress()->cancelButton();
    EXPECT_FALSE(cancel->isEnabled()) << "Cancel waits for the page to start";
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->isEnabled(); }, 10000));
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(lab.progress()->textField()->text(), localized("IDS_PROGRESSDLG_CANCELLING"));
    EXPECT_FALSE(lab.window().previewer()->imageBuffer().hasImage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return contains(reports.statuses, -9); }, 10000));
    EXPECT_TRUE(lab.progressOpen()) << "-9 leaves the sheet up until the job's end";
    ASSERT_TRUE(lab.waitUntilIdle());
    expectControlsBack(lab);
    EXPECT_EQ(lab.visibleAlert(), nullptr);
    EXPECT_EQ(reports.statuses.back(), 5);
    const std::vector<std::string> commands = sim.dataCommandNames();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "Set_Cancel_scan"), commands.end());
}

struct FaultCase {
    const char* name;
    void (*apply)(SimConfig&);
    int paperSource;
    const char* key;
};

class ScanFault : public ::testing::TestWithParam<FaultCase> {};

// Catches a failure that closes the sheet silently (the feeder fault among them), controls left
// disabled after a failure, or the job's own end (5) after the failure dismissing its alert.
TEST_P(ScanFault, MessageAndControlsComeBack) {
    const FaultCase& c = GetParam();
    CommandsLab lab;
    SimAtAddress sim;
    SimConfig config;
    c.apply(config);
    const bool silent = config.faults.silentUDP;
    config.faults.silentUDP = false; // the scanner answers its capabilities, then falls silent
    ASSERT_TRUE(sim.start(5, config));
    ASSERT_TRUE(lab.choose(sim.entry()));
    if (silent) {
        SimFaults faults = sim.scanner().faults();
        faults.silentUDP = true;
        sim.scanner().setFaults(faults);
    }
    lab.setPaperSource(c.paperSource);
    lab.setResolution(100);

    QTest::mouseClick(lab.button("scanButton"), Qt::LeftButton);
    ASSERT_TRUE(lab.waitUntilIdle());
    QTest::qWait(50);

    expectControlsBack(lab);
    EXPECT_EQ(lab.button("previewButton")->isEnabled(), c.paperSource == 1);
    QMessageBox* alert = lab.visibleAlert();
    ASSERT_NE(alert, nullptr) << "no message for " << c.name;
    EXPECT_EQ(alert->informativeText(), localized(c.key));
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    // The alert ends like any other and leaves the window usable.
    QTest::keyClick(alert, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lab.visibleAlert() == nullptr; }, 2000));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ScanFault,
    ::testing::Values(
        FaultCase{"CoverOpen", [](SimConfig& f) { f.faults.coverOpen = true; }, 1, "ALERT_SCAN_FLETBED_COVER_OPEN!"},
        FaultCase{"Busy", [](SimConfig& f) { f.faults.busy = true; }, 1, "IDS_MSG_DEVICE_BUSY"},
        FaultCase{"FeederFault", [](SimConfig& f) { f.faults.feederFault = true; }, 2, "IDS_MSG_FEEDER_FAULT"},
        FaultCase{"FeederEmpty", [](SimConfig& f) { f.feederSheets = 0; }, 2, "IDS_MSG_PAPER_EMPTY"},
        FaultCase{"Jam", [](SimConfig& f) { f.faults.paperJamSheet = 1; }, 2, "IDS_MSG_PAPER_JAM"},
        FaultCase{"DroppedConnection", [](SimConfig& f) { f.faults.dropPage = 1; }, 1, "IDS_MSG_TIMEOUT"},
        FaultCase{"SilentScanner", [](SimConfig& f) { f.faults.silentUDP = true; }, 1, "IDS_MSG_SCANNER_NOT_READY"}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a folder failure whose alert leaves the user guessing: below the usual message the
// alert names the folder, the reason and where the page was kept, and that file is there.
TEST(ScanCommands, OutputFolderGoneMidPageSaysWhereThePageWasKept) {
    CommandsLab lab;
    SimAtAddress sim;
    SimConfig config;
    config.faults.stallPage = 1;
    config.faults.stallSeconds = 1.0;
    ASSERT_TRUE(sim.start(6, config));
    ASSERT_TRUE(lab.choose(sim.entry()));
    lab.setResolution(100);
    Reports reports;
    reports.attach(lab);

    QTest::mouseClick(lab.button("scanButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return contains(reports.statuses, 3); }, 10000));
    std::filesystem::remove_all(lab.out);
    ASSERT_TRUE(lab.waitUntilIdle());
    QTest::qWait(50);

    QMessageBox* alert = lab.visibleAlert();
    ASSERT_NE(alert, nullptr);
    const QString text = alert->informativeText();
    const QString message = localized(statusMessageKey(kScanStatusInvalidOutputPath));
    EXPECT_TRUE(text.startsWith(message)) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(lab.out))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(std::strerror(ENOENT)))) << text.toStdString();
    const QRegularExpressionMatch kept = QRegularExpression("kept in the rescue folder as (/\\S+\\.jpg)").match(text);
    ASSERT_TRUE(kept.hasMatch()) << text.toStdString();
    EXPECT_TRUE(enginetest::readJpegFile(kept.captured(1).toStdString()).ok);
}

// Catches a job started (or a crash) without a scanner: the "choose a scanner" alert instead.
TEST(ScanCommands, NoScannerChosen) {
    CommandsLab lab;
    for (const char* command : {"scanButton", "previewButton"}) {
        QTest::mouseClick(lab.button(command), Qt::LeftButton);
        QMessageBox* alert = lab.visibleAlert();
        ASSERT_NE(alert, nullptr) << command;
        EXPECT_EQ(alert->text() + alert->informativeText(), localized("IDS_MSG_SELECT_DEVICE"));
        EXPECT_EQ(alert->windowTitle(), "RQ Scan");
        EXPECT_FALSE(lab.progressOpen());
        EXPECT_FALSE(lab.window().commands().isJobInFlight());
        QTest::keyClick(alert, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return lab.visibleAlert() == nullptr; }, 2000));
    }
}

// Catches the feeder kept after choosing a scanner that has none: the window goes back to the
// flatbed, offers only it, and allows Preview again.
TEST(ScanCommands, FlatbedOnlyScannerWhileFeederSelected) {
    CommandsLab lab;
    SimAtAddress full;
    ASSERT_TRUE(full.start(6, SimConfig{}));
    ASSERT_TRUE(lab.choose(full.entry()));
    lab.setPaperSource(2);
    ASSERT_EQ(selectedTag(lab.fixture->popup("paperSourcePopUp")), 2);

    SimAtAddress flatbedOnly;
    SimConfig config;
    config.scannerType = 0x01;
    config.modelName = "Flatbed Only";
    ASSERT_TRUE(flatbedOnly.start(7, config));
    ASSERT_TRUE(lab.choose(flatbedOnly.entry()));

    QComboBox* source = lab.fixture->popup("paperSourcePopUp");
    EXPECT_EQ(source->count(), 1);
    EXPECT_EQ(selectedTag(source), 1);
    EXPECT_EQ(lab.window().panel().state().paperSource, PaperSource::flatbed);
    EXPECT_TRUE(lab.button("previewButton")->isEnabled());
    EXPECT_FALSE(lab.window().panel().state().capabilities.adf);
    EXPECT_TRUE(
        lab.window().windowTitle().endsWith(QString::fromStdString("-" + flatbedOnly.address() + ",Flatbed Only")))
        << lab.window().windowTitle().toStdString();
    // Remembered for the next start.
    EXPECT_EQ(rememberedScannerEntry(UserDefaults()), std::optional<ScannerEntry>(flatbedOnly.entry()));
}

// Catches a choice made in the selection dialog that never reaches the window (the posted
// "SCANNERURLISSETTED" not adopted), is adopted without its capabilities, is not remembered, or
// leaves the window driving the scanner it had before.
TEST(ScanCommands, ScannerChosenInTheSelectionDialogIsTheOneThatScans) {
    CommandsLab lab;
    SimAtAddress before;
    ASSERT_TRUE(before.start(9, SimConfig{}));
    ASSERT_TRUE(lab.choose(before.entry()));
    SimAtAddress chosen;
    SimConfig config;
    config.modelName = "Chosen In Dialog";
    ASSERT_TRUE(chosen.start(10, config));

    QTest::mouseClick(lab.button("selectScannerButton"), Qt::LeftButton);
    ListScanner* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            dialog = lab.window().findChild<ListScanner*>();
            return dialog != nullptr && dialog->isVisible() && !dialog->isProbingUSB();
        },
        10000));
    QComboBox* popup = dialog->scannerListPopup();
    popup->setCurrentIndex(popup->count() - 1); // the network choice, after any USB scanner
    dialog->scannerIPAddressTextField()->clear();
    QTest::keyClicks(dialog->scannerIPAddressTextField(), QString::fromStdString(chosen.address()));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return lab.window().commands().deviceInfo() == std::optional<ScannerEntry>(chosen.entry()); }, 10000));
    ASSERT_TRUE(lab.waitForProbe());
    EXPECT_TRUE(QTest::qWaitFor([&] { return lab.window().findChild<ListScanner*>() == nullptr; }, 2000))
        << "the sheet is closed and gone";
    EXPECT_EQ(lab.window().windowTitle().toStdString(), "RQ Scan-" + chosen.address() + ",Chosen In Dialog");
    EXPECT_EQ(lab.fixture->control<QLabel>("scannerLabel")->text().toStdString(),
              "Chosen In Dialog (" + chosen.address() + ")");
    EXPECT_EQ(rememberedScannerEntry(UserDefaults()), std::optional<ScannerEntry>(chosen.entry()));

    lab.setFileType(0);
    QTest::mouseClick(lab.button("scanButton"), Qt::LeftButton);
    ASSERT_TRUE(lab.waitUntilIdle());
    EXPECT_EQ(lab.outputFiles().size(), 1u);
    EXPECT_FALSE(chosen.dataCommandNames().empty()) << "the chosen scanner scanned";
    EXPECT_TRUE(before.dataCommandNames().empty()) << "the scanner chosen before was left alone";
    UserDefaults().removeObjectForKey(kDeviceInfoKey);
}

// Catches the start-up probe of a remembered scanner blocking the window: the window is there
// while the probe still runs, with Scan and Preview waiting for the answer; the silent scanner's
// missing answer leaves the capabilities as they were.
TEST(ScanCommands, SilentRememberedScannerAtStartUp) {
    ShortTimings timings;
    networkTimings().infoQueryTimeout = std::chrono::milliseconds(1500);
    SimAtAddress sim;
    SimConfig config;
    config.faults.silentUDP = true;
    ASSERT_TRUE(sim.start(8, config));
    UserDefaults defaults;
    ASSERT_TRUE(rememberScannerEntry(defaults, sim.entry()));

    WindowFixture fixture;
    ScanWindowController& window = *fixture.window;
    EXPECT_TRUE(window.commands().isProbingScanner()) << "the window waited for the probe";
    EXPECT_FALSE(fixture.control<QPushButton>("scanButton")->isEnabled());
    EXPECT_FALSE(fixture.control<QPushButton>("previewButton")->isEnabled());
    EXPECT_TRUE(window.windowTitle().contains(QString::fromStdString(sim.address())));
    const bool adfBefore = window.panel().state().capabilities.adf;

    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.commands().isProbingScanner(); }, 10000));
    EXPECT_TRUE(fixture.control<QPushButton>("scanButton")->isEnabled());
    EXPECT_TRUE(fixture.control<QPushButton>("previewButton")->isEnabled());
    EXPECT_EQ(window.panel().state().capabilities.adf, adfBefore);
    defaults.removeObjectForKey(kDeviceInfoKey);
}

// Catches a window closed during a job leaving the engine running against destroyed widgets
// (a crash or a hang), or the scanner never told to stop.
TEST(ScanCommands, ClosingTheWindowDuringAJobCancelsIt) {
    CommandsLab lab;
    SimAtAddress sim;
    SimConfig config;
    config.faults.stallPage = 1;
    config.faults.stallSeconds = 30;
    ASSERT_TRUE(sim.start(9, config));
    ASSERT_TRUE(lab.choose(sim.entry()));
    lab.setResolution(100);
    QTest::mouseClick(lab.button("scanButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lab.progress()->cancelButton()->isEnabled(); }, 10000));

    // The close waits for the job, cancelled as Cancel does, then the window goes by itself.
    lab.window().close();
    EXPECT_TRUE(lab.window().isVisible());
    EXPECT_EQ(lab.progress()->textField()->text(), localized("IDS_PROGRESSDLG_CANCELLING"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lab.window().isVisible(); }, ScanWindowController::kCloseWaitMs));
    EXPECT_FALSE(lab.window().commands().isJobInFlight());
    // The scanner hears the job's last command on its own thread, just after the job ends here.
    std::vector<std::string> commands;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            commands = sim.dataCommandNames();
            return !commands.empty() && commands.back() == "Set_Job_Done";
        },
        2000));
    EXPECT_NE(std::find(commands.begin(), commands.end(), "Set_Cancel_scan"), commands.end());
    EXPECT_EQ(commands.back(), "Set_Job_Done");

    // Closed without a job, the window goes at once; a second fixture close is harmless.
    lab.fixture->close();
    QTest::qWait(50); // reports queued for the gone window are dropped, not delivered
}

// Catches a page that could not be saved shown with its placeholder unfilled.
TEST(ScanCommands, PageNotSavedNamesThePage) {
    CommandsLab lab;
    SimAtAddress sim;
    ASSERT_TRUE(sim.start(12, SimConfig{}));
    ASSERT_TRUE(lab.choose(sim.entry()));
    lab.setResolution(100);
    // The pages' temporary folder cannot be made: a file stands where it goes.
    std::string temporary = temporaryDirectoryPath();
    while (!temporary.empty() && temporary.back() == '/')
        temporary.pop_back();
    std::filesystem::remove_all(temporary);
    { std::ofstream blocker(temporary); }

    QTest::mouseClick(lab.button("scanButton"), Qt::LeftButton);
    ASSERT_TRUE(lab.waitUntilIdle());
    QTest::qWait(50);
    std::filesystem::remove(temporary);

    QMessageBox* alert = lab.visibleAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), "RQ Scan");
    const QString text = alert->informativeText();
    EXPECT_TRUE(text.startsWith(localizedFormat("IDS_MSG_PAGE_NOT_SAVED", {"1"}))) << text.toStdString();
    EXPECT_FALSE(text.contains("%@")) << text.toStdString();
}

struct FolderCase {
    const char* name;
    bool documents; // the default Documents folder, else a folder the user chose
};

class MissingOutputFolder : public ::testing::TestWithParam<FolderCase> {};

// Catches the first scan of a fresh account failing on its missing Documents folder, and a
// chosen folder that has gone made again silently instead of reported.
TEST_P(MissingOutputFolder, DefaultIsMadeChosenIsReported) {
    CommandsLab lab;
    SimAtAddress sim;
    ASSERT_TRUE(sim.start(13, SimConfig{}));
    ASSERT_TRUE(lab.choose(sim.entry()));
    lab.setResolution(100);
    lab.setFileType(0);
    const std::string folder = GetParam().documents ? documentsDirectory() : lab.out + "/gone";
    std::filesystem::remove_all(folder);
    lab.window().files().setFileDir(QString::fromStdString(folder));
    lab.fixture->field("fileDirTextField")->setText(QString::fromStdString(folder));

    QTest::mouseClick(lab.button("scanButton"), Qt::LeftButton);
    ASSERT_TRUE(lab.waitUntilIdle());
    QTest::qWait(50);

    if (GetParam().documents) {
        EXPECT_EQ(lab.visibleAlert(), nullptr) << lab.alertText();
        ASSERT_TRUE(std::filesystem::is_directory(folder));
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files.push_back(entry.path().string());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(enginetest::readJpegFile(files[0]).ok);
        std::filesystem::remove_all(folder);
    } else {
        QMessageBox* alert = lab.visibleAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(alert->informativeText().startsWith(localized("IDS_MSG_FILE_PATH_INVALID")))
            << alert->informativeText().toStdString();
        EXPECT_FALSE(std::filesystem::exists(folder));
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, MissingOutputFolder,
                         ::testing::Values(FolderCase{"DefaultDocuments", true}, FolderCase{"ChosenAndGone", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rq::test

#include "ScanCommandsTest.moc"
