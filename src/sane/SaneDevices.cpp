/*
 * Finds out which scanners answer and describes them for SANE. describeScanner does the work for
 * one URL; describeScanners and discoverScanners build their lists on it, from configured URLs and
 * from a search. Scanners that do not answer are left out, while one that answers without giving a
 * model name stays in under a general name.
 */
#include "sane/SaneDevices.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "ScanModel/ScanDevice.h"
#include "ScanModel/ScanStatus.h"
#include "device_link/DebugLog.h"
#include "device_link/NetworkTransport.h"
#include "discovery/AddressQuery.h"
#include "discovery/DiscoverPrinters.h"
#include "discovery/ScannerEntry.h"
#include "discovery/UsbProbe.h"
#include "engine/ImageScanDevice.h"

namespace rq::sane {

// A device with both a flatbed and a feeder is reported as a flatbed, since that bit alone
// decides.
const char* ScannerDescription::saneType() const {
    return (scannerType & kCanFlatbed) != 0 ? "flatbed scanner" : "sheetfed scanner";
}

std::string modelWithoutVendor(const std::string& model) {
    const std::string prefix = std::string(kVendorName) + " ";
    // The length test leaves a model that is nothing but the prefix as it is, instead of returning
    // an empty name.
    if (model.size() > prefix.size() && model.starts_with(prefix))
        return model.substr(prefix.size());
    return model;
}

std::string backendNetworkID() {
    const std::vector<std::string> ids = supportedNetworkIDs();
    return ids.empty() ? std::string("NETC") : ids.front();
}

// The first request gets the device type and decides whether the scanner counts as answering. The
// model is asked for in a second step, which may fail without dropping the scanner.
std::optional<ScannerDescription> describeScanner(const std::string& url) {
    ScannerDescription description;
    description.url = url;
    const bool answered = ImageScanDevice::checkScannerInfo(
        url, [&](int32_t type, int32_t, int32_t, uint32_t) { description.scannerType = type; });
    if (!answered)
        return std::nullopt;
    const NetworkID id = networkIDFromText(backendNetworkID());
    if (isUSBScannerURL(url)) {
        // A USB scanner names itself in the device information.
        ScanDevice session(backendNetworkID());
        if (session.connect(url, true))
            session.checkScannerInfo(url, [&](const tagResponseDeviceInfo& reply) {
                // strnlen, because a name that fills the whole field has no terminating zero.
                description.model.assign(reply.ModelName, strnlen(reply.ModelName, sizeof reply.ModelName));
            });
        session.disconnect();
    } else {
        char model[65] = {};
        if (getModelName(url.c_str(), nullptr, id.data(), model, sizeof model) >= 0)
            description.model = model;
    }
    // The model goes to the frontend as it is: keep it printable.
    std::replace_if(
        description.model.begin(), description.model.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
    if (description.model.empty())
        description.model = "Scanner";
    return description;
}

// Works in two passes. Network addresses are queried in parallel, so several switched-off scanners
// are waited for together and not in turn; describeScanner then runs for the others one by one, as
// the device link takes one user at a time. Results keep the order of `urls`.
std::vector<ScannerDescription> describeScanners(const std::vector<std::string>& urls) {
    // 1: answered the address query, 0: did not, -1: not asked (USB: only the link reaches it).
    std::vector<int> answered(urls.size(), -1);
    const NetworkID id = networkIDFromText(backendNetworkID());
    AddressQueryOptions query;
    query.receiveTimeout = networkTimings().infoQueryTimeout;
    auto ask = [&](size_t i) {
        char model[65] = {};
        // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
        // With vector<bool> neighbouring elements would share storage and the writes would race.
        answered[i] = getModelName(urls[i].c_str(), nullptr, id.data(), model, sizeof model, query) >= 0 ? 1 : 0;
    };
    std::vector<std::thread> askers;
    for (size_t i = 0; i < urls.size(); ++i) {
        if (isUSBScannerURL(urls[i]))
            continue;
        try {
            askers.emplace_back(ask, i);
        } catch (const std::exception&) {
            ask(i); // no thread to be had: this one waits its turn
        }
    }
    // Joined before `answered` is read and before the locals that `ask` refers to go away.
    for (std::thread& asker : askers)
        asker.join();
    std::vector<ScannerDescription> found;
    for (size_t i = 0; i < urls.size(); ++i) {
        std::optional<ScannerDescription> description;
        // -1 passes as well, so USB scanners go straight to the full check.
        if (answered[i] != 0)
            description = describeScanner(urls[i]);
        if (description)
            found.push_back(std::move(*description));
        else
            writeDebugLog("rqscan backend: %s does not answer", urls[i].c_str());
    }
    return found;
}

std::vector<ScannerDescription> discoverScanners() {
    const std::string networkID = backendNetworkID();
    DiscoverPrinters discovery;
    discovery.discover(nullptr, {networkID});
    std::vector<ScannerEntry> entries = discovery.printerListArray();
    const NetworkID id = networkIDFromText(networkID);
    for (ScannerEntry& entry : probeUSB(kSupportedUSBVendorID, kSupportedUSBProductID, id.data()))
        entries.push_back(std::move(entry));
    std::vector<ScannerDescription> found;
    for (const ScannerEntry& entry : entries) {
        // Checked before contacting the scanner, so one already described is not asked again.
        // Network entries come before USB ones.
        if (std::any_of(found.begin(), found.end(), [&](const auto& d) { return d.url == entry.url; }))
            continue;
        if (std::optional<ScannerDescription> description = describeScanner(entry.url))
            found.push_back(std::move(*description));
    }
    return found;
}

// Meant for failures: no case gives SANE_STATUS_GOOD, and a code not listed comes back as an I/O
// error.
SANE_Status saneStatusForScanStatus(int32_t status) {
    switch (status) {
    case kScanStatusOutOfMemory: return SANE_STATUS_NO_MEM;
    case kScanStatusPaperJam: return SANE_STATUS_JAMMED;
    case kScanStatusCoverOpen: return SANE_STATUS_COVER_OPEN;
    case kScanStatusPaperEmpty: return SANE_STATUS_NO_DOCS;
    case kScanStatusDeviceBusy:
    case kScanStatusInUseByNetworkClient: return SANE_STATUS_DEVICE_BUSY;
    case kScanStatusCancelAcknowledged: return SANE_STATUS_CANCELLED;
    // Unreachable, communication failures and time-outs, and the feeder's own fault, which SANE
    // has no code for.
    default: return SANE_STATUS_IO_ERROR;
    }
}

} // namespace rq::sane
