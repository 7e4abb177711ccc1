// rqscan-share: shares one scanner with the network's computers and phones over eSCL.

#include <libxml/parser.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>

#include "ScanModel/ScanDevice.h"
#include "discovery/AddressQuery.h"
#include "discovery/ScannerEntry.h"
#include "engine/ImageScanDevice.h"
#include "platform/TerminalText.h"
#include "platform/UserDefaults.h"
#include "share/DnsSdAnnouncer.h"
#include "share/ShareCache.h"
#include "share/ShareOptions.h"
#include "share/ShareScanner.h"
#include "share/ShareServer.h"
#include "sim/DemoScanner.h"

#ifdef RQSCAN_SHARE_TEST_TIMINGS
// The tests' build of this program shrinks the waits; the shipped one has no switch for them.
namespace rq::share {
void applyTestTimings(ShareTimings& timings);
}
#endif

namespace {

using namespace rq;
using namespace rq::share;

// The first supported ID is the one to ask under when neither a remembered entry nor the user
// supplies another.
std::string defaultNetworkID() {
    const std::vector<std::string> ids = supportedNetworkIDs();
    return ids.empty() ? std::string("NETC") : ids.front();
}

// The scanner's capability bits and model; none when it does not answer.
std::optional<EsclCapabilities> probe(const std::string& url, const std::string& networkID) {
    // Two exchanges, as the capability bits and the model name come from different replies. Only
    // the first decides whether the scanner counts as answering; without a name the sharing still
    // goes ahead. The uuid is left for main to fill in.
    EsclCapabilities caps;
    if (!ImageScanDevice::checkScannerInfo(url,
                                           [&](int32_t type, int32_t, int32_t, uint32_t) { caps.scannerType = type; }))
        return std::nullopt;
    const NetworkID id = networkIDFromText(networkID);
    if (isUSBScannerURL(url)) {
        ScanDevice session(networkID);
        if (session.connect(url, true))
            session.checkScannerInfo(url, [&](const tagResponseDeviceInfo& reply) {
                // strnlen bounds the copy by the field's size, so a name that fills the field
                // without a closing zero is still read correctly.
                caps.makeAndModel.assign(reply.ModelName, strnlen(reply.ModelName, sizeof reply.ModelName));
            });
        session.disconnect();
    } else {
        char model[65] = {};
        if (getModelName(url.c_str(), nullptr, id.data(), model, sizeof model) >= 0)
            caps.makeAndModel = model;
    }
    // The scanner's own text goes into documents and announcements: printable only.
    std::replace_if(
        caps.makeAndModel.begin(), caps.makeAndModel.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
    // Covers both a failed name query and an empty name, so the uuid and the shared name are built
    // from some text in either case.
    if (caps.makeAndModel.empty())
        caps.makeAndModel = "Scanner";
    return caps;
}

std::string hostName() {
    char name[256] = {};
    // One byte less than the buffer is offered, so the last zero survives even if the system cuts
    // a long name without ending it.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// Waits for SIGINT or SIGTERM up to `seconds` (0: forever); true when one came.
bool waitForStop(int seconds) {
    // Both signals have to be blocked before this is called, as main does at its start; otherwise
    // their default action would end the program instead of waking the wait. One that arrived
    // earlier stays pending and is taken at once.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (seconds == 0) {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        return true;
    }
    timespec limit{seconds, 0};
    // A timeout gives -1 and so false, which tells the caller to carry on.
    return sigtimedwait(&stopSignals, nullptr, &limit) > 0;
}

} // namespace

int main(int argc, char** argv) {
    // A client that hangs up early then causes a failed write rather than the end of the program.
    signal(SIGPIPE, SIG_IGN);
    // Every thread leaves SIGINT and SIGTERM to the main thread, which waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit the mask of the thread that creates them, so this has to come before
    // anything that may start one.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const ShareOptionsParse parsed = parseShareOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "rqscan-share: %s\nRun `rqscan-share --help` for the options.\n", parsed.error.c_str());
        return 2;
    }
    const ShareOptions& options = parsed.options;
    if (options.help) {
        std::fputs(kShareUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::fputs("rqscan-share " RQSCAN_VERSION "\n", stdout);
        return 0;
    }
    ShareTimings timings;
#ifdef RQSCAN_SHARE_TEST_TIMINGS
    applyTestTimings(timings);
#endif
    // libxml2 wants its global set-up done once in the main thread, before other threads use the
    // parser.
    xmlInitParser();

    // Declared outside the branch so that the simulated scanner lives until main returns, not just
    // until its URL is known.
    DemoScanner demo;
    std::string url;
    std::string networkID = defaultNetworkID();
    if (options.demo) {
        std::string error;
        if (!demo.start(3, error)) {
            std::fprintf(stderr, "rqscan-share: could not start the simulated scanner: %s\n", error.c_str());
            return 3;
        }
        url = demo.url();
    } else if (options.scanner) {
        url = *options.scanner;
    } else {
        UserDefaults defaults;
        const std::optional<ScannerEntry> entry = rememberedScannerEntry(defaults);
        if (!entry || entry->url.empty()) {
            std::fprintf(stderr, "rqscan-share: no scanner is remembered; give --scanner URL (see `rqscan-cli "
                                 "discover`) or --demo\n");
            return 2;
        }
        url = entry->url;
        // The remembered ID replaces the default only when there is one; an entry without it is
        // asked under the default.
        if (!entry->networkID.empty())
            networkID = entry->networkID;
    }

    std::string error;
    // Checked before the first probe, so that an unusable folder is reported at once and not after
    // a long wait for the scanner.
    const std::string cacheFolder = prepareShareCacheFolder(error);
    if (cacheFolder.empty()) {
        std::fprintf(stderr, "rqscan-share: %s\n", error.c_str());
        return 10;
    }

    // A scanner that is switched off now may be switched on later: ask again until it answers.
    std::optional<EsclCapabilities> caps = probe(url, networkID);
    while (!caps) {
        std::fprintf(
            stderr, "rqscan-share: the scanner %s does not answer; asking again in %lld s\n",
            printableText(url).c_str(),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(timings.probeRetry).count()));
        // At least 1, because waitForStop takes 0 as "forever": a retry time of 500 ms is cut to 0
        // seconds and would never ask again. A stop signal during the wait counts as a normal end.
        if (waitForStop(int(
                std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(timings.probeRetry).count()))))
            return 0;
        caps = probe(url, networkID);
    }
    // Needs the model name, so it can only follow a successful probe, and it has to be set before
    // the capabilities are handed to the scanner and the announcer.
    caps->uuid = stableScannerUuid(url, caps->makeAndModel);
    std::string name = options.name.value_or(std::string());
    if (name.empty()) {
        const std::string host = hostName();
        name = host.empty() ? caps->makeAndModel : caps->makeAndModel + " on " + host;
        // A DNS label holds at most 63 bytes. A model of 40 bytes, " on " and a host of 30 make
        // 74, of which the first 63 stay.
        if (name.size() > 63)
            name.resize(63);
    }

    // Held by pointer so that it can be destroyed at a chosen point of the shutdown below.
    auto scanner = std::make_unique<ShareScanner>(url, networkID, *caps, cacheFolder, timings);
    ShareServer server(*scanner, options.listen, options.port, options.allow, name);
    if (!server.start(error)) {
        std::fprintf(stderr, "rqscan-share: %s\n", error.c_str());
        return 3;
    }
    std::fprintf(stderr, "rqscan-share: sharing %s (%s) as \"%s\"\n", printableText(url).c_str(),
                 caps->makeAndModel.c_str(), printableText(name).c_str());
    bool announce = false;
    for (const ListenAddress& address : server.addresses()) {
        const bool v6 = address.address.ss_family == AF_INET6;
        // An IPv6 address needs square brackets in a URL, or its colons would run into the port's.
        std::printf("listening on http://%s%s%s:%d/eSCL\n", v6 ? "[" : "", address.text.c_str(), v6 ? "]" : "",
                    server.port());
        // One address beyond loopback is enough to announce; with loopback alone, no other machine
        // could reach the service.
        announce = announce || !address.loopback;
    }
    // Into a pipe or file stdout is buffered in blocks, and the program now waits without end, so
    // a reader would not see the addresses.
    std::fflush(stdout);

    std::unique_ptr<DnsSdAnnouncer> announcer;
    if (announce) {
        announcer = std::make_unique<DnsSdAnnouncer>(name, *caps, server.addresses(), server.port());
        announcer->start();
    } else {
        std::fprintf(stderr, "rqscan-share: listening on loopback only: not announced on the network (use --listen "
                             "to share)\n");
    }

    waitForStop(0);
    std::fprintf(stderr, "rqscan-share: stopping\n");
    // Taken down in the reverse order of the start: the announcer first, if there is one, then the
    // server, then the scanner it was given. The parser's global data goes last, after its users.
    announcer.reset();
    server.stop();
    scanner.reset();
    xmlCleanupParser();
    return 0;
}
