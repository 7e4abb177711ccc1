// The store's operations: presets, user configurations, removal, panel state, file settings and
// exact name handling, each checked in memory and again after the file is reopened.

#include "settings/UserConfigCoreData.h"

#include "StoreTestSupport.h"
#include "platform/FileSystem.h"

#include <memory>

namespace rq::test {
namespace {

using Names = std::vector<std::string>;

class StoreTest : public testing::Test {
protected:
    std::string path() const { return folder_.file(UserConfigCoreData::kStoreFileName); }
    UserConfigCoreData& store() {
        if (!store_)
            store_ = std::make_unique<UserConfigCoreData>(path());
        return *store_;
    }
    // A new store object on the same file: what the next run of the application sees.
    UserConfigCoreData& reopen() {
        store_.reset();
        return store();
    }

    TempFolder folder_;
    std::unique_ptr<UserConfigCoreData> store_;
};

// Catches: the store not created on first use in the data folder, or without its layout version.
TEST(StoreLocation, FirstOperationCreatesFolderAndFileInDataHome) {
    TempFolder base;
    const std::string dataHome = (base.path() / "missing" / "data").string();
    setBaseDirectoriesForTesting((base.path() / "cache").string(), dataHome, (base.path() / "config").string());
    {
        UserConfigCoreData store;
        EXPECT_EQ(store.preSetConfigInPaperSource(1).size(), 6u);
    }
    const std::string file = dataHome + "/rqscan/UserConfigCoreData.sqlite";
    setBaseDirectoriesForTesting("", "", "");
    EXPECT_TRUE(fileExists(file));
    EXPECT_EQ(rawQuery(file, "PRAGMA user_version"), Names{"1"});
    EXPECT_EQ(rawQuery(file, "PRAGMA integrity_check"), Names{"ok"});
}

struct PresetCase {
    const char* label;
    int paperSource;
    Names names;
    std::vector<int> colors;
    std::vector<int> dpis;
};

class PresetTest : public StoreTest, public testing::WithParamInterface<PresetCase> {};

// Catches: wrong preset table or order, presets created again on every read or every run, or an
// unknown code filling the feeder's own list instead of its own.
TEST_P(PresetTest, CreatedOnceInTableOrder) {
    const PresetCase& c = GetParam();
    const auto presets = store().preSetConfigInPaperSource(c.paperSource);
    ASSERT_EQ(namesOf(presets), c.names);
    for (size_t i = 0; i < presets.size(); ++i) {
        SCOPED_TRACE(c.names[i]);
        EXPECT_EQ(presets[i]->color, c.colors[i]);
        EXPECT_EQ(presets[i]->dpi, c.dpis[i]);
        EXPECT_TRUE(presets[i]->preSet);
        EXPECT_EQ(presets[i]->papersizetag, -1);
        EXPECT_EQ(presets[i]->unit, -1);
        ASSERT_NE(presets[i]->papersource(), nullptr);
        EXPECT_EQ(presets[i]->papersource()->tag(), c.paperSource);
    }
    EXPECT_EQ(store().preSetConfigInPaperSource(c.paperSource), presets) << "same records again";
    EXPECT_EQ(store().paperSourceTAG(c.paperSource).configs(), presets);
    EXPECT_TRUE(store().getConfigurationInPaperSource(c.paperSource).empty());

    UserConfigCoreData& again = reopen();
    EXPECT_EQ(namesOf(again.preSetConfigInPaperSource(c.paperSource)), c.names);
    EXPECT_EQ(again.context().fetchUserConfigs().size(), c.names.size()) << "no other presets made";
}

const Names kFlatbedNames = {"IDS_EDITINGTEXT",         "IDS_FAXINGFILINGORCOPYING",      "IDS_BLACKANDWHITEPHOTO",
                             "IDS_COLORDOCUMENTFASTER", "IDS_COLORDOCUMENTBETTERQUALITY", "IDS_FLATBEDCUSTOM"};
const Names kADFNames = {"IDS_ADFFASTER", "IDS_ADFBETTER", "IDS_ADFGRAY", "IDS_ADFCUSTOM"};

INSTANTIATE_TEST_SUITE_P(
    Sources, PresetTest,
    testing::Values(PresetCase{"Flatbed", 1, kFlatbedNames, {0, 0, 1, 2, 2, 2}, {300, 200, 200, 100, 200, 100}},
                    PresetCase{"ADF", 2, kADFNames, {2, 2, 1, 2}, {100, 300, 300, 100}},
                    PresetCase{
                        "UnknownCodeGetsADFSetUnderItsOwnCode", 7, kADFNames, {2, 2, 1, 2}, {100, 300, 300, 100}}),
    [](const auto& info) { return std::string(info.param.label); });

// Catches: presets or panel states in the user list, lists out of creation order, a source's
// configurations leaking into the other source, attributes lost or x and y not whole numbers.
TEST_F(StoreTest, UserConfigurationsListedPerSourceInCreationOrder) {
    EXPECT_TRUE(store().getConfigurationInPaperSource(1).empty());
    store().preSetConfigInPaperSource(1);
    store().uiSettingInPaperSource(1);
    UserConfig& first = store().createUserConfigInPaperSource(1, "Receipts", 1, 300, 12, 1, 17, 42, 3.25, 5.5);
    store().createUserConfigInPaperSource(2, "Feeder only", 2, 200, 5, 0, 0, 0, 8.27, 11.69);
    UserConfig& second = store().createUserConfigInPaperSource(1, "Photos", 2, 600, 0, 2, 0, 3, 3, 5);

    EXPECT_EQ(store().getConfigurationInPaperSource(1), (std::vector<UserConfig*>{&first, &second}));
    EXPECT_EQ(namesOf(store().getConfigurationInPaperSource(2)), Names{"Feeder only"});
    EXPECT_EQ(store().preSetConfigInPaperSource(1).size(), 6u);
    EXPECT_EQ(store().paperSourceTAG(1).configs().back(), &second) << "appended at the end";

    UserConfigCoreData& again = reopen();
    const auto configs = again.getConfigurationInPaperSource(1);
    ASSERT_EQ(namesOf(configs), (Names{"Receipts", "Photos"}));
    const UserConfig& r = *configs[0];
    EXPECT_FALSE(r.preSet);
    EXPECT_EQ(r.color, 1);
    EXPECT_EQ(r.dpi, 300);
    EXPECT_EQ(r.papersizetag, 12);
    EXPECT_EQ(r.unit, 1);
    EXPECT_EQ(r.x, 17.0);
    EXPECT_EQ(r.y, 42.0);
    EXPECT_EQ(r.width, 3.25);
    EXPECT_EQ(r.height, 5.5);
    EXPECT_EQ(namesOf(again.paperSourceTAG(1).configs()).size(), 8u) << "six presets and two";
    EXPECT_EQ(namesOf(again.paperSourceTAG(1).configs()).back(), "Photos");
}

// Catches: values wider than 16 bits stored unnarrowed, or narrowed differently after a reload.
TEST_F(StoreTest, CodesAreNarrowedToSixteenBits) {
    UserConfig& config = store().createUserConfigInPaperSource(1, "wide", 65538, 70000, -1, -1, 0, 0, 0, 0);
    EXPECT_EQ(config.color, 2);
    EXPECT_EQ(config.dpi, static_cast<int16_t>(70000));
    EXPECT_EQ(&store().paperSourceTAG(65537), &store().paperSourceTAG(1)) << "one record per code";
    EXPECT_EQ(reopen().getConfigurationInPaperSource(1).front()->dpi, static_cast<int16_t>(70000));
}

// Catches: updateConfiguration dropping the caller's fractional values or not committing them.
TEST_F(StoreTest, UpdateKeepsWhatTheCallerSet) {
    UserConfig& config = store().createUserConfigInPaperSource(1, "Draft", 0, 100, 3, 0, 1, 2, 8.5, 11);
    config.x = 12.75;
    config.y = 0.5;
    config.dpi = 600;
    EXPECT_TRUE(store().updateConfiguration(config, 1));
    EXPECT_FALSE(store().context().hasChanges());

    const UserConfig& back = *reopen().getConfigurationInPaperSource(1).front();
    EXPECT_EQ(back.x, 12.75);
    EXPECT_EQ(back.y, 0.5);
    EXPECT_EQ(back.dpi, 600);
}

struct RemoveCase {
    const char* label;
    std::string name;
    int paperSource;
    Names flatbedLeft;
    Names feederLeft;
};

class RemoveTest : public StoreTest, public testing::WithParamInterface<RemoveCase> {};

// Catches: removal matching loosely (case, other source), touching presets, or not persisting.
TEST_P(RemoveTest, RemovesOnlyExactUserConfigurationOfThatSource) {
    const RemoveCase& c = GetParam();
    store().preSetConfigInPaperSource(1);
    store().preSetConfigInPaperSource(2);
    store().createUserConfigInPaperSource(1, "Alpha", 2, 100, 3, 0, 0, 0, 0, 0);
    store().createUserConfigInPaperSource(1, "alpha", 2, 100, 3, 0, 0, 0, 0, 0);
    store().createUserConfigInPaperSource(2, "Alpha", 2, 100, 3, 0, 0, 0, 0, 0);
    store().createUserConfigInPaperSource(2, "IDS_ADFGRAY", 2, 100, 3, 0, 0, 0, 0, 0);
    const auto before = store().getConfigurationInPaperSource(c.paperSource);

    EXPECT_TRUE(store().removeConfiguration(c.name, c.paperSource));
    for (UserConfig* config : before)
        EXPECT_EQ(config->isDeleted(), config->name == c.name) << config->name;

    for (const char* when : {"in memory", "after reopening"}) {
        SCOPED_TRACE(when);
        UserConfigCoreData& s = when[0] == 'i' ? store() : reopen();
        EXPECT_EQ(namesOf(s.getConfigurationInPaperSource(1)), c.flatbedLeft);
        EXPECT_EQ(namesOf(s.getConfigurationInPaperSource(2)), c.feederLeft);
        EXPECT_EQ(namesOf(s.preSetConfigInPaperSource(1)), kFlatbedNames);
        EXPECT_EQ(namesOf(s.preSetConfigInPaperSource(2)), kADFNames);
        EXPECT_EQ(s.paperSourceTAG(1).configs().size(), 6 + c.flatbedLeft.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, RemoveTest,
    testing::Values(
        RemoveCase{"ExactNameInFlatbed", "Alpha", 1, {"alpha"}, {"Alpha", "IDS_ADFGRAY"}},
        RemoveCase{"OtherCaseMatchesNothing", "ALPHA", 1, {"Alpha", "alpha"}, {"Alpha", "IDS_ADFGRAY"}},
        RemoveCase{"UnknownName", "Beta", 1, {"Alpha", "alpha"}, {"Alpha", "IDS_ADFGRAY"}},
        RemoveCase{"SameNameInFeederOnly", "Alpha", 2, {"Alpha", "alpha"}, {"IDS_ADFGRAY"}},
        RemoveCase{"UserConfigNamedLikePreset", "IDS_ADFGRAY", 2, {"Alpha", "alpha"}, {"Alpha"}},
        RemoveCase{"PresetNameIsNeverRemoved", "IDS_EDITINGTEXT", 1, {"Alpha", "alpha"}, {"Alpha", "IDS_ADFGRAY"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Catches: wrong panel defaults, a new panel state per read, one shared between sources, panel
// state showing up as a configuration, or its own attributes not persisting.
TEST_F(StoreTest, PanelStatePerSourceWithDefaultsAndPersistence) {
    UISetting& flatbed = store().uiSettingInPaperSource(1);
    EXPECT_EQ(flatbed.color, 2);
    EXPECT_EQ(flatbed.dpi, 100);
    EXPECT_EQ(flatbed.unit, -1);
    EXPECT_EQ(flatbed.papersizetag, -1);
    EXPECT_EQ(flatbed.configIndex, -1);
    EXPECT_FALSE(flatbed.duplex.has_value());
    EXPECT_EQ(flatbed.source(), &store().paperSourceTAG(1));
    EXPECT_EQ(&store().uiSettingInPaperSource(1), &flatbed);
    EXPECT_NE(&store().uiSettingInPaperSource(2), &flatbed);
    EXPECT_TRUE(store().getConfigurationInPaperSource(1).empty());
    EXPECT_EQ(store().preSetConfigInPaperSource(1).size(), 6u);

    UISetting& feeder = store().uiSettingInPaperSource(2);
    feeder.configIndex = 3;
    feeder.duplex = true;
    feeder.duplexOrientation = 4;
    feeder.width = 8.5;
    feeder.height = 14;
    feeder.x = 0.25;
    EXPECT_TRUE(store().setUISetting(feeder, 2));

    UserConfigCoreData& again = reopen();
    const UISetting& back = again.uiSettingInPaperSource(2);
    EXPECT_EQ(back.configIndex, 3);
    EXPECT_EQ(back.duplex, std::optional<bool>(true));
    EXPECT_EQ(back.duplexOrientation, 4);
    EXPECT_EQ(back.height, 14.0);
    EXPECT_EQ(back.x, 0.25);
    EXPECT_FALSE(again.uiSettingInPaperSource(1).duplex.has_value());
    EXPECT_EQ(again.context().fetchUISettings().size(), 2u);
    EXPECT_TRUE(again.getConfigurationInPaperSource(2).empty());
}

// Catches: a record of another store linked into this one (it would dangle when that store goes).
TEST_F(StoreTest, PanelStateOfAnotherStoreIsRefused) {
    TempFolder other;
    UserConfigCoreData otherStore(other.file("other.sqlite"));
    LogCapture log;
    UISetting& mine = store().uiSettingInPaperSource(1);
    EXPECT_FALSE(store().setUISetting(otherStore.uiSettingInPaperSource(1), 1));
    EXPECT_EQ(store().paperSourceTAG(1).uiSetting(), &mine);
    EXPECT_EQ(log.count("CoreData Ergodic Data Error : "), 1);
}

// Catches: wrong file defaults, a second record per read, or copies not committed.
TEST_F(StoreTest, FileSettingDefaultsAndCopies) {
    FileSetting& setting = store().fileSetting();
    EXPECT_EQ(setting.dir, documentsDirectory());
    EXPECT_EQ(setting.prefix, "Scan");
    EXPECT_EQ(setting.extTag, 0);
    EXPECT_EQ(&store().fileSetting(), &setting);

    setting.prefix = "Invoice";
    setting.extTag = 1;
    EXPECT_TRUE(store().setFileSetting(setting));

    UserConfigCoreData& again = reopen();
    EXPECT_EQ(again.fileSetting().prefix, "Invoice");
    EXPECT_EQ(again.fileSetting().extTag, 1);
    EXPECT_EQ(again.context().fetchFileSettings().size(), 1u);
}

// Catches: setFileSetting on a fresh store not creating the record it copies into.
TEST_F(StoreTest, SetFileSettingOnFreshStoreCreatesOne) {
    TempFolder other;
    UserConfigCoreData source(other.file("source.sqlite"));
    FileSetting& values = source.fileSetting();
    values.dir = "/srv/scans";
    values.prefix = "";
    values.extTag = 2;
    EXPECT_TRUE(store().setFileSetting(values));
    const FileSetting& back = reopen().fileSetting();
    EXPECT_EQ(back.dir, "/srv/scans");
    EXPECT_EQ(back.prefix, "");
    EXPECT_EQ(back.extTag, 2);
}

struct NameCase {
    const char* label;
    std::string name;
    std::string nearMiss; // a pattern that a loose match would take for the name
};

class NameTest : public StoreTest, public testing::WithParamInterface<NameCase> {};

// Catches: names pasted into SQL, matched as patterns, cut at a NUL or mangled as text.
TEST_P(NameTest, StoredAndMatchedExactly) {
    const NameCase& c = GetParam();
    store().createUserConfigInPaperSource(1, "decoy", 0, 100, 3, 0, 0, 0, 0, 0);
    store().createUserConfigInPaperSource(1, c.name, 0, 100, 3, 0, 0, 0, 0, 0);

    EXPECT_EQ(namesOf(reopen().getConfigurationInPaperSource(1)), (Names{"decoy", c.name}));
    EXPECT_TRUE(store().removeConfiguration(c.nearMiss, 1));
    EXPECT_EQ(namesOf(reopen().getConfigurationInPaperSource(1)), (Names{"decoy", c.name}));
    EXPECT_TRUE(store().removeConfiguration(c.name, 1));
    EXPECT_EQ(namesOf(reopen().getConfigurationInPaperSource(1)), Names{"decoy"});
    EXPECT_EQ(rawQuery(path(), "PRAGMA integrity_check"), Names{"ok"});
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NameTest,
    testing::Values(NameCase{"SingleQuote", "O'Brien", "O''Brien"},
                    NameCase{"DoubleQuote", "say \"cheese\"", "say cheese"}, NameCase{"Percent", "100% size", "100%"},
                    NameCase{"LikeWildcards", "a_b", "a%"}, NameCase{"SqlWords", "x'); DROP TABLE UserConfig; --", "x"},
                    NameCase{"Unicode", "Größe 日本語 🙂", "Grosse"}, NameCase{"Backslash", "C:\\scans\\", "C:"},
                    NameCase{"EmbeddedNul", std::string("a\0b", 3), "a"}, NameCase{"Empty", "", " "}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace rq::test
