/*
 * Turns configuration text and device names into scanner URLs. configDirectories gives the search
 * order, readConfig takes the first file it can read there, and parseConfig sorts the lines into
 * the search switch, URLs and rejected text. Config lines and names given to sane_open both pass
 * through scannerURLFromName, so they accept the same spellings; an empty result means refusal.
 */
#include "sane/SaneConfig.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "discovery/ScannerEntry.h"
#include "platform/Resources.h"

namespace rq::sane {

namespace {

std::string_view trimmed(std::string_view text) {
    // The cast matters: isspace is undefined for negative char values. A carriage return before
    // the line end counts as space and is removed too.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Accepts plain decimal digits up to 4294967295, which has 10 digits. from_chars takes no sign or
// leading space for an unsigned type, and the check of `end` rejects trailing text as in "12a".
bool isUnsignedNumber(std::string_view text) {
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value <= 0xFFFFFFFFul;
}

bool isUsbTriple(std::string_view text) {
    const size_t first = text.find(',');
    // Passing npos on lets one test catch both no comma and a single one. For "12,345,6" first is
    // 2 and second is 6, giving "12", "345" and "6".
    const size_t second = first == std::string_view::npos ? first : text.find(',', first + 1);
    if (second == std::string_view::npos || text.find(',', second + 1) != std::string_view::npos)
        return false;
    return isUnsignedNumber(text.substr(0, first)) && isUnsignedNumber(text.substr(first + 1, second - first - 1)) &&
           isUnsignedNumber(text.substr(second + 1));
}

bool isNumericAddress(std::string_view text) {
    std::string address(text.substr(0, text.find('%')));
    const size_t percent = text.find('%');
    if (percent != std::string_view::npos) {
        const std::string_view interface = text.substr(percent + 1);
        if (interface.empty() || interface.size() > 15 || !std::all_of(interface.begin(), interface.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
            }))
            return false;
    }
    in_addr v4{};
    in6_addr v6{};
    // An IPv4 address with an interface part is refused; only IPv6 may carry one.
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return percent == std::string_view::npos;
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

} // namespace

std::vector<std::string> configDirectories(const char* environment, const std::vector<std::string>& defaults) {
    if (environment == nullptr || *environment == '\0')
        return defaults;
    std::vector<std::string> directories;
    std::string_view rest(environment);
    // "/a:/b:" gives /a, /b and then the defaults; ":" alone gives just the defaults. Empty parts
    // elsewhere are skipped and do not stand for the current directory.
    const bool addDefaults = rest.back() == ':';
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view part = rest.substr(0, colon);
        if (!part.empty())
            directories.emplace_back(part);
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    if (addDefaults)
        directories.insert(directories.end(), defaults.begin(), defaults.end());
    return directories;
}

std::optional<SaneConfig> readConfig(const std::vector<std::string>& directories) {
    for (const std::string& directory : directories) {
        // A configuration file is a few lines; anything larger is not one.
        const std::optional<std::vector<uint8_t>> bytes = readWholeFile(directory + "/" + kConfigFileName, 1u << 20);
        // The first file that can be read wins; files in later folders are not merged in.
        if (bytes)
            return parseConfig(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    return std::nullopt;
}

SaneConfig parseConfig(std::string_view text) {
    SaneConfig config;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        if (line == "discover") {
            config.discover = true;
            continue;
        }
        // Repeats are compared as URLs, so "usb:1,2,3" and "1,2,3" count once.
        const std::string url = scannerURLFromName(line);
        if (url.empty())
            config.rejected.emplace_back(line);
        else if (std::find(config.urls.begin(), config.urls.end(), url) == config.urls.end())
            config.urls.push_back(url);
    }
    return config;
}

std::string scannerURLFromName(std::string_view name) {
    name = trimmed(name);
    if (name.starts_with("usb:"))
        return isUsbTriple(name.substr(4)) ? std::string(name.substr(4)) : std::string();
    if (isUSBScannerURL(name))
        return isUsbTriple(name) ? std::string(name) : std::string();
    return isNumericAddress(name) ? std::string(name) : std::string();
}

// Undoes the prefix removal of scannerURLFromName, so a name shown to the frontend can be passed
// back to sane_open.
std::string deviceNameForURL(const std::string& url) {
    return isUSBScannerURL(url) ? "usb:" + url : url;
}

} // namespace rq::sane
