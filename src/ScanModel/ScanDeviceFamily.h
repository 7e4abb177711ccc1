#pragma once
// Which session class speaks to a scanner, chosen from the NetworkID of its device-information
// reply: "NETL" is the base family, "NETC" TARVO, "NETA", "NETB" and anything else KESTREL.

#include <memory>
#include <string>

#include "ScanModel/ScanDevice.h"

namespace rq {

enum class ScanDeviceFamily { Base, KESTREL, TARVO };

ScanDeviceFamily scanDeviceFamilyFor(const NetworkID& replyNetworkID);

// True for the families that frame commands with JOB_COMMAND (and align widths to 12 pixels).
constexpr bool usesJobFraming(ScanDeviceFamily family) {
    return family != ScanDeviceFamily::Base;
}

// A new session of the family. paperSource is given to a TARVO session and ignored otherwise.
std::unique_ptr<ScanDevice> makeScanDevice(ScanDeviceFamily family, std::string networkID, int32_t paperSource,
                                           ScanDeviceTiming timing = {}, DeviceLink& link = systemDeviceLink());

} // namespace rq
