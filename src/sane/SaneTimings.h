#pragma once
// The waits of the backend's engine and link. The shipped library keeps the system's values;
// the tests' build of the library links other ones (tests/sane), never a switch in this one.

#include "engine/ImageScanDeviceTiming.h"

namespace rq::sane {

// Called once by sane_init: sets the link's process-wide waits (the shipped values: none).
void applyLinkTimings();
// Given to every open scanner's engine.
ImageScanDeviceTiming engineTimings();

} // namespace rq::sane
