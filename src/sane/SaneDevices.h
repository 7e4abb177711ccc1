#pragma once
// What the backend knows of a scanner before it opens it: its URL, the model it reports and
// its capabilities (the device-information probe), from the configured URLs and, when asked,
// from discovery on the networks and the USB bus. And the SANE status for each of the engine's
// status codes.
// Thread contract: reentrant (the probes use the process's one device link: the callers take
// turns, see SaneBackend).

#include <sane/sane.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rq::sane {

// Capability bits of the probe's scanner type.
inline constexpr int32_t kCanFlatbed = 1;
inline constexpr int32_t kCanFeeder = 2;
inline constexpr int32_t kCanFeederSideAfterSide = 4;
inline constexpr int32_t kCanFeederBothSides = 8;

struct ScannerDescription {
    std::string url;   // the link's form
    std::string model; // as the scanner reports it; "Scanner" when it names none
    int32_t scannerType = 0;
    // "flatbed scanner" when it has a flatbed, else "sheetfed scanner".
    const char* saneType() const;
};

// The vendor every device record names.
inline constexpr const char* kVendorName = "RQ";
// The model as a device record shows it beside the vendor: without the vendor's name in front,
// which frontends would otherwise print twice ("RQ RQ Office 300").
std::string modelWithoutVendor(const std::string& model);

// The network ID the backend asks under (the first one the system supports).
std::string backendNetworkID();

// Probes one scanner; none when it does not answer.
std::optional<ScannerDescription> describeScanner(const std::string& url);
// Probes the scanners of a list, in the list's order, leaving out those that do not answer. The
// network addresses are first asked all at once (each on a thread of its own, with a socket of
// its own, joined before this returns), so dead addresses cost one wait and not one each; only
// those that answered are then probed on the link, one after the other.
std::vector<ScannerDescription> describeScanners(const std::vector<std::string>& urls);
// The scanners that answer discovery on every network and on the USB bus, probed.
std::vector<ScannerDescription> discoverScanners();

// The SANE status for a negative status code of the engine.
SANE_Status saneStatusForScanStatus(int32_t status);

} // namespace rq::sane
