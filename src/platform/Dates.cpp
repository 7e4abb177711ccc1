/*
 * Turns a time into a local-time stamp through the reentrant localtime_r; a failed conversion
 * gives an empty string.
 */
#include "platform/Dates.h"

namespace rq {

std::string formatScanTimestamp(std::time_t time) {
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr)
        return {};
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return std::string(text, length);
}

} // namespace rq
