/*
 * Checks the address a user typed and asks the device there for its model name. Text first becomes
 * a TypedAddress; the query then settles which interfaces to go out on, tries the network IDs on
 * each in turn, and builds a ScannerEntry from the first name that comes back. The functions keep
 * no state between calls; the caller's cancel flag is what can change a running query from
 * outside.
 */
#include "discovery/TypedAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "device_link/DeviceInfoRecords.h"

namespace rq {

std::optional<TypedAddress> parseTypedAddress(std::string_view text) {
    // The C parsers below stop at the first NUL, so whatever followed it would pass unchecked.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    TypedAddress result;
    if (text.find(':') != std::string_view::npos) {
        // The interface name is kept in the URL, where a comma would make it read as USB.
        if (text.find(',') != std::string_view::npos)
            return std::nullopt;
        result.isIPv6 = true;
        // Without a "%", substr(0, npos) takes the whole text. "fe80::1%eth0" splits into
        // "fe80::1" and "eth0"; a further "%" stays in the interface name.
        const size_t percent = text.find('%');
        result.address = std::string(text.substr(0, percent));
        if (percent != std::string_view::npos) {
            result.interfaceName = std::string(text.substr(percent + 1));
            if (result.interfaceName.empty() || if_nametoindex(result.interfaceName.c_str()) == 0)
                return std::nullopt;
        }
        in6_addr parsed{};
        if (inet_pton(AF_INET6, result.address.c_str(), &parsed) != 1)
            return std::nullopt;
        return result;
    }
    const std::string typed(text);
    in_addr parsed{};
    if (inet_aton(typed.c_str(), &parsed) == 0)
        return std::nullopt;
    char canonical[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &parsed, canonical, sizeof canonical) == nullptr)
        return std::nullopt;
    result.address = canonical;
    return result;
}

std::string scannerURLOf(const std::string& address, const std::string& interfaceName) {
    return interfaceName.empty() ? address : address + "%" + interfaceName;
}

bool needsLinkLocalSearch(const TypedAddress& address) {
    return address.isIPv6 && address.interfaceName.empty() && address.address.find("fe80") != std::string::npos;
}

std::vector<std::string> linkLocalSearchInterfaces(const ifaddrs* list) {
    std::vector<std::string> names;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr)
            continue;
        // An interface has an entry per address, so its IPv4 entry is passed over here while
        // another entry can still bring the name in.
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0 || entry->ifa_addr->sa_family == AF_INET)
            continue;
        if (std::find(names.begin(), names.end(), entry->ifa_name) == names.end())
            names.emplace_back(entry->ifa_name);
    }
    return names;
}

std::optional<std::vector<std::string>> systemLinkLocalSearchInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    // The names are copied into strings, so they outlive the list freed next.
    std::vector<std::string> names = linkLocalSearchInterfaces(list);
    freeifaddrs(list);
    return names;
}

std::optional<std::string> getModelNameAt(const std::string& address, const char* onInterface,
                                          const std::string& withNetworkID, const AddressQueryOptions& options) {
    const NetworkID id = networkIDFromText(withNetworkID);
    // Room for 64 characters and the terminator. It starts zeroed and alone decides the result, so
    // a call that writes nothing gives none.
    char name[64 + 1] = {};
    getModelName(address.c_str(), onInterface, id.data(), name, sizeof name, options);
    if (name[0] == '\0')
        return std::nullopt;
    return std::string(name);
}

TypedAddressQueryResult queryTypedAddress(const TypedAddress& address, const std::vector<std::string>& networkIDs,
                                          const TypedAddressQueryOptions& options) {
    using Outcome = TypedAddressQueryResult::Outcome;
    const auto cancelled = [&] { return options.cancelled != nullptr && options.cancelled->load(); };

    std::vector<std::string> interfaces;
    if (needsLinkLocalSearch(address)) {
        const auto listed = options.interfaces ? options.interfaces() : systemLinkLocalSearchInterfaces();
        // An unreadable list is reported as such; an empty one leads to no attempt and ends as
        // NotFound.
        if (!listed)
            return {Outcome::NoInterfaceList, {}};
        interfaces = *listed;
    } else {
        // Gives the loop below a single pass, in which an empty name becomes a null scope.
        interfaces.push_back(address.interfaceName);
    }

    AddressQueryOptions query = options.query;
    query.cancelled = options.cancelled;
    for (const std::string& interfaceName : interfaces) {
        for (const std::string& id : networkIDs) {
            if (cancelled())
                return {Outcome::Cancelled, {}};
            const char* scope = interfaceName.empty() ? nullptr : interfaceName.c_str();
            if (auto model = getModelNameAt(address.address, scope, id, query))
                return {Outcome::Found, ScannerEntry{scannerURLOf(address.address, interfaceName), *model, id}};
        }
    }
    // Read again because the flag may have been set during the last attempt; a name already
    // received is still returned as Found.
    return {cancelled() ? Outcome::Cancelled : Outcome::NotFound, {}};
}

} // namespace rq
