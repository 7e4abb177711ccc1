#pragma once
// One scan: where the paper comes from, which area, at which resolution and colour mode, and
// where the result is saved. The engine keeps two per job: the user's request and the hardware
// description that convertImageScanInfo makes from it.
// Thread contract: reentrant (a value; copies may be used on any thread).

#include <cstdint>
#include <optional>
#include <string>

namespace rq {

inline constexpr int32_t kPaperSourceFlatbedScan = 1;
inline constexpr int32_t kPaperSourceADFScan = 2;
inline constexpr int32_t kPaperSourceARDFScan = 3; // two-sided, sides one page after the other
inline constexpr int32_t kPaperSourceDADFScan = 4; // two-sided, both sides in one pass

// The glass and the feeder path: 216 mm by 297 mm, in inches.
inline constexpr double kBedWidthInches = 8.503937007874017;
inline constexpr double kBedHeightInches = 11.692913385826772;

class ImageScanInfo {
public:
    int32_t paperSource = 0;     // 1 flatbed, 2 ADF, 3 ARDF, 4 DADF
    int32_t scanMode = 0;        // 0 preview, 1 real scan
    int32_t colorMode = 0;       // 0 black and white, 1 grey, 2 colour
    int32_t rgbSeq = 0;          // always 0
    int32_t format = 0;          // 0 raw rows, 1 JPEG blocks
    int32_t twoSidedScanOpt = 0; // 0 none, 1 top, 2 bottom, 3 top landscape, 4 bottom landscape
    int32_t save2Format = 0;     // 0 JPEG, 1 PDF, 2 TIFF
    uint64_t xResolution = 0;
    uint64_t yResolution = 0;
    uint64_t xPosition = 0; // pixels at xResolution
    uint64_t yPosition = 0; // pixels at yResolution
    uint64_t widthPixels = 0;
    uint64_t heightPixels = 0;
    uint64_t bitPerPixel = 0; // 1, 8 or 24
    std::optional<std::string> save2PrefixName;
    std::optional<std::string> save2Directory;

    ImageScanInfo copy() const { return *this; }

    // The size rounded up to a multiple of n, in unsigned 64-bit arithmetic. n of 0 or less
    // leaves the size as it is.
    uint64_t getWidthPixelsWithAligment(int32_t n) const;
    uint64_t getHeightPixelsWithAligment(int32_t n) const;

    bool isDFPaperSource() const;     // any feeder: 2, 3, 4
    bool isDuplexPaperSource() const; // two-sided: 3, 4
};

// The engine's fixed preview request: the whole glass, 638 x 877 pixels at 75 dpi, in colour.
ImageScanInfo makePreviewScanInfo();

} // namespace rq
