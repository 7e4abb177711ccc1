// Searchable text chosen in the window: offered beside the PDF file type only, remembered for the
// next start, and a scan of the simulator's document glass that pdftotext can read back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTest>

#include <string>
#include <vector>

#include "CommandsTestSupport.h"
#include "OcrTestSupport.h"
#include "OutputReaders.h"
#include "app/Localized.h"
#include "platform/UserDefaults.h"
#include "scan_window/PaperSizes.h"
#include "scan_window/ui/EngineBridge.h"

namespace rq::test {
namespace {

using namespace rq::ocrtest;

QCheckBox* ocrBox(CommandsLab& lab) {
    return lab.fixture->control<QCheckBox>("searchableTextButton");
}
QComboBox* languagePopup(CommandsLab& lab) {
    return lab.fixture->popup("ocrLanguagePopUp");
}

void chooseLanguage(CommandsLab& lab, const std::string& language) {
    QComboBox* popup = languagePopup(lab);
    const int index = popup->findData(QString::fromStdString(language));
    ASSERT_GE(index, 0) << "no language " << language;
    popup->setCurrentIndex(index);
    emit popup->activated(index);
}

void forgetOcrChoice() {
    UserDefaults defaults;
    defaults.removeObjectForKey("searchableText");
    defaults.removeObjectForKey("ocrLanguages");
}

// Catches the box offered for JPEG/TIFF, on without the user asking, or forgotten (box or
// language) when the window is made again.
TEST(ScanWindowOcr, OffByDefaultOfferedForPdfAndRemembered) {
    forgetOcrChoice();
    CommandsLab lab;
    EXPECT_FALSE(ocrBox(lab)->isChecked());
    lab.setFileType(0);
    EXPECT_FALSE(ocrBox(lab)->isEnabled());
    lab.setFileType(2);
    EXPECT_FALSE(ocrBox(lab)->isEnabled());
    lab.setFileType(1);
    ASSERT_TRUE(ocrBox(lab)->isEnabled());
    EXPECT_FALSE(languagePopup(lab)->isEnabled()) << "the language waits for the box";
    // Only installed languages, each once.
    std::vector<std::string> listed;
    for (int i = 0; i < languagePopup(lab)->count(); ++i)
        listed.push_back(languagePopup(lab)->itemData(i).toString().toStdString());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "eng"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "deu"), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "osd"), listed.end());

    QTest::mouseClick(ocrBox(lab), Qt::LeftButton);
    ASSERT_TRUE(ocrBox(lab)->isChecked());
    EXPECT_TRUE(languagePopup(lab)->isEnabled());
    chooseLanguage(lab, "deu");

    lab.fixture->reopen();
    EXPECT_TRUE(ocrBox(lab)->isChecked());
    EXPECT_TRUE(ocrBox(lab)->isEnabled());
    EXPECT_EQ(languagePopup(lab)->currentData().toString(), "deu");

    // Another file type puts the box out of reach but keeps the choice for the next PDF.
    lab.setFileType(0);
    EXPECT_FALSE(ocrBox(lab)->isEnabled());
    lab.fixture->reopen();
    EXPECT_FALSE(ocrBox(lab)->isEnabled());
    lab.setFileType(1);
    EXPECT_TRUE(ocrBox(lab)->isChecked());

    // Unticked is remembered as well.
    QTest::mouseClick(ocrBox(lab), Qt::LeftButton);
    lab.fixture->reopen();
    EXPECT_FALSE(ocrBox(lab)->isChecked());

    // Ticked by a screen reader, without a click: the language opens and the choice is kept.
    toggleAsScreenReader(ocrBox(lab));
    EXPECT_TRUE(languagePopup(lab)->isEnabled());
    lab.fixture->reopen();
    EXPECT_TRUE(ocrBox(lab)->isChecked());
}

// Catches the window's PDF coming out image-only with the box ticked, the text not where the
// page shows it, and the job's end waiting on recognition without saying so.
TEST(ScanWindowOcr, TickedBoxGivesSearchablePdfOfTheDocumentGlass) {
    forgetOcrChoice();
    const DocumentAnswer answer = readDocumentAnswer(documentPage(1, ".words"));
    ASSERT_TRUE(answer.ok);
    CommandsLab lab;
    SimConfig config;
    config.glassFile = documentPage(1, ".png");
    SimAtAddress sim;
    ASSERT_TRUE(sim.start(21, config));
    ASSERT_TRUE(lab.choose(sim.entry()));
    lab.setResolution(300);
    rq::test::choose(lab.fixture->popup("paperSizePopUp"), kPaperSizeA4);
    lab.setFileType(1);
    QTest::mouseClick(ocrBox(lab), Qt::LeftButton);
    chooseLanguage(lab, answer.language);

    std::vector<QString> recognising;
    QObject::connect(lab.window().engineBridge(), &EngineBridge::recognisingTextReported, &lab.window(),
                     [&] { recognising.push_back(lab.progress()->textField()->text()); });
    QTest::mouseClick(lab.button("scanButton"), Qt::LeftButton);
    ASSERT_TRUE(lab.waitUntilIdle(300000));
    EXPECT_EQ(lab.visibleAlert(), nullptr) << lab.alertText();
    ASSERT_FALSE(recognising.empty());
    EXPECT_EQ(recognising.back(), localizedFormat("IDS_PROGRESSDLG_RECOGNISING", {"1", "1"}));

    const std::vector<std::string> files = lab.outputFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(qpdfCheck(files[0]), 0);
    const std::vector<RecognizedWord> found = pdfWords(files[0], 300);
    const auto pairs = matchInOrder(texts(answer.words), texts(found));
    EXPECT_GE(double(pairs.size()), 0.98 * double(answer.words.size())) << pdfText(files[0]);
}

} // namespace
} // namespace rq::test
