// Feeds arbitrary datagrams, with a sender address and pass taken from the input, to the checks
// discovery applies to every answer, then merges what was accepted.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "discovery/DiscoveryAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Input: 1 byte of choices, 16 bytes of sender address, then the datagram.
    if (size < 17)
        return 0;
    const uint8_t choices = data[0];
    const int family = (choices & 1) != 0 ? AF_INET6 : AF_INET;
    sockaddr_storage sender{};
    socklen_t length = 0;
    // The sender's family usually matches the pass; bit 1 makes it the other one.
    const int senderFamily = (choices & 2) != 0 ? (family == AF_INET ? AF_INET6 : AF_INET) : family;
    if (senderFamily == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&sender);
        v4->sin_family = AF_INET;
        std::memcpy(&v4->sin_addr, data + 1, 4);
        length = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&sender);
        v6->sin6_family = AF_INET6;
        std::memcpy(&v6->sin6_addr, data + 1, 16);
        length = sizeof(sockaddr_in6);
    }
    if ((choices & 4) != 0)
        length = static_cast<socklen_t>(choices >> 3); // a sender address cut short
    const rq::ProbedInterface through{"eth0", family, 0x0A01A8C0, 0x00FFFFFF};
    // An exact-size copy, so any read past the datagram's end is caught.
    const std::vector<uint8_t> datagram(data + 17, data + size);
    const auto check = rq::checkDiscoveryAnswer(datagram, sender, length, through, rq::networkIDFromText("NETC"));
    if (check.verdict == rq::AnswerVerdict::Accepted) {
        if (check.scanner.modelName.empty() || check.scanner.modelName.size() > rq::kDiscoveryModelNameLimit ||
            check.scanner.address.empty())
            __builtin_trap();
        const auto merged = rq::mergePassAnswers({{check.scanner, check.scanner}});
        if (merged.size() != 1)
            __builtin_trap();
    }
    return 0;
}
