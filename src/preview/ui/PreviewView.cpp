/*
 * Shows the preview image with the selection box over it and drives the box from mouse events.
 * Pixels are kept in source_, from which scaled_ (view size) and image_ (canvas size) are made
 * when asked for. Mouse positions are converted to canvas points for the box, while the owner
 * receives them mapped to its own coordinates. MouseStatus_ carries the gesture between events: 0
 * after release, 1 after a press, 2 after hovering, 3 after a drag step.
 */
#include "preview/ui/PreviewView.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/AppResources.h"
#include "device_link/DebugLog.h"
#include "preview/ui/Previewer.h"

namespace rq {

namespace {

// A light plain canvas where there is no image to show.
const QColor kCanvasColour = QColor(0xF6, 0xF6, 0xF6);

PreviewPoint toPoint(QPointF p) {
    return {p.x(), p.y()};
}

// The image aligned top-left and scaled down proportionally to fit the canvas, never up.
QSize canvasImageSize(QSize source) {
    // An empty source has to return here, as its width or height would be a divisor below. The
    // lower limit of 1 keeps a very long, thin image from shrinking to nothing.
    if (source.isEmpty())
        return {};
    const double scale = std::min({1.0, kCanvasWidth / source.width(), kCanvasHeight / source.height()});
    return {std::max(1, qRound(source.width() * scale)), std::max(1, qRound(source.height() * scale))};
}

} // namespace

QCursor PreviewView::cursorFor(SelectedBoxCursor choice) {
    switch (choice) {
    case SelectedBoxCursor::Crosshair: return QCursor(Qt::CrossCursor);
    case SelectedBoxCursor::OpenHand: return QCursor(Qt::OpenHandCursor);
    case SelectedBoxCursor::ClosedHand: return QCursor(Qt::ClosedHandCursor);
    case SelectedBoxCursor::ResizeVertical: return QCursor(Qt::SizeVerCursor);
    case SelectedBoxCursor::ResizeHorizontal: return QCursor(Qt::SizeHorCursor);
    case SelectedBoxCursor::TopLeftAndBottomRight: {
        // Function statics load each custom cursor on first use and hand out copies afterwards.
        static const QCursor custom = rq::cursor(2);
        return custom;
    }
    case SelectedBoxCursor::TopRightAndBottomLeft: {
        static const QCursor custom = rq::cursor(1);
        return custom;
    }
    case SelectedBoxCursor::Arrow: break;
    }
    return QCursor(Qt::ArrowCursor);
}

PreviewView::PreviewView(QWidget* parent) : QWidget(parent) {
    // The previewer sizes the view; the box lives in canvas points whatever the size.
    resize(int(kCanvasWidth), int(kCanvasHeight));
    selectedBox_.setOwner(this);
    selectedBox_.setBound({0, 0, kCanvasWidth, kCanvasHeight});
    // Qt skips erasing the background with this attribute, so render must cover the whole widget,
    // as its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PreviewView::setImage(QImage image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        source_ = QImage();
    else if (image.format() == QImage::Format_RGB888)
        source_ = std::move(image); // no second copy of a whole preview
    else
        source_ = image.convertToFormat(QImage::Format_RGB888);
    // Both derived images are dropped. scaledImage compares sizes alone, so a new picture of the
    // same size would otherwise leave the old one on screen.
    image_ = QImage();
    imageStale_ = !source_.isNull();
    scaled_ = QImage();
    update();
}

void PreviewView::updateRows(int firstRow, const QImage& rows) {
    // Rows of another width or reaching past the last line are ignored. Subtracting firstRow from
    // the height avoids the overflow that adding it to the row count could cause.
    if (source_.isNull() || rows.isNull() || rows.width() != source_.width() || firstRow < 0 ||
        rows.height() > source_.height() - firstRow)
        return;
    const QImage band = rows.convertToFormat(QImage::Format_RGB888);
    // Just the pixel bytes are copied, 3 per pixel, because scan lines may carry padding. This
    // relies on setImage having stored source_ as RGB888.
    const size_t lineBytes = size_t(source_.width()) * 3;
    for (int r = 0; r < band.height(); ++r)
        std::memcpy(source_.scanLine(firstRow + r), band.constScanLine(r), lineBytes);
    imageStale_ = true;

    // Only the strip the rows cover (a pixel more each side for the smoothing) is scaled again.
    const QRectF target = imageViewRect();
    // With 2000 source rows shown 500 pixels high, perRow is 0.25. Rows 100 to 139 then map to 25
    // to 35, and the margins make the strip run from 24 to 36.
    const double perRow = target.height() / source_.height();
    const int top = std::max(0, int(std::floor(firstRow * perRow)) - 1);
    const int bottom = std::min(int(std::ceil(target.height())),
                                int(std::ceil((firstRow + band.height()) * perRow)) + 1);
    const QRect strip(0, top, int(std::ceil(target.width())), bottom - top);
    // The cache is patched if it still fits the view. Otherwise the repaint has scaledImage
    // rebuild it from source_, which already holds the new rows.
    if (!scaled_.isNull() && scaled_.size() == target.size().toSize()) {
        QPainter painter(&scaled_);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setClipRect(strip);
        // The whole image is drawn through the clip, so the strip is scaled on the same grid as
        // its surroundings.
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(scaled_.size())), source_);
    }
    // At once: the caller already keeps to a few dozen strips a second, and queued behind the
    // job's progress reports the rows would lag the scanner.
    repaint(strip);
}

const QImage& PreviewView::image() const {
    // Scaling waits until someone asks, so a run of updateRows calls costs one rescale here. The
    // returned reference shows later changes once image() is called again.
    if (imageStale_) {
        image_ = source_.isNull()
                     ? QImage()
                     : source_.scaled(canvasImageSize(source_.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        imageStale_ = false;
    }
    return image_;
}

QPointF PreviewView::toCanvas(QPointF p) const {
    return {p.x() / scaleX(), p.y() / scaleY()};
}

QRectF PreviewView::toView(QRectF r) const {
    return {r.x() * scaleX(), r.y() * scaleY(), r.width() * scaleX(), r.height() * scaleY()};
}

// Rounded to whole pixels, so that its size can be compared exactly with that of scaled_.
QRectF PreviewView::imageViewRect() const {
    const QSize onCanvas = canvasImageSize(source_.size());
    return {0, 0, double(qRound(onCanvas.width() * scaleX())), double(qRound(onCanvas.height() * scaleY()))};
}

const QImage& PreviewView::scaledImage() const {
    const QSize size = imageViewRect().size().toSize();
    if (source_.isNull() || size.isEmpty()) {
        scaled_ = QImage();
    } else if (scaled_.size() != size) {
        // At equal size copy() gives scaled_ its own pixels, which updateRows paints into without
        // touching source_.
        scaled_ = source_.size() == size ? source_.copy()
                                         : source_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return scaled_;
}

// The reach is held in canvas points, so it grows as the view shrinks: half the scale doubles it.
// The smaller of the two scales is used, which keeps the reach on screen from falling short on
// either axis.
void PreviewView::resizeEvent(QResizeEvent* event) {
    scaled_ = QImage(); // made again at the new size on the next paint
    // Handles are grabbed about 6 screen pixels outside the box, at any scale of the canvas.
    if (const double scale = std::min(scaleX(), scaleY()); scale > 0)
        selectedBox_.setGrabReach(kGrabReachPixels / scale);
    QWidget::resizeEvent(event);
}

void PreviewView::render(QPainter& painter) const {
    painter.save();
    painter.fillRect(QRectF(0, 0, width(), height()), kCanvasColour);
    if (const QImage& shown = scaledImage(); !shown.isNull())
        painter.drawImage(QPointF(0, 0), shown);

    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const SelectedBoxShape& shape : selectedBox_.display()) {
        if (shape.kind == SelectedBoxShape::Kind::Shade) {
            QPainterPath path;
            // The shading rectangles overlap at the corners; filled as one path by winding, an
            // overlap is darkened once, not twice.
            path.setFillRule(Qt::WindingFill);
            for (const PreviewRect& r : shape.rects)
                path.addRect(toView(QRectF(r.x, r.y, r.width, r.height)));
            painter.fillPath(path, QColor::fromRgbF(0, 0, 0, SelectedBox::kShadeAlpha));
            continue;
        }
        QPen pen(shape.kind == SelectedBoxShape::Kind::OutlineWhite ? Qt::white : Qt::black, 1);
        pen.setDashPattern({SelectedBox::kDash, SelectedBox::kDash});
        pen.setDashOffset(shape.dashPhase);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // An outline shape carries exactly one rectangle, so front() is valid here.
        const PreviewRect& r = shape.rects.front();
        for (int pass = 0; pass < 2; ++pass)
            painter.drawRect(toView(QRectF(r.x, r.y, r.width, r.height)));
    }
    painter.restore();
}

void PreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    render(painter);
}

void PreviewView::createSelectedBoxWithRect(QRectF r) {
    selectedBox_.createSelectedAreaWithRect({r.x(), r.y(), r.width() - 1, r.height()});
    // Lays out the zones for the new rectangle. One below the minimum edge is enlarged and moved
    // to the origin. The owner is not told.
    selectedBox_.fixCursorRect();
    update();
}

void PreviewView::createMinSelectedBox() {
    if (!selectedBox_.getIsSelectedBoxRespondToMouse())
        return;
    // The 1 x 1 box at the origin is below the minimum, so fixCursorRect grows it to the smallest
    // box allowed. The owner is called last and can read the finished rectangle.
    selectedBox_.createSelectedArea({0, 0});
    selectedBox_.fixCursorRect();
    update();
    if (owner_ != nullptr)
        owner_->processSelectedBoxChanged();
}

QRectF PreviewView::getSelectedBoxRect() const {
    const PreviewRect r = selectedBox_.getSelectedArea();
    return {r.x, r.y, r.width, r.height};
}

void PreviewView::setupTrackingAreaWithSize(QSizeF size) {
    writeDebugLog("%.0f, %.0f", size.width(), size.height());
    // The minimum edge follows from this bound, but an existing box is not refitted until the next
    // fixCursorRect.
    selectedBox_.setBound({0, 0, size.width(), size.height()});
    // Without tracking, Qt sends move events just while a button is held, and hovering could not
    // update the cursor.
    setMouseTracking(true);
}

void PreviewView::applyCursor() {
    // Runs on every mouse step, so setCursor is skipped while the choice stays the same.
    if (selectedBox_.cursor() == shownCursor_)
        return;
    shownCursor_ = selectedBox_.cursor();
    setCursor(cursorFor(shownCursor_));
}

void PreviewView::forward(QPointF point, bool press) {
    if (owner_ != nullptr)
        owner_->trackPointer(mapTo(owner_, point), press);
}

void PreviewView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF view = event->position();
    const QPointF p = toCanvas(view);
    writeDebugLog(" Get mouse");
    if (MouseStatus_ == 0 || MouseStatus_ == 2) {
        // A press away from the box leaves isAbleToDrag_ false. That makes the first drag step
        // start a new box, while a release without a drag makes the smallest one.
        if (selectedBox_.canGrab(toPoint(p))) {
            isAbleToDrag_ = true;
            selectedBox_.mouseDown(toPoint(p));
        } else {
            selectedBox_.setChangingEdge(0);
        }
    }
    forward(view, true);
    MouseStatus_ = 1;
    applyCursor();
}

void PreviewView::drag(QPointF view) {
    const QPointF p = toCanvas(view);
    // Leaving before MouseStatus_ becomes 3 means that, with the box switched off, release sees no
    // drag.
    if (!selectedBox_.getIsSelectedBoxRespondToMouse())
        return;
    if (MouseStatus_ == 1 || MouseStatus_ == 2 || MouseStatus_ == 3) {
        if (isAbleToDrag_) {
            selectedBox_.mouseDragged(toPoint(p));
            update();
            if (owner_ != nullptr)
                owner_->processSelectedBoxChanged();
        } else {
            // A drag that starts outside the box starts a new one there, without a report.
            isAbleToDrag_ = true;
            // The box starts as 1 x 1 with its top-left corner in focus. Started at (50, 60) and
            // dragged to (80, 90) inside the bound, it has x = 80, w = -29 and h = 30 until
            // release.
            selectedBox_.createSelectedArea(toPoint(p));
        }
    }
    forward(view, false);
    MouseStatus_ = 3;
    applyCursor();
}

void PreviewView::hover(QPointF view) {
    const QPointF p = toCanvas(view);
    // The zones are laid out on the first hover, before mouseMoved tests the pointer against them.
    if (!isInited_) {
        selectedBox_.fixCursorRect();
        isInited_ = true;
        update();
    }
    selectedBox_.mouseMoved(toPoint(p));
    forward(view, false);
    MouseStatus_ = 2;
    applyCursor();
}

void PreviewView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        drag(event->position());
    else
        hover(event->position());
}

void PreviewView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPointF p = toCanvas(event->position());
    // After a drag the box is made positive and at least minimum size before the owner is told, so
    // the owner reads the final rectangle.
    if (MouseStatus_ == 3) {
        selectedBox_.mouseUp(toPoint(p));
        update();
        if (owner_ != nullptr)
            owner_->processSelectedBoxChanged();
    }
    // A press and release with no drag step between, away from the box, replaces it with the
    // smallest box. The changed flag is set before that call reports to the owner.
    if (MouseStatus_ == 1 && !selectedBox_.canGrab(toPoint(p))) {
        hasSelectedBoxChanged_ = true;
        createMinSelectedBox();
    }
    selectedBox_.mouseUp(toPoint(p));
    // Clears the gesture, so that the next press decides anew whether it grabs this box or starts
    // another.
    isAbleToDrag_ = false;
    selectedBox_.setFocusOnAreaType(TYPE_NONE);
    MouseStatus_ = 0;
    update();
    applyCursor();
}

void PreviewView::enterEvent(QEnterEvent* event) {
    hover(event->position());
}

void PreviewView::leaveEvent(QEvent*) {
    // Recorded as shown, so that applyCursor sees a difference and sets the box's cursor again
    // when the pointer returns.
    shownCursor_ = SelectedBoxCursor::Arrow;
    setCursor(Qt::ArrowCursor);
}

void PreviewView::contextMenuEvent(QContextMenuEvent* event) {
    if (owner_ == nullptr || owner_->fitToDocumentAction() == nullptr)
        return;
    QMenu menu(this);
    // The action stays with the owner: addAction does not take ownership, so destroying this local
    // menu leaves it intact.
    menu.addAction(owner_->fitToDocumentAction());
    menu.exec(event->globalPos());
}

} // namespace rq
