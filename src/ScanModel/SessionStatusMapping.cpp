/*
 * Translates scanner replies into status codes without keeping state. Each function tests its
 * conditions in a fixed order of precedence, so when several hold, the first decides; only the
 * empty-feeder code can stand beside another.
 */
#include "ScanModel/SessionStatusMapping.h"

#include "ScanModel/ScanStatus.h"

namespace rq {

std::vector<int32_t> statusCodesForScannerStatus(const SCANNER_STATUS& status) {
    std::vector<int32_t> codes;
    if (status.ADFPaperStatus == 0)
        codes.push_back(kScanStatusPaperEmpty);
    switch (status.ADFStatus) {
    case kADFStatusCoverOpen: codes.push_back(kScanStatusCoverOpen); break;
    case kADFStatusFeederFault: codes.push_back(kScanStatusFeederFault); break;
    case kADFStatusPaperJam: codes.push_back(kScanStatusPaperJam); break;
    default:
        // Busy is looked at only when ADFStatus is none of the three faults: an empty feeder on a
        // busy scanner gives {-7, -8}, an empty feeder with a jam {-7, -4}.
        if (status.Behavior == kBehaviorBusy)
            codes.push_back(kScanStatusDeviceBusy);
        break;
    }
    return codes;
}

int32_t statusCodeForDeviceInfo(const tagResponseDeviceInfo& reply) {
    const uint8_t d = reply.DeviceCurrentStatus;
    if (d & kDeviceErrorCoverOpen)
        return kScanStatusCoverOpen;
    // The base family reports a jam alone (value 4) as a feeder fault; a jam with other bits set
    // is a jam.
    if (d == kDeviceErrorPaperJam || (d & kDeviceErrorFeederFault))
        return kScanStatusFeederFault;
    // A lone 4 has already returned -6 above, so the jam bit counts here only beside bits that are
    // neither cover open nor feeder fault.
    if (d & kDeviceErrorPaperJam)
        return kScanStatusPaperJam;
    if (reply.ScannerStatus == 1)
        return kScanStatusDeviceBusy;
    return 0;
}

int32_t statusCodeForHighErrorCode(const tagResponseDeviceInfo& reply, bool ignoreBusy) {
    const uint8_t h = reply.DeviceCurrentStatus;
    if (h & kDeviceErrorCoverOpen)
        return kScanStatusCoverOpen;
    if (h & kDeviceErrorFeederFault)
        return kScanStatusFeederFault;
    if (h & kDeviceErrorPaperJam)
        return kScanStatusPaperJam;
    if (!ignoreBusy && reply.ScannerStatus == 1)
        return kScanStatusDeviceBusy;
    return 0;
}

} // namespace rq
