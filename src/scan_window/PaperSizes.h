#pragma once
// The paper-size table of the scan window: tag, popup key, size in inches, which list offers it
// and whether a scan of that size is flagged as landscape to the engine. Also the command line's
// short names for the offered sizes and the locale's default size and unit.
// Thread contract: reentrant.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "scan_window/SizeUnits.h"

namespace rq {

inline constexpr int64_t kPaperSizeUserDefined = 12;
inline constexpr int64_t kPaperSizeNotSet = -1;
inline constexpr int64_t kPaperSizeLetter = 3;
inline constexpr int64_t kPaperSizeA4 = 5;

struct PaperSizeEntry {
    int64_t tag;
    const char* key;     // popup key; null for tag 11, which no list offers
    const char* cliName; // name on the command line; null when not offered
    double widthInches;
    double heightInches;
    bool onFlatbedList;
    bool onFeederList;
    bool landscape;
};

// Tags 0 to 12 in order. Tag 12's size is the user's and reads as 0 x 0 here.
std::span<const PaperSizeEntry> paperSizeTable();
const PaperSizeEntry* findPaperSize(int64_t tag);

// The size of a tag: the table's for 0 to 11, `custom` for 12, 0 x 0 for anything else.
SizeD paperSizeInches(int64_t tag, SizeD custom = {});
// Statement and A5.
bool isLandscapePaperSize(int64_t tag);

// Tags of the paper-size popup for a paper source, in popup order: the flatbed list for 1, the
// feeder list for 2, 3 and 4.
std::span<const int64_t> paperSizeTagsForSource(int32_t paperSource);
bool isPaperSizeOffered(int64_t tag, int32_t paperSource);

// The tag of a command-line name ("a4", "letter", "business-card", ...); case-insensitive.
std::optional<int64_t> paperSizeForName(std::string_view name);

// A stored tag or unit of -1 becomes the locale's: A4 and centimetres under a metric locale,
// Letter and inches otherwise.
int64_t defaultPaperSize(bool metric);
int32_t defaultUnit(bool metric);
int64_t resolvePaperSize(int64_t stored, bool metric);
int32_t resolveUnit(int32_t stored, bool metric);

// The bed sizes the canvas is given per paper source.
inline constexpr SizeD kFlatbedBedInches{8.5, 11.693};
inline constexpr SizeD kFeederBedInches{8.5, 14.0};

} // namespace rq
