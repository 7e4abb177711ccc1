/*
 * Turns mouse events into a rectangle with eight resize zones, a centre zone and a cursor choice.
 * A press records the zone hit, a drag step moves one or two edges or shifts the whole box, and
 * release applies the minimum size, makes the extents positive and lays out the zones again. Zones
 * stay as they were during a drag, so the steps go by the code in focusOnAreaType_ and the last
 * position in preLoc_. After the rectangle changes, fixCursorRect has to run before zone hit tests
 * match it again.
 */
#include "preview/SelectedBox.h"

#include <algorithm>
#include <cmath>

#include "device_link/DebugLog.h"

namespace rq {

namespace {

constexpr PreviewRect kNowhere{65535, 65535, 65535, 65535};

// Truncation toward zero that stays defined for any double (NaN gives 0).
int64_t truncated(double v) {
    // NaN compares false with both limits, so clamp would pass it on to the cast. The limits lie
    // just inside the int64_t range of about 9.22e18, so the cast cannot overflow.
    if (std::isnan(v))
        return 0;
    return static_cast<int64_t>(std::clamp(std::trunc(v), -9.0e18, 9.0e18));
}

} // namespace

SelectedBox::SelectedBox() {
    // Until a box is made, the zones sit far off the canvas so that ordinary pointer positions
    // miss them.
    handles_.fill(kNowhere);
    CenterArea_ = kNowhere;
}

void SelectedBox::clear() {
    selectedArea_ = {0, 0, 0, 0};
    handles_.fill(PreviewRect{0, 0, 0, 0});
    CenterArea_ = {0, 0, 0, 0};
}

void SelectedBox::createSelectedArea(PreviewPoint p) {
    createSelectedAreaWithRect({p.x, p.y, 1, 1});
}

void SelectedBox::createSelectedAreaWithRect(PreviewRect r) {
    clear();
    selectedArea_ = r;
    preLoc_ = {r.x, r.y};
    // The next drag step resizes by this corner without a hit test, so the opposite edges stay put
    // while the pointer draws the box.
    focusOnAreaType_ = TYPE_TOPLEFT;
    handles_.fill(PreviewRect{r.x, r.y, 1, 1});
    CenterArea_ = {r.x, r.y, 1, 1};
}

void SelectedBox::fixCursorRect() {
    // limitAreas judges edges by magnitude and can leave a negative extent, and the zones are
    // derived from the final rectangle, so the order of these calls matters.
    limitAreas();
    selectedArea_ = positiveExtents(selectedArea_);
    updateCursorArea();
}

double SelectedBox::getProportion() const {
    // The rq:: picks the free function; the bare name would find this member, which takes no
    // arguments.
    return rq::getProportion({bound_.width, bound_.height});
}

void SelectedBox::limitAreas() {
    const double M = minimumEdge();
    const int64_t limit = truncated(M * 1000000);
    const auto small = [limit](double a) {
        const int64_t scaled = truncated(a * 1000000);
        return -limit < scaled && scaled < limit;
    };
    // The width is kept from before the height step, which may replace it. With M = 21.6, a 1 x 1
    // box first becomes {0, 0, 1, 21.6}, then {0, 0, 21.6, 21.6}. A box too small on either edge
    // therefore also moves to the origin.
    const double w0 = selectedArea_.width;
    if (small(selectedArea_.height)) {
        const double w = selectedArea_.width >= 0 ? selectedArea_.width : 4 - selectedArea_.width;
        selectedArea_ = {0, 0, w, M};
    }
    if (small(w0))
        selectedArea_ = {0, 0, M, std::fabs(selectedArea_.height)};
}

void SelectedBox::updateCursorArea() {
    const auto [x, y, w, h] = selectedArea_;
    // The zones are strips 3 points thick along the edges. For {0, 0, 100, 50} the centre is {3,
    // 3, 94, 44}, the top-left corner {0, 47, 3, 3} and the right side {96.5, 3, 3, 44}.
    CenterArea_ = {x + 3, y + 3, w - 6, h - 6};
    handles_[TYPE_TOPLEFT] = {x, y + h - 3, 3, 3};
    handles_[TYPE_TOP] = {x + 3, y + h - 3, w - 6, 3};
    handles_[TYPE_TOPRIGHT] = {x + w - 3.5, y + h - 3, 3, 3};
    handles_[TYPE_RIGHT] = {x + w - 3.5, y + 3, 3, h - 6};
    handles_[TYPE_BOTTOMRIGHT] = {x + w - 3.5, y, 3, 3};
    handles_[TYPE_BOTTOM] = {x + 3, y, w - 6, 3};
    handles_[TYPE_BOTTOMLEFT] = {x, y, 3, 3};
    handles_[TYPE_LEFT] = {x, y + 3, 3, h - 6};
}

PreviewRect SelectedBox::zone(uint8_t type) const {
    if (type < handles_.size())
        return handles_[type];
    if (type == TYPE_CENTER)
        return CenterArea_;
    return {};
}

bool SelectedBox::isInArea(PreviewPoint p) const {
    const auto [x, y, w, h] = selectedArea_;
    // A box turned inside out has a negative extent, so the range tests below fail and it contains
    // no point.
    if (truncated(w) == 0 || truncated(h) == 0)
        return false;
    return x <= p.x && p.x < x + w && y <= p.y && p.y < y + h + 1;
}

bool SelectedBox::isInArea(PreviewRect r, PreviewPoint p) {
    // Truncation can widen a zone: one that starts at 96.5 with width 3 covers 96 to 99, and a
    // pointer at 99.9 still counts as 99.
    const int64_t x = truncated(r.x), y = truncated(r.y), w = truncated(r.width), h = truncated(r.height);
    const int64_t px = truncated(p.x), py = truncated(p.y);
    return x <= px && px <= x + w && y <= py && py <= y + h;
}

std::optional<uint8_t> SelectedBox::handleAt(PreviewPoint p) const {
    // The first match wins, so overlapping zones of a small box resolve to the lowest code.
    for (uint8_t type = TYPE_TOPLEFT; type <= TYPE_LEFT; ++type)
        if (isInArea(handles_[type], p))
            return type;
    const auto [x, y, w, h] = selectedArea_;
    const double r = grabReach_;
    if (r <= 0 || truncated(w) <= 0 || truncated(h) <= 0 || isInArea(p))
        return std::nullopt;
    // Outside the box, a band of the reach's width around it: the zones' inner strips reach
    // 3 points in, so each band starts there. The y axis points up: the top is y + h.
    const bool nearLeft = x - r <= p.x && p.x <= x + 3;
    const bool nearRight = x + w - 3.5 <= p.x && p.x <= x + w + r;
    const bool nearBottom = y - r <= p.y && p.y <= y + 3;
    const bool nearTop = y + h - 3 <= p.y && p.y <= y + h + 1 + r;
    const bool alongX = x <= p.x && p.x <= x + w;
    const bool alongY = y <= p.y && p.y <= y + h + 1;
    // Corners are tested before sides, because a point near a corner can pass a side test too. For
    // the box {100, 100, 50, 50}, reach 6 and p = (97, 153), nearTop and nearLeft both hold and
    // the result is TYPE_TOPLEFT.
    if (nearTop && nearLeft)
        return TYPE_TOPLEFT;
    if (nearTop && nearRight)
        return TYPE_TOPRIGHT;
    if (nearBottom && nearRight)
        return TYPE_BOTTOMRIGHT;
    if (nearBottom && nearLeft)
        return TYPE_BOTTOMLEFT;
    if (nearTop && alongX)
        return TYPE_TOP;
    if (nearBottom && alongX)
        return TYPE_BOTTOM;
    if (nearLeft && alongY)
        return TYPE_LEFT;
    if (nearRight && alongY)
        return TYPE_RIGHT;
    return std::nullopt;
}

void SelectedBox::report(bool changed) {
    if (owner_ != nullptr)
        owner_->setHasSelectedBoxChanged(changed);
}

void SelectedBox::mouseDown(PreviewPoint p) {
    preLoc_ = p;
    if (const auto handle = handleAt(p)) {
        focusOnAreaType_ = *handle;
    } else if (isInArea(CenterArea_, p)) {
        focusOnAreaType_ = TYPE_CENTER;
        cursor_ = SelectedBoxCursor::ClosedHand;
    } else {
        focusOnAreaType_ = TYPE_NONE;
    }
}

void SelectedBox::mouseDragged(PreviewPoint p) {
    // The change is announced first and may be withdrawn: a move, or a side drag that stays on the
    // same whole point, sends false afterwards. The last report of a step is the one that holds.
    report(true);
    std::optional<uint8_t> type;
    if (focusOnAreaType_ == TYPE_NONE)
        type = handleAt(p);
    else if (focusOnAreaType_ <= TYPE_LEFT)
        type = focusOnAreaType_;
    if (type) {
        resizeSelectedArea(handles_[*type], p, *type);
    } else {
        report(false);
        dragTo(p);
    }
}

void SelectedBox::resizeSelectedArea(PreviewRect /*zone*/, PreviewPoint toPoint, uint8_t type) {
    if (!isRespondForMouse_)
        return;
    focusOnAreaType_ = type;
    const double px = static_cast<double>(truncated(toPoint.x));
    const double py = static_cast<double>(truncated(toPoint.y));
    const double W = bound_.width;
    const double H = bound_.height;
    // These names are references into selectedArea_, so the far edge must be worked out before x
    // or y is overwritten. With x = 10 and w = 40, dragging the left edge to 20 gives w = 50 - 20
    // = 30, then x = 20; dragging it to 60 gives w = -10.
    auto& [x, y, w, h] = selectedArea_;
    // Each moving edge is clamped to the canvas: x to [0, W - 2], x + w to [2, W],
    // y to [0, H - 2], y + h to [1, H - 1]. std::clamp is not used: on a tiny bound the
    // ranges can be empty and the order of min and max is the rule.
    const auto left = [&] { return std::min(W - 2, std::max(0.0, px)); };
    const auto right = [&] { return std::min(W, std::max(2.0, px)); };
    const auto low = [&] { return std::min(H - 2, std::max(0.0, py)); };
    const auto high = [&] { return std::min(H - 1, std::max(1.0, py)); };
    const auto noChange = [&] {
        report(false);
        preLoc_ = {px, py};
    };
    switch (type) {
    case TYPE_TOPLEFT: {
        changingEdge_ = 0;
        const double nx = left(), ny = high();
        w = (x + w) - nx;
        h = ny - y;
        x = nx;
        preLoc_ = {nx, ny};
        break;
    }
    case TYPE_TOP: {
        // A side has one moving axis, so pointer travel along the side alone does not count as a
        // change of size.
        if (py == static_cast<double>(truncated(preLoc_.y)))
            return noChange();
        changingEdge_ = 2;
        const double ny = high();
        h = ny - y;
        preLoc_ = {px, ny};
        break;
    }
    case TYPE_TOPRIGHT: {
        changingEdge_ = 0;
        const double nr = right(), ny = high();
        w = nr - x;
        h = ny - y;
        preLoc_ = {nr, ny};
        break;
    }
    case TYPE_RIGHT: {
        writeDebugLog("TYPE_RIGHT");
        if (px == static_cast<double>(truncated(preLoc_.x)))
            return noChange();
        changingEdge_ = 1;
        const double nr = right();
        w = nr - x;
        preLoc_ = {nr, py};
        break;
    }
    case TYPE_BOTTOMRIGHT: {
        changingEdge_ = 0;
        const double nr = right(), nb = low();
        h = (y + h) - nb;
        y = nb;
        w = nr - x;
        preLoc_ = {nr, nb};
        break;
    }
    case TYPE_BOTTOM: {
        if (py == static_cast<double>(truncated(preLoc_.y)))
            return noChange();
        changingEdge_ = 2;
        const double nb = low();
        h = (y + h) - nb;
        y = nb;
        preLoc_ = {px, nb};
        break;
    }
    case TYPE_BOTTOMLEFT: {
        changingEdge_ = 0;
        const double nx = left(), nb = low();
        w = (x + w) - nx;
        h = (y + h) - nb;
        x = nx;
        y = nb;
        preLoc_ = {nx, nb};
        break;
    }
    case TYPE_LEFT: {
        if (px == static_cast<double>(truncated(preLoc_.x)))
            return noChange();
        changingEdge_ = 1;
        const double nx = left();
        w = (x + w) - nx;
        x = nx;
        preLoc_ = {nx, py};
        break;
    }
    default: preLoc_ = {px, py}; break;
    }
}

void SelectedBox::dragTo(PreviewPoint p) {
    if (!isRespondForMouse_)
        return;
    focusOnAreaType_ = TYPE_CENTER;
    auto& [x, y, w, h] = selectedArea_;
    const double nx = x + (p.x - preLoc_.x);
    const double ny = y + (p.y - preLoc_.y);
    // The box stops at the bound and keeps its size: with a bound 600 wide and w = 100, nx = 550
    // gives x = 500. For a box wider than the bound the outer min wins and x turns negative.
    x = std::min(bound_.width - w, std::max(0.0, nx));
    y = std::min(bound_.height - h - 1, std::max(0.0, ny));
    preLoc_ = p;
}

void SelectedBox::mouseUp(PreviewPoint p) {
    // The zones must be laid out before the centre test below, as they still describe the box
    // before the drag.
    fixCursorRect();
    if (isInArea(CenterArea_, p))
        cursor_ = SelectedBoxCursor::OpenHand;
}

void SelectedBox::mouseMoved(PreviewPoint p) {
    // Indexed by zone code, so the order must follow codes 0 to 7; opposite zones share a cursor.
    static constexpr SelectedBoxCursor kHandleCursors[8] = {
        SelectedBoxCursor::TopLeftAndBottomRight, SelectedBoxCursor::ResizeVertical,
        SelectedBoxCursor::TopRightAndBottomLeft, SelectedBoxCursor::ResizeHorizontal,
        SelectedBoxCursor::TopLeftAndBottomRight, SelectedBoxCursor::ResizeVertical,
        SelectedBoxCursor::TopRightAndBottomLeft, SelectedBoxCursor::ResizeHorizontal,
    };
    if (const auto handle = handleAt(p))
        cursor_ = kHandleCursors[*handle];
    else if (isInArea(CenterArea_, p))
        cursor_ = SelectedBoxCursor::OpenHand;
    else
        cursor_ = SelectedBoxCursor::Crosshair;
}

std::vector<SelectedBoxShape> SelectedBox::display() const {
    const auto [x, y, w, h] = selectedArea_;
    const PreviewRect R{x + 1, y + 1, w - 2, h - 1};
    std::vector<SelectedBoxShape> shapes;
    shapes.push_back({SelectedBoxShape::Kind::OutlineWhite, {R}, 0});
    shapes.push_back({SelectedBoxShape::Kind::OutlineBlack, {R}, kDash});
    if (selectedBoxMaskType_ == 3) {
        shapes.push_back({SelectedBoxShape::Kind::Shade, {R}, 0});
    } else if (selectedBoxMaskType_ == 2) {
        const double W = bound_.width, H = bound_.height;
        // The extents of R can be negative during a drag, so its ends are sorted first. With a 600
        // x 800 bound and R = {101, 201, 298, 399}, the bands are {0, 0, 600, 201}, {0, 0, 101,
        // 800}, {399, 0, 201, 800} and {0, 600, 600, 200}.
        const double minX = std::min(R.x, R.x + R.width), maxX = std::max(R.x, R.x + R.width);
        const double minY = std::min(R.y, R.y + R.height), maxY = std::max(R.y, R.y + R.height);
        // Extents are kept non-negative so that a path filled by winding never cancels itself.
        const auto pos = [](double v) { return std::max(0.0, v); };
        shapes.push_back(
            {SelectedBoxShape::Kind::Shade,
             {{0, 0, W, pos(minY)}, {0, 0, pos(minX), H}, {maxX, 0, pos(W - maxX), H}, {0, maxY, W, pos(H - maxY)}},
             0});
    }
    return shapes;
}

} // namespace rq
