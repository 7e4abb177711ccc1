/*
 * Asks one scanner who and how it is, and turns the numbers of its reply into words. The device
 * probe comes first and fills the numeric fields; once it is answered, a second exchange, chosen
 * by the kind of URL, fetches the model name. The describe functions keep no state and work from
 * their arguments alone, so a report can be described without contacting the scanner again.
 */
#include "cli/ScannerQuery.h"

#include <algorithm>
#include <cstring>

#include "ScanModel/ScanDevice.h"
#include "ScanModel/ScanDeviceFamily.h"
#include "discovery/AddressQuery.h"
#include "discovery/ScannerEntry.h"
#include "engine/ImageScanDevice.h"

namespace rq::cli {

ScannerReport queryScanner(const std::string& url, const std::string& networkID,
                           std::chrono::milliseconds addressQueryWait) {
    ScannerReport report;
    report.answered = ImageScanDevice::checkScannerInfo(url,
                                                        [&](int32_t type, int32_t status, int32_t error, uint32_t id) {
                                                            report.scannerType = type;
                                                            report.scannerStatus = status;
                                                            report.errorCode = error;
                                                            report.replyNetworkID = ImageScanDevice::networkIDText(id);
                                                        });
    if (!report.answered)
        return report;

    // At most four bytes of the ID are used; a shorter one leaves zeros behind it, so "AB" becomes
    // 'A', 'B', 0, 0.
    uint8_t idBytes[4] = {};
    std::memcpy(idBytes, networkID.data(), std::min<size_t>(networkID.size(), 4));
    if (isUSBScannerURL(url)) {
        // The address query is a network exchange; a USB scanner names itself in the reply.
        ScanDevice session(networkID);
        if (session.connect(url, true))
            session.checkScannerInfo(url, [&](const tagResponseDeviceInfo& reply) {
                report.modelName.assign(reply.ModelName, strnlen(reply.ModelName, sizeof reply.ModelName));
            });
        session.disconnect();
    } else {
        char model[65] = {};
        AddressQueryOptions options;
        options.receiveTimeout = addressQueryWait;
        // A failed query leaves modelName empty while answered stays true: the two are
        // independent.
        if (getModelName(url.c_str(), nullptr, idBytes, model, sizeof model, options) >= 0)
            report.modelName = model;
    }
    return report;
}

std::string describeCondition(int32_t scannerStatus, int32_t errorCode) {
    if (errorCode & 1)
        return "cover open";
    // The order decides: 4 alone is a feeder fault, 5 has already returned "cover open", and 12
    // goes on to "paper jam".
    if (errorCode == 4 || (errorCode & 2))
        return "feeder fault";
    if (errorCode & 4)
        return "paper jam";
    if (scannerStatus == 1)
        return "busy";
    return "ready";
}

std::string describeCapabilities(int32_t scannerType) {
    static constexpr const char* kNames[] = {"flatbed", "document feeder", "two-sided feeder (side after side)",
                                             "two-sided feeder (both sides in one pass)"};
    std::string text;
    for (int bit = 0; bit < 4; ++bit) {
        // Type 5 has bits 0 and 2 set and gives "flatbed, two-sided feeder (side after side)".
        // Bits above 3 are ignored, so 16 gives "none reported".
        if (!(scannerType & (1 << bit)))
            continue;
        if (!text.empty())
            text += ", ";
        text += kNames[bit];
    }
    return text.empty() ? "none reported" : text;
}

std::string describeFamily(const std::string& networkID) {
    switch (scanDeviceFamilyFor(networkIDFromText(networkID))) {
    case ScanDeviceFamily::Base: return "base (4-byte commands)";
    case ScanDeviceFamily::KESTREL: return "KESTREL";
    case ScanDeviceFamily::TARVO: return "TARVO";
    }
    return "unknown";
}

} // namespace rq::cli
