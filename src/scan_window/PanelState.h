#pragma once
// What the settings panel shows, without Qt: paper source, colour mode, paper size, unit, the
// size in every unit with the resolution, and the scanner's capabilities, with the panel's rules
// on them (the size limits of a typed size, when two-sided scanning is offered). The enums carry
// the codes the settings store holds, so a value goes to the store as it is.
// Thread contract: reentrant (a value type owned by the UI thread).

#include <cstdint>
#include <optional>

#include "scan_window/ScanCommandState.h"
#include "scan_window/SizeUnits.h"

namespace rq {

enum class PaperSource : int32_t { flatbed = 1, feeder = 2 };
enum class ColorMode : int32_t { blackWhite = 0, grayscale = 1, trueColor = 2 };
// notSet is what a stored row may hold; the panel itself always shows one of the others.
enum class SizeUnit : int32_t {
    notSet = kUnitNotSet,
    inch = kUnitInch,
    centimetre = kUnitCentimetre,
    pixel = kUnitPixel
};

// The store's (and the popups') code of a value.
constexpr int32_t code(PaperSource source) {
    return static_cast<int32_t>(source);
}
constexpr int32_t code(ColorMode mode) {
    return static_cast<int32_t>(mode);
}
constexpr int32_t code(SizeUnit unit) {
    return static_cast<int32_t>(unit);
}

// The value of a code the panel offers; none for any other code (notSet included).
std::optional<PaperSource> paperSourceOfCode(int64_t code);
std::optional<ColorMode> colorModeOfCode(int64_t code);
std::optional<SizeUnit> unitOfCode(int64_t code);

// The width or the height field.
enum class SizeField { width, height };

struct PanelState {
    PaperSource paperSource = PaperSource::flatbed;
    ColorMode colorMode = ColorMode::trueColor;
    int64_t paperSize = 3;
    SizeUnit unit = SizeUnit::inch;
    PaperSizeState size; // the size in inches and centimetres, and the resolution
    ScannerCapabilities capabilities{.flatbed = true, .adf = false, .ardf = false, .dadf = false};

    bool flatbed() const { return paperSource == PaperSource::flatbed; }
    // The feeder of a scanner that turns the sheet or scans both sides at once.
    bool duplexOffered() const;
    // Two-sided scanning happens when it is offered and its switch is on.
    bool duplexOn(bool switchOn) const { return duplexOffered() && switchOn; }

    // The typed size (in the panel's unit) against the unit's limits at the unit's decimals: the
    // field over the maximum (or under the minimum), the height when both are; none when the size
    // is within them.
    std::optional<SizeField> overMaximum(SizeD typed) const;
    std::optional<SizeField> underMinimum(SizeD typed) const;

    // The stored size in the panel's unit.
    double lastWidth() const { return size.lastWidth(code(unit)); }
    double lastHeight() const { return size.lastHeight(code(unit)); }
};

} // namespace rq
