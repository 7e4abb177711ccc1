// The settings panel: the store's presets and panel state per paper source, the record of every
// change, the feeder switch, damaged store rows and the scan request the panel builds.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>

#include "ScanWindowTestSupport.h"
#include "app/Localized.h"
#include "engine/ImageScanInfo.h"
#include "preview/ui/FlippedRulerView.h"
#include "preview/ui/Previewer.h"
#include "settings/UISetting.h"

namespace rq::test {
namespace {

// Runs one statement on the store file with the sqlite3 shell, as damage from outside would.
void writeWithSqliteShell(const std::string& path, const QString& statement) {
    QProcess shell;
    shell.start("sqlite3", {QString::fromStdString(path), statement});
    ASSERT_TRUE(shell.waitForFinished(10000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
}

// Catches a window that opens on the feeder or with another state than the fresh store's.
TEST(ScanWindowPanel, FreshStoreOpensOnTheFlatbedWithItsPresets) {
    WindowFixture fixture;
    EXPECT_EQ(fixture.popup("paperSourcePopUp")->count(), 1) << "no feeder without the capability";
    EXPECT_EQ(selectedTag(fixture.popup("paperSourcePopUp")), 1);
    EXPECT_EQ(selectedTag(fixture.popup("ColorPopUp")), 2);
    EXPECT_EQ(selectedTag(fixture.popup("dpiPopUp")), 100);
    EXPECT_EQ(fixture.list()->count(), 6);
    EXPECT_EQ(fixture.list()->currentRow(), 5);
    EXPECT_TRUE(fixture.control<QPushButton>("SaveButton")->isEnabled());
    EXPECT_FALSE(fixture.control<QPushButton>("deleteButton")->isEnabled());
    EXPECT_FALSE(fixture.control<QCheckBox>("duplexButton")->isVisibleTo(fixture.window.get()));
}

// Catches a choice of preset that does not apply its values or that leaves the list on another
// row, and a hand-made change that does not mark the custom row or is lost at the next start.
TEST(ScanWindowPanel, PresetThenResolutionChangeSurvivesARestart) {
    WindowFixture fixture;
    fixture.list()->setCurrentRow(1); // "IDS_FAXINGFILINGORCOPYING": black and white, 200 dpi
    EXPECT_EQ(selectedTag(fixture.popup("ColorPopUp")), 0);
    EXPECT_EQ(selectedTag(fixture.popup("dpiPopUp")), 200);
    EXPECT_EQ(fixture.list()->currentRow(), 1);
    EXPECT_FALSE(fixture.control<QPushButton>("SaveButton")->isEnabled());

    choose(fixture.popup("dpiPopUp"), 600);
    EXPECT_EQ(fixture.list()->currentRow(), 5);

    fixture.reopen();
    EXPECT_EQ(selectedTag(fixture.popup("ColorPopUp")), 0);
    EXPECT_EQ(selectedTag(fixture.popup("dpiPopUp")), 600);
    EXPECT_EQ(fixture.list()->currentRow(), 5);
    fixture.window->close();
    fixture.reopen();
    EXPECT_EQ(selectedTag(fixture.popup("dpiPopUp")), 600);
}

struct RulerCase {
    const char* name;
    int dpi;
    void (*setResolution)(WindowFixture&); // the path that sets it
};

class RulerFollowsResolution : public ::testing::TestWithParam<RulerCase> {};

// The labels of the horizontal pixel ruler.
std::vector<int64_t> pixelRulerLabels(WindowFixture& fixture) {
    choose(fixture.popup("unitPopUp"), 2);
    return fixture.window->previewer()->hRulerView()->currentScale().labels;
}

// Catches a pixel ruler left at the old scale when the resolution comes from a configuration or
// from the stored state rather than from the popup: it reads as the popup's choice makes it read.
TEST_P(RulerFollowsResolution, PixelRulerMatchesTheResolutionShown) {
    WindowFixture reference;
    choose(reference.popup("dpiPopUp"), 100);
    choose(reference.popup("dpiPopUp"), GetParam().dpi);
    const std::vector<int64_t> expected = pixelRulerLabels(reference);
    reference.close();

    WindowFixture fixture;
    GetParam().setResolution(fixture);
    ASSERT_EQ(selectedTag(fixture.popup("dpiPopUp")), GetParam().dpi);
    const std::vector<int64_t> labels = pixelRulerLabels(fixture);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels, expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, RulerFollowsResolution,
                         ::testing::Values(RulerCase{"Preset", 200,
                                                     [](WindowFixture& f) { f.list()->setCurrentRow(1); }},
                                           RulerCase{"StoredState", 600,
                                                     [](WindowFixture& f) {
                                                         choose(f.popup("dpiPopUp"), 600);
                                                         f.reopen();
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a box moved on the canvas (not resized) forgotten at the next start: x, y stay 0, 0.
TEST(ScanWindowPanel, MovedBoxIsRemembered) {
    WindowFixture fixture;
    choose(fixture.popup("paperSizePopUp"), 6); // A5: room to move on the glass
    Previewer* canvas = fixture.window->previewer();
    const QRectF before = canvas->getSelectedBoxRect();
    auto* view = canvas->findChild<PreviewView*>();
    ASSERT_NE(view, nullptr);
    dragOnCanvas(view, before.center(), before.center() + QPointF(8, 60));
    const QRectF moved = canvas->getSelectedBoxRect();
    ASSERT_NEAR(moved.x(), before.x() + 8, 2);
    ASSERT_NEAR(moved.y(), before.y() + 60, 2);
    ASSERT_NEAR(moved.width(), before.width(), 1);

    fixture.reopen();
    const QRectF after = fixture.window->previewer()->getSelectedBoxRect();
    EXPECT_NEAR(after.x(), moved.x(), 1);
    EXPECT_NEAR(after.y(), moved.y(), 1);
    EXPECT_NEAR(after.width(), moved.width(), 1);
}

// Catches feeder lists, bed or controls left from the flatbed, two-sided controls shown for a
// scanner without a two-sided feeder, and a flatbed state not restored when switching back.
TEST(ScanWindowPanel, FeederSwitchAndBack) {
    WindowFixture fixture;
    ScanWindowController& window = *fixture.window;
    window.panel().state().capabilities.adf = true;
    window.panel().state().capabilities.ardf = true;
    window.panel().fillPaperSourcePopup();
    ASSERT_EQ(fixture.popup("paperSourcePopUp")->count(), 2);
    choose(fixture.popup("dpiPopUp"), 300);
    choose(fixture.popup("paperSizePopUp"), 4);

    choose(fixture.popup("paperSourcePopUp"), 2);
    EXPECT_EQ(fixture.list()->count(), 4);
    EXPECT_EQ(fixture.list()->currentRow(), 3);
    EXPECT_EQ(fixture.popup("paperSizePopUp")->count(), 7);
    EXPECT_EQ(selectedTag(fixture.popup("dpiPopUp")), 100) << "the feeder's own fresh state";
    for (const char* name : {"previewButton", "clearPreviewButton"})
        EXPECT_FALSE(fixture.control<QPushButton>(name)->isEnabled()) << name;
    EXPECT_FALSE(fixture.field("widthTextField")->isEnabled());
    QCheckBox* duplex = fixture.control<QCheckBox>("duplexButton");
    EXPECT_TRUE(duplex->isVisibleTo(&window) && duplex->isEnabled());
    EXPECT_FALSE(fixture.popup("duplexPopUp")->isEnabled()) << "orientation only with the switch on";
    duplex->click();
    EXPECT_TRUE(fixture.popup("duplexPopUp")->isEnabled());
    // A screen reader toggles the box without a click: the orientation follows all the same.
    toggleAsScreenReader(duplex);
    EXPECT_FALSE(fixture.popup("duplexPopUp")->isEnabled());
    toggleAsScreenReader(duplex);
    EXPECT_TRUE(fixture.popup("duplexPopUp")->isEnabled());

    choose(fixture.popup("paperSourcePopUp"), 1);
    EXPECT_EQ(fixture.list()->count(), 6);
    EXPECT_EQ(selectedTag(fixture.popup("dpiPopUp")), 300);
    EXPECT_EQ(selectedTag(fixture.popup("paperSizePopUp")), 4);
    EXPECT_TRUE(fixture.control<QPushButton>("previewButton")->isEnabled());
    EXPECT_FALSE(duplex->isVisibleTo(&window));

    window.panel().state().capabilities.ardf = false; // a feeder that scans one side only
    choose(fixture.popup("paperSourcePopUp"), 2);
    EXPECT_FALSE(duplex->isVisibleTo(&window));
}

// Catches the locale's default paper size and unit not applied to a fresh store.
TEST(ScanWindowPanel, FreshStoreFollowsTheMeasurementLocale) {
    {
        WindowFixture metric; // the tests run in the C locale, which counts as metric
        EXPECT_EQ(selectedTag(metric.popup("paperSizePopUp")), 5);
        EXPECT_EQ(selectedTag(metric.popup("unitPopUp")), 1);
        EXPECT_EQ(metric.field("widthTextField")->text(), "21.00");
    }
    QTemporaryDir locales;
    QProcess localedef;
    localedef.start("localedef", {"-i", "en_US", "-f", "UTF-8", locales.filePath("en_US.UTF-8")});
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
        GTEST_SKIP() << "cannot build the en_US locale here";
    const QByteArray oldPath = qgetenv("LOCPATH");
    qputenv("LOCPATH", locales.path().toLocal8Bit());
    qputenv("LC_MEASUREMENT", "en_US.UTF-8");
    WindowFixture customary;
    qunsetenv("LC_MEASUREMENT");
    if (oldPath.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", oldPath);
    EXPECT_EQ(selectedTag(customary.popup("paperSizePopUp")), 3);
    EXPECT_EQ(selectedTag(customary.popup("unitPopUp")), 0);
    EXPECT_EQ(customary.field("widthTextField")->text(), "8.50");
}

struct DamageCase {
    const char* name;
    const char* statement;
    const char* control; // a popup, or "configTableView" for the list row
    qlonglong expected;  // its selected tag or row
};

class DamagedStoreRow : public ::testing::TestWithParam<DamageCase> {};

// Catches stored values used unchecked: a resolution or unit that divides by zero or shows an
// empty popup, a tag without a size, an index past the list, a size without bounds.
TEST_P(DamagedStoreRow, FallsBackToASoundValue) {
    WindowFixture fixture;
    fixture.close();
    writeWithSqliteShell(fixture.storePath(), GetParam().statement);
    fixture.open();
    const QString control = GetParam().control;
    if (control == "configTableView")
        EXPECT_EQ(fixture.list()->currentRow(), GetParam().expected);
    else
        EXPECT_EQ(selectedTag(fixture.popup(GetParam().control)), GetParam().expected);
    // The panel still works: a change is taken and recorded.
    choose(fixture.popup("dpiPopUp"), 200);
    EXPECT_EQ(fixture.window->panel().dpi(), 200);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedStoreRow,
    ::testing::Values(DamageCase{"ResolutionZero", "UPDATE UISetting SET dpi = 0, unit = 2", "dpiPopUp", 100},
                      DamageCase{"ResolutionOdd", "UPDATE UISetting SET dpi = 150", "dpiPopUp", 100},
                      DamageCase{"ColourModeSeven", "UPDATE UISetting SET color = 7", "ColorPopUp", 2},
                      DamageCase{"ColourModeNegative", "UPDATE UISetting SET color = -3", "ColorPopUp", 2},
                      DamageCase{"UnitNine", "UPDATE UISetting SET unit = 9", "unitPopUp", 1},
                      DamageCase{"PaperSizeForty", "UPDATE UISetting SET papersizetag = 40", "paperSizePopUp", 5},
                      DamageCase{"PaperSizeNotOnTheFlatbedList", "UPDATE UISetting SET papersizetag = 10",
                                 "paperSizePopUp", 5},
                      DamageCase{"IndexPastTheList", "UPDATE UISetting SET configIndex = 99", "configTableView", 5},
                      DamageCase{"IndexNegative", "UPDATE UISetting SET configIndex = -7", "configTableView", 5}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a user-defined size taken from the store without the limits, and one that is not a
// number at all.
TEST(ScanWindowPanel, DamagedUserSizeIsKeptWithinTheLimits) {
    WindowFixture fixture;
    fixture.close();
    writeWithSqliteShell(fixture.storePath(),
                         "UPDATE UISetting SET papersizetag = 12, unit = 0, width = 1e300, height = -5");
    fixture.open();
    EXPECT_EQ(fixture.field("widthTextField")->text(), "8.50");
    EXPECT_EQ(fixture.field("heightTextField")->text(), "0.30");
    fixture.close();
    writeWithSqliteShell(fixture.storePath(), "UPDATE UISetting SET width = NULL, height = 'x'");
    fixture.open();
    EXPECT_EQ(fixture.field("widthTextField")->text(), "0.30");
    EXPECT_EQ(fixture.field("heightTextField")->text(), "0.30");
}

struct RequestCase {
    const char* name;
    bool feeder;
    bool ardf;
    bool dadf;
    bool twoSided;
    qlonglong binding;
    qlonglong paperSize;
    int32_t paperSource; // in the request
    int32_t twoSidedScanOpt;
    bool landscape;
};

class PanelRequest : public ::testing::TestWithParam<RequestCase> {};

// Catches the two-sided rule applied without the switch or on the flatbed, paper source 3 and 4
// mixed up, the binding not passed, and the landscape flag on the wrong sizes.
TEST_P(PanelRequest, MatchesThePanel) {
    const RequestCase& c = GetParam();
    WindowFixture fixture;
    ScanWindowController& window = *fixture.window;
    window.panel().state().capabilities.adf = true;
    window.panel().state().capabilities.ardf = c.ardf;
    window.panel().state().capabilities.dadf = c.dadf;
    window.panel().fillPaperSourcePopup();
    if (c.feeder)
        choose(fixture.popup("paperSourcePopUp"), 2);
    choose(fixture.popup("ColorPopUp"), 1);
    choose(fixture.popup("dpiPopUp"), 300);
    choose(fixture.popup("unitPopUp"), 0);
    choose(fixture.popup("paperSizePopUp"), c.paperSize);
    if (c.twoSided)
        fixture.control<QCheckBox>("duplexButton")->click();
    if (c.binding > 0)
        choose(fixture.popup("duplexPopUp"), c.binding);
    choose(fixture.popup("fileExtPopUP"), 1);

    const std::optional<ScanRequest> request = window.scanRequestFromPanel();
    ASSERT_TRUE(request.has_value());
    const ImageScanInfo& info = request->info;
    EXPECT_EQ(info.paperSource, c.paperSource);
    EXPECT_EQ(info.twoSidedScanOpt, c.twoSidedScanOpt);
    EXPECT_EQ(request->landScapePaperSize, c.landscape);
    EXPECT_EQ(info.scanMode, 1);
    EXPECT_EQ(info.colorMode, 1);
    EXPECT_EQ(info.bitPerPixel, 8u);
    EXPECT_EQ(info.xResolution, 300u);
    EXPECT_EQ(info.yResolution, 300u);
    const SizeD inches = paperSizeInches(c.paperSize);
    EXPECT_EQ(info.widthPixels, uint64_t(roundToWhole(DoubleRound(2, inches.width) * 300)));
    EXPECT_EQ(info.heightPixels, uint64_t(roundToWhole(DoubleRound(2, inches.height) * 300)));
    EXPECT_EQ(info.save2Format, 1);
    EXPECT_EQ(info.save2PrefixName, "Scan");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PanelRequest,
    ::testing::Values(RequestCase{"FlatbedLetter", false, true, true, false, 0, 3, 1, 0, false},
                      RequestCase{"FlatbedStatementIsLandscape", false, false, false, false, 0, 4, 1, 0, true},
                      RequestCase{"FlatbedA5IsLandscape", false, false, false, false, 0, 6, 1, 0, true},
                      RequestCase{"FeederOneSided", true, false, false, false, 0, 3, 2, 0, false},
                      RequestCase{"FeederTwoSidedSwitchOff", true, true, false, false, 2, 5, 2, 0, false},
                      RequestCase{"ReversingFeederTwoSided", true, true, false, true, 3, 5, 3, 3, false},
                      RequestCase{"DuplexFeederTwoSided", true, false, true, true, 2, 10, 4, 2, false},
                      RequestCase{"DuplexFeederTwoSidedA5", true, false, true, true, 4, 6, 4, 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a window that overwrites what the command line changed meanwhile in the shared store,
// or that keeps showing its own stale state after the store refused the change.
TEST(ScanWindowPanel, ChangeOfAnotherProcessWinsAndIsShown) {
    WindowFixture fixture;
    UserConfigCoreData other(fixture.storePath());
    UISetting& setting = other.uiSettingInPaperSource(1);
    setting.dpi = 600;
    ASSERT_TRUE(other.setUISetting(setting, 1));

    choose(fixture.popup("dpiPopUp"), 300); // the same attribute: the store refuses the change
    EXPECT_EQ(selectedTag(fixture.popup("dpiPopUp")), 600);
    EXPECT_EQ(fixture.window->panel().dpi(), 600);
    fixture.reopen();
    EXPECT_EQ(selectedTag(fixture.popup("dpiPopUp")), 600);
}

// Catches a scan built from a typed size that was never checked.
TEST(ScanWindowPanel, UncheckedTypedSizeIsCheckedBeforeTheRequest) {
    WindowFixture fixture;
    choose(fixture.popup("unitPopUp"), 0);
    typeInto(fixture.field("widthTextField"), "30", false);
    EXPECT_FALSE(fixture.window->scanRequestFromPanel().has_value());
    EXPECT_EQ(answerAlert(fixture.window.get()), "Enter a value between 0.30 and 8.50 inches.");
    typeInto(fixture.field("widthTextField"), "2", false);
    const std::optional<ScanRequest> request = fixture.window->scanRequestFromPanel();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->info.widthPixels, 200u);
}

} // namespace
} // namespace rq::test

namespace rq::test {
namespace {

// Catches a control that Tab never reaches (the scanner button, the commands were left out), and
// a walk that jumps around the window instead of following what the user reads.
TEST(ScanWindowKeyboard, TabReachesEveryControlInReadingOrder) {
    WindowFixture fixture;
    fixture.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(fixture.window.get()));
    // PDF with searchable text, so the OCR controls are offered and must be reached too.
    auto* fileType = fixture.control<QComboBox>("fileExtPopUP");
    const int pdf = fileType->findData(QVariant::fromValue(qint64(1)));
    ASSERT_GE(pdf, 0);
    fileType->setCurrentIndex(pdf);
    emit fileType->activated(pdf);
    auto* searchable = fixture.control<QCheckBox>("searchableTextButton");
    if (searchable->isEnabled() && !searchable->isChecked())
        QTest::mouseClick(searchable, Qt::LeftButton, {}, QPoint(8, searchable->height() / 2));
    QStringList reachable; // in reading order; disabled or hidden ones are passed over by Tab
    for (const char* name : {"selectScannerButton", "paperSourcePopUp",  "ColorPopUp",           "dpiPopUp",
                             "paperSizePopUp",      "unitPopUp",         "widthTextField",       "heightTextField",
                             "duplexButton",        "duplexPopUp",       "configTableView",      "deleteButton",
                             "SaveButton",          "fileDirTextField",  "scanFilePathButton",   "filePrefixTextField",
                             "collectPagesButton",  "fileExtPopUP",      "searchableTextButton", "ocrLanguagePopUp",
                             "clearPreviewButton",  "previewButton",     "cancelButton",         "exitButton",
                             "scanButton",          "openFolderButton",  "pageStripList",        "turnLeftButton",
                             "turnRightButton",     "turnHalfButton",    "removePageButton",     "undoRemoveButton",
                             "clearPagesButton",    "saveDocumentButton"}) {
        const QWidget* widget = fixture.control<QWidget>(name);
        if (widget->isVisible() && widget->isEnabled())
            reachable << QString::fromLatin1(name);
    }
    ASSERT_GE(reachable.size(), 15);
    fixture.control<QWidget>(reachable.first().toLatin1().constData())->setFocus(Qt::TabFocusReason);
    QStringList walked;
    do {
        walked << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    } while (QApplication::focusWidget()->objectName() != reachable.first() && walked.size() < 60);
    EXPECT_EQ(walked.join(QStringLiteral(", ")).toStdString(), reachable.join(QStringLiteral(", ")).toStdString());
}

// Catches a typed size that Enter leaves uncommitted (only leaving the field took it): the box
// and the request would keep the old size.
TEST(ScanWindowKeyboard, EnterInASizeFieldCommitsIt) {
    for (const char* name : {"widthTextField", "heightTextField"}) {
        SCOPED_TRACE(name);
        WindowFixture fixture;
        fixture.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(fixture.window.get()));
        choose(fixture.popup("unitPopUp"), 0);
        QLineEdit* field = fixture.field(name);
        field->setFocus(Qt::TabFocusReason);
        typeInto(field, "2", false);
        QTest::keyClick(field, Qt::Key_Enter); // the keypad's Enter
        EXPECT_EQ(QApplication::focusWidget(), field) << "the field keeps the focus";
        fixture.reopen();
        EXPECT_EQ(fixture.field(name)->text(), "2.00") << "the committed size is stored";
    }
}

// Catches labels and buttons that stay English (the form's texts) while the messages follow the
// user's language, or a key shown in place of a text.
// Catches a control a screen reader can only call "button" or "edit" (no accessible name), and
// main commands without a mnemonic or with two sharing one, in English and in German.
TEST(ScanWindowTexts, EveryControlHasAnAccessibleNameAndCommandsHaveMnemonics) {
    for (const QLocale& locale : {QLocale(QLocale::English), QLocale(QLocale::German, QLocale::Germany)}) {
        ASSERT_TRUE(installTranslations(locale));
        WindowFixture fixture;
        int checked = 0;
        for (QWidget* widget : fixture.window->findChildren<QWidget*>()) {
            const bool interactive = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                                     qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractItemView*>(widget);
            bool insideCombo = false;
            for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget())
                insideCombo = insideCombo || qobject_cast<QComboBox*>(up) != nullptr;
            if (!interactive || insideCombo)
                continue;
            ++checked;
            EXPECT_FALSE(widget->accessibleName().trimmed().isEmpty())
                << locale.name().toStdString() << ": " << widget->metaObject()->className() << " "
                << widget->objectName().toStdString();
        }
        EXPECT_GE(checked, 20);
        QSet<QChar> mnemonics;
        for (const char* name : {"scanButton", "previewButton", "cancelButton", "exitButton", "selectScannerButton",
                                 "SaveButton", "deleteButton", "clearPreviewButton", "scanFilePathButton"}) {
            const QString text = fixture.control<QPushButton>(name)->text();
            const qsizetype at = text.indexOf(QRegularExpression(QStringLiteral("&[^&]")));
            ASSERT_GE(at, 0) << name << " " << text.toStdString();
            EXPECT_FALSE(mnemonics.contains(text.at(at + 1).toLower())) << name << " " << text.toStdString();
            mnemonics.insert(text.at(at + 1).toLower());
        }
    }
    ASSERT_TRUE(installTranslations(QLocale(QLocale::English)));
}

TEST(ScanWindowTexts, LabelsAndButtonsFollowTheLanguage) {
    ASSERT_TRUE(installTranslations(QLocale(QLocale::German, QLocale::Germany)));
    {
        WindowFixture fixture;
        EXPECT_EQ(fixture.control<QPushButton>("scanButton")->text().remove(QLatin1Char('&')),
                  QStringLiteral("Scannen"));
        EXPECT_EQ(fixture.control<QPushButton>("cancelButton")->text().remove(QLatin1Char('&')),
                  QStringLiteral("Abbrechen"));
        EXPECT_EQ(fixture.control<QLabel>("scannerLabel")->text(), QStringLiteral("Kein Scanner gewählt"));
        EXPECT_EQ(fixture.control<QGroupBox>("fileGroup")->title(), QStringLiteral("Ausgabedateien"));
        EXPECT_EQ(fixture.window->windowTitle(), QStringLiteral("RQ Scan")) << "the display name, not the process name";
        for (const QWidget* widget : fixture.window->findChildren<QWidget*>()) {
            QString text;
            if (const auto* label = qobject_cast<const QLabel*>(widget))
                text = label->text();
            else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
                text = button->text();
            else if (const auto* group = qobject_cast<const QGroupBox*>(widget))
                text = group->title();
            EXPECT_FALSE(text.startsWith(QStringLiteral("IDS_"))) << widget->objectName().toStdString();
        }
    }
    ASSERT_TRUE(installTranslations(QLocale(QLocale::English)));
}

// Renders the window as it opens, for a person to look at (build/screenshots/scan_window.png).
TEST(ScanWindowScreenshot, RendersTheWindow) {
    WindowFixture fixture;
    fixture.window->resize(fixture.window->sizeHint());
    fixture.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fixture.window.get()));
    const QString folder = QStringLiteral(RQSCAN_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(fixture.window->grab().save(folder + "/scan_window.png"));
}

} // namespace
} // namespace rq::test
