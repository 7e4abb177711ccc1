// The waits of the test build of rqscan-cli (tests/support/ShortLinkTimings.h).

#include <chrono>

#include "ShortLinkTimings.h"
#include "cli/Commands.h"

namespace rq::cli {

void applyTestTimings(CommandContext& context) {
    networkTimings() = test::programNetworkTimings();
    context.engineTiming = test::programEngineTiming();
    context.addressQueryWait = std::chrono::milliseconds(1000);
}

} // namespace rq::cli
