#pragma once
// The waits of the backend's engine and link. The shipped library keeps the defaults the scanners
// need; the tests' build of the library links shorter ones (tests/sane), never a switch in this one.

#include "engine/ImageScanDeviceTiming.h"

namespace rq::sane {

// Called once by sane_init, after the data folder is found: the shipped library changes nothing;
// the tests' build shrinks the link's process-wide waits and reads the build tree's data files.
void applyProcessSettings();
// Given to every open scanner's engine.
ImageScanDeviceTiming engineTimings();

} // namespace rq::sane
