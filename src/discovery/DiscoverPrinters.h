#pragma once
// Network discovery: finds the scanners on the computer's local networks by probing every
// interface address, IPv4 by broadcast, IPv6 by multicast to "FF12::fb88:1", UDP port 53550.
// One pass per address family (IPv4 first) and network ID; within a pass all interface
// addresses are probed at once and their answers merged interface by interface, each in arrival
// order, so a discovery takes one listening window per pass whatever the number of interfaces.
// Uses its own sockets; shares nothing with the device link.
// Thread contract: thread-safe (discover holds the list's lock for its whole run).

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device_link/DeviceInfoRecords.h"
#include "discovery/DiscoveryAnswer.h"
#include "discovery/DiscoveryProbe.h"
#include "discovery/ScannerEntry.h"

namespace rq {

struct DiscoveryTiming {
    // How long a pass listens for answers after sending its probes.
    std::chrono::milliseconds listenWindow{2000};
    // How often a listening pass looks whether it was cancelled: the longest a cancelled
    // discovery keeps running (a quitting app waits for it).
    std::chrono::milliseconds cancelCheck{50};
};

// The probes of a pass of one address family; the default reads the system's interface list.
using ProbeTargetSource = std::function<std::vector<ProbeTarget>(int family)>;

class DiscoverPrinters {
public:
    DiscoverPrinters() = default;
    explicit DiscoverPrinters(DiscoveryTiming timing, ProbeTargetSource targets = {})
        : timing_(timing),
          targets_(std::move(targets)) {}

    // Runs a whole discovery synchronously (one listening window per family and network ID) and
    // replaces the list's content with what answered. `sender` is not used. Always returns true:
    // failures are logged and end only the interface address or pass they hit. Call it off the
    // user-interface thread. `cancelled`, when given and set (from any thread), ends the
    // discovery within DiscoveryTiming::cancelCheck with what answered so far.
    bool discover(const void* sender, const std::vector<std::string>& with,
                  const std::atomic<bool>* cancelled = nullptr);

    // The entries of the last discovery, in the order found (a copy taken under the lock, so it
    // waits for a discovery that is running).
    std::vector<ScannerEntry> printerListArray() const;

private:
    std::vector<DiscoveredScanner> runPass(int family, const NetworkID& id, const std::atomic<bool>* cancelled) const;

    DiscoveryTiming timing_;
    ProbeTargetSource targets_;
    mutable std::mutex listLock_;
    std::vector<ScannerEntry> printerListArray_;
};

} // namespace rq
