// The save dialog through its real widgets: each refusal keeps it open and, once dismissed with
// Esc, saves nothing; a replacement is confirmed first; each opening starts with nothing to save.
// The last test runs the window's save step against a real store at the 32-row limit.

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "app/Localized.h"
#include "app/Sheet.h"
#include "settings/CustomSettings.h"
#include "settings/UserConfigCoreData.h"
#include "settings/ui/SaveCustomSetting.h"

namespace rq {
namespace {

class SaveCustomSettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_unique<QWidget>();
        window_->resize(600, 400);
        window_->show();
        dialog_ = new SaveCustomSetting(window_.get());
    }

    // What the window does before each opening (the custom row selected: its name proposed).
    void open(const QStringList& existing, bool upTo32, const QString& proposed = "Custom") {
        dialog_->setPreConfigureName(proposed);
        dialog_->setPreSettingName({"Editing text", "Custom"});
        dialog_->setExistCustomSettingName(existing);
        dialog_->setUpTo32(upTo32);
        beginSheet(dialog_, window_.get(), nullptr, [this](QDialog* sheet, qint64 code, void*) {
            ended_.push_back(code);
            // The window reads the flag when the sheet ends.
            saveAsked_.push_back(static_cast<SaveCustomSetting*>(sheet)->isTheSettingNeedToSave());
        });
    }
    void type(const QString& name) {
        dialog_->customSettingNameTextField()->selectAll();
        QTest::keyClick(dialog_->customSettingNameTextField(), Qt::Key_Backspace);
        QTest::keyClicks(dialog_->customSettingNameTextField(), name);
    }
    void pressOK() { QTest::mouseClick(dialog_->findChild<QPushButton*>("okButton"), Qt::LeftButton); }
    QMessageBox* alert() const {
        for (QMessageBox* box : dialog_->findChildren<QMessageBox*>())
            if (box->isVisible())
                return box;
        return nullptr;
    }
    static void click(QMessageBox* box, const char* key) {
        for (QAbstractButton* button : box->buttons())
            if (button->text() == localized(key)) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << key;
    }

    std::unique_ptr<QWidget> window_;
    SaveCustomSetting* dialog_ = nullptr;
    std::vector<qint64> ended_;
    std::vector<bool> saveAsked_;
};

struct RefusalCase {
    const char* label;
    const char* name;
    bool upTo32;
    const char* key;

    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }
};

class RefusedNameTest : public SaveCustomSettingTest, public ::testing::WithParamInterface<RefusalCase> {};

// Catches a refused name saved after all when the dialog is then dismissed with Esc (which
// bypasses Cancel), and a refusal that closes the dialog.
TEST_P(RefusedNameTest, RefusalKeepsTheDialogOpenAndEscSavesNothing) {
    const RefusalCase& c = GetParam();
    open({"Receipts"}, c.upTo32);
    type(c.name);
    pressOK();
    QMessageBox* box = alert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), localized(c.key));
    click(box, "IDS_OK");
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_TRUE(ended_.empty());

    QTest::keyClick(dialog_, Qt::Key_Escape);
    EXPECT_EQ(ended_, std::vector<qint64>{SaveCustomSetting::kCancelled});
    EXPECT_EQ(saveAsked_, std::vector<bool>{false});
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedNameTest,
                         ::testing::Values(RefusalCase{"empty", "", false, "IDS_INVALID_CONFIGNAME"},
                                           RefusalCase{"only_spaces", "   ", false, "IDS_INVALID_CONFIGNAME"},
                                           RefusalCase{"proposed_custom_row_name", "Custom", false,
                                                       "IDS_CANNOTOVERWRITE"},
                                           RefusalCase{"preset_name", "Editing text", true, "IDS_CANNOTOVERWRITE"},
                                           RefusalCase{"new_name_list_full", "Invoices", true, "IDS_MAXCONFIGITEMS"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Catches the replace question skipped, declining it ending the dialog, or confirming it not
// saving; and a flag carried over from one opening to the next.
TEST_F(SaveCustomSettingTest, ExistingNameIsReplacedOnlyAfterConfirmation) {
    open({"Receipts", "receipts"}, false, "Receipts");
    EXPECT_EQ(dialog_->customSettingNameTextField()->text(), "Receipts");
    pressOK();
    QMessageBox* box = alert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), configItemText(localized("IDS_REPLACECONFIGITEM").toStdString(), "Receipts"));
    click(box, "IDS_CANCEL");
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_FALSE(dialog_->isTheSettingNeedToSave());

    pressOK();
    ASSERT_NE(alert(), nullptr);
    click(alert(), "IDS_OK");
    EXPECT_EQ(ended_, std::vector<qint64>{SaveCustomSetting::kSaved});
    EXPECT_EQ(saveAsked_, std::vector<bool>{true});
    EXPECT_EQ(dialog_->customSettingName(), "Receipts");

    // Opened again and closed without a word: nothing to save.
    open({"Receipts"}, false);
    dialog_->close();
    EXPECT_EQ(saveAsked_, (std::vector<bool>{true, false}));
}

TEST_F(SaveCustomSettingTest, NewNameEndsTheDialogWithSomethingToSave) {
    open({}, false);
    type("Invoices");
    pressOK();
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(ended_, std::vector<qint64>{SaveCustomSetting::kSaved});
    EXPECT_EQ(saveAsked_, std::vector<bool>{true});

    // Cancel after that, in a new opening, clears it.
    open({"Invoices"}, false);
    QTest::mouseClick(dialog_->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    EXPECT_EQ(saveAsked_, (std::vector<bool>{true, false}));
}

TEST_F(SaveCustomSettingTest, WithoutAProposedNameTheCustomRowsNameIsShown) {
    auto* fresh = new SaveCustomSetting(window_.get());
    EXPECT_EQ(fresh->customSettingNameTextField()->text(), localized("IDS_FLATBEDCUSTOM"));
}

// The window's save step at the limit: 26 saved flatbed rows make 32; a new name is refused and
// nothing is written; the name of a saved row replaces it where it stands.
TEST_F(SaveCustomSettingTest, FullFlatbedListRefusesNewNamesAndReplacesInPlace) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    UserConfigCoreData store(folder.filePath("UserConfigCoreData.sqlite").toStdString());
    for (int i = 0; i < 26; ++i)
        saveCustomSetting(store, 1, "Saved " + std::to_string(i), {});
    const auto openFromStore = [&] {
        QStringList existing;
        for (const UserConfig* config : store.getConfigurationInPaperSource(1))
            existing << QString::fromStdString(config->name);
        open(existing, isConfigListFull(store.preSetConfigInPaperSource(1).size(), size_t(existing.size())));
    };
    const auto saveWhenAsked = [&](const CustomSettingValues& values) -> std::optional<SavedCustomSetting> {
        if (!dialog_->isTheSettingNeedToSave())
            return std::nullopt;
        return saveCustomSetting(store, 1, dialog_->customSettingName().toStdString(), values);
    };

    openFromStore();
    type("Saved 26");
    pressOK();
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->text(), localized("IDS_MAXCONFIGITEMS"));
    click(alert(), "IDS_OK");
    QTest::keyClick(dialog_, Qt::Key_Escape);
    EXPECT_FALSE(saveWhenAsked({}).has_value());
    EXPECT_EQ(store.getConfigurationInPaperSource(1).size(), 26u);

    openFromStore();
    type("Saved 3");
    pressOK();
    ASSERT_NE(alert(), nullptr);
    click(alert(), "IDS_OK");
    CustomSettingValues values;
    values.dpi = 600;
    const auto saved = saveWhenAsked(values);
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->added);
    EXPECT_EQ(saved->row, 6 + 3);
    const auto configs = store.getConfigurationInPaperSource(1);
    ASSERT_EQ(configs.size(), 26u);
    EXPECT_EQ(configs[3]->name, "Saved 3");
    EXPECT_EQ(configs[3]->dpi, 600);
}

} // namespace
} // namespace rq
