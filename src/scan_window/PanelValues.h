#pragma once
// The values a stored configuration or panel state puts into the settings panel. The store file
// is outside input: every value is checked here, so a damaged row gives a usable panel and never
// a division by zero or an endless size.
// Thread contract: reentrant.

#include <cstdint>

#include "scan_window/SizeUnits.h"

namespace rq {

class UserConfig;
class UISetting;

struct PanelValues {
    int32_t colorMode = 2;
    int32_t dpi = 100;
    int64_t paperSize = 3;
    int32_t unit = kUnitInch;
    SizeD inches; // the scan-area size of the paper size (the user's for tag 12)
    double x = 0; // top-left of the flatbed selection, canvas coordinates
    double y = 0;
};

struct PanelStateValues : PanelValues {
    int32_t configRow = -1; // a valid row of the list, or the custom row
    bool duplex = false;
    int32_t duplexOrientation = 1;
};

bool isValidColorMode(int32_t colorMode);
bool isValidResolution(int32_t dpi);
bool isValidUnit(int32_t unit);
bool isValidDuplexOrientation(int32_t orientation);

// A configuration as the panel applies it on `paperSource` (1 flatbed, else a feeder):
// - colour mode outside 0-2 and a resolution other than 100/200/300/600 give the fresh panel's
//   colour and 100 dpi;
// - a paper-size tag of -1, outside 0-12 or not offered for the source, and a unit of -1 or
//   outside 0-2, give the locale's (A4 and centimetres when metric, Letter and inches otherwise);
// - the user's size (tag 12) is kept within the size limits, a size that is not a number gives
//   the minimum;
// - x and y are kept on the usual canvas.
PanelValues panelValuesOf(const UserConfig& config, int32_t paperSource, bool metric);

// A panel state: the values above, plus its list row (`configIndex`, the custom row when it
// names no row of a list of `rowCount` rows whose custom row is `customRow`) and its two-sided
// switch and orientation (1 to 4, else 1).
PanelStateValues panelStateValuesOf(const UISetting& setting, int32_t paperSource, bool metric, int32_t rowCount,
                                    int32_t customRow);

} // namespace rq
