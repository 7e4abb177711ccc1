#pragma once
// How the scanner's replies become status codes (ScanStatus.h). Pure functions, so the mappings
// are tested from byte fixtures; the sessions post what these return.

#include <cstdint>
#include <vector>

#include "ScanModel/ProtocolRecords.h"

namespace rq {

// A status reply: -7 first when the feeder is empty, then at most one of cover open (-5), feeder
// fault (-6), paper jam (-4) or, when the feeder reports nothing, busy (-8).
std::vector<int32_t> statusCodesForScannerStatus(const SCANNER_STATUS& status);

// A device-information reply of the base family: at most one code from DeviceCurrentStatus, then
// ScannerStatus; 0 when there is nothing to report. The reply's PacketType is not looked at.
int32_t statusCodeForDeviceInfo(const tagResponseDeviceInfo& reply);

// The same for the job-aware families, which read that status byte as error bits: no value-4
// special case, and a busy scanner is not reported when ignoreBusy is set.
int32_t statusCodeForHighErrorCode(const tagResponseDeviceInfo& reply, bool ignoreBusy);

} // namespace rq
