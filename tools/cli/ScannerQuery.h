#pragma once
// What one scanner says about itself: the engine's device-information probe (capabilities,
// condition, the network ID of the reply) and the model name, from the address query for a
// network scanner or from the probe's reply for a USB one.

#include <chrono>
#include <cstdint>
#include <string>

namespace rq::cli {

struct ScannerReport {
    bool answered = false;
    int32_t scannerType = 0; // capability bits, after the probe's "NETL" rule
    int32_t scannerStatus = 0;
    int32_t errorCode = 0; // DeviceCurrentStatus
    std::string replyNetworkID;
    std::string modelName;
};

// `networkID` is the ID asked under (the entry's, or the first supported one).
ScannerReport queryScanner(const std::string& url, const std::string& networkID,
                           std::chrono::milliseconds addressQueryWait);

// "ready", "busy", "cover open", "paper jam", "feeder fault": the session's reading of the reply.
std::string describeCondition(int32_t scannerStatus, int32_t errorCode);
// "flatbed, document feeder, ..." from the capability bits; "none reported" for 0.
std::string describeCapabilities(int32_t scannerType);
// The protocol family a reply's network ID selects.
std::string describeFamily(const std::string& networkID);

} // namespace rq::cli
