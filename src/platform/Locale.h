#pragma once
// The user's locale, as far as the window's defaults depend on it.

namespace rq {

// Whether the user's measurement locale (LC_MEASUREMENT, from LC_ALL / LC_MEASUREMENT / LANG)
// is metric. US-customary locales are not; the plain C locale counts as metric.
bool usesMetricSystem();

} // namespace rq
