#pragma once
// A ruler beside the canvas (16 points thick, flipped: y downward): major ticks with stacked
// digit labels, four minor ticks between them, and a triangle marker that follows the pointer.
// A press switches the owner to the next unit and reports it.
// Thread contract: thread-bound (the UI thread).

#include <QString>
#include <QWidget>

#include <cstdint>

#include "preview/RulerScale.h"

namespace rq {

class FlippedRulerOwner;

class FlippedRulerView : public QWidget {
    Q_OBJECT
public:
    FlippedRulerView(QWidget* scrollView, RulerOrientation orientation);

    void setOwner(FlippedRulerOwner* owner) { owner_ = owner; }
    void setCurrentDpi(uint32_t dpi);
    uint32_t currentDpi() const { return curDpi_; }
    // "Inches", "Centimeters" or "Points".
    void setMeasurementUnits(const QString& unit);
    QString measurementUnits() const { return unit_; }
    RulerOrientation orientation() const { return orientation_; }
    // Moves the marker and redraws.
    void moveRulerlineFromLocation(double from, double toLocation);
    double vernierLoc() const { return vernierLoc_; }
    // The scale as drawn now.
    RulerScale currentScale() const;
    void render(QPainter& painter) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    FlippedRulerOwner* owner_ = nullptr;
    RulerOrientation orientation_;
    QString unit_ = QStringLiteral("Inches");
    double vernierLoc_ = 0;
    uint32_t curDpi_ = 100;
};

} // namespace rq
