/*
 * Runs a discovery as a series of passes, one for each pair of address family and network ID, and
 * keeps what they found as the entry list. A pass starts one probe per target, waits on their
 * sockets with a single poll until the window closes or a cancel is seen, then merges the probes'
 * answers. Passes run one after another, so their windows add up: two families and one ID take up
 * to two windows. One lock covers the whole run, so a reader gets a finished list, not a
 * half-built one.
 */
#include "discovery/DiscoverPrinters.h"

#include <ifaddrs.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "device_link/DebugLog.h"
#include "discovery/DiscoveryProbe.h"

namespace rq {

namespace {

struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

std::vector<ProbeTarget> systemProbeTargets(int family) {
    ifaddrs* raw = nullptr;
    // A failed read gives no targets, so the pass has nothing to wait on and ends at once.
    if (getifaddrs(&raw) != 0) {
        writeDebugLog("Get interface list failed");
        return {};
    }
    const std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
    // In the system's order of interface addresses.
    std::vector<ProbeTarget> targets;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (auto target = probeTargetOf(*entry, family))
            targets.push_back(std::move(*target));
    }
    return targets;
}

bool isSet(const std::atomic<bool>* flag) {
    return flag != nullptr && flag->load();
}

} // namespace

bool DiscoverPrinters::discover(const void* /*sender*/, const std::vector<std::string>& with,
                                const std::atomic<bool>* cancelled) {
    std::lock_guard lock(listLock_);
    printerListArray_.clear();
    for (const int family : {AF_INET, AF_INET6}) {
        for (const std::string& idText : with) {
            if (isSet(cancelled))
                return true;
            // Repeated addresses are dropped within one pass only, so a scanner that answers under
            // two IDs gets an entry for each.
            for (auto& found : runPass(family, networkIDFromText(idText), cancelled))
                printerListArray_.push_back(ScannerEntry{std::move(found.address), std::move(found.modelName), idText});
        }
    }
    return true;
}

std::vector<ScannerEntry> DiscoverPrinters::printerListArray() const {
    std::lock_guard lock(listLock_);
    return printerListArray_;
}

std::vector<DiscoveredScanner> DiscoverPrinters::runPass(int family, const NetworkID& id,
                                                         const std::atomic<bool>* cancelled) const {
    // Probes in the targets' order; a failed one keeps its place empty.
    std::vector<std::unique_ptr<DiscoveryProbe>> probes;
    for (const ProbeTarget& target : targets_ ? targets_(family) : systemProbeTargets(family)) {
        if (auto probe = DiscoveryProbe::start(target, id))
            probes.push_back(std::move(probe));
    }

    // waiting[i] belongs to probes[i], so a probe that stops listening has its slot disabled, not
    // erased.
    std::vector<pollfd> waiting;
    waiting.reserve(probes.size());
    for (const auto& probe : probes)
        waiting.push_back(pollfd{probe->fd(), POLLIN, 0});

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timing_.listenWindow;
    size_t listening = waiting.size();
    // At least 1 ms, as a zero slice would make poll return at once and the loop spin.
    const auto slice = std::max(timing_.cancelCheck, std::chrono::milliseconds(1));
    while (listening > 0 && !isSet(cancelled)) {
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        // Rounded up, so the last partial millisecond is waited out instead of spun; in slices,
        // so a cancel (the app quitting) does not wait out the window.
        const auto left = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), slice).count();
        // With 120 ms left and a 50 ms slice, the waits are about 50, 50 and 20 ms.
        const int ready = poll(waiting.data(), waiting.size(), static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (size_t i = 0; i < waiting.size(); ++i) {
            // Error events count as well as data, since reading the socket is what shows whether
            // it can go on.
            if (waiting[i].fd < 0 || waiting[i].revents == 0)
                continue;
            // A negative descriptor makes poll skip a probe that stopped listening.
            if (!probes[i]->receiveWaiting()) {
                waiting[i].fd = -1;
                --listening;
            }
        }
    }

    // Probes that stopped early, or were cut short by a cancel, still contribute what they
    // collected.
    std::vector<std::vector<DiscoveredScanner>> perProbe;
    perProbe.reserve(probes.size());
    for (const auto& probe : probes)
        perProbe.push_back(probe->answers());
    return mergePassAnswers(perProbe);
}

} // namespace rq
