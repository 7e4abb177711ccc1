#pragma once
// The waits of the test builds of the command line and the SANE backend: the link's and the
// engine's time-outs shrunk from seconds to fractions, so a failure shows within a test's time
// and a silent scanner is given up on quickly. The shipped programs keep the system's values.

#include <chrono>

#include "device_link/NetworkTransport.h"
#include "engine/ImageScanDeviceTiming.h"

namespace rq::test {

inline void shrinkNetworkTimings() {
    using namespace std::chrono_literals;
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

inline void shrinkEngineTiming(ImageScanDeviceTiming& timing) {
    using namespace std::chrono_literals;
    timing.session.statusPause = 20ms;
    timing.session.parameterPause = 20ms;
    timing.session.cancelPause = 20ms;
    timing.decoder.blockWaitLimit = 5s;
}

} // namespace rq::test
