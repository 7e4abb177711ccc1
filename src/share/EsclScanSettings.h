#pragma once
// What a network client asks for when it posts a scan job: the ScanSettings document, read into
// plain values. Reading only checks that the document is well-formed XML of the expected shape
// (400 otherwise); whether the scanner can do it is EsclCapabilities' business (409).
//
// The reader is a pure function over the request body. It refuses a document that carries a
// document type declaration, never loads a DTD or an external entity, never substitutes an
// entity and never touches the network.
// Thread contract: reentrant.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rq::share {

// The request bodies the server reads at most.
inline constexpr size_t kMaxScanSettingsBytes = 64 * 1024;

struct EsclScanRegion {
    std::string units; // "escl:ThreeHundredthsOfInches" (the only unit clients use)
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// Each field is what the document said; none where it said nothing (the server's default holds).
struct EsclScanSettings {
    std::optional<std::string> version;
    std::optional<std::string> intent;
    std::optional<std::string> inputSource; // "Platen", "Feeder" (others are refused later)
    std::optional<bool> duplex;
    std::optional<std::string> colorMode;      // "RGB24", "Grayscale8", "BlackAndWhite1", ...
    std::optional<std::string> documentFormat; // DocumentFormatExt when given, else DocumentFormat
    std::optional<int64_t> xResolution;
    std::optional<int64_t> yResolution;
    std::optional<EsclScanRegion> region;
    int regionCount = 0; // ScanRegion elements in the document
};

struct ScanSettingsReading {
    std::optional<EsclScanSettings> settings; // none: the document is refused
    std::string error;                        // why it was refused, for the log (never markup)
};

ScanSettingsReading readScanSettings(std::string_view body);

} // namespace rq::share
