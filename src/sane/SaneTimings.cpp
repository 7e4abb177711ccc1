/*
 * Supplies default engine timings and leaves process-wide settings as they are.
 */
#include "sane/SaneTimings.h"

namespace rq::sane {

void applyProcessSettings() {}

ImageScanDeviceTiming engineTimings() {
    return {};
}

} // namespace rq::sane
