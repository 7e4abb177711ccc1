#pragma once
// A scanner entry names one scanner the user can work with: how to reach it (its scanner URL),
// the model it reported and the network ID it answered to. Discovery, the USB probe and the
// manual address entry make them; the selection dialogs post them under
// kScannerURLIsSettedNotification; the main window keeps one under the user-defaults key
// kDeviceInfoKey. Entries are values, created whole and never changed.
// Thread contract: reentrant.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rq {

// The keys of an entry's dictionary form (notification user information, table columns).
inline constexpr const char* URLKEY = "URLKEY";
inline constexpr const char* MODELNAMEKEY = "MODELNAMEKEY";
inline constexpr const char* NETWORKIDKEY = "NETWORKIDKEY";

// The network IDs this system asks scanners under, in order, separated by ":".
inline constexpr const char* supportNetworkID = "NETC";

struct ScannerEntry {
    // "%u,%u,%u" (vendor, product, location) for USB; else IPv4 dotted decimal or IPv6 text,
    // optionally followed by "%" and an interface name.
    std::string url;
    std::string modelName;
    std::string networkID;

    bool operator==(const ScannerEntry&) const = default;
};

// supportNetworkID split at ":", in order.
std::vector<std::string> supportedNetworkIDs();

// The comma alone tells a USB scanner URL from a network one, everywhere in the system.
bool isUSBScannerURL(std::string_view url);

// The dictionary form under URLKEY, MODELNAMEKEY and NETWORKIDKEY.
std::map<std::string, std::string> dictionaryOfScannerEntry(const ScannerEntry& entry);
// An entry from a dictionary that holds all three keys (other keys are ignored); none otherwise.
std::optional<ScannerEntry> scannerEntryFromDictionary(const std::map<std::string, std::string>& dictionary);

// One printable ASCII line, "URLKEY=<url>&MODELNAMEKEY=<model>&NETWORKIDKEY=<id>", with each
// value percent-encoded, so any text (line feeds, NULs, '&', '%', non-UTF-8 bytes) comes back
// exactly from parseScannerEntry.
std::string serializeScannerEntry(const ScannerEntry& entry);
// The entry of a serializeScannerEntry text; none when a key is missing or repeated, or an
// escape is malformed. Unknown keys are ignored.
std::optional<ScannerEntry> parseScannerEntry(std::string_view text);

class UserDefaults;
// The entry remembered under kDeviceInfoKey; none when absent or unreadable.
std::optional<ScannerEntry> rememberedScannerEntry(const UserDefaults& defaults);
// Stores the entry under kDeviceInfoKey; false when the defaults file could not be written.
bool rememberScannerEntry(UserDefaults& defaults, const ScannerEntry& entry);

} // namespace rq
