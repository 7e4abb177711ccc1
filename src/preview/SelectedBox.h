#pragma once
// The selection box: the rectangle the user draws, moves and resizes on the preview canvas to
// mark the area to scan. A plain model: the canvas forwards its mouse events in canvas points,
// gives it the canvas bound, asks which cursor to show and paints the shapes it lists.
//
// Zone names read the rectangle y-up: the "Top" zones lie along y + height (the lower edge on
// screen), the "Bottom" zones along y. Width and height may be negative while a drag turns the
// box inside out; release makes them positive again.
//
// Thread contract: thread-bound (the UI thread).

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "preview/PreviewGeometry.h"

namespace rq {

// What the box reports after every drag step: true when the step changed its size.
class SelectedBoxOwner {
public:
    virtual ~SelectedBoxOwner() = default;
    virtual void setHasSelectedBoxChanged(bool changed) = 0;
};

// Zone codes (focusOnAreaType and the type of a resize).
inline constexpr uint8_t TYPE_TOPLEFT = 0;
inline constexpr uint8_t TYPE_TOP = 1;
inline constexpr uint8_t TYPE_TOPRIGHT = 2;
inline constexpr uint8_t TYPE_RIGHT = 3;
inline constexpr uint8_t TYPE_BOTTOMRIGHT = 4;
inline constexpr uint8_t TYPE_BOTTOM = 5;
inline constexpr uint8_t TYPE_BOTTOMLEFT = 6;
inline constexpr uint8_t TYPE_LEFT = 7;
inline constexpr uint8_t TYPE_CENTER = 9;
inline constexpr uint8_t TYPE_NONE = 15;

// The cursor the box asks for; the canvas maps it onto the toolkit's cursors.
enum class SelectedBoxCursor {
    Arrow,
    Crosshair,
    OpenHand,
    ClosedHand,
    ResizeVertical,
    ResizeHorizontal,
    TopLeftAndBottomRight, // "Cursor2.cur"
    TopRightAndBottomLeft, // "Cursor1.cur"
};

// One thing the box draws, in order: the outline twice (white dashes, then black dashes offset
// by one dash) and the shading, black at alpha 0.15 filled as one path (overlaps shaded once).
struct SelectedBoxShape {
    enum class Kind { OutlineWhite, OutlineBlack, Shade };
    Kind kind = Kind::OutlineWhite;
    std::vector<PreviewRect> rects;
    double dashPhase = 0; // dash pattern {5, 5}
    bool operator==(const SelectedBoxShape&) const = default;
};

class SelectedBox {
public:
    static constexpr double kDash = 5;
    static constexpr double kShadeAlpha = 0.15;

    SelectedBox();

    void setOwner(SelectedBoxOwner* owner) { owner_ = owner; }
    void setBound(PreviewRect bound) { bound_ = bound; }
    PreviewRect bound() const { return bound_; }
    void setIsSelectedBoxRespondToMouse(bool respond) { isRespondForMouse_ = respond; }
    bool getIsSelectedBoxRespondToMouse() const { return isRespondForMouse_; }
    // 2 shades outside the box (default), 3 the inside, anything else nothing.
    void setSelectedBoxMaskType(uint8_t type) { selectedBoxMaskType_ = type; }
    uint8_t selectedBoxMaskType() const { return selectedBoxMaskType_; }
    // 0 a corner (or a press outside the box), 1 a left or right side, 2 the side at y or y + h.
    int32_t changingEdge() const { return changingEdge_; }
    void setChangingEdge(int32_t edge) { changingEdge_ = edge; }
    uint8_t focusOnAreaType() const { return focusOnAreaType_; }
    void setFocusOnAreaType(uint8_t type) { focusOnAreaType_ = type; }
    PreviewPoint preLoc() const { return preLoc_; }
    void setPreLoc(PreviewPoint p) { preLoc_ = p; }
    PreviewRect getSelectedArea() const { return selectedArea_; }

    // Creation: a 1 x 1 box at p (or the rectangle r), shaped next by its TYPE_TOPLEFT handle;
    // every zone is the 1 x 1 rectangle at the start until fixCursorRect.
    void createSelectedArea(PreviewPoint p);
    void createSelectedAreaWithRect(PreviewRect r);
    void clear();
    // Minimum size, positive extents, zone layout.
    void fixCursorRect();

    // Inside the box (one extra point at the lower end); false for a box without area.
    bool isInArea(PreviewPoint p) const;
    // Inside a zone, both ends included after truncating everything to integers.
    static bool isInArea(PreviewRect r, PreviewPoint p);

    // How far outside the box its handles still catch the pointer, in canvas points. The view
    // sets it so that a handle can be grabbed a few screen pixels away whatever its scale;
    // 0 keeps the handles to their zones inside the box.
    void setGrabReach(double points) { grabReach_ = points > 0 ? points : 0; }
    // Inside the box, or near enough to one of its handles to grab it.
    bool canGrab(PreviewPoint p) const { return isInArea(p) || handleAt(p).has_value(); }

    void mouseDown(PreviewPoint p);
    void mouseDragged(PreviewPoint p);
    void mouseUp(PreviewPoint p);
    void mouseMoved(PreviewPoint p);
    void dragTo(PreviewPoint p);
    void resizeSelectedArea(PreviewRect zone, PreviewPoint toPoint, uint8_t type);

    // The shapes of one redraw, in drawing order.
    std::vector<SelectedBoxShape> display() const;
    // Canvas points per point of the bed, from the bound.
    double getProportion() const;
    // The smallest box edge: 0.3 inch on the bed.
    double minimumEdge() const { return 21.6 * getProportion(); }

    SelectedBoxCursor cursor() const { return cursor_; }
    // The zone rectangle of a code 0 to 7 or TYPE_CENTER; an empty rectangle for others.
    PreviewRect zone(uint8_t type) const;

private:
    void updateCursorArea();
    void limitAreas();
    // The first handle zone (code 0 to 7, in zone order) that holds p; else, within the grab
    // reach outside the box, the corner or side nearest to p.
    std::optional<uint8_t> handleAt(PreviewPoint p) const;
    void report(bool changed);

    SelectedBoxOwner* owner_ = nullptr;
    PreviewRect selectedArea_{0, 0, 0, 0};
    PreviewRect bound_{0, 0, 0, 0};
    PreviewPoint preLoc_{65535, 65535};
    uint8_t focusOnAreaType_ = TYPE_CENTER;
    uint8_t selectedBoxMaskType_ = 2;
    int32_t changingEdge_ = 0;
    bool isRespondForMouse_ = true;
    double grabReach_ = 0;
    // Indexed by zone code 0 to 7; the centre kept apart.
    std::array<PreviewRect, 8> handles_;
    PreviewRect CenterArea_;
    SelectedBoxCursor cursor_ = SelectedBoxCursor::Arrow;
};

} // namespace rq
