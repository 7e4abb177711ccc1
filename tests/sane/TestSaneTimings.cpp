// The waits of the tests' build of libsane-rqscan (tests/support/ShortLinkTimings.h), so each
// scanimage run in the tests takes well under a second; and the build tree's data files.

#include "ShortLinkTimings.h"
#include "platform/Resources.h"
#include "sane/SaneTimings.h"

namespace rq::sane {

void applyProcessSettings() {
    // This build lies outside the library folder layout the shipped one finds its data from.
    setResourceDirectory(RQSCAN_SHARE_DIR "/");
    networkTimings() = test::programNetworkTimings();
}

ImageScanDeviceTiming engineTimings() {
    return test::programEngineTiming();
}

} // namespace rq::sane
