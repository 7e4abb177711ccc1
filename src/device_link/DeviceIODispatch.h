#pragma once
// How the device link reads a scanner URL. A URL with a comma names a USB device by three
// decimal fields; anything else is a network address.
// Thread contract: reentrant.

#include <cstdint>
#include <optional>

namespace rq {

struct USBAddress {
    uint32_t vendorID = 0;  // cut to 16 bits
    uint32_t productID = 0; // cut to 16 bits
    uint32_t locationID = 0;
};

// True when url names a USB device (it contains a comma).
bool isUSBURL(const char* url);

// The three fields of a USB URL ("%u,%u,%u"), each parsed as decimal from the text after the
// previous comma. Empty when url is no USB URL or has fewer than three fields.
std::optional<USBAddress> parseUSBURL(const char* url);

} // namespace rq
