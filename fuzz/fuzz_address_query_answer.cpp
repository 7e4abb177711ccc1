// The address query's answer checks and model-name copy on arbitrary datagrams and senders:
// none may read past the reply or the sender address, nor write past the output buffer, and
// the copied name must end with a NUL inside the buffer.

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "discovery/AddressQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Layout: output size (1 byte), sender length (1 byte), asked and sender addresses (as much
    // of two sockaddr_storage as there is), then the datagram.
    if (size < 2)
        return 0;
    const size_t outSize = data[0] % 100;
    const socklen_t fromLength = socklen_t(data[1]);
    data += 2;
    size -= 2;

    sockaddr_storage asked{}, from{};
    const size_t askedBytes = std::min(size, sizeof asked);
    std::memcpy(&asked, data, askedBytes);
    data += askedBytes;
    size -= askedBytes;
    const size_t fromBytes = std::min(size, sizeof from);
    std::memcpy(&from, data, fromBytes);
    data += fromBytes;
    size -= fromBytes;
    rq::isReplyFromAsked(asked, from, std::min<socklen_t>(fromLength, socklen_t(sizeof from)));

    // The datagram in a buffer of exactly its size, so a read past it is caught.
    std::vector<uint8_t> datagram(data, data + size);
    std::vector<char> out(outSize);
    rq::isDeviceInfoReply(datagram.data(), datagram.size());
    const int length = rq::copyModelName(datagram.data(), datagram.size(), outSize ? out.data() : nullptr, outSize);
    if (length < 0 || length > 255)
        std::abort();
    if (outSize > 0 && std::memchr(out.data(), '\0', outSize) == nullptr)
        std::abort();
    return 0;
}
