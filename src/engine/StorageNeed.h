#pragma once
// How much free space a page needs before it is scanned, in the temporary folder and in the
// output folder alike. The engine checks it before every page; the command line names it when
// the disk is short, so the figure it shows is the one the check used.
// Thread contract: reentrant.

#include <cstdint>

#include "engine/ImageScanInfo.h"

namespace rq {

// Bytes a page needs free: three raw pages of what the scanner sends (`hardware`, the request
// as convertImageScanInfo makes it), and for a PDF (`save2Format`) one more for every page
// already scanned into the document. Saturates rather than wrapping.
uint64_t storageNeededBytes(const ImageScanInfo& hardware, int32_t save2Format, uint64_t pagesScanned);

} // namespace rq
