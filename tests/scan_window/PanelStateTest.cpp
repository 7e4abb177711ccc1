/*
 * Pins down the panel's rules without any window: which integer codes stand for its choices, when
 * two-sided scanning is offered and on, and which typed sizes break a limit. The code tests go
 * both ways, from value to number and back through an optional. The other two build a fresh
 * PanelState for each table row, so rows can be added or reordered freely.
 */
#include <gtest/gtest.h>

#include "scan_window/PanelState.h"

namespace rq {
namespace {

// These numbers are what gets stored, so renumbering an enum would change the meaning of settings
// already saved.
TEST(PanelStateTest, ValuesAreTheStoredCodes) {
    EXPECT_EQ(code(PaperSource::flatbed), 1);
    EXPECT_EQ(code(PaperSource::feeder), 2);
    EXPECT_EQ(code(ColorMode::blackWhite), 0);
    EXPECT_EQ(code(ColorMode::grayscale), 1);
    EXPECT_EQ(code(ColorMode::trueColor), 2);
    EXPECT_EQ(code(SizeUnit::inch), 0);
    EXPECT_EQ(code(SizeUnit::centimetre), 1);
    EXPECT_EQ(code(SizeUnit::pixel), 2);
    EXPECT_EQ(code(SizeUnit::notSet), -1);
}

TEST(PanelStateTest, OnlyOfferedCodesGiveAValue) {
    for (int64_t c : {1, 2})
        EXPECT_EQ(code(*paperSourceOfCode(c)), c);
    for (int64_t c : {0, 1, 2})
        EXPECT_EQ(code(*colorModeOfCode(c)), c);
    for (int64_t c : {0, 1, 2})
        EXPECT_EQ(code(*unitOfCode(c)), c);
    // Paper source codes start at 1, so 0 is refused here although it is a valid colour mode and
    // unit.
    for (int64_t c : {-1, 0, 3, 12})
        EXPECT_FALSE(paperSourceOfCode(c)) << c;
    for (int64_t c : {-1, 3, 600})
        EXPECT_FALSE(colorModeOfCode(c)) << c;
    for (int64_t c : {-1, 3}) // a stored "not set" is never the panel's unit
        EXPECT_FALSE(unitOfCode(c)) << c;
}

TEST(PanelStateTest, TwoSidedOnlyOnTheFeederOfAScannerThatOffersIt) {
    struct Case {
        PaperSource source;
        bool ardf, dadf, switchOn, on;
    };
    const Case cases[] = {
        {PaperSource::feeder, true, false, true, true},  {PaperSource::feeder, false, true, true, true},
        {PaperSource::feeder, true, true, false, false}, {PaperSource::feeder, false, false, true, false},
        {PaperSource::flatbed, true, true, true, false},
    };
    for (const Case& c : cases) {
        PanelState state;
        state.paperSource = c.source;
        // Flatbed and feeder are present in every row, so only the source, the two duplex
        // capabilities and the switch decide the outcome.
        state.capabilities = {.flatbed = true, .adf = true, .ardf = c.ardf, .dadf = c.dadf};
        // Either capability is enough, but only with the feeder chosen. The switch plays no part
        // in the offer: the third row is offered yet not on.
        EXPECT_EQ(state.duplexOffered(), c.ardf || c.dadf ? c.source == PaperSource::feeder : false);
        EXPECT_EQ(state.duplexOn(c.switchOn), c.on) << code(c.source) << c.ardf << c.dadf << c.switchOn;
    }
}

// An empty result means the size is within that limit; otherwise it names the one field to report,
// the height when both are wrong.
TEST(PanelStateTest, TypedSizeAgainstTheUnitsLimits) {
    using F = std::optional<SizeField>;
    struct Case {
        SizeUnit unit;
        int32_t dpi;
        SizeD typed;
        F over, under;
    };
    // At two decimals 8.504 becomes 8.50 and passes, while 8.51 fails. In pixels at 100 dpi the
    // width may run from 0.3 x 100 = 30 to 8.5 x 100 = 850, and the height up to 1169.3, cut to
    // 1169. At 600 dpi the width limit is 5100, so 851 passes there.
    const Case cases[] = {
        // Inches: 0.3 to 8.5 x 11.693, compared at 2 decimals.
        {SizeUnit::inch, 300, {8.5, 11.69}, F(), F()},
        {SizeUnit::inch, 300, {8.504, 11.0}, F(), F()}, // rounds to the maximum
        {SizeUnit::inch, 300, {8.51, 11.0}, SizeField::width, F()},
        {SizeUnit::inch, 300, {8.0, 11.7}, SizeField::height, F()},
        {SizeUnit::inch, 300, {9.0, 12.0}, SizeField::height, F()}, // the height's message wins
        {SizeUnit::inch, 300, {0.29, 5.0}, F(), SizeField::width},
        {SizeUnit::inch, 300, {0.2, 0.2}, F(), SizeField::height},
        {SizeUnit::inch, 300, {0.3, 0.3}, F(), F()},
        // Centimetres: 0.762 to 21.59 x 29.7.
        {SizeUnit::centimetre, 300, {21.59, 29.7}, F(), F()},
        {SizeUnit::centimetre, 300, {21.6, 29.7}, SizeField::width, F()},
        {SizeUnit::centimetre, 300, {0.75, 10}, F(), SizeField::width},
        // Pixels: the inch limits times the resolution, whole numbers.
        {SizeUnit::pixel, 100, {850, 1169}, F(), F()},
        {SizeUnit::pixel, 100, {851, 1000}, SizeField::width, F()},
        {SizeUnit::pixel, 600, {851, 1000}, F(), F()},
        {SizeUnit::pixel, 100, {29, 100}, F(), SizeField::width},
        // No unit, no limits.
        {SizeUnit::notSet, 300, {100, 100}, F(), F()},
    };
    for (const Case& c : cases) {
        PanelState state;
        state.unit = c.unit;
        state.size.dpi = c.dpi;
        // Both checks run on every row, so a size over the maximum must also leave the minimum
        // check silent, and the reverse.
        EXPECT_EQ(state.overMaximum(c.typed), c.over) << code(c.unit) << " " << c.typed.width << "x" << c.typed.height;
        EXPECT_EQ(state.underMinimum(c.typed), c.under)
            << code(c.unit) << " " << c.typed.width << "x" << c.typed.height;
    }
}

} // namespace
} // namespace rq
