#pragma once
// The width field's formatter: reads text as a 64-bit double.
//
// Thread contract: thread-bound (the UI thread).

#include "app/RQDimensionFormatter.h"

namespace rq {

class RQWidthFormatter : public RQDimensionFormatter {
    Q_OBJECT
public:
    using RQDimensionFormatter::RQDimensionFormatter;

protected:
    QVariant valueFromText(const QString& text) const override;
};

} // namespace rq
