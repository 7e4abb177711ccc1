#pragma once
// Network discovery: finds the scanners on the computer's local networks by probing every
// interface address, IPv4 by broadcast, IPv6 by multicast to "FF12::fb88:1", UDP port 53550.
// One pass per address family (IPv4 first) and network ID; within a pass all interface
// addresses are probed at once and their answers merged interface by interface, each in arrival
// order, so a discovery takes one listening window per pass whatever the number of interfaces.
// Uses its own sockets; shares nothing with the device link.
// Thread contract: thread-safe (discover holds the list's lock for its whole run).

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "device_link/DeviceInfoRecords.h"
#include "discovery/DiscoveryAnswer.h"
#include "discovery/ScannerEntry.h"

namespace rq {

struct DiscoveryTiming {
    // How long a pass listens for answers after sending its probes.
    std::chrono::milliseconds listenWindow{2000};
};

class DiscoverPrinters {
public:
    DiscoverPrinters() = default;
    explicit DiscoverPrinters(DiscoveryTiming timing) : timing_(timing) {}

    // Runs a whole discovery synchronously (one listening window per family and network ID) and
    // replaces the list's content with what answered. `sender` is not used. Always returns true:
    // failures are logged and end only the interface address or pass they hit. Call it off the
    // user-interface thread.
    bool discover(const void* sender, const std::vector<std::string>& with);

    // The entries of the last discovery, in the order found (a copy taken under the lock, so it
    // waits for a discovery that is running).
    std::vector<ScannerEntry> printerListArray() const;

private:
    std::vector<DiscoveredScanner> runPass(int family, const NetworkID& id) const;

    DiscoveryTiming timing_;
    mutable std::mutex listLock_;
    std::vector<ScannerEntry> printerListArray_;
};

} // namespace rq
