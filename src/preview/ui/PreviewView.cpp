#include "preview/ui/PreviewView.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>

#include "app/AppResources.h"
#include "device_link/DebugLog.h"
#include "preview/PreviewGeometry.h"
#include "preview/ui/Previewer.h"

namespace rq {

namespace {

// A light plain canvas where there is no image to show.
const QColor kCanvasColour = QColor(0xF6, 0xF6, 0xF6);

PreviewPoint toPoint(QPointF p) {
    return {p.x(), p.y()};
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
    setFixedSize(int(kCanvasWidth), int(kCanvasHeight));
    selectedBox_.setOwner(this);
    selectedBox_.setBound({0, 0, kCanvasWidth, kCanvasHeight});
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PreviewView::setImage(const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        image_ = QImage();
    } else {
        // Aligned top-left, scaled down proportionally to fit; done once here, not on every paint.
        const double scale = std::min({1.0, double(width()) / image.width(), double(height()) / image.height()});
        const QSize size(std::max(1, qRound(image.width() * scale)), std::max(1, qRound(image.height() * scale)));
        image_ = scale < 1.0 ? image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : image.copy();
    }
    update();
}

void PreviewView::render(QPainter& painter) const {
    painter.save();
    painter.fillRect(QRectF(0, 0, width(), height()), kCanvasColour);
    if (!image_.isNull())
        painter.drawImage(QPointF(0, 0), image_);

    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const SelectedBoxShape& shape : selectedBox_.display()) {
        if (shape.kind == SelectedBoxShape::Kind::Shade) {
            QPainterPath path;
            path.setFillRule(Qt::WindingFill);
            for (const PreviewRect& r : shape.rects)
                path.addRect(QRectF(r.x, r.y, r.width, r.height));
            painter.fillPath(path, QColor::fromRgbF(0, 0, 0, SelectedBox::kShadeAlpha));
            continue;
        }
        QPen pen(shape.kind == SelectedBoxShape::Kind::OutlineWhite ? Qt::white : Qt::black, 1);
        pen.setDashPattern({SelectedBox::kDash, SelectedBox::kDash});
        pen.setDashOffset(shape.dashPhase);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const PreviewRect& r = shape.rects.front();
        for (int pass = 0; pass < 2; ++pass)
            painter.drawRect(QRectF(r.x, r.y, r.width, r.height));
    }
    painter.restore();
}

void PreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    render(painter);
}

void PreviewView::createSelectedBoxWithRect(QRectF r) {
    selectedBox_.createSelectedAreaWithRect({r.x(), r.y(), r.width() - 1, r.height()});
    selectedBox_.fixCursorRect();
    update();
}

void PreviewView::createMinSelectedBox() {
    if (!selectedBox_.getIsSelectedBoxRespondToMouse())
        return;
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
    selectedBox_.setBound({0, 0, size.width(), size.height()});
    setMouseTracking(true);
}

void PreviewView::applyCursor() {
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
    const QPointF p = event->position();
    writeDebugLog(" Get mouse");
    if (MouseStatus_ == 0 || MouseStatus_ == 2) {
        if (selectedBox_.isInArea(toPoint(p))) {
            isAbleToDrag_ = true;
            selectedBox_.mouseDown(toPoint(p));
        } else {
            selectedBox_.setChangingEdge(0);
        }
    }
    forward(p, true);
    MouseStatus_ = 1;
    applyCursor();
}

void PreviewView::drag(QPointF p) {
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
            selectedBox_.createSelectedArea(toPoint(p));
        }
    }
    forward(p, false);
    MouseStatus_ = 3;
    applyCursor();
}

void PreviewView::hover(QPointF p) {
    if (!isInited_) {
        selectedBox_.fixCursorRect();
        isInited_ = true;
        update();
    }
    selectedBox_.mouseMoved(toPoint(p));
    forward(p, false);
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
    const QPointF p = event->position();
    if (MouseStatus_ == 3) {
        selectedBox_.mouseUp(toPoint(p));
        update();
        if (owner_ != nullptr)
            owner_->processSelectedBoxChanged();
    }
    if (MouseStatus_ == 1 && !selectedBox_.isInArea(toPoint(p))) {
        hasSelectedBoxChanged_ = true;
        createMinSelectedBox();
    }
    selectedBox_.mouseUp(toPoint(p));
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
    shownCursor_ = SelectedBoxCursor::Arrow;
    setCursor(Qt::ArrowCursor);
}

void PreviewView::contextMenuEvent(QContextMenuEvent* event) {
    if (owner_ == nullptr || owner_->fitToDocumentAction() == nullptr)
        return;
    QMenu menu(this);
    menu.addAction(owner_->fitToDocumentAction());
    menu.exec(event->globalPos());
}

} // namespace rq
