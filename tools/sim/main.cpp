// rqscan-sim: a simulated scanner on the network, for demos, tests and benchmarks.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sim/SimScanner.h"
#include "sim/SimServer.h"

namespace {

// Goes to stdout for --help and to stderr for a bad option. The defaults named here are plain
// text, so changing one in the code means changing it here too.
const char* kUsage = R"(Usage: rqscan-sim [options]

A simulated scanner: answers device-information datagrams and discovery probes over UDP and
drives scan jobs over TCP, on one address and port, until SIGINT or SIGTERM. Logs one line
per command received.

Network:
  --address ADDR          IPv4 or IPv6 address to bind; IPv6 may carry %IFACE (default 127.0.0.1)
  --port N                port for TCP and UDP; 0 picks a free one (default 53550)
  --no-discovery          do not listen for broadcast / multicast discovery probes

Scanner:
  --family ID             network ID: NETL (base framing), NETA or NETB (KESTREL framing),
                          NETC (TARVO framing); other IDs get the KESTREL framing (default NETC)
  --model NAME            model name in the device information (default "RQ Virtual Scanner")
  --scanner-type BITS     capability bits: 1 flatbed, 2 feeder, 4 two-sided feeder (pages),
                          8 two-sided feeder (interleaved); default 3 for NETL, 15 otherwise
  --sheets N              sheets in the feeder (default 3)
  --glass FILE            image (PNG, JPEG, ...) laid on the flatbed instead of the test chart
  --sheet FILE            one feeder sheet from an image file; repeat for more sheets
  --image-dpi D           resolution the image files are taken to have (default 300)
  --document[=DIR]        text pages with a known answer instead of the test chart: page 1 on
                          the flatbed; in the feeder, sheet n carries pages 2n-1 and 2n (front,
                          back), cycling through the pages for --sheets sheets; page 5 lies
                          upside down. DIR holds page-N.png and page-N.words (default: the
                          pages in share/rqscan-sim/documents beside this program's bin/)
  --block-size N          payload bytes per JPEG block (default 65536)
  --quality Q             JPEG quality 1-100 (default 85)
  --lenient-jobs          act on commands whose job identifier is not the open job's

Faults:
  --jam-sheet K           sheet K jams halfway through its data
  --cover-open            report the cover open; refuse to scan
  --feeder-fault          report a feeder fault; refuse feeder scans
  --busy                  report busy (job identifier 0xFFFFFFFF, status and device information)
  --empty                 no paper in the feeder (same as --sheets 0)
  --stall-page K          pause halfway through page K (pages count start commands from 1) ...
  --stall-seconds T       ... for T seconds (default 5)
  --drop-page K           close the connection halfway through page K
  --corrupt-header-page K the middle block header of page K has a wrong magic
  --short-payload-page K  the middle block of page K carries half its payload, then data ends
  --wrong-stamp           status replies carry a wrong request stamp
  --silent-udp            answer no datagram
  --throttle BPS          send data at most BPS bytes per second

Output:
  --transcript            at exit, print every command received with its raw bytes
  --help                  show this text
  --version               show the version
)";

// Base 0 lets the user write hexadecimal and octal: "0x10" is 16 and "010" is 8. On failure `out`
// keeps its old value.
bool parseNumber(const char* text, long long low, long long high, long long& out) {
    char* end = nullptr;
    // strtoll reports overflow through errno but never clears it, so an older error would
    // otherwise reject a good number.
    errno = 0;
    const long long value = std::strtoll(text, &end, 0);
    // `end == text` catches input without digits, and a character left at `end` catches trailing
    // text such as "12x".
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool parseSeconds(const char* text, double& out) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // The range test is negated as a whole so that NaN is refused too: each comparison with NaN is
    // false, while `value < 0 || value > 3600` would let it through.
    if (end == text || *end != '\0' || !(value >= 0 && value <= 3600))
        return false;
    out = value;
    return true;
}

// share/rqscan-sim/documents beside the executable's bin/, in the build tree as installed.
std::string defaultDocumentDir() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // Without a readable /proc link the path is taken relative to the working directory.
    if (length <= 0)
        return "share/rqscan-sim/documents";
    // readlink does not terminate the buffer, so the string is built from the returned length.
    std::string exe(path, size_t(length));
    std::string bin = exe.substr(0, exe.find_last_of('/'));
    // Cuts two components: /opt/rq/bin/rqscan-sim becomes /opt/rq/bin, then /opt/rq, to which the
    // share path is added.
    return bin.substr(0, bin.find_last_of('/')) + "/share/rqscan-sim/documents";
}

// page-1.png, page-2.png, ... as far as they go.
std::vector<std::string> documentPages(const std::string& dir) {
    std::vector<std::string> pages;
    // Stops at the first gap, so page-1, page-2 and page-4 give two pages. Page n is therefore
    // always at index n - 1, which the sheet layout in main relies on.
    for (int n = 1;; ++n) {
        const std::string page = dir + "/page-" + std::to_string(n) + ".png";
        struct stat info {};
        if (stat(page.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            break;
        pages.push_back(page);
    }
    return pages;
}

} // namespace

// Reads the options, fills in what depends on several of them, then runs the server until a signal
// arrives. Exit status is 0 after a normal run, 1 when the scanner or server cannot start, and 2
// for bad usage.
int main(int argc, char** argv) {
    rq::SimConfig config;
    rq::SimServerOptions server;
    bool printTranscript = false;
    bool stallSecondsGiven = false;
    bool document = false;
    std::string documentDir;

    enum {
        // Values start above the range of a char, so none collides with 'h' or with the '?' that
        // getopt_long returns for errors. The order must match options[] entry by entry, because
        // the error message below finds the option's name by subtracting kAddress.
        kAddress = 256,
        kPort,
        kNoDiscovery,
        kFamily,
        kModel,
        kScannerType,
        kSheets,
        kGlass,
        kSheet,
        kImageDpi,
        kDocument,
        kBlockSize,
        kQuality,
        kLenient,
        kJamSheet,
        kCoverOpen,
        kFeederFault,
        kBusy,
        kEmpty,
        kStallPage,
        kStallSeconds,
        kDropPage,
        kCorruptHeaderPage,
        kShortPayloadPage,
        kWrongStamp,
        kSilentUdp,
        kThrottle,
        kTranscript,
        kHelp,
        kVersion,
    };
    // getopt_long finds the end of this table by the all-zero last entry. For --document the
    // argument is optional, so it counts only when joined with "="; a directory after a space is
    // left over as an unexpected argument.
    static const option options[] = {
        {"address", required_argument, nullptr, kAddress},
        {"port", required_argument, nullptr, kPort},
        {"no-discovery", no_argument, nullptr, kNoDiscovery},
        {"family", required_argument, nullptr, kFamily},
        {"model", required_argument, nullptr, kModel},
        {"scanner-type", required_argument, nullptr, kScannerType},
        {"sheets", required_argument, nullptr, kSheets},
        {"glass", required_argument, nullptr, kGlass},
        {"sheet", required_argument, nullptr, kSheet},
        {"image-dpi", required_argument, nullptr, kImageDpi},
        {"document", optional_argument, nullptr, kDocument},
        {"block-size", required_argument, nullptr, kBlockSize},
        {"quality", required_argument, nullptr, kQuality},
        {"lenient-jobs", no_argument, nullptr, kLenient},
        {"jam-sheet", required_argument, nullptr, kJamSheet},
        {"cover-open", no_argument, nullptr, kCoverOpen},
        {"feeder-fault", no_argument, nullptr, kFeederFault},
        {"busy", no_argument, nullptr, kBusy},
        {"empty", no_argument, nullptr, kEmpty},
        {"stall-page", required_argument, nullptr, kStallPage},
        {"stall-seconds", required_argument, nullptr, kStallSeconds},
        {"drop-page", required_argument, nullptr, kDropPage},
        {"corrupt-header-page", required_argument, nullptr, kCorruptHeaderPage},
        {"short-payload-page", required_argument, nullptr, kShortPayloadPage},
        {"wrong-stamp", no_argument, nullptr, kWrongStamp},
        {"silent-udp", no_argument, nullptr, kSilentUdp},
        {"throttle", required_argument, nullptr, kThrottle},
        {"transcript", no_argument, nullptr, kTranscript},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };

    // An alias into config, so faults set in the loop reach the scanner along with the other
    // settings.
    rq::SimFaults& faults = config.faults;
    int option;
    while ((option = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        long long n = 0;
        double seconds = 0;
        bool ok = true;
        switch (option) {
        case kAddress: server.address = optarg; break;
        // The comma runs the assignment even when parsing fails; n is then still 0, and the check
        // after the switch exits before the value is used. The other numeric cases work the same
        // way.
        case kPort: ok = parseNumber(optarg, 0, 65535, n), server.port = uint16_t(n); break;
        case kNoDiscovery: server.discovery = false; break;
        case kFamily: config.networkID = optarg; break;
        case kModel: config.modelName = optarg; break;
        case kScannerType: ok = parseNumber(optarg, 1, 255, n), config.scannerType = uint8_t(n); break;
        case kSheets: ok = parseNumber(optarg, 0, 100000, n), config.feederSheets = int(n); break;
        case kGlass: config.glassFile = optarg; break;
        case kSheet: config.sheetFiles.push_back(optarg); break;
        case kImageDpi: ok = parseNumber(optarg, 1, 4800, n), config.imageDpi = double(n); break;
        // optarg is null when no "=DIR" was given; the empty string then selects the default
        // directory further down.
        case kDocument: document = true, documentDir = optarg ? optarg : ""; break;
        // The upper limit is 64 x 1048576 = 67108864 bytes.
        case kBlockSize: ok = parseNumber(optarg, 1, 64 << 20, n), config.blockSize = uint32_t(n); break;
        case kQuality: ok = parseNumber(optarg, 1, 100, n), config.jpegQuality = int(n); break;
        case kLenient: config.strictJobIdentify = false; break;
        case kJamSheet: ok = parseNumber(optarg, 1, 1 << 30, n), faults.paperJamSheet = int(n); break;
        case kCoverOpen: faults.coverOpen = true; break;
        case kFeederFault: faults.feederFault = true; break;
        case kBusy: faults.busy = true; break;
        // Writes the same field as --sheets, so whichever of the two comes last on the command
        // line wins.
        case kEmpty: config.feederSheets = 0; break;
        case kStallPage: ok = parseNumber(optarg, 1, 1 << 30, n), faults.stallPage = int(n); break;
        case kStallSeconds:
            // Noting that the option was given keeps an explicit 0 apart from no option at all.
            ok = parseSeconds(optarg, seconds), faults.stallSeconds = seconds, stallSecondsGiven = true;
            break;
        case kDropPage: ok = parseNumber(optarg, 1, 1 << 30, n), faults.dropPage = int(n); break;
        case kCorruptHeaderPage: ok = parseNumber(optarg, 1, 1 << 30, n), faults.corruptHeaderPage = int(n); break;
        case kShortPayloadPage: ok = parseNumber(optarg, 1, 1 << 30, n), faults.shortPayloadPage = int(n); break;
        case kWrongStamp: faults.wrongStatusStamp = true; break;
        case kSilentUdp: faults.silentUDP = true; break;
        // The limit needs 1LL, as a shift by 40 does not fit a 32-bit int.
        case kThrottle: ok = parseNumber(optarg, 1, 1LL << 40, n), faults.throttleBytesPerSecond = uint64_t(n); break;
        case kTranscript: printTranscript = true; break;
        case kHelp:
        case 'h': std::fputs(kUsage, stdout); return 0;
        case kVersion: std::puts("rqscan-sim " RQSCAN_VERSION); return 0;
        // Reached for an unknown option or a missing argument, which getopt_long has already
        // reported on stderr.
        default: std::fputs(kUsage, stderr); return 2;
        }
        if (!ok) {
            // For example kPort is 257, and 257 - 256 = 1 is the index of "port". Only cases that
            // parse a value clear `ok`, so optarg is set here.
            std::fprintf(stderr, "rqscan-sim: bad value for --%s: %s\n", options[option - kAddress].name, optarg);
            return 2;
        }
    }
    // getopt_long moves plain arguments behind the options, so the first one is at optind once the
    // loop ends.
    if (optind < argc) {
        std::fprintf(stderr, "rqscan-sim: unexpected argument %s\n", argv[optind]);
        return 2;
    }
    // Done after the loop because it needs the final sheet count, wherever --sheets stands
    // relative to --document.
    if (document) {
        const std::vector<std::string> pages = documentPages(documentDir.empty() ? defaultDocumentDir() : documentDir);
        if (pages.empty()) {
            std::fprintf(stderr, "rqscan-sim: no document pages (page-1.png ...) in %s\n",
                         (documentDir.empty() ? defaultDocumentDir() : documentDir).c_str());
            return 2;
        }
        // An image chosen with --glass takes precedence over page 1.
        if (config.glassFile.empty())
            config.glassFile = pages[0];
        // Files from --sheet are discarded in document mode, so that fronts and backs pair up
        // index by index.
        config.sheetFiles.clear();
        for (int sheet = 0; sheet < config.feederSheets; ++sheet) {
            // With five pages the third sheet (sheet = 2) has index 4, page 5, on its front and 5
            // % 5 = 0, page 1, on its back. With no sheets both lists gain nothing.
            config.sheetFiles.push_back(pages[size_t(2 * sheet) % pages.size()]);
            config.sheetBackFiles.push_back(pages[size_t(2 * sheet + 1) % pages.size()]);
        }
    }
    // Page 0 means no stall, since the option accepts only 1 and up.
    if (faults.stallPage != 0 && !stallSecondsGiven)
        faults.stallSeconds = 5;

    // Signals are taken by sigwait below; every thread started from here on inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before the scanner and server are created. A thread with these signals unblocked
    // could take one with its default action, ending the process without stop() or the transcript.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Declared before the server and so destroyed after it, which the server needs because it
    // keeps a reference to the scanner.
    rq::SimScanner scanner(config);
    if (!scanner.ok()) {
        std::fprintf(stderr, "rqscan-sim: %s\n", scanner.error().c_str());
        return 1;
    }
    // Static storage lets the lambda use the mutex without a capture. Log lines can come from
    // several threads, and the lock keeps each one whole.
    static std::mutex outputMutex;
    auto print = [](const std::string& line) {
        std::lock_guard lock(outputMutex);
        std::printf("%s\n", line.c_str());
        // Output to a pipe or file is normally buffered in blocks; flushing shows each line as it
        // happens.
        std::fflush(stdout);
    };
    // Both sinks are set before start(), so they are in place when the first connection or command
    // arrives. The server gets its options by value, so its log has to be set before it is
    // constructed.
    scanner.setLogSink(print);
    server.log = print;
    rq::SimServer simServer(scanner, server);
    if (!simServer.start()) {
        std::fprintf(stderr, "rqscan-sim: %s\n", simServer.error().c_str());
        return 1;
    }

    int received = 0;
    // A signal that arrived during startup has stayed pending, since it is blocked, and is taken
    // here at once.
    sigwait(&signals, &received);
    print(std::string("signal ") + (received == SIGINT ? "SIGINT" : "SIGTERM") + ", stopping");
    // Joins the server's threads first, so no command arriving over the network is added while the
    // transcript is printed.
    simServer.stop();

    if (printTranscript) {
        for (const rq::SimCommand& command : scanner.transcript())
            std::printf("%s\n    %s\n", command.describe().c_str(), command.hex().c_str());
    }
    return 0;
}
