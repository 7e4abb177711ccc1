// The rules of named configurations against a real store file: the name checks in their order,
// the 32-row limit per paper source, replacing in place, appending, deleting, and the texts that
// carry a name.

#include "settings/CustomSettings.h"

#include "StoreTestSupport.h"
#include "settings/UserConfigCoreData.h"

#include <limits>
#include <memory>
#include <optional>

namespace rq::test {
namespace {

using Names = std::vector<std::string>;

struct NameCase {
    const char* label;
    const char* name;
    bool upTo32;
    CustomSettingNameCheck expected;

    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }
};

class NameCheckTest : public testing::TestWithParam<NameCase> {};

// Catches a check out of order (a full list refusing a replacement, a preset name asked to be
// replaced) and names compared without case.
TEST_P(NameCheckTest, RefusesOrAcceptsInTheDialogsOrder) {
    const NameCase& c = GetParam();
    const Names presets{"Editing text", "Custom"};
    const Names existing{"Receipts", "photos"};
    EXPECT_EQ(checkCustomSettingName(c.name, presets, existing, c.upTo32), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameCheckTest,
    testing::Values(NameCase{"empty", "", false, CustomSettingNameCheck::Empty},
                    NameCase{"empty_when_full", "", true, CustomSettingNameCheck::Empty},
                    NameCase{"preset", "Custom", false, CustomSettingNameCheck::PresetName},
                    NameCase{"preset_when_full", "Editing text", true, CustomSettingNameCheck::PresetName},
                    NameCase{"existing", "Receipts", false, CustomSettingNameCheck::ExistingName},
                    NameCase{"existing_when_full", "Receipts", true, CustomSettingNameCheck::ExistingName},
                    NameCase{"other_case_is_new", "Photos", false, CustomSettingNameCheck::NewName},
                    NameCase{"new_when_full", "Invoices", true, CustomSettingNameCheck::ListFull},
                    NameCase{"new", "Invoices", false, CustomSettingNameCheck::NewName}),
    [](const auto& info) { return std::string(info.param.label); });

// Catches the placeholder left in, a name read as a format, or only the first "%s" replaced.
TEST(ConfigItemText, PutsTheNameInEachPlaceholderAsItIs) {
    EXPECT_EQ(configItemText("Replace \"%s\"?", "A"), "Replace \"A\"?");
    EXPECT_EQ(configItemText("Delete %@?", "50%s %@ %d"), "Delete 50%s %@ %d?");
    EXPECT_EQ(configItemText("%s and %s", "x"), "x and x");
    EXPECT_EQ(configItemText("100% sure %", "x"), "100% sure %");
}

class CustomSettingsStoreTest : public testing::Test {
protected:
    UserConfigCoreData& store() {
        if (!store_)
            store_ = std::make_unique<UserConfigCoreData>(folder_.file(UserConfigCoreData::kStoreFileName));
        return *store_;
    }
    UserConfigCoreData& reopen() {
        store_.reset();
        return store();
    }
    void fill(int paperSource, int count) {
        for (int i = 0; i < count; ++i)
            saveCustomSetting(store(), paperSource, "Saved " + std::to_string(i), {});
    }
    size_t rows(int paperSource) {
        return store().preSetConfigInPaperSource(paperSource).size() +
               store().getConfigurationInPaperSource(paperSource).size();
    }

    TempFolder folder_;
    std::unique_ptr<UserConfigCoreData> store_;
};

// Catches the limit counted without the presets, off by one, or shared between the sources:
// 26 user rows fill the flatbed's list, 28 the feeder's.
TEST_F(CustomSettingsStoreTest, ListIsFullAtThirtyTwoRowsPerSource) {
    fill(1, 25);
    EXPECT_FALSE(isConfigListFull(store().preSetConfigInPaperSource(1).size(), 25));
    fill(1, 26); // "Saved 0".."Saved 24" replaced in place, "Saved 25" added
    EXPECT_EQ(rows(1), 32u);
    EXPECT_TRUE(
        isConfigListFull(store().preSetConfigInPaperSource(1).size(), store().getConfigurationInPaperSource(1).size()));
    fill(2, 27);
    EXPECT_FALSE(isConfigListFull(4, store().getConfigurationInPaperSource(2).size()));
    fill(2, 28);
    EXPECT_TRUE(isConfigListFull(4, store().getConfigurationInPaperSource(2).size()));
}

// Catches a replacement that moves the row to the end or adds a second one, values not written,
// a new row not selected, and a configuration saved under the other paper source.
TEST_F(CustomSettingsStoreTest, ReplaceKeepsItsPlaceAndNewOnesGoLast) {
    for (const char* name : {"First", "Second", "Third"})
        saveCustomSetting(store(), 1, name, {});
    CustomSettingValues values;
    values.colorMode = 1;
    values.dpi = 600;
    values.paperSize = 12;
    values.unit = 1;
    values.x = 12.75;
    values.y = 40.5;
    values.widthInches = 4.25;
    values.heightInches = 5.5;
    const SavedCustomSetting replaced = saveCustomSetting(store(), 1, "Second", values);
    EXPECT_FALSE(replaced.added);
    EXPECT_EQ(replaced.row, 6 + 1);

    const SavedCustomSetting added = saveCustomSetting(store(), 1, "second", values);
    EXPECT_TRUE(added.added);
    EXPECT_EQ(added.row, 6 + 3);

    reopen();
    const auto configs = store().getConfigurationInPaperSource(1);
    EXPECT_EQ(namesOf(configs), (Names{"First", "Second", "Third", "second"}));
    const UserConfig& second = *configs[1];
    EXPECT_EQ(second.color, 1);
    EXPECT_EQ(second.dpi, 600);
    EXPECT_EQ(second.papersizetag, 12);
    EXPECT_EQ(second.unit, 1);
    EXPECT_DOUBLE_EQ(second.x, 12.75); // an update keeps fractions; a new row has whole numbers
    EXPECT_DOUBLE_EQ(second.y, 40.5);
    EXPECT_DOUBLE_EQ(second.width, 4.25);
    EXPECT_DOUBLE_EQ(second.height, 5.5);
    EXPECT_DOUBLE_EQ(configs[3]->x, 12.0);
    EXPECT_DOUBLE_EQ(configs[3]->y, 40.0);
    EXPECT_TRUE(store().getConfigurationInPaperSource(2).empty());
}

// Catches a coordinate that is not a finite number overflowing the cut to a whole number.
TEST_F(CustomSettingsStoreTest, UnusableCoordinatesAreStoredAsZero) {
    CustomSettingValues values;
    values.x = std::numeric_limits<double>::quiet_NaN();
    values.y = 1e300;
    const SavedCustomSetting saved = saveCustomSetting(store(), 1, "Odd", values);
    EXPECT_DOUBLE_EQ(saved.config->x, 0.0);
    EXPECT_DOUBLE_EQ(saved.config->y, 0.0);
}

struct DeleteCase {
    const char* label;
    int paperSource;
    int selectedRow;
    std::optional<int> select; // the row selected afterwards; none: nothing deleted
    Names left;

    friend void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.label; }
};

class DeleteTest : public CustomSettingsStoreTest, public testing::WithParamInterface<DeleteCase> {};

// Catches a preset row or a row past the list deleting something, the wrong configuration
// removed, and anything but the custom row selected afterwards.
TEST_P(DeleteTest, DeletesTheSelectedUserRowAndSelectsTheCustomRow) {
    const DeleteCase& c = GetParam();
    for (const char* name : {"A", "B", "C"})
        saveCustomSetting(store(), c.paperSource, name, {});
    saveCustomSetting(store(), c.paperSource == 1 ? 2 : 1, "B", {});
    EXPECT_EQ(deleteCustomSetting(store(), c.paperSource, c.selectedRow), c.select);
    reopen();
    EXPECT_EQ(namesOf(store().getConfigurationInPaperSource(c.paperSource)), c.left);
    EXPECT_EQ(namesOf(store().getConfigurationInPaperSource(c.paperSource == 1 ? 2 : 1)), Names{"B"});
}

INSTANTIATE_TEST_SUITE_P(Cases, DeleteTest,
                         testing::Values(DeleteCase{"flatbed_middle", 1, 7, 5, {"A", "C"}},
                                         DeleteCase{"feeder_first", 2, 4, 3, {"B", "C"}},
                                         DeleteCase{"custom_row", 1, 5, std::nullopt, {"A", "B", "C"}},
                                         DeleteCase{"past_the_end", 1, 9, std::nullopt, {"A", "B", "C"}},
                                         DeleteCase{"no_selection", 1, -1, std::nullopt, {"A", "B", "C"}}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace rq::test
