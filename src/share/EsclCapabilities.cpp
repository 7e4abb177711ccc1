/*
 * Describes the scanner to eSCL clients and judges the jobs they ask for. capabilitiesXml builds
 * its document by appending to one string, with inputCaps writing the block for each input and
 * variable text passing through element and xmlText. checkScanSettings fills in defaults, refuses
 * at the first setting the scanner cannot meet, and translates the rest into an ImageScanInfo in
 * pixels. The two sides must agree: the colour modes, formats, sizes and resolutions that one
 * advertises are those the other accepts.
 */
#include "share/EsclCapabilities.h"

#include <algorithm>

namespace rq::share {
namespace {

constexpr const char* kXmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Starts with a space because it is appended directly to the root element's name.
constexpr const char* kNamespaces = " xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\""
                                    " xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"";
// Compared as a whole, prefix included, so a region whose units are spelled otherwise is refused.
constexpr const char* kThreeHundredths = "escl:ThreeHundredthsOfInches";

// Escapes the text but not the name, so the name must already be valid in XML.
void element(std::string& out, const char* name, const std::string& text) {
    out += "<";
    out += name;
    out += ">";
    out += xmlText(text);
    out += "</";
    out += name;
    out += ">";
}

// `name` makes both the opening and the closing tag. Sizes are in three-hundredths of an inch, and
// only the maximum height differs between inputs.
void inputCaps(std::string& out, const char* name, const EsclCapabilities& caps, int64_t maxHeight) {
    out += std::string("<scan:") + name + ">";
    element(out, "scan:MinWidth", std::to_string(kMinSize300));
    element(out, "scan:MaxWidth", std::to_string(kBedWidth300));
    element(out, "scan:MinHeight", std::to_string(kMinSize300));
    element(out, "scan:MaxHeight", std::to_string(maxHeight));
    element(out, "scan:MaxScanRegions", "1");
    out += "<scan:SettingProfiles><scan:SettingProfile><scan:ColorModes>";
    // These names, like the formats below, are matched literally by checkScanSettings; one added
    // here alone would be advertised and then refused.
    for (const char* mode : {"RGB24", "Grayscale8", "BlackAndWhite1"})
        element(out, "scan:ColorMode", mode);
    out += "</scan:ColorModes><scan:DocumentFormats>";
    for (const char* format : {"image/jpeg", "application/pdf"}) {
        element(out, "pwg:DocumentFormat", format);
        element(out, "scan:DocumentFormatExt", format);
    }
    out += "</scan:DocumentFormats><scan:SupportedResolutions><scan:DiscreteResolutions>";
    for (const int dpi : caps.resolutions) {
        out += "<scan:DiscreteResolution>";
        element(out, "scan:XResolution", std::to_string(dpi));
        element(out, "scan:YResolution", std::to_string(dpi));
        out += "</scan:DiscreteResolution>";
    }
    out += "</scan:DiscreteResolutions></scan:SupportedResolutions>";
    out += "<scan:ColorSpaces><scan:ColorSpace>sRGB</scan:ColorSpace></scan:ColorSpaces>";
    out += "</scan:SettingProfile></scan:SettingProfiles><scan:SupportedIntents>";
    for (const char* intent : {"Document", "TextAndGraphic", "Photo", "Preview"})
        element(out, "scan:Intent", intent);
    out += "</scan:SupportedIntents>";
    // max_element on an empty list returns end, which must not be dereferenced, so an empty list
    // reports 0.
    const int best = caps.resolutions.empty() ? 0 : *std::max_element(caps.resolutions.begin(), caps.resolutions.end());
    element(out, "scan:MaxOpticalXResolution", std::to_string(best));
    element(out, "scan:MaxOpticalYResolution", std::to_string(best));
    element(out, "scan:RiskyLeftMargin", "0");
    element(out, "scan:RiskyRightMargin", "0");
    element(out, "scan:RiskyTopMargin", "0");
    element(out, "scan:RiskyBottomMargin", "0");
    out += std::string("</scan:") + name + ">";
}

// Adding 150, half the divisor, rounds to the nearest pixel: 100 units at 200 dpi give 20150 / 300
// = 67, where plain division would give 66.
uint64_t toPixels(int64_t threeHundredths, int64_t dpi) {
    return uint64_t((threeHundredths * dpi + 150) / 300);
}

} // namespace

std::string xmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // The cast keeps UTF-8 intact: where char is signed, bytes from 0x80 up are negative and
        // would fail the comparison. A carriage return is dropped.
        default:
            // Control characters are not allowed in XML 1.0 at all.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n')
                out += c;
        }
    }
    return out;
}

const char* mimeType(DocumentFormat format) {
    return format == DocumentFormat::Pdf ? "application/pdf" : "image/jpeg";
}

std::string capabilitiesXml(const EsclCapabilities& caps, const std::string& baseUrl) {
    std::string out = kXmlHeader;
    out += "<scan:ScannerCapabilities";
    out += kNamespaces;
    out += ">";
    element(out, "pwg:Version", kEsclVersion);
    element(out, "pwg:MakeAndModel", caps.makeAndModel);
    element(out, "pwg:SerialNumber", caps.uuid);
    element(out, "scan:UUID", caps.uuid);
    element(out, "scan:AdminURI", baseUrl + "/");
    element(out, "scan:IconURI", baseUrl + "/eSCL/icon.svg");
    if (caps.flatbed()) {
        out += "<scan:Platen>";
        inputCaps(out, "PlatenInputCaps", caps, kFlatbedHeight300);
        out += "</scan:Platen>";
    }
    if (caps.feeder()) {
        out += "<scan:Adf>";
        inputCaps(out, "AdfSimplexInputCaps", caps, kFeederHeight300);
        if (caps.duplex())
            inputCaps(out, "AdfDuplexInputCaps", caps, kFeederHeight300);
        out += "<scan:AdfOptions><scan:AdfOption>DetectPaperLoaded</scan:AdfOption>";
        if (caps.duplex())
            out += "<scan:AdfOption>Duplex</scan:AdfOption>";
        out += "</scan:AdfOptions></scan:Adf>";
    }
    out += "</scan:ScannerCapabilities>\n";
    return out;
}

// Refusals come one at a time, in the order of the checks, with `conflict` holding the reason.
// `ok` is set only at the end, once the whole request is filled in.
EsclJobCheck checkScanSettings(const EsclScanSettings& settings, const EsclCapabilities& caps) {
    EsclJobCheck check;
    auto refuse = [&check](std::string why) {
        check.conflict = std::move(why);
        return check;
    };

    // Source: the flatbed by default, else the feeder.
    bool feeder = !caps.flatbed();
    if (settings.inputSource) {
        if (*settings.inputSource == "Platen")
            feeder = false;
        else if (*settings.inputSource == "Feeder")
            feeder = true;
        else
            return refuse("this scanner has no input source of that name");
    }
    // A scanner with neither input starts with `feeder` true and is refused here. The source must
    // be settled before the region is checked, since it decides maxHeight.
    if (feeder && !caps.feeder())
        return refuse("this scanner has no document feeder");
    if (!feeder && !caps.flatbed())
        return refuse("this scanner has no flatbed");
    const bool duplex = settings.duplex.value_or(false);
    if (duplex && !feeder)
        return refuse("two-sided scanning needs the feeder");
    if (duplex && !caps.duplex())
        return refuse("this scanner's feeder does not scan both sides");

    int32_t colorMode = 2;
    if (settings.colorMode) {
        if (*settings.colorMode == "RGB24")
            colorMode = 2;
        else if (*settings.colorMode == "Grayscale8")
            colorMode = 1;
        else if (*settings.colorMode == "BlackAndWhite1")
            colorMode = 0;
        else
            return refuse("this scanner has no colour mode of that name");
    }

    // One given resolution serves both axes: y = 600 alone gives 600 by 600, and neither gives 300
    // by 300. The default must be in the scanner's list too, or the job is refused.
    const int64_t xDpi = settings.xResolution.value_or(settings.yResolution.value_or(300));
    const int64_t yDpi = settings.yResolution.value_or(xDpi);
    if (xDpi != yDpi)
        return refuse("this scanner scans at the same resolution across and down");
    if (std::find(caps.resolutions.begin(), caps.resolutions.end(), xDpi) == caps.resolutions.end())
        return refuse("this scanner has no such resolution");

    DocumentFormat format = DocumentFormat::Jpeg;
    if (settings.documentFormat) {
        if (*settings.documentFormat == "image/jpeg")
            format = DocumentFormat::Jpeg;
        else if (*settings.documentFormat == "application/pdf")
            format = DocumentFormat::Pdf;
        else
            return refuse("this scanner delivers image/jpeg and application/pdf only");
    }

    // Without a region the job covers the whole area of the chosen source. A given region replaces
    // that default entirely and may reach the edge: x + width equal to kBedWidth300 passes.
    const int64_t maxHeight = feeder ? kFeederHeight300 : kFlatbedHeight300;
    EsclScanRegion region{kThreeHundredths, 0, 0, kBedWidth300, maxHeight};
    if (settings.regionCount > 1)
        return refuse("this scanner scans one region at a time");
    if (settings.region) {
        region = *settings.region;
        if (region.units != kThreeHundredths)
            return refuse("regions are given in three-hundredths of an inch");
        if (region.width < kMinSize300 || region.height < kMinSize300)
            return refuse("the region is smaller than 0.3 inch");
        if (region.x + region.width > kBedWidth300 || region.y + region.height > maxHeight)
            return refuse("the region does not lie within the scanner's area");
    }

    ImageScanInfo& info = check.request.info;
    info.paperSource = !feeder                                          ? kPaperSourceFlatbedScan
                       : !duplex                                        ? kPaperSourceADFScan
                       : (caps.scannerType & kTypeFeederBothSides) != 0 ? kPaperSourceDADFScan
                                                                        : kPaperSourceARDFScan;
    check.request.landscape = region.width > region.height;
    // eSCL has no binding: back sides come as the feeder reads them, never turned. Which binding
    // code leaves them so depends on how the feeder turns the sheet and on the page's shape.
    if (duplex) {
        // Four cases: with kPaperSourceDADFScan a landscape page gives 2 and a portrait page 1;
        // with kPaperSourceARDFScan landscape gives 1 and portrait 2. A square page counts as
        // portrait. Both paperSource and landscape must be set before this point.
        const bool onePass = info.paperSource == kPaperSourceDADFScan;
        info.twoSidedScanOpt = onePass == check.request.landscape ? 2 : 1;
    }
    info.scanMode = 1;
    info.colorMode = colorMode;
    // Black and white is requested with 8 bits per pixel as well, not 1.
    info.bitPerPixel = colorMode == 2 ? 24 : 8;
    info.format = 1;
    info.rgbSeq = 0;
    info.save2Format = format == DocumentFormat::Pdf ? 1 : 0;
    info.xResolution = info.yResolution = uint64_t(xDpi);
    // The region is converted only after its limits were checked in three-hundredths: a width of
    // 1200 at 600 dpi gives 720150 / 300 = 2400 pixels.
    info.xPosition = toPixels(region.x, xDpi);
    info.yPosition = toPixels(region.y, yDpi);
    info.widthPixels = toPixels(region.width, xDpi);
    info.heightPixels = toPixels(region.height, yDpi);
    check.request.format = format;
    check.request.feeder = feeder;
    check.ok = true;
    return check;
}

} // namespace rq::share
