/*
 * Carries out the subcommands of the command-line scanner tool; each run function reads its
 * arguments, does the work and returns the exit status. Scan and preview share one path: parsed
 * options are resolved to a target scanner, an engine is built on a dispatcher, and a job runner
 * drives it. Scan adds a planning step, run once without the scanner and again with its real
 * capabilities, and may then move the new pages into an existing PDF. Checks that need no scanner
 * come first, so that a bad command line is refused without waiting for a device.
 */
#include "cli/Commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "cli/Console.h"
#include "cli/ExitStatus.h"
#include "cli/PdfAppend.h"
#include "cli/ScanJobRunner.h"
#include "cli/ScanOptions.h"
#include "cli/ScanPlanner.h"
#include "cli/ScannerQuery.h"
#include "discovery/DiscoverPrinters.h"
#include "discovery/ScannerEntry.h"
#include "discovery/UsbProbe.h"
#include "engine/ImageScanDevice.h"
#include "imaging/ImageFormatConverter.h"
#include "ocr/OcrLanguages.h"
#include "ocr/OcrPageTextSource.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/MainThread.h"
#include "platform/ScannerUseLock.h"
#include "platform/TerminalText.h"
#include "platform/UserDefaults.h"
#include "scan_window/MessageTexts.h"
#include "settings/UserConfigCoreData.h"
#include "sim/DemoScanner.h"

namespace rq::cli {

// RQSCAN_VERSION has to be a string literal, because the three pieces are joined by literal
// concatenation.
const char* const kVersionText = "rqscan-cli " RQSCAN_VERSION "\n";

const char* const kMainUsage = R"(Usage: rqscan-cli COMMAND [options]

Commands:
  discover                     find scanners on the local networks and on USB
  info URL                     model, family, capabilities and condition of one scanner
  scan [URL] [options]         scan to files
  preview [URL] -o FILE.png    75-dpi preview of the whole glass as PNG
  configs [--source SOURCE]    the presets and saved configurations --config accepts
  --version                    the program's version

Without a URL, scan and preview use the remembered scanner (the one last used by a
successful scan, shared with the desktop app). Run `rqscan-cli COMMAND --help` for details.
)";

namespace {

// The locale the user reads in (LC_ALL, then LC_MESSAGES, then LANG): it picks the default
// recognition language.
std::string userMessagesLocale() {
    // A variable set to the empty string counts as unset. With LC_ALL empty, LC_MESSAGES missing
    // and LANG=de_DE.UTF-8, the result is de_DE.UTF-8.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            return value;
    return {};
}

// The raw string keeps the backslash of \xNN as typed; an ordinary literal would read it as an
// escape.
const char* const kDiscoverUsage = R"(Usage: rqscan-cli discover [--network-id ID] [--quiet]

Broadcasts a device-information query on every network interface (IPv4 broadcast, IPv6
multicast) and asks the attached USB scanners of the supported model. Prints one line per
scanner: URL, model and network ID, separated by tabs. Takes a few seconds. Control
characters in what a scanner reports are shown as \xNN.

  --network-id ID   ask under this network ID (default NETC); NETA and NETB scanners
                    answer only under their own
)";

const char* const kConfigsUsage = R"(Usage: rqscan-cli configs [--source flatbed|adf|duplex]

Lists the presets and the saved configurations of a paper source (default flatbed), one per
line: "preset" or "saved", a tab, and the name that --config accepts. The feeder's list
serves both adf and duplex.
)";

const char* const kInfoUsage = R"(Usage: rqscan-cli info URL [--network-id ID] [--demo]

Asks one scanner for its device information and prints its model, protocol family,
capabilities and condition. URL is an IPv4 or IPv6 address (IPv6 may carry %IFACE), or a
USB scanner URL "vendor,product,location" as printed by discover.

  --network-id ID   ask under this network ID (default NETC)
  --demo            ask a simulated scanner started inside this process
)";

// The exit status numbers and the three sheets of the demo feeder are written out by hand here. A
// change to the exit constants, or to the sheet count that runScan passes to resolveTarget, needs
// the same change in this text.
const char* const kScanUsage = R"(Usage: rqscan-cli scan [URL] [options]

Scans to files and prints each finished file's path on stdout, one per line.

  --source flatbed|adf|duplex   paper source (default flatbed); duplex needs a two-sided feeder
  --binding top|bottom|top-landscape|bottom-landscape
                                how two-sided pages are bound (duplex only; default top)
  --mode color|gray|bw          colour mode (default color)
  --resolution 100|200|300|600  dots per inch (default 300)
  --size NAME                   3x5 4x6 5x7 letter statement a4 a5 b5-jis executive
                                business-card legal (flatbed: all but legal; feeder:
                                letter statement a4 a5 b5-jis executive legal);
                                default A4 under a metric locale, else letter
  --area X,Y,W,H(in|cm|px)      scan area on the glass, e.g. 1,1,4,6in (flatbed only);
                                width and height between 0.3 x 0.3 and 8.5 x 11.693 in
  --format jpeg|tiff|pdf        file type (default: the saved file settings)
  --ocr[=LANGUAGES]             searchable PDF: a text layer on every page (--format pdf only);
                                Tesseract's language names joined with +, e.g. --ocr=eng+deu
                                (default: the user's language when installed, else eng)
  --output DIR                  output folder (default: the saved file settings)
  --append DOC.pdf              add the new pages to the end of the PDF DOC.pdf (made by any
                                program) instead of writing new files; its path is printed
                                once the pages are in. A damaged or encrypted PDF is refused
                                before the scanner is asked. Implies --format pdf.
  --prefix TEXT                 file-name prefix, at most 50 characters, none of / \ : * ? " < > |
  --config NAME                 apply a saved configuration or preset of the paper source
  --network-id ID               network ID of the scanner (default: the remembered one, or NETC)
  --quiet                       show only errors on stderr
  --demo                        scan from a simulated scanner started inside this process
                                (its feeder holds 3 sheets)

Files are named PREFIX_yyyyMMdd_HHmmss.EXT (with _N added when the name is taken).
Ctrl-C (or SIGTERM, SIGHUP) cancels the scan; files finished before it are kept.

Exit status: 0 success, 2 usage, 3 scanner not reachable or not ready, 4 communication
failure or time-out, 5 paper jam, 6 cover open, 7 feeder fault, 8 no paper, 9 busy,
10 invalid output folder, 11 disk full, 12 not saved (with --append: the new pages
could not be added; they are kept as a PDF of their own, listed on stdout), 130 interrupted.
)";

const char* const kPreviewUsage =
    R"(Usage: rqscan-cli preview [URL] -o FILE.png [--force] [--network-id ID] [--quiet] [--demo]

Scans the whole glass at 75 dpi in colour (638 x 877 pixels) and writes it as a PNG file;
-o - writes the PNG to stdout. An existing file is replaced only with --force.
Exit statuses as for scan.
)";

// Looks at stderr rather than stdout, so sending the listed paths to a file or a pipe does not
// change the answer.
bool stderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

// Returns the usage status after printing, so that callers can report and leave in a single return
// statement.
int usageError(const std::string& message, const char* command) {
    std::fprintf(stderr, "rqscan-cli %s: %s\nRun `rqscan-cli %s --help` for the options.\n", command, message.c_str(),
                 command);
    return kExitUsage;
}

// The first supported ID is the default; NETC steps in when the list is empty, so the result can
// be used without a check.
std::string defaultNetworkID() {
    const std::vector<std::string> ids = supportedNetworkIDs();
    return ids.empty() ? std::string("NETC") : ids.front();
}

// Where a scan or preview goes: the demo scanner, the URL given, or the remembered one.
struct Target {
    std::string url;
    std::string networkID;
    bool remember = false; // a URL given on the command line
    // Not empty when no target could be settled; callers test it before they use the other fields.
    std::string error;
};

// Chooses the demo scanner, then the URL given, then the remembered scanner. The caller owns the
// demo object and must keep it until the job is over, since the returned URL leads to the
// simulator it started.
Target resolveTarget(const ScanOptions& options, DemoScanner& demo, int demoSheets) {
    Target target;
    target.networkID = defaultNetworkID();
    if (options.demo) {
        if (options.url) {
            target.error = "--demo uses its own simulated scanner; leave out the URL";
            return target;
        }
        std::string error;
        if (!demo.start(demoSheets, error)) {
            target.error = "could not start the simulated scanner: " + error;
            return target;
        }
        target.url = demo.url();
    } else if (options.url) {
        target.url = *options.url;
        // Set in this branch alone: a demo scanner must not replace the remembered one, and a
        // remembered one is stored already.
        target.remember = true;
    } else {
        UserDefaults defaults;
        // A problem with the stored defaults is reported but does not end the run; an entry that
        // can still be read is used.
        if (const auto problem = defaults.problem())
            std::fprintf(stderr, "rqscan-cli: %s\n", problem->c_str());
        const std::optional<ScannerEntry> entry = rememberedScannerEntry(defaults);
        if (!entry || entry->url.empty()) {
            target.error = localizedString("IDS_MSG_SELECT_DEVICE") +
                           " Give the scanner's URL (see `rqscan-cli discover`).";
            return target;
        }
        target.url = entry->url;
        // An entry stored without a network ID leaves the default from above in place.
        if (!entry->networkID.empty())
            target.networkID = entry->networkID;
    }
    // Applied last, so that --network-id wins over both the default and the remembered ID.
    if (options.networkID)
        target.networkID = *options.networkID;
    return target;
}

// Why the output folder cannot take files, or none; creates it (mode 0755, with its parents)
// when it is missing and `mayCreate`.
std::optional<std::string> outputFolderProblem(const std::string& folder, bool mayCreate) {
    const std::string shown = printableText(folder);
    if (folder.empty())
        return std::string("No output folder is set; give --output DIR.");
    // The struct keyword is needed because stat is also the name of the function called below.
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
        // Only a missing folder can be cured by creating it. Other failures, such as a parent that
        // may not be searched, are reported as they are.
        if (errno != ENOENT)
            return "The output folder " + shown + " cannot be reached: " + std::strerror(errno) + ".";
        if (!mayCreate)
            return "The output folder " + shown + " does not exist; create it or give --output DIR.";
        if (!createDirectory(folder, 0755))
            return "The output folder " + shown + " does not exist and cannot be created: " + std::strerror(errno) +
                   ".";
        // A folder made just now skips the type and permission checks below.
        return std::nullopt;
    }
    // stat follows symbolic links, so a link that leads to a folder is accepted.
    if (!S_ISDIR(info.st_mode))
        return "The output folder " + shown + " is not a folder.";
    // Making a file in a folder takes both rights: write to add the entry and search to reach it.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return "The output folder " + shown + " cannot be written to: " + std::strerror(errno) + ".";
    return std::nullopt;
}

// What a page needs, the engine's own figure, and what the folders have.
std::string diskSpaceText(const ImageScanInfo& request, const std::string& replyNetworkID, const std::string& folder) {
    // Rounds up, so that the need is not understated: 1048577 bytes, one more than a megabyte, are
    // given as 2 MB.
    auto megabytes = [](uint64_t bytes) { return std::ceil(double(bytes) / 1048576.0); };
    // Free space that cannot be found out is shown as 0 MB.
    auto freeMB = [](const std::string& path) {
        const std::optional<uint64_t> bytes = freeSpace(path);
        return bytes ? double(*bytes) / 1048576.0 : 0.0;
    };
    const uint64_t first = pageStorageNeed(request, replyNetworkID);
    // Named even when it cannot be used (then the engine has said why).
    const std::string temporary = temporaryDirectoryPath();
    char text[1024];
    // snprintf cuts the text at 1023 characters, so very long folder names shorten the message and
    // do not overrun the buffer.
    std::snprintf(text, sizeof text,
                  "Each page needs about %.0f MB free in the output folder %s (%.0f MB free) and in the temporary "
                  "folder %s (%.0f MB free).",
                  megabytes(first), printableText(folder).c_str(), freeMB(folder), printableText(temporary).c_str(),
                  freeMB(temporary));
    std::string message = text;
    if (request.save2Format == kOutputFormatPDF) {
        // The growth per page is the need with one page already in the PDF minus the need with
        // none. If these were 40 MB and 30 MB, the text would say 10 MB. The subtraction is
        // unsigned and relies on the first figure not being the smaller one. The buffer can be
        // used again because message holds its own copy.
        std::snprintf(text, sizeof text, " The PDF needs about %.0f MB more for every page already in it.",
                      megabytes(pageStorageNeed(request, replyNetworkID, 1) - first));
        message += text;
    }
    return message;
}

// A plan's refusals, each on its own line: a usage error.
int planErrors(const ScanPlan& plan) {
    for (const std::string& error : plan.errors)
        std::fprintf(stderr, "rqscan-cli scan: %s\n", error.c_str());
    return kExitUsage;
}

// The value of "--name VALUE" or "--name=VALUE" at args[i]; none when `arg` is another option.
std::optional<std::string> optionValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
                                       bool& missing) {
    // For "--source adf" at index 0 the result is "adf" and i becomes 1, so the caller's loop goes
    // on at 2. For "--source=adf" i stays as it is. "--source=" gives an empty string, which
    // differs from no value. The missing flag tells an option at the end of the line from an
    // argument that is a different option.
    const std::string& arg = args[i];
    missing = false;
    if (arg == name) {
        if (i + 1 >= args.size()) {
            missing = true;
            return std::nullopt;
        }
        // The next argument is taken whatever it looks like, so even one that starts with a dash
        // becomes the value; judging it is left to the caller.
        return args[++i];
    }
    if (arg.starts_with(name + "="))
        return arg.substr(name.size() + 1);
    return std::nullopt;
}

// Moves the scanned PDFs' pages into the document and removes them; when that fails they stay,
// listed on stdout, and the run ends as not saved (unless it failed already).
int appendScannedPages(const std::string& document, const std::vector<std::string>& scanned, int status,
                       Console& console) {
    // With no pages scanned the document is left alone and the scan's own status stands.
    if (scanned.empty())
        return status;
    // Runs whatever the status is, so pages finished before a cancel or a failure are added too.
    const std::string failure = appendPdfPages(document, scanned);
    if (failure.empty()) {
        // The scanned files go only after the append has reported success, so the pages still
        // exist in files of their own if it fails.
        for (const std::string& file : scanned)
            removeFile(file);
        console.path(document);
        return status;
    }
    console.error("Could not add the new pages to " + printableText(document) + ": " + printableText(failure) +
                  ". The document is unchanged; the new pages were kept as:");
    for (const std::string& file : scanned)
        console.path(file);
    // The first failure wins: a disk-full scan keeps that status even when the append fails as
    // well, while a successful scan turns into not saved.
    return status != kExitSuccess ? status : kExitNotSaved;
}

} // namespace

int runDiscover(const std::vector<std::string>& args, const CommandContext&) {
    bool quiet = false;
    // Starts with every supported ID; --network-id replaces the whole list with one, and the last
    // one given counts.
    std::vector<std::string> ids = supportedNetworkIDs();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kDiscoverUsage, stdout);
            return kExitSuccess;
        }
        if (arg == "--quiet" || arg == "-q") {
            quiet = true;
            continue;
        }
        bool missing = false;
        if (const auto id = optionValue(args, i, "--network-id", missing)) {
            if (!isValidNetworkIDText(*id))
                return usageError("--network-id must be 1 to 4 letters or digits, for example NETC", "discover");
            ids = {*id};
            continue;
        }
        // Tested after the value, because optionValue returns none both for an option without its
        // value and for an unrelated argument.
        if (missing)
            return usageError("--network-id needs a value", "discover");
        return usageError("unexpected argument: " + arg, "discover");
    }
    Console console(quiet, stderrIsTerminal());
    console.message("Searching the local networks and USB...");
    DiscoverPrinters discovery;
    discovery.discover(nullptr, ids);
    std::vector<ScannerEntry> entries = discovery.printerListArray();

    // USB scanners are asked under the first ID alone, even when the network search used several.
    // The converted ID sits in a variable because probeUSB receives a pointer into it.
    const NetworkID first = networkIDFromText(ids.front());
    // Each entry is taken by value, so it can be completed here and then moved into the list after
    // the network results.
    for (ScannerEntry entry : probeUSB(kSupportedUSBVendorID, kSupportedUSBProductID, first.data())) {
        // The USB probe leaves the network ID to the one who asked.
        if (entry.networkID.empty())
            entry.networkID = ids.front();
        entries.push_back(std::move(entry));
    }
    // Every field may come from a datagram: a stray tab or newline would forge fields or lines,
    // an escape sequence would drive the user's terminal.
    for (const ScannerEntry& entry : entries) {
        std::printf("%s\t%s\t%s\n", printableText(entry.url).c_str(), printableText(entry.modelName).c_str(),
                    printableText(entry.networkID).c_str());
    }
    std::fflush(stdout);
    // An empty result still ends as success; a script has to look at the output, not the status,
    // to learn whether a scanner was found.
    if (entries.empty())
        console.message("No scanners found.");
    return kExitSuccess;
}

int runInfo(const std::vector<std::string>& args, const CommandContext& context) {
    std::optional<std::string> url;
    std::string networkID = defaultNetworkID();
    bool demoWanted = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kInfoUsage, stdout);
            return kExitSuccess;
        } else if (arg == "--demo") {
            demoWanted = true;
        } else if (arg == "--network-id" || arg.starts_with("--network-id=")) {
            std::string value;
            if (arg == "--network-id") {
                if (i + 1 >= args.size())
                    return usageError("--network-id needs a value", "info");
                value = args[++i];
            } else {
                value = arg.substr(std::strlen("--network-id="));
            }
            if (!isValidNetworkIDText(value))
                return usageError("--network-id must be 1 to 4 letters or digits, for example NETC", "info");
            networkID = value;
        } else if (arg.starts_with("-") && arg != "-") {
            // A lone "-" is not treated as an option and goes on to the URL check below.
            return usageError("unknown option: " + arg, "info");
        } else if (!url && !arg.empty()) {
            // The first argument that is no option must pass the URL check. A second one, or an
            // empty one, is refused as unexpected.
            std::string error;
            if (!(url = checkScannerURL(arg, error)))
                return usageError(error, "info");
        } else {
            return usageError("unexpected argument: " + arg, "info");
        }
    }
    // Declared at function level and not inside the block below, so that the simulator is still
    // running when queryScanner asks it.
    DemoScanner demo;
    if (demoWanted) {
        // Checked after the whole line has been read, so the order of --demo and the URL makes no
        // difference.
        if (url)
            return usageError("--demo uses its own simulated scanner; leave out the URL", "info");
        std::string error;
        if (!demo.start(3, error)) {
            std::fprintf(stderr, "rqscan-cli: could not start the simulated scanner: %s\n", error.c_str());
            return kExitNotReady;
        }
        url = demo.url();
    }
    if (!url)
        return usageError("info needs the scanner's URL", "info");

    const ScannerReport report = queryScanner(*url, networkID, context.addressQueryWait);
    if (!report.answered) {
        std::fprintf(stderr, "rqscan-cli: %s\n", localizedString("IDS_MSG_SCANNER_NOT_READY").c_str());
        return kExitNotReady;
    }
    // The model name and network ID are the scanner's own text: shown filtered, never raw.
    std::printf("URL:          %s\n", printableText(*url).c_str());
    // The filtered string is a temporary that lives until printf returns, so the pointer from
    // c_str() stays valid for the call.
    std::printf("Model:        %s\n",
                report.modelName.empty() ? "(not reported)" : printableText(report.modelName).c_str());
    std::printf("Network ID:   %s\n", printableText(report.replyNetworkID).c_str());
    // Family is judged by the ID in the scanner's reply, not by the one the query was sent under.
    std::printf("Family:       %s\n", describeFamily(report.replyNetworkID).c_str());
    std::printf("Capabilities: %s\n", describeCapabilities(report.scannerType).c_str());
    std::printf("Condition:    %s\n", describeCondition(report.scannerStatus, report.errorCode).c_str());
    std::fflush(stdout);
    return kExitSuccess;
}

int runScan(const std::vector<std::string>& args, const CommandContext& context) {
    const ParseResult parsed = parseScanArguments(args, false);
    // Help is looked at before the error, so a request for it wins when the parser reports both.
    if (parsed.options.help) {
        std::fputs(kScanUsage, stdout);
        return kExitSuccess;
    }
    if (!parsed.error.empty())
        return usageError(parsed.error, "scan");
    // A copy, because --append rewrites the output folder and the format below.
    ScanOptions options = parsed.options;
    Console console(options.quiet, stderrIsTerminal());

    // The document to add to is read whole before the scanner is asked: pages scanned for a
    // document that cannot take them would be lost work.
    std::string appendFolder;
    if (options.append) {
        if (const auto problem = appendTargetProblem(*options.append)) {
            console.error("Cannot add pages to " + printableText(*options.append) + ": " + *problem + ".");
            return kExitUsage;
        }
        // The folder of the file itself, when the name is a link: that is where it is replaced.
        std::error_code error;
        // This overload reports through the error code and does not throw. On failure it returns
        // an empty path, the folder becomes empty too, and outputFolderProblem refuses it. For a
        // link /home/u/a.pdf that leads to /data/b.pdf the folder is /data.
        const std::filesystem::path real = std::filesystem::canonical(*options.append, error);
        appendFolder = real.parent_path().string();
        if (const auto problem = outputFolderProblem(appendFolder, false)) {
            console.error(*problem);
            return kExitInvalidOutput;
        }
        // The new pages are scanned into a PDF of their own beside the document, then moved in.
        options.output = appendFolder;
        options.format = kOutputFormatPDF;
    }

    // The store first: a bad --config is a usage error, found before the scanner is asked.
    UserConfigCoreData store;
    // A reference into the store, which therefore has to stay alive while the settings are read.
    const FileSetting& fileSetting = store.fileSetting();
    const FileDefaults files{fileSetting.dir, fileSetting.prefix, fileSetting.extTag};
    std::optional<ConfigValues> config;
    if (options.config) {
        const int32_t source = storePaperSource(options.source);
        config = findConfiguration(store, source, *options.config);
        if (!config) {
            std::string names;
            for (const std::string& name : configurationNames(store, source))
                names += "\n  " + name;
            return usageError("no configuration or preset named '" + *options.config +
                                  "' for this paper source; "
                                  "there are:" +
                                  names,
                              "scan");
        }
    }

    // Syntax, the glass's size and the minimum need no scanner: refused at once, before a scanner
    // that may not answer for seconds is asked. Only the feeder checks wait for its capabilities.
    const bool metric = usesMetricSystem();
    // Both plans are made from the same options, defaults, configuration and measuring system;
    // only the capabilities differ. Pretending that the scanner can do everything keeps a feeder
    // limit from being reported before the scanner has been asked.
    const ScanPlan unasked = planScan(options, files, config, metric, kEveryCapability);
    if (!unasked.errors.empty())
        return planErrors(unasked);

    // The text layer's languages are settled before any scanner is asked.
    std::optional<OcrSettings> ocr;
    if (options.ocr) {
        // Read from the plan and not from the options, because without --format the file type can
        // come from the saved settings.
        const int32_t format = unasked.request.info.save2Format;
        if (format != kOutputFormatPDF)
            return usageError(std::string("--ocr makes searchable PDF files; the file type is ") +
                                  (format == kOutputFormatTIFF ? "TIFF" : "JPEG") + ": add --format pdf",
                              "scan");
        OcrSettings settings;
        // An empty value stands for --ocr without languages, and a default is then chosen from the
        // user's locale and the installed languages.
        settings.languages = options.ocr->empty() ? defaultOcrLanguage(userMessagesLocale(), installedOcrLanguages())
                                                  : *options.ocr;
        std::string error;
        if (!checkOcrLanguages(settings.languages, tessdataDirectory(), error))
            return usageError(error, "scan");
        // Filled in only after the languages have passed the check, so the code below can take its
        // presence as permission to recognise text.
        ocr = settings;
    }

    DemoScanner demo;
    const Target target = resolveTarget(options, demo, 3);
    if (!target.error.empty()) {
        if (options.demo)
            console.error(target.error);
        return options.demo ? kExitNotReady : usageError(target.error, "scan");
    }

    console.message("Asking " + printableText(target.url) +
                    " for its state (a scanner that does not answer is given "
                    "up after a few seconds)...");
    const ScannerReport report = queryScanner(target.url, target.networkID, context.addressQueryWait);
    if (!report.answered) {
        console.error(localizedString("IDS_MSG_SCANNER_NOT_READY"));
        return kExitNotReady;
    }
    // This second plan, made with what the scanner reported about itself, is the one that is
    // carried out.
    const ScanPlan plan = planScan(options, files, config, metric, capabilitiesFromScannerType(report.scannerType));
    if (!plan.errors.empty())
        return planErrors(plan);

    // A plan without a folder becomes an empty string, which outputFolderProblem answers with a
    // request for --output.
    const std::string folder = plan.request.info.save2Directory.value_or(std::string());
    // The folder given, and the Documents folder of a fresh account, are made when missing; a
    // stored folder that has gone is reported, not silently made again.
    const bool mayCreate = options.output.has_value() || folder == documentsDirectory();
    if (const auto problem = outputFolderProblem(folder, mayCreate)) {
        console.error(*problem);
        return kExitInvalidOutput;
    }

    // Declared ahead of the text source, the engine and the runner. Locals are destroyed in
    // reverse order, so the dispatcher outlasts the objects that hold on to it.
    RunLoopDispatcher dispatcher;
    // Ctrl-C keeps what was finished, a PDF of the finished pages included (the window drops it).
    ImageScanDeviceOptions engineOptions;
    engineOptions.keepPdfPagesOnCancel = true;
    ImageScanDeviceServices services;
    services.scannerUser = kScannerUserCli;
    // The engine gets a plain pointer to this object through services. It is declared before the
    // engine, so it is destroyed after it.
    std::unique_ptr<OcrPageTextSource> pageText;
    // The reports are built before the runner can be: the runner needs the engine, and the engine
    // needs the services that lead to the reports. The callbacks therefore capture this variable
    // by reference and read it when they run.
    ScanJobRunner* runnerOfReports = nullptr; // set once the runner exists, before the job starts
    if (ocr) {
        // The reports come from the job thread; the console is the main thread's.
        OcrReports reports;
        // The outer function runs on the job thread and only posts; the inner one does the work on
        // the dispatcher's side. Page numbers are captured by value because the outer call may
        // have returned by then.
        reports.waiting = [&dispatcher, &console, &runnerOfReports](uint64_t page, uint64_t pages) {
            dispatcher.dispatchAsync([&console, &runnerOfReports, page, pages] {
                runnerOfReports->noteRecognisingText();
                console.message("Recognising text: page " + std::to_string(page) + " of " + std::to_string(pages));
            });
        };
        // The reason is copied into the posted task, since the string behind the reference need
        // not outlive this call.
        reports.withoutText = [&dispatcher, &console](uint64_t page, const std::string& why) {
            dispatcher.dispatchAsync([&console, page, why] {
                console.error("Warning: page " + std::to_string(page) + " is kept without searchable text (" +
                              printableText(why) + ")");
            });
        };
        pageText = std::make_unique<OcrPageTextSource>(*ocr, std::move(reports));
        services.pageText = pageText.get();
    }
    // The services are moved in here, so the text source has to be set in them before this line.
    ImageScanDevice engine(dispatcher, context.engineTiming, std::move(services), engineOptions);
    engine.setNetworkID(target.networkID);
    engine.setLandScapePaperSize(plan.request.landScapePaperSize);
    // context.interrupts must point to an object, because it is dereferenced without a test;
    // armInterrupts may be left empty.
    ScanJobRunner runner(dispatcher, engine, console, *context.interrupts);
    runnerOfReports = &runner;
    // Called only when the runner that was given context.interrupts exists, and before the job
    // starts.
    if (context.armInterrupts)
        context.armInterrupts();
    // The separate PDFs are only a step on the way here. appendScannedPages prints the document's
    // path instead, or theirs when they have to be kept.
    if (options.append)
        runner.setListPaths(false);
    int status = runner.runScan(target.url, plan.request.info);
    if (options.append)
        status = appendScannedPages(*options.append, runner.files(), status, console);
    if (status == kExitDiskFull)
        console.error(diskSpaceText(plan.request.info, report.replyNetworkID, folder));

    // The status already includes the append, so a scanner is not remembered when its pages could
    // not be added.
    if (status == kExitSuccess && target.remember) {
        UserDefaults defaults;
        // A failure to store the entry is reported but leaves the status alone, since the scan
        // itself succeeded.
        if (!rememberScannerEntry(defaults, {target.url, report.modelName, target.networkID}))
            console.error("Could not remember the scanner: " + defaults.lastError());
    }
    return status;
}

int runConfigs(const std::vector<std::string>& args, const CommandContext&) {
    SourceChoice source = SourceChoice::Flatbed;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(kConfigsUsage, stdout);
            return kExitSuccess;
        }
        bool missing = false;
        // When --source is given more than once, the last one counts.
        if (const auto value = optionValue(args, i, "--source", missing)) {
            if (*value == "flatbed")
                source = SourceChoice::Flatbed;
            else if (*value == "adf")
                source = SourceChoice::Feeder;
            else if (*value == "duplex")
                source = SourceChoice::Duplex;
            else
                return usageError("--source must be flatbed, adf or duplex, not '" + printableText(*value) + "'",
                                  "configs");
            continue;
        }
        if (missing)
            return usageError("--source needs flatbed, adf or duplex", "configs");
        return usageError("unexpected argument: " + printableText(args[i]), "configs");
    }
    UserConfigCoreData store;
    const int32_t paperSource = storePaperSource(source);
    // A preset's name is a text key and is translated before it is shown; the saved names below
    // are printed without translation.
    for (UserConfig* config : store.preSetConfigInPaperSource(paperSource))
        std::printf("preset\t%s\n", printableText(localizedString(config->name)).c_str());
    // Names the user typed: shown filtered, matched by --config as typed.
    for (UserConfig* config : store.getConfigurationInPaperSource(paperSource))
        std::printf("saved\t%s\n", printableText(config->name).c_str());
    std::fflush(stdout);
    return kExitSuccess;
}

int runPreview(const std::vector<std::string>& args, const CommandContext& context) {
    // The second argument selects the preview command's rules; runScan passes false.
    const ParseResult parsed = parseScanArguments(args, true);
    if (parsed.options.help) {
        std::fputs(kPreviewUsage, stdout);
        return kExitSuccess;
    }
    if (!parsed.error.empty())
        return usageError(parsed.error, "preview");
    const ScanOptions& options = parsed.options;
    Console console(options.quiet, stderrIsTerminal());

    // "-" means stdout, so there is no file to look for. The check comes before any scanner is
    // asked, sparing the user a scan that could not be stored. previewFile is read without a test,
    // which relies on the parser reporting an error when -o is absent.
    if (*options.previewFile != "-" && !options.force && fileExists(*options.previewFile))
        return usageError(*options.previewFile + " exists; give --force to replace it", "preview");

    DemoScanner demo;
    const Target target = resolveTarget(options, demo, 3);
    if (!target.error.empty()) {
        if (options.demo)
            console.error(target.error);
        return options.demo ? kExitNotReady : usageError(target.error, "preview");
    }

    RunLoopDispatcher dispatcher;
    // Built without services or engine options, since a preview has no text layer and no PDF to
    // keep on a cancel.
    ImageScanDevice engine(dispatcher, context.engineTiming);
    engine.setNetworkID(target.networkID);
    ScanJobRunner runner(dispatcher, engine, console, *context.interrupts);
    if (context.armInterrupts)
        context.armInterrupts();
    // The force flag goes along, so the runner also knows whether it may replace a file. Unlike
    // runScan, nothing is remembered here, even when a URL was given.
    return runner.runPreview(target.url, *options.previewFile, options.force);
}

} // namespace rq::cli
