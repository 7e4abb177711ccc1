#pragma once
// The backend's configuration file "rqscan.conf": one scanner URL per line (as
// `rqscan-cli discover` prints them; a USB one may also be written "usb:vendor,product,location"),
// and the word "discover" to search the networks and the USB bus as well. '#' starts a comment.
// Found like every SANE backend's file: in the folders of SANE_CONFIG_DIR (separated by ':'; a
// trailing ':' adds the default folders), else in the default folders. The current directory is
// never searched: a file there must not choose the scanners a program talks to.
// Thread contract: reentrant.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rq::sane {

inline constexpr const char* kConfigFileName = "rqscan.conf";

struct SaneConfig {
    std::vector<std::string> urls; // scanner URLs in the link's form, in order, without repeats
    bool discover = false;
    std::vector<std::string> rejected; // lines that are neither (logged by the caller)
};

// The folders to search, in order. `environment` is SANE_CONFIG_DIR (nullptr when unset).
std::vector<std::string> configDirectories(const char* environment, const std::vector<std::string>& defaults);

// The file's lines read; none when no folder holds the file.
std::optional<SaneConfig> readConfig(const std::vector<std::string>& directories);
SaneConfig parseConfig(std::string_view text);

// The link's URL for a device or config name ("usb:" dropped), or empty when the text is no
// scanner URL (a USB triple of decimal numbers, or a numeric IPv4 or IPv6 address with an
// optional "%interface"). Host names are refused: nothing is looked up.
std::string scannerURLFromName(std::string_view name);
// The device name SANE shows for a URL: the URL, with "usb:" before a USB one.
std::string deviceNameForURL(const std::string& url);

} // namespace rq::sane
