#pragma once
// The waits of the eSCL server. The defaults are the shipped values; the tests' build of
// rqscan-share shrinks them, production never changes them.

#include <chrono>

#include "engine/ImageScanDeviceTiming.h"

namespace rq::share {

struct ShareTimings {
    // A job whose client has gone quiet this long (no document fetched, no status of the job
    // asked for) is ended: its pages are deleted and the scanner is free for the next client.
    std::chrono::milliseconds jobKeep{std::chrono::minutes(5)};
    // How long a NextDocument request waits for its page before it is told to ask again (503).
    std::chrono::milliseconds documentWait{std::chrono::seconds(90)};
    // How often the server looks for jobs to expire, and asks an unanswering scanner again.
    std::chrono::milliseconds housekeeping{std::chrono::seconds(1)};
    std::chrono::milliseconds probeRetry{std::chrono::seconds(10)};
    // The engine's own waits.
    ImageScanDeviceTiming engine{};
};

} // namespace rq::share
