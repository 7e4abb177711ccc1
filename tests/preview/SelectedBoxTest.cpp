// The selection box as a model: zones, press, drag steps with their clamps and reports, the
// minimum size and positive extents on release, hover cursors and what it draws. All on the
// 336 x 462 canvas, where the minimum edge is 21.6 x 462 / 841.896 = 11.853 points.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "preview/SelectedBox.h"

namespace rq {
namespace {

constexpr double kM = 21.6 * 462 / 841.896;

struct Owner : SelectedBoxOwner {
    std::vector<bool> reports;
    void setHasSelectedBoxChanged(bool changed) override { reports.push_back(changed); }
};

struct Fixture {
    Owner owner;
    SelectedBox box;
    explicit Fixture(PreviewRect r = {100, 100, 100, 100}) {
        box.setOwner(&owner);
        box.setBound({0, 0, 336, 462});
        box.createSelectedAreaWithRect(r);
        box.fixCursorRect();
    }
};

void expectRect(const PreviewRect& got, const PreviewRect& want) {
    EXPECT_NEAR(got.x, want.x, 1e-6);
    EXPECT_NEAR(got.y, want.y, 1e-6);
    EXPECT_NEAR(got.width, want.width, 1e-6);
    EXPECT_NEAR(got.height, want.height, 1e-6);
}

// Catches a box that hits before its zones exist, or a wrong initial mode.
TEST(SelectedBoxTest, StartsEmptyWithZonesOutOfReach) {
    SelectedBox box;
    EXPECT_EQ(box.getSelectedArea(), (PreviewRect{0, 0, 0, 0}));
    EXPECT_EQ(box.zone(TYPE_TOPLEFT), (PreviewRect{65535, 65535, 65535, 65535}));
    EXPECT_EQ(box.preLoc(), (PreviewPoint{65535, 65535}));
    EXPECT_EQ(box.focusOnAreaType(), TYPE_CENTER);
    EXPECT_EQ(box.selectedBoxMaskType(), 2);
    EXPECT_TRUE(box.getIsSelectedBoxRespondToMouse());
    EXPECT_FALSE(box.isInArea(PreviewPoint{0, 0}));
}

// Catches zones laid out from the wrong edges (the "Top" zones lie along y + height).
TEST(SelectedBoxTest, ZonesFollowTheLayoutTable) {
    Fixture f;
    EXPECT_EQ(f.box.zone(TYPE_CENTER), (PreviewRect{103, 103, 94, 94}));
    EXPECT_EQ(f.box.zone(TYPE_TOPLEFT), (PreviewRect{100, 197, 3, 3}));
    EXPECT_EQ(f.box.zone(TYPE_TOP), (PreviewRect{103, 197, 94, 3}));
    EXPECT_EQ(f.box.zone(TYPE_TOPRIGHT), (PreviewRect{196.5, 197, 3, 3}));
    EXPECT_EQ(f.box.zone(TYPE_RIGHT), (PreviewRect{196.5, 103, 3, 94}));
    EXPECT_EQ(f.box.zone(TYPE_BOTTOMRIGHT), (PreviewRect{196.5, 100, 3, 3}));
    EXPECT_EQ(f.box.zone(TYPE_BOTTOM), (PreviewRect{103, 100, 94, 3}));
    EXPECT_EQ(f.box.zone(TYPE_BOTTOMLEFT), (PreviewRect{100, 100, 3, 3}));
    EXPECT_EQ(f.box.zone(TYPE_LEFT), (PreviewRect{100, 103, 3, 94}));
    // A 3-point strip catches 4 integer positions; the box one extra point at its lower end.
    EXPECT_TRUE(SelectedBox::isInArea(PreviewRect{100, 197, 3, 3}, {103.9, 200.9}));
    EXPECT_FALSE(SelectedBox::isInArea(PreviewRect{100, 197, 3, 3}, {104, 200}));
    EXPECT_TRUE(f.box.isInArea(PreviewPoint{100, 200.5}));
    EXPECT_FALSE(f.box.isInArea(PreviewPoint{200, 150}));
}

struct PressCase {
    const char* name;
    PreviewPoint at;
    uint8_t focus;
    SelectedBoxCursor hover;
};

class SelectedBoxPress : public ::testing::TestWithParam<PressCase> {};

// Catches the zone order (handles before the centre) and the cursor of each zone.
TEST_P(SelectedBoxPress, PicksTheZoneAndItsCursor) {
    const PressCase& c = GetParam();
    Fixture f;
    f.box.mouseMoved(c.at);
    EXPECT_EQ(f.box.cursor(), c.hover);
    if (f.box.isInArea(c.at)) {
        f.box.mouseDown(c.at);
        EXPECT_EQ(f.box.focusOnAreaType(), c.focus);
        EXPECT_EQ(f.box.preLoc(), c.at);
    }
}

using C = SelectedBoxCursor;
INSTANTIATE_TEST_SUITE_P(
    Zones, SelectedBoxPress,
    ::testing::Values(PressCase{"TopLeft", {101, 198}, TYPE_TOPLEFT, C::TopLeftAndBottomRight},
                      PressCase{"Top", {150, 198}, TYPE_TOP, C::ResizeVertical},
                      PressCase{"TopRight", {198, 198}, TYPE_TOPRIGHT, C::TopRightAndBottomLeft},
                      PressCase{"Right", {197, 150}, TYPE_RIGHT, C::ResizeHorizontal},
                      PressCase{"BottomRight", {197, 101}, TYPE_BOTTOMRIGHT, C::TopLeftAndBottomRight},
                      PressCase{"Bottom", {150, 101}, TYPE_BOTTOM, C::ResizeVertical},
                      PressCase{"BottomLeft", {101, 101}, TYPE_BOTTOMLEFT, C::TopRightAndBottomLeft},
                      PressCase{"Left", {101, 150}, TYPE_LEFT, C::ResizeHorizontal},
                      PressCase{"Centre", {150, 150}, TYPE_CENTER, C::OpenHand},
                      PressCase{"Outside", {50, 50}, TYPE_NONE, C::Crosshair}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReachCase {
    const char* name;
    PreviewPoint at;
    double reach;
    std::optional<uint8_t> grabbed; // the handle a press there takes, or none: a new box
};

class SelectedBoxReach : public ::testing::TestWithParam<ReachCase> {};

// Catches handles that only a pointer inside the box's 3-point strips can grab: on a grown
// canvas those strips are a few screen pixels, so the view gives the box a reach outside them.
TEST_P(SelectedBoxReach, HandlesCatchThePointerJustOutsideTheBox) {
    const ReachCase& c = GetParam();
    Fixture f; // the box 100..200 across and up
    f.box.setGrabReach(c.reach);
    EXPECT_EQ(f.box.canGrab(c.at), c.grabbed.has_value());
    if (!c.grabbed)
        return;
    f.box.mouseDown(c.at);
    EXPECT_EQ(f.box.focusOnAreaType(), *c.grabbed);
}

INSTANTIATE_TEST_SUITE_P(Reach, SelectedBoxReach,
                         ::testing::Values(ReachCase{"LeftWithin", {96, 150}, 5, TYPE_LEFT},
                                           ReachCase{"LeftBeyond", {94, 150}, 5, {}},
                                           ReachCase{"RightWithin", {204, 150}, 5, TYPE_RIGHT},
                                           ReachCase{"TopWithin", {150, 205}, 5, TYPE_TOP},
                                           ReachCase{"BottomWithin", {150, 96}, 5, TYPE_BOTTOM},
                                           ReachCase{"TopLeftCorner", {97, 203}, 5, TYPE_TOPLEFT},
                                           ReachCase{"BottomRightCorner", {203, 97}, 5, TYPE_BOTTOMRIGHT},
                                           ReachCase{"NoReachLeavesOutsideToANewBox", {96, 150}, 0, {}},
                                           ReachCase{"InsideStillMoves", {150, 150}, 5, TYPE_CENTER}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DragCase {
    const char* name;
    PreviewPoint press;
    std::vector<PreviewPoint> steps;
    PreviewRect duringDrag;
    PreviewRect afterRelease;
    bool lastReport;
    int32_t changingEdge;
};

class SelectedBoxDrag : public ::testing::TestWithParam<DragCase> {};

// Catches each handle's rule, its clamps at the canvas edges, the "no change" steps of the side
// handles, the reports, and the release that makes extents positive (4 wider, 2 taller).
TEST_P(SelectedBoxDrag, ShapesTheBox) {
    const DragCase& c = GetParam();
    Fixture f;
    f.box.mouseDown(c.press);
    for (PreviewPoint p : c.steps)
        f.box.mouseDragged(p);
    expectRect(f.box.getSelectedArea(), c.duringDrag);
    ASSERT_FALSE(f.owner.reports.empty());
    EXPECT_EQ(f.owner.reports.back(), c.lastReport);
    EXPECT_EQ(f.box.changingEdge(), c.changingEdge);
    f.box.mouseUp(c.steps.back());
    expectRect(f.box.getSelectedArea(), c.afterRelease);
}

INSTANTIATE_TEST_SUITE_P(
    Handles, SelectedBoxDrag,
    ::testing::Values(
        // The side handles move one edge; the opposite one stays.
        DragCase{"RightWider", {197, 150}, {{250, 160}}, {100, 100, 150, 100}, {100, 100, 150, 100}, true, 1},
        DragCase{"LeftNarrower", {101, 150}, {{120, 150}}, {120, 100, 80, 100}, {120, 100, 80, 100}, true, 1},
        DragCase{"TopTaller", {150, 198}, {{150, 300}}, {100, 100, 100, 200}, {100, 100, 100, 200}, true, 2},
        DragCase{"BottomHigher", {150, 101}, {{150, 40}}, {100, 40, 100, 160}, {100, 40, 100, 160}, true, 2},
        // Past the opposite edge: negative during the drag, from px - 2 to the old x + 2 after.
        DragCase{"RightPastLeft", {197, 150}, {{50, 150}}, {100, 100, -50, 100}, {48, 100, 54, 100}, true, 1},
        DragCase{"TopPastBottom", {150, 198}, {{150, 50}}, {100, 100, 100, -50}, {100, 49, 100, 52}, true, 2},
        // A step whose truncated coordinate equals the previous one changes nothing.
        DragCase{"TopSameRow", {150, 198.7}, {{160, 198.2}}, {100, 100, 100, 100}, {100, 100, 100, 100}, false, 0},
        DragCase{"RightSameColumn", {197.2, 150}, {{197.9, 170}}, {100, 100, 100, 100}, {100, 100, 100, 100}, false, 0},
        DragCase{"LeftSameColumn", {101, 150}, {{101.5, 10}}, {100, 100, 100, 100}, {100, 100, 100, 100}, false, 0},
        DragCase{"BottomSameRow", {150, 101}, {{10, 101.9}}, {100, 100, 100, 100}, {100, 100, 100, 100}, false, 0},
        // A corner step always reports a size change, even when the corner stays.
        DragCase{"CornerInPlace", {100, 200}, {{100, 200}}, {100, 100, 100, 100}, {100, 100, 100, 100}, true, 0},
        // Clamps: x to [0, W - 2], x + w to [2, W], y to [0, H - 2], y + h to [1, H - 1].
        DragCase{"TopLeftClamped", {101, 198}, {{-50, 600}}, {0, 100, 200, 361}, {0, 100, 200, 361}, true, 0},
        DragCase{"BottomRightClamped", {197, 101}, {{1000, -10}}, {100, 0, 236, 200}, {100, 0, 236, 200}, true, 0},
        DragCase{"TopRightToTheCorner", {198, 198}, {{-9, -9}}, {100, 100, -98, -99}, {0, 0, 102, 101}, true, 0},
        DragCase{"BottomLeftToTheFarCorner",
                 {101, 101},
                 {{400, 500}},
                 {334, 460, -134, -260},
                 {198, 199, 138, 262},
                 true,
                 0},
        // A press that found no handle resizes with the handle under the first step.
        DragCase{
            "LaterSteps", {197, 150}, {{220, 150}, {260, 150}}, {100, 100, 160, 100}, {100, 100, 160, 100}, true, 1},
        // The centre moves the whole box; a move reports no size change.
        DragCase{"Move", {150, 150}, {{170, 130}}, {120, 80, 100, 100}, {120, 80, 100, 100}, false, 0},
        DragCase{
            "MoveAgainstLowerEdge", {150, 150}, {{150, 900}}, {100, 361, 100, 100}, {100, 361, 100, 100}, false, 0},
        DragCase{
            "MoveAgainstRightEdge", {150, 150}, {{900, 150}}, {236, 100, 100, 100}, {236, 100, 100, 100}, false, 0},
        DragCase{"MoveAgainstOrigin", {150, 150}, {{-900, -900}}, {0, 0, 100, 100}, {0, 0, 100, 100}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct MinimumCase {
    const char* name;
    PreviewRect box;
    PreviewRect released;
};

class SelectedBoxMinimum : public ::testing::TestWithParam<MinimumCase> {};

// Catches a minimum size that is not enforced, enforced in place, or taken from the wrong side.
TEST_P(SelectedBoxMinimum, ReplacesATooSmallBoxAtTheOrigin) {
    const MinimumCase& c = GetParam();
    Fixture f(c.box);
    expectRect(f.box.getSelectedArea(), c.released);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SelectedBoxMinimum,
                         ::testing::Values(MinimumCase{"LowBox", {50, 60, 100, 10}, {0, 0, 100, kM}},
                                           MinimumCase{"NarrowBox", {50, 60, 10, 100}, {0, 0, kM, 100}},
                                           MinimumCase{"Point", {50, 60, 1, 1}, {0, 0, kM, kM}},
                                           MinimumCase{"Empty", {0, 0, 0, 0}, {0, 0, kM, kM}},
                                           // Negative and small: 4 - width first, then the minimum height.
                                           MinimumCase{"NegativeWideLow", {200, 60, -100, 5}, {0, 0, 104, kM}},
                                           MinimumCase{"JustLargeEnough", {50, 60, 11.9, 11.9}, {50, 60, 11.9, 11.9}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a box that follows the mouse on the feeder, or one that stops choosing cursors.
TEST(SelectedBoxTest, WithoutMouseResponseDragsChangeNothingButHoverDoes) {
    Fixture f;
    f.box.setIsSelectedBoxRespondToMouse(false);
    for (PreviewPoint press : {PreviewPoint{197, 150}, PreviewPoint{150, 150}, PreviewPoint{101, 198}}) {
        f.box.mouseDown(press);
        f.box.mouseDragged({20, 30});
        f.box.mouseUp({20, 30});
        expectRect(f.box.getSelectedArea(), {100, 100, 100, 100});
        EXPECT_EQ(f.box.preLoc(), press);
    }
    f.box.mouseMoved({197, 150});
    EXPECT_EQ(f.box.cursor(), SelectedBoxCursor::ResizeHorizontal);
}

// Catches creation that keeps old zones or the wrong handle for a box drawn from a point.
TEST(SelectedBoxTest, CreationStartsFromATopLeftHandle) {
    Owner owner;
    SelectedBox box;
    box.setOwner(&owner);
    box.setBound({0, 0, 336, 462});
    box.createSelectedArea({40, 50});
    EXPECT_EQ(box.getSelectedArea(), (PreviewRect{40, 50, 1, 1}));
    EXPECT_EQ(box.focusOnAreaType(), TYPE_TOPLEFT);
    EXPECT_EQ(box.zone(TYPE_RIGHT), (PreviewRect{40, 50, 1, 1}));
    box.mouseDragged({120, 200});
    box.mouseDragged({140, 210});
    expectRect(box.getSelectedArea(), {140, 50, -99, 160});
    box.mouseUp({140, 210});
    expectRect(box.getSelectedArea(), {39, 50, 103, 160});
}

// Catches shading of the wrong side, corners shaded twice or an outline in the wrong place.
TEST(SelectedBoxTest, DrawsOutlineAndShadingByMaskType) {
    Fixture f;
    using K = SelectedBoxShape::Kind;
    const PreviewRect R{101, 101, 98, 99};
    std::vector<SelectedBoxShape> shapes = f.box.display();
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[0], (SelectedBoxShape{K::OutlineWhite, {R}, 0}));
    EXPECT_EQ(shapes[1], (SelectedBoxShape{K::OutlineBlack, {R}, 5}));
    EXPECT_EQ(
        shapes[2],
        (SelectedBoxShape{K::Shade, {{0, 0, 336, 101}, {0, 0, 101, 462}, {199, 0, 137, 462}, {0, 200, 336, 262}}, 0}));
    f.box.setSelectedBoxMaskType(3);
    shapes = f.box.display();
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[2], (SelectedBoxShape{K::Shade, {R}, 0}));
    f.box.setSelectedBoxMaskType(7);
    EXPECT_EQ(f.box.display().size(), 2u);
}

} // namespace
} // namespace rq
