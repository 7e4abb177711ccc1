/*
 * Turns the command line into a ShareOptions value or one error text. parseShareOptions walks the
 * arguments once and hands each value to a parser for its kind: listen address, client range,
 * number or scanner URL. Those parsers return an empty optional on bad input, and the walk stops
 * at the first error. Rules that join several options, and the default address, are applied after
 * the walk, so the order of options does not matter to them. rangeContains is the later
 * counterpart that tests a client against a parsed range.
 */
#include "share/ShareOptions.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <charconv>
#include <cstring>

#include "platform/TerminalText.h"

namespace rq::share {

// The defaults are spelt out by hand in this text, so a change to the default address at the end
// of parseShareOptions has to be repeated here.
const char* const kShareUsage = R"(Usage: rqscan-share [options]

Shares one scanner with the computers and phones of the network: they find it by DNS-SD and
scan "driverless" over eSCL (HTTP). Listens on loopback only unless --listen says where.

  --listen ADDR     an address of this computer to share on (IPv4 or IPv6; repeat for more);
                    default 127.0.0.1 (this computer only)
  --port N          the HTTP port (default 8090; 0 picks a free one)
  --allow CIDR      accept clients from this range only, e.g. 192.168.1.0/24 (repeatable)
  --scanner URL     the scanner to share, as `rqscan-cli discover` prints it
                    (default: the remembered scanner)
  --demo            share a simulated scanner started inside this program
  --name TEXT       the name clients show (default: the model and this computer's name)
  --version         the program's version

Prints "listening on http://ADDR:PORT/eSCL" on standard output for each address.
)";

namespace {

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Takes plain digits within low..high, both included. Nine digits at most fit in an int, so
// from_chars cannot overflow and its result needs no check; "0080" reads as 80.
std::optional<int> parseInt(const std::string& text, int low, int high) {
    if (!allDigits(text) || text.size() > 9)
        return std::nullopt;
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// Takes the brackets off an address in URL style, "[::1]" to "::1". Text without a matching pair,
// and "[]", comes back unchanged.
std::string stripBrackets(const std::string& text) {
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        return text.substr(1, text.size() - 2);
    return text;
}

} // namespace

// Tries IPv4 first, then IPv6 with an optional "%interface" suffix. Host names are refused, since
// inet_pton takes numeric addresses and does no lookup. The port stays zero in the stored address.
std::optional<ListenAddress> parseListenAddress(const std::string& given) {
    ListenAddress out;
    out.text = stripBrackets(given);
    in_addr v4{};
    if (inet_pton(AF_INET, out.text.c_str(), &v4) == 1) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr = v4;
        std::memcpy(&out.address, &sin, sizeof sin);
        out.length = sizeof sin;
        out.loopback = (ntohl(v4.s_addr) >> 24) == 127;
        return out;
    }
    const size_t percent = out.text.find('%');
    // inet_pton does not accept a scope suffix, so it is cut off first; without a '%' the substr
    // takes the whole text.
    const std::string host = out.text.substr(0, percent);
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1)
        return std::nullopt;
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_addr = v6;
    if (percent != std::string::npos) {
        const std::string iface = out.text.substr(percent + 1);
        // if_nametoindex gives 0 for an unknown interface, and an empty name is treated the same
        // way, so "fe80::1%" is refused instead of losing its scope.
        const unsigned index = iface.empty() ? 0 : if_nametoindex(iface.c_str());
        if (index == 0)
            return std::nullopt;
        sin6.sin6_scope_id = index;
    }
    std::memcpy(&out.address, &sin6, sizeof sin6);
    out.length = sizeof sin6;
    out.loopback = IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return out;
}

std::optional<AddressRange> parseAddressRange(const std::string& text) {
    AddressRange range;
    const size_t slash = text.find('/');
    const std::string host = stripBrackets(text.substr(0, slash));
    int maxPrefix = 32;
    if (inet_pton(AF_INET, host.c_str(), range.bytes) == 1) {
        range.family = AF_INET;
    } else if (inet_pton(AF_INET6, host.c_str(), range.bytes) == 1) {
        range.family = AF_INET6;
        maxPrefix = 128;
    } else {
        return std::nullopt;
    }
    // Without a slash the prefix covers the full address, so the range is that one host. A slash
    // with nothing after it is an error, because parseInt refuses empty text.
    range.prefix = maxPrefix;
    if (slash != std::string::npos) {
        const auto prefix = parseInt(text.substr(slash + 1), 0, maxPrefix);
        if (!prefix)
            return std::nullopt;
        range.prefix = *prefix;
    }
    return range;
}

// Compares the whole bytes of the prefix first, then the leftover bits of the next one. A null
// client or another address family is outside every range.
bool rangeContains(const AddressRange& range, const sockaddr* client) {
    if (client == nullptr)
        return false;
    const uint8_t* bytes = nullptr;
    int family = client->sa_family;
    if (family == AF_INET) {
        bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(client)->sin_addr);
    } else if (family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(client)->sin6_addr;
        bytes = a.s6_addr;
        // A dual-stack socket reports IPv4 clients as ::ffff:a.b.c.d. Such a client is compared as
        // IPv4, using its last four bytes, so that IPv4 ranges apply to it.
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            family = AF_INET;
            bytes += 12;
        }
    } else {
        return false;
    }
    if (family != range.family)
        return false;
    // A prefix of 0 compares no bytes and leaves no bits over, so it accepts any client of its
    // family.
    const int full = range.prefix / 8;
    if (std::memcmp(bytes, range.bytes, size_t(full)) != 0)
        return false;
    const int rest = range.prefix % 8;
    // This return is also needed for a full prefix: with /32, `full` is 4 and bytes[4] would lie
    // beyond the IPv4 address.
    if (rest == 0)
        return true;
    const uint8_t mask = uint8_t(0xFF << (8 - rest));
    return (bytes[full] & mask) == (range.bytes[full] & mask);
}

// A comma marks the USB form, which must be exactly three groups of 1 to 10 digits and is returned
// unchanged: "1,2,3" passes, "1,,3" and "1,2" do not. Other text must be a numeric address and is
// returned without brackets.
std::optional<std::string> checkScannerUrl(const std::string& text) {
    if (text.find(',') != std::string::npos) {
        size_t parts = 0;
        size_t start = 0;
        for (;;) {
            const size_t comma = text.find(',', start);
            const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!allDigits(part) || part.size() > 10)
                return std::nullopt;
            ++parts;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        return parts == 3 ? std::optional<std::string>(text) : std::nullopt;
    }
    const std::string address = stripBrackets(text);
    if (!parseListenAddress(address))
        return std::nullopt;
    return address;
}

ShareOptionsParse parseShareOptions(const std::vector<std::string>& args) {
    ShareOptionsParse parse;
    ShareOptions& o = parse.options;
    // Returns a copy of the parse with its error set; options read before the failure remain in
    // it, so callers must look at `error` first.
    auto fail = [&parse](std::string error) {
        parse.error = std::move(error);
        return parse;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
            // Splits at the first '=', so "--name=a=b" gives the value "a=b". `arg` is shortened
            // afterwards, since the value is cut from it.
            inlineValue = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        // Yields the text after '=' if there was one, even when empty, else the next argument.
        // Taking the next one advances `i`, so the loop does not read it again as an option; it is
        // taken even if it starts with "--".
        auto value = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--demo") {
            o.demo = true;
        } else if (arg == "--listen") {
            if (!value(v))
                return fail("--listen needs an address");
            const auto address = parseListenAddress(v);
            if (!address)
                return fail("--listen takes an IPv4 or IPv6 address of this computer, not '" + printableText(v) + "'");
            // Repeated --listen and --allow options add up, while a repeated --port, --scanner or
            // --name replaces the earlier value.
            o.listen.push_back(*address);
        } else if (arg == "--port") {
            if (!value(v))
                return fail("--port needs a number");
            const auto port = parseInt(v, 0, 65535);
            if (!port)
                return fail("--port takes 0 to 65535, not '" + printableText(v) + "'");
            o.port = *port;
        } else if (arg == "--allow") {
            if (!value(v))
                return fail("--allow needs an address range");
            const auto range = parseAddressRange(v);
            if (!range)
                return fail("--allow takes an address or a range such as 192.168.1.0/24, not '" + printableText(v) +
                            "'");
            o.allow.push_back(*range);
        } else if (arg == "--scanner") {
            if (!value(v))
                return fail("--scanner needs the scanner's URL");
            o.scanner = checkScannerUrl(v);
            if (!o.scanner)
                return fail("--scanner takes an IPv4 or IPv6 address or a USB URL vendor,product,location, not '" +
                            printableText(v) + "'");
        } else if (arg == "--name") {
            if (!value(v))
                return fail("--name needs a text");
            // DNS-SD instance names are at most 63 bytes.
            if (v.empty() || v.size() > 63)
                return fail("--name takes 1 to 63 bytes");
            for (const char c : v)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    return fail("--name may not hold control characters");
            o.name = v;
        } else {
            // Shows args[i] and not `arg`, so the message keeps any "=value" that was split off.
            return fail("unexpected argument: " + printableText(args[i]));
        }
        // Options without a value do not call value(), so text attached to them, as in "--demo=1",
        // has to be refused here.
        if (inlineValue && (arg == "--help" || arg == "--version" || arg == "--demo"))
            return fail(arg + " takes no value");
    }
    if (o.demo && o.scanner)
        return fail("--demo shares its own simulated scanner; leave out --scanner");
    // Loopback is filled in when no address was given, so an explicit --listen replaces it rather
    // than adding to it. The dereference relies on this constant being a valid address.
    if (o.listen.empty())
        o.listen.push_back(*parseListenAddress("127.0.0.1"));
    return parse;
}

} // namespace rq::share
