#pragma once
// Pauses of the session. The defaults are what the scanners are known to need; tests shrink
// them, production never changes them.

#include <chrono>

namespace rq {

struct ScanDeviceTiming {
    // After a status query, before its reply is read: the scanner needs time to settle.
    std::chrono::milliseconds statusPause{1000};
    // After the parameter query that opens a job.
    std::chrono::milliseconds parameterPause{500};
    // After the cancel command, before the channel is drained.
    std::chrono::milliseconds cancelPause{1000};
};

} // namespace rq
