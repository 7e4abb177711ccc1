// The page strip through the real window against the simulated scanner: pages collected from
// several scans, fixed, saved as one document, kept across a restart and asked about at quit.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CommandsTestSupport.h"
#include "OutputReaders.h" // tests/support
#include "app/Localized.h"
#include "engine/CollectedDocument.h"
#include "platform/FileSystem.h"
#include "platform/UserDefaults.h"
#include "scan_window/StatusMessages.h"
#include "scan_window/ui/PageStrip.h"

namespace rq::test {
namespace {

// Each page of a PDF as its rotation ("0", "180"), read with pdfinfo.
std::vector<std::string> pdfRotations(const std::string& path) {
    const std::string info = run("pdfinfo -f 1 -l 9999 " + quoted(path)).output;
    std::vector<std::string> pages;
    const std::regex rotation(R"(Page +\d+ rot: +(\d+))");
    std::istringstream lines(info);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line))
        if (std::regex_search(line, match, rotation))
            pages.push_back(match[1]);
    return pages;
}

// A window with a scanner chosen and "Collect pages into one document" on.
class StripLab {
public:
    StripLab() {
        EXPECT_TRUE(sim.start(1, SimConfig{}));
        EXPECT_TRUE(lab.choose(sim.entry()));
        lab.setResolution(100);
        lab.setFileType(1); // PDF
        setCollecting(true);
    }
    void setCollecting(bool on) {
        QCheckBox* collect = lab.fixture->control<QCheckBox>("collectPagesButton");
        if (collect->isChecked() != on)
            QTest::mouseClick(collect, Qt::LeftButton);
    }
    QListWidget* list() { return lab.fixture->control<QListWidget>("pageStripList"); }
    QString summary() { return lab.fixture->control<QLabel>("pageStripSummary")->text(); }
    void click(const char* name) { QTest::mouseClick(lab.button(name), Qt::LeftButton); }
    bool scan() {
        click("scanButton");
        return lab.waitUntilIdle();
    }
    // Every page in the list shows its picture.
    bool thumbnailsShown(int count) {
        return QTest::qWaitFor(
            [&] {
                if (list()->count() != count)
                    return false;
                for (int row = 0; row < count; ++row)
                    if (list()->item(row)->icon().isNull())
                        return false;
                return true;
            },
            10000);
    }

    CommandsLab lab;
    SimAtAddress sim;
};

// Catches pages that reach the user's folder instead of the strip, a turn or a move that the
// saved document does not keep, a removal that removes the wrong page, and a strip not cleared
// after saving.
TEST(PageStripJourney, CollectFixAndSaveAsOnePdf) {
    StripLab strip;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(strip.scan()) << "scan " << i + 1;
    ASSERT_TRUE(strip.thumbnailsShown(3));
    EXPECT_TRUE(strip.summary().startsWith("3 pages, ")) << strip.summary().toStdString();
    EXPECT_TRUE(strip.list()->isVisible());
    EXPECT_TRUE(strip.lab.outputFiles().empty()) << "nothing is written to the folder before Save";
    EXPECT_EQ(strip.lab.visibleAlert(), nullptr) << strip.lab.alertText();

    QListWidget* list = strip.list();
    list->setFocus();
    list->setCurrentRow(1);
    strip.click("turnHalfButton");
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_TRUE(strip.thumbnailsShown(2));
    EXPECT_TRUE(strip.summary().startsWith("2 pages, ")) << strip.summary().toStdString();
    // The turned page is now first; Ctrl+Down puts it last.
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(list->currentRow(), 1) << "the moved page stays selected";

    strip.click("saveDocumentButton");
    // Saved on a worker: the window says so when it is done.
    QLabel* status = strip.lab.fixture->control<QLabel>("savedStatusLabel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text().startsWith("Saved"); }, 10000));
    const std::vector<std::string> files = strip.lab.outputFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(qpdfCheck(files[0]), 0);
    EXPECT_EQ(pdfRotations(files[0]), (std::vector<std::string>{"0", "180"}));
    const QString where = QString::fromStdString(savedLocationText(files, homeDirectory()));
    EXPECT_EQ(status->text(), "Saved 2 pages to " + where);
    EXPECT_EQ(list->count(), 0) << "the strip is cleared once saved";
    EXPECT_TRUE(strip.summary().startsWith("0 pages")) << strip.summary().toStdString();
}

// Catches a page that ends while the document is saved being cleared with the saved pages (or
// joining the saved file): it waits for the save and starts the next document.
TEST(PageStripJourney, APageEndingWhileSavingStartsTheNextDocument) {
    StripLab strip;
    ASSERT_TRUE(strip.scan());
    ASSERT_TRUE(strip.scan());
    ASSERT_TRUE(strip.thumbnailsShown(2));
    std::string page;
    for (const auto& entry : std::filesystem::directory_iterator(CollectedDocument::defaultFolder()))
        if (entry.path().extension() == ".jpg")
            page = entry.path().string();
    ASSERT_FALSE(page.empty());
    const std::string late = (std::filesystem::path(strip.lab.out).parent_path() / "late.jpg").string();
    std::filesystem::copy_file(page, late);

    strip.click("saveDocumentButton");
    EXPECT_EQ(strip.lab.window().pageStrip().addPage(late), "");
    QLabel* status = strip.lab.fixture->control<QLabel>("savedStatusLabel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text().startsWith("Saved 2 pages"); }, 10000));
    ASSERT_TRUE(strip.thumbnailsShown(1)) << "the late page is the next document's first";
    std::filesystem::remove(late);
    std::vector<std::string> files = strip.lab.outputFiles();
    files.erase(std::remove_if(files.begin(), files.end(), [](const std::string& f) { return !f.ends_with(".pdf"); }),
                files.end());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(pdfRotations(files[0]).size(), 2u);
    strip.lab.window().pageStrip().clearPages();
}

// Catches a strip (or its switch beside the prefix) that makes the window too big for a small
// laptop's screen (1366 x 768, less the desktop's panels), in either language. The window may
// grow past its first size when the strip shows, as long as it still fits.
TEST(PageStripLayout, WindowWithTheStripFitsASmallScreen) {
    struct BackToEnglish {
        ~BackToEnglish() { installTranslations(QLocale(QLocale::English)); }
    } backToEnglish;
    UserDefaults().removeObjectForKey(kDeviceInfoKey); // no scanner to ask (the journeys chose one)
    for (const QLocale& language : {QLocale(QLocale::English), QLocale(QLocale::German, QLocale::Germany)}) {
        SCOPED_TRACE(language.name().toStdString());
        ASSERT_TRUE(installTranslations(language));
        WindowFixture fixture;
        QCheckBox* collect = fixture.control<QCheckBox>("collectPagesButton");
        collect->setChecked(true);
        fixture.window->show();
        ASSERT_TRUE(fixture.control<QListWidget>("pageStripList")->isVisible());
        const QSize smallest = fixture.window->minimumSizeHint();
        EXPECT_LE(smallest.width(), 1366);
        EXPECT_LE(smallest.height(), 768 - 90);
        collect->setChecked(false);
    }
}

// Catches undo that brings back nothing or the wrong page, arrows that leave the selection, a drop
// that the document does not follow, and a Clear that throws pages away without asking.
TEST(PageStripJourney, UndoArrowsAndClearAsks) {
    StripLab strip;
    ASSERT_TRUE(strip.scan());
    ASSERT_TRUE(strip.scan());
    ASSERT_TRUE(strip.thumbnailsShown(2));
    QListWidget* list = strip.list();
    list->setFocus();
    list->setCurrentRow(1);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->currentRow(), 0);
    strip.click("turnRightButton");
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(list->count(), 1);
    strip.click("undoRemoveButton");
    ASSERT_TRUE(strip.thumbnailsShown(2));
    EXPECT_FALSE(strip.lab.button("undoRemoveButton")->isEnabled());
    // The turned page came back first and shows turned (the glass is portrait).
    const auto landscape = [&](int row) {
        const QImage picture = strip.lab.window().pageStrip().thumbnailShown(row);
        return !picture.isNull() && picture.width() > picture.height();
    };
    EXPECT_TRUE(landscape(0));
    EXPECT_FALSE(landscape(1));
    // What a thumbnail dropped below the other does to the list's rows.
    ASSERT_TRUE(list->model()->moveRow(QModelIndex(), 0, QModelIndex(), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return landscape(1); }, 2000)) << "the document follows the drop";
    EXPECT_FALSE(landscape(0));

    strip.click("clearPagesButton");
    EXPECT_EQ(answerAlert(&strip.lab.window(), 1), "Remove all collected pages?"); // Cancel
    EXPECT_EQ(list->count(), 2);
    strip.click("clearPagesButton");
    answerAlert(&strip.lab.window(), 0);
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(strip.lab.outputFiles().empty());
}

// Catches pages lost with the window (a quit, a crash), a restore that never asks, a Discard that
// keeps them and a choice that is not remembered.
TEST(PageStripRestore, NextStartOffersThePagesLeft) {
    StripLab strip;
    ASSERT_TRUE(strip.scan());
    ASSERT_TRUE(strip.scan());
    ASSERT_TRUE(strip.thumbnailsShown(2));

    // A page the scan had delivered when the program ended, not yet added, and a partial one.
    std::filesystem::path page;
    for (const auto& entry : std::filesystem::directory_iterator(CollectedDocument::defaultFolder()))
        if (entry.path().extension() == ".jpg")
            page = entry.path();
    ASSERT_FALSE(page.empty());
    const std::string collecting = temporaryDirectory() + "collecting/";
    std::filesystem::copy_file(page, collecting + "Scan_20260101_120000.jpg");
    std::filesystem::copy_file(page, collecting + "Scan_20260101_120001.jpg.part");

    // What the next start of the program sees (the pages and the remembered switch).
    strip.lab.fixture->reopen();
    strip.lab.window().show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip.lab.visibleAlert() != nullptr; }, 5000));
    EXPECT_EQ(answerAlert(&strip.lab.window(), 0), "3 collected pages were not saved. Keep them?");
    EXPECT_TRUE(strip.thumbnailsShown(3));
    EXPECT_TRUE(std::filesystem::is_empty(collecting)) << "the page joined the others, the partial one went";
    EXPECT_TRUE(strip.lab.fixture->control<QCheckBox>("collectPagesButton")->isChecked());

    strip.lab.fixture->reopen();
    strip.lab.window().show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip.lab.visibleAlert() != nullptr; }, 5000));
    ASSERT_EQ(strip.lab.visibleAlert()->buttons().value(1)->text(), "Discard");
    answerAlert(&strip.lab.window(), 1);
    EXPECT_EQ(strip.list()->count(), 0);

    strip.lab.fixture->reopen();
    strip.lab.window().show();
    QTest::qWait(100);
    EXPECT_EQ(strip.lab.visibleAlert(), nullptr) << "nothing left to offer";
    strip.setCollecting(false);
}

// Catches a quit that drops unsaved pages without asking, a Cancel that quits anyway and a Save
// that quits without saving.
TEST(PageStripQuit, UnsavedPagesAskFirst) {
    StripLab strip;
    ASSERT_TRUE(strip.scan());
    ASSERT_TRUE(strip.thumbnailsShown(1));
    ScanWindowController& window = strip.lab.window();

    strip.click("exitButton");
    ASSERT_NE(strip.lab.visibleAlert(), nullptr) << "the window asks before it closes";
    QStringList answers;
    for (QAbstractButton* button : strip.lab.visibleAlert()->buttons())
        answers << button->text();
    EXPECT_EQ(answers, (QStringList{"Save", "Cancel", "Discard"}));
    EXPECT_EQ(answerAlert(&window, 1), "Save the collected pages before quitting?"); // Cancel
    QTest::qWait(20);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(strip.list()->count(), 1);

    strip.click("exitButton");
    answerAlert(&window, 0); // Save
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000));
    const std::vector<std::string> files = strip.lab.outputFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(pdfRotations(files[0]).size(), 1u);
    strip.setCollecting(false);
}

// Catches the switch off writing into the strip: scans then go to the folder as before.
TEST(PageStripJourney, SwitchOffWritesFilesAsBefore) {
    StripLab strip;
    strip.setCollecting(false);
    ASSERT_TRUE(strip.scan());
    EXPECT_EQ(strip.lab.outputFiles().size(), 1u);
    EXPECT_EQ(strip.list()->count(), 0);
    EXPECT_FALSE(strip.list()->isVisible());
}

} // namespace
} // namespace rq::test
