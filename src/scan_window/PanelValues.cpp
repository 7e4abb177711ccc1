/*
 * Turns a stored row into values the settings panel can use. Each field is tested by itself, so
 * one bad field falls back to a default while its neighbours keep their stored values.
 * panelStateValuesOf runs panelValuesOf first and then adds the list row and the two-sided fields.
 * The caller passes the paper source and locale, since they decide which tags are valid and what
 * replaces a rejected one.
 */
#include "scan_window/PanelValues.h"

#include <algorithm>
#include <cmath>

#include "scan_window/PaperSizes.h"
#include "scan_window/ScanRequestBuilder.h"
#include "scan_window/SizeLimits.h"
#include "settings/UISetting.h"
#include "settings/UserConfig.h"

namespace rq {
namespace {

// Needed before std::clamp, which hands a NaN back unchanged because its comparisons are all
// false. Infinity takes the fallback too, so an infinite x lands at 0 and not at the far edge.
double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

double onCanvas(double value, double extent) {
    return std::clamp(finiteOr(value, 0.0), 0.0, extent);
}

} // namespace

bool isValidColorMode(int32_t colorMode) {
    return colorMode >= 0 && colorMode <= 2;
}

bool isValidResolution(int32_t dpi) {
    return dpi == 100 || dpi == 200 || dpi == 300 || dpi == 600;
}

bool isValidUnit(int32_t unit) {
    return unit >= kUnitInch && unit <= kUnitPixel;
}

bool isValidDuplexOrientation(int32_t orientation) {
    return orientation >= 1 && orientation <= 4;
}

PanelValues panelValuesOf(const UserConfig& config, int32_t paperSource, bool metric) {
    PanelValues values;
    values.colorMode = isValidColorMode(config.color) ? config.color : 2;
    values.dpi = isValidResolution(config.dpi) ? config.dpi : 100;
    // The same tag can pass for one source and fail for the other: 10 is kept for a feeder, but on
    // source 1 it becomes 5 or 3.
    values.paperSize = isPaperSizeOffered(config.papersizetag, paperSource) ? int64_t(config.papersizetag)
                                                                            : defaultPaperSize(metric);
    values.unit = isValidUnit(config.unit) ? config.unit : defaultUnit(metric);
    if (values.paperSize == kPaperSizeUserDefined) {
        const SizeD stored{finiteOr(config.width, kMinSizeInches), finiteOr(config.height, kMinSizeInches)};
        values.inches = clampSelectionInches(stored);
    } else {
        values.inches = paperSizeInches(values.paperSize);
    }
    values.x = onCanvas(config.x, kUsualCanvasWidth);
    values.y = onCanvas(config.y, kUsualCanvasHeight);
    return values;
}

PanelStateValues panelStateValuesOf(const UISetting& setting, int32_t paperSource, bool metric, int32_t rowCount,
                                    int32_t customRow) {
    PanelStateValues values;
    static_cast<PanelValues&>(values) = panelValuesOf(setting, paperSource, metric);
    // Valid rows run from 0 to rowCount - 1, so an empty list always gives customRow, which is
    // itself not checked.
    values.configRow = setting.configIndex >= 0 && setting.configIndex < rowCount ? setting.configIndex : customRow;
    values.duplex = setting.duplex.value_or(false);
    values.duplexOrientation = isValidDuplexOrientation(setting.duplexOrientation) ? setting.duplexOrientation : 1;
    return values;
}

} // namespace rq
