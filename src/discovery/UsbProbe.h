#pragma once
// The USB probe: lists the attached USB scanners of the supported model. Each device with the
// wanted IDs is opened through the device link, asked for its device information and closed; one
// that reports a model name becomes a scanner entry with its USB scanner URL.
// Thread contract: thread-bound (the user-interface thread, while no device link is open: the
// probe opens and closes the process-wide link itself).

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/ScannerEntry.h"

namespace rq {

// The supported model's USB IDs, build options (RQSCAN_USB_VENDOR_ID, RQSCAN_USB_PRODUCT_ID).
extern const uint16_t kSupportedUSBVendorID;
extern const uint16_t kSupportedUSBProductID;

// Entries in the system's enumeration order: URLKEY "%u,%u,%u" (vendor, product, location),
// MODELNAMEKEY the reported model name, NETWORKIDKEY empty (the dialog fills it in). networkID
// (four bytes, null: the link's current one) goes into the requests. Empty when enumeration fails.
std::vector<ScannerEntry> probeUSB(uint16_t vendorID, uint16_t productID, const uint8_t* networkID);

// What the selection dialog lists: probeUSB of the supported model under each network ID in
// order, each entry carrying the ID that answered.
std::vector<ScannerEntry> probeSupportedUSBScanners(const std::vector<std::string>& networkIDs);

} // namespace rq
