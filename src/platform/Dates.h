#pragma once
// Dates in local time, as file names carry them.

#include <ctime>
#include <string>

namespace rq {

// The time formatted with the pattern "yyyyMMdd_HHmmss" in local time, e.g. "20261215_093005".
std::string formatScanTimestamp(std::time_t time);

} // namespace rq
