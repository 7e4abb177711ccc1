/*
 * Settles every value of a scan and reports what stands in its way. A caller looks up a named
 * configuration with findConfiguration and hands the result to planScan, which layers defaults,
 * configuration and options into a ScanPanel and passes that to buildScanRequest. Refusals are
 * collected rather than ending the work, so the user sees several at once, and a request is built
 * even then: it may be used only when the error list is empty. pageStorageNeed works afterwards,
 * on a request and the network ID from the scanner's reply.
 */
#include "cli/ScanPlanner.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "ScanModel/ScanDeviceFamily.h"
#include "engine/ScanRequestConversion.h"
#include "engine/StorageNeed.h"
#include "platform/TerminalText.h"
#include "scan_window/MessageTexts.h"
#include "scan_window/PrefixRules.h"
#include "scan_window/SizeLimits.h"
#include "settings/UserConfigCoreData.h"

namespace rq::cli {
namespace {

// Compares byte by byte; the length test first keeps b[i] within range.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Filled by position, so the order must follow the fields of ConfigValues. The result is a copy
// and holds no pointer into the store.
ConfigValues valuesOf(const UserConfig& config) {
    return {config.color, config.dpi, config.papersizetag, config.unit,
            config.x,     config.y,   config.width,        config.height};
}

// What the field shows for a value in the unit, read back as a number: the window builds the
// request from the fields' text, not from the stored size.
double asShownInField(double value, int32_t unit) {
    // Rounds the value as the field's text would: with a format of two decimals, 8.268 would come
    // back as 8.27. snprintf and strtod follow the same locale, so the decimal point survives the
    // trip.
    const char* format = fieldFormatForUnit(unit);
    if (format == nullptr)
        return value;
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return std::strtod(text, nullptr);
}

} // namespace

const char* const kPrefixRule =
    "a prefix has at most 50 characters, no control characters, no \"..\" and none of / \\ : * ? \" < > |.";

bool isCommandLinePrefix(const std::string& prefix) {
    if (!isAcceptablePrefix(prefix) || prefix.find("..") != std::string::npos)
        return false;
    // Without the cast, bytes of UTF-8 letters would be negative where char is signed and would
    // count as control characters.
    for (const char c : prefix)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

// Each capability is one bit, given in the order of the struct's fields: 11 is 8 + 2 + 1, so
// flatbed, adf and dadf are set and ardf is not.
ScannerCapabilities capabilitiesFromScannerType(int32_t scannerType) {
    return {(scannerType & 1) != 0, (scannerType & 2) != 0, (scannerType & 4) != 0, (scannerType & 8) != 0};
}

int32_t storePaperSource(SourceChoice source) {
    return source == SourceChoice::Flatbed ? 1 : 2;
}

std::optional<ConfigValues> findConfiguration(UserConfigCoreData& store, int32_t paperSource, const std::string& name) {
    // User configurations are searched first, so one that shares its name with a preset hides it.
    for (UserConfig* config : store.getConfigurationInPaperSource(paperSource))
        if (config != nullptr && config->name == name)
            return valuesOf(*config);
    for (UserConfig* config : store.preSetConfigInPaperSource(paperSource))
        if (config != nullptr &&
            (equalsIgnoringCase(config->name, name) || equalsIgnoringCase(localizedString(config->name), name)))
            return valuesOf(*config);
    return std::nullopt;
}

// Presets are listed by their localized name only, though findConfiguration also accepts their
// stored key.
std::vector<std::string> configurationNames(UserConfigCoreData& store, int32_t paperSource) {
    std::vector<std::string> names;
    for (UserConfig* config : store.preSetConfigInPaperSource(paperSource))
        if (config != nullptr)
            names.push_back(localizedString(config->name));
    for (UserConfig* config : store.getConfigurationInPaperSource(paperSource))
        if (config != nullptr)
            names.push_back(config->name);
    return names;
}

// The size is reckoned from the converted request, because the conversion depends on whether the
// family uses job framing; the file format comes from the original request.
uint64_t pageStorageNeed(const ImageScanInfo& request, const std::string& replyNetworkID, uint64_t pagesScanned) {
    const ScanDeviceFamily family = scanDeviceFamilyFor(networkIDFromText(replyNetworkID));
    ImageScanInfo hardware;
    convertImageScanInfo(request, usesJobFraming(family), hardware);
    return storageNeededBytes(hardware, request.save2Format, pagesScanned);
}

// The steps build on each other: the resolution must be final before the area is converted, and
// paper size and unit before the fields are filled.
ScanPlan planScan(const ScanOptions& options, const FileDefaults& files, const std::optional<ConfigValues>& config,
                  bool metric, const ScannerCapabilities& capabilities) {
    ScanPlan plan;
    ScanPanel panel;
    const bool flatbed = options.source == SourceChoice::Flatbed;
    // The same codes as storePaperSource; isPaperSizeOffered below is asked with them.
    panel.paperSource = flatbed ? 1 : 2;
    panel.bedInches = flatbed ? kFlatbedBedInches : kFeederBedInches;

    if (options.source == SourceChoice::Feeder && !capabilities.adf)
        plan.errors.push_back("This scanner has no document feeder; use --source flatbed.");
    if (options.source == SourceChoice::Duplex) {
        // Either kind of two-sided feeder will do, and the panel is told whether it is the dadf
        // one. Without --binding the pages are bound at the top (1).
        if (!capabilities.ardf && !capabilities.dadf)
            plan.errors.push_back("This scanner has no two-sided document feeder; use --source adf for one-sided "
                                  "pages.");
        panel.duplexOn = true;
        panel.isSupportDADF = capabilities.dadf;
        panel.duplexOrientation = options.binding.value_or(1);
    }

    // The desktop app's defaults, then the configuration, then the options.
    panel.colorMode = 2;
    panel.dpi = 300;
    // Size and unit stay in locals until the end, since the configuration, the options and --area
    // may each replace them.
    int64_t paperSize = defaultPaperSize(metric);
    int32_t unit = defaultUnit(metric);
    SizeD custom{};
    if (config) {
        panel.colorMode = config->color;
        panel.dpi = config->dpi;
        paperSize = resolvePaperSize(config->paperSize, metric);
        unit = resolveUnit(config->unit, metric);
        custom = {config->width, config->height};
        // Only the glass has a selection corner; for the feeder the stored x and y are ignored.
        if (flatbed)
            selectionFractionsFromCanvasOrigin(config->x, config->y, panel.fromX, panel.fromY);
    }
    if (options.colorMode)
        panel.colorMode = *options.colorMode;
    if (options.resolution)
        panel.dpi = *options.resolution;
    if (options.paperSize) {
        paperSize = *options.paperSize;
        // A size from the command line drops the corner taken from the configuration, so the sheet
        // starts at the origin.
        panel.fromX = panel.fromY = 0;
        if (!isPaperSizeOffered(paperSize, panel.paperSource)) {
            const PaperSizeEntry* entry = findPaperSize(paperSize);
            plan.errors.push_back(
                std::string("The paper size ") + (entry && entry->cliName ? entry->cliName : "?") +
                (flatbed ? " is offered only for the document feeder." : " is offered only for the flatbed."));
        }
    }
    // Only a configuration can fail here: the defaults are valid and the options come from the
    // parser's fixed lists.
    if (panel.colorMode < 0 || panel.colorMode > 2 ||
        (panel.dpi != 100 && panel.dpi != 200 && panel.dpi != 300 && panel.dpi != 600))
        plan.errors.push_back("The saved configuration holds a colour mode or resolution this program does not offer.");
    // A unit out of range falls back to the default without a refusal, unlike the colour mode and
    // resolution above.
    if (unit < 0 || unit > 2)
        unit = defaultUnit(metric);

    PaperSizeState size;
    size.dpi = panel.dpi;
    if (options.area) {
        const AreaOption& area = *options.area;
        unit = area.unit;
        // --area replaces the configuration's paper size, unit and corner alike.
        paperSize = kPaperSizeUserDefined;
        for (const std::string& refusal : checkCustomPaperSize({area.width, area.height}, unit, panel.dpi))
            plan.errors.push_back(refusal);
        const double xInches = toInches(area.x, unit, panel.dpi).value_or(0);
        const double yInches = toInches(area.y, unit, panel.dpi).value_or(0);
        const double wInches = toInches(area.width, unit, panel.dpi).value_or(0);
        const double hInches = toInches(area.height, unit, panel.dpi).value_or(0);
        // The corner must lie short of the far edges, while the area's end may touch them: x 4.5
        // in with width 4 in reaches 8.50 in and passes, but a start at 8.5 in is refused.
        if (compareFloat(2, xInches, kMaxWidthInches) >= 0 || compareFloat(2, yInches, kMaxHeightInches) >= 0)
            plan.errors.push_back("The area must begin on the glass, within 8.50 x 11.69 inches of its top-left "
                                  "corner.");
        // Named by field, and never cut to fit in silence.
        char text[200];
        for (const auto& [field, inches] : {std::pair{"width", wInches}, std::pair{"height", hInches}}) {
            if (compareFloat(2, inches, kMinSizeInches) < 0) {
                std::snprintf(text, sizeof text, "--area: the %s (%.2f in) is below the minimum of %.2f in.", field,
                              inches, kMinSizeInches);
                plan.errors.push_back(text);
            }
        }
        if (compareFloat(2, xInches + wInches, kMaxWidthInches) > 0) {
            std::snprintf(text, sizeof text,
                          "--area: x + width reaches %.2f in, past the glass's right edge at %.2f in.",
                          xInches + wInches, kMaxWidthInches);
            plan.errors.push_back(text);
        }
        if (compareFloat(2, yInches + hInches, kMaxHeightInches) > 0) {
            std::snprintf(text, sizeof text,
                          "--area: y + height reaches %.2f in, past the glass's bottom edge at %.2f in.",
                          yInches + hInches, kMaxHeightInches);
            plan.errors.push_back(text);
        }
        // The panel takes the corner as a fraction of the bed but the size in the user's own unit:
        // for 1,1,4,6in the fields get 4 and 6, and x becomes 1 divided by the bed's width.
        panel.fromX = xInches / panel.bedInches.width;
        panel.fromY = yInches / panel.bedInches.height;
        panel.widthField = area.width;
        panel.heightField = area.height;
    } else {
        // The configuration's own width and height go in with the paper size, for the case where
        // that is user-defined.
        size.setInches(paperSizeInches(paperSize, custom));
        panel.widthField = asShownInField(size.lastWidth(unit), unit);
        panel.heightField = asShownInField(size.lastHeight(unit), unit);
    }
    panel.paperSize = paperSize;
    panel.unit = unit;

    // An option wins over the stored setting even when it is empty, so "--prefix=" clears a stored
    // prefix.
    panel.fileDir = options.output.value_or(files.dir);
    panel.filePrefix = options.prefix.value_or(files.prefix);
    panel.fileExt = options.format.value_or(files.extTag);
    // The stored prefix may come from an older version or a damaged store: it meets the same rule,
    // and the message names it, not the folder the engine would then refuse.
    if (options.prefix) {
        if (!isCommandLinePrefix(*options.prefix))
            plan.errors.push_back(std::string("The prefix '") + printableText(*options.prefix) +
                                  "' breaks the rule: " + kPrefixRule);
    } else if (!isCommandLinePrefix(files.prefix)) {
        plan.errors.push_back(std::string("The file-name prefix stored in the settings ('") +
                              printableText(files.prefix) + "') breaks the rule: " + kPrefixRule +
                              " Give --prefix to use another.");
    }

    plan.request = buildScanRequest(panel);
    // Tested only when nothing was refused before, so that a refused area does not get a second
    // message.
    if (plan.errors.empty() && (plan.request.info.widthPixels == 0 || plan.request.info.heightPixels == 0))
        plan.errors.push_back("The scan area is empty.");
    return plan;
}

} // namespace rq::cli
