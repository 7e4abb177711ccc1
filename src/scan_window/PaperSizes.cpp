/*
 * Holds the fixed paper sizes and answers questions about them by tag, by source or by
 * command-line name. Lookups by tag go through findPaperSize, which indexes the table directly,
 * while the popup questions read two separate tag lists. The remaining functions choose the
 * locale's size and unit, or put them in place of a stored "not set". All data is constant, so no
 * call depends on an earlier one.
 */
#include "scan_window/PaperSizes.h"

#include <array>
#include <cctype>
#include <string>

namespace rq {
namespace {

// The position of a row must equal its tag, because findPaperSize uses the tag as the index. A new
// size therefore goes at the end, and inserting or reordering rows would give stored tags another
// size.
constexpr std::array<PaperSizeEntry, 13> kPaperSizes = {{
    {0, "IDS_SCAN_3X5", "3x5", 5.0, 3.0, true, false, false},
    {1, "IDS_SCAN_4X6", "4x6", 6.0, 4.0, true, false, false},
    {2, "IDS_SCAN_5X7", "5x7", 7.0, 5.0, true, false, false},
    {3, "IDS_SCAN_LETTER", "letter", 8.5, 11.0, true, true, false},
    {4, "IDS_SCAN_STATEMENT", "statement", 8.5, 5.5, true, true, true},
    {5, "IDS_SCAN_A4", "a4", 8.268, 11.693, true, true, false},
    {6, "IDS_SCAN_A5", "a5", 8.268, 5.827, true, true, true},
    {7, "IDS_SCAN_B5_JIS", "b5-jis", 7.165, 10.118, true, true, false},
    {8, "IDS_SCAN_EXECUTIVE", "executive", 7.25, 10.5, true, true, false},
    {9, "IDS_SCAN_BUSINESSCARD", "business-card", 3.5, 2.0, true, false, false},
    {10, "IDS_SCAN_LEGAL", "legal", 8.5, 14.0, false, true, false},
    {11, nullptr, nullptr, 7.68, 10.51, false, false, false},
    {12, "IDS_SCAN_USERDEFINED", nullptr, 0, 0, true, false, false},
}};

// Popup order and membership come from these lists, not from the table's two list flags, so a
// change to one has to be made in the other as well.
constexpr std::array<int64_t, 11> kFlatbedTags = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12};
constexpr std::array<int64_t, 7> kFeederTags = {3, 4, 5, 6, 7, 8, 10};

} // namespace

std::span<const PaperSizeEntry> paperSizeTable() {
    return kPaperSizes;
}

const PaperSizeEntry* findPaperSize(int64_t tag) {
    if (tag < 0 || tag >= int64_t(kPaperSizes.size()))
        return nullptr;
    return &kPaperSizes[size_t(tag)];
}

SizeD paperSizeInches(int64_t tag, SizeD custom) {
    // Tested before the lookup, since row 12 exists and would otherwise return its 0 x 0 instead
    // of the user's size.
    if (tag == kPaperSizeUserDefined)
        return custom;
    const PaperSizeEntry* entry = findPaperSize(tag);
    if (entry == nullptr)
        return {};
    return {entry->widthInches, entry->heightInches};
}

bool isLandscapePaperSize(int64_t tag) {
    const PaperSizeEntry* entry = findPaperSize(tag);
    return entry != nullptr && entry->landscape;
}

std::span<const int64_t> paperSizeTagsForSource(int32_t paperSource) {
    if (paperSource == 1)
        return kFlatbedTags;
    // Every source other than 1 gets the feeder list, unknown codes included.
    return kFeederTags;
}

bool isPaperSizeOffered(int64_t tag, int32_t paperSource) {
    for (int64_t offered : paperSizeTagsForSource(paperSource))
        if (offered == tag)
            return true;
    return false;
}

std::optional<int64_t> paperSizeForName(std::string_view name) {
    std::string lower;
    // std::tolower is undefined for negative values, which a plain char above 127 may have; hence
    // the cast.
    for (char c : name)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    // Rows 11 and 12 have no name, and comparing a string with a null pointer is undefined, so the
    // null test comes first.
    for (const PaperSizeEntry& entry : kPaperSizes)
        if (entry.cliName != nullptr && lower == entry.cliName)
            return entry.tag;
    return std::nullopt;
}

int64_t defaultPaperSize(bool metric) {
    return metric ? kPaperSizeA4 : kPaperSizeLetter;
}

int32_t defaultUnit(bool metric) {
    return metric ? kUnitCentimetre : kUnitInch;
}

// Only -1 is replaced; any other tag passes through unchecked, even one outside the table.
int64_t resolvePaperSize(int64_t stored, bool metric) {
    return stored == kPaperSizeNotSet ? defaultPaperSize(metric) : stored;
}

int32_t resolveUnit(int32_t stored, bool metric) {
    return stored == kUnitNotSet ? defaultUnit(metric) : stored;
}

} // namespace rq
