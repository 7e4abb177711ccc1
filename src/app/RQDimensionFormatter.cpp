/*
 * Turns numbers into field text and back through the shared dimension functions, leaving it to the
 * subclass's valueFromText to pick the number type.
 */
#include "app/RQDimensionFormatter.h"

#include "app/Localized.h"
#include "scan_window/DimensionText.h"

namespace rq {

RQDimensionFormatter::RQDimensionFormatter(QObject* parent) : QValidator(parent) {}

QString RQDimensionFormatter::stringForObjectValue(const QVariant& value) const {
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: break;
    default: return QString();
    }
    const auto text = dimensionText(value.toDouble(), format_.toStdString());
    return text ? QString::fromStdString(*text) : QString();
}

bool RQDimensionFormatter::getObjectValue(QVariant* value, const QString& text, QString* errorDescription) const {
    // Only a null QString fails; an empty but non-null one goes on to valueFromText.
    if (text.isNull()) {
        if (value)
            *value = QVariant();
        if (errorDescription)
            *errorDescription = localized("Couldn’t convert  to float");
        return false;
    }
    if (value)
        *value = valueFromText(text);
    return true;
}

bool RQDimensionFormatter::isPartialStringValid(const QString& text) const {
    // The length counts characters as the field shows them, not UTF-8 bytes.
    if (text.size() > qsizetype(kDimensionTextMaxLength) || !isPartialDimensionValid(text.toStdString()))
        return false;
    if (!hasDecimalPoint_)
        return false;
    // QValidator::validate is const, so the flag is mutable; a rejected text leaves it as it was.
    hasValueChanged_ = true;
    return true;
}

// Intermediate is never returned: a half-typed text that the rule takes already counts as
// Acceptable.
QValidator::State RQDimensionFormatter::validate(QString& input, int&) const {
    return isPartialStringValid(input) ? Acceptable : Invalid;
}

} // namespace rq
