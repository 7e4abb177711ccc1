/*
 * Turns the words after the subcommand into a ScanOptions, or into one error text.
 * parseScanArguments walks the words once from left to right and returns at the first one it
 * cannot accept. Words from a fixed list become numeric codes through constant tables, while the
 * scanner address and the area have parsers of their own that report through an error string. Only
 * after the walk are options compared with one another, so those checks do not depend on the order
 * the user typed them in. Limits that need the scanner, the paper or the stored settings are not
 * checked here.
 */
#include "cli/ScanOptions.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <arpa/inet.h>
#include <net/if.h>

#include "platform/TerminalText.h"
#include "scan_window/PaperSizes.h"

namespace rq::cli {
namespace {

// Works byte by byte, so the result has the length of the input; parseArea relies on that when it
// cuts the unit off the original text. The cast is needed because tolower is undefined for
// negative char values.
std::string lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Accepts the text only when strtod uses all of it; `out` is left untouched on failure.
bool parseDouble(const std::string& text, double& out) {
    // strtod skips leading white space by itself, so " 2" has to be refused before the call.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old value would make a good
    // number fail.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

// Digits with at most one point: strtod alone would take "0x10", "1e3", "inf" and signs.
bool isPlainDecimal(const std::string& text) {
    bool digit = false, point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    // A point alone is refused for want of a digit, while "5." and ".5" pass.
    return digit;
}

struct Choice {
    const char* name;
    int32_t value;
};

// Only the typed text is lowered, so the names in the tables must be written in lower case or they
// can never match.
template <size_t N>
std::optional<int32_t> choose(const std::string& text, const Choice (&choices)[N]) {
    const std::string key = lower(text);
    for (const Choice& choice : choices)
        if (key == choice.name)
            return choice.value;
    return std::nullopt;
}

constexpr Choice kModes[] = {{"color", 2}, {"colour", 2}, {"gray", 1}, {"grey", 1}, {"bw", 0}};
constexpr Choice kResolutions[] = {{"100", 100}, {"200", 200}, {"300", 300}, {"600", 600}};
// Several spellings may share one code. The code 1 for pdf is also tested by number in the
// --append check at the end of parseScanArguments.
constexpr Choice kFormats[] = {{"jpeg", 0}, {"jpg", 0}, {"pdf", 1}, {"tiff", 2}, {"tif", 2}};
constexpr Choice kBindings[] = {{"top", 1}, {"bottom", 2}, {"top-landscape", 3}, {"bottom-landscape", 4}};
// These codes are used only in parseScanArguments, which maps them to SourceChoice straight away.
constexpr Choice kSources[] = {{"flatbed", 0}, {"adf", 1}, {"duplex", 2}};

} // namespace

bool isValidNetworkIDText(const std::string& text) {
    if (text.empty() || text.size() > 4)
        return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The punctuation decides the form: a comma means USB, else a colon means IPv6, else the text must
// be IPv4. Host names are never looked up.
std::optional<std::string> checkScannerURL(const std::string& text, std::string& error) {
    // Appended piece by piece: gcc 12's release build misreads "'" + temporary as an overlap.
    std::string shown = "'";
    shown += printableText(text);
    shown += '\'';
    const char* const forms = "give an IPv4 address (192.168.1.20), an IPv6 address (fe80::1%eth0, or [::1]) "
                              "or a USB scanner URL vendor,product,location as printed by discover";
    if (text.find(',') != std::string::npos) {
        // USB: three unsigned decimal numbers.
        size_t parts = 0;
        size_t start = 0;
        for (;;) {
            const size_t comma = text.find(',', start);
            const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            uint64_t value = 0;
            // For an unsigned type from_chars takes no sign, space or "0x". Reading into 64 bits
            // lets the test below see a number just past 32 bits: 4294967296 parses and is then
            // refused, and one too long for 64 bits comes back as an error code.
            const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
            if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value > UINT32_MAX) {
                error = shown + " is not a USB scanner URL: it needs three decimal numbers vendor,product,location";
                return std::nullopt;
            }
            ++parts;
            if (comma == std::string::npos)
                break;
            // A trailing comma leads to one more round with an empty part, so "1,2," is refused as
            // a bad number and not counted as two parts.
            start = comma + 1;
        }
        if (parts != 3) {
            error = shown + " is not a USB scanner URL: it needs three decimal numbers vendor,product,location";
            return std::nullopt;
        }
        return text;
    }
    std::string address = text;
    // Brackets come off only as a pair around the whole text, zone included: "[fe80::1%eth0]"
    // works, "[fe80::1]%eth0" does not. "[]" keeps its brackets and fails as an IPv4 address.
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    if (address.find(':') != std::string::npos) {
        const size_t percent = address.find('%');
        // Without a "%" the position is npos and substr takes the whole address. The zone has to
        // be cut off because inet_pton does not accept one.
        const std::string host = address.substr(0, percent);
        in6_addr parsed{};
        if (inet_pton(AF_INET6, host.c_str(), &parsed) != 1) {
            error = shown + " is not a scanner address; " + forms;
            return std::nullopt;
        }
        if (percent != std::string::npos) {
            const std::string interface = address.substr(percent + 1);
            if (interface.empty() || if_nametoindex(interface.c_str()) == 0) {
                error = shown + " names the network interface '" + printableText(interface) +
                        "', which this computer does not have (see `ip link`)";
                return std::nullopt;
            }
        }
        // The zone stays in the returned text; only the brackets are gone.
        return address;
    }
    in_addr parsed{};
    // inet_pton wants all four decimal parts, so short forms such as "192.168.1" are refused.
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        error = shown + " is not a scanner address; " + forms;
        return std::nullopt;
    }
    return address;
}

// "1,1,4,6in" loses its last two characters, which set the unit, and "1,1,4,6" is then split at
// the commas. Zero is accepted for every field here; planScan applies the minimum size and the
// glass's edges.
std::optional<AreaOption> parseArea(const std::string& text, std::string& error) {
    AreaOption area;
    std::string numbers;
    const std::string key = lower(text);
    if (key.size() > 2 && key.ends_with("in")) {
        area.unit = 0;
        numbers = text.substr(0, text.size() - 2);
    } else if (key.size() > 2 && key.ends_with("cm")) {
        area.unit = 1;
        numbers = text.substr(0, text.size() - 2);
    } else if (key.size() > 2 && key.ends_with("px")) {
        area.unit = 2;
        numbers = text.substr(0, text.size() - 2);
    } else {
        error = "--area needs X,Y,W,H followed by in, cm or px (for example 1,1,4,6in)";
        return std::nullopt;
    }
    double values[4];
    static const char* const kFields[] = {"x", "y", "width", "height"};
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = numbers.find(',', start);
        // The first three numbers must be followed by a comma and the fourth must not: "1,1,4"
        // stops at the third number, "1,1,4,6,7" at the fourth.
        if ((i < 3) != (comma != std::string::npos)) {
            error = "--area needs exactly four numbers X,Y,W,H";
            return std::nullopt;
        }
        const std::string part = numbers.substr(start, i < 3 ? comma - start : std::string::npos);
        // isPlainDecimal settles the spelling; parseDouble can still refuse a run of digits too
        // long for a double.
        if (!isPlainDecimal(part) || !parseDouble(part, values[i])) {
            error = std::string("--area: the ") + kFields[i] + " '" + printableText(part) +
                    "' is not a decimal number of zero or more (digits and one point, as in 2.5)";
            return std::nullopt;
        }
        // After the fourth number comma is npos and this wraps to 0, which is harmless because the
        // loop ends there.
        start = comma + 1;
    }
    area.x = values[0];
    area.y = values[1];
    area.width = values[2];
    area.height = values[3];
    return area;
}

// An option given twice keeps its last value, but a second address is an error. A missing address
// is not: options.url then stays empty and the caller has to deal with it.
ParseResult parseScanArguments(const std::vector<std::string>& args, bool preview) {
    ParseResult result;
    ScanOptions& o = result.options;
    // Returns a copy of the result, which still holds the options read before the error; callers
    // must look at `error` first.
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (arg.starts_with("--")) {
            // Only long options are split, and at the first "=", so a value may contain further
            // ones. "-o=x.png" stays whole and ends as an unknown option.
            const size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                inlineValue = arg.substr(equals + 1);
                arg = arg.substr(0, equals);
            }
        }
        // Prefers the attached value, else takes the next word and moves `i` past it so that the
        // loop does not read it again. The word is taken even when it starts with "-", which is
        // what lets "-o -" name stdout.
        auto value = [&](std::string& out) -> bool {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        auto flag = [&]() -> bool { return !inlineValue; };

        std::string v;
        if (arg == "--help" || arg == "-h") {
            // The walk goes on after --help, so a bad word elsewhere is still reported.
            o.help = true;
        } else if (arg == "--quiet" || arg == "-q") {
            if (!flag())
                return fail(arg + " takes no value");
            o.quiet = true;
        } else if (arg == "--demo") {
            if (!flag())
                return fail(arg + " takes no value");
            o.demo = true;
        } else if (arg == "--network-id") {
            if (!value(v))
                return fail("--network-id needs a value");
            if (!isValidNetworkIDText(v))
                return fail("--network-id must be 1 to 4 letters or digits, for example NETC");
            o.networkID = v;
        } else if (preview && (arg == "-o" || arg == "--output")) {
            // This branch must stand before the general --output one further down, where the same
            // option names a folder.
            if (!value(v) || v.empty())
                return fail("-o needs the PNG file to write");
            if (v != "-" && !lower(v).ends_with(".png"))
                return fail("the preview is a PNG image: give a file name ending in .png, or - for stdout, not '" +
                            printableText(v) + "'");
            o.previewFile = v;
        } else if (preview && arg == "--force") {
            if (!flag())
                return fail(arg + " takes no value");
            o.force = true;
        } else if (preview && arg.starts_with("-") && arg != "-") {
            // Stops a preview from reaching the scan options below, so a new preview option has to
            // be added above this branch. A lone "-" passes on and is refused as an address.
            return fail("unknown option for preview: " + arg);
        } else if (arg == "--source") {
            if (!value(v))
                return fail("--source needs flatbed, adf or duplex");
            const std::optional<int32_t> source = choose(v, kSources);
            if (!source)
                return fail("--source must be flatbed, adf or duplex, not '" + v + "'");
            o.source = *source == 0   ? SourceChoice::Flatbed
                       : *source == 1 ? SourceChoice::Feeder
                                      : SourceChoice::Duplex;
        } else if (arg == "--binding") {
            // choose yields no value for an unknown word, so a missing value and a wrong one share
            // one message. The options below work the same way.
            if (!value(v) || !(o.binding = choose(v, kBindings)))
                return fail("--binding must be top, bottom, top-landscape or bottom-landscape");
        } else if (arg == "--mode") {
            if (!value(v) || !(o.colorMode = choose(v, kModes)))
                return fail("--mode must be color, gray or bw");
        } else if (arg == "--resolution") {
            if (!value(v) || !(o.resolution = choose(v, kResolutions)))
                return fail("--resolution must be 100, 200, 300 or 600");
        } else if (arg == "--size") {
            if (!value(v) || !(o.paperSize = paperSizeForName(v)))
                return fail("--size must be one of 3x5 4x6 5x7 letter statement a4 a5 b5-jis executive "
                            "business-card legal");
        } else if (arg == "--area") {
            std::string error;
            if (!value(v))
                return fail("--area needs X,Y,W,H followed by in, cm or px");
            if (!(o.area = parseArea(v, error)))
                return fail(error);
        } else if (arg == "--format") {
            if (!value(v) || !(o.format = choose(v, kFormats)))
                return fail("--format must be jpeg, tiff or pdf");
        } else if (arg == "--ocr" && !preview) {
            // The value is optional, so it comes only attached: "--ocr eng" would take a URL's place.
            o.ocr = inlineValue.value_or(std::string());
            // An empty text in `ocr` means that no languages were given, so "--ocr=" is refused
            // rather than read as plain "--ocr".
            if (inlineValue && inlineValue->empty())
                return fail("--ocr= needs languages, for example --ocr=eng+deu (or --ocr alone)");
        } else if (arg == "--output" || arg == "-o") {
            if (!value(v) || v.empty())
                return fail("--output needs a folder");
            o.output = v;
        } else if (arg == "--append" && !preview) {
            if (!value(v) || v.empty())
                return fail("--append needs the PDF file to add the pages to");
            o.append = v;
        } else if (arg == "--prefix") {
            // Unlike its neighbours this option accepts an empty value; whether the characters are
            // allowed is checked in planScan.
            if (!value(v))
                return fail("--prefix needs a text (it may be empty: --prefix=)");
            o.prefix = v;
        } else if (arg == "--config") {
            if (!value(v) || v.empty())
                return fail("--config needs the name of a saved configuration or preset");
            o.config = v;
        } else if (arg.starts_with("-") && arg != "-") {
            return fail("unknown option: " + arg);
        } else if (!o.url) {
            if (arg.empty())
                return fail("the scanner address is empty");
            std::string error;
            if (!(o.url = checkScannerURL(arg, error)))
                return fail(error);
        } else {
            return fail("unexpected argument: " + arg);
        }
    }
    // Help returns before the checks between options, so "preview --help" works without -o.
    if (o.help)
        return result;
    if (o.demo && o.url)
        return fail("--demo uses its own simulated scanner; leave out the URL");
    if (preview && !o.previewFile)
        return fail("preview needs -o FILE.png");
    // The source is the flatbed unless given, so --binding without --source duplex is refused too.
    if (o.binding && o.source != SourceChoice::Duplex)
        return fail("--binding applies only to --source duplex");
    if (o.area && o.source != SourceChoice::Flatbed)
        return fail("--area applies only to the flatbed; the feeder takes --size");
    if (o.area && o.paperSize)
        return fail("give either --size or --area, not both");
    if (o.append && o.output)
        return fail("--append writes into the PDF's own folder; leave out --output");
    // Without --format the option stays unset here; nothing fills in PDF at this point.
    if (o.append && o.format && *o.format != 1)
        return fail("--append adds pages to a PDF: leave out --format or give --format pdf");
    return result;
}

} // namespace rq::cli
