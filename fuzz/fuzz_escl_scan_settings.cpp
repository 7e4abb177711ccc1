// The eSCL server's ScanSettings reader and the check behind it: any body must be read or
// refused without a crash, and a request the check accepts must lie within the scanner's area
// at an offered resolution.

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "share/EsclCapabilities.h"
#include "share/EsclScanSettings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xmlInitParser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace rq::share;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const ScanSettingsReading reading = readScanSettings(body);
    if (!reading.settings)
        return 0;
    EsclCapabilities caps;
    caps.scannerType = kTypeFlatbed | kTypeFeeder | kTypeFeederBothSides;
    const EsclJobCheck check = checkScanSettings(*reading.settings, caps);
    if (!check.ok)
        return 0;
    const rq::ImageScanInfo& info = check.request.info;
    const uint64_t dpi = info.xResolution;
    if (dpi != 100 && dpi != 200 && dpi != 300 && dpi != 600)
        std::abort();
    const uint64_t maxHeight = uint64_t(check.request.feeder ? kFeederHeight300 : kFlatbedHeight300);
    if (info.xPosition + info.widthPixels > (uint64_t(kBedWidth300) * dpi + 150) / 300 + 1 ||
        info.yPosition + info.heightPixels > (maxHeight * dpi + 150) / 300 + 1 || info.widthPixels == 0 ||
        info.heightPixels == 0)
        std::abort();
    return 0;
}
