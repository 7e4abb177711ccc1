/*
 * Finds attached USB scanners by opening, asking and closing the matching devices one after
 * another over the process-wide device link. One probe uses a single network ID; the wrapper
 * repeats it for the listed IDs and marks each entry with the ID it was asked under. The link must
 * be free on entry, and it is closed again before a reply is examined.
 */
#include "discovery/UsbProbe.h"

#include <algorithm>
#include <cstdio>

#include "device_link/DeviceInfoRecords.h"
#include "device_link/UsbBackend.h"
#include "device_link/device_io.h"

#ifndef RQSCAN_USB_VENDOR_ID
#error "RQSCAN_USB_VENDOR_ID must be defined by the build"
#endif
#ifndef RQSCAN_USB_PRODUCT_ID
#error "RQSCAN_USB_PRODUCT_ID must be defined by the build"
#endif

namespace rq {

const uint16_t kSupportedUSBVendorID = RQSCAN_USB_VENDOR_ID;
const uint16_t kSupportedUSBProductID = RQSCAN_USB_PRODUCT_ID;

std::vector<ScannerEntry> probeUSB(uint16_t vendorID, uint16_t productID, const uint8_t* networkID) {
    std::vector<ScannerEntry> entries;
    std::vector<UsbDeviceInfo> devices;
    if (!usbBackend().enumerateDevices(devices))
        return entries;
    NetworkID id = currentNetworkID();
    // The link's current ID is the default; a caller's pointer must give id.size() readable bytes.
    if (networkID != nullptr)
        std::copy_n(networkID, id.size(), id.begin());

    for (const UsbDeviceInfo& device : devices) {
        if (device.vendorID != vendorID || device.productID != productID)
            continue;
        const tagRequestDeviceInfo request = makeDeviceInfoRequest(id, currentTimeStamp());
        uint8_t reply[sizeof(tagResponseDeviceInfo)] = {};
        // A device that cannot be opened leaves the reply zeroed and is not listed.
        USBOpenDriver(device.vendorID, device.productID, device.locationID);
        USBDeviceIOControl(CM_GET_DEVICE_INFO, 0, sizeof reply, sizeof request, reply, &request);
        USBCloseDriver();
        const tagResponseDeviceInfo answer = parseDeviceInfoReply(reply, sizeof reply);
        if (answer.ModelNameLength == 0)
            continue;
        // The longest text, "65535,65535,4294967295", takes 22 characters and the terminator.
        char url[40];
        std::snprintf(url, sizeof url, "%u,%u,%u", unsigned(device.vendorID), unsigned(device.productID),
                      unsigned(device.locationID));
        entries.push_back(ScannerEntry{url, modelNameOf(answer), ""});
    }
    return entries;
}

std::vector<ScannerEntry> probeSupportedUSBScanners(const std::vector<std::string>& networkIDs) {
    std::vector<ScannerEntry> all;
    for (const std::string& text : networkIDs) {
        const NetworkID id = networkIDFromText(text);
        // Nothing merges the results: a device that answers under two IDs is listed twice, once
        // with each ID.
        for (ScannerEntry& entry : probeUSB(kSupportedUSBVendorID, kSupportedUSBProductID, id.data())) {
            entry.networkID = text;
            all.push_back(std::move(entry));
        }
    }
    return all;
}

} // namespace rq
