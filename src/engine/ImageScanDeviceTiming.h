#pragma once
// Pauses and time-outs of the scan engine's jobs. The defaults are what the scanners are known to
// need; tests shrink them, production never changes them. (The network link keeps its own, process-wide:
// device_link/NetworkTransport.h.)

#include "ScanModel/ScanDeviceTiming.h"
#include "imaging/JpegBlockStream.h"

namespace rq {

struct ImageScanDeviceTiming {
    // Given to every session the engine makes (status, parameter and cancel pauses).
    ScanDeviceTiming session{};
    // Given to every job's decoder (how long a page may wait for its next block).
    JpegDecoderTiming decoder{};
};

} // namespace rq
