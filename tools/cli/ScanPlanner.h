#pragma once
// Turns the command line's scan options into the request the window would build: defaults as
// the desktop app has them (file settings from the store, paper size and unit from the locale,
// 300 dpi colour), then a saved configuration or preset, then the options themselves, checked
// against the window's lists and limits and the scanner's capabilities.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/ScanOptions.h"
#include "scan_window/ScanRequestBuilder.h"

namespace rq {
class UserConfigCoreData;
}

namespace rq::cli {

struct ScannerCapabilities {
    bool flatbed = false;
    bool adf = false;
    bool ardf = false;
    bool dadf = false;
};
ScannerCapabilities capabilitiesFromScannerType(int32_t scannerType);
// What a scan is planned against before the scanner has been asked: every refusal but the
// feeder's comes out of that plan already.
inline constexpr ScannerCapabilities kEveryCapability{true, true, true, true};

// The values of a stored configuration that a scan uses.
struct ConfigValues {
    int32_t color = 2;
    int32_t dpi = 100;
    int64_t paperSize = -1;
    int32_t unit = -1;
    double x = 0; // canvas coordinates of the selection's corner (flatbed)
    double y = 0;
    double width = 0; // inches, for paper size 12
    double height = 0;
};

struct FileDefaults {
    std::string dir;
    std::string prefix;
    int32_t extTag = 0;
};

struct ScanPlan {
    ScanRequest request;
    std::vector<std::string> errors; // refusals; the scan does not start when there are any
};

// The file-name prefix rule of the command line, for --prefix and the stored prefix alike: the
// window's rule, and no control characters or "..".
extern const char* const kPrefixRule;
bool isCommandLinePrefix(const std::string& prefix);

// The store's paper source for a choice: 1 flatbed, 2 for both feeders.
int32_t storePaperSource(SourceChoice source);

// A user configuration of the paper source named exactly `name`, else a preset whose key or
// English name matches (case-insensitive). None when nothing matches.
std::optional<ConfigValues> findConfiguration(UserConfigCoreData& store, int32_t paperSource, const std::string& name);
// The names --config accepts for a paper source, for the error message.
std::vector<std::string> configurationNames(UserConfigCoreData& store, int32_t paperSource);

// Bytes a page of the request needs free, as the engine reckons it before every page: the
// request converted for the family the scanner's reply names, `pagesScanned` pages into the job.
uint64_t pageStorageNeed(const ImageScanInfo& request, const std::string& replyNetworkID, uint64_t pagesScanned = 0);

ScanPlan planScan(const ScanOptions& options, const FileDefaults& files, const std::optional<ConfigValues>& config,
                  bool metric, const ScannerCapabilities& capabilities);

} // namespace rq::cli
