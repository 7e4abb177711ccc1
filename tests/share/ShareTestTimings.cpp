// The waits of the tests' build of rqscan-share: the link's and the engine's (ShortLinkTimings.h),
// and the server's own, so an expired job shows within a test's time.

#include <chrono>

#include "ShortLinkTimings.h"
#include "share/ShareTimings.h"

namespace rq::share {

void applyTestTimings(ShareTimings& timings) {
    using namespace std::chrono_literals;
    networkTimings() = test::programNetworkTimings();
    timings.engine = test::programEngineTiming();
    timings.jobKeep = 2s;
    timings.documentWait = 20s;
    timings.housekeeping = 100ms;
    timings.probeRetry = 1s;
}

} // namespace rq::share
