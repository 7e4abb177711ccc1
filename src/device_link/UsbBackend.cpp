#include "device_link/UsbBackend.h"

namespace rq {

namespace {
UsbBackend* g_backendOverride = nullptr;
}

uint32_t makeLocationID(uint8_t bus, const uint8_t* ports, int portCount) {
    uint32_t location = uint32_t(bus) << 24;
    // Six hex digits remain below the bus byte; deeper ports cannot be told apart.
    const int fitting = ports == nullptr ? 0 : (portCount < 6 ? portCount : 6);
    for (int i = 0; i < fitting; ++i) {
        const uint32_t digit = ports[i] > 15 ? 15 : ports[i];
        location |= digit << (20 - 4 * i);
    }
    return location;
}

UsbBackend& usbBackend() {
    return g_backendOverride != nullptr ? *g_backendOverride : libusbBackend();
}

void setUsbBackendForTesting(UsbBackend* backend) {
    g_backendOverride = backend;
}

} // namespace rq
