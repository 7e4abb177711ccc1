#pragma once
// What the shared scanner can do, as network clients read it: the ScannerCapabilities document
// built from the scanner's own capability bits, and the check of a client's ScanSettings against
// it, which yields the engine's request (ImageScanInfo) or the reason for a 409.
// Sizes on the wire are in three-hundredths of an inch.
// Thread contract: reentrant (pure functions over values).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ImageScanInfo.h"
#include "share/EsclScanSettings.h"

namespace rq::share {

// The scanner's capability bits (the device-information probe's scanner type).
inline constexpr int32_t kTypeFlatbed = 1;
inline constexpr int32_t kTypeFeeder = 2;
inline constexpr int32_t kTypeFeederSideAfterSide = 4;
inline constexpr int32_t kTypeFeederBothSides = 8;

// The glass (8.5 x 11.693 in) and the feeder path (8.5 x 14 in), and the smallest area (0.3 in).
inline constexpr int64_t kMinSize300 = 90;
inline constexpr int64_t kBedWidth300 = 2550;
inline constexpr int64_t kFlatbedHeight300 = 3508;
inline constexpr int64_t kFeederHeight300 = 4200;

inline constexpr const char* kEsclVersion = "2.63";

struct EsclCapabilities {
    std::string makeAndModel; // the name clients show
    std::string uuid;         // stable per scanner: clients tell scanners apart by it
    int32_t scannerType = 0;  // capability bits
    std::vector<int> resolutions{100, 200, 300, 600};

    bool flatbed() const { return (scannerType & kTypeFlatbed) != 0; }
    bool feeder() const { return (scannerType & kTypeFeeder) != 0; }
    bool duplex() const { return (scannerType & (kTypeFeederSideAfterSide | kTypeFeederBothSides)) != 0; }
};

// The ScannerCapabilities document. `baseUrl` is "http://ADDR:PORT" as the client reached us
// (for the admin and icon URIs).
std::string capabilitiesXml(const EsclCapabilities& caps, const std::string& baseUrl);

// The output a job asks for.
enum class DocumentFormat { Jpeg, Pdf };
const char* mimeType(DocumentFormat format);

struct EsclJobRequest {
    ImageScanInfo info; // for the engine; save2Directory and the prefix are left to the caller
    DocumentFormat format = DocumentFormat::Jpeg;
    bool feeder = false;
    bool landscape = false; // for the engine's back-side turning (wider than high)
};

struct EsclJobCheck {
    bool ok = false;
    EsclJobRequest request;
    std::string conflict; // what the scanner cannot do (409), when not ok
};

// Every value checked against the capabilities; defaults (colour, 300 dpi, JPEG, the whole
// glass or feeder path, the flatbed when there is one) fill what the client left out.
EsclJobCheck checkScanSettings(const EsclScanSettings& settings, const EsclCapabilities& caps);

// Text for XML element content: the five special characters escaped, control characters dropped.
std::string xmlText(const std::string& text);

} // namespace rq::share
