#pragma once
// The job-aware family that also names the job's paper source when it opens the job: its
// parameter query is the 12-byte TARVO_GETPARAMETER_REQUEST. Everything else is KESTREL's.
// Thread contract: thread-bound, as ScanDevice.

#include "ScanModel/KESTRELScanDevice.h"

namespace rq {

class TARVOScanDevice : public KESTRELScanDevice {
public:
    using KESTRELScanDevice::KESTRELScanDevice;

    // Set by the engine when it creates the session: 1 to 4, as SCAN_SETPARAMETER.PaperSource.
    int32_t paperSource() const { return paperSource_; }
    void setPaperSource(int32_t paperSource) { paperSource_ = paperSource; }

protected:
    std::vector<uint8_t> getScannerParameterRequest() const override;

private:
    int32_t paperSource_ = 0;
};

} // namespace rq
