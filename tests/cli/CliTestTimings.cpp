// The waits of the test build of rqscan-cli (tests/support/ShortLinkTimings.h).

#include <chrono>

#include "ShortLinkTimings.h"
#include "cli/Commands.h"

namespace rq::cli {

void applyTestTimings(CommandContext& context) {
    test::shrinkNetworkTimings();
    test::shrinkEngineTiming(context.engineTiming);
    context.addressQueryWait = std::chrono::milliseconds(1000);
}

} // namespace rq::cli
