// rqscan-cli: the scan engine from the command line.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "device_link/NetworkTransport.h"

namespace {

std::atomic<int> gInterrupts{0};
std::atomic<bool> gJobRunning{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the SIGINT handler touches only lock-free atomics");

// While a job runs, the first Ctrl-C asks it to cancel and a second one quits at once; before
// that there is nothing to clean up, so the first one quits.
void onInterrupt(int) {
    if (!gJobRunning.load() || gInterrupts.fetch_add(1) >= 1)
        _exit(130);
}

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

void armInterrupts() {
    gJobRunning = true;
}

// For the test suite only: the link's and the engine's waits shrunk from tens of seconds to
// fractions, so failures show within a test's time. Never set in production.
void applyFastTestTimings(rq::cli::CommandContext& context) {
    const char* fast = std::getenv("RQSCAN_TEST_FAST_TIMINGS");
    if (fast == nullptr || *fast == '\0' || std::string(fast) == "0")
        return;
    using namespace std::chrono_literals;
    rq::NetworkTimings& t = rq::networkTimings();
    t.connectWait = 1000ms;
    t.readWait = 200ms;
    t.readIdleLimit = 4s;
    t.readErrorPause = 50ms;
    t.statusWait = 5000ms;
    t.drainWait = 200ms;
    t.drainQuietLimit = 300ms;
    t.drainErrorPause = 50ms;
    t.udpReceiveTimeout = 2000ms;
    t.udpReceiveTimeoutIPv6 = 300ms;
    t.infoQueryTimeout = 1000ms;
    t.checkIPv4ReplyWait = 1000ms;
    t.checkIPv6Pause = 50ms;
    t.checkIPv6Window = 300ms;
    t.checkIPv6ReceiveTimeout = 100ms;
    context.engineTiming.session.statusPause = 20ms;
    context.engineTiming.session.parameterPause = 20ms;
    context.engineTiming.session.cancelPause = 20ms;
    context.engineTiming.decoder.blockWaitLimit = 5s;
    context.addressQueryWait = 1000ms;
}

} // namespace

int main(int argc, char** argv) {
    // A reader that goes away must not kill a scan halfway; writes then simply fail.
    signal(SIGPIPE, SIG_IGN);
    installInterruptHandler();

    if (argc < 2) {
        std::fputs(rq::cli::kMainUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);

    rq::cli::CommandContext context;
    context.interrupts = &gInterrupts;
    context.armInterrupts = &armInterrupts;
    applyFastTestTimings(context);

    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(rq::cli::kMainUsage, stdout);
        return 0;
    }
    if (command == "discover")
        return rq::cli::runDiscover(args, context);
    if (command == "info")
        return rq::cli::runInfo(args, context);
    if (command == "scan")
        return rq::cli::runScan(args, context);
    if (command == "preview")
        return rq::cli::runPreview(args, context);
    std::fprintf(stderr, "rqscan-cli: unknown command '%s'\n\n%s", command.c_str(), rq::cli::kMainUsage);
    return 2;
}
