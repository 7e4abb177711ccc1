// Sizes, units and limits in the main window: the size fields, the unit popup, the range check at
// the end of editing and at the application's left press, and the order of its alerts.
#include <gtest/gtest.h>

#include "ScanWindowTestSupport.h"

namespace rq::test {
namespace {

struct UnitCase {
    const char* name;
    qlonglong unit;
    qlonglong dpi;
    const char* width;
    const char* height;
};

class A4InEachUnit : public ::testing::TestWithParam<UnitCase> {};

// Catches a unit shown from the wrong stored value (inches for centimetres) or the 0.0001 missing
// from the centimetres (29.70 would show as 29.69).
TEST_P(A4InEachUnit, ShowsTheSizeInTheUnit) {
    WindowFixture fixture;
    choose(fixture.popup("dpiPopUp"), GetParam().dpi);
    choose(fixture.popup("paperSizePopUp"), 5);
    choose(fixture.popup("unitPopUp"), GetParam().unit);
    EXPECT_EQ(fixture.field("widthTextField")->text(), GetParam().width);
    EXPECT_EQ(fixture.field("heightTextField")->text(), GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Table, A4InEachUnit,
                         ::testing::Values(UnitCase{"Centimetres", 1, 100, "21.00", "29.70"},
                                           UnitCase{"Inches", 0, 100, "8.27", "11.69"},
                                           UnitCase{"PixelsAt300", 2, 300, "2480", "3508"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches centimetres recomputed from the inches (21.59 / 2.54 * 2.54 drifting) or a typed size
// that is not the master of the inches.
TEST(ScanWindowSizes, TypedCentimetresRoundTripThroughInches) {
    WindowFixture fixture;
    choose(fixture.popup("unitPopUp"), 1);
    typeInto(fixture.field("widthTextField"), "21.59");
    EXPECT_NEAR(fixture.window->panel().paperSizeCM().width, 21.59, 1e-9);
    EXPECT_NEAR(fixture.window->panel().paperSizeInch().width, 8.5, 1e-9);
    choose(fixture.popup("unitPopUp"), 0);
    EXPECT_EQ(fixture.field("widthTextField")->text(), "8.50");
    choose(fixture.popup("unitPopUp"), 1);
    EXPECT_EQ(fixture.field("widthTextField")->text(), "21.59");
    EXPECT_EQ(selectedTag(fixture.popup("paperSizePopUp")), 12);
    EXPECT_EQ(fixture.list()->currentRow(), 5) << "a typed size marks the custom row";
}

struct LimitCase {
    const char* name;
    qlonglong unit;
    qlonglong dpi;
    const char* width;
    const char* height;
    std::vector<const char*> refusals; // in the order shown; empty when the size is taken
};

class TypedSizeLimits : public ::testing::TestWithParam<LimitCase> {};

// Catches limits compared unrounded (8.501 refused, 0.762 refusing 0.76), a pixel limit not
// following the resolution, both alerts shown at once or in the wrong order, and a refused size
// that still changes the state.
TEST_P(TypedSizeLimits, RefusedOneAlertAtATimeOrTaken) {
    const LimitCase& c = GetParam();
    WindowFixture fixture;
    choose(fixture.popup("dpiPopUp"), c.dpi);
    choose(fixture.popup("unitPopUp"), c.unit);
    const SizeD before = fixture.window->panel().paperSizeInch();
    const QString shownWidth = fixture.field("widthTextField")->text();
    typeInto(fixture.field("widthTextField"), c.width, false);
    typeInto(fixture.field("heightTextField"), c.height);

    for (const char* refusal : c.refusals)
        EXPECT_EQ(answerAlert(fixture.window.get()), refusal);
    EXPECT_TRUE(shownAlerts(fixture.window.get()).isEmpty());
    if (c.refusals.empty()) {
        EXPECT_EQ(fixture.field("widthTextField")->text(), c.width);
        EXPECT_NE(fixture.window->panel().paperSizeInch().width, before.width);
    } else {
        EXPECT_EQ(fixture.field("widthTextField")->text(), shownWidth) << "the last accepted size returns";
        EXPECT_EQ(fixture.window->panel().paperSizeInch().width, before.width);
        EXPECT_EQ(fixture.window->panel().paperSizeInch().height, before.height);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypedSizeLimits,
    ::testing::Values(
        LimitCase{"InchMaximumWidth", 0, 100, "8.50", "5", {}},
        LimitCase{"InchOverMaximumWidth", 0, 100, "8.51", "5", {"Enter a value between 0.30 and 8.50 inches."}},
        LimitCase{"InchMinimum", 0, 100, "0.30", "0.30", {}},
        LimitCase{"InchUnderMinimum", 0, 100, "0.29", "5", {"Enter a value between 0.30 and 8.50 inches."}},
        LimitCase{"CentimetreMinimumAtTwoDecimals", 1, 100, "0.76", "10", {}},
        LimitCase{
            "CentimetreUnderMinimum", 1, 100, "0.75", "10", {"Enter a value between 0.76 and 21.59 centimetres."}},
        LimitCase{"PixelMaximaAt600", 2, 600, "5100", "7016", {}},
        LimitCase{"PixelOverMaximumWidthAt600", 2, 600, "5101", "7000", {"Enter a value between 180 and 5100 pixels."}},
        LimitCase{
            "PixelOverMaximumHeightAt600", 2, 600, "5000", "7017", {"Enter a value between 180 and 7016 pixels."}},
        LimitCase{"TooWideAndTooLowMaximumFirst",
                  0,
                  100,
                  "9",
                  "0.2",
                  {"Enter a value between 0.30 and 8.50 inches.", "Enter a value between 0.30 and 11.69 inches."}}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a typed size that is taken over only by Return: a press anywhere in the application
// (the shell's hook) commits it on the flatbed, and refuses it with the same alert.
TEST(ScanWindowSizes, LeftPressCommitsTheTypedSize) {
    WindowFixture fixture;
    choose(fixture.popup("unitPopUp"), 0);
    typeInto(fixture.field("widthTextField"), "4.25", false);
    EXPECT_NE(fixture.window->panel().paperSizeInch().width, 4.25);
    fixture.window->globalMouseDownHandler();
    EXPECT_DOUBLE_EQ(fixture.window->panel().paperSizeInch().width, 4.25);

    typeInto(fixture.field("widthTextField"), "12", false);
    fixture.window->globalMouseDownHandler();
    EXPECT_EQ(answerAlert(fixture.window.get()), "Enter a value between 0.30 and 8.50 inches.");
    EXPECT_EQ(fixture.field("widthTextField")->text(), "4.25");
}

// Catches a resolution or unit change taken while the typed size is under the minimum.
TEST(ScanWindowSizes, SettingChangeRefusedUnderTheMinimum) {
    WindowFixture fixture;
    choose(fixture.popup("unitPopUp"), 0);
    typeInto(fixture.field("widthTextField"), "0.1", false);
    choose(fixture.popup("dpiPopUp"), 600);
    EXPECT_EQ(answerAlert(fixture.window.get()), "Enter a value between 0.30 and 8.50 inches.");
    EXPECT_EQ(selectedTag(fixture.popup("dpiPopUp")), 100) << "the setting stays as it was";
    EXPECT_EQ(fixture.window->panel().dpi(), 100);
}

} // namespace
} // namespace rq::test

#include "preview/ui/Previewer.h"

namespace rq::test {
namespace {

// Catches the canvas and the size fields drifting apart: a paper size resizes the selection, and
// a selection changed on the canvas fills the fields, marks the custom row and is kept within
// the limits.
TEST(ScanWindowSizes, CanvasAndFieldsInStep) {
    WindowFixture fixture;
    Previewer* canvas = fixture.window->previewer();
    ASSERT_NE(canvas, nullptr);
    choose(fixture.popup("unitPopUp"), 0);
    choose(fixture.popup("paperSizePopUp"), 3);
    EXPECT_NEAR(canvas->getSelectedBoxINCHSize().width(), 8.5, 0.06);
    EXPECT_NEAR(canvas->getSelectedBoxINCHSize().height(), 11.0, 0.06);

    canvas->createSelectedBoxWithInchSize(QSizeF(4, 5), QPointF(10, 20));
    canvas->setHasSelectedBoxChanged(true);
    canvas->processSelectedBoxChanged();
    EXPECT_NEAR(fixture.field("widthTextField")->text().toDouble(), 4, 0.06);
    EXPECT_NEAR(fixture.field("heightTextField")->text().toDouble(), 5, 0.06);
    EXPECT_EQ(selectedTag(fixture.popup("paperSizePopUp")), 12);
    EXPECT_EQ(fixture.list()->currentRow(), 5);

    typeInto(fixture.field("widthTextField"), "2");
    EXPECT_NEAR(canvas->getSelectedBoxINCHSize().width(), 2, 0.06);
    EXPECT_NEAR(canvas->getSelectedBoxRect().x(), 10, 1) << "the selection keeps its place";
}

} // namespace
} // namespace rq::test
