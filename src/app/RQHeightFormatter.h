#pragma once
// The height field's formatter: reads text as a 32-bit float (so 11.693 reads back as
// 11.692999839782715 when widened), as the stored heights expect.
//
// Thread contract: thread-bound (the UI thread).

#include "app/RQDimensionFormatter.h"

namespace rq {

class RQHeightFormatter : public RQDimensionFormatter {
    Q_OBJECT
public:
    using RQDimensionFormatter::RQDimensionFormatter;

protected:
    QVariant valueFromText(const QString& text) const override;
};

} // namespace rq
