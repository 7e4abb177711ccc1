// The waits of the test build of rqscan-cli: the link's and the engine's time-outs shrunk from
// tens of seconds to fractions, so failures show within a test's time.

#include <chrono>

#include "cli/Commands.h"
#include "device_link/NetworkTransport.h"

namespace rq::cli {

void applyTestTimings(CommandContext& context) {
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
    context.engineTiming.session.statusPause = 20ms;
    context.engineTiming.session.parameterPause = 20ms;
    context.engineTiming.session.cancelPause = 20ms;
    context.engineTiming.decoder.blockWaitLimit = 5s;
    context.addressQueryWait = 1000ms;
}

} // namespace rq::cli
