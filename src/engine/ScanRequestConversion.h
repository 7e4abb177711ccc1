#pragma once
// How a scan request becomes what the scanner can deliver: the hardware description (resolution
// 300 or 600, grey for black and white, sizes scaled, feeder area centred) and the
// SCAN_SETPARAMETER record sent for every page.

#include "ScanModel/ProtocolRecords.h"
#include "engine/ImageScanInfo.h"

namespace rq {

// Fills hardware with the converted copy of request and returns the record. jobFraming is true
// when the job's session is a KESTREL or TARVO family (widths aligned to 12 pixels, else 4), so
// this runs after the family has been chosen. A feeder area wider than the feeder path gets left
// edge 0 rather than a negative one.
SCAN_SETPARAMETER convertImageScanInfo(const ImageScanInfo& request, bool jobFraming, ImageScanInfo& hardware);

} // namespace rq
