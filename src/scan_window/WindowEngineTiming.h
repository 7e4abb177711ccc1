#pragma once
// The pauses and time-outs the main window's engine is made with, process-wide like the link's
// (device_link/NetworkTransport.h). The defaults are what the scanners are known to need; tests
// shrink them before they make a window, production never changes them.
// Thread contract: thread-bound (the UI thread; read when a window is made).

#include "engine/ImageScanDeviceTiming.h"

namespace rq {

ImageScanDeviceTiming& windowEngineTiming();

} // namespace rq
