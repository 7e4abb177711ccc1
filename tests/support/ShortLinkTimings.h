#pragma once
// The tests' waits: the link's and the engine's time-outs shrunk from seconds to fractions, so a
// failure shows within a test's time and a silent scanner is given up on quickly. The shipped
// programs keep the system's values. Every suite starts from these; one that needs other values
// changes only those, beside its reason.

#include <chrono>

#include "device_link/NetworkTransport.h"
#include "engine/ImageScanDeviceTiming.h"

namespace rq::test {

// Long enough for the simulator to render a large page on a busy machine; the suites that wait a
// silent scanner out shrink the idle limit further.
inline NetworkTimings shortNetworkTimings() {
    using namespace std::chrono_literals;
    NetworkTimings t;
    t.connectWait = 2000ms;
    t.readWait = 50ms;
    t.readIdleLimit = 8000ms;
    t.readErrorPause = 50ms;
    t.statusWait = 2000ms;
    t.drainWait = 50ms;
    t.drainQuietLimit = 100ms;
    t.drainErrorPause = 50ms;
    t.drainLimit = 1000ms;
    t.udpReceiveTimeout = 2000ms;
    t.udpReceiveTimeoutIPv6 = 300ms;
    t.infoQueryTimeout = 500ms;
    t.checkIPv4ReplyWait = 200ms;
    t.checkIPv6Pause = 50ms;
    t.checkIPv6Window = 300ms;
    t.checkIPv6ReceiveTimeout = 100ms;
    return t;
}

// No pauses between a session's steps; a page that brings no block for 2 s is ended.
inline ImageScanDeviceTiming shortEngineTiming() {
    using namespace std::chrono_literals;
    ImageScanDeviceTiming timing;
    timing.session = ScanDeviceTiming{0ms, 0ms, 0ms};
    timing.decoder.blockPollInterval = 5ms;
    timing.decoder.blockWaitLimit = 2000ms;
    return timing;
}

// The test builds of whole programs (rqscan-cli, the SANE backend under scanimage), set once when
// the program starts: each run is a process of its own beside the simulator's, so the waits for an
// answer are longer, and the idle limit their fault cases wait out is half an in-process one.
inline NetworkTimings programNetworkTimings() {
    using namespace std::chrono_literals;
    NetworkTimings t = shortNetworkTimings();
    t.connectWait = 1000ms;
    t.readWait = 200ms;
    t.readIdleLimit = 4s;
    t.statusWait = 5000ms;
    t.drainWait = 200ms;
    t.drainQuietLimit = 300ms;
    t.infoQueryTimeout = 1000ms;
    t.checkIPv4ReplyWait = 1000ms;
    return t;
}

// The programs keep short pauses between a session's steps, and the decoder's own poll.
inline ImageScanDeviceTiming programEngineTiming() {
    using namespace std::chrono_literals;
    ImageScanDeviceTiming timing = shortEngineTiming();
    timing.session = ScanDeviceTiming{20ms, 20ms, 20ms};
    timing.decoder.blockPollInterval = JpegDecoderTiming{}.blockPollInterval;
    timing.decoder.blockWaitLimit = 5s;
    return timing;
}

// Puts `timings` in the link's process-wide record for the life of the object (a suite's fixture
// holds one) and then puts back the ones before.
class ShortNetworkTimings {
public:
    explicit ShortNetworkTimings(const NetworkTimings& timings = shortNetworkTimings()) : saved_(networkTimings()) {
        networkTimings() = timings;
    }
    ~ShortNetworkTimings() { networkTimings() = saved_; }
    ShortNetworkTimings(const ShortNetworkTimings&) = delete;
    ShortNetworkTimings& operator=(const ShortNetworkTimings&) = delete;

private:
    NetworkTimings saved_;
};

} // namespace rq::test
