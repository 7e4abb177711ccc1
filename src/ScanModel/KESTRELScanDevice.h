#pragma once
// The job-aware protocol family: the scanner opens a job when asked for its parameters and every
// later command carries the job identifier in a JOB_COMMAND head. Status queries carry a time
// stamp instead, which the scanner echoes; a reply with another stamp is stale and read as zeros.
//
// Thread contract: thread-bound, as ScanDevice.
//
// Job states: no job (mJobIdentify 0) --getScannerParameter, non-zero id--> job open
//             --every command carries the id--> jobScanDone ends it on the scanner.
// A busy reply (0xFFFFFFFF) or a failed query leaves no job; the engine then scans nothing.

#include <concepts>

#include "ScanModel/ScanDevice.h"

namespace rq {

class KESTRELScanDevice : public ScanDevice {
public:
    using ScanDevice::ScanDevice;

    tagResponseDeviceInfo checkScannerInfo(const std::string& url) override;
    using ScanDevice::checkScannerInfo;
    // As checkScannerInfo, but a busy scanner is not reported when ignoreBusy is set. Takes a
    // bool only, so a callback never binds here instead of to the attributeBlcok form.
    template <std::same_as<bool> Bool>
    tagResponseDeviceInfo checkScannerInfo(const std::string& url, Bool ignoreBusy) {
        return checkScannerInfoIgnoringBusy(url, ignoreBusy);
    }

    SCANNER_STATUS getScanStatus() override;
    SCAN_GETPARAMETER getScannerParameter() override;
    bool setScanParameter(const SCAN_SETPARAMETER& parameters) override;
    bool startScan() override;
    bool cancelScan() override;
    bool pageScanDone() override;
    bool jobScanDone() override;

    uint32_t jobIdentify() const { return mJobIdentify; }

protected:
    tagResponseDeviceInfo checkScannerInfoIgnoringBusy(const std::string& url, bool ignoreBusy);
    // The parameter query as this family frames it (the 4-byte code alone).
    virtual std::vector<uint8_t> getScannerParameterRequest() const;

    uint32_t mJobIdentify = 0;
};

} // namespace rq
