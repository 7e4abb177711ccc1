/*
 * Delivers the height as the QVariant of what dimensionFloatValue parses.
 */
#include "app/RQHeightFormatter.h"

#include "scan_window/DimensionText.h"

namespace rq {

QVariant RQHeightFormatter::valueFromText(const QString& text) const {
    return QVariant::fromValue(dimensionFloatValue(text.toStdString()));
}

} // namespace rq
