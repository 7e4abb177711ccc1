#include "platform/Locale.h"

#include <langinfo.h>
#include <locale.h>

namespace rq {

bool usesMetricSystem() {
    // glibc reports the measurement system per locale: 1 metric, 2 US customary.
    locale_t locale = newlocale(LC_MEASUREMENT_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return true;
    const char* value = nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, locale);
    const bool metric = value == nullptr || value[0] != 2;
    freelocale(locale);
    return metric;
}

} // namespace rq
