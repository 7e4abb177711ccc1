#pragma once
// One probe of a discovery pass: a datagram socket that sends the device-information probe
// through one interface address (IPv4 broadcast or IPv6 multicast) and collects the answers that
// pass the checks, in arrival order. The pass runs all its probes at the same time and waits on
// their sockets together.
// Thread contract: thread-bound (the thread running the pass).

#include <ifaddrs.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "discovery/DiscoveryAnswer.h"

namespace rq {

// The IPv6 group every scanner listens on, and the scanners' port.
inline constexpr const char* kDiscoveryMulticastGroup = "FF12::fb88:1";
inline constexpr const char* kDiscoveryService = "53550";
// At most this many distinct scanners are kept per probe, so a flood of forged answers cannot
// grow the lists without bound.
inline constexpr size_t kDiscoveryMaxScannersPerProbe = 256;

struct ProbeTarget {
    ProbedInterface through;
    std::string destination; // numeric text: the broadcast address or the multicast group
};

// The probe an interface-address entry gets in a pass of `family`, or none when the entry is
// skipped: loopback interfaces, other families, IPv4 entries without netmask or broadcast address.
std::optional<ProbeTarget> probeTargetOf(const ifaddrs& entry, int family);

class DiscoveryProbe {
public:
    // Opens the socket, sets it up and sends the probe carrying `id`. None on failure (logged).
    static std::unique_ptr<DiscoveryProbe> start(const ProbeTarget& target, const NetworkID& id);
    ~DiscoveryProbe();
    DiscoveryProbe(const DiscoveryProbe&) = delete;
    DiscoveryProbe& operator=(const DiscoveryProbe&) = delete;

    int fd() const { return fd_; }

    // Reads the datagrams waiting on the socket (a bounded batch) without blocking and keeps the
    // accepted ones.
    // False when the socket failed, after which the probe stops listening.
    bool receiveWaiting();

    // The accepted answers, first per address, in arrival order.
    const std::vector<DiscoveredScanner>& answers() const { return answers_; }

private:
    DiscoveryProbe(int fd, ProbedInterface through, const NetworkID& id);
    void keep(const DiscoveredScanner& scanner);

    int fd_;
    ProbedInterface through_;
    NetworkID id_;
    std::vector<DiscoveredScanner> answers_;
    std::unordered_set<std::string> seen_;
};

} // namespace rq
