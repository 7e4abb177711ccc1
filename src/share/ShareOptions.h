#pragma once
// rqscan-share's command line, and the address rules it sets: where to listen (loopback unless
// told), on which port, which clients may connect, which scanner to share and under what name.
// Addresses are numeric only: nothing here resolves a host name.
// Thread contract: reentrant.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rq::share {

inline constexpr int kDefaultPort = 8090;

// A numeric address with its scope (IPv6 link-local), as a socket address without a port.
struct ListenAddress {
    std::string text; // as given, without brackets
    sockaddr_storage address{};
    socklen_t length = 0;
    bool loopback = false;
};
std::optional<ListenAddress> parseListenAddress(const std::string& text);

// A client range: "192.168.1.0/24", "fd00::/8", or one address.
struct AddressRange {
    int family = AF_INET;
    uint8_t bytes[16] = {};
    int prefix = 0;
};
std::optional<AddressRange> parseAddressRange(const std::string& text);
// True when the client's address lies in the range (IPv4-mapped IPv6 clients match IPv4 ranges).
bool rangeContains(const AddressRange& range, const sockaddr* client);

struct ShareOptions {
    std::vector<ListenAddress> listen;  // empty: 127.0.0.1
    int port = kDefaultPort;            // 0: any free port
    std::vector<AddressRange> allow;    // empty: every client that reaches a listen address
    std::optional<std::string> scanner; // the scanner's URL; none: the remembered one
    bool demo = false;
    std::optional<std::string> name;
    bool help = false;
    bool version = false;
};

struct ShareOptionsParse {
    ShareOptions options;
    std::string error; // empty when the command line is good
};

ShareOptionsParse parseShareOptions(const std::vector<std::string>& args);

// A scanner URL in the link's form: an IPv4 or IPv6 address (brackets and "%IFACE" allowed) or
// a USB URL "vendor,product,location"; none for anything else (host names included).
std::optional<std::string> checkScannerUrl(const std::string& text);

extern const char* const kShareUsage;

} // namespace rq::share
