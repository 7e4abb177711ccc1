// Saving and deleting named configurations from the main window.
#include <gtest/gtest.h>

#include "ScanWindowTestSupport.h"

#include "settings/ui/SaveCustomSetting.h"

namespace rq::test {
namespace {

SaveCustomSetting* openSaveDialog(WindowFixture& fixture) {
    fixture.control<QPushButton>("SaveButton")->click();
    SaveCustomSetting* dialog = fixture.window->findChild<SaveCustomSetting*>();
    if (dialog == nullptr || !dialog->isVisible())
        ADD_FAILURE() << "no save dialog shown";
    return dialog;
}

// Catches a new configuration not added at the end, a replaced one moved, a refused name saved
// after Esc, and a deletion that leaves the list on a deleted row.
TEST(ScanWindowCustomSettings, SaveReplaceEscapeAndDelete) {
    WindowFixture fixture;
    for (const char* name : {"one", "two"}) {
        SaveCustomSetting* dialog = openSaveDialog(fixture);
        ASSERT_NE(dialog, nullptr);
        dialog->customSettingNameTextField()->setText(name);
        dialog->OK();
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(fixture.list()->count(), 8);
    EXPECT_EQ(fixture.list()->item(7)->text(), "two");
    EXPECT_EQ(fixture.list()->currentRow(), 7);

    fixture.list()->setCurrentRow(6); // "one"
    SaveCustomSetting* dialog = openSaveDialog(fixture);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->customSettingName(), "one") << "the selected configuration's name is proposed";
    dialog->OK();
    answerAlert(dialog, 0); // replace
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.list()->count(), 8);
    EXPECT_EQ(fixture.list()->currentRow(), 6) << "the replaced one keeps its place";

    dialog = openSaveDialog(fixture);
    ASSERT_NE(dialog, nullptr);
    dialog->customSettingNameTextField()->setText("");
    dialog->OK();
    answerAlert(dialog, 0);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.list()->count(), 8) << "a refused name then Esc saves nothing";

    fixture.list()->setCurrentRow(7);
    fixture.control<QPushButton>("deleteButton")->click();
    answerAlert(fixture.window.get(), 0);
    EXPECT_EQ(fixture.list()->count(), 7);
    EXPECT_EQ(fixture.list()->currentRow(), 5);
    EXPECT_FALSE(fixture.control<QPushButton>("deleteButton")->isEnabled());
    fixture.reopen();
    EXPECT_EQ(fixture.list()->count(), 7);
}

// Catches the 32-row limit not applied to a new name, or applied to a replacement.
TEST(ScanWindowCustomSettings, ThirtyTwoRows) {
    WindowFixture fixture;
    for (int i = 0; i < 26; ++i)
        fixture.store->createUserConfigInPaperSource(1, "c" + std::to_string(i), 2, 100, 5, 1, 0, 0, 1, 1);
    fixture.reopen();
    ASSERT_EQ(fixture.list()->count(), 32);
    SaveCustomSetting* dialog = openSaveDialog(fixture);
    ASSERT_NE(dialog, nullptr);
    dialog->customSettingNameTextField()->setText("new");
    dialog->OK();
    EXPECT_FALSE(answerAlert(dialog, 0).isEmpty());
    dialog->customSettingNameTextField()->setText("c3");
    dialog->OK();
    answerAlert(dialog, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.list()->count(), 32);
    EXPECT_EQ(fixture.list()->currentRow(), 9);
}

} // namespace
} // namespace rq::test
