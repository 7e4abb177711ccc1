#pragma once
// What the width and height fields' formatters share: the shown format, the keystroke rule as a
// validator of its own (QDoubleValidator would follow the locale's decimal separator, while these
// fields always take a point), and value <-> text. The rules themselves are in
// scan_window/DimensionText.h, shared with the command line.
//
// Thread contract: thread-bound (the UI thread).

#include <QString>
#include <QValidator>
#include <QVariant>

namespace rq {

class RQDimensionFormatter : public QValidator {
    Q_OBJECT
public:
    explicit RQDimensionFormatter(QObject* parent = nullptr);

    // "%.2f" at construction; the window sets "%.2f" for inches and centimetres, "%.0f" for pixels.
    QString format() const { return format_; }
    void setFormat(const QString& format) { format_ = format; }
    bool hasDecimalPoint() const { return hasDecimalPoint_; }
    void setHasDecimalPoint(bool hasDecimalPoint) { hasDecimalPoint_ = hasDecimalPoint; }
    bool hasValueChanged() const { return hasValueChanged_; }
    void setHasValueChanged(bool hasValueChanged) { hasValueChanged_ = hasValueChanged; }

    // The shown text of a number (any numeric QVariant); a null QString for anything else.
    QString stringForObjectValue(const QVariant& value) const;
    // The value of `text`: the leading number in the C locale, 0 when there is none; true. A null
    // `text` gives a null value, the error text "Couldn’t convert  to float" (localised) and false.
    bool getObjectValue(QVariant* value, const QString& text, QString* errorDescription) const;
    // The keystroke rule; an accepted text sets hasValueChanged. Never rewrites the text.
    bool isPartialStringValid(const QString& text) const;

    // QValidator: Acceptable for what the keystroke rule takes, Invalid otherwise.
    State validate(QString& input, int& pos) const override;

protected:
    // The number type each field delivers.
    virtual QVariant valueFromText(const QString& text) const = 0;

private:
    QString format_ = QStringLiteral("%.2f");
    bool hasDecimalPoint_ = true;
    mutable bool hasValueChanged_ = false;
};

} // namespace rq
