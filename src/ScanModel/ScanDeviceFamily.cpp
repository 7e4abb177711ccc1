/*
 * Maps the NetworkID of a scanner's reply to a family, then builds the session class for that
 * family and hands its ownership to the caller.
 */
#include "ScanModel/ScanDeviceFamily.h"

#include "ScanModel/TARVOScanDevice.h"

namespace rq {

ScanDeviceFamily scanDeviceFamilyFor(const NetworkID& replyNetworkID) {
    if (replyNetworkID == networkIDFromText("NETL"))
        return ScanDeviceFamily::Base;
    if (replyNetworkID == networkIDFromText("NETC"))
        return ScanDeviceFamily::TARVO;
    return ScanDeviceFamily::KESTREL;
}

std::unique_ptr<ScanDevice> makeScanDevice(ScanDeviceFamily family, std::string networkID, int32_t paperSource,
                                           ScanDeviceTiming timing, DeviceLink& link) {
    switch (family) {
    case ScanDeviceFamily::Base: return std::make_unique<ScanDevice>(std::move(networkID), timing, link);
    case ScanDeviceFamily::TARVO: {
        auto device = std::make_unique<TARVOScanDevice>(std::move(networkID), timing, link);
        device->setPaperSource(paperSource);
        return device;
    }
    // Leaves the switch for the last return, so a value outside the enumeration also yields a
    // KESTREL session, never a null pointer.
    case ScanDeviceFamily::KESTREL: break;
    }
    return std::make_unique<KESTRELScanDevice>(std::move(networkID), timing, link);
}

} // namespace rq
