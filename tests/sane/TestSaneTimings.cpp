// The waits of the tests' build of libsane-rqscan: the link's and the engine's time-outs shrunk
// from seconds to fractions, so each scanimage run in the tests takes well under a second; and
// the build tree's data files.

#include <chrono>

#include "device_link/NetworkTransport.h"
#include "platform/Resources.h"
#include "sane/SaneTimings.h"

namespace rq::sane {

using namespace std::chrono_literals;

void applyProcessSettings() {
    // This build lies outside the library folder layout the shipped one finds its data from.
    setResourceDirectory(RQSCAN_SHARE_DIR "/");
    NetworkTimings& t = networkTimings();
    t.connectWait = 1000ms;
    t.readWait = 200ms;
    t.readIdleLimit = 4s;
    t.readErrorPause = 50ms;
    t.statusWait = 5000ms;
    t.drainWait = 200ms;
    t.drainQuietLimit = 300ms;
    t.drainErrorPause = 50ms;
    t.udpReceiveTimeout = 2000ms;
    t.udpReceiveTimeoutIPv6 = 300ms;
    t.infoQueryTimeout = 1000ms;
    t.checkIPv4ReplyWait = 1000ms;
    t.checkIPv6Pause = 50ms;
    t.checkIPv6Window = 300ms;
    t.checkIPv6ReceiveTimeout = 100ms;
}

ImageScanDeviceTiming engineTimings() {
    ImageScanDeviceTiming timing;
    timing.session.statusPause = 20ms;
    timing.session.parameterPause = 20ms;
    timing.session.cancelPause = 20ms;
    timing.decoder.blockWaitLimit = 5s;
    return timing;
}

} // namespace rq::sane
