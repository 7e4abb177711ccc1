/*
 * Delivers the width as the QVariant of what dimensionValue parses.
 */
#include "app/RQWidthFormatter.h"

#include "scan_window/DimensionText.h"

namespace rq {

QVariant RQWidthFormatter::valueFromText(const QString& text) const {
    return QVariant::fromValue(dimensionValue(text.toStdString()));
}

} // namespace rq
