// The store file: left untouched when it is not ours or not sound, never written without a
// pending change, and a failed commit keeps its changes for the next one.

#include "settings/UserConfigCoreData.h"

#include "StoreTestSupport.h"

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <type_traits>

namespace rq::test {
namespace {

using Names = std::vector<std::string>;

// Serves for building a new file and for altering an existing one, since sqlite3_open creates the
// file when it is missing and otherwise opens what is there. A failed ASSERT marks the test as
// failed but returns only from this helper.
void makeForeignDatabase(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// One way to make the store path unusable. The make function runs before any store is opened by
// the test body, and label becomes the suffix of the test's name.
struct UnusableCase {
    const char* label;
    std::function<void(const std::string& path)> make;
};

class UnusableFileTest : public testing::TestWithParam<UnusableCase> {};

// Catches: a file that is not ours, not sound or newer being rewritten, deleted or initialised
// over, or the store failing to work in memory when it cannot use the file.
TEST_P(UnusableFileTest, LeftUntouchedAndStoreWorksInMemory) {
    TempFolder folder;
    const std::string path = folder.file(UserConfigCoreData::kStoreFileName);
    GetParam().make(path);
    // A folder has no bytes to compare, so it takes another route at the end: it must still be
    // empty.
    const bool isFolder = std::filesystem::is_directory(path);
    const std::string before = isFolder ? std::string() : readBytes(path);

    // Starts before the store is constructed, so that a message logged while the file is being
    // opened is counted too.
    LogCapture log;
    {
        // The store lives in its own scope, so the comparisons below also cover anything it would
        // write while closing.
        UserConfigCoreData store(path);
        EXPECT_EQ(store.preSetConfigInPaperSource(1).size(), 6u);
        EXPECT_EQ(store.preSetConfigInPaperSource(1).size(), 6u) << "created once, in memory";
        UserConfig& mine = store.createUserConfigInPaperSource(1, "Mine", 2, 300, 5, 1, 0, 0, 0, 0);
        // Compares pointers, not contents: the reference returned by the create call must be the
        // very object the store lists. The six presets do not appear in this list.
        EXPECT_EQ(store.getConfigurationInPaperSource(1), std::vector<UserConfig*>{&mine});
        EXPECT_FALSE(store.context().isPersistent());
        // False because the commit cannot reach the file. The record itself stays usable, and its
        // change stays pending.
        EXPECT_FALSE(store.updateConfiguration(mine, 1));
        EXPECT_TRUE(store.context().hasChanges()) << "kept pending";
        // The result reports the failed commit, not a failed removal: the next line finds the
        // configuration gone from memory.
        EXPECT_FALSE(store.removeConfiguration("Mine", 1));
        EXPECT_TRUE(store.getConfigurationInPaperSource(1).empty());
        // With nothing readable on disk, the records come up with their defaults, the prefix
        // "Scan" and 100 dpi.
        EXPECT_EQ(store.fileSetting().prefix, "Scan");
        EXPECT_EQ(store.uiSettingInPaperSource(1).dpi, 100);
    }
    // An exact count, whereas the next one is a lower bound. Every call above works on the same
    // store, so a store that tried the bad file again on each call would raise this number.
    EXPECT_EQ(log.count("CoreData Update Data Error : "), 1) << "the open is logged once";
    EXPECT_GE(log.count("CoreData Ergodic Data Error : "), 4) << "the preset set, update, removal, file setting";

    if (isFolder) {
        EXPECT_TRUE(std::filesystem::is_empty(path));
    } else {
        EXPECT_EQ(readBytes(path), before);
    }
    // SQLite puts these side files next to the database when it writes, so one left here would
    // show that a write was begun even if the main file kept its bytes.
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

// Builds a genuine store first and then damages it from byte 4096 on. SQLite's file header lies in
// the first 100 bytes and stays intact, so a look at the header alone cannot tell this file from a
// sound one.
void corruptAfterFirstPage(const std::string& path) {
    {
        UserConfigCoreData store(path);
        store.preSetConfigInPaperSource(1);
        store.fileSetting();
    }
    std::string bytes = readBytes(path);
    // With 4096 bytes or fewer the loop below would change nothing, and the case would hand over a
    // sound file.
    ASSERT_GT(bytes.size(), 4096u);
    // The pattern is fixed, so each run damages the file alike. Only the low byte survives the
    // cast: i = 4096 gives 0xA5, and i = 4097 gives 0xA5 ^ 0x83 = 0x26.
    for (size_t i = 4096; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(0xA5 ^ (i * 131));
    writeBytes(path, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableFileTest,
    testing::Values(UnusableCase{"NotADatabase",
                                 [](const std::string& p) { writeBytes(p, std::string(5000, 'x') + "settings"); }},
                    UnusableCase{"CorruptPages", corruptAfterFirstPage},
                    UnusableCase{"ForeignTables",
                                 [](const std::string& p) {
                                     // A sound SQLite file with somebody else's table and a row in
                                     // it, which would be lost if the store set up its own layout
                                     // here.
                                     makeForeignDatabase(p, "CREATE TABLE Other(a); INSERT INTO Other VALUES(1);");
                                 }},
                    UnusableCase{"OtherApplicationID",
                                 [](const std::string& p) { makeForeignDatabase(p, "PRAGMA application_id=1234;"); }},
                    UnusableCase{"NewerLayoutVersion",
                                 [](const std::string& p) {
                                     {
                                         // The store is closed again before the version is
                                         // changed, so the file is a complete one of our own and
                                         // differs from a usable file only in its user_version.
                                         UserConfigCoreData store(p);
                                         store.fileSetting();
                                     }
                                     makeForeignDatabase(p, "PRAGMA user_version=2;");
                                 }},
                    UnusableCase{"PathIsAFolder", [](const std::string& p) { std::filesystem::create_directory(p); }}),
    [](const auto& info) { return std::string(info.param.label); });

// Bytes alone would miss a rewrite with identical content, and the modification time gives that
// away.
struct FileState {
    std::string bytes;
    timespec modified{};
    off_t size = 0;
};

FileState stateOf(const std::string& path) {
    FileState state;
    struct stat info {};
    // If stat fails, the time and size stay zero. st_mtim carries nanoseconds, so two writes
    // within one second can still be told apart.
    if (stat(path.c_str(), &info) == 0) {
        state.modified = info.st_mtim;
        state.size = info.st_size;
    }
    state.bytes = readBytes(path);
    return state;
}

// One operation on a store whose records are already in the file. The run function may hold
// expectations of its own, such as a commit with nothing to write still returning true.
struct NoWriteCase {
    const char* label;
    std::function<void(UserConfigCoreData&)> run;
    bool writes; // the control: a real change does reach the file
};

class NoWriteTest : public testing::TestWithParam<NoWriteCase> {};

// Catches: a commit that writes (or an open that rewrites) when nothing changed.
TEST_P(NoWriteTest, FileUnchangedWithoutPendingChange) {
    TempFolder folder;
    const std::string path = folder.file(UserConfigCoreData::kStoreFileName);
    {
        // Creates each kind of record beforehand. A record missing from the file would be created
        // on first access in the second store, and that would be a real change.
        UserConfigCoreData store(path);
        store.preSetConfigInPaperSource(1);
        // Creating a configuration does not commit by itself. The row reaches the file with a
        // later commit, such as the one fileSetting() makes for its new record.
        store.createUserConfigInPaperSource(1, "Kept", 1, 200, 3, 0, 4, 5, 0, 0);
        store.uiSettingInPaperSource(1);
        store.fileSetting();
    }
    // Taken after the first store is closed, so its last writes belong to the starting state.
    // Opening the second store falls between the two snapshots and is therefore tested as well.
    const FileState before = stateOf(path);

    UserConfigCoreData store(path);
    GetParam().run(store);
    // The second store is still open here, so the control passes only if a commit has reached the
    // main file by the time the call returns.
    const FileState after = stateOf(path);

    // Without this control the other cases would also pass if the store never wrote anything.
    if (GetParam().writes) {
        EXPECT_NE(after.bytes, before.bytes);
        return;
    }
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, NoWriteTest,
    testing::Values(
        NoWriteCase{"ReadEverything",
                    [](UserConfigCoreData& s) {
                        s.preSetConfigInPaperSource(1);
                        s.getConfigurationInPaperSource(1);
                        s.uiSettingInPaperSource(1);
                        s.fileSetting();
                    },
                    false},
        NoWriteCase{"UpdateUnchanged",
                    [](UserConfigCoreData& s) {
                        EXPECT_TRUE(s.updateConfiguration(*s.getConfigurationInPaperSource(1)[0], 1));
                    },
                    false},
        NoWriteCase{"SetSamePanelState",
                    [](UserConfigCoreData& s) { EXPECT_TRUE(s.setUISetting(s.uiSettingInPaperSource(1), 1)); }, false},
        NoWriteCase{"SetSameFileSetting", [](UserConfigCoreData& s) { EXPECT_TRUE(s.setFileSetting(s.fileSetting())); },
                    false},
        NoWriteCase{"RemoveUnknownName", [](UserConfigCoreData& s) { EXPECT_TRUE(s.removeConfiguration("Nobody", 1)); },
                    false},
        NoWriteCase{"ChangeBackBeforeCommit",
                    [](UserConfigCoreData& s) {
                        UserConfig& c = *s.getConfigurationInPaperSource(1)[0];
                        // The record passes through 600 and returns to 200, the value stored for
                        // "Kept". A store that marked a record as changed on any assignment,
                        // without comparing it with the stored value, would write here.
                        c.dpi = 600;
                        c.dpi = 200;
                        EXPECT_TRUE(s.updateConfiguration(c, 1));
                    },
                    false},
        NoWriteCase{"ControlRealChangeWrites",
                    [](UserConfigCoreData& s) {
                        UserConfig& c = *s.getConfigurationInPaperSource(1)[0];
                        c.dpi = 600;
                        EXPECT_TRUE(s.updateConfiguration(c, 1));
                    },
                    true}),
    [](const auto& info) { return std::string(info.param.label); });

// A field of a stored record as a case reaches it through the store: read it, and set it and
// commit. The configuration is the one user configuration of the flatbed.
struct Field {
    std::function<int64_t(UserConfigCoreData&)> get;
    // Returns what the commit returned, so a false means that the value did not reach the file.
    std::function<bool(UserConfigCoreData&, int64_t)> set;
};

int64_t numberOf(int64_t value) {
    return value;
}
// Keeps three states apart in one number: -1 for not set, 0 for false and 1 for true.
int64_t numberOf(std::optional<bool> value) {
    return value ? int64_t(*value) : -1;
}

// Value is deduced from the member pointer. An optional flag becomes true for anything but 0 and
// is never left unset; other members are narrowed by the cast, so a case must pass a value that
// fits the field.
template <class Record, class Value>
void setNumber(Record& record, Value Record::*member, int64_t value) {
    if constexpr (std::is_same_v<Value, std::optional<bool>>)
        record.*member = value != 0;
    else
        record.*member = static_cast<Value>(value);
}

// Holds only the member pointer and looks the record up on each call, so the same Field works on
// the first store and on the reopened one. front() needs at least one user configuration in the
// list.
template <class Value>
Field configField(Value UserConfig::*member) {
    return {[member](UserConfigCoreData& s) { return numberOf(s.getConfigurationInPaperSource(1).front()->*member); },
            [member](UserConfigCoreData& s, int64_t value) {
                UserConfig& config = *s.getConfigurationInPaperSource(1).front();
                setNumber(config, member, value);
                return s.updateConfiguration(config, 1);
            }};
}

// Record need not be UISetting: the PanelDpi case passes &UserConfig::dpi, which compiles only if
// the member belongs to UISetting or to a base of it. Naming both template arguments of setNumber
// lets the pointer convert, where deduction would find two different record types.
template <class Value, class Record>
Field panelField(Value Record::*member) {
    return {[member](UserConfigCoreData& s) { return numberOf(s.uiSettingInPaperSource(1).*member); },
            [member](UserConfigCoreData& s, int64_t value) {
                UISetting& setting = s.uiSettingInPaperSource(1);
                setNumber<UISetting, Value>(setting, member, value);
                return s.setUISetting(setting, 1);
            }};
}

Field fileExtTag() {
    return {[](UserConfigCoreData& s) { return int64_t(s.fileSetting().extTag); },
            [](UserConfigCoreData& s, int64_t value) {
                FileSetting& setting = s.fileSetting();
                setting.extTag = static_cast<int16_t>(value);
                return s.setFileSetting(setting);
            }};
}

struct StoredValueCase {
    const char* label;
    const char* table;
    const char* column;
    const char* stored; // SQL literal another program (or an old file) left in the column
    Field field;
    int64_t shown;   // the valid value the store reads it as
    int64_t changed; // the user's change, which must reach the file
};

// GoogleTest uses this to name the parameter in its messages; otherwise it would dump the raw
// bytes of the struct.
void PrintTo(const StoredValueCase& c, std::ostream* out) {
    *out << c.label;
}

class StoredValueTest : public testing::TestWithParam<StoredValueCase> {};

// Catches: a stored value beyond its field read as the wrapped remainder (70000 dpi as 4464), and
// every later change of that field reported as another program's, so the user's change is never
// saved.
TEST_P(StoredValueTest, ValueBeyondTheFieldReadsValidAndTheChangeIsSaved) {
    const StoredValueCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.file(UserConfigCoreData::kStoreFileName);
    {
        UserConfigCoreData store(path);
        store.createUserConfigInPaperSource(1, "Mine", 1, 300, 5, 1, 0, 0, 0, 0);
        // Together with the configuration above and fileSetting() below, this leaves a row in each
        // of the three tables. An UPDATE on an empty table would succeed without planting the bad
        // value.
        store.uiSettingInPaperSource(1).duplex = true;
        ASSERT_TRUE(store.setUISetting(store.uiSettingInPaperSource(1), 1));
        store.fileSetting();
    }
    // There is no WHERE, so each row of the table gets the value. It is pasted in as an SQL
    // literal, which is why the text case brings its own quotes. An UPDATE returns no rows, hence
    // the empty list.
    ASSERT_EQ(rawQuery(path, std::string("UPDATE ") + c.table + " SET " + c.column + "=" + c.stored), Names{});
    {
        LogCapture log;
        UserConfigCoreData store(path);
        EXPECT_EQ(c.field.get(store), c.shown);
        EXPECT_TRUE(c.field.set(store, c.changed));
        // The value in the file (70000) differs from the one the store shows (100). That
        // difference comes from reading and must not count as another program's write.
        EXPECT_FALSE(store.lastCommitConflicted());
        // The streamed front() is evaluated only when the expectation fails, which is when the
        // list has an element.
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    }
    UserConfigCoreData reopened(path);
    EXPECT_EQ(c.field.get(reopened), c.changed);
}

// In each row the changed value differs from the shown one; otherwise there would be nothing to
// commit and the bad value would stay in the file. For ConfigDpi, 70000 reads as 100, the user
// sets 600, and the reopened store must read 600.
INSTANTIATE_TEST_SUITE_P(
    Fields, StoredValueTest,
    testing::Values(
        StoredValueCase{"ConfigDpi", "UserConfig", "dpi", "70000", configField(&UserConfig::dpi), 100, 600},
        StoredValueCase{"ConfigDpiNegative", "UserConfig", "dpi", "-70000", configField(&UserConfig::dpi), 100, 200},
        StoredValueCase{"ConfigDpiText", "UserConfig", "dpi", "'high'", configField(&UserConfig::dpi), 100, 600},
        StoredValueCase{"ConfigColor", "UserConfig", "color", "65538", configField(&UserConfig::color), 2, 0},
        StoredValueCase{"ConfigPaperSize", "UserConfig", "papersizetag", "-40000",
                        configField(&UserConfig::papersizetag), -1, 3},
        StoredValueCase{"ConfigUnit", "UserConfig", "unit", "99999", configField(&UserConfig::unit), -1, 2},
        StoredValueCase{"PanelDpi", "UISetting", "dpi", "70000", panelField(&UserConfig::dpi), 100, 300},
        StoredValueCase{"PanelConfigIndex", "UISetting", "configIndex", "5000000000",
                        panelField(&UISetting::configIndex), -1, 2},
        StoredValueCase{"PanelDuplexOrientation", "UISetting", "duplexOrientation", "-5000000000",
                        panelField(&UISetting::duplexOrientation), 1, 3},
        StoredValueCase{"PanelDuplexFlag", "UISetting", "duplex", "2", panelField(&UISetting::duplex), 1, 0},
        StoredValueCase{"FileType", "FileSetting", "extTag", "70000", fileExtTag(), 0, 2}),
    [](const auto& info) { return std::string(info.param.label); });

// Catches: a failed transaction leaving records marked as written (they would never be written,
// or be written twice), or the failure not logged.
TEST(CommitFailure, ChangesStayPendingUntilTheNextCommitSucceeds) {
    TempFolder folder;
    const std::string path = folder.file(UserConfigCoreData::kStoreFileName);
    UserConfigCoreData store(path, UserConfigStoreTiming{0});
    // Runs before the lock is taken and before the log is captured, so its own file access has no
    // part in the two failures counted below.
    store.paperSourceTAG(1);

    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &locker), SQLITE_OK);
    // An exclusive transaction on a second connection keeps the store from committing until it
    // ends.
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    LogCapture log;
    UserConfig& config = store.createUserConfigInPaperSource(1, "Late", 0, 100, 3, 0, 0, 0, 0, 0);
    FileSetting& setting = store.fileSetting();
    setting.prefix = "Later";
    EXPECT_FALSE(store.setFileSetting(setting));
    EXPECT_TRUE(store.context().hasChanges());
    // Exactly two: creating the configuration tries no commit, fileSetting() fails to store its
    // new record, and setFileSetting() fails again.
    EXPECT_EQ(log.count("CoreData Ergodic Data Error : "), 2) << "fileSetting and setFileSetting";
    // The locker changed nothing, so this only releases the lock.
    ASSERT_EQ(sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(locker);

    // The config reference from before the failure is still valid. Only the configuration is
    // passed, yet the commit takes all pending records, so the file setting must arrive with it.
    EXPECT_TRUE(store.updateConfiguration(config, 1));
    EXPECT_FALSE(store.context().hasChanges());
    // Equality with a one-element list catches both a lost row and one written twice.
    EXPECT_EQ(rawQuery(path, "SELECT name FROM UserConfig"), Names{"Late"});
    EXPECT_EQ(rawQuery(path, "SELECT prefix FROM FileSetting"), Names{"Later"});
}

} // namespace
} // namespace rq::test
