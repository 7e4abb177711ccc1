// The eSCL documents as pure functions: the ScanSettings reader, the check against the
// capabilities, and the capabilities, status and TXT records the server hands out.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <string>

#include "imaging/ImageTransform.h"
#include "share/DnsSdAnnouncer.h"
#include "share/EsclCapabilities.h"
#include "share/EsclScanSettings.h"
#include "share/EsclStatus.h"

namespace rq::share {
namespace {

// Declares both prefixes on the root, so the bodies below can use scan: and pwg: without declaring
// them again.
constexpr const char* kOpen = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                              "<scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
                              "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\">";
constexpr const char* kClose = "</scan:ScanSettings>";

// The body goes in unescaped, which lets the refusal table plant broken markup inside an otherwise
// proper document.
std::string settingsXml(const std::string& body) {
    return kOpen + body + kClose;
}

// The numbers are written as they come, without a range check, because some cases need a negative
// offset or an area too large for the source.
std::string region(int x, int y, int w, int h, const char* units = "escl:ThreeHundredthsOfInches") {
    return std::string("<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>") + units +
           "</pwg:ContentRegionUnits><pwg:XOffset>" + std::to_string(x) + "</pwg:XOffset><pwg:YOffset>" +
           std::to_string(y) + "</pwg:YOffset><pwg:Width>" + std::to_string(w) + "</pwg:Width><pwg:Height>" +
           std::to_string(h) + "</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>";
}

// The model name holds <, > and & on purpose, so a document that inserted it unescaped would not
// parse. Tests that need a lesser scanner overwrite scannerType on their own copy.
EsclCapabilities allCaps() {
    EsclCapabilities caps;
    caps.makeAndModel = "RQ Office <300> & Co";
    caps.uuid = "7fe0306d-7e4e-5ca9-85e8-a6f3f220c382";
    caps.scannerType = kTypeFlatbed | kTypeFeeder | kTypeFeederBothSides;
    return caps;
}

// A real client's document (sane-airscan's shape) is read field by field; the format extension
// wins over the plain format, and unknown fields are ignored.
TEST(ScanSettingsReader, ReadsEveryFieldAClientSends) {
    // The spaces around Grayscale8 are deliberate: the reader must strip them, or the mode would
    // match none of the known names later.
    const std::string xml = settingsXml(
        "<pwg:Version>2.0</pwg:Version><scan:Intent>Document</scan:Intent>" + region(30, 60, 1200, 1500) +
        "<pwg:InputSource>Feeder</pwg:InputSource><scan:Duplex>true</scan:Duplex>"
        "<scan:ColorMode> Grayscale8 </scan:ColorMode><pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>"
        "<scan:DocumentFormatExt>application/pdf</scan:DocumentFormatExt>"
        "<scan:XResolution>200</scan:XResolution><scan:YResolution>200</scan:YResolution>"
        "<scan:Brightness>1000</scan:Brightness><scan:ColorSpace>sRGB</scan:ColorSpace>");
    const ScanSettingsReading reading = readScanSettings(xml);
    // Must be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(reading.settings) << reading.error;
    const EsclScanSettings& s = *reading.settings;
    EXPECT_EQ(s.version, "2.0");
    EXPECT_EQ(s.inputSource, "Feeder");
    EXPECT_EQ(s.duplex, true);
    EXPECT_EQ(s.colorMode, "Grayscale8");
    // The document names image/jpeg first and application/pdf in the extension, so this fails if
    // the plain format is taken.
    EXPECT_EQ(s.documentFormat, "application/pdf");
    EXPECT_EQ(s.xResolution, 200);
    EXPECT_EQ(s.yResolution, 200);
    ASSERT_TRUE(s.region);
    EXPECT_EQ(s.region->units, "escl:ThreeHundredthsOfInches");
    // The reader keeps the numbers in the units the client sent. Conversion to pixels happens in
    // checkScanSettings, once the resolution is known.
    EXPECT_EQ(s.region->x, 30);
    EXPECT_EQ(s.region->y, 60);
    EXPECT_EQ(s.region->width, 1200);
    EXPECT_EQ(s.region->height, 1500);
    EXPECT_EQ(s.regionCount, 1);
}

// Absent fields stay unset instead of getting a default here. The defaults are filled in by the
// capability check, as the defaults_ rows of its table show.
TEST(ScanSettingsReader, AnEmptyDocumentLeavesEveryChoiceToTheServer) {
    const ScanSettingsReading reading = readScanSettings(settingsXml(""));
    ASSERT_TRUE(reading.settings) << reading.error;
    EXPECT_FALSE(reading.settings->inputSource);
    EXPECT_FALSE(reading.settings->region);
    EXPECT_FALSE(reading.settings->xResolution);
}

// The body is the whole document handed to the reader, so a case that wants the usual root must
// wrap itself in settingsXml.
struct RefusedCase {
    const char* name;
    std::string body;
};

class ScanSettingsRefused : public testing::TestWithParam<RefusedCase> {};

// Each would be a fault if it were read: a malformed document must become 400, and anything that
// could declare, load or expand an entity must be refused before it is looked at.
TEST_P(ScanSettingsRefused, IsNotRead) {
    const ScanSettingsReading reading = readScanSettings(GetParam().body);
    EXPECT_FALSE(reading.settings) << GetParam().name;
    // A refusal has to carry a reason, not just a missing result.
    EXPECT_FALSE(reading.error.empty());
}

// Several rows are well-formed XML and fail for one reason only. too_large is an empty request
// padded with a comment as long as the limit, so the size alone refuses it. The number in
// huge_number does not fit in 64 bits. The text in billion_laughs would expand to just 8 x 10 = 80
// characters, so the refusal has to come from the declaration and not from the expanded size.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanSettingsRefused,
    testing::Values(
        RefusedCase{"empty", ""}, RefusedCase{"not_xml", "hello"},
        RefusedCase{"truncated", std::string(kOpen) + "<scan:ColorMode>RGB24</scan:Col"},
        RefusedCase{"wrong_root", "<scan:ScanJob xmlns:scan=\"x\"/>"},
        RefusedCase{"text_resolution", settingsXml("<scan:XResolution>three hundred</scan:XResolution>")},
        RefusedCase{"negative_offset", settingsXml(region(-1, 0, 100, 100))},
        RefusedCase{"huge_number", settingsXml("<scan:XResolution>99999999999999999999</scan:XResolution>")},
        RefusedCase{"element_in_value", settingsXml("<scan:ColorMode><b>RGB24</b></scan:ColorMode>")},
        RefusedCase{"duplex_maybe", settingsXml("<scan:Duplex>maybe</scan:Duplex>")},
        RefusedCase{"undeclared_entity", settingsXml("<scan:ColorMode>&mode;</scan:ColorMode>")},
        RefusedCase{"external_entity",
                    "<?xml version=\"1.0\"?><!DOCTYPE scan:ScanSettings [<!ENTITY e SYSTEM "
                    "\"http://127.0.0.1:9/e\">]><scan:ScanSettings xmlns:scan=\"x\"><scan:ColorMode>&e;"
                    "</scan:ColorMode></scan:ScanSettings>"},
        RefusedCase{"file_entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><scan:ScanSettings "
                                   "xmlns:scan=\"x\">&e;</scan:ScanSettings>"},
        RefusedCase{"billion_laughs",
                    "<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                    "<scan:ScanSettings xmlns:scan=\"x\">&b;</scan:ScanSettings>"},
        RefusedCase{"external_dtd",
                    "<!DOCTYPE scan:ScanSettings SYSTEM \"http://127.0.0.1:9/d.dtd\"><scan:ScanSettings "
                    "xmlns:scan=\"x\"/>"},
        RefusedCase{"too_large", settingsXml("<!--" + std::string(kMaxScanSettingsBytes, 'x') + "-->")}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Refused rows stop at ok and leave the expected request at its defaults, which are not looked at.
struct CheckCase {
    const char* name;
    std::string body;
    int32_t scannerType;
    // False stands for a conflict with the scanner, not for a bad document: the body must still be
    // readable.
    bool ok;
    // Expected request when ok: source, colour, dpi, x, y, width, height in pixels, PDF.
    int32_t paperSource = 0;
    int32_t colorMode = 0;
    uint64_t dpi = 0;
    uint64_t x = 0, y = 0, width = 0, height = 0;
    bool pdf = false;
};

class ScanSettingsCheck : public testing::TestWithParam<CheckCase> {};

// What the scanner cannot do is a 409 and never reaches the engine; what it can do becomes the
// engine's request with the area converted from 1/300 inch to pixels at the resolution.
TEST_P(ScanSettingsCheck, AgainstTheCapabilities) {
    const CheckCase& c = GetParam();
    // Refused rows must pass the reader as well. If a row failed here, it would be testing the
    // malformed-document path and not the capability check.
    const ScanSettingsReading reading = readScanSettings(c.body);
    ASSERT_TRUE(reading.settings) << reading.error;
    EsclCapabilities caps = allCaps();
    // Only the source bits vary between rows; the rest of the capabilities stays the same.
    caps.scannerType = c.scannerType;
    const EsclJobCheck check = checkScanSettings(*reading.settings, caps);
    ASSERT_EQ(check.ok, c.ok) << check.conflict;
    // Without a successful check there is no request to compare, only the reason for the conflict.
    if (!c.ok) {
        EXPECT_FALSE(check.conflict.empty());
        return;
    }
    const ImageScanInfo& info = check.request.info;
    EXPECT_EQ(info.paperSource, c.paperSource);
    EXPECT_EQ(info.colorMode, c.colorMode);
    // One expected value serves both axes, because unequal resolutions are refused.
    EXPECT_EQ(info.xResolution, c.dpi);
    EXPECT_EQ(info.yResolution, c.dpi);
    EXPECT_EQ(info.xPosition, c.x);
    EXPECT_EQ(info.yPosition, c.y);
    // Pixels are the 1/300 inch value times dpi / 300. At 600 dpi a width of 900 becomes 1800; at
    // 100 dpi an offset of 3 becomes 1 and a width of 2547 becomes 849.
    EXPECT_EQ(info.widthPixels, c.width);
    EXPECT_EQ(info.heightPixels, c.height);
    // The file format is the only part of the request that changes with PDF; format below stays 1
    // in both cases.
    EXPECT_EQ(info.save2Format, c.pdf ? 1 : 0);
    // Black and white (mode 0) is requested with 8 bits per pixel like grey, not with 1.
    EXPECT_EQ(info.bitPerPixel, c.colorMode == 2 ? 24u : 8u);
    EXPECT_EQ(info.scanMode, 1);
    EXPECT_EQ(info.format, 1);
}

constexpr int32_t kAll = kTypeFlatbed | kTypeFeeder | kTypeFeederBothSides;
// Differs from kAll only in how the feeder reaches the second side. For the same two-sided
// document the request changes from paper source 4 to 3.
constexpr int32_t kSideAfterSide = kTypeFlatbed | kTypeFeeder | kTypeFeederSideAfterSide;

// Without a region the whole area of the source is taken: 2550 x 3508 on the glass and 2550 x 4200
// on the feeder. That is why the same 4200 high region passes on the feeder and conflicts on the
// glass. region_past_the_edge has a width that would fit, but 100 + 2500 = 2600 exceeds 2550, so
// offset and size must be checked together. resolution_not_square combines two values that are
// each accepted alone. duplex_on_the_glass names no source and conflicts because the default is
// the flatbed.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanSettingsCheck,
    testing::Values(
        CheckCase{"defaults_flatbed", settingsXml(""), kAll, true, 1, 2, 300, 0, 0, 2550, 3508},
        CheckCase{"defaults_feeder_only", settingsXml(""), kTypeFeeder, true, 2, 2, 300, 0, 0, 2550, 4200},
        CheckCase{"area_at_600_grey",
                  settingsXml(region(300, 150, 900, 1200) +
                              "<scan:ColorMode>Grayscale8</scan:ColorMode>"
                              "<scan:XResolution>600</scan:XResolution><scan:YResolution>600</scan:YResolution>"),
                  kAll, true, 1, 1, 600, 600, 300, 1800, 2400},
        CheckCase{"area_at_100_bw_pdf",
                  settingsXml(region(3, 0, 2547, 3300) +
                              "<scan:ColorMode>BlackAndWhite1</scan:ColorMode>"
                              "<scan:XResolution>100</scan:XResolution><pwg:DocumentFormat>application/pdf"
                              "</pwg:DocumentFormat>"),
                  kAll, true, 1, 0, 100, 1, 0, 849, 1100, true},
        CheckCase{"feeder_two_sided_both_in_one_pass",
                  settingsXml("<pwg:InputSource>Feeder</pwg:InputSource><scan:Duplex>true</scan:Duplex>"), kAll, true,
                  4, 2, 300, 0, 0, 2550, 4200},
        CheckCase{"feeder_two_sided_side_after_side",
                  settingsXml("<pwg:InputSource>Feeder</pwg:InputSource><scan:Duplex>true</scan:Duplex>"),
                  kSideAfterSide, true, 3, 2, 300, 0, 0, 2550, 4200},
        CheckCase{"legal_on_the_feeder",
                  settingsXml(region(0, 0, 2550, 4200) + "<pwg:InputSource>Feeder</pwg:InputSource>"), kAll, true, 2, 2,
                  300, 0, 0, 2550, 4200},
        CheckCase{"legal_on_the_glass", settingsXml(region(0, 0, 2550, 4200)), kAll, false},
        CheckCase{"region_past_the_edge", settingsXml(region(100, 0, 2500, 300)), kAll, false},
        CheckCase{"region_too_small", settingsXml(region(0, 0, 89, 300)), kAll, false},
        CheckCase{"region_in_pixels", settingsXml(region(0, 0, 300, 300, "escl:Pixels")), kAll, false},
        CheckCase{"two_regions",
                  settingsXml("<pwg:ScanRegions>" +
                              std::string("<pwg:ScanRegion><pwg:Width>300</pwg:Width></pwg:ScanRegion>") +
                              "<pwg:ScanRegion><pwg:Width>300</pwg:Width></pwg:ScanRegion></pwg:ScanRegions>"),
                  kAll, false},
        CheckCase{"resolution_not_offered", settingsXml("<scan:XResolution>150</scan:XResolution>"), kAll, false},
        CheckCase{"resolution_not_square",
                  settingsXml("<scan:XResolution>300</scan:XResolution><scan:YResolution>600</scan:YResolution>"), kAll,
                  false},
        CheckCase{"colour_mode_unknown", settingsXml("<scan:ColorMode>RGB48</scan:ColorMode>"), kAll, false},
        CheckCase{"format_png", settingsXml("<pwg:DocumentFormat>image/png</pwg:DocumentFormat>"), kAll, false},
        CheckCase{"source_camera", settingsXml("<pwg:InputSource>Camera</pwg:InputSource>"), kAll, false},
        CheckCase{"feeder_missing", settingsXml("<pwg:InputSource>Feeder</pwg:InputSource>"), kTypeFlatbed, false},
        CheckCase{"flatbed_missing", settingsXml("<pwg:InputSource>Platen</pwg:InputSource>"), kTypeFeeder, false},
        CheckCase{"duplex_on_the_glass", settingsXml("<scan:Duplex>true</scan:Duplex>"), kAll, false},
        CheckCase{"duplex_on_a_one_sided_feeder",
                  settingsXml("<pwg:InputSource>Feeder</pwg:InputSource><scan:Duplex>true</scan:Duplex>"),
                  kTypeFlatbed | kTypeFeeder, false}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// eSCL has no binding: whatever the feeder and the page's shape, no back side may come turned.
TEST(ScanSettingsCheck, BackSidesAreNeverTurned) {
    // Covers both kinds of two-sided feeder with a wide and a tall page, four combinations in all.
    for (const int32_t type : {kAll, kSideAfterSide}) {
        for (const bool wide : {false, true}) {
            // No resolution is given, so the default of 300 dpi applies. The two regions swap the
            // same sides, 2550 and 1500, so only the orientation differs.
            const std::string body = settingsXml("<pwg:InputSource>Feeder</pwg:InputSource><scan:Duplex>true"
                                                 "</scan:Duplex>" +
                                                 (wide ? region(0, 0, 2550, 1500) : region(0, 0, 1500, 2550)));
            EsclCapabilities caps = allCaps();
            caps.scannerType = type;
            const EsclJobCheck check = checkScanSettings(*readScanSettings(body).settings, caps);
            ASSERT_TRUE(check.ok) << check.conflict;
            // The orientation is not sent by the client; the check derives it from the region
            // being wider than high.
            EXPECT_EQ(check.request.landscape, wide);
            const ImageScanInfo& info = check.request.info;
            // Asks the transform itself and not the value of twoSidedScanOpt, so the test holds
            // the request to the result that matters for the page.
            EXPECT_FALSE(ImageTransform::isNeedRotate180(info.paperSource, wide, info.twoSidedScanOpt, 1))
                << "type " << type << (wide ? " wide" : " tall");
        }
    }
}

// Evaluates an XPath over a document with the eSCL prefixes bound; returns the string value.
std::string xpath(const std::string& xml, const char* expression) {
    // XML_PARSE_NONET keeps the parser from fetching anything over the network.
    xmlDoc* doc = xmlReadMemory(xml.data(), int(xml.size()), "x.xml", nullptr, XML_PARSE_NONET);
    if (doc == nullptr)
        return "<not well-formed>";
    // A document that does not parse has already returned a marker text, which matches none of the
    // expected values and so shows up in the failure message.
    xmlXPathContext* context = xmlXPathNewContext(doc);
    // Prefixes in an expression are resolved through the context, not through the document's own
    // declarations. Without these two lines an expression using scan: or pwg: would fail to
    // evaluate.
    xmlXPathRegisterNs(context, BAD_CAST "scan", BAD_CAST "http://schemas.hp.com/imaging/escl/2011/05/03");
    xmlXPathRegisterNs(context, BAD_CAST "pwg", BAD_CAST "http://www.pwg.org/schemas/2010/12/sm");
    xmlXPathObject* result = xmlXPathEvalExpression(BAD_CAST expression, context);
    std::string value;
    // A failed evaluation leaves the value empty, so a mistyped expression looks like a missing
    // element and not like a crash.
    if (result != nullptr) {
        // Numbers are turned into text too, which is why the callers compare count() with "1" and
        // not with 1.
        xmlChar* text = xmlXPathCastToString(result);
        value = reinterpret_cast<const char*>(text);
        // The string was allocated by libxml2 and must go back through xmlFree, after its content
        // has been copied.
        xmlFree(text);
        xmlXPathFreeObject(result);
    }
    // The context refers to the document, so it is released first.
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
    return value;
}

// The capabilities follow the scanner's bits: a source it lacks is not offered, and the model
// name (the scanner's own text) cannot break the document.
TEST(CapabilitiesDocument, FollowsTheScannersBits) {
    EsclCapabilities caps = allCaps();
    std::string xml = capabilitiesXml(caps, "http://127.0.0.1:8090");
    // The parser undoes the escaping, so equality with the raw name shows both that the document
    // is well-formed and that no character was lost.
    EXPECT_EQ(xpath(xml, "string(/scan:ScannerCapabilities/pwg:MakeAndModel)"), caps.makeAndModel);
    EXPECT_EQ(xpath(xml, "string(//scan:UUID)"), caps.uuid);
    // The icon's address is built from the base address passed in, which has no trailing slash.
    EXPECT_EQ(xpath(xml, "string(//scan:IconURI)"), "http://127.0.0.1:8090/eSCL/icon.svg");
    // The heights here and on the next line are the limits the settings check applies to the glass
    // and the feeder. If the two drifted apart, a client would be refused an area it had been
    // offered.
    EXPECT_EQ(xpath(xml, "string(//scan:PlatenInputCaps/scan:MaxHeight)"), "3508");
    EXPECT_EQ(xpath(xml, "string(//scan:AdfSimplexInputCaps/scan:MaxHeight)"), "4200");
    EXPECT_EQ(xpath(xml, "count(//scan:AdfDuplexInputCaps)"), "1");
    // Counts all entries below the flatbed's capabilities, so a second settings profile repeating
    // the resolutions would change the number.
    EXPECT_EQ(xpath(xml, "count(//scan:PlatenInputCaps//scan:DiscreteResolution)"), "4");
    EXPECT_EQ(xpath(xml, "count(//scan:PlatenInputCaps//scan:ColorMode)"), "3");
    EXPECT_EQ(xpath(xml, "count(//scan:PlatenInputCaps//pwg:DocumentFormat[.='application/pdf'])"), "1");

    caps.scannerType = kTypeFlatbed;
    xml = capabilitiesXml(caps, "http://127.0.0.1:8090");
    // Without a feeder the whole Adf element must be absent; an empty one would still announce a
    // feeder.
    EXPECT_EQ(xpath(xml, "count(//scan:Adf)"), "0");
    EXPECT_EQ(xpath(xml, "count(//scan:Platen)"), "1");

    // A feeder with no second-side bit. Both places that announce two-sided scanning have to go,
    // the capabilities block and the option.
    caps.scannerType = kTypeFlatbed | kTypeFeeder;
    xml = capabilitiesXml(caps, "http://127.0.0.1:8090");
    EXPECT_EQ(xpath(xml, "count(//scan:AdfDuplexInputCaps)"), "0");
    EXPECT_EQ(xpath(xml, "count(//scan:AdfOption[.='Duplex'])"), "0");
}

TEST(StatusDocument, ListsTheServersOwnState) {
    EsclStatusInfo status;
    status.state = ScannerState::Processing;
    status.adf = AdfState::Empty;
    // The last three numbers differ from one another, so taking the wrong one for
    // ImagesToTransfer, which must be the final 1, would be noticed.
    status.jobs.push_back({"6896e482-c717-4e42-ab6f-8efa6345a022", EsclJobState::Processing, "JobScanning", 3, 2, 1});
    const std::string xml = statusXml(status);
    EXPECT_EQ(xpath(xml, "string(//pwg:State)"), "Processing");
    EXPECT_EQ(xpath(xml, "string(//scan:AdfState)"), "ScannerAdfEmpty");
    // The address is a path without a host, made from the job's identifier.
    EXPECT_EQ(xpath(xml, "string(//scan:JobInfo/pwg:JobUri)"), "/eSCL/ScanJobs/6896e482-c717-4e42-ab6f-8efa6345a022");
    EXPECT_EQ(xpath(xml, "string(//scan:JobInfo/pwg:JobState)"), "Processing");
    EXPECT_EQ(xpath(xml, "string(//scan:JobInfo/pwg:ImagesToTransfer)"), "1");

    // With no feeder the element is left out altogether instead of carrying an empty value.
    status.adf = AdfState::None;
    status.jobs.clear();
    EXPECT_EQ(xpath(statusXml(status), "count(//scan:AdfState)"), "0");
}

// Clients read these keys (case-insensitively); a scanner without a second side says duplex=F.
TEST(DnsSdRecord, HoldsTheKeysClientsRead) {
    EsclCapabilities caps = allCaps();
    caps.scannerType = kTypeFlatbed | kTypeFeeder;
    const std::vector<std::string> txt = dnsSdTxtRecord(caps, "http://192.168.1.5:8090");
    // Matches complete key=value entries including case, so a right key with a wrong value does
    // not pass.
    auto has = [&](const std::string& entry) { return std::find(txt.begin(), txt.end(), entry) != txt.end(); };
    EXPECT_TRUE(has("txtvers=1"));
    EXPECT_TRUE(has("rs=eSCL"));
    // TXT entries are plain text, so the model name appears with its < and & unescaped, unlike in
    // the capabilities document.
    EXPECT_TRUE(has("ty=" + caps.makeAndModel));
    EXPECT_TRUE(has("pdl=application/pdf,image/jpeg"));
    EXPECT_TRUE(has("cs=color,grayscale,binary"));
    // The feeder is called adf here, while a scan request names it Feeder.
    EXPECT_TRUE(has("is=platen,adf"));
    EXPECT_TRUE(has("duplex=F"));
    EXPECT_TRUE(has("UUID=" + caps.uuid));
    // The admin address gets a trailing slash that the base address does not have.
    EXPECT_TRUE(has("adminurl=http://192.168.1.5:8090/"));
    EXPECT_TRUE(has("representation=http://192.168.1.5:8090/eSCL/icon.svg"));
    EXPECT_TRUE(has(std::string("vers=") + kEsclVersion));
    // DNS stores the length of each TXT string in a single byte, so 255 bytes is the limit for
    // key, equals sign and value together. A long model name is the likeliest to exceed it.
    for (const std::string& entry : txt)
        EXPECT_LE(entry.size(), 255u) << entry;
}

} // namespace
} // namespace rq::share
