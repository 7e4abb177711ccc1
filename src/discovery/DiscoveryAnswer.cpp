/*
 * Decides whether a received datagram names a scanner and builds that scanner's address text and
 * model name. The checks run in a fixed order (network ID, family, subnet, model name) and the
 * first to fail sets the verdict, so a datagram with several mismatches reports only the earliest.
 * The merge then joins the accepted answers of a pass, using the address text as the key. No state
 * is kept between calls.
 */
#include "discovery/DiscoveryAnswer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

namespace rq {

namespace {

// The sender's numeric address text in lower case; empty when the address is unreadable.
std::string senderText(const sockaddr_storage& sender, socklen_t length, int family) {
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
        if (length < static_cast<socklen_t>(sizeof(sockaddr_in)))
            return {};
        sockaddr_in v4;
        std::memcpy(&v4, &sender, sizeof v4);
        if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) == nullptr)
            return {};
    } else {
        if (length < static_cast<socklen_t>(sizeof(sockaddr_in6)))
            return {};
        sockaddr_in6 v6;
        std::memcpy(&v6, &sender, sizeof v6);
        if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr)
            return {};
    }
    // One spelling per address matters because the link-local test and the duplicate checks
    // compare text.
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// Call it only after senderText has accepted the sender as IPv4. The result stays in network byte
// order, like the interface's address and netmask.
uint32_t ipv4Of(const sockaddr_storage& sender) {
    sockaddr_in v4;
    std::memcpy(&v4, &sender, sizeof v4);
    return v4.sin_addr.s_addr;
}

} // namespace

AnswerCheck checkDiscoveryAnswer(std::span<const uint8_t> datagram, const sockaddr_storage& sender,
                                 socklen_t senderLength, const ProbedInterface& through, const NetworkID& sent) {
    AnswerCheck check;
    const auto reply = parseDeviceInfoReply(datagram.data(), std::min(datagram.size(), kDiscoveryDatagramSize));
    if (!std::equal(sent.begin(), sent.end(), reply.NetworkID)) {
        check.verdict = AnswerVerdict::WrongNetworkID;
        return check;
    }
    const int family = through.family;
    if ((family != AF_INET && family != AF_INET6) || sender.ss_family != family) {
        check.verdict = AnswerVerdict::WrongFamily;
        return check;
    }
    std::string address = senderText(sender, senderLength, family);
    if (address.empty()) {
        check.verdict = AnswerVerdict::WrongFamily;
        return check;
    }
    // A link-local address means something only on its own link, so fe80::1 received through eth0
    // becomes "fe80::1%eth0" and counts as a different scanner from the same address on another
    // interface.
    if (address.starts_with("fe80::")) {
        address += '%';
        address += through.name;
    } else if (family == AF_INET && ((ipv4Of(sender) ^ through.address) & through.netmask) != 0) {
        check.verdict = AnswerVerdict::OtherSubnet;
        return check;
    }
    std::string model = modelNameOf(reply);
    if (model.size() > kDiscoveryModelNameLimit)
        model.resize(kDiscoveryModelNameLimit);
    if (model.empty()) {
        check.verdict = AnswerVerdict::EmptyModelName;
        return check;
    }
    check.verdict = AnswerVerdict::Accepted;
    check.scanner = DiscoveredScanner{std::move(address), std::move(model)};
    return check;
}

// If the first probe has A and B and the second has B and C, the result is A, B, C, with B's model
// name taken from the first probe.
std::vector<DiscoveredScanner> mergePassAnswers(const std::vector<std::vector<DiscoveredScanner>>& perProbe) {
    std::vector<DiscoveredScanner> merged;
    std::unordered_set<std::string> seen;
    for (const auto& answers : perProbe) {
        for (const auto& scanner : answers) {
            if (seen.insert(scanner.address).second)
                merged.push_back(scanner);
        }
    }
    return merged;
}

const char* answerVerdictName(AnswerVerdict verdict) {
    switch (verdict) {
    case AnswerVerdict::Accepted: return "Accepted";
    case AnswerVerdict::WrongNetworkID: return "WrongNetworkID";
    case AnswerVerdict::WrongFamily: return "WrongFamily";
    case AnswerVerdict::OtherSubnet: return "OtherSubnet";
    case AnswerVerdict::EmptyModelName: return "EmptyModelName";
    }
    return "?";
}

} // namespace rq
