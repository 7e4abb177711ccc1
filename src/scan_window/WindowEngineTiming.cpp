/*
 * Hands out one shared timing object, built on the first call.
 */
#include "scan_window/WindowEngineTiming.h"

namespace rq {

ImageScanDeviceTiming& windowEngineTiming() {
    static ImageScanDeviceTiming timing;
    return timing;
}

} // namespace rq
