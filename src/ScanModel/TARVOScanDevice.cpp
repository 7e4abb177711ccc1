/*
 * Builds the paper-source query and copies the record byte for byte into a vector, narrowing the
 * source to eight bits.
 */
#include "ScanModel/TARVOScanDevice.h"

#include <cstring>

namespace rq {

std::vector<uint8_t> TARVOScanDevice::getScannerParameterRequest() const {
    const TARVO_GETPARAMETER_REQUEST request = makeTarvoGetParameterRequest(static_cast<uint8_t>(paperSource_));
    std::vector<uint8_t> bytes(sizeof request);
    std::memcpy(bytes.data(), &request, sizeof request);
    return bytes;
}

} // namespace rq
