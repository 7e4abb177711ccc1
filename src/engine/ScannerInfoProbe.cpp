/*
 * Opens a short session to one scanner, passes its reply to the callback in reduced form and
 * reports whether that reply was valid. A failed connect gives false, and disconnect runs either
 * way.
 */
#include "engine/ScannerInfoProbe.h"

#include <cstring>

#include "ScanModel/ScanDevice.h"

namespace rq {

bool probeScannerInfo(const std::string& url, DeviceLink& link, const ScannerInfoCallback& attributeBlcok) {
    // A base session without a delegate: the probe posts nothing.
    ScanDevice session("NETC", ScanDeviceTiming{}, link);
    bool valid = false;
    if (session.connect(url, true)) {
        valid = session.checkScannerInfo(url, [&](const tagResponseDeviceInfo& reply) {
            if (!attributeBlcok)
                return;
            uint32_t id = 0;
            // The four bytes are copied as they lie, so the number follows the host's byte order.
            std::memcpy(&id, reply.NetworkID, sizeof id);
            const bool flatbedAndFeederOnly = std::memcmp(reply.NetworkID, "NETL", 4) == 0;
            attributeBlcok(flatbedAndFeederOnly ? 3 : reply.ScannerType, reply.ScannerStatus, reply.DeviceCurrentStatus,
                           id);
        });
    }
    session.disconnect();
    return valid;
}

} // namespace rq
