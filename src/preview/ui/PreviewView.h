#pragma once
// The canvas: shows the preview image aligned top-left and scaled down proportionally, owns the
// one selection box, turns mouse events into box operations and paints the box over the image.
//
// Two coordinate frames: the canvas's own 336 x 462 points, in which the box, the image's place
// and every conversion live, and the view's pixels, which grow with the window (the widget keeps
// the bed's aspect ratio). Only painting and mouse events cross between them.
//
// Mouse states (MouseStatus): 0 idle, 1 pressed, 2 hovering, 3 dragging.
//   0 -> 1 press; 1, 2 or 3 -> 3 drag; any -> 0 release; any -> 2 move.
//
// Thread contract: thread-bound (the UI thread).

#include <QCursor>
#include <QImage>
#include <QRectF>
#include <QWidget>

#include <cstdint>

#include "preview/PreviewGeometry.h"
#include "preview/SelectedBox.h"

namespace rq {

class Previewer;

class PreviewView : public QWidget, public SelectedBoxOwner {
    Q_OBJECT
public:
    explicit PreviewView(QWidget* parent = nullptr);
    // How far outside the box, in screen pixels, its handles can still be grabbed.
    static constexpr double kGrabReachPixels = 6;

    void setOwner(Previewer* owner) { owner_ = owner; }
    // The image shown, taken over: it must own its pixels (not wrap a buffer of the caller's). A
    // null image shows the plain canvas.
    void setImage(QImage image);
    // Rows [firstRow, firstRow + rows.height()) of the shown image replaced, and only their strip
    // repainted, at once; ignored unless the rows fit the image set last.
    void updateRows(int firstRow, const QImage& rows);
    // The image as it lies on the canvas, in canvas points (scaled down to fit 336 x 462).
    const QImage& image() const;
    QSize sourceSize() const { return source_.size(); }
    // View pixels per canvas point, across and down.
    double scaleX() const { return width() / kCanvasWidth; }
    double scaleY() const { return height() / kCanvasHeight; }
    QPointF toCanvas(QPointF viewPoint) const;
    QRectF toView(QRectF canvasRect) const;

    // A canvas rectangle becomes the box, one point narrower, with the minimum-size rule. No report.
    void createSelectedBoxWithRect(QRectF rect);
    // The minimum box at the origin, reported as a size change (only when the box follows the mouse).
    void createMinSelectedBox();
    QRectF getSelectedBoxRect() const;
    void setupTrackingAreaWithSize(QSizeF size);
    void setIsSelectedBoxRespondToMouse(bool respond) { selectedBox_.setIsSelectedBoxRespondToMouse(respond); }
    bool getIsSelectedBoxRespondToMouse() const { return selectedBox_.getIsSelectedBoxRespondToMouse(); }
    bool hasSelectedBoxChanged() const { return hasSelectedBoxChanged_; }
    void setHasSelectedBoxChanged(bool changed) override { hasSelectedBoxChanged_ = changed; }
    void setSelectedBoxMaskType(uint8_t type) { selectedBox_.setSelectedBoxMaskType(type); }
    uint8_t selectedBoxMaskType() const { return selectedBox_.selectedBoxMaskType(); }
    int32_t changingEdge() const { return selectedBox_.changingEdge(); }
    uint8_t mouseStatus() const { return MouseStatus_; }
    const SelectedBox& selectedBox() const { return selectedBox_; }

    // The whole canvas (image and box) as drawn into any paint device.
    void render(QPainter& painter) const;
    // The cursors the box asks for: the shell's "Cursor1.cur" and "Cursor2.cur" for the corners
    // (the toolkit's diagonal cursors where they are missing), the toolkit's for the rest.
    static QCursor cursorFor(SelectedBoxCursor choice);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Both take the pointer in view pixels.
    void hover(QPointF point);
    void drag(QPointF point);
    void applyCursor();
    void forward(QPointF point, bool press);
    // The image's rectangle in view pixels.
    QRectF imageViewRect() const;
    // The shown image scaled to the view, made again when the view's size changed.
    const QImage& scaledImage() const;

    Previewer* owner_ = nullptr;
    SelectedBox selectedBox_;
    QImage source_;        // as delivered, RGB888
    mutable QImage image_; // on the canvas, in canvas points; made on demand
    mutable bool imageStale_ = false;
    mutable QImage scaled_; // in view pixels
    bool isInited_ = false;
    bool isAbleToDrag_ = false;
    bool hasSelectedBoxChanged_ = false;
    uint8_t MouseStatus_ = 0;
    SelectedBoxCursor shownCursor_ = SelectedBoxCursor::Arrow;
};

} // namespace rq
