// Discovery time per pass with 1, 2 and 4 probed interfaces, and the CPU the discovering thread
// uses while it listens. Builds its own network namespaces (needs root; says so and stops
// otherwise): a host namespace joined to one scanner namespace per interface, each scanner
// answering on IPv4 and IPv6 link-local, so both passes of a discovery probe every interface.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/NetnsLab.h"
#include "discovery/DiscoverPrinters.h"

namespace {

// "prefix" followed by n, appended rather than concatenated (GCC 12 at -O3 misreads the latter).
std::string numbered(const char* prefix, int n) {
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

using namespace rq;

double cpuSecondsOfThisThread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// rqscan-sim beside this build's bin/, when it was built.
std::string simPath() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const auto sim = self.parent_path().parent_path() / "bin" / "rqscan-sim";
    return std::filesystem::exists(sim, error) ? sim.string() : std::string();
}

// A scanner in `ns` answering on `address`: rqscan-sim when there is one, else an in-process
// responder.
struct BenchScanner {
    std::unique_ptr<netns::SimProcess> sim;
    std::unique_ptr<netns::Responder> responder;
    bool ready() const { return sim ? sim->ready() : responder && responder->ready(); }
};

BenchScanner scannerAt(const std::string& sim, const std::string& ns, const std::string& address) {
    BenchScanner scanner;
    if (!sim.empty()) {
        scanner.sim = std::make_unique<netns::SimProcess>(sim, ns, std::vector<std::string>{"--address", address});
    } else {
        const bool v6 = address.find(':') != std::string::npos;
        scanner.responder = std::make_unique<netns::Responder>(netns::ResponderConfig{
            .ns = ns, .family = v6 ? AF_INET6 : AF_INET, .groupInterface = "s0", .replyFrom = {address}});
    }
    return scanner;
}

struct PassFigures {
    bool ok = false;
    double passSeconds = 0;
    double cpuPercent = 0;
    size_t found = 0;
};

PassFigures measure(int interfaces, const std::string& sim) {
    PassFigures figures;
    netns::Lab lab;
    const std::string host = lab.add("host");
    if (host.empty())
        return figures;
    std::vector<BenchScanner> scanners;
    for (int i = 0; i < interfaces; ++i) {
        const std::string ns = lab.add(numbered("scan", i));
        const std::string hostIf = numbered("h", i);
        const std::string subnet = numbered("10.90.", i + 1) + ".";
        if (ns.empty() || !lab.veth(host, hostIf, ns, "s0") || !lab.address(host, hostIf, subnet + "1/24") ||
            !lab.address(host, hostIf, "fe80::1/64") || !lab.address(ns, "s0", subnet + "5/24") ||
            !lab.address(ns, "s0", "fe80::5/64"))
            return figures;
        scanners.push_back(scannerAt(sim, ns, subnet + "5"));
        scanners.push_back(scannerAt(sim, ns, "fe80::5%s0"));
    }
    for (const auto& scanner : scanners) {
        if (!scanner.ready())
            return figures;
    }

    DiscoverPrinters discovery; // the production listening window
    double wall = 0;
    double cpu = 0;
    const bool entered = netns::runIn(host, [&] {
        const double cpuBefore = cpuSecondsOfThisThread();
        const auto start = std::chrono::steady_clock::now();
        discovery.discover(nullptr, supportedNetworkIDs());
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu = cpuSecondsOfThisThread() - cpuBefore;
    });
    figures.found = discovery.printerListArray().size();
    figures.ok = entered && wall > 0;
    // Two passes (IPv4, IPv6) per network ID, each probing every interface.
    figures.passSeconds = wall / double(2 * supportedNetworkIDs().size());
    figures.cpuPercent = wall > 0 ? 100.0 * cpu / wall : 0;
    return figures;
}

} // namespace

int main() {
    const std::string reason = netns::unavailableReason();
    if (!reason.empty()) {
        std::printf("bench_discovery skipped: %s\n", reason.c_str());
        return 0;
    }
    const std::string sim = simPath();
    std::printf("# scanners: %s\n", sim.empty() ? "in-process responders" : sim.c_str());
    double worstCpu = 0;
    for (const int interfaces : {1, 2, 4}) {
        const PassFigures figures = measure(interfaces, sim);
        if (!figures.ok) {
            std::fprintf(stderr, "bench_discovery: could not set up %d interface(s)\n", interfaces);
            return 1;
        }
        if (figures.found != size_t(2 * interfaces))
            std::fprintf(stderr, "bench_discovery: %d interface(s): found %zu scanners, expected %d\n", interfaces,
                         figures.found, 2 * interfaces);
        std::printf("discovery_pass_s_%dif = %.3f s\n", interfaces, figures.passSeconds);
        worstCpu = std::max(worstCpu, figures.cpuPercent);
    }
    std::printf("discovery_cpu_percent = %.2f %%\n", worstCpu);
    return 0;
}
