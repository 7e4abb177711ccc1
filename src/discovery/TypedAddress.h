#pragma once
// The address the user types for a network scanner in the selection dialog: checked, made
// canonical, and asked for its model name under each supported network ID. Qt-free so the rules
// are tested from tables and the query runs on any thread.
// Thread contract: reentrant.

#include <ifaddrs.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/AddressQuery.h"
#include "discovery/ScannerEntry.h"

namespace rq {

struct TypedAddress {
    // IPv4: the canonical dotted form of what was typed; IPv6: the text before the first "%".
    std::string address;
    // The text after the first "%" of an IPv6 address (an existing interface); empty when none.
    std::string interfaceName;
    bool isIPv6 = false;

    bool operator==(const TypedAddress&) const = default;
};

// The checked address, or none when the text must be refused ("IDS_MSG_INVALIDIP"):
// - text with ":" is IPv6: the part before "%" must parse as IPv6, and the part after it, when
//   there is a "%", must name an existing interface (else the query would go out unscoped);
// - anything else is IPv4 as the classic parser (inet_aton) reads it, shortened forms, octal and
//   hexadecimal parts included, and is replaced by its canonical dotted form: the typed text
//   itself may carry trailing words the parser skips ("1.2.3.4 ,5" would read as a USB URL).
// Text holding a NUL is refused, and so is IPv6 text holding a "," (the URL keeps the interface).
std::optional<TypedAddress> parseTypedAddress(std::string_view text);

// The scanner URL of an answer: the address, or the address, "%" and the interface.
std::string scannerURLOf(const std::string& address, const std::string& interfaceName);

// Whether the query has to try the interfaces one by one: a link-local address ("fe80", lower
// case, anywhere in the text) typed without an interface.
bool needsLinkLocalSearch(const TypedAddress& address);

// The interfaces a link-local search tries, in list order, each once: those with an entry whose
// address is not IPv4, skipping loopback interfaces (by their flag: a name test for "lo" would
// also skip "wlo1"). Entries without an address are passed over.
std::vector<std::string> linkLocalSearchInterfaces(const ifaddrs* list);

// linkLocalSearchInterfaces of the system's list; none when the list cannot be read.
std::optional<std::vector<std::string>> systemLinkLocalSearchInterfaces();

// The model name at an address (interface may be null), asked under one network ID; none when
// nothing answered or the name is empty.
std::optional<std::string> getModelNameAt(const std::string& address, const char* onInterface,
                                          const std::string& withNetworkID, const AddressQueryOptions& options = {});

struct TypedAddressQueryResult {
    enum class Outcome {
        Found,           // entry names the scanner
        NotFound,        // nothing answered with a model name ("IDS_MSG_NETDEVNOTFOUND")
        NoInterfaceList, // the link-local search could not read the interfaces (same message)
        Cancelled,       // given up before an answer
    };
    Outcome outcome = Outcome::NotFound;
    ScannerEntry entry;
};

struct TypedAddressQueryOptions {
    AddressQueryOptions query;
    // The link-local search's interfaces; none: systemLinkLocalSearchInterfaces.
    std::function<std::optional<std::vector<std::string>>()> interfaces;
    // Polled before each attempt; true gives up with Cancelled.
    const std::atomic<bool>* cancelled = nullptr;
};

// Asks a checked address for its model name under each network ID in order, trying every
// link-local search interface in turn when needsLinkLocalSearch; stops at the first name.
// Blocking (up to one receive wait per attempt): call it off the user-interface thread.
TypedAddressQueryResult queryTypedAddress(const TypedAddress& address, const std::vector<std::string>& networkIDs,
                                          const TypedAddressQueryOptions& options = {});

} // namespace rq
