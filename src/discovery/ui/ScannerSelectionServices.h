#pragma once
// What the scanner selection dialogs work with, gathered so the main window (and the tests) can
// hand them in: where the choice is posted and remembered, the background queue, the USB probe
// and the wait that keeps it off a device link still in use, the discovery, and the query's
// timings. Every field left empty means the application's own.
// Thread contract: the functions run on the selection queue; the rest is used on the UI thread.

#include <functional>
#include <string>
#include <vector>

#include "discovery/DiscoverPrinters.h"
#include "discovery/ScannerEntry.h"
#include "discovery/TypedAddress.h"

namespace rq {

class NotificationCenter;
class SelectionQueue;
class UserDefaults;

struct ScannerSelectionServices {
    NotificationCenter* center = nullptr; // none: NotificationCenter::defaultCenter(); borrowed
    UserDefaults* defaults = nullptr;     // where the choice is remembered; none: the user's; borrowed
    SelectionQueue* queue = nullptr;      // none: SelectionQueue::shared(); borrowed

    // Runs on the queue before the USB probe. The device link has one user at a time and the
    // engine posts "done" before it disconnects, so the main window passes a wait for the link to
    // be free (DeviceLinkLease::waitUntilFree) here.
    std::function<void()> waitForDeviceLink;
    // The USB probe; none: probeSupportedUSBScanners(supportedNetworkIDs()).
    std::function<std::vector<ScannerEntry>()> probeUSB;
    // One whole discovery under the given network IDs; none: a DiscoverPrinters of the search
    // dialog with discoveryTiming and discoveryTargets.
    std::function<std::vector<ScannerEntry>(const std::vector<std::string>& networkIDs)> discover;
    DiscoveryTiming discoveryTiming;
    ProbeTargetSource discoveryTargets; // none: the system's interfaces
    // The typed address's query (its `cancelled` is the dialog's own and is ignored here).
    TypedAddressQueryOptions addressQuery;
};

// Remembers the entry under "deviceInfo" and posts "SCANNERURLISSETTED" with `sender` as object
// and the entry as user information (on the UI thread).
void postScannerChoice(const ScannerSelectionServices& services, const void* sender, const ScannerEntry& entry);

SelectionQueue& selectionQueueOf(const ScannerSelectionServices& services);

} // namespace rq
