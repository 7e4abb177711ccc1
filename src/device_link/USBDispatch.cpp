#include "device_link/device_io.h"

// The USB link is not wired in yet: every USB operation reports failure.

namespace rq {

int USBOpenDriver(uint32_t, uint32_t, uint32_t) { return 0; }

int64_t USBDeviceIOControl(uint32_t, uint16_t, uint32_t, uint32_t, void*, const void*) { return 0; }

int USBCloseDriver() { return 1; }

} // namespace rq
