#pragma once
// Row arithmetic of the configuration list: the source's presets first (the last of them is the
// custom row), then the user's configurations; which rows enable Save and Delete; the row limit
// of a source's list.
// Thread contract: reentrant (a value type).

#include <cstdint>

namespace rq {

struct ConfigListRows {
    // A source's list holds at most this many rows, presets included.
    static constexpr int32_t kMaxRows = 32;

    int32_t presetCount = 0;
    int32_t userCount = 0;

    int32_t rowCount() const { return presetCount + userCount; }
    bool isValidRow(int32_t row) const { return row >= 0 && row < rowCount(); }
    // The last preset; -1 when the source has no presets (a damaged store).
    int32_t customRow() const { return presetCount - 1; }
    bool isUserRow(int32_t row) const { return row >= presetCount && row < rowCount(); }
    // Index into the user configurations, or -1 for a row that is not one.
    int32_t userIndex(int32_t row) const { return isUserRow(row) ? row - presetCount : -1; }
    int32_t rowOfUserIndex(int32_t index) const { return presetCount + index; }

    // Save: on the custom row or a user configuration. Delete: on a user configuration. Neither
    // without a selected row (-1).
    bool saveEnabled(int32_t row) const { return isValidRow(row) && row >= customRow(); }
    bool deleteEnabled(int32_t row) const { return isUserRow(row); }

    // A new name is refused once the list holds 32 rows or more.
    bool upTo32() const { return rowCount() > kMaxRows - 1; }

    // A stored row index: kept when it names a row of the list, else the custom row.
    int32_t storedRowOrCustom(int32_t storedRow) const { return isValidRow(storedRow) ? storedRow : customRow(); }
};

} // namespace rq
