#pragma once
// The options of `scan` and `preview` as given on the command line, parsed and checked for form
// (values from their lists, numbers that parse). What depends on the scanner or the store is
// settled later, when the request is built.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rq::cli {

enum class SourceChoice { Flatbed, Feeder, Duplex };

// --area X,Y,W,H with its unit.
struct AreaOption {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    int32_t unit = 0; // 0 in, 1 cm, 2 px
};

struct ScanOptions {
    std::optional<std::string> url;
    SourceChoice source = SourceChoice::Flatbed;
    std::optional<int32_t> binding;    // twoSidedScanOpt 1..4
    std::optional<int32_t> colorMode;  // 0 bw, 1 gray, 2 color
    std::optional<int32_t> resolution; // 100, 200, 300, 600
    std::optional<int64_t> paperSize;  // tag
    std::optional<AreaOption> area;
    std::optional<int32_t> format; // 0 JPEG, 1 PDF, 2 TIFF
    std::optional<std::string> output;
    std::optional<std::string> prefix;
    std::optional<std::string> config;
    std::optional<std::string> networkID;
    // --ocr[=LANGUAGES]: a searchable PDF; an empty text when no languages were given.
    std::optional<std::string> ocr;
    std::optional<std::string> append;      // scan: the PDF the new pages are added to
    std::optional<std::string> previewFile; // preview: -o FILE.png, "-" for stdout
    bool force = false;                     // preview: replace an existing file
    bool quiet = false;
    bool demo = false;
    bool help = false;
};

struct ParseResult {
    ScanOptions options;
    std::string error; // empty when the arguments were good
};

// Parses the arguments after the subcommand. `preview` accepts only URL, -o/--output FILE,
// --force, --network-id, --quiet, --demo and --help.
ParseResult parseScanArguments(const std::vector<std::string>& args, bool preview);

// A scanner URL given by the user, checked for form: a USB URL of three decimal numbers, an IPv4
// address, or an IPv6 address (brackets allowed, "%IFACE" naming an interface this computer
// has). The URL as the link takes it; none with `error` naming the text and why.
std::optional<std::string> checkScannerURL(const std::string& text, std::string& error);

// "1,1,4,6in" -> area; no value with `error` set when it does not parse.
std::optional<AreaOption> parseArea(const std::string& text, std::string& error);

// A network ID on the command line: 1 to 4 letters or digits.
bool isValidNetworkIDText(const std::string& text);

} // namespace rq::cli
