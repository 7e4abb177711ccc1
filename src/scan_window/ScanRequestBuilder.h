#pragma once
// The scan request the settings panel builds when a scan starts: codes, resolution, the area
// from the size fields and the selection's place on the bed, the output-file settings, the
// flatbed limit, the two-sided rule, the engine's landscape flag and the text recognition of a
// searchable PDF.
// Thread contract: reentrant.

#include <cstdint>
#include <string>

#include "engine/ImageScanInfo.h"
#include "scan_window/PaperSizes.h"
#include "scan_window/SizeUnits.h"

namespace rq {

// The panel as it stands when Scan is pressed.
struct ScanPanel {
    int32_t paperSource = 1; // the popup's tag: 1 flatbed, 2 feeder
    int32_t colorMode = 2;
    int32_t dpi = 300;
    int64_t paperSize = kPaperSizeLetter;
    int32_t unit = kUnitInch;
    // The width and height fields, in `unit` (pixels are read as whole numbers).
    double widthField = 8.5;
    double heightField = 11.0;
    // Left and top edge of the selection as fractions of the bed.
    double fromX = 0;
    double fromY = 0;
    SizeD bedInches = kFlatbedBedInches;
    // The two-sided check box is enabled, visible and on; the orientation tag 1 to 4.
    bool duplexOn = false;
    int32_t duplexOrientation = 1;
    bool isSupportDADF = false;
    // Output-file settings.
    int32_t fileExt = 0; // 0 JPEG, 1 PDF, 2 TIFF
    std::string fileDir; // as typed; a leading "file://" is dropped
    std::string filePrefix;
    // Searchable text (OCR) on: Tesseract's language names ("eng", "eng+deu"); empty: off.
    std::string ocrLanguages;
};

struct ScanRequest {
    ImageScanInfo info;
    bool landScapePaperSize = false; // for the engine's setLandScapePaperSize
    // A searchable PDF's languages; empty for an image-only PDF and for the other file types.
    std::string ocrLanguages;
};

// The request of a real scan. A unit code other than 0, 1, 2 gives an empty area.
ScanRequest buildScanRequest(const ScanPanel& panel);

// The flatbed limit: an area reaching more than a pixel past the bed's 8.5 x 11.693 inches is cut
// at the bed's edge (never below 0).
void applyFlatbedLimit(ImageScanInfo& info);

// The canvas's usual drawing area; a stored configuration's x and y are in its coordinates.
inline constexpr double kUsualCanvasWidth = 336;
inline constexpr double kUsualCanvasHeight = 462;

// Fractions of the bed for a selection whose top-left corner is (x, y) on a canvas of the given
// size, as the canvas computes them (fromX = x / w, fromY = y / (h - 1), within 0 to 1).
void selectionFractionsFromCanvasOrigin(double x, double y, double& fromX, double& fromY,
                                        double canvasWidth = kUsualCanvasWidth,
                                        double canvasHeight = kUsualCanvasHeight);

} // namespace rq
