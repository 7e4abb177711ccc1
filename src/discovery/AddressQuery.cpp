/*
 * Asks one address for its scanner model name with a single UDP device-information request.
 * getModelName turns the text into a socket address, sends the request and reads datagrams until
 * one passes both isReplyFromAsked and isDeviceInfoReply, the time runs out or the caller cancels.
 * copyModelName then takes the name from the accepted reply. No state is kept between calls.
 */
#include "discovery/AddressQuery.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "device_link/DeviceInfoRecords.h"
#include "discovery/ScannerEntry.h"

namespace rq {

namespace {

using Clock = std::chrono::steady_clock;

// The destination for address text; false when it does not parse. Sending to the unspecified
// address would ask this machine instead of the one the user typed.
bool destinationOf(const char* text, const char* ifName, uint16_t port, sockaddr_storage& destination,
                   socklen_t& length) {
    destination = {};
    std::string address(text);
    if (address.find(':') != std::string::npos) {
        // A colon marks IPv6. inet_pton takes no scope suffix, so a trailing "%en0" is cut off; it
        // supplies the scope only when ifName is null or empty.
        std::string scope = ifName != nullptr ? ifName : "";
        if (const size_t percent = address.find('%'); percent != std::string::npos) {
            if (scope.empty())
                scope = address.substr(percent + 1);
            address.resize(percent);
        }
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) != 1)
            return false;
        // if_nametoindex gives 0 for an unknown interface name, which leaves the address unscoped
        // instead of failing the call.
        if (!scope.empty())
            v6.sin6_scope_id = if_nametoindex(scope.c_str());
        std::memcpy(&destination, &v6, sizeof v6);
        length = sizeof v6;
        return true;
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) != 1)
        return false;
    std::memcpy(&destination, &v4, sizeof v4);
    length = sizeof v4;
    return true;
}

void setReceiveTimeout(int fd, Clock::duration left) {
    // A zero SO_RCVTIMEO means wait for ever, so at least 1 microsecond is set. The split keeps
    // tv_usec below one million: 1500000 becomes 1 s and 500000 us.
    const auto us = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    timeval tv{};
    tv.tv_sec = time_t(us / 1000000);
    tv.tv_usec = suseconds_t(us % 1000000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// The sender's address with its port left out: an IPv4 address (IPv4-mapped IPv6 ones turned
// back into it), or an IPv6 address and its scope. False for another family or a short address.
struct SenderAddress {
    int family = AF_UNSPEC;
    in_addr v4{};
    in6_addr v6{};
    uint32_t scope = 0;
};

bool senderAddressOf(const sockaddr_storage& address, socklen_t length, SenderAddress& out) {
    if (address.ss_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        sockaddr_in a;
        std::memcpy(&a, &address, sizeof a);
        out.family = AF_INET;
        out.v4 = a.sin_addr;
        return true;
    }
    if (address.ss_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        sockaddr_in6 a;
        std::memcpy(&a, &address, sizeof a);
        // An IPv4-mapped address carries the IPv4 address in its last four bytes, from offset 12.
        // Reducing it to AF_INET lets it compare equal to the plain form.
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
            out.family = AF_INET;
            std::memcpy(&out.v4, a.sin6_addr.s6_addr + 12, sizeof out.v4);
            return true;
        }
        out.family = AF_INET6;
        out.v6 = a.sin6_addr;
        out.scope = a.sin6_scope_id;
        return true;
    }
    return false;
}

} // namespace

// Compares addresses and leaves the ports out. Either side failing to convert, or a different
// family, counts as no match.
bool isReplyFromAsked(const sockaddr_storage& asked, const sockaddr_storage& from, socklen_t fromLength) {
    SenderAddress a, f;
    if (!senderAddressOf(asked, sizeof asked, a) || !senderAddressOf(from, fromLength, f) || a.family != f.family)
        return false;
    if (a.family == AF_INET)
        return a.v4.s_addr == f.v4.s_addr;
    // An unscoped question is answered by the address on whichever link the kernel chose.
    const bool scopeMatches = a.scope == 0 || f.scope == 0 || a.scope == f.scope;
    return std::memcmp(&a.v6, &f.v6, sizeof a.v6) == 0 && scopeMatches;
}

bool isDeviceInfoReply(const uint8_t* reply, size_t replyLength) {
    return parseDeviceInfoReply(reply, std::min(replyLength, kAddressQueryReplySize)).PacketType ==
           kDeviceInfoReplyType;
}

// Returns the length the reply states, not the number of bytes copied. With a ModelNameLength of
// 20 and an outSize of 8, at most 7 bytes and the terminator are written and 20 is returned.
int copyModelName(const uint8_t* reply, size_t replyLength, char* out, size_t outSize) {
    const tagResponseDeviceInfo r = parseDeviceInfoReply(reply, std::min(replyLength, kAddressQueryReplySize));
    const int length = r.ModelNameLength;
    if (out != nullptr && outSize > 0) {
        const size_t n = std::min({size_t(length), outSize - 1, sizeof r.ModelName});
        std::memcpy(out, r.ModelName, n);
        out[n] = '\0';
    }
    return length;
}

// Returns the stated name length, or -1 for a bad address, a socket error, a time-out or a cancel.
// out is emptied first, so it holds an empty string after a failure. networkID, when given, must
// point to as many bytes as a NetworkID holds.
int getModelName(const char* address, const char* ifName, const uint8_t* networkID, char* out, size_t outSize,
                 const AddressQueryOptions& options) {
    if (out != nullptr && outSize > 0)
        out[0] = '\0';
    sockaddr_storage destination{};
    socklen_t destinationLength = 0;
    if (address == nullptr || !destinationOf(address, ifName, options.port, destination, destinationLength))
        return -1;
    const int fd = socket(destination.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;

    NetworkID id{};
    if (networkID != nullptr)
        std::copy_n(networkID, id.size(), id.begin());
    else if (const auto ids = supportedNetworkIDs(); !ids.empty())
        id = networkIDFromText(ids.front());
    uint8_t request[kAddressQueryReplySize] = {};
    std::copy(id.begin(), id.end(), request);
    request[4] = kDeviceInfoRequestType;
    // The request goes out once and the result is not checked, so a lost datagram shows up as a
    // time-out.
    sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&destination), destinationLength);

    // Only the address asked may answer, from whichever port it sends; anyone else's datagrams,
    // and the address's datagrams that are not the reply, are dropped while the wait lasts.
    int result = -1;
    // The deadline is fixed before the loop, so unrelated datagrams cannot prolong the wait.
    const auto deadline = Clock::now() + options.receiveTimeout;
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero() || (options.cancelled != nullptr && options.cancelled->load()))
            break;
        // In slices, so a cancel is seen while the wait lasts.
        const Clock::duration slice = std::max(options.cancelCheck, std::chrono::milliseconds(1));
        setReceiveTimeout(fd, std::min(left, slice));
        uint8_t reply[kAddressQueryReplySize] = {};
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t received = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received < 0) {
            // The end of a slice arrives here as EAGAIN or EWOULDBLOCK; going round again checks
            // the deadline and the cancel flag.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            break;
        }
        if (isReplyFromAsked(destination, from, fromLength) && isDeviceInfoReply(reply, size_t(received))) {
            result = copyModelName(reply, size_t(received), out, outSize);
            break;
        }
    }
    close(fd);
    return result;
}

} // namespace rq
