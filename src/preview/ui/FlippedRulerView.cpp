/*
 * Paints a ruler from its unit, length, bed size and resolution, and passes presses on to its
 * owner. The setters store a value and request a repaint; each paint then works out the scale
 * afresh, so no cached ticks can go stale. Tick, label and marker positions come from rulerDrawing
 * and rulerMarker, and render puts them on the painter it is given.
 */
#include "preview/ui/FlippedRulerView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>

#include "device_link/DebugLog.h"
#include "preview/FlippedRulerOwner.h"
#include "preview/PreviewGeometry.h"

namespace rq {

FlippedRulerView::FlippedRulerView(QWidget* scrollView, RulerOrientation orientation)
    : QWidget(scrollView),
      orientation_(orientation) {
    // The previewer stretches the ruler along the canvas; the ticks follow its length.
    if (orientation == RulerOrientation::Horizontal)
        resize(int(kCanvasWidth), int(kRulerThickness));
    else
        resize(int(kRulerThickness), int(kCanvasHeight));
}

void FlippedRulerView::setCurrentDpi(uint32_t dpi) {
    curDpi_ = dpi;
    update();
}

void FlippedRulerView::setMeasurementUnits(const QString& unit) {
    unit_ = unit;
    update();
}

// The marker is redrawn from toLocation alone, so the starting position is not needed.
void FlippedRulerView::moveRulerlineFromLocation(double /*from*/, double toLocation) {
    vernierLoc_ = toLocation;
    update();
}

RulerScale FlippedRulerView::currentScale() const {
    const bool vertical = orientation_ == RulerOrientation::Vertical;
    const double length = vertical ? height() : width();
    // Without an owner the default bed size is used, so the ruler can be drawn before setOwner is
    // called.
    double bed = vertical ? bedInchesAsReported(DEFAULT_HEIGHT_INCHES) : bedInchesAsReported(DEFAULT_WIDTH_INCHES);
    if (owner_ != nullptr)
        bed = vertical ? owner_->getDefaultHeightInInches() : owner_->getDefaultWidthInInches();
    return rulerScale(unit_.toStdString(), length, bed, curDpi_);
}

void FlippedRulerView::render(QPainter& painter) const {
    const bool vertical = orientation_ == RulerOrientation::Vertical;
    const double W = width();
    const double H = height();
    // The thickness is the extent across the ruler: the width of a vertical one, the height of a
    // horizontal one.
    const double T = vertical ? W : H;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRectF(0, 0, W, H), QColor::fromRgbF(0.95f, 0.95f, 0.95f));

    const RulerDrawing drawing = rulerDrawing(orientation_, currentScale(), T);
    QPen pen(Qt::black, 0); // the thinnest line the device draws
    for (const RulerLine& line : drawing.lines) {
        pen.setColor(line.colour == RulerLine::Colour::Red ? QColor(Qt::red) : QColor(Qt::black));
        painter.setPen(pen);
        painter.drawLine(QPointF(line.from.x, line.from.y), QPointF(line.to.x, line.to.y));
    }
    QFont font = painter.font();
    // A size in pixels keeps the digits within their 10 x 10 boxes whatever the font resolution of
    // the device.
    font.setPixelSize(8);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (const RulerDigit& digit : drawing.digits) {
        // The labels sit just above the top edge of a horizontal ruler; brought inside it so
        // their tops are not cut off.
        const double y = vertical ? digit.at.y : std::max(digit.at.y, 1.0);
        painter.drawText(QRectF(digit.at.x, y, 10, 10), Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere,
                         QString::number(digit.digit));
    }

    pen.setColor(QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    painter.setPen(pen);
    // An antialiased thin line on a whole coordinate covers its pixels in part; the second pass
    // makes the border denser.
    for (int pass = 0; pass < 2; ++pass) {
        if (vertical)
            painter.drawLine(QPointF(W - 1, 0), QPointF(W - 1, H));
        else
            painter.drawLine(QPointF(0, H - 1), QPointF(W, H - 1));
    }

    const auto marker = rulerMarker(orientation_, vernierLoc_);
    QPolygonF triangle;
    for (const PreviewPoint& p : marker)
        triangle << QPointF(p.x, p.y);
    painter.setPen(QPen(QColor::fromRgbF(0.2f, 0.2f, 0.2f), 0));
    // The fill is translucent, so ticks and digits drawn earlier show through the marker.
    painter.setBrush(QColor::fromRgbF(0.6f, 0.6f, 0.6f, 0.3f));
    painter.drawPolygon(triangle);
    painter.restore();
}

void FlippedRulerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    render(painter);
}

void FlippedRulerView::mousePressEvent(QMouseEvent* event) {
    writeDebugLog("----FlippedRulerView get Control-----");
    event->accept();
    if (owner_ != nullptr) {
        // The owner switches its unit before it is told to process the change. The ruler's own
        // unit_ is left alone here and changes through setMeasurementUnits.
        owner_->nextUnit();
        owner_->processUnitChanged();
    }
}

} // namespace rq
