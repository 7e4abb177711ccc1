#include "sane/SaneTimings.h"

namespace rq::sane {

void applyLinkTimings() {}

ImageScanDeviceTiming engineTimings() {
    return {};
}

} // namespace rq::sane
