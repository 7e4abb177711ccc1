#pragma once
// The device-information probe: a short information session that asks the scanner what it is.
// The caller holds the link's lease (ScanModel/DeviceLinkLease.h) for the whole probe.
//
// Thread contract: reentrant (on different links; one link has one user at a time).

#include <cstdint>
#include <functional>
#include <string>

#include "ScanModel/DeviceLink.h"

namespace rq {

// (scanner type bits, scanner status, error bits, the reply's first 4 bytes as a 32-bit value)
using ScannerInfoCallback =
    std::function<void(int32_t scannerType, int32_t scannerStatus, int32_t errorCode, uint32_t networkID)>;

// True when the scanner at `url` gave a valid reply, and then the callback has been called. A
// "NETL" scanner reports type 3 (flatbed and feeder only).
bool probeScannerInfo(const std::string& url, DeviceLink& link, const ScannerInfoCallback& attributeBlcok);

} // namespace rq
