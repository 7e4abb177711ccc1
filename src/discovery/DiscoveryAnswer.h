#pragma once
// The checks a discovery answer must pass before it names a scanner, and the merging of the
// answers of one pass. Pure functions over the datagram bytes and the sender's address, so they
// are tested from tables and fuzzed without a network.
// Thread contract: reentrant.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device_link/DeviceInfoRecords.h"

namespace rq {

// The longest datagram discovery reads; longer ones are cut to this.
inline constexpr size_t kDiscoveryDatagramSize = 80;
// A pass keeps model names of at most this many bytes (longer ones are cut).
inline constexpr size_t kDiscoveryModelNameLimit = 63;

// What a pass keeps per scanner: the address text (with "%" and the interface for link-local
// addresses) and the model name.
struct DiscoveredScanner {
    std::string address;
    std::string modelName;

    bool operator==(const DiscoveredScanner&) const = default;
};

// The interface address a probe went out through, as far as the checks need it.
struct ProbedInterface {
    std::string name;
    int family = AF_UNSPEC; // AF_INET or AF_INET6: the pass's family
    // IPv4 only, network byte order: the entry's address and netmask.
    uint32_t address = 0;
    uint32_t netmask = 0;
};

enum class AnswerVerdict {
    Accepted,
    WrongNetworkID, // bytes 0-3 differ from the ID sent
    WrongFamily,    // the sender is not of the pass's family (or its address is unreadable)
    OtherSubnet,    // IPv4 sender outside the interface's subnet
    EmptyModelName,
};

struct AnswerCheck {
    AnswerVerdict verdict = AnswerVerdict::WrongFamily;
    DiscoveredScanner scanner; // filled when accepted
};

// Checks one datagram (any length; only its first kDiscoveryDatagramSize bytes count, missing
// bytes read as zero) from `sender` received through `through` after probing with `sent`.
// PacketType and TimeStamp are not looked at.
AnswerCheck checkDiscoveryAnswer(std::span<const uint8_t> datagram, const sockaddr_storage& sender,
                                 socklen_t senderLength, const ProbedInterface& through, const NetworkID& sent);

// The pass list: the answers of each probe, probe by probe in probing order and each in arrival
// order, keeping only the first answer per address text.
std::vector<DiscoveredScanner> mergePassAnswers(const std::vector<std::vector<DiscoveredScanner>>& perProbe);

const char* answerVerdictName(AnswerVerdict verdict);

} // namespace rq
