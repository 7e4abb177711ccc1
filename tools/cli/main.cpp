// rqscan-cli: the scan engine from the command line.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace {

std::atomic<int> gInterrupts{0};
std::atomic<bool> gJobRunning{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler touches only lock-free atomics");

// Ctrl-C, a logout (SIGHUP) and a service manager stopping the program (SIGTERM) all mean
// "stop": while a job runs, the first asks it to cancel, so the scanner is told and the
// finished pages are kept, and a second one quits at once (the job's runner removes the files it
// was writing first); before that there is nothing to clean up, so the first one quits. A third
// quits from here, should the runner not get to it.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onInterrupt(int) {
    if (!gJobRunning.load() || gInterrupts.fetch_add(1) >= 2)
        _exit(130);
}

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int sig : kStopSignals)
        sigaddset(&action.sa_mask, sig);
    for (const int sig : kStopSignals)
        sigaction(sig, &action, nullptr);
}

void armInterrupts() {
    gJobRunning = true;
}

} // namespace

#ifdef RQSCAN_CLI_TEST_TIMINGS
// The test build of this program (tests/cli) shrinks the link's and the engine's waits; the
// shipped binary is built without it and has no switch for them.
namespace rq::cli {
void applyTestTimings(CommandContext& context);
}
#endif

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
#ifdef RQSCAN_CLI_TEST_TIMINGS
    rq::cli::applyTestTimings(context);
#endif

    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(rq::cli::kMainUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::fputs(rq::cli::kVersionText, stdout);
        return 0;
    }
    if (command == "configs")
        return rq::cli::runConfigs(args, context);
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
