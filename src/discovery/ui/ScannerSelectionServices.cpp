#include "discovery/ui/ScannerSelectionServices.h"

#include "discovery/ui/SelectionQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace rq {

void postScannerChoice(const ScannerSelectionServices& services, const void* sender, const ScannerEntry& entry) {
    static UserDefaults userDefaults;
    UserDefaults& defaults = services.defaults != nullptr ? *services.defaults : userDefaults;
    // The window stores the entry too when it adopts it; a failed write here loses nothing.
    rememberScannerEntry(defaults, entry);
    NotificationCenter& center = services.center != nullptr ? *services.center : NotificationCenter::defaultCenter();
    center.post(Notification{kScannerURLIsSettedNotification, sender, dictionaryOfScannerEntry(entry)});
}

SelectionQueue& selectionQueueOf(const ScannerSelectionServices& services) {
    return services.queue != nullptr ? *services.queue : SelectionQueue::shared();
}

} // namespace rq
