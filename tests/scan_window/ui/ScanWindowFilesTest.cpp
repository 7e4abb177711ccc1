// The output-file controls: defaults, the folder field and chooser, the prefix rules as the field
// is typed, and the file-type popup.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>

#include "ScanWindowTestSupport.h"
#include "platform/FileSystem.h"

namespace rq::test {
namespace {

// Catches a popup in another order or with the tags of its position (PDF is 1, TIFF 2).
TEST(ScanWindowFiles, FreshStoreDefaultsAndFileTypeOrder) {
    WindowFixture fixture;
    EXPECT_EQ(fixture.field("fileDirTextField")->text().toStdString(), documentsDirectory());
    EXPECT_EQ(fixture.field("filePrefixTextField")->text(), "Scan");
    QComboBox* types = fixture.popup("fileExtPopUP");
    ASSERT_EQ(types->count(), 3);
    const std::pair<const char*, qlonglong> expected[] = {{"JPEG", 0}, {"TIFF", 2}, {"PDF", 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(types->itemText(i), expected[i].first);
        EXPECT_EQ(types->itemData(i).toLongLong(), expected[i].second);
    }
    EXPECT_EQ(selectedTag(types), 0);
    choose(types, 2);
    fixture.reopen();
    EXPECT_EQ(selectedTag(fixture.popup("fileExtPopUP")), 2);
}

struct FolderCase {
    const char* name;
    const char* typed;
    const char* stored; // null: refused, the stored folder stays
};

class FolderField : public ::testing::TestWithParam<FolderCase> {};

// Catches a "file://" address stored with its escapes, a host part read as a folder, and a
// relative path taken (the engine would write wherever the program happens to run).
TEST_P(FolderField, StoresThePlainAbsolutePath) {
    WindowFixture fixture;
    const std::string before = fixture.store->fileSetting().dir;
    typeInto(fixture.field("fileDirTextField"), GetParam().typed);
    const std::string expected = GetParam().stored ? GetParam().stored : before;
    EXPECT_EQ(fixture.store->fileSetting().dir, expected);
    if (GetParam().stored == nullptr) {
        EXPECT_EQ(fixture.field("fileDirTextField")->text().toStdString(), before) << "the field shows it again";
    }
    const std::optional<ScanRequest> request = fixture.window->scanRequestFromPanel();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->info.save2Directory, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderField,
    ::testing::Values(FolderCase{"PlainPath", "/srv/scans", "/srv/scans"},
                      FolderCase{"FileUrlWithEscapedSpace", "file:///home/u/My%20Scans", "/home/u/My Scans"},
                      FolderCase{"FileUrlLocalhost", "file://localhost/x", "/x"},
                      FolderCase{"FileUrlOtherHost", "file://server/share", nullptr},
                      FolderCase{"RelativePath", "scans/today", nullptr}, FolderCase{"Empty", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a folder chooser that is not a sheet of the window, lets files be chosen, or does not
// store its answer; and a cancelled chooser that changes anything.
TEST(ScanWindowFiles, FolderChooserSheet) {
    WindowFixture fixture;
    QTemporaryDir target;
    const std::string before = fixture.store->fileSetting().dir;
    fixture.control<QPushButton>("scanFilePathButton")->click();
    QFileDialog* chooser = fixture.window->findChild<QFileDialog*>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    chooser->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.store->fileSetting().dir, before);

    fixture.control<QPushButton>("scanFilePathButton")->click();
    chooser = nullptr;
    for (QFileDialog* d : fixture.window->findChildren<QFileDialog*>())
        if (d->isVisible())
            chooser = d;
    ASSERT_NE(chooser, nullptr);
    chooser->setDirectory(target.path());
    chooser->selectFile(target.path());
    static_cast<QDialog*>(chooser)->accept(); // as the chooser's Open button does
    QCoreApplication::processEvents();
    EXPECT_EQ(QDir(QString::fromStdString(fixture.store->fileSetting().dir)), QDir(target.path()));
    EXPECT_EQ(QDir(fixture.field("fileDirTextField")->text()), QDir(target.path()));
}

// Catches a chooser opened on a stored folder that has gone (it shows nothing to choose from), and
// one that leaves an existing stored folder for another.
TEST(ScanWindowFiles, FolderChooserStartsInTheFolderOrAtHomeWhenItIsGone) {
    QTemporaryDir existing;
    const QString gone = existing.filePath("gone");
    for (const auto& [stored, shown] : {std::pair{existing.path(), existing.path()}, {gone, QDir::homePath()}}) {
        SCOPED_TRACE(stored.toStdString());
        WindowFixture fixture;
        typeInto(fixture.field("fileDirTextField"), stored);
        fixture.control<QPushButton>("scanFilePathButton")->click();
        QFileDialog* chooser = fixture.window->findChild<QFileDialog*>();
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->directory().absolutePath().toStdString(), QDir(shown).absolutePath().toStdString());
        chooser->reject();
    }
}

// Catches a prefix rule checked only at the end (a slash or a 51st character would reach the
// file name) and an accepted change that is not stored.
TEST(ScanWindowFiles, PrefixChangesUndoneAtOnce) {
    WindowFixture fixture;
    QLineEdit* prefix = fixture.field("filePrefixTextField");
    prefix->selectAll();
    QTest::keyClick(prefix, Qt::Key_Backspace); // an empty prefix is accepted (and stored)
    EXPECT_EQ(fixture.store->fileSetting().prefix, "");
    for (const char* typed : {"a", "/", "b", ":", "?", "|"})
        QTest::keyClicks(prefix, typed);
    EXPECT_EQ(prefix->text(), "ab");
    EXPECT_EQ(fixture.store->fileSetting().prefix, "ab");

    prefix->selectAll();
    QTest::keyClicks(prefix, QString(50, QLatin1Char('x')));
    QTest::keyClicks(prefix, "y");
    EXPECT_EQ(prefix->text(), QString(50, QLatin1Char('x')));
    fixture.reopen();
    EXPECT_EQ(fixture.field("filePrefixTextField")->text(), QString(50, QLatin1Char('x')));
}

// Catches a damaged file-setting row used as it is: a type outside the popup or a prefix that
// would put files outside the folder.
TEST(ScanWindowFiles, DamagedFileSettingFallsBack) {
    WindowFixture fixture;
    FileSetting& files = fixture.store->fileSetting();
    files.extTag = 9;
    files.prefix = "../escape";
    fixture.store->setFileSetting(files);
    fixture.reopen();
    EXPECT_EQ(selectedTag(fixture.popup("fileExtPopUP")), 0);
    EXPECT_EQ(fixture.field("filePrefixTextField")->text(), "Scan");
}

} // namespace
} // namespace rq::test
