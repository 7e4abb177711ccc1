/*
 * Turns interface addresses into probe targets and does the socket work of each probe. Starting a
 * probe resolves the destination, opens a non-blocking socket, prepares it for multicast or
 * broadcast and sends one datagram; a failure on the way yields no probe. Replies come back to
 * that same socket, where they are read in batches, checked against the interface and network ID
 * the probe was started with, and kept if accepted. The probe owns its descriptor, so it must
 * outlive any poll that waits on it.
 */
#include "discovery/DiscoveryProbe.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "device_link/DebugLog.h"

namespace rq {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Gives empty text for a family other than IPv4 or IPv6, because raw then stays null.
std::string numericText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address->sa_family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    else if (address->sa_family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (raw == nullptr || inet_ntop(address->sa_family, raw, text, sizeof text) == nullptr)
        return {};
    return text;
}

// The probe: the device-information request's 12 bytes (packet type 16, time stamp 0), padded
// with zeros to a full reply's size.
std::array<uint8_t, kDiscoveryDatagramSize> probeDatagram(const NetworkID& id) {
    std::array<uint8_t, kDiscoveryDatagramSize> datagram{};
    const tagRequestDeviceInfo request = makeDeviceInfoRequest(id, 0);
    // Overwrites only the first 12 of the 80 bytes; the other 68 keep the zeros of the
    // initialiser.
    std::memcpy(datagram.data(), &request, sizeof request);
    return datagram;
}

} // namespace

std::optional<ProbeTarget> probeTargetOf(const ifaddrs& entry, int family) {
    // The loopback flag, not the name: on Linux "lo" also occurs inside real interface names
    // ("wlo1", "vlan10").
    if (entry.ifa_name == nullptr || entry.ifa_addr == nullptr || (entry.ifa_flags & IFF_LOOPBACK) != 0 ||
        entry.ifa_addr->sa_family != family)
        return std::nullopt;
    ProbeTarget target;
    target.through.name = entry.ifa_name;
    target.through.family = family;
    if (family == AF_INET6) {
        // All IPv6 targets share this group, so the interface name is what tells them apart. An
        // interface with several IPv6 addresses gets a target for each of them.
        target.destination = kDiscoveryMulticastGroup;
        return target;
    }
    if (family != AF_INET || entry.ifa_netmask == nullptr || entry.ifa_broadaddr == nullptr ||
        entry.ifa_netmask->sa_family != AF_INET || entry.ifa_broadaddr->sa_family != AF_INET)
        return std::nullopt;
    // Address and netmask are taken over in network byte order, because the subnet check combines
    // them bit by bit with a sender address in that order.
    target.through.address = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr)->sin_addr.s_addr;
    target.through.netmask = reinterpret_cast<const sockaddr_in*>(entry.ifa_netmask)->sin_addr.s_addr;
    target.destination = numericText(entry.ifa_broadaddr);
    if (target.destination.empty())
        return std::nullopt;
    return target;
}

std::unique_ptr<DiscoveryProbe> DiscoveryProbe::start(const ProbeTarget& target, const NetworkID& id) {
    const int family = target.through.family;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV; // numeric only: never a name lookup
    addrinfo* found = nullptr;
    if (getaddrinfo(target.destination.c_str(), kDiscoveryService, &hints, &found) != 0 || found == nullptr) {
        writeDebugLog("getaddrinfo failed");
        return nullptr;
    }
    const AddrInfoPtr resolved(found);

    const addrinfo* destination = resolved.get();
    int fd = -1;
    // Stops at the first result that yields a socket. destination must keep pointing to that
    // entry, since sendto below uses its address.
    for (; destination != nullptr; destination = destination->ai_next) {
        fd = socket(destination->ai_family, destination->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    destination->ai_protocol);
        if (fd >= 0)
            break;
    }
    if (fd < 0)
        return nullptr;
    // The probe owns fd from here on, so the early returns below close it through the destructor.
    std::unique_ptr<DiscoveryProbe> probe(new DiscoveryProbe(fd, target.through, id));

    if (family == AF_INET6) {
        // The group address names no interface, so without this option the system would choose one
        // itself and several probes could leave through the same link. Index 0 means the name is
        // not known, for instance because the interface has gone since the list was read.
        const unsigned index = if_nametoindex(target.through.name.c_str());
        if (index == 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0) {
            writeDebugLog("setsocket IPV6_MULTICAST_IF failed");
            return nullptr;
        }
    } else {
        // The system refuses to send to a broadcast address from a socket without this option.
        const int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            writeDebugLog("setsockopt failed");
            return nullptr;
        }
    }

    const auto datagram = probeDatagram(id);
    // Sending also gives the unbound socket a local port, and the replies arrive there, so no bind
    // call is needed.
    if (sendto(fd, datagram.data(), datagram.size(), 0, destination->ai_addr, destination->ai_addrlen) < 0) {
        writeDebugLog("sendto failed IP:%s", numericText(destination->ai_addr).c_str());
        return nullptr;
    }
    return probe;
}

DiscoveryProbe::DiscoveryProbe(int fd, ProbedInterface through, const NetworkID& id)
    : fd_(fd),
      through_(std::move(through)),
      id_(id) {}

DiscoveryProbe::~DiscoveryProbe() {
    if (fd_ >= 0)
        close(fd_);
}

bool DiscoveryProbe::receiveWaiting() {
    // A bounded batch, so a flood of datagrams cannot hold the pass past its window.
    for (int batch = 0; batch < 64; ++batch) {
        std::array<uint8_t, kDiscoveryDatagramSize> buffer{};
        sockaddr_storage sender{};
        // Set anew for each datagram, because recvfrom replaces it with the length of the sender's
        // address.
        socklen_t senderLength = sizeof sender;
        const ssize_t received = recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 0) {
            // The queue is empty, which is the normal end of a batch and leaves the probe
            // listening.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            if (errno == EINTR)
                continue;
            return false;
        }
        const auto check = checkDiscoveryAnswer(std::span(buffer.data(), static_cast<size_t>(received)), sender,
                                                senderLength, through_, id_);
        if (check.verdict == AnswerVerdict::Accepted)
            keep(check.scanner);
    }
    // After 64 turns the remaining datagrams stay queued, and the next poll reports the socket
    // again, so the deadline and the cancel flag are looked at in between.
    return true;
}

// seen_ holds exactly the addresses in answers_, so change both together. A repeated address
// leaves the first answer as it is, and once 256 are kept, new addresses are dropped.
void DiscoveryProbe::keep(const DiscoveredScanner& scanner) {
    if (answers_.size() >= kDiscoveryMaxScannersPerProbe || seen_.contains(scanner.address))
        return;
    seen_.insert(scanner.address);
    answers_.push_back(scanner);
}

} // namespace rq
