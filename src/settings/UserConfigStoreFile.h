#pragma once
// The SQLite file behind the settings store: opening it safely, its schema and version, reading
// every row once, and writing a set of changes inside one transaction. Values are bound to
// prepared statements, never pasted into SQL.
// Thread contract: thread-bound (the thread that uses the store).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace rq {

// Rows as the file holds them. Relationship columns hold row ids; 0 means none.
struct PaperSourceTAGRow {
    int64_t id = 0;
    int16_t tag = 0;
};

struct UserConfigRow {
    int64_t id = 0;
    int64_t papersource = 0;
    int64_t position = 0; // place in the source's ordered list
    std::string name;
    int16_t color = 0;
    int16_t dpi = 0;
    int16_t papersizetag = -1;
    int16_t unit = -1;
    double x = 0, y = 0, width = 0, height = 0;
    bool preSet = false;
};

struct UISettingRow {
    UserConfigRow config; // position unused
    int64_t source = 0;
    int32_t configIndex = -1;
    std::optional<bool> duplex;
    int32_t duplexOrientation = 1;
};

struct FileSettingRow {
    int64_t id = 0;
    std::string dir;
    std::string prefix;
    int16_t extTag = 0;
};

// Equality as the store sees it: doubles compare by their bits, so a NaN set by a caller does not
// count as a change at every commit.
bool sameRow(const PaperSourceTAGRow& a, const PaperSourceTAGRow& b);
bool sameRow(const UserConfigRow& a, const UserConfigRow& b);
bool sameRow(const UISettingRow& a, const UISettingRow& b);
bool sameRow(const FileSettingRow& a, const FileSettingRow& b);

struct StoreContents {
    std::vector<PaperSourceTAGRow> paperSources; // each list in row-id (creation) order
    std::vector<UserConfigRow> configs;
    std::vector<UISettingRow> uiSettings;
    std::vector<FileSettingRow> fileSettings;
};

class UserConfigStoreFile {
public:
    struct Column; // a named column value; private to the file's statements

    // Layout version kept in PRAGMA user_version; a file with a higher one is left alone.
    static constexpr int kSchemaVersion = 1;
    // Marks the file as this application's (PRAGMA application_id, "RQSC").
    static constexpr int32_t kApplicationID = 0x52515343;

    // Opens or creates the file. A file that is not a database, fails its check, carries another
    // application's tables or a newer version is not written to: the result is null and `error`
    // says why. `busyTimeoutMs` bounds the wait for another process's transaction.
    static std::unique_ptr<UserConfigStoreFile> open(const std::string& path, int busyTimeoutMs, std::string& error);
    ~UserConfigStoreFile();
    UserConfigStoreFile(const UserConfigStoreFile&) = delete;
    UserConfigStoreFile& operator=(const UserConfigStoreFile&) = delete;

    // Reads every row as of one moment. False leaves `contents` empty. A code its field cannot
    // hold, or one that is not a number, reads as the value the panel shows for an unknown code.
    bool load(StoreContents& contents);

    // Merges what two processes that created a fresh store at once left doubled: one paper-source
    // record per code (the others' members move to it), one preset per name and source, one panel
    // state per source, one file setting (the one that is read). Writes only when something is
    // doubled.
    bool repairDuplicates();

    // One write transaction. Inserts fill in the row's id. After a failure call rollback().
    bool begin();
    bool insert(PaperSourceTAGRow& row);
    bool insert(UserConfigRow& row);
    bool insert(UISettingRow& row);
    bool insert(FileSettingRow& row);
    // An update writes only the columns that differ between `saved` (what this process last read
    // or wrote) and `row`, and only where the file still holds the saved values, or a value that
    // reads as them (load() reads a code its field cannot hold as a valid one): a row another
    // process removed, or changed in one of those columns, fails with conflicted() set.
    bool update(const PaperSourceTAGRow& saved, const PaperSourceTAGRow& row);
    bool update(const UserConfigRow& saved, const UserConfigRow& row);
    bool update(const UISettingRow& saved, const UISettingRow& row);
    bool update(const FileSettingRow& saved, const FileSettingRow& row);
    bool removeUserConfig(int64_t id);
    bool commit();
    void rollback();

    // Rows another process wrote inside this transaction's view, in row-id order: what a record
    // about to be inserted should become instead, so that two processes creating the same
    // record at once end with one row.
    std::vector<int64_t> paperSourceIDs(int16_t tag);
    std::vector<int64_t> presetIDs(int64_t papersource, const std::string& name);
    std::vector<int64_t> uiSettingIDs(int64_t source);
    std::vector<int64_t> fileSettingIDs();

    const std::string& lastError() const { return lastError_; }
    // Whether the last failure was another process's change (or removal) of a row being updated.
    bool conflicted() const { return conflicted_; }
    const std::string& path() const { return path_; }

private:
    UserConfigStoreFile(sqlite3* db, std::string path);
    bool exec(const char* sql);
    bool fail(const std::string& what);
    bool readTables(StoreContents& contents);
    // Writes the columns that differ between saved and row, where the file holds the saved values
    // when onlyIfSaved: the number of rows changed (1 when nothing differs), -1 on failure.
    int updateColumns(const char* table, int64_t id, const std::vector<Column>& saved, const std::vector<Column>& row,
                      bool onlyIfSaved);
    template <class Row>
    bool updateRow(const char* table, int64_t id, const Row& saved, const Row& row);
    std::vector<int64_t> ids(const char* sql, const std::vector<Column>& parameters);

    sqlite3* db_ = nullptr;
    std::string path_;
    std::string lastError_;
    bool conflicted_ = false;
};

} // namespace rq
