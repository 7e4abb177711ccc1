/*
 * Opens the SQLite file behind the settings and turns its rows into plain row structs and back.
 * open() yields an object only after the header, layout and integrity checks pass; load() then
 * reads the four tables in one snapshot. Writes belong between begin() and commit(), with
 * rollback() after a failure. An update takes the row as last read and the row to write, touches
 * only the columns that differ, and reports a conflict when another process changed those first.
 * Failed writes leave their text in lastError_, and conflicted_ marks the conflict case.
 */
#include "settings/UserConfigStoreFile.h"

#include <bit>
#include <sqlite3.h>
#include <utility>

namespace rq {

namespace {

bool sameDouble(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// A column's value as SQLite holds it: NULL, integer, real or text.
struct ColumnValue {
    enum class Kind { Null, Integer, Real, Text };
    Kind kind = Kind::Null;
    int64_t integer = 0;
    double real = 0;
    std::string text;

    ColumnValue() = default;
    // Callers cast narrower integers to int64_t first: an int16_t argument would be ambiguous
    // between this constructor and the one taking a double.
    ColumnValue(int64_t value) : kind(Kind::Integer), integer(value) {}
    ColumnValue(double value) : kind(Kind::Real), real(value) {}
    ColumnValue(std::string value) : kind(Kind::Text), text(std::move(value)) {}
};

// Members that the kind does not use keep their defaults, so comparing all of them is correct. The
// kind is compared too, which keeps NULL apart from integer 0 and integer 1 apart from real 1.0.
bool sameValue(const ColumnValue& a, const ColumnValue& b) {
    return a.kind == b.kind && a.integer == b.integer && sameDouble(a.real, b.real) && a.text == b.text;
}

// One prepared statement; parameters are bound in order, columns read by index.
class Statement {
public:
    // A failed prepare is kept in rc_ instead of being reported here; step() then returns it, so
    // callers check once, after binding and running.
    Statement(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1, hence the increment before use. The order of the calls
    // decides which placeholder gets which value.
    void integer(int64_t value) { track(sqlite3_bind_int64(stmt_, ++index_, value)); }
    void real(double value) { track(sqlite3_bind_double(stmt_, ++index_, value)); }
    void text(const std::string& value) {
        // Explicit length: a name with an embedded NUL is kept whole.
        track(sqlite3_bind_text64(stmt_, ++index_, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    // Row id 0 means "no record" in the row structs and is stored as NULL; readConfig() and
    // readRow() turn NULL back into 0.
    void rowID(int64_t id) {
        if (id == 0)
            track(sqlite3_bind_null(stmt_, ++index_));
        else
            integer(id);
    }
    void value(const ColumnValue& value) {
        switch (value.kind) {
        case ColumnValue::Kind::Integer: integer(value.integer); break;
        case ColumnValue::Kind::Real: real(value.real); break;
        case ColumnValue::Kind::Text: text(value.text); break;
        case ColumnValue::Kind::Null: track(sqlite3_bind_null(stmt_, ++index_)); break;
        }
    }
    // Keeps three states apart: 1, 0, and NULL for a flag that was never set.
    void flag(std::optional<bool> value) {
        if (value)
            integer(*value ? 1 : 0);
        else
            track(sqlite3_bind_null(stmt_, ++index_));
    }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() {
        // A statement whose prepare or any bind failed is not run, so a row is never written with
        // a parameter left unbound by an error.
        if (rc_ != SQLITE_OK)
            return rc_;
        const int rc = sqlite3_step(stmt_);
        // Remembers the failure so that error() can name it and a further step() returns it
        // instead of trying again.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            rc_ = rc;
        return rc;
    }
    // For statements that return no rows; one that yields a row counts as failed here.
    bool run() { return step() == SQLITE_DONE; }

    int64_t columnInteger(int column) const { return sqlite3_column_int64(stmt_, column); }
    double columnReal(int column) const { return sqlite3_column_double(stmt_, column); }
    bool columnIsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    bool columnIsInteger(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER; }
    std::string columnText(int column) const {
        // The text is fetched before its size: sqlite3_column_text may convert the value, and
        // sqlite3_column_bytes must count the converted form.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        const int size = sqlite3_column_bytes(stmt_, column);
        return data == nullptr || size <= 0 ? std::string() : std::string(data, size);
    }

    // The second part is the connection's latest message, so call this before anything else uses
    // the same connection.
    std::string error() const { return std::string(sqlite3_errstr(rc_)) + " (" + sqlite3_errmsg(db_) + ")"; }

private:
    // Keeps the first error only. After a failed prepare each bind fails as well, and those later
    // codes would hide the cause.
    void track(int rc) {
        if (rc != SQLITE_OK && rc_ == SQLITE_OK)
            rc_ = rc;
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
    int index_ = 0;
};

// A stored code as its 16- or 32-bit field. Another program or an old file may have left a value
// the field cannot hold, or no number at all: that reads as `fallback`, the value the panel shows
// for a code it does not know, not as a wrapped remainder that looks like another valid code.
template <class Field>
Field fieldOf(const Statement& s, int column, Field fallback) {
    // SQLite lets an INTEGER column hold text, a real or NULL. The type is tested before the value
    // is read, because reading would quietly convert it and text would become 0.
    if (!s.columnIsInteger(column))
        return fallback;
    const int64_t value = s.columnInteger(column);
    // For an int16_t field, a stored 70000 is out of range and gives the fallback; a plain cast
    // would give 70000 - 65536 = 4464.
    return std::in_range<Field>(value) ? static_cast<Field>(value) : fallback;
}

// Columns shared by configurations and panel states, in this order in every statement below.
void bindConfig(Statement& s, const UserConfigRow& row) {
    s.rowID(row.papersource);
    s.text(row.name);
    s.integer(row.color);
    s.integer(row.dpi);
    s.integer(row.papersizetag);
    s.integer(row.unit);
    s.real(row.x);
    s.real(row.y);
    s.real(row.width);
    s.real(row.height);
    s.integer(row.preSet ? 1 : 0);
}

// `first` is the index at which the kConfigColumns block starts in the query: 2 for
// configurations, after id and position, and 5 for panel states, after id and four columns of
// their own.
void readConfig(const Statement& s, int first, UserConfigRow& row) {
    row.papersource = s.columnIsNull(first) ? 0 : s.columnInteger(first);
    row.name = s.columnText(first + 1);
    // The fallbacks are colour 2, 100 dpi, and -1 for a paper size or unit that is not set.
    row.color = fieldOf<int16_t>(s, first + 2, 2);
    row.dpi = fieldOf<int16_t>(s, first + 3, 100);
    row.papersizetag = fieldOf<int16_t>(s, first + 4, -1);
    row.unit = fieldOf<int16_t>(s, first + 5, -1);
    row.x = s.columnReal(first + 6);
    row.y = s.columnReal(first + 7);
    row.width = s.columnReal(first + 8);
    row.height = s.columnReal(first + 9);
    row.preSet = s.columnInteger(first + 10) != 0;
}

// Used by both the selects and the inserts, so reading and writing share one column order.
constexpr const char* kConfigColumns = "papersource,name,color,dpi,papersizetag,unit,x,y,width,height,preSet";

// Each statement is one literal split over lines; the parentheses say so to the compiler.
const char* const kCreateSchema[] = {
    ("CREATE TABLE PaperSourceTAG(id INTEGER PRIMARY KEY AUTOINCREMENT, tag INTEGER NOT NULL)"),
    ("CREATE TABLE UserConfig(id INTEGER PRIMARY KEY AUTOINCREMENT, papersource INTEGER,"
     " name TEXT NOT NULL, color INTEGER, dpi INTEGER, papersizetag INTEGER, unit INTEGER,"
     " x REAL, y REAL, width REAL, height REAL, preSet INTEGER NOT NULL,"
     " position INTEGER NOT NULL DEFAULT 0)"),
    ("CREATE TABLE UISetting(id INTEGER PRIMARY KEY AUTOINCREMENT, papersource INTEGER,"
     " name TEXT NOT NULL, color INTEGER, dpi INTEGER, papersizetag INTEGER, unit INTEGER,"
     " x REAL, y REAL, width REAL, height REAL, preSet INTEGER NOT NULL,"
     " source INTEGER, configIndex INTEGER, duplex INTEGER, duplexOrientation INTEGER)"),
    ("CREATE TABLE FileSetting(id INTEGER PRIMARY KEY AUTOINCREMENT, dir TEXT NOT NULL,"
     " prefix TEXT NOT NULL, extTag INTEGER)"),
};

struct Header {
    int64_t applicationID = 0;
    int64_t userVersion = 0;
    int64_t objects = 0;
};

// Expects a query that yields one row with one number; no row at all is treated as a failure, like
// an error code.
bool readInteger(sqlite3* db, const char* sql, int64_t& value, std::string& error) {
    Statement s(db, sql);
    if (s.step() != SQLITE_ROW) {
        error = s.error();
        return false;
    }
    value = s.columnInteger(0);
    return true;
}

// Reading the header is also what tells a database from any other file.
bool readHeader(sqlite3* db, Header& header, std::string& error) {
    return readInteger(db, "PRAGMA application_id", header.applicationID, error) &&
           readInteger(db, "PRAGMA user_version", header.userVersion, error) &&
           readInteger(db, "SELECT count(*) FROM sqlite_master", header.objects, error);
}

// All three must be zero. A database with both identifiers at 0 but, say, three tables in it
// belongs to somebody else and must not get this schema.
bool isFresh(const Header& header) {
    return header.applicationID == 0 && header.userVersion == 0 && header.objects == 0;
}

} // namespace

// One column of a row, named as in the schema; no value stands for NULL.
struct UserConfigStoreFile::Column {
    const char* name;
    ColumnValue value;
};

namespace {

using Column = UserConfigStoreFile::Column;

// Uses the same 0-to-NULL rule as Statement::rowID(), so that a comparison and an insert agree on
// what an absent reference looks like.
ColumnValue rowIDValue(int64_t id) {
    return id == 0 ? ColumnValue() : ColumnValue(id);
}

std::vector<Column> columnsOf(const PaperSourceTAGRow& row) {
    return {{"tag", int64_t(row.tag)}};
}

// The order only has to be the same for both rows being compared, since updateColumns() pairs them
// by index. "position" must stay last, because the panel state's version removes it with
// pop_back().
std::vector<Column> columnsOf(const UserConfigRow& row) {
    return {{"papersource", rowIDValue(row.papersource)},
            {"name", row.name},
            {"color", int64_t(row.color)},
            {"dpi", int64_t(row.dpi)},
            {"papersizetag", int64_t(row.papersizetag)},
            {"unit", int64_t(row.unit)},
            {"x", row.x},
            {"y", row.y},
            {"width", row.width},
            {"height", row.height},
            {"preSet", int64_t(row.preSet ? 1 : 0)},
            {"position", row.position}};
}

std::vector<Column> columnsOf(const UISettingRow& row) {
    std::vector<Column> columns = columnsOf(row.config);
    columns.pop_back(); // a panel state has no place in a list
    columns.push_back({"source", rowIDValue(row.source)});
    columns.push_back({"configIndex", int64_t(row.configIndex)});
    // An unset flag becomes NULL rather than 0, so going from unset to off is seen as a change and
    // gets written.
    columns.push_back({"duplex", row.duplex ? ColumnValue(int64_t(*row.duplex ? 1 : 0)) : ColumnValue()});
    columns.push_back({"duplexOrientation", int64_t(row.duplexOrientation)});
    return columns;
}

std::vector<Column> columnsOf(const FileSettingRow& row) {
    return {{"dir", row.dir}, {"prefix", row.prefix}, {"extTag", int64_t(row.extTag)}};
}

// Each table's query and the reading of one of its rows: a load and the conflict check of an
// update read rows the same way.
std::string selectOf(const PaperSourceTAGRow&) {
    return "SELECT id, tag FROM PaperSourceTAG";
}

void readRow(const Statement& s, PaperSourceTAGRow& row) {
    row.id = s.columnInteger(0);
    // A tag that does not fit its field reads as 0.
    row.tag = fieldOf<int16_t>(s, 1, 0);
}

std::string selectOf(const UserConfigRow&) {
    return std::string("SELECT id, position, ") + kConfigColumns + " FROM UserConfig";
}

void readRow(const Statement& s, UserConfigRow& row) {
    row.id = s.columnInteger(0);
    row.position = s.columnInteger(1);
    readConfig(s, 2, row);
}

std::string selectOf(const UISettingRow&) {
    return std::string("SELECT id, source, configIndex, duplex, duplexOrientation, ") + kConfigColumns +
           " FROM UISetting";
}

// The column indexes follow selectOf(const UISettingRow&): id 0, source 1, configIndex 2, duplex
// 3, duplexOrientation 4, then the shared block from 5.
void readRow(const Statement& s, UISettingRow& row) {
    row.config.id = s.columnInteger(0);
    row.source = s.columnIsNull(1) ? 0 : s.columnInteger(1);
    row.configIndex = fieldOf<int32_t>(s, 2, -1);
    if (!s.columnIsNull(3))
        row.duplex = s.columnInteger(3) != 0;
    row.duplexOrientation = fieldOf<int32_t>(s, 4, 1);
    readConfig(s, 5, row.config);
}

std::string selectOf(const FileSettingRow&) {
    return "SELECT id, dir, prefix, extTag FROM FileSetting";
}

void readRow(const Statement& s, FileSettingRow& row) {
    row.id = s.columnInteger(0);
    row.dir = s.columnText(1);
    row.prefix = s.columnText(2);
    row.extTag = fieldOf<int16_t>(s, 3, 0);
}

// Every row of a table in row-id order, or only the row `id` names (none when it is gone).
template <class Row>
bool readRows(sqlite3* db, int64_t id, std::vector<Row>& rows, std::string& error) {
    // Id 0 can stand for "all rows" because AUTOINCREMENT hands out ids from 1. The empty Row only
    // picks the overload of selectOf().
    const std::string sql = selectOf(Row()) + (id != 0 ? " WHERE id=?" : " ORDER BY id");
    Statement s(db, sql.c_str());
    if (id != 0)
        s.integer(id);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        Row row;
        readRow(s, row);
        rows.push_back(std::move(row));
    }
    // The loop also ends on an error, so the last code has to be looked at. On failure `rows` may
    // already hold some of the table.
    if (rc == SQLITE_DONE)
        return true;
    error = s.error();
    return false;
}

} // namespace

bool sameRow(const PaperSourceTAGRow& a, const PaperSourceTAGRow& b) {
    return a.id == b.id && a.tag == b.tag;
}

// Compares the id and position as well as the values, with the doubles compared bit for bit.
bool sameRow(const UserConfigRow& a, const UserConfigRow& b) {
    return a.id == b.id && a.papersource == b.papersource && a.position == b.position && a.name == b.name &&
           a.color == b.color && a.dpi == b.dpi && a.papersizetag == b.papersizetag && a.unit == b.unit &&
           sameDouble(a.x, b.x) && sameDouble(a.y, b.y) && sameDouble(a.width, b.width) &&
           sameDouble(a.height, b.height) && a.preSet == b.preSet;
}

bool sameRow(const UISettingRow& a, const UISettingRow& b) {
    return sameRow(a.config, b.config) && a.source == b.source && a.configIndex == b.configIndex &&
           a.duplex == b.duplex && a.duplexOrientation == b.duplexOrientation;
}

bool sameRow(const FileSettingRow& a, const FileSettingRow& b) {
    return a.id == b.id && a.dir == b.dir && a.prefix == b.prefix && a.extTag == b.extTag;
}

// Takes over the connection; the destructor closes it.
UserConfigStoreFile::UserConfigStoreFile(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

UserConfigStoreFile::~UserConfigStoreFile() {
    sqlite3_close_v2(db_);
}

// Returns null with `error` filled when the file cannot be used. The order matters: header first,
// schema only for an empty database, then owner and layout, then integrity, so that another
// program's file is refused before any setting or table is written to it.
std::unique_ptr<UserConfigStoreFile> UserConfigStoreFile::open(const std::string& path, int busyTimeoutMs,
                                                               std::string& error) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        error = "cannot open " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // SQLite can hand back a connection even when opening fails, and it must still be closed;
        // closing null does nothing.
        sqlite3_close_v2(db);
        return nullptr;
    }
    // From here on the object owns the connection, so each early return below closes it.
    std::unique_ptr<UserConfigStoreFile> file(new UserConfigStoreFile(db, path));
    // Set before the first read, because even reading the header can meet another process's lock.
    sqlite3_busy_timeout(db, busyTimeoutMs);

    Header header;
    // sqlite3_open_v2 does not read the file's content, so a file that is no database is first
    // noticed here.
    if (!readHeader(db, header, error)) {
        error = path + " is not a usable database: " + error;
        return nullptr;
    }
    if (isFresh(header)) {
        // Rollback journal with a full sync: a commit that returned has reached the disk.
        if (!file->exec("PRAGMA journal_mode=DELETE") || !file->exec("PRAGMA synchronous=FULL") ||
            !file->exec("BEGIN IMMEDIATE")) {
            error = file->lastError();
            return nullptr;
        }
        // Another process may have created the schema while this one waited for the lock.
        bool created = readHeader(db, header, error);
        // When the other process was first, nothing is created: the empty transaction is committed
        // and the checks below judge the file it made.
        if (created && isFresh(header)) {
            for (const char* sql : kCreateSchema)
                created = created && file->exec(sql);
            // The identifiers are written in the same transaction as the tables. A crash midway
            // therefore leaves the file fresh again, not a half-built schema that the next start
            // would refuse.
            created = created && file->exec(("PRAGMA application_id=" + std::to_string(kApplicationID)).c_str()) &&
                      file->exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
            if (!created)
                error = file->lastError();
        }
        if (!created || !file->commit()) {
            // A failed header read has already filled `error`; a failed commit has only set the
            // object's own message.
            if (error.empty())
                error = file->lastError();
            file->rollback();
            return nullptr;
        }
        // `header` still holds the zeros read before the tables were made, and the checks below
        // would refuse the new file without this second read.
        if (!readHeader(db, header, error))
            return nullptr;
    }

    // A file with the right application id but user_version 0 is refused too, as layouts are
    // numbered from 1.
    if (header.applicationID != kApplicationID || header.userVersion < 1) {
        error = path + " holds another program's data (application_id " + std::to_string(header.applicationID) +
                ", user_version " + std::to_string(header.userVersion) + "); it is left as it is";
        return nullptr;
    }
    // Refused rather than opened, since this code does not know what a higher layout means by its
    // columns.
    if (header.userVersion > kSchemaVersion) {
        error = path + " was written by a newer version (layout " + std::to_string(header.userVersion) +
                "); it is left as it is";
        return nullptr;
    }
    // Layout 1 is the first; later layouts add their steps from header.userVersion up here.

    Statement check(db, "PRAGMA quick_check");
    // A sound database gives a single row "ok"; otherwise the first row describes the first
    // problem. If the check could not run there is no text, and the statement's own error is
    // reported.
    if (check.step() != SQLITE_ROW || check.columnText(0) != "ok") {
        error = path +
                " failed its integrity check: " + (check.columnText(0).empty() ? check.error() : check.columnText(0));
        return nullptr;
    }
    // Applies to existing files as well: the synchronous level belongs to the connection and is
    // not stored in the file, so each opening has to set it again.
    if (!file->exec("PRAGMA journal_mode=DELETE") || !file->exec("PRAGMA synchronous=FULL")) {
        error = file->lastError();
        return nullptr;
    }
    return file;
}

// Returns false so that callers can write `return fail(...)`. Clearing conflicted_ keeps an
// ordinary error from being taken for another process's change.
bool UserConfigStoreFile::fail(const std::string& what) {
    lastError_ = what;
    conflicted_ = false;
    return false;
}

// Returns 1 when the row was written or nothing differs, 0 when no row matched, -1 on an SQL
// error. With colour 2 changed to 1 and 100 dpi to 300, it runs "UPDATE ... SET color=?,dpi=?
// WHERE id=? AND color IS ? AND dpi IS ?" with 1, 300, the id, 2, 100. Columns left alone appear
// nowhere, so another process's change to them survives.
int UserConfigStoreFile::updateColumns(const char* table, int64_t id, const std::vector<Column>& saved,
                                       const std::vector<Column>& row, bool onlyIfSaved) {
    // Column names are the schema's own constants; only values are bound.
    std::string set, where;
    std::vector<const ColumnValue*> newValues, oldValues;
    for (size_t i = 0; i < row.size(); ++i) {
        // `saved` and `row` must come from the same columnsOf() overload, or the indexes would not
        // name the same column.
        if (sameValue(saved[i].value, row[i].value))
            continue;
        set += std::string(set.empty() ? "" : ",") + row[i].name + "=?";
        where += std::string(" AND ") + row[i].name + " IS ?";
        newValues.push_back(&row[i].value);
        oldValues.push_back(&saved[i].value);
    }
    // Without this the statement would have an empty SET list. The file is not consulted, so a
    // deleted row goes unnoticed when nothing changed.
    if (set.empty())
        return 1;
    const std::string sql = std::string("UPDATE ") + table + " SET " + set + " WHERE id=?" + (onlyIfSaved ? where : "");
    // The old values are compared with IS, not =, because "= NULL" matches no row and a column
    // that was NULL could then never be updated.
    Statement s(db_, sql.c_str());
    for (const ColumnValue* value : newValues)
        s.value(*value);
    // New values, then the id, then the old values: the binding has to follow the placeholders
    // from left to right.
    s.integer(id);
    if (onlyIfSaved)
        for (const ColumnValue* value : oldValues)
            s.value(*value);
    if (!s.run()) {
        fail(s.error());
        return -1;
    }
    return sqlite3_changes(db_);
}

template <class Row>
bool UserConfigStoreFile::updateRow(const char* table, int64_t id, const Row& saved, const Row& row) {
    const std::vector<Column> savedColumns = columnsOf(saved);
    const std::vector<Column> rowColumns = columnsOf(row);
    const int updated = updateColumns(table, id, savedColumns, rowColumns, true);
    // Here 1 is success and -1 is an error that updateColumns() has already recorded; only 0 needs
    // the steps below.
    if (updated != 0)
        return updated == 1;
    // The file does not hold the saved values. When the row still reads as saved, what it holds is
    // a value the reader replaced (one its field cannot hold, or no number): the change is written
    // over it, else it would fail at every save.
    std::vector<Row> stored;
    std::string error;
    // Reads through the same readRow() as load(), so the same replacements are made. If the file
    // holds colour 70000, both readings show 2, and a change from 2 to 1 is recognised as no
    // conflict.
    if (!readRows(db_, id, stored, error))
        return fail(error);
    if (!stored.empty()) {
        const std::vector<Column> storedColumns = columnsOf(stored.front());
        // Only the columns being changed are compared; a difference in some other column is no
        // reason to refuse the update.
        bool readsAsSaved = true;
        for (size_t i = 0; i < rowColumns.size(); ++i)
            if (!sameValue(savedColumns[i].value, rowColumns[i].value))
                readsAsSaved = readsAsSaved && sameValue(storedColumns[i].value, savedColumns[i].value);
        // The second try drops the old-value conditions and matches on the id alone.
        if (readsAsSaved)
            return updateColumns(table, id, savedColumns, rowColumns, false) == 1;
    }
    lastError_ = std::string(stored.empty() ? "another program removed the record ("
                                            : "another program changed the record (") +
                 table + " " + std::to_string(id) + ") since it was read; reload the settings";
    // Set directly rather than through fail(), which would clear it.
    conflicted_ = true;
    return false;
}

bool UserConfigStoreFile::update(const PaperSourceTAGRow& saved, const PaperSourceTAGRow& row) {
    return updateRow("PaperSourceTAG", row.id, saved, row);
}

bool UserConfigStoreFile::update(const UserConfigRow& saved, const UserConfigRow& row) {
    return updateRow("UserConfig", row.id, saved, row);
}

bool UserConfigStoreFile::update(const UISettingRow& saved, const UISettingRow& row) {
    return updateRow("UISetting", row.config.id, saved, row);
}

bool UserConfigStoreFile::update(const FileSettingRow& saved, const FileSettingRow& row) {
    return updateRow("FileSetting", row.id, saved, row);
}

// The query must select the id as its first column. Parameters are bound in list order; their
// names play no part.
std::vector<int64_t> UserConfigStoreFile::ids(const char* sql, const std::vector<Column>& parameters) {
    std::vector<int64_t> found;
    Statement s(db_, sql);
    for (const Column& parameter : parameters)
        s.value(parameter.value);
    while (s.step() == SQLITE_ROW)
        found.push_back(s.columnInteger(0));
    return found;
}

std::vector<int64_t> UserConfigStoreFile::paperSourceIDs(int16_t tag) {
    return ids("SELECT id FROM PaperSourceTAG WHERE tag=? ORDER BY id", {{"tag", int64_t(tag)}});
}

// The name must match exactly. A papersource of 0 finds nothing among rows without a source,
// because those hold NULL and "= 0" does not match NULL.
std::vector<int64_t> UserConfigStoreFile::presetIDs(int64_t papersource, const std::string& name) {
    return ids("SELECT id FROM UserConfig WHERE preSet=1 AND papersource=? AND name=? ORDER BY id",
               {{"papersource", papersource}, {"name", name}});
}

std::vector<int64_t> UserConfigStoreFile::uiSettingIDs(int64_t source) {
    return ids("SELECT id FROM UISetting WHERE source=? ORDER BY id", {{"source", source}});
}

// Newest first, in line with repairDuplicates(), which keeps the file setting with the highest id.
std::vector<int64_t> UserConfigStoreFile::fileSettingIDs() {
    return ids("SELECT id FROM FileSetting ORDER BY id DESC", {});
}

// Merges records that exist twice, such as when two processes each created the same one. User
// configurations that share a name are kept; only presets, sources, panel states and the file
// setting are reduced.
bool UserConfigStoreFile::repairDuplicates() {
    int64_t doubled = 0;
    std::string error;
    // Sums the surplus so that the usual case needs no write lock. Tags 1, 1, 2 give 3 - 2 = 1; an
    // empty FileSetting table would give -1, which max() lifts to 0.
    if (!readInteger(db_,
                     "SELECT (SELECT count(*) - count(DISTINCT tag) FROM PaperSourceTAG)"
                     " + (SELECT count(*) FROM (SELECT 1 FROM UserConfig WHERE preSet=1"
                     "    GROUP BY papersource, name HAVING count(*) > 1))"
                     " + (SELECT count(*) FROM (SELECT 1 FROM UISetting WHERE source IS NOT NULL"
                     "    GROUP BY source HAVING count(*) > 1))"
                     " + (SELECT max(count(*) - 1, 0) FROM FileSetting)",
                     doubled, error))
        return fail(error);
    if (doubled == 0)
        return true;
    // The first record of each kind stays (the last for the file setting, the one that is read);
    // the others' members and panel states move to the paper-source record that stays.
    static const char* const kRepair[] = {
        ("CREATE TEMP TABLE keptSource AS SELECT p.id AS old,"
         " (SELECT min(q.id) FROM PaperSourceTAG q WHERE q.tag=p.tag) AS kept FROM PaperSourceTAG p"),
        ("UPDATE UserConfig SET papersource=(SELECT kept FROM keptSource WHERE old=papersource)"
         " WHERE papersource IN (SELECT old FROM keptSource WHERE old<>kept)"),
        ("UPDATE UISetting SET papersource=(SELECT kept FROM keptSource WHERE old=papersource)"
         " WHERE papersource IN (SELECT old FROM keptSource WHERE old<>kept)"),
        ("UPDATE UISetting SET source=(SELECT kept FROM keptSource WHERE old=source)"
         " WHERE source IN (SELECT old FROM keptSource WHERE old<>kept)"),
        ("DELETE FROM PaperSourceTAG WHERE id IN (SELECT old FROM keptSource WHERE old<>kept)"),
        ("DROP TABLE keptSource"),
        ("DELETE FROM UserConfig WHERE preSet=1 AND id NOT IN"
         " (SELECT min(id) FROM UserConfig WHERE preSet=1 GROUP BY papersource, name)"),
        ("DELETE FROM UISetting WHERE source IS NOT NULL AND id NOT IN"
         " (SELECT min(id) FROM UISetting WHERE source IS NOT NULL GROUP BY source)"),
        ("DELETE FROM FileSetting WHERE id <> (SELECT max(id) FROM FileSetting)"),
    };
    // keptSource is built after the write lock is taken, so the repair works on current data even
    // if another process changed the file since the count.
    if (!begin())
        return false;
    // The order is fixed: references move before the surplus sources are deleted, and presets and
    // panel states are thinned out last because the merge itself can double them. With sources 1
    // and 5 sharing a tag, the members of 5 move to 1, where two presets of one name may now meet.
    for (const char* sql : kRepair) {
        if (!exec(sql)) {
            // Undoes the partial repair and also removes the temporary table, which was created
            // inside the transaction.
            rollback();
            return false;
        }
    }
    if (!commit()) {
        rollback();
        return false;
    }
    return true;
}

bool UserConfigStoreFile::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    lastError_ = message != nullptr ? message : sqlite3_errmsg(db_);
    // The message is allocated by SQLite and has to be freed with its own function; null is
    // allowed.
    sqlite3_free(message);
    return false;
}

// Replaces whatever `contents` held. If a transaction is already open it reads inside that one,
// since SQLite does not nest BEGIN, and leaves ending it to the caller.
bool UserConfigStoreFile::load(StoreContents& contents) {
    contents = {};
    // The tables are read in one snapshot: another process's commit landing between two reads
    // would show its records without the paper source they belong to.
    if (sqlite3_get_autocommit(db_) == 0)
        return readTables(contents);
    // A plain BEGIN takes no write lock; the snapshot starts with the first read.
    if (!exec("BEGIN"))
        return false;
    const bool read = readTables(contents);
    if (!read || !commit()) {
        rollback();
        // Drops tables already read, so the caller does not mistake part of the file for all of
        // it.
        contents = {};
        return false;
    }
    return true;
}

bool UserConfigStoreFile::readTables(StoreContents& contents) {
    std::string error;
    if (readRows(db_, 0, contents.paperSources, error) && readRows(db_, 0, contents.configs, error) &&
        readRows(db_, 0, contents.uiSettings, error) && readRows(db_, 0, contents.fileSettings, error))
        return true;
    return fail(error);
}

// Takes the write lock at the start, waiting up to the busy timeout, so a busy file shows up here
// and not halfway through the writes. Must not be called while a transaction is open.
bool UserConfigStoreFile::begin() {
    conflicted_ = false;
    return exec("BEGIN IMMEDIATE");
}

// A failed COMMIT can leave the transaction open, for example when the file is busy, so callers
// follow a failure with rollback().
bool UserConfigStoreFile::commit() {
    return exec("COMMIT");
}

// Calls sqlite3_exec directly instead of exec(), so lastError_ keeps the failure that led here.
void UserConfigStoreFile::rollback() {
    // Nothing to undo when the failure already ended the transaction.
    if (sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool UserConfigStoreFile::insert(PaperSourceTAGRow& row) {
    Statement s(db_, "INSERT INTO PaperSourceTAG(tag) VALUES(?)");
    s.integer(row.tag);
    if (!s.run())
        return fail(s.error());
    // The id is set only after a successful insert, and it lasts only if the surrounding
    // transaction commits.
    row.id = sqlite3_last_insert_rowid(db_);
    return true;
}

bool UserConfigStoreFile::insert(UserConfigRow& row) {
    // Twelve placeholders: the eleven shared columns, then position.
    const std::string sql = std::string("INSERT INTO UserConfig(") + kConfigColumns +
                            ",position) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)";
    Statement s(db_, sql.c_str());
    bindConfig(s, row);
    s.integer(row.position);
    if (!s.run())
        return fail(s.error());
    row.id = sqlite3_last_insert_rowid(db_);
    return true;
}

// Deleting an id that is already gone counts as success, because a DELETE that matches no row
// still runs to its end.
bool UserConfigStoreFile::removeUserConfig(int64_t id) {
    Statement s(db_, "DELETE FROM UserConfig WHERE id=?");
    s.integer(id);
    return s.run() || fail(s.error());
}

bool UserConfigStoreFile::insert(UISettingRow& row) {
    // Fifteen placeholders: the eleven shared columns, then the four of the panel state, bound in
    // the order named here.
    const std::string sql = std::string("INSERT INTO UISetting(") + kConfigColumns +
                            ",source,configIndex,duplex,duplexOrientation)"
                            " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    Statement s(db_, sql.c_str());
    bindConfig(s, row.config);
    s.rowID(row.source);
    s.integer(row.configIndex);
    s.flag(row.duplex);
    s.integer(row.duplexOrientation);
    if (!s.run())
        return fail(s.error());
    // A panel state keeps its own row id in the embedded configuration, which is also where
    // update() looks for it.
    row.config.id = sqlite3_last_insert_rowid(db_);
    return true;
}

bool UserConfigStoreFile::insert(FileSettingRow& row) {
    Statement s(db_, "INSERT INTO FileSetting(dir,prefix,extTag) VALUES(?,?,?)");
    s.text(row.dir);
    s.text(row.prefix);
    s.integer(row.extTag);
    if (!s.run())
        return fail(s.error());
    row.id = sqlite3_last_insert_rowid(db_);
    return true;
}

} // namespace rq
