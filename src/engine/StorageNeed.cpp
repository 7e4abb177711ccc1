/*
 * Multiplies a page's raw size by the copies that need room, pinning the result at the largest
 * 64-bit value when a product overflows.
 */
#include "engine/StorageNeed.h"

#include <limits>

#include "imaging/ImageFormatConverter.h"

namespace rq {
namespace {

constexpr uint64_t kMaxBytes = std::numeric_limits<uint64_t>::max();

uint64_t saturatingProduct(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kMaxBytes : product;
}

} // namespace

uint64_t storageNeededBytes(const ImageScanInfo& hardware, int32_t save2Format, uint64_t pagesScanned) {
    // Whole bytes per pixel: black and white reaches the scanner's side as grey.
    const uint64_t page = saturatingProduct(saturatingProduct(hardware.widthPixels, hardware.bitPerPixel / 8),
                                            hardware.heightPixels);
    uint64_t copies = 3;
    // With 5 pages in the PDF this gives 8 copies; the comparison comes first so the addition
    // cannot wrap.
    if (save2Format == kOutputFormatPDF)
        copies = pagesScanned > kMaxBytes - 3 ? kMaxBytes : pagesScanned + 3;
    return saturatingProduct(copies, page);
}

} // namespace rq
